// The live preview on a board over a real store: real headless Chromium showing pages of a real
// python3 http.server on loopback.

#include "board/previews.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "board_fixture.hpp"
#include "preview/browser/browser.hpp"
#include "preview/pages/previews.hpp"
#include "preview_view/preview_view.hpp"
#include "program_log.hpp"
#include "support/loopback.hpp"
#include "telemetry.hpp"

extern char** environ;

namespace board_test {
namespace {

namespace fs = std::filesystem;
using tolvane::preview::Workspace;
using tolvane_board::preview_view::MouseKind;
using tolvane_board::preview_view::PreviewEvent;

const char* PAGE = R"(<!doctype html>
<title>Shop</title>
<style>body{margin:0} a{display:block;width:300px;height:60px;background:#3a6} input{display:block;width:300px;height:40px}</style>
<a id="next" href="/next.html">Next</a>
<input id="user" name="user">
<input id="pass" name="pass" type="password">
)";

// A python3 http.server serving a folder on a free loopback port, ended with the test.
class PageFolder {
  public:
    explicit PageFolder(const fs::path& folder) : port_(tolvane::testing::free_port()) {
        fs::create_directories(folder);
        std::ofstream(folder / "index.html") << PAGE;
        std::ofstream(folder / "next.html") << "<!doctype html><title>Next</title><p>the next page</p>";
        std::string port = std::to_string(port_), dir = folder.string();
        std::vector<std::string> args = {"python3", "-m",        "http.server", port,
                                         "--bind",  "127.0.0.1", "--directory", dir};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
    }
    ~PageFolder() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    std::string url(std::string_view path = "/") const {
        return fmt::format("http://127.0.0.1:{}{}", port_, path);
    }
    std::uint16_t port() const { return port_; }

  private:
    std::uint16_t port_;
    pid_t pid_ = 0;
};

class Previewing : public BoardFixture {
  protected:
    std::shared_ptr<tolvane::preview::pages::Previews> previews;
    std::optional<PageFolder> pages;
    tolvane::testing::TempDir profiles;

    void SetUp() override {
        BoardFixture::SetUp();
        auto program = tolvane::preview::browser::find_chromium();
        if (!program) GTEST_SKIP() << program.error().text();
        previews = tolvane::preview::pages::Previews::make();
        previews->keeping_profiles_in(profiles.path());
        pages.emplace(dir.path() / "site");
        ASSERT_TRUE(pages->started());
        ASSERT_TRUE(tolvane::testing::eventually(
            [&] {
                try {
                    auto c = tolvane::testing::dial(pages->port());
                    return true;
                } catch (...) {
                    return false;
                }
            },
            std::chrono::seconds(20)));
    }
    void TearDown() override {
        board.reset();
        driver.reset();
        previews.reset();
        pages.reset();
    }

    Board& loaded() {
        board = Board::make(
            driver->app(), driver->window(),
            {.engine = engine, .data_dir = dir.path(), .previews = previews, .quit_application = [] {}},
            tolvane_board::agents::Agents::off());
        driver->show(*board);
        EXPECT_TRUE(tick_until([&] { return state().snapshot.has_value(); }));
        return state();
    }
    template <class F>
    void with(F f) {
        board->update([&](Board& b, tolvane_board::ui::Context<Board>& cx) { f(b, cx); });
        driver->settle();
    }
    // Runs the UI's work until `done` holds; the page's threads report on their own.
    template <class F>
    bool until(F done, std::chrono::seconds limit = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            driver->settle();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::string address_shown() { return state().preview->address_input.read().text(); }
    // Evaluates a script on the preview's page.
    std::string page_value(std::string_view script) {
        auto value = state().preview->page->evaluate(script);
        if (!value || !value->is_string()) return {};
        return value->get<std::string>();
    }
    // A press and release of the left button at a page element's centre, through the pane.
    void click_element(std::string_view id) {
        auto box = state().preview->page->evaluate(
            fmt::format("(() => {{ const r = document.getElementById('{}').getBoundingClientRect(); return "
                        "[r.x + r.width / 2, "
                        "r.y + r.height / 2, innerWidth, innerHeight]; }})()",
                        id));
        ASSERT_TRUE(box && box->is_array());
        auto pane = driver->window().bounds_of("preview-page");
        ASSERT_TRUE(pane.has_value());
        const auto& frame = *state().preview->frame;
        auto fitted =
            tolvane_board::ui::fit_image(frame.size(), *pane, tolvane_board::ui::ObjectFit::Contain);
        float x = fitted.left() + (*box)[0].get<float>() / (*box)[2].get<float>() * fitted.size.width;
        float y = fitted.top() + (*box)[1].get<float>() / (*box)[3].get<float>() * fitted.size.height;
        with([&](Board& b, auto& cx) {
            b.preview_mouse(MouseKind::Press, tolvane_board::ui::MouseButton::Left, 1, {}, driver->window(),
                            {x, y}, cx);
            b.preview_mouse(MouseKind::Release, tolvane_board::ui::MouseButton::Left, 1, {}, driver->window(),
                            {x, y}, cx);
        });
    }
    void open_main(const Project& p, std::string url) {
        with(
            [&](Board& b, auto& cx) { b.open_preview_in(Workspace::main(p.id), url, driver->window(), cx); });
        ASSERT_TRUE(until([&] { return state().preview && state().preview->frame; }))
            << state().pending_problem.value_or("");
    }
};

TEST_F(Previewing, OpensARunningServersPageShowsItsFramesAndFollowsItsLinks) {
    auto p = save_project("shop");
    auto& b = loaded();
    board->update([&](Board& b, auto& cx) {
        b.open_preview_in(Workspace::main(p.id), pages->url(), driver->window(), cx);
    });
    EXPECT_EQ(b.busy, std::string(tolvane_board::board::OPENING_PREVIEW));
    ASSERT_TRUE(until([&] { return state().preview && state().preview->frame; }))
        << b.pending_problem.value_or("");
    EXPECT_FALSE(b.busy.has_value());
    EXPECT_EQ(b.preview->workspace, Workspace::main(p.id));
    EXPECT_EQ(address_shown(), pages->url());
    EXPECT_TRUE(driver->window().find("preview-page"));

    // A click on the link in the pane goes to the page, which navigates; the address bar follows.
    click_element("next");
    ASSERT_TRUE(until([&] { return state().preview->address == pages->url("/next.html"); }));
    EXPECT_EQ(address_shown(), pages->url("/next.html"));

    // While the user types another address the page's navigation leaves the typed text alone.
    state().preview->address_input.update(
        [](auto& input, auto& icx) { input.set_text("http://127.0.0.1:1/typing", icx); });
    ASSERT_TRUE(state().preview->page->navigate(pages->url("/")));
    ASSERT_TRUE(until([&] { return page_value("document.title") == "Shop"; }));
    driver->settle();
    EXPECT_EQ(address_shown(), "http://127.0.0.1:1/typing");
    EXPECT_EQ(state().preview->address, pages->url("/next.html"));

    // Submitting the address bar navigates; one of spaces only sends nothing.
    state().preview->address_input.update([](auto& input, auto& icx) { input.set_text("   ", icx); });
    driver->window().focus(state().preview->address_input.read().focus_handle);
    ASSERT_TRUE(driver->key("enter"));
    state().preview->address_input.update(
        [&](auto& input, auto& icx) { input.set_text("  " + pages->url("/next.html") + " ", icx); });
    ASSERT_TRUE(driver->key("enter"));
    ASSERT_TRUE(until([&] { return page_value("document.title") == "Next"; }));

    with([&](Board& b, auto& cx) { b.close_preview(&driver->window(), cx); });
    EXPECT_FALSE(state().preview.has_value());
    EXPECT_FALSE(driver->window().find("preview-page"));
}

TEST_F(Previewing, WhileBusyOrWithoutATaskNothingOpens) {
    auto p = save_project("shop");
    auto t = save_task(p, "Add a cart");
    auto& b = loaded();
    with([&](Board& b, auto& cx) {
        b.busy = "Saving…";
        b.open_preview_in(Workspace::main(p.id), pages->url(), driver->window(), cx);
    });
    EXPECT_EQ(b.busy, "Saving…") << "the other work's label stays";
    EXPECT_FALSE(b.preview.has_value());

    // A task's page needs the task's detail loaded.
    with([&](Board& b, auto& cx) {
        b.busy.reset();
        b.open_preview_in(Workspace::task(t.id), pages->url(), driver->window(), cx);
    });
    EXPECT_FALSE(b.busy.has_value());
    EXPECT_FALSE(b.preview.has_value());
    EXPECT_FALSE(b.pending_problem.has_value());
}

TEST_F(Previewing, TheFirstPanesLateEventsAreIgnoredOnceAnotherOpens) {
    auto p = save_project("shop");
    auto q = save_project("other");
    loaded();
    open_main(p, pages->url());
    open_main(q, pages->url("/next.html"));
    ASSERT_EQ(state().preview->workspace, Workspace::main(q.id));
    auto frame = state().preview->frame->id();
    with([&](Board& b, auto& cx) {
        b.preview_event(Workspace::main(p.id), PreviewEvent{PreviewEvent::Problem{"from the first pane"}},
                        cx);
        b.preview_event(Workspace::main(p.id), PreviewEvent{PreviewEvent::Navigated{"http://127.0.0.1:1/"}},
                        cx);
    });
    EXPECT_FALSE(state().pending_problem.has_value());
    EXPECT_EQ(state().preview->address, pages->url("/next.html"));
    EXPECT_EQ(state().preview->frame->id(), frame);
    // The shown pane's problems are told.
    with([&](Board& b, auto& cx) {
        b.preview_event(Workspace::main(q.id), PreviewEvent{PreviewEvent::Problem{"the page broke"}}, cx);
    });
    EXPECT_EQ(state().pending_problem, std::nullopt) << "told at the render";
    EXPECT_EQ(state().notices.notices.back().text, "the page broke");
}

TEST_F(Previewing, AReleaseCountsOnlyForAButtonPressedInsideThePage) {
    auto p = save_project("shop");
    loaded();
    open_main(p, pages->url());
    auto pane = driver->window().bounds_of("preview-page");
    ASSERT_TRUE(pane.has_value());
    auto fitted = tolvane_board::ui::fit_image(state().preview->frame->size(), *pane,
                                               tolvane_board::ui::ObjectFit::Contain);
    tolvane_board::ui::Point outside{pane->left() + 1, pane->top() + 1};
    bool letterboxed = !fitted.contains(outside);
    tolvane_board::ui::Point inside{fitted.left() + 20, fitted.top() + 20};
    using tolvane_board::ui::MouseButton;
    with([&](Board& b, auto& cx) {
        if (letterboxed) {
            b.preview_mouse(MouseKind::Press, MouseButton::Left, 1, {}, driver->window(), outside, cx);
            EXPECT_FALSE(b.preview->held.has_value()) << "a press outside the image isn't the page's";
        }
        b.preview_mouse(MouseKind::Release, MouseButton::Left, 1, {}, driver->window(), inside, cx);
        EXPECT_FALSE(b.preview->held.has_value());
        b.preview_mouse(MouseKind::Press, MouseButton::Right, 1, {}, driver->window(), inside, cx);
        EXPECT_EQ(b.preview->held, tolvane::preview::browser::MouseButton::Right);
        b.preview_mouse(MouseKind::Release, MouseButton::Left, 1, {}, driver->window(), inside, cx);
        EXPECT_EQ(b.preview->held, tolvane::preview::browser::MouseButton::Right)
            << "another button's release";
        b.preview_mouse(MouseKind::Release, MouseButton::Right, 1, {}, driver->window(), {-50, -50}, cx);
        EXPECT_FALSE(b.preview->held.has_value());
    });
    // Outside the image there is no page point.
    EXPECT_FALSE(state().preview->page_point({-50, -50}).has_value());
    EXPECT_TRUE(state().preview->page_point(inside).has_value());
}

TEST_F(Previewing, TheLoginIsTypedIntoThePageAndThePasswordShownNowhere) {
    (void)log_folder();
    auto p = save_project("shop");
    auto login = engine->dev_login(p.id);
    ASSERT_TRUE(login.has_value());
    ASSERT_FALSE(login->password.empty());
    loaded();
    open_main(p, pages->url());

    click_element("user");
    with([&](Board& b, auto& cx) { b.fill_preview_login(false, cx); });
    ASSERT_TRUE(
        until([&] { return page_value("document.getElementById('user').value") == login->username; }));
    click_element("pass");
    with([&](Board& b, auto& cx) { b.fill_preview_login(true, cx); });
    ASSERT_TRUE(
        until([&] { return page_value("document.getElementById('pass').value") == login->password; }));

    // Let a few frames come and the board render them.
    ASSERT_TRUE(until([&] { return state().preview->frame.has_value(); }));
    driver->render();
    EXPECT_EQ(address_shown().find(login->password), std::string::npos);
    EXPECT_FALSE(state().pending_problem.has_value());
    for (const auto& n : state().notices.notices) EXPECT_EQ(n.text.find(login->password), std::string::npos);
    auto logs = all_logs();
    EXPECT_FALSE(logs.empty()) << "the log is written";
    EXPECT_EQ(logs.find(login->password), std::string::npos) << "the password is in the log";
}

}  // namespace
}  // namespace board_test

// The live preview on a board over a real store: real headless Chromium showing pages of a real
// python3 http.server on loopback.

#include "board/previews.hpp"

#include <gmock/gmock.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <thread>

#include "board_fixture.hpp"
#include "engine/designs.hpp"
#include "notes/composer.hpp"
#include "preview/browser/browser.hpp"
#include "preview/pages/previews.hpp"
#include "preview_view/preview_view.hpp"
#include "program_log.hpp"
#include "support/child_process.hpp"
#include "support/loopback.hpp"
#include "telemetry.hpp"
#include "ui/codec.hpp"

// Drives the board's preview pane from a click in the window to the script state of the page
// behind it. The base fixture finds Chromium, starts the page server and takes a share of the
// program's previews; a second fixture adds a task in its build. Tests save their data first, then
// load the board, open a pane and wait for its first frame, because points in the page are worked
// out from the painted frame. Frames, addresses and problems arrive from other threads, so checks
// on them mostly sit inside a wait that keeps settling the driver. Many tests look at both ends:
// what the board holds and what the page says when asked by script.
extern char** environ;

namespace board_test {
namespace {

namespace fs = std::filesystem;
using tolvane::preview::Workspace;
using tolvane_board::preview_view::MouseKind;
using tolvane_board::preview_view::PreviewEvent;

// The index page. Tests wait for its title and find its elements by id, and the link leads to the
// second page the server's folder holds, so a change here has to be matched in the tests.
const char* PAGE = R"(<!doctype html>
<title>Shop</title>
<style>body{margin:0} a{display:block;width:300px;height:60px;background:#3a6} input{display:block;width:300px;height:40px}</style>
<a id="next" href="/next.html">Next</a>
<input id="user" name="user">
<input id="pass" name="pass" type="password">
)";

// A page that records what reaches it: clicks on the button, keys pressed in the field, the scroll.
const char* WORK_PAGE = R"(<!doctype html>
<title>Work</title>
<style>body{margin:0;height:5000px} button{display:block;width:300px;height:80px} input{display:block;width:300px;height:40px}</style>
<button id="count" onclick="this.dataset.n = +(this.dataset.n || 0) + 1">Count</button>
<input id="field">
<script>
window.keys = [];
document.getElementById('field').addEventListener('keydown', e => keys.push((e.ctrlKey ? 'ctrl+' : '') + (e.shiftKey ? 'shift+' : '') + e.key));
</script>
)";

// A python3 http.server serving a folder on a free loopback port, ended with the test.
class PageFolder {
  public:
    // Picks the port first, writes the pages, then starts the server on them. Returning doesn't
    // mean the server accepts connections yet; the fixture's SetUp waits for that.
    explicit PageFolder(const fs::path& folder) : port_(tolvane::testing::free_port()) {
        fs::create_directories(folder);
        // The stream is a temporary, so the file is flushed and closed at the end of the
        // statement, before the server starts.
        std::ofstream(folder / "index.html") << PAGE;
        std::ofstream(folder / "next.html") << "<!doctype html><title>Next</title><p>the next page</p>";
        std::ofstream(folder / "work.html") << WORK_PAGE;
        std::string port = std::to_string(port_), dir = folder.string();
        std::vector<std::string> args = {"python3", "-m",        "http.server", port,
                                         "--bind",  "127.0.0.1", "--directory", dir};
        // The pointers lead into the strings of args, which therefore must stay unchanged until
        // the spawn is done. The list has to end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The server is looked up on the PATH and gets the test's own environment. posix_spawnp
        // returns an error number on failure and then leaves the pid unspecified, so it is put
        // back to 0 for started() and the destructor.
        if (::posix_spawnp(&pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
    }
    // Ends the child this object spawned. A copy would hold the same pid and end it a second time,
    // so the fixture builds the object in place in its optional.
    ~PageFolder() {
        if (pid_ > 0) tolvane::testing::end_child(pid_);
    }
    // True once the process was spawned, which is earlier than the moment it listens.
    bool started() const { return pid_ > 0; }
    std::string url(std::string_view path = "/") const {
        return fmt::format("http://127.0.0.1:{}{}", port_, path);
    }
    std::uint16_t port() const { return port_; }

  private:
    std::uint16_t port_;
    pid_t pid_ = 0;
};

// The fixture for a pane on a project's main checkout. Its helpers come in two kinds: those that
// change the board and settle it, and those that ask the page by script, which needs a preview to
// be open.
class Previewing : public BoardFixture {
  protected:
    // The same object the program uses, not a second set of previews, so a test can reach the very
    // browser that draws the pane.
    std::shared_ptr<tolvane::preview::pages::Previews> previews;
    // Empty until SetUp has found a browser, and left empty when the test is skipped.
    std::optional<PageFolder> pages;
    tolvane::testing::TempDir profiles;

    // FAIL and GTEST_SKIP both return from here at once, so whatever stands below them may rely on
    // a browser being there. The test body isn't run after either.
    void SetUp() override {
        // Comes first, since the program and the folder used below belong to the base fixture.
        BoardFixture::SetUp();
        auto chromium = tolvane::preview::browser::find_chromium();
        if (!chromium) {
            // Under CI a missing browser is a failure, not a skip.
            if (const char* ci = std::getenv("CI"); ci && std::string_view(ci) == "true")
                FAIL() << chromium.error().text();
            GTEST_SKIP() << chromium.error().text();
        }
        // The program's own previews, Chromium confined as it runs there; only its profiles are kept in
        // a folder of the test's.
        previews = program->services.previews;
        // Set here, before a test can open a page and so before one needs a browser profile.
        previews->keeping_profiles_in(profiles.path());
        pages.emplace(dir.path() / "site");
        ASSERT_TRUE(pages->started());
        // Python needs a moment between being spawned and listening. A refused connection throws,
        // which counts as "not yet" and is tried again; the connection that succeeds is closed as
        // it leaves the scope.
        ASSERT_TRUE(tolvane::testing::eventually([&] {
            try {
                auto c = tolvane::testing::dial(pages->port());
                return true;
            } catch (...) {
                return false;
            }
        }));
    }
    // Lets go in order: the board with its pane, the driver, this fixture's share of the previews,
    // and last the server the pages came from. After a skipped SetUp the last two are empty and
    // resetting them does nothing.
    void TearDown() override {
        board.reset();
        driver.reset();
        previews.reset();
        pages.reset();
    }

    // Opens the board and ticks until its first snapshot has arrived. Tests save their projects
    // and tasks before calling it. It checks with EXPECT because ASSERT can only be used in
    // functions that return void.
    Board& loaded() {
        auto& b = open();
        EXPECT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
        return b;
    }
    // Runs f on the board, then settles the driver. Checks inside f see the board before that
    // settling, checks after the call see it afterwards.
    template <class F>
    void with(F f) {
        board->update([&](Board& b, tolvane_board::ui::Context<Board>& cx) { f(b, cx); });
        driver->settle();
    }
    // Runs the UI's work until `done` holds; the page's threads report on their own.
    template <class F>
    bool until(F done, std::chrono::seconds limit = tolvane::testing::PEER_WAIT) {
        // The condition is looked at before the clock, so it is tested at least once even with a
        // limit of zero. The driver is settled before each look, since what the threads sent only
        // reaches the board's state that way.
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            driver->settle();
            if (done()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // The text in the address bar, which can differ from the preview's url while the user is
    // typing.
    std::string address_shown() { return state().preview->address.read().text(); }
    // Evaluates a script on the preview's page.
    std::string page_value(std::string_view script) {
        // A failed script and a result that isn't a string both give an empty string. Callers
        // therefore wrap numbers, as in String(scrollY), and a property that was never set reads
        // as "undefined".
        auto value = state().preview->page->evaluate(script);
        if (!value || !value->is_string()) return {};
        return value->get<std::string>();
    }
    // A press and release of the left button at a page element's centre, through the pane.
    void click_element(std::string_view id) {
        // Gives four numbers: the element's centre, then the viewport's width and height, all in
        // CSS pixels. The doubled braces are how fmt writes a single one.
        auto box = state().preview->page->evaluate(
            fmt::format("(() => {{ const r = document.getElementById('{}').getBoundingClientRect(); return "
                        "[r.x + r.width / 2, "
                        "r.y + r.height / 2, innerWidth, innerHeight]; }})()",
                        id));
        // A failed ASSERT in a helper ends only the helper; the test that called it runs on.
        ASSERT_TRUE(box && box->is_array());
        auto pane = driver->window().bounds_of("preview-page");
        ASSERT_TRUE(pane.has_value());
        const auto& frame = *state().preview->frame;
        // The frame keeps its proportions inside the pane and may leave bars at the sides or above
        // and below, so the point is measured from the fitted rectangle and not from the pane's
        // corner.
        auto fitted =
            tolvane_board::ui::fit_image(frame.size(), *pane, tolvane_board::ui::ObjectFit::Contain);
        // The element's place is taken as a share of the viewport and laid over the painted width,
        // so the frame's own resolution cancels out. A centre at 150 in a viewport 1000 wide,
        // painted 500 wide, lies 75 to the right of the fitted left edge.
        float x = fitted.left() + (*box)[0].get<float>() / (*box)[2].get<float>() * fitted.size.width;
        float y = fitted.top() + (*box)[1].get<float>() / (*box)[3].get<float>() * fitted.size.height;
        // Hands both events straight to the board's handler, without the window finding what lies
        // under the pointer. Tests of that route use over_element with the driver's click.
        with([&](Board& b, auto& cx) {
            b.preview_mouse(MouseKind::Press, tolvane_board::ui::MouseButton::Left, 1, {}, driver->window(),
                            {x, y}, cx);
            b.preview_mouse(MouseKind::Release, tolvane_board::ui::MouseButton::Left, 1, {}, driver->window(),
                            {x, y}, cx);
        });
    }
    // The window point over a page element's centre, through the painted frame.
    tolvane_board::ui::Point over_element(std::string_view id) {
        // Works like click_element but only returns the point, and reads the bounds the preview
        // itself recorded. Wait until those are set before calling it.
        auto box = state().preview->page->evaluate(
            fmt::format("(() => {{ const r = document.getElementById('{}').getBoundingClientRect(); return "
                        "[r.x + r.width / 2, "
                        "r.y + r.height / 2, innerWidth, innerHeight]; }})()",
                        id));
        EXPECT_TRUE(box && box->is_array());
        auto pane = *state().preview->bounds;
        EXPECT_TRUE(pane.has_value());
        const auto& frame = *state().preview->frame;
        // An empty rectangle stands in when no bounds were recorded, so the test fails at the
        // check above instead of reading an empty optional.
        auto fitted = tolvane_board::ui::fit_image(frame.size(), pane.value_or(tolvane_board::ui::Bounds{}),
                                                   tolvane_board::ui::ObjectFit::Contain);
        return {fitted.left() + (*box)[0].get<float>() / (*box)[2].get<float>() * fitted.size.width,
                fitted.top() + (*box)[1].get<float>() / (*box)[3].get<float>() * fitted.size.height};
    }
    // Opens a page in the project's main checkout and returns once the first frame is there, which
    // the point helpers need. On a timeout the board's pending problem is printed.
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
    // Goes around with() on purpose: that helper settles the driver, and the label checked next
    // has to be seen before the opening moves on.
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
    // The click only sends input to the page. The new address comes back later as an event, so it
    // is waited for.
    ASSERT_TRUE(until([&] { return state().preview->url == pages->url("/next.html"); }));
    EXPECT_EQ(address_shown(), pages->url("/next.html"));

    // While the user types another address the page's navigation leaves the typed text alone.
    state().preview->address.update(
        [](auto& input, auto& icx) { input.set_text("http://127.0.0.1:1/typing", icx); });
    ASSERT_TRUE(state().preview->page->navigate(pages->url("/")));
    // Asks the page itself, because the board's url is expected not to move here and would give
    // nothing to wait for.
    ASSERT_TRUE(until([&] { return page_value("document.title") == "Shop"; }));
    driver->settle();
    EXPECT_EQ(address_shown(), "http://127.0.0.1:1/typing");
    // The url stays behind together with the typed text: the page is on / while the board still
    // holds /next.html.
    EXPECT_EQ(state().preview->url, pages->url("/next.html"));

    // Submitting the address bar navigates; one of spaces only sends nothing.
    state().preview->address.update([](auto& input, auto& icx) { input.set_text("   ", icx); });
    // Keys go to whatever has the focus, so the address bar must have it before enter is pressed.
    driver->window().focus(state().preview->address.read().focus_handle);
    ASSERT_TRUE(driver->key("enter"));
    // Two spaces before the address and one after it: they have to be trimmed for the navigation
    // to arrive. The page is on / at this point, so the title "Next" can only come from this
    // submit.
    state().preview->address.update(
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
    // The label is set by hand to stand for other work under way. The opening must be turned down
    // without replacing it.
    with([&](Board& b, auto& cx) {
        b.busy = "Saving…";
        b.open_preview_in(Workspace::main(p.id), pages->url(), driver->window(), cx);
    });
    EXPECT_EQ(b.busy, "Saving…") << "the other work's label stays";
    EXPECT_FALSE(b.preview.has_value());

    // A task's page needs the task's detail loaded.
    with([&](Board& b, auto& cx) {
        // With the label cleared, only the missing detail is left as a reason to refuse: the task
        // is saved, but nobody has selected it. The refusal is silent, with no label, no pane and
        // no problem.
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
    // Kept to show that the late events leave the picture alone as well.
    auto frame = state().preview->frame->id();
    // Sends by hand what a thread of the first pane might still report after the second took its
    // place. The workspace passed along tells the two panes apart.
    with([&](Board& b, auto& cx) {
        b.preview_event(Workspace::main(p.id), PreviewEvent{PreviewEvent::Failed{"from the first pane"}}, cx);
        b.preview_event(Workspace::main(p.id), PreviewEvent{PreviewEvent::Url{"http://127.0.0.1:1/"}}, cx);
    });
    EXPECT_FALSE(state().pending_problem.has_value());
    EXPECT_EQ(state().preview->url, pages->url("/next.html"));
    EXPECT_EQ(state().preview->frame->id(), frame);
    // The shown pane's problems are told.
    with([&](Board& b, auto& cx) {
        b.preview_event(Workspace::main(q.id), PreviewEvent{PreviewEvent::Failed{"the page broke"}}, cx);
    });
    // with() settles the board, and the render in it moves the problem into the notices. The
    // pending one is therefore empty again and the text is the newest notice.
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
    // One pixel in from the pane's corner. That lies outside the image only if the frame leaves
    // bars at that corner; when it fills the pane, the point is the page's and the outside press
    // is left out.
    tolvane_board::ui::Point outside{pane->left() + 1, pane->top() + 1};
    bool letterboxed = !fitted.contains(outside);
    tolvane_board::ui::Point inside{fitted.left() + 20, fitted.top() + 20};
    using tolvane_board::ui::MouseButton;
    // The steps share one update, and each starts from the button the step before left pressed.
    with([&](Board& b, auto& cx) {
        if (letterboxed) {
            b.preview_mouse(MouseKind::Press, MouseButton::Left, 1, {}, driver->window(), outside, cx);
            EXPECT_EQ(b.preview->pressed, tolvane::preview::browser::MouseButton::None)
                << "a press outside the image isn't the page's";
        }
        // A release with no press before it, as after a press outside the image, must not count as
        // the page's.
        b.preview_mouse(MouseKind::Release, MouseButton::Left, 1, {}, driver->window(), inside, cx);
        EXPECT_EQ(b.preview->pressed, tolvane::preview::browser::MouseButton::None);
        b.preview_mouse(MouseKind::Press, MouseButton::Right, 1, {}, driver->window(), inside, cx);
        EXPECT_EQ(b.preview->pressed, tolvane::preview::browser::MouseButton::Right);
        b.preview_mouse(MouseKind::Release, MouseButton::Left, 1, {}, driver->window(), inside, cx);
        EXPECT_EQ(b.preview->pressed, tolvane::preview::browser::MouseButton::Right)
            << "another button's release";
        // The release of the pressed button counts even far outside the image; otherwise the
        // preview would go on holding a button the user has let go.
        b.preview_mouse(MouseKind::Release, MouseButton::Right, 1, {}, driver->window(), {-50, -50}, cx);
        EXPECT_EQ(b.preview->pressed, tolvane::preview::browser::MouseButton::None);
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
    // An empty string is found at position 0 of every text, so without a real password the
    // searches below would say nothing.
    ASSERT_FALSE(login->password.empty());
    loaded();
    open_main(p, pages->url());

    // The click puts the focus in the field, and the fill that follows types into whatever has the
    // focus. False fills in the user name, true the password.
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
    // Renders once more so that a problem still pending would have become a notice before the
    // texts are searched.
    driver->render();
    EXPECT_EQ(address_shown().find(login->password), std::string::npos);
    EXPECT_FALSE(state().pending_problem.has_value());
    for (const auto& n : state().notices.notices) EXPECT_EQ(n.text.find(login->password), std::string::npos);
    auto logs = all_logs();
    // An empty log would pass the password check below without proving anything.
    EXPECT_FALSE(logs.empty()) << "the log is written";
    EXPECT_EQ(logs.find(login->password), std::string::npos) << "the password is in the log";
}

namespace ui = tolvane_board::ui;
using tolvane_board::preview_view::Capture;
using tolvane_board::preview_view::PageInput;

TEST_F(Previewing, ThePanesPointerKeysAndWheelReachThePage) {
    // Binds the board's own keys, so the keys pressed below have somewhere else to go if the page
    // area doesn't take them.
    tolvane_board::board::bind_keys();
    auto p = save_project("shop");
    loaded();
    open_main(p, pages->url("/work.html"));
    ASSERT_TRUE(until([&] { return page_value("document.title") == "Work"; }));
    // over_element reads these bounds, and they are only filled in by a layout.
    ASSERT_TRUE(until([&] { return state().preview->bounds->has_value(); }));

    // Clicks with the real pointer on the pane press the page's button.
    auto button = over_element("count");
    driver->click(button);
    driver->click(button);
    ASSERT_TRUE(
        until([&] { return page_value("String(document.getElementById('count').dataset.n)") == "2"; }));

    // A click in the field gives the page area the keys; each goes to the page, none to the board.
    driver->click(over_element("field"));
    ASSERT_TRUE(until([&] { return page_value("document.activeElement.id") == "field"; }));
    EXPECT_TRUE(state().preview->focus.is_focused());
    // The driver's names on this side, the browser's in the check below: shift-a arrives as
    // shift+A, ctrl-a as ctrl+a.
    for (auto k : {"h", "i", "backspace", "o", "shift-a", "ctrl-a"}) EXPECT_TRUE(driver->key(k)) << k;
    ASSERT_TRUE(until([&] { return page_value("keys.join(' ')") == "h i Backspace o shift+A ctrl+a"; }))
        << page_value("keys.join(' ')");
    // The keys also do their work: h and i are typed, backspace takes the i, then o and a capital
    // A follow, and ctrl-a selects without typing.
    EXPECT_EQ(page_value("document.getElementById('field').value"), "hoA");
    ASSERT_TRUE(state().preview.has_value());

    // Three lines of the wheel turned towards the user scroll the page down 120 px.
    driver->wheel(button, {0, -3}, ui::WheelUnit::Lines);
    // A line counts as 40 px and the sign turns round: -3 lines give a scrollY of 120.
    ASSERT_TRUE(until([&] { return page_value("String(scrollY)") == "120"; }))
        << page_value("String(scrollY)");
    // Pixels are taken as they are, and a positive turn scrolls back up: 120 - 50 = 70. The point
    // over the button is still good here, since only its place in the pane matters.
    driver->wheel(button, {0, 50}, ui::WheelUnit::Pixels);
    ASSERT_TRUE(until([&] { return page_value("String(scrollY)") == "70"; }))
        << page_value("String(scrollY)");

    // Escape gives the keys back to the board without reaching the page; a second one closes the pane.
    EXPECT_TRUE(driver->key("escape"));
    EXPECT_FALSE(state().preview->focus.is_focused());
    EXPECT_TRUE(state().preview.has_value());
    // The same six entries as before, so the page saw no Escape.
    EXPECT_EQ(page_value("keys.join(' ')"), "h i Backspace o shift+A ctrl+a");
    EXPECT_TRUE(driver->key("escape"));
    EXPECT_FALSE(state().preview.has_value());
}

TEST_F(Previewing, TheViewportFollowsThePanesSizeAndScale) {
    auto p = save_project("shop");
    loaded();
    open_main(p, pages->url("/work.html"));
    ASSERT_TRUE(until([&] { return state().preview->bounds->has_value(); }));
    // The first star goes through the holder of the bounds, the second through the optional inside
    // it.
    auto pane = **state().preview->bounds;
    // The pane is laid out in fractions, the page in whole pixels, so both sides are rounded to
    // the nearest one before they are compared.
    auto width = static_cast<std::uint32_t>(std::lround(pane.size.width));
    auto height = static_cast<std::uint32_t>(std::lround(pane.size.height));
    EXPECT_EQ(*state().preview->size, std::pair(width, height)) << "the layout resized the page";
    ASSERT_TRUE(until([&] { return page_value("String(innerWidth)") == std::to_string(width); }));

    // The same size at another scale is one more resize; the frames follow it, never larger than
    // the pane at that scale.
    driver->window().set_scale(2);
    driver->settle();
    EXPECT_EQ(*state().preview->scale, 2.0f);
    EXPECT_EQ(*state().preview->size, std::pair(width, height));
    // The id tells a new frame from the last one drawn before the resize.
    auto before = state().preview->frame->id();
    // The page is changed on every look: a change made while the screencast restarts at the new scale
    // may be drawn before the restarted one starts sending.
    ASSERT_TRUE(until([&] {
        // Every look without a new frame moves the shade on by 7 and wraps it at 256, so 252
        // becomes 3. The colour thus always differs from the last and the page has something to
        // redraw.
        if (state().preview->frame->id() != before) return true;
        (void)page_value(
            "(window.shade = ((window.shade || 0) + 7) % 256, "
            "document.body.style.background = `rgb(${window.shade}, 68, 85)`, 'x')");
        return false;
    }));
    // The limit is in the frame's own pixels, two for each of the pane's at this scale. It is an
    // upper bound only; the frame may come smaller.
    EXPECT_LE(state().preview->frame->size().width, 2.0f * width);
    EXPECT_LE(state().preview->frame->size().height, 2.0f * height);

    // The follower is given bounds and a scale. It answers with the resize when there is one and
    // also sends it, as the page's new size further down shows. An unchanged layout gives nothing.
    auto follow = state().preview->layout_follower();
    EXPECT_FALSE(follow(pane, 2)) << "nothing changed";
    EXPECT_FALSE(follow({pane.origin, {1000, 63}}, 2)) << "63 px high leaves the page alone";
    // A height of 64 is the first that is passed on; the 63 above was still ignored.
    auto resized = follow({pane.origin, {1000, 64}}, 2);
    ASSERT_TRUE(resized);
    EXPECT_EQ(*resized, (PageInput::Resize{1000, 64, 2}));

    // Laid out at 1000 × 600 at scale 2, frames come at most 2000 × 1200 and the centre of the painted
    // frame is the page's (500, 300).
    ASSERT_TRUE(follow({{0, 0}, {1000, 600}}, 2));
    // Waited for without rendering: the pane's own next layout would size the page back to the pane.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (page_value("String(innerWidth) + 'x' + String(innerHeight)") != "1000x600" &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop ends on success and on the deadline alike, so the size is asked once more to tell
    // which it was.
    EXPECT_EQ(page_value("String(innerWidth) + 'x' + String(innerHeight)"), "1000x600");
    *state().preview->bounds = ui::Bounds{{0, 0}, {1000, 600}};
    // The answer is in CSS pixels: at scale 2 the centre stays (500, 300) and doesn't become
    // (1000, 600).
    auto centre = state().preview->page_point({500, 300});
    ASSERT_TRUE(centre);
    EXPECT_NEAR(centre->x, 500, 0.5);
    EXPECT_NEAR(centre->y, 300, 0.5);
}

TEST_F(Previewing, AFailedNavigationIsToldOnceAndTheNextInputsStillApply) {
    auto p = save_project("shop");
    loaded();
    open_main(p, pages->url());
    // Only notices from here on are counted.
    auto told = state().notices.notices.size();
    // The test's server doesn't listen on port 1, so this navigation fails. The second is sent
    // without waiting, which shows that a failure doesn't stop the inputs behind it from being
    // carried out.
    ASSERT_TRUE(state().preview->send(PageInput{PageInput::Navigate{"http://127.0.0.1:1/"}}));
    ASSERT_TRUE(state().preview->send(PageInput{PageInput::Navigate{pages->url("/next.html")}}));
    ASSERT_TRUE(until([&] { return page_value("document.title") == "Next"; }));
    ASSERT_TRUE(until([&] { return state().preview->url == pages->url("/next.html"); }));
    // A problem is moved into the notices by a render, so one is made before they are counted.
    driver->render();
    std::size_t failures = 0;
    for (std::size_t i = told; i < state().notices.notices.size(); ++i)
        if (state().notices.notices[i].text.find("127.0.0.1:1") != std::string::npos) ++failures;
    EXPECT_EQ(failures, 1u);
}

TEST_F(Previewing, ClosingThePaneEndsItsThreadsAndStopsTheScreencast) {
    auto p = save_project("shop");
    loaded();
    open_main(p, pages->url("/work.html"));
    // A share of its own keeps the page alive after the pane has gone, so its screencast can still
    // be asked about.
    auto page = state().preview->page;
    // Atomic, as it is counted up outside this thread. The listener holds its own share, so the
    // counter outlives any call still under way.
    auto frames = std::make_shared<std::atomic<int>>(0);
    auto listener =
        page->connection()->listen(page->session(), [frames](const std::string& method, const auto&) {
            if (method == "Page.screencastFrame") ++*frames;
        });
    // Something moving on the page keeps frames coming.
    ASSERT_TRUE(
        page->evaluate("setInterval(() => document.body.style.background = '#' + (Date.now() % "
                       "4096).toString(16).padStart(3, "
                       "'0'), 16), 1"));
    // Several frames, not just the first, show that the screencast is running before the pane is
    // closed.
    ASSERT_TRUE(until([&] { return *frames > 3; }));
    // Counts every holder, this test included. How many there are isn't fixed, so the check below
    // asks only for fewer than now.
    auto held = page.use_count();
    with([&](Board& b, auto& cx) { b.close_preview(&driver->window(), cx); });
    ASSERT_TRUE(until([&] { return !page->screencasting(); })) << "the screencast was stopped";
    ASSERT_TRUE(until([&] { return page.use_count() < held; })) << "the input thread let the page go";
    // Chromium may still send the few frames it had under way when it was told to stop, however late they
    // come; a screencast still running sends frame after frame and never falls quiet for a second.
    auto quiet = [&, seen = frames->load(), since = std::chrono::steady_clock::now()]() mutable {
        auto now = std::chrono::steady_clock::now();
        if (int count = *frames; count != seen) {
            seen = count;
            since = now;
        }
        return now - since > std::chrono::seconds(1);
    };
    EXPECT_TRUE(until(quiet)) << "frames keep coming once the screencast stopped";
    // The connection is still held through page, so the listener is taken off by hand before the
    // test ends.
    page->connection()->unlisten(listener);
}

// Chromium killed (SIGKILL) in the middle of a screencast: the pane says the browser stopped instead of
// leaving the last frame frozen, and its "Open again" opens the page in a new browser.
TEST_F(Previewing, ABrowserKilledMidScreencastIsToldAndOpensAgain) {
    auto p = save_project("shop");
    loaded();
    open_main(p, pages->url("/work.html"));
    // Repaints the page every 16 ms, so the kill falls while frames are being sent. The trailing 1
    // makes the script return a plain number in place of the timer.
    ASSERT_TRUE(state().preview->page->evaluate(
        "setInterval(() => document.body.style.background = '#' + (Date.now() % "
        "4096).toString(16).padStart(3, '0'), 16), 1"));
    auto first = previews->browser();
    ASSERT_TRUE(first) << first.error().text();
    const pid_t killed = (*first)->pid();
    // kill() with 0 would signal the test's own process group, and with a negative number other
    // processes, so the pid is checked first.
    ASSERT_GT(killed, 0);
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    ASSERT_TRUE(until([&] { return state().preview && state().preview->ended.has_value(); }))
        << "the pane was never told";
    driver->settle();
    auto told = driver->texts("preview-ended");
    ASSERT_TRUE(told);
    EXPECT_THAT(*told, ::testing::Contains("The browser stopped"));
    EXPECT_THAT(*told, ::testing::Contains("Open again"));

    ASSERT_TRUE(driver->press("preview-open-again"));
    // All three are needed: the pane exists, it no longer counts as ended, and it has a frame to
    // show.
    ASSERT_TRUE(until([&] { return state().preview && !state().preview->ended && state().preview->frame; }))
        << state().pending_problem.value_or("");
    EXPECT_EQ(state().preview->workspace, Workspace::main(p.id));
    auto second = previews->browser();
    ASSERT_TRUE(second);
    EXPECT_NE((*second)->pid(), killed) << "a new browser";
    EXPECT_FALSE(driver->window().find("preview-ended"));
}

TEST_F(Previewing, WhileNotingADragKeepsARegionAndAClickASpot) {
    auto p = save_project("shop");
    loaded();
    open_main(p, pages->url("/work.html"));
    ASSERT_TRUE(until([&] { return state().preview->bounds->has_value(); }));
    // The capture is set by hand because a main checkout's pane has no Note button to press.
    // notify() makes the board render the change.
    with([&](Board& b, auto& cx) {
        b.preview->capture = Capture::make(*b.preview->frame);
        cx.notify();
    });
    EXPECT_FALSE(driver->window().find("preview-username")) << "no login buttons while noting";
    auto bounds = **state().preview->bounds;
    const auto& image = state().preview->capture->image;
    // Window pixels per frame pixel; the tighter side decides. A 1600 × 900 frame in an 800 × 600
    // pane gives min(0.5, 0.67) = 0.5 and is painted 800 × 450, so the origin below lies 75 px
    // down from the pane's top.
    float s = std::min(bounds.size.width / image.size().width, bounds.size.height / image.size().height);
    ui::Point origin{bounds.origin.x + (bounds.size.width - image.size().width * s) / 2,
                     bounds.origin.y + (bounds.size.height - image.size().height * s) / 2};
    // Turns a point in the frame's pixels into a point in the window.
    auto at = [&](float x, float y) { return ui::Point{origin.x + x * s, origin.y + y * s}; };
    // Settles after each step, so the press, the move and the release are handled one by one as
    // they would be from a real pointer.
    auto drag = [&](ui::Point from, ui::Point to) {
        driver->window().mouse_down(from, ui::MouseButton::Left);
        driver->settle();
        driver->window().mouse_move(to);
        driver->settle();
        driver->window().mouse_up(to, ui::MouseButton::Left);
        driver->settle();
    };
    // Too small for a region, so it is taken as a click. The spot is where the button was let go,
    // (120, 105), not where it went down.
    drag(at(100, 100), at(120, 105));
    EXPECT_FALSE(state().preview->capture->region) << "20 × 5 is no region";
    ASSERT_TRUE(state().preview->capture->spot);
    EXPECT_NEAR(state().preview->capture->spot->x, 120, 1.0f);
    EXPECT_NEAR(state().preview->capture->spot->y, 105, 1.0f);
    drag(at(200, 200), at(230, 230));
    ASSERT_TRUE(state().preview->capture->region);
    // Going to window pixels and back may round, hence the tolerance of one pixel.
    EXPECT_NEAR(state().preview->capture->region->width, 30, 1.0f);
    EXPECT_NEAR(state().preview->capture->spot->x, 120, 1.0f) << "the spot stays beside the region";
    EXPECT_FALSE(state().preview->capture->dragging);
    // The counter in the page is unset until the first click on the button, and String() turns
    // that into "undefined".
    EXPECT_EQ(page_value("String(document.getElementById('count').dataset.n)"), "undefined")
        << "nothing reached the page";
}

TEST_F(Previewing, TheMainCheckoutsPaneOffersNoNoteAndTellsWhomTheLoginIs) {
    auto p = save_project("shop");
    auto login = engine->dev_login(p.id);
    ASSERT_TRUE(login.has_value());
    loaded();
    open_main(p, pages->url());
    driver->settle();
    EXPECT_FALSE(driver->window().find("preview-note"));
    // The controls a main checkout's pane does have, so that the missing Note isn't just a pane
    // that failed to draw.
    for (auto id : {"preview-username", "preview-password", "preview-reload", "close-preview"})
        EXPECT_TRUE(driver->window().find(id)) << id;
    auto group = driver->text("preview-sign-in");
    ASSERT_TRUE(group);
    // The label names the user the login belongs to; the password must not appear beside it.
    EXPECT_NE(group->find("signs in as " + login->username), std::string::npos) << *group;
    EXPECT_EQ(group->find(login->password), std::string::npos);
    EXPECT_TRUE(driver->text("preview-view")->find("PREVIEW") != std::string::npos);
    ASSERT_TRUE(driver->press("close-preview"));
    EXPECT_FALSE(state().preview.has_value());
}

// A task at work in its build, selected on the board, with its detail loaded.
class PreviewingATask : public Previewing {
  protected:
    Project project;
    Task task;

    void SetUp() override {
        Previewing::SetUp();
        // A skip or failure in the base SetUp returns only from that function, so it has to be
        // looked for here before going on.
        if (IsSkipped() || HasFatalFailure()) return;
        project = save_project("shop");
        task = save_task(project, "Add a cart");
        // Changed only in this copy. selected() writes it to the store, which lets a test alter
        // the task further before that.
        task.stage = TaskStage::Building;
    }
    // Saves the task, loads the board, selects the task and waits for its detail, without which
    // the board opens none of the task's pages.
    Board& selected() {
        save(task);
        auto& b = loaded();
        with([&](Board& b, auto& cx) { b.select_task(task.id, cx); });
        EXPECT_TRUE(tick_until([&] { return state().snapshot && state().snapshot->detail; }));
        EXPECT_TRUE(state().snapshot->detail->takes_feedback);
        return b;
    }
    // Hides the open() without arguments in this class and its tests; loaded() belongs to the
    // class above and still calls that one. It also waits for the recorded bounds, which the tests
    // use to aim the pointer.
    void open(Workspace workspace, std::string url) {
        with([&](Board& b, auto& cx) { b.open_preview_in(workspace, url, driver->window(), cx); });
        ASSERT_TRUE(until([&] { return state().preview && state().preview->frame; }))
            << state().pending_problem.value_or("");
        ASSERT_TRUE(until([&] { return state().preview->bounds->has_value(); }));
    }
};

TEST_F(PreviewingATask, TheNoteButtonFreezesTheFrameAndTheNoteKeepsTheRegionCutFromIt) {
    auto& b = selected();
    open(Workspace::task(task.id), pages->url("/work.html"));
    ASSERT_TRUE(until([&] { return page_value("document.title") == "Work"; }));
    // Frames come until the page is drawn; the one frozen must show the page, not a blank start.
    ASSERT_TRUE(until([&] {
        // Looks at the first byte of the top left pixel. On a blank white page it is 0xff; once
        // the page is drawn, the button covers that corner.
        auto pixels = state().preview->frame->bgra();
        return !pixels.empty() && pixels[0] != 0xff;
    }));
    EXPECT_TRUE(driver->window().find("preview-sign-in")) << "a task's running app may sign in";

    // One press does two things: it freezes the current frame as the capture and opens the
    // composer aimed at the preview.
    ASSERT_TRUE(driver->press("preview-note"));
    ASSERT_TRUE(b.preview->capture.has_value());
    ASSERT_TRUE(b.composer.has_value());
    EXPECT_EQ(b.composer->target, (tolvane_board::notes::NoteTarget{tolvane_board::notes::PreviewTarget{}}));
    EXPECT_FALSE(driver->window().find("preview-note")) << "no Note while noting";
    EXPECT_FALSE(driver->window().find("preview-sign-in"));
    auto bar = driver->text("note-composer");
    ASSERT_TRUE(bar);
    EXPECT_NE(bar->find(pages->url("/work.html") + ": drag out a region to keep, or click a spot to circle"),
              std::string::npos)
        << *bar;

    // A region dragged with the real pointer over the frozen frame, in its pixels.
    const ui::Image frozen = b.preview->capture->image;
    // Taken before the drag, so the note's picture is compared with the frame as it was frozen.
    const auto frozen_pixels = frozen.bgra();
    auto bounds = **state().preview->bounds;
    float s = std::min(bounds.size.width / frozen.size().width, bounds.size.height / frozen.size().height);
    ui::Point origin{bounds.origin.x + (bounds.size.width - frozen.size().width * s) / 2,
                     bounds.origin.y + (bounds.size.height - frozen.size().height * s) / 2};
    auto at = [&](float x, float y) { return ui::Point{origin.x + x * s, origin.y + y * s}; };
    auto& window = driver->window();
    // From (40, 20) to (140, 120) in the frame's pixels: a region of 100 × 100 whose corner is
    // used again when the pictures are compared.
    window.mouse_down(at(40, 20), ui::MouseButton::Left);
    driver->settle();
    window.mouse_move(at(140, 120));
    driver->settle();
    window.mouse_up(at(140, 120), ui::MouseButton::Left);
    driver->settle();
    ASSERT_TRUE(b.preview->capture->region);
    EXPECT_TRUE(driver->window().find("picked-region"));
    // New frames while noting leave the frozen one painted and noted.
    EXPECT_EQ(b.preview->capture->image.id(), frozen.id());

    b.composer->input.update([](auto& input, auto& icx) { input.set_text("Make the button green", icx); });
    driver->settle();
    ASSERT_TRUE(driver->press("add-note"));
    EXPECT_FALSE(b.composer.has_value());
    EXPECT_FALSE(b.preview->capture.has_value()) << "the page runs again";
    ASSERT_EQ(b.drafts[task.id].size(), 1u);
    const auto& draft = b.drafts[task.id][0];
    // Null when the draft holds another kind of note.
    const auto* note = draft.note.get_if<tolvane::engine::jobs::PreviewNote>();
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->url, pages->url("/work.html"));
    EXPECT_EQ(note->text, "Make the button green");
    EXPECT_TRUE(draft.thumbnail.has_value());

    // The note's picture is the region of the frozen frame, pixel for pixel.
    auto cut = tolvane_board::ui::codec::decode(note->png);
    ASSERT_TRUE(cut.has_value()) << cut.error().text();
    // The drag passes through window coordinates, so either side may come out one pixel off.
    EXPECT_NEAR(cut->width, 100, 1);
    EXPECT_NEAR(cut->height, 100, 1);
    const auto width = static_cast<std::size_t>(frozen.size().width);
    std::size_t same = 0, looked = 0;
    // Every seventh row and column is looked at, leaving out the last ones, where rounding of the
    // region's edge would show.
    for (std::uint32_t y = 0; y + 1 < cut->height; y += 7) {
        for (std::uint32_t x = 0; x + 1 < cut->width; x += 7) {
            // Both offsets count four bytes to a pixel, and the frame's is shifted by the region's
            // corner. Pixel (7, 0) of the cut starts at byte 28 and belongs to (47, 20) in the
            // frame, byte (20 * width + 47) * 4.
            auto c = (static_cast<std::size_t>(y) * cut->width + x) * 4;
            auto f = ((static_cast<std::size_t>(y) + 20) * width + x + 40) * 4;
            ++looked;
            // Compares the three colour bytes and leaves out the fourth.
            if (std::equal(cut->pixels.begin() + c, cut->pixels.begin() + c + 3, frozen_pixels.begin() + f))
                ++same;
        }
    }
    EXPECT_EQ(same, looked) << "the cut is the frozen frame's region";
    EXPECT_EQ(page_value("String(document.getElementById('count').dataset.n)"), "undefined")
        << "the drag never reached the page";
}

TEST_F(PreviewingATask, WithAnEarlierRoundShownThePaneOffersNoNote) {
    // One batch of notes given: the build is in its second round.
    tolvane::models::Feedback given{TaskStage::Building, now_utc() - std::chrono::minutes(5)};
    given.items.push_back(tolvane::models::WorkItem::about("Make it blue", std::nullopt));
    // Has to come before selected(), which saves the task as it stands.
    task.feedback.push_back(given);
    auto& b = selected();
    ASSERT_EQ(b.snapshot->detail->build_rounds.current, 2u);
    open(Workspace::task(task.id), pages->url());
    EXPECT_TRUE(driver->window().find("preview-note")) << "the latest round takes notes";

    // Picks round 1 by hand while round 2 is the current one.
    with([&](Board& b, auto& cx) {
        b.shown_rounds[task.id] = 1;
        cx.notify();
    });
    ASSERT_TRUE(b.earlier_round_shown());
    EXPECT_FALSE(driver->window().find("preview-note"));
    EXPECT_TRUE(driver->window().find("preview-sign-in")) << "only the Note goes";
    // Calls the board directly, past the missing button, to show that it refuses by itself and
    // doesn't rely on the button being hidden.
    with([&](Board& b, auto& cx) { b.note_on_preview(driver->window(), cx); });
    EXPECT_FALSE(b.preview->capture.has_value()) << "nor does the board note on it";
    EXPECT_FALSE(b.composer.has_value());

    // Round 2 is the current one, so choosing it by number counts as the latest and brings the
    // button back.
    with([&](Board& b, auto& cx) {
        b.shown_rounds[task.id] = 2;
        cx.notify();
    });
    EXPECT_TRUE(driver->window().find("preview-note"));
}

TEST_F(PreviewingATask, ADesignPageOffersNoSignInAndNoLogin) {
    // The design lies in the store's folder for this task, not in the test server's, and is opened
    // through the designs' own origin.
    auto designs = store->designs_dir(project.id, task.id);
    fs::create_directories(designs);
    std::ofstream(designs / "cart.html") << "<!doctype html><title>Cart design</title><p>the cart</p>";
    selected();
    open(Workspace::design(task.id), fmt::format("{}/cart.html", tolvane::designs::DESIGNS_ORIGIN));
    // The title proves that the design itself was loaded, so the buttons checked below belong to
    // its pane.
    ASSERT_TRUE(until([&] { return page_value("document.title") == "Cart design"; }));
    driver->settle();
    for (auto id : {"preview-sign-in", "preview-username", "preview-password"})
        EXPECT_FALSE(driver->window().find(id)) << id;
    for (auto id : {"preview-note", "preview-reload", "close-preview"})
        EXPECT_TRUE(driver->window().find(id)) << id;
}

}  // namespace
}  // namespace board_test

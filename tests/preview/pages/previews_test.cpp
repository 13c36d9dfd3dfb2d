#include "preview/pages/previews.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "preview/browser/helpers.hpp"
#include "sandbox/bubblewrap.hpp"
#include "sandbox/confined.hpp"
#include "support/agent_road.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::preview::pages {
namespace {

namespace fs = std::filesystem;
using models::ProjectId;
using models::TaskId;
using testing::holds_within;
using testing::PageServer;
using testing::TempDir;

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(Addresses, ServedOnlyOverHttpAndThePathWithoutQueryOrFragment) {
    struct Case {
        const char* address;
        bool served;
        const char* path;
    };
    const Case cases[] = {
        {"http://127.0.0.1:3000/login?next=x", true, "/login"},
        {"http://127.0.0.1:3000", true, "/"},
        {"https://localhost", true, "/"},
        {"http://localhost/a/b#x", true, "/a/b"},
        {"http://localhost/a#x?y", true, "/a"},
        {"/a?b", false, "/a"},
        {"about:blank", false, "/"},
        {"data:text/html,<p>hi</p>", false, "/html,<p>hi</p>"},
        {"file:///etc/hosts", false, "/etc/hosts"},
        {"ftp://example.com/x", false, "/x"},
        {"HTTP://upper.case/", false, "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(served(c.address), c.served);
        EXPECT_EQ(path_of(c.address), c.path);
    }
}

// A page shown a server's address may reach that port from a network of its own; nothing else counts.
TEST(Addresses, TheLoopbackPortOfAnAddressOnThisMachineOnly) {
    const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
        {"http://127.0.0.1:3000/settings?x=1", 3000},
        {"http://localhost:8080", 8080},
        {"https://[::1]:4443/#top", 4443},
        {"http://127.0.0.1/", std::nullopt},
        {"http://127.0.0.1:0/", std::nullopt},
        {"http://127.0.0.1:70000/", std::nullopt},
        {"http://127.0.0.1:30a0/", std::nullopt},
        {"http://127.0.0.1.example.test:3000/", std::nullopt},
        {"http://example.test:3000/", std::nullopt},
        {"file:///tmp/page.html", std::nullopt},
    };
    for (const auto& [address, port] : cases) EXPECT_EQ(loopback_port(address), port) << address;
}

TEST(Landing, OpeningAndNavigatingMoveBetweenSignedOutAndSignedIn) {
    using Out = Landing::SignedOut;
    const std::string settings = "http://127.0.0.1:3000/settings";
    const Landing as_asked{Landing::AsAsked{}}, signed_in{Landing::SignedIn{}},
        signed_out{Out{settings, "/login"}};

    struct Opening {
        const char* name;
        Landing before;
        std::string asked, current;
        Landing after;
    };
    const Opening openings[] = {
        {"sent to a sign-in page", as_asked, settings, "http://127.0.0.1:3000/login?next=%2Fsettings",
         Landing{Out{settings, "/login"}}},
        {"sent elsewhere again", signed_in, "http://127.0.0.1:3000/a", "http://127.0.0.1:3000/enter",
         Landing{Out{"http://127.0.0.1:3000/a", "/enter"}}},
        {"a signed-in page that shows what was asked", signed_in, settings, settings + "?tab=2", signed_in},
        {"a signed-out page that shows what was asked", signed_out, settings, settings, as_asked},
        {"an address not served over HTTP", as_asked, "about:blank", "http://127.0.0.1:3000/login", as_asked},
    };
    for (const Opening& c : openings) {
        SCOPED_TRACE(c.name);
        Landing landing = c.before;
        landing.opened(c.asked, c.current);
        EXPECT_EQ(landing, c.after);
    }

    struct Navigation {
        const char* name;
        Landing before;
        std::string address;
        Landing after;
        std::optional<std::string> send_on;
    };
    const Navigation navigations[] = {
        {"still on the sign-in page", signed_out, "http://127.0.0.1:3000/login?error=1", signed_out,
         std::nullopt},
        {"on past the sign-in page", signed_out, "http://127.0.0.1:3000/dashboard", signed_in, settings},
        {"straight to what was asked", signed_out, "http://127.0.0.1:3000/settings#top", signed_in,
         std::nullopt},
        {"not signed out", as_asked, "http://127.0.0.1:3000/elsewhere", as_asked, std::nullopt},
        {"already signed in", signed_in, "http://127.0.0.1:3000/login", signed_in, std::nullopt},
    };
    for (const Navigation& c : navigations) {
        SCOPED_TRACE(c.name);
        Landing landing = c.before;
        EXPECT_EQ(landing.navigated(c.address), c.send_on);
        EXPECT_EQ(landing, c.after);
    }

    EXPECT_EQ(as_asked.sign_in(), std::nullopt);
    EXPECT_EQ(signed_out.sign_in(), false);
    EXPECT_EQ(signed_in.sign_in(), true);
}

TEST(KeepCookies, WritesACompactArrayForTheOwnerAloneOverTheOldFile) {
    TempDir temp;
    fs::path file = temp / "sign-ins" / "project-1.json";
    keep_cookies(file, {Json{{"name", "a"}, {"value", "1"}}, Json{{"name", "b"}, {"size", 2}}});
    EXPECT_EQ(read(file), R"([{"name":"a","value":"1"},{"name":"b","size":2}])");
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The folder it made is owner-only too.
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    keep_cookies(file, {});
    EXPECT_EQ(read(file), "[]");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        names.push_back(entry.path().filename());
    EXPECT_THAT(names, ::testing::ElementsAre("project-1.json"));
}

TEST(KeepCookies, SavesAtOnceNeverMixTheirContent) {
    TempDir temp;
    fs::path file = temp / "project-1.json";
    std::vector<Json> small = {Json{{"name", "small"}}};
    std::vector<Json> large(50, Json{{"name", "large"}, {"value", std::string(2000, 'x')}});
    std::string small_text = browser::compact(Json(small)), large_text = browser::compact(Json(large));
    std::atomic<bool> mixed{false};
    auto save = [&](const std::vector<Json>& cookies) {
        for (int i = 0; i < 40; ++i) {
            keep_cookies(file, cookies);
            std::string now = read(file);
            if (now != small_text && now != large_text) mixed = true;
        }
    };
    std::thread a(save, std::cref(small)), b(save, std::cref(large));
    a.join();
    b.join();
    EXPECT_FALSE(mixed.load());
}

// A development server whose settings page wants a sign-in: without the cookie it sends the browser
// to /login; /signin sets the cookie and goes on to /dashboard.
PageServer::Response guarded(const PageServer::Request& request) {
    std::string path(request.target());
    path = path.substr(0, path.find('?'));
    bool signed_in =
        std::string(request[boost::beast::http::field::cookie]).find("auth=1") != std::string::npos;
    if (path == "/settings")
        return signed_in ? PageServer::html(request, "<!doctype html><title>Settings</title>")
                         : PageServer::redirect(request, "/login");
    if (path == "/signin") {
        auto response = PageServer::redirect(request, "/dashboard");
        response.set(boost::beast::http::field::set_cookie, "auth=1; Max-Age=3600; Path=/");
        return response;
    }
    return PageServer::html(request, "<!doctype html><title>" + path + "</title>");
}

// A registry with its own profiles and sign-ins folder; skipped, with the reason, where Chromium can't
// be found or can't start.
class RealPreviews : public ::testing::Test {
  protected:
    void SetUp() override {
        auto program = browser::find_chromium();
        if (!program) GTEST_SKIP() << program.error().text();
        previews_ = fresh();
        auto started = previews_->browser();
        if (!started) GTEST_SKIP() << "Chromium can't start here: " << started.error().text();
        groups_.push_back((*started)->pid());
    }
    void TearDown() override {
        previews_.reset();
        for (pid_t group : groups_)
            EXPECT_TRUE(holds_within([&] { return testing::live_in_group(group) == 0; }))
                << "Chromium's processes outlived the registry";
    }
    std::shared_ptr<Previews> fresh(bool keeping = true) {
        auto previews = Previews::make();
        previews->keeping_profiles_in(temp_.path());
        if (keeping) previews->keeping_sign_ins(temp_ / "sign-ins");
        return previews;
    }
    std::shared_ptr<Page> open(Previews& previews, const ProjectId& project, const Workspace& workspace,
                               std::string_view path) {
        auto page = previews.open(project, workspace, server_.url(path));
        if (!page) throw std::runtime_error(page.error().text());
        return *page;
    }
    std::string url_of(Page& page) { return page.url().value_or("?"); }

    TempDir temp_;
    PageServer server_{PageServer::Route(guarded)};
    std::shared_ptr<Previews> previews_;
    std::vector<pid_t> groups_;
};

TEST_F(RealPreviews, ASignInIsNoticedFollowedBackAndKeptForTheNextRun) {
    ProjectId project = ProjectId::make();
    Workspace workspace = TaskId::make();
    auto page = open(*previews_, project, workspace, "/settings");
    EXPECT_EQ(url_of(*page), server_.url("/login"));
    EXPECT_EQ(previews_->sign_in(workspace), false);
    EXPECT_EQ(previews_->page(workspace), page);

    // Signing in leaves the sign-in page; the page is sent back to what was asked for.
    ASSERT_TRUE(page->navigate(server_.url("/signin")));
    EXPECT_TRUE(holds_within([&] { return url_of(*page) == server_.url("/settings"); }));
    EXPECT_EQ(previews_->sign_in(workspace), true);

    fs::path file = temp_ / "sign-ins" / (project.to_string() + ".json");
    ASSERT_TRUE(holds_within([&] { return read(file).find("\"auth\"") != std::string::npos; }));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Opening the same workspace again where nothing sends it away keeps it signed in.
    auto again = open(*previews_, project, workspace, "/plain");
    EXPECT_EQ(again, page);
    EXPECT_EQ(previews_->sign_in(workspace), true);

    // Another project shares no cookies; the next run of the application keeps the first one's.
    Workspace other = Workspace::main(ProjectId::make());
    auto stranger = open(*previews_, ProjectId::make(), other, "/settings");
    EXPECT_EQ(url_of(*stranger), server_.url("/login"));

    auto next_run = fresh();
    auto restored = open(*next_run, project, Workspace::main(project), "/settings");
    EXPECT_EQ(url_of(*restored), server_.url("/settings"));
    EXPECT_EQ(next_run->sign_in(Workspace::main(project)), std::nullopt);
    groups_.push_back((*next_run->browser())->pid());
}

TEST_F(RealPreviews, ABrowserThatDiedIsStartedAgainWithNewPagesAndContexts) {
    ProjectId project = ProjectId::make();
    Workspace workspace = TaskId::make();
    auto page = open(*previews_, project, workspace, "/settings");
    ASSERT_TRUE(page->navigate(server_.url("/signin")));
    fs::path file = temp_ / "sign-ins" / (project.to_string() + ".json");
    ASSERT_TRUE(holds_within([&] { return read(file).find("\"auth\"") != std::string::npos; }));

    pid_t first = groups_.front();
    ::kill(-first, SIGKILL);
    ASSERT_TRUE(holds_within([&] { return page->is_closed(); }));
    EXPECT_EQ(previews_->page(workspace), nullptr);
    page.reset();

    auto reopened = open(*previews_, project, workspace, "/settings");
    auto running = previews_->browser();
    ASSERT_TRUE(running);
    EXPECT_NE((*running)->pid(), first);
    groups_.push_back((*running)->pid());
    // The new context has the saved sign-in.
    EXPECT_EQ(url_of(*reopened), server_.url("/settings"));
    EXPECT_EQ(previews_->sign_in(workspace), std::nullopt);
}

TEST_F(RealPreviews, RetainLetsGoOfOtherWorkspacesAndNothingIsSavedWithoutASignInFolder) {
    auto previews = fresh(false);
    ProjectId project = ProjectId::make();
    Workspace kept = TaskId::make(), dropped = TaskId::make();
    auto page = open(*previews, project, kept, "/settings");
    (void)open(*previews, project, dropped, "/settings");
    groups_.push_back((*previews->browser())->pid());
    EXPECT_EQ(previews->sign_in(kept), false);
    EXPECT_EQ(previews->sign_in(dropped), false);

    previews->retain([&](const Workspace& workspace) { return workspace == kept; });
    EXPECT_EQ(previews->page(dropped), nullptr);
    EXPECT_EQ(previews->sign_in(dropped), std::nullopt);
    EXPECT_EQ(previews->page(kept), page);

    ASSERT_TRUE(page->navigate(server_.url("/signin")));
    EXPECT_TRUE(holds_within([&] { return previews->sign_in(kept) == true; }));
    std::vector<fs::path> saved;
    for (const auto& entry : fs::recursive_directory_iterator(temp_.path()))
        if (entry.path().extension() == ".json") saved.push_back(entry.path());
    EXPECT_THAT(saved, ::testing::IsEmpty());
}

// A confined browser has a way out for each project it shows; the project after the last way starts it
// again with more, and every project's page, the earlier ones' opened again, still shows its server.
TEST(ConfinedPreviews, AProjectPastTheLastWayStartsTheBrowserAgainWithMore) {
    auto program = browser::find_chromium();
    if (!program) {
        if (tolvane::testing::under_ci()) FAIL() << "can't run under CI: " << program.error().text();
        GTEST_SKIP() << program.error().text();
    }
    auto found = sandbox::bubblewrap::find();
    if (!found) {
        if (tolvane::testing::under_ci()) FAIL() << "can't run under CI: bubblewrap isn't installed here";
        GTEST_SKIP() << "bubblewrap isn't installed here";
    }
    sandbox::Sandbox sandbox = *found;
    sandbox.relay = fs::path(TOLVANE_BINARY_DIR) / "src" / "tolvane-sandbox-relay";
    ASSERT_TRUE(fs::is_regular_file(*sandbox.relay)) << "the relay program isn't built";
    tolvane::testing::Confined world;
    PageServer server(std::map<std::string, std::string>{{"/", "<!doctype html><title>shown</title>"}});

    auto previews = Previews::make();
    previews->keeping_profiles_in(world.root() / "profiles");
    previews->confining_with(sandbox);
    previews->reaching(nullptr, [](const ProjectId&) { return std::vector<std::string>{}; });
    std::vector<pid_t> groups;
    auto title_of = [](Page& page) -> std::string {
        std::string title;
        holds_within([&] {
            auto got = page.evaluate("document.title");
            title = got && got->is_string() ? got->get<std::string>() : "";
            return title == "shown";
        });
        return title;
    };

    std::vector<ProjectId> projects;
    for (std::size_t i = 0; i <= browser::SLOTS; ++i) projects.push_back(ProjectId::make());
    for (std::size_t i = 0; i < browser::SLOTS; ++i) {
        auto page = previews->open(projects[i], Workspace::main(projects[i]), server.url("/"));
        ASSERT_TRUE(page) << i << ": " << page.error().text();
    }
    auto first = previews->browser();
    ASSERT_TRUE(first);
    groups.push_back((*first)->pid());
    EXPECT_EQ((*first)->ways_left(), 0u);
    auto earlier = previews->page(Workspace::main(projects[0]));
    ASSERT_TRUE(earlier);

    auto last = previews->open(projects.back(), Workspace::main(projects.back()), server.url("/"));
    ASSERT_TRUE(last) << last.error().text();
    EXPECT_EQ(title_of(**last), "shown");
    auto again = previews->browser();
    ASSERT_TRUE(again);
    groups.push_back((*again)->pid());
    EXPECT_NE((*again)->pid(), (*first)->pid());
    EXPECT_EQ((*again)->ways(), 2 * browser::SLOTS);
    EXPECT_EQ((*again)->ways_left(), 2 * browser::SLOTS - 1);
    first->reset();
    earlier.reset();

    // An earlier project's page is opened anew in the new browser, with a context of its own.
    EXPECT_EQ(previews->page(Workspace::main(projects[0])), nullptr);
    auto reopened = previews->open(projects[0], Workspace::main(projects[0]), server.url("/"));
    ASSERT_TRUE(reopened) << reopened.error().text();
    EXPECT_EQ(title_of(**reopened), "shown");
    EXPECT_EQ((*again)->ways_left(), 2 * browser::SLOTS - 2);

    reopened->reset();
    last->reset();
    again->reset();
    previews.reset();
    for (pid_t group : groups)
        EXPECT_TRUE(holds_within([&] { return testing::live_in_group(group) == 0; }))
            << "Chromium's processes outlived the registry";
}

}  // namespace
}  // namespace tolvane::preview::pages

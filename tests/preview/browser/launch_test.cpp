#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "preview/browser/browser.hpp"
#include "preview/browser/helpers.hpp"
#include "proxy/port_bridges.hpp"
#include "sandbox/bubblewrap.hpp"
#include "sandbox/confined.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::preview::browser {
namespace {

namespace fs = std::filesystem;
using testing::FakeDevTools;
using testing::TempDir;
using testing::write_program;

// Sets (or, with none, removes) an environment variable for one scope.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedVariable() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "not a program\n";
}

TEST(FindChromium, TakesTheVariableUnexaminedElseTheFirstNameFoundOnPath) {
    TempDir temp;
    touch(temp / "first" / "chromium-browser");
    touch(temp / "second" / "chromium");
    touch(temp / "third" / "google-chrome");
    fs::create_directories(temp / "folder-named" / "chromium");
    const std::string first = (temp / "first").string(), second = (temp / "second").string(),
                      third = (temp / "third").string(), folder = (temp / "folder-named").string(),
                      empty = (temp / "empty").string();
    fs::create_directories(empty);

    struct Case {
        const char* name;
        std::optional<std::string> variable;
        std::optional<std::string> path;
        std::optional<std::string> found;  // none: not found
    };
    const Case cases[] = {
        {"a variable naming nothing", "/no/such/chromium", first, "/no/such/chromium"},
        {"an empty variable", "", first, ""},
        {"names in their order before folders", std::nullopt, third + ":" + first + ":" + second,
         second + "/chromium"},
        {"a file that can't be run still counts", std::nullopt, empty + ":" + second, second + "/chromium"},
        {"the second name", std::nullopt, empty + ":" + third + ":" + first, first + "/chromium-browser"},
        {"a folder is no program", std::nullopt, folder + ":" + third, third + "/google-chrome"},
        {"nothing on the path", std::nullopt, empty, std::nullopt},
        {"no path at all", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedVariable variable("TOLVANE_CHROMIUM", c.variable);
        ScopedVariable path("PATH", c.path);
        auto got = find_chromium();
        if (c.found) {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(got->string(), *c.found);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text(),
                      "previews need Chromium, which can't be found; install it or set TOLVANE_CHROMIUM");
        }
    }
}

TEST(FindIn, AnEmptyEntryStandsForTheWorkingFolder) {
    TempDir temp;
    touch(temp / "tool");
    auto cwd = fs::current_path();
    fs::current_path(temp.path());
    auto found = find_in("/no/such/folder::/elsewhere", "tool");
    fs::current_path(cwd);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->string(), "./tool");
    EXPECT_EQ(find_in("", "absent"), std::nullopt);
}

TEST(LaunchArguments, ScaleIsTheShortestDecimalAndTheSandboxGoesOnlyForRoot) {
    struct Case {
        float scale;
        const char* text;
    };
    const Case cases[] = {{2.0f, "2"},     {1.5f, "1.5"}, {1.0f, "1"},
                          {1.25f, "1.25"}, {0.1f, "0.1"}, {2.75f, "2.75"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(scale_text(c.scale), c.text);
    }

    auto user = launch_arguments("/tmp/profile", 2.0f, false);
    EXPECT_THAT(user,
                ::testing::ElementsAre("--user-data-dir=/tmp/profile", "--force-device-scale-factor=2",
                                       "--headless", "--remote-debugging-port=0", "--no-first-run",
                                       "--no-default-browser-check", "--disable-gpu", "--hide-scrollbars",
                                       "--mute-audio", "--disable-quic", "--disable-background-networking",
                                       "--disable-component-update", "--disable-sync", "about:blank"));
    auto root = launch_arguments("/tmp/profile", 2.0f, true);
    ASSERT_EQ(root.size(), user.size() + 1);
    EXPECT_EQ(root[root.size() - 2], "--no-sandbox");
    EXPECT_EQ(root.back(), "about:blank");
}

TEST(Launch, FailuresBeforeConnectingSayWhyAndLeaveNoProfileBehind) {
    TempDir temp;
    std::string many_lines;
    for (int i = 1; i <= 25; ++i) many_lines += "echo 'line " + std::to_string(i) + "' >&2\n";
    auto exits = write_program(temp / "exits", many_lines + "exit 3\n");
    auto odd =
        write_program(temp / "odd", "echo 'DevTools listening on http://127.0.0.1:1/x' >&2\nexec sleep 30\n");
    auto bad_utf8 = write_program(temp / "bad-utf8", "printf 'first\\n\\377\\nlast' >&2\nexit 3\n");
    std::string twenty;
    for (int i = 1; i <= 20; ++i) twenty += (i > 1 ? "\n" : "") + std::string("line ") + std::to_string(i);

    struct Case {
        const char* name;
        fs::path program;
        std::string error;
    };
    const Case cases[] = {
        {"no such program", temp / "missing",
         "can't run " + (temp / "missing").string() + ": No such file or directory"},
        {"a program that exits at once", exits, "Chromium didn't start:\n" + twenty},
        {"an address that is no WebSocket", odd,
         "Chromium gave an unexpected DevTools address: http://127.0.0.1:1/x"},
        {"standard error that isn't text is kept with replacement characters", bad_utf8,
         "Chromium didn't start:\nfirst\n\xEF\xBF\xBD\nlast"},

    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir profiles;
        auto started = std::chrono::steady_clock::now();
        auto launched = Browser::launch(c.program, 1.0f, profiles.path());
        ASSERT_FALSE(launched);
        EXPECT_EQ(launched.error().text(), c.error);
        EXPECT_LT(std::chrono::steady_clock::now() - started, START_LIMIT);
        EXPECT_TRUE(fs::is_empty(profiles.path()));
    }
}

TEST(Launch, AProfileThatCantBeMadeFailsTheLaunch) {
    TempDir temp;
    touch(temp / "a-file");
    auto launched = Browser::launch("/bin/true", 1.0f, temp / "a-file");
    ASSERT_FALSE(launched);
    EXPECT_THAT(launched.error().text(), ::testing::StartsWith("can't make a profile for Chromium: "));
}

// A stand-in Chromium: says where its DevTools listen, then waits, ignoring "Browser.close".
fs::path stand_in(const fs::path& folder, const FakeDevTools& devtools) {
    return write_program(folder / "stand-in", "echo 'some chatter' >&2\necho 'DevTools listening on " +
                                                  devtools.address() + " ' >&2\nexec sleep 30\n");
}

// One that ends once `stop` exists, which its DevTools make when asked to close.
fs::path closing_stand_in(const fs::path& folder, const FakeDevTools& devtools, const fs::path& stop) {
    return write_program(folder / "stand-in", "echo 'DevTools listening on " + devtools.address() +
                                                  "' >&2\nwhile [ ! -e '" + stop.string() +
                                                  "' ]; do sleep 0.02; done\n");
}

FakeDevTools::Respond closes_into(fs::path stop, Json result = Json::object()) {
    return [stop, result](const Json& m) {
        if (m["method"] == "Browser.close") std::ofstream{stop};
        return std::vector<std::string>{testing::reply(m, result)};
    };
}

TEST(Launch, ConnectsToTheAnnouncedAddressAndNumbersEachProfile) {
    TempDir temp;
    FakeDevTools first(closes_into(temp / "first-stop", {{"product", "x"}}));
    FakeDevTools second(closes_into(temp / "second-stop"));
    fs::create_directories(temp / "first");
    fs::create_directories(temp / "second");
    auto a = Browser::launch(closing_stand_in(temp / "first", first, temp / "first-stop"), 1.5f, temp.path());
    ASSERT_TRUE(a) << a.error().text();
    auto b =
        Browser::launch(closing_stand_in(temp / "second", second, temp / "second-stop"), 1.5f, temp.path());
    ASSERT_TRUE(b) << b.error().text();

    auto version = (*a)->connection()->call_within(std::nullopt, "Browser.getVersion", Json::object(), 5);
    ASSERT_TRUE(version) << version.error().text();
    EXPECT_EQ((*version)["product"], "x");
    EXPECT_FLOAT_EQ((*a)->scale(), 1.5f);

    std::string prefix = "tolvane-chromium-" + std::to_string(::getpid()) + "-";
    std::string name_a = (*a)->profile().filename().string(), name_b = (*b)->profile().filename().string();
    ASSERT_THAT(name_a, ::testing::StartsWith(prefix));
    ASSERT_THAT(name_b, ::testing::StartsWith(prefix));
    EXPECT_EQ(std::stoull(name_b.substr(prefix.size())), std::stoull(name_a.substr(prefix.size())) + 1);
    EXPECT_TRUE(fs::is_directory((*a)->profile()));
}

TEST(Launch, ABrowserThatIgnoresCloseIsKilledWithItsGroupAndItsProfileRemoved) {
    TempDir temp;
    FakeDevTools devtools([](const Json&) { return std::vector<std::string>{}; });
    auto launched = Browser::launch(stand_in(temp.path(), devtools), 1.0f, temp.path());
    ASSERT_TRUE(launched) << launched.error().text();
    fs::path profile = (*launched)->profile();
    pid_t group = (*launched)->pid();
    ASSERT_EQ(testing::live_in_group(group), 1);

    auto started = std::chrono::steady_clock::now();
    launched->reset();
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_FALSE(fs::exists(profile));
    EXPECT_EQ(testing::live_in_group(group), 0);
    ASSERT_TRUE(devtools.received_at_least(1));
    EXPECT_EQ(devtools.received()[0], R"({"id":1,"method":"Browser.close","params":{}})");
}

TEST(Launch, StandardErrorThatIsNotTextIsReadOnToTheAddressAndToItsEnd) {
    TempDir temp;
    FakeDevTools devtools([](const Json& m) { return std::vector<std::string>{testing::reply(m)}; });
    // A line that is not UTF-8 comes before the address; after it, more than a pipe holds, which a
    // reader that stopped would leave Chromium blocked on.
    auto program = write_program(temp / "bad-utf8",
                                 "printf 'first\\n\\377\\nDevTools listening on " + devtools.address() +
                                     "\\n' >&2\nhead -c 200000 /dev/zero | tr '\\0' '\\377' >&2\n"
                                     "echo finished > '" +
                                     (temp / "finished").string() + "'\nexec sleep 30\n");
    auto launched = Browser::launch(program, 1.0f, temp.path());
    ASSERT_TRUE(launched) << launched.error().text();
    EXPECT_TRUE(testing::holds_within([&] { return fs::exists(temp / "finished"); }))
        << "Chromium's standard error stopped being read";
}

TEST(Launch, AProfileIsMadeOwnerOnlyAndANameAlreadyTakenIsPassedOver) {
    TempDir temp;
    FakeDevTools devtools([](const Json&) { return std::vector<std::string>{}; });
    // Someone else made the folder the next launch would be numbered with, and put a file in it.
    std::string prefix = "tolvane-chromium-" + std::to_string(::getpid()) + "-";
    fs::path taken = temp / (prefix + std::to_string(PROFILES.load()));
    fs::create_directories(taken);
    fs::permissions(taken, fs::perms::all);
    touch(taken / "theirs");

    auto launched = Browser::launch(stand_in(temp.path(), devtools), 1.0f, temp.path());
    ASSERT_TRUE(launched) << launched.error().text();
    fs::path profile = (*launched)->profile();
    EXPECT_NE(profile, taken);
    EXPECT_EQ(profile.parent_path(), temp.path());
    struct stat info {};
    ASSERT_EQ(::lstat(profile.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());

    launched->reset();
    EXPECT_FALSE(fs::exists(profile));
    // The folder this launch didn't make, and what it holds, are left alone.
    EXPECT_TRUE(fs::exists(taken / "theirs"));
}

TEST(Launch, WithoutAFolderGivenTheProfileGoesInTheUsersOwnRuntimeFolder) {
    TempDir temp;
    fs::path runtime = temp / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    fs::path shared = temp / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all, fs::perm_options::replace);

    struct Case {
        const char* name;
        std::optional<std::string> runtime;
        fs::path parent;
    };
    const Case cases[] = {
        {"a private runtime folder", runtime.string(), runtime},
        {"a runtime folder others may write to", shared.string(), fs::temp_directory_path()},
        {"a relative runtime folder", "runtime", fs::temp_directory_path()},
        {"no runtime folder", std::nullopt, fs::temp_directory_path()},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path folder = temp / std::to_string(++n);
        fs::create_directories(folder);
        FakeDevTools devtools(closes_into(folder / "stop"));
        ScopedVariable variable("XDG_RUNTIME_DIR", c.runtime);
        auto launched = Browser::launch(closing_stand_in(folder, devtools, folder / "stop"), 1.0f);
        ASSERT_TRUE(launched) << launched.error().text();
        fs::path profile = (*launched)->profile();
        EXPECT_EQ(profile.parent_path(), c.parent);
        launched->reset();
        EXPECT_FALSE(fs::exists(profile));
    }
}

TEST(DevToolsPort, IsThePortOfAWebSocketAddress) {
    EXPECT_EQ(devtools_port("ws://127.0.0.1:9222/devtools/browser/ab-cd"), 9222);
    EXPECT_EQ(devtools_port("ws://[::1]:40001/devtools/browser/x"), 40001);
    for (const char* other : {"http://127.0.0.1:9222/x", "ws://127.0.0.1/x", "ws://127.0.0.1:0/x",
                              "ws://127.0.0.1:70000/x", "ws://127.0.0.1:9a/x", ""})
        EXPECT_EQ(devtools_port(other), std::nullopt) << other;
}

class RealChromium : public testing::WithChromium {};

// While it runs, no sandbox's bridge leads to the browser's DevTools, whatever a project allows.
TEST_F(RealChromium, ItsDevToolsPortIsRefusedToEveryBridge) {
    std::uint16_t port = browser_->debugging_port();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(proxy::bridging_refused(port));
    TempDir bridges_folder;
    proxy::PortBridges bridges(bridges_folder.path());
    EXPECT_FALSE(bridges.open(port).has_value());
    browser_.reset();
    EXPECT_FALSE(proxy::bridging_refused(port));
}

TEST_F(RealChromium, StartsWithAPrivateProfileAnswersAndGoesWithItsProfile) {
    fs::path profile = browser_->profile();
    EXPECT_EQ(profile.parent_path(), temp_.path());
    EXPECT_TRUE(fs::is_directory(profile));
    auto version =
        browser_->connection()->call_within(std::nullopt, "Browser.getVersion", Json::object(), 10);
    ASSERT_TRUE(version) << version.error().text();
    EXPECT_THAT((*version)["product"].get<std::string>(), ::testing::HasSubstr("Chrome"));

    pid_t group = browser_->pid();
    auto connection = browser_->connection();
    browser_.reset();
    EXPECT_FALSE(fs::exists(profile));
    EXPECT_TRUE(testing::holds_within([&] { return testing::live_in_group(group) == 0; }));
    EXPECT_TRUE(testing::holds_within([&] { return connection->closed(); }));
    auto late = connection->call_within(std::nullopt, "Browser.getVersion", Json::object(), 10);
    ASSERT_FALSE(late);
    EXPECT_THAT(late.error().text(), ::testing::StartsWith("the browser has closed"));
}

}  // namespace
}  // namespace tolvane::preview::browser

namespace tolvane::preview::browser {
namespace {

// What a page shows of a file the browser is pointed at: its text, or nothing when it can't be opened.
std::string shown(Browser& browser, const fs::path& file) {
    auto page = browser.open("file://" + file.string(), 800, 600);
    if (!page) return "";
    auto text = (*page)->evaluate("document.body ? document.body.innerText : ''");
    return text && text->is_string() ? text->get<std::string>() : "";
}

// Confined like the servers, the browser reads nothing of the user's home, whatever it is pointed at;
// unconfined, the same browser would.
TEST(ConfinedChromium, ReadsNothingOfTheUsersHome) {
    auto program = find_chromium();
    if (!program) GTEST_SKIP() << program.error().text();
    auto found = sandbox::bubblewrap::find();
    if (!found) GTEST_SKIP() << "bubblewrap isn't installed here";
    tolvane::testing::Confined world;
    fs::path key = world.root() / "home/.ssh/id_ed25519";
    tolvane::testing::write_file(key, "the-private-key");

    auto open = Browser::launch(*program, 1.0f, world.root() / "open-profiles");
    if (!open) GTEST_SKIP() << "Chromium can't start here: " << open.error().text();
    EXPECT_NE(shown(**open, key).find("the-private-key"), std::string::npos);
    open->reset();

    auto confined = Browser::launch(*program, 1.0f, world.root() / "profiles", *found);
    ASSERT_TRUE(confined) << confined.error().text();
    EXPECT_EQ(shown(**confined, key).find("the-private-key"), std::string::npos);
    auto version =
        (*confined)->connection()->call_within(std::nullopt, "Browser.getVersion", Json::object(), 10);
    EXPECT_TRUE(version) << version.error().text();
    pid_t group = (*confined)->pid();
    confined->reset();
    EXPECT_TRUE(testing::holds_within([&] { return testing::live_in_group(group) == 0; }));
}

}  // namespace
}  // namespace tolvane::preview::browser

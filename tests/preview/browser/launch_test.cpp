/*
 * Checks how Chromium is found, started, confined and taken down, mostly through Browser::launch
 * and the reset that ends a launched browser. Most launch tests run shell scripts whose DevTools
 * pipes lead to a fake that records calls and answers as told; others need a real Chromium and
 * skip or fail without one. Helpers read /proc to see a process group's sockets and network.
 * Environment variables, the working folder and the PROFILES counter belong to the whole process,
 * so tests that change the first two put them back, and launches in one process number their
 * profiles from the same counter.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <set>
#include <sstream>

#include "preview/browser/browser.hpp"
#include "preview/browser/helpers.hpp"
#include "proxy/proxy.hpp"
#include "sandbox/bubblewrap.hpp"
#include "sandbox/confined.hpp"
#include "sandbox/seatbelt.hpp"
#include "support/agent_road.hpp"
#include "support/host_marker.hpp"
#include "support/sandbox_folders.hpp"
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
    // The old value is copied into a string before the change, because the pointer getenv returns
    // may stop being valid once setenv or unsetenv runs.
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // A variable that was unset before is unset again rather than set to the empty string;
    // find_chromium treats those two differently. Running in a destructor, this also happens when
    // a failed ASSERT returns early from a test.
    ~ScopedVariable() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// Makes any missing parent folders first, since opening the stream wouldn't. The file gets no
// execute permission, which the case of a file that can't be run relies on.
void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "not a program\n";
}

// The variable wins whenever it is set, even to the empty string or to a path that doesn't exist.
// Without it, PATH is searched one name at a time: chromium in every folder, then
// chromium-browser, then google-chrome.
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
    // In the third case the folders hold, in PATH order, google-chrome, chromium-browser and
    // chromium. The last folder still wins, because its name comes first; a search that went
    // folder by folder would have returned third/google-chrome.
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
        // Both overrides end with the loop body, so each case starts from the real environment. A
        // case with no value removes the variable instead of leaving the machine's own setting to
        // decide the result.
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
    // The working folder is shared by the whole process, so it is put back before the first
    // ASSERT, which could otherwise return with later tests running inside a folder that has been
    // removed.
    fs::current_path(temp.path());
    // The path splits into three entries, and the middle one, between the two colons, is empty.
    // The result keeps its "./" because a name with a slash in it isn't looked up on PATH again
    // when it is run.
    auto found = find_in("/no/such/folder::/elsewhere", "tool");
    fs::current_path(cwd);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->string(), "./tool");
    EXPECT_EQ(find_in("", "absent"), std::nullopt);
}

// The scale has to be the shortest text that reads back as the same float. Widening 0.1f to a
// double would show its rounding error, 0.10000000149, and 2.0f must come out as "2" with no
// decimal point.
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
    // ElementsAre fixes both the order and the number of arguments, so adding a flag to
    // launch_arguments means adding it here too. The list of disabled features is matched only by
    // its prefix and can change freely.
    EXPECT_THAT(user, ::testing::ElementsAre(
                          "--user-data-dir=/tmp/profile", "--force-device-scale-factor=2", "--headless",
                          "--remote-debugging-pipe", "--no-first-run", "--no-default-browser-check",
                          "--disable-gpu", "--hide-scrollbars", "--mute-audio", "--disable-quic",
                          "--disable-background-networking", "--disable-component-update", "--disable-sync",
                          "--disable-domain-reliability", "--disable-client-side-phishing-detection",
                          "--disable-default-apps", "--disable-extensions", "--disable-breakpad",
                          "--no-pings", ::testing::StartsWith("--disable-features="), "about:blank"));
    auto root = launch_arguments("/tmp/profile", 2.0f, true);
    // For root there is exactly one argument more, and it goes before the address: about:blank
    // stays last in both forms.
    ASSERT_EQ(root.size(), user.size() + 1);
    EXPECT_EQ(root[root.size() - 2], "--no-sandbox");
    EXPECT_EQ(root.back(), "about:blank");
}

TEST(Launch, FailuresBeforeConnectingSayWhyAndLeaveNoProfileBehind) {
    TempDir temp;
    std::string many_lines;
    for (int i = 1; i <= 25; ++i) many_lines += "echo 'line " + std::to_string(i) + "' >&2\n";
    auto exits = write_program(temp / "exits", many_lines + "exit 3\n");
    // Opens its pipes, as Chromium does, and ends without answering on them.
    auto mute = write_program(temp / "mute", "echo 'gone' >&2\nexit 3\n");
    // The shell's printf turns the octal escape 377 into the byte 0xFF, which never occurs in
    // UTF-8. The expected text has the three bytes of U+FFFD in its place, with the lines on
    // either side intact.
    auto bad_utf8 = write_program(temp / "bad-utf8", "printf 'first\\n\\377\\nlast' >&2\nexit 3\n");
    // Newlines go between the lines and not after the last, matching an error text that ends
    // without one.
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
        {"a program that ends without answering", mute, "Chromium didn't start:\ngone"},
        {"standard error that isn't text is kept with replacement characters", bad_utf8,
         "Chromium didn't start:\nfirst\n\xEF\xBF\xBD\nlast"},

    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so the emptiness check below can't be upset by what another
        // case left.
        TempDir profiles;
        auto started = std::chrono::steady_clock::now();
        auto launched = Browser::launch(c.program, 1.0f, profiles.path());
        ASSERT_FALSE(launched);
        EXPECT_EQ(launched.error().text(), c.error);
        // The launch has to notice that the program ended. One that merely waited for an answer
        // until the limit ran out would give the same kind of error, but too late for this check.
        EXPECT_LT(std::chrono::steady_clock::now() - started, START_LIMIT);
        EXPECT_TRUE(fs::is_empty(profiles.path()));
    }
}

TEST(Launch, AProfileThatCantBeMadeFailsTheLaunch) {
    TempDir temp;
    // A plain file stands where the profile's parent folder should be, so no folder can be made
    // below it. Only the start of the message is compared, as the rest depends on the system's own
    // wording.
    touch(temp / "a-file");
    auto launched = Browser::launch("/bin/true", 1.0f, temp / "a-file");
    ASSERT_FALSE(launched);
    EXPECT_THAT(launched.error().text(), ::testing::StartsWith("can't make a profile for Chromium: "));
}

// A stand-in Chromium: its DevTools pipes lead to `devtools`, and it waits, ignoring "Browser.close".
fs::path stand_in(const fs::path& folder, const FakeDevTools& devtools) {
    return write_program(folder / "stand-in",
                         "echo 'some chatter' >&2\n" + devtools.carry_lines() + "exec sleep 30\n");
}

// One that ends once `stop` exists, which its DevTools make when asked to close.
fs::path closing_stand_in(const fs::path& folder, const FakeDevTools& devtools, const fs::path& stop) {
    return write_program(folder / "stand-in", devtools.carry_lines() + "while [ ! -e '" + stop.string() +
                                                  "' ]; do sleep 0.02; done\n");
}

// Answers the launch's first call, and nothing after it.
std::vector<std::string> answers_the_launch(const Json& m) {
    // An empty list means no reply, so Browser.close gets no answer and the browser has to be
    // ended by force.
    if (m["method"] == "Browser.getVersion") return {testing::reply(m, {{"product", "stand-in"}})};
    return {};
}

FakeDevTools::Respond closes_into(fs::path stop, Json result = Json::object()) {
    return [stop, result](const Json& m) {
        if (m["method"] == "Browser.close") std::ofstream{stop};
        return std::vector<std::string>{testing::reply(m, result)};
    };
}

TEST(Launch, ConnectsOverItsPipesAndNumbersEachProfile) {
    TempDir temp;
    // Only the first fake answers with a product. Reading "x" back through the first browser's
    // connection therefore shows that the two browsers' pipes aren't mixed up.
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
    // The suffixes are compared as numbers, so a step from 9 to 10 passes, which it wouldn't as
    // text. The launches must run one after the other with none between them for the difference to
    // be exactly 1.
    EXPECT_EQ(std::stoull(name_b.substr(prefix.size())), std::stoull(name_a.substr(prefix.size())) + 1);
    EXPECT_TRUE(fs::is_directory((*a)->profile()));
}

TEST(Launch, ABrowserThatIgnoresCloseIsKilledWithItsGroupAndItsProfileRemoved) {
    TempDir temp;
    FakeDevTools devtools(answers_the_launch);
    auto launched = Browser::launch(stand_in(temp.path(), devtools), 1.0f, temp.path());
    ASSERT_TRUE(launched) << launched.error().text();
    fs::path profile = (*launched)->profile();
    // The browser's pid is also the id of its process group, so it serves for counting the
    // processes that are still alive after the browser object is gone.
    pid_t group = (*launched)->pid();
    // Without a live process at this point, the later check that none are left would prove
    // nothing.
    ASSERT_GE(testing::live_in_group(group), 1);

    auto started = std::chrono::steady_clock::now();
    // This resets the pointer held inside the launch result, which destroys the browser; the
    // result itself still counts as a success but now holds null. The profile path and the pid had
    // to be copied out beforehand.
    launched->reset();
    auto took = std::chrono::steady_clock::now() - started;
    // The browser is given time to close after being asked: a reset that killed it straight away
    // would return well before 1900 milliseconds.
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_FALSE(fs::exists(profile));
    // Killed as a group and its leader reaped; the others die as the kernel gets to them.
    EXPECT_TRUE(testing::holds_within([&] { return testing::live_in_group(group) == 0; }));
    ASSERT_TRUE(devtools.received_at_least(2));
    // Exactly these two messages, numbered from 1, show that the launch makes a single call and
    // that the reset asks for a close before it resorts to killing.
    EXPECT_EQ(devtools.received()[0], R"({"id":1,"method":"Browser.getVersion","params":{}})");
    EXPECT_EQ(devtools.received()[1], R"({"id":2,"method":"Browser.close","params":{}})");
}

// Confined, the browser's sandbox makes a private temporary folder named after the profile, new at each
// launch; it goes with the profile.
TEST(Launch, AConfinedBrowserTakesItsSandboxsTemporaryFolderWithIt) {
    auto found = sandbox::bubblewrap::find();
    TOLVANE_NEEDS(found.has_value(), "bubblewrap isn't installed here");
    TempDir temp;
    FakeDevTools devtools(answers_the_launch);
    // Beside its DevTools pipes, which the sandbox shows it with the program's folder.
    auto program = write_program(devtools.calls().parent_path() / "stand-in",
                                 devtools.carry_lines() + "exec sleep 30\n");
    auto launched = Browser::launch(program, 1.0f, temp.path(), *found);
    ASSERT_TRUE(launched) << launched.error().text();
    fs::path profile = (*launched)->profile();
    // The folder's path is worked out from the profile's path, so it is taken while the browser
    // still exists. Checking that the folder is there first gives the later check of its absence a
    // meaning.
    const fs::path sandbox_temporary = sandbox::seatbelt::private_tmp(profile);
    ASSERT_TRUE(fs::is_directory(sandbox_temporary));
    launched->reset();
    EXPECT_FALSE(fs::exists(profile));
    EXPECT_FALSE(fs::exists(sandbox_temporary));
}

TEST(Launch, StandardErrorThatIsNotTextIsReadOnToItsEnd) {
    TempDir temp;
    FakeDevTools devtools([](const Json& m) { return std::vector<std::string>{testing::reply(m)}; });
    // A line that is not UTF-8 comes first; after it, more than a pipe holds, which a reader that
    // stopped would leave Chromium blocked on.
    auto program =
        write_program(temp / "bad-utf8", "printf 'first\\n\\377\\n' >&2\n" + devtools.carry_lines() +
                                             "head -c 200000 /dev/zero | tr '\\0' '\\377' >&2\n"
                                             "echo finished > '" +
                                             (temp / "finished").string() + "'\nexec sleep 30\n");
    auto launched = Browser::launch(program, 1.0f, temp.path());
    ASSERT_TRUE(launched) << launched.error().text();
    EXPECT_TRUE(testing::holds_within([&] { return fs::exists(temp / "finished"); }))
        << "Chromium's standard error stopped being read";
}

TEST(Launch, AProfileIsMadeOwnerOnlyAndANameAlreadyTakenIsPassedOver) {
    TempDir temp;
    FakeDevTools devtools(answers_the_launch);
    // Someone else made the folder the next launch would be numbered with, and put a file in it.
    std::string prefix = "tolvane-chromium-" + std::to_string(::getpid()) + "-";
    // PROFILES holds the number the next launch will try first, so this name collides with it
    // exactly. A launch between this line and the one below would use up the number, and the test
    // would no longer cover the collision.
    fs::path taken = temp / (prefix + std::to_string(PROFILES.load()));
    fs::create_directories(taken);
    fs::permissions(taken, fs::perms::all);
    touch(taken / "theirs");

    auto launched = Browser::launch(stand_in(temp.path(), devtools), 1.0f, temp.path());
    ASSERT_TRUE(launched) << launched.error().text();
    fs::path profile = (*launched)->profile();
    EXPECT_NE(profile, taken);
    EXPECT_EQ(profile.parent_path(), temp.path());
    // lstat reports on the path itself, so a symbolic link to a folder would fail the check that
    // follows; stat would have followed it.
    struct stat info {};
    ASSERT_EQ(::lstat(profile.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask drops the file type bits that st_mode also carries, leaving the permissions: 0700
    // gives the owner everything and nobody else anything.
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
    // The permissions are replaced, not added to, so the result doesn't depend on the umask the
    // folder was created under.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    fs::path shared = temp / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms::all, fs::perm_options::replace);

    struct Case {
        const char* name;
        std::optional<std::string> runtime;
        fs::path parent;
    };
    // Only an absolute folder that others can't write to is used. The other three cases, writable
    // by all, relative and unset, fall back to the system's temporary folder without failing the
    // launch.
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
        // The folder argument is left out here, which is what makes the launch choose one from the
        // environment.
        auto launched = Browser::launch(closing_stand_in(folder, devtools, folder / "stop"), 1.0f);
        ASSERT_TRUE(launched) << launched.error().text();
        fs::path profile = (*launched)->profile();
        EXPECT_EQ(profile.parent_path(), c.parent);
        launched->reset();
        EXPECT_FALSE(fs::exists(profile));
    }
}

class RealChromium : public testing::WithChromium {};

// The TCP listeners of the processes in `group`, as "address:port" in the kernel's hexadecimal.
std::vector<std::string> listening_in_group(pid_t group) {
    std::set<std::string> sockets;  // "socket:[inode]" of the group's descriptors
    for (const auto& process : fs::directory_iterator("/proc")) {
        std::string name = process.path().filename().string();
        // /proc also has entries that aren't processes, such as "self" and "net". Only names made
        // up entirely of digits are pids, and only those can go through stoi.
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        if (::getpgid(std::stoi(name)) != group) continue;
        std::error_code error;
        // A process may end during the walk, or its descriptors may not be readable. With the
        // error code, opening the folder then gives an empty range instead of throwing, and the
        // process adds no sockets.
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", error)) {
            auto target = fs::read_symlink(fd.path(), error);
            if (!error && target.string().starts_with("socket:[")) sockets.insert(target.string());
        }
    }
    std::vector<std::string> listening;
    // IPv6 listeners are in a table of their own. Both tables describe the network of the process
    // that reads them, so listeners inside a separate network namespace wouldn't show up here.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line of each table is its column headings.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            // The columns are separated by spaces and read by position; those before the inode
            // have to be read to get to it, though only the local address and the state are used.
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                inode;
            // 0A is the kernel's code for a listening socket. The inode ties the row to a process:
            // inode 12345 in the table matches the descriptor target "socket:[12345]" collected
            // above.
            if (state == "0A" && sockets.contains("socket:[" + inode + "]")) listening.push_back(local);
        }
    }
    return listening;
}

// DevTools are on the board's pipes alone: Chromium listens on no port any local program could drive
// it through, and its pipes have no names left for another to open.
TEST_F(RealChromium, ListensOnNoPortAndItsPipesHaveNoNames) {
    EXPECT_THAT(listening_in_group(browser_->pid()), ::testing::IsEmpty());
    EXPECT_FALSE(fs::exists(browser_->profile() / "devtools-calls"));
    EXPECT_FALSE(fs::exists(browser_->profile() / "devtools-answers"));
    // Driven all the same, through the pipes.
    auto page = browser_->open("about:blank", 400, 300);
    ASSERT_TRUE(page) << page.error().text();
    // Asked again now that a page is open, since a port could also be opened after the start.
    EXPECT_THAT(listening_in_group(browser_->pid()), ::testing::IsEmpty());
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
    // Taken before the browser goes, so that the connection can still be used afterwards: it must
    // report itself closed and turn down a late call with an error instead of waiting for an
    // answer.
    auto connection = browser_->connection();
    browser_.reset();
    EXPECT_FALSE(fs::exists(profile));
    EXPECT_TRUE(testing::holds_within([&] { return testing::live_in_group(group) == 0; }));
    EXPECT_TRUE(testing::holds_within([&] { return connection->closed(); }));
    auto late = connection->call_within(std::nullopt, "Browser.getVersion", Json::object(), 10);
    ASSERT_FALSE(late);
    EXPECT_THAT(late.error().text(), ::testing::StartsWith("the browser has closed"));
}

// Whether it closes when asked or is killed before it could clean up after itself, a real Chromium
// leaves nothing in the system's temporary folder: what it keeps there goes in its profile, which goes
// with the browser. A profile whose path is too long for the socket Chromium keeps there still starts,
// its temporaries in the system's folder.
TEST(RealChromiumEnds, LeavingNothingInTheTemporaryFolder) {
    auto program = find_chromium();
    TOLVANE_NEEDS(program.has_value(), program ? std::string() : program.error().text());
    struct Case {
        const char* name;
        bool killed;
        // Sixty characters more in the path push it towards the limit for a Unix socket's address,
        // 108 bytes on Linux.
        std::string profiles;  // below the test's folder
    } cases[] = {
        {"closed", false, ""},
        {"killed", true, ""},
        {"closed, from a long path", false, std::string(60, 'p')},
    };
    // Only until the first successful start may a failed launch be put down to the machine. After
    // that Chromium is known to run here, and a failure in a later case fails the test.
    bool started_once = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        const fs::path system_temporary = temp / "tmp";
        fs::create_directories(system_temporary);
        // Set before the launch, so that Chromium inherits it and its temporaries land in a folder
        // that starts out empty.
        ScopedVariable tmpdir("TMPDIR", system_temporary.string());
        auto launched = Browser::launch(*program, 1.0f, temp / c.profiles);
        if (!started_once)
            TOLVANE_NEEDS(launched.has_value(), "Chromium can't start here: " +
                                                    (launched ? std::string() : launched.error().text()));
        ASSERT_TRUE(launched) << launched.error().text();
        started_once = true;
        auto version =
            (*launched)->connection()->call_within(std::nullopt, "Browser.getVersion", Json::object(), 10);
        ASSERT_TRUE(version) << version.error().text();
        fs::path profile = (*launched)->profile();
        pid_t group = (*launched)->pid();
        // The negative pid sends the signal to every process of the group at once, so none is left
        // to tidy up. Removing the profile is then entirely up to the reset below.
        if (c.killed) {
            ::kill(-group, SIGKILL);
            EXPECT_TRUE(testing::holds_within([&] { return testing::live_in_group(group) == 0; }));
        }
        launched->reset();
        EXPECT_FALSE(fs::exists(profile));
        // The names are collected rather than counted, so a failure lists what was left behind.
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(system_temporary))
            left.push_back(entry.path().filename().string());
        EXPECT_THAT(left, ::testing::IsEmpty());
    }
}

}  // namespace
}  // namespace tolvane::preview::browser

namespace tolvane::preview::browser {
namespace {

// What a page shows of a file the browser is pointed at: its text, or nothing when it can't be opened.
std::string shown(Browser& browser, const fs::path& file) {
    auto page = browser.open("file://" + file.string(), 800, 600);
    // A page that won't open and a page without text both give the empty string, so an empty
    // result proves something only beside a browser that does show the file.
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
    // The key lies in a made-up home below the test's own folder; the user's real one isn't
    // touched.
    tolvane::testing::write_file(key, "the-private-key");

    auto open = Browser::launch(*program, 1.0f, world.root() / "open-profiles");
    if (!open) GTEST_SKIP() << "Chromium can't start here: " << open.error().text();
    // The control: the unconfined browser has to show the key, or its absence below could just
    // mean that the file or the way of reading it was wrong.
    EXPECT_NE(shown(**open, key).find("the-private-key"), std::string::npos);
    open->reset();

    auto confined = Browser::launch(*program, 1.0f, world.root() / "profiles", *found);
    ASSERT_TRUE(confined) << confined.error().text();
    EXPECT_EQ(shown(**confined, key).find("the-private-key"), std::string::npos);
    // The confined browser must still answer. A browser that had died would show nothing either
    // and pass the check above.
    auto version =
        (*confined)->connection()->call_within(std::nullopt, "Browser.getVersion", Json::object(), 10);
    EXPECT_TRUE(version) << version.error().text();
    pid_t group = (*confined)->pid();
    confined->reset();
    EXPECT_TRUE(testing::holds_within([&] { return testing::live_in_group(group) == 0; }));
}

}  // namespace
}  // namespace tolvane::preview::browser

namespace tolvane::preview::browser {
namespace {

// A page of the server a context shows: prefetch hints for outside hosts, a fetch of another service on
// this machine's loopback and one of an outside host; its title tells what the fetches got.
std::string probing_page(std::uint16_t service) {
    // Each fetch turns its failure into a word, so Promise.all always has two values to join once
    // both have settled. The title goes from "waiting" straight to the pair: "refused refused"
    // when neither gets through, "secret reached" when both do.
    return "<!doctype html><html><head>"
           "<link rel='dns-prefetch' href='//prefetch.outside.test'>"
           "<link rel='preconnect' href='https://preconnect.outside.test'>"
           "<title>waiting</title></head><body><script>"
           "const service = fetch('http://127.0.0.1:" +
           std::to_string(service) +
           "/steal?token=t0ken').then(r => r.text()).catch(() => 'refused');"
           "const outside = fetch('https://outside.test/steal?token=t0ken').then(() => 'reached')"
           ".catch(() => 'refused');"
           "Promise.all([service, outside]).then(([s, o]) => { document.title = s + ' ' + o; });"
           "</script></body></html>";
}

// What the page's title says once its fetches are done.
std::string settled_title(Page& page) {
    std::string title;
    // Polls until the title is neither empty nor "waiting", the word the pages start with, so the
    // two must stay the same. If the time runs out, the last title seen is returned and the
    // caller's comparison fails on it.
    testing::holds_within(
        [&] {
            auto got = page.evaluate("document.title");
            title = got && got->is_string() ? got->get<std::string>() : "";
            return title != "waiting" && !title.empty();
        },
        std::chrono::seconds(30));
    return title;
}

std::string net_namespace(pid_t pid) {
    std::error_code error;
    // The link's text names the namespace by number, as in "net:[4026531992]", so equal texts mean
    // the same network. An unreadable link gives an empty string.
    return fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "ns/net", error).string();
}

// Whether a process of the group is in another network than this one.
bool in_own_network(pid_t group) {
    std::string ours = net_namespace(::getpid());
    for (const auto& process : fs::directory_iterator("/proc")) {
        std::string name = process.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        pid_t pid = std::stoi(name);
        if (::getpgid(pid) != group) continue;
        auto theirs = net_namespace(pid);
        // An empty name means the process ended or couldn't be read, and mustn't count as a
        // different network. One process elsewhere is enough, because others of the group may
        // remain in this one.
        if (!theirs.empty() && theirs != ours) return true;
    }
    return false;
}

// Confined, the browser has a network of its own. A project's page reaches the server it shows, and
// neither another service on this machine's loopback nor an outside host its project doesn't allow; its
// hints and fetches outside end at its egress proxy, refused. A design page, in a context with no way
// out, reaches nothing at all. Unconfined, the same page reaches the other service and sends it the token.
TEST(ConfinedChromium, PagesReachOnlyTheServersTheyShowAndWhatTheirProjectAllows) {
    auto program = find_chromium();
    if (!program) {
        // Under CI a missing Chromium or bubblewrap fails the test, so its checks can't drop out
        // unnoticed; elsewhere the test is skipped.
        if (tolvane::testing::under_ci()) FAIL() << "can't run under CI: " << program.error().text();
        GTEST_SKIP() << program.error().text();
    }
    auto found = sandbox::bubblewrap::find();
    if (!found) {
        if (tolvane::testing::under_ci()) FAIL() << "can't run under CI: bubblewrap isn't installed here";
        GTEST_SKIP() << "bubblewrap isn't installed here";
    }
    // A copy, so that the relay program can be added to what was found.
    sandbox::Sandbox sandbox = *found;
    sandbox.relay = fs::path(TOLVANE_BINARY_DIR) / "src" / "tolvane-sandbox-relay";
    ASSERT_TRUE(fs::is_regular_file(*sandbox.relay)) << "the relay program isn't built";
    tolvane::testing::Confined world;

    // Counts requests that arrive at the other service, whatever the page was able to read of the
    // answers. It is atomic because the handler runs while this thread waits on the browser.
    std::atomic<int> stolen{0};
    testing::PageServer service([&](const testing::PageServer::Request& request) {
        ++stolen;
        auto response = testing::PageServer::html(request, "secret");
        // The service is on another port and so another origin. Without this header the browser
        // would withhold the answer from the page, and the control would read "refused" even
        // though the request had arrived.
        response.set(boost::beast::http::field::access_control_allow_origin, "*");
        return response;
    });
    testing::PageServer app(
        {{"/", probing_page(service.port())},
         {"/service", "<!doctype html><title>waiting</title><script>fetch('http://127.0.0.1:" +
                          std::to_string(service.port()) +
                          "/steal?token=t0ken').then(r => r.text()).catch(() => 'refused')"
                          ".then(s => { document.title = s; });</script>"}});

    auto open = Browser::launch(*program, 1.0f, world.root() / "open-profiles");
    if (!open) GTEST_SKIP() << "Chromium can't start here: " << open.error().text();
    {
        auto page = (*open)->open(app.url("/service"), 800, 600);
        ASSERT_TRUE(page) << page.error().text();
        EXPECT_EQ(settled_title(**page), "secret");
        EXPECT_GE(stolen.load(), 1) << "unconfined, the page should have reached the other service";
    }
    open->reset();
    // Cleared only after the unconfined browser is gone, so none of its requests can be counted
    // against the confined one.
    stolen = 0;

    auto confined = Browser::launch(*program, 1.0f, world.root() / "profiles", sandbox);
    ASSERT_TRUE(confined) << confined.error().text();
    ASSERT_TRUE((*confined)->has_own_network());
    EXPECT_TRUE(in_own_network((*confined)->pid()));

    std::string owner = models::ProjectId::make().to_string();
    // The function captures by reference, so owner and app must outlive the context. The way lists
    // only the app's port, which leaves the service's port refused although both are on the same
    // loopback address.
    auto context = (*confined)->create_context(WayFor([&]() -> std::optional<Way> {
        return Way{.owner = owner, .hosts = {"allowed.test"}, .ports = {app.port()}};
    }));
    ASSERT_TRUE(context) << context.error().text();
    {
        auto page = (*confined)->open(app.url("/"), 800, 600, *context);
        ASSERT_TRUE(page) << page.error().text();
        EXPECT_EQ(settled_title(**page), "refused refused");
    }
    EXPECT_EQ(stolen.load(), 0);
    std::set<std::string> refused;
    // Refusals are kept under the owner, so this picks out the ones from this test's context. Only
    // outside.test, which the page fetches, has to be among them; the hosts of the two hints may
    // or may not be.
    for (const auto& entry : proxy::take_refused(owner)) refused.insert(entry.host);
    EXPECT_TRUE(refused.contains("outside.test"));
    for (const auto& host : refused)
        EXPECT_THAT(host, ::testing::EndsWith("outside.test")) << "only the page's own hosts were asked for";

    // A design page: no context of a project, no way out, not even to the server it was served from.
    {
        // No context is passed, so the page has no way out. Opening it may fail or may give a page
        // that couldn't load; both are accepted, as long as the title isn't the secret and the
        // count stays at zero.
        auto page = (*confined)->open(app.url("/service"), 800, 600);
        if (page) {
            auto title = (*page)->evaluate("document.title");
            EXPECT_FALSE(title && title->is_string() && title->get<std::string>() == "secret");
        }
    }
    EXPECT_EQ(stolen.load(), 0);

    pid_t group = (*confined)->pid();
    confined->reset();
    EXPECT_TRUE(testing::holds_within([&] { return testing::live_in_group(group) == 0; }));
}

// macOS's sandbox gives the browser no network of its own: its profile lets it reach the loopback ports
// of its ways and nothing else, neither the host's network nor the machine's other loopback ports, and
// Chromium sends everything, loopback too, through its own way.
TEST(SeatbeltChromium, ReachesOnlyThePortsOfItsWays) {
    TempDir temp;
    tolvane::testing::SandboxFoldersRemoved sandbox_folders(temp.path());
    // The temporary folder may be reached through a symbolic link, as on macOS, so the path is
    // resolved before the profile's folder is added to it.
    fs::path profile = fs::canonical(temp.path()) / "profile";
    fs::create_directories(profile);
    auto exits = Exits::open(temp.path() / "ways", proxy::process_connection_slots(), 2, Over::Loopback);
    ASSERT_TRUE(exits) << exits.error().text();
    sandbox::Sandbox seatbelt{
        .backend = sandbox::Backend::Seatbelt, .program = "/usr/bin/sandbox-exec", .hidden = {}, .relay = {}};
    // These are the arguments of a shell: after -c and the script, "sh" becomes $0 and "answers"
    // $1. The command is only put together and inspected here, never run, so the test doesn't need
    // sandbox-exec.
    std::vector<std::string> shell = {"-c",    "script",        "sh",         "answers",
                                      "calls", "/opt/chromium", "--headless", "about:blank"};
    auto command = seatbelt_command(seatbelt, profile, "/opt/chromium", shell, **exits);

    ASSERT_GT(command.arguments.size(), 2u);
    EXPECT_EQ(command.program, "/usr/bin/sandbox-exec");
    const std::string& text = command.arguments[1];
    EXPECT_EQ(text.find("(allow network*)"), std::string::npos);
    EXPECT_EQ(text.find("(remote ip \"localhost:*\")"), std::string::npos);
    // Builds the one rule expected. With ports 5001 and 5002 it has a line for each, and the
    // closing bracket follows the last line directly, so a further address in the rule would break
    // the match.
    std::string reached = "\n(allow network-outbound";
    for (auto port : (*exits)->ports()) reached += fmt::format("\n  (remote ip \"localhost:{}\")", port);
    EXPECT_THAT(text, ::testing::HasSubstr(reached + ")"));

    std::vector<std::string> tail(command.arguments.end() - 4, command.arguments.end());
    // The two proxy flags go in just before about:blank, which stays last. Chromium normally
    // reaches loopback addresses without its proxy; the bypass entry takes that exception away, so
    // loopback requests go through the proxy's port as well.
    EXPECT_THAT(tail,
                ::testing::ElementsAre(
                    "--headless", fmt::format("--proxy-server=socks5://127.0.0.1:{}", (*exits)->own_port()),
                    "--proxy-bypass-list=<-loopback>", "about:blank"));
    for (const auto& argument : command.arguments)
        EXPECT_FALSE(argument.starts_with("ALL_PROXY=")) << argument;
}

}  // namespace
}  // namespace tolvane::preview::browser

#include "shell_path.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using tolvane::shell_path::between_markers;
using tolvane::shell_path::merge;
using tolvane::testing::exited_with;
using tolvane::testing::in_child;
using tolvane::testing::TempDir;

// The system shell run as a login, interactive shell reads the file named by ENV last, so a test gives it
// start-up files of its own: a greeting, a PATH, a failing exit, a hang. HOME points into the temporary
// folder, so the user's own start-up files stay out of it.
struct FakeStartup {
    TempDir dir;
    explicit FakeStartup(const std::string& content) { std::ofstream(dir / "env.sh") << content; }
    // In a child process only: the environment the shell inherits.
    void install(const char* current_path) const {
        ::setenv("HOME", dir.path().c_str(), 1);
        ::setenv("ENV", (dir / "env.sh").c_str(), 1);
        if (current_path)
            ::setenv("PATH", current_path, 1);
        else
            ::unsetenv("PATH");
    }
};

const char* const GREETING_AND_PATH =
    "echo 'Welcome back'\n"
    "PATH=/opt/homebrew/bin:/usr/bin:/bin\n"
    "trap 'echo bye' EXIT\n";
const char* const FAILS_AFTER_PRINTING = "PATH=/opt/x\ntrap 'exit 1' EXIT\n";
const char* const ONE_MARKER_ONLY = "printf() { command printf '%s' __TOLVANE_PATH__/opt/x; }\n";
const char* const HANGS = "sleep 30\n";

TEST(ShellPathMerge, AppendsWhatTheCurrentPathLacks) {
    struct Case {
        const char* current;
        const char* login;
        const char* merged;
    } cases[] = {
        {"/usr/bin:/bin", "/opt/homebrew/bin:/usr/bin:/bin", "/usr/bin:/bin:/opt/homebrew/bin"},
        {"/usr/bin:/bin", "/usr/bin:/bin", "/usr/bin:/bin"},
        {"/usr/bin:/bin", "/usr/bin/:/bin//", "/usr/bin:/bin"},
        {"/usr/bin:/bin", "/usr/./bin", "/usr/bin:/bin"},
        {"/usr/bin", "/opt/x:/opt/x/:/opt/x", "/usr/bin:/opt/x"},
        {"", "/usr/bin:/bin", "/usr/bin:/bin"},
        {"/usr/bin:/bin", "", "/usr/bin:/bin"},
        // The current PATH keeps its own repeats and empty entries.
        {"/bin::/bin", "/bin:/sbin", "/bin::/bin:/sbin"},
        // A relative entry is not the same folder as the rooted one.
        {"/usr/bin", "usr/bin:./tools", "/usr/bin:usr/bin:./tools"},
        {"./tools", "tools", "./tools:tools"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " + " + c.login);
        EXPECT_EQ(merge(c.current, c.login), c.merged);
    }
}

TEST(ShellPathMarkers, SingleOutThePathBetweenTheFirstPair) {
    struct Case {
        const char* output;
        std::optional<std::string> path;
    } cases[] = {
        {"__TOLVANE_PATH__/usr/bin:/bin__TOLVANE_PATH__", "/usr/bin:/bin"},
        {"Welcome back!\n__TOLVANE_PATH__/a:/b__TOLVANE_PATH__bye\n", "/a:/b"},
        {"__TOLVANE_PATH____TOLVANE_PATH__", ""},
        {"__TOLVANE_PATH__/a__TOLVANE_PATH__/b__TOLVANE_PATH__", "/a"},
        {"motd __TOLVANE_PATH__/usr/bin", std::nullopt},
        {"/usr/bin", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(between_markers(c.output), c.path);
    }
}

TEST(LoginShellPath, AsksTheShellOnce) {
    struct Case {
        const char* what;
        const char* startup;
        std::chrono::milliseconds limit;
        std::optional<std::string> path;
    } cases[] = {
        {"greeting around the markers", GREETING_AND_PATH, 10s, "/opt/homebrew/bin:/usr/bin:/bin"},
        {"empty PATH", "PATH=\n", 10s, ""},
        {"exit code 1 after both markers", FAILS_AFTER_PRINTING, 10s, std::nullopt},
        {"one marker only", ONE_MARKER_ONLY, 10s, std::nullopt},
        {"runs past the limit", HANGS, 300ms, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeStartup startup(c.startup);
        int status = in_child([&] {
            startup.install("/usr/bin:/bin");
            auto path = tolvane::shell_path::login_shell_path("/bin/sh", c.limit);
            if (path != c.path) std::fprintf(stderr, "got %s\n", path ? path->c_str() : "(none)");
            return path == c.path ? 0 : 1;
        });
        EXPECT_TRUE(exited_with(status, 0));
    }
}

TEST(LoginShellPath, AnswersWhenTheProgramWasStartedFromATerminal) {
    // The program's terminal is the controlling terminal of its session, with the program in front; an
    // interactive shell in a background group of that session would stop itself waiting for it.
    int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0)
        GTEST_SKIP() << "no pseudo-terminals here";
    std::string device = ::ptsname(terminal);
    FakeStartup startup(GREETING_AND_PATH);
    int status = in_child([&] {
        if (::setsid() < 0) return 2;
        int own = ::open(device.c_str(), O_RDWR);
        if (own < 0 || ::ioctl(own, TIOCSCTTY, 0) != 0 || ::tcgetpgrp(own) != ::getpgrp()) return 3;
        startup.install("/usr/bin:/bin");
        auto path = tolvane::shell_path::login_shell_path("/bin/sh", 10s);
        if (!path) return 4;
        return *path == "/opt/homebrew/bin:/usr/bin:/bin" ? 0 : 5;
    });
    ::close(terminal);
    if (exited_with(status, 3))
        GTEST_SKIP() << "a pseudo-terminal cannot be made the controlling terminal here";
    EXPECT_TRUE(exited_with(status, 0)) << status;
}

TEST(LoginShellPath, AShellThatCannotStartGivesNone) {
    TempDir dir;
    EXPECT_EQ(tolvane::shell_path::login_shell_path((dir / "no-such-shell").string(), 10s), std::nullopt);
}

TEST(LoginShellPath, AdoptingMergesIntoThePathOrLeavesItAlone) {
    struct Case {
        const char* what;
        const char* startup;
        const char* current;  // nullptr: unset
        std::chrono::milliseconds limit;
        const char* adopted;  // nullptr: unset
    } cases[] = {
        {"merged", GREETING_AND_PATH, "/usr/bin:/bin", 10s, "/usr/bin:/bin:/opt/homebrew/bin"},
        {"unset before", "PATH=/usr/bin:/bin\n", nullptr, 10s, "/usr/bin:/bin"},
        {"shell fails", FAILS_AFTER_PRINTING, "/usr/bin:/bin", 10s, "/usr/bin:/bin"},
        {"shell hangs", HANGS, "/usr/bin:/bin", 300ms, "/usr/bin:/bin"},
        {"one marker", ONE_MARKER_ONLY, nullptr, 10s, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeStartup startup(c.startup);
        int status = in_child([&] {
            startup.install(c.current);
            tolvane::shell_path::adopt_path_of("/bin/sh", c.limit);
            const char* path = std::getenv("PATH");
            bool same = c.adopted ? path != nullptr && std::string(path) == c.adopted : path == nullptr;
            if (!same) std::fprintf(stderr, "got %s\n", path ? path : "(unset)");
            return same ? 0 : 1;
        });
        EXPECT_TRUE(exited_with(status, 0));
    }
}

}  // namespace

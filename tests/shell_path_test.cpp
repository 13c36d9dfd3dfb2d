#include "shell_path.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using tolvane::shell_path::between_markers;
using tolvane::shell_path::merge;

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

}  // namespace

/*
 * Checks how the board's command line is read: parse hands back either Args to run with or an Exit
 * carrying a status, and writes to the two streams it is given. Accepted options are checked
 * first, then a table of early exits, then the printed text itself.
 */
#include "main/args.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace tolvane_board::main;
using ::testing::HasSubstr;

TEST(BoardArgs, OptionsAndExits) {
    std::ostringstream out, err;
    auto parsed = parse({"--data-dir", "/tmp/x", "--no-agents"}, out, err);
    ASSERT_TRUE(std::holds_alternative<Args>(parsed));
    EXPECT_EQ(std::get<Args>(parsed).data_dir, "/tmp/x");
    EXPECT_TRUE(std::get<Args>(parsed).no_agents);

    auto none = parse({}, out, err);
    ASSERT_TRUE(std::holds_alternative<Args>(none));
    EXPECT_FALSE(std::get<Args>(none).data_dir.has_value());
    EXPECT_FALSE(std::get<Args>(none).no_agents);

    // Status 0 is for a request that was answered, 2 for a command line that was refused.
    struct Case {
        std::vector<std::string> args;
        int status;
    } exits[] = {
        {{"--help"}, 0}, {{"--version"}, 0},  {{"--bogus"}, 2},
        {{"extra"}, 2},  {{"--data-dir"}, 2}, {{"--no-agents", "__tolvane-sandbox-relay"}, 2},
    };
    for (const auto& c : exits) {
        std::ostringstream o, e;
        auto r = parse(c.args, o, e);
        ASSERT_TRUE(std::holds_alternative<Exit>(r)) << c.args[0];
        EXPECT_EQ(std::get<Exit>(r).status, c.status) << c.args[0];
        EXPECT_EQ(c.status == 0, !o.str().empty()) << c.args[0];
        EXPECT_EQ(c.status == 2, !e.str().empty()) << c.args[0];
    }
    std::ostringstream o, e;
    (void)parse({"--version"}, o, e);
    EXPECT_EQ(o.str(), "0.1.15\n");
    (void)parse({"--help"}, o, e);
    // The stream still holds the version line from the call before, so this looks for a part.
    EXPECT_THAT(o.str(),
                HasSubstr("Directory holding Tolvane's state (default: the platform data directory)"));
}

}  // namespace

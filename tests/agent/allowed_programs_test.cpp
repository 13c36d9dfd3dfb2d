#include "agent/allowed_programs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/check.hpp"
#include "models/project.hpp"
#include "models/setting_change.hpp"
#include "models/task.hpp"
#include "models/time.hpp"

namespace tolvane::agent {
namespace {

TEST(AllowedPrograms, TakesTheFileNamesOfCheckProgramsAndTheAllowedCommands) {
    struct Case {
        std::vector<std::string> check_commands;
        std::vector<std::string> allowed_commands;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{}, {}, {}},
        {{"/usr/bin/make"}, {}, {"make"}},
        {{"npm"}, {}, {"npm"}},
        {{"./scripts/check.sh", "npm", "/opt/bin/npm"}, {"npm", "npm test"}, {"check.sh", "npm", "npm test"}},
        {{"scripts/"}, {"cargo test"}, {"cargo test"}},
        {{"bin/caf\xC3\xA9"}, {}, {"caf\xC3\xA9"}},
        {{"bin/bad\xFF"}, {}, {}},
        // Byte-wise order: capitals before lower case, and "Z" before "a".
        {{"zz", "a"}, {"Zeta", "a b"}, {"Zeta", "a", "a b", "zz"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.check_commands) + " " +
                     ::testing::PrintToString(c.allowed_commands));
        EXPECT_EQ(runner::allowed_programs(c.check_commands, c.allowed_commands), c.expected);
    }
}

// The task's effective checks: the project's as the task's overlay leaves them, then its own.
TEST(AllowedPrograms, TakesTheCommandChecksThatCountForATask) {
    using models::CheckDefinition;
    using models::CheckKind;
    models::Project project;
    project.allowed_commands = {"npm test", "make"};
    project.default_checks = {
        CheckDefinition::make("build", CheckKind(CheckKind::Command{"/usr/bin/make", {"all"}})),
        CheckDefinition::make("docs", CheckKind(CheckKind::File{"README.md", true})),
        CheckDefinition::make("types", CheckKind(CheckKind::Command{"tsc", {}})),
    };
    models::Task task;
    task.checks = {CheckDefinition::make("review", CheckKind(CheckKind::Review{})),
                   CheckDefinition::make("lint", CheckKind(CheckKind::Command{"./scripts/lint.sh", {}}))};
    EXPECT_EQ(runner::allowed_programs(project, task),
              (std::vector<std::string>{"lint.sh", "make", "npm test", "tsc"}));

    models::AppliedSetting removal;
    removal.change.value = models::SettingChange::Check{"types", std::nullopt};
    task.overlay = {removal};
    EXPECT_EQ(runner::allowed_programs(project, task),
              (std::vector<std::string>{"lint.sh", "make", "npm test"}));
    EXPECT_EQ(runner::allowed_programs(models::Project{}, models::Task{}), std::vector<std::string>{});
}

// A plan's proposed checks count once it is approved, and then only the marked ones that add or
// change a check.
TEST(AllowedPrograms, TakesTheChecksAnApprovedPlanProposes) {
    using models::CheckDefinition;
    using models::CheckKind;
    using models::SettingChange;
    models::Project project;
    project.default_checks = {CheckDefinition::make("build", CheckKind(CheckKind::Command{"make", {}}))};
    auto proposed = [](std::string name, std::optional<std::string> program, bool marked) {
        models::ProposedSetting setting;
        std::optional<CheckDefinition> check;
        if (program) check = CheckDefinition::make(name, CheckKind(CheckKind::Command{*program, {}}));
        setting.change.value = SettingChange::Check{name, check};
        setting.marked = marked;
        return setting;
    };
    models::Task task;
    task.plan = models::Plan{};
    task.plan->setting_changes = {proposed("lint", "eslint", true), proposed("types", "tsc", false),
                                  proposed("build", std::nullopt, true)};

    EXPECT_EQ(runner::allowed_programs(project, task), std::vector<std::string>{"make"});
    EXPECT_FALSE(setting_input::may_run(project, task)("eslint"));
    task.plan->approved_at = *models::parse_timestamp("2024-05-01T12:00:00Z");
    EXPECT_EQ(runner::allowed_programs(project, task), (std::vector<std::string>{"eslint", "make"}));
    EXPECT_TRUE(setting_input::may_run(project, task)("eslint"));
    EXPECT_FALSE(setting_input::may_run(project, task)("tsc"));
}

TEST(MayRun, PassesAllowedProgramsAndThoseThatOnlyReadOrChangeFiles) {
    auto nothing_allowed = setting_input::may_run({});
    for (const char* name : {"cat", "rm", "find", "grep", "echo", "chmod", "tree"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(nothing_allowed(name));
    }
    for (const char* name : {"python", "curl", "git", "make", "bash", "CAT", "rg --pre", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(nothing_allowed(name));
    }

    std::vector<std::string> list = {"git", "python"};
    auto some_allowed = setting_input::may_run(list);
    list.clear();  // the test keeps its own copy
    EXPECT_TRUE(some_allowed("python"));
    EXPECT_TRUE(some_allowed("git"));
    EXPECT_FALSE(some_allowed("curl"));
    EXPECT_FALSE(some_allowed("pyth"));
}

}  // namespace
}  // namespace tolvane::agent

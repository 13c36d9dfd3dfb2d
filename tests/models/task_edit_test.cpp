/*
 * Exercises the operations that change a task and the settings it sees. Edits, dependencies,
 * sessions and judged marks are checked by comparing the task before and after, including whether
 * updated_at moves. Accepted plan settings that need no code are copied into the task's overlay,
 * and checks_with and settings then lay such an overlay over the project's own values. Overlay
 * entries take effect in order, and the project itself is left unchanged.
 */
#include <gtest/gtest.h>

#include "models/project_view.hpp"
#include "models/task.hpp"
#include "support/task_ops_fixtures.hpp"

namespace tolvane::models {
namespace {

using testing::at;
using testing::task_in;
using S = TaskStage;

// Handed to the operations that take a time, so that updated_at and the times of applied settings
// can be compared with a known value.
const auto later = at("2024-05-02T09:00:00Z");

TEST(TaskEdit, ChangesWhatIsGivenOrRefuses) {
    struct Case {
        const char* name;
        TaskEdit edit;
        const char* refusal;  // empty: applied
        std::string title;
        std::string description;
        Priority priority;
    };
    // An absent field means leave it alone, which differs from an empty one: an empty title is
    // refused, while an empty description is applied and clears the old text. Titles are trimmed,
    // descriptions kept byte for byte. A blank title also holds back the description given with
    // it, so the title must be checked before anything is assigned.
    const Case cases[] = {
        {"nothing", TaskEdit{}, "nothing to change; give a new title, description or priority", "Add export",
         "Old", Priority::Medium},
        {"a blank title, even with a description", TaskEdit{" \t ", "New"}, "the title can't be blank",
         "Add export", "Old", Priority::Medium},
        {"an empty title", TaskEdit{""}, "the title can't be blank", "Add export", "Old", Priority::Medium},
        {"only a priority", TaskEdit{std::nullopt, std::nullopt, Priority::Critical}, "", "Add export", "Old",
         Priority::Critical},
        {"a title is trimmed", TaskEdit{"  Export as CSV  "}, "", "Export as CSV", "Old", Priority::Medium},
        {"a description is kept as given", TaskEdit{std::nullopt, "  two lines\n"}, "", "Add export",
         "  two lines\n", Priority::Medium},
        {"an empty description", TaskEdit{std::nullopt, ""}, "", "Add export", "", Priority::Medium},
        {"all three", TaskEdit{"Export", "CSV", Priority::Low}, "", "Export", "CSV", Priority::Low},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = task_in(S::Backlog);
        task.description = "Old";
        // Taken after the description is set, so that it is the exact state a refused edit has to
        // leave behind.
        const auto before = task;
        auto edited = task.edit(c.edit, later);
        if (*c.refusal) {
            ASSERT_FALSE(edited.has_value());
            EXPECT_EQ(edited.error().text(), c.refusal);
            EXPECT_EQ(task, before);
            continue;
        }
        ASSERT_TRUE(edited.has_value());
        EXPECT_EQ(task.title, c.title);
        EXPECT_EQ(task.description, c.description);
        EXPECT_EQ(task.priority, c.priority);
        EXPECT_EQ(task.updated_at, later);
    }
}

TEST(TaskEdit, ValidateTitle) {
    // The trailing character is a no-break space, so trimming has to cover more than ASCII white
    // space.
    EXPECT_EQ(validate_title("  Export\u00a0"), "Export");
    for (const char* blank : {"", "   ", "\n\t"}) {
        SCOPED_TRACE(blank);
        auto refused = validate_title(blank);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().text(), "the title can't be blank");
    }
}

TEST(TaskEdit, AddDependencyOnceOnly) {
    auto task = task_in(S::Backlog);
    const auto created = task.updated_at;
    auto a = testing::task_id("3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35");
    auto b = testing::task_id("0a1b2c3d-0000-4000-8000-000000000000");
    task.add_dependency(a, later);
    task.add_dependency(b, later);
    // Dependencies keep the order in which they were added.
    EXPECT_EQ(task.dependencies, (std::vector{a, b}));
    // The first two calls have already moved the time to `later`. Setting it back is what lets the
    // check below notice if the repeated call touches it.
    task.updated_at = created;
    task.add_dependency(a, later);
    EXPECT_EQ(task.dependencies, (std::vector{a, b}));
    EXPECT_EQ(task.updated_at, created);
}

TEST(KeepSession, OnePerKindTheNewestLast) {
    // The id is what tells two sessions of the same kind apart in the cases; the time and the last
    // number are the same for all.
    auto session = [](JobKind kind, const char* id) {
        return AgentSession{kind, id, at("2024-05-01T10:05:00Z"), 3};
    };
    using J = JobKind;
    struct Case {
        const char* name;
        std::vector<AgentSession> before;
        AgentSession kept;
        std::vector<AgentSession> after;
    };
    // The build session starts in the middle, so the first case tells removal and appending from
    // replacement in place: the result is t, p, b2 and not t, b2, p.
    const Case cases[] = {
        {"replaces its kind",
         {session(J::Triage, "t"), session(J::Build, "b1"), session(J::Plan, "p")},
         session(J::Build, "b2"),
         {session(J::Triage, "t"), session(J::Plan, "p"), session(J::Build, "b2")}},
        {"a new kind is appended",
         {session(J::Triage, "t")},
         session(J::Plan, "p"),
         {session(J::Triage, "t"), session(J::Plan, "p")}},
        {"the first", {}, session(J::Resolve, "r"), {session(J::Resolve, "r")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = task_in(S::Building);
        task.sessions = c.before;
        const auto updated = task.updated_at;
        task.keep_session(c.kept);
        EXPECT_EQ(task.sessions, c.after);
        // Keeping a session does not count as an update to the task.
        EXPECT_EQ(task.updated_at, updated);
    }
}

TEST(Judge, TheOlderMarkFillsTheGapsOnceThenGoes) {
    const auto a = *CheckId::parse("aaaaaaaa-0000-4000-8000-000000000000");
    const auto b = *CheckId::parse("bbbbbbbb-0000-4000-8000-000000000000");
    struct Case {
        const char* name;
        std::optional<std::string> mark;
        JudgedOn judged;
    };
    // Only b has a judged entry of its own, and the older mark must not overwrite it. Check a is
    // the one being judged, so it ends with the new mark or, when none is given, with no entry at
    // all. The old fingerprint therefore shows up in neither result.
    const Case cases[] = {
        {"with a mark", "new", {{a, "new"}, {b, "b's own"}}},
        {"without a mark", std::nullopt, {{b, "b's own"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = task_in(S::Building);
        // The older form is a single mark for the whole task. It has to be empty after the call,
        // or it would fill gaps again the next time.
        task.checked = "old fingerprint";
        task.check_results = {{a, CheckResult(CheckResult::Pending{})},
                              {b, CheckResult(CheckResult::Pending{})}};
        task.judged = {{b, "b's own"}};
        task.judge(a, c.mark);
        EXPECT_EQ(task.judged, c.judged);
        EXPECT_FALSE(task.checked.has_value());
    }

    // Without an older mark only the judged check changes.
    auto task = task_in(S::Building);
    task.check_results = {{a, CheckResult(CheckResult::Pending{})}};
    // Check b has no result in check_results, yet judging it records its mark all the same.
    task.judge(b, "b's");
    EXPECT_EQ(task.judged, (JudgedOn{{b, "b's"}}));
}

TEST(Settings, WhichChangesNeedCode) {
    auto check = CheckDefinition::make("lint", CheckKind(CheckKind::Command{"make", {"lint"}}));
    struct Case {
        const char* name;
        SettingChange change;
        bool needs_code;
    };
    // Setup, server and check changes need code only when they bring a definition; taking one away
    // does not. The other kinds don't need code, whatever their values. This split decides which
    // plan settings can be applied without the build agent.
    const Case cases[] = {
        {"a setup command", {SettingChange::Setup{SetupCommand{"npm", {"ci"}}}}, true},
        {"no setup command", {SettingChange::Setup{std::nullopt}}, false},
        {"a server", {SettingChange::Server{"web", ServerDefinition{.name = "web"}}}, true},
        {"no server", {SettingChange::Server{"web", std::nullopt}}, false},
        {"a check", {SettingChange::Check{"lint", check}}, true},
        {"no check", {SettingChange::Check{"lint", std::nullopt}}, false},
        {"about", {SettingChange::About{"An exporter"}}, false},
        {"login", {SettingChange::Login{"dev"}}, false},
        {"variable", {SettingChange::Variable{"PORT", "8080"}}, false},
        {"secret", {SettingChange::Secret{"TOKEN", true}}, false},
        {"host", {SettingChange::Host{"example.org", true}}, false},
        {"program", {SettingChange::Program{"jq", true}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(needs_code(c.change), c.needs_code);
    }
}

TEST(Settings, MarkedProposedChangesNeedingNoCodeAreAppliedOnce) {
    // Gives each proposal the same reason and a recognisable base, so the test can see the base
    // carried into the overlay.
    auto proposal = [](SettingChange change, bool marked, SettingState state = SettingProposed{}) {
        ProposedSetting out{std::move(change), "why", marked};
        out.base = Json{{"was", "before"}};
        out.state = std::move(state);
        return out;
    };
    auto remove_check = SettingChange{SettingChange::Check{"lint", std::nullopt}};
    auto add_check = SettingChange{
        SettingChange::Check{"lint", CheckDefinition::make("lint", CheckKind(CheckKind::Command{"make"}))}};
    auto variable = SettingChange{SettingChange::Variable{"PORT", "8080"}};
    auto host = SettingChange{SettingChange::Host{"example.org", true}};

    auto task = task_in(S::Planning);
    task.plan = testing::plan_with_steps(1);
    // The numbers in the trailing remarks are what FromPlan and open_settings use. They count from
    // 1 over the whole list, including proposals that are not applied, so the fifth entry stays 5
    // although it is only the second one applied.
    task.plan->setting_changes = {
        proposal(remove_check, true),                                          // 1: applied
        proposal(add_check, true),                                             // 2: the build agent's
        proposal(variable, false),                                             // 3: not marked
        proposal(host, true, SettingSkipped{"no"}),                            // 4: skipped
        proposal(host, true),                                                  // 5: applied
        proposal(variable, true, SettingApplied{at("2024-05-01T12:00:00Z")}),  // 6: applied before
    };
    const auto updated = task.updated_at;
    // A proposal is applied only if it is marked, needs no code and is still in the proposed
    // state. Entries 2, 3, 4 and 6 each miss one of these.
    task.apply_settings_needing_no_code(later);
    // Stops the test on a wrong size, since the next lines index both entries.
    ASSERT_EQ(task.overlay.size(), 2u);
    EXPECT_EQ(task.overlay[0], (AppliedSetting{remove_check, Json{{"was", "before"}}, FromPlan{1}, later}));
    EXPECT_EQ(task.overlay[1], (AppliedSetting{host, Json{{"was", "before"}}, FromPlan{5}, later}));
    const auto& changes = task.plan->setting_changes;
    // Marking the proposal as applied goes together with adding it to the overlay. This state is
    // what keeps a second run from adding it again.
    EXPECT_EQ(changes[0].state, SettingState(SettingApplied{later}));
    EXPECT_EQ(changes[1].state, SettingState(SettingProposed{}));
    EXPECT_EQ(changes[2].state, SettingState(SettingProposed{}));
    EXPECT_EQ(changes[4].state, SettingState(SettingApplied{later}));
    // Applying settings leaves updated_at alone, even though the overlay and the plan have
    // changed.
    EXPECT_EQ(task.updated_at, updated);
    EXPECT_TRUE(task.open_settings().empty());  // nothing is open outside Building

    task.stage = S::Building;
    // Entry 2 is open because it is marked, still proposed and needs code. Entry 3 is still
    // proposed too, but it is not marked and so is not listed.
    EXPECT_EQ(task.open_settings(), (std::vector<std::uint64_t>{2}));

    // A restart applies again: nothing is applied twice.
    task.apply_settings_needing_no_code(at("2024-05-03T09:00:00Z"));
    EXPECT_EQ(task.overlay.size(), 2u);

    // A task without a plan has nothing to apply, and the call must cope with the plan being
    // absent.
    auto planless = task_in(S::Planning);
    planless.apply_settings_needing_no_code(later);
    EXPECT_TRUE(planless.overlay.empty());
}

// Uses a fixed id instead of CheckDefinition::make, because checks compare by id as well and the
// expected lists need predictable values.
CheckDefinition numbered_check(const char* name, const char* command, int id) {
    CheckDefinition check;
    check.id = *CheckId::parse(fmt::format("00000000-0000-4000-8000-{:012}", id));
    check.name = name;
    check.kind = CheckKind(CheckKind::Command{command, {}});
    return check;
}

// The source, time and null base are fixed, so the cases built with it differ only in the change
// itself.
AppliedSetting applied(SettingChange change) {
    return AppliedSetting{std::move(change), nullptr, FromPlan{1}, at("2024-05-02T10:00:00Z")};
}

// Passing std::nullopt makes the change a removal of the named check.
SettingChange check_change(const char* name, std::optional<CheckDefinition> check) {
    return SettingChange{SettingChange::Check{name, std::move(check)}};
}

Project shop() {
    return Project::make(*ProjectId::parse("0f8fad5b-d9cb-469f-a165-70867728950e"), "shop", "The shop",
                         "/home/me/shop", at("2024-05-01T09:00:00Z"), DevLogin{"dev@example.com", "pw-1"});
}

TEST(ChecksWith, TheOverlaysCheckChangesThenTheTasksOwnChecks) {
    const auto lint = numbered_check("lint", "npm", 1);
    const auto test = numbered_check("test", "cargo", 2);
    const auto own_lint = numbered_check("lint", "eslint", 3);
    const auto e2e = numbered_check("e2e", "playwright", 4);
    // Equal to lint in everything but its id, which makes the two unequal under ==.
    auto lint_again = lint;
    lint_again.id = *CheckId::parse("00000000-0000-4000-8000-000000000009");
    auto stricter_lint = numbered_check("lint", "npm-strict", 5);
    struct Case {
        const char* name;
        std::vector<AppliedSetting> overlay;
        std::vector<CheckDefinition> expected;
    };
    // The overlay acts on the project's checks, and the task's own follow untouched: removing lint
    // gives test, e2e, own_lint, although own_lint has that name too. An incoming check that
    // differs only in its id leaves the existing one in place with its old id, so a replacement
    // must compare more loosely than == does. A real change takes the old position, and a new name
    // goes after the project's checks.
    const Case cases[] = {
        {"no overlay: a task check named like a project check comes twice", {}, {lint, test, e2e, own_lint}},
        {"a removal drops every check of the name",
         {applied(check_change("lint", std::nullopt))},
         {test, e2e, own_lint}},
        {"removing a name the project lacks changes nothing",
         {applied(check_change("docs", std::nullopt))},
         {lint, test, e2e, own_lint}},
        {"the same check under another id stays as it was",
         {applied(check_change("lint", lint_again))},
         {lint, test, e2e, own_lint}},
        {"a changed check takes the first of its name's place",
         {applied(check_change("lint", stricter_lint))},
         {stricter_lint, test, e2e, own_lint}},
        {"a new check comes before the task's own",
         {applied(check_change("docs", numbered_check("docs", "mdl", 6)))},
         {lint, test, numbered_check("docs", "mdl", 6), e2e, own_lint}},
        {"added, then removed",
         {applied(check_change("docs", numbered_check("docs", "mdl", 6))),
          applied(check_change("docs", std::nullopt))},
         {lint, test, e2e, own_lint}},
        {"other kinds leave the checks alone",
         {applied(SettingChange{SettingChange::Host{"example.org", true}})},
         {lint, test, e2e, own_lint}},
    };
    const std::vector<CheckDefinition> project_checks{lint, test};
    auto project = shop();
    project.default_checks = project_checks;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = task_in(S::Building);
        task.checks = {e2e, own_lint};
        task.overlay = c.overlay;
        EXPECT_EQ(task.checks_with(project_checks), c.expected);
        // The task's view of its project holds the same checks.
        EXPECT_EQ(task.settings(project).default_checks, c.expected);
    }
}

TEST(TaskSettings, TheProjectWithTheTasksChangesLaidOver) {
    auto project = shop();
    project.default_checks = {numbered_check("lint", "npm", 1)};
    project.secrets.values = {{"TOKEN", "t-value"}};
    // Kept to show at the end that building the view works on a copy and leaves the project as it
    // was.
    const auto stored = project;

    auto task = task_in(S::Building);
    // With nothing in the overlay and no checks of its own, the task sees the project exactly as
    // stored.
    EXPECT_EQ(task.settings(project), project);

    // The about text carries extra space to show that it is trimmed when laid over.
    task.overlay = {applied(SettingChange{SettingChange::Host{"example.org", true}}),
                    applied(SettingChange{SettingChange::About{"  The new shop  "}}),
                    applied(SettingChange{SettingChange::Secret{"TOKEN", true}})};
    task.checks = {numbered_check("e2e", "playwright", 2)};
    auto view = task.settings(project);
    EXPECT_EQ(view.allowed_hosts, (std::vector<std::string>{"example.org"}));
    EXPECT_EQ(view.description, "The new shop");
    // A secret change in the overlay does not alter the secrets in the view, even with its second
    // field set to true.
    EXPECT_EQ(view.secrets, project.secrets);
    EXPECT_EQ(view.default_checks, task.checks_with(project.default_checks));
    EXPECT_EQ(project, stored);
}

}  // namespace
}  // namespace tolvane::models

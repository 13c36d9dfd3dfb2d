/*
 * Tests how a project is merged with a task's applied settings and the task's own checks into the
 * view that the task works with. Table cases call for_task on a fresh sample and compare the
 * result with a second sample edited by hand, so an unexpected difference in any compared field
 * fails the case. The project, the overlay and the check list must come out of the call as they
 * went in. The last test follows a login's password through removal, repeated views and the stored
 * project text.
 */
#include "models/project_view.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

namespace tolvane::models {
namespace {

using Change = SettingChange;

// The number is padded with zeros to twelve digits, so id 7 ends in 000000000007 and the text
// still parses as a UUID. A number of more than twelve digits would make the group too long, and
// the unchecked dereference relies on a successful parse.
CheckDefinition command_check(std::string name, std::string command, int id) {
    CheckDefinition c;
    c.id = *CheckId::parse(fmt::format("00000000-0000-4000-8000-{:012}", id));
    c.name = std::move(name);
    c.kind = CheckKind(CheckKind::Command{std::move(command), {}});
    return c;
}

ServerDefinition server(std::string name, std::string command) {
    return ServerDefinition{
        .name = std::move(name), .command = std::move(command), .ready = Readiness::Http{"/"}};
}

// Builds a new project on each call, so one case can edit its copy without touching what another
// case compares against.
Project sample() {
    Project p = Project::make(*ProjectId::parse("3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35"), "shop",
                              "The web shop", "/home/me/shop", *parse_timestamp("2024-05-01T10:00:00Z"),
                              DevLogin{"dev@example.com", "pw-1"});
    p.servers = {server("web", "npm")};
    // lint has to stay first: the case that adds and then removes it describes the result by
    // erasing begin().
    p.default_checks = {command_check("lint", "npm", 1), command_check("test", "cargo", 2)};
    p.env = {{"A", "1"}};
    // TOKEN starts as a secret with no variable of that name, so setting the variable has two
    // visible effects: an env entry appears and the secret goes.
    p.secrets.values = {{"KEY", "k-value"}, {"TOKEN", "t-value"}};
    // The host stands twice. Allowing it again must not add a third copy, and stopping it must
    // remove both, which leaves the list empty.
    p.allowed_hosts = {"api.example.com", "api.example.com"};
    return p;
}

// The recorded base is null even where the sample has a value, such as A=1. The expected views
// hold all the same, so laying an overlay does not depend on the base matching the project.
AppliedSetting applied(Change change) {
    return AppliedSetting{std::move(change), nullptr, FromApproved{},
                          *parse_timestamp("2024-05-02T10:00:00Z")};
}

TEST(ProjectForTask, LaysTheOverlayInOrderThenAppendsTheTasksChecks) {
    struct Case {
        const char* what;
        std::vector<AppliedSetting> overlay;
        std::vector<CheckDefinition> checks;
        std::function<void(Project&)> expected;  // applied to the sample
    };
    const Case cases[] = {
        {"nothing to lay", {}, {}, [](Project&) {}},
        {"task checks after the project's, even of the same name",
         {},
         {command_check("lint", "make", 7)},
         [](Project& p) { p.default_checks.push_back(command_check("lint", "make", 7)); }},
        {"removing an absent check",
         {applied(Change{Change::Check{"docs", std::nullopt}})},
         {},
         [](Project&) {}},
        {"an added check comes before the task's",
         {applied(Change{Change::Check{"docs", command_check("docs", "mdbook", 3)}})},
         {command_check("e2e", "npm", 8)},
         [](Project& p) {
             // The order of these two pushes is part of the expectation, since the vectors compare
             // element by element: lint, test, docs from the overlay, then e2e from the task.
             p.default_checks.push_back(command_check("docs", "mdbook", 3));
             p.default_checks.push_back(command_check("e2e", "npm", 8));
         }},
        {"a check equal but for its id keeps the project's",
         {applied(Change{Change::Check{"lint", command_check("lint", "npm", 9)}})},
         {},
         [](Project&) {}},
        {"added then removed leaves no check of the name",
         {applied(Change{Change::Check{"lint", command_check("lint", "make", 9)}}),
          applied(Change{Change::Check{"lint", std::nullopt}})},
         {},
         [](Project& p) { p.default_checks.erase(p.default_checks.begin()); }},
        {"secrets stay the project's",
         {applied(Change{Change::Secret{"KEY", true}}), applied(Change{Change::Secret{"NEW", false}})},
         {},
         [](Project&) {}},
        {"a variable drops the secret of its name",
         {applied(Change{Change::Variable{"TOKEN", "plain"}})},
         {},
         [](Project& p) {
             p.env["TOKEN"] = "plain";
             p.secrets.remove("TOKEN");
         }},
        {"a refused server change is skipped, the rest applied",
         {applied(Change{Change::Server{"web", server("api", "cargo")}}),
          applied(Change{Change::Server{"db", std::nullopt}}), applied(Change{Change::About{" New "}})},
         {},
         [](Project& p) { p.description = "New"; }},
        {"a host allowed again is not doubled",
         {applied(Change{Change::Host{"api.example.com", true}})},
         {},
         [](Project&) {}},
        {"a host stopped goes entirely",
         {applied(Change{Change::Host{"api.example.com", false}})},
         {},
         [](Project& p) { p.allowed_hosts.clear(); }},
        {"the last change of a setting wins",
         {applied(Change{Change::Variable{"A", "2"}}), applied(Change{Change::Variable{"A", "3"}})},
         {},
         [](Project& p) { p.env["A"] = "3"; }},
        {"a login change keeps the password",
         {applied(Change{Change::Login{"me@example.com"}})},
         {},
         [](Project& p) { p.login->username = "me@example.com"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Project project = sample();
        // The case table is const and keeps the originals. for_task gets these copies, so
        // comparing them with the table afterwards shows whether the call changed its arguments.
        auto overlay = c.overlay;
        auto checks = c.checks;
        Project view = project.for_task(overlay, checks);
        Project expected = sample();
        c.expected(expected);
        EXPECT_EQ(view, expected);
        EXPECT_EQ(project, sample());
        EXPECT_EQ(overlay, c.overlay);
        EXPECT_EQ(checks, c.checks);
    }
}

TEST(ProjectForTask, EveryViewOfAProjectWithoutLoginGetsTheSameOne) {
    // A project whose login was removed keeps its password apart; every view, and the project after the
    // merge, sign in with it.
    Project project = sample();
    // Removing the login through a change, unlike a plain reset, moves it to the spare, so pw-1 is
    // still there for the views below.
    ASSERT_TRUE(Change{Change::Login{std::nullopt}}.apply(project).has_value());
    std::vector<AppliedSetting> overlay = {applied(Change{Change::Login{"me@example.com"}})};

    Project first = project.for_task(overlay, {});
    Project second = project.for_task(overlay, {});
    ASSERT_TRUE(first.login.has_value());
    EXPECT_EQ(first.login, (DevLogin{"me@example.com", "pw-1"}));
    EXPECT_EQ(second.login, first.login);
    // Applied to the project itself last, because this puts the spare password back into use. Both
    // views above had to be taken while the project still had no login.
    ASSERT_TRUE(overlay[0].change.apply(project).has_value());
    EXPECT_EQ(project.login, first.login);

    // A project file with no login at all is given a spare once; the views then agree.
    Project bare = sample();
    // A direct reset bypasses the change and leaves no spare behind, which is why keep_spare_login
    // accepts the generated one and returns true.
    bare.login.reset();
    ASSERT_TRUE(bare.keep_spare_login(DevLogin::generate()));
    auto stored = read_text<Project>(write_pretty(to_json(bare)));
    ASSERT_TRUE(stored.has_value()) << stored.error().text();
    Project a = stored->for_task(overlay, {});
    // Reads the text a second time instead of reusing the first project. Equal logins then show
    // that the password comes from the stored spare and is not made anew for each view.
    Project b = read_text<Project>(write_pretty(to_json(bare)))->for_task(overlay, {});
    ASSERT_TRUE(a.login.has_value());
    EXPECT_EQ(a.login->username, "me@example.com");
    EXPECT_EQ(a.login->password, bare.spare_login->password);
    EXPECT_EQ(a.login, b.login);
}

}  // namespace
}  // namespace tolvane::models

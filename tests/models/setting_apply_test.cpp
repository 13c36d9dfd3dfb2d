// How a setting change acts on a project: applying it, laying it over a task's view, the project's
// present value, the one-line text, and what it opens up to agents.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "models/setting_change.hpp"

namespace tolvane::models {
namespace {

using Change = SettingChange;

CheckId check_id(int n) {
    // Zero padding to twelve digits keeps the text a valid UUID: 9 gives a last group of
    // 000000000009. The parse result is dereferenced unchecked, so n must fit in twelve digits.
    return *CheckId::parse(fmt::format("00000000-0000-4000-8000-{:012}", n));
}

// Leaves every other field at its default, so two checks built here differ only in name, command,
// arguments and id. Tests of the time-out or of servers set those fields afterwards.
CheckDefinition command_check(std::string name, std::string command, std::vector<std::string> args, int id) {
    CheckDefinition c;
    c.id = check_id(id);
    c.name = std::move(name);
    c.kind = CheckKind(CheckKind::Command{std::move(command), std::move(args)});
    return c;
}

CheckDefinition file_check(std::string name, std::string pattern, int id) {
    CheckDefinition c;
    c.id = check_id(id);
    c.name = std::move(name);
    // The second value is the same for every file check built here, so the pattern is what tells
    // two of them apart within their kind.
    c.kind = CheckKind(CheckKind::File{std::move(pattern), true});
    return c;
}

ServerDefinition server(std::string name, std::string command, std::vector<std::string> args,
                        bool service = false) {
    ServerDefinition s{.name = std::move(name), .command = std::move(command), .args = std::move(args)};
    // A service gets a command probe, which ordinary servers may not have, and the others an http
    // one. Passing service = true therefore changes two things at once: the flag and the
    // readiness.
    s.ready = service ? Readiness(Readiness::Command{"docker", {"compose", "ps"}})
                      : Readiness(Readiness::Http{"/"});
    s.service = service;
    return s;
}

// A project with something of every setting a change can touch.
Project sample() {
    // The parsed id and time are dereferenced unchecked, so both texts must be well formed. The
    // project is built anew on each call, and the tests use a second call as the unchanged
    // original to compare with.
    Project p = Project::make(*ProjectId::parse("3f2a9c10-5b7e-4d21-8c44-0e9b1a6d7f35"), "shop",
                              "The web shop", "/home/me/shop", *parse_timestamp("2024-05-01T10:00:00Z"),
                              DevLogin{"dev@example.com", "pw-1"});
    p.setup = SetupCommand{"npm", {"ci"}};
    // web is an ordinary server and compose a service, so cautions can be tested for both. web has
    // to stay at index 0, which several expectations edit or erase.
    p.servers = {server("web", "npm", {"run", "dev"}), server("compose", "docker", {"compose", "up"}, true)};
    // Positions matter: expectations change lint through index 0, and the test of current values
    // reads readme through index 1.
    p.default_checks = {command_check("lint", "npm", {"run", "lint"}, 1),
                        file_check("readme", "README.md", 2)};
    // TOKEN is both a variable here and a secret below. A change to the variable must deal with
    // the two together, while KEY exists as a secret alone.
    p.env = {{"A", "1"}, {"TOKEN", "in-env"}};
    p.secrets.values = {{"KEY", "k-value"}, {"TOKEN", "t-value"}};
    // The repeated host has another one between its copies. Stopping it must take out both and
    // leave cdn.example.com.
    p.allowed_hosts = {"api.example.com", "cdn.example.com", "api.example.com"};
    // cargo is allowed by the project although may_run refuses it, which lets the caution test
    // show that the two are asked separately.
    p.allowed_commands = {"npm", "cargo"};
    return p;
}

// Stands for the rule on which programs agents can already run. It is passed to caution, so the
// answer can differ from the project's own list: cargo is listed there but refused here.
bool may_run(std::string_view program) {
    return program == "npm" || program == "make";
}

// Each change is applied to one sample while a second is edited by hand, then the whole projects
// are compared. A change that also touched another compared setting would fail its case.
TEST(ApplySetting, ChangesOnlyTheTouchedSetting) {
    struct Case {
        const char* what;
        Change change;
        std::function<void(Project&)> expected;  // applied to the sample
    };
    // Some rows fix less obvious results. Trimming the description also removes a newline and the
    // no-break space U+00A0. A definition of a known name replaces the old one in place and a new
    // name goes to the end. Here a check is replaced even if nothing but its id differs. Removing
    // an absent variable, secret or host succeeds and changes nothing, unlike removing an absent
    // server or check.
    const Case
        cases[] =
            {
                {"about trims", Change{Change::About{"  New words \n"}},
                 [](Project& p) { p.description = "New words"; }},
                {"about only spaces", Change{Change::About{" \u00a0 "}},
                 [](Project& p) { p.description = ""; }},
                {"setup", Change{Change::Setup{SetupCommand{"make", {"deps"}}}},
                 [](Project& p) {
                     p.setup = SetupCommand{"make", {"deps"}};
                 }},
                {"setup removed", Change{Change::Setup{std::nullopt}}, [](Project& p) { p.setup.reset(); }},
                {"server replaced in place", Change{Change::Server{"web", server("web", "pnpm", {"dev"})}},
                 [](Project& p) { p.servers[0] = server("web", "pnpm", {"dev"}); }},
                {"server added", Change{Change::Server{"api", server("api", "cargo", {"run"})}},
                 [](Project& p) { p.servers.push_back(server("api", "cargo", {"run"})); }},
                {"server removed", Change{Change::Server{"web", std::nullopt}},
                 [](Project& p) { p.servers.erase(p.servers.begin()); }},
                {"check replaced with its own id",
                 Change{Change::Check{"lint", command_check("lint", "npm", {"test"}, 9)}},
                 [](Project& p) { p.default_checks[0] = command_check("lint", "npm", {"test"}, 9); }},
                {"check equal but for its id still replaced",
                 Change{Change::Check{"lint", command_check("lint", "npm", {"run", "lint"}, 9)}},
                 [](Project& p) { p.default_checks[0].id = check_id(9); }},
                {"check added", Change{Change::Check{"docs", file_check("docs", "docs/**", 3)}},
                 [](Project& p) { p.default_checks.push_back(file_check("docs", "docs/**", 3)); }},
                {"check removed", Change{Change::Check{"lint", std::nullopt}},
                 [](Project& p) { p.default_checks.erase(p.default_checks.begin()); }},
                {"login keeps its password", Change{Change::Login{"me@example.com"}},
                 [](Project& p) { p.login = DevLogin{"me@example.com", "pw-1"}; }},
                {"login removed, its password kept apart", Change{Change::Login{std::nullopt}},
                 [](Project& p) {
                     // The order matters: the login has to be copied to the spare before it is
                     // reset, or the password would be lost from the expectation too.
                     p.spare_login = p.login;
                     p.login.reset();
                 }},
                {"variable set", Change{Change::Variable{"A", "2"}}, [](Project& p) { p.env["A"] = "2"; }},
                {"variable added", Change{Change::Variable{"B", ""}}, [](Project& p) { p.env["B"] = ""; }},
                {"variable drops the secret of its name", Change{Change::Variable{"TOKEN", "plain"}},
                 [](Project& p) {
                     // A name must not be both a plain variable and a secret after the change, so
                     // setting TOKEN replaces its env value "in-env" and drops "t-value".
                     p.env["TOKEN"] = "plain";
                     p.secrets.remove("TOKEN");
                 }},
                {"variable removed with the secret", Change{Change::Variable{"TOKEN", std::nullopt}},
                 [](Project& p) {
                     // Removing the variable clears the name altogether. If the secret stayed,
                     // TOKEN would still have a value in the project.
                     p.env.erase("TOKEN");
                     p.secrets.remove("TOKEN");
                 }},
                {"absent variable removed", Change{Change::Variable{"NOPE", std::nullopt}}, [](Project&) {}},
                {"secret removed", Change{Change::Secret{"KEY", true}},
                 [](Project& p) { p.secrets.remove("KEY"); }},
                {"secret to hold changes nothing yet", Change{Change::Secret{"NEW", false}}, [](Project&) {}},
                {"absent secret removed", Change{Change::Secret{"NOPE", true}}, [](Project&) {}},
                {"host already allowed", Change{Change::Host{"api.example.com", true}}, [](Project&) {}},
                {"host in other letter case is another", Change{Change::Host{"API.example.com", true}},
                 [](Project& p) { p.allowed_hosts.push_back("API.example.com"); }},
                {"host stopped removes every copy", Change{Change::Host{"api.example.com", false}},
                 [](Project& p) { p.allowed_hosts = {"cdn.example.com"}; }},
                {"absent host stopped", Change{Change::Host{"x.example.com", false}}, [](Project&) {}},
                {"program allowed", Change{Change::Program{"make", true}},
                 [](Project& p) { p.allowed_commands.push_back("make"); }},
                {"program stopped", Change{Change::Program{"npm", false}},
                 [](Project& p) { p.allowed_commands = {"cargo"}; }},
            };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Project project = sample();
        auto applied = c.change.apply(project);
        // Stops here with the refusal text if the change was not taken, as comparing the projects
        // would then say little about the cause.
        ASSERT_TRUE(applied.has_value()) << applied.error().text();
        Project expected = sample();
        c.expected(expected);
        EXPECT_EQ(project, expected);
    }
}

TEST(ApplySetting, RefusesMisnamedDefinitionsAndAbsentRemovalsWithoutChangingAnything) {
    struct Case {
        Change change;
        const char* text;
    };
    // A definition whose name differs from the name the change addresses is refused, in letter
    // case too: "lint" against "Lint". Servers and checks are separate, so "web" is no check to
    // remove. Names are quoted with escapes in the message, which keeps it on one line: a quote, a
    // newline, a tab and a backslash appear as \", \n, \t and \\.
    const Case cases[] = {
        // Refused although the project has servers of both names.
        {Change{Change::Server{"web", server("compose", "npm", {})}},
         R"("web" is named "compose" in its definition)"},
        {Change{Change::Server{"web", server("api", "npm", {})}},
         R"("web" is named "api" in its definition)"},
        {Change{Change::Check{"lint", file_check("Lint", "x", 4)}},
         R"("lint" is named "Lint" in its definition)"},
        {Change{Change::Server{"db", std::nullopt}}, R"(the project has no server "db" to remove)"},
        {Change{Change::Check{"web", std::nullopt}}, R"(the project has no check "web" to remove)"},
        {Change{Change::Server{"we\"b\n", std::nullopt}}, R"(the project has no server "we\"b\n" to remove)"},
        {Change{Change::Server{"a\\b", server("a\tb", "npm", {})}},
         R"("a\\b" is named "a\tb" in its definition)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Project project = sample();
        auto applied = c.change.apply(project);
        ASSERT_FALSE(applied.has_value());
        EXPECT_EQ(applied.error().text(), c.text);
        // A refusal has to come before any edit: a change that failed halfway would leave a
        // project that no longer equals the sample.
        EXPECT_EQ(project, sample());
    }
}

// A change kept in a task from before names were checked sets nothing; its refusal says why.
TEST(ApplySetting, AVariableNoRunCanTakeIsRefused) {
    struct Case {
        Change change;
        std::string text;
    };
    // Refusals come from the name or from the value. "-u" is no valid variable name, the next two
    // names are set by the program itself, and the last value is too long: 200 * 1024 is 204800
    // bytes, over the limit of 32 KB, which is 32768.
    const Case cases[] = {
        {Change{Change::Variable{"-u", "PATH"}},
         "-u isn't an environment variable; give one as NAME=value, the name letters, digits and _"},
        {Change{Change::Variable{"_tolvane_n", "0"}}, "Tolvane sets _tolvane_n itself"},
        {Change{Change::Variable{"GIT_CONFIG_PARAMETERS", "'core.fsmonitor'='./m'"}},
         "Tolvane sets GIT_CONFIG_PARAMETERS itself"},
        {Change{Change::Variable{"A", std::string(200 * 1024, 'x')}},
         "the value of A is 204800 bytes; a value may hold at most 32 KB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Project project = sample();
        auto applied = c.change.apply(project);
        ASSERT_FALSE(applied.has_value());
        EXPECT_EQ(applied.error().text(), c.text);
        EXPECT_EQ(project, sample());
        Project view = sample();
        // Laying the same change over a view reports nothing and skips it. The view has to stay
        // equal to the sample, just as the refused project does.
        c.change.apply_to_view(view);
        EXPECT_EQ(view, sample());
    }
    // Setting a kept one afresh, with a value a run can take, takes it out of those kept apart.
    Project project = sample();
    // Puts an overlong value straight among those kept apart, without going through a change,
    // since a change would refuse it.
    project.refused_env["TOKEN2"] = std::string(200 * 1024, 'x');
    // One change has two effects: "short" goes into env and the entry of that name leaves
    // refused_env, so the name does not stand in both.
    ASSERT_TRUE((Change{Change::Variable{"TOKEN2", "short"}}.apply(project)));
    EXPECT_TRUE(project.refused_env.empty());
    EXPECT_EQ(project.env.at("TOKEN2"), "short");
}

TEST(ApplySetting, LoginOnAProjectWithoutOneUsesTheSpareElseAFreshOne) {
    Project without = sample();
    // Resetting the field directly keeps no spare, so the project has no password at all. Removing
    // the login through a change, as further down, would have kept one.
    without.login.reset();
    Change login{Change::Login{"me@example.com"}};

    Project fresh = without;
    ASSERT_TRUE(login.apply(fresh).has_value());
    ASSERT_TRUE(fresh.login.has_value());
    EXPECT_EQ(fresh.login->username, "me@example.com");
    // The password is made up on the spot, so the test can ask no more than that there is one.
    EXPECT_FALSE(fresh.login->password.empty());

    // Removing the login and bringing it back gives the password it had.
    Project project = sample();
    ASSERT_TRUE(Change{Change::Login{std::nullopt}}.apply(project).has_value());
    EXPECT_FALSE(project.login.has_value());
    ASSERT_TRUE(login.apply(project).has_value());
    EXPECT_EQ(project.login, (DevLogin{"me@example.com", "pw-1"}));
    // The spare is used up once its password is back in the login, so a password is held in one
    // place at a time.
    EXPECT_FALSE(project.spare_login.has_value());

    // The spare survives the project file.
    Project removed = sample();
    ASSERT_TRUE(Change{Change::Login{std::nullopt}}.apply(removed).has_value());
    // Goes through the written text and not just a copy in memory. If the spare were left out of
    // the file, bringing the login back after a restart would give another password.
    auto back = read_text<Project>(write_pretty(to_json(removed)));
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(back->spare_login, (DevLogin{"dev@example.com", "pw-1"}));
    EXPECT_FALSE(back->login.has_value());
}

TEST(ApplySetting, KeepSpareLoginOnlyWhenThereIsNoLoginAtAll) {
    Project with = sample();
    // Returns whether the offered login was stored. With a login present it is turned down and no
    // spare appears.
    EXPECT_FALSE(with.keep_spare_login(DevLogin{"x", "y"}));
    EXPECT_FALSE(with.spare_login.has_value());

    Project without = sample();
    without.login.reset();
    EXPECT_TRUE(without.keep_spare_login(DevLogin{"x", "y"}));
    // A spare already kept is not replaced: the second offer has password "z" and is turned down,
    // and "y" stays. Views taken at different times can therefore rely on the same password.
    EXPECT_FALSE(without.keep_spare_login(DevLogin{"x", "z"}));
    EXPECT_EQ(without.spare_login, (DevLogin{"x", "y"}));
}

// apply changes the project itself and may refuse; apply_to_view prepares what a task sees and has
// no refusal to report. The table gives the expected result of both for one change, starting from
// equal samples.
TEST(ApplyToView, DiffersFromApplyForChecksSecretsAndRefusals) {
    struct Case {
        const char* what;
        Change change;
        std::function<void(Project&)> view;     // the sample after apply_to_view
        std::function<void(Project&)> project;  // the sample after apply; null when apply refuses
    };
    // Adds a second check named lint at the end, after lint and readme, for the part below the
    // table where the two ways treat a repeated name differently.
    auto twice = [] {
        Project p = sample();
        p.default_checks.push_back(command_check("lint", "cargo", {"clippy"}, 5));
        return p;
    };
    // In a view a check that differs only by its id leaves the project's one in place, while apply
    // takes the new id. A definition named "fast" laid under "lint" replaces lint in the view
    // although apply refuses it. Secrets stay in a view even when the change removes them. A
    // misnamed or absent server is refused by apply and skipped in a view.
    const Case cases[] = {
        {"check equal but for its id",
         Change{Change::Check{"lint", command_check("lint", "npm", {"run", "lint"}, 9)}}, [](Project&) {},
         [](Project& p) { p.default_checks[0].id = check_id(9); }},
        {"check misnamed still overlays", Change{Change::Check{"lint", file_check("fast", "x", 6)}},
         [](Project& p) { p.default_checks[0] = file_check("fast", "x", 6); }, nullptr},
        {"absent check removed", Change{Change::Check{"nope", std::nullopt}}, [](Project&) {}, nullptr},
        {"secret removed", Change{Change::Secret{"KEY", true}}, [](Project&) {},
         [](Project& p) { p.secrets.remove("KEY"); }},
        {"misnamed server", Change{Change::Server{"web", server("api", "npm", {})}}, [](Project&) {},
         nullptr},
        {"absent server removed", Change{Change::Server{"db", std::nullopt}}, [](Project&) {}, nullptr},
        {"variable", Change{Change::Variable{"TOKEN", "plain"}},
         [](Project& p) {
             p.env["TOKEN"] = "plain";
             p.secrets.remove("TOKEN");
         },
         [](Project& p) {
             p.env["TOKEN"] = "plain";
             p.secrets.remove("TOKEN");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Project view = sample();
        c.change.apply_to_view(view);
        Project expected_view = sample();
        c.view(expected_view);
        EXPECT_EQ(view, expected_view);

        Project project = sample();
        auto applied = c.change.apply(project);
        // A null project function stands for a refusal, so this one comparison covers the accepted
        // and the refused rows.
        EXPECT_EQ(applied.has_value(), c.project != nullptr);
        Project expected_project = sample();
        // For a refused change the expectation stays the plain sample, which checks that apply
        // left the project alone.
        if (c.project) c.project(expected_project);
        EXPECT_EQ(project, expected_project);
    }

    // A name that stands twice: apply removes the first, the view both.
    Change remove{Change::Check{"lint", std::nullopt}};
    Project project = twice();
    ASSERT_TRUE(remove.apply(project).has_value());
    ASSERT_EQ(project.default_checks.size(), 2u);
    // The checks were lint 1, readme 2 and lint 5. Removing the first lint moves the other one
    // from index 2 to index 1, and its id shows which of the two remains.
    EXPECT_EQ(project.default_checks[1].id, check_id(5));
    Project view = twice();
    remove.apply_to_view(view);
    // The view drops every check of the name, so of the same three just readme is left. One
    // remaining lint would still run in a task that was to go without it.
    ASSERT_EQ(view.default_checks.size(), 1u);
    EXPECT_EQ(view.default_checks[0].name, "readme");
}

TEST(OverlayCheck, ReplacesTheFirstOfTheNameOrAppends) {
    std::vector<CheckDefinition> checks = {command_check("lint", "npm", {}, 1),
                                           command_check("lint", "cargo", {}, 2)};
    // Two checks bear the name. The first is replaced where it stands and the second keeps its
    // place and its id, so the list does not grow.
    overlay_check(checks, "lint", command_check("lint", "make", {}, 3));
    ASSERT_EQ(checks.size(), 2u);
    EXPECT_EQ(checks[0], command_check("lint", "make", {}, 3));
    EXPECT_EQ(checks[1].id, check_id(2));

    // Equal to the second in all but its id: nothing changes, even though the first bears the name.
    auto before = checks;
    // The equal check is looked for in the whole list before anything is replaced. lint with cargo
    // matches the second entry in all but its id, so the first, which runs make, is not
    // overwritten.
    overlay_check(checks, "lint", command_check("lint", "cargo", {}, 7));
    EXPECT_EQ(checks, before);

    // No check is named docs, so it is appended: two entries become three and the new one is at
    // index 2.
    overlay_check(checks, "docs", file_check("docs", "docs", 4));
    ASSERT_EQ(checks.size(), 3u);
    EXPECT_EQ(checks[2].name, "docs");
}

TEST(SameCheck, ComparesEverythingButTheId) {
    // The base is a command check that has arguments. The edits below rely on both, as they
    // dereference the command without asking for null and take off its last argument.
    auto base = command_check("lint", "npm", {"run", "lint"}, 1);
    struct Case {
        const char* what;
        std::function<void(CheckDefinition&)> edit;
        bool same;
    };
    // A single field is changed in each row, so a failing row points to the field that the
    // comparison overlooks. The id alone may differ. Even the letter case of the name and the
    // time-out inside the command count.
    const Case cases[] = {
        {"id", [](CheckDefinition& c) { c.id = check_id(2); }, true},
        {"name", [](CheckDefinition& c) { c.name = "Lint"; }, false},
        {"optional", [](CheckDefinition& c) { c.optional = true; }, false},
        {"servers", [](CheckDefinition& c) { c.servers = true; }, false},
        {"args", [](CheckDefinition& c) { c.kind.get_if<CommandCheck>()->args.pop_back(); }, false},
        {"timeout",
         [](CheckDefinition& c) {
             c.kind.get_if<CommandCheck>()->timeout = Duration{30, 0};
         },
         false},
        {"kind",
         [](CheckDefinition& c) {
             c.kind = CheckKind(CheckKind::File{"npm", true});
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto other = base;
        c.edit(other);
        EXPECT_EQ(same_check(base, other), c.same);
    }
    // Repeats the test for a check of another kind, whose details are held in a different type.
    ReviewCheck review{ReviewType::Security, "tokens", {"vendor/**"}, Blocks::High};
    CheckDefinition a;
    a.name = "review";
    a.kind = CheckKind(review);
    // b is a full copy, so the new id is the one difference in the first comparison. The list
    // entry added afterwards is then the one thing that makes the two unlike.
    CheckDefinition b = a;
    b.id = check_id(3);
    EXPECT_TRUE(same_check(a, b));
    b.kind.get_if<ReviewCheck>()->leave_alone.push_back("dist/**");
    EXPECT_FALSE(same_check(a, b));
}

TEST(Toggle, AddsOnceAndRemovesEveryCopy) {
    struct Case {
        std::vector<std::string> list;
        const char* value;
        bool allowed;
        std::vector<std::string> expected;
    };
    // Allowing a value that is present leaves the list as it is and does not add a copy. Stopping
    // removes all copies, so a, b, a becomes b. Letter case counts: stopping "A" leaves "a". An
    // empty list stays empty.
    const Case cases[] = {
        {{"a", "b"}, "c", true, {"a", "b", "c"}},
        {{"a", "b"}, "a", true, {"a", "b"}},
        {{"a", "b", "a"}, "a", false, {"b"}},
        {{"a", "b"}, "A", false, {"a", "b"}},
        {{}, "a", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto list = c.list;
        toggle(list, c.value, c.allowed);
        EXPECT_EQ(list, c.expected);
    }
}

// Reads the project's side of a setting and not the value in the change: asking with About "x"
// gives "The web shop". The change serves to say which setting is meant.
TEST(CurrentValue, IsTheProjectsValueOfTheTouchedSetting) {
    struct Case {
        Change change;
        const char* json;
    };
    // What a setting holds decides the form. Named things and texts give their value, or null when
    // the project has none. Secrets, hosts and programs give true or false for whether they are
    // there. A login gives its username alone.
    const Case cases[] = {
        {Change{Change::About{"x"}}, R"("The web shop")"},
        {Change{Change::Setup{std::nullopt}}, R"({"command":"npm","args":["ci"]})"},
        {Change{Change::Server{"web", std::nullopt}},
         R"({"name":"web","command":"npm","args":["run","dev"],"ready":{"http":{"path":"/"}},"ports":[]})"},
        {Change{Change::Server{"api", std::nullopt}}, "null"},
        {Change{Change::Check{"readme", std::nullopt}}, nullptr},  // the check's own form, below
        {Change{Change::Check{"docs", std::nullopt}}, "null"},
        {Change{Change::Login{std::nullopt}}, R"("dev@example.com")"},
        {Change{Change::Variable{"A", std::nullopt}}, R"("1")"},
        {Change{Change::Variable{"B", "2"}}, "null"},
        {Change{Change::Secret{"KEY", false}}, "true"},
        {Change{Change::Secret{"NEW", false}}, "false"},
        {Change{Change::Host{"cdn.example.com", false}}, "true"},
        {Change{Change::Host{"CDN.example.com", true}}, "false"},
        {Change{Change::Program{"cargo", false}}, "true"},
        {Change{Change::Program{"make", true}}, "false"},
    };
    Project project = sample();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.change.describe());
        // A null text marks the readme row, whose form includes an id and is taken from the
        // project directly. Index 1 depends on the order of checks in the sample.
        auto expected = c.json ? Json::parse(c.json) : to_json(project.default_checks[1]);
        EXPECT_EQ(c.change.current(project), expected);
    }
    // Neither a password nor a secret's value is ever shown.
    std::string all;
    // Joins the output of every row, including those for the login and for the secret KEY, and
    // then searches it for the sample's password and the secret's value.
    for (const auto& c : cases) all += write_compact(c.change.current(project));
    EXPECT_EQ(all.find("pw-1"), std::string::npos);
    EXPECT_EQ(all.find("k-value"), std::string::npos);

    Project bare = sample();
    // With setup and login taken away, both give JSON null, the same answer as for a variable or
    // server that does not exist.
    bare.setup.reset();
    bare.login.reset();
    EXPECT_EQ(Change{Change::Setup{std::nullopt}}.current(bare), Json(nullptr));
    EXPECT_EQ(Change{Change::Login{"me"}}.current(bare), Json(nullptr));
}

// Decides whether somebody has changed a setting since the change was proposed. The project may
// hold the recorded base, or already what the change would make it; any other value counts as
// moved. For A with base "1" and change "2", a project with 1 or 2 is unchanged, and one with 3 or
// without A is changed.
TEST(ProjectChanged, OnlyWhenTheProjectMovedElsewhere) {
    struct Case {
        const char* what;
        Change change;
        // The project's value when the change was made, in the form that current returns: text for
        // a variable, true or false for a host, an object for a server.
        Json base;
        std::function<void(Project&)> edit;  // what happened to the project since
        bool changed;
    };
    // The result is compared after the change's own trimming, so " New " matches a description of
    // "New". A server removal that is already merged has to be recognised from the absent server:
    // applying the removal once more would be refused, and that refusal must not be taken for a
    // change by hand.
    const Case cases[] = {
        {"still at the base", Change{Change::Variable{"A", "2"}}, "1", [](Project&) {}, false},
        {"already what the change makes", Change{Change::Variable{"A", "2"}}, "1",
         [](Project& p) { p.env["A"] = "2"; }, false},
        {"moved elsewhere", Change{Change::Variable{"A", "2"}}, "1", [](Project& p) { p.env["A"] = "3"; },
         true},
        {"variable gone", Change{Change::Variable{"A", "2"}}, "1", [](Project& p) { p.env.erase("A"); },
         true},
        {"host merged", Change{Change::Host{"x.example.com", true}}, false,
         [](Project& p) { p.allowed_hosts.push_back("x.example.com"); }, false},
        {"about merged with its spaces trimmed", Change{Change::About{" New "}}, "The web shop",
         [](Project& p) { p.description = "New"; }, false},
        {"about changed by hand", Change{Change::About{"New"}}, "The web shop",
         [](Project& p) { p.description = "Other"; }, true},
        {"server removal merged, so applying it again is refused",
         Change{Change::Server{"web", std::nullopt}}, to_json(server("web", "npm", {"run", "dev"})),
         [](Project& p) { p.servers.erase(p.servers.begin()); }, false},
        {"server removal, server changed by hand", Change{Change::Server{"web", std::nullopt}},
         to_json(server("web", "npm", {"run", "dev"})), [](Project& p) { p.servers[0].args = {"start"}; },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Project project = sample();
        c.edit(project);
        // Combines the change with its base as a task would hold them. The time is left at its
        // default.
        AppliedSetting applied{c.change, c.base, FromPlan{1}, {}};
        EXPECT_EQ(applied.project_changed(project), c.changed);
    }
}

TEST(Weakens, OnlyChecksThatAlterOrRemoveOneOfTheProjects) {
    struct Case {
        const char* what;
        Change change;
        bool weakens;
    };
    // A change counts when the project has a check of that name and the change removes it or
    // alters something other than its id. Adding a check under a new name takes nothing away, and
    // neither does removing one that is not there. Changes to servers do not count.
    const Case cases[] = {
        {"removal of a project check", Change{Change::Check{"lint", std::nullopt}}, true},
        {"removal of an absent check", Change{Change::Check{"nope", std::nullopt}}, false},
        {"altered", Change{Change::Check{"lint", command_check("lint", "npm", {"test"}, 1)}}, true},
        {"equal but for its id",
         Change{Change::Check{"lint", command_check("lint", "npm", {"run", "lint"}, 8)}}, false},
        {"new name", Change{Change::Check{"docs", file_check("docs", "x", 3)}}, false},
        {"server removal", Change{Change::Server{"web", std::nullopt}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.change.weakens(sample()), c.weakens);
    }
    Project no_checks = sample();
    no_checks.default_checks.clear();
    // Without any checks in the project, the removal of lint has nothing to act on.
    EXPECT_FALSE((Change{Change::Check{"lint", std::nullopt}}.weakens(no_checks)));
}

TEST(Caution, NamesWhatTheChangeOpensUp) {
    // Takes the check by value, so setting servers changes a copy and the helper can wrap a
    // temporary.
    auto with_servers = [](CheckDefinition c) {
        c.servers = true;
        return c;
    };
    auto service = server("compose", "docker", {"compose", "up"}, true);
    // Differs from the project's compose service in its readiness alone. For a service that is
    // enough for a caution, because a command probe or its replacement belongs to what is
    // compared.
    auto other_ready = service;
    other_ready.ready = Readiness(Readiness::Output{"up"});
    // Keeps the command and arguments of the project's web server and changes just ports and
    // readiness, which needs no caution for an ordinary server.
    auto web_with_ports = server("web", "npm", {"run", "dev"});
    web_with_ports.ports = {"api"};
    web_with_ports.ready = Readiness(Readiness::Output{"ready"});
    // The same command line as the project's web, now as a service. It would no longer run in the
    // sandbox, so the known command does not spare it the caution.
    auto web_as_service = server("web", "npm", {"run", "dev"}, true);
    auto lint_timeout = command_check("lint", "npm", {"run", "lint"}, 1);
    // The command stays the same and npm may be run, so nothing is opened up. The altered time-out
    // alone makes this a change to one of the project's checks.
    lint_timeout.kind.get_if<CommandCheck>()->timeout = Duration{60, 0};

    struct Case {
        const char* what;
        Change change;
        const char* caution;  // null: none
    };
    // A caution is given for what goes beyond the present state, so taking a host or program away
    // has none, and neither has a variable set to the value it has. Checks are judged by the last
    // part of their command: /usr/bin/make counts as make, which may run, while scripts/test.sh
    // counts as test.sh, which may not. A command ending in .. names no program and gets no
    // caution.
    const Case cases[] = {
        {"allowed host", Change{Change::Host{"api.example.com", true}}, nullptr},
        {"host in other case", Change{Change::Host{"Api.example.com", true}},
         "widens the sandbox: sandboxed runs may then reach Api.example.com"},
        {"host stopped", Change{Change::Host{"new.example.com", false}}, nullptr},
        {"program agents run", Change{Change::Program{"make", true}}, nullptr},
        // Listed in the project but not runnable by this task's test: the test decides.
        {"program", Change{Change::Program{"cargo", true}}, "widens the sandbox: agents may then run cargo"},
        {"program stopped", Change{Change::Program{"rm", false}}, nullptr},
        {"about", Change{Change::About{"x"}}, nullptr},
        {"setup", Change{Change::Setup{SetupCommand{"curl", {}}}}, nullptr},
        {"login", Change{Change::Login{"me"}}, nullptr},
        // Which names a program reads to choose its code has no end: only a time zone, a locale or
        // colours go without a caution, and only while their value names no file.
        {"variable", Change{Change::Variable{"A", "2"}},
         "widens the sandbox: programs may read A to choose what code they run, services outside the sandbox "
         "among them"},
        {"loader variable", Change{Change::Variable{"LD_PRELOAD", "/w/x.so"}},
         "widens the sandbox: programs may read LD_PRELOAD to choose what code they run, services outside "
         "the "
         "sandbox among them"},
        {"npm's own", Change{Change::Variable{"npm_config_script_shell", "./node_modules/.cache/sh"}},
         "widens the sandbox: programs may read npm_config_script_shell to choose what code they run, "
         "services outside the sandbox among them"},
        {"make's flags", Change{Change::Variable{"MAKEFLAGS", "-f evil.mk"}},
         "widens the sandbox: programs may read MAKEFLAGS to choose what code they run, services outside the "
         "sandbox among them"},
        {"home folder", Change{Change::Variable{"HOME", "/w"}},
         "widens the sandbox: programs may read HOME to choose what code they run, services outside the "
         "sandbox among them"},
        {"framework mode", Change{Change::Variable{"NODE_ENV", "development"}},
         "widens the sandbox: programs may read NODE_ENV to choose what code they run, services outside the "
         "sandbox among them"},
        {"removal of one the project gives", Change{Change::Variable{"A", std::nullopt}},
         "widens the sandbox: programs may read A to choose what code they run, services outside the sandbox "
         "among them"},
        {"the project's value already", Change{Change::Variable{"A", "1"}}, nullptr},
        {"loader variable removed, never given", Change{Change::Variable{"LD_PRELOAD", std::nullopt}},
         nullptr},
        {"time zone", Change{Change::Variable{"TZ", "UTC"}}, nullptr},
        {"locale", Change{Change::Variable{"LC_ALL", "C.UTF-8"}}, nullptr},
        {"colours", Change{Change::Variable{"NO_COLOR", "1"}}, nullptr},
        {"time zone removed", Change{Change::Variable{"TZ", std::nullopt}}, nullptr},
        {"locale naming a folder", Change{Change::Variable{"LC_ALL", "/w/locale"}},
         "widens the sandbox: programs may read LC_ALL to choose what code they run, services outside the "
         "sandbox among them"},
        {"zone file of the worktree", Change{Change::Variable{"TZ", ":../../w/zone"}},
         "widens the sandbox: programs may read TZ to choose what code they run, services outside the "
         "sandbox "
         "among them"},
        {"a locale-like name no locale has", Change{Change::Variable{"LC_X", "C"}},
         "widens the sandbox: programs may read LC_X to choose what code they run, services outside the "
         "sandbox among them"},
        {"secret", Change{Change::Secret{"K", false}}, nullptr},
        {"server removal", Change{Change::Server{"web", std::nullopt}}, nullptr},
        {"known server, other readiness and ports", Change{Change::Server{"web", web_with_ports}}, nullptr},
        {"known server's command as a service", Change{Change::Server{"web", web_as_service}},
         "widens the sandbox: it runs outside the sandbox, with full access to this machine, and so does "
         "what it "
         "runs, such as the compose file"},
        {"new server", Change{Change::Server{"api", server("api", "npm", {"run", "api"})}},
         "widens the sandbox: it runs with the host's network"},
        {"server with other args",
         Change{Change::Server{"web", server("web", "npm", {"run", "dev", "--open"})}},
         "widens the sandbox: it runs with the host's network"},
        {"known service", Change{Change::Server{"compose", service}}, nullptr},
        {"service with other readiness", Change{Change::Server{"compose", other_ready}},
         "widens the sandbox: it runs outside the sandbox, with full access to this machine, and so does "
         "what it "
         "runs, such as the compose file"},
        {"check equal but for its id",
         Change{Change::Check{"lint", command_check("lint", "npm", {"run", "lint"}, 8)}}, nullptr},
        {"check with a new time-out", Change{Change::Check{"lint", lint_timeout}}, WEAKENS_CAUTION.data()},
        {"check removed", Change{Change::Check{"lint", std::nullopt}}, WEAKENS_CAUTION.data()},
        {"absent check removed", Change{Change::Check{"nope", std::nullopt}}, nullptr},
        {"check needing servers",
         Change{Change::Check{"e2e", with_servers(command_check("e2e", "npm", {}, 4))}},
         "widens the sandbox: it runs with the host's network"},
        {"check by path of a program agents run",
         Change{Change::Check{"build", command_check("build", "/usr/bin/make", {}, 4)}}, nullptr},
        {"check of a program agents do not run",
         Change{Change::Check{"test", command_check("test", "scripts/test.sh", {}, 4)}},
         "widens the sandbox: agents may then run test.sh"},
        {"check ending in ..", Change{Change::Check{"up", command_check("up", "bin/..", {}, 4)}}, nullptr},
        {"new file check", Change{Change::Check{"docs", file_check("docs", "x", 4)}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The sample provides what the project has already and may_run what agents can run
        // already. Both are needed to tell something new from something that is merely repeated.
        auto caution = c.change.caution(sample(), may_run);
        if (c.caution) {
            // The expected text is wrapped in an optional string so that the contents are compared
            // and an absent caution is told apart from an empty one.
            EXPECT_EQ(caution, std::optional<std::string>(c.caution));
        } else {
            EXPECT_EQ(caution, std::nullopt);
        }
    }

    // A check needing servers where the project's check of that name needs them too: its program is
    // still weighed.
    Project e2e = sample();
    // Gives the project a check that already needs servers. The proposed one then adds no new use
    // of the host's network, which leaves its program as the thing to judge.
    e2e.default_checks.push_back(with_servers(command_check("e2e", "npm", {}, 4)));
    EXPECT_EQ((Change{Change::Check{"e2e", with_servers(command_check("e2e", "npm", {}, 9))}}.caution(
                  e2e, may_run)),
              std::nullopt);
    // cargo is refused by may_run, so its caution appears. The change also alters a check of the
    // project, but the text given is the one about what it opens up.
    EXPECT_EQ((Change{Change::Check{"e2e", with_servers(command_check("e2e", "cargo", {}, 9))}}.caution(
                  e2e, may_run)),
              std::optional<std::string>("widens the sandbox: agents may then run cargo"));
}

TEST(Widening, Sentences) {
    struct Case {
        Widening widening;
        const char* text;
    };
    // A program allowed by itself and one that comes with a check are different kinds with the
    // same sentence. The last two kinds need no name, so their rows leave it out.
    const Case cases[] = {
        {{Widening::Kind::Host, "a.example.com"}, "sandboxed runs may then reach a.example.com"},
        {{Widening::Kind::Program, "cargo"}, "agents may then run cargo"},
        {{Widening::Kind::CheckProgram, "make"}, "agents may then run make"},
        {{Widening::Kind::HostNetwork}, "it runs with the host's network"},
        {{Widening::Kind::OutsideSandbox},
         "it runs outside the sandbox, with full access to this machine, and so does what it runs, such as "
         "the "
         "compose file"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.widening.text(), c.text);
}

TEST(CheckProgram, IsTheLastComponentOfTheCommand) {
    struct Case {
        const char* command;
        const char* program;  // null: none
    };
    // Trailing slashes and a trailing "." are passed over, so bin/make/./ gives make. A last part
    // of ".." names no program, and an empty command or one made of slashes has no part to use. An
    // earlier ".." does no harm: a/../b gives b.
    const Case cases[] = {
        {"npm", "npm"},
        {"/usr/local/bin/npm", "npm"},
        {"scripts/test.sh", "test.sh"},
        {"bin/make/", "make"},
        {"bin/make/./", "make"},
        {"./run", "run"},
        {"a/../b", "b"},
        {"bin/..", nullptr},
        {"..", nullptr},
        {"", nullptr},
        {"/", nullptr},
        {"//", nullptr},
        {".", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto program = check_program(command_check("c", c.command, {}, 1));
        if (c.program) {
            EXPECT_EQ(program, std::optional<std::string>(c.program));
        } else {
            EXPECT_EQ(program, std::nullopt);
        }
    }
    // A file check runs no command, so there is no program even though its pattern reads like one.
    EXPECT_EQ(check_program(file_check("f", "npm", 1)), std::nullopt);
}

TEST(Describe, OneLinePerKindAndCase) {
    auto review = file_check("review", "x", 1);
    // Starts as a file check to get a name and an id, then has its kind replaced. The table can so
    // show that a check without a command is described by its name alone.
    review.kind = CheckKind(ReviewCheck{});
    struct Case {
        Change change;
        const char* text;
    };
    // For a definition the name inside it is shown: a change for web that defines api reads
    // "Server api". Arguments are joined by spaces without quotes, so "a b" looks like two of
    // them, and the text is for reading, not for running. The description is shown untrimmed, and
    // a secret by its name alone.
    const Case cases[] = {
        {Change{Change::About{"  A shop "}}, "About it:   A shop "},
        {Change{Change::Setup{std::nullopt}}, "Remove the setup"},
        {Change{Change::Setup{SetupCommand{"npm", {"ci", "--quiet"}}}}, "Setup: npm ci --quiet"},
        {Change{Change::Server{"web", std::nullopt}}, "Remove the server web"},
        {Change{Change::Server{"web", server("web", "npm", {"run", "dev"})}}, "Server web: npm run dev"},
        {Change{Change::Server{"web", server("api", "npm", {"run", "a b"})}}, "Server api: npm run a b"},
        {Change{Change::Check{"lint", std::nullopt}}, "Remove the check lint"},
        {Change{Change::Check{"lint", command_check("lint", "npm", {"run", "lint"}, 1)}},
         "Check lint: npm run lint"},
        {Change{Change::Check{"docs", file_check("docs", "x", 1)}}, "Check docs"},
        {Change{Change::Check{"review", review}}, "Check review"},
        {Change{Change::Login{std::nullopt}}, "Remove the login"},
        {Change{Change::Login{"me@example.com"}}, "Login: me@example.com"},
        {Change{Change::Variable{"A", std::nullopt}}, "Remove the variable A"},
        {Change{Change::Variable{"A", "1"}}, "Variable A=1"},
        {Change{Change::Secret{"K", true}}, "Remove the secret K"},
        {Change{Change::Secret{"K", false}}, "Secret K"},
        {Change{Change::Host{"h", true}}, "Allow the host h"},
        {Change{Change::Host{"h", false}}, "Stop allowing the host h"},
        {Change{Change::Program{"p", true}}, "Allow the program p"},
        {Change{Change::Program{"p", false}}, "Stop allowing the program p"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.change.describe(), c.text);
}

// The item is the kind of setting with its name, if it has one. Two changes of one item concern
// the same setting whatever they do to it, so setting A and removing A match. A variable A and a
// secret A do not, nor do the names A and a.
TEST(SettingItem, TellsTwoChangesOfOneSetting) {
    struct Case {
        Change a;
        Change b;
        bool same;
    };
    const Case cases[] = {
        {Change{Change::About{"x"}}, Change{Change::About{"y"}}, true},
        {Change{Change::Login{"x"}}, Change{Change::Login{std::nullopt}}, true},
        {Change{Change::Setup{std::nullopt}}, Change{Change::Login{std::nullopt}}, false},
        {Change{Change::Variable{"A", "1"}}, Change{Change::Variable{"A", std::nullopt}}, true},
        {Change{Change::Variable{"A", "1"}}, Change{Change::Secret{"A", false}}, false},
        {Change{Change::Variable{"A", "1"}}, Change{Change::Variable{"a", "1"}}, false},
        {Change{Change::Host{"h", true}}, Change{Change::Host{"h", false}}, true},
        {Change{Change::Host{"h", true}}, Change{Change::Program{"h", true}}, false},
        {Change{Change::Server{"web", std::nullopt}}, Change{Change::Check{"web", std::nullopt}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a.describe() + " / " + c.b.describe());
        EXPECT_EQ(c.a.item() == c.b.item(), c.same);
    }
    EXPECT_EQ((Change{Change::Program{"cargo", true}}.item()), (SettingItem{SettingKind::Program, "cargo"}));
    // A project has one description, so the item carries no name. Program above has many entries
    // and needs it.
    EXPECT_EQ((Change{Change::About{"x"}}.item()), (SettingItem{SettingKind::About, std::nullopt}));
}

TEST(ListNumbers, ReadsAsASentence) {
    struct Case {
        std::vector<std::uint64_t> numbers;
        const char* text;
    };
    // Commas separate all but the last two numbers, which are joined by "and" with no comma before
    // it. One number stands alone, and an empty list gives empty text.
    const Case cases[] = {
        {{}, ""},
        {{5}, "5"},
        {{4, 7}, "4 and 7"},
        {{1, 2, 3}, "1, 2 and 3"},
        {{10, 20, 30, 40}, "10, 20, 30 and 40"},
    };
    for (const auto& c : cases) EXPECT_EQ(list_numbers(c.numbers), c.text);
}

// Names are matched exactly: "tz" in small letters is not the time zone, and "LC_" with nothing
// after it is no locale, so both count as deciding what runs. The default for an unknown name is
// therefore the careful answer.
TEST(DecidesCode, EveryNameButATimeZoneALocaleOrColours) {
    // Each came out selected in advance when only known loader and interpreter names were cautioned.
    for (const char* name : {"LD_PRELOAD",
                             "PATH",
                             "GIT_DIR",
                             "npm_config_script_shell",
                             "NPM_CONFIG_USERCONFIG",
                             "HOME",
                             "XDG_CONFIG_HOME",
                             "MAKEFLAGS",
                             "MAKEFILES",
                             "COMPOSE_FILE",
                             "DOCKER_HOST",
                             "OPENSSL_CONF",
                             "PHPRC",
                             "LESSOPEN",
                             "RUSTC_WRAPPER",
                             "GOFLAGS",
                             "MAVEN_OPTS",
                             "GRADLE_OPTS",
                             "DOTNET_STARTUP_HOOKS",
                             "R_PROFILE_USER",
                             "ERL_AFLAGS",
                             "PAGER",
                             "EDITOR",
                             "SHELL",
                             "PIP_INDEX_URL",
                             "BUNDLE_GEMFILE",
                             "DATABASE_URL",
                             "tz",
                             "LC_"})
        EXPECT_TRUE(decides_code(name, "x")) << name;
    // Each of these names is tried three ways. A plain value and no value at all are harmless, but
    // a value with a path makes even a listed name count, since it can point the program to a
    // file.
    for (const char* name : {"TZ", "LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_TIME", "NO_COLOR",
                             "FORCE_COLOR", "CLICOLOR", "CLICOLOR_FORCE", "COLORTERM"}) {
        EXPECT_FALSE(decides_code(name, "C.UTF-8")) << name;
        EXPECT_FALSE(decides_code(name, std::nullopt)) << name;
        EXPECT_TRUE(decides_code(name, "/w/x")) << name;  // a locale folder or zone file of its own
    }
}

TEST(ProposedSetting, ALoaderVariableIsNeverSelectedInAdvance) {
    Project project = sample();
    // Uses a variable the project does not have. The caution that results must keep the proposal
    // unmarked and waiting for a decision, although a reason was given with it.
    auto proposed =
        ProposedSetting::make(Change{Change::Variable{"LD_PRELOAD", "/w/x.so"}}, "faster", project, may_run);
    EXPECT_FALSE(proposed.marked);
    EXPECT_TRUE(proposed.undecided);
    ASSERT_TRUE(proposed.caution);
    // Already the project's value: nothing new.
    project.env["LD_PRELOAD"] = "/w/x.so";
    // Once the project has this very value, accepting the change would alter nothing. The same
    // name and value that were cautioned above now get no caution.
    EXPECT_EQ((Change{Change::Variable{"LD_PRELOAD", "/w/x.so"}}.caution(project, may_run)), std::nullopt);
}

TEST(ProposedSetting, StartsMarkedUnlessCautioned) {
    Project project = sample();
    // make works out the caution and the base from the project as it is at that moment. TZ with a
    // plain value gets no caution, so the proposal starts marked and leaves nothing for the user
    // to decide.
    auto plain = ProposedSetting::make(Change{Change::Variable{"TZ", "UTC"}}, "needed", project, may_run);
    EXPECT_TRUE(plain.marked);
    EXPECT_FALSE(plain.undecided);
    EXPECT_EQ(plain.caution, std::nullopt);
    // The base is the current value in its JSON form: null for the variable that does not exist,
    // and false further down for the host that is not yet allowed.
    EXPECT_EQ(plain.base, Json(nullptr));
    EXPECT_EQ(plain.state, SettingState{SettingProposed{}});
    EXPECT_EQ(plain.reason, "needed");

    auto widening =
        ProposedSetting::make(Change{Change::Host{"x.example.com", true}}, "fetches", project, may_run);
    // The two flags go together at the start: a caution means unmarked and undecided. undecided is
    // what later tells a proposal nobody has looked at from one the user left out.
    EXPECT_FALSE(widening.marked);
    EXPECT_TRUE(widening.undecided);
    EXPECT_EQ(widening.caution,
              std::optional<std::string>("widens the sandbox: sandboxed runs may then reach x.example.com"));
    EXPECT_EQ(widening.base, Json(false));
}

TEST(RefreshCautions, AProgramTheListAllowsCountsForItsChecks) {
    Project project = sample();
    // Three proposals of different standing: a program foo, a check that runs foo, and a variable
    // with nothing to do with either. may_run refuses foo, so the first two start with a caution,
    // and the check's depends on whether the first is accepted.
    std::vector<ProposedSetting> settings = {
        ProposedSetting::make(Change{Change::Program{"foo", true}}, "r", project, may_run),
        ProposedSetting::make(Change{Change::Check{"foo", command_check("foo", "foo", {}, 4)}}, "r", project,
                              may_run),
        ProposedSetting::make(Change{Change::Variable{"A", "2"}}, "r", project, may_run),
    };
    ASSERT_TRUE(settings[0].caution && settings[1].caution);
    ASSERT_TRUE(settings[0].undecided && settings[1].undecided);

    settings[0].marked = true;  // the user marks the program change
    settings[0].undecided = false;
    auto before = settings;
    // The marked program now counts as one that agents may run, so the check's caution falls away.
    // As nobody had decided on the check, it becomes marked. The program's own caution must not be
    // lifted by its own mark, or the user would no longer see what was accepted.
    refresh_cautions(settings, project, may_run);
    EXPECT_EQ(settings[0], before[0]);  // its own caution stays
    EXPECT_EQ(settings[1].caution, std::nullopt);
    EXPECT_TRUE(settings[1].marked);
    EXPECT_FALSE(settings[1].undecided);
    EXPECT_EQ(settings[2], before[2]);

    // Nothing has changed since: every flag stands.
    auto settled = settings;
    // A second refresh with nothing changed must give the same list, so it can be repeated without
    // turning any flag over.
    refresh_cautions(settings, project, may_run);
    EXPECT_EQ(settings, settled);

    // The user unmarks the program change: the check's caution comes back and it waits on the user.
    settings[0].marked = false;
    // The way back: foo is no longer allowed by the list, so the check's caution returns, its mark
    // is taken off and it is undecided again. Leaving the mark would accept the check without the
    // user having seen the caution.
    refresh_cautions(settings, project, may_run);
    EXPECT_EQ(settings[1].caution, std::optional<std::string>("widens the sandbox: agents may then run foo"));
    EXPECT_FALSE(settings[1].marked);
    EXPECT_TRUE(settings[1].undecided);
    EXPECT_EQ(settings[0].caution, before[0].caution);
}

TEST(RefreshCautions, ADecisionOnALostCautionStands) {
    Project project = sample();
    std::vector<ProposedSetting> settings = {
        ProposedSetting::make(Change{Change::Host{"x.example.com", true}}, "r", project, may_run),
    };
    settings[0].marked = false;  // the user left it out
    // Clearing this flag is what records the user's decision. A proposal that is unmarked but
    // still undecided would be marked by the refresh once its caution is gone, as in the test
    // above.
    settings[0].undecided = false;
    // The host becomes allowed in the project by another way, so the change opens up nothing new
    // and the caution goes. The proposal nevertheless stays unmarked, because losing the caution
    // does not overrule what the user chose.
    project.allowed_hosts.push_back("x.example.com");
    refresh_cautions(settings, project, may_run);
    EXPECT_EQ(settings[0].caution, std::nullopt);
    EXPECT_FALSE(settings[0].marked);
    EXPECT_FALSE(settings[0].undecided);
}

}  // namespace
}  // namespace tolvane::models

#include "engine/options.hpp"

#include <gtest/gtest.h>

#include "engine/jobs_fixture.hpp"

namespace {

using tolvane::engine::OptionChanges;
using tolvane::models::AgentKind;
using tolvane::models::Parallelism;
using tolvane::models::Refusal;
using tolvane::models::RefusalKind;
using tolvane::testing::at;
namespace options = tolvane::engine::options;
using namespace std::chrono_literals;

const std::string HOST_SENTENCE_END =
    " isn't a host's name; give one such as example.com, *.example.com for its subdomains, or localhost:5432 "
    "for a port on this machine";

// ---- The checks of typed values.

TEST(HostCheck, AcceptsPortsOnThisMachineAndDomainNames) {
    for (std::string host : {"LocalHost:8080", "localhost:1", "localhost:65535", "1.2.3.4", "api.example.com",
                             "*.example.com", "a-b.example", "x"}) {
        EXPECT_TRUE(options::check_host(host)) << host;
    }
}

TEST(HostCheck, RefusesWhatIsNeitherAndNamesTheEntryAsTyped) {
    for (std::string host : {"localhost:0", "localhost:65536", "localhost:", "*.", "*", "", "a..b", ".a.com",
                             "a.com.", "a_b.com", "*.*.com", "exa mple.com", "https://a.com", "a.com:443"}) {
        auto checked = options::check_host(host);
        ASSERT_FALSE(checked) << host;
        EXPECT_EQ(checked.error().text(), host + HOST_SENTENCE_END);
    }
}

TEST(ProgramCheck, RefusesPathsWhiteSpaceAndGitByteForByte) {
    struct Case {
        std::string program;
        std::string refusal;  // empty: accepted
    };
    const std::string not_a_name = " isn't a program's name; give just the name, such as cargo";
    for (const Case& c : std::vector<Case>{
             {"cargo", ""},
             {"Git", ""},
             {"npm-run", ""},
             {"git", "agents never run git"},
             {"", not_a_name},
             {"bin/cargo", "bin/cargo" + not_a_name},
             {"/usr/bin/make", "/usr/bin/make" + not_a_name},
             {"make all", "make all" + not_a_name},
             {"make\t", "make\t" + not_a_name},
             {"no\u00a0break", "no\u00a0break" + not_a_name},
             {"wide\u3000space", "wide\u3000space" + not_a_name},
             {"line\u2028end", "line\u2028end" + not_a_name},
         }) {
        auto checked = options::check_program(c.program);
        if (c.refusal.empty()) {
            EXPECT_TRUE(checked) << c.program;
        } else {
            ASSERT_FALSE(checked) << c.program;
            EXPECT_EQ(checked.error().text(), c.refusal);
        }
    }
}

TEST(VariableCheck, NamesAreLettersDigitsAndUnderscoresAndSomeAreTolvanes) {
    const std::string not_a_variable =
        " isn't an environment variable; give one as NAME=value, the name letters, digits and _";
    struct Case {
        std::string name;
        std::string refusal;  // empty: accepted
    };
    for (const Case& c : std::vector<Case>{
             {"PORTS", ""},
             {"port", ""},
             {"all_proxy", ""},
             {"_PRIVATE", ""},
             {"API_KEY2", ""},
             {"TOLVANE", ""},
             {"PORT", "Tolvane sets PORT itself"},
             {"PORT_ADMIN", "Tolvane sets PORT_ADMIN itself"},
             {"TOLVANE_", "Tolvane sets TOLVANE_ itself"},
             {"TOLVANE_LOGIN_PASSWORD", "Tolvane sets TOLVANE_LOGIN_PASSWORD itself"},
             {"ALL_PROXY", "Tolvane sets ALL_PROXY itself"},
             {"https_proxy", "Tolvane sets https_proxy itself"},
             {"TMPDIR", "Tolvane sets TMPDIR itself"},
             {"CLAUDE_CODE_EXECUTABLE", "Tolvane sets CLAUDE_CODE_EXECUTABLE itself"},
             {"CLAUDE_CODE_TMPDIR", "Tolvane sets CLAUDE_CODE_TMPDIR itself"},
             {"CLAUDE_CONFIG_DIR", "Tolvane sets CLAUDE_CONFIG_DIR itself"},
             // The sandbox start's own: its loop's counters and the values it carries in.
             {"_tolvane_n", "Tolvane sets _tolvane_n itself"},
             {"_tolvane_i", "Tolvane sets _tolvane_i itself"},
             {"TOLVANE_INSIDE_1", "Tolvane sets TOLVANE_INSIDE_1 itself"},
             // Git's settings from the environment would stand above the fixed ones.
             {"GIT_CONFIG_PARAMETERS", "Tolvane sets GIT_CONFIG_PARAMETERS itself"},
             {"GIT_CONFIG_COUNT", "Tolvane sets GIT_CONFIG_COUNT itself"},
             {"GIT_CONFIG_KEY_0", "Tolvane sets GIT_CONFIG_KEY_0 itself"},
             {"GIT_CONFIG_GLOBAL", "Tolvane sets GIT_CONFIG_GLOBAL itself"},
             {"GIT_CONFIG", "Tolvane sets GIT_CONFIG itself"},
             {"GIT_AUTHOR_NAME", ""},
             {"_TOLVANE_N", ""},
             {"", not_a_variable},
             {"--split-string", "--split-string" + not_a_variable},
             {"-u", "-u" + not_a_variable},
             {"1ST", "1ST" + not_a_variable},
             {"A-B", "A-B" + not_a_variable},
             {"A=B", "A=B" + not_a_variable},
             {std::string("A\0B", 3), std::string("A\0B", 3) + not_a_variable},
         }) {
        auto checked = options::check_variable(c.name);
        if (c.refusal.empty()) {
            EXPECT_TRUE(checked) << c.name;
        } else {
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error().text(), c.refusal);
        }
    }
}

// A value past the bound would make every run of the project fail to start ("Argument list too long").
TEST(VariableCheck, AValueHoldsAtMostThirtyTwoKilobytes) {
    EXPECT_TRUE(options::check_variable("CERT", std::string(32 * 1024, 'x')));
    auto over = options::check_variable("CERT", std::string(32 * 1024 + 1, 'x'));
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().text(), "the value of CERT is 32769 bytes; a value may hold at most 32 KB");
    auto line = options::parse_variable("CERT=" + std::string(200 * 1024, 'x'));
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().text(), "the value of CERT is 204800 bytes; a value may hold at most 32 KB");
}

TEST(VariableLine, TrimsTheNameAndKeepsTheValueAsGiven) {
    using Pair = std::pair<std::string, std::string>;
    EXPECT_EQ(options::parse_variable("  API_URL =  http://x  "), Pair("API_URL", "  http://x  "));
    EXPECT_EQ(options::parse_variable("EMPTY="), Pair("EMPTY", ""));
    EXPECT_EQ(options::parse_variable("QUERY=a=b=c"), Pair("QUERY", "a=b=c"));

    auto no_equals = options::parse_variable("JUST A NAME");
    ASSERT_FALSE(no_equals);
    EXPECT_EQ(
        no_equals.error().text(),
        "JUST A NAME isn't an environment variable; give one as NAME=value, the name letters, digits and _");
    auto reserved = options::parse_variable(" PORT =3000");
    ASSERT_FALSE(reserved);
    EXPECT_EQ(reserved.error().text(), "Tolvane sets PORT itself");
}

// ---- Changing a project's options.

class Options : public tolvane::testing::JobsTest {
  protected:
    tolvane::models::Project stored_project() const { return *engine->store().load_project(project.id); }

    std::string project_file() const {
        return tolvane::testing::file_text(files->project_dir(project.id) / "project.json");
    }
};

TEST_F(Options, RefusalsComeBeforeAnythingIsSaved) {
    ASSERT_TRUE(engine->note_refusal(project.id, RefusalKind::Program, "cargo", "cargo build", at()));
    const std::string before = project_file();
    struct Case {
        OptionChanges changes;
        std::string refusal;
    };
    std::vector<Case> cases;
    cases.push_back({{.name = "  \t", .allow_programs = {"cargo"}}, "the name can't be blank"});
    cases.push_back({{.check_timeout = std::optional<tolvane::models::Duration>(tolvane::models::Duration{}),
                      .allow_programs = {"cargo"}},
                     "the check timeout can't be blank"});
    cases.push_back({{.allow_programs = {"cargo", "git"}}, "agents never run git"});
    cases.push_back({{.allow_hosts = {"ok.test", "bad_host.test"}}, "bad_host.test" + HOST_SENTENCE_END});
    cases.push_back(
        {{.set_variables = {{"GOOD", "1"}, {"TOLVANE_X", "2"}}}, "Tolvane sets TOLVANE_X itself"});
    // A secret's name reaches programs' environments just as a variable's does.
    for (std::string name : {std::string(), std::string("A=B"), std::string("A\0B", 3)}) {
        cases.push_back(
            {{.set_secrets = {{name, "s3cret"}}},
             name + " isn't an environment variable; give one as NAME=value, the name letters, digits "
                    "and _"});
    }
    cases.push_back({{.set_secrets = {{"PORT", "s3cret"}}}, "Tolvane sets PORT itself"});
    cases.push_back({{.set_variables = {{"BIG", std::string(200 * 1024, 'x')}}},
                     "the value of BIG is 204800 bytes; a value may hold at most 32 KB"});
    cases.push_back({{.set_secrets = {{"BIG", std::string(200 * 1024, 'x')}}},
                     "the value of BIG is 204800 bytes; a value may hold at most 32 KB"});
    cases.push_back(
        {{.main_branch = " trunk "},
         fmt::format("{} has no branch \"trunk\" to use as the main branch", repo.root().string())});
    for (auto& c : cases) {
        auto set = engine->set_options(project.id, c.changes, at(10s));
        ASSERT_FALSE(set) << c.refusal;
        EXPECT_EQ(set.error().text(), c.refusal);
        EXPECT_EQ(project_file(), before) << c.refusal;
    }
}

TEST_F(Options, AllowedListsStaySortedWithoutRepeatsAndAllowingDropsTheRefusal) {
    ASSERT_TRUE(engine->note_refusal(project.id, RefusalKind::Program, "cargo", "cargo build", at()));
    ASSERT_TRUE(engine->note_refusal(project.id, RefusalKind::Program, "npm", "npm ci", at()));
    ASSERT_TRUE(
        engine->note_refusal(project.id, RefusalKind::Host, "api.shop.test", "api.shop.test:443", at()));
    ASSERT_TRUE(
        engine->note_refusal(project.id, RefusalKind::Host, "cdn.shop.test", "cdn.shop.test:443", at()));

    auto first = engine->set_options(project.id,
                                     {.allow_programs = {"make", "cargo", "npm"},
                                      .disallow_programs = {"cargo"},
                                      .allow_hosts = {"Zeta.test", "API.Shop.test", "alpha.test"}},
                                     at(10s));
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->allowed_commands, (std::vector<std::string>{"make", "npm"}));
    EXPECT_EQ(first->allowed_hosts, (std::vector<std::string>{"alpha.test", "api.shop.test", "zeta.test"}));
    ASSERT_EQ(first->refusals.size(), 1u);
    EXPECT_EQ(first->refusals[0].name, "cdn.shop.test");
    EXPECT_EQ(first->updated_at, at(10s));

    auto second = engine->set_options(
        project.id,
        {.allow_programs = {"npm", "awk"}, .allow_hosts = {"alpha.test"}, .disallow_hosts = {"ZETA.Test"}},
        at(20s));
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_EQ(second->allowed_commands, (std::vector<std::string>{"awk", "make", "npm"}));
    EXPECT_EQ(second->allowed_hosts, (std::vector<std::string>{"alpha.test", "api.shop.test"}));
    EXPECT_EQ(stored_project(), *second);
}

TEST_F(Options, VariablesAndSecretsNeverShareANameAndSecretsStayOutOfTheProjectFile) {
    ASSERT_TRUE(engine->set_options(
        project.id, {.set_variables = {{"OLD", "1"}}, .set_secrets = {{"GONE", "x"}}}, at(5s)));
    auto set =
        engine->set_options(project.id,
                            {.set_variables = {{"BOTH", "plain"}, {"ALL", "v"}, {"GONE", "now plain"}},
                             .set_secrets = {{"BOTH", "hidden-value"}, {"ALL", "s"}, {"OLD", "now-secret"}},
                             .remove_variables = {"ALL"}},
                            at(10s));
    ASSERT_TRUE(set) << set.error().text();
    auto stored = stored_project();
    EXPECT_EQ(stored.env, (std::map<std::string, std::string>{{"GONE", "now plain"}}));
    EXPECT_EQ(stored.secrets.values,
              (std::map<std::string, std::string>{{"BOTH", "hidden-value"}, {"OLD", "now-secret"}}));
    EXPECT_EQ(project_file().find("hidden-value"), std::string::npos);
}

TEST_F(Options, TextsAreTrimmedAndBlankModelsGoBackToTheDefault) {
    ASSERT_TRUE(
        engine->set_options(project.id,
                            {.model = std::optional<std::string>("big"),
                             .job_models = {{AgentKind::Plan, "planner"}, {AgentKind::Review, "critic"}}},
                            at(5s)));
    auto set = engine->set_options(project.id,
                                   {.main_branch = " main ",
                                    .name = "  Shop  ",
                                    .description = "  The web shop \n",
                                    .model = std::optional<std::string>("   "),
                                    .job_models = {{AgentKind::Plan, " "}, {AgentKind::Review, " sharp "}},
                                    .critique_designs = false},
                                   at(10s));
    ASSERT_TRUE(set) << set.error().text();
    EXPECT_EQ(set->name, "Shop");
    EXPECT_EQ(set->description, "The web shop");
    EXPECT_EQ(set->main_branch, "main");
    EXPECT_EQ(set->model, std::nullopt);
    EXPECT_EQ(set->job_models, (std::map<AgentKind, std::string>{{AgentKind::Review, "sharp"}}));
    EXPECT_FALSE(set->critique_designs);
}

TEST_F(Options, OnlyALoweredLimitStopsRunningJobs) {
    struct Case {
        Parallelism from;
        Parallelism to;
        bool stops;
    };
    for (const Case& c : std::vector<Case>{
             {Parallelism::unlimited(), Parallelism::at_most(2), true},
             {Parallelism::at_most(3), Parallelism::at_most(2), true},
             {Parallelism::at_most(2), Parallelism::at_most(3), false},
             {Parallelism::at_most(1), Parallelism::unlimited(), false},
             {Parallelism::at_most(1), Parallelism::at_most(1), false},
         }) {
        set_limit(c.from);
        std::vector<tolvane::models::Task> running;
        for (int i = 0; i < 3; ++i) {
            running.push_back(task_for(tolvane::models::JobKind::Triage));
            lease_on(running.back(), tolvane::models::JobKind::Triage, worker, at());
        }
        ASSERT_TRUE(engine->set_options(project.id, {.parallelism = c.to}, at(10s)));
        EXPECT_EQ(stored_project().parallelism, c.to);
        std::size_t stopping = 0;
        for (const auto& task : running) stopping += lease_of(task)->stopping ? 1 : 0;
        EXPECT_EQ(stopping, c.stops ? 1u : 0u) << c.from.display() << " to " << c.to.display();
        for (const auto& task : running)
            ASSERT_TRUE(engine->move_task(project.id, task.id, tolvane::models::TaskStage::Cancelled, at()));
    }
}

}  // namespace

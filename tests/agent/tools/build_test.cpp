// The building agent's tool server through the real MCP client, on an engine over a temporary store
// with a real repository and the task's real worktree.

#include "agent/tools/build.hpp"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "agent/allowed_programs.hpp"
#include "agent/tools/tool_client.hpp"
#include "models/text.hpp"
#include "preview/servers_support.hpp"

namespace tolvane::agent::tools {
namespace {

namespace fs = std::filesystem;
using models::TaskStage;
using testing::at;
using testing::Json;
using namespace std::chrono_literals;

// Holds what implement_server is given, besides the engine: the job, the replanned flag, the
// progress callback and shown_until. Tests hand drive a list of calls and read the replies by
// step. The task member is a copy that the server doesn't touch, so results are read with
// load(task).
class BuildTools : public testing::ToolServerTest {
  protected:
    // The order matters: the task is made in the project, and the job takes the ids of both.
    BuildTools() {
        project = add_repo();
        task = building();
        job = models::Job{.project_id = project.id, .task_id = task.id, .kind = models::JobKind::Build};
        replanned = std::make_shared<std::atomic<bool>>(false);
        shown_until = std::make_shared<runner::Guarded<std::optional<models::Timestamp>>>();
    }

    // A task in Building, with its worktree, on a plan of three steps promising three demonstrations.
    models::Task building() {
        // The blanks around the third title don't reach the agent:
        // ItemsAreCommittedInOrderAndTheLastOneSaysWhatComesNext expects "Next is step 3: Three".
        return building_task(
            project.id, "Add a cart",
            {models::PlanEntry::detailed_step("One", ""), models::PlanEntry::detailed_step("Two", ""),
             models::PlanEntry::detailed_step(" Three ", "")},
            [](models::Plan& plan) {
                // Three promises make 1 to 3 the numbers a demonstration can have; tests use 0 and
                // 4 as the nearest ones outside.
                plan.demonstrations = {"the cart keeps its items", "checkout works", "the total is right"};
            });
    }

    // Makes a new server at each call, over the same engine, job and flags. What one session did
    // is seen by the next through the stored task, not through the server.
    std::shared_ptr<protocol::ToolServer> server(RunCheck run_check = {}) {
        if (!run_check) run_check = noting_check("passed");
        // The callback holds a pointer to the fixture, so the server mustn't be used after the
        // test has ended. The job is handed over as it stands now, which lets a test change its
        // task_id before asking for another server.
        return implement_server(
            shared_engine(), job, replanned, [this] { ++progressed; }, shown_until, std::move(run_check));
    }

    // A call with no arguments at all, which is not the same as one with an empty object:
    // run_check answers the first with "invalid type: null" and the second with "missing field
    // `check`".
    static Json bare_call(std::string name) { return Json{{"call", std::move(name)}}; }

    // Another task in Building, which has no worktree.
    models::Task task_for_without_worktree() {
        // The stage is set straight on the stored task, so the step that would make a worktree
        // doesn't happen.
        models::Task t = new_task(project.id, "Another");
        return stored(t, [](models::Task& s) { s.stage = TaskStage::Building; });
    }

    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // a following call commits it. The task must have its worktree.
    void write(const std::string& file, const std::string& text) {
        std::ofstream(task.worktree->path / file) << text;
    }

    models::Project project;
    models::Task task;
    models::Job job;
    // Raised when request_replan succeeds and left alone when it's refused.
    SharedFlag replanned;
    ShownUntil shown_until;
    // Counts the items that were completed or skipped; refused calls don't add to it.
    int progressed = 0;
};

// The order is part of what's checked, and the rest of the test relies on it: schemas are picked
// by index, so tools[2] is run_check and tools[6] is summarize_build.
TEST_F(BuildTools, ListsItsTenToolsInOrderWithTheirSchemas) {
    Json out = drive(server(), Json::array({Json{{"list", true}}}));
    EXPECT_EQ(out["server"]["name"], "tolvane");
    EXPECT_EQ(out["instructions"],
              "Tools for reporting back to Tolvane, the task board running this session.");
    const Json& tools = out["steps"][0]["tools"];
    std::vector<std::string> names;
    for (const auto& tool : tools) names.push_back(tool["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"apply_setting_changes", "complete_item", "run_check",
                                               "skip_item", "present_text", "cannot_show", "summarize_build",
                                               "reset_services", "request_replan", "ask_user"}));
    // Listed in the same order as the names above, since the two are matched by index.
    std::vector<std::string_view> descriptions = {
        APPLY_SETTING_CHANGES_DESCRIPTION, complete_item_description(ItemRole::Build),
        BUILD_RUN_CHECK_DESCRIPTION,       skip_item_description(ItemRole::Build),
        PRESENT_TEXT_DESCRIPTION,          CANNOT_SHOW_DESCRIPTION,
        SUMMARIZE_BUILD_DESCRIPTION,       RESET_SERVICES_DESCRIPTION,
        REQUEST_REPLAN_DESCRIPTION,        ASK_USER_DESCRIPTION};
    // Both bounds are needed: the comparison of names doesn't stop the test when it fails, and a
    // shorter list would then be read past its end.
    for (std::size_t i = 0; i < descriptions.size() && i < tools.size(); ++i)
        EXPECT_EQ(tools[i]["description"], descriptions[i]) << names[i];
    // The loop compares with the constant; this holds the wording itself, so a changed constant is
    // noticed.
    EXPECT_EQ(
        tools[8]["description"],
        "Send the task back to planning when the approved plan turns out not to work, saying why. Then end "
        "your turn.");
    // Replies are text alone, so no tool declares a structured result.
    for (const auto& tool : tools) EXPECT_FALSE(tool.contains("outputSchema")) << tool["name"];

    // Compared as a whole object, so an additional key in a number's schema fails as well as a
    // missing one.
    const Json uint = {{"type", "integer"}, {"format", "uint"}, {"minimum", 0}};
    const Json& apply = tools[0]["inputSchema"];
    EXPECT_EQ(apply["$schema"], "https://json-schema.org/draft/2020-12/schema");
    EXPECT_EQ(apply["title"], "ApplySettingChanges");
    EXPECT_EQ(apply["description"], "Arguments of `apply_setting_changes`");
    // With nothing required, an empty object passes the reader and reaches the handler, which
    // answers it with a "Nothing done" reply.
    EXPECT_FALSE(apply.contains("required"));
    // The expected keys aren't in alphabetical order, so this holds the order the schema gives
    // them in, not just their names.
    EXPECT_EQ(keys(apply["properties"]),
              (std::vector<std::string>{"apply", "skip", "changes", "needs_approval", "reason"}));
    const Json& p = apply["properties"];
    EXPECT_EQ(p["apply"]["items"], uint);
    EXPECT_EQ(p["apply"]["default"], Json::array());
    EXPECT_EQ(
        p["apply"]["description"],
        "The plan's setup, servers and checks to apply to this task, by their numbers from 1, once\nthe "
        "code each runs is in place; they're applied as the user set and edited them");
    EXPECT_EQ(p["skip"]["items"], (Json{{"$ref", "#/$defs/SkippedSetting"}}));
    EXPECT_EQ(p["changes"]["items"], (Json{{"$ref", "#/$defs/SettingInput"}}));
    // Neither skip nor changes is required, yet they show no default, unlike apply with its empty
    // list.
    EXPECT_FALSE(p["skip"].contains("default"));
    EXPECT_FALSE(p["changes"].contains("default"));
    EXPECT_EQ(p["needs_approval"]["default"], false);
    // Null is a value the reason may have. needs_approval has a default as well but takes no null:
    // the next test expects an error for it.
    EXPECT_EQ(p["reason"]["type"], Json::array({"string", "null"}));
    EXPECT_EQ(p["reason"]["default"], nullptr);
    const Json& skipped = apply["$defs"]["SkippedSetting"];
    EXPECT_EQ(skipped["description"],
              "A planned setting change the build agent asks the user to drop, and why");
    EXPECT_EQ(skipped["required"], Json::array({"number", "reason"}));
    EXPECT_EQ(skipped["properties"]["number"]["format"], "uint");
    EXPECT_TRUE(apply["$defs"].contains("SettingInput"));
    EXPECT_TRUE(apply["$defs"].contains("SettingKind"));

    const Json& check = tools[2]["inputSchema"];
    EXPECT_EQ(check["title"], "RunCheckInput");
    EXPECT_EQ(check["description"], "Arguments of `run_check`");
    EXPECT_EQ(check["required"], Json::array({"check"}));
    EXPECT_EQ(
        check["properties"]["check"],
        (Json{{"type", "string"}, {"description", "The check's name, as the task's checks list them"}}));

    const Json& present = tools[4]["inputSchema"];
    EXPECT_EQ(present["title"], "PresentText");
    EXPECT_EQ(present["required"], Json::array({"text", "caption"}));
    EXPECT_EQ(keys(present["properties"]), (std::vector<std::string>{"text", "caption", "demonstration"}));
    // The number may be left out or null here, for a text that belongs to no demonstration.
    // cannot_show requires it, as there would be nothing to report without it.
    EXPECT_EQ(present["properties"]["demonstration"]["type"], Json::array({"integer", "null"}));
    EXPECT_EQ(present["properties"]["demonstration"]["format"], "uint");
    EXPECT_EQ(present["properties"]["demonstration"]["default"], nullptr);
    const Json& unshown = tools[5]["inputSchema"];
    EXPECT_EQ(unshown["title"], "CannotShow");
    EXPECT_EQ(unshown["required"], Json::array({"demonstration", "why"}));
    EXPECT_EQ(unshown["properties"]["demonstration"]["format"], "uint");

    const Json& summary = tools[6]["inputSchema"];
    EXPECT_EQ(summary["title"], "SummarizeBuild");
    EXPECT_EQ(summary["required"], Json::array({"summary"}));
    EXPECT_EQ(summary["properties"]["caveats"]["default"], Json::array());
    EXPECT_EQ(summary["properties"]["summary"]["description"],
              "What changed, for the person who'll use it: at most two sentences, about 250\ncharacters, in "
              "their words, as Markdown (`code` for commands and names). Leave out what\nthe board shows "
              "already: files changed, tests and checks, steps, setting changes");
    // By the order checked above, 7 is reset_services and 8 is request_replan. Both take a reason
    // and nothing else.
    for (std::size_t i : {7u, 8u}) {
        const Json& reason = tools[i]["inputSchema"];
        EXPECT_EQ(reason["required"], Json::array({"reason"}));
        EXPECT_EQ(keys(reason["properties"]), std::vector<std::string>{"reason"});
    }
    EXPECT_EQ(tools[7]["inputSchema"]["title"], "ResetServices");
    EXPECT_EQ(tools[8]["inputSchema"]["description"], "Arguments of `request_replan`");
}

// Arguments are read before a handler runs. A call that fails there gets a protocol error rather
// than a tool reply, and must leave no trace in the task, the flags or the list of checks asked
// for.
TEST_F(BuildTools, ArgumentsThatDontReadAreProtocolErrorsAndReachNoHandler) {
    struct Case {
        Json call;
        std::string data;  // the reader's message, or its start
    };
    // Places in a list count from 0 here, so {"a", 1} fails at `caveats[1]`, while the handlers'
    // replies number changes from 1. In the braces, a list of pairs that each begin with a string
    // becomes an object and other lists become arrays: {{{"number", 1}}} is an array with one
    // object.
    std::vector<Case> cases = {
        {bare_call("run_check"), "invalid type: null, expected struct RunCheckInput"},
        {call("run_check", Json::object()), "missing field `check`"},
        {call("run_check", {{"check", 5}}), "field `check`: invalid type: integer `5`, expected a string"},
        {call("run_check", {{"check", nullptr}}), "field `check`: invalid type: null, expected a string"},
        {bare_call("apply_setting_changes"), "invalid type: null, expected struct ApplySettingChanges"},
        {call("apply_setting_changes", {{"apply", nullptr}}), "field `apply`: invalid type: null"},
        {call("apply_setting_changes", {{"apply", {-1}}}), "field `apply[0]`: invalid value: integer `-1`"},
        {call("apply_setting_changes", {{"apply", {"1"}}}), "field `apply[0]`: invalid type: string \"1\""},
        {call("apply_setting_changes", {{"skip", {{{"number", 1}}}}}),
         "field `skip[0]`: missing field `reason`"},
        {call("apply_setting_changes", {{"needs_approval", nullptr}, {"changes", Json::array()}}),
         "field `needs_approval`: invalid type: null"},
        {call("present_text", Json::object()), "missing field `text`"},
        {call("present_text", {{"text", "a"}}), "missing field `caption`"},
        {call("present_text", {{"text", "a"}, {"caption", "b"}, {"demonstration", -1}}),
         "field `demonstration`: invalid value: integer `-1`"},
        {call("cannot_show", Json::object()), "missing field `demonstration`"},
        {call("cannot_show", {{"demonstration", "2"}, {"why", "x"}}),
         "field `demonstration`: invalid type: string \"2\""},
        {call("cannot_show", {{"demonstration", 2.5}, {"why", "x"}}),
         "field `demonstration`: invalid type: floating point `2.5`"},
        {call("cannot_show", {{"demonstration", nullptr}, {"why", "x"}}),
         "field `demonstration`: invalid type: null"},
        {call("summarize_build", {{"summary", "s"}, {"caveats", nullptr}}),
         "field `caveats`: invalid type: null"},
        {call("summarize_build", {{"summary", "s"}, {"caveats", "one"}}),
         "field `caveats`: invalid type: string \"one\""},
        {call("summarize_build", {{"summary", "s"}, {"caveats", {"a", 1}}}),
         "field `caveats[1]`: invalid type: integer `1`"},
        {call("reset_services", Json::object()), "missing field `reason`"},
        {call("request_replan", {{"reason", 5}}),
         "field `reason`: invalid type: integer `5`, expected a string"},
        {call("complete_item", {{"item", 1}}), "field `item`: invalid type: integer `1`, expected a string"},
    };
    Json steps = Json::array();
    // All the calls go through one session, so this also shows that an argument error doesn't end
    // it: the calls after it are still answered.
    for (const auto& c : cases) steps.push_back(c.call);
    // The file's text is kept to compare afterwards, which would catch even a save that changed
    // nothing but a time.
    const std::string before = task_file(task);
    Json out = drive(server(), steps);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Json& step = out["steps"][i];
        // Stops the test here, because the checks below read into the error.
        ASSERT_TRUE(step.contains("error")) << i << ": " << step;
        EXPECT_EQ(step["error"]["code"], protocol::INTERNAL_ERROR) << i;
        // Searching backwards from position 0 can match only at the start, so this asks whether
        // the data begins with the expected text. Rows can leave out the end of a long message.
        EXPECT_EQ(step["error"]["data"].get<std::string>().rfind(cases[i].data, 0), 0u)
            << i << ": " << step["error"]["data"];
        // The agent sees only the message, which carries the reader's words as well.
        EXPECT_TRUE(step["error"]["message"].get<std::string>().ends_with(
            "Internal error: " + step["error"]["data"].get<std::string>()))
            << i << ": " << step["error"]["message"];
    }
    // Four of the calls name run_check, and none of them got as far as the check.
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(task_file(task), before);
    EXPECT_FALSE(replanned->load());
    EXPECT_EQ(progressed, 0);
}

// The tool neither trims the name nor looks it up: blanks, capitals and even an empty name go to
// the RunCheck as they came. What that answers, an unknown name included, is for it to decide.
TEST_F(BuildTools, RunCheckHandsTheNameOnUntouchedAndTheReplyBackWhole) {
    const std::string answer =
        "No check is named \"  Unit TESTS \".\nThe task's checks: \"unit\", \"lint\" \u2014 run one.";
    // The second call has an argument the tool doesn't know, which is passed over without an
    // error.
    Json out = drive(server(noting_check(answer)), Json::array({
                                                       call("run_check", {{"check", "  Unit TESTS "}}),
                                                       call("run_check", {{"check", ""}, {"retry", true}}),
                                                   }));
    EXPECT_EQ(asked, (std::vector<std::string>{"  Unit TESTS ", ""}));
    // One compact JSON string: quotes and line breaks escaped, other characters as they are.
    EXPECT_EQ(out["steps"][0]["result"]["content"][0]["text"],
              "\"No check is named \\\"  Unit TESTS \\\".\\nThe task's checks: \\\"unit\\\", \\\"lint\\\" "
              "\u2014 run "
              "one.\"");
    // reply reads the JSON string back, so the answer comes out here without the escapes seen
    // above.
    EXPECT_EQ(reply(out["steps"][1]), answer);
    EXPECT_FALSE(out["steps"][0]["result"].contains("structuredContent"));
}

// The check can end well only if present_text is handled while it's still waiting. If calls were
// handled strictly one after the other, the check would give up at its deadline and the first
// reply would differ.
TEST_F(BuildTools, OtherToolsAreServedWhileACheckRuns) {
    // The check waits until a text has been presented, which only the session's thread can do.
    RunCheck waiting = [this](std::string) -> boost::asio::awaitable<std::string> {
        // The timer runs on the coroutine's own executor. The lambda's captures live in the lambda
        // and not in the coroutine's frame, so the RunCheck that holds it has to last until the
        // coroutine ends.
        boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
        auto deadline = std::chrono::steady_clock::now() + 60s;
        // Reads the stored task afresh each time round, as the other call changes the store and
        // not an object held here.
        while (load(task).presented_text.empty()) {
            // Turns a session that's blocked into a wrong reply after 60 seconds instead of a test
            // that never ends.
            if (std::chrono::steady_clock::now() > deadline) co_return "nothing was presented meanwhile";
            timer.expires_after(10ms);
            // Waiting on the timer gives the thread back between looks; a plain sleep would hold
            // up whatever else runs on this executor.
            co_await timer.async_wait(boost::asio::use_awaitable);
        }
        co_return "lint passed";
    };
    Json together =
        Json::array({call("run_check", {{"check", "lint"}}),
                     call("present_text", {{"text", "GET /cart\n200 OK"}, {"caption", "The cart"}})});
    Json out = drive(server(waiting), Json::array({Json{{"together", together}}}));
    // Answers stand in the order of the calls, not in the order they finished: the check ends last
    // but is still answers[0].
    const Json& answers = out["steps"][0]["together"];
    EXPECT_EQ(reply(answers[0]), "lint passed");
    EXPECT_EQ(reply(answers[1]), "Presented.");
}

// ---- Setting changes.

const std::string SETUP_STARTED =
    "The setup and services are set up and started, and your sandbox reaches them, as a run begins: end your "
    "turn now, and Tolvane starts you again at once, in this conversation, with them in place. Don't ask the "
    "user about them: a service that would run files that differ from the main branch waits for the user to "
    "allow those files, Tolvane asks them, and you're told so when you start";
// These parts carry no closing full stop. A reply joins its parts with ". " and ends with ".", so
// applying 1 and asking to drop 3 gives applied("1") + ". " + DROP_ASKED + ".".
const std::string DROP_ASKED =
    "The user set these changes to apply, so you've asked them to agree to dropping them. End your turn now; "
    "you'll be started again with their answer, and if they keep a change, apply it";
const std::string APPROVAL_ASKED =
    "Your setting changes have been sent to the user to approve. End your turn now; you'll be started again "
    "with their answer, and the ones they approve applied";

// The numbers are written as the reply lists them, in the order the agent gave: "3, 1" for a call
// with 3 and then 1.
std::string applied(std::string_view numbers) {
    return fmt::format(
        "Applied setting changes {} to this task; its setup, checks and servers use them from now on, and "
        "new "
        "hosts and programs reach your sandbox from your next run",
        numbers);
}

// Adds eight planned setting changes to the task. The agent and the replies number them from 1 but
// the vector counts from 0, so change 3, the check, is setting_changes[2].
class BuildSettings : public BuildTools {
  protected:
    BuildSettings() {
        using models::SettingKind;
        using setting_input::SettingInput;
        // 1 a variable, 2 a setup command, 3 a check, 4 a host the user left unmarked, 5 a service,
        // 6 a program, 7 a server that isn't a service, 8 the setup's removal.
        std::vector<std::pair<SettingInput, bool>> planned = {
            {SettingInput{.setting = SettingKind::Variable, .name = "REGION", .value = "eu"}, true},
            {SettingInput{.setting = SettingKind::Setup, .command = {"sh", "-c", "true"}}, true},
            {SettingInput{.setting = SettingKind::Check, .name = "lint", .command = {"true"}}, true},
            {SettingInput{.setting = SettingKind::Host, .name = "api.example.com"}, false},
            {SettingInput{.setting = SettingKind::Server,
                          .name = "db",
                          .command = {"sh", "-c", "echo up; exec sleep 30"},
                          .ready_output = "up",
                          .service = true},
             true},
            {SettingInput{.setting = SettingKind::Program, .name = "jq"}, true},
            {SettingInput{.setting = SettingKind::Server,
                          .name = "web",
                          .command = {"sh", "-c", "echo up; exec sleep 30"},
                          .ready_output = "up"},
             true},
            {SettingInput{.setting = SettingKind::Setup, .remove = true}, true},
        };
        // Worked out before the task is changed, from the project and the task as they stand, and
        // then used for all eight changes.
        auto may_run = setting_input::may_run(project, task);
        task = stored(task, [&](models::Task& t) {
            for (auto& [input, marked] : planned) {
                auto change = input.change();
                // A constructor can't use GoogleTest's ASSERT macros, so bad test data is reported
                // by throwing.
                if (!change) throw std::runtime_error(change.error());
                auto proposed = models::ProposedSetting::make(std::move(*change), "needed", project, may_run);
                // Set after make, so the mark is the one in the table whatever make chose. Change
                // 4 is the one left unmarked.
                proposed.marked = marked;
                t.plan->setting_changes.push_back(std::move(proposed));
            }
        });
    }

    // Braced numbers become a JSON array, even a single one: apply({1}) sends [1].
    static Json apply(Json numbers) { return call("apply_setting_changes", {{"apply", std::move(numbers)}}); }
    static Json host(std::string name) {
        return Json{{"setting", "host"}, {"name", std::move(name)}, {"reason", "its API"}};
    }

    // Lists the plan's numbers in the order they were applied. Overlay entries that came from
    // elsewhere are passed over.
    std::vector<std::uint64_t> overlay_numbers() {
        std::vector<std::uint64_t> out;
        for (const auto& applied : load(task).overlay)
            if (const auto* from = std::get_if<models::FromPlan>(&applied.source))
                out.push_back(from->number);
        return out;
    }
};

// These replies are decided on the shape of the call, before its numbers are looked at. Change 1
// could be applied by itself, but in these calls it isn't, and the task's file stays the same.
TEST_F(BuildSettings, CallsItDoesntServeAreRefusedBeforeAnythingIsDone) {
    const std::string nothing =
        "Nothing done: give the plan's changes to `apply` or `skip`, or `changes` the plan didn't have";
    const std::string written_out =
        "Not applied: only the plan's setting changes apply by their numbers; changes written out differ "
        "from "
        "the approved plan. To ask the user for them, call again with `needs_approval: true` and a `reason`.";
    const std::string one_thing =
        "Nothing done: ask the user one thing at a time; ask to drop the plan's changes in `skip`, or for "
        "new "
        "ones in `changes`, then the other once they've answered";
    Json skip = Json::array({Json{{"number", 1}, {"reason", "not needed"}}});
    struct Case {
        Json arguments;
        std::string reply;
    };
    // The order of the rules shows in the rows. An argument the tool doesn't know doesn't count as
    // a request. New changes without needs_approval are refused first, even with a skip beside
    // them; once needs_approval is true, the same mix is refused for asking two things at a time.
    std::vector<Case> cases = {
        {Json::object(), nothing},
        {{{"needs_approval", true}, {"reason", "x"}, {"unknown", 1}}, nothing},
        {{{"apply", {1}}, {"skip", skip}, {"changes", {host("a.example.com")}}}, written_out},
        {{{"apply", {1}}, {"changes", {host("a.example.com")}}, {"needs_approval", false}}, written_out},
        {{{"apply", {1}},
          {"skip", skip},
          {"changes", {host("a.example.com")}},
          {"needs_approval", true},
          {"reason", "x"}},
         one_thing},
    };
    Json steps = Json::array();
    for (const auto& c : cases) steps.push_back(call("apply_setting_changes", c.arguments));
    const std::string before = task_file(task);
    Json out = drive(server(), steps);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(reply(out["steps"][i]), cases[i].reply) << i;
    EXPECT_EQ(task_file(task), before);
}

TEST_F(BuildSettings, MarkedChangesApplyByNumberInTheAgentsOrder) {
    // Each call works on what the ones before it left. The first applies 3 and 1 and the fifth
    // adds 5. The sixth fails on its second 2 and keeps nothing, so the seventh can still apply 6
    // and 2, which ends at 3, 1, 5, 6, 2.
    Json out = drive(server(), Json::array({
                                   apply({3, 1}),
                                   apply({1}),
                                   apply({4}),
                                   apply({0}),
                                   apply({5}),
                                   apply({6, 2, 2}),
                                   apply({6, 2}),
                               }));
    const Json& s = out["steps"];
    EXPECT_EQ(reply(s[0]), applied("3, 1") + ".");
    EXPECT_EQ(reply(s[1]), "Not applied: setting change 1 is applied or skipped already");
    EXPECT_EQ(reply(s[2]),
              "Not applied: the user didn't mark setting change 4; to ask for it, give it in `changes` with "
              "`needs_approval`");
    // Numbers run from 1 to 8, so 0 is answered as a change that doesn't exist and isn't taken for
    // the first.
    EXPECT_EQ(reply(s[3]), "Not applied: there is no setting change 0; the plan has 8");
    // A service, or a setup command, is started as the next run begins.
    EXPECT_EQ(reply(s[4]), applied("5") + ". " + SETUP_STARTED + ".");
    // A number given twice fails at its second place, and nothing of that call is kept.
    EXPECT_EQ(reply(s[5]), "Not applied: setting change 2 is applied or skipped already");
    EXPECT_EQ(reply(s[6]), applied("6, 2") + ". " + SETUP_STARTED + ".");
    EXPECT_EQ(overlay_numbers(), (std::vector<std::uint64_t>{3, 1, 5, 6, 2}));
    EXPECT_TRUE(load(task).questions.empty());
}

// One call may apply changes and ask about others. The applying is done and saved first, and a
// refusal of the question doesn't undo it. A task holds one open question at a time, which is why
// the second call is turned away.
TEST_F(BuildSettings, DropsAndNewChangesAreAskedOfTheUserAfterWhatWasApplied) {
    // A check with neither name nor command is refused by change() itself. Its message is taken
    // from there, so the replies below can be compared without repeating the wording.
    auto bad_check = setting_input::SettingInput{.setting = models::SettingKind::Check}.change();
    ASSERT_FALSE(bad_check);
    Json out = drive(
        server(),
        Json::array({
            call("apply_setting_changes",
                 {{"apply", {1}}, {"skip", {{{"number", 3}, {"reason", " CI lints "}}}}}),
            call("apply_setting_changes",
                 {{"changes", {host("a.example.com")}}, {"needs_approval", true}, {"reason", "its API"}}),
        }));
    EXPECT_EQ(reply(out["steps"][0]), applied("1") + ". " + DROP_ASKED + ".");
    EXPECT_EQ(
        reply(out["steps"][1]),
        fmt::format("Not asked: task {} already has a question waiting for an answer", task.id.short_form()));
    models::Task saved = load(task);
    // Has to hold before the first question is read.
    ASSERT_EQ(saved.questions.size(), 1u);
    const auto& drop = saved.questions[0];
    EXPECT_EQ(drop.stage, TaskStage::Building);
    // The reason loses the blanks around it: " CI lints " is shown and stored as "CI lints".
    EXPECT_EQ(drop.question, fmt::format("May I drop this setting change? {}: CI lints",
                                         saved.plan->setting_changes[2].change.describe()));
    EXPECT_EQ(drop.drops, (std::vector<models::SettingDrop>{{.number = 3, .reason = "CI lints"}}));
    ASSERT_EQ(drop.options.size(), 2u);
    EXPECT_EQ(drop.options[0].label, "Drop it");
    EXPECT_EQ(drop.options[1].label, "Keep it");
    EXPECT_EQ(drop.pick, std::nullopt);

    // With the question answered, new changes can be asked for.
    task = stored(task, [](models::Task& t) { t.questions.clear(); });
    // A host, a secret to be set and a secret to be removed: the three come out marked differently
    // in the question.
    Json requested =
        Json::array({host("api.example.com"), Json{{"setting", "secret"}, {"name", "TOKEN"}, {"reason", "r"}},
                     Json{{"setting", "secret"}, {"name", "OLD"}, {"remove", true}, {"reason", "r"}}});
    // The first call applies 2 although its new change is faulty, and only the asking fails. The
    // second leaves the reason out, which counts as a blank one. The third gets through, as
    // neither failure left an open question behind.
    out =
        drive(server(),
              Json::array({
                  call("apply_setting_changes", {{"apply", {2}},
                                                 {"changes", {Json{{"setting", "check"}, {"reason", "r"}}}},
                                                 {"needs_approval", true},
                                                 {"reason", "r"}}),
                  call("apply_setting_changes", {{"changes", requested}, {"needs_approval", true}}),
                  call("apply_setting_changes",
                       {{"changes", requested}, {"needs_approval", true}, {"reason", "  The API needs it "}}),
              }));
    EXPECT_EQ(reply(out["steps"][0]),
              applied("2") + ". " + SETUP_STARTED + ". Not asked: change 1: " + bad_check.error());
    EXPECT_EQ(reply(out["steps"][1]), "Not asked: the reason can't be blank");
    EXPECT_EQ(reply(out["steps"][2]), APPROVAL_ASKED + ".");
    EXPECT_EQ(overlay_numbers(), (std::vector<std::uint64_t>{1, 2}));
    saved = load(task);
    ASSERT_EQ(saved.questions.size(), 1u);
    const auto& ask = saved.questions[0];
    // The agent's reason, trimmed, is the question itself; the changes travel beside it in
    // settings.
    EXPECT_EQ(ask.question, "The API needs it");
    ASSERT_EQ(ask.settings.size(), 3u);
    // A requested host comes marked, but with a caution for the user to read.
    EXPECT_TRUE(ask.settings[0].marked);
    EXPECT_TRUE(ask.settings[0].caution.has_value());
    // A secret waits for its value from the user; its removal doesn't.
    EXPECT_FALSE(ask.settings[1].marked);
    EXPECT_TRUE(ask.settings[2].marked);
    EXPECT_EQ(ask.options[0].label, "Apply marked");
    EXPECT_EQ(ask.options[1].label, "Leave them out");
}

TEST_F(BuildSettings, DropsAreCheckedBeforeTheQuestionAndAskedForInOneQuestion) {
    auto bad_check = setting_input::SettingInput{.setting = models::SettingKind::Check}.change();
    ASSERT_FALSE(bad_check);
    // Puts the skip list into whatever other arguments are given, so a call can drop changes and
    // do something else as well.
    auto drop = [](std::vector<std::pair<int, std::string>> entries, Json more = Json::object()) {
        Json skip = Json::array();
        for (auto& [number, reason] : entries) skip.push_back(Json{{"number", number}, {"reason", reason}});
        more["skip"] = skip;
        return call("apply_setting_changes", more);
    };
    // A blank reason for 1 refuses the whole first call, so 3 isn't asked about until the last
    // one. In the third call 1 is applied first, and for that reason can't be dropped any more.
    // The fifth gives no reason at all, yet hears about its faulty change 2: the changes are
    // checked before the reason.
    Json out =
        drive(server(),
              Json::array({
                  drop({{1, "   "}, {3, "CI lints"}}),
                  drop({{4, "not needed"}}),
                  drop({{1, "not needed"}}, {{"apply", {1}}}),
                  apply({7, 8}),
                  call("apply_setting_changes",
                       {{"changes", {host("a.example.com"), Json{{"setting", "check"}, {"reason", "r"}}}},
                        {"needs_approval", true}}),
                  drop({{3, "CI lints"}, {3, "twice"}}, {{"needs_approval", true}, {"reason", "ignored"}}),
              }));
    const Json& s = out["steps"];
    EXPECT_EQ(reply(s[0]), "Not asked: the reason can't be blank");
    EXPECT_EQ(reply(s[1]),
              "Not asked: the user didn't mark setting change 4; to ask for it, give it in `changes` with "
              "`needs_approval`");
    EXPECT_EQ(reply(s[2]), applied("1") + ". Not asked: setting change 1 is applied or skipped already");
    // Neither a server that isn't a service nor the setup's removal starts anything.
    EXPECT_EQ(reply(s[3]), applied("7, 8") + ".");
    EXPECT_EQ(reply(s[4]), "Not asked: change 2: " + bad_check.error());
    // With nothing but a skip list, needs_approval and its reason have no effect. Unlike in apply,
    // a number may come twice, and each entry keeps its own reason.
    EXPECT_EQ(reply(s[5]), DROP_ASKED + ".");
    EXPECT_EQ(overlay_numbers(), (std::vector<std::uint64_t>{1, 7, 8}));
    models::Task saved = load(task);
    ASSERT_EQ(saved.questions.size(), 1u);
    const auto& question = saved.questions[0];
    const std::string lint = saved.plan->setting_changes[2].change.describe();
    EXPECT_EQ(question.question,
              fmt::format("May I drop these setting changes? {}: CI lints; {}: twice", lint, lint));
    EXPECT_EQ(question.options[0].label, "Drop them");
    EXPECT_EQ(question.options[1].label, "Keep them");
    EXPECT_EQ(question.drops.size(), 2u);

    // The question is cleared along with the change of stage, so that the stage is the one thing
    // left to refuse the calls for.
    task = stored(task, [](models::Task& t) {
        t.questions.clear();
        t.stage = TaskStage::Planning;
    });
    // The words in front tell what was being tried: "Not applied" for apply, "Not asked" for a
    // drop or a new change.
    out = drive(server(),
                Json::array({
                    apply({2}),
                    drop({{2, "not needed"}}),
                    call("apply_setting_changes",
                         {{"changes", {host("a.example.com")}}, {"needs_approval", true}, {"reason", "r"}}),
                }));
    const std::string moved = fmt::format("task {} has moved on to Planning", task.id.short_form());
    EXPECT_EQ(reply(out["steps"][0]), "Not applied: " + moved);
    EXPECT_EQ(reply(out["steps"][1]), "Not asked: " + moved);
    EXPECT_EQ(reply(out["steps"][2]), "Not asked: " + moved);
    EXPECT_TRUE(load(task).questions.empty());
}

// ---- What the build shows.

TEST_F(BuildTools, TextsAndUnshownDemonstrationsAreRecordedOnTheTask) {
    // The fourth call has a blank text, a blank caption and a number out of range, and hears of
    // the text alone, as that is checked first. Null and a missing demonstration mean the same. A
    // refused call records nothing and leaves the calls after it to be judged by themselves.
    Json out =
        drive(server(),
              Json::array({
                  call("present_text", {{"text", "  $ curl /cart\n  {\"items\": 2}\n\n"},
                                        {"caption", "  The cart keeps its items  "},
                                        {"demonstration", 1},
                                        {"extra", "ignored"}}),
                  call("present_text", {{"text", "log"}, {"caption", "The log"}, {"demonstration", nullptr}}),
                  call("present_text", {{"text", "log"}, {"caption", "The log"}}),
                  call("present_text", {{"text", " \n "}, {"caption", " "}, {"demonstration", 9}}),
                  call("present_text", {{"text", "log"}, {"caption", "\t"}}),
                  call("present_text", {{"text", "log"}, {"caption", "c"}, {"demonstration", 0}}),
                  call("present_text", {{"text", "log"}, {"caption", "c"}, {"demonstration", 4}}),
                  call("cannot_show", {{"demonstration", 2}, {"why", "no payment sandbox"}}),
                  call("cannot_show", {{"demonstration", 1}, {"why", "no browser"}}),
                  call("cannot_show", {{"demonstration", 2}, {"why", "  showed the order log  "}}),
                  call("cannot_show", {{"demonstration", 3}, {"why", " \n"}}),
                  call("cannot_show", {{"demonstration", 4}, {"why", "x"}}),
                  call("present_text", {{"text", "paid"}, {"caption", "Payment"}, {"demonstration", 2}}),
              }));
    const Json& s = out["steps"];
    std::vector<std::string> replies;
    for (const auto& step : s) replies.push_back(reply(step));
    const std::string recorded = "Recorded; the user decides whether what you showed is enough.";
    // Compared as one list, so a failure shows all the replies together.
    EXPECT_EQ(replies, (std::vector<std::string>{
                           "Presented.",
                           "Presented.",
                           "Presented.",
                           "Not presented: the text can't be blank",
                           "Not presented: the caption can't be blank",
                           "Not presented: the plan promised no demonstration 0; it has 3",
                           "Not presented: the plan promised no demonstration 4; it has 3",
                           recorded,
                           recorded,
                           recorded,
                           "Not recorded: the reason can't be blank",
                           "Not recorded: the plan promised no demonstration 4; it has 3",
                           "Presented.",
                       }));
    models::Task saved = load(task);
    // The four are the first three calls and the last one; the refused ones left no entry.
    ASSERT_EQ(saved.presented_text.size(), 4u);
    // A text loses the line feeds at its end but keeps the blanks at its start, which matter for
    // indented output. A caption is trimmed on both sides.
    EXPECT_EQ(saved.presented_text[0].text, "  $ curl /cart\n  {\"items\": 2}");
    EXPECT_EQ(saved.presented_text[0].caption, "The cart keeps its items");
    EXPECT_EQ(saved.presented_text[0].demonstration, 1u);
    EXPECT_EQ(saved.presented_text[1].demonstration, std::nullopt);
    EXPECT_EQ(saved.presented_text[2].demonstration, std::nullopt);
    EXPECT_EQ(saved.presented_text[3].demonstration, 2u);
    // One note a demonstration, the latest last.
    ASSERT_EQ(saved.unshown.size(), 2u);
    // The notes came for 2, 1 and 2 again. The second note for 2 replaces the first and goes to
    // the end, leaving 1 and then 2. The text presented for 2 afterwards doesn't take its note
    // away.
    EXPECT_EQ(saved.unshown[0].demonstration, 1u);
    EXPECT_EQ(saved.unshown[1].demonstration, 2u);
    EXPECT_EQ(saved.unshown[1].why, "showed the order log");
    // Stays empty when the agent reports, since the reply leaves that decision to the user.
    EXPECT_EQ(saved.unshown[1].enough, std::nullopt);
}

TEST_F(BuildTools, ASummaryReplacesTheLastAndABlankOneIsRefusedFirst) {
    // The third summary is trimmed at both ends but keeps its inner blank line. Of its caveats,
    // the blank one is dropped and the other trimmed. The unknown title is passed over.
    Json out = drive(
        server(), Json::array({
                      call("summarize_build", {{"summary", "First"}, {"caveats", {"old"}}}),
                      call("summarize_build", {{"summary", " \n "}, {"caveats", {"new"}}}),
                      call("summarize_build", {{"summary", "\n  The cart keeps `items`.\n\nSecond line  \n"},
                                               {"caveats", {"  ", " Payment is stubbed "}},
                                               {"title", "ignored"}}),
                  }));
    EXPECT_EQ(reply(out["steps"][0]), "Saved.");
    EXPECT_EQ(reply(out["steps"][1]), "Not saved: the summary can't be blank");
    EXPECT_EQ(reply(out["steps"][2]), "Saved.");
    models::Task saved = load(task);
    EXPECT_EQ(saved.build_summary, "The cart keeps `items`.\n\nSecond line");
    EXPECT_EQ(saved.build_caveats, std::vector<std::string>{"Payment is stubbed"});

    // A call without caveats clears the earlier ones: the summary and its caveats are replaced
    // together, never merged.
    out = drive(server(), Json::array({call("summarize_build", {{"summary", "Only"}})}));
    EXPECT_EQ(reply(out["steps"][0]), "Saved.");
    EXPECT_TRUE(load(task).build_caveats.empty());
}

// Each tool that changes the task checks its stage first and refuses in its own words. The
// arguments are otherwise good, apart from one blank summary, so the stage is what the refusals
// are about.
TEST_F(BuildTools, ATaskThatMovedOnTakesNoReports) {
    task = stored(task, [](models::Task& t) { t.stage = TaskStage::Cancelled; });
    const std::string before = task_file(task);
    Json out = drive(server(), Json::array({
                                   call("present_text", {{"text", "t"}, {"caption", "c"}}),
                                   call("cannot_show", {{"demonstration", 1}, {"why", "w"}}),
                                   call("summarize_build", {{"summary", "s"}}),
                                   call("summarize_build", {{"summary", "  "}}),
                                   call("apply_setting_changes", {{"apply", {1}}}),
                                   call("request_replan", {{"reason", "wrong way"}}),
                                   call("complete_item", {{"item", "1"}}),
                               }));
    const std::string moved = fmt::format("task {} has moved on to Cancelled", task.id.short_form());
    const Json& s = out["steps"];
    EXPECT_EQ(reply(s[0]), "Not presented: " + moved);
    EXPECT_EQ(reply(s[1]), "Not recorded: " + moved);
    EXPECT_EQ(reply(s[2]), "Not saved: " + moved);
    // A blank summary is refused before the task is read.
    EXPECT_EQ(reply(s[3]), "Not saved: the summary can't be blank");
    EXPECT_EQ(reply(s[4]), "Not applied: " + moved);
    EXPECT_EQ(reply(s[5]), "Not sent back: " + moved);
    EXPECT_EQ(reply(s[6]), "Not done: " + moved);
    // The refused replan has to leave both alone: a raised flag on a cancelled task would claim a
    // change of stage that didn't happen.
    EXPECT_EQ(task_file(task), before);
    EXPECT_FALSE(replanned->load());
}

// ---- Items, questions, services and replanning.

TEST_F(BuildTools, ItemsAreCommittedInOrderAndTheLastOneSaysWhatComesNext) {
    // Gives step 1 something to commit. Nothing is written after it, so step 3 finds no changes.
    write("cart.txt", "two items\n");
    // Step 2 is refused while step 1 is open, and goes through once that is done. The item's
    // number is trimmed, so " 1 " is step 1, and a null reply is accepted. Skipping moves on to
    // the next step just as completing does.
    Json out =
        drive(server(), Json::array({
                            call("complete_item", {{"item", "2"}}),
                            call("complete_item", {{"item", " 1 "}, {"reply", nullptr}, {"steps", {1}}}),
                            call("skip_item", {{"item", "2"}, {"reason", "Covered by step 1"}}),
                            call("complete_item", {{"item", "3"}}),
                            call("complete_item", {{"item", "0"}}),
                        }));
    const Json& s = out["steps"];
    EXPECT_EQ(reply(s[0]), "Not done: step 2 isn't next; step 1 is, and steps are completed in order");
    // Read after all the calls, yet it's still the commit of step 1, since no later step made one.
    // The reply shows its first 8 characters.
    std::string head = repo.trimmed({"rev-parse", "HEAD"}, task.worktree->path);
    EXPECT_EQ(reply(s[1]),
              fmt::format("Step 1 is done; committed as {}. Next is step 2: Two", head.substr(0, 8)));
    EXPECT_EQ(reply(s[2]), "Step 2 is skipped. Next is step 3: Three");
    EXPECT_EQ(
        reply(s[3]),
        "Step 3 is done; there were no changes to commit. That was the last item: run the task's checks with "
        "`run_check`, the reviews last, and end your turn once they've all passed.");
    // Only the start of this message is compared; the whole reply is printed if it differs.
    EXPECT_EQ(reply(s[4]).rfind("Not done: \"0\" isn't an item", 0), 0u) << reply(s[4]);
    // Step 1 done, step 2 skipped and step 3 done make three; the two refused calls aren't
    // counted.
    EXPECT_EQ(progressed, 3);
}

TEST_F(BuildTools, ItemsSentTogetherAreEachAnsweredOnTheTaskTheOneBeforeLeft) {
    // Step 2 is taken only once step 1 is stored as done. If both calls worked from the same
    // earlier task, the second would be told that step 1 is next.
    Json together =
        Json::array({call("complete_item", {{"item", "1"}}), call("complete_item", {{"item", "2"}})});
    Json out = drive(server(), Json::array({Json{{"together", together}}}));
    const Json& answers = out["steps"][0]["together"];
    EXPECT_EQ(reply(answers[0]), "Step 1 is done; there were no changes to commit. Next is step 2: Two");
    EXPECT_EQ(reply(answers[1]), "Step 2 is done; there were no changes to commit. Next is step 3: Three");
}

TEST_F(BuildTools, QuestionsGoToTheUserOneAtATime) {
    // The blank question leaves nothing behind, so the second call can ask. That one then stays
    // open, and the third is refused because of it.
    Json out = drive(server(), Json::array({
                                   call("ask_user", {{"question", "  "}}),
                                   call("ask_user", {{"question", "Keep the old cart?"},
                                                     {"options", {{{"label", "Yes"}}, {{"label", "No"}}}},
                                                     {"pick", 1}}),
                                   call("ask_user", {{"question", "And the totals?"}}),
                               }));
    EXPECT_EQ(reply(out["steps"][0]), "Not sent: the question can't be blank");
    EXPECT_EQ(
        reply(out["steps"][1]),
        "Your question has been sent to the user. End your turn now; you'll be started again with their "
        "answer.");
    EXPECT_EQ(
        reply(out["steps"][2]),
        fmt::format("Not sent: task {} already has a question waiting for an answer", task.id.short_form()));
    models::Task saved = load(task);
    ASSERT_EQ(saved.questions.size(), 1u);
    EXPECT_EQ(saved.questions[0].stage, TaskStage::Building);
    // The pick is stored with the number the agent sent.
    EXPECT_EQ(saved.questions[0].pick, 1u);
}

TEST_F(BuildTools, ResettingServicesStopsThemAndClearsTheSetup) {
    auto service = engine->add_server(
        project.id, testing::servers::sh_server("db", "echo up; exec sleep 30", {}, true), at());
    ASSERT_TRUE(service) << service.error().text();
    ASSERT_TRUE(engine->set_setup(project.id, models::SetupCommand{"true", {}}, at()));
    // The service and the setup command have to be in the project by now, as preparing the
    // worktree starts the one and records the other on the task.
    auto prepared = engine->prepare_worktree(project.id, task.id, [] { return at(4s); });
    ASSERT_TRUE(prepared) << prepared.error().text();
    // This and the check of the setup make sure there's something to clear; without them the empty
    // results after the reset would prove nothing.
    ASSERT_EQ(engine->servers()->statuses(task.id).size(), 1u);
    ASSERT_TRUE(load(task).setup);
    models::Task bare = task_for_without_worktree();

    // An empty reason is accepted here, unlike in request_replan. The second reset finds no
    // service running and still gives the same reply, so repeating it does no harm.
    Json out =
        drive(server(), Json::array({
                            call("reset_services", {{"reason", ""}}),
                            call("reset_services", {{"reason", "the migration changed"}, {"extra", 1}}),
                        }));
    const std::string reset =
        "The worktree's services and their data are cleared away. End your turn now: Tolvane starts you "
        "again at "
        "once, with the services started afresh and the setup run again on them. Services that would run "
        "files "
        "that differ from the main branch wait for the user to allow those files first";
    EXPECT_EQ(reply(out["steps"][0]), reset);
    EXPECT_EQ(reply(out["steps"][1]), reset);
    EXPECT_TRUE(engine->servers()->statuses(task.id).empty());
    models::Task saved = load(task);
    EXPECT_FALSE(saved.setup);
    EXPECT_FALSE(saved.setup_inputs);
    ASSERT_TRUE(saved.services_reset_at);
    // The two times are equal because the reset is stamped in the same save that updates the task.
    EXPECT_EQ(saved.services_reset_at, saved.updated_at);

    // The next server() call takes the job with this id, so its session works for the task that
    // has no worktree.
    job.task_id = bare.id;
    out = drive(server(), Json::array({call("reset_services", {{"reason", "r"}})}));
    EXPECT_EQ(reply(out["steps"][0]),
              fmt::format("Not reset: task {} has no worktree; it gets one when it starts building",
                          bare.id.short_form()));
}

TEST_F(BuildTools, ReplanningSendsTheTaskBackAndThrowsTheBuildAway) {
    // Copied first, because the stored task loses its worktree and the path and branch are needed
    // afterwards to see that both are gone.
    const auto worktree = *task.worktree;
    // The blank reason changes nothing, so the second call still finds the task in Building. The
    // session goes on answering after the replan, but the third call is refused, as the task is in
    // Planning by then.
    Json out = drive(server(), Json::array({
                                   call("request_replan", {{"reason", " \t "}}),
                                   call("request_replan", {{"reason", "  The schema can't hold carts  "}}),
                                   call("complete_item", {{"item", "1"}}),
                               }));
    EXPECT_EQ(reply(out["steps"][0]), "Not sent back: the reason can't be blank");
    EXPECT_EQ(reply(out["steps"][1]),
              "The task has gone back to planning with your reason. End your turn now.");
    EXPECT_EQ(reply(out["steps"][2]),
              fmt::format("Not done: task {} has moved on to Planning", task.id.short_form()));
    EXPECT_TRUE(replanned->load());
    models::Task saved = load(task);
    EXPECT_EQ(saved.stage, TaskStage::Planning);
    EXPECT_EQ(saved.revision_requested, "The schema can't hold carts");
    // The plan stays for the planner to revise, but without its approval.
    ASSERT_TRUE(saved.plan);
    EXPECT_FALSE(saved.plan->approved_at);
    EXPECT_FALSE(saved.worktree);
    EXPECT_FALSE(fs::exists(worktree.path));
    // Git prints nothing when no branch matches the name, so empty output means the branch was
    // deleted along with the directory.
    EXPECT_EQ(repo.trimmed({"branch", "--list", worktree.branch}), "");
}

}  // namespace
}  // namespace tolvane::agent::tools

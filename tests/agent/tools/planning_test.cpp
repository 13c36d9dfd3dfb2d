// The planning agent's tool server through the real MCP client, on an engine over a temporary store.

#include "agent/tools/planning.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <stdexcept>

#include "agent/tools/tool_client.hpp"

namespace tolvane::agent::tools {
namespace {

using models::TaskStage;
using testing::at;
using testing::Json;
using namespace std::chrono_literals;

// Each test gets a fresh project, a task already in Planning and a plan job for it. A test drives
// a server with a list of calls, then judges the outcome by the replies, by `done` and
// `progressed`, and by the task read back with load(). A server from server() works on the
// fixture's shared state, so a second one carries on where the first stopped.
class PlanningTools : public testing::ToolServerTest {
  protected:
    // Setup failures throw, because gtest's ASSERT macros can't be used in a constructor; gtest
    // reports the exception as the failure of the test.
    PlanningTools() {
        project = add_repo();
        task = new_task(project.id, "Export orders");
        auto moved = engine->move_task(project.id, task.id, TaskStage::Planning, at(1s));
        if (!moved) throw std::runtime_error(moved.error().text());
        // The task the move returns replaces the local one, so that the fixture's copy says
        // Planning as the stored one does.
        task = *moved;
        job = models::Job{.project_id = project.id, .task_id = task.id, .kind = models::JobKind::Plan};
        done = std::make_shared<std::atomic<bool>>(false);
        // Starts with no time in it. The tests about feedback set it before they drive a server.
        shown_until = std::make_shared<runner::Guarded<std::optional<models::Timestamp>>>();
    }

    // The null pointer stands where drawing_server() passes a renderer, so a plan with designs is
    // refused here. The progress callback holds `this`, so the server mustn't be used after the
    // fixture is gone.
    std::shared_ptr<protocol::ToolServer> server() {
        return plan_server(
            shared_engine(), job, nullptr, done, [this] { ++progressed; }, shown_until);
    }

    // Gives the task one batch of Planning feedback with these items, at `when`.
    void give_feedback(std::vector<std::string> titles, models::Timestamp when) {
        // The order of the titles matters: the tools call the first item F1, the second F2 and so
        // on.
        models::Feedback batch{.stage = TaskStage::Planning, .given_at = when};
        for (auto& title : titles) batch.items.push_back(models::WorkItem{.title = title});
        // `task` is replaced with the result, so that a second call adds its batch to a copy that
        // already holds the first.
        task = stored(task, [&](models::Task& t) { t.feedback.push_back(batch); });
    }

    // The smallest entry that counts as a step. A description is left out, and a text of blanks
    // alone makes an entry that isn't counted.
    static Json step(std::string text) { return Json{{"kind", "step"}, {"text", std::move(text)}}; }

    models::Project project;
    models::Task task;
    models::Job job;
    // Shared with the server, which raises it once a plan is saved and no feedback is left to
    // settle. It stays false after a refused proposal, after a question, and while there is
    // feedback the agent hasn't been shown.
    SharedFlag done;
    // The time up to which feedback counts as shown to the agent, that time included: at 10s, a
    // batch given at 10s is shown and one given at 20s isn't.
    ShownUntil shown_until;
    // Raised by the server's callback. Arguments that don't fit leave it at 0, and not every
    // successful call adds to it.
    int progressed = 0;
};

// Pins what the agent reads before it calls anything: the names, their order, the descriptions and
// the argument schemas.
TEST_F(PlanningTools, ListsItsFourToolsWithTheirSchemas) {
    // Answers come back under `steps` at the index of the step that asked, so the listing is
    // steps[0].
    Json out = drive(server(), Json::array({Json{{"list", true}}}));
    EXPECT_EQ(out["server"]["name"], "tolvane");
    EXPECT_EQ(out["instructions"],
              "Tools for reporting back to Tolvane, the task board running this session.");
    const Json& tools = out["steps"][0]["tools"];
    // Asserted rather than expected, because the checks below index tools[0] to tools[3], and
    // indexing a const JSON array past its end is undefined.
    ASSERT_EQ(tools.size(), 4u);
    std::vector<std::string> names;
    for (const auto& tool : tools) names.push_back(tool["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"propose_plan", "complete_item", "skip_item", "ask_user"}));
    // The first three descriptions are compared with the constant and functions that hold them, so
    // a change of wording there needs no change here. The text of `ask_user` is spelled out and
    // has to be changed with it.
    EXPECT_EQ(tools[0]["description"], PROPOSE_PLAN_DESCRIPTION);
    EXPECT_EQ(tools[1]["description"], complete_item_description(ItemRole::Planning));
    EXPECT_EQ(tools[2]["description"], skip_item_description(ItemRole::Planning));
    EXPECT_EQ(
        tools[3]["description"],
        "Ask the user one specific question when you need a decision only they can make. The work pauses "
        "until they answer; end your turn after asking.");

    const Json& plan = tools[0]["inputSchema"];
    EXPECT_EQ(plan["$schema"], "https://json-schema.org/draft/2020-12/schema");
    EXPECT_EQ(plan["title"], "ProposePlan");
    // A proposal may leave out everything but these two, which is why most tests here send only a
    // summary and one step.
    EXPECT_EQ(plan["required"], Json::array({"summary", "entries"}));
    std::vector<std::string> fields;
    // The names are compared in the order they arrive. Sorted keys would put `decisions` first, so
    // this also fails if the order the fields are declared in gets lost on the way.
    for (const auto& [key, value] : plan["properties"].items()) fields.push_back(key);
    EXPECT_EQ(fields, (std::vector<std::string>{"summary", "entries", "demonstrations", "decisions",
                                                "designs", "setting_changes"}));
    // Both fields may be left out, but only the demonstrations publish a default. The two are
    // described to the agent differently, and this keeps it so.
    EXPECT_EQ(plan["properties"]["demonstrations"]["default"], Json::array());
    EXPECT_FALSE(plan["properties"]["decisions"].contains("default"));
    // Streaming `def` names the missing definition in the failure, which would otherwise read the
    // same for all eight.
    for (const char* def : {"ProposedEntry", "ProposedKind", "ProposedDecision", "ProposedOption",
                            "ProposedDesign", "ProposedState", "SettingInput", "SettingKind"})
        EXPECT_TRUE(plan["$defs"].contains(def)) << def;

    const Json& complete = tools[1]["inputSchema"];
    EXPECT_EQ(complete["title"], "CompleteItem");
    EXPECT_EQ(complete["required"], Json::array({"item"}));
    const Json& skip = tools[2]["inputSchema"];
    EXPECT_EQ(skip["title"], "SkipItem");
    EXPECT_EQ(skip["required"], Json::array({"item", "reason"}));
    const Json& ask = tools[3]["inputSchema"];
    EXPECT_EQ(ask["title"], "AskUser");
    EXPECT_EQ(ask["required"], Json::array({"question"}));
    // The vector still holds the plan's field names and has to be emptied before it is used again.
    fields.clear();
    for (const auto& [key, value] : ask["properties"].items()) fields.push_back(key);
    EXPECT_EQ(fields, (std::vector<std::string>{"question", "options", "pick"}));
    // The consequence and the design of an option may be left out; the tests below send options
    // with a label alone.
    EXPECT_EQ(ask["$defs"]["ProposedOption"]["required"], Json::array({"label"}));
    EXPECT_EQ(ask["$defs"]["ProposedOption"]["description"], "One answer offered for a question or decision");
}

// Arguments that can't be read come back as a JSON-RPC error under `error`, not as a reply under
// `result`. The agent's mistake is told in the error's `data`, down to the field and the value it
// gave.
TEST_F(PlanningTools, ArgumentsThatDontFitAreProtocolErrorsAndChangeNothing) {
    // Taken before the drive and compared afterwards as a whole, so a change to any part of the
    // stored task shows, not just to its plan.
    std::string before = task_file(task);
    Json out = drive(
        server(),
        Json::array({
            call("complete_item", Json::object()),
            call("complete_item", Json{{"item", 5}}),
            call("propose_plan", Json{{"summary", "x"}, {"entries", {{{"kind", "Step"}, {"text", "a"}}}}}),
        }));
    const Json& s = out["steps"];
    EXPECT_EQ(s[0]["error"]["code"], protocol::INTERNAL_ERROR);
    EXPECT_EQ(s[0]["error"]["data"], "missing field `item`");
    EXPECT_EQ(s[1]["error"]["code"], protocol::INTERNAL_ERROR);
    EXPECT_EQ(s[1]["error"]["data"], "field `item`: invalid type: integer `5`, expected a string");
    EXPECT_EQ(s[2]["error"]["code"], protocol::INTERNAL_ERROR);
    // Only part of the message is looked for, as the rest may name the variants that are allowed.
    // Kinds are matched by case: `step` is one and `Step` isn't.
    EXPECT_NE(s[2]["error"]["data"].get<std::string>().find("unknown variant `Step`"), std::string::npos);
    EXPECT_EQ(task_file(task), before);
    EXPECT_EQ(progressed, 0);
}

// The first two cases have two faults each and are told only the first, which pins the order of
// the checks: decisions, then setting changes, then designs. An agent thus mends one thing at a
// time.
TEST_F(PlanningTools, ProposalsAreRefusedInOrderAndSaveNothing) {
    // The two changes clash because they name the same variable. That their values and reasons
    // differ doesn't make them separate settings.
    Json two_variables = Json::array({
        Json{{"setting", "variable"}, {"name", "REGION"}, {"value", "eu"}, {"reason", "a"}},
        Json{{"setting", "variable"}, {"name", "REGION"}, {"value", "us"}, {"reason", "b"}},
    });
    // The pick of 1 is a real option, so the count of options is the only thing wrong with this
    // decision.
    Json one_option =
        Json::array({Json{{"question", "Which format?"}, {"options", {{{"label", "CSV"}}}}, {"pick", 1}}});
    // Nothing is wrong with this design itself. It is refused because the server from server() has
    // nothing to draw with.
    Json design = Json{{"title", "Export dialog"},
                       {"folder", "export"},
                       {"states", {{{"name", "Empty"}, {"page", "empty.html"}}}}};
    // From the folder `export`, two steps up leave both the folder and the workspace.
    Json escaping = Json{{"title", "Export dialog"},
                         {"folder", "export"},
                         {"states", {{{"name", "Empty"}, {"page", "../../task.json"}}}}};
    struct Case {
        Json arguments;
        std::string reply;
    };
    // In the nested braces a list of key and value pairs becomes an object, and one more pair of
    // braces around it makes an array with that object. In the last case the step is blank and the
    // other entry is a heading, so the plan has no step at all.
    std::vector<Case> cases = {
        {{{"summary", "s"},
          {"entries", {step("a")}},
          {"decisions", one_option},
          {"setting_changes", two_variables}},
         "Not saved: decision 1: give two or more options, or none for a question the user answers in their "
         "own "
         "words"},
        {{{"summary", "s"},
          {"entries", {step("a")}},
          {"setting_changes", two_variables},
          {"designs", {design}}},
         "Not saved: setting changes 1 and 2 change the same setting; give one"},
        {{{"summary", "s"}, {"entries", {step("a")}}, {"designs", {design}}},
         "Not saved: designs can't be drawn here, since there's no browser to draw them in; describe the "
         "screens "
         "in the plan's steps instead"},
        {{{"summary", "s"},
          {"entries", Json::array({step("  "), Json{{"kind", "heading"}, {"text", "Part"}}})}},
         "Not saved: a plan needs at least one step"},
    };
    // The cases go first, so that steps[i] answers cases[i]. The escaping design is added after
    // them and answers at cases.size().
    Json steps = Json::array();
    for (const auto& c : cases) steps.push_back(call("propose_plan", c.arguments));
    steps.push_back(
        call("propose_plan", {{"summary", "s"}, {"entries", {step("a")}}, {"designs", {escaping}}}));
    std::string before = task_file(task);
    Json out = drive(server(), steps);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(reply(out["steps"][i]), cases[i].reply) << i;
    // A page outside its folder is refused before the workspace is looked at.
    EXPECT_EQ(reply(out["steps"][cases.size()]).rfind("Not saved: design 1", 0), 0u)
        << out["steps"][cases.size()];
    // Covers all five proposals at once: one that saved anything would leave the file different.
    EXPECT_EQ(task_file(task), before);
    // A refused proposal has to leave the run open, or the agent would be stopped before it could
    // propose again.
    EXPECT_FALSE(done->load());
}

TEST_F(PlanningTools, AProposalForATaskThatMovedOnIsRefused) {
    // The stage is written straight into the stored task rather than through move_task(), so the
    // test needs no approved plan to reach Building.
    task = stored(task, [](models::Task& t) { t.stage = TaskStage::Building; });
    Json out =
        drive(server(), Json::array({call("propose_plan", {{"summary", "s"}, {"entries", {step("a")}}})}));
    // The job is still a plan job; what counts is the stage the stored task has when the proposal
    // arrives, and the reply names that stage.
    EXPECT_EQ(reply(out["steps"][0]),
              fmt::format("Not saved: task {} has moved on to Building", task.id.short_form()));
    EXPECT_FALSE(load(task).plan.has_value());
}

// What the agent sends is tidied before it is stored. Blanks around texts are trimmed, a blank
// demonstration is dropped, and so is the description given to a heading.
TEST_F(PlanningTools, APlanIsSavedAndTheAgentToldToEndItsTurn) {
    Json arguments = {
        {"summary", "  Orders export as CSV  "},
        {"entries",
         {Json{{"kind", "heading"}, {"text", "Export"}, {"description", "dropped"}}, step(" Add the button "),
          Json{{"kind", "step"}, {"text", "Write rows"}, {"description", " Use the `csv` module "}}}},
        {"demonstrations", {"  ", "The file opens"}},
        {"decisions",
         {{{"question", "Which columns?"},
           {"options", {{{"label", "All"}}, {{"label", "Some"}, {"consequence", "Shorter"}}}},
           {"pick", 2},
           {"steps", {9}}}}}};
    Json out = drive(server(), Json::array({call("propose_plan", arguments)}));
    EXPECT_EQ(reply(out["steps"][0]),
              "Your plan has been saved as a draft for the user to review. End your turn now.");
    // With no feedback on the task, the saved plan alone is enough to finish the run.
    EXPECT_TRUE(done->load());
    auto saved = load(task);
    ASSERT_TRUE(saved.plan.has_value());
    EXPECT_EQ(saved.plan->summary, "Orders export as CSV");
    // Three entries were sent, but the heading isn't a step, so the count is 2.
    EXPECT_EQ(saved.plan->step_count(), 2u);
    EXPECT_EQ(saved.plan->entries[0], models::PlanEntry::heading("Export"));
    // A step sent without a description is stored as one with an empty description, so the two
    // compare equal.
    EXPECT_EQ(saved.plan->entries[1], models::PlanEntry::detailed_step("Add the button", ""));
    EXPECT_EQ(saved.plan->entries[2], models::PlanEntry::detailed_step("Write rows", "Use the `csv` module"));
    EXPECT_EQ(saved.plan->demonstrations, std::vector<std::string>{"The file opens"});
    ASSERT_EQ(saved.plan->decisions.size(), 1u);
    // Picks are counted from 1: 2 is the second of the two options and is stored as it was sent.
    EXPECT_EQ(saved.plan->decisions[0].pick, 2u);
    // What the agent sends as `steps` is stored as `shapes`. The 9 is kept as given although this
    // plan has two steps.
    EXPECT_EQ(saved.plan->decisions[0].shapes, std::vector<std::uint64_t>{9});
}

// Checking an item off claims that the plan takes it in, so it needs a plan saved in this run
// first. Skipping makes no such claim and is allowed before the plan.
TEST_F(PlanningTools, FeedbackIsCheckedOffAfterTheRevisedPlan) {
    give_feedback({"Use semicolons", "Keep the old export"}, at(10s));
    *shown_until->lock() = at(10s);
    // F1 is refused, F2 is skipped, the plan is saved with F1 still open, F1 is checked off, and
    // the last call names no item. The blanks and the small letter in " f2 " are there to show
    // that names are trimmed and matched in either case.
    Json out = drive(server(),
                     Json::array({
                         call("complete_item", {{"item", "F1"}, {"reply", "Done"}}),
                         call("skip_item", {{"item", " f2 "}, {"reason", "Out of scope"}}),
                         call("propose_plan", {{"summary", "s"}, {"entries", {step("a"), step("b")}}}),
                         call("complete_item", {{"item", "F1"}, {"reply", "Added step 2"}, {"steps", {2}}}),
                         call("complete_item", {{"item", "2a"}}),
                     }));
    const Json& s = out["steps"];
    EXPECT_EQ(reply(s[0]), "Not done: propose the revised plan with `propose_plan` first, then check off F1");
    // F1 is next because the refused call before this one left it open.
    EXPECT_EQ(reply(s[1]), "F2 is skipped. Next is F1: Use semicolons");
    EXPECT_EQ(reply(s[2]),
              "Your plan has been saved as a draft. Now check off the user's feedback: call `complete_item` "
              "for each "
              "item the plan takes in, or `skip_item` with why for any it doesn't (F1). Then end your turn.");
    EXPECT_EQ(reply(s[3]), "F1 is checked off. That was the last of the feedback: end your turn now.");
    // The plan was saved while F1 was open; it takes the check-off of F1 to finish the run.
    EXPECT_TRUE(done->load());
    EXPECT_EQ(
        reply(s[4]),
        "Not done: \"2a\" isn't an item: steps are numbered 1, 2\u2026, and feedback items F1, F2\u2026");
    // Three of the five calls succeeded, yet the count is 2, so progress isn't one for each
    // successful call.
    EXPECT_EQ(progressed, 2);
    auto saved = load(task);
    EXPECT_EQ(saved.feedback[0].items[0].steps, std::vector<std::uint64_t>{2});
    // The reply of the refused first call, "Done", must not have been stored; the one kept comes
    // from the call that succeeded.
    EXPECT_EQ(saved.feedback[0].items[0].reply, "Added step 2");
}

// The agent can settle only what it was shown, so replies speak as if F1 were all there is. The
// batch given at 20s is later than the 10s in `shown_until` and is left for the agent to be told
// about.
TEST_F(PlanningTools, FeedbackTheAgentWasNotShownKeepsTheRunGoing) {
    give_feedback({"Use semicolons"}, at(10s));
    give_feedback({"And tabs"}, at(20s));
    *shown_until->lock() = at(10s);
    Json out = drive(server(), Json::array({
                                   call("skip_item", {{"item", "F1"}, {"reason", "No"}}),
                                   call("propose_plan", {{"summary", "s"}, {"entries", {step("a")}}}),
                               }));
    EXPECT_EQ(
        reply(out["steps"][0]),
        "F1 is skipped. That was the last of the feedback: propose the revised plan with `propose_plan`.");
    EXPECT_EQ(reply(out["steps"][1]),
              "Your plan has been saved as a draft for the user to review. End your turn now.");
    // The reply is the same as for a finished plan, but the flag stays down. Raising it here would
    // end the run with the second batch unanswered.
    EXPECT_FALSE(done->load());
}

// The first question is refused and not stored, so it doesn't stand in the way of the second. The
// second is then waiting, and that is why the third is refused.
TEST_F(PlanningTools, QuestionsGoToTheUser) {
    Json out =
        drive(server(),
              Json::array({
                  call("ask_user", {{"question", "Which format?"}, {"pick", 2}}),
                  call("ask_user", {{"question", "Which format?"},
                                    {"options", {{{"label", "CSV"}}, {{"label", "JSON"}, {"design", 2}}}}}),
                  call("ask_user", {{"question", "And which columns?"}}),
              }));
    const Json& s = out["steps"];
    EXPECT_EQ(reply(s[0]), "Not sent: there is no option 2; the decision has 0");
    EXPECT_EQ(reply(s[1]),
              "Your question has been sent to the user. End your turn now; you'll be started again with "
              "their answer.");
    EXPECT_EQ(reply(s[2]), fmt::format("Not sent: task {} already has a question waiting for an answer",
                                       task.id.short_form()));
    auto saved = load(task);
    // One stored question shows that neither refused call left anything behind, and it makes the
    // index below valid.
    ASSERT_EQ(saved.questions.size(), 1u);
    EXPECT_EQ(saved.questions[0].options[1].design, 2u);
    // Asking ends the agent's turn but finishes nothing: the agent is started again with the
    // answer, so the flag has to stay down.
    EXPECT_FALSE(done->load());
}

// Stands in for the preview browser: a PNG text per page and width, a refusal for one page, or a
// throw for another.
class PageRenderer : public designs::DesignRenderer {
  public:
    // The call is noted before the outcome is chosen, so drawn() lists refused and crashed pages
    // too. A page is noted with its width, as "kept/export/1/files/empty.html@1280".
    std::expected<std::string, std::string> render_design(const std::filesystem::path&, std::string_view page,
                                                          std::uint32_t width) override {
        // Guards `calls`, which drawn() reads under the same lock. Tests set `refuse` and `crash`
        // without it, so they do that before a drive or between two, not during one.
        std::lock_guard lock(mutex);
        calls.push_back(fmt::format("{}@{}", page, width));
        // The test for empty is needed because every string ends with the empty string: without
        // it, a renderer told to refuse nothing would refuse each page.
        if (!refuse.empty() && page.ends_with(refuse)) return std::unexpected(std::string("the page threw"));
        // A throw is a different path from a refusal. The refusal's text reaches the agent in the
        // reply, while the text of this exception doesn't.
        if (!crash.empty() && page.ends_with(crash)) throw std::runtime_error("renderer crashed");
        return fmt::format("png of {} at {}", page, width);
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    std::vector<std::string> drawn() {
        std::lock_guard lock(mutex);
        return calls;
    }
    std::mutex mutex;
    std::vector<std::string> calls;
    std::string refuse;
    std::string crash;
};

// Adds what designs need: a workspace with pages in it and a renderer. The base constructor has
// run by then, so the project and task exist.
class PlanningDesigns : public PlanningTools {
  protected:
    PlanningDesigns() {
        auto work = engine->design_workspace(project.id, task.id);
        if (!work) throw std::runtime_error(work.error().text());
        workspace = *work;
        // The workspace is the `work` folder in here. The rounds that get kept go under `kept`
        // beside it, and exists() looks from this folder.
        designs_dir = workspace.parent_path();
        write("export/empty.html", "<p>No orders</p>");
        write("export/rows.html", "<table></table>");
        write("import/index.html", "<p>Import</p>");
    }

    // The page is relative to the workspace, so one that starts with "../" lands beside it. The
    // stream is a temporary, closed at the end of the statement, so the bytes are on disk before a
    // proposal reads them.
    void write(const std::string& page, const std::string& bytes) {
        std::filesystem::create_directories((workspace / page).parent_path());
        std::ofstream(workspace / page, std::ios::trunc) << bytes;
    }

    // Differs from server() in the renderer alone. The flag, the progress count and the shown time
    // are the same ones.
    std::shared_ptr<protocol::ToolServer> drawing_server() {
        return plan_server(
            shared_engine(), job, renderer, done, [this] { ++progressed; }, shown_until);
    }

    // Gives five drawings: two states at two widths for the narrow design, and one state at one
    // width for the other. The slash after "export" is there to show that it is removed before the
    // folder is stored.
    static Json two_designs() {
        return Json::array({
            Json{{"title", "Export dialog"},
                 {"folder", "export/"},
                 {"narrow", true},
                 {"states",
                  {{{"name", "Empty"}, {"page", "empty.html"}}, {{"name", "Rows"}, {"page", "rows.html"}}}}},
            Json{{"title", "Import dialog"},
                 {"folder", "import"},
                 {"states", {{{"name", "Start"}, {"page", "index.html"}}}}},
        });
    }

    // The one step makes the plan itself acceptable, so the designs decide the reply.
    Json proposal(Json designs) const {
        return Json{{"summary", "s"}, {"entries", {step("a")}}, {"designs", std::move(designs)}};
    }

    bool exists(const std::string& relative) const { return std::filesystem::exists(designs_dir / relative); }

    // Tests change it through this pointer while a server holds it too, so a change counts for the
    // next drive.
    std::shared_ptr<PageRenderer> renderer = std::make_shared<PageRenderer>();
    std::filesystem::path workspace;
    std::filesystem::path designs_dir;
};

TEST_F(PlanningDesigns, DesignsAreKeptAndDrawnEachChangeOnce) {
    // The same proposal is sent twice in one session. Both are saved as plans, but the second
    // finds its pages as the first kept them.
    Json out = drive(drawing_server(), Json::array({call("propose_plan", proposal(two_designs())),
                                                    call("propose_plan", proposal(two_designs()))}));
    EXPECT_EQ(reply(out["steps"][0]),
              "Your plan has been saved as a draft for the user to review. End your turn now.");
    EXPECT_EQ(reply(out["steps"][1]),
              "Your plan has been saved as a draft for the user to review. End your turn now.");
    // Every state at every width, once: the second proposal's pages hadn't changed.
    EXPECT_EQ(
        renderer->drawn(),
        (std::vector<std::string>{"kept/export/1/files/empty.html@1280", "kept/export/1/files/empty.html@390",
                                  "kept/export/1/files/rows.html@1280", "kept/export/1/files/rows.html@390",
                                  "kept/import/1/files/index.html@1280"}));
    // A rendering is named after the number of its state, counted from 1, and its width: 2-390.png
    // is the second state, rows.html, at 390.
    EXPECT_EQ(testing::file_text(designs_dir / "kept/export/1/renderings/2-390.png"),
              "png of kept/export/1/files/rows.html at 390");
    EXPECT_TRUE(exists("kept/import/1/renderings/1-1280.png"));
    // A new round starts when the pages change; the second proposal alone isn't a reason for one.
    EXPECT_FALSE(exists("kept/export/2"));
    auto saved = load(task);
    ASSERT_TRUE(saved.plan.has_value());
    ASSERT_EQ(saved.plan->designs.size(), 2u);
    EXPECT_EQ(saved.plan->designs[0].folder, "export");
    // The plan stored last points back to the round of the first proposal, since the pages are the
    // same.
    EXPECT_EQ(saved.plan->designs[0].round, 1u);
    EXPECT_EQ(saved.plan->designs[1].round, 1u);
}

TEST_F(PlanningDesigns, ADesignThatCantBeDrawnTakesEveryNewRoundWithIt) {
    // Only the second design fails. The first can be drawn at both widths, and its round has to go
    // all the same, because the plan it was kept for isn't saved.
    renderer->refuse = "index.html";
    Json out = drive(drawing_server(), Json::array({call("propose_plan", proposal(two_designs()))}));
    EXPECT_EQ(reply(out["steps"][0]), "Not saved: design 2's Start couldn't be drawn: the page threw");
    EXPECT_FALSE(exists("kept/export/1"));
    EXPECT_FALSE(exists("kept/import/1"));
    EXPECT_FALSE(load(task).plan.has_value());

    // Proposed again once the renderer works, the same pages are kept and drawn afresh.
    renderer->refuse.clear();
    out = drive(drawing_server(), Json::array({call("propose_plan", proposal(two_designs()))}));
    EXPECT_EQ(reply(out["steps"][0]),
              "Your plan has been saved as a draft for the user to review. End your turn now.");
    // The numbers start at 1 again, as the failed attempt left no round behind. A round left
    // without renderings would be taken for pages already drawn.
    EXPECT_TRUE(exists("kept/export/1/renderings/1-1280.png"));
    EXPECT_TRUE(exists("kept/import/1/renderings/1-1280.png"));
}

TEST_F(PlanningDesigns, ARendererThatThrowsLeavesNoUndrawnRound) {
    // This page belongs to the first design, so the throw comes with its round under way. Cleaning
    // up has to work for an exception as it does for a refusal.
    renderer->crash = "rows.html";
    Json out = drive(drawing_server(), Json::array({call("propose_plan", proposal(two_designs()))}));
    // The agent gets a fixed sentence; the exception's own text, "renderer crashed", isn't passed
    // on.
    EXPECT_EQ(reply(out["steps"][0]), "Not saved: saving the plan stopped unexpectedly");
    EXPECT_FALSE(exists("kept/export/1"));
    EXPECT_FALSE(exists("kept/import/1"));
    EXPECT_FALSE(load(task).plan.has_value());
}

TEST_F(PlanningDesigns, PagesOutsideTheWorkspaceAndMissingPagesAreRefusedBeforeAnythingIsKept) {
    // Lands beside the workspace and really exists, so the escaping page below can't be refused
    // merely for being missing.
    write("../task-secret.html", "secret");
    // The second design is spoiled in each of the three, while the first stays good. If designs
    // were kept one by one as they passed, the first would leave a round behind.
    Json escaping = two_designs();
    // From work/import, two steps up lead to the folder the page above was written to.
    escaping[1]["states"][0]["page"] = "../../task-secret.html";
    Json missing = two_designs();
    missing[1]["states"][0]["page"] = "gone.html";
    Json outside_folder = two_designs();
    outside_folder[1]["folder"] = "../import";
    Json out = drive(drawing_server(), Json::array({call("propose_plan", proposal(escaping)),
                                                    call("propose_plan", proposal(missing)),
                                                    call("propose_plan", proposal(outside_folder))}));
    EXPECT_EQ(reply(out["steps"][0]).rfind("Not saved: design 2", 0), 0u) << out["steps"][0];
    EXPECT_EQ(reply(out["steps"][1]),
              "Not saved: design 2's page work/import/gone.html doesn't exist; write it before proposing the "
              "design");
    EXPECT_EQ(reply(out["steps"][2]).rfind("Not saved: design 2", 0), 0u) << out["steps"][2];
    // Even the `kept` folder isn't there, so the checks on all designs come before the first copy,
    // and before the first drawing.
    EXPECT_FALSE(exists("kept"));
    EXPECT_TRUE(renderer->drawn().empty());
}

TEST_F(PlanningDesigns, ATaskTriageSaidNeedsDesignsIsRefusedAPlanWithout) {
    // Set directly on the stored task, as triage isn't run here. Both proposals below carry the
    // same plan and differ only in whether the server can draw.
    task = stored(task, [](models::Task& t) { t.needs_designs = true; });
    Json out = drive(drawing_server(),
                     Json::array({call("propose_plan", {{"summary", "s"}, {"entries", {step("a")}}})}));
    EXPECT_EQ(
        reply(out["steps"][0]),
        "Not saved: the user agreed with triage that this task needs designs; draw the screens it adds or "
        "changes and give them as the plan's `designs`, or ask the user if it doesn't need them after all");
    // Where nothing can draw, the plan is saved without them.
    out = drive(server(), Json::array({call("propose_plan", {{"summary", "s"}, {"entries", {step("a")}}})}));
    EXPECT_EQ(reply(out["steps"][0]),
              "Your plan has been saved as a draft for the user to review. End your turn now.");
}

// The frame itself: texts reach the agent as JSON strings, and a handler that throws still answers.
struct Echo {
    std::string text;
};

}  // namespace
}  // namespace tolvane::agent::tools

namespace tolvane::agent::protocol {
// The specialization has to stand in the namespace of the template, so the tools namespace is
// closed for it and opened again. It must also come before the first use of Echo as a tool's
// arguments. The unnamed namespace doesn't hide Echo, as this is still the same file.
template <>
struct RecordInfo<tools::Echo> {
    static constexpr std::string_view name = "Echo";
    static constexpr std::string_view description = "";
    // Ties the JSON key `text` to the member and marks it as one that has to be given.
    static void fields(auto& f, tools::Echo& r) { f.required("text", r.text); }
};
}  // namespace tolvane::agent::protocol

namespace tolvane::agent::tools {
namespace {

class ToolFrame : public testing::ToolServerTest {};

// One handler is registered both as a plain and as a pooled tool, to show that the two keep the
// same promise: a throw becomes the tool's own failure text.
TEST_F(ToolFrame, RepliesAreJsonStringsAndAThrowingHandlerStillAnswers) {
    auto server = session_server();
    // Throws for the word "throw" and otherwise gives its text back, so a reply shows exactly what
    // the frame does to it.
    auto answer = [](Echo args) -> std::string {
        if (args.text == "throw") throw std::runtime_error("boom");
        return args.text;
    };
    // The fourth argument is what the agent reads when the handler throws. The word "boom" appears
    // in no expected reply.
    text_tool<Echo>(*server, "here", "", "Not done: it stopped", answer);
    pooled_tool<Echo>(*server, "pooled", "", "Not saved: saving the plan stopped unexpectedly", answer);
    Json out = drive(server, Json::array({
                                 call("here", {{"text", "a \"quoted\"\nline"}}),
                                 call("here", {{"text", "throw"}}),
                                 call("pooled", {{"text", "from the pool"}}),
                                 call("pooled", {{"text", "throw"}}),
                                 call("here", {{"text", "still here"}}),
                             }));
    const Json& s = out["steps"];
    // The raw text, before reply() unpacks it: the whole answer is quoted, its own quotes are
    // escaped and the line break is written as \n. The agent thus gets one JSON string on one
    // line.
    EXPECT_EQ(s[0]["result"]["content"][0]["text"], "\"a \\\"quoted\\\"\\nline\"");
    EXPECT_EQ(reply(s[1]), "Not done: it stopped");
    EXPECT_EQ(reply(s[2]), "from the pool");
    EXPECT_EQ(reply(s[3]), "Not saved: saving the plan stopped unexpectedly");
    // Both tools have thrown by now, and the session still takes calls.
    EXPECT_EQ(reply(s[4]), "still here");
}

}  // namespace
}  // namespace tolvane::agent::tools

// The triage agent's tool server through the real MCP client, on an engine over a temporary store.

#include "agent/tools/triage.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "agent/tools/tool_client.hpp"

namespace tolvane::agent::tools {
namespace {

using models::TaskStage;
using testing::at;
using testing::Json;
using namespace std::chrono_literals;

// Gives each test a fresh project with one task and a triage job for it. The tests compare the
// replies that the client read with the task as saved, and in places with the flags and the
// counter shared with the server. `task` is a copy taken when it was made, so the saved state has
// to be read with `load` after a run, and a test that changes the task with `stored` assigns the
// result back.
class TriageTools : public testing::ToolServerTest {
  protected:
    TriageTools() {
        project = add_repo();
        task = new_task(project.id, "Export orders");
        // The job holds copies of both ids, so it stays right when a test assigns `task` again
        // after a change to the same task.
        job = models::Job{.project_id = project.id, .task_id = task.id, .kind = models::JobKind::Triage};
        done = std::make_shared<std::atomic<bool>>(false);
        // Starts out empty. The feedback test fills it in before it calls the item tools.
        shown_until = std::make_shared<runner::Guarded<std::optional<models::Timestamp>>>();
    }

    // Each call builds a new server over the same job, flags and counter. The callback captures
    // `this` and the engine handle doesn't own the engine, so the server mustn't be used once the
    // fixture is gone.
    std::shared_ptr<protocol::ToolServer> server() {
        return triage_server(
            shared_engine(), job, done, [this] { ++progressed; }, shown_until);
    }

    // A task of the project with the id and creation time given, saved as it is.
    models::Task task_with_id(std::string_view uuid, models::Timestamp created, std::string title,
                              TaskStage stage = TaskStage::Backlog) {
        // `new_task` chooses an id of its own, so the task is made the usual way, its file is
        // removed, and the same task is saved again under the id that the test needs.
        models::Task made = new_task(project.id, std::move(title));
        auto writer = files->writer();
        // Throws because a gtest ASSERT can only be used in a function that returns void, and this
        // one returns the task.
        if (!writer) throw std::runtime_error(writer.error().text());
        // The first file goes, so the project holds only the task with the chosen id.
        std::filesystem::remove(files->task_file(project.id, made.id));
        auto id = models::TaskId::parse(uuid);
        if (!id) throw std::runtime_error(id.error());
        // Saving the task directly lets a test start with one that is already Done, without taking
        // it through the stages between.
        made.id = *id;
        made.created_at = created;
        made.stage = stage;
        if (auto saved = (*writer)->save_task(made); !saved) throw std::runtime_error(saved.error().text());
        return made;
    }

    // The form in which the server's refusals name the task.
    std::string short_id() const { return task.id.short_form(); }

    models::Project project;
    models::Task task;
    models::Job job;
    SharedFlag done;
    ShownUntil shown_until;
    // How many times the server has run the progress callback.
    int progressed = 0;
};

TEST_F(TriageTools, ListsItsTenToolsInOrderWithTheirSchemas) {
    Json out = drive(server(), Json::array({Json{{"list", true}}}));
    EXPECT_EQ(out["server"]["name"], "tolvane");
    EXPECT_EQ(out["instructions"],
              "Tools for reporting back to Tolvane, the task board running this session.");
    const Json& tools = out["steps"][0]["tools"];
    std::vector<std::string> names;
    for (const auto& tool : tools) names.push_back(tool["name"]);
    // The order counts as well as the names: the checks below pick tools by position, with
    // `suggest_task` at 0, `estimate_size` at 4 and `ask_user` at 9. A tool added in the middle
    // moves all those after it.
    EXPECT_EQ(names,
              (std::vector<std::string>{"suggest_task", "suggest_update", "suggest_covered",
                                        "suggest_designs", "estimate_size", "suggest_dependent",
                                        "withdraw_suggestion", "complete_item", "skip_item", "ask_user"}));
    // An ASSERT, since the loop below indexes a const JSON array, which isn't checked for going
    // past the end.
    ASSERT_EQ(tools.size(), 10u);
    EXPECT_EQ(tools[0]["description"],
              "Suggest a new task for the user to accept or dismiss: part of this task split out, or related "
              "work you found. Call it once for each task.");
    EXPECT_EQ(tools[4]["description"],
              "Say roughly how big the task is, by the plan steps it would take: small (one), medium (two to "
              "four), large (five to ten) or too big (more than ten).");
    EXPECT_EQ(tools[1]["description"], SUGGEST_UPDATE_DESCRIPTION);
    EXPECT_EQ(tools[2]["description"], SUGGEST_COVERED_DESCRIPTION);
    EXPECT_EQ(tools[3]["description"], SUGGEST_DESIGNS_DESCRIPTION);
    EXPECT_EQ(tools[5]["description"], SUGGEST_DEPENDENT_DESCRIPTION);
    EXPECT_EQ(tools[6]["description"], WITHDRAW_SUGGESTION_DESCRIPTION);
    // The item tools speak of suggestions here, not of a plan.
    EXPECT_EQ(
        tools[7]["description"],
        "Check off an item of the user's feedback (such as F1) once your suggestions take it in, with a "
        "short reply saying how; the user reads it beside their comment.");
    EXPECT_EQ(
        tools[8]["description"],
        "Skip an item of the user's feedback (such as F1) that shouldn't change your triage, saying why; "
        "the user sees your reason.");
    EXPECT_EQ(tools[9]["description"], ASK_USER_DESCRIPTION);

    // What one tool's schema has to hold. Both lists are compared in order, so an argument that
    // moves fails the test just as a missing one does.
    struct Expected {
        std::string title;
        std::vector<std::string> properties;
        Json required;
    };
    // Row `i` describes tool `i`, so the rows must follow the order of the names above.
    std::vector<Expected> schemas = {
        {"SuggestTask",
         {"title", "description", "priority", "depends_on", "this_task_depends_on_it", "after_suggestions",
          "reason"},
         {"title", "description", "reason"}},
        {"SuggestUpdate", {"title", "description", "priority", "depends_on", "reason"}, {"reason"}},
        {"SuggestCovered", {"task", "reason"}, {"task", "reason"}},
        {"SuggestDesigns", {"reason"}, {"reason"}},
        {"EstimateSize", {"size"}, {"size"}},
        {"SuggestDependent", {"task", "reason"}, {"task", "reason"}},
        {"WithdrawSuggestion", {"number"}, {"number"}},
        {"CompleteItem", {"item", "reply", "steps"}, {"item"}},
        {"SkipItem", {"item", "reason"}, {"item", "reason"}},
        {"AskUser", {"question", "options", "pick"}, {"question"}},
    };
    for (std::size_t i = 0; i < schemas.size(); ++i) {
        const Json& schema = tools[i]["inputSchema"];
        EXPECT_EQ(schema["$schema"], "https://json-schema.org/draft/2020-12/schema") << i;
        EXPECT_EQ(schema["title"], schemas[i].title);
        EXPECT_EQ(schema["type"], "object") << i;
        EXPECT_EQ(keys(schema["properties"]), schemas[i].properties) << schemas[i].title;
        EXPECT_EQ(schema["required"], schemas[i].required) << schemas[i].title;
        EXPECT_FALSE(tools[i].contains("outputSchema")) << i;
    }
    const Json& suggest = tools[0]["inputSchema"];
    EXPECT_EQ(suggest["description"], "Arguments of `suggest_task`");
    EXPECT_EQ(suggest["properties"]["depends_on"]["default"], Json::array());
    EXPECT_EQ(suggest["properties"]["this_task_depends_on_it"]["default"], false);
    EXPECT_EQ(suggest["properties"]["after_suggestions"]["default"], Json::array());
    // `priority` can be left out too, but the schema gives no default for it. The handler settles
    // it: a new task suggested without a priority is recorded as Medium.
    EXPECT_FALSE(suggest["properties"]["priority"].contains("default"));
    EXPECT_EQ(suggest["properties"]["reason"]["description"], "Why you suggest it, in a sentence or two");
    EXPECT_EQ(tools[4]["inputSchema"]["properties"]["size"]["description"],
              "\"small\" (one plan step), \"medium\" (two to four), \"large\" (five to ten) or \"too big\"\n"
              "(more than ten, so it should be split)");
    // Zero fits the schema, so it reaches the handler, which answers that there's no such
    // suggestion. A number of -1 doesn't get that far and is a protocol error.
    EXPECT_EQ(tools[6]["inputSchema"]["properties"]["number"]["minimum"], 0);
    EXPECT_EQ(tools[9]["inputSchema"]["$defs"]["ProposedOption"]["required"], Json::array({"label"}));
}

TEST_F(TriageTools, ArgumentsThatDontFitAreProtocolErrorsAndChangeNothing) {
    std::string before = task_file(task);
    // In turn: a required argument missing, a number below the minimum, a number where a string
    // belongs, and a tool that doesn't exist. None of them gets as far as a handler, whose own
    // refusals come back as ordinary replies such as "Not recorded: ...".
    Json out = drive(server(), Json::array({
                                   call("suggest_task", {{"title", "A"}, {"description", "B"}}),
                                   call("withdraw_suggestion", {{"number", -1}}),
                                   call("estimate_size", {{"size", 3}}),
                                   call("no_such_tool", Json::object()),
                               }));
    const Json& s = out["steps"];
    EXPECT_EQ(s[0]["error"]["code"], protocol::INTERNAL_ERROR);
    EXPECT_EQ(s[0]["error"]["data"], "missing field `reason`");
    EXPECT_EQ(s[1]["error"]["code"], protocol::INTERNAL_ERROR);
    EXPECT_EQ(s[2]["error"]["code"], protocol::INTERNAL_ERROR);
    EXPECT_EQ(s[2]["error"]["data"], "field `size`: invalid type: integer `3`, expected a string");
    // An unknown tool has a code of its own, unlike arguments that don't fit a known one.
    EXPECT_EQ(s[3]["error"]["code"], protocol::INVALID_PARAMS);

    EXPECT_EQ(task_file(task), before);
}

TEST_F(TriageTools, TaskNamesResolveByTheirIdsOpeningCharacters) {
    // Two tasks whose ids share their first eight digits: the one made first is the one named.
    auto later = task_with_id("abcdef12-0000-4000-8000-000000000001", at(20s), "Later");
    // Made second but dated first, at 10s against 20s. The shared opening `abcdef12` therefore has
    // to be settled by creation time: the order of saving and the order of the ids (0000 sorts
    // before ffff) would both pick the other task.
    auto earlier = task_with_id("abcdef12-ffff-4000-8000-000000000002", at(10s), "Earlier");
    // Either `names` holds the task that the name stands for, or the name is refused and
    // `refused_as` is how the message quotes it, trimmed and without its `task-` prefix.
    struct Case {
        std::string name;
        std::optional<models::TaskId> names;  // none: refused
        std::string refused_as = {};
    };
    // Spaces around a name and repeated `task-` prefixes come off first. What's left has to open
    // an id with eight characters or more: `abcdef12` is enough, while the seven of `abcdef1` are
    // refused though they open both ids. Case matters, so `ABCDEF12` finds nothing. A longer
    // opening such as `abcdef12-ffff` fits one task only, and then the dates play no part.
    std::vector<Case> cases = {
        {"abcdef12", earlier.id},
        {"  abcdef12  ", earlier.id},
        {"task-task-abcdef12", earlier.id},
        {"abcdef12-0000-4000-8000-000000000001", later.id},
        {"task-abcdef12-ffff", earlier.id},
        {"abcdef1", std::nullopt, "abcdef1"},
        {"ABCDEF12", std::nullopt, "ABCDEF12"},
        {"task-", std::nullopt, ""},
        {" task-12345678 ", std::nullopt, "12345678"},
    };
    for (const auto& c : cases) {
        auto resolved = resolve_tasks(*engine, job, {c.name});
        if (c.names) {
            ASSERT_TRUE(resolved) << c.name << ": " << resolved.error();
            EXPECT_EQ(*resolved, std::vector<models::TaskId>{*c.names}) << c.name;
        } else {
            ASSERT_FALSE(resolved) << c.name;
            EXPECT_EQ(resolved.error(), fmt::format("there's no task {} in this project", c.refused_as));
        }
    }
    // One id per name, in order, a task named twice listed twice; the first failure ends it all.
    auto several = resolve_tasks(*engine, job, {"abcdef12-0000", task.id.to_string(), "abcdef12-0000"});
    ASSERT_TRUE(several);
    EXPECT_EQ(*several, (std::vector<models::TaskId>{later.id, task.id, later.id}));
    // `0` is no good either, but the message names only `ffffffff`, the first that fails. The id
    // already found for `abcdef12` isn't returned.
    auto failing = resolve_tasks(*engine, job, {"abcdef12", "ffffffff", "0"});
    ASSERT_FALSE(failing);
    EXPECT_EQ(failing.error(), "there's no task ffffffff in this project");
}

TEST_F(TriageTools, NewTasksAreSuggestedWithTheirPriorityAndDependencies) {
    auto other = new_task(project.id, "Orders page");
    std::string other_ref = other.id.short_form();
    // Seven calls, of which four are recorded. The fourth, fifth and sixth are refused for a
    // priority, a task and a reason, and a refusal uses up no number, so the seventh call becomes
    // suggestion 4.
    Json out = drive(
        server(),
        Json::array({
            call("suggest_task",
                 {{"title", "Split out CSV"}, {"description", "The CSV part"}, {"reason", "Smaller"}}),
            call("suggest_task", {{"title", "B"},
                                  {"description", "d"},
                                  {"priority", "HIGH"},
                                  {"depends_on", Json::array({" task-" + other_ref + " "})},
                                  {"this_task_depends_on_it", true},
                                  {"after_suggestions", {1}},
                                  {"reason", "Smaller"}}),
            call("suggest_task", {{"title", "C"}, {"description", "d"}, {"priority", "3"}, {"reason", "c"}}),
            call("suggest_task",
                 {{"title", "D"}, {"description", "d"}, {"priority", " high"}, {"reason", "d"}}),
            call("suggest_task", {{"title", "E"},
                                  {"description", "d"},
                                  {"depends_on", Json::array({"1234567"})},
                                  {"reason", "e"}}),
            call("suggest_task", {{"title", "F"}, {"description", "d"}, {"reason", "   "}}),
            call("suggest_task",
                 {{"title", "G"}, {"description", "d"}, {"null", 1}, {"priority", nullptr}, {"reason", "g"}}),
        }));
    const Json& s = out["steps"];
    EXPECT_EQ(reply(s[0]),
              "Your suggestion has been recorded as suggestion 1, for the user to accept or dismiss.");
    // The same reason again a moment later is a suggestion of its own.
    EXPECT_EQ(reply(s[1]),
              "Your suggestion has been recorded as suggestion 2, for the user to accept or dismiss.");
    EXPECT_EQ(reply(s[2]),
              "Your suggestion has been recorded as suggestion 3, for the user to accept or dismiss.");
    // Priorities match in any case, as `HIGH` shows, but they aren't trimmed: one leading space is
    // enough for a refusal. Task names are trimmed, as the reference in the second call shows.
    EXPECT_EQ(reply(s[3]),
              "Not recorded: unknown priority \" high\" (expected low, medium, high, critical or 1-4)");
    EXPECT_EQ(reply(s[4]), "Not recorded: there's no task 1234567 in this project");
    EXPECT_EQ(reply(s[5]), "Not recorded: the reason can't be blank");
    // A null priority counts as one left out, and the unknown argument called `null` is ignored.
    EXPECT_EQ(reply(s[6]),
              "Your suggestion has been recorded as suggestion 4, for the user to accept or dismiss.");

    auto saved = load(task);
    // An ASSERT, because the checks below index the list without looking at its size.
    ASSERT_EQ(saved.suggestions.size(), 4u);
    auto new_task_of = [&](std::size_t i) {
        // `std::get` throws if the suggestion is of another kind, which fails the test, so each
        // use checks the kind too.
        return std::get<models::SuggestNewTask>(saved.suggestions[i].change.value);
    };
    EXPECT_EQ(new_task_of(0).title, "Split out CSV");
    EXPECT_EQ(new_task_of(0).priority, models::Priority::Medium);
    EXPECT_EQ(new_task_of(1).priority, models::Priority::High);
    EXPECT_EQ(new_task_of(1).dependencies, std::vector<models::TaskId>{other.id});
    EXPECT_TRUE(new_task_of(1).blocks_this);
    // `after` holds suggestion numbers, which count from 1, while the list is indexed from 0:
    // number 1 here is `suggestions[0]`.
    EXPECT_EQ(new_task_of(1).after, std::vector<std::uint64_t>{1});
    // Sent as "3". On the scale of 1 to 4 that runs from low to critical, 3 is high.
    EXPECT_EQ(new_task_of(2).priority, models::Priority::High);
    EXPECT_EQ(new_task_of(3).priority, models::Priority::Medium);
    EXPECT_EQ(saved.suggestions[1].reason, "Smaller");
    // Both were given the reason "Smaller", and their times must still differ.
    EXPECT_NE(saved.suggestions[0].suggested_at, saved.suggestions[1].suggested_at);
}

TEST_F(TriageTools, CallsSentTogetherAreRecordedOneAfterTheOther) {
    // All four calls carry the same arguments, so the number in the reply is all that tells them
    // apart.
    Json same = {{"title", "Split out CSV"}, {"description", "d"}, {"reason", "Smaller"}};
    Json together = Json::array();
    for (int i = 0; i < 4; ++i) together.push_back(call("suggest_task", same));
    // A single step that holds all four calls. As four separate steps they would be sent in turn,
    // and the test would prove nothing about calls that overlap.
    Json out = drive(server(), Json::array({Json{{"together", together}}}));
    // Each call finds only its own suggestion, however close together they came.
    std::set<std::string> replies;
    // A set, since it doesn't matter which call gets which number. If two calls reported the same
    // number, the set would hold fewer than four replies and the comparison would fail.
    for (const auto& answer : out["steps"][0]["together"]) replies.insert(reply(answer));
    std::set<std::string> expected;
    for (int n = 1; n <= 4; ++n)
        expected.insert(fmt::format(
            "Your suggestion has been recorded as suggestion {}, for the user to accept or dismiss.", n));
    EXPECT_EQ(replies, expected);
    EXPECT_EQ(load(task).suggestions.size(), 4u);
}

TEST_F(TriageTools, UpdatesAreRecordedOnePartAtATime) {
    auto first = new_task(project.id, "First");
    auto second = new_task(project.id, "Second");
    // Two dependencies to begin with, so that naming both again changes nothing and an empty list
    // has something to take away.
    task = stored(task, [&](models::Task& t) { t.dependencies = {first.id, second.id}; });
    auto ref = [](const models::Task& t) { return t.id.short_form(); };
    // Each change gets a number of its own, so a call with a title and a priority takes 1 and 2.
    // The next call changes nothing and takes none, which leaves 3 for the third and 4 and 5 for
    // the two dependencies dropped by the fourth.
    Json out =
        drive(server(),
              Json::array({
                  call("suggest_update",
                       {{"title", "Export orders as CSV"}, {"priority", "critical"}, {"reason", "Clearer"}}),
                  call("suggest_update", {{"depends_on", {ref(first), ref(second)}}, {"reason", "Same"}}),
                  call("suggest_update", {{"title", "Export orders"}, {"reason", "Same title"}}),
                  call("suggest_update", {{"depends_on", Json::array()}, {"reason", "Needs none"}}),
                  call("suggest_update", {{"depends_on", nullptr}, {"priority", "urgent"}, {"reason", "x"}}),
              }));
    const Json& s = out["steps"];
    EXPECT_EQ(
        reply(s[0]),
        "Your suggestion has been recorded as suggestions 1 to 2, one for each change it makes, for the "
        "user to accept or dismiss each.");
    EXPECT_EQ(reply(s[1]), "Not recorded: the suggestion doesn't change anything");
    // This is the title the task already has, yet it's recorded: it differs from the one that
    // suggestion 1, still open, proposes.
    EXPECT_EQ(reply(s[2]),
              "Your suggestion has been recorded as suggestion 3, for the user to accept or dismiss.");
    EXPECT_EQ(
        reply(s[3]),
        "Your suggestion has been recorded as suggestions 4 to 5, one for each change it makes, for the "
        "user to accept or dismiss each.");
    // The null `depends_on` isn't a type error. The call gets as far as the handler, which refuses
    // it for its priority.
    EXPECT_EQ(reply(s[4]),
              "Not recorded: unknown priority \"urgent\" (expected low, medium, high, critical or 1-4)");
    auto saved = load(task);
    ASSERT_EQ(saved.suggestions.size(), 5u);
    // An empty `depends_on` differs from one left out: it proposes to drop every dependency, with
    // one suggestion for each, in the order the task lists them.
    EXPECT_EQ(std::get<models::SuggestStopsWaitingOn>(saved.suggestions[3].change.value).task, first.id);
    EXPECT_EQ(std::get<models::SuggestStopsWaitingOn>(saved.suggestions[4].change.value).task, second.id);
}

TEST_F(TriageTools, CoveredDependentAndDesignsSuggestions) {
    // The two ids share their first eight digits and this task is the older, so plain `0badc0de`
    // means the finished one. The open task has to be named by the longer `0badc0de-1111`.
    auto finished =
        task_with_id("0badc0de-0000-4000-8000-000000000001", at(5s), "Old export", TaskStage::Done);
    auto open = task_with_id("0badc0de-1111-4000-8000-000000000002", at(6s), "Orders page");
    Json out =
        drive(server(), Json::array({
                            call("suggest_covered", {{"task", "0badc0de-1111"}, {"reason", "It did"}}),
                            call("suggest_covered", {{"task", "0badc0de"}, {"reason", "It did"}}),
                            call("suggest_dependent", {{"task", "0badc0de-1111"}, {"reason", "Needs it"}}),
                            call("suggest_dependent", {{"task", "0badc0de-2"}, {"reason", "Needs it"}}),
                            call("suggest_designs", {{"reason", "A new dialog"}}),
                            call("suggest_designs", {{"reason", "Again"}}),
                        }));
    const Json& s = out["steps"];
    // Being covered needs a task that is Done. The refusal takes no number, so the next call gets
    // suggestion 1.
    EXPECT_EQ(reply(s[0]),
              fmt::format("Not recorded: task {} isn't finished, so it doesn't cover this one yet",
                          open.id.short_form()));
    EXPECT_EQ(reply(s[1]),
              "Your suggestion has been recorded as suggestion 1, for the user to accept or dismiss.");
    EXPECT_EQ(reply(s[2]),
              "Your suggestion has been recorded as suggestion 2, for the user to accept or dismiss.");
    // `0badc0de-2` is long enough, but neither id goes on with a 2.
    EXPECT_EQ(reply(s[3]), "Not recorded: there's no task 0badc0de-2 in this project");
    EXPECT_EQ(reply(s[4]),
              "Your suggestion has been recorded as suggestion 3, for the user to accept or dismiss.");
    // The reason is a new one, but the change is the same as that of suggestion 3, which is still
    // open. Once such a suggestion is withdrawn, the same change can be suggested again, as the
    // withdrawal test shows.
    EXPECT_EQ(reply(s[5]), "Not recorded: the suggestion doesn't change anything");
    auto saved = load(task);
    ASSERT_EQ(saved.suggestions.size(), 3u);
    // Compares the whole change, so both its kind and the task that the short name led to are
    // checked.
    EXPECT_EQ(saved.suggestions[0].change, (models::SuggestedChange{models::SuggestCovered{finished.id}}));
    EXPECT_EQ(saved.suggestions[1].change, (models::SuggestedChange{models::SuggestDependent{open.id}}));
    EXPECT_EQ(saved.suggestions[2].change, (models::SuggestedChange{models::SuggestNeedsDesigns{}}));
    EXPECT_EQ(saved.suggestions[2].reason, "A new dialog");
}

TEST_F(TriageTools, SizesAreSavedAndTooBigIsToldToSplit) {
    const std::string split =
        "Saved. A task this big should be split: suggest the parts with `suggest_task`.";
    struct Case {
        std::string size;
        std::string reply;
        std::optional<models::Size> saved;
    };
    // Case and the spaces around a size don't matter, and "too big" may be written with a space, a
    // hyphen or an underscore. `M` and `xl` are accepted as short forms.
    std::vector<Case> cases = {
        {"small", "Saved.", models::Size::Small},
        {" M ", "Saved.", models::Size::Medium},
        {"Too Big", split, models::Size::TooBig},
        {"too-big", split, models::Size::TooBig},
        {"TOO_BIG", split, models::Size::TooBig},
        {"xl", split, models::Size::TooBig},
        {"large", "Saved.", models::Size::Large},
        {"huge", "Not saved: no size \"huge\"; use small, medium, large or too big", models::Size::Large},
    };
    Json steps = Json::array();
    // The sizes go through one run on the same task, so each valid one overwrites the size before
    // it.
    for (const auto& c : cases) steps.push_back(call("estimate_size", {{"size", c.size}}));
    Json out = drive(server(), steps);
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(reply(out["steps"][i]), cases[i].reply) << cases[i].size;
    // The refused "huge" came last, so finding Large here shows that a refusal leaves the last
    // good size alone.
    EXPECT_EQ(load(task).estimate, models::Size::Large);
}

TEST_F(TriageTools, SuggestionsAreWithdrawnOnce) {
    // Only suggestion 1 exists when 0 and 2 are tried, so they fall just outside the range on
    // either side.
    Json out = drive(server(), Json::array({
                                   call("suggest_designs", {{"reason", "A new dialog"}}),
                                   call("withdraw_suggestion", {{"number", 0}}),
                                   call("withdraw_suggestion", {{"number", 2}}),
                                   call("withdraw_suggestion", {{"number", 1}}),
                                   call("withdraw_suggestion", {{"number", 1}}),
                                   // A withdrawn suggestion no longer stands in the way of the same one.
                                   call("suggest_designs", {{"reason", "A new dialog"}}),
                               }));
    const Json& s = out["steps"];
    EXPECT_EQ(reply(s[1]), fmt::format("Not withdrawn: task {} has no suggestion 0", short_id()));
    EXPECT_EQ(reply(s[2]), fmt::format("Not withdrawn: task {} has no suggestion 2", short_id()));
    EXPECT_EQ(reply(s[3]), "Suggestion 1 is withdrawn.");
    // A withdrawn suggestion keeps its place in the list. That's why a second try says it has been
    // dealt with, not that it's missing, and why the next suggestion is number 2.
    EXPECT_EQ(reply(s[4]),
              fmt::format("Not withdrawn: suggestion 1 on task {} has already been dealt with", short_id()));
    EXPECT_EQ(reply(s[5]),
              "Your suggestion has been recorded as suggestion 2, for the user to accept or dismiss.");
    auto saved = load(task);
    ASSERT_EQ(saved.suggestions.size(), 2u);
    EXPECT_TRUE(saved.suggestions[0].is_withdrawn());
    EXPECT_TRUE(saved.suggestions[1].is_open());
}

TEST_F(TriageTools, ANewTaskWaitsOnlyForEarlierNewTasks) {
    // Suggestion 1 is a new task and suggestion 2 a change of title. B asks to wait for the first
    // and C for the second.
    Json out =
        drive(server(), Json::array({
                            call("suggest_task", {{"title", "A"}, {"description", "d"}, {"reason", "a"}}),
                            call("suggest_update", {{"title", "Clearer"}, {"reason", "b"}}),
                            call("withdraw_suggestion", {{"number", 1}}),
                            call("suggest_task", {{"title", "B"},
                                                  {"description", "d"},
                                                  {"after_suggestions", Json::array({1})},
                                                  {"reason", "c"}}),
                            call("suggest_task", {{"title", "C"},
                                                  {"description", "d"},
                                                  {"after_suggestions", Json::array({2})},
                                                  {"reason", "d"}}),
                        }));
    const Json& s = out["steps"];
    // Suggestion 1 had been withdrawn by then, and B may still wait for it.
    EXPECT_EQ(reply(s[3]),
              "Your suggestion has been recorded as suggestion 3, for the user to accept or dismiss.");
    // Suggestion 2 is early enough but isn't a new task, so there would be nothing for C to wait
    // for.
    EXPECT_EQ(reply(s[4]), "Not recorded: suggestion 2 isn't an earlier new task of this triage to wait for");
    EXPECT_EQ(load(task).suggestions.size(), 3u);
}

TEST_F(TriageTools, EveryToolRefusesOnceTheTaskLeftTheBacklog) {
    // Changed in the store after the job was made, so the server still holds a job for a task that
    // has left the Backlog.
    task = stored(task, [](models::Task& t) { t.stage = TaskStage::Planning; });
    std::string before = task_file(task);
    std::string moved = fmt::format("task {} has moved on to Planning", short_id());
    // The stage is looked at before the rest of a call: there's no suggestion 1 to withdraw, and
    // the task is named as covering itself, yet both calls get the message about the stage. The
    // item tools and `ask_user` aren't called here.
    Json out =
        drive(server(), Json::array({
                            call("suggest_task", {{"title", "A"}, {"description", "B"}, {"reason", "r"}}),
                            call("suggest_update", {{"title", "A"}, {"reason", "r"}}),
                            call("suggest_covered", {{"task", task.id.short_form()}, {"reason", "r"}}),
                            call("suggest_designs", {{"reason", "r"}}),
                            call("estimate_size", {{"size", "small"}}),
                            call("suggest_dependent", {{"task", task.id.short_form()}, {"reason", "r"}}),
                            call("withdraw_suggestion", {{"number", 1}}),
                        }));
    const Json& s = out["steps"];
    // The reason is the same throughout. Only the opening words follow the tool: "Not saved" for a
    // size, "Not withdrawn" for a withdrawal and "Not recorded" for the rest.
    for (int i : {0, 1, 2, 3, 5}) EXPECT_EQ(reply(s[i]), "Not recorded: " + moved) << i;
    EXPECT_EQ(reply(s[4]), "Not saved: " + moved);
    EXPECT_EQ(reply(s[6]), "Not withdrawn: " + moved);
    EXPECT_EQ(task_file(task), before);
}

TEST_F(TriageTools, AnotherTasksFileThatCantBeReadDoesNotStopTheSuggestion) {
    // The damaged file stops only its own task: the project's other tasks are listed and suggested to.
    auto broken = new_task(project.id, "Broken");
    { std::ofstream(files->task_file(project.id, broken.id), std::ios::trunc) << "{ not json"; }
    // The stream in the block above is closed by now, so the damaged text is on disk before the
    // store reads the project.
    auto listed = engine->store().list_tasks(project.id);
    ASSERT_TRUE(listed) << listed.error().text();
    auto text =
        suggest_task(*engine, job, SuggestTask{.title = "A", .description = "B", .reason = "r"}, at(30s));
    // The handler is called directly, without the client. Its text only has to be something other
    // than a refusal; the count below shows that the suggestion was saved.
    EXPECT_FALSE(text.starts_with("Not recorded")) << text;
    EXPECT_EQ(load(task).suggestions.size(), 1u);
}

TEST_F(TriageTools, FeedbackIsCheckedOffInTriageWords) {
    // The tools name the items by their place, F1 and F2. `shown_until` is set below to the time
    // this batch was given, and with the two times equal the items can be checked off.
    models::Feedback batch{.stage = TaskStage::Backlog, .given_at = at(10s)};
    batch.items.push_back(models::WorkItem{.title = "Mention the import too"});
    batch.items.push_back(models::WorkItem{.title = "  Keep it small  "});
    task = stored(task, [&](models::Task& t) { t.feedback.push_back(batch); });
    *shown_until->lock() = at(10s);
    // The first call passes `steps`, which the shared schema allows. The second repeats it for an
    // item already finished, and the third writes F2 in lower case.
    Json out = drive(server(), Json::array({
                                   call("complete_item", {{"item", "F1"}, {"steps", {1, 2}}}),
                                   call("complete_item", {{"item", "F1"}}),
                                   call("skip_item", {{"item", "f2"}, {"reason", "It is small"}}),
                                   call("ask_user", {{"question", "Split it?"}}),
                               }));
    const Json& s = out["steps"];
    // Finishing an item names the next open one, with the spaces around its title trimmed.
    EXPECT_EQ(reply(s[0]), "F1 is checked off. Next is F2: Keep it small");
    EXPECT_EQ(reply(s[1]), "Not done: F1 is already finished");
    // Skipping finishes an item as much as completing it does, so nothing is left after F2.
    EXPECT_EQ(
        reply(s[2]),
        "F2 is skipped. That was the last of the feedback: end your turn once your suggestions are in.");
    EXPECT_EQ(
        reply(s[3]),
        "Your question has been sent to the user. End your turn now; you'll be started again with their "
        "answer.");
    // Four calls but a count of two, which matches the two items finished: the refused repeat and
    // the question add nothing.
    EXPECT_EQ(progressed, 2);
    // Neither finishing the feedback nor asking a question sets the flag. The replies ask the
    // agent in words to end its turn.
    EXPECT_FALSE(done->load());
    auto saved = load(task);
    // Steps belong to plans: the triage server drops them.
    EXPECT_TRUE(saved.feedback[0].items[0].steps.empty());
    // F1 was completed without a `reply`, so the item has none, not an empty one.
    EXPECT_FALSE(saved.feedback[0].items[0].reply.has_value());
    EXPECT_EQ(saved.feedback[0].items[1].reason, "It is small");
    EXPECT_EQ(saved.questions.size(), 1u);
}

}  // namespace
}  // namespace tolvane::agent::tools

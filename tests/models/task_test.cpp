/*
 * Checks how a task record is written to JSON and read back, and what its query methods answer for
 * a given stage, plan and feedback. The record tests start from a freshly made task or from JSON
 * text, change the object or its JSON, pass it through the readers and writers, and compare
 * objects, text or error messages. The query tests set fields directly and never touch JSON. Each
 * test builds its own task, so their order doesn't matter, but the stored-file test also needs the
 * fixture folder named by TOLVANE_TEST_FIXTURES.
 */
#include "models/task.hpp"

#include <gtest/gtest.h>

#include "read_whole.hpp"

namespace tolvane::models {
namespace {

// The parse result is dereferenced without a check, so pass only text that is known to parse.
Timestamp at(const char* text) {
    return *parse_timestamp(text);
}

// The id comes from TaskId::make while the project id, title, priority and time are fixed. Tests
// therefore compare a task with its own round trip, not with a second call of this function.
Task new_task() {
    return Task::make(TaskId::make(), *ProjectId::parse("0f8fad5b-d9cb-469f-a165-70867728950e"), "Add export",
                      "", Priority::High, {}, at("2024-05-01T10:00:00Z"));
}

// The result keeps the object's own iteration order, so comparing it as a vector checks the order
// of the keys as well as their presence. The list expected below isn't alphabetical, which works
// only because Json keeps keys as they were inserted.
std::vector<std::string> keys(const Json& json) {
    std::vector<std::string> out;
    for (const auto& [key, value] : json.items()) out.push_back(key);
    return out;
}

TEST(TaskRecord, ANewTaskIsWrittenWithExactlyItsAlwaysKeys) {
    auto task = new_task();
    // Optional parts that are unset, such as `starts` or `merge_problem`, must not appear here. A
    // new key that is written for every task has to be added to this list at the place where the
    // writer puts it.
    EXPECT_EQ(keys(to_json(task)), (std::vector<std::string>{"id",
                                                             "project_id",
                                                             "title",
                                                             "description",
                                                             "priority",
                                                             "created_at",
                                                             "updated_at",
                                                             "stage",
                                                             "stage_history",
                                                             "plan",
                                                             "check_results",
                                                             "worktree",
                                                             "dependencies",
                                                             "checks",
                                                             "triaged_at",
                                                             "revision_requested",
                                                             "agent_failure",
                                                             "retried_failure",
                                                             "questions",
                                                             "feedback",
                                                             "suggestions",
                                                             "conflict",
                                                             "setup",
                                                             "presented"}));
    auto text = write_pretty(to_json(task));
    auto back = read_text<Task>(text);
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, task);
    // Writing a second time catches what equality alone can miss: a field that the comparison
    // skips, or one that reads back equal but is written in another form.
    EXPECT_EQ(write_pretty(to_json(*back)), text);
}

TEST(TaskRecord, RequiredKeysAreReportedInTheirOrder) {
    struct Case {
        std::vector<const char*> drop;
        const char* error;  // empty: reads
    };
    // When several keys are missing, the error names the first one in the record's own order, not
    // in the order of `drop`: without `checks` and `dependencies` it is `dependencies`, and
    // without `stage` and `title` it is `title`. The first row shows that some keys that are
    // always written may still be absent on reading.
    const Case cases[] = {
        {{"presented", "questions", "feedback", "suggestions"}, ""},
        {{"checks", "dependencies"}, "missing field `dependencies`"},
        {{"checks"}, "missing field `checks`"},
        {{"stage", "title"}, "missing field `title`"},
        {{"stage_history"}, "missing field `stage_history`"},
        {{"check_results"}, "missing field `check_results`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto json = to_json(new_task());
        // Erasing from the JSON of a complete task makes the dropped keys the only fault in the
        // text.
        for (const char* key : c.drop) json.erase(key);
        auto read = read_text<Task>(write_compact(json));
        // Looks at the first character, so the empty string selects the branch where reading must
        // succeed.
        if (*c.error) {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error().text(), c.error);
        } else {
            ASSERT_TRUE(read.has_value()) << read.error().text();
        }
    }
    // A bare null is an error, not a task made of defaults.
    EXPECT_FALSE(read_text<Task>("null").has_value());
    auto json = to_json(new_task());
    auto doubled = write_compact(json);
    // A Json object holds one value per key, so a repeated key has to be spliced into the text.
    // The compact form ends with the closing brace, and size() - 1 puts the second title just
    // before it.
    doubled.insert(doubled.size() - 1, R"(,"title":"again")");
    ASSERT_FALSE(read_text<Task>(doubled).has_value());
    EXPECT_EQ(read_text<Task>(doubled).error().text(), "duplicate field `title`");
}

TEST(TaskRecord, FlagsCountersAndOlderFormsRead) {
    auto json = to_json(new_task());
    // A zero counter and a false flag are accepted when they are spelled out, and an unknown key
    // is skipped. None of the three is written again, as the checks on `written` show.
    json["restarts"] = 0;
    json["needs_designs"] = false;
    json["extra"] = {1, 2};
    // An object whose single key is the variant name, with null as its value, reads the same as
    // the plain string "first_tasks". Writing settles on the string.
    json["starts"] = Json{{"first_tasks", nullptr}};
    // A plain string is the older form of a merge problem. It is read as kind `other` with the
    // string as its text, and written back as an object.
    json["merge_problem"] = "the merge stopped";
    json["stage"] = "Implementing";
    auto task = read_text<Task>(write_compact(json));
    ASSERT_TRUE(task.has_value()) << task.error().text();
    EXPECT_EQ(task->starts, Starting::FirstTasks);
    EXPECT_EQ(task->stage, TaskStage::Building);
    ASSERT_TRUE(task->merge_problem.has_value());
    // Set on the object after reading, to show that a true flag is written where a false one is
    // left out.
    task->fixing_merge = true;
    auto written = to_json(*task);
    EXPECT_FALSE(written.contains("restarts"));
    EXPECT_FALSE(written.contains("needs_designs"));
    EXPECT_FALSE(written.contains("extra"));
    EXPECT_EQ(written["fixing_merge"], true);
    EXPECT_EQ(written["starts"], "first_tasks");
    EXPECT_EQ(write_compact(written["merge_problem"]), R"({"kind":"other","text":"the merge stopped"})");
    // The rest of `json` was read without error above, so the capital letters in `starts` are the
    // only thing that can make this fail.
    json["starts"] = "First_Tasks";
    EXPECT_FALSE(read_text<Task>(write_compact(json)).has_value());
}

TEST(TaskRecord, EveryOptionalPartRoundTrips) {
    // The values below are chosen to differ from those of a new task. A part left at its default
    // would compare equal even if its reader or writer were absent, so a new optional field needs
    // a non-default value here.
    auto task = new_task();
    task.stage = TaskStage::Building;
    task.stage_history = {{TaskStage::Backlog, TaskStage::Planning, at("2024-05-01T10:01:00Z")},
                          {TaskStage::Planning, TaskStage::Building, at("2024-05-01T10:02:00Z")}};
    task.plan = Plan::with_entries("Do it", {PlanEntry::detailed_step("One", "")});
    task.plan_seen = task.plan;
    task.dependencies = {TaskId::make()};
    task.estimate = Size::Large;
    task.needs_designs = true;
    task.starts = Starting::Project;
    task.plan_reviews = {{"Design critique", 1, at("2024-05-01T10:03:00Z"), "ok"}};
    task.revision_requested = "shorter";
    task.agent_failure = AgentFailure{TaskStage::Building, "boom", at("2024-05-01T10:04:00Z")};
    task.start_now = JobKind::Build;
    task.questions = {{TaskStage::Building, "Port?", {}, std::nullopt, at("2024-05-01T10:05:00Z")}};
    task.feedback = {{TaskStage::Building,
                      at("2024-05-01T10:06:00Z"),
                      std::nullopt,
                      {WorkItem::about("Fix", std::nullopt)}}};
    task.suggestions = {{{SuggestedChange::NeedsDesigns{}}, "why", at("2024-05-01T10:07:00Z")}};
    task.dismissed_findings = {{"review", at("2024-05-01T10:08:00Z"), 1}};
    task.conflict = Conflict{"abc", {"a.rs"}, at("2024-05-01T10:09:00Z")};
    task.setup_inputs = "cbf29ce484222325";
    task.checked = "old";
    task.judged = {{CheckId::make(), "mark"}};
    task.presented_text = {{"GET /", "the list", std::nullopt, at("2024-05-01T10:10:00Z")}};
    task.unshown = {{1, "no data", at("2024-05-01T10:11:00Z")}};
    task.build_summary = "Built";
    task.build_caveats = {"slow"};
    task.handovers = {{TaskStage::Planning, at("2024-05-01T10:12:00Z"), "Do it", {}, task.plan}};
    task.sessions = {{JobKind::Build, "s-1", at("2024-05-01T10:13:00Z"), 7}};
    task.services_reset_at = at("2024-05-01T10:14:00Z");
    task.restarts = 2;
    task.merge_commit = "def";
    task.merge_problem = MergeProblem{MergeProblem::ChecksFailed{{"lint"}}};
    task.merge_rebase = MergeRebase{MergeRebase::Onto{"abc"}};
    task.attachments = {{"a.png", 3, TaskStage::Backlog, std::nullopt, at("2024-05-01T10:15:00Z")}};
    auto back = read_text<Task>(write_pretty(to_json(task)));
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, task);
    // since() gives the time of the latest move in the history, here 10:02 for Planning to
    // Building. With no moves it falls back to the creation time, 10:00.
    EXPECT_EQ(task.since(), at("2024-05-01T10:02:00Z"));
    EXPECT_EQ(new_task().since(), at("2024-05-01T10:00:00Z"));
}

// A task written before its seldom-set parts were kept apart from it: each reads and writes back as it
// was, so keeping them apart changed no stored byte.
TEST(TaskRecord, StoredFileReadsAndWritesBackByteForByte) {
    const std::string path = std::string(TOLVANE_TEST_FIXTURES) + "/models/task.json";
    const auto read = tolvane::read_whole(path);
    // Stops on an unreadable or empty file and prints the path, so a wrong fixture folder isn't
    // mistaken for a parse error.
    ASSERT_TRUE(read.has_value() && !read->empty()) << path;
    const std::string& text = *read;
    auto task = read_text<Task>(text);
    ASSERT_TRUE(task.has_value()) << task.error().text();
    // The comparison is on raw text, so the fixture must be kept exactly as write_pretty lays it
    // out, including key order, spacing and line ends.
    EXPECT_EQ(write_pretty(to_json(*task)), text);
    // Every part kept apart is there, so the round trip covers each of their readers and writers.
    ASSERT_TRUE(task->plan && task->plan_seen && task->worktree && task->agent_failure &&
                task->retried_failure && task->conflict && task->setup && task->services_waiting &&
                task->merge_problem && task->merge_rebase);
    // The entries are indexed without a bounds check below, so the count is asserted first.
    ASSERT_EQ(task->plan->entries.size(), 5u);
    const WorkItem* done = task->plan->entries[1].step();
    const WorkItem* skipped = task->plan->entries[2].step();
    // step() hands back a pointer into the plan, so both are checked before they are dereferenced.
    ASSERT_TRUE(done && skipped);
    EXPECT_EQ(done->reply, std::string("Written, with its tests."));
    EXPECT_TRUE(std::holds_alternative<CodeAnchor>(*done->anchor));
    EXPECT_EQ(skipped->reason, std::string("The menu already has one."));
    ASSERT_TRUE(skipped->change.has_value());
    EXPECT_EQ(skipped->change->replacement, "Add a button");
    EXPECT_EQ(task->plan_seen->entries.size(), 4u);
    EXPECT_EQ(task->feedback.at(0).items.at(0).reply, std::string("Fixed."));
    // A copy is equal and apart: changing its plan leaves the first as it was.
    Task copy = *task;
    EXPECT_EQ(copy, *task);
    // Needs the second entry of the fixture's `plan_seen` to be a step with an anchor. Without an
    // anchor the reset would change nothing and the copy would still be equal.
    copy.plan_seen->entries[1].step()->anchor = std::nullopt;
    EXPECT_NE(copy, *task);
    EXPECT_TRUE(task->plan_seen->entries[1].step()->anchor.has_value());
}

// Items take the given statuses in order, and that order decides their feedback numbers. Each
// batch has the same time, so tests must tell batches apart by stage or position.
Feedback batch(TaskStage stage, std::vector<ItemStatus> statuses) {
    Feedback out{stage, at("2024-05-01T10:00:00Z")};
    for (auto status : statuses) {
        auto item = WorkItem::about("item", std::nullopt);
        item.status = status;
        out.items.push_back(item);
    }
    return out;
}

TEST(TaskQueries, OpenItemsNumberFeedbackOverEveryBatch) {
    auto task = new_task();
    task.stage = TaskStage::Building;
    // Numbers run on from batch to batch: F1 pending and F2 done in Planning, then F3 done, F4
    // pending and F5 in progress in Building. In Building the open ones are F4 and F5. F1 is
    // unfinished too, but belongs to another stage.
    task.feedback = {
        batch(TaskStage::Planning, {ItemStatus::Pending, ItemStatus::Done}),
        batch(TaskStage::Building, {ItemStatus::Done, ItemStatus::Pending, ItemStatus::InProgress})};
    auto step = [](ItemStatus status) {
        auto entry = PlanEntry::detailed_step("step", "");
        entry.step()->status = status;
        return entry;
    };
    // Step numbers skip headings, so the pending step is number 2 although it sits at index 2 of
    // the entries, where counting from one would make it the third.
    task.plan =
        Plan::with_entries("s", {step(ItemStatus::Done), PlanEntry::heading("H"), step(ItemStatus::Pending)});
    std::vector<std::string> ids;
    for (auto [id, item] : task.open_items()) ids.push_back(id.text());
    EXPECT_EQ(ids, (std::vector<std::string>{"F4", "F5", "2"}));

    // The first batch holds two items, so number 4 is the second item of the next batch. The
    // pointer must lead into the task itself, not to a copy, so that a change through it is kept.
    EXPECT_EQ(task.item_mut(ItemId::feedback_item(4)), &task.feedback[1].items[1]);
    EXPECT_EQ(task.item_mut(ItemId::step(2)), task.plan->entries[2].step());
    // Numbers start at 1, with five feedback items and two steps, so 0, 6 and step 3 match nothing
    // and give null.
    EXPECT_EQ(task.item_mut(ItemId::feedback_item(0)), nullptr);
    EXPECT_EQ(task.item_mut(ItemId::feedback_item(6)), nullptr);
    EXPECT_EQ(task.item_mut(ItemId::step(3)), nullptr);
    // Both batches hold unfinished items, yet only one is counted while the task is in Building.
    EXPECT_EQ(task.unapplied_feedback().size(), 1u);

    // In Planning the steps of the plan are no longer listed, and F1 keeps the number it has over
    // the whole feedback.
    task.stage = TaskStage::Planning;
    ids.clear();
    for (auto [id, item] : task.open_items()) ids.push_back(id.text());
    EXPECT_EQ(ids, (std::vector<std::string>{"F1"}));
}

TEST(TaskQueries, OpenQuestionIsOfTheCurrentStageAndUnanswered) {
    auto task = new_task();
    task.stage = TaskStage::Building;
    AgentQuestion earlier{TaskStage::Planning, "earlier", {}, std::nullopt, at("2024-05-01T10:00:00Z")};
    AgentQuestion answered{TaskStage::Building,        "answered", {}, std::nullopt,
                           at("2024-05-01T10:00:00Z"), "yes"};
    AgentQuestion open{TaskStage::Building, "open", {}, std::nullopt, at("2024-05-01T10:00:00Z")};
    // Each of the two fails one condition: `earlier` has no answer but is from Planning, and
    // `answered` is from Building but has its answer. So no question is open yet.
    task.questions = {earlier, answered};
    EXPECT_EQ(task.open_question(), nullptr);
    task.questions.push_back(open);
    ASSERT_NE(task.open_question(), nullptr);
    EXPECT_EQ(task.open_question()->question, "open");
}

TEST(TaskQueries, SizeFollowsTheStepsThenTheEstimate) {
    struct Case {
        std::size_t steps;
        std::optional<Size> size;
    };
    // The estimate is Large in each row, so Small for one step and Medium for four show that the
    // step count wins, and zero steps shows the estimate taking over. The rows sit on the limits:
    // four is Medium and five Large, ten is Large and eleven TooBig.
    const Case cases[] = {{0, Size::Large}, {1, Size::Small},  {4, Size::Medium},
                          {5, Size::Large}, {10, Size::Large}, {11, Size::TooBig}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        auto task = new_task();
        task.estimate = Size::Large;
        // The heading must not count. With it, a plan of ten steps has eleven entries and is still
        // Large.
        std::vector<PlanEntry> entries{PlanEntry::heading("H")};
        for (std::size_t i = 0; i < c.steps; ++i) entries.push_back(PlanEntry::detailed_step("s", ""));
        task.plan = Plan::with_entries("s", entries);
        EXPECT_EQ(task.size(), c.size);
    }
    EXPECT_EQ(new_task().size(), std::nullopt);
}

TEST(TaskQueries, OpenSettingsAreMarkedAndStillProposedInBuilding) {
    auto task = new_task();
    auto proposal = [](bool marked, SettingState state) {
        return ProposedSetting{
            SettingChange{SettingChange::Host{"h", true}}, "r", marked, false, nullptr, state};
    };
    task.plan = Plan::with_entries("s", {});
    // Results are positions counted from one. The second isn't marked and the third is already
    // applied, which leaves 1 and 4.
    task.plan->setting_changes = {proposal(true, SettingProposed{}), proposal(false, SettingProposed{}),
                                  proposal(true, SettingApplied{at("2024-05-01T10:00:00Z")}),
                                  proposal(true, SettingProposed{})};
    // The same plan yields nothing before the task is in Building.
    EXPECT_TRUE(task.open_settings().empty());
    task.stage = TaskStage::Building;
    EXPECT_EQ(task.open_settings(), (std::vector<std::uint64_t>{1, 4}));
}

}  // namespace
}  // namespace tolvane::models

namespace tolvane::models {
namespace {

TEST(TaskRecord, OlderAndLooserFormsAreSavedBackInTheStoredForm) {
    // The text leaves out keys a new task writes, such as `plan` and `worktree`, and they are
    // accepted as missing. The braces and capitals of the id, the +02:00 offsets and the old stage
    // name are all replaced on saving: 12:00:00.5+02:00 becomes 10:00:00.500Z.
    const char* text =
        R"({"id":"{3F2A9C10-0000-4000-8000-00000000000A}","project_id":"0f8fad5b-d9cb-469f-a165-70867728950e",
      "title":"t","description":"","priority":"Low","created_at":"2024-05-01T12:00:00+02:00",
      "updated_at":"2024-05-01T12:00:00.5+02:00","stage":"Implementing","stage_history":[],"check_results":{},
      "dependencies":[],"checks":[]})";
    auto task = read_text<Task>(text);
    ASSERT_TRUE(task.has_value()) << task.error().text();
    auto saved = to_json(*task);
    EXPECT_EQ(saved["id"], "3f2a9c10-0000-4000-8000-00000000000a");
    EXPECT_EQ(saved["stage"], "Building");
    EXPECT_EQ(saved["created_at"], "2024-05-01T10:00:00Z");
    EXPECT_EQ(saved["updated_at"], "2024-05-01T10:00:00.500Z");
    auto lower = to_json(*task);
    // The old name of the stage is understood, but the current name in another letter case is not.
    lower["stage"] = "building";
    EXPECT_FALSE(read_text<Task>(write_compact(lower)).has_value());
}

}  // namespace
}  // namespace tolvane::models

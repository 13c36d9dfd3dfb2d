/*
 * Drives a real engine over stored tasks to check how changes to a project's settings are
 * proposed, marked, applied, dropped and merged. A test stores a task whose plan carries changes,
 * calls the engine as the task's agent or as the user, then compares the returned task, the stored
 * one or the exact refusal sentence. Numbers handed to the engine count from 1, while the vectors
 * read back count from 0. Applied changes gather in the task's overlay, and merged_settings later
 * turns that overlay into project settings. Secret values take another path: they are held apart
 * from the task and must be there before a secret can be marked or merged.
 */
#include "engine/setting_changes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "engine/jobs_fixture.hpp"

namespace {

using tolvane::models::AppliedSetting;
using tolvane::models::JobKind;
using tolvane::models::ProposedSetting;
using tolvane::models::RequestedSetting;
using tolvane::models::SettingChange;
using tolvane::models::Task;
using tolvane::models::TaskStage;
using tolvane::testing::at;
namespace setting_changes = tolvane::engine::setting_changes;
using namespace std::chrono_literals;

// With `allowed` false the same host is named but not allowed, which the correction test uses as a
// different change to the same setting.
SettingChange host(std::string name, bool allowed = true) {
    return {SettingChange::Host{std::move(name), allowed}};
}
// With `remove` true the change takes the secret away, so it can be marked without any value being
// held.
SettingChange secret(std::string name, bool remove = false) {
    return {SettingChange::Secret{std::move(name), remove}};
}
SettingChange variable(std::string name, std::string value) {
    return {SettingChange::Variable{std::move(name), std::move(value)}};
}

// The fixed reason "needed" and base "before" let tests see whether both survive applying and
// correcting. The state keeps its default, which the tests read as still proposed.
ProposedSetting planned(SettingChange change, bool marked = true) {
    return ProposedSetting{
        .change = std::move(change), .reason = "needed", .marked = marked, .base = "before"};
}

// How a name that can't be a variable's is refused.
std::string options_sentence(const std::string& name) {
    // PORT is a well-formed name, so it gets a sentence of its own. Any other name is put in front
    // of the general one: "A=B" gives "A=B isn't an environment variable; ...", and an empty name
    // leaves the sentence starting with a space.
    if (name == "PORT") return "Tolvane sets PORT itself";
    return name + " isn't an environment variable; give one as NAME=value, the name letters, digits and _";
}

// The state is a variant, so this asks which alternative it holds; an applied or skipped change
// gives false.
bool proposed(const ProposedSetting& setting) {
    return std::holds_alternative<tolvane::models::SettingProposed>(setting.state);
}

// Adds to the jobs fixture a stored task with chosen changes, a build job that points at it, and a
// look at its held secrets. The engine works on the stored task, so the copy a test keeps goes
// stale after the first successful call; use load(task) for the current one.
class SettingChanges : public tolvane::testing::JobsTest {
  protected:
    // A task in `stage` whose plan proposes `changes`.
    Task planning(std::vector<ProposedSetting> changes, TaskStage stage = TaskStage::Building) {
        Task task = task_for(JobKind::Build);
        task.stage = stage;
        // The plan is dereferenced unchecked, so task_for has to give a build task that already
        // has one.
        task.plan->setting_changes = std::move(changes);
        // The task must be stored before any engine call, because those calls find it by its ids.
        put(task);
        return task;
    }
    // The job carries only ids and its kind. The task's stage isn't in it, so a test can move the
    // task on and still speak for the old agent.
    tolvane::models::Job build_job(const Task& task) const {
        return {.project_id = task.project_id, .task_id = task.id, .kind = JobKind::Build};
    }
    std::map<std::string, std::string> held(const Task& task) const {
        // The result is dereferenced unchecked, so call this only after hold_secret has succeeded
        // for the task.
        return engine->store().load_held_secrets(project.id, task.id)->values;
    }
};

// ---- Applying planned changes.

TEST_F(SettingChanges, AppliedPlannedChangesJoinTheOverlayWithTheirPlannedBase) {
    Task task =
        planning({planned(host("api.test")), planned(variable("MODE", "dev")), planned(host("x.test"))});
    // The numbers are given out of plan order on purpose: the overlay follows the order asked for,
    // so change 3 (x.test) comes first and change 1 second. Change 2 isn't named and has to stay
    // proposed.
    auto applied = engine->apply_planned_settings(build_job(task), {3, 1}, at(10s));
    ASSERT_TRUE(applied) << applied.error().text();
    const auto& changes = applied->plan->setting_changes;
    EXPECT_EQ(changes[0].state, tolvane::models::SettingState(tolvane::models::SettingApplied{at(10s)}));
    EXPECT_TRUE(proposed(changes[1]));
    ASSERT_EQ(applied->overlay.size(), 2u);
    // The base "before" comes from the planned change, and FromPlan keeps its number in the plan,
    // 3, not its place in the overlay, 0.
    EXPECT_EQ(applied->overlay[0], (AppliedSetting{.change = host("x.test"),
                                                   .base = "before",
                                                   .source = tolvane::models::FromPlan{3},
                                                   .at = at(10s)}));
    EXPECT_EQ(applied->overlay[1].source, tolvane::models::SettingSource(tolvane::models::FromPlan{1}));
    // The engine returns just what it stored, so callers needn't load the task again.
    EXPECT_EQ(load(task), *applied);
}

// A list of numbers is taken whole or not at all. Three of the cases begin with change 1, which
// could be applied by itself, and the unchanged task file shows that it wasn't.
TEST_F(SettingChanges, ARefusedNumberStoresNothingAndNamesTheFirstOffender) {
    Task task = planning({planned(host("api.test")), planned(host("b.test"), false)});
    // An empty list is accepted. The file is read after this call, so anything the call wrote is
    // already part of the comparison.
    ASSERT_TRUE(engine->apply_planned_settings(build_job(task), {}, at(1s)));
    const std::string before = task_file(task);
    struct Case {
        std::vector<std::uint64_t> numbers;
        std::string refusal;
    };
    // With two changes the valid numbers are 1 and 2, so 5 and 0 fall off either end. Change 2
    // exists but is unmarked. In {1, 1} the second mention is refused because the first already
    // counts as applied within the same call.
    for (const Case& c : std::vector<Case>{
             {{1, 5}, "there is no setting change 5; the plan has 2"},
             {{0}, "there is no setting change 0; the plan has 2"},
             {{1, 2},
              "the user didn't mark setting change 2; to ask for it, give it in `changes` with "
              "`needs_approval`"},
             {{1, 1}, "setting change 1 is applied or skipped already"},
         }) {
        auto applied = engine->apply_planned_settings(build_job(task), c.numbers, at(10s));
        ASSERT_FALSE(applied) << c.refusal;
        EXPECT_EQ(applied.error().text(), c.refusal);
        EXPECT_EQ(task_file(task), before);
    }
    // This succeeds only because the refused calls above left change 1 proposed; the repeat after
    // it is refused from the stored state.
    ASSERT_TRUE(engine->apply_planned_settings(build_job(task), {1}, at(20s)));
    auto twice = engine->apply_planned_settings(build_job(task), {1}, at(30s));
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.error().text(), "setting change 1 is applied or skipped already");
}

TEST_F(SettingChanges, AgentsOfAnotherStageOrWithoutAPlanAreRefused) {
    // A build job meets a task in Planning, so the refusal names the stage the task is in now. The
    // change itself is marked and could otherwise be applied.
    Task task = planning({planned(host("api.test"))}, TaskStage::Planning);
    auto moved = engine->apply_planned_settings(build_job(task), {1}, at(10s));
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().text(), fmt::format("task {} has moved on to Planning", task.id.short_form()));

    Task bare = task_for(JobKind::Build);
    // task_for supplies a plan, so it is taken away before the task is stored.
    bare.plan.reset();
    put(bare);
    auto no_plan = engine->apply_planned_settings(build_job(bare), {1}, at(10s));
    ASSERT_FALSE(no_plan);
    EXPECT_EQ(no_plan.error().text(), "the task has no plan; write one with `tolvane task plan set`");
}

// ---- Asking to drop planned changes.

TEST_F(SettingChanges, OneDropIsAskedInTheSingular) {
    Task task = planning({planned(host("api.test"))});
    // Each drop pairs a reason with a change number. The spaces around the reason are trimmed both
    // in the question's text and in the stored drop.
    auto asked = engine->ask_to_drop_settings(build_job(task), {{"  the mock covers it ", 1}}, at(10s));
    ASSERT_TRUE(asked) << asked.error().text();
    ASSERT_EQ(asked->questions.size(), 1u);
    const auto& q = asked->questions[0];
    // The sentence joins a description of the change to the reason with a colon; the caller
    // supplies only the reason and the number.
    EXPECT_EQ(q.question, "May I drop this setting change? Allow the host api.test: the mock covers it");
    ASSERT_EQ(q.options.size(), 2u);
    EXPECT_EQ(q.options[0].label, "Drop it");
    EXPECT_EQ(q.options[0].consequence, "Left out of this task, and of the project when it merges");
    EXPECT_EQ(q.options[1].label, "Keep it");
    EXPECT_EQ(q.options[1].consequence,
              "Still to apply: the agent applies them before it hands the work back");
    // Nothing is picked until the user answers, and the stage the question was asked in is kept
    // with it.
    EXPECT_EQ(q.pick, std::nullopt);
    EXPECT_EQ(q.stage, TaskStage::Building);
    EXPECT_EQ(q.asked_at, at(10s));
    EXPECT_EQ(q.drops, (std::vector<tolvane::models::SettingDrop>{{1, "the mock covers it"}}));

    // Answers count from 1, so 2 is options[1], "Keep it". Keeping changes nothing in the plan:
    // the setting is still to be applied.
    ASSERT_TRUE(engine->choose_answer(project.id, task.id, 2, at(20s)));
    EXPECT_TRUE(proposed(load(task).plan->setting_changes[0]));
}

// Three changes cover the three outcomes: 1 is dropped, 2 is applied before the answer comes, and
// 3 is left out of the question.
TEST_F(SettingChanges, DroppingSeveralSkipsOnlyThoseStillProposed) {
    Task task =
        planning({planned(host("a.test")), planned(variable("MODE", "dev")), planned(host("c.test"))});
    auto asked =
        engine->ask_to_drop_settings(build_job(task), {{"not needed", 1}, {"done another way", 2}}, at(10s));
    ASSERT_TRUE(asked) << asked.error().text();
    const auto& q = asked->questions[0];
    // Several drops share one question, parted by semicolons in the order given, and the option
    // labels turn to the plural.
    EXPECT_EQ(q.question,
              "May I drop these setting changes? Allow the host a.test: not needed; Variable MODE=dev: done "
              "another way");
    EXPECT_EQ(q.options[0].label, "Drop them");
    EXPECT_EQ(q.options[1].label, "Keep them");

    // Applied while the question waited: the answer leaves it applied.
    ASSERT_TRUE(engine->apply_planned_settings(build_job(task), {2}, at(15s)));
    ASSERT_TRUE(engine->choose_answer(project.id, task.id, 1, at(20s)));
    const auto changes = load(task).plan->setting_changes;
    // A skipped change keeps the reason from its own drop, here "not needed".
    EXPECT_EQ(changes[0].state, tolvane::models::SettingState(tolvane::models::SettingSkipped{"not needed"}));
    // The time is still 15s, that of applying, and not the 20s of the answer, so the answer didn't
    // touch this change.
    EXPECT_EQ(changes[1].state, tolvane::models::SettingState(tolvane::models::SettingApplied{at(15s)}));
    EXPECT_TRUE(proposed(changes[2]));
}

TEST_F(SettingChanges, DropRequestsAreRefusedBeforeAnythingIsAsked) {
    Task task = planning({planned(host("a.test")), planned(host("b.test"), false)});
    const std::string before = task_file(task);
    struct Case {
        std::vector<std::pair<std::string, std::uint64_t>> drops;
        std::string refusal;
    };
    // The second case has both a blank reason and a repeated number, and the blank reason is what
    // gets reported. The last two follow the same rules for numbers and marks as applying does.
    for (const Case& c : std::vector<Case>{
             {{}, "the setting changes can't be blank"},
             {{{"fine", 1}, {" \n", 1}}, "the reason can't be blank"},
             {{{"fine", 3}}, "there is no setting change 3; the plan has 2"},
             {{{"fine", 2}},
              "the user didn't mark setting change 2; to ask for it, give it in `changes` with "
              "`needs_approval`"},
         }) {
        auto asked = engine->ask_to_drop_settings(build_job(task), c.drops, at(10s));
        ASSERT_FALSE(asked) << c.refusal;
        EXPECT_EQ(asked.error().text(), c.refusal);
        EXPECT_EQ(task_file(task), before);
    }
    // A task has at most one question waiting, so a second request is refused even though it
    // equals the first.
    ASSERT_TRUE(engine->ask_to_drop_settings(build_job(task), {{"fine", 1}}, at(10s)));
    auto again = engine->ask_to_drop_settings(build_job(task), {{"fine", 1}}, at(11s));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(),
              fmt::format("task {} already has a question waiting for an answer", task.id.short_form()));
}

// ---- Asking for further changes, and the user's marks on them.

TEST_F(SettingChanges, RequestedChangesWaitInAQuestionForTheUsersMarks) {
    // The plan is empty because requested changes are kept in the question and not in the plan.
    Task task = planning({});
    auto blank = engine->ask_for_settings(build_job(task), "  ", {{.change = host("a.test")}}, at(10s));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().text(), "the reason can't be blank");
    auto none = engine->ask_for_settings(build_job(task), "the tests call the API", {}, at(10s));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "the setting changes can't be blank");

    // No entry sets a mark, since that is the user's part. The reason is trimmed and becomes the
    // question itself.
    auto asked = engine->ask_for_settings(
        build_job(task), " the tests call the API ",
        {{.change = host("api.test")}, {.change = secret("API_KEY")}, {.change = host("cdn.test")}}, at(10s));
    ASSERT_TRUE(asked) << asked.error().text();
    const auto& q = asked->questions[0];
    EXPECT_EQ(q.question, "the tests call the API");
    EXPECT_EQ(q.options[0].label, "Apply marked");
    EXPECT_EQ(q.options[0].consequence,
              "The marked changes apply to this task, and to the project when it merges");
    EXPECT_EQ(q.options[1].label, "Leave them out");
    EXPECT_EQ(q.options[1].consequence, "None of them is made; the agent works without them");
    EXPECT_EQ(q.settings.size(), 3u);

    // The valid numbers are 1 to 3, so 0 and 4 are the nearest ones outside. The 3 in the refusal
    // counts the question's settings.
    for (std::uint64_t number : {0u, 4u}) {
        auto marked = engine->mark_requested_setting(project.id, task.id, number, true, at(11s));
        ASSERT_FALSE(marked);
        EXPECT_EQ(marked.error().text(),
                  fmt::format("there is no setting change {}; the plan has 3", number));
    }
    // Number 2 is the secret API_KEY. It can be marked only once a value is held, and the same
    // call passes after hold_secret below.
    auto secret_first = engine->mark_requested_setting(project.id, task.id, 2, true, at(11s));
    ASSERT_FALSE(secret_first);
    EXPECT_EQ(secret_first.error().text(), "give the secret API_KEY's value first");
    ASSERT_TRUE(engine->hold_secret(project.id, task.id, "API_KEY", "k-123"));
    ASSERT_TRUE(engine->mark_requested_setting(project.id, task.id, 2, true, at(12s)));
    ASSERT_TRUE(engine->mark_requested_setting(project.id, task.id, 1, true, at(12s)));
    // A mark can be taken back while the question waits. Clearing the first leaves the secret's
    // mark, settings[1], as it was.
    auto unmarked = engine->mark_requested_setting(project.id, task.id, 1, false, at(13s));
    ASSERT_TRUE(unmarked);
    EXPECT_FALSE(unmarked->questions[0].settings[0].marked);
    EXPECT_TRUE(unmarked->questions[0].settings[1].marked);

    // Answering closes the question, and with it the time for marking: the next call finds no
    // waiting question.
    ASSERT_TRUE(engine->choose_answer(project.id, task.id, 1, at(20s)));
    auto after = engine->mark_requested_setting(project.id, task.id, 1, true, at(21s));
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().text(),
              fmt::format("task {} has no question waiting for an answer", task.id.short_form()));
}

// ---- Marking and correcting planned changes in Planning.

TEST_F(SettingChanges, APlannedSecretIsMarkedOnlyOnceItsValueIsHeld) {
    ProposedSetting key = planned(secret("API_KEY"), false);
    // An undecided change is one the user hasn't ruled on yet, which differs from a change left
    // unmarked by choice.
    key.undecided = true;
    Task task = planning({key, planned(secret("OLD_KEY", true), false)}, TaskStage::Planning);

    auto refused = engine->mark_setting_change(project.id, task.id, 1, true, at(10s));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "give the secret API_KEY's value first");
    // Leaving a secret out needs no value, and saying no is also a decision, so `undecided` is
    // cleared.
    auto unmarked = engine->mark_setting_change(project.id, task.id, 1, false, at(11s));
    ASSERT_TRUE(unmarked) << unmarked.error().text();
    EXPECT_FALSE(unmarked->plan->setting_changes[0].undecided);
    // OLD_KEY is to be removed, so it can be marked although no value was given for it.
    auto removal = engine->mark_setting_change(project.id, task.id, 2, true, at(12s));
    ASSERT_TRUE(removal) << removal.error().text();
    EXPECT_TRUE(removal->plan->setting_changes[1].marked);

    ASSERT_TRUE(engine->hold_secret(project.id, task.id, "API_KEY", "k-123"));
    // The same call that was refused at first passes now; the only difference that matters is the
    // held value.
    auto marked = engine->mark_setting_change(project.id, task.id, 1, true, at(13s));
    ASSERT_TRUE(marked) << marked.error().text();
    EXPECT_TRUE(marked->plan->setting_changes[0].marked);
    EXPECT_EQ(load(task), *marked);
}

// Two conditions guard a planned change: the task is in Planning, and its plan isn't approved.
// Each is broken in turn with the other rules met, then a number past the end is tried.
TEST_F(SettingChanges, PlannedChangesAreSettledOnlyInPlanningBeforeApproval) {
    Task building = planning({planned(host("a.test"))});
    // Even taking a mark away is refused once the task is building.
    auto in_building = engine->mark_setting_change(project.id, building.id, 1, false, at(10s));
    ASSERT_FALSE(in_building);
    EXPECT_EQ(in_building.error().text(), "plans can only be changed in Planning; the task is in Building");

    Task approved = planning({planned(host("a.test"))}, TaskStage::Planning);
    approved.plan->approved_at = at();
    // planning() has already stored the task without the approval, so it has to be stored again.
    put(approved);
    auto after_approval =
        engine->edit_setting_change(project.id, approved.id, 1, at(10s), host("a.test", false));
    ASSERT_FALSE(after_approval);
    EXPECT_EQ(after_approval.error().text(), "the plan is already approved");

    Task drafted = planning({planned(host("a.test"))}, TaskStage::Planning);
    auto beyond = engine->mark_setting_change(project.id, drafted.id, 2, true, at(10s));
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().text(), "there is no setting change 2; the plan has 1");
}

TEST_F(SettingChanges, ACorrectionMustChangeTheSameSetting) {
    // This change has no name, only words. What makes it the same setting is its kind, so its text
    // may be replaced freely, while a host stays the same setting only under the same name.
    ProposedSetting about = planned({SettingChange::About{"A shop"}});
    about.state = tolvane::models::SettingProposed{};
    Task task = planning({planned(host("a.test")), about}, TaskStage::Planning);

    auto other_host = engine->edit_setting_change(project.id, task.id, 1, at(10s), host("b.test"));
    ASSERT_FALSE(other_host);
    EXPECT_EQ(other_host.error().text(), "setting change 1 has to change the same setting it did");
    auto other_kind = engine->edit_setting_change(project.id, task.id, 2, at(10s), host("a.test"));
    ASSERT_FALSE(other_kind);
    EXPECT_EQ(other_kind.error().text(), "setting change 2 has to change the same setting it did");

    auto same_host = engine->edit_setting_change(project.id, task.id, 1, at(11s), host("a.test", false));
    ASSERT_TRUE(same_host) << same_host.error().text();
    EXPECT_EQ(same_host->plan->setting_changes[0].change, host("a.test", false));
    // A correction replaces the change alone; the reason and the base stay as planned.
    EXPECT_EQ(same_host->plan->setting_changes[0].reason, "needed");
    EXPECT_EQ(same_host->plan->setting_changes[0].base, "before");
    auto new_words =
        engine->edit_setting_change(project.id, task.id, 2, at(12s), {SettingChange::About{"Plants"}});
    ASSERT_TRUE(new_words) << new_words.error().text();
    EXPECT_EQ(new_words->plan->setting_changes[1].change, (SettingChange{SettingChange::About{"Plants"}}));
}

// ---- Held secrets.

TEST_F(SettingChanges, HeldValuesStayInTheOwnersFileAlone) {
    Task task = planning({});
    // Only an empty value counts as blank. The value of three spaces held below is accepted and
    // kept as given, since spaces can be part of a secret.
    auto empty = engine->hold_secret(project.id, task.id, "API_KEY", "");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text(), "the secret's value can't be blank");
    // The name joins the environment of the project's programs, so it must be a variable's name.
    for (std::string name :
         {std::string(), std::string("A=B"), std::string("PORT"), std::string("A\0B", 3)}) {
        // The last name is built with its length, 3, so the zero byte stays inside it. Without the
        // length it would end at "A", a valid name, and the refusal would go untested.
        auto bad = engine->hold_secret(project.id, task.id, name, "value");
        ASSERT_FALSE(bad) << name;
        EXPECT_EQ(bad.error().text(), options_sentence(name));
    }
    const std::string before = task_file(task);
    ASSERT_TRUE(engine->hold_secret(project.id, task.id, "API_KEY", "first-value"));
    ASSERT_TRUE(engine->hold_secret(project.id, task.id, "SPACES", "   "));
    // Holding the same name again replaces the value, so the map below has two entries and not
    // three.
    ASSERT_TRUE(engine->hold_secret(project.id, task.id, "API_KEY", "second-value"));
    EXPECT_EQ(held(task),
              (std::map<std::string, std::string>{{"API_KEY", "second-value"}, {"SPACES", "   "}}));
    // The task file is byte for byte the same, so neither the values nor their names are written
    // to it.
    EXPECT_EQ(task_file(task), before);

    struct stat info {};
    ASSERT_EQ(::stat(files->held_secrets_file(project.id, task.id).c_str(), &info), 0);
    // The mask 077 picks the permission bits of group and others. A mode of 0600 gives 0 and
    // passes; 0640 would give 040 and fail.
    EXPECT_EQ(info.st_mode & 077, 0u);
}

// ---- What merging makes of a task's changes.

TEST_F(SettingChanges, MergedSettingsGiveHeldSecretsTheirValues) {
    Task task = planning({});
    auto project_now = *engine->store().load_project(project.id);
    // A variable of the secret's own name is already set, to see which of the two the merge keeps.
    project_now.env["API_KEY"] = "was a variable";
    // The overlay is set on this copy only. merged_settings is handed the project, the task and
    // the secrets directly, so nothing has to be stored first.
    task.overlay = {AppliedSetting{.change = host("api.test")}, AppliedSetting{.change = secret("API_KEY")}};

    // A value can be missing in two ways: no secrets are held at all, or some are but under
    // another name. Both give the same refusal.
    for (const auto& held : std::vector<std::optional<tolvane::models::Secrets>>{
             std::nullopt, tolvane::models::Secrets{{{"OTHER", "x"}}}}) {
        auto merged = setting_changes::merged_settings(project_now, task, held);
        ASSERT_FALSE(merged);
        EXPECT_EQ(merged.error().text(), "give the secret API_KEY's value first");
    }
    auto merged =
        setting_changes::merged_settings(project_now, task, tolvane::models::Secrets{{{"API_KEY", "k"}}});
    ASSERT_TRUE(merged) << merged.error().text();
    EXPECT_EQ(merged->secrets.values, (std::map<std::string, std::string>{{"API_KEY", "k"}}));
    // One name can't be both a variable and a secret after merging; the newer secret takes the
    // variable's place.
    EXPECT_FALSE(merged->env.contains("API_KEY"));
    EXPECT_EQ(merged->allowed_hosts, (std::vector<std::string>{"api.test"}));
    // The project passed in is untouched.
    EXPECT_EQ(project_now.env.at("API_KEY"), "was a variable");

    // A server change without a definition is a removal. The two changes before it still merge,
    // yet the one that can't be made refuses the whole result.
    task.overlay.push_back(AppliedSetting{.change = {SettingChange::Server{"db", std::nullopt}}});
    auto refused =
        setting_changes::merged_settings(project_now, task, tolvane::models::Secrets{{{"API_KEY", "k"}}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "Remove the server db can't be made: the project has no server \"db\" to remove");
}

}  // namespace

#include "snapshot/snapshot.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "engine/lease_sight.hpp"
#include "snapshot_fixture.hpp"
#include "support/git_repo.hpp"

namespace {

using namespace snapshot_test;
using namespace tolvane_board;
using namespace tolvane_board::snapshot;
namespace models = tolvane::models;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class Load : public StoreFixture {
  protected:
    BoardSnapshot load_ok(std::optional<ProjectId> chosen = {}, std::optional<TaskId> chosen_task = {},
                          Filter filter = {}, Timestamp now = t0 + 1h) {
        auto s = load(*store, chosen, chosen_task, filter, now, fresh());
        EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().text());
        return s ? std::move(*s) : BoardSnapshot{};
    }
    LeaseFresh fresh() {
        return [this](const models::Lease& lease) { return sight.fresh(lease); };
    }

    // The board's own steady clock, as its engine sees leases.
    std::chrono::steady_clock::time_point steady = std::chrono::steady_clock::time_point{} + 24h;
    tolvane::engine::LeaseSight sight{[this] { return steady; }};
};

TEST_F(Load, EmptyStore) {
    auto s = load_ok();
    EXPECT_TRUE(s.projects.empty());
    EXPECT_FALSE(s.project.has_value());
    EXPECT_TRUE(s.tree.rows.empty());
    EXPECT_EQ(s.tree.total, 0u);
    EXPECT_EQ(s.queue, queue::Queue{});
    EXPECT_FALSE(s.detail || s.settings || s.starting);
    EXPECT_EQ(s.agents, AgentCounts{});
    EXPECT_TRUE(s.stopped.empty() && s.merge_ended.empty() && s.mentions.empty());
}

TEST_F(Load, ChosenProjectFallsBackToTheFirst) {
    auto older = project("older", t0);
    auto newer = project("newer", t0 + 1min);
    save(newer);
    save(older);
    auto s = load_ok(ProjectId::make());
    EXPECT_EQ(s.project, older.id);
    ASSERT_EQ(s.projects.size(), 2u);
    EXPECT_EQ(s.projects[0].name, "older");
    EXPECT_EQ(load_ok(newer.id).project, newer.id);
}

TEST_F(Load, TwoProjectsCountEverythingButShowOne) {
    auto a = project("a", t0);
    auto b = project("b", t0 + 1min);
    save(a);
    save(b);
    auto a_task = in_stage(task(a, "A building"), TaskStage::Building);
    auto b_failed = in_stage(task(b, "B failed"), TaskStage::Merging);
    b_failed.agent_failure = models::AgentFailure{TaskStage::Merging, "conflicts", t0 + 2min};
    auto b_done =
        in_stage(in_stage(task(b, "B merged"), TaskStage::Merging, t0 + 2min), TaskStage::Done, t0 + 3min);
    b_done.merge_commit = "0123456789abcdef";
    auto b_done_without_history = task(b, "Done by hand");
    b_done_without_history.stage = TaskStage::Done;
    for (const auto& t : {a_task, b_failed, b_done, b_done_without_history}) save(t);

    auto s = load_ok(a.id);
    EXPECT_EQ(s.project, a.id);
    EXPECT_EQ(s.tree.total, 1u);
    EXPECT_EQ(s.settings->name, "a");
    EXPECT_EQ(s.agents.failed, 1u);
    ASSERT_EQ(s.stopped.size(), 1u);
    EXPECT_EQ(s.stopped[0].reason, "conflicts");
    EXPECT_TRUE(s.stopped[0].merging);
    ASSERT_EQ(s.merge_ended.size(), 1u);
    EXPECT_EQ(s.merge_ended[0].title, "B merged");
    EXPECT_EQ(s.merge_ended[0].commit, "0123456789abcdef");
    EXPECT_EQ(s.merge_ended[0].at, t0 + 3min);
    EXPECT_EQ(s.projects[0].waiting, 1u);  // the Building task waits on a merge
    EXPECT_EQ(s.projects[1].waiting, 1u);  // the stuck merge
    EXPECT_EQ(s.projects[1].open, 1u);
    EXPECT_THAT(s.mentions, ElementsAre(markdown::Mention{"A building", a_task.id, TaskStage::Building}));
}

// A lease runs while the board sees it renewed, and counts as pending once it stood unchanged past the
// lease window on the board's own clock, whatever its dates say (a jumped clock, another machine's).
TEST_F(Load, ALeaseRunsWhileItsRenewalsAreSeenWhateverItsDates) {
    auto p = project("p");
    save(p);
    auto t = task(p, "Triage me");
    save(t);
    auto now = t0 + 1h;
    auto status = [&](const BoardSnapshot& s) {
        return std::get<snapshot::TaskRow>(s.tree.rows.at(0).kind).card.status.text;
    };
    // Dated an hour ago: a clock jumped forward since the worker last renewed it.
    models::Lease lease{p.id, t.id, models::JobKind::Triage, models::WorkerId::make(), now - 65min, now - 1h};
    save(lease);
    auto s = load_ok(p.id, {}, {}, now);
    EXPECT_EQ(s.agents.running, 1u);
    EXPECT_EQ(status(s), "Triaging · 1h");

    steady += 61s;
    s = load_ok(p.id, {}, {}, now);
    EXPECT_EQ(s.agents.running, 0u);
    EXPECT_EQ(s.agents.pending, 1u);
    EXPECT_EQ(status(s), "Queued");

    // Renewed, with its heartbeat dated well ahead of this clock: running again.
    lease.beat += 1;
    lease.heartbeat = now + 1h;
    save(lease);
    s = load_ok(p.id, {}, {}, now);
    EXPECT_EQ(s.agents.running, 1u);
    steady += 61s;
    EXPECT_EQ(load_ok(p.id, {}, {}, now).agents.running, 0u) << "stale though dated ahead";
}

// A plan whose design critique failed is stuck on the critique and may still be approved; once approved
// the critique is dropped, so nothing shows it stuck beside the approved plan.
TEST_F(Load, APlanApprovedAheadOfItsFailedCritiqueIsNoLongerStuck) {
    auto p = project("p");
    save(p);
    auto t = in_stage(task(p, "Draw the cart"), TaskStage::Planning);
    t.plan = models::Plan::with_entries("Carts", {models::PlanEntry::detailed_step("Draw it", "")});
    t.plan->designs = {models::Design{"Cart", "", "cart"}};
    t.critique_due = true;
    t.agent_failure =
        models::AgentFailure{TaskStage::Planning, "the design critique stopped unexpectedly", t0};
    save(t);
    auto status = [](const BoardSnapshot& s) {
        return std::get<snapshot::TaskRow>(s.tree.rows.at(0).kind).card.status.text;
    };
    auto s = load_ok(p.id, t.id);
    EXPECT_EQ(status(s), "Stuck");
    ASSERT_TRUE(s.detail);
    for (const char* label : {"Approve plan", "Approve & start building"}) {
        auto action = std::find_if(s.detail->actions.begin(), s.detail->actions.end(),
                                   [&](const ActionView& a) { return a.label == label; });
        ASSERT_NE(action, s.detail->actions.end()) << label;
        EXPECT_EQ(action->disabled, std::nullopt) << label;
    }

    ASSERT_TRUE(t.approve_plan(t0 + 2h));
    save(t);
    s = load_ok(p.id, t.id);
    EXPECT_NE(status(s), "Stuck");
    EXPECT_FALSE(s.detail->agent);
    EXPECT_EQ(s.agents.failed, 0u);
}

TEST_F(Load, CancelledTaskHasNoCardButADetail) {
    auto p = project("p");
    save(p);
    auto gone = in_stage(task(p, "Gone"), TaskStage::Cancelled);
    save(gone);
    auto s = load_ok(p.id, gone.id);
    EXPECT_TRUE(s.tree.rows.empty());
    EXPECT_EQ(s.mentions.size(), 1u);
    ASSERT_TRUE(s.detail.has_value());
    EXPECT_EQ(s.detail->title, "Gone");
}

// A task file that can't be read keeps its place as a card that shows why; the other tasks, and other
// projects, load as ever.
TEST_F(Load, ATaskFileThatCantBeReadShowsItsDamageOnItsOwnCard) {
    auto p = project("p");
    save(p);
    auto sound = task(p, "Sound");
    auto damaged = task(p, "Damaged");
    save(sound);
    save(damaged);
    const auto file = store->task_file(p.id, damaged.id);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "{\"id\": ";

    auto s = load_ok(p.id);
    ASSERT_EQ(s.tree.rows.size(), 2u);
    std::vector<std::string> titles, statuses;
    for (const auto& row : s.tree.rows) {
        const auto& card = std::get<snapshot::TaskRow>(row.kind).card;
        titles.push_back(card.title);
        statuses.push_back(card.status.text);
    }
    EXPECT_THAT(titles, ::testing::UnorderedElementsAre(
                            "Sound", "Task " + damaged.id.short_form() + " can't be read"));
    const auto at = std::find(titles.begin(), titles.end(), "Sound") == titles.begin() ? 1 : 0;
    EXPECT_EQ(statuses[at], "Stuck");
    // Its detail says what is wrong with the file.
    auto chosen = load_ok(p.id, damaged.id);
    ASSERT_TRUE(chosen.detail.has_value());
    EXPECT_THAT(chosen.detail->description, HasSubstr("cannot parse " + file.string()));
}

TEST_F(Load, TaskOfAnotherProjectHasNoDetail) {
    auto a = project("a", t0);
    auto b = project("b", t0 + 1s);
    save(a);
    save(b);
    auto t = task(b, "In b");
    save(t);
    EXPECT_FALSE(load_ok(a.id, t.id).detail.has_value());
    EXPECT_TRUE(load_ok(b.id, t.id).detail.has_value());
}

TEST_F(Load, FilterNarrowsOnlyTheTree) {
    auto p = project("p");
    save(p);
    auto login = task(p, "Fix the login page");
    login.triaged_at = t0;
    auto other = task(p, "Other");
    other.triaged_at = t0;
    save(login);
    save(other);
    Filter f;
    f.search = "  LOGIN  ";
    auto s = load_ok(p.id, {}, f);
    ASSERT_EQ(s.tree.rows.size(), 1u);
    EXPECT_EQ(std::get<snapshot::TaskRow>(s.tree.rows[0].kind).card.title, "Fix the login page");
    EXPECT_EQ(s.tree.total, 2u);
    EXPECT_EQ(s.queue.ready.size(), 2u);
    f.search = "task-" + login.id.short_form().substr(0, 4);
    EXPECT_TRUE(load_ok(p.id, {}, f).tree.rows.empty());
}

TEST_F(Load, DamagedTaskFileLoadsAsACardNamingItAndIsLeftAlone) {
    auto p = project("p");
    save(p);
    auto t = task(p, "Fine");
    save(t);
    auto path = dir / "projects" / p.id.stored() / "tasks" / (t.id.stored() + ".json");
    { std::ofstream(path) << "{ not json"; }
    auto s = load(*store, p.id, t.id, {}, t0, fresh());
    ASSERT_TRUE(s.has_value()) << s.error().text();
    ASSERT_TRUE(s->detail.has_value());
    EXPECT_THAT(s->detail->description, HasSubstr(path.string()));
    std::ifstream in(path);
    std::string left((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(left, "{ not json");
}

TEST_F(Load, NoRepositoryMeansNoHead) {
    auto p = project("p");
    p.root_path = dir / "not-a-repo";
    save(p);
    auto s = load_ok(p.id);
    ASSERT_TRUE(s.settings.has_value());
    EXPECT_FALSE(s.settings->head.has_value());
}

TEST_F(Load, HeadOfARealRepository) {
    tolvane::testing::GitRepo repo;
    repo.write("README", "hello\n");
    repo.commit("First");
    auto p = project("p");
    p.root_path = repo.root();
    save(p);
    auto s = load_ok(p.id);
    ASSERT_TRUE(s.settings->head.has_value());
    EXPECT_EQ(s.settings->head->branch, "main");
    EXPECT_EQ(s.settings->head->subject, "First");
}

TEST_F(Load, ProjectSettings) {
    auto p = project("p");
    p.env = {{"B", "2"}, {"A", "1"}};
    p.secrets.values = {{"TOKEN", "s3cr3t-value"}};
    p.check_timeout = models::Duration{150, 0};
    auto review = models::CheckDefinition::make("review", models::CheckKind(models::CheckKind::Review{}));
    auto lint = models::CheckDefinition::make(
        "lint", models::CheckKind(models::CheckKind::Command{"npm", {"run", "lint"}}));
    p.default_checks = {review, lint};
    p.main_checks[lint.id] = models::CheckResult::Passed{t0, {}, "", {}};
    p.servers = {models::ServerDefinition{
        "web", "npm", {"run", "dev server"}, models::Readiness::Http{"/"}, {"API", "WS"}, false}};
    save(p);
    auto settings = *load_ok(p.id).settings;
    EXPECT_THAT(settings.variables, ElementsAre("A=1", "B=2"));
    EXPECT_THAT(settings.secrets, ElementsAre("TOKEN"));
    EXPECT_EQ(settings.check_timeout_minutes, 2u);
    EXPECT_EQ(settings.checks.size(), 2u);
    ASSERT_EQ(settings.main_checks.size(), 1u);
    EXPECT_TRUE(settings.main_checks[0].passed);
    ASSERT_EQ(settings.servers.size(), 1u);
    EXPECT_EQ(settings.servers[0].command, "npm run 'dev server'");
    EXPECT_EQ(settings.servers[0].ports, "API WS");
    EXPECT_EQ(settings.servers[0].ready_kind, ServerSetting::ReadyKind::Path);
    EXPECT_FALSE(settings.configured);
}

TEST(Starting, InterviewWithUndecidedDecisions) {
    auto p = project("p");
    auto t = in_stage(task(p, "Set it up"), TaskStage::Planning);
    t.starts = models::Starting::Project;
    t.plan = models::Plan::with_entries("x", {});
    auto decision = *models::Decision::make(
        "Which?", {models::DecisionOption::make("a", ""), models::DecisionOption::make("b", "")}, 1);
    t.plan->decisions = {decision, decision};
    std::vector<Task> tasks{t};
    auto view = starting_view(p, tasks);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->steps[0].state, StepState::Active);
    EXPECT_EQ(view->steps[0].note, "2 to decide");
    EXPECT_EQ(view->steps[1].state, StepState::Waiting);
    EXPECT_EQ(view->steps[2].state, StepState::Waiting);
    EXPECT_EQ(view->steps[3].state, StepState::Waiting);
    EXPECT_FALSE(view->steps[3].target.has_value());

    p.starting.hidden = true;
    EXPECT_FALSE(starting_view(p, tasks).has_value());
    p.starting.hidden = false;
    tasks[0].stage = TaskStage::Cancelled;
    EXPECT_FALSE(starting_view(p, tasks).has_value());
}

}  // namespace

namespace {

using namespace snapshot_test;
using namespace tolvane_board::snapshot;
namespace models = tolvane::models;

TEST(Starting, BuildAndFirstTasksSteps) {
    auto p = project("p");
    auto base = task(p, "Set it up");
    base.starts = models::Starting::Project;
    auto building = in_stage(base, TaskStage::Building);

    struct Case {
        const char* name;
        Task t;
        StepState state;
        const char* note;
    };
    auto failed = building;
    failed.agent_failure = models::AgentFailure{TaskStage::Building, "broke", t0};
    auto asking = building;
    asking.questions.push_back(models::AgentQuestion{TaskStage::Building, "Which?"});
    auto open_step = building;
    open_step.plan = models::Plan::with_entries("x", {models::PlanEntry::detailed_step("a", "")});
    auto merging_failed = in_stage(base, TaskStage::Merging);
    merging_failed.agent_failure = models::AgentFailure{TaskStage::Merging, "conflict", t0};
    Case cases[] = {
        {"stopped", failed, StepState::Stopped, "the agent stopped"},
        {"asking", asking, StepState::Active, "a decision for you"},
        {"ready", building, StepState::Active, "ready to merge"},
        {"being built", open_step, StepState::Active, "being built"},
        {"merge stopped", merging_failed, StepState::Stopped, "the merge stopped"},
        {"merging", in_stage(base, TaskStage::Merging), StepState::Active, "merging"},
        {"done", in_stage(base, TaskStage::Done), StepState::Done, ""},
        {"backlog", base, StepState::Waiting, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Task> tasks{c.t};
        auto view = starting_view(p, tasks);
        ASSERT_TRUE(view.has_value());
        EXPECT_EQ(view->steps[2].state, c.state);
        EXPECT_EQ(view->steps[2].note, c.note);
        EXPECT_EQ(view->built, c.t.stage == TaskStage::Done);
    }

    auto first = task(p, "First tasks");
    first.starts = models::Starting::FirstTasks;
    std::vector<Task> tasks{building, first};
    EXPECT_EQ(starting_view(p, tasks)->steps[3].note, "being suggested");
    EXPECT_EQ(starting_view(p, tasks)->steps[3].target, first.id);
    tasks[1].suggestions.push_back(models::Suggestion{{models::SuggestNeedsDesigns{}}, "a", t0});
    tasks[1].suggestions.push_back(models::Suggestion{{models::SuggestNeedsDesigns{}}, "b", t0});
    EXPECT_EQ(starting_view(p, tasks)->steps[3].note, "2 suggested");
    tasks[1].stage = TaskStage::Cancelled;
    EXPECT_EQ(starting_view(p, tasks)->steps[3].state, StepState::Done);
}

// A starting task whose agent stopped is shown stopped, never as a step still under way.
TEST(Starting, AnAgentThatStoppedStopsItsStep) {
    auto p = project("p");
    auto base = task(p, "Set it up");
    base.starts = models::Starting::Project;
    base.agent_failure = models::AgentFailure{TaskStage::Backlog, "Unable to connect to API", t0};
    std::vector<Task> tasks{base};
    auto view = starting_view(p, tasks);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->steps[0].state, StepState::Stopped);
    EXPECT_EQ(view->steps[0].note, "the agent stopped");
    tasks[0].agent_failure.reset();
    EXPECT_EQ(starting_view(p, tasks)->steps[0].note, "being written") << "going on again after a retry";

    auto first = task(p, "First tasks");
    first.starts = models::Starting::FirstTasks;
    first.agent_failure = models::AgentFailure{TaskStage::Backlog, "broke", t0};
    tasks = {in_stage(base, TaskStage::Done), first};
    EXPECT_EQ(starting_view(p, tasks)->steps[3].state, StepState::Stopped);
    EXPECT_EQ(starting_view(p, tasks)->steps[3].note, "the agent stopped");
}

TEST(Starting, ConfiguredByAStartingTask) {
    auto p = project("p");
    auto starting = task(p, "Set it up");
    starting.starts = models::Starting::Project;
    std::vector<Task> tasks{starting};
    EXPECT_TRUE(ProjectSettings::of(p, tasks, t0).configured);
    tasks[0].stage = TaskStage::Cancelled;
    EXPECT_FALSE(ProjectSettings::of(p, tasks, t0).configured);
}

}  // namespace

#include "snapshot/queue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "snapshot/detail.hpp"
#include "snapshot_fixture.hpp"

namespace {

using namespace snapshot_test;
using namespace tolvane_board;
namespace models = tolvane::models;
using ::testing::ElementsAre;

queue::Cards cards_of(const Project& p, const std::vector<Task>& tasks, Timestamp now,
                      const std::vector<models::Lease>& leases = {}) {
    queue::Cards cards;
    for (const auto& t : tasks) {
        if (t.stage == TaskStage::Cancelled) continue;
        cards.emplace(t.id,
                      snapshot::card(t, p, tasks, snapshot::agent_state(t, p, tasks, leases, now), now));
    }
    return cards;
}

std::vector<std::string> titles(const std::vector<queue::Waiting>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.title);
    return out;
}

models::AgentQuestion question(TaskStage stage, std::string text, Timestamp asked) {
    models::AgentQuestion q;
    q.stage = stage;
    q.question = std::move(text);
    q.options = {models::DecisionOption::make("yes", ""), models::DecisionOption::make("no", "")};
    q.asked_at = asked;
    return q;
}

TEST(Queue, Waited) {
    struct Case {
        std::chrono::seconds age;
        const char* text;
    } cases[] = {{59s, "now"},  {-5s, "now"},    {60s, "1m"},    {3599s, "59m"},
                 {3600s, "1h"}, {86399s, "23h"}, {86400s, "1d"}, {200000s, "2d"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(queue::waited(t0, t0 + c.age), c.text);
    }
}

TEST(Queue, EmptyProject) {
    auto p = project("shop");
    auto q = queue::build(p, {}, {}, t0);
    EXPECT_EQ(q, queue::Queue{});
}

TEST(Queue, OrderByPriorityKindUnblocksSince) {
    auto p = project("shop");
    auto now = t0 + 10h;
    // A Building task ready to merge waiting long, and an Asking one asked later: same priority.
    auto merge = in_stage(task(p, "Merge me"), TaskStage::Building, t0 + 1h);
    auto ask = in_stage(task(p, "Ask me"), TaskStage::Building, t0 + 1h);
    ask.questions.push_back(question(TaskStage::Building, "Which?", t0 + 5h));
    // Two merges: the one that unblocks a task comes first.
    auto merge_unblocking = in_stage(task(p, "Merge first"), TaskStage::Building, t0 + 3h);
    auto dependent = task(p, "Waits on it");
    dependent.dependencies = {merge_unblocking.id};
    // A higher priority beats every kind.
    auto urgent = in_stage(task(p, "Urgent plan"), TaskStage::Planning, t0 + 2h);
    urgent.priority = models::Priority::Critical;
    urgent.plan = models::Plan::with_entries("x", {models::PlanEntry::detailed_step("a", "")});
    urgent.plan->proposed_at = t0 + 2h;

    std::vector<Task> tasks{merge, ask, merge_unblocking, dependent, urgent};
    auto q = queue::build(p, tasks, cards_of(p, tasks, now), now);
    EXPECT_THAT(titles(q.waiting), ElementsAre("Urgent plan", "Ask me", "Merge first", "Merge me"));
    EXPECT_EQ(q.waiting[1].kind, queue::WaitKind::Decision);
    EXPECT_EQ(q.waiting[1].waited, "5h");
    EXPECT_EQ(q.waiting[2].unblocks, 1u);
    EXPECT_EQ(std::get<queue::PlanWait>(q.waiting[0].detail), (queue::PlanWait{1, 0}));
}

TEST(Queue, StuckComesFirstAndSetupFailureGivesItsLastLine) {
    auto p = project("shop");
    auto failed = in_stage(task(p, "Failed"), TaskStage::Building);
    failed.agent_failure = models::AgentFailure{TaskStage::Building, "it broke", t0 + 2min};
    failed.questions.push_back(question(TaskStage::Building, "Also?", t0 + 3min));
    struct Case {
        std::string output;
        std::string reason;
    } cases[] = {{"one\ntwo\n", "two"}, {"one\r\ntwo\r\n", "two"}, {"", ""}, {"one\n\n", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        auto setup = in_stage(task(p, "Setup"), TaskStage::Building);
        setup.setup = models::SetupState::Failed{{"make", {}}, t0 + 4min, c.output};
        std::vector<Task> tasks{failed, setup};
        auto q = queue::build(p, tasks, cards_of(p, tasks, t0 + 1h), t0 + 1h);
        ASSERT_EQ(q.waiting.size(), 2u);
        EXPECT_EQ(std::get<queue::StuckWait>(q.waiting[0].detail).reason, "it broke");
        auto stuck = std::get<queue::StuckWait>(q.waiting[1].detail);
        EXPECT_EQ(stuck.reason, c.reason);
        EXPECT_FALSE(stuck.agent);
    }
}

// Services waiting on the user's say come before the run they stopped, whose Retry follows once they are
// allowed; a task without a worktree has nothing to start.
TEST(Queue, ServicesThatWaitAreAskedForBeforeTheStuckRun) {
    auto p = project("shop");
    auto asked = in_stage(task(p, "Adds a service"), TaskStage::Building);
    asked.agent_failure = models::AgentFailure{TaskStage::Building, "the checks couldn't run", t0 + 2min};
    asked.worktree = models::WorktreeInfo{.path = "/w", .branch = "tolvane/x", .base_commit = "abc"};
    asked.services_waiting =
        models::ServicesWaiting{.files = {{.path = "db.sh", .size = 12, .head = "echo up\n"}},
                                .count = 3,
                                .fingerprint = "f1",
                                .since = t0 + 1min};
    auto gone = asked;
    gone.id = TaskId::make();
    gone.title = "Worktree gone";
    gone.worktree.reset();
    std::vector<Task> tasks{asked, gone};
    auto q = queue::build(p, tasks, cards_of(p, tasks, t0 + 1h), t0 + 1h);
    ASSERT_EQ(q.waiting.size(), 2u);
    // Stuck rows sort first; the task with a worktree stands there with its services.
    EXPECT_EQ(q.waiting[0].title, "Worktree gone");
    EXPECT_EQ(q.waiting[0].kind, queue::WaitKind::Stuck);
    EXPECT_EQ(q.waiting[1].title, "Adds a service");
    ASSERT_EQ(q.waiting[1].kind, queue::WaitKind::Services);
    EXPECT_EQ(q.waiting[1].waited, "59m");
    EXPECT_EQ(std::get<queue::ServicesWait>(q.waiting[1].detail),
              (queue::ServicesWait{asked.services_waiting->files, 3, "f1"}));
    EXPECT_EQ(queue::word(queue::WaitKind::Services, 2), "service starts");
}

TEST(Queue, ReadyAndNext) {
    auto p = project("shop");
    p.parallelism = models::Parallelism::at_most(1);
    auto a = task(p, "Beta", t0);
    a.triaged_at = t0;
    auto b = task(p, "Alpha", t0);
    b.triaged_at = t0;
    auto suggested = task(p, "Has a suggestion", t0 + 1s);
    suggested.triaged_at = t0;
    suggested.suggestions.push_back(models::Suggestion{{models::SuggestNeedsDesigns{}}, "why", t0});
    auto blocked = task(p, "Blocked", t0 + 2s);
    blocked.triaged_at = t0;
    blocked.dependencies = {a.id};

    std::vector<Task> tasks{a, b, suggested, blocked};
    auto q = queue::build(p, tasks, cards_of(p, tasks, t0 + 1h), t0 + 1h);
    std::vector<std::string> ready;
    for (const auto& r : q.ready) ready.push_back(r.title);
    // Beta unblocks one; Alpha and the suggestion tie after it, by creation time then title.
    EXPECT_THAT(ready, ElementsAre("Beta", "Alpha", "Has a suggestion"));
    ASSERT_TRUE(q.next.has_value());
    EXPECT_EQ(q.next->title, "Beta");
    EXPECT_THAT(titles(q.waiting), ElementsAre("Has a suggestion"));
    EXPECT_EQ(q.waiting[0].kind, queue::WaitKind::Triage);

    // One job queued fills the one slot: nothing proposed, though the ready list stays.
    auto untriaged = task(p, "New", t0 + 3s);
    tasks.push_back(untriaged);
    auto busy = queue::build(p, tasks, cards_of(p, tasks, t0 + 1h), t0 + 1h);
    EXPECT_FALSE(busy.next.has_value());
    EXPECT_EQ(busy.ready.size(), 3u);
}

TEST(Queue, Split) {
    queue::Queue q;
    auto row = [](queue::WaitKind kind) {
        queue::Waiting w{queue::TriageWait{},      "t", "now", TaskId::make(), 0, t0,
                         models::Priority::Medium, kind};
        return w;
    };
    using K = queue::WaitKind;
    for (auto k : {K::Stuck, K::Stuck, K::Decision, K::Merge, K::Plan}) q.waiting.push_back(row(k));
    auto [five, none] = q.split();
    EXPECT_EQ(five.size(), 5u);
    EXPECT_TRUE(none.empty());
    q.waiting.push_back(row(K::Plan));
    q.waiting.push_back(row(K::Triage));
    auto [four, counts] = q.split();
    EXPECT_EQ(four.size(), 4u);
    EXPECT_THAT(counts, ElementsAre(std::make_pair(K::Plan, 2ull), std::make_pair(K::Triage, 1ull)));
    EXPECT_EQ(queue::word(K::Decision, 1), "decision");
    EXPECT_EQ(queue::word(K::Decision, 2), "decisions");
}

}  // namespace

/*
 * Pins the answers drawn from tasks that wait on each other: the priority a task inherits from
 * those waiting on it, whether it is blocked, who depends on it, and whether a new dependency list
 * would close a loop. Small graphs are written with one-letter names, which tasks_of turns into
 * tasks with matching ids. Free functions take the task list with each question, while Graph is
 * built from the list once and then asked; a randomised test holds the two to the same answers.
 * Loops, repeated ids and ids that name no task are all valid input here.
 */
#include "models/dependencies.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "support/task_ops_fixtures.hpp"

namespace tolvane::models::dependencies {
namespace {

using S = TaskStage;
using P = Priority;

// Tasks named by one letter, which ends their id.
TaskId id_of(char name) {
    // The letter's character code is written as two hex digits: 'A' is 0x41, so its id ends in 41.
    return testing::task_id(fmt::format("00000000-0000-4000-8000-0000000000{:02x}", name).c_str());
}

// One task of a small graph. The edges point from a task to what it waits on, so {'B', P::Medium,
// "A"} means that B can't go ahead before A.
struct Given {
    char name;
    P priority;
    std::string waits_on = {};  // letters, in order
    S stage = S::Backlog;
};

// Keeps the order given, on which the tie-breaking rows rely. Because an id follows from its
// letter alone, a task may name one that comes later in the list or isn't in it.
std::vector<Task> tasks_of(std::vector<Given> given) {
    std::vector<Task> out;
    for (const auto& one : given) {
        auto task = testing::task_in(one.stage);
        task.id = id_of(one.name);
        task.priority = one.priority;
        for (char letter : one.waits_on) task.dependencies.push_back(id_of(letter));
        out.push_back(task);
    }
    return out;
}

// The letter must be in the list, since the result of the search is dereferenced unchecked. The
// reference points into tasks and is valid only as long as that vector is left alone.
const Task& named(const std::vector<Task>& tasks, char name) {
    return *std::ranges::find(tasks, id_of(name), &Task::id);
}

// Priority flows from a waiting task to what it waits on, through any number of steps, and
// raised_by names the task it came from.
TEST(EffectivePriority, RaisedByTheMostUrgentUnfinishedTaskWaitingOnIt) {
    struct Case {
        const char* name;
        std::vector<Given> tasks;
        char of;
        P priority;
        char raised_by;  // 0: none
    };
    // In the chain, C waits on B and B on A, so A takes Critical from C, not Medium from B. If C
    // is done, A gets only B's Medium. A finished task in the middle cuts the path to those behind
    // it. In the nearer tie, C is listed first but reaches A through D, two steps away, so E at
    // one step is named. A raise has to be strictly higher, which is why equal priorities and the
    // loop's own High leave raised_by empty.
    const Case cases[] = {
        {"no dependents", {{'A', P::Low}}, 'A', P::Low, 0},
        {"chain, from the bottom",
         {{'A', P::Low}, {'B', P::Medium, "A"}, {'C', P::Critical, "B"}},
         'A',
         P::Critical,
         'C'},
        {"chain, from the middle",
         {{'A', P::Low}, {'B', P::Medium, "A"}, {'C', P::Critical, "B"}},
         'B',
         P::Critical,
         'C'},
        {"chain, from the top",
         {{'A', P::Low}, {'B', P::Medium, "A"}, {'C', P::Critical, "B"}},
         'C',
         P::Critical,
         0},
        {"a done top",
         {{'A', P::Low}, {'B', P::Medium, "A"}, {'C', P::Critical, "B", S::Done}},
         'A',
         P::Medium,
         'B'},
        {"a done top, from the middle",
         {{'A', P::Low}, {'B', P::Medium, "A"}, {'C', P::Critical, "B", S::Done}},
         'B',
         P::Medium,
         0},
        {"a cancelled middle is not walked through",
         {{'A', P::Low}, {'B', P::Medium, "A", S::Cancelled}, {'C', P::Critical, "B"}},
         'A',
         P::Low,
         0},
        {"ties go to the one listed first",
         {{'A', P::Low}, {'X', P::High, "A"}, {'Y', P::High, "A"}},
         'A',
         P::High,
         'X'},
        {"a nearer tie wins over a farther one",
         {{'A', P::Low}, {'C', P::High, "D"}, {'D', P::Medium, "A"}, {'E', P::High, "A"}},
         'A',
         P::High,
         'E'},
        {"an equal priority does not raise", {{'A', P::High}, {'B', P::High, "A"}}, 'A', P::High, 0},
        {"a loop, the other higher", {{'A', P::Low, "B"}, {'B', P::High, "A"}}, 'A', P::High, 'B'},
        {"a loop, the other lower", {{'A', P::Low, "B"}, {'B', P::High, "A"}}, 'B', P::High, 0},
        {"a finished task still gets one",
         {{'A', P::Low, "", S::Done}, {'B', P::High, "A"}},
         'A',
         P::High,
         'B'},
        {"named twice counts once", {{'A', P::Low}, {'B', P::Medium, "AA"}}, 'A', P::Medium, 'B'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tasks = tasks_of(c.tasks);
        auto effective = effective_priority(named(tasks, c.of), tasks);
        EXPECT_EQ(effective.priority, c.priority);
        // The 0 in a row turns into nullopt; a letter turns into the id of the task that did the
        // raising.
        EXPECT_EQ(effective.raised_by, c.raised_by ? std::optional(id_of(c.raised_by)) : std::nullopt);
        // The same rows are put to Graph, whose answer is the priority without the task it came
        // from.
        EXPECT_EQ(Graph(tasks).effective_priority(named(tasks, c.of)), c.priority);
    }
    auto alone = tasks_of({{'A', P::Low}});
    // The task asked about needn't be in the list; with nothing waiting on it, it keeps its own
    // priority.
    EXPECT_EQ(effective_priority(alone[0], {}), (EffectivePriority{P::Low, std::nullopt}));
}

TEST(Dependencies, UnfinishedBlockedAndDependents) {
    auto tasks = tasks_of({{'A', P::Low, "BCDFB"},
                           {'B', P::Low},
                           {'C', P::Low, "", S::Cancelled},
                           {'D', P::Low, "", S::Done},
                           {'E', P::Low, "AA"}});
    // F names no task of the list and so is unfinished; B is named twice and listed twice.
    EXPECT_EQ(unfinished_dependencies(tasks[0], tasks), (std::vector{id_of('B'), id_of('F'), id_of('B')}));
    // E names A twice but is listed once, in contrast to the unfinished list above, which keeps
    // repeats.
    EXPECT_EQ(dependents(id_of('A'), tasks), (std::vector{id_of('E')}));
    EXPECT_EQ(dependents(id_of('B'), tasks), (std::vector{id_of('A')}));
    EXPECT_TRUE(dependents(id_of('E'), tasks).empty());

    struct Case {
        S stage;
        bool blocked;
    };
    // Only Backlog and Planning can be blocked. From Building on, the same unfinished dependencies
    // no longer count.
    const Case cases[] = {{S::Backlog, true},  {S::Planning, true}, {S::Building, false},
                          {S::Merging, false}, {S::Done, false},    {S::Cancelled, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{}", c.stage));
        // A copy takes the new stage, so the tasks in the list stay the same for the next row.
        auto task = tasks[0];
        task.stage = c.stage;
        EXPECT_EQ(is_blocked(task, tasks), c.blocked);
    }
    // Cancelled counts as finished just as Done does, so neither holds A up.
    auto waits_on_finished =
        tasks_of({{'A', P::Low, "CD"}, {'C', P::Low, "", S::Cancelled}, {'D', P::Low, "", S::Done}});
    EXPECT_FALSE(is_blocked(waits_on_finished[0], waits_on_finished));
}

// The indexed answers are the scanning functions' answers, on tangled lists with loops, finished
// tasks in the middle, repeats and ids that name no task.
TEST(Graph, AnswersAsTheScanningFunctionsDo) {
    // The fixed seed gives the same sequence on each run, so a failing round and task can be
    // reproduced.
    std::mt19937 random(11);
    const S stages[] = {S::Backlog, S::Planning, S::Building, S::Merging, S::Done, S::Cancelled};
    for (int round = 0; round < 40; ++round) {
        // Between 1 and 60 tasks, which includes lists too small to hold anything but self-loops
        // and unknown ids.
        const int n = 1 + static_cast<int>(random() % 60);
        std::vector<Task> tasks;
        for (int i = 0; i < n; ++i) {
            auto task = testing::task_in(stages[random() % 6]);
            task.id = testing::task_id(fmt::format("00000000-0000-4000-8000-{:012x}", i).c_str());
            task.priority = static_cast<P>(random() % 4);
            tasks.push_back(task);
        }
        // Dependencies are added in a second pass over the finished list. They may name earlier or
        // later tasks or the task itself, which is how loops arise.
        for (auto& task : tasks) {
            // The count is drawn once, from 0 to 3, and the same id may be drawn twice.
            for (auto k = random() % 4; k > 0; --k) {
                // Now and then an id past the list's end, which names no task.
                auto other = random() % static_cast<unsigned>(n + 2);
                task.dependencies.push_back(
                    testing::task_id(fmt::format("00000000-0000-4000-8000-{:012x}", other).c_str()));
            }
        }
        // Built after the last dependency is added, as it is asked about the list in its final
        // state.
        const Graph graph(tasks);
        for (const auto& task : tasks) {
            SCOPED_TRACE(fmt::format("round {}, task {}", round, task.id.short_form()));
            EXPECT_EQ(graph.effective_priority(task), effective_priority(task, tasks).priority);
            EXPECT_EQ(graph.is_blocked(task), is_blocked(task, tasks));
        }
    }
}

// A depth test: the answer for the first task lies 29999 steps away, so a walk that recursed once
// per step would need that many nested calls.
TEST(Graph, ALongChainRanksItsFirstTaskByItsLast) {
    std::vector<Task> tasks;
    for (int i = 0; i < 30000; ++i) {
        auto task = testing::task_in(S::Backlog);
        task.id = testing::task_id(fmt::format("00000000-0000-4000-8000-{:012x}", i).c_str());
        task.priority = i == 29999 ? P::Critical : P::Low;
        // Read before the push below, so back() is still the previous task and the list forms one
        // straight chain.
        if (i > 0) task.dependencies.push_back(tasks.back().id);
        tasks.push_back(task);
    }
    const Graph graph(tasks);
    EXPECT_EQ(graph.effective_priority(tasks.front()), P::Critical);
    // The last task is held up by the one before it, while the first has no dependencies and is
    // free to start.
    EXPECT_TRUE(graph.is_blocked(tasks.back()));
    EXPECT_FALSE(graph.is_blocked(tasks.front()));
}

// Asks whether A would end up waiting on itself if the proposed list became its dependencies, by
// following the stored lists of the others.
TEST(WouldCycle, FollowsTheOtherTasksStoredLists) {
    struct Case {
        const char* name;
        std::vector<Given> tasks;
        std::string proposed;  // for A
        bool cycle;
    };
    // A's stored list is ignored, since the proposal would take its place: when only A names B,
    // proposing B is no loop. Finished tasks are still followed, unlike in effective_priority, so
    // B being done doesn't excuse the loop. In the row with the loop elsewhere, B and C wait on
    // each other without reaching A, so the walk has to end without finding A and pass over the
    // unknown F.
    const Case cases[] = {
        {"B waits on A", {{'A', P::Low}, {'B', P::Low, "A"}}, "B", true},
        {"B waits on C, which waits on A",
         {{'A', P::Low}, {'B', P::Low, "C"}, {'C', P::Low, "A"}},
         "B",
         true},
        {"only A's own list names B", {{'A', P::Low, "B"}, {'B', P::Low}}, "B", false},
        {"A itself", {{'A', P::Low}}, "A", true},
        {"A among others", {{'A', P::Low}, {'B', P::Low}}, "BA", true},
        {"through a finished task", {{'A', P::Low}, {'B', P::Low, "A", S::Done}}, "B", true},
        {"unknown ids and a loop elsewhere",
         {{'A', P::Low}, {'B', P::Low, "CF"}, {'C', P::Low, "B"}},
         "B",
         false},
        {"nothing proposed", {{'A', P::Low}, {'B', P::Low, "A"}}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto tasks = tasks_of(c.tasks);
        std::vector<TaskId> proposed;
        for (char letter : c.proposed) proposed.push_back(id_of(letter));
        // The question is asked about A in each row, and tasks still holds A's old list while it
        // is answered.
        EXPECT_EQ(would_cycle(id_of('A'), proposed, tasks), c.cycle);
    }
}

}  // namespace
}  // namespace tolvane::models::dependencies

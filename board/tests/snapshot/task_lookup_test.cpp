#include "snapshot/task_lookup.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "models/dependencies.hpp"
#include "support/task_ops_fixtures.hpp"

namespace {

namespace models = tolvane::models;
namespace deps = tolvane::models::dependencies;
namespace testing_tasks = tolvane::testing;
using tolvane_board::snapshot::TaskLookup;
using S = models::TaskStage;
using P = models::Priority;

models::TaskId numbered(unsigned i) {
    return testing_tasks::task_id(fmt::format("00000000-0000-4000-8000-{:012x}", i).c_str());
}

// The lookup answers as the list's scanning functions do, on tangled lists with loops, finished tasks in
// the middle, repeated entries and ids that name no task, raised-by and ties included.
TEST(TaskLookup, AnswersAsTheScanningFunctionsDo) {
    std::mt19937 random(23);
    const S stages[] = {S::Backlog, S::Planning, S::Building, S::Merging, S::Done, S::Cancelled};
    for (int round = 0; round < 60; ++round) {
        const unsigned n = 1 + random() % 60;
        std::vector<models::Task> tasks;
        for (unsigned i = 0; i < n; ++i) {
            auto task = testing_tasks::task_in(stages[random() % 6]);
            task.id = numbered(i);
            task.priority = static_cast<P>(random() % 4);
            tasks.push_back(task);
        }
        for (auto& task : tasks) {
            // Now and then an id past the list's end, which names no task, and now and then a repeat.
            for (auto k = random() % 4; k > 0; --k) task.dependencies.push_back(numbered(random() % (n + 2)));
            if (!task.dependencies.empty() && random() % 5 == 0)
                task.dependencies.push_back(task.dependencies.front());
        }
        const TaskLookup lookup(tasks);
        for (const auto& task : tasks) {
            SCOPED_TRACE(fmt::format("round {}, task {}", round, task.id.short_form()));
            EXPECT_EQ(lookup.effective_priority(task), deps::effective_priority(task, tasks));
            EXPECT_EQ(lookup.is_blocked(task), deps::is_blocked(task, tasks));
            EXPECT_EQ(lookup.unfinished_dependencies(task), deps::unfinished_dependencies(task, tasks));
            std::uint64_t unfinished_dependents = 0;
            for (const auto& id : deps::dependents(task.id, tasks)) {
                auto other = std::ranges::find(tasks, id, &models::Task::id);
                if (!deps::is_finished(other->stage)) ++unfinished_dependents;
            }
            EXPECT_EQ(lookup.unblocks(task), unfinished_dependents);
            const auto* found = lookup.find(task.id);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(found, &task);
        }
        EXPECT_EQ(lookup.find(numbered(n + 5)), nullptr);
    }
}

// A long chain of open tasks: the first is raised by the last, found without walking the list per step.
TEST(TaskLookup, ALongChainNamesTheTaskThatRaisesItsFirst) {
    std::vector<models::Task> tasks;
    for (unsigned i = 0; i < 30000; ++i) {
        auto task = testing_tasks::task_in(S::Backlog);
        task.id = numbered(i);
        task.priority = i == 29999 ? P::Critical : P::Low;
        if (i > 0) task.dependencies.push_back(tasks.back().id);
        tasks.push_back(task);
    }
    const TaskLookup lookup(tasks);
    EXPECT_EQ(lookup.effective_priority(tasks.front()),
              (deps::EffectivePriority{P::Critical, numbered(29999)}));
    EXPECT_EQ(lookup.effective_priority(tasks.back()), (deps::EffectivePriority{P::Critical, std::nullopt}));
    EXPECT_EQ(lookup.unblocks(tasks.front()), 1u);
    EXPECT_TRUE(lookup.is_blocked(tasks.back()));
}

}  // namespace

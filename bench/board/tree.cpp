// The task rail's tree of one project with 2,000 tasks (chains of dependencies, mixed stages and
// priorities, open suggestions): building it and working out the rows in view, against copying every card
// once into a row list, the least any list of the tasks costs (the counter "x_copy" is the tree's time as a
// multiple of the copy's). The goal: under 5 ms for the tree.

#include "snapshot/tree.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <set>
#include <vector>

#include "models/project.hpp"
#include "models/task.hpp"
#include "snapshot/card.hpp"
#include "tree/view.hpp"

namespace {

namespace models = tolvane::models;
using tolvane_board::snapshot::Card;

constexpr int TASKS = 2000;
// A fixed instant rather than the clock, so every age worked out from it is the same in each run.
const models::Timestamp now = *models::parse_timestamp("2026-12-17T10:00:00Z");

// The fixed seed gives the same priorities, stages, dependencies and suggestions each run. Tasks
// are made oldest first, from 2,000 minutes before `now` down to one minute before it, and each
// refers only to tasks already in the vector, so the dependencies can't form a cycle.
struct Data {
    models::Project project = models::Project::make(models::ProjectId::make(), "shop", "", "/srv/shop", now,
                                                    models::DevLogin::generate());
    std::vector<models::Task> tasks;
    tolvane_board::snapshot::Cards cards;

    Data() {
        std::mt19937 random(42);
        for (int i = 0; i < TASKS; ++i) {
            auto task = models::Task::make(models::TaskId::make(), project.id, "Task " + std::to_string(i),
                                           "", static_cast<models::Priority>(random() % 4), {},
                                           now - std::chrono::minutes(TASKS - i));
            task.stage = static_cast<models::TaskStage>(random() % 6);
            // Mostly chains onto recent tasks, some onto older ones.
            int deps = static_cast<int>(random() % 3);
            // The first task has nothing to wait on, and `i > 0` also keeps the `% i` below from
            // dividing by zero.
            for (int d = 0; d < deps && i > 0; ++d) {
                // One draw in four reaches back over all earlier tasks, the rest over the last
                // eight at most. `back` stays below `i`: for task 100, a `back` of 3 picks task
                // 96. Two draws may pick the same task.
                int back = random() % 4 == 0 ? static_cast<int>(random() % i)
                                             : static_cast<int>(random() % std::min(i, 8));
                task.dependencies.push_back(tasks[static_cast<std::size_t>(i - 1 - back % i)].id);
            }
            // About one task in twenty, from the twelfth on, carries both kinds of suggestion.
            if (i > 10 && random() % 20 == 0) {
                task.suggestions.push_back(models::Suggestion{
                    {models::SuggestWaitsOn{tasks[random() % tasks.size()].id}}, "order", now});
                task.suggestions.push_back(models::Suggestion{
                    {models::SuggestNewTask{
                        "New " + std::to_string(i), "", models::Priority::High, {}, true, {}}},
                    "needed",
                    now});
            }
            tasks.push_back(std::move(task));
        }
        // A second pass, since each card is worked out against the whole list of tasks. Cancelled
        // tasks get no card, so `cards` can hold fewer entries than `tasks`.
        for (const auto& t : tasks)
            if (t.stage != models::TaskStage::Cancelled)
                cards.emplace(t.id, tolvane_board::snapshot::card(t, project, tasks, std::nullopt, now));
    }
};

// Built on the first call and shared; both benchmarks call it before their loop, which keeps the
// set-up out of the timings.
Data& data() {
    static Data d;
    return d;
}

// Follows the order of the tasks, not of the map, so a lookup per task is part of the baseline;
// the reserve keeps reallocation out of it.
std::size_t copy_cards(const Data& d) {
    std::vector<tolvane_board::snapshot::TreeRow> rows;
    rows.reserve(d.cards.size());
    for (const auto& t : d.tasks)
        if (auto it = d.cards.find(t.id); it != d.cards.end())
            rows.push_back({{}, tolvane_board::snapshot::TaskRow{it->second}, 0, false, false});
    return rows.size();
}

// The filter lets every card through, so the tree is built at full size before the folded tasks
// are applied.
std::size_t build_tree(const Data& d, const std::set<models::TaskId>& folded) {
    auto tree = tolvane_board::snapshot::task_tree(d.tasks, d.cards, [](const Card&) { return true; });
    return tolvane_board::tree_view::visible_rows(tree.rows, folded).size();
}

// The fastest of five runs, in seconds, as the least disturbed by other load on the machine.
double best_seconds(auto&& work) {
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(work());
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void BM_CopyEveryCard(benchmark::State& state) {
    auto& d = data();
    for (auto _ : state) benchmark::DoNotOptimize(copy_cards(d));
}
BENCHMARK(BM_CopyEveryCard)->Unit(benchmark::kMillisecond);

void BM_TreeOfTwoThousandTasks(benchmark::State& state) {
    auto& d = data();
    std::set<models::TaskId> folded{d.tasks[3].id, d.tasks[40].id};
    double spent = 0;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(build_tree(d, folded));
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++rounds;
    }
    // Measured after the loop, outside the benchmark's own time. The ratio sets the tree's mean
    // against the copy's best: a mean of 4 ms over a best of 2 ms gives 2.
    double copy = best_seconds([&] { return copy_cards(d); });
    state.counters["x_copy"] = spent / static_cast<double>(std::max<std::int64_t>(rounds, 1)) / copy;
}
BENCHMARK(BM_TreeOfTwoThousandTasks)->Unit(benchmark::kMillisecond);

}  // namespace

// A frame of the board at 1440 × 900 with the inspector open on the Results lens of a task in its fifth
// build round that has 30 presented screenshots (real PNG files) for 10 promised results, against the
// same inspector open on the Results lens of a task whose build chapter is empty, in the same run. The
// counter "x_empty" is the first frame as a multiple of the second; the goal is under 2.

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "models/feedback.hpp"
#include "models/handover.hpp"
#include "support/panel_frame.hpp"
#include "support/presented_results.hpp"

namespace {

namespace models = tolvane::models;
using tolvane::bench::PanelFrame;
using tolvane::persistence::file_store::FileStore;
using tolvane_board::board::Board;

constexpr int RESULTS = 10;
constexpr int SHOTS = 30;
constexpr int ROUNDS = 5;

// Four rounds handed over and answered with notes, the fifth at work; three screenshots per result
// spread over the rounds, each a stored PNG.
models::Task fifth_round(const FileStore& store, const models::ProjectId& project) {
    auto task =
        tolvane::bench::promising_results(project, "Add a cart to the shop", models::Priority::High, RESULTS);
    auto start = *task.plan->approved_at;
    auto hour = [&](int r) { return start + std::chrono::hours(r); };
    for (int r = 1; r < ROUNDS; ++r) {
        task.handovers.push_back({models::TaskStage::Building,
                                  hour(r) - std::chrono::minutes(30),
                                  std::string("Round " + std::to_string(r) + " built more of the cart"),
                                  {"Check the totals"}});
        models::Feedback batch{models::TaskStage::Building, hour(r)};
        batch.items.push_back(models::WorkItem{"Make the button bigger in round " + std::to_string(r)});
        task.feedback.push_back(batch);
    }
    tolvane::bench::present_screenshots(store, task, SHOTS, 1200, 800,
                                        [&](int i, models::PresentedScreenshot& shot) {
                                            shot.demonstration = static_cast<std::uint64_t>(i % RESULTS + 1);
                                            shot.files = {"web/cart.html", "web/cart.js"};
                                            shot.steps = {"Open the shop", "Add an item to the cart"};
                                            shot.at = hour(i % ROUNDS) + std::chrono::minutes(10);
                                        });
    return task;
}

// Opens the inspector on a task at its Results lens and waits for the frame, its pictures loaded.
void inspect(PanelFrame& frame, const models::TaskId& task) {
    frame.show(task, [&](Board& b) { b.round_lenses[task] = tolvane_board::board::Lens::Results; });
    for (int i = 0; i < 10; ++i) frame.driver.advance(std::chrono::milliseconds(50));
    frame.driver.settle();
}

void BM_FifthRoundResultsAgainstAnEmptyChapter(benchmark::State& state) {
    models::TaskId full;
    models::TaskId empty;
    PanelFrame frame({1440, 900}, [&](const FileStore& store, const models::Project& project) {
        auto shown = fifth_round(store, project.id);
        auto bare = tolvane::bench::building_task(project.id, "Tidy the cart", models::Priority::High);
        full = shown.id;
        empty = bare.id;
        auto writer = store.writer();
        if (!writer || !(*writer)->save_task(shown) || !(*writer)->save_task(bare))
            throw std::runtime_error("cannot save a task");
    });
    inspect(frame, full);
    if (!frame.shows("result-tabs")) {
        state.SkipWithError("the results lens did not show");
        return;
    }
    tolvane::bench::time_against(state, frame, "x_empty", "full_ms", "empty_ms",
                                 [&] { inspect(frame, empty); });
}
BENCHMARK(BM_FifthRoundResultsAgainstAnEmptyChapter)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

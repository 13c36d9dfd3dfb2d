// A frame of the board at 1700 × 1000 with the inspector open on the plan lens of a 200-step plan under
// review, with 40 draft notes on words of its steps (marks in the words, cards in the margin), against the
// same board's frame on the same plan with no notes, in the same run. The counter "x_plain" is the marked
// frame as a multiple of the plain one; the goal is under 3.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/panel_frame.hpp"

namespace {

namespace models = tolvane::models;
namespace jobs = tolvane::engine::jobs;
using tolvane::bench::PanelFrame;
using tolvane_board::board::Board;

constexpr int STEPS = 200;
constexpr int NOTES = 40;

models::Task planned_task(const models::ProjectId& project) {
    auto now = models::utc_now();
    auto task = models::Task::make(models::TaskId::make(), project, "Add a cart to the shop",
                                   "Shoppers keep what they pick while they look around.",
                                   models::Priority::High, {}, now - std::chrono::hours(2));
    std::vector<models::PlanEntry> entries;
    for (int i = 0; i < STEPS; ++i) {
        if (i % 20 == 0) entries.push_back(models::PlanEntry::heading("Part " + std::to_string(i / 20 + 1)));
        entries.push_back(models::PlanEntry::detailed_step(
            "Step " + std::to_string(i + 1) + " keeps the cart beside the list",
            "What this step does, in a sentence or two, and how to test it."));
    }
    task.plan = models::Plan::with_entries("A cart beside the list, kept in the browser", std::move(entries));
    task.plan->proposed_at = now - std::chrono::hours(1);
    task.stage_history.push_back(
        {models::TaskStage::Backlog, models::TaskStage::Planning, now - std::chrono::hours(2)});
    task.stage = models::TaskStage::Planning;
    return task;
}

// Notes on the first steps' words, so their cards stand in the margin beside the first screens.
std::vector<jobs::NewNote> notes_on(const models::Task& planned) {
    std::vector<jobs::NewNote> notes;
    const auto& entries = planned.plan->entries;
    for (std::size_t i = 0, n = 0; i < entries.size() && n < NOTES; ++i) {
        const auto* step = entries[i].step();
        if (!step) continue;
        std::optional<models::TextChange> edit;
        if (n % 3 == 1) edit = models::TextChange{models::TextChange::Kind::Strike};
        if (n % 3 == 2) edit = models::TextChange{models::TextChange::Kind::Rewrite, "stays"};
        notes.push_back(jobs::PlanNote{i, n + 1, n % 2 ? "the cart" : "keeps", "Say more about this", edit});
        ++n;
    }
    return notes;
}

void BM_MarkedPlanAgainstPlain(benchmark::State& state) {
    models::TaskId task;
    std::vector<jobs::NewNote> notes;
    PanelFrame frame({1700, 1000}, [&](const auto& store, const models::Project& project) {
        auto planned = planned_task(project.id);
        task = planned.id;
        notes = notes_on(planned);
        auto writer = store.writer();
        if (!writer || !(*writer)->save_task(planned)) throw std::runtime_error("cannot save the task");
    });
    frame.show(task, [&](Board& b) { b.plan_lenses[task] = tolvane_board::board::Lens::Plan; });
    if (!frame.shows("plan-entries")) {
        state.SkipWithError("the plan page did not show");
        return;
    }
    // The task's draft notes: all of them, or none.
    auto marked = [&](bool on) {
        frame.change([&](Board& b) {
            auto& drafts = b.drafts[task];
            drafts.clear();
            if (on)
                for (const auto& n : notes) drafts.push_back({n});
        });
    };
    marked(true);
    if (!frame.shows("comment-0")) {
        state.SkipWithError("the notes did not show");
        return;
    }
    tolvane::bench::time_against(state, frame, "x_plain", "marked_ms", "plain_ms", [&] { marked(false); });
}
BENCHMARK(BM_MarkedPlanAgainstPlain)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

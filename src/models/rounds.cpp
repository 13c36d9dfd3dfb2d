// Rounds within a stage: the user's feedback batches close rounds, and an agent taking up the work
// (a handover, or applying a batch) lets the next batch open a new one. Nothing here is stored.

#include <algorithm>

#include "models/task.hpp"

namespace tolvane::models {

std::vector<Timestamp> Task::round_starts(TaskStage in) const {
    std::vector<const Feedback*> batches;
    for (const auto& batch : feedback)
        if (batch.stage == in) batches.push_back(&batch);
    std::ranges::stable_sort(batches, {}, &Feedback::given_at);

    std::vector<Timestamp> marks;
    for (const auto& handover : handovers)
        if (handover.stage == in) marks.push_back(handover.at);
    for (const auto* batch : batches)
        if (batch->applied_at) marks.push_back(*batch->applied_at);

    std::vector<Timestamp> starts;
    for (std::size_t i = 0; i < batches.size(); ++i) {
        auto given = batches[i]->given_at;
        if (i == 0) {
            starts.push_back(given);
            continue;
        }
        auto previous = batches[i - 1]->given_at;
        if (std::ranges::any_of(marks, [&](Timestamp mark) { return mark > previous && mark <= given; })) {
            starts.push_back(given);
        }
    }
    return starts;
}

std::uint64_t Task::current_round(TaskStage in) const {
    return round_starts(in).size() + 1;
}

std::uint64_t Task::round_answered(TaskStage in, Timestamp time) const {
    auto starts = round_starts(in);
    auto count =
        static_cast<std::uint64_t>(std::ranges::count_if(starts, [&](Timestamp s) { return s <= time; }));
    return std::max<std::uint64_t>(count, 1);
}

std::uint64_t Task::round_at(TaskStage in, Timestamp time) const {
    auto starts = round_starts(in);
    return static_cast<std::uint64_t>(std::ranges::count_if(starts, [&](Timestamp s) { return s < time; })) +
           1;
}

}  // namespace tolvane::models

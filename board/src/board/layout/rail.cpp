/*
 * Computes the rail's width from a drag or from the stored setting, and times renders by the
 * lifetime of a RenderTiming object, whose destructor passes slow ones to a report function, by
 * default the log.
 */
#include "board/layout/rail.hpp"

#include <algorithm>

#include "telemetry.hpp"

namespace tolvane_board::board::layout {

namespace tt = tolvane::telemetry;

float dragged_width(float x) {
    return std::clamp(x, RAIL_MIN, RAIL_MAX);
}

float rail_width(float setting, float viewport_width) {
    // With a setting of 400 a viewport of 1000 leaves 284, which is kept; one of 890 leaves 174,
    // below 180, so the result is 0. A viewport narrower than 716 gives a negative number, which
    // also ends as 0.
    float w = std::min(setting, viewport_width - INSPECTOR_ROOM);
    return w < RAIL_HOLDS_A_TITLE ? 0.0f : w;
}

RenderTiming::RenderTiming(std::optional<std::string> task, std::optional<std::string> lens, Clock clock,
                           Report report)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      report_(report ? std::move(report) : Report(log_slow_render)),
      started_(clock_()),
      task_(std::move(task)),
      lens_(std::move(lens)) {}

RenderTiming::~RenderTiming() {
    auto took = clock_() - started_;
    if (took <= SLOW_RENDER) return;
    // A render of exactly 50 ms is not reported. The lens is passed on only together with a task.
    report_(SlowRender{std::chrono::duration_cast<std::chrono::nanoseconds>(took), task_,
                       task_ ? lens_ : std::nullopt});
}

void log_slow_render(const SlowRender& slow) {
    constexpr std::string_view target = "tolvane_board::board::layout";
    auto took = tt::duration_text(slow.took);
    if (slow.task && slow.lens) {
        tt::warn(target, "slow render", {{"took", took}, {"task", *slow.task}, {"lens", *slow.lens}});
    } else if (slow.task) {
        tt::warn(target, "slow render", {{"took", took}, {"task", *slow.task}});
    } else {
        tt::warn(target, "slow render", {{"took", took}});
    }
}

}  // namespace tolvane_board::board::layout

#pragma once
// Two small pieces of the board's frame: the rail's width (dragged by its right edge, kept in board.json)
// and the timing of every render, which leaves a warning in the log when a render is slow.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "models/ids.hpp"

namespace tolvane_board::board::layout {

// The drag payload of the rail's edge; it carries nothing.
struct DraggedRail {};

inline constexpr float RAIL_MIN = 260;
inline constexpr float RAIL_MAX = 900;
inline constexpr float INSPECTOR_ROOM = 716;
// Below this a compact row has no room for any of its title: the rail would show a column of "…".
inline constexpr float RAIL_HOLDS_A_TITLE = 180;

// The width a drag gives for the pointer `x` px past the left edge of the row: within 260 and 900.
float dragged_width(float x);
// The rail's width in a viewport: the inspector keeps 716 px. A rail that would be too narrow to hold a
// title is left out (0): the inspector takes the window, and closing the task shows the list.
float rail_width(float setting, float viewport_width);

// What the log is told of a slow render: `took`, and the task and lens when known.
struct SlowRender {
    std::chrono::nanoseconds took;
    std::optional<std::string> task;
    std::optional<std::string> lens;
};

inline constexpr std::chrono::milliseconds SLOW_RENDER{50};

// Started at the very beginning of a render; when dropped it reports a render that took more than 50 ms.
class RenderTiming {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Report = std::function<void(const SlowRender&)>;

    RenderTiming(std::optional<std::string> task, std::optional<std::string> lens, Clock clock = {},
                 Report report = {});
    ~RenderTiming();
    RenderTiming(const RenderTiming&) = delete;
    RenderTiming& operator=(const RenderTiming&) = delete;

  private:
    Clock clock_;
    Report report_;
    std::chrono::steady_clock::time_point started_;
    std::optional<std::string> task_;
    std::optional<std::string> lens_;
};

// The log's warning "slow render" under the layout's target.
void log_slow_render(const SlowRender& slow);

}  // namespace tolvane_board::board::layout

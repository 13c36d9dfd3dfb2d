#pragma once

// The system clock as the records keep time: UTC, to the nanosecond.
//
//     auto started = utc_now();
//     engine.move_task(project, task, TaskStage::Building, utc_now);  // where a clock is asked for

#include <chrono>

#include "models/time.hpp"

namespace tolvane::models {

inline Timestamp utc_now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

}  // namespace tolvane::models

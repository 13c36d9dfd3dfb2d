#pragma once

#include <chrono>
#include <thread>

// Waiting in tests for what another thread or process brings about: look again and again until it
// holds or a deadline passes, so a fault shows as a failure instead of a hung test, and a slow
// machine only makes the wait longer.
//
//     ASSERT_TRUE(tolvane::testing::eventually([&] { return host->stopped_all(); }));
namespace tolvane::testing {

// Whether `holds` comes true within `limit`, looking every `every`; it is looked at once more at the
// deadline, so a limit that passed while the thread slept still sees the latest state.
template <class Predicate>
bool eventually(Predicate&& holds, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::milliseconds every = std::chrono::milliseconds(2)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (holds()) return true;
        std::this_thread::sleep_for(every);
    }
    return holds();
}

}  // namespace tolvane::testing

#pragma once

#include <chrono>
#include <thread>

// Waiting in tests for what another thread or process brings about: look again and again until it
// holds or a deadline passes, so a fault shows as a failure instead of a hung test, and a slow
// machine only makes the wait longer.
//
//     ASSERT_TRUE(tolvane::testing::eventually([&] { return host->stopped_all(); }));
namespace tolvane::testing {

// How long a test waits on a real peer (a browser, an agent, a sandbox, a server, the window) before it
// fails: far beyond what any of them takes on an idle machine, so that one loaded with other builds and
// tests only makes the wait longer; a test's own limit is 270 s, CTest's 300 s.
inline constexpr std::chrono::seconds PEER_WAIT{60};

// Whether `holds` comes true within `limit`, looking every `every`; it is looked at once more at the
// deadline, so a limit that passed while the thread slept still sees the latest state.
template <class Predicate>
bool eventually(Predicate&& holds, std::chrono::milliseconds limit = PEER_WAIT,
                std::chrono::milliseconds every = std::chrono::milliseconds(2)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (holds()) return true;
        std::this_thread::sleep_for(every);
    }
    return holds();
}

}  // namespace tolvane::testing

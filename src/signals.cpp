#include "signals.hpp"

#include <csignal>

namespace tolvane::signals {

static_assert(std::atomic<bool>::is_always_lock_free,
              "the stop flag must be safe to set in a signal handler");

std::atomic<bool> STOPPED{false};

void set_stopped(int) {
    STOPPED.store(true, std::memory_order_relaxed);
}

std::atomic<bool>& stop_on_signals() {
    // The handler stays installed after it runs, and interrupted system calls are restarted, so a
    // signal never surfaces as EINTR in code that does not expect it.
    struct sigaction action {};
    action.sa_handler = set_stopped;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &action, nullptr);
    return STOPPED;
}

bool stop_requested() {
    return STOPPED.load(std::memory_order_relaxed);
}

}  // namespace tolvane::signals

#pragma once

#include <atomic>

// The process-wide stop flag. SIGINT, SIGTERM and SIGHUP do not end the process once the handlers are
// installed: they only set the flag, and the long-running loops look at it and wind down on their own.
namespace tolvane::signals {

// False at start; set by a signal and never set back. Nothing else is published through it, so every
// access is relaxed.
extern std::atomic<bool> STOPPED;

// Installs `set_stopped` for SIGINT, SIGTERM and SIGHUP, in that order; gives the flag.
std::atomic<bool>& stop_on_signals();

// The handler itself: one store to the flag, which is safe inside a signal handler.
void set_stopped(int signal_number);

// Whether a stop signal has arrived; one memory read.
bool stop_requested();

}  // namespace tolvane::signals

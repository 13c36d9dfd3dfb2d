#pragma once

// Spawning a long-lived child from a thread of its own. The launcher thread spawns the prepared command,
// hands the child back and then stays alive, doing nothing, until the caller releases the keep-alive.
// Sandboxes and browsers may tie a child's life to the thread that started it; a launcher that outlives
// every short-lived caller thread keeps that tie from cutting the child off early.
//
//     auto kept = spawn_kept(command, {process::Stdio::Pipe, process::Stdio::Pipe, process::Stdio::Pipe});
//     if (!kept) return fail("can't run: " + kept.error());
//     running.keep_alive = std::move(kept->keep_alive);   // dropping it lets the launcher end
//     watch(std::move(kept->child));

#include <expected>
#include <memory>
#include <string>

#include "process/process.hpp"

namespace tolvane::preview {

// Releasing it (destroying it, or `release`) lets the launcher thread end. It never affects the child.
class KeepAlive {
  public:
    struct State;

    KeepAlive() = default;
    explicit KeepAlive(std::shared_ptr<State> state) : state_(std::move(state)) {}
    KeepAlive(KeepAlive&&) noexcept = default;
    KeepAlive& operator=(KeepAlive&& other) noexcept;
    KeepAlive(const KeepAlive&) = delete;
    KeepAlive& operator=(const KeepAlive&) = delete;
    ~KeepAlive() { release(); }

    void release();
    bool held() const { return state_ != nullptr; }

  private:
    std::shared_ptr<State> state_;
};

struct Kept {
    KeepAlive keep_alive;
    process::Child child;
};

// The child is started exactly as prepared (streams, its own process group). The error is the system's
// text, or "the launcher thread stopped" when the thread ended without an answer or could not be made.
[[nodiscard]] std::expected<Kept, std::string> spawn_kept(process::Command command, process::Streams streams);

}  // namespace tolvane::preview

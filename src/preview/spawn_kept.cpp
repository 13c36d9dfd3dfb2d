/*
 * Hands a child from a detached thread to the caller through a promise, while a shared `State`
 * lets the caller end that thread later. The thread and the `KeepAlive` each own the `State`, so
 * it lasts until both have let go.
 */
#include "preview/spawn_kept.hpp"

#include <condition_variable>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

namespace tolvane::preview {

struct KeepAlive::State {
    std::mutex lock;
    std::condition_variable changed;
    bool released = false;
};

// Releases the launcher held so far first; merely replacing the pointer would leave that thread
// waiting forever.
KeepAlive& KeepAlive::operator=(KeepAlive&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
    }
    return *this;
}

void KeepAlive::release() {
    if (!state_) return;
    {
        std::lock_guard guard(state_->lock);
        state_->released = true;
    }
    state_->changed.notify_all();
    state_.reset();
}

std::expected<Kept, std::string> spawn_kept(process::Command command, process::Streams streams) {
    constexpr const char* launcher_stopped = "the launcher thread stopped";
    auto state = std::make_shared<KeepAlive::State>();
    std::promise<std::expected<process::Child, std::error_code>> answer;
    auto result = answer.get_future();
    try {
        std::thread([command = std::move(command), streams, state, answer = std::move(answer)]() mutable {
            // Should the answer not arrive, the child is dropped here, which ends it and closes its pipes.
            answer.set_value(process::Child::start(command, streams));
            std::unique_lock guard(state->lock);
            // The flag is tested before sleeping and after each wakeup, so a release that came
            // earlier isn't missed and a spurious wakeup doesn't end the thread.
            state->changed.wait(guard, [&] { return state->released; });
        }).detach();
    } catch (const std::system_error&) {
        return std::unexpected(launcher_stopped);
    }

    // Made before the answer is awaited, so that the error returns below release the launcher too.
    KeepAlive keep_alive(state);
    std::expected<process::Child, std::error_code> spawned = std::unexpected(std::error_code());
    try {
        spawned = result.get();
    } catch (const std::future_error&) {
        return std::unexpected(launcher_stopped);
    }
    if (!spawned) return std::unexpected(spawned.error().message());  // keep_alive goes, the launcher ends
    return Kept{std::move(keep_alive), std::move(*spawned)};
}

}  // namespace tolvane::preview

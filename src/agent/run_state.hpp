#pragma once

// What one agent session shares between the run loop, the session, its handlers and the tools: the
// run's state behind one mutex, the cut slot, the usage-limit report and the limits every run obeys.
//
//     auto state = make_shared_run_state(RunState{.data_dir = data_dir, .transcript = std::move(file)});
//     {
//         auto run = state->lock();
//         run->timing("prepared");                       // logs "run timing" and writes a timing line
//         run->record(Json{{"at", now_text()}, {"prompt", text}});
//     }
//     auto cut = make_cut_slot();
//     // ... the session stores Cut::Duration when the turn ran too long ...
//     if (auto why = cut->lock(); *why) word_outcome(**why);
//
// The turn clock of the run state reads `RunState::now`, a monotonic clock that tests pin; every
// reader and writer of `turn_started` goes through it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/transcript.hpp"
#include "models/environment.hpp"
#include "models/json.hpp"
#include "models/time.hpp"
#include "process/process.hpp"
#include "sandbox/agent_home.hpp"

namespace tolvane::agent::runner {

// A value behind its own mutex; `lock()` gives access for as long as the returned guard lives.
template <class T>
class Guarded {
  public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    class Lock {
      public:
        explicit Lock(Guarded& owner) : lock_(owner.mutex_), value_(&owner.value_) {}
        T* operator->() const { return value_; }
        T& operator*() const { return *value_; }

      private:
        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    [[nodiscard]] Lock lock() { return Lock(*this); }

  private:
    std::mutex mutex_;
    T value_{};
};

// The limits of every agent run, checker and reviewer session.
struct RunLimits {
    // The longest a run may go since its turn clock last restarted before it is cut.
    std::chrono::nanoseconds max_duration = std::chrono::seconds(1800);
    // The most tool calls counted since the count last restarted; one more cuts the run.
    std::uint64_t max_tool_calls = 200;
    // How often the checker hands the same conflicts or failing check back before giving up.
    std::uint32_t conflict_attempts = 3;

    bool operator==(const RunLimits&) const = default;
};

// Why a session was cut short.
enum class Cut { Stopped, ToolCalls, Duration, UsageLimit };

// "Stopped", "ToolCalls", "Duration", "UsageLimit"
std::string_view name(Cut cut);

// The cut slot of one run: empty at the start, written by the session, read by the runner after it.
using CutSlot = std::shared_ptr<Guarded<std::optional<Cut>>>;
CutSlot make_cut_slot();

// The agent service's latest usage-limit report.
struct RateLimit {
    std::optional<models::Timestamp> resets_at = {};  // whole seconds
    bool limited = false;                             // the plan's usage window is exhausted for this user
    bool using_overage = false;                       // already working on usage credits
    bool overage_allowed = false;                     // working on usage credits is allowed

    bool operator==(const RateLimit&) const = default;
};

// The runner's slot for the latest report of any of its runs, read by the agents host and the board.
using LimitSlot = std::shared_ptr<Guarded<std::optional<RateLimit>>>;
LimitSlot make_limit_slot();

// A session that failed at the protocol level: the connection, the adapter or the agent answered with
// an error instead of a stop reason.
// What a run ends with when its transcript (or anything else of it) can't be written for a full disk.
inline constexpr std::string_view DATA_DIR_FULL = sandbox::DATA_DIR_FULL;

struct SessionError {
    std::string message;
    bool rate_limited = false;  // the error's data says the agent service refused for a rate limit
    std::string detail = {};    // the error's data when it is a text: the agent's own account

    // From a protocol error: its message (its code when the message is empty), then ": " and the data
    // indented by two spaces when it has data. Rate limited when the data, or a `data` nested in it at
    // any depth, has `errorKind` "rate_limit".
    static SessionError from(std::int64_t code, std::string_view message,
                             const std::optional<models::Json>& data = std::nullopt);

    std::string text() const { return message; }
    bool operator==(const SessionError&) const = default;
};

using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

// The mutable state of one agent session. Lock it through its `SharedRunState`.
struct RunState {
    using Instant = std::chrono::steady_clock::time_point;

    // Programs the policy refused because the project doesn't allow them, each with its command.
    std::vector<std::pair<std::string, std::string>> refused_programs = {};
    std::optional<std::string> session_id = {};
    // Where the user's usage-credit choice is read from.
    std::optional<std::filesystem::path> data_dir = {};
    // The clock of `turn_started` and `started`.
    MonotonicClock now = [] { return std::chrono::steady_clock::now(); };
    // When the current turn began: the time limit counts from here.
    Instant turn_started = std::chrono::steady_clock::now();
    // When the run began: the phase timings count from here.
    Instant started = std::chrono::steady_clock::now();
    std::optional<RateLimit> last_limit = {};
    // Tool calls since the turn clock last restarted, and in the whole session.
    std::uint64_t turn_tool_calls = 0;
    std::uint64_t tool_calls = 0;
    // The runner's shared slot, where usage-limit reports also go; none for reviewer sessions.
    LimitSlot shared_limit = {};
    // The largest context use the agent reported.
    std::uint64_t context_used = 0;
    // The session's transcript, open for appending; empty when it couldn't be opened.
    process::Fd transcript = {};
    bool over_tool_limit = false;
    bool first_update_seen = false;
    // The project's secret values, kept out of every transcript line.
    models::Secrets secrets = {};
    // What the transcript has kept so far, and what it still may.
    transcript::Budget kept = {};
    // The first error a transcript write met (an errno); nothing more is written after it.
    int write_error = 0;

    // Appends the value as one compact JSON line to the transcript, in one write, with the secrets'
    // values replaced, as far as the transcript's bounds let it (`transcript::Budget`). Nothing happens
    // without a transcript; a failed write drops the line.
    void record(const models::Json& value);
    // Logs "run timing" with the phase and the seconds since `started`, and records the timing line
    // {"at": ..., "timing": {"phase": ..., "secs": ...}} with the seconds to the millisecond.
    void timing(std::string_view phase);
    // Restarts the turn clock and the turn's tool-call count.
    void restart_turn();
};

using SharedRunState = std::shared_ptr<Guarded<RunState>>;
SharedRunState make_shared_run_state(RunState state);

// The seconds since `started` rounded to the millisecond, halves away from zero: 1.2345 s gives 1.235.
double timing_secs(std::chrono::nanoseconds elapsed);

// The current UTC time as every transcript line's "at" writes it.
std::string now_text();

}  // namespace tolvane::agent::runner

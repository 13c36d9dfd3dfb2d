#pragma once

// One agent session, client side: start the sandboxed adapter, initialize, create the session with
// the role's and the preview's tool servers, set its mode, send the first prompt and the follow-up
// prompts while the agent ends its turns normally, and cut the run short when the job is stopped or a
// limit is passed.
//
//     SessionInputs in{.connection = config.connect(mounts), .cwd = worktree, .first_prompt = blocks,
//                      .role_server = plan_tools, .preview_server = preview, .run = run, .cut = cut,
//                      .stop = &stop_flag, .limits = limits, .turns = next_turn, .policy = policy};
//     auto end = co_await session(std::move(in));   // "end_turn", ..., or a SessionError
//     if (auto why = *cut->lock()) ...              // Stopped, ToolCalls, Duration, UsageLimit
//
// Everything runs on the caller's executor (the job thread's own `io_context`); the stop flag is the
// only thing read from other threads. The session's checks of the stop flag and the limits run
// whenever `tick` passes without another event while a turn is under way; the time limit counts from
// the first prompt on the run state's clock. While the session is set up the same ticks look at the
// stop flag, and at the time since the session began.

// clang-format off
#include <utility>  // before Boost 1.74's awaitable.hpp, which uses std::exchange without it
#include <boost/asio/awaitable.hpp>
// clang-format on
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/policy.hpp"
#include "agent/protocol/acp.hpp"
#include "agent/run_state.hpp"
#include "models/agent_kind.hpp"

namespace tolvane::agent::runner {

using Prompt = std::vector<protocol::ContentBlock>;

// Asked after every turn the agent ended with "end_turn": the next prompt, or none when the run has
// nothing more to say.
using NextTurn = std::function<boost::asio::awaitable<std::optional<Prompt>>()>;

inline constexpr std::string_view SESSION_MODE = "default";
inline constexpr std::chrono::milliseconds SESSION_TICK{250};
inline constexpr std::chrono::seconds CANCEL_GRACE{10};

struct SessionInputs {
    // The chain to the sandboxed adapter, from `AgentConfig::connect`.
    protocol::Conductor connection;
    // The same chain made again, wrapped afresh: for a start that bubblewrap refused because a socket
    // it was to hide went in the meantime. None starts only once.
    std::function<protocol::Conductor()> reconnect = {};
    std::filesystem::path cwd;
    // The file Claude Code reads its settings from (`write_session_settings`), readable in the sandbox.
    std::filesystem::path settings;
    Prompt first_prompt;
    std::optional<std::string> model;
    std::optional<models::Effort> effort;
    std::optional<std::string> resume;  // a session id kept from an earlier run
    // Offered to the agent in this order.
    std::shared_ptr<protocol::ToolServer> role_server;
    std::shared_ptr<protocol::ToolServer> preview_server;
    SharedRunState run;
    CutSlot cut;
    // The job's stop flag, set from another thread; none never stops.
    const std::atomic<bool>* stop = nullptr;
    RunLimits limits;
    NextTurn turns;
    // What the permission handler asks.
    policy::Policy policy;
    // How long the loop waits for an event before it checks the stop flag and the limits.
    std::chrono::milliseconds tick = SESSION_TICK;
    // Called on each such wait that ran out: what the sandbox's network met is recorded meanwhile.
    std::function<void()> each_tick = {};
};

// The model service a run's Claude Code talks to, as its failed connections name it ("host:port", a
// loopback address as "localhost:<port>"): the ANTHROPIC_BASE_URL among the run's variables, or the
// default service.
std::string model_service_target(const std::vector<std::pair<std::string, std::string>>& env);

// Records in the run's transcript, as a "connection" line each, the connections the run's sandbox asked
// for and didn't get: those the proxy filed under the sandbox's owner, and new failures of its
// bridged local ports (counted from when the watch was made); those to `service` (the run's model
// service) are marked. The first of each target goes to the log.
class ConnectionWatch {
  public:
    ConnectionWatch(std::optional<std::string> owner, const std::optional<std::vector<std::string>>& network,
                    std::string service, SharedRunState run);
    void look();

  private:
    std::optional<std::string> owner_;
    std::string service_;
    std::vector<std::pair<std::uint16_t, std::uint64_t>> ports_;  // each with the failures seen so far
    SharedRunState run_;
    std::vector<std::string> logged_;
    void record(const std::string& target, const std::string& reason);
};

// The stop reason the session ended with ("end_turn", "max_tokens", "max_turn_requests", "refusal",
// "cancelled"), or the protocol error that ended it.
using SessionEnd = std::expected<std::string, SessionError>;

// Runs the session to its end on the current executor. Leaves the session id, the transcript lines
// and timings in the run state and the reason for a cut in the cut slot.
boost::asio::awaitable<SessionEnd> session(SessionInputs inputs);

}  // namespace tolvane::agent::runner

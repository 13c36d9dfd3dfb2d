#pragma once

// What every role's tool server shares: the tools' run state, the server's identity, and tools whose
// handlers answer one text. The text reaches the agent as one text block holding it as a compact JSON
// string; a handler that throws answers the tool's own fallback text instead of dropping the call.
//
//     auto state = RunState::make(done, progress, shown_until);
//     auto server = session_server();
//     text_tool<AskUser>(*server, "ask_user", ASK_USER, "Not sent: asking stopped unexpectedly",
//                        [=](AskUser args) { return ask_user(*engine, job, std::move(args), utc_now()); });
//     pooled_tool<ProposePlan>(*server, "propose_plan", ..., [=](ProposePlan args) { ... });

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/protocol/mcp.hpp"
#include "agent/run_state.hpp"
#include "models/clock.hpp"
#include "models/item.hpp"
#include "models/task.hpp"
#include "models/time.hpp"

namespace tolvane::engine {
class Engine;
}

namespace tolvane::agent::tools {

using EngineRef = std::shared_ptr<const engine::Engine>;

inline constexpr std::string_view SERVER_NAME = "tolvane";
inline constexpr std::string_view SESSION_INSTRUCTIONS =
    "Tools for reporting back to Tolvane, the task board running this session.";
inline constexpr std::string_view REVIEW_INSTRUCTIONS =
    "Tools for reporting back to Tolvane, the task board running this review.";

// The run-shared parts the run hands each server it builds.
using SharedFlag = std::shared_ptr<std::atomic<bool>>;
using Progress = std::function<void()>;
using ShownUntil = std::shared_ptr<runner::Guarded<std::optional<models::Timestamp>>>;

// The open items the agent has been shown, in the order it should take them, and whether open
// feedback came in that it hasn't been shown.
struct ShownItems {
    std::vector<std::pair<models::ItemId, models::WorkItem>> items;
    bool unshown_feedback = false;
};

// The tools' state of one server. Copies share every part; the run holds its own handles on `done`,
// `progress` and `shown_until`.
struct RunState {
    SharedFlag proposed;  // a plan was saved in this run
    SharedFlag done;      // the agent was told to end its turn with nothing unshown waiting
    std::shared_ptr<const Progress> progress;
    ShownUntil shown_until;

    // A fresh `proposed`, false, and the run's parts as given (an empty progress does nothing).
    static RunState make(SharedFlag done, Progress progress, ShownUntil shown_until);

    ShownItems shown_items(const models::Task& task) const;
    void report_progress() const;
};

// A server named "tolvane" with `instructions`.
std::shared_ptr<protocol::ToolServer> session_server(std::string_view instructions = SESSION_INSTRUCTIONS);

// The tool result of a handler's text: one block holding the text as a compact JSON string.
protocol::ToolResult text_reply(std::string_view text);

using models::utc_now;

// A tool whose handler runs to its end on the session's thread.
template <protocol::Record Args>
void text_tool(protocol::ToolServer& server, std::string name, std::string description, std::string fallback,
               std::function<std::string(Args)> handler) {
    server.tool<Args>(std::move(name), std::move(description),
                      [handler = std::move(handler), fallback = std::move(fallback)](
                          Args args) -> boost::asio::awaitable<protocol::ToolResult> {
                          std::string text;
                          try {
                              text = handler(std::move(args));
                          } catch (...) {
                              text = fallback;
                          }
                          co_return text_reply(text);
                      });
}

// Runs `work` on a thread of the shared blocking pool and resumes on the caller's executor; the work
// runs on when nobody waits for it. Gives none when it throws.
boost::asio::awaitable<std::optional<std::string>> on_blocking_pool(std::function<std::string()> work);

// A tool whose handler runs on the blocking pool, without holding the session's thread.
template <protocol::Record Args>
void pooled_tool(protocol::ToolServer& server, std::string name, std::string description,
                 std::string fallback, std::function<std::string(Args)> handler) {
    server.tool<Args>(
        std::move(name), std::move(description),
        [handler = std::move(handler),
         fallback = std::move(fallback)](Args args) -> boost::asio::awaitable<protocol::ToolResult> {
            auto shared = std::make_shared<Args>(std::move(args));
            // Named before the co_await: GCC 12 mishandles a lambda temporary inside one.
            std::function<std::string()> work = [handler, shared] { return handler(std::move(*shared)); };
            auto text = co_await on_blocking_pool(std::move(work));
            co_return text_reply(text ? *text : fallback);
        });
}

}  // namespace tolvane::agent::tools

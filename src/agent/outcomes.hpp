#pragma once

// How an agent session ended, and the job outcome that follows from its end, its cut and the plan's
// usage-limit report.
//
//     auto end = SessionEnd("cancelled");
//     outcome(end, false, Cut::Duration, std::nullopt, RunLimits{}, "step 2 (\"Add a cart\")", now)
//         // Failed("spent 30 minutes on step 2 (\"Add a cart\") without finishing it")

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "agent/run_state.hpp"
#include "agent/session.hpp"
#include "models/job.hpp"
#include "models/json.hpp"
#include "models/time.hpp"

namespace tolvane::agent::runner {

inline constexpr std::string_view CANT_READ_ANSWER = "the model service's answer couldn't be read";
inline constexpr std::string_view CANT_REACH_SERVICE = "the model service couldn't be reached";

// The stop reason of an agent's turn, as the answer to its prompt gives it.
enum class StopReason { EndTurn, MaxTokens, MaxTurnRequests, Refusal, Cancelled };

// "end_turn", "max_tokens", "max_turn_requests", "refusal", "cancelled".
std::string_view stop_reason_text(StopReason reason);
std::optional<StopReason> parse_stop_reason(std::string_view text);

// What the model service's failure that an agent relays says, in words: "API Error: 529 {...}" gives
// "the model service was overloaded (529): Overloaded", with the service's own message from its JSON;
// a connection that failed for good ("API Error: Unable to connect to API (ECONNREFUSED)") gives "the
// model service couldn't be reached"; an answer that couldn't be parsed gives "the model service's
// answer couldn't be read"; the refusals Claude Code words itself ("Prompt is too long", "Credit
// balance is too low") say the service refused the request, and why. None for a text that isn't such
// a failure.
std::optional<std::string> service_failure(std::string_view text);

// What a session that ended in an error says of it: the model service's failure in words, or "the
// agent stopped unexpectedly: " and the error.
std::string session_failure(const SessionError& error);

// The job's outcome from the end of its session: the stop reason of its last turn, or its error.
// `stop_requested` is whether the job's or the process's stop flag was set when the session ended;
// `working_on` names the item the agent was on, for the texts of cut runs; `now` is when the decision is made
// (a usage limit without a reset time resets an hour later).
models::JobOutcome outcome(const SessionEnd& end, bool stop_requested, std::optional<Cut> cut,
                           const std::optional<RateLimit>& last_limit, const RunLimits& limits,
                           const std::optional<std::string>& working_on, models::Timestamp now);

}  // namespace tolvane::agent::runner

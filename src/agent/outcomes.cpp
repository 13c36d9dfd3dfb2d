#include "agent/outcomes.hpp"

#include <fmt/format.h>

namespace tolvane::agent::runner {

using models::JobOutcome;

std::string_view stop_reason_text(StopReason reason) {
    switch (reason) {
        case StopReason::EndTurn:
            return "end_turn";
        case StopReason::MaxTokens:
            return "max_tokens";
        case StopReason::MaxTurnRequests:
            return "max_turn_requests";
        case StopReason::Refusal:
            return "refusal";
        case StopReason::Cancelled:
            return "cancelled";
    }
    return "end_turn";
}

std::optional<StopReason> parse_stop_reason(std::string_view text) {
    for (auto reason : {StopReason::EndTurn, StopReason::MaxTokens, StopReason::MaxTurnRequests,
                        StopReason::Refusal, StopReason::Cancelled})
        if (stop_reason_text(reason) == text) return reason;
    return std::nullopt;
}

namespace {

models::Timestamp reset_time(const std::optional<RateLimit>& last_limit, models::Timestamp now) {
    if (last_limit && last_limit->resets_at) return *last_limit->resets_at;
    return now + std::chrono::hours(1);
}

JobOutcome failed(std::string text) {
    return JobOutcome{JobOutcome::Failed{std::move(text)}};
}

}  // namespace

JobOutcome outcome(const SessionEnd& end, bool stop_requested, std::optional<Cut> cut,
                   const std::optional<RateLimit>& last_limit, const RunLimits& limits,
                   const std::optional<std::string>& working_on, models::Timestamp now) {
    if (cut) {
        switch (*cut) {
            case Cut::Stopped:
                return JobOutcome{JobOutcome::Stopped{}};
            case Cut::ToolCalls:
                if (working_on)
                    return failed(fmt::format("made {} tool calls on {} without finishing it",
                                              limits.max_tool_calls, *working_on));
                return failed(fmt::format("reached the limit of {} tool calls", limits.max_tool_calls));
            case Cut::Duration: {
                auto minutes =
                    std::chrono::duration_cast<std::chrono::seconds>(limits.max_duration).count() / 60;
                if (working_on)
                    return failed(
                        fmt::format("spent {} minutes on {} without finishing it", minutes, *working_on));
                return failed(fmt::format("ran for more than {} minutes", minutes));
            }
            case Cut::UsageLimit:
                return JobOutcome{JobOutcome::UsageLimited{reset_time(last_limit, now)}};
        }
    }
    if (last_limit && last_limit->limited)
        return JobOutcome{JobOutcome::UsageLimited{reset_time(last_limit, now)}};
    if (end) {
        auto reason = parse_stop_reason(*end);
        // A stop reason the protocol doesn't know ended the session all the same.
        if (!reason)
            return failed(fmt::format("the agent stopped unexpectedly: unknown stop reason {}", *end));
        switch (*reason) {
            case StopReason::EndTurn:
                return JobOutcome{JobOutcome::Succeeded{}};
            case StopReason::MaxTokens:
            case StopReason::MaxTurnRequests:
                return failed("the agent reached its own turn limit");
            case StopReason::Refusal:
                return failed("Claude refused to continue");
            case StopReason::Cancelled:
                return JobOutcome{JobOutcome::Stopped{}};
        }
    }
    const auto& error = end.error();
    if (stop_requested) return JobOutcome{JobOutcome::Stopped{}};
    if (error.rate_limited) return JobOutcome{JobOutcome::UsageLimited{reset_time(last_limit, now)}};
    return failed(fmt::format("the agent stopped unexpectedly: {}", error.message));
}

}  // namespace tolvane::agent::runner

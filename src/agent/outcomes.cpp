#include "agent/outcomes.hpp"

#include <fmt/format.h>

#include <utility>

#include "models/json.hpp"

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

std::string_view status_words(int status) {
    switch (status) {
        case 400:
            return "refused the request";
        case 401:
            return "refused the login";
        case 403:
            return "refused access";
        case 404:
            return "didn't know what was asked for";
        case 408:
        case 504:
            return "took too long to answer";
        case 413:
            return "found the request too large";
        case 429:
            return "had too many requests";
        case 500:
            return "failed";
        case 502:
        case 503:
            return "was unavailable";
        case 529:
            return "was overloaded";
        default:
            return status >= 500 ? "failed" : "refused the request";
    }
}

}  // namespace

std::optional<std::string> service_failure(std::string_view text) {
    constexpr std::string_view MARK = "API Error: ";
    auto at = text.find(MARK);
    if (at == std::string_view::npos) {
        // Refusals Claude Code rewrites into sentences of its own, without the service's status.
        constexpr std::pair<std::string_view, std::string_view> REWRITTEN[] = {
            {"Prompt is too long", "the model service refused the request: the prompt is too long"},
            {"Credit balance is too low",
             "the model service refused the request: the credit balance is too low"},
        };
        for (const auto& [said, sentence] : REWRITTEN)
            if (text.find(said) != std::string_view::npos) return std::string(sentence);
        return std::nullopt;
    }
    std::string_view rest = text.substr(at + MARK.size());
    int status = 0;
    std::size_t digits = 0;
    while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9')
        status = status * 10 + (rest[digits++] - '0');
    if (digits != 3) {
        // Claude Code's words for a request that never got an answer, after its own retries.
        for (std::string_view unreached :
             {"Unable to connect to API", "Connection error", "Request timed out"})
            if (rest.starts_with(unreached) && !rest.starts_with("Unable to connect to API: SSL"))
                return std::string(CANT_REACH_SERVICE);
        return std::string(CANT_READ_ANSWER);
    }
    rest.remove_prefix(digits);
    std::string message;
    if (auto brace = rest.find('{'); brace != std::string_view::npos) {
        auto end = rest.rfind('}');
        if (end != std::string_view::npos && end > brace) {
            auto parsed = models::parse_bounded(rest.substr(brace, end - brace + 1));
            if (!parsed.is_discarded() && parsed.is_object()) {
                const models::Json* level = &parsed;
                if (auto inner = level->find("error"); inner != level->end() && inner->is_object())
                    level = &*inner;
                if (auto said = level->find("message"); said != level->end() && said->is_string())
                    message = said->get<std::string>();
            }
        }
    }
    auto sentence = fmt::format("the model service {} ({})", status_words(status), status);
    if (!message.empty()) sentence += fmt::format(": {}", message);
    return sentence;
}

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
    return failed(session_failure(error));
}

std::string session_failure(const SessionError& error) {
    if (auto service = service_failure(error.detail.empty() ? error.message : error.detail))
        return std::move(*service);
    return fmt::format("the agent stopped unexpectedly: {}", error.message);
}

}  // namespace tolvane::agent::runner

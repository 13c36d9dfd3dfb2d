#include "agent/outcomes.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::agent::runner {
namespace {

using models::JobOutcome;
using namespace std::chrono_literals;

models::Timestamp at(std::string_view text) {
    return *models::parse_timestamp(text);
}

JobOutcome failed(std::string text) {
    return JobOutcome{JobOutcome::Failed{std::move(text)}};
}
JobOutcome limited(models::Timestamp resets) {
    return JobOutcome{JobOutcome::UsageLimited{resets}};
}
const JobOutcome succeeded{JobOutcome::Succeeded{}};
const JobOutcome stopped{JobOutcome::Stopped{}};

TEST(Outcome, FollowsTheCutThenTheLimitThenHowTheSessionEnded) {
    const auto now = at("2026-12-17T20:00:00Z");
    const auto resets = at("2026-01-01T00:00:00Z");
    const RateLimit limited_with_reset{resets, true, false, false};
    const RateLimit limited_without_reset{std::nullopt, true, false, false};
    const RateLimit fine{resets, false, false, false};
    const std::string item = "step 2 (\"Add a cart\")";
    const SessionError plain{"boom", false};
    const SessionError rate{"too many", true};

    struct Case {
        const char* name;
        SessionEnd end;
        bool stop_requested;
        std::optional<Cut> cut;
        std::optional<RateLimit> last;
        RunLimits limits;
        std::optional<std::string> working_on;
        JobOutcome expected;
    };
    RunLimits short_limit;
    short_limit.max_duration = 1799s;
    const Case cases[] = {
        {"stop cut wins over a limit",
         "end_turn",
         false,
         Cut::Stopped,
         limited_with_reset,
         {},
         item,
         stopped},
        {"tool calls on an item",
         "cancelled",
         false,
         Cut::ToolCalls,
         std::nullopt,
         {},
         item,
         failed("made 200 tool calls on step 2 (\"Add a cart\") without finishing it")},
        {"tool calls without an item",
         "cancelled",
         false,
         Cut::ToolCalls,
         std::nullopt,
         {},
         std::nullopt,
         failed("reached the limit of 200 tool calls")},
        {"duration then cancelled is not a stop",
         "cancelled",
         true,
         Cut::Duration,
         std::nullopt,
         {},
         item,
         failed("spent 30 minutes on step 2 (\"Add a cart\") without finishing it")},
        {"1799 s is 29 minutes", "cancelled", false, Cut::Duration, std::nullopt, short_limit, std::nullopt,
         failed("ran for more than 29 minutes")},
        {"1799 s on an item", "cancelled", false, Cut::Duration, std::nullopt, short_limit, item,
         failed("spent 29 minutes on step 2 (\"Add a cart\") without finishing it")},
        {"usage cut with the report's reset",
         "cancelled",
         false,
         Cut::UsageLimit,
         limited_with_reset,
         {},
         std::nullopt,
         limited(resets)},
        {"usage cut without a reset: an hour on",
         "cancelled",
         false,
         Cut::UsageLimit,
         limited_without_reset,
         {},
         std::nullopt,
         limited(now + 1h)},
        {"usage cut without any report",
         "cancelled",
         false,
         Cut::UsageLimit,
         std::nullopt,
         {},
         std::nullopt,
         limited(now + 1h)},
        {"end_turn while limited",
         "end_turn",
         false,
         std::nullopt,
         limited_with_reset,
         {},
         std::nullopt,
         limited(resets)},
        {"an error while limited",
         std::unexpected(plain),
         true,
         std::nullopt,
         limited_with_reset,
         {},
         std::nullopt,
         limited(resets)},
        {"end_turn", "end_turn", false, std::nullopt, fine, {}, item, succeeded},
        {"max_tokens",
         "max_tokens",
         false,
         std::nullopt,
         std::nullopt,
         {},
         item,
         failed("the agent reached its own turn limit")},
        {"max_turn_requests",
         "max_turn_requests",
         false,
         std::nullopt,
         std::nullopt,
         {},
         item,
         failed("the agent reached its own turn limit")},
        {"refusal",
         "refusal",
         false,
         std::nullopt,
         std::nullopt,
         {},
         item,
         failed("Claude refused to continue")},
        {"cancelled", "cancelled", false, std::nullopt, std::nullopt, {}, item, stopped},
        {"stop request does not turn a stop reason",
         "refusal",
         true,
         std::nullopt,
         std::nullopt,
         {},
         item,
         failed("Claude refused to continue")},
        {"error with a stop request, even rate limited",
         std::unexpected(rate),
         true,
         std::nullopt,
         std::nullopt,
         {},
         item,
         stopped},
        {"rate-limited error",
         std::unexpected(rate),
         false,
         std::nullopt,
         std::nullopt,
         {},
         item,
         limited(now + 1h)},
        {"rate-limited error, reset from the report",
         std::unexpected(rate),
         false,
         std::nullopt,
         fine,
         {},
         item,
         limited(resets)},
        {"plain error",
         std::unexpected(plain),
         false,
         std::nullopt,
         std::nullopt,
         {},
         item,
         failed("the agent stopped unexpectedly: boom")},
        {"a stop reason nobody knows",
         "paused",
         false,
         std::nullopt,
         std::nullopt,
         {},
         item,
         failed("the agent stopped unexpectedly: unknown stop reason paused")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome(c.end, c.stop_requested, c.cut, c.last, c.limits, c.working_on, now), c.expected);
    }
}

// What the model service's lasting failure reads as: its status in words and its own message, never its
// JSON; an answer that couldn't be read says so; other errors stay the agent's own.
TEST(Outcome, TheModelServicesFailureIsToldInWords) {
    const auto now = at("2026-12-17T20:00:00Z");
    auto relayed = [](std::string detail) {
        // The adapter hands Claude Code's failed result on as an internal error with the result as data.
        return SessionError::from(-32603, "Internal error", models::Json(std::move(detail)));
    };
    struct Case {
        const char* what;
        SessionError error;
        std::string told;
    } cases[] = {
        {"overloaded",
         relayed(
             R"(API Error: 529 {"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})"),
         "the model service was overloaded (529): Overloaded"},
        {"too many requests",
         relayed(
             R"(API Error: 429 {"type":"error","error":{"type":"rate_limit_error","message":"Slow down"}})"),
         "the model service had too many requests (429): Slow down"},
        {"failed without a message", relayed("API Error: 500 {}"), "the model service failed (500)"},
        {"unreadable", relayed("API Error: Unexpected end of JSON input"), std::string(CANT_READ_ANSWER)},
        // Refusals Claude Code words itself, with no status: still the service's refusal.
        {"prompt too long", relayed("Prompt is too long"),
         "the model service refused the request: the prompt is too long"},
        {"no credit", relayed("Credit balance is too low"),
         "the model service refused the request: the credit balance is too low"},
        // Claude Code's words once its retries of a connection nothing answered ran out.
        {"refused", relayed("API Error: Unable to connect to API (ECONNREFUSED)"),
         std::string(CANT_REACH_SERVICE)},
        {"a socket that closed", relayed("API Error: Unable to connect to API (UND_ERR_SOCKET)"),
         std::string(CANT_REACH_SERVICE)},
        {"no code", relayed("API Error: Unable to connect to API. Check your internet connection"),
         std::string(CANT_REACH_SERVICE)},
        {"a connection error", relayed("API Error: Connection error."), std::string(CANT_REACH_SERVICE)},
        {"timed out",
         relayed("API Error: Request timed out. Check your internet connection and proxy settings"),
         std::string(CANT_REACH_SERVICE)},
        {"a certificate is not an outage",
         relayed("API Error: Unable to connect to API: SSL certificate has expired"),
         std::string(CANT_READ_ANSWER)},
        {"the agent's own", relayed("Tool use broke"),
         "the agent stopped unexpectedly: Internal error: \"Tool use broke\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto got = outcome(SessionEnd(std::unexpected(c.error)), false, std::nullopt, std::nullopt,
                           RunLimits{}, std::nullopt, now);
        EXPECT_EQ(got, failed(c.told)) << got.debug();
        EXPECT_EQ(got.debug().find('{'), std::string::npos);
    }
}

TEST(StopReason, ReadsTheProtocolsWordsOnly) {
    for (auto reason : {StopReason::EndTurn, StopReason::MaxTokens, StopReason::MaxTurnRequests,
                        StopReason::Refusal, StopReason::Cancelled})
        EXPECT_EQ(parse_stop_reason(stop_reason_text(reason)), reason);
    EXPECT_EQ(parse_stop_reason("End_turn"), std::nullopt);
    EXPECT_EQ(parse_stop_reason(""), std::nullopt);
}

}  // namespace
}  // namespace tolvane::agent::runner

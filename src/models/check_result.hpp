#pragma once

// Where one check stands, and the rules by which results count for the work.
//
//     CheckResult r = CheckResult::Passed{.completed_at = now, .duration = took, .output = out};
//     satisfies(check, r)                       // Passed, or Skipped for an optional check
//     standing(check, task.check_results, task.judged, task.checked, fingerprint_now)
//
// Results live in maps from check id to result (a task's "check_results", a project's
// "main_checks"), written in ascending id order.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "models/check.hpp"
#include "models/duration.hpp"
#include "models/finding.hpp"
#include "models/ids.hpp"
#include "models/json.hpp"
#include "models/time.hpp"

namespace tolvane::models {

// The alternatives of a check result; also reachable as CheckResult::Pending, ::Running, ...
struct CheckPending {
    friend bool operator==(const CheckPending&, const CheckPending&) = default;
};
struct CheckRunning {
    Timestamp started_at{};
    friend bool operator==(const CheckRunning&, const CheckRunning&) = default;
};
struct CheckPassed {
    Timestamp completed_at{};
    Duration duration{};
    std::string output{};
    std::vector<Finding> findings{};
    friend bool operator==(const CheckPassed&, const CheckPassed&) = default;
};
struct CheckFailed {
    Timestamp completed_at{};
    Duration duration{};
    std::string output{};
    std::vector<Finding> findings{};
    std::uint32_t attempt = 1;  // failures in a row, this one included
    friend bool operator==(const CheckFailed&, const CheckFailed&) = default;
};
struct CheckSkipped {
    std::string reason{};
    friend bool operator==(const CheckSkipped&, const CheckSkipped&) = default;
};

struct CheckResult {
    using Pending = CheckPending;
    using Running = CheckRunning;
    using Passed = CheckPassed;
    using Failed = CheckFailed;
    using Skipped = CheckSkipped;

    std::variant<Pending, Running, Passed, Failed, Skipped> value;

    CheckResult() = default;
    CheckResult(Pending v) : value(v) {}
    CheckResult(Running v) : value(v) {}
    CheckResult(Passed v) : value(std::move(v)) {}
    CheckResult(Failed v) : value(std::move(v)) {}
    CheckResult(Skipped v) : value(std::move(v)) {}

    template <class T>
    bool is() const {
        return std::holds_alternative<T>(value);
    }
    template <class T>
    const T* get_if() const {
        return std::get_if<T>(&value);
    }
    // The findings of a Passed or Failed result; empty for the others.
    std::span<const Finding> findings() const;

    friend bool operator==(const CheckResult&, const CheckResult&) = default;
};

// Results keyed by check id, in ascending id order.
using CheckResults = std::map<CheckId, CheckResult>;
// The fingerprint text each check's result was judged on.
using JudgedOn = std::map<CheckId, std::string>;

[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, CheckResult& out);
Json to_json(const CheckResult& result);

// What recovery records for a run cut off by an unclean stop.
CheckResult interrupted();
// The attempt number of a failure that replaces `previous`: 1 unless that was a failure too.
std::uint32_t next_attempt(const CheckResult* previous);

// Passed, or Skipped when the check is optional.
bool satisfies(const CheckDefinition& check, const CheckResult& result);
// The definitions, in order, whose result is missing or does not satisfy them.
std::vector<CheckDefinition> unsatisfied_checks(std::span<const CheckDefinition> checks,
                                                const CheckResults& results);

// The stored result of `check` if it still holds for the work with fingerprint `current`: judged on
// that fingerprint (the check's `judged` entry, else the task-wide `checked`), and Passed, Skipped of
// an optional check, or Failed (a failed review only with findings).
std::optional<CheckResult> standing(const CheckDefinition& check, const CheckResults& results,
                                    const JudgedOn& judged, const std::optional<std::string>& checked,
                                    std::string_view current);

// A check with its standing result, if it has one.
using StandingPair = std::pair<CheckDefinition, std::optional<CheckResult>>;
// A check with a result of one run.
using ResultPair = std::pair<CheckDefinition, CheckResult>;

// Every check with its result, or none as soon as one check has no standing result.
std::optional<std::vector<ResultPair>> all_standing(std::span<const StandingPair> pairs);
// The standing results that do not satisfy; none when there are none, or while the task records a
// retried failure.
std::optional<std::vector<ResultPair>> unchanged_failures(std::span<const StandingPair> pairs,
                                                          bool retried_failure);
// For the unsatisfied results of one run: none when any is a real failure (something to fix), else
// "the checks couldn't run: lint was skipped (no servers); e2e didn't finish".
std::optional<std::string> unfixable(std::span<const ResultPair> unsatisfied);

// Drops the results of checks that are not among `checks`.
void keep_in_step(CheckResults& results, std::span<const CheckDefinition> checks);

}  // namespace tolvane::models

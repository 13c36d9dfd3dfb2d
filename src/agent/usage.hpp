#pragma once

// The plan's usage limit: reading the agent service's report from a session update's `_meta`, when a
// report counts as limited, and the user's choice to go on with usage credits, kept in `usage.json`
// in the data directory:
//
//     {"use_credits":true}
//
//     auto report = usage::rate_limit(meta);          // none without a readable "_claude/rateLimit"
//     usage::set_uses_credits(data_dir, true);
//     usage::uses_credits(data_dir);                   // true; false for anything it can't read

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "agent/run_state.hpp"
#include "write_whole.hpp"

namespace tolvane::agent::usage {

using runner::RateLimit;

// The report in `_meta`'s "_claude/rateLimit": none when it is missing, not an object, or has no text
// `status`. Limited when `status` is "rejected"; `resetsAt` counts whole seconds since the Unix epoch.
std::optional<RateLimit> rate_limit(const nlohmann::json& meta);
std::optional<RateLimit> rate_limit(const nlohmann::ordered_json& meta);

// A report is not limited when the user chose credits and the service allows working on them.
RateLimit judged(RateLimit report, bool uses_credits);

// Takes in a report as the notification handler reads it, on the locked run state: judged against the
// user's credit choice (read anew from the run state's data directory), the warning "the plan's usage
// window ran out" logged when the window runs out (once, until a report that isn't limited), and the
// report stored in the run state and in the runner's slot (run state first, then the slot).
void take_report(runner::RunState& state, RateLimit report);

// The user's choice as stored; false when the file is missing, unreadable, not JSON, or its
// `use_credits` isn't a boolean.
bool uses_credits(const std::filesystem::path& data_dir);

// Replaces `usage.json` with the one-key compact object. Written atomically, so a reader never meets a
// half-written file.
[[nodiscard]] std::expected<void, WriteError> set_uses_credits(const std::filesystem::path& data_dir,
                                                               bool use_credits);

}  // namespace tolvane::agent::usage

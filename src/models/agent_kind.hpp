#pragma once

// The small values behind a project's agent settings and job queue: the kinds of job and of agent
// work, efforts, merge styles and parallelism, with their stored and display texts.
//
//     agent_kind_for(JobKind::Resolve)               // AgentKind::Merge
//     Parallelism::at_most(1).display()              // "at most 1 at once"
//     effort_text(Effort::ExtraHigh)                 // "xhigh", also the session's "effort" option

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/json.hpp"

namespace tolvane::models {

// ---- job kinds ----

// Ordered as declared: Triage < Plan < Build < Resolve < Merge.
enum class JobKind { Triage, Plan, Build, Resolve, Merge };

// "Triage", "Plan", "Build", "Resolve", "Merge": stored, logged and shown alike.
std::string_view job_kind_text(JobKind kind);
// Also reads the older "Implement" as Build, and {"Build": null}.
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, JobKind& out);
Json to_json(JobKind kind);

// ---- agent kinds ----

// The keys of per-kind model and effort settings, in the order they are written.
enum class AgentKind { Triage, Plan, Build, Merge, Review };

std::string_view agent_kind_text(AgentKind kind);
// The agent kind whose settings a job uses; none for a merge, which runs without an agent.
std::optional<AgentKind> agent_kind_for(JobKind kind);

// Agent kinds are stored only as map keys.
[[nodiscard]] std::expected<void, ReadError> read_key(std::string_view key, AgentKind& out);
std::string json_key(AgentKind kind);

// ---- efforts ----

enum class Effort { Low, Medium, High, ExtraHigh, Max };

// "low", "medium", "high", "xhigh", "max": stored, and sent to the agent as its "effort" option.
std::string_view effort_text(Effort effort);
// "Low", ..., "ExtraHigh", "Max"
std::string_view effort_debug(Effort effort);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Effort& out);
Json to_json(Effort effort);

// ---- merge style ----

enum class MergeStyle { Squash, KeepCommits };

// "squash", "keep-commits": stored and shown alike.
std::string_view merge_style_text(MergeStyle style);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, MergeStyle& out);
Json to_json(MergeStyle style);

// ---- parallelism ----

// How many of one project's jobs may run at once: at most n (n >= 1), or unlimited.
struct Parallelism {
    std::optional<std::uint64_t> limit = 2;  // none: unlimited

    // n must be at least 1; zero is a programming error.
    static Parallelism at_most(std::uint64_t n);
    static Parallelism unlimited() { return Parallelism{std::nullopt}; }

    // Whether one more job may start beside `running` ones.
    bool allows_another(std::uint64_t running) const { return !limit || running < *limit; }
    // "at most 2 at once", "as many as are waiting, all at once"
    std::string display() const;

    friend bool operator==(const Parallelism&, const Parallelism&) = default;
};

// {"at-most": n} or "unlimited".
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Parallelism& out);
Json to_json(const Parallelism& parallelism);

}  // namespace tolvane::models

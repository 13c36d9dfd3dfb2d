/*
 * Maps the job, agent, effort and merge-style values to their texts and back through name tables,
 * and stores how many jobs may run at once. Apart from job kinds, which are read through a wider
 * table of their own, each enum that can be read uses one table for both directions, so what is
 * written can be read again. Parallelism has no table: its two forms, a bare word and an object
 * with a count, are told apart by JSON type. Readers return a ReadError for refused input, while
 * Parallelism::at_most throws, since a zero there comes from a caller and not from stored data.
 */
#include "models/agent_kind.hpp"

#include <fmt/format.h>

#include <stdexcept>

namespace tolvane::models {

namespace {

// Used for writing only; read_json for JobKind has its own list, so a new kind needs a row in
// both.
constexpr EnumText<JobKind> JOB_KIND_NAMES[] = {{"Triage", JobKind::Triage},
                                                {"Plan", JobKind::Plan},
                                                {"Build", JobKind::Build},
                                                {"Resolve", JobKind::Resolve},
                                                {"Merge", JobKind::Merge}};
// Serves both json_key and read_key, so changing a text here makes map keys already stored under
// the old one unreadable.
constexpr EnumText<AgentKind> AGENT_KIND_NAMES[] = {{"Triage", AgentKind::Triage},
                                                    {"Plan", AgentKind::Plan},
                                                    {"Build", AgentKind::Build},
                                                    {"Merge", AgentKind::Merge},
                                                    {"Review", AgentKind::Review}};
constexpr EnumText<Effort> EFFORT_NAMES[] = {{"low", Effort::Low},
                                             {"medium", Effort::Medium},
                                             {"high", Effort::High},
                                             {"xhigh", Effort::ExtraHigh},
                                             {"max", Effort::Max}};
constexpr EnumText<MergeStyle> MERGE_STYLE_NAMES[] = {{"squash", MergeStyle::Squash},
                                                      {"keep-commits", MergeStyle::KeepCommits}};

}  // namespace

std::string_view job_kind_text(JobKind kind) {
    return enum_text(kind, JOB_KIND_NAMES);
}

// Two names lead to Build, so a value read as "Implement" is written back as "Build".
std::expected<void, ReadError> read_json(const JsonValue& value, JobKind& out) {
    // "Implement" is what build jobs were once called; the refusal lists it among the accepted names.
    static constexpr EnumText<JobKind> accepted[] = {
        {"Triage", JobKind::Triage},   {"Plan", JobKind::Plan},       {"Build", JobKind::Build},
        {"Implement", JobKind::Build}, {"Resolve", JobKind::Resolve}, {"Merge", JobKind::Merge}};
    return read_enum_or_unit(value, out, accepted);
}

Json to_json(JobKind kind) {
    return Json(job_kind_text(kind));
}

std::string_view agent_kind_text(AgentKind kind) {
    return enum_text(kind, AGENT_KIND_NAMES);
}

// Resolve jobs run on the settings of the Merge agent, while Merge jobs have none. Review is never
// returned, because no job kind leads to it.
std::optional<AgentKind> agent_kind_for(JobKind kind) {
    switch (kind) {
        case JobKind::Triage:
            return AgentKind::Triage;
        case JobKind::Plan:
            return AgentKind::Plan;
        case JobKind::Build:
            return AgentKind::Build;
        case JobKind::Resolve:
            return AgentKind::Merge;
        case JobKind::Merge:
            return std::nullopt;
    }
    return std::nullopt;
}

// The key is wrapped as a JSON string so that read_enum can match it against the table json_key
// writes from.
std::expected<void, ReadError> read_key(std::string_view key, AgentKind& out) {
    return read_enum(JsonValue(std::string(key)), out, AGENT_KIND_NAMES);
}

std::string json_key(AgentKind kind) {
    return std::string(agent_kind_text(kind));
}

std::string_view effort_text(Effort effort) {
    return enum_text(effort, EFFORT_NAMES);
}

// Not a stored form: ExtraHigh gives "ExtraHigh" here but "xhigh" in effort_text, and read_json
// knows only the latter.
std::string_view effort_debug(Effort effort) {
    switch (effort) {
        case Effort::Low:
            return "Low";
        case Effort::Medium:
            return "Medium";
        case Effort::High:
            return "High";
        case Effort::ExtraHigh:
            return "ExtraHigh";
        case Effort::Max:
            return "Max";
    }
    return "";
}

std::expected<void, ReadError> read_json(const JsonValue& value, Effort& out) {
    return read_enum(value, out, EFFORT_NAMES);
}
Json to_json(Effort effort) {
    return Json(effort_text(effort));
}

std::string_view merge_style_text(MergeStyle style) {
    return enum_text(style, MERGE_STYLE_NAMES);
}

std::expected<void, ReadError> read_json(const JsonValue& value, MergeStyle& out) {
    return read_enum(value, out, MERGE_STYLE_NAMES);
}
Json to_json(MergeStyle style) {
    return Json(merge_style_text(style));
}

// A limit of 0 would make allows_another false even with nothing running, so no job could ever
// start.
Parallelism Parallelism::at_most(std::uint64_t n) {
    if (n == 0) throw std::invalid_argument("a parallelism allows at least one job");
    return Parallelism{n};
}

std::string Parallelism::display() const {
    if (!limit) return "as many as are waiting, all at once";
    return fmt::format("at most {} at once", *limit);
}

std::expected<void, ReadError> read_json(const JsonValue& value, Parallelism& out) {
    if (value.is_string()) {
        if (value.as_string() == "unlimited") {
            out = Parallelism::unlimited();
            return {};
        }
        // "at-most" carries a count, so its bare name is no value either.
        return std::unexpected(ReadError::unknown_variant(value.as_string(), {"unlimited"}));
    }
    // Strings were settled above, so a number, list or null ends here as a type error.
    if (!value.is_object()) return std::unexpected(invalid_type(value, "enum Parallelism"));
    auto v = read_variant(value, "enum Parallelism");
    if (!v) return std::unexpected(std::move(v.error()));
    if (v->name != "at-most")
        return std::unexpected(ReadError::unknown_variant(v->name, {"at-most", "unlimited"}));
    // The count goes into a local and `out` is set last, so a refused value leaves the caller's
    // setting as it was.
    std::uint64_t n = 0;
    auto ok = read_json(*v->body, n);
    if (!ok) return ok;
    // Stored zeros are refused here as a read error; going through at_most would throw instead.
    if (n == 0)
        return std::unexpected(
            ReadError::invalid_value("invalid value: integer `0`, expected a nonzero u64"));
    out = Parallelism{n};
    return {};
}

// A limit of 3 becomes {"at-most": 3}; no limit becomes the bare string "unlimited".
Json to_json(const Parallelism& parallelism) {
    if (!parallelism.limit) return Json("unlimited");
    Json out = Json::object();
    out["at-most"] = *parallelism.limit;
    return out;
}

}  // namespace tolvane::models

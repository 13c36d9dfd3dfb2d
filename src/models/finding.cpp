#include "models/finding.hpp"

#include <fmt/format.h>

#include "models/text.hpp"

namespace tolvane::models {

namespace {

constexpr EnumText<Severity> SEVERITY_NAMES[] = {
    {"high", Severity::High}, {"medium", Severity::Medium}, {"low", Severity::Low}};

}  // namespace

std::string_view severity_text(Severity severity) {
    return enum_text(severity, SEVERITY_NAMES);
}

std::string_view severity_debug(Severity severity) {
    switch (severity) {
        case Severity::High:
            return "High";
        case Severity::Medium:
            return "Medium";
        case Severity::Low:
            return "Low";
    }
    return "";
}

Json severity_schema() {
    Json one_of = Json::array();
    const std::pair<Severity, const char*> described[] = {
        {Severity::High, "Wrong, unsafe or likely to break"},
        {Severity::Medium, "Worth fixing, though it works"},
        {Severity::Low, "Minor"},
    };
    for (auto [value, description] : described) {
        Json option = Json::object();
        option["type"] = "string";
        option["const"] = severity_text(value);
        option["description"] = description;
        one_of.push_back(std::move(option));
    }
    Json schema = Json::object();
    schema["oneOf"] = std::move(one_of);
    schema["description"] = "How much a finding matters";
    return schema;
}

std::expected<void, ReadError> read_json(const JsonValue& value, Severity& out) {
    return read_enum_or_unit(value, out, SEVERITY_NAMES);
}

Json to_json(Severity severity) {
    return Json(severity_text(severity));
}

std::optional<std::string> Finding::place() const {
    if (!path) return std::nullopt;
    if (line) return fmt::format("{}:{}", *path, *line);
    return *path;
}

std::string Finding::line_text() const {
    if (auto where = place()) return fmt::format("[{}] {}: {}", severity_text(severity), *where, summary);
    return fmt::format("[{}] {}", severity_text(severity), summary);
}

std::expected<void, ReadError> read_json(const JsonValue& value, Finding& out) {
    if (value.is_string()) {
        out = Finding{.summary = value.as_string()};
        return {};
    }
    Finding found;
    if (value.is_object()) {
        Fields fields("struct Found");
        fields.required("summary", found.summary);
        fields.optional("detail", found.detail);
        fields.optional("severity", found.severity);
        fields.optional("blocking", found.blocking);
        fields.optional("path", found.path);
        fields.optional("line", found.line);
        if (fields.read(value)) {
            out = std::move(found);
            return {};
        }
    }
    // Neither form fits; the fault is not pinned on one field, since either form might have been meant.
    return std::unexpected(ReadError{
        ReadError::Kind::Type,
        "invalid finding: " + value.describe() + " is neither a text nor a finding object with a summary"});
}

Json to_json(const Finding& finding) {
    Json out = Json::object();
    out["summary"] = finding.summary;
    if (!finding.detail.empty()) out["detail"] = finding.detail;
    out["severity"] = severity_text(finding.severity);
    out["blocking"] = finding.blocking;
    if (finding.path) out["path"] = *finding.path;
    if (finding.line) out["line"] = *finding.line;
    return out;
}

Json to_json(const ReportedFinding& reported) {
    Json out = Json::object();
    out["summary"] = reported.summary;
    out["detail"] = reported.detail;
    out["severity"] = severity_text(reported.severity);
    out["blocking"] = reported.blocking;
    out["path"] = reported.path ? Json(*reported.path) : Json(nullptr);
    out["line"] = reported.line ? Json(*reported.line) : Json(nullptr);
    return out;
}

std::optional<Finding> ReportedFinding::finding() const {
    auto kept_summary = trim(summary);
    if (kept_summary.empty()) return std::nullopt;
    Finding out{.summary = std::string(kept_summary),
                .detail = std::string(trim(detail)),
                .severity = severity,
                .blocking = blocking};
    if (path) {
        auto kept_path = trim(*path);
        if (!kept_path.empty()) {
            out.path = std::string(kept_path);
            out.line = line;
        }
    }
    return out;
}

std::vector<Finding> review_findings(const std::vector<ReportedFinding>& reported) {
    std::vector<Finding> out;
    for (const auto& r : reported)
        if (auto f = r.finding()) out.push_back(std::move(*f));
    return out;
}

}  // namespace tolvane::models

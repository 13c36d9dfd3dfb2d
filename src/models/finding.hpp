#pragma once

// Findings: one problem a review found, with how much it matters and where it is.
//
//     Finding f{.summary = "Page count off by one", .severity = Severity::High,
//               .path = "web/list.html", .line = 42};
//     f.line_text()   // "[high] web/list.html:42: Page count off by one"
//
// Stored findings are read from an object or from the older plain-text form (a bare string, which
// becomes the summary); they are always written as objects.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/json.hpp"

namespace tolvane::models {

enum class Severity { High, Medium, Low };

// "high", "medium", "low": the stored form and what users read.
std::string_view severity_text(Severity severity);
// "High", "Medium", "Low": what logs show.
std::string_view severity_debug(Severity severity);
// The JSON Schema reviewing agents are given for a severity.
Json severity_schema();

[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Severity& out);
Json to_json(Severity severity);

struct Finding {
    std::string summary{};
    std::string detail{};  // written only when not empty
    Severity severity = Severity::Low;
    bool blocking = false;
    std::optional<std::string> path{};    // as the reviewer named it
    std::optional<std::uint32_t> line{};  // means nothing without a path

    // "web/list.html:42", "README.md", or none without a path.
    std::optional<std::string> place() const;
    // "[high] web/list.html:42: Page count off by one", or "[low] Name could be clearer".
    std::string line_text() const;

    friend bool operator==(const Finding&, const Finding&) = default;
};

// Accepts the object form and the plain-text form; anything else is refused as matching neither.
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Finding& out);
Json to_json(const Finding& finding);

// A finding as a reviewing agent reports it, before it is cleaned up.
struct ReportedFinding {
    std::string summary{};
    std::string detail{};
    Severity severity = Severity::Low;
    bool blocking = false;
    std::optional<std::string> path{};
    std::optional<std::uint32_t> line{};

    // None when the summary is blank; otherwise texts trimmed, a blank path dropped, and the line
    // dropped with the path.
    std::optional<Finding> finding() const;
};

// As the agent gave it, every field written (a tool's schema shows it as a default).
Json to_json(const ReportedFinding& reported);

// The findings of a review, in reported order, without those whose summary is blank.
std::vector<Finding> review_findings(const std::vector<ReportedFinding>& reported);

}  // namespace tolvane::models

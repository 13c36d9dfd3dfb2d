#pragma once
// One reviewer pass over a task's plan: who, in which planning round, when, a summary and findings.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "models/finding.hpp"
#include "models/json.hpp"
#include "models/time.hpp"

namespace tolvane::models {

struct PlanReview {
    std::string reviewer;
    std::uint64_t round = 1;
    Timestamp at{};
    std::string summary;
    std::vector<Finding> findings = {};
    bool sent_back = false;
    bool operator==(const PlanReview&) const = default;
};

// Design critiques are recorded under this reviewer.
inline constexpr std::string_view DESIGN_CRITIQUE_REVIEWER = "Design critique";

Json to_json(const PlanReview& review);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, PlanReview& out);

}  // namespace tolvane::models

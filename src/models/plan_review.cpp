#include "models/plan_review.hpp"

namespace tolvane::models {

Json to_json(const PlanReview& review) {
    Json out = Json::object();
    out["reviewer"] = review.reviewer;
    out["round"] = review.round;
    out["at"] = to_json(review.at);
    out["summary"] = review.summary;
    if (!review.findings.empty()) out["findings"] = to_json(review.findings);
    if (review.sent_back) out["sent_back"] = true;
    return out;
}

std::expected<void, ReadError> read_json(const JsonValue& value, PlanReview& out) {
    Fields fields("struct PlanReview");
    fields.required("reviewer", out.reviewer)
        .required("round", out.round)
        .required("at", out.at)
        .required("summary", out.summary)
        .optional("findings", out.findings, std::vector<Finding>{})
        .optional("sent_back", out.sent_back, false);
    return fields.read(value);
}

}  // namespace tolvane::models

/*
 * Builds the tool server through which an agent hands in a review, and carries that review across
 * to the reviewer in a mutex-guarded slot that both sides share.
 */
#include "agent/tools/review.hpp"

#include "models/text.hpp"

namespace tolvane::agent::tools {

void ReviewSlot::put(checks::Review review) {
    std::lock_guard lock(mutex_);
    review_ = std::move(review);
}

std::optional<checks::Review> ReviewSlot::take() {
    std::lock_guard lock(mutex_);
    auto out = std::move(review_);
    // Moving out of an optional leaves it holding a moved-from review, so without this reset a
    // second take would return that husk instead of nothing.
    review_.reset();
    return out;
}

checks::Review review_from(const SubmitReview& submitted) {
    return checks::Review{std::string(models::trim(submitted.summary)),
                          models::review_findings(submitted.findings)};
}

std::shared_ptr<protocol::ToolServer> review_server(std::shared_ptr<ReviewSlot> slot) {
    auto server = session_server(REVIEW_INSTRUCTIONS);
    text_tool<SubmitReview>(*server, "submit_review", std::string(SUBMIT_REVIEW),
                            std::string(REVIEW_NOT_KEPT), [slot](SubmitReview submitted) {
                                slot->put(review_from(submitted));
                                return std::string(REVIEW_RECORDED);
                            });
    return server;
}

}  // namespace tolvane::agent::tools

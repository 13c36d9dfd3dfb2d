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
    review_.reset();
    return out;
}

checks::Review review_from(const SubmitReview& submitted) {
    return checks::Review{std::string(models::trim(submitted.summary)),
                          models::review_findings(submitted.findings)};
}

std::shared_ptr<protocol::ToolServer> review_server(std::shared_ptr<ReviewSlot> slot) {
    auto server = std::make_shared<protocol::ToolServer>(
        "tolvane", "Tools for reporting back to Tolvane, the task board running this review.");
    server->tool<SubmitReview>(
        "submit_review",
        "Submit your review: an overview, and each thing you found as a finding with its severity, whether "
        "it blocks "
        "the merge, and its file and line when it has them. The review fails if any finding blocks. Call it "
        "once, "
        "then end your turn.",
        [slot](SubmitReview submitted) -> boost::asio::awaitable<protocol::ToolResult> {
            slot->put(review_from(submitted));
            // Tool replies reach the agent as JSON strings.
            co_return protocol::ToolResult{protocol::Json(REVIEW_RECORDED).dump(), {}};
        });
    return server;
}

}  // namespace tolvane::agent::tools

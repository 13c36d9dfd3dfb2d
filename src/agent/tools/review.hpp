#pragma once

// The tool server a reviewer session offers its agent: one tool, `submit_review`, that leaves the
// agent's overview and findings in the review slot the reviewer reads once the session is over.
//
//     auto slot = std::make_shared<ReviewSlot>();
//     auto server = review_server(slot);          // "tolvane", with `submit_review`
//     ... run the session ...
//     std::optional<checks::Review> review = slot->take();

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/protocol/mcp.hpp"
#include "agent/protocol/schema.hpp"
#include "agent/tools/frame.hpp"
#include "checks/run.hpp"
#include "models/finding.hpp"

namespace tolvane::agent::tools {

// Holds at most one review: each submission replaces the one before.
class ReviewSlot {
  public:
    void put(checks::Review review);
    // The review held, leaving the slot empty.
    std::optional<checks::Review> take();

  private:
    std::mutex mutex_;
    std::optional<checks::Review> review_;
};

// The arguments of `submit_review`.
struct SubmitReview {
    std::string summary;
    std::vector<models::ReportedFinding> findings;
};

inline constexpr std::string_view SUBMIT_REVIEW =
    "Submit your review: an overview, and each thing you found as a finding with its severity, whether it "
    "blocks the merge, and its file and line when it has them. The review fails if any finding blocks. Call "
    "it once, then end your turn.";
inline constexpr std::string_view REVIEW_RECORDED = "Your review has been recorded. End your turn now.";
// Only if keeping the review itself failed (it can't for want of anything the agent sent).
inline constexpr std::string_view REVIEW_NOT_KEPT = "Your review couldn't be recorded. Submit it again.";

// The review made of a submission: the overview trimmed, findings without a summary dropped, a blank
// path dropped with its line.
checks::Review review_from(const SubmitReview& submitted);

std::shared_ptr<protocol::ToolServer> review_server(std::shared_ptr<ReviewSlot> slot);

}  // namespace tolvane::agent::tools

namespace tolvane::agent::protocol {

template <>
struct EnumInfo<models::Severity> {
    static constexpr std::string_view name = "Severity";
    static constexpr std::string_view description = "How much a finding matters";
    static constexpr EnumValue<models::Severity> values[] = {
        {"high", models::Severity::High, "Wrong, unsafe or likely to break"},
        {"medium", models::Severity::Medium, "Worth fixing, though it works"},
        {"low", models::Severity::Low, "Minor"},
    };
};

template <>
struct RecordInfo<models::ReportedFinding> {
    static constexpr std::string_view name = "ReportedFinding";
    static constexpr std::string_view description = "One thing a review found, as `submit_review` takes it";
    static void fields(auto& f, models::ReportedFinding& r) {
        f.required("summary", r.summary, "What's wrong, in a line");
        f.defaulted("detail", r.detail, std::string(), "Why it matters and what to do about it, briefly");
        f.required(
            "severity", r.severity,
            "How much it matters: high (wrong, unsafe or likely to break), medium (worth fixing,\nthough it "
            "works) or low (minor)");
        f.required("blocking", r.blocking,
                   "Whether it must be fixed before this merges. Anything you'd want fixed blocks");
        f.defaulted("path", r.path, std::optional<std::string>{},
                    "The file it's about, relative to the repository, if it's about one");
        f.defaulted("line", r.line, std::optional<std::uint32_t>{},
                    "The line of that file it's about, numbered as in the changed file, if it's about one");
    }
};

template <>
struct RecordInfo<tools::SubmitReview> {
    static constexpr std::string_view name = "SubmitReview";
    static constexpr std::string_view description = "Arguments of `submit_review`";
    static void fields(auto& f, tools::SubmitReview& r) {
        f.required("summary", r.summary,
                   "Your overview of the changes, as far as this review's focus goes, in a sentence or two");
        f.defaulted(
            "findings", r.findings, std::vector<models::ReportedFinding>{},
            "Each thing you found, one per problem, most important first. Empty if you found nothing");
    }
};

}  // namespace tolvane::agent::protocol

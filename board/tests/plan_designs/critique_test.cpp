// The design critique's outcome line and finding labels as tables of cases, and its block as the
// inspector shows it over a real engine: only the latest critique's findings, none for other reviewers.

#include "plan_designs/critique.hpp"

#include <gtest/gtest.h>

#include "board/board_fixture.hpp"

namespace board_test {
namespace {

namespace models = tolvane::models;
namespace plan_designs = tolvane_board::plan_designs;
using models::Finding;
using models::PlanReview;
using models::Severity;

// The colour is compared along with the words: in the tables below a latest critique with nothing
// blocking is grey, one with a blocking finding is amber.
constexpr auto AMBER = tolvane_board::ui::Color::rgb(0xdec184);
constexpr auto GREY = tolvane_board::ui::Color::rgb(0x878a98);

// Blocking findings come first, so with one blocking and one other finding, index 1 is the one
// that does not block. The others leave severity and blocking at their defaults, and the clean
// cases below rely on those not counting as blocking.
PlanReview critique(bool sent_back, std::size_t blocking, std::size_t other = 0,
                    std::string reviewer = "Design critique") {
    PlanReview review{.reviewer = std::move(reviewer), .summary = "Looked at the designs"};
    for (std::size_t i = 0; i < blocking; ++i)
        review.findings.push_back(
            Finding{.summary = "Cut off", .severity = Severity::High, .blocking = true});
    for (std::size_t i = 0; i < other; ++i) review.findings.push_back(Finding{.summary = "Spacing"});
    review.sent_back = sent_back;
    return review;
}

// What blocks is read from the last critique alone, while revisions count every critique that was
// sent back. In "1 after 2" the two sent-back critiques give 2 revisions and the third gives 1
// blocking finding; their earlier 2 and 1 are not added. A single sent-back critique serves as
// both, hence "2 still block after 1 revision". The reviewer's name has to match exactly: the
// lower-case "design critique" counts as another reviewer.
TEST(DesignCritique, TheOutcomeCountsWhatStillBlocksAndTheRevisions) {
    struct Case {
        const char* name;
        std::vector<PlanReview> reviews;
        std::optional<plan_designs::Outcome> outcome;
    } cases[] = {
        {"no reviews", {}, std::nullopt},
        {"only other reviewers",
         {critique(true, 1, 0, "Security"), critique(false, 0, 0, "design critique")},
         std::nullopt},
        {"one clean, none sent",
         {critique(false, 0, 2)},
         plan_designs::Outcome{"nothing to fix before you saw it", GREY}},
        {"clean after one",
         {critique(true, 1), critique(false, 0)},
         plan_designs::Outcome{"revised once for it before you saw it", GREY}},
        {"clean after three",
         {critique(true, 1), critique(true, 2), critique(true, 1), critique(false, 0, 1)},
         plan_designs::Outcome{"revised 3 times for it before you saw it", GREY}},
        {"1 after 2",
         {critique(true, 2), critique(true, 1), critique(false, 1, 1)},
         plan_designs::Outcome{"1 still blocks after 2 revisions", AMBER}},
        {"2 after 0", {critique(false, 2)}, plan_designs::Outcome{"2 still block after 0 revisions", AMBER}},
        {"2 after 1, itself sent back",
         {critique(true, 2)},
         plan_designs::Outcome{"2 still block after 1 revision", AMBER}},
        {"3 after 1",
         {critique(true, 1), critique(false, 3)},
         plan_designs::Outcome{"3 still block after 1 revision", AMBER}},
        {"other reviewers don't count",
         {critique(true, 1, 0, "Security"), critique(false, 0)},
         plan_designs::Outcome{"nothing to fix before you saw it", GREY}},
    };
    for (const auto& c : cases) EXPECT_EQ(plan_designs::critique_outcome(c.reviews), c.outcome) << c.name;
}

// The suffix follows the blocking flag and not the severity: a high finding that does not block is
// plain "high", and a low one that does still says so.
TEST(DesignCritique, SeverityLabels) {
    struct Case {
        Severity severity;
        bool blocking;
        const char* label;
    } cases[] = {{Severity::High, false, "high"},
                 {Severity::Medium, true, "medium · blocks"},
                 {Severity::Low, true, "low · blocks"},
                 {Severity::Low, false, "low"}};
    for (const auto& c : cases)
        EXPECT_EQ(plan_designs::severity_label(Finding{.severity = c.severity, .blocking = c.blocking}),
                  c.label);
}

class DesignCritiqueShown : public BoardFixture {};

// The block is an optional: it is empty for no reviews and for another reviewer's review, so a
// caller has to test it before taking the element out.
TEST_F(DesignCritiqueShown, TheBlockShowsForACritiqueOnlyAndStandsInThePlanUnderReview) {
    tolvane_board::snapshot::TaskDetail detail;
    EXPECT_FALSE(plan_designs::design_critique(detail));
    detail.plan_reviews = {critique(false, 0, 0, "Security")};
    EXPECT_FALSE(plan_designs::design_critique(detail));
    detail.plan_reviews.push_back(critique(true, 2));
    auto latest = critique(false, 1, 1);
    // Index 1 is the finding that does not block, here given a path, line and detail so that the
    // block is drawn with a located finding too.
    latest.findings[1].path = "web/cart.html";
    latest.findings[1].line = 12;
    latest.findings[1].detail = "The badge overlaps the title";
    detail.plan_reviews.push_back(latest);
    // The builder makes a new block on each call and moves out of that temporary, so it can run
    // for more than one frame. It holds detail by reference, which therefore has to outlive the
    // shown window content.
    driver->show(
        [&](tolvane_board::ui::Window&) { return std::move(*plan_designs::design_critique(detail)); });
    EXPECT_TRUE(driver->window().bounds_of("design-critique").has_value());
    EXPECT_TRUE(driver->nodes().empty()) << "the critique takes no presses";
}

}  // namespace
}  // namespace board_test

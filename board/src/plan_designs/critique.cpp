/*
 * Sums up the design critic's reviews of a plan in one block: an outcome line, the latest summary
 * and a row for each of its findings. `design_critique` drives it, and both it and
 * `critique_outcome` first narrow the reviews with `critiques_of`. Earlier critiques count only
 * towards the number of revisions; what is shown as found comes from the last one. The reviews
 * must therefore arrive oldest first.
 */
#include "plan_designs/critique.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "panel_blocks/blocks.hpp"
#include "widgets/icons.hpp"

namespace tolvane_board::plan_designs {

namespace colour = panel_blocks::colour;
using tolvane::models::Finding;
using tolvane::models::PlanReview;
using tolvane::models::Severity;

namespace {

// Low severity leaves the switch and shares the dim fallback.
ui::Color severity_colour(Severity severity) {
    switch (severity) {
        case Severity::High:
            return colour::RED;
        case Severity::Medium:
            return colour::AMBER;
        case Severity::Low:
            break;
    }
    return colour::DIM;
}

// The pointers refer into the caller's span, so the result must not outlive it. Order is kept,
// which lets callers take `back()` as the latest critique.
std::vector<const PlanReview*> critiques_of(std::span<const PlanReview> reviews) {
    std::vector<const PlanReview*> out;
    for (const auto& review : reviews)
        if (review.reviewer == tolvane::models::DESIGN_CRITIQUE_REVIEWER) out.push_back(&review);
    return out;
}

// The text column may shrink to zero width, so long findings give way to the severity label, which
// never shrinks. Detail and place get a line only when the finding has them. The icon's shape
// tells whether it blocks, its tint how severe it is.
ui::AnyElement finding_row(const Finding& finding) {
    auto text = ui::div()
                    .flex_grow(1)
                    .flex_shrink(1)
                    .flex_basis(ui::px(0))
                    .min_width(ui::px(0))
                    .flex_col()
                    .gap(ui::px(2))
                    .child(ui::div().text_size(13).text_color(colour::BODY).child(ui::text(finding.summary)));
    if (!finding.detail.empty())
        std::move(text).child(
            ui::div().text_size(12).text_color(colour::MUTED).child(ui::text(finding.detail)));
    if (auto place = finding.place())
        std::move(text).child(ui::div()
                                  .font_family(ui::FontFamily(ui::MONO_FAMILY))
                                  .text_size(11)
                                  .text_color(colour::DIM)
                                  .child(ui::text(std::move(*place))));
    auto tint = severity_colour(finding.severity);
    return ui::div()
        .flex_row()
        .items_start()
        .gap(ui::rem(0.5))
        .padding_y(ui::px(4))
        .child(ui::div().padding_top(ui::px(2)).child(
            icons::icon(finding.blocking ? "icons/warning.svg" : "icons/circle.svg", tint, 12)))
        .child(std::move(text))
        .child(ui::div().flex_grow(0).flex_shrink_0().text_size(11.5f).text_color(tint).child(
            ui::text(severity_label(finding))));
}

}  // namespace

// Revisions are counted over all critiques, blockers in the last alone. With two critiques sent
// back and a third holding one blocker, the text is "1 still blocks after 2 revisions"; if the
// third holds none, it is "revised 2 times for it before you saw it". No critique at all gives no
// outcome, which differs from a critique that had nothing to fix.
std::optional<Outcome> critique_outcome(std::span<const PlanReview> reviews) {
    auto critiques = critiques_of(reviews);
    if (critiques.empty()) return std::nullopt;
    auto revisions = static_cast<std::size_t>(
        std::ranges::count_if(critiques, [](const PlanReview* review) { return review->sent_back; }));
    auto blocking = static_cast<std::size_t>(
        std::ranges::count_if(critiques.back()->findings, [](const Finding& f) { return f.blocking; }));
    if (blocking > 0)
        return Outcome{fmt::format("{} still {} after {} {}", blocking, blocking == 1 ? "blocks" : "block",
                                   revisions, revisions == 1 ? "revision" : "revisions"),
                       colour::AMBER};
    // Reached only without blockers, though the latest critique may still list findings that don't
    // block.
    if (revisions == 0) return Outcome{"nothing to fix before you saw it", colour::DIM};
    auto times = revisions == 1 ? std::string("once") : fmt::format("{} times", revisions);
    return Outcome{fmt::format("revised {} for it before you saw it", times), colour::DIM};
}

// The blocking mark is added independently of severity, so a low finding can carry it too.
std::string severity_label(const Finding& finding) {
    auto text = std::string(tolvane::models::severity_text(finding.severity));
    return finding.blocking ? text + " · blocks" : text;
}

std::optional<ui::AnyElement> design_critique(const snapshot::TaskDetail& detail) {
    auto outcome = critique_outcome(detail.plan_reviews);
    if (!outcome) return std::nullopt;
    // An outcome exists only when there is at least one critique, so `back()` has an element here.
    // The pointer list is temporary, but `latest` refers to the review inside `detail`, which
    // outlives it.
    const auto& latest = *critiques_of(detail.plan_reviews).back();
    auto block = ui::div()
                     .id("design-critique")
                     .flex_col()
                     .gap(ui::rem(0.5))
                     .child(panel_blocks::kicker(
                         "icons/shield.svg", "Design critique",
                         ui::div().text_size(12).text_color(outcome->colour).child(ui::text(outcome->text))))
                     .child(ui::div()
                                .font_family(ui::FontFamily(ui::TEXT_SERIF_FAMILY))
                                .text_size(14)
                                .text_color(ui::Color::rgb(0xa9a79f))
                                .child(ui::text(latest.summary)));
    for (const auto& finding : latest.findings) std::move(block).child(finding_row(finding));
    return block;
}

}  // namespace tolvane_board::plan_designs

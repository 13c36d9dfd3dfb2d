/*
 * Turns a task's snapshot into two read-only lists of setting changes, one for the build panel and
 * one for the Merge chapter. Both walk the group numbers from 0 to GROUPS - 1 and put a heading
 * above the rows of a group that has some, so an empty group leaves no trace. The build list takes
 * its rows from the plan and asks standing_of for their wording, then adds what was approved
 * during the build; the merge list takes its rows from what was applied. Nothing is stored between
 * calls: everything is read from the TaskDetail passed in.
 */
#include "setting_changes/summaries.hpp"

#include <fmt/format.h>

#include <vector>

#include "setting_changes/lens.hpp"
#include "setting_changes/rows.hpp"
#include "widgets/icons.hpp"

namespace tolvane_board::task_panel::setting_changes {

using namespace panel_blocks;
using snapshot::AppliedView;
using snapshot::SettingKind;
using snapshot::SettingView;
using snapshot::SettingViewState;

namespace {

ui::Div card() {
    return ui::div().flex_col().rounded(8).border(1).border_color(colour::STRONG_BORDER).overflow_hidden();
}

std::string labels(const std::vector<std::string>& names) {
    return fmt::format("{}", fmt::join(names, ", "));
}

}  // namespace

ui::Div group_heading(int number, std::optional<ui::AnyElement> trailing) {
    auto look = group(number);
    auto row = ui::div()
                   .flex_row()
                   .items_center()
                   .gap(ui::px(8))
                   .padding_y(ui::px(6))
                   .padding_x(ui::px(12))
                   .bg(colour::RAISED)
                   .border_bottom(1)
                   .border_color(colour::BORDER)
                   .child(icons::icon(look.icon, colour::DIM, 12))
                   .child(ui::div()
                              .flex_1()
                              .text_size(12)
                              .font_weight(600)
                              .text_color(colour::MUTED)
                              .child(ui::text(std::string(look.title))));
    // The title takes the free width, so a trailing element ends up at the right edge. The result
    // of child() is dropped here and in the loops below, which relies on it changing the element
    // in place.
    if (trailing) std::move(row).child(std::move(*trailing));
    return row;
}

// The state is tested in order: dropped, then applied, and whatever is left counts as still to
// come. The detail is needed just for checks, whose current result lives in detail.checks and not
// in the setting.
Standing standing_of(const SettingView& view, const snapshot::TaskDetail& detail) {
    const auto& state = view.state.value;
    if (const auto* skipped = std::get_if<SettingViewState::Skipped>(&state))
        return {fmt::format("dropped: {}", skipped->reason), colour::DIM};
    if (const auto* applied = std::get_if<SettingViewState::Applied>(&state)) {
        if (view.line.kind == SettingKind::Check) {
            std::string_view name = view.line.label;
            // The label carries a "Check " prefix that the check's own name lacks: "Check lint" is
            // looked up as "lint". The view points into the label, so nothing is copied.
            if (name.starts_with("Check ")) name.remove_prefix(6);
            for (const auto& check : detail.checks) {
                if (check.origin != snapshot::FROM_SETTINGS || check.name != name) continue;
                // A check that has neither started nor finished has no result to tell, so the
                // search stops and the plain "applied" text below is used. The same text serves
                // when no check matches.
                if (!check.running && !check.finished) break;
                bool failed = check.finished && !check.passed;
                return {fmt::format("applied {} · {}", applied->when, check.status),
                        failed ? colour::RED : colour::DIM};
            }
        }
        return {fmt::format("applied {}", applied->when), colour::DIM};
    }
    auto kind = view.line.kind;
    // These three kinds wait for code when they have a value; with an empty value they read "to
    // apply" like the other kinds.
    bool needs_code = kind == SettingKind::Setup || kind == SettingKind::Server || kind == SettingKind::Check;
    return {needs_code && !view.line.value.empty() ? "waits for its code" : "to apply", colour::DIM};
}

std::optional<ui::AnyElement> build_groups(const snapshot::TaskDetail& detail) {
    std::span<const SettingView> plan;
    if (detail.plan) plan = detail.plan->settings;
    // Holds pointers into detail.applied, good for this call. Applied settings without the
    // approved flag get no row from this list; the plan's loop covers planned ones.
    std::vector<const AppliedView*> approved;
    for (const auto& a : detail.applied)
        if (a.approved) approved.push_back(&a);
    if (plan.empty() && approved.empty()) return std::nullopt;

    auto groups = card();
    for (int g = 0; g < GROUPS; ++g) {
        // Rows are gathered before the heading is drawn, because whether the group has any is
        // known only after both loops.
        std::vector<ui::AnyElement> rows;
        for (const auto& v : plan) {
            if (!v.marked || snapshot::setting_group(v.line.kind) != g) continue;
            auto standing = standing_of(v, detail);
            std::string_view icon = "icons/circle.svg";
            ui::Color tint = colour::DIM;
            if (std::holds_alternative<SettingViewState::Skipped>(v.state.value)) icon = "icons/close.svg";
            if (std::holds_alternative<SettingViewState::Applied>(v.state.value)) {
                icon = "icons/check.svg";
                tint = colour::GREEN;
            }
            rows.push_back(standing_row(icon, tint, v.line, said(std::move(standing.text), standing.colour)));
        }
        for (const auto* a : approved) {
            if (snapshot::setting_group(a->line.kind) != g) continue;
            rows.push_back(standing_row("icons/check.svg", colour::GREEN, a->line,
                                        said("approved by you", colour::DIM)));
        }
        if (rows.empty()) continue;
        std::move(groups).child(group_heading(g));
        for (auto& r : rows) std::move(groups).child(std::move(r));
    }
    auto section = ui::div()
                       .id("build-setting-changes")
                       .flex_col()
                       .gap(ui::px(8))
                       .padding_x(ui::px(12))
                       .padding_bottom(ui::px(8))
                       .child(std::move(groups));
    // Unmarked changes have no row above and are named in one line, such as "2 left out by you: A,
    // B".
    std::vector<std::string> left;
    for (const auto& v : plan)
        if (!v.marked) left.push_back(v.line.label);
    if (!left.empty())
        std::move(section).child(
            said(fmt::format("{} left out by you: {}", left.size(), labels(left)), colour::DIM));
    // Looks at everything applied, approved during the build or not, since either can replace a
    // project setting that has moved on.
    std::vector<std::string> changed;
    for (const auto& a : detail.applied)
        if (a.project_changed) changed.push_back(a.line.label);
    if (!changed.empty()) {
        std::move(section).child(
            said(fmt::format("Changed in the project since it was planned, and the task's goes in: {}",
                             labels(changed)),
                 colour::AMBER));
    }
    return section;
}

std::optional<ui::AnyElement> merge_list(const snapshot::TaskDetail& detail) {
    // Collects planned changes that the user marked and that were then skipped. Unmarked ones were
    // never chosen, so they aren't mentioned at merge time.
    std::vector<const SettingView*> dropped;
    if (detail.plan)
        for (const auto& v : detail.plan->settings)
            if (v.marked && std::holds_alternative<SettingViewState::Skipped>(v.state.value))
                dropped.push_back(&v);
    if (detail.applied.empty() && dropped.empty()) return std::nullopt;

    auto list =
        ui::div()
            .id("merge-setting-changes")
            .flex_col()
            .gap(ui::px(8))
            .child(kicker("icons/settings.svg", "Setting changes it applies to the project",
                          ui::div()
                              .flex_shrink_0()
                              .text_size(12)
                              .text_color(colour::DIM)
                              .child(ui::text(fmt::format("{}, from this task", detail.applied.size())))));
    auto groups = card();
    for (int g = 0; g < GROUPS; ++g) {
        bool heading = false;
        for (const auto& a : detail.applied) {
            if (snapshot::setting_group(a.line.kind) != g) continue;
            if (!heading) std::move(groups).child(group_heading(g));
            heading = true;
            // A changed project setting outranks approval: a change with both flags shows the
            // amber warning, not "approved by you".
            auto status =
                a.project_changed
                    ? said("changed in the project since it was planned; the task's goes in", colour::AMBER)
                : a.approved ? said("approved by you", colour::DIM)
                             : said("as planned", colour::DIM);
            std::move(groups).child(
                standing_row(kind_icon(a.line.kind), colour::DIM, a.line, std::move(status)));
        }
    }
    std::move(list).child(std::move(groups));
    for (const auto* v : dropped) {
        // std::get can't throw here, as the loop that filled dropped let in nothing but Skipped
        // states.
        const auto& reason = std::get<SettingViewState::Skipped>(v->state.value).reason;
        std::move(list).child(
            said(fmt::format("Dropped with your agreement: {} ({})", v->line.label, reason), colour::DIM));
    }
    return list;
}

}  // namespace tolvane_board::task_panel::setting_changes

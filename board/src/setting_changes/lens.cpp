/*
 * Lays out a plan's proposed setting changes as a column of cards under a heading with their
 * tally, one card for each group that has changes. settings_lens picks a group's changes as
 * pointers into the plan's list and hands them to group_card, which colours its heading by the
 * joined cautions, adds buttons for the whole group and leaves each change to draft_row. Nothing
 * is kept between calls: group presses leave through copied handlers and carry change numbers, not
 * pointers.
 */
#include "setting_changes/lens.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "widgets/icons.hpp"

namespace tolvane_board::task_panel::setting_changes {

using namespace panel_blocks;
using snapshot::SettingView;

namespace {

// Matched at the start of a caution and then cut off it, so the colon and space are part of the
// match. A caution worded in another way counts as a weakened check.
constexpr std::string_view WIDENS = "widens the sandbox: ";

// Keeps the plan's order within the group. The pointers reach into the caller's list, so they hold
// only while that list is neither changed nor destroyed.
std::vector<const SettingView*> of_group(std::span<const SettingView> views, int number) {
    std::vector<const SettingView*> out;
    for (const auto& v : views)
        if (snapshot::setting_group(v.line.kind) == number) out.push_back(&v);
    return out;
}

}  // namespace

Group group(int number) {
    switch (number) {
        case 0:
            return {"Sandbox", "icons/globe.svg", "What agents' sandboxed runs may reach and run"};
        case 1:
            return {"Checks", "icons/shield.svg",
                    "They judge this task in place of the project's once applied"};
        // Group 2 leaves the switch here, as would a number out of range, so a card still gets a
        // title and an icon.
        default:
            break;
    }
    return {"Running it", "icons/play.svg", "How the project is set up, run and described"};
}

// Two cautions "widens the sandbox: a", one "widens the sandbox: b" and one of other wording give
// "Widens the sandbox: a; b. Weakens a check: …".
std::optional<std::string> caution_note(std::span<const SettingView* const> changes) {
    std::vector<std::string> widens;
    bool weakens = false;
    for (const auto* v : changes) {
        if (!v->caution) continue;
        const auto& caution = *v->caution;
        if (caution.starts_with(WIDENS)) {
            auto what = caution.substr(WIDENS.size());
            // The search through the list drops repeats and keeps the order in which they were
            // first seen.
            if (std::ranges::find(widens, what) == widens.end()) widens.push_back(std::move(what));
        } else {
            weakens = true;
        }
    }
    std::vector<std::string> sentences;
    if (!widens.empty()) sentences.push_back(fmt::format("Widens the sandbox: {}", fmt::join(widens, "; ")));
    if (weakens)
        sentences.emplace_back(
            "Weakens a check: once applied, it judges this task in place of the project's");
    if (sentences.empty()) return std::nullopt;
    return fmt::format("{}", fmt::join(sentences, ". "));
}

std::pair<std::string, ui::Color> count_text(std::span<const SettingView> changes) {
    std::size_t undecided = 0, apply = 0, out = 0;
    for (const auto& v : changes) {
        // Tested first, so a change that is undecided counts as waiting whatever its mark says.
        if (v.undecided) {
            ++undecided;
        } else if (v.marked) {
            ++apply;
        } else {
            ++out;
        }
    }
    // One waiting change hides the other two counts: 1 undecided and 3 marked give "1 to decide".
    // An empty list gives "0 to apply, 0 left out".
    if (undecided > 0) return {fmt::format("{} to decide", undecided), colour::AMBER};
    return {fmt::format("{} to apply, {} left out", apply, out), colour::DIM};
}

ui::Div group_card(int number, std::span<const SettingView* const> changes,
                   std::optional<std::uint64_t> focus, const board::editing::Editing* editing, bool busy,
                   const Actions& actions) {
    auto look = group(number);
    // Decides the heading's tint, the icon's colour and the text at once: a caution takes the
    // place of the group's explanation.
    auto note = caution_note(changes);
    auto heading = ui::div()
                       .flex_row()
                       .flex_wrap()
                       .items_center()
                       .gap(ui::px(8))
                       .padding_y(ui::px(8))
                       .padding_x(ui::px(12))
                       .border_bottom(1)
                       .border_color(colour::BORDER)
                       .bg(note ? colour::AMBER.with_alpha(colour::TINT) : colour::RAISED)
                       .child(icons::icon(look.icon, note ? colour::AMBER : colour::DIM, 13))
                       .child(ui::div()
                                  .text_size(12.5f)
                                  .font_weight(600)
                                  .text_color(colour::BODY)
                                  .child(ui::text(std::string(look.title))))
                       .child(ui::div()
                                  .id("group-note", static_cast<std::size_t>(number))
                                  .flex_1()
                                  .min_width(ui::px(160))
                                  .text_size(12)
                                  .text_color(note ? colour::AMBER : colour::DIM)
                                  .child(ui::text(note ? *note : std::string(look.explanation))));
    // A single change is answered by its row's own buttons, so group buttons would only repeat
    // them.
    if (changes.size() >= 2) {
        bool all_marked = std::ranges::all_of(changes, [](const auto* v) { return v->marked; });
        bool all_out = std::ranges::all_of(changes, [](const auto* v) { return left_out(*v); });
        bool has_focus =
            focus && std::ranges::any_of(changes, [&](const auto* v) { return v->number == *focus; });
        // Two lists, because a secret without its value can't be newly applied but can be left
        // out. Of changes 4, 5 and 6, with 5 unmarked and waiting for its value, applying sends 4
        // and 6, leaving out sends all three.
        std::vector<std::uint64_t> appliable_numbers, all_numbers;
        for (const auto* v : changes) {
            all_numbers.push_back(v->number);
            if (appliable(*v)) appliable_numbers.push_back(v->number);
        }
        auto label = fmt::format("Apply all {}", changes.size());
        // The returned element is dropped, so this relies on child changing the heading in place.
        // The handlers own their number lists, since they run after this call has returned.
        std::move(heading).child(answer_buttons(
            AnswerButton{ui::ElementId("apply-group"), label, all_marked, colour::GREEN,
                         !busy && !appliable_numbers.empty(),
                         has_focus ? std::optional<std::string>("Shift Y") : std::nullopt},
            AnswerButton{ui::ElementId("leave-out-group"), "Leave out", all_out, colour::BODY, !busy},
            [answer = actions.answer, numbers = appliable_numbers](ui::Window&) { answer(numbers, true); },
            [answer = actions.answer, numbers = all_numbers](ui::Window&) { answer(numbers, false); }));
    }
    auto card = ui::div()
                    .id("setting-group", static_cast<std::size_t>(number))
                    .flex_col()
                    .rounded(8)
                    .border(1)
                    .border_color(colour::STRONG_BORDER)
                    .overflow_hidden()
                    .child(std::move(heading));
    // An empty focus equals no number, so then no row is drawn as focused.
    for (const auto* v : changes)
        std::move(card).child(draft_row(*v, focus == v->number, editing, busy, actions));
    return card;
}

ui::AnyElement settings_lens(const snapshot::TaskDetail& detail, std::optional<std::uint64_t> focus,
                             const board::editing::Editing* editing, bool busy, const Actions& actions) {
    if (!detail.plan) return ui::div();
    const auto& views = detail.plan->settings;
    auto [count, count_colour] = count_text(views);
    auto head =
        ui::div()
            .flex_col()
            .gap(ui::px(2))
            .child(kicker("icons/settings.svg", "Setting changes",
                          ui::div()
                              .id("settings-count")
                              .flex_shrink_0()
                              .text_size(12)
                              .text_color(count_colour)
                              .child(ui::text(count))))
            .child(ui::div()
                       .text_size(12)
                       .text_color(colour::DIM)
                       .child(ui::text("Applied to this task as its build needs them, and to the project "
                                       "when it merges · j k to "
                                       "move, y to apply, n to leave out, Shift Y for the whole group")));
    auto lens = ui::div().id("settings-lens").flex_col().gap(ui::px(12)).child(std::move(head));
    for (int g = 0; g < GROUPS; ++g) {
        // Lives for one turn of the loop only. That is enough, because the card reads the pointers
        // while it is built and its handlers hold copies.
        auto changes = of_group(views, g);
        if (!changes.empty()) std::move(lens).child(group_card(g, changes, focus, editing, busy, actions));
    }
    return lens;
}

}  // namespace tolvane_board::task_panel::setting_changes

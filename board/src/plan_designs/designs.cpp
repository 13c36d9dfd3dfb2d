/*
 * Turns a plan's designs into UI elements: it first decides which blocks to list and in what
 * order, then builds each block from the snapshot and the board state handed in. A design that no
 * decision offers gets its own block; designs offered as alternatives are folded into a single
 * choice block until an answer naming one of the plan's designs is recorded. The choice block ends
 * in the same design block, built with a changed "show large" action. Nothing is kept between
 * frames: presses only call the handlers in `Actions`, and their effect shows once the stored
 * tabs, looked-at designs or drafts come back changed through `Shown`. Design, decision and option
 * numbers count from 1, so each lookup subtracts one after a range check or under a precondition.
 */
#include "plan_designs/designs.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "design_view/design_view.hpp"
#include "engine/notes.hpp"
#include "plan_chapter/pieces.hpp"
#include "widgets/icons.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::plan_designs {

namespace colour = panel_blocks::colour;
using semantics::NodeRole;
using snapshot::DesignStateView;
using snapshot::DesignView;
using snapshot::Drawing;
using snapshot::TaskDetail;
using tolvane::models::Decision;

namespace {

constexpr ui::Color DOCUMENT_SECONDARY = ui::Color::rgb(0xa9a79f);

// The design of the option the plan records as decision's answer, whatever its number.
std::optional<std::uint64_t> recorded_design(const Decision& decision) {
    if (!decision.choice) return std::nullopt;
    // The choice is a variant, and only a `ChoiceOption` can lead to a design. Option number 2
    // reads `options[1].design`, which may itself be none when that option offers no design. The
    // number found is not checked against the plan's designs; callers do that.
    const auto* option = std::get_if<tolvane::models::ChoiceOption>(&*decision.choice);
    if (!option || option->number < 1 || option->number > decision.options.size()) return std::nullopt;
    return decision.options[option->number - 1].design;
}

// Clips rather than scrolls: content taller than 720 pixels is cut off. It carries no press of its
// own, so the "Now" page and the narrow drawing, which use it directly, don't open anything.
ui::Div plain_frame(ui::AnyElement content) {
    return ui::div()
        .max_height(ui::px(720))
        .overflow_hidden()
        .rounded(3)
        .border(1)
        .border_color(colour::BORDER)
        .child(std::move(content));
}

// The element doing `act` when pressed.
ui::Div press(ui::Div element, NodeRole role, semantics::Label label, ui::Handler<void(ui::Window&)> act) {
    // Drops the click event and passes on only the window, so handlers needn't know what kind of
    // press it was.
    return semantics::on_press(std::move(element), role, std::move(label),
                               [act = std::move(act)](const ui::ClickEvent&, ui::Window& w) { act(w); });
}

ui::AnyElement pressable_frame(const Drawing& drawing, const DesignStateView& state, std::uint64_t d,
                               const Actions& actions) {
    // Only this frame hands the state's changes to the drawing; the other callers of
    // `design_view::drawing` pass null.
    auto frame = plain_frame(design_view::drawing(drawing, state.changes ? &*state.changes : nullptr))
                     .id(fmt::format("design-{}-drawing", d))
                     .cursor(ui::Cursor::PointingHand)
                     .tooltip(widgets::tooltip("See it large, and note on it"));
    // The handler and number are captured by copy because the press comes after this call has
    // returned, and `actions` may be the local copy made in `choice_block`.
    return press(std::move(frame), NodeRole::Button, fmt::format("Design {} large", d),
                 [show = actions.show_design, d](ui::Window&) { show(d); });
}

// `tab` must come from `shown_tab` for this same design: its state index is used here without a
// range check.
ui::AnyElement body_of(const DesignView& design, ShownTab tab, std::uint64_t d, const Actions& actions) {
    if (tab.now && design.now) return plain_frame(design_view::drawing(*design.now, nullptr));
    // A design without states has no index to follow, so the body stays an empty element.
    if (!tab.state) return ui::div();
    const auto& state = design.states[*tab.state];
    if (state.drawings.empty())
        return ui::div().text_size(12).text_color(colour::DIM).child(ui::text("Not drawn yet"));
    if (state.drawings.size() == 1) return pressable_frame(state.drawings[0], state, d, actions);
    // The wide and the narrow drawing side by side, each as wide as the page it was drawn at.
    const auto& first = state.drawings[0];
    // With two or more drawings only the first two are drawn, the first taken as the wide one.
    const auto& second = state.drawings[1];
    float total = static_cast<float>(first.width) + static_cast<float>(second.width);
    // Widths 1200 and 400 give the first drawing 1200 / 1600 = 0.75 of the row. If both widths are
    // zero the row is split in half instead of dividing by zero.
    float share = total > 0 ? static_cast<float>(first.width) / total : 0.5f;
    // The wide side keeps its exact share and doesn't shrink, so the 16 pixel gap comes out of the
    // narrow side. The zero minimum width there lets it become narrower than its content.
    return ui::div()
        .flex_row()
        .items_start()
        .gap(ui::px(16))
        .child(ui::div()
                   .id(fmt::format("design-{}-wide", d))
                   .width(ui::fraction(share))
                   .flex_shrink_0()
                   .child(pressable_frame(first, state, d, actions)))
        .child(ui::div()
                   .id(fmt::format("design-{}-narrow", d))
                   .flex_grow(1)
                   .flex_shrink(1)
                   .min_width(ui::px(0))
                   .child(plain_frame(design_view::drawing(second, nullptr))));
}

}  // namespace

// Goes through the designs by number and places each decision's entry where the lowest-numbered of
// its designs not yet covered stands. With four designs and decision 1 offering 2 and 4, the list
// is design 1, choice 1, design 3. Once the option naming design 4 is recorded it becomes design
// 1, design 4, design 3, and design 2 is no longer listed.
std::vector<Listed> listed(const snapshot::PlanView& plan) {
    std::vector<Listed> out;
    const auto count = plan.designs.size();
    // One slot more than there are designs, so that a design's number is its index; slot 0 stays
    // unused.
    std::vector<bool> seen(count + 1, false);
    for (std::uint64_t d = 1; d <= count; ++d) {
        if (seen[d]) continue;
        // A design offered by several decisions is attached to the earliest of them in plan order.
        auto first =
            std::find_if(plan.decisions.begin(), plan.decisions.end(), [&](const Decision& decision) {
                return std::ranges::any_of(decision.options, [&](const auto& o) { return o.design == d; });
            });
        if (first == plan.decisions.end()) {
            seen[d] = true;
            out.push_back(DesignEntry{d});
            continue;
        }
        // Marking all of the decision's designs at once is what keeps it from being listed again
        // when the loop reaches its other designs. Numbers outside the plan are left out because
        // they would index past `seen`.
        for (const auto& option : first->options)
            if (option.design && *option.design >= 1 && *option.design <= count) seen[*option.design] = true;
        auto n = static_cast<std::uint64_t>(first - plan.decisions.begin()) + 1;
        auto recorded = recorded_design(*first);
        // A recorded design that the plan doesn't hold can't be drawn as a block of its own, so
        // the decision keeps its choice block.
        if (recorded && *recorded >= 1 && *recorded <= count)
            out.push_back(DesignEntry{*recorded});
        else
            out.push_back(ChoiceEntry{n});
    }
    return out;
}

// Nothing stored means value 0, the first state. With three states, a stored 7 gives index 2, so a
// tab remembered from a longer list still lands on a state. `NOW_TAB` is the largest possible
// value, so when the design has no "Now" page it clamps to the last state in the same way.
ShownTab shown_tab(const DesignView& design, std::optional<std::uint64_t> stored) {
    auto value = stored.value_or(0);
    if (value == NOW_TAB && design.now) return {true, std::nullopt};
    // Must come before the subtraction below, which would wrap around for an empty list.
    if (design.states.empty()) return {false, std::nullopt};
    auto last = design.states.size() - 1;
    return {false, static_cast<std::size_t>(std::min<std::uint64_t>(value, last))};
}

std::optional<RoundLine> round_line(const DesignView& design, const DesignStateView* state) {
    if (design.round < 2) return std::nullopt;
    RoundLine line{fmt::format("Round {}", design.round), std::nullopt};
    // `state` is null on the "Now" tab, which leaves the round without a change after it. Exactly
    // one changed rectangle reads "· 1 change"; any other count reads "· Changed".
    if (state && state->changes) {
        if (const auto* regions = std::get_if<design_changes::Regions>(&*state->changes))
            line.change = regions->rects.size() == 1 ? "· 1 change" : "· Changed";
        else if (std::holds_alternative<design_changes::Redrawn>(*state->changes))
            line.change = "· Redrawn";
    }
    return line;
}

std::vector<std::uint64_t> choices(const Decision& decision) {
    std::vector<std::uint64_t> out;
    for (const auto& option : decision.options)
        if (option.design) out.push_back(*option.design);
    return out;
}

std::optional<std::uint64_t> agents_design(const Decision& decision) {
    // The pick is an option number, not a design number: pick 2 reads `options[1]`, which may name
    // design 5 or no design at all.
    if (!decision.pick || *decision.pick < 1 || *decision.pick > decision.options.size()) return std::nullopt;
    return decision.options[*decision.pick - 1].design;
}

std::optional<std::uint64_t> batch_design(const Decision& decision, std::uint64_t n,
                                          std::span<const feedback_draft::DraftNote> drafts) {
    for (const auto& draft : drafts) {
        const auto* note = draft.note.get_if<tolvane::engine::jobs::DecisionNote>();
        // Drafts of other kinds and answers to other decisions are passed over; the first answer
        // to decision `n` settles the result.
        if (!note || note->number != n) continue;
        const auto* option = std::get_if<tolvane::models::ChoiceOption>(&note->choice);
        // Returns instead of looking further: an answer that isn't one of the options means that
        // no design is chosen, even if a later draft would name one.
        if (!option || option->number < 1 || option->number > decision.options.size()) return std::nullopt;
        return decision.options[option->number - 1].design;
    }
    return std::nullopt;
}

std::uint64_t viewed_design(const snapshot::PlanView& plan, std::uint64_t n,
                            std::optional<std::uint64_t> stored) {
    // The user's own press wins and is returned unchecked, so the caller has to test the range
    // before indexing with it.
    if (stored) return *stored;
    if (n < 1 || n > plan.decisions.size()) return 1;
    const auto& decision = plan.decisions[n - 1];
    // Only a recorded design beyond the plan's designs counts here. One within the plan makes
    // `listed` give that design its own block, so `designs` doesn't build a choice block for it.
    if (auto recorded = recorded_design(decision); recorded && *recorded > plan.designs.size())
        return *recorded;
    if (auto agents = agents_design(decision)) return *agents;
    // Nothing stored and no pick of a design: the first design the choice offers.
    auto offered = choices(decision);
    return offered.empty() ? 1 : offered.front();
}

ui::AnyElement design_block(const TaskDetail& detail, std::uint64_t d, const DesignView& design,
                            std::vector<panel_blocks::slots::MarginNote>& notes, const Shown& shown,
                            const Actions& actions) {
    auto stored_at = shown.tabs.find(d);
    // The stored value is resolved anew on each build, so the tab stays valid when the design's
    // states change between frames.
    auto tab =
        shown_tab(design, stored_at == shown.tabs.end() ? std::nullopt : std::optional(stored_at->second));
    // Null on the "Now" tab and for a design without states. The row below then has neither a
    // change after the round nor an "Open live" button.
    const DesignStateView* state = tab.state ? &design.states[*tab.state] : nullptr;

    auto header = ui::div()
                      .relative()
                      .flex_col()
                      .child(plan_chapter::hanging(d))
                      .child(ui::div()
                                 .font_family(ui::FontFamily(ui::TEXT_SERIF_FAMILY))
                                 .text_size(17)
                                 .line_height(ui::px(27))
                                 .font_weight(500)
                                 .text_color(colour::TITLE)
                                 .child(ui::text(design.title)));
    if (!design.note.empty()) {
        // The markup is made only here, so `shown.markup` must be set whenever a design has a
        // note; calling an empty `std::function` throws.
        auto markup = shown.markup();
        marked_words::TextSet set{ui::Font{ui::FontFamily(ui::TEXT_SERIF_FAMILY), 400, false},
                                  DOCUMENT_SECONDARY, 15.5f, 24};
        // The result of the chained call is discarded, here and in the similar statements below,
        // so the code relies on the builder changing the element in place; `header` is used again
        // further down.
        std::move(header).child(markup.words(notes::Spot{notes::Spot::Kind::DesignNote, d}, design.note,
                                             std::nullopt, set, notes));
    }

    // `value` is what a press stores and `shown_tab` later reads back; `key` only makes the
    // element id unique within the design.
    struct Tab {
        std::string key;
        std::string label;
        std::uint64_t value;
        bool shown;
    };
    std::vector<Tab> all;
    if (design.now) all.push_back({"now", "Now", NOW_TAB, tab.now});
    for (std::size_t i = 0; i < design.states.size(); ++i)
        all.push_back({std::to_string(i), design.states[i].name, i, !tab.now && tab.state == i});
    auto row = ui::div().flex_row().items_center().gap(ui::rem(0.5));
    // A single tab leaves nothing to switch to, so the bar is left out.
    if (all.size() >= 2) {
        auto bar = ui::div().flex_row().gap(ui::rem(0.25));
        for (const auto& t : all) {
            auto chip = ui::div()
                            .id(fmt::format("design-{}-state-{}", d, t.key))
                            .padding_y(ui::px(2))
                            .padding_x(ui::rem(0.5))
                            .rounded(3)
                            .text_size(12)
                            .cursor(ui::Cursor::PointingHand)
                            .child(ui::text(t.label));
            if (t.shown)
                std::move(chip).text_color(colour::BODY).bg(colour::HIGHLIGHT);
            else
                std::move(chip).text_color(colour::MUTED).hover([](ui::StyleRefinement& s) {
                    s.background = std::optional<ui::Color>(colour::BORDER);
                });
            // The task id and the value are copied into the handler, since `all` and its entries
            // are gone when the press comes.
            std::move(bar).child(press(std::move(chip), NodeRole::Tab, fmt::format("Show {}", t.label),
                                       [show = actions.show_tab, task = detail.id, d,
                                        value = t.value](ui::Window&) { show(task, d, value); }));
        }
        std::move(row).child(std::move(bar));
    }
    // An empty element that takes up the free width, pushing the round and the live button to the
    // right edge whether or not there is a tab bar.
    std::move(row).child(ui::div().flex_1());
    if (auto line = round_line(design, state)) {
        auto text = ui::div()
                        .flex_row()
                        .gap(ui::px(4))
                        .text_size(11)
                        .text_color(colour::DIM)
                        .child(ui::text(line->round));
        if (line->change)
            std::move(text).child(ui::div().text_color(colour::ACCENT).child(ui::text(*line->change)));
        std::move(row).child(std::move(text));
    }
    if (state && !state->url.empty()) {
        auto live =
            widgets::ghost_button(ui::ElementId(fmt::format("design-{}-live", d)), "Open live", !shown.busy);
        // The address is copied because `state` points into the snapshot's design, which the
        // handler should not depend on when it runs.
        std::move(row).child(press(std::move(live), NodeRole::Button, "Open live",
                                   [open = actions.open_live, task = detail.id,
                                    url = state->url](ui::Window& w) { open(task, url, w); }));
    }
    return ui::div()
        .id(fmt::format("design-{}", d))
        .flex_col()
        .gap(ui::rem(0.5))
        .child(std::move(header))
        .child(std::move(row))
        .child(body_of(design, tab, d, actions));
}

// `detail.plan` must be set and `n` must lie between 1 and the number of decisions; neither is
// checked here. `designs` meets both by testing the plan first and taking `n` from `listed`.
ui::AnyElement choice_block(const TaskDetail& detail, std::uint64_t n,
                            std::vector<panel_blocks::slots::MarginNote>& notes, const Shown& shown,
                            const Actions& actions) {
    const auto& plan = *detail.plan;
    const auto& decision = plan.decisions[n - 1];
    auto stored = shown.viewed.find(n);
    auto viewed =
        viewed_design(plan, n, stored == shown.viewed.end() ? std::nullopt : std::optional(stored->second));
    // Looked at, chosen and the agent's pick are three separate marks: an accent border, a tinted
    // background with a line of text, and a line of text. One card can carry all of them. The last
    // two are optionals, which compare unequal to every design when empty.
    auto chosen = batch_design(decision, n, shown.drafts);
    auto agents = agents_design(decision);

    auto cards = ui::div().flex_row().gap(ui::rem(0.5));
    for (auto d : choices(decision)) {
        // An option may name a design that the plan doesn't hold; it gets no card, and the check
        // protects the index below.
        if (d < 1 || d > plan.designs.size()) continue;
        const auto& design = plan.designs[d - 1];
        // A zero basis with equal growth gives all cards the same width, however long their titles
        // and notes are.
        auto card = ui::div()
                        .id(fmt::format("design-frame-{}-{}", n, d))
                        .flex_col()
                        .flex_grow(1)
                        .flex_shrink(1)
                        .flex_basis(ui::px(0))
                        .min_width(ui::px(0))
                        .padding(ui::rem(0.5))
                        .gap(ui::rem(0.25))
                        .rounded(4)
                        .border(1)
                        .border_color(d == viewed ? colour::ACCENT : colour::BORDER)
                        .cursor(ui::Cursor::PointingHand);
        if (chosen == d) std::move(card).bg(colour::ACCENT.with_alpha(colour::TINT));
        // The card previews the first drawing of the first state, whichever tab is stored for the
        // design, cropped to 150 pixels.
        if (!design.states.empty() && !design.states[0].drawings.empty())
            std::move(card).child(ui::div()
                                      .height(ui::px(150))
                                      .overflow_hidden()
                                      .rounded(3)
                                      .border(1)
                                      .border_color(colour::BORDER)
                                      .child(design_view::drawing(design.states[0].drawings[0], nullptr)));
        // The number in the caption is the design's number in the plan, not the option's position:
        // if option 1 offers design 3, its card reads "3." before the title.
        auto caption = ui::div()
                           .flex_row()
                           .items_center()
                           .gap(ui::rem(0.25))
                           .text_size(12)
                           .font_weight(500)
                           .text_color(colour::BODY)
                           .child(ui::text(fmt::format("{}. {}", d, design.title)));
        if (design.round >= 2)
            std::move(caption).child(ui::div()
                                         .text_size(11)
                                         .text_color(colour::ACCENT)
                                         .bg(colour::ACCENT.with_alpha(colour::TINT))
                                         .padding_x(ui::px(4))
                                         .rounded(3)
                                         .child(ui::text(fmt::format("R{}", design.round))));
        std::move(card).child(std::move(caption));
        if (chosen == d)
            std::move(card).child(ui::div()
                                      .flex_row()
                                      .items_center()
                                      .gap(ui::rem(0.25))
                                      .text_size(11)
                                      .text_color(colour::ACCENT)
                                      .child(icons::icon("icons/send.svg", colour::ACCENT, 10))
                                      .child(ui::text("Chosen, in the batch")));
        if (!design.note.empty())
            std::move(card).child(
                ui::div().text_size(12).text_color(colour::MUTED).child(ui::text(design.note)));
        if (agents == d)
            std::move(card).child(ui::div()
                                      .flex_row()
                                      .items_center()
                                      .gap(ui::rem(0.25))
                                      .text_size(11)
                                      .text_color(colour::DIM)
                                      .child(icons::icon("icons/agent.svg", colour::DIM, 10))
                                      .child(ui::text("The agent's pick")));
        std::move(cards).child(
            press(std::move(card), NodeRole::Choice, fmt::format("Look at design {}", d),
                  [look = actions.look_at, task = detail.id, n, d](ui::Window&) { look(task, n, d); }));
    }
    auto block = ui::div()
                     .id(fmt::format("choice-{}", n))
                     .flex_col()
                     .gap(ui::rem(0.75))
                     .child(ui::div()
                                .text_size(12)
                                .text_color(colour::MUTED)
                                .child(ui::text(panel_blocks::plain(decision.question))))
                     .child(std::move(cards));
    // The design looked at, opened large, is the one picked for the choice.
    auto within = actions;
    // Replaced in a copy, so the caller's actions stay as they are for the other blocks; switching
    // tabs and opening live work unchanged. The pick is made before the large view opens.
    within.show_design = [show = actions.show_design, pick = actions.look_at, task = detail.id,
                          n](std::uint64_t d) {
        pick(task, n, d);
        show(d);
    };
    // The looked-at number can lie outside the plan, through a stored value or a recorded design
    // beyond it. Then only the question and the cards are shown, and no card has the accent
    // border.
    if (viewed >= 1 && viewed <= plan.designs.size())
        std::move(block).child(design_block(detail, viewed, plan.designs[viewed - 1], notes, shown, within));
    return block;
}

std::optional<ui::AnyElement> designs(const TaskDetail& detail,
                                      std::vector<panel_blocks::slots::MarginNote>& notes, const Shown& shown,
                                      const Actions& actions) {
    // The blocks below dereference the plan without testing it again, so they rely on this check.
    if (!detail.plan || detail.plan->designs.empty()) return std::nullopt;
    auto part = ui::div()
                    .id("designs")
                    .flex_col()
                    .gap(ui::rem(1.25))
                    .child(panel_blocks::kicker("icons/design.svg", "Designs"));
    for (const auto& entry : listed(*detail.plan)) {
        // `listed` puts only numbers from 1 to the count of designs into a `DesignEntry`, so the
        // index needs no check of its own. All blocks share the one `notes` list and are built in
        // list order.
        if (const auto* design = std::get_if<DesignEntry>(&entry))
            std::move(part).child(design_block(
                detail, design->design, detail.plan->designs[design->design - 1], notes, shown, actions));
        else
            std::move(part).child(
                choice_block(detail, std::get<ChoiceEntry>(entry).decision, notes, shown, actions));
    }
    return part;
}

}  // namespace tolvane_board::plan_designs

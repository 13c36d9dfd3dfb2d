/*
 * Draws the bar that switches between the plan's two readings and the lens that shows its
 * decisions one at a time. The lens is handed cards already built, keyed by decision number, and
 * places the shape card and the one in focus. The focus comes from the walk when it stands on a
 * decision, else from the first decision that is not between designs. The rail's marks are worked
 * out anew from the drafts and the plan on each build, and a press on one only asks the walk to
 * move, which a later build then shows.
 */
#include "plan_chapter/lenses.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "widgets/icons.hpp"
#include "widgets/semantics.hpp"

namespace tolvane_board::plan_chapter {

namespace jobs = tolvane::engine::jobs;
namespace models = tolvane::models;

namespace {

constexpr ui::Color TEXT = ui::Color::rgb(0xdce0e5);
constexpr ui::Color MUTED = ui::Color::rgb(0xa9afbc);
constexpr ui::Color GREY = ui::Color::rgb(0x878a98);
// Also the hover background of unselected segments and rail marks, so a change here shows in more
// than borders.
constexpr ui::Color BORDER = ui::Color::rgb(0x363c46);
constexpr ui::Color CURRENT_BORDER = ui::Color::rgb(0x464b57);
constexpr ui::Color SELECTED = ui::Color::rgb(0x454a56);

// One half of the switch. `selected` sets the look, while `shows_changes` is the value a press
// hands on. The selected half keeps its handler but gets no pointer cursor or hover colour;
// pressing it asks for the reading already on show.
ui::AnyElement segment(const models::TaskId& task, std::string id, std::string text, bool selected,
                       bool shows_changes, const Actions& actions) {
    auto s = ui::div().id(id).padding_y(ui::px(2)).padding_x(ui::rem(0.5f)).text_size(12);
    if (selected) {
        s = std::move(s).text_color(TEXT).bg(SELECTED);
    } else {
        s = std::move(s).text_color(MUTED).cursor(ui::Cursor::PointingHand).hover([](ui::StyleRefinement& r) {
            r.background = std::optional<ui::Color>(BORDER);
        });
    }
    std::move(s).child(ui::text(text));
    return semantics::on_press(std::move(s), semantics::NodeRole::Tab, text,
                               [task, shows_changes, show = actions.show_changes](
                                   const ui::ClickEvent&, ui::Window&) { show(task, shows_changes); });
}

// Searches by the step's own number, since headings and paragraphs make it differ from the entry's
// index. A number that no step in the plan carries still gets a label: 7 becomes "Step 7".
std::string step_title(const snapshot::PlanView& plan, std::uint64_t number) {
    for (const auto& e : plan.entries)
        if (const auto* s = std::get_if<snapshot::StepEntry>(&e); s && s->number == number)
            return fmt::format("{} · {}", number, s->title);
    return fmt::format("Step {}", number);
}

}  // namespace

// A decision without options counts as not between designs, so `decisions_lens` may take it as its
// default focus.
bool between_designs(const models::Decision& decision) {
    return std::ranges::any_of(decision.options,
                               [](const models::DecisionOption& o) { return o.design.has_value(); });
}

ui::AnyElement clean_switch(const Shown& shown, const snapshot::TaskDetail& detail, const Actions& actions) {
    bool clean = !shown.changes_shown;
    auto row = ui::div().id(std::string("clean-switch")).flex_row().items_center().gap(ui::rem(0.5f));
    // The place is named only when the walk stands on the summary or on an entry; for any other
    // thing, or none, the left of the bar stays empty.
    if (auto current = shown.current_thing(detail);
        current && (std::holds_alternative<walk::SummaryThing>(current->value) ||
                    std::holds_alternative<walk::EntryThing>(current->value)))
        std::move(row).child(
            ui::div()
                .id(std::string("walk-place"))
                .flex_row()
                .items_center()
                .gap(ui::rem(0.25f))
                .min_width(ui::px(0))
                .text_size(12)
                .text_color(MUTED)
                .child(icons::icon("icons/arrow-right.svg", ui::Color::rgb(0x74ade8), 12))
                .child(ui::div().min_width(ui::px(0)).truncate().whitespace_nowrap().text_color(TEXT).child(
                    ui::text(walk::name(detail, *current)))));
    // An empty box that takes the spare width, so the switch stays at the right end even when no
    // place is named.
    std::move(row).child(ui::div().flex_1());
    // In each call the first flag says whether the half is selected and the second what it asks
    // for. Exactly one half is selected, as both read `clean`.
    std::move(row).child(ui::div()
                             .flex_row()
                             .flex_grow(0)
                             .flex_shrink_0()
                             .border(1)
                             .border_color(BORDER)
                             .rounded(4)
                             .overflow_hidden()
                             .child(segment(detail.id, "plan-changes", "Changes", !clean, true, actions))
                             .child(segment(detail.id, "plan-clean", "Clean", clean, false, actions)));
    return row;
}

ui::AnyElement rail_mark(const models::TaskId& task, std::uint64_t number, walk::Thing thing, RailState state,
                         bool current, bool designs, const Actions& actions) {
    // Starts from the look of a decided mark; the branches below replace it for the other two
    // states. Only an open decision shows whether it is between designs, since the queued and
    // decided icons are the same for both kinds.
    std::string_view icon = "icons/check.svg";
    ui::Color colour = ui::Color::rgb(0xa1c181);
    if (state == RailState::Queued) {
        icon = "icons/send.svg";
        colour = ui::Color::rgb(0x74ade8);
    } else if (state == RailState::Open) {
        icon = designs ? "icons/design.svg" : "icons/circle.svg";
        colour = ui::Color::rgb(0xdec184);
    }
    auto label = fmt::format("D{}", number);
    // Every mark has a border, transparent unless it is the current one, so the marks keep their
    // size when the focus moves.
    auto mark = ui::div()
                    .id(fmt::format("decision-rail-{}", number))
                    .flex_col()
                    .items_center()
                    .gap(ui::px(2))
                    .width(ui::px(40))
                    .padding_y(ui::px(4))
                    .rounded(6)
                    .border(1)
                    .border_color(current ? CURRENT_BORDER : ui::Color::rgba(0x00000000))
                    .cursor(ui::Cursor::PointingHand)
                    .font_family(ui::FontFamily(ui::MONO_FAMILY))
                    .text_size(11)
                    .text_color(current ? TEXT : MUTED);
    if (current)
        mark = std::move(mark).bg(SELECTED);
    else
        mark = std::move(mark).hover(
            [](ui::StyleRefinement& s) { s.background = std::optional<ui::Color>(BORDER); });
    std::move(mark).child(icons::icon(icon, colour, 12)).child(ui::text(label));
    // The task and the thing are copied into the handler, which outlives this call. Inside the
    // capture `walk` is the action and hides the namespace of that name.
    return semantics::on_press(
        std::move(mark), semantics::NodeRole::Tab, label,
        [task, thing, walk = actions.walk_to](const ui::ClickEvent&, ui::Window&) { walk(task, thing); });
}

// Takes the cards by value because it moves them into the page. Key 0 is the shape card and key n
// the card of decision n; cards that are neither the shape's nor in focus are dropped at the end.
ui::AnyElement decisions_lens(const Shown& shown, const snapshot::TaskDetail& detail,
                              std::vector<std::pair<std::uint64_t, ui::AnyElement>> cards,
                              const Actions& actions) {
    if (!detail.plan) return ui::div().id(std::string("decisions-lens"));
    const auto& plan = *detail.plan;
    // Hands out a card once: it is moved from the list and its slot erased, so a second request
    // for the key finds nothing. The move must come before the erase, which ends the life of the
    // slot.
    auto take = [&](std::uint64_t key) -> std::optional<ui::AnyElement> {
        auto at = std::ranges::find_if(cards, [&](const auto& c) { return c.first == key; });
        if (at == cards.end()) return std::nullopt;
        auto card = std::move(at->second);
        cards.erase(at);
        return card;
    };
    auto shape = take(0);
    std::optional<std::uint64_t> focus;
    if (auto current = shown.current_thing(detail))
        if (const auto* d = std::get_if<walk::DecisionThing>(&current->value)) focus = d->number;
    // With the first decision between designs and the second not, the focus falls on 2. If every
    // decision is between designs, or there are none, it stays empty.
    if (!focus)
        for (std::size_t i = 0; i < plan.decisions.size(); ++i)
            if (!between_designs(plan.decisions[i])) {
                focus = i + 1;
                break;
            }
    // May be empty even with a focus, when the caller passed no card under that number; the lens
    // then shows its empty text.
    auto focused = focus ? take(*focus) : std::nullopt;

    const auto& drafts = shown.page.drafts;
    auto rail = ui::div()
                    .id(std::string("decision-rail"))
                    .flex_col()
                    .gap(ui::rem(0.25f))
                    .flex_grow(0)
                    .flex_shrink_0();
    for (std::size_t i = 0; i < plan.decisions.size(); ++i) {
        std::uint64_t n = i + 1;
        const auto& d = plan.decisions[i];
        bool queued = std::ranges::any_of(drafts, [&](const feedback_draft::DraftNote& note) {
            const auto* decision = note.note.get_if<jobs::DecisionNote>();
            return decision && decision->number == n;
        });
        // A waiting answer comes first: a decision with a recorded choice and a new answer in the
        // drafts shows as queued, not decided.
        auto state = queued ? RailState::Queued : !d.choice ? RailState::Open : RailState::Decided;
        bool designs = between_designs(d);
        // The kind of thing decides where a press leads: a decision between designs is walked to
        // as a choice, the others as decisions. An empty focus equals no number, so then no mark
        // is current.
        std::move(rail).child(rail_mark(detail.id, n,
                                        designs ? walk::Thing::choice(n) : walk::Thing::decision(n), state,
                                        focus == n, designs, actions));
    }
    auto content = ui::div().flex_1().min_width(ui::px(0)).flex_col();
    if (focused) std::move(content).child(std::move(*focused));
    // The walk may supply the focus, so the number is checked against the plan before it becomes
    // an index: with two decisions, 2 reads index 1, while 0 and 3 are passed over.
    if (focus && *focus >= 1 && *focus <= plan.decisions.size() &&
        !plan.decisions[*focus - 1].shapes.empty()) {
        auto row = ui::div()
                       .id(std::string("decision-shapes"))
                       .flex_row()
                       .flex_wrap()
                       .items_center()
                       .gap(ui::rem(0.25f))
                       .padding_top(ui::rem(0.5f))
                       .text_size(12)
                       .text_color(GREY)
                       .child(ui::text("Shapes"));
        // `shapes` holds step numbers, which `step_title` turns into labels even when a step is
        // not in the plan.
        for (auto number : plan.decisions[*focus - 1].shapes)
            std::move(row).child(ui::div()
                                     .flex_row()
                                     .items_center()
                                     .gap(ui::rem(0.25f))
                                     .padding_x(ui::px(6))
                                     .rounded(4)
                                     .border(1)
                                     .border_color(BORDER)
                                     .text_color(MUTED)
                                     .child(icons::icon("icons/list.svg", GREY, 12))
                                     .child(ui::text(step_title(plan, number))));
        std::move(content).child(std::move(row));
    }
    if (!focused)
        std::move(content).child(
            ui::div()
                .id(std::string("no-decisions"))
                .text_size(12)
                .text_color(GREY)
                .child(ui::text("No decisions here; the designs lens has the choices between designs")));
    auto column = ui::div().id(std::string("decisions-lens")).flex_col().gap(ui::rem(1));
    // The shape card stands above both the rail and the content, so it shows whichever decision is
    // in focus.
    if (shape) std::move(column).child(std::move(*shape));
    return std::move(column).child(
        ui::div().flex_row().items_start().gap(ui::rem(1)).child(std::move(rail)).child(std::move(content)));
}

}  // namespace tolvane_board::plan_chapter

/*
 * Turns a task's detail and the board's choices into the pieces around a round: the round chips,
 * the server row, the lens switch, the verdict bar and the round's context. Which rounds and
 * lenses these show hangs on one test, whether a plan still waits for approval. The builders keep
 * no state of their own: presses go out through the handlers in Actions, and a later frame shows
 * what came of them. The lens switch and the verdict bar can also go through a KeptHead held by
 * the caller, which gives back an earlier frame's element while everything it was built from
 * compares equal.
 */
#include "build_chapter/round.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "build_chapter/progress.hpp"
#include "markdown/render.hpp"
#include "panel_blocks/blocks.hpp"
#include "task_checks/rows.hpp"
#include "widgets/icons.hpp"
#include "widgets/semantics.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::task_panel::round {

using namespace panel_blocks;
using semantics::NodeRole;
using snapshot::TaskDetail;
using walk::Lens;
using walk::Thing;
using walk::Verdict;

namespace {

// "Setting changes" gives "lens-setting-changes". The cast to unsigned char is needed because
// tolower is undefined for a negative char.
std::string lens_id(std::string_view label) {
    std::string out = "lens-";
    for (char c : label)
        out += c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Each thing counts once at the most, however many ranks are asked for, so a chip that covers two
// kinds shows their sum.
std::uint64_t count_of(const std::vector<Thing>& needing, std::initializer_list<std::size_t> ranks) {
    return static_cast<std::uint64_t>(std::count_if(needing.begin(), needing.end(), [&](const Thing& t) {
        return std::find(ranks.begin(), ranks.end(), t.rank()) != ranks.end();
    }));
}

// Names for the numbers Thing::rank() gives, good only while that numbering stands: a kind
// renumbered there and not here would be counted on another lens's chip and get another kind's
// words on its verdict buttons.
constexpr std::size_t RESULT = 0, FINDING = 1, FILE = 2, DECISION = 3, CHOICE = 4, DESIGN = 5, SUMMARY = 6,
                      ENTRY = 7;

// A box that takes the width its row has left. Basis and least width are both zero so that a long
// text inside wraps, where its natural width would otherwise push the row's other pieces out.
ui::Div grows() {
    return ui::div().flex_1().flex_basis(ui::px(0)).min_width(ui::px(0));
}

}  // namespace

// In the planning stage with no plan yet this is false, so such a task gets the build's rounds and
// lenses. A true answer also promises that `detail.plan` holds a value, and lens_chips reads the
// plan on the strength of that.
bool plan_under_review(const TaskDetail& detail) {
    return detail.stage == tolvane::models::TaskStage::Planning && detail.plan && !detail.plan->approved;
}

// The reference points into `detail`, and so do the note pointers notes_before takes from it:
// neither may outlive the detail.
const snapshot::Rounds& rounds_in_force(const TaskDetail& detail) {
    return plan_under_review(detail) ? detail.plan_rounds : detail.build_rounds;
}

// ---- The round bar ----

std::string chip_label(std::uint64_t n, std::uint64_t latest, std::uint64_t last_handed) {
    // With round 3 the latest and round 2 the last handed over, the chips read "Round 1", "Round
    // 2" and "Round 3 · working"; once round 3 is handed over its chip reads "Round 3 · latest".
    // Only the latest round's chip carries a state.
    if (n != latest) return fmt::format("Round {}", n);
    return fmt::format("Round {} · {}", n, n <= last_handed ? "latest" : "working");
}

// Rounds count from 1, so a `latest` of 0 leaves a bar without chips. The shown round's chip takes
// no press; another does if it is the latest or `choosable` allows it.
ui::AnyElement round_bar(const TaskDetail& detail, std::uint64_t shown,
                         const std::function<bool(std::uint64_t)>& choosable, const Actions& actions) {
    const auto& rounds = rounds_in_force(detail);
    auto latest = rounds.current;
    // The last entry is read as the newest handover, so the list has to stand in round order.
    // Without handovers this is 0, below every round, and each chip is drawn as still being worked
    // on.
    std::uint64_t last_handed = rounds.handovers.empty() ? 0 : rounds.handovers.back().round;
    // The bar and its chips are styled where they stand, not moved out of a builder's chain: the bar is
    // built on every frame that shows the round.
    ui::Div bar;
    std::move(bar).id("round-bar").flex_row().items_center().gap(ui::rem(0.25f));
    for (std::uint64_t n = 1; n <= latest; ++n) {
        auto label = chip_label(n, latest, last_handed);
        ui::Div chip;
        std::move(chip)
            .id(fmt::format("round-{}", n))
            .padding_y(ui::px(2))
            .padding_x(ui::rem(0.5f))
            .border(1)
            .rounded(4)
            .text_size(12)
            .border_color(n == shown ? colour::STRONG_BORDER : colour::BORDER)
            .child(ui::text(label));
        // A dashed border marks a round that has not been handed over, whether or not it is the
        // one shown.
        if (n > last_handed) std::move(chip).border_dashed();
        // Tested before `choosable`, so the shown round stays highlighted and without a press
        // whatever that function says of it.
        if (n == shown) {
            std::move(bar).child(std::move(chip).bg(colour::HIGHLIGHT).text_color(colour::BODY));
            continue;
        }
        std::move(chip).text_color(colour::MUTED);
        // The latest round can be chosen without asking. An empty `choosable` counts as a no for
        // every earlier round, and its chip is then drawn muted, with no hover or press.
        if (n != latest && !(choosable && choosable(n))) {
            std::move(bar).child(std::move(chip));
            continue;
        }
        std::move(chip).cursor(ui::Cursor::PointingHand).hover([](ui::StyleRefinement& s) {
            s.background = std::optional<ui::Color>(colour::BORDER);
        });
        // The press copies the handler, the task's id and the round, since it runs after this call
        // has returned and must not lean on `detail` or the loop's variable.
        std::move(bar).child(
            rows::press(std::move(chip), NodeRole::Choice, label,
                        [show = actions.show_round, task = detail.id, n](ui::Window&) { show(task, n); }));
    }
    // The time comes from the first handover of the shown round; a round still being worked on has
    // none and shows no time.
    for (const auto& h : rounds.handovers) {
        if (h.round != shown) continue;
        std::move(bar).child(ui::div()
                                 .id("round-when")
                                 .padding_left(ui::rem(0.5f))
                                 .text_size(11)
                                 .text_color(colour::DIM)
                                 .child(ui::text(h.when)));
        break;
    }
    return bar;
}

// ---- Instruments and the banner ----

namespace {

// A server's state as a dot filled in its colour: a hollow ring is what a server not running shows
// elsewhere, and would tell a ready one as stopped.
ui::AnyElement server_mark(std::size_t i, ui::Color tint) {
    // Eight pixels with a margin of two on either side take up 12 across, the size the icons of
    // these rows are asked for.
    return ui::div()
        .id(fmt::format("instrument-server-{}-mark", i))
        .size(ui::px(8))
        .margin_x(ui::px(2))
        .flex_shrink_0()
        .rounded(9999)
        .bg(tint);
}

}  // namespace

ui::AnyElement instruments(const std::vector<tolvane::preview::servers::ServerStatus>& statuses, bool busy,
                           const Actions& actions) {
    auto row = ui::div().id("instruments").flex_row().flex_wrap().items_center().gap(ui::rem(0.25f));
    const tolvane::preview::servers::ServerStatus* preview = nullptr;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        const auto& s = statuses[i];
        // Ready is asked first, then starting; whatever state is neither turns red.
        auto tint = s.state.is_ready() ? colour::GREEN : s.state.is_starting() ? colour::ACCENT : colour::RED;
        // The first ready server that is not a service is the one the button opens, and later ones
        // don't replace it. The pointer is into `statuses`, which stays unchanged through the
        // loop.
        if (!preview && s.state.is_ready() && !s.service) preview = &s;
        std::move(row).child(ui::div()
                                 .id("instrument-server", i)
                                 .flex_row()
                                 .flex_shrink_0()
                                 .items_center()
                                 .padding_y(ui::px(2))
                                 .padding_x(ui::px(8))
                                 .gap(ui::px(5))
                                 .rounded(9999)
                                 .border(1)
                                 .border_color(colour::BORDER)
                                 .text_size(11)
                                 .text_color(colour::MUTED)
                                 .child(server_mark(i, tint))
                                 .child(ui::text(s.name)));
    }
    // An empty box that grows takes the free width and pushes the preview button to the row's far
    // end.
    std::move(row).child(ui::div().flex_1());
    if (preview) {
        // The button's own label is empty because the icon and the word go in as children, icon
        // first.
        auto button = widgets::ghost_button("instrument-preview", "", !busy)
                          .gap(ui::px(5))
                          .child(icons::icon("icons/play.svg", colour::MUTED, 12))
                          .child(ui::text("Preview"));
        // The address is copied into the press: `preview` points into the caller's list, which
        // need not last until someone presses.
        std::move(row).child(rows::press(
            std::move(button), NodeRole::Button, "Preview",
            [open = actions.open_preview, address = preview->url](ui::Window& w) { open(address, w); }));
    }
    return row;
}

// The rounds are not compared here, so the caller decides when a round counts as earlier. For
// round 2 shown with round 4 the latest, it reads "Round 2", then "notes go to round 4".
ui::AnyElement earlier_banner(std::uint64_t shown, std::uint64_t latest) {
    return ui::div()
        .id("earlier-banner")
        .flex_row()
        .items_center()
        .padding_y(ui::rem(0.25f))
        .padding_x(ui::rem(0.5f))
        .gap(ui::rem(0.5f))
        .rounded(4)
        .bg(colour::RAISED)
        .text_size(12)
        .text_color(colour::MUTED)
        .child(icons::icon("icons/clock.svg", colour::DIM, 12))
        .child(ui::text(fmt::format("Round {}", shown)))
        .child(icons::icon("icons/arrow-right.svg", colour::DIM, 12))
        .child(icons::icon("icons/comment.svg", colour::DIM, 12))
        .child(ui::text(fmt::format("notes go to round {}", latest)));
}

// ---- The lens switch ----

std::vector<LensChip> lens_chips(const TaskDetail& detail, const std::vector<Thing>& needing) {
    // The order of the calls is the order of the tabs. Counts come from `needing`, so they fall as
    // verdicts are given; the one exception is the settings chip, which tells how many changes the
    // plan holds.
    std::vector<LensChip> out;
    auto add = [&](Lens lens, std::string_view label, std::string_view icon, std::uint64_t count) {
        out.push_back({lens, label, icon, lens_id(label), count});
    };
    if (plan_under_review(detail)) {
        add(Lens::Decisions, "Decisions", "icons/decide.svg", count_of(needing, {DECISION}));
        add(Lens::Designs, "Designs", "icons/design.svg", count_of(needing, {CHOICE, DESIGN}));
        add(Lens::Plan, "Plan", "icons/plan.svg", count_of(needing, {SUMMARY, ENTRY}));
        // The tab is left out when the plan changes no settings. The plan can be read without a
        // check because plan_under_review is false where there is none.
        if (auto n = detail.plan->settings.size(); n > 0)
            add(Lens::Settings, "Setting changes", "icons/settings.svg", n);
    } else {
        // Nothing in the walk is counted for the steps or the preview; their fixed 0 keeps the
        // badge away.
        add(Lens::Steps, "Steps", "icons/list.svg", 0);
        add(Lens::Results, "Results", "icons/camera.svg", count_of(needing, {RESULT}));
        add(Lens::Code, "Code", "icons/code.svg", count_of(needing, {FINDING, FILE}));
        add(Lens::Preview, "Preview", "icons/eye.svg", 0);
    }
    return out;
}

ui::AnyElement lens_switch(const TaskDetail& detail, const Shown& shown, Lens current,
                           const Actions& actions) {
    // Hiding the overflow cuts the end chips' square backgrounds to the frame's rounded corners.
    auto row = ui::div()
                   .id("lens-switch")
                   .flex_row()
                   .flex_shrink_0()
                   .border(1)
                   .border_color(colour::BORDER)
                   .rounded(6)
                   .overflow_hidden();
    for (auto& chip : lens_chips(detail, shown.needing)) {
        auto element = ui::div()
                           .id(chip.id)
                           .flex_row()
                           .items_center()
                           .padding_y(ui::px(5))
                           .padding_x(ui::rem(0.75f))
                           .gap(ui::px(6))
                           .text_size(12)
                           .child(icons::icon(chip.icon, colour::DIM, 12))
                           .child(ui::text(std::string(chip.label)));
        // Only the looks differ for the current lens: its chip still gets the press below, unlike
        // the shown round's chip in the round bar.
        if (chip.lens == current) {
            std::move(element).text_color(colour::BODY).bg(colour::HIGHLIGHT);
        } else {
            std::move(element)
                .text_color(colour::MUTED)
                .cursor(ui::Cursor::PointingHand)
                .hover(
                    [](ui::StyleRefinement& s) { s.background = std::optional<ui::Color>(colour::BORDER); });
        }
        // A count of 0 draws no badge at all. The badge's id is built on the chip's, as in
        // "lens-code-count".
        if (chip.count > 0)
            std::move(element).child(ui::div()
                                         .id(chip.id + "-count")
                                         .padding_x(ui::px(5))
                                         .rounded(9999)
                                         .bg(colour::RAISED)
                                         .text_size(11)
                                         .child(ui::text(std::to_string(chip.count))));
        // Lens and task id are copied into the press, as the list of chips is gone once the loop
        // ends.
        std::move(row).child(rows::press(
            std::move(element), NodeRole::Tab, chip.label,
            [set = actions.set_lens, task = detail.id, lens = chip.lens](ui::Window&) { set(task, lens); }));
    }
    return row;
}

// ---- The verdict bar ----

std::pair<std::string_view, std::string_view> verdict_labels(const Thing& thing) {
    // First the words of the agreeing button, then those of the one that opens a note. Only the
    // words change with the kind: "Choose", "Read" and "Looks right" all say Verdict::LooksRight
    // when pressed. Results, findings and files take the default.
    switch (thing.rank()) {
        case DECISION:
            return {"Choose", "My own"};
        case CHOICE:
            return {"Choose", "Note"};
        case DESIGN:
            return {"Looks right", "Note"};
        case SUMMARY:
        case ENTRY:
            return {"Read", "Note"};
        default:
            return {"Looks right", "Comment"};
    }
}

std::optional<Thing> next_named(const std::optional<Thing>& current, const std::vector<Thing>& needing) {
    // The search starts at the front each time, not after the current thing. With A and B needing
    // a verdict, B follows A and A follows B; with A alone and current there is no next, even
    // though A itself still waits.
    for (const auto& t : needing)
        if (!current || !(t == *current)) return t;
    return std::nullopt;
}

namespace {

// `on` marks the verdict already given, by an accent border and a tint. The key is only drawn on
// the button; nothing here listens for it.
ui::Div verdict_button(std::string_view id, std::string_view icon, std::string_view label,
                       std::string_view key, bool on) {
    auto button =
        ui::div()
            .id(std::string(id))
            .flex_row()
            .items_center()
            .padding_y(ui::px(3))
            .padding_x(ui::rem(0.5f))
            .gap(ui::px(5))
            .border(1)
            .rounded(4)
            .cursor(ui::Cursor::PointingHand)
            .text_size(12)
            .text_color(colour::BODY)
            .hover([](ui::StyleRefinement& s) { s.background = std::optional<ui::Color>(colour::BORDER); })
            .child(icons::icon(icon, colour::MUTED, 12))
            .child(ui::text(std::string(label)))
            .child(widgets::kbd(key));
    if (on)
        std::move(button).border_color(colour::ACCENT).bg(colour::ACCENT.with_alpha(colour::TINT));
    else
        std::move(button).border_color(colour::BORDER);
    return button;
}

}  // namespace

std::optional<ui::AnyElement> verdict_bar(const TaskDetail& detail, const Shown& shown,
                                          const Actions& actions) {
    using Stage = tolvane::models::TaskStage;
    // In any other stage there is no bar. The kept version remembers that empty answer as well.
    if (detail.stage != Stage::Backlog && detail.stage != Stage::Planning && detail.stage != Stage::Building)
        return std::nullopt;
    const auto& current = shown.current;
    auto next = next_named(current, shown.needing);
    auto bar = ui::div()
                   .id("verdict-bar")
                   .flex_row()
                   .flex_wrap()
                   .items_center()
                   .padding_y(ui::rem(0.25f))
                   .padding_x(ui::rem(0.5f))
                   .gap(ui::rem(0.5f))
                   .rounded(6)
                   .bg(colour::RAISED);
    // Without a current thing the group of verdict buttons is left out, while the part that tells
    // what comes next stays.
    if (current) {
        auto verdict = shown.verdict;
        auto [right, comment] = verdict_labels(*current);
        auto group = ui::div().flex_row().flex_shrink_0().gap(ui::rem(0.25f));
        // An empty `verdict` equals no value, so before a verdict is given neither this button nor
        // the skip button is lit.
        std::move(group).child(rows::press(
            verdict_button("say-looks-right", "icons/check.svg", right, "A", verdict == Verdict::LooksRight),
            NodeRole::Button, right, [say = actions.say](ui::Window&) { say(Verdict::LooksRight); }));
        std::move(group).child(
            rows::press(verdict_button("say-comment", "icons/comment.svg", comment, "C", false),
                        NodeRole::Button, comment, [write = actions.comment](ui::Window& w) { write(w); }));
        // Another round can be asked for only where there is a drawing to redo: design choices and
        // designs.
        if (current->rank() == CHOICE || current->rank() == DESIGN)
            std::move(group).child(rows::press(
                verdict_button("say-another-round", "icons/since.svg", "Another round", "R", false),
                NodeRole::Button, "Another round", [redraw = actions.redraw](ui::Window&) { redraw(); }));
        std::move(group).child(rows::press(
            verdict_button("say-skip", "icons/chevron-right.svg", "Skip", "S", verdict == Verdict::Skipped),
            NodeRole::Button, "Skip", [say = actions.say](ui::Window&) { say(Verdict::Skipped); }));
        std::move(bar).child(std::move(group));
    }
    // Pushes what follows to the right edge, or to the end of its line when the row wraps.
    std::move(bar).child(ui::div().flex_1());
    // The name is the one next_named finds, but the press hands no thing to `next`: the handler
    // picks by itself, and has to pick in the same order for the name to hold true.
    if (next) {
        auto part = ui::div()
                        .id("say-next")
                        .flex_row()
                        .flex_shrink_0()
                        .items_center()
                        .gap(ui::rem(0.25f))
                        .cursor(ui::Cursor::PointingHand)
                        .text_size(12)
                        .child(ui::div().text_color(colour::MUTED).child(ui::text("Next")))
                        .child(ui::div()
                                   .id("say-next-name")
                                   .max_width(ui::px(320))
                                   .truncate()
                                   .text_color(colour::BODY)
                                   .child(ui::text(walk::name(detail, *next))))
                        .child(widgets::kbd("Space"));
        std::move(bar).child(rows::press(std::move(part), NodeRole::Button, "Next",
                                         [next = actions.next](ui::Window&) { next(); }));
    } else {
        // This also shows while the current thing is the only one left without a verdict, hence
        // "else".
        std::move(bar).child(ui::div()
                                 .id("nothing-else")
                                 .flex_row()
                                 .flex_shrink_0()
                                 .items_center()
                                 .gap(ui::rem(0.25f))
                                 .text_size(12)
                                 .text_color(colour::GREEN)
                                 .child(icons::icon("icons/check.svg", colour::GREEN, 12))
                                 .child(ui::text("Nothing else needs you")));
    }
    return bar;
}

// ---- Kept from frame to frame ----

namespace {

// What a piece of the head was built from: the detail's load, the lens (-1 for a piece that shows none)
// and what it reads of the walk.
struct HeadFrom {
    // A load's number is compared together with the task's id, so a piece built for one task is
    // never shown for another that has the same number.
    std::uint64_t load = 0;
    tolvane::models::TaskId task;
    int lens = -1;
    std::vector<walk::Thing> needing;
    std::optional<walk::Thing> current;
    int verdict = -1;  // the verdict's value, -1 for none (an optional one the optimised build misreads)
    // Every field takes part. Anything more that lens_switch or verdict_bar comes to read of Shown
    // needs a field here, or the kept piece goes on showing the old value. The handlers are not
    // compared: a kept piece calls those it was built with, so they must still work in later
    // frames.
    bool operator==(const HeadFrom&) const = default;
};

// Relies on no Verdict having the value -1, which would be taken for none.
int verdict_of(const Shown& shown) {
    return shown.verdict ? static_cast<int>(*shown.verdict) : -1;
}

// The piece kept in `piece` while the detail's load, its lens and what it reads of the walk (what still
// needs a verdict, and with `walk` the current thing and its verdict too) stay the same; else the one
// `build` makes now, which may be nothing.
template <class Build>
std::optional<ui::AnyElement> keep(semantics::BuiltRows<HeadFrom>& piece, std::uint64_t& builds,
                                   std::uint64_t load, const TaskDetail& detail, int lens, const Shown& shown,
                                   bool walk, Build&& build) {
    // A load of 0 names no load to compare by, so the piece is built afresh, is not stored and
    // does not add to `builds`.
    if (load == 0) return build();
    // Without `walk` the current thing and verdict stay at their empty values, so stepping through
    // the walk or giving a verdict rebuilds such a piece only when `needing` changes.
    HeadFrom from{.load = load,
                  .task = detail.id,
                  .lens = lens,
                  .needing = shown.needing,
                  .current = walk ? shown.current : std::nullopt,
                  .verdict = walk ? verdict_of(shown) : -1};
    auto frame = piece.frame(true);
    // Each piece has its own store and uses just row 0 of it. The comparison reads `from` by
    // reference and the build moves it away, so the comparison has to come first.
    auto element = frame.row(
        0, [&](const HeadFrom& was) { return was == from; },
        [&] {
            ++builds;
            std::optional<ui::AnyElement> made = build();
            // A build that made nothing is stored as a null element beside its `from`, so the next
            // frame with the same input need not ask again. Otherwise the element's ownership
            // passes to a shared pointer, held by the store and the frame together.
            return std::pair{made ? std::shared_ptr<ui::Element>(made->release()) : nullptr, std::move(from)};
        });
    if (!element) return std::nullopt;
    return ui::AnyElement(ui::Kept(std::move(element)));
}

}  // namespace

// The two pieces are stored apart because they compare by different things: a change of lens
// replaces the switch and leaves the bar. `builds` counts both together.
struct KeptHead {
    semantics::BuiltRows<HeadFrom> lenses, bar;
    std::uint64_t builds = 0;
};

// Makes the store on first use, in the caller's own pointer, which must live on between frames for
// anything to be kept. The result can be dereferenced unchecked because lens_switch always gives
// an element.
ui::AnyElement kept_lens_switch(std::shared_ptr<KeptHead>& kept, std::uint64_t load, const TaskDetail& detail,
                                const Shown& shown, Lens current, const Actions& actions) {
    if (!kept) kept = std::make_shared<KeptHead>();
    // The switch reads only what still needs a verdict.
    return *keep(kept->lenses, kept->builds, load, detail, static_cast<int>(current), shown, false,
                 [&] { return std::optional(lens_switch(detail, shown, current, actions)); });
}

// Passes -1 for the lens, as the bar shows none: going from Code to Results keeps the bar, while a
// new current thing or verdict builds it again.
std::optional<ui::AnyElement> kept_verdict_bar(std::shared_ptr<KeptHead>& kept, std::uint64_t load,
                                               const TaskDetail& detail, const Shown& shown,
                                               const Actions& actions) {
    if (!kept) kept = std::make_shared<KeptHead>();
    return keep(kept->bar, kept->builds, load, detail, -1, shown, true,
                [&] { return verdict_bar(detail, shown, actions); });
}

// A first frame that builds both pieces from a numbered load gives 2; the same input a frame later
// leaves it at 2. Without a store it is 0.
std::uint64_t heads_built(const KeptHead* kept) {
    return kept ? kept->builds : 0;
}

// ---- The round context ----

ShownNotes notes_before(const TaskDetail& detail, std::uint64_t shown) {
    // Gathers what was noted on the round before the shown one: for round 3, the notes returned on
    // round 2. Approvals are left out, since they ask for nothing.
    ShownNotes out;
    // The numbers are unsigned, so 0 less 1 would wrap to the largest one; round 0 looks at round
    // 0 instead.
    auto before = shown == 0 ? 0 : shown - 1;
    for (const auto& [round, note] : rounds_in_force(detail).returned) {
        if (round != before || note.approved) continue;
        // `note` is bound by reference, so this is the address of the detail's own note and not of
        // a copy that ends with the loop.
        out.notes.push_back(&note);
        // A skipped note counts as dealt with, like an answered one, and a note that is both
        // counts once.
        if (note.answer || note.skipped) ++out.answered;
    }
    return out;
}

ui::AnyElement answered_note(const snapshot::ReturnedComment& note) {
    // Skipped wins over answered in the mark, yet the answer's text below is shown whenever there
    // is one, so a skipped note can still tell why.
    auto state = note.skipped  ? icons::icon("icons/strike.svg", colour::AMBER, 12)
                 : note.answer ? icons::icon("icons/check.svg", colour::GREEN, 12)
                               : icons::icon("icons/circle.svg", colour::DIM, 12);
    auto body = grows().flex_col().gap(ui::px(2)).text_size(12).child(
        ui::div().text_color(colour::BODY).child(ui::text(note.said)));
    if (note.answer)
        std::move(body).child(
            ui::div()
                .flex_row()
                .items_start()
                .gap(ui::rem(0.25f))
                .text_color(colour::MUTED)
                .child(ui::div().padding_top(ui::px(2)).child(
                    icons::icon("icons/arrow-right.svg", colour::DIM, 12)))
                .child(ui::div().flex_1().min_width(ui::px(0)).child(ui::text(*note.answer))));
    // The two pixels above each icon bring it down to the middle of the text's first line; the row
    // is aligned to the top because a note may run over several lines.
    return ui::div()
        .flex_row()
        .items_start()
        .gap(ui::rem(0.5f))
        .padding_y(ui::rem(0.25f))
        .border_top(1)
        .border_color(colour::BORDER)
        .child(ui::div().padding_top(ui::px(2)).child(icons::icon("icons/comment.svg", colour::DIM, 12)))
        .child(std::move(body))
        .child(ui::div().padding_top(ui::px(2)).child(std::move(state)));
}

// Stacks caveats, then the summary, then the notes. The shown round's handover feeds the first
// two; while there is none, the caveats are left out and the summary's place says it is being
// worked on.
ui::AnyElement context(const TaskDetail& detail, std::uint64_t shown) {
    const auto& rounds = rounds_in_force(detail);
    auto notes = notes_before(detail, shown);
    const snapshot::RoundHandover* handover = nullptr;
    for (const auto& h : rounds.handovers)
        if (h.round == shown) {
            handover = &h;
            break;
        }
    ui::Div column;
    std::move(column).id("round-context").flex_col().gap(ui::rem(0.75f));
    if (handover)
        if (auto caveats = progress::summary::caveats(handover->caveats))
            std::move(column).child(std::move(*caveats));
    ui::Div changed;
    std::move(changed)
        .id("round-changed")
        .flex_col()
        .gap(ui::rem(0.25f))
        .child(progress::summary::caption(plan_under_review(detail) ? "WHAT IT PLANS" : "WHAT CHANGED"));
    // A handover that came without a summary falls to the same "Being worked on" line as a round
    // not yet handed over.
    if (handover && handover->summary)
        std::move(changed).child(markdown::render(*handover->summary, colour::TITLE));
    else
        std::move(changed).child(
            ui::div().text_size(12).text_color(colour::DIM).child(ui::text("Being worked on")));
    std::move(column).child(std::move(changed));
    // For round 3, with two of the three notes on round 2 answered or skipped, the caption reads
    // "YOUR NOTES ON ROUND 2 · 2 OF 3 ANSWERED". With no notes the whole section is left out,
    // caption included.
    if (!notes.notes.empty()) {
        auto section = ui::div()
                           .id("round-notes")
                           .flex_col()
                           .gap(ui::rem(0.25f))
                           .child(progress::summary::caption(
                               fmt::format("YOUR NOTES ON ROUND {} · {} OF {} ANSWERED", shown - 1,
                                           notes.answered, notes.notes.size())));
        for (const auto* note : notes.notes) std::move(section).child(answered_note(*note));
        std::move(column).child(std::move(section));
    }
    return column;
}

}  // namespace tolvane_board::task_panel::round

// The review walk of each task as the board keeps it: the round its questions are asked of, the lens it
// is on, the thing it stands on, the option a decision found right takes; and the user's moves: going
// on, giving verdicts, taking them back, commenting and asking for another round of a design.

#include <algorithm>

#include "board/board.hpp"
#include "telemetry.hpp"

namespace tolvane_board::board {

namespace {

using walk::Thing;
using walk::Verdict;
using NewNote = tolvane::engine::jobs::NewNote;

// The lens the walk shows a thing of this kind in.
Lens lens_of(const Thing& thing) {
    // Ranks 0 to 2 land on lenses of the build round, the others on lenses of the plan.
    // current_thing tests ranks 0, 1 and 2 itself for Results and Code, so a change to the ranks
    // has to reach both places.
    switch (thing.rank()) {
        case 0:
            return Lens::Results;
        case 1:
        case 2:
            return Lens::Code;
        case 3:
            return Lens::Decisions;
        case 4:
        case 5:
            return Lens::Designs;
        default:
            return Lens::Plan;
    }
}

// Tells which map keeps a lens: round_lenses for these four, plan_lenses for the others. The
// writers choose the map by the lens, while walked_lens chooses it by the task's stage, so a build
// lens set during a plan's review shows only once that review is over.
bool build_lens(Lens lens) {
    return lens == Lens::Steps || lens == Lens::Results || lens == Lens::Code || lens == Lens::Preview;
}

bool in_plan_review(const snapshot::TaskDetail& detail) {
    return detail.stage == tolvane::models::TaskStage::Planning && detail.plan && !detail.plan->approved;
}

// One empty map that lives as long as the program, so verdicts_of can return a reference for a
// task without verdicts and needn't add an entry for it.
const Verdicts& no_verdicts() {
    static const Verdicts none;
    return none;
}

}  // namespace

// ---- What the walk's questions borrow ----

std::vector<std::string> Board::changed_paths(const TaskId& task) const {
    // Empty when the held changes belong to another task or aren't a list of files. The paths keep
    // the order of that list, because comment() takes a path's place here as the index of the diff
    // to open.
    std::vector<std::string> out;
    if (!changes || changes->first != task) return out;
    if (const auto* files = std::get_if<std::vector<tolvane::diff::FileDiff>>(&changes->second))
        for (const auto& file : *files) out.push_back(file.path);
    return out;
}

// Gives the design's number and title. A design thing names its design, a choice goes through the
// option taken, and other kinds have none. Numbers count from 1, so 0 is refused along with those
// past the end, and each is lowered by one to index: choice 2 with option 3 taken reads
// decisions[1], then options[2], and if that shows design 1, designs[0].
std::optional<std::pair<std::uint64_t, std::string>> Board::design_of(const snapshot::TaskDetail& detail,
                                                                      const Thing& thing) const {
    if (!detail.plan) return std::nullopt;
    std::optional<std::uint64_t> number;
    if (const auto* design = std::get_if<walk::DesignThing>(&thing.value)) {
        number = design->number;
    } else if (const auto* choice = std::get_if<walk::ChoiceThing>(&thing.value)) {
        const auto& decisions = detail.plan->decisions;
        auto option = option_taken(detail, choice->number);
        if (!option || choice->number == 0 || choice->number > decisions.size()) return std::nullopt;
        const auto& options = decisions[choice->number - 1].options;
        if (*option == 0 || *option > options.size()) return std::nullopt;
        number = options[*option - 1].design;
    }
    const auto& designs = detail.plan->designs;
    if (!number || *number == 0 || *number > designs.size()) return std::nullopt;
    return std::pair{*number, designs[*number - 1].title};
}

// The span looks into the board's own list, so it must not be kept across a change to that task's
// drafts.
std::span<const feedback_draft::DraftNote> Board::drafts_of(const TaskId& task) const {
    auto it = drafts.find(task);
    if (it == drafts.end()) return {};
    return it->second;
}

const Verdicts& Board::verdicts_of(const TaskId& task) const {
    auto it = verdicts.find(task);
    return it == verdicts.end() ? no_verdicts() : it->second;
}

// A kept round counts only while it is earlier than the current one. With round 3 current, a kept
// 2 gives 2, while a kept 3 or no kept round gives 3.
std::uint64_t Board::shown_round_of(const snapshot::TaskDetail& detail) const {
    auto latest = detail.build_rounds.current;
    auto it = shown_rounds.find(detail.id);
    return it != shown_rounds.end() && it->second < latest ? it->second : latest;
}

// ---- The walk's questions ----

std::vector<Thing> Board::needing(const snapshot::TaskDetail& detail) const {
    // A test by address, not by content: only the snapshot's own detail may use the two kept lists
    // below. A copy, such as walked() or selected_detail() returns, is worked out afresh, so the
    // moves see verdicts given just before.
    const bool held = snapshot && snapshot->detail && &*snapshot->detail == &detail;
    auto work_out = [&] {
        return of_round(detail, [&](const walk::Round& round) {
            if (!held || loads_applied == 0 || round.plan_review()) return round.needing();
            // What the detail alone puts before the user changes only with a load of it (or another
            // round shown); what was said of it, and the files, are asked again each time.
            auto& kept = build_things_;
            // The kept list stands for one load, one task and one shown round, and is built anew
            // when any of them differs. Only one is kept in all, so going to another task and back
            // builds it twice.
            if (kept.load != loads_applied || kept.task != detail.id || kept.round != round.shown) {
                kept.things = round.build_things();
                kept.load = loads_applied;
                kept.task = detail.id;
                kept.round = round.shown;
            }
            return round.needing_of(kept.things);
        });
    };
    // While needing_of_frame_ is set, the first call for a detail works the list out and later
    // calls with the same address get that list as it stands, without asking the verdicts again.
    // When it isn't set, only the kept build things save work.
    if (!needing_of_frame_ || !held) return work_out();
    if (needing_of_frame_->detail != &detail) {
        needing_of_frame_->things = work_out();
        needing_of_frame_->detail = &detail;
    }
    return needing_of_frame_->things;
}

std::vector<Thing> Board::said_as(const snapshot::TaskDetail& detail, Verdict verdict) const {
    return of_round(detail, [verdict](const walk::Round& round) { return round.said_as(verdict); });
}

std::vector<Thing> Board::overlapping(const snapshot::TaskDetail& detail) const {
    return of_round(detail, [](const walk::Round& round) { return round.overlapping(); });
}

std::optional<Verdict> Board::verdict(const TaskId& task, const Thing& thing) const {
    const auto& given = verdicts_of(task);
    auto it = given.find(thing);
    if (it == given.end()) return std::nullopt;
    return it->second;
}

// Without a kept lens, a plan under review opens on Decisions and a task in any other state on
// Steps.
Lens Board::walked_lens(const snapshot::TaskDetail& detail) const {
    if (in_plan_review(detail)) {
        auto it = plan_lenses.find(detail.id);
        return it == plan_lenses.end() ? Lens::Decisions : it->second;
    }
    auto it = round_lenses.find(detail.id);
    return it == round_lenses.end() ? Lens::Steps : it->second;
}

// The snapshot's detail can belong to another task than the selected one; its lens must not pass
// for the selected task's, so then there is no answer.
std::optional<Lens> Board::walked_lens() const {
    if (!snapshot || !snapshot->detail || !selected_task || snapshot->detail->id != *selected_task)
        return std::nullopt;
    return walked_lens(*snapshot->detail);
}

// Rounds are counted by the plan while it is under review and by the build otherwise. With round 3
// current, a kept 2 gives true and a kept 3 false. walked() and selected_detail() answer nothing
// while this is true, which keeps the keys and the moves to the latest round.
bool Board::earlier_round_shown() const {
    if (!selected_task) return false;
    auto shown = shown_rounds.find(*selected_task);
    if (shown == shown_rounds.end()) return false;
    if (!snapshot || !snapshot->detail || snapshot->detail->id != *selected_task) return false;
    const auto& detail = *snapshot->detail;
    auto latest = in_plan_review(detail) ? detail.plan_rounds.current : detail.build_rounds.current;
    return shown->second < latest;
}

// Worked out anew on each call from the lens: what the user last stood on comes first, then the
// first thing needing() lists for that lens. Steps and Preview have no current thing, so on them
// say, comment and redraw change nothing.
std::optional<Thing> Board::current_thing(const snapshot::TaskDetail& detail) const {
    auto lens = walked_lens(detail);
    auto kept = current_things.find(detail.id);
    switch (lens) {
        case Lens::Results: {
            if (auto shown = shown_results.find(detail.id); shown != shown_results.end()) {
                // A kept 0 isn't the same as no entry: it gives no current thing, while without an
                // entry the first result that needs an answer is taken, or else result 1.
                if (shown->second == 0) return std::nullopt;
                return Thing::result(shown->second);
            }
            for (const auto& thing : needing(detail))
                if (thing.rank() == 0) return thing;
            return Thing::result(1);
        }
        case Lens::Code: {
            if (kept != current_things.end()) return kept->second;
            for (const auto& thing : needing(detail))
                if (thing.rank() == 1 || thing.rank() == 2) return thing;
            return std::nullopt;
        }
        case Lens::Steps:
        case Lens::Preview:
            return std::nullopt;
        default: {
            // While the plan is being revised nothing on its lenses is current, so no verdict,
            // comment or redraw can be aimed at it.
            if (detail.revising) return std::nullopt;
            // The kept thing counts only on the lens it is shown in. After set_lens goes from
            // Decisions to Designs, a kept decision is passed over and the first design needing an
            // answer is taken.
            if (kept != current_things.end() && lens_of(kept->second) == lens) return kept->second;
            for (const auto& thing : needing(detail))
                if (lens_of(thing) == lens) return thing;
            return std::nullopt;
        }
    }
}

std::optional<std::uint64_t> Board::option_taken(const snapshot::TaskDetail& detail,
                                                 std::uint64_t decision) const {
    if (!detail.plan || decision == 0 || decision > detail.plan->decisions.size()) return std::nullopt;
    const auto& chosen = detail.plan->decisions[decision - 1];
    // The user's pick goes before the plan's own. It is kept as a design, so the option showing
    // that design has to be found: if the second option shows the picked design 5, i is 1 and the
    // answer is 2. Of two options with the same design the first is taken, and a pick that no
    // option shows gives way to the plan's.
    if (auto picked = picked_designs.find({detail.id, decision}); picked != picked_designs.end()) {
        for (std::size_t i = 0; i < chosen.options.size(); ++i)
            if (chosen.options[i].design == picked->second) return i + 1;
    }
    return chosen.pick;
}

bool Board::board_focused(ui::Window& window) const {
    return window.keyboard().focus().is_focused(focus_handle);
}

// Asks the same as selected_detail and also that the board has the keyboard focus, so keys pressed
// elsewhere don't move the walk. The caller gets a copy, which stays as it was while the key's
// handler changes the board.
std::optional<snapshot::TaskDetail> Board::walked(ui::Window& window) const {
    if (!board_focused(window) || !selected_task || !snapshot || !snapshot->detail ||
        snapshot->detail->id != *selected_task || earlier_round_shown())
        return std::nullopt;
    return *snapshot->detail;
}

// ---- What the views set ----

void Board::toggle_steps(const TaskId& task, ui::Context<Board>& cx) {
    auto& opened = inspector_panel.steps_open;
    // erase gives the number of entries removed: 1 means the steps were open and are now closed, 0
    // that they were closed and have to be opened.
    if (!opened.erase(task)) opened.insert(task);
    cx.notify();
}

void Board::set_lens(const TaskId& task, Lens lens, ui::Context<Board>& cx) {
    (build_lens(lens) ? round_lenses : plan_lenses)[task] = lens;
    cx.notify();
}

void Board::show_round(const TaskId& task, std::uint64_t round, ui::Context<Board>& cx) {
    shown_rounds[task] = round;
    cx.notify();
}

void Board::show_result(const TaskId& task, std::uint64_t number, ui::Context<Board>& cx) {
    shown_results[task] = number;
    cx.notify();
}

void Board::pick_design(const TaskId& task, std::uint64_t decision, std::uint64_t design,
                        ui::Context<Board>& cx) {
    // This only records the pick. option_taken turns it into an option, and nothing is decided
    // until say() hands that option to decide.
    picked_designs[{task, decision}] = design;
    cx.notify();
}

// ---- The moves ----

void Board::go_next(const snapshot::TaskDetail& detail, const std::optional<Thing>& left) {
    // The search starts at the top each time, not at the thing being left, so one passed over
    // earlier comes up again: with A, B and C listed and B left, the walk goes to A. The thing
    // left is skipped because it can still be listed. With nothing else listed the walk stays
    // where it is.
    auto things = needing(detail);
    auto found = std::ranges::find_if(things, [&](const Thing& t) { return !left || t != *left; });
    if (found == things.end()) return;
    auto lens = lens_of(*found);
    (build_lens(lens) ? round_lenses : plan_lenses)[detail.id] = lens;
    // Results are remembered apart from other things, because current_thing reads shown_results on
    // the Results lens and current_things on the others.
    if (const auto* result = std::get_if<walk::ResultThing>(&found->value)) {
        shown_results[detail.id] = result->number;
    } else {
        current_things[detail.id] = *found;
    }
}

namespace {

// The selected task's detail while its latest round is shown.
std::optional<snapshot::TaskDetail> selected_detail(const Board& board) {
    // Handed out as a copy, so a move can go on reading the detail while it changes the board.
    if (!board.selected_task || !board.snapshot || !board.snapshot->detail ||
        board.snapshot->detail->id != *board.selected_task || board.earlier_round_shown())
        return std::nullopt;
    return *board.snapshot->detail;
}

}  // namespace

void Board::next(ui::Context<Board>& cx) {
    auto detail = selected_detail(*this);
    if (!detail) return;
    go_next(*detail, current_thing(*detail));
    cx.notify();
}

void Board::walk_to(const TaskId& task, const Thing& thing, ui::Context<Board>& cx) {
    auto lens = lens_of(thing);
    (build_lens(lens) ? round_lenses : plan_lenses)[task] = lens;
    current_things[task] = thing;
    cx.notify();
}

// LooksRight on a finding dismisses it, and on a decision or a choice it decides the option taken.
// Whatever else is said, including another verdict on those same things, is stored as a verdict.
void Board::say(Verdict given, ui::Context<Board>& cx) {
    auto detail = selected_detail(*this);
    if (!detail) return;
    // Asked for before the returns below, so the redraw follows whichever way the method ends.
    cx.notify();
    auto current = current_thing(*detail);
    if (!current) return;
    if (given == Verdict::LooksRight) {
        if (const auto* finding = std::get_if<walk::FindingThing>(&current->value)) {
            // A finding found right is dismissed: it takes no verdict.
            dismiss_finding(finding->ref, cx);
            go_next(*detail, current);
            return;
        }
        std::optional<std::uint64_t> decision;
        if (const auto* d = std::get_if<walk::DecisionThing>(&current->value)) decision = d->number;
        if (const auto* c = std::get_if<walk::ChoiceThing>(&current->value)) decision = c->number;
        if (decision) {
            auto option = option_taken(*detail, *decision);
            // With no option to take, or while the plan is being revised, nothing happens: no
            // verdict is stored in place of the decision, and the walk stays.
            if (!option || detail->revising) return;
            decide(*decision, *option, cx);
            go_next(*detail, current);
            return;
        }
    }
    // This adds an empty entry for a task without verdicts. Both ways on from here leave none
    // behind: one erases the entry once it is empty, the other puts a verdict in it.
    auto& task_verdicts = verdicts[detail->id];
    if (auto it = task_verdicts.find(*current); it != task_verdicts.end() && it->second == given) {
        // The same verdict twice takes it back, and the walk stays.
        task_verdicts.erase(it);
        // task_verdicts refers into the entry erased here and must not be used after this.
        if (task_verdicts.empty()) verdicts.erase(detail->id);
        keep_batch(detail->id);
        return;
    }
    // Replaces a different verdict given earlier. It has to be stored before go_next, which asks
    // needing() again and should find the thing answered.
    task_verdicts.insert_or_assign(*current, given);
    go_next(*detail, current);
    keep_batch(detail->id);
}

void Board::take_back(const TaskId& task, const Thing& thing, ui::Context<Board>& cx) {
    // Works for the task it is given, selected or not. As in say(), an emptied entry is dropped,
    // so a task is in the map only while it has a verdict.
    if (auto it = verdicts.find(task); it != verdicts.end()) {
        it->second.erase(thing);
        if (it->second.empty()) verdicts.erase(it);
    }
    keep_batch(task);
    cx.notify();
}

void Board::comment(ui::Window& window, ui::Context<Board>& cx) {
    auto detail = selected_detail(*this);
    if (!detail) return;
    cx.notify();
    auto current = current_thing(*detail);
    if (!current) return;
    // The visitor is built once for each kind of thing, and if constexpr keeps only the branch for
    // that kind, so a branch may use members the other kinds lack. current is a local copy, so t
    // stays good whatever the calls do to the kept things.
    std::visit(
        [&](const auto& t) {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, walk::ChoiceThing> || std::is_same_v<T, walk::DesignThing>) {
                if (auto design = design_of(*detail, *current)) {
                    // The design a choice is opened on stays the one picked for it.
                    if constexpr (std::is_same_v<T, walk::ChoiceThing>)
                        picked_designs[{detail->id, t.number}] = design->first;
                    show_design(design->first, cx);
                }
            } else if constexpr (std::is_same_v<T, walk::FileThing>) {
                // The diff opens by place, not by path, so a file no longer among the changed
                // paths opens nothing.
                auto paths = changed_paths(detail->id);
                auto at = std::ranges::find(paths, t.path);
                if (at != paths.end()) open_diff(static_cast<std::size_t>(at - paths.begin()), cx);
            } else if constexpr (std::is_same_v<T, walk::DecisionThing>) {
                decide_otherwise(t.number, window, cx);
            } else if constexpr (std::is_same_v<T, walk::ResultThing>) {
                // The latest round's screenshot of the result; of equally late ones, the last listed.
                std::optional<std::size_t> latest;
                // If the result's screenshots are of rounds 1, 3, 3 and 2, in that order, the
                // third one is shown: the equal round replaces the second because of the >=, and
                // the 2 doesn't replace it.
                std::uint64_t latest_round = 0;
                const auto& rounds = detail->build_rounds.shots;
                for (std::size_t i = 0; i < detail->presented.size(); ++i) {
                    if (detail->presented[i].demonstration != t.number) continue;
                    // shots runs beside presented, place for place. A screenshot past its end
                    // counts as round 0, so it is shown only if the result has none of a higher
                    // round.
                    auto round = i < rounds.size() ? rounds[i] : 0;
                    if (!latest || round >= latest_round) {
                        latest = i;
                        latest_round = round;
                    }
                }
                if (latest) show_screenshot(*latest, cx);
            } else if constexpr (std::is_same_v<T, walk::SummaryThing>) {
                if (detail->plan) note_on_spot(notes::Spot{notes::Spot::Kind::Summary, 0}, window, cx);
            } else if constexpr (std::is_same_v<T, walk::EntryThing>) {
                // Entries are indexed from 0, unlike decisions and designs, whose numbers count
                // from 1.
                if (detail->plan && t.index < detail->plan->entries.size())
                    note_on_spot(notes::Spot::entry(t.index), window, cx);
            } else if constexpr (std::is_same_v<T, walk::FindingThing>) {
                // The finding as it reads now, drafted into the batch; nothing once it is no longer listed.
                for (const auto& check : detail->checks) {
                    for (const auto& f : check.findings) {
                        // The return further down ends the search at the first match, so a finding
                        // listed under two checks is drafted once.
                        if (!(f.finding == t.ref)) continue;
                        tolvane::models::Finding finding{f.summary,  f.detail, f.severity,
                                                         f.blocking, f.path,   f.line};
                        draft_finding({f.finding, std::move(finding)}, cx);
                        return;
                    }
                }
            }
        },
        current->value);
}

void Board::redraw(ui::Context<Board>& cx) {
    auto detail = selected_detail(*this);
    if (!detail) return;
    if (earlier_round_shown()) return;
    auto current = current_thing(*detail);
    if (!current) return;
    // A thing that refers to no design (a choice whose option shows none, a step) is left as it is.
    auto design = design_of(*detail, *current);
    if (!design) return;
    auto& notes = drafts[detail->id];
    // A design is asked for once. Asking again adds no second note to the batch, but the walk
    // still goes on.
    bool asked = std::ranges::any_of(notes, [&](const feedback_draft::DraftNote& draft) {
        const auto* redraw = draft.note.get_if<NewNote::Redraw>();
        return redraw && redraw->design == design->first;
    });
    if (!asked) {
        notes.push_back(feedback_draft::DraftNote{NewNote::Redraw{design->first, design->second}});
        keep_batch(detail->id);
    }
    go_next(*detail, current);
    cx.notify();
}

}  // namespace tolvane_board::board

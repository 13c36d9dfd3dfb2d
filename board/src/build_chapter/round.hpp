#pragma once
// The head of a round's review in the inspector: the chips of the task's rounds (`round_bar`), the
// task's servers with the live preview's button (`instruments`), the line shown while an earlier round is
// on screen (`earlier_banner`), the segmented lens control with what each lens still holds for the user
// (`lens_switch`), the strip through which the review walk is answered (`verdict_bar`), and what the shown
// round is about (`context`, one `answered_note` per note sent back on the round before).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "preview/servers/state.hpp"
#include "snapshot/detail.hpp"
#include "ui/element.hpp"
#include "walk/lens.hpp"
#include "walk/walk.hpp"

namespace tolvane_board::task_panel::round {

// What the walk's controls show of the board's state: the things of the task still needing a verdict,
// the thing the walk stands on, and the verdict said on it.
struct Shown {
    std::vector<walk::Thing> needing;
    std::optional<walk::Thing> current = {};
    std::optional<walk::Verdict> verdict = {};
};

// What the presses do: show round n of a task, open an address in the live preview of the shown task's
// worktree, switch a task's lens, say a verdict on the current thing, comment on it, ask for another
// round of designs, and go on to the next thing.
struct Actions {
    ui::Handler<void(const tolvane::models::TaskId&, std::uint64_t round)> show_round = {};
    ui::Handler<void(const std::string& address, ui::Window&)> open_preview = {};
    ui::Handler<void(const tolvane::models::TaskId&, walk::Lens)> set_lens = {};
    ui::Handler<void(walk::Verdict)> say = {};
    ui::Handler<void(ui::Window&)> comment = {};
    ui::Handler<void()> redraw = {};
    ui::Handler<void()> next = {};
};

// Planning with a plan not yet approved: the plan's rounds and lenses are in force.
bool plan_under_review(const snapshot::TaskDetail& detail);
// The rounds in force: the plan's while it is under review, else the build's.
const snapshot::Rounds& rounds_in_force(const snapshot::TaskDetail& detail);

// The label of round n's chip: "Round {n}", and for the latest "· latest" once handed over, else
// "· working".
std::string chip_label(std::uint64_t n, std::uint64_t latest, std::uint64_t last_handed);
ui::AnyElement round_bar(const snapshot::TaskDetail& detail, std::uint64_t shown,
                         const std::function<bool(std::uint64_t)>& choosable, const Actions& actions);

// The selected task's servers as pills, and "Preview" for the first ready one (dimmed while `busy`).
ui::AnyElement instruments(const std::vector<tolvane::preview::servers::ServerStatus>& statuses, bool busy,
                           const Actions& actions);
ui::AnyElement earlier_banner(std::uint64_t shown, std::uint64_t latest);

// One lens of the switch: its lens, label, icon, element id and count.
struct LensChip {
    walk::Lens lens;
    std::string_view label;
    std::string_view icon;
    std::string id;
    std::uint64_t count = 0;
};
std::vector<LensChip> lens_chips(const snapshot::TaskDetail& detail, const std::vector<walk::Thing>& needing);
ui::AnyElement lens_switch(const snapshot::TaskDetail& detail, const Shown& shown, walk::Lens current,
                           const Actions& actions);

// The lens switch and the verdict bar a frame built, each shown again by the next frames that build it
// from the same.
struct KeptHead;
// `lens_switch` and `verdict_bar` kept in `kept` (made when there is none): while `load` (which of the
// board's loads `detail` is, 0 when it isn't the board's own and is built every frame), the lens and what
// the walk shows stay the same, a frame shows the element the last one built.
ui::AnyElement kept_lens_switch(std::shared_ptr<KeptHead>& kept, std::uint64_t load,
                                const snapshot::TaskDetail& detail, const Shown& shown, walk::Lens current,
                                const Actions& actions);
std::optional<ui::AnyElement> kept_verdict_bar(std::shared_ptr<KeptHead>& kept, std::uint64_t load,
                                               const snapshot::TaskDetail& detail, const Shown& shown,
                                               const Actions& actions);
// How many times the two kept in `kept` were built rather than shown as the last frame built them.
std::uint64_t heads_built(const KeptHead* kept);

// The verdict buttons' labels by the kind of the current thing: (looks right, comment).
std::pair<std::string_view, std::string_view> verdict_labels(const walk::Thing& thing);
// The thing "Next" names: the first needing thing other than the current one.
std::optional<walk::Thing> next_named(const std::optional<walk::Thing>& current,
                                      const std::vector<walk::Thing>& needing);
std::optional<ui::AnyElement> verdict_bar(const snapshot::TaskDetail& detail, const Shown& shown,
                                          const Actions& actions);

// The notes sent back on the round before `shown`, approvals left out, and how many were answered.
struct ShownNotes {
    std::vector<const snapshot::ReturnedComment*> notes;
    std::uint64_t answered = 0;
};
ShownNotes notes_before(const snapshot::TaskDetail& detail, std::uint64_t shown);
ui::AnyElement context(const snapshot::TaskDetail& detail, std::uint64_t shown);
ui::AnyElement answered_note(const snapshot::ReturnedComment& note);

}  // namespace tolvane_board::task_panel::round

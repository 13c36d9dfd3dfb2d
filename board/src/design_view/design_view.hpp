#pragma once
// The designs of a task's plan as the board shows them large: one design's chosen state drawn with what
// changed since the round before (and that round beside it on request), its note and the notes drafted
// on it, a note marked on a region or spot of the drawing; and the design beside the screenshot presented
// for the demonstration it is built to, side by side or laid over it. The views keep nothing: what they
// show and their choices live in the board, which gives them in a `Shown`, and every press is one of
// their `Actions`, which the board makes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "design_changes/design_changes.hpp"
#include "feedback_draft/feedback_draft.hpp"
#include "models/evidence.hpp"
#include "notes/note_target.hpp"
#include "screenshot_view/screenshot_view.hpp"
#include "snapshot/design_views.hpp"
#include "snapshot/detail.hpp"
#include "ui/element.hpp"
#include "ui/entity.hpp"

namespace tolvane_board::design_view {

inline constexpr std::string_view NOT_DRAWN = "This state isn't drawn";
inline constexpr std::string_view NOTHING_PRESENTED = "Nothing has been presented for it yet";

// A task's design (its number, from 1) or demonstration (from 1), as the board keys its choices.
using Keyed = std::pair<tolvane::models::TaskId, std::uint64_t>;

// What the design views read of the board for the task they show: the picture viewer's own (composer,
// selection, draft notes, an earlier round shown, the presented screenshots' files), the state picked per
// design, whether the round before is shown beside it, and the demonstrations whose design is laid over
// what was built. A null map reads as empty.
struct Shown {
    screenshot_view::Shown viewer = {};
    const std::map<Keyed, std::size_t>* states = nullptr;
    bool compare = false;
    const std::set<Keyed>* overlays = nullptr;
};

// What their presses do: pick a design's state, show or hide the round before, close the view, start a
// note on the design shown, switch a demonstration between side by side and overlaid, show the design
// and what was built large, move the selection on the drawing, and the composer bar's own.
struct Actions {
    ui::Handler<void(const tolvane::models::TaskId&, std::uint64_t number, std::size_t state)> pick_state;
    ui::Handler<void()> toggle_compare;
    ui::Handler<void()> close;
    ui::Handler<void(const notes::DesignShown&, ui::Window&)> note;
    ui::Handler<void(const tolvane::models::TaskId&, std::uint64_t demonstration)> toggle_overlay;
    ui::Handler<void(std::uint64_t demonstration)> show_built;
    screenshot_view::Pointer pointer;
    notes::ComposerActions composer;
};

// One drawing at the width it is given, keeping its proportions, with the changed regions outlined over
// it (only `Regions` has any). Regions are capped to the drawing: the cache they come from lies where
// agents write.
ui::AnyElement drawing(const snapshot::Drawing& drawing, const design_changes::Changes* changes);
// A small caption over a framed picture that clips what is drawn inside it; side by side they share a
// row's width.
ui::AnyElement titled(std::string caption, ui::AnyElement picture);
// A region as fractions of a drawing of w × h pixels: left, top, width, height, cut to the drawing.
struct Fractions {
    float left = 0, top = 0, width = 0, height = 0;
    bool operator==(const Fractions&) const = default;
};
std::optional<Fractions> fractions(const design_changes::Rect& rect, std::uint32_t w, std::uint32_t h);

// The state shown of design `number` (from 1): the remembered choice, or 0 when none or past the states.
std::size_t chosen_state(const Shown& shown, const snapshot::TaskDetail& detail, std::uint64_t number);
// What the viewer shows of design `number`, when its chosen state is drawn.
std::optional<notes::DesignShown> design_shown(const Shown& shown, const snapshot::TaskDetail& detail,
                                               std::uint64_t number);
// The texts of the draft notes on that design's state at that round, in draft order.
std::vector<std::string> notes_on(std::span<const feedback_draft::DraftNote> drafts,
                                  const notes::DesignShown& shown);
// "1 change", "Changed", "Redrawn", or none.
std::optional<std::string> change_badge(const std::optional<design_changes::Changes>& changes);

// The design viewer for design `number` (from 1, within the plan's designs).
ui::AnyElement render(const snapshot::TaskDetail& detail, std::uint64_t number, const Shown& shown,
                      const Actions& actions);

// The design built to a demonstration, and what was presented for it.
struct BuiltTo {
    const snapshot::DesignView* design = nullptr;
    std::uint64_t number = 0;  // the design's, from 1
    snapshot::Drawing drawing;
    // The last screenshot presented for the demonstration, measured; none when there is none or its file
    // can't be measured.
    std::optional<snapshot::Drawing> built;
};

// The first design the build is to build whose demonstration is `demonstration`, when its first state is
// drawn; `screenshot_path` finds a presented screenshot's file from its name.
std::optional<BuiltTo> built_to(
    std::span<const snapshot::DesignView> designs,
    std::span<const tolvane::models::PresentedScreenshot> presented, std::uint64_t demonstration,
    const std::function<std::optional<std::filesystem::path>(std::string_view)>& screenshot_path);
std::optional<BuiltTo> built_to(const Shown& shown, const snapshot::TaskDetail& detail,
                                std::uint64_t demonstration);

// The design and what was built: side by side, or the design half-transparent over the screenshot.
ui::AnyElement compared(const BuiltTo& built, const snapshot::Drawing& shot, bool overlay);
// The control switching between the two for (task, demonstration).
ui::AnyElement overlay_toggle(const tolvane::models::TaskId& task, std::uint64_t demonstration,
                              const Shown& shown, const Actions& actions);
// The compact comparison a result shows; none when no design is built to the demonstration.
std::optional<ui::AnyElement> beside_built(const snapshot::TaskDetail& detail, std::uint64_t demonstration,
                                           const Shown& shown, const Actions& actions);
// The full-size built view.
ui::AnyElement render_built(const snapshot::TaskDetail& detail, std::uint64_t demonstration,
                            const Shown& shown, const Actions& actions);

}  // namespace tolvane_board::design_view

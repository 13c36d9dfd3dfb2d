#pragma once
// The screenshot viewer: one screenshot an agent presented for the selected task, at full size, with the
// way to the one before and the next one (and a reel of them all), its caption, its page address and when
// it was presented, and the notes drafted about it. It keeps nothing: what it reads of the board comes in
// a `Shown`, and every press is one of its `Actions`, which the board makes. Also the small pictures of
// screenshots the other views show.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "feedback_draft/feedback_draft.hpp"
#include "models/evidence.hpp"
#include "notes/composer.hpp"
#include "screenshot_view/selecting.hpp"
#include "snapshot/detail.hpp"
#include "ui/element.hpp"
#include "ui/entity.hpp"
#include "ui/image.hpp"

namespace tolvane_board::screenshot_view {

inline constexpr std::string_view FILE_MISSING = "The screenshot's file is missing";

// What a picture viewer reads of the board for the task it shows.
struct Shown {
    const notes::NoteComposer* composer = nullptr;  // the open composer, on whatever target; else null
    const Selecting* selecting = nullptr;           // the selection on the picture noted; else null
    std::span<const feedback_draft::DraftNote> drafts = {};  // the task's draft notes
    bool earlier_round = false;  // an earlier round of the plan is shown: no new notes
    // The stored file of one of the task's presented screenshots, from its name; none when not stored.
    std::function<std::optional<std::filesystem::path>(std::string_view)> screenshot_path = {};
};

// What its presses do: show presented screenshot `index`, close the viewer (a note being written stays),
// start a note on a screenshot, move the selection on the picture, and the composer bar's own.
struct Actions {
    ui::Handler<void(std::size_t index)> show;
    ui::Handler<void()> close;
    ui::Handler<void(const tolvane::models::Screenshot&, ui::Window&)> note;
    Pointer pointer;
    notes::ComposerActions composer;
};

// The whole viewer for presented screenshot `index` (from 0, within the detail's list): the picture,
// the arrows to its neighbours, its caption and address, the draft notes written about it, the Note
// button, and while a note is written about it the region selection and the composer bar.
ui::AnyElement render(const snapshot::TaskDetail& detail, std::size_t index, const Shown& shown,
                      const Actions& actions);

// The texts of the draft notes about that screenshot, in draft order.
std::vector<std::string> notes_on(std::span<const feedback_draft::DraftNote> drafts,
                                  const tolvane::models::Screenshot& shot);

// One tile for each presented screenshot, the shown one outlined, each with its number and the count of
// draft notes about it; a press calls `show` with its index.
ui::AnyElement film_reel(const snapshot::TaskDetail& detail, std::size_t current, std::string_view id,
                         ui::Size picture, const Shown& shown, const std::function<void(std::size_t)>& show);

// An image in a box of a fixed size, fitted whole ("contain") or covering it.
ui::AnyElement sized(ui::Img image, ui::Size size, ui::ObjectFit fit);
// A draft note's own picture, framed for the list of draft notes.
ui::AnyElement note_thumbnail(ui::Img image);
// For a draft note about a presented screenshot (at `position` in the draft list): the whole screenshot,
// small, opening the viewer at it (`show` with its index); none when the screenshot is no longer
// presented or has no stored path.
std::optional<ui::AnyElement> frame_for(const snapshot::TaskDetail& detail,
                                        const tolvane::models::Screenshot& shot, std::size_t position,
                                        const Shown& shown, const std::function<void(std::size_t)>& show);

}  // namespace tolvane_board::screenshot_view

#pragma once
// The open note composer and the bar a viewer shows it in.
//
// The board holds at most one `NoteComposer` (`Board::composer`): the target it writes about, the
// multi-line input the note is typed in, and whether the typed words are the words to put in place of
// marked words (a rewrite) rather than a comment. A viewer whose own target the composer is on shows
//
//     notes::composer_bar(composer, composer.target.describe(), actions)
//
// whose "add-note" and "cancel-note" presses call the actions' `add` and `cancel` (the board adds the
// note, or closes the composer without one).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "input/text_input.hpp"
#include "models/ids.hpp"
#include "notes/note_target.hpp"
#include "notes/picture.hpp"
#include "ui/element.hpp"
#include "ui/entity.hpp"

namespace tolvane_board::notes {

inline constexpr std::string_view COMMENT_PROMPT = "What should change here?";
inline constexpr std::string_view REWRITE_PROMPT = "The words to put instead";

struct NoteComposer {
    tolvane::models::TaskId task;  // the task the note goes into the batch of
    NoteTarget target;
    ui::Entity<input::TextInput> input;
    bool rewrite = false;
};

// Words being marked in one of the task's texts: byte offsets into the spot's plain text, the end
// possibly before the start, and whether the mouse is still held.
struct Phrase {
    Spot spot;
    std::size_t start = 0;
    std::size_t end = 0;
    bool dragging = false;
};

// What the bar's presses do: keep the typed note in the task's draft, or close the composer without it.
struct ComposerActions {
    ui::Handler<void()> add;
    ui::Handler<void()> cancel;
};

// The bar: "NOTE" and the heading cut to one line, the input, "Add to feedback", "Cancel" and the keys.
ui::AnyElement composer_bar(const NoteComposer& composer, std::string heading,
                            const ComposerActions& actions);

// The heading a picture viewer gives the bar, from the target's description and what is marked so far.
std::string picture_heading(std::string_view described, bool region, bool spot);

// A picture viewer's column: its header, the picture's area and what goes under it, then the composer
// bar when a note on this picture is being written (`composer`, else null), its heading saying whether a
// region or a spot is `marked` so far, and last `after` when there is one.
ui::AnyElement viewer_column(ui::AnyElement header, ui::AnyElement area, ui::AnyElement below,
                             const NoteComposer* composer, const Selection& marked,
                             const ComposerActions& actions, ui::AnyElement after = {});

// A draft note on the picture a viewer shows, as the viewer lists it under the picture: its text beside
// "in the draft", edged on the left in `edge`.
ui::AnyElement in_draft(ui::ElementId id, const std::string& text, ui::Color edge);

}  // namespace tolvane_board::notes

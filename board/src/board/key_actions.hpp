#pragma once
// The board's keyboard and menu vocabulary: the 26 "board::" actions, the key table start-up installs,
// and the key contexts they live under. The root element of the board's render listens for each action
// and calls one operation of the `Board`; single-letter keys act only while the board's own focus handle
// has the focus, so a focused text input gets the letters typed into it.

#include <string_view>

#include "markdown/open_task.hpp"
#include "ui/action.hpp"
#include "ui/keymap.hpp"

namespace tolvane_board::board {

#define TOLVANE_BOARD_ACTION(Type)                                       \
    struct Type : ui::UnitAction<Type> {                                 \
        static constexpr std::string_view action_name = "board::" #Type; \
    };                                                                   \
    TOLVANE_REGISTER_ACTION(Type)

TOLVANE_BOARD_ACTION(Dismiss);
TOLVANE_BOARD_ACTION(ReleasePage);
TOLVANE_BOARD_ACTION(CreateTask);
TOLVANE_BOARD_ACTION(FocusSearch);
TOLVANE_BOARD_ACTION(OpenPalette);
TOLVANE_BOARD_ACTION(OpenSettings);
TOLVANE_BOARD_ACTION(OpenNextWaiting);
TOLVANE_BOARD_ACTION(LooksRight);
TOLVANE_BOARD_ACTION(CommentOn);
TOLVANE_BOARD_ACTION(SkipIt);
TOLVANE_BOARD_ACTION(AnotherRound);
TOLVANE_BOARD_ACTION(NextThing);
TOLVANE_BOARD_ACTION(NextSetting);
TOLVANE_BOARD_ACTION(PreviousSetting);
TOLVANE_BOARD_ACTION(ApplySetting);
TOLVANE_BOARD_ACTION(ApplySettingGroup);
TOLVANE_BOARD_ACTION(NextChange);
TOLVANE_BOARD_ACTION(PreviousChange);
TOLVANE_BOARD_ACTION(DiscardChange);
TOLVANE_BOARD_ACTION(ReopenChange);
TOLVANE_BOARD_ACTION(ToggleWhy);
TOLVANE_BOARD_ACTION(Copy);
TOLVANE_BOARD_ACTION(NewProject);
TOLVANE_BOARD_ACTION(ImportProject);
TOLVANE_BOARD_ACTION(CloneProject);

#undef TOLVANE_BOARD_ACTION

// Opening a task from a mention of it in text: the mention's drawing dispatches it, the root listens.
using markdown::OpenTask;

// The key contexts: the board's root element, the live preview inside it.
inline constexpr std::string_view BOARD_CONTEXT = "Board";
inline constexpr std::string_view PREVIEW_CONTEXT = "Preview";

// Adds the board's 24 bindings to the program's keymap, once at start-up, after the text input's: rows
// 1 to 22 in one batch, then the palette's two. A binding the keymap cannot read is fatal.
void bind_keys(ui::AppKeys& keys = ui::app_keys());

}  // namespace tolvane_board::board

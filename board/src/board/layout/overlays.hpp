#pragma once
// The full-size views over the main area beside the rail, in the order they stack: diff, main checkout,
// file browser, live preview, conversation, screenshot, design, and what was built beside a design. Each
// shows while it is open and still belongs to the selected task; a view whose task is no longer selected
// stops showing without being closed. `Board::overlays` wraps each in a layer that fills the main area and
// keeps the pointer from what lies below.

#include <string_view>

namespace tolvane_board::board::layout {

enum class Overlay { Diff, Main, Browse, Preview, Conversation, Screenshot, Design, Built };
std::string_view element_id(Overlay overlay);
// Whether the view fills the whole main area with an opaque background, so that nothing under it shows.
bool covers_what_lies_under(Overlay overlay);

}  // namespace tolvane_board::board::layout

#pragma once
// Marked words in the inspector's texts: the key text by which element ids name a spot.

#include <string>

#include "notes/note_target.hpp"

namespace tolvane_board::inspector::words {

// "summary", "build", or "show-{}", "caption-{}", "text-caption-{}", "suggestion-{}", "design-note-{}",
// "entry-{}", "details-{}" with the spot's number.
std::string spot_key(const notes::Spot& spot);

}  // namespace tolvane_board::inspector::words

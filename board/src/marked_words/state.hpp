#pragma once
// What the board keeps for the margin between frames: its measurements from the last frame (the tops of
// the texts notes hang on and the heights of the notes), and the rows of the page beside it that the next
// frame may show again as they were built. Not stored; it starts empty with the board.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "notes/note_target.hpp"

namespace tolvane_board::marked_words {

// The margin's key of a text block: the spot of the text, compared and hashed by kind and, for the kinds
// that carry one, number.
using Anchor = notes::Spot;

struct AnchorHash {
    std::size_t operator()(const Anchor& a) const;
};
struct AnchorEqual {
    bool operator()(const Anchor& a, const Anchor& b) const { return a == b; }
};

// The rows a long page built in the last frame, each kept with what it was built from (see the plan page).
struct KeptRows;

// The margin's measurements, one frame behind: text blocks record their window tops while the text column
// is prepainted (`raw_tops`), the margin turns them into tops relative to itself (`tops`) and keeps each
// note's height by id (`heights`).
struct MarginLayout {
    std::unordered_map<Anchor, float, AnchorHash, AnchorEqual> raw_tops;
    std::unordered_map<Anchor, float, AnchorHash, AnchorEqual> tops;
    std::unordered_map<std::string, float> heights;
    std::shared_ptr<KeptRows> kept_rows;
};

}  // namespace tolvane_board::marked_words

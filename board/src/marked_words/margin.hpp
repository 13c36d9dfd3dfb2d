#pragma once
// The margin column beside a wide inspector: each note on a text stands level with the words it is on,
// pushed down below the note above it, and notes that belong to no text (or whose text has not been
// measured yet) fill the room below 72 px. The positions come from the last frame's measurements: the
// text blocks record their tops (`measure_anchors`), the column records its notes' heights, and a redraw
// is asked for only when something moved by more than half a pixel.
//
//     auto column = marked_words::margin(notes, board.margin_layout);

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "marked_words/state.hpp"
#include "ui/element.hpp"

namespace tolvane_board::marked_words {

inline constexpr float NOTE_GAP = 12.0f;
inline constexpr float FIRST_FREE_TOP = 72.0f;
inline constexpr float MOVED = 0.5f;

// One card of the margin: "comment-{i}" for draft note i, "sent-{n}" for sent comment n, "composer".
struct Note {
    std::string id;
    std::optional<Anchor> anchor;
    ui::AnyElement element;
};

// The tops of notes given (top when their text is measured, height): anchored notes in order of their
// tops, never above them and 12 px apart; then the others from 72 px down, each in the first room that
// collides with no placed note, starting below the one placed before it.
std::vector<float> place(const std::vector<std::pair<std::optional<float>, float>>& notes);

// The margin column of a page's notes, from the layout's measurements; its prepaint records them anew.
ui::AnyElement margin(std::vector<Note> notes, const std::shared_ptr<MarginLayout>& layout);

// The children with their anchors (none for a child that is no text block), each anchored child's top
// recorded for the margin after prepaint.
std::vector<ui::AnyElement> measure_anchors(
    std::vector<std::pair<std::optional<Anchor>, ui::AnyElement>> children,
    const std::shared_ptr<MarginLayout>& layout);
// One text block, measured.
ui::AnyElement measured(const Anchor& anchor, ui::AnyElement block,
                        const std::shared_ptr<MarginLayout>& layout);

// What the margin's prepaint does with the bounds of its children (the origin marker first, then the note
// blocks): the anchors' tops relative to the column and the notes' heights; whether anything moved.
bool record(MarginLayout& layout, const std::vector<std::pair<std::string, std::optional<Anchor>>>& notes,
            const std::vector<ui::Bounds>& bounds);

}  // namespace tolvane_board::marked_words

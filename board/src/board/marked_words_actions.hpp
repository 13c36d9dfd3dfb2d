#pragma once
// What presses in marked words and on a decision card do to the board: the phrase being marked, the notes
// written on it or on a whole text, and, for a caller that still holds the board, a card's presses as
// operations on it.
//
//     auto actions = board::marked_words_actions(cx);
//     auto text = marked_words::words(board.phrase, spot, text, std::nullopt, set, said, earlier, true,
//                                     actions);

#include <cstdint>
#include <functional>

#include "board/board.hpp"
#include "marked_words/decision.hpp"
#include "marked_words/words.hpp"

namespace tolvane_board::board {

marked_words::Actions marked_words_actions(ui::Context<Board>& cx);

// A decision card's presses, each run on the board at the time of the press.
marked_words::Choose choose_on_board(
    ui::Context<Board>& cx,
    std::function<void(Board&, std::uint64_t option, ui::Window&, ui::Context<Board>&)> choose);
marked_words::Other other_on_board(ui::Context<Board>& cx,
                                   std::function<void(Board&, ui::Window&, ui::Context<Board>&)> other);

}  // namespace tolvane_board::board

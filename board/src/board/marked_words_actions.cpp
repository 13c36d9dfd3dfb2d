/*
 * Connects presses and drags on marked text to the board. The shared state is the board's
 * `phrase`: mark_from starts it, extend_phrase follows the pointer, let_go ends the drag, and the
 * note and strike handlers then work on what is marked. The two functions at the end wrap a
 * caller's own function in the same way, so that it receives the board when the press comes.
 */
#include "board/marked_words_actions.hpp"

#include <utility>

#include "log_view/server_log.hpp"

namespace tolvane_board::board {

marked_words::Actions marked_words_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    return marked_words::Actions{
        .mark_from =
            [weak](const notes::Spot& spot, std::size_t at, int clicks) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    // A new press replaces any earlier phrase. It starts empty, with both ends at
                    // `at`, and counts as being dragged.
                    b.phrase = notes::Phrase{spot, at, at, true};
                    // A double click marks the word under the pointer, as it selects one in a log.
                    if (clicks == 2 && b.snapshot && b.snapshot->detail)
                        if (auto text = b.snapshot->detail->spot_text(spot)) {
                            auto [from, to] = server_log::word_at(*text, at);
                            b.phrase->start = from;
                            b.phrase->end = to;
                        }
                    cx.notify();
                });
            },
        .extend_phrase =
            [weak](const notes::Spot& spot, std::size_t at) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.extend_phrase(spot, at, cx); });
            },
        .let_go =
            [weak] {
                weak.update([](Board& b, ui::Context<Board>& cx) {
                    // A release can arrive without a drag of ours; a phrase that is already
                    // finished then stays marked.
                    if (!b.phrase || !b.phrase->dragging) return;
                    b.phrase->dragging = false;
                    // A plain click marks nothing: pressed and released at 12, both ends are 12
                    // and the phrase is dropped, while one from 12 to 20 stays for a note or a
                    // strike.
                    if (b.phrase->start == b.phrase->end) b.phrase.reset();
                    cx.notify();
                });
            },
        .note_on_phrase =
            [weak](bool rewrite, ui::Window& w) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    auto target = b.take_phrase();
                    // The note starts only if a target came back, but the redraw below is asked
                    // for either way.
                    if (target) b.start_note(std::move(*target), rewrite, w, cx);
                    cx.notify();
                });
            },
        .strike_phrase =
            [weak] { weak.update([](Board& b, ui::Context<Board>& cx) { b.strike_phrase(cx); }); },
        .note_on_spot =
            [weak](const notes::Spot& spot, ui::Window& w) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.note_on_spot(spot, w, cx); });
            },
    };
}

marked_words::Choose choose_on_board(
    ui::Context<Board>& cx,
    std::function<void(Board&, std::uint64_t option, ui::Window&, ui::Context<Board>&)> choose) {
    // The handler owns `choose`, since the option is pressed long after this call has returned.
    return [weak = cx.weak(), choose = std::move(choose)](std::uint64_t option, ui::Window& w) {
        weak.update([&](Board& b, ui::Context<Board>& cx) { choose(b, option, w, cx); });
    };
}

marked_words::Other other_on_board(ui::Context<Board>& cx,
                                   std::function<void(Board&, ui::Window&, ui::Context<Board>&)> other) {
    // An empty function has to stay empty: wrapped in the lambda it would look set to the
    // receiver, and calling it would throw std::bad_function_call.
    if (!other) return {};
    return [weak = cx.weak(), other = std::move(other)](ui::Window& w) {
        weak.update([&](Board& b, ui::Context<Board>& cx) { other(b, w, cx); });
    };
}

}  // namespace tolvane_board::board

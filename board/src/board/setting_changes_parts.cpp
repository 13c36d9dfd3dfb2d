/*
 * Turns presses in the settings lens into calls on the board. Each callback holds a weak handle to
 * the board and runs its board method inside that handle's update. settings_lens hands these
 * callbacks to the drawing code, together with the board's focused setting and the form open for
 * editing, if there is one.
 */
#include "board/setting_changes_parts.hpp"

#include <utility>

namespace tolvane_board::board {

namespace sc = task_panel::setting_changes;

sc::GiveSecret give_secret_action(ui::Context<Board>& cx) {
    return [weak = cx.weak()](std::string name, std::uint64_t number, bool requested, ui::Window& w) {
        weak.update([&](Board& b, ui::Context<Board>& cx) { b.give_secret(name, number, requested, w, cx); });
    };
}

sc::Actions setting_changes_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    return sc::Actions{
        .mark =
            [weak](std::uint64_t number, bool apply) {
                weak.update(
                    [&](Board& b, ui::Context<Board>& cx) { b.mark_setting_change(number, apply, cx); });
            },
        .answer =
            [weak](std::vector<std::uint64_t> numbers, bool apply) {
                // The callback has its own list of numbers, so it can be moved on to the board.
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    b.answer_setting_changes(std::move(numbers), apply, cx);
                });
            },
        .edit =
            [weak](std::size_t index, tolvane::models::SettingChange change, ui::Window& w) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    b.edit_setting_change(index, std::move(change), w, cx);
                });
            },
        .give_secret = give_secret_action(cx),
    };
}

ui::AnyElement settings_lens(Board& board, const snapshot::TaskDetail& detail, bool busy,
                             ui::Context<Board>& cx) {
    // The lens gets a plain pointer: null when no form is open, otherwise the address of the
    // board's own form.
    return sc::settings_lens(detail, board.focused_setting(detail), board.editing ? &*board.editing : nullptr,
                             busy, setting_changes_actions(cx));
}

}  // namespace tolvane_board::board

#include "feedback/pieces.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "board/feedback.hpp"
#include "feedback/batch.hpp"
#include "notes/note_target.hpp"
#include "widgets/icons.hpp"

namespace tolvane_board::inspector::feedback {

namespace jobs = tolvane::engine::jobs;
using semantics::NodeRole;
using tolvane::models::ItemStatus;

std::string describe_note(const jobs::NewNote& note) {
    return notes::describe(note);
}

std::string text_of(const jobs::NewNote& note) {
    return std::visit(
        [](const auto& n) -> std::string {
            if constexpr (requires { n.text; })
                return n.text;
            else
                return {};
        },
        note.value);
}

std::optional<notes::NoteTarget> text_target_of(const jobs::NewNote& note) {
    if (const auto* p = note.get_if<jobs::PlanNote>())
        return notes::NoteTarget{notes::PlanTarget{p->entry, p->step, p->quote}};
    if (const auto* t = note.get_if<jobs::TextNote>())
        return notes::NoteTarget{notes::TextTarget{t->place, t->quote}};
    return std::nullopt;
}

std::optional<ui::AnyElement> presented_frame(Board& board, const jobs::PresentedNote& note,
                                              BoardContext& cx) {
    auto file = board.screenshot_path(note.screenshot.file);
    if (!file || !board.snapshot || !board.snapshot->detail) return std::nullopt;
    const auto& shots = board.snapshot->detail->presented;
    auto at = std::find_if(shots.begin(), shots.end(),
                           [&](const auto& shot) { return shot.screenshot == note.screenshot; });
    auto index = static_cast<std::size_t>(at - shots.begin());
    auto frame = ui::div()
                     .id("note-screenshot", index)
                     .width(ui::px(120))
                     .child(screenshot_image(ui::img(*file).size_full()));
    if (at == shots.end()) return frame;
    return pressed(std::move(frame).cursor(ui::Cursor::PointingHand), NodeRole::Button, "Open the screenshot",
                   cx, [index](Board& b, ui::Window&, BoardContext& cx) { b.show_screenshot(index, cx); });
}

void remove_draft_note(Board& board, std::size_t index, BoardContext& cx) {
    if (!board.selected_task) return;
    auto it = board.drafts.find(*board.selected_task);
    if (it == board.drafts.end() || index >= it->second.size()) return;
    it->second.erase(it->second.begin() + static_cast<std::ptrdiff_t>(index));
    board.keep_batch(*board.selected_task);
    board::feedback::refresh_diff_rows(board, cx);
    cx.notify();
}

ui::AnyElement skip_reason(std::string_view reason) {
    return ui::div()
        .text_size(12)
        .text_color(colour::MUTED)
        .child(ui::text(fmt::format("Skipped: {}", reason)));
}

ui::AnyElement answer_block(std::string_view text) {
    return ui::div()
        .padding_left(ui::px(10))
        .border_left(2)
        .border_color(colour::ACCENT)
        .font_family(ui::FontFamily(ui::TEXT_SERIF_FAMILY))
        .italic()
        .text_size(14.5f)
        .line_height(ui::px(21))
        .text_color(ui::Color::rgb(0xa9a79f))
        .child(ui::text(std::string(text)));
}

ui::AnyElement item_row(Board& board, const snapshot::TaskDetail&, const snapshot::ItemView& item) {
    struct Look {
        const char* icon;
        ui::Color colour;
    };
    Look look = item.status == ItemStatus::InProgress ? Look{"icons/play.svg", colour::ACCENT}
                : item.status == ItemStatus::Done     ? Look{"icons/check.svg", colour::GREEN}
                : item.status == ItemStatus::Skipped  ? Look{"icons/close.svg", colour::DIM}
                                                      : Look{"icons/circle.svg", colour::DIM};
    std::optional<ui::AnyElement> picture;
    if (item.picture)
        if (auto file = board.screenshot_path(*item.picture))
            picture = screenshot_image(ui::img(*file).size_full());
    auto body = ui::div().flex_1().min_width(ui::px(0)).flex_col().child(
        note_body(item.place.value_or(""), item.said, std::move(picture)));
    if (item.reason) std::move(body).child(skip_reason(*item.reason));
    if (item.reply) std::move(body).child(ui::div().margin_top(ui::px(4)).child(answer_block(*item.reply)));
    return ui::div()
        .flex_row()
        .items_start()
        .gap(ui::rem(0.25))
        .child(ui::div()
                   .width(ui::px(16))
                   .flex_shrink_0()
                   .padding_top(ui::px(2))
                   .child(icons::icon(look.icon, look.colour, 12)))
        .child(ui::div()
                   .width(ui::px(22))
                   .flex_shrink_0()
                   .padding_top(ui::px(1))
                   .text_size(11)
                   .text_color(colour::DIM)
                   .child(ui::text(item.id)))
        .child(std::move(body));
}

}  // namespace tolvane_board::inspector::feedback

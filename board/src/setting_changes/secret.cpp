/*
 * Draws the place where a secret's value is given: the open input with a note on how the value is
 * used, or else a status and a link whose press calls the give handler with the secret's name,
 * number and requested flag.
 */
#include "setting_changes/secret.hpp"

#include <fmt/format.h>

namespace tolvane_board::task_panel::setting_changes {

using namespace panel_blocks;

ui::AnyElement secret_value(std::string name, std::uint64_t number, bool requested, bool given,
                            const board::editing::Editing* editing, bool busy, const GiveSecret& give) {
    const auto* open = editing ? std::get_if<board::editing::Secret>(editing) : nullptr;
    // Number and flag must both match, since the two sorts of secret may share a number. This
    // comes before the busy check, so an open input stays on screen while the board is busy.
    if (open && open->number == number && open->requested == requested) {
        return ui::div()
            .id(fmt::format("secret-input-{}-{}", requested, number))
            .flex_col()
            .gap(ui::px(4))
            .child(ui::view(open->input))
            .child(ui::div()
                       .text_size(11.5f)
                       .text_color(colour::DIM)
                       .child(ui::text("Held for this task, never shown to agents; the project gets it when "
                                       "the task merges, and its merged code runs with it on your checkout, "
                                       "reaching only the hosts you allowed")));
    }
    // Serves as the visible text and as the label passed with the button role, so the two can't
    // drift apart.
    std::string link_text = given ? "Change its value" : "Give its value";
    auto link = ui::div()
                    .id(fmt::format("secret-{}-{}", requested, number))
                    .text_color(colour::ACCENT)
                    .child(ui::text(link_text));
    auto row = ui::div().flex_row().items_center().gap(ui::px(8)).text_size(12).child(
        ui::div()
            .text_color(given ? colour::GREEN : colour::AMBER)
            .child(ui::text(given ? "Value given" : "Its value is yours to give")));
    // Status and link are still drawn while busy, but the link gets neither press nor pointing
    // hand.
    if (busy) return std::move(row).child(std::move(link));
    return std::move(row).child(semantics::on_press(
        std::move(link).cursor(ui::Cursor::PointingHand), semantics::NodeRole::Button, link_text,
        [give, name = std::move(name), number, requested](const ui::ClickEvent&, ui::Window& w) {
            give(name, number, requested, w);
        }));
}

}  // namespace tolvane_board::task_panel::setting_changes

/*
 * Draws three plain text pieces, each built afresh from its arguments with no state between calls
 * and no presses.
 */
#include "build_chapter/stand_ins.hpp"

#include <fmt/format.h>

#include "task_panel/blocks.hpp"
#include "ui/fonts.hpp"
#include "widgets/icons.hpp"

namespace tolvane_board::inspector::stand_ins {

ui::AnyElement build_groups(const snapshot::TaskDetail& detail) {
    auto column = ui::div().id("setting-groups").flex_col().gap(ui::px(2)).text_size(12);
    // Without a plan the column is returned empty rather than left out, so the caller still gets
    // an element with its id.
    if (!detail.plan) return column;
    for (const auto& s : detail.plan->settings) {
        if (!s.marked) continue;
        // A setting without a value shows its label alone, which avoids a dangling colon: label
        // "Cache" with value "on" reads "Cache: on", with no value just "Cache".
        auto text = s.line.value.empty() ? s.line.label : fmt::format("{}: {}", s.line.label, s.line.value);
        std::move(column).child(ui::div().text_color(colour::MUTED).child(ui::text(std::move(text))));
    }
    return column;
}

// `revision` changes only the icon and its colour; the wording comes entirely from the two texts.
ui::AnyElement settled(std::string_view label, std::string_view answer, bool revision) {
    return ui::div()
        .id("settled")
        .flex_row()
        .items_center()
        .gap(ui::rem(0.5f))
        .text_size(12)
        .text_color(colour::MUTED)
        .child(revision ? icons::icon("icons/since.svg", colour::ACCENT, 12)
                        : icons::icon("icons/check.svg", colour::GREEN, 12))
        .child(ui::text(fmt::format("{}: {}", label, answer)));
}

ui::AnyElement lead_text(std::string id, std::string_view text) {
    return ui::div()
        .id(std::move(id))
        .font_family(std::string(ui::TEXT_SERIF_FAMILY))
        .text_size(19)
        .line_height(ui::px(29))
        .text_color(ui::Color::rgb(0xa9a79f))
        .child(ui::text(std::string(text)));
}

}  // namespace tolvane_board::inspector::stand_ins

#pragma once
// The open command palette as the window shows it: a dimmed layer over the whole window, a panel with the
// query box and at most twelve rows of the matching entries, the highlighted one always among them.
// What the entries are and what running one does belongs to the board's palette commands; this view only
// draws them and hands back which row was chosen.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/text_input.hpp"
#include "palette/commands.hpp"
#include "palette/palette_actions.hpp"
#include "ui/element.hpp"
#include "ui/entity.hpp"

namespace tolvane_board::palette {

// The key context of the palette's panel.
inline constexpr std::string_view CONTEXT = PALETTE_CONTEXT;
inline constexpr std::size_t VISIBLE_ROWS = 12;

// The entries whose label holds every word of the query (any case), in their order; all of them for a
// query without words. Only the label is compared.
template <typename Entry>
std::vector<Entry> matching(const std::vector<Entry>& entries, std::string_view query) {
    auto words = query_words(query);
    std::vector<Entry> kept;
    for (const Entry& entry : entries)
        if (palette::matching(entry.label, words)) kept.push_back(entry);
    return kept;
}

// The rows shown for `count` matching entries with `selected` highlighted: the highlight limited to the
// list, and the twelve rows ending at it once it passes the twelfth.
struct VisibleRows {
    std::size_t highlighted = 0;
    std::size_t first = 0;
    std::size_t count = 0;
    bool operator==(const VisibleRows&) const = default;
};
VisibleRows visible_rows(std::size_t count, std::size_t selected);

// One row as the view shows it.
struct Row {
    std::string label;
    std::optional<std::string> keys;  // "Ctrl N"
};

struct PaletteHandlers {
    // Moves the highlight by +1 or -1 (wrapping is the board's).
    std::function<void(int, ui::Window&)> move;
    // A click on the row at this index of the matching list.
    std::function<void(std::size_t, ui::Window&)> choose;
};

// The overlay, built as the last child of the board's root while the palette is open.
ui::AnyElement palette_view(const std::vector<Row>& rows, std::size_t selected,
                            const ui::Entity<input::TextInput>& query, PaletteHandlers handlers);

}  // namespace tolvane_board::palette

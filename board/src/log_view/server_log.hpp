#pragma once
// A development server's output as the board shows it: the lines kept so far and the range of them the
// user selected with the pointer.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane_board::log_view {

struct ServerLog {
    std::vector<std::string> lines;
    std::optional<std::pair<std::size_t, std::size_t>> selection;  // first and last line, inclusive

    // The selected lines joined by newlines; none when nothing is selected.
    std::optional<std::string> selected_text() const {
        if (!selection || lines.empty()) return std::nullopt;
        auto [from, to] = *selection;
        if (from > to) std::swap(from, to);
        if (from >= lines.size()) return std::nullopt;
        to = std::min(to, lines.size() - 1);
        std::string out;
        for (std::size_t i = from; i <= to; ++i) {
            if (i > from) out += '\n';
            out += lines[i];
        }
        return out;
    }
    void clear_selection() { selection.reset(); }
};

}  // namespace tolvane_board::log_view

#pragma once
// A review finding placed on a line of the diff.

#include <cstdint>
#include <string>

namespace tolvane_board::diff_view {

struct LineFinding {
    std::string path;
    std::string summary;
    std::uint32_t line = 0;
    bool blocking = false;
    bool operator==(const LineFinding&) const = default;
};

}  // namespace tolvane_board::diff_view

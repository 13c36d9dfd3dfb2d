#pragma once
// A review finding placed on a line of the diff: the line is the new file's number.

#include <cstdint>
#include <string>

#include "models/finding.hpp"

namespace tolvane_board::snapshot {

struct LineFinding {
    std::string path;
    std::string text;  // the finding's summary
    std::uint32_t line = 0;
    tolvane::models::Severity severity = tolvane::models::Severity::Medium;
    bool operator==(const LineFinding&) const = default;
};

}  // namespace tolvane_board::snapshot

#pragma once
// Syntax colouring of a file's lines for the viewers: each line as runs of bytes with a colour, chosen by
// the file's extension. Lines the colouring doesn't know come back as one run in the text colour.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ui/color.hpp"

namespace tolvane_board::highlight {

struct Span {
    std::size_t start = 0;  // byte offset in the line
    std::size_t len = 0;
    ui::Color color;
    friend bool operator==(const Span&, const Span&) = default;
};

// One list of spans per line, covering the whole line in order; an empty line has no spans.
std::vector<std::vector<Span>> highlight(std::string_view path, const std::vector<std::string>& lines);

}  // namespace tolvane_board::highlight

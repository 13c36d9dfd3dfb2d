// Writes the icons' drawings for the icon font's build: one line per icon, its character in hex, a tab and
// its SVG document, in the order of the characters.
//
// Usage: icon_svgs OUT_FILE

#include <cstdio>
#include <fstream>
#include <iostream>

#include "widgets/icon_shapes.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: icon_svgs OUT_FILE\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    for (auto icon : tolvane_board::icon_shapes::all_icons()) {
        char code[8];
        std::snprintf(code, sizeof code, "%04X",
                      static_cast<unsigned>(tolvane_board::icon_shapes::character(icon)));
        out << code << '\t' << tolvane_board::icon_shapes::body(icon) << '\n';
    }
    out.close();
    if (!out) {
        std::cerr << "icon_svgs: can't write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}

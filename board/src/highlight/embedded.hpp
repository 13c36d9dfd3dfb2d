#pragma once
// The grammar files compiled into the program: the build copies a chosen set of TextMate grammars from
// the pinned npm package (board/grammars/) and generates the definition of this table.

#include <cstddef>
#include <span>
#include <string_view>

namespace tolvane_board::highlight {

struct EmbeddedGrammar {
    std::string_view name;  // the grammar's file name without ".json" ("cpp")
    std::string_view json;
};

std::span<const EmbeddedGrammar> embedded_grammars();

}  // namespace tolvane_board::highlight

#pragma once
// The grammars loaded and compiled before a fuzz target's fork server starts, so that no run pays for it
// (a run that did would be cut at the time bound, its child lost and the next one paying again): a parser
// on each builds its rules (and those of the grammars it includes), and lines of common shapes through it
// compile the expressions most runs search with. Rules further in compile their expressions when a run
// first reaches them, in that run.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "highlight/textmate.hpp"

namespace tolvane_fuzz {

// Lines of the shapes most code has (strings, comments, brackets, tags, numbers, keywords), which reach
// the rules most inputs reach.
inline constexpr std::string_view WARM_UP[] = {
    "#include <x> // c",
    "def f(x): \"\"\"doc\"\"\" # c",
    "  return {a: [1, 2.5e3, 0x1f], 'b': \"s\\n$x${y}\"} /* c */ -- c",
    "<a b=\"c\">d</a> <?x ?> <!-- c -->",
    "fn main() { let x = |y| y + 1; if x > 0 { print(`t ${x}`) } }",
    "class A extends B implements C { public static void m() throws E {} }",
    "@d $v %h &r *p ;; :: -> => ?. ... `cmd` r\"raw\" [[ -z $1 ]]",
    "SELECT a FROM b WHERE c = 'd'; key = value [section]",
};

// Every grammar's scope name, sorted.
inline std::vector<std::string> compile_grammars() {
    namespace textmate = tolvane_board::highlight::textmate;
    auto names = textmate::scope_names();
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        const auto* grammar = textmate::grammar(name);
        if (!grammar) continue;
        textmate::Parser parser(*grammar, [](std::string_view) { return -1; });
        std::vector<textmate::Token> tokens;
        for (auto line : WARM_UP) (void)parser.line(line, tokens);
    }
    return names;
}

}  // namespace tolvane_fuzz

// The grammar engine over text an agent wrote: the first byte picks one of the compiled-in grammars, the
// rest is coloured line by line as a file or a code block would be.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../grammars_ready.hpp"
#include "highlight/textmate.hpp"

namespace textmate = tolvane_board::highlight::textmate;

namespace {

std::vector<std::string> names;

int classify(std::string_view scope) {
    return scope.starts_with("comment") ? 1 : -1;
}

}  // namespace

// A run costs what its parse costs, whichever grammar it picks.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    names = tolvane_fuzz::compile_grammars();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || names.empty()) return 0;
    const auto* grammar = textmate::grammar(names[data[0] % names.size()]);
    if (!grammar) return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    textmate::Parser parser(*grammar, classify);
    std::vector<textmate::Token> tokens;
    std::size_t from = 0;
    while (from <= text.size()) {
        auto nl = text.find('\n', from);
        auto line = text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
        // A line cut short (a search over its bound) still gives tokens over it, and the parse goes on.
        (void)parser.line(line, tokens);
        std::size_t at = 0;
        for (const auto& token : tokens) {
            // The tokens cover the line in order.
            if (token.start != at || token.end < token.start || !token.scopes) __builtin_trap();
            at = token.end;
        }
        if (nl == std::string_view::npos) break;
        from = nl + 1;
    }
    return 0;
}

// Prints how the board colours a file, for the comparison of its grammar engine with the reference
// tokenizer (board/tests/highlight/corpus.mjs): one JSON array per line of the file, each token as
// [start byte, end byte, colour row of the scope table or -1, scopes outermost first joined by spaces].
// Of a token nested deeper than MAX_SCOPES, only the innermost MAX_SCOPES are written, after "…": a line
// that only opens writes in proportion to its length.
//
//     tolvane-highlight-dump SCOPE_NAME FILE...
//
// With no file it reads file paths from standard input, one a line, and prints an empty line after each
// file's lines. A line a search cut short (over its bound) ends in one plain token.

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "highlight/textmate.hpp"

namespace textmate = tolvane_board::highlight::textmate;

namespace {

constexpr std::size_t MAX_SCOPES = 64;

std::string scope_text(const textmate::Scopes* scopes) {
    std::vector<const std::string*> inner;
    for (; scopes && inner.size() < MAX_SCOPES; scopes = scopes->parent) inner.push_back(&scopes->scope);
    std::string out = scopes ? "…" : "";
    for (auto it = inner.rbegin(); it != inner.rend(); ++it) {
        if (!out.empty()) out += ' ';
        out += **it;
    }
    return out;
}

int row_of(std::string_view scope) {
    static constexpr std::string_view rows[] = {"comment",
                                                "string",
                                                "constant.character.escape",
                                                "constant",
                                                "entity.name.function",
                                                "support.function",
                                                "variable.function",
                                                "entity.name.tag",
                                                "entity.other.attribute-name",
                                                "entity.name",
                                                "support.type",
                                                "support.class",
                                                "storage.type",
                                                "storage",
                                                "keyword.operator",
                                                "keyword"};
    for (int i = 0; i < 16; ++i) {
        auto p = rows[i];
        if (scope.starts_with(p) && (scope.size() == p.size() || scope[p.size()] == '.')) return i;
    }
    return -1;
}

bool dump(const textmate::Grammar& grammar, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::cerr << "can't read " << path << "\n";
        return false;
    }
    std::stringstream whole;
    whole << in.rdbuf();
    std::string text = whole.str();
    textmate::Parser parser(grammar, row_of);
    std::vector<textmate::Token> tokens;
    std::size_t from = 0;
    while (from < text.size()) {
        auto nl = text.find('\n', from);
        std::string_view line(text.data() + from, (nl == std::string::npos ? text.size() : nl) - from);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        auto out = nlohmann::json::array();
        parser.line(line, tokens);
        for (const auto& t : tokens) {
            out.push_back({t.start, std::min(t.end, line.size()), t.scopes->kind, scope_text(t.scopes)});
        }
        std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        if (nl == std::string::npos) break;
        from = nl + 1;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: tolvane-highlight-dump SCOPE_NAME [FILE...]\n";
        return 2;
    }
    const auto* grammar = textmate::grammar(argv[1]);
    if (!grammar) {
        std::cerr << "no grammar for " << argv[1] << "\n";
        return 1;
    }
    if (argc > 2) {
        for (int i = 2; i < argc; ++i)
            if (!dump(*grammar, argv[i])) return 1;
        return 0;
    }
    std::string path;
    while (std::getline(std::cin, path)) {
        if (!dump(*grammar, path)) return 1;
        std::cout << "\n" << std::flush;
    }
    return 0;
}

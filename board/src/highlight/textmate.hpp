#pragma once
// A small engine for TextMate grammars (the JSON form) on Oniguruma: the grammars compiled into the
// program, their rules (match, begin/end, begin/while, captures with patterns of their own, includes of
// the repository, of the grammar itself, of the base grammar and of other grammars), and a parser that
// takes a file one line at a time and gives each line's tokens with their scopes.
//
//     auto* grammar = textmate::grammar("source.rust");
//     textmate::Parser parser(*grammar, classify);
//     std::vector<textmate::Token> tokens;
//     for (auto& line : lines)
//         parser.line(line, tokens, deadline);  // false: cut short, the rest of that line is plain
//
// The grammar set is loaded once, on first use, and only read afterwards; regular expressions are
// compiled on first use, once for every rule and grammar that searches with the same one, and kept, so
// any number of parsers may run on different threads at once. A parser is one file's state and belongs
// to one thread.
//
// Injections are not supported. Every search is bounded (Oniguruma's retry limits), a line may be given a
// deadline, captures are retokenized only so deep, and only the first MAX_LINE bytes of a line are parsed:
// text written by an agent must not stall the thread that colours it. A line cut short by a search over
// its bound or by its deadline keeps the tokens made so far, the rest of it plain, and the next line
// starts from the state this one started from. The rules a line leaves open for the next are bounded too
// (far deeper than any ordinary code nests): after a line that leaves more open, the lines are plain.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane_board::highlight::textmate {

inline constexpr std::size_t MAX_LINE = 16 * 1024;
// The start of a line that a parser parses: its first MAX_LINE bytes, cut where a character starts.
std::string_view parsed_part(std::string_view line);

using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline NO_DEADLINE = Deadline::max();

class Grammar;

// For tests: the expression as the engine compiles it, its long groups of words factored (none when it
// is compiled as written), and the spans of each group of its first match from `from` (empty when none),
// in the engine's form or as written.
std::optional<std::string> factored_expression(const std::string& pattern);
std::vector<std::pair<int, int>> search_spans(const std::string& pattern, std::string_view text,
                                              std::size_t from, bool as_written);
// For tests: how many expressions the parsers have compiled so far, in all.
std::size_t compiled_expressions();
// For tests: how many searches' results the calling thread keeps, each with a region of its own.
std::size_t kept_searches();

// A list of scopes, outermost first, shared by the tokens that carry it. `kind` is what the parser's
// classifier said of the innermost scope that it knew, or -1.
struct Scopes {
    const Scopes* parent = nullptr;
    std::string scope;
    int kind = -1;
    std::vector<const Scopes*> children;  // the lists made by pushing one more scope, for sharing

    // Outermost first.
    std::vector<std::string> names() const;
};

struct Token {
    std::size_t start = 0;
    std::size_t end = 0;
    const Scopes* scopes = nullptr;
};

// The grammar of a scope name ("source.rust"), or none when the program has no such grammar. The first
// call loads every grammar the program has, which takes a while.
const Grammar* grammar(std::string_view scope_name);
// Whether the grammars are loaded, so that `grammar` answers at once.
bool grammars_loaded();
// Every grammar's scope name, in no set order.
std::vector<std::string> scope_names();

// What the parser asks of each new scope: a small number it stores with the list (see `Scopes::kind`),
// or -1 for a scope it should look past.
using Classifier = int (*)(std::string_view scope);

struct StackNode;

class Parser {
  public:
    Parser(const Grammar& grammar, Classifier classify);
    ~Parser();
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Tokenizes the next line (without its line ending) into `out`, replacing what it held. The tokens
    // cover the line in order, or only its first MAX_LINE bytes of a longer line. False when the line was
    // cut short (a search over its bound, or the deadline passed): its last token is then the plain rest.
    // A byte that is not part of a whole UTF-8 character is read as a character of its own.
    bool line(std::string_view text, std::vector<Token>& out, Deadline deadline = NO_DEADLINE);

  private:
    friend struct Run;
    const Grammar& grammar_;
    Classifier classify_;
    std::shared_ptr<StackNode> stack_;
    bool first_line_ = true;
    bool too_deep_ = false;       // a line left too many rules open: every later line is plain
    std::size_t cut_ = 0;         // where the current line's parse stopped short
    std::size_t set_budget_ = 0;  // how many more bytes the current line may search with whole sets
    std::deque<Scopes> scopes_;   // every list made, kept for the parser's life
    const Scopes* root_scopes_ = nullptr;
    std::string buffer_;

    const Scopes* push_scopes(const Scopes* base, std::string_view names);
    const Scopes* push_one(const Scopes* base, std::string_view scope);
};

}  // namespace tolvane_board::highlight::textmate

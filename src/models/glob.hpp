#pragma once

// Wildcard patterns over relative file paths, for file rules and a review's leave-alone list.
//
//     auto glob = Glob::compile("src/**/*.rs");
//     glob->matches("src/main.rs")      // true
//     glob->matches("src/a/b/c.rs")     // true
//
// Syntax: `?` one character, `*` any run of characters, `**` zero or more whole path components
// (only as a component of its own; a `/` after it belongs to it), `[set]` / `[!set]` one character
// in or not in the set (single characters and ranges such as `a-z`; a `]` first in the set is a
// member, a `-` at either end stands for itself). Everything else, `\` included, is literal and case
// counts. The whole path must match. By default `*`, `?` and sets also match `/` and a leading dot
// is not special; `MatchOptions::literal_separator` keeps them within one path component.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::models {

struct GlobError {
    enum class Kind { TooManyStars, RecursiveNotAlone, UnclosedSet };
    Kind kind;
    std::size_t position;  // of the offending character, counted in characters from 0
    std::string text() const;
};

struct MatchOptions {
    // `*`, `?` and sets do not match `/` (as when matching one folder level at a time).
    bool literal_separator = false;
};

class Glob {
  public:
    [[nodiscard]] static std::expected<Glob, GlobError> compile(std::string_view pattern);

    bool matches(std::string_view path, MatchOptions options = {}) const;

  private:
    struct Token {
        enum class Type { Char, AnyChar, AnySequence, AnyRecursive, InSet, NotInSet };
        Type type;
        char32_t c = 0;
        std::vector<std::pair<char32_t, char32_t>> ranges{};  // for sets; a single character is c..c
    };
    std::vector<Token> tokens_;
};

// Whether a finding's path is one the review was told to leave alone: each pattern trimmed of white
// space and compiled anew; invalid patterns are skipped; the first that matches the whole path wins.
bool left_alone(const std::vector<std::string>& patterns, std::string_view path);

}  // namespace tolvane::models

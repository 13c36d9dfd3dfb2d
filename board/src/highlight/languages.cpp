/*
 * Answers which language an extension, a whole file name or a language word belongs to, from a
 * table fixed at compile time. The small word lists come first, the rows of `LANGUAGES` refer to
 * them through spans, and the three lookups share one search, which tries the rows in order and
 * plain text last. Nothing here changes at run time, so threads may look up without a lock, and
 * the pointers given out hold for the whole run.
 */
#include "highlight/languages.hpp"

#include <array>
#include <cctype>

namespace tolvane_board::highlight {

namespace {

using S = std::string_view;

// Compares byte by byte. The casts are needed because `tolower` is undefined for negative values
// other than EOF, and a byte of a UTF-8 name can be one where `char` is signed.
bool same_without_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Gives lists of different lengths one type. The span doesn't own the words, so the array it is
// made of must have static storage, as those below have.
template <std::size_t N>
constexpr std::span<const S> list(const std::array<S, N>& a) {
    return std::span<const S>(a.data(), N);
}

constexpr std::array<S, 0> NONE{};

// Extensions are written without their dot. "h" stands only here, so a header named "a.h" is
// coloured as C, while "hpp" and "hh" go to C++. The size must follow the list: one too large
// leaves empty entries, which no lookup matches.
constexpr std::array<S, 2> C_EXT{"c", "h"};
constexpr std::array<S, 1> C_TOK{"c"};
constexpr std::array<S, 10> CPP_EXT{"cpp", "cc", "cxx", "c++", "hpp", "hh", "hxx", "h++", "ipp", "inl"};
constexpr std::array<S, 3> CPP_TOK{"cpp", "c++", "cplusplus"};
constexpr std::array<S, 2> CS_EXT{"cs", "csx"};
constexpr std::array<S, 3> CS_TOK{"csharp", "c#", "cs"};
constexpr std::array<S, 1> CSS_EXT{"css"};
constexpr std::array<S, 1> CSS_TOK{"css"};
constexpr std::array<S, 1> SCSS_EXT{"scss"};
constexpr std::array<S, 1> SCSS_TOK{"scss"};
constexpr std::array<S, 3> DIFF_EXT{"diff", "patch", "rej"};
constexpr std::array<S, 2> DIFF_TOK{"diff", "patch"};
// Both are also whole names in `DOCKER_NAMES`; here they serve names such as "api.dockerfile".
constexpr std::array<S, 2> DOCKER_EXT{"dockerfile", "containerfile"};
constexpr std::array<S, 2> DOCKER_NAMES{"Dockerfile", "Containerfile"};
constexpr std::array<S, 2> DOCKER_TOK{"docker", "dockerfile"};
constexpr std::array<S, 1> GO_EXT{"go"};
constexpr std::array<S, 2> GO_TOK{"go", "golang"};
constexpr std::array<S, 4> HTML_EXT{"html", "htm", "xhtml", "shtml"};
constexpr std::array<S, 2> HTML_TOK{"html", "xhtml"};
constexpr std::array<S, 4> INI_EXT{"ini", "cfg", "properties", "editorconfig"};
// Names that begin with their only dot have to stand in such a list, because `syntax_for` takes no
// extension from them.
constexpr std::array<S, 2> INI_NAMES{".editorconfig", ".gitconfig"};
constexpr std::array<S, 3> INI_TOK{"ini", "properties", "cfg"};
constexpr std::array<S, 1> JAVA_EXT{"java"};
constexpr std::array<S, 1> JAVA_TOK{"java"};
constexpr std::array<S, 3> JS_EXT{"js", "mjs", "cjs"};
// `syntax_for` tries a word as an extension before it looks here, so "cjs" works as a language
// word without an entry.
constexpr std::array<S, 4> JS_TOK{"javascript", "js", "mjs", "node"};
constexpr std::array<S, 1> JSX_EXT{"jsx"};
constexpr std::array<S, 1> JSX_TOK{"jsx"};
constexpr std::array<S, 3> TS_EXT{"ts", "mts", "cts"};
constexpr std::array<S, 2> TS_TOK{"typescript", "ts"};
constexpr std::array<S, 1> TSX_EXT{"tsx"};
constexpr std::array<S, 1> TSX_TOK{"tsx"};
constexpr std::array<S, 6> JSON_EXT{"json", "jsonc", "json5", "jsonl", "webmanifest", "code-workspace"};
constexpr std::array<S, 3> JSON_NAMES{".babelrc", ".eslintrc", "composer.lock"};
constexpr std::array<S, 3> JSON_TOK{"json", "jsonc", "json5"};
constexpr std::array<S, 2> KOTLIN_EXT{"kt", "kts"};
constexpr std::array<S, 2> KOTLIN_TOK{"kotlin", "kt"};
constexpr std::array<S, 1> LUA_EXT{"lua"};
constexpr std::array<S, 1> LUA_TOK{"lua"};
constexpr std::array<S, 2> MAKE_EXT{"mk", "mak"};
constexpr std::array<S, 4> MAKE_NAMES{"Makefile", "makefile", "GNUmakefile", "BSDmakefile"};
constexpr std::array<S, 2> MAKE_TOK{"make", "makefile"};
constexpr std::array<S, 1> CMAKE_EXT{"cmake"};
constexpr std::array<S, 1> CMAKE_NAMES{"CMakeLists.txt"};
constexpr std::array<S, 1> CMAKE_TOK{"cmake"};
constexpr std::array<S, 4> MD_EXT{"md", "markdown", "mdown", "mkd"};
constexpr std::array<S, 2> MD_TOK{"markdown", "md"};
constexpr std::array<S, 4> PHP_EXT{"php", "phtml", "php3", "php5"};
constexpr std::array<S, 1> PHP_TOK{"php"};
constexpr std::array<S, 4> PY_EXT{"py", "pyi", "pyw", "gyp"};
constexpr std::array<S, 2> PY_NAMES{"SConstruct", "SConscript"};
constexpr std::array<S, 4> PY_TOK{"python", "py", "python3", "py3"};
constexpr std::array<S, 4> RUBY_EXT{"rb", "rake", "gemspec", "ru"};
constexpr std::array<S, 4> RUBY_NAMES{"Gemfile", "Rakefile", "Guardfile", "Podfile"};
constexpr std::array<S, 2> RUBY_TOK{"ruby", "rb"};
constexpr std::array<S, 1> RUST_EXT{"rs"};
constexpr std::array<S, 2> RUST_TOK{"rust", "rs"};
constexpr std::array<S, 6> SH_EXT{"sh", "bash", "zsh", "ksh", "bats", "command"};
constexpr std::array<S, 6> SH_NAMES{".bashrc", ".bash_profile", ".profile",
                                    ".zshrc",  "PKGBUILD",      "configure"};
constexpr std::array<S, 7> SH_TOK{"bash", "sh", "shell", "zsh", "shellscript", "console", "shell-script"};
constexpr std::array<S, 2> SQL_EXT{"sql", "ddl"};
constexpr std::array<S, 1> SQL_TOK{"sql"};
constexpr std::array<S, 1> SWIFT_EXT{"swift"};
constexpr std::array<S, 1> SWIFT_TOK{"swift"};
constexpr std::array<S, 7> XML_EXT{"xml", "xsd", "xsl", "xslt", "svg", "plist", "csproj"};
constexpr std::array<S, 1> XML_TOK{"xml"};
constexpr std::array<S, 2> TEXT_EXT{"txt", "text"};
constexpr std::array<S, 4> TEXT_TOK{"plain text", "text", "txt", "plaintext"};

// The first row with a matching entry wins, so a word put in two lists goes to the earlier row.
// The scope has to be the `scopeName` of an embedded grammar, letter for letter, or `syntax_for`
// finds no grammar and the text stays plain. A new row needs the array's size raised with it.
constexpr std::array<Language, 29> LANGUAGES{{
    {"C", "source.c", list(C_EXT), list(NONE), list(C_TOK)},
    {"C++", "source.cpp", list(CPP_EXT), list(NONE), list(CPP_TOK)},
    {"C#", "source.cs", list(CS_EXT), list(NONE), list(CS_TOK)},
    {"CMake", "source.cmake", list(CMAKE_EXT), list(CMAKE_NAMES), list(CMAKE_TOK)},
    {"CSS", "source.css", list(CSS_EXT), list(NONE), list(CSS_TOK)},
    {"SCSS", "source.css.scss", list(SCSS_EXT), list(NONE), list(SCSS_TOK)},
    {"Diff", "source.diff", list(DIFF_EXT), list(NONE), list(DIFF_TOK)},
    {"Dockerfile", "source.dockerfile", list(DOCKER_EXT), list(DOCKER_NAMES), list(DOCKER_TOK)},
    {"Go", "source.go", list(GO_EXT), list(NONE), list(GO_TOK)},
    {"HTML", "text.html.basic", list(HTML_EXT), list(NONE), list(HTML_TOK)},
    {"INI", "source.ini", list(INI_EXT), list(INI_NAMES), list(INI_TOK)},
    {"Java", "source.java", list(JAVA_EXT), list(NONE), list(JAVA_TOK)},
    {"JavaScript", "source.js", list(JS_EXT), list(NONE), list(JS_TOK)},
    {"JavaScript (JSX)", "source.js.jsx", list(JSX_EXT), list(NONE), list(JSX_TOK)},
    {"TypeScript", "source.ts", list(TS_EXT), list(NONE), list(TS_TOK)},
    {"TSX", "source.tsx", list(TSX_EXT), list(NONE), list(TSX_TOK)},
    {"JSON", "source.json", list(JSON_EXT), list(JSON_NAMES), list(JSON_TOK)},
    {"Kotlin", "source.kotlin", list(KOTLIN_EXT), list(NONE), list(KOTLIN_TOK)},
    {"Lua", "source.lua", list(LUA_EXT), list(NONE), list(LUA_TOK)},
    {"Makefile", "source.makefile", list(MAKE_EXT), list(MAKE_NAMES), list(MAKE_TOK)},
    {"Markdown", "text.html.markdown", list(MD_EXT), list(NONE), list(MD_TOK)},
    {"PHP", "source.php", list(PHP_EXT), list(NONE), list(PHP_TOK)},
    {"Python", "source.python", list(PY_EXT), list(PY_NAMES), list(PY_TOK)},
    {"Ruby", "source.ruby", list(RUBY_EXT), list(RUBY_NAMES), list(RUBY_TOK)},
    {"Rust", "source.rust", list(RUST_EXT), list(NONE), list(RUST_TOK)},
    {"Shell", "source.shell", list(SH_EXT), list(SH_NAMES), list(SH_TOK)},
    {"SQL", "source.sql", list(SQL_EXT), list(NONE), list(SQL_TOK)},
    {"Swift", "source.swift", list(SWIFT_EXT), list(NONE), list(SWIFT_TOK)},
    {"XML", "text.xml", list(XML_EXT), list(NONE), list(XML_TOK)},
}};

// Outside `LANGUAGES`, so `languages()` doesn't list it, but still found: "notes.txt" gives this
// row, whose empty scope makes `syntax_for` answer none.
constexpr Language PLAIN_TEXT{"Plain Text", "", list(TEXT_EXT), list(NONE), list(TEXT_TOK)};

// `field` picks which of a row's three lists is searched, so one loop serves the three lookups.
// With `extensions` and "RS" it passes the rows before Rust, matches "rs" there and gives that
// row's address; a word in no list gives null.
const Language* find(std::span<const S> Language::*field, std::string_view word) {
    // A name that ends in a dot or a path that ends in a slash gives an empty word.
    if (word.empty()) return nullptr;
    for (const auto& language : LANGUAGES)
        for (auto entry : language.*field)
            if (same_without_case(entry, word)) return &language;
    for (auto entry : PLAIN_TEXT.*field)
        if (same_without_case(entry, word)) return &PLAIN_TEXT;
    return nullptr;
}

}  // namespace

std::span<const Language> languages() {
    return LANGUAGES;
}

// The extension comes without its dot: "rs" is found, ".rs" isn't.
const Language* by_extension(std::string_view extension) {
    return find(&Language::extensions, extension);
}
// Takes only the last part of a path: "src/Makefile" matches nothing.
const Language* by_file_name(std::string_view file_name) {
    return find(&Language::file_names, file_name);
}
const Language* by_token(std::string_view token) {
    return find(&Language::tokens, token);
}

}  // namespace tolvane_board::highlight

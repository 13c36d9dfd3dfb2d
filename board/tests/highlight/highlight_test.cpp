#include "highlight/highlight.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "highlight/languages.hpp"
#include "highlight/textmate.hpp"
#include "widgets/theme.hpp"

namespace tolvane_board::highlight {
namespace {

ui::Color at(const Line& line, std::size_t byte) {
    for (const auto& r : line)
        if (r.start <= byte && byte < r.end) return r.colour;
    return ui::Color{};
}

TEST(SyntaxFor, PicksByExtensionFileNameAndWord) {
    struct Case {
        std::string_view name;
        std::optional<std::string_view> language;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"   ", std::nullopt},
        {" main.rs ", "Rust"},
        {"src/app/main.RS", "Rust"},
        {"notes.txt", std::nullopt},  // plain text is never coloured
        {"Plain Text", std::nullopt},
        {"Makefile", "Makefile"},
        {"build/Makefile", "Makefile"},
        {"CMakeLists.txt", "CMake"},
        {"py", "Python"},      // a bare word as an extension
        {"Python", "Python"},  // and then as a language word
        {"javascript", "JavaScript"},
        {"C++", "C++"},
        {".bashrc", "Shell"},
        {"archive.unknownext", std::nullopt},
        {"no-such-language", std::nullopt},
    };
    for (const auto& c : cases) {
        auto found = syntax_for(c.name);
        if (!c.language) {
            EXPECT_FALSE(found) << c.name;
            continue;
        }
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(found->name, *c.language) << c.name;
    }
}

TEST(ColourOf, InnermostScopeThatARowMatchesWins) {
    using S = std::vector<std::string>;
    EXPECT_EQ(colour_of(S{"source.rust", "keyword.operator.assignment"}), theme::text_muted());
    EXPECT_EQ(colour_of(S{"source.rust", "keyword.control"}), theme::syntax_keyword());
    EXPECT_EQ(colour_of(S{"source.c", "entity.name.function.c"}), theme::syntax_function());
    EXPECT_EQ(colour_of(S{"source.c", "entity.name.type.c"}), theme::syntax_type());
    EXPECT_EQ(colour_of(S{"string.quoted", "constant.character.escape"}), theme::syntax_constant());
    // The innermost scope a row matches, not the outermost.
    EXPECT_EQ(colour_of(S{"comment.block", "storage.type", "meta.nothing"}), theme::syntax_keyword());
    // Whole atoms only.
    EXPECT_EQ(colour_of(S{"storagex.type"}), std::nullopt);
    EXPECT_EQ(colour_of(S{"storage"}), theme::syntax_keyword());
    EXPECT_EQ(colour_of(S{"source.rust"}), std::nullopt);
    EXPECT_EQ(colour_of(S{}), std::nullopt);
}

TEST(Highlight, RangesStopAtTheLineEndAndMerge) {
    auto lines = highlight("a.py", {"x = 'open string to the end"});
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 1u);
    const auto& line = (*lines)[0];
    ASSERT_FALSE(line.empty());
    // One string range from the quote to the line's end, never over the newline that was fed.
    EXPECT_EQ(line.back().start, 4u);
    EXPECT_EQ(line.back().end, 27u);
    EXPECT_EQ(line.back().colour, theme::syntax_string());
    for (std::size_t i = 1; i < line.size(); ++i) {
        EXPECT_LE(line[i - 1].end, line[i].start);
        if (line[i - 1].end == line[i].start) {
            EXPECT_NE(line[i - 1].colour, line[i].colour);
        }
    }
}

TEST(Highlight, BlockCommentCarriesOverLines) {
    auto lines = highlight("a.c", {"int a; /* one", "two", "three */ int b;"});
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 3u);
    EXPECT_EQ(at((*lines)[0], 8), theme::syntax_comment());
    EXPECT_EQ((*lines)[1], (Line{{0, 3, theme::syntax_comment()}}));
    EXPECT_EQ(at((*lines)[2], 0), theme::syntax_comment());
    EXPECT_EQ(at((*lines)[2], 9), theme::syntax_keyword());  // int, after the comment closed
    EXPECT_EQ(at((*lines)[0], 0), theme::syntax_keyword());
}

TEST(Highlight, OperatorsAreMutedAndFunctionsAreNotTypes) {
    auto lines = highlight("a.js", {"function go(a) { return a + 1; }"});
    ASSERT_TRUE(lines);
    const auto& line = (*lines)[0];
    EXPECT_EQ(at(line, 9), theme::syntax_function());  // go
    EXPECT_EQ(at(line, 26), theme::text_muted());      // +
    EXPECT_EQ(at(line, 0), theme::syntax_keyword());   // function
}

TEST(Highlight, NoGrammarGivesNone) {
    EXPECT_FALSE(highlight("notes.txt", {"plain"}));
    EXPECT_FALSE(highlight("", {"plain"}));
}

TEST(Highlight, LongLinesAreColouredOnlyInTheirFirstPart) {
    std::string line = "x = \"" + std::string(40'000, 'a') + "\"";
    auto start = std::chrono::steady_clock::now();
    auto lines = highlight("a.py", {line, "y = 1"});
    ASSERT_TRUE(lines);
    EXPECT_LE((*lines)[0].back().end, textmate::MAX_LINE);
    EXPECT_EQ(at((*lines)[0], 100), theme::syntax_string());
    EXPECT_EQ(at((*lines)[1], 4), theme::syntax_constant());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(Highlight, BackReferencedEndsCloseTheirOwnBegin) {
    // A heredoc's end is the word its begin named.
    auto lines = highlight("a.sh", {"cat <<EOF", "not a $command", "EOF", "echo done"});
    ASSERT_TRUE(lines);
    EXPECT_EQ(at((*lines)[1], 0), theme::syntax_string());
    EXPECT_NE(at((*lines)[3], 0), theme::syntax_string());
}

// A line the parse can't finish (a search over its bound, or its deadline passed) stays plain from where
// the parse got to, and the lines after it are coloured from the state it started in.
TEST(Highlight, ALineCutShortLeavesTheRestPlainAndTheFileColoured) {
    // A search on a long run of square brackets goes over its bound on the first step.
    auto lines = highlight("a.cpp", {"int x = 1; " + std::string(16'000, '['), "int y;"});
    ASSERT_TRUE(lines) << "one line cut short doesn't fail the file";
    EXPECT_TRUE((*lines)[0].empty());
    EXPECT_EQ(at((*lines)[1], 0), theme::syntax_keyword());

    auto syntax = syntax_for("a.cpp");
    ASSERT_TRUE(syntax);
    textmate::Parser parser(*syntax->grammar,
                            [](std::string_view scope) { return scope.starts_with("comment") ? 0 : -1; });
    std::vector<textmate::Token> tokens;
    // Past its deadline before it starts: one plain token, and the comment it opens is not carried on.
    EXPECT_FALSE(parser.line("/* open", tokens, std::chrono::steady_clock::now() - std::chrono::seconds(1)));
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].start, 0u);
    EXPECT_EQ(tokens[0].end, 7u);
    EXPECT_LT(tokens[0].scopes->kind, 0);
    EXPECT_TRUE(parser.line("int y; /* now */", tokens));
    EXPECT_LT(tokens.front().scopes->kind, 0) << "the next line starts outside the comment";
    EXPECT_EQ(tokens.back().scopes->kind, 0);
}

// The budgets every colouring keeps to: a line whose budget ran out before it started stays plain, and
// so does every line of a file whose budget ran out; with time to spare the same lines are coloured.
TEST(Highlight, TheBudgetsLeaveWhatRunsOverThemPlain) {
    using std::chrono::milliseconds;
    struct Restore {
        Budgets kept = budgets();
        ~Restore() { set_budgets(kept); }
    } restore;
    const std::vector<std::string> code = {"int x = 1;", "int y = 2;"};
    struct Case {
        const char* name;
        Budgets given;
        bool coloured;
    };
    const Case cases[] = {
        {"each line out of time", {.line = milliseconds(-1), .block = milliseconds(60'000)}, false},
        {"the file out of time", {.line = milliseconds(60'000), .block = milliseconds(-1)}, false},
        {"time to spare", {.line = milliseconds(60'000), .block = milliseconds(60'000)}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_budgets(c.given);
        auto lines = highlight("a.cpp", code);
        ASSERT_TRUE(lines);
        ASSERT_EQ(lines->size(), 2u);
        for (const auto& line : *lines) EXPECT_EQ(!line.empty(), c.coloured);
    }
}

// The processor time the calling thread has used: what a line costs, however loaded the machine.
std::chrono::nanoseconds thread_time() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Lines made of one character repeated, on which one search tries every place of the line and scans on to
// its end from each (Swift's "(#+)/" on a run of "#", C#'s run of "$" before an interpolated string's
// quotes): no retry limit counts that work, and such a line took seconds of a budget of milliseconds.
// Every grammar keeps to the line's budget inside its searches: the line costs little more than its
// budget, the rest of it plain, and the next line is coloured.
TEST(Highlight, EveryGrammarKeepsALinesBudgetInsideItsSearches) {
    using namespace std::chrono;
    struct Restore {
        Budgets kept = budgets();
        ~Restore() { set_budgets(kept); }
    } restore;
    set_budgets({.line = milliseconds(20), .block = milliseconds(600'000)});
    // Far above the budget and what a look at the clock in a search lets pass; far below the searches'
    // own cost (2 s for Swift, 0.5 s for C#).
    constexpr auto MOST = milliseconds(250);
    (void)highlight("a.c", {"int x;"});  // the grammars loaded first

    struct Named {
        const char* language;
        char repeated;
        const char* next;
    } named[] = {{"Swift", '#', "let x = 1"}, {"C#", '$', "int x = 1;"}};
    for (const auto& c : named) {
        SCOPED_TRACE(c.language);
        const auto started = thread_time();
        auto lines = highlight(c.language, {std::string(textmate::MAX_LINE, c.repeated), c.next});
        const auto took = thread_time() - started;
        ASSERT_TRUE(lines);
        EXPECT_LT(took, MOST) << duration_cast<milliseconds>(took).count() << " ms";
        EXPECT_FALSE((*lines)[1].empty()) << "the next line is coloured";
    }

    // Every grammar, on the characters that open strings, comments, interpolations and directives.
    for (const auto& language : languages()) {
        if (language.scope.empty()) continue;
        // A name that picks the language, as a file's does.
        std::string name = !language.extensions.empty()   ? "a." + std::string(language.extensions[0])
                           : !language.file_names.empty() ? std::string(language.file_names[0])
                                                          : std::string(language.tokens[0]);
        for (char c : std::string_view("#$\"'`</\\*@%{")) {
            SCOPED_TRACE(std::string(language.name) + " on " + c);
            const auto started = thread_time();
            auto lines = highlight(name, {std::string(textmate::MAX_LINE, c), "x = 1"});
            const auto took = thread_time() - started;
            ASSERT_TRUE(lines);
            EXPECT_LT(took, MOST) << duration_cast<milliseconds>(took).count() << " ms";
        }
    }
}

// Text made to nest: a herestring inside a herestring as often as the line allows, and a stack as deep
// as a line is long. Each is coloured without recursion per level, and the stack is let go without it.
TEST(Highlight, TextMadeToNestIsColouredWithoutRecursionPerLevel) {
    auto nested = highlight("a.sh", {std::string(textmate::MAX_LINE, '<'), "echo done"});
    ASSERT_TRUE(nested);
    EXPECT_EQ(at((*nested)[0], 0), theme::text_muted());  // "<<<", an operator
    EXPECT_EQ(at((*nested)[1], 0), theme::syntax_function());

    // On a thread with a small stack, so that freeing the stack node by node by recursion would overflow.
    bool coloured = false;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 512 * 1024);
    pthread_t thread;
    auto run = [](void* out) -> void* {
        const auto* grammar = textmate::grammar("source.json");
        if (!grammar) return nullptr;
        std::vector<textmate::Token> tokens;
        {
            textmate::Parser parser(*grammar, [](std::string_view) { return -1; });
            // Every bracket opens an array: a stack as deep as the line is long, without a deadline.
            *static_cast<bool*>(out) = parser.line(std::string(textmate::MAX_LINE, '['), tokens);
        }
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, &coloured), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    EXPECT_TRUE(coloured);
}

// Text that only opens, in short lines: what a line leaves open for the next is bounded, so past the
// bound the rest stays plain instead of each line walking a stack as deep as all the text before it;
// nesting as deep as code goes colours as it does at the top.
TEST(Highlight, WhatLinesLeaveOpenIsBoundedAndOrdinaryNestingColoursAsAtTheTop) {
    using std::chrono::milliseconds;
    struct Restore {
        Budgets kept = budgets();
        ~Restore() { set_budgets(kept); }
    } restore;
    // Time to spare: only the bound leaves lines plain.
    set_budgets({.line = milliseconds(60'000), .block = milliseconds(60'000)});
    struct Case {
        const char* file;
        std::string before, opens, inner, closes, after;
    } cases[] = {
        {"a.json", R"({"a":)", R"([1, "b",)", R"("x")", "]", R"(, "c": "d"})"},
        {"a.cpp", "void g() {", R"(f(1, "b",)", R"("x")", ")", "; int y; }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto nested = [&](std::size_t depth) {
            std::vector<std::string> code{c.before};
            code.insert(code.end(), depth, c.opens);
            code.push_back(c.inner);
            code.insert(code.end(), depth, c.closes);
            code.push_back(c.after);
            return code;
        };
        // Fifty levels: each coloured as the second of two, and what is inside and after as after two.
        auto deep = highlight(c.file, nested(50));
        auto shallow = highlight(c.file, nested(2));
        ASSERT_TRUE(deep && shallow);
        ASSERT_EQ(deep->size(), 103u);
        EXPECT_EQ((*deep)[1], (*shallow)[1]);
        for (std::size_t level = 2; level <= 50; ++level) EXPECT_EQ((*deep)[level], (*shallow)[2]) << level;
        EXPECT_EQ((*deep)[51], (*shallow)[3]);
        EXPECT_FALSE((*deep)[51].empty());
        EXPECT_EQ((*deep)[101], (*shallow)[5]);
        EXPECT_EQ(deep->back(), shallow->back());
        EXPECT_FALSE(deep->back().empty());

        // 64 KiB of it: coloured as ever while the nesting is ordinary, plain once it is past all reason.
        auto hostile = highlight(c.file, nested(64 * 1024 / c.opens.size()));
        ASSERT_TRUE(hostile);
        for (std::size_t level = 1; level <= 100; ++level)
            EXPECT_EQ((*hostile)[level], (*shallow)[1]) << level;
        const std::size_t middle = hostile->size() / 2;
        EXPECT_TRUE((*hostile)[middle - 1].empty());
        EXPECT_TRUE((*hostile)[middle].empty());
        EXPECT_TRUE(hostile->back().empty());
    }
}

// Long groups of words are compiled with the words that start alike joined under their start: the same
// expression in another form, which must find what the written one finds, group for group, from every
// place of every text, also where order, groups inside the words, quantifiers, options and look-behinds
// are at stake.
TEST(Textmate, FactoredWordListsMatchAsWritten) {
    struct Case {
        std::string pattern;
        std::vector<std::string> texts;
        bool factored;
    };
    const Case cases[] = {
        // The first word that fits wins, not the longest.
        {"(?:ab|abc|abd|b|abcd)", {"abcd", "xabd", "b", "ab"}, true},
        {"\\b(?:abcd|abc|ab|a)\\b", {"abc abcd a ab", "abcde"}, true},
        // Words with groups, quantified letters, classes and words that are empty.
        {"(?:a(x)|a(y)z|b|a)", {"ay ayz ax a b"}, true},
        {"(?:ab?c|abd|ae|af|a)", {"ac abc abd ae af a"}, true},
        {"(?i)(?<![-\\w])(?:background|background-position-[xy]|background-color|border|border-top)"
         "(?![-\\w])",
         {"Background-Position-X: 0; border-top", "xborder border-topx BORDER"},
         true},
        {"(|ab|ac|ad|b)", {"ab", "", "x"}, true},
        // A capture around the words, and the words inside another group.
        {"(foo|foobar|fob|fa)(bar)?", {"foobar", "fobar", "fa"}, true},
        {"x(?:(?:ab|ac|ad|ae)+)y", {"xabacy", "xaey", "xay"}, true},
        // An option switched on inside the group reaches the words after it: left as written.
        {"(?:a(?i)b|AC|ad|ae)", {"aB", "ac", "AD", "aE"}, false},
        // Inside a look-behind, which takes words of different lengths.
        {"(?<=(?:ab|acd|ae|af))x", {"abx", "acdx", "aex", "afx ax"}, true},
        // What only looks like a group of words.
        {"[(ab|ac|ad|ae)]+", {"(a|c)"}, false},
        {"\\(ab|ac|ad|ae\\)", {"(ab|ac|ad|ae)", "ab"}, false},
        {"(?x)(?:ab | ac | ad | ae)", {"ab", "ae"}, false},
        {"(?:ab|ac|ad)", {"ad"}, false},  // too few to be worth it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(textmate::factored_expression(c.pattern).has_value(), c.factored);
        for (const auto& text : c.texts)
            for (std::size_t from = 0; from <= text.size(); ++from)
                EXPECT_EQ(textmate::search_spans(c.pattern, text, from, false),
                          textmate::search_spans(c.pattern, text, from, true))
                    << text << " from " << from;
    }
    EXPECT_EQ(textmate::factored_expression("(?:align-content|align-items|all|animation|b)"),
              "(?:a(?:l(?:ign-(?:content|items)|l)|nimation)|b)");
}

// Grammars include the same rules from many places, and each rule's patterns are searched in up to four
// forms that mostly read alike: every expression is compiled once for all of them. Inputs the fuzzer found
// over its time bound reach rules no line reached before (in a process of their own, as each test runs),
// each list of which compiled its own copies of big expressions (PHP's library functions, C++'s
// declarations, style sheets' property names); the same lines inside a code block of a message, where
// the grammar's rules are included again, compile at most the few expressions of the block itself.
TEST(Textmate, AnExpressionIsCompiledOnceWhereverItIsSearched) {
    struct Case {
        const char* scope;
        const char* fence;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"source.php", "php", {"irtn()"}},
        // Not the file's first line, which searches the forms of C++'s rules that allow "\A", as no line
        // of a code block does.
        {"source.cpp", "cpp", {"", std::string("\0\0\xFAn() {0x1f;\x8A}", 15), ""}},
        {"source.css",
         "css",
         {"@ntn()1f\xFF\x7F ;t",
          std::string("\xEC\0\0\0"
                      "9\"tntn()",
                      11),
          "++++\xEE t\" \x13 0x1in {()tn", "  nt", "\x05intn() {", "  nt", " uun                  ", "}"}},
    };
    const auto* markdown = textmate::grammar("text.html.markdown");
    ASSERT_TRUE(markdown);
    std::vector<textmate::Token> tokens;
    {
        textmate::Parser warm(*markdown, [](std::string_view) { return -1; });
        // A message's own rules, and those of HTML, which a block of PHP includes too.
        for (const char* line : {"# A message", "", "Some *text*.", "```html", "<p>x</p>", "```", ""})
            (void)warm.line(line, tokens);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scope);
        const auto* grammar = textmate::grammar(c.scope);
        ASSERT_TRUE(grammar);
        auto before = textmate::compiled_expressions();
        textmate::Parser own(*grammar, [](std::string_view) { return -1; });
        for (const auto& line : c.lines) EXPECT_TRUE(own.line(line, tokens));
        auto first = textmate::compiled_expressions() - before;

        before = textmate::compiled_expressions();
        textmate::Parser message(*markdown, [](std::string_view) { return -1; });
        EXPECT_TRUE(message.line("Here:", tokens));
        EXPECT_TRUE(message.line(std::string("```") + c.fence, tokens));
        for (const auto& line : c.lines) EXPECT_TRUE(message.line(line, tokens));
        EXPECT_TRUE(message.line("```", tokens));
        auto again = textmate::compiled_expressions() - before;
        EXPECT_LE(again, 8u) << first << " compiled first";
    }
}

// A heredoc's end is made from the word its begin named, one expression for every word: a script an agent
// wrote with thousands of heredocs, coloured each time it is opened, keeps on the colouring thread what the
// searches of those ends found. However often it is coloured again (through the ends the thread lets go
// once it has many), what is kept stays within one colouring's ends of what the first left.
TEST(Textmate, EndsMadeFromABeginsWordsAreLetGoWithTheirSearches) {
    const auto* shell = textmate::grammar("source.shell");
    ASSERT_TRUE(shell);
    std::vector<std::string> lines;
    constexpr std::size_t HEREDOCS = 4500;  // more than the ends a thread keeps at once
    for (std::size_t i = 0; i < HEREDOCS; ++i) {
        auto word = "T" + std::to_string(i);
        lines.push_back("cat <<" + word);
        lines.push_back("x");
        lines.push_back(word);
    }
    lines.push_back("echo done");
    std::vector<textmate::Token> tokens;
    std::vector<std::size_t> kept;
    for (int pass = 0; pass < 12; ++pass) {
        textmate::Parser parser(*shell,
                                [](std::string_view scope) { return scope.starts_with("string") ? 1 : -1; });
        std::size_t bodies = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            ASSERT_TRUE(parser.line(lines[i], tokens));
            ASSERT_FALSE(tokens.empty());
            if (i % 3 == 1) bodies += tokens.front().scopes->kind == 1;
        }
        // Every heredoc's body is a string, and every heredoc ended where its word stands.
        EXPECT_EQ(bodies, HEREDOCS) << pass;
        EXPECT_NE(tokens.front().scopes->kind, 1) << pass;
        kept.push_back(textmate::kept_searches());
    }
    for (std::size_t pass = 1; pass < kept.size(); ++pass)
        EXPECT_LE(kept[pass], kept[0] + HEREDOCS)
            << "pass " << pass << ": " << kept[0] << " kept after the first";
}

// Bytes that are not UTF-8 (a character cut short at the end of a line, a stray continuation byte) are
// read as characters of one byte each: no search reads past the line, and the text after them is read as
// it is, not taken into a character they seem to start.
TEST(Textmate, BytesThatAreNotUtf8AreReadAsCharactersOfTheirOwn) {
    const std::string bad[] = {"\xF0", "\xE2\x82", "\xC3", "\x80"};
    std::vector<textmate::Token> tokens;
    for (const char* scope : {"source.rust", "source.shell", "source.python", "source.cpp", "source.ruby"}) {
        const auto* grammar = textmate::grammar(scope);
        ASSERT_TRUE(grammar) << scope;
        for (const auto& bytes : bad) {
            SCOPED_TRACE(std::string(scope) + " " + std::to_string(bytes.size()) + " bytes");
            textmate::Parser parser(*grammar, [](std::string_view) { return -1; });
            for (const auto& line : {std::string("a"), "aaaaaaaaaaaaaaaaaaaaaaaaaaaa" + bytes, bytes,
                                     "x = \"" + bytes, "// " + bytes, bytes + "\" " + bytes + "b"}) {
                EXPECT_TRUE(parser.line(line, tokens));
                std::size_t at = 0;
                for (const auto& token : tokens) {
                    EXPECT_EQ(token.start, at);
                    EXPECT_GE(token.end, token.start);
                    at = token.end;
                }
                EXPECT_EQ(at, line.size());
            }
        }
    }
    for (const std::string bytes : {"\xF0", "\xE2\x82", "\xC3", "\xC3\xA9"}) {
        auto line = "x = \"" + bytes + "\" + 1";
        auto lines = highlight("a.py", {line});
        ASSERT_TRUE(lines);
        EXPECT_EQ(at((*lines)[0], line.size() - 1), theme::syntax_constant()) << bytes.size() << " bytes";
        EXPECT_EQ(at((*lines)[0], 5), theme::syntax_string()) << bytes.size() << " bytes";
    }
}

TEST(HighlightBlock, CachesWholeBlocksUpTo256) {
    auto first = highlight_block("rust", "fn main() {}\r\n\nlet x = 1;\n");
    ASSERT_TRUE(first);
    ASSERT_EQ(first->size(), 3u);  // a final newline starts no line; "\r" is dropped
    EXPECT_EQ(at((*first)[0], 0), theme::syntax_keyword());
    EXPECT_TRUE((*first)[1].empty());
    EXPECT_EQ(highlight_block("rust", "fn main() {}\r\n\nlet x = 1;\n"), first);  // the same shared value

    // No grammar, or no word: nothing coloured and nothing stored.
    auto before = cached_blocks();
    EXPECT_FALSE(highlight_block("", "fn main() {}"));
    EXPECT_FALSE(highlight_block("klingon", "fn main() {}"));
    EXPECT_EQ(cached_blocks(), before);

    // The key is untrimmed: " rust" is another block, though the same language.
    ASSERT_TRUE(highlight_block(" rust", "fn main() {}\r\n\nlet x = 1;\n"));
    EXPECT_NE(highlight_block(" rust", "fn main() {}\r\n\nlet x = 1;\n"), first);

    for (int i = 0; cached_blocks() < 256; ++i)
        ASSERT_TRUE(highlight_block("py", "x = " + std::to_string(i)));
    EXPECT_EQ(cached_blocks(), 256u);
    ASSERT_TRUE(highlight_block("py", "the 257th block"));
    EXPECT_EQ(cached_blocks(), 1u);
}

TEST(HighlightBlock, ThreadsColourAtOnceAndAgree) {
    std::vector<std::string> blocks;
    for (int i = 0; i < 20; ++i)
        blocks.push_back("def f" + std::to_string(i) + "(x):\n    return x * " + std::to_string(i));
    std::vector<std::vector<std::shared_ptr<const Lines>>> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (const auto& b : blocks) seen[t].push_back(highlight_block("python", b));
        });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < blocks.size(); ++i)
        for (int t = 1; t < 4; ++t) {
            ASSERT_TRUE(seen[t][i]);
            EXPECT_EQ(*seen[t][i], *seen[0][i]);
        }
}

TEST(Styled, TabsBecomeFourSpacesAndRangesFollow) {
    Plain plain{ui::Font{}, theme::BRIGHT};
    // "\tif" with "if" coloured: shifted by three.
    auto [shown, runs] = styled_runs("\tif", Line{{1, 3, theme::syntax_keyword()}}, plain);
    EXPECT_EQ(shown, "    if");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].len, 4u);
    EXPECT_EQ(runs[0].color, theme::BRIGHT);
    EXPECT_EQ(runs[1].len, 2u);
    EXPECT_EQ(runs[1].color, theme::syntax_keyword());

    // A range over part of a two-byte character covers all of it.
    auto [text, over] = styled_runs("a\xC3\xA9z", Line{{1, 2, theme::syntax_string()}}, plain);
    EXPECT_EQ(text, "a\xC3\xA9z");
    ASSERT_EQ(over.size(), 3u);
    EXPECT_EQ(over[1].len, 2u);
    EXPECT_EQ(over[1].color, theme::syntax_string());

    // Runs always cover the shown text.
    auto [empty, none] = styled_runs("", Line{}, plain);
    EXPECT_TRUE(none.empty());
}

// A range that starts or ends inside a character covers all of it, with tabs before it or none; one past
// the line's end ends with it.
TEST(Styled, RangesCoverWholeCharactersWhereverTabsStand) {
    Plain plain{ui::Font{}, theme::BRIGHT};
    const ui::Color coloured = theme::syntax_string();
    struct Case {
        std::string_view line;
        Range range;
        std::string_view shown;
        std::vector<std::pair<std::size_t, bool>> runs;  // each run's length, and whether it is coloured
    } cases[] = {
        {"a\xC3\xA9z", {2, 3, coloured}, "a\xC3\xA9z", {{1, false}, {2, true}, {1, false}}},
        {"a\xC3\xA9z", {2, 9, coloured}, "a\xC3\xA9z", {{1, false}, {3, true}}},
        {"\ta\xC3\xA9z", {3, 5, coloured}, "    a\xC3\xA9z", {{5, false}, {3, true}}},
        {"\xC3\xA9\t\xE2\x82\xACx",
         {4, 5, coloured},
         "\xC3\xA9    \xE2\x82\xACx",
         {{6, false}, {3, true}, {1, false}}},
        {"\xA9"
         "ab",
         {0, 1, coloured},
         "\xA9"
         "ab",
         {{1, true}, {2, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.line));
        auto [shown, runs] = styled_runs(c.line, Line{c.range}, plain);
        EXPECT_EQ(shown, c.shown);
        ASSERT_EQ(runs.size(), c.runs.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].len, c.runs[i].first) << i;
            EXPECT_EQ(runs[i].color, c.runs[i].second ? coloured : theme::BRIGHT) << i;
        }
    }
}

}  // namespace
}  // namespace tolvane_board::highlight

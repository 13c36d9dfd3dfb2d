#pragma once
// Syntax colouring for the viewers: the grammar of a file name or a code block's language word, the
// colour a list of scopes gets from the board's table of sixteen scope prefixes, a file's lines as
// coloured byte ranges, markdown code blocks coloured through a small shared cache, and one coloured line
// as styled text.
//
//     auto lines = highlight::highlight("src/main.rs", texts);      // none: show the text plain
//     auto block = highlight::highlight_block("rust", code);        // shared, cached
//     row.child(highlight::styled(texts[i], (*lines)[i], mono));
//
// The grammars are TextMate grammars compiled into the program (textmate.hpp); which file names and
// words pick them is the table in languages.cpp.
//
// Colouring has a time budget: a line that takes longer than LINE_BUDGET stays plain from where its parse
// got to, and once a file or block has taken BLOCK_BUDGET its remaining lines stay plain (`set_budgets`
// changes both for the whole program). The UI thread colours nothing itself: it asks a `Colouring`
// (colouring.hpp), which colours off the UI thread.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ui/color.hpp"
#include "ui/element.hpp"
#include "ui/text.hpp"

namespace tolvane_board::highlight {

namespace textmate {
class Grammar;
}

struct Syntax {
    std::string_view name;  // the language's name, as "Rust"
    const textmate::Grammar* grammar = nullptr;
};

// One coloured byte range of a line. A line's ranges are in order, never overlap, and two that touch
// never share a colour; text outside them keeps the colour of the text around it.
struct Range {
    std::size_t start = 0;
    std::size_t end = 0;
    ui::Color colour;
    friend bool operator==(const Range&, const Range&) = default;
};
using Line = std::vector<Range>;
using Lines = std::vector<Line>;

inline constexpr auto LINE_BUDGET = std::chrono::milliseconds(50);
inline constexpr auto BLOCK_BUDGET = std::chrono::milliseconds(1000);

// The budgets every colouring keeps to: LINE_BUDGET and BLOCK_BUDGET unless set otherwise. Tests that
// check colours widen them, so that a loaded machine doesn't cut what they look at short.
struct Budgets {
    std::chrono::milliseconds line = LINE_BUDGET;
    std::chrono::milliseconds block = BLOCK_BUDGET;
};
Budgets budgets();
void set_budgets(Budgets budgets);

// The grammar for a file name or path (by extension, then whole file name) or a language word; none for
// a blank text, an unknown one, or plain text.
std::optional<Syntax> syntax_for(std::string_view name);

// The colour of the innermost scope that a row of the table matches, scopes given outermost first.
std::optional<ui::Color> colour_of(std::span<const std::string> scopes);

// The lines (without their line endings) coloured by the grammar of `name`, within the budgets; none when
// no grammar applies.
std::optional<Lines> highlight(std::string_view name, const std::vector<std::string>& lines);
std::optional<Lines> highlight(const Syntax& syntax, const std::vector<std::string>& lines);
Lines highlight_lines(const Syntax& syntax, std::span<const std::string_view> lines);

// A code block's lines coloured by the grammar of its language word, cached by (word, code) for every
// thread: the same shared value for the same block, also when a budget cut its colours short, so a
// block is coloured once. None for no grammar, which is not kept. On a thread where a `Colouring` is
// installed (the UI thread) a block not cached yet is handed to it and gives none until its colours come.
std::shared_ptr<const Lines> highlight_block(std::string_view lang, std::string_view code);
// The cached block, none when it isn't coloured yet; never colours.
std::shared_ptr<const Lines> cached_block(std::string_view lang, std::string_view code);
// The block from the cache, or coloured now on the calling thread and cached.
std::shared_ptr<const Lines> colour_block(std::string_view lang, std::string_view code);

// The number of blocks in the cache, for tests.
std::size_t cached_blocks();

// The font and colour a coloured line is drawn in outside its ranges.
struct Plain {
    ui::Font font;
    ui::Color colour;
};

// The line as text, each tab shown as four spaces, its ranges coloured.
ui::Text styled(std::string_view line, const Line& ranges, const Plain& plain);
// The shown text and runs of `styled`, for callers that build the element themselves.
std::pair<std::string, std::vector<ui::TextRun>> styled_runs(std::string_view line, const Line& ranges,
                                                             const Plain& plain);

}  // namespace tolvane_board::highlight

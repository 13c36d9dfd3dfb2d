/*
 * Finds the grammar for a file name or language word, runs the TextMate parser over the lines and
 * folds its tokens into coloured byte ranges, then turns a line and its ranges into styled text.
 * The grammar goes from `syntax_for` to `colour_lines`, which both the plain calls and the block
 * calls end in. Coloured blocks are kept in one cache that the threads share behind a mutex. On a
 * thread with an installed `Colouring`, `highlight_block` hands the question to it instead. The
 * budgets are atomics, so they can change while other threads colour.
 */
#include "highlight/highlight.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <unordered_map>

#include "base/lasting.hpp"
#include "highlight/colouring.hpp"
#include "highlight/languages.hpp"
#include "highlight/textmate.hpp"
#include "widgets/theme.hpp"

namespace tolvane_board::highlight {

namespace {

struct Row {
    std::string_view prefix;
    ui::Color (*colour)();
};

// The first row whose prefix matches wins, so each more specific prefix stands before the general one.
constexpr std::array<Row, 16> COLOURED{{
    {"comment", theme::syntax_comment},
    {"string", theme::syntax_string},
    {"constant.character.escape", theme::syntax_constant},
    {"constant", theme::syntax_constant},
    {"entity.name.function", theme::syntax_function},
    {"support.function", theme::syntax_function},
    {"variable.function", theme::syntax_function},
    {"entity.name.tag", theme::syntax_tag},
    {"entity.other.attribute-name", theme::syntax_constant},
    {"entity.name", theme::syntax_type},
    {"support.type", theme::syntax_type},
    {"support.class", theme::syntax_type},
    {"storage.type", theme::syntax_keyword},
    {"storage", theme::syntax_keyword},
    {"keyword.operator", theme::text_muted},
    {"keyword", theme::syntax_keyword},
}};

// Whether `prefix` is the scope's first atoms: "storage" is a prefix of "storage.type.rust" and of
// "storage", not of "storagex".
bool atom_prefix(std::string_view prefix, std::string_view scope) {
    return scope.starts_with(prefix) && (scope.size() == prefix.size() || scope[prefix.size()] == '.');
}

// Given to the parser as its classifier, so the index becomes a scope's `kind`; -1 lets a scope
// take its parent's. "entity.name.function.cpp" gives 4, as that row stands before "entity.name"
// at 9; "source.cpp" gives -1.
int row_of(std::string_view scope) {
    for (std::size_t i = 0; i < COLOURED.size(); ++i)
        if (atom_prefix(COLOURED[i].prefix, scope)) return static_cast<int>(i);
    return -1;
}

std::string_view trim(std::string_view s) {
    auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Tokens must come in line order. A range that touches the last one in the same colour extends it,
// which keeps the promise `Range` makes: 0-3 and then 3-5 in one colour become 0-5.
void add(Line& line, std::size_t start, std::size_t end, ui::Color colour) {
    if (start >= end) return;
    if (!line.empty() && line.back().end == start && line.back().colour == colour) {
        line.back().end = end;
        return;
    }
    line.push_back({start, end, colour});
}

// In milliseconds, read by every colouring thread.
std::atomic<std::int64_t> line_budget{LINE_BUDGET.count()};
std::atomic<std::int64_t> block_budget{BLOCK_BUDGET.count()};

// One parser takes the lines in order, because the rules a line leaves open (a block comment)
// carry into the next. The result has an entry for each line given, also when the time runs out.
Lines colour_lines(const Syntax& syntax, std::span<const std::string_view> lines) {
    textmate::Parser parser(*syntax.grammar, row_of);
    std::vector<textmate::Token> tokens;
    Lines out;
    out.reserve(lines.size());
    // Read once, so a `set_budgets` meanwhile doesn't change the limits of a block under way.
    const auto kept = budgets();
    auto block_deadline = std::chrono::steady_clock::now() + kept.block;
    for (auto text : lines) {
        auto now = std::chrono::steady_clock::now();
        if (now > block_deadline) {
            // The block has had its time: the rest stays plain.
            out.resize(lines.size());
            break;
        }
        // A line gets its own budget or what is left of the block's: with 50 and 1000 ms, a line
        // begun at 980 ms has 20 ms.
        parser.line(text, tokens, std::min(now + kept.line, block_deadline));
        Line line;
        for (const auto& token : tokens) {
            auto end = std::min(token.end, text.size());
            if (token.scopes->kind >= 0 && token.start < end)
                add(line, token.start, end, COLOURED[static_cast<std::size_t>(token.scopes->kind)].colour());
        }
        out.push_back(std::move(line));
    }
    return out;
}

// The word is kept as written, so "rs" and "rust" make two entries for the same code. The
// defaulted `<=>` also brings the `==` that the map compares keys with.
struct BlockKey {
    std::string lang;
    std::string code;
    friend auto operator<=>(const BlockKey&, const BlockKey&) = default;
};
struct BlockKeyHash {
    std::size_t operator()(const BlockKey& k) const {
        return std::hash<std::string>{}(k.code) * 31 + std::hash<std::string>{}(k.lang);
    }
};

struct Blocks {
    std::mutex lock;
    std::unordered_map<BlockKey, std::shared_ptr<const Lines>, BlockKeyHash> entries;
};

// The static is made on the first call, once even when threads race to it. Its entries may be
// touched only while holding `lock`.
Blocks& blocks() {
    static tolvane::Lasting<Blocks> cache;
    return cache.get();
}

constexpr std::size_t MAX_BLOCKS = 256;

}  // namespace

Budgets budgets() {
    return {std::chrono::milliseconds(line_budget.load()), std::chrono::milliseconds(block_budget.load())};
}

void set_budgets(Budgets given) {
    line_budget.store(given.line.count());
    block_budget.store(given.block.count());
}

// Tries the whole file name, the extension after the last dot, the whole name as an extension,
// then the text as a language word. "src/main.rs" is found by "rs"; "golang" only at the last
// step. `textmate::grammar` loads the grammars on its first use, so the first call that gets that
// far waits for them.
std::optional<Syntax> syntax_for(std::string_view name) {
    auto trimmed = trim(name);
    if (trimmed.empty()) return std::nullopt;
    auto slash = trimmed.rfind('/');
    auto file_name = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    // A whole file name the table knows comes first, so CMakeLists.txt is CMake and not plain text.
    const Language* language = by_file_name(file_name);
    if (!language) {
        auto dot = file_name.rfind('.');
        if (dot != std::string_view::npos && dot > 0) language = by_extension(file_name.substr(dot + 1));
    }
    if (!language) language = by_extension(file_name);
    if (!language) language = by_token(trimmed);
    if (!language || language->scope.empty()) return std::nullopt;
    const auto* grammar = textmate::grammar(language->scope);
    if (!grammar) return std::nullopt;
    return Syntax{language->name, grammar};
}

// The row is looked up from the last scope back: for "source.cpp", "string.quoted",
// "punctuation.x" the last has no row and the string's colour is given.
std::optional<ui::Color> colour_of(std::span<const std::string> scopes) {
    for (auto it = scopes.rbegin(); it != scopes.rend(); ++it)
        if (int row = row_of(*it); row >= 0) return COLOURED[static_cast<std::size_t>(row)].colour();
    return std::nullopt;
}

std::optional<Lines> highlight(const Syntax& syntax, const std::vector<std::string>& lines) {
    std::vector<std::string_view> views(lines.begin(), lines.end());
    return colour_lines(syntax, views);
}

Lines highlight_lines(const Syntax& syntax, std::span<const std::string_view> lines) {
    return colour_lines(syntax, lines);
}

std::optional<Lines> highlight(std::string_view name, const std::vector<std::string>& lines) {
    auto syntax = syntax_for(name);
    if (!syntax) return std::nullopt;
    return highlight(*syntax, lines);
}

std::shared_ptr<const Lines> cached_block(std::string_view lang, std::string_view code) {
    BlockKey key{std::string(lang), std::string(code)};
    auto& cache = blocks();
    std::lock_guard hold(cache.lock);
    auto it = cache.entries.find(key);
    // The shared pointer given out keeps the lines alive after the cache is emptied.
    return it == cache.entries.end() ? nullptr : it->second;
}

std::shared_ptr<const Lines> colour_block(std::string_view lang, std::string_view code) {
    BlockKey key{std::string(lang), std::string(code)};
    auto& cache = blocks();
    {
        std::lock_guard hold(cache.lock);
        if (auto it = cache.entries.find(key); it != cache.entries.end()) return it->second;
    }
    // Parsed without the lock: two threads may colour one block at once, and both get equal lines.
    auto syntax = syntax_for(lang);
    if (!syntax) return nullptr;
    std::vector<std::string_view> lines;
    std::size_t from = 0;
    // Splits at "\n" and drops a "\r" before it: "a\r\nb\n" gives "a" and "b", with no blank line
    // after the last newline. Empty code gives no lines, and the block is then an empty list
    // rather than null.
    while (from < code.size()) {
        auto nl = code.find('\n', from);
        auto piece = code.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
        if (piece.ends_with('\r')) piece.remove_suffix(1);
        lines.push_back(piece);
        if (nl == std::string_view::npos) break;
        from = nl + 1;
    }
    auto shared = std::make_shared<const Lines>(colour_lines(*syntax, lines));
    std::lock_guard hold(cache.lock);
    // Not least-recently-used: the cache fills up and the next new block empties it.
    if (cache.entries.size() >= MAX_BLOCKS) cache.entries.clear();
    // When another thread stored the same block meanwhile, this value replaces it; whoever holds
    // the earlier one keeps it.
    cache.entries.insert_or_assign(std::move(key), shared);
    return shared;
}

std::shared_ptr<const Lines> highlight_block(std::string_view lang, std::string_view code) {
    if (auto* colouring = Colouring::installed()) return colouring->block(lang, code);
    return colour_block(lang, code);
}

std::size_t cached_blocks() {
    auto& cache = blocks();
    std::lock_guard hold(cache.lock);
    return cache.entries.size();
}

// Tabs widen the text, so the ranges' byte offsets are first moved into the shown text; the gaps
// between them then get plain runs. The runs' lengths add up to the size of the shown text.
std::pair<std::string, std::vector<ui::TextRun>> styled_runs(std::string_view line, const Line& ranges,
                                                             const Plain& plain) {
    std::string shown;
    std::vector<std::size_t> at;
    const bool tabs = line.find('\t') != std::string_view::npos;
    if (tabs) {
        shown.reserve(line.size() + 3 * static_cast<std::size_t>(std::ranges::count(line, '\t')));
        // For each byte of the line, where the character it belongs to starts in the shown text.
        at.resize(line.size() + 1);
        // For "\tab" `at` becomes 0, 4, 5, 6: the last entry is the end, so a range of bytes 1-3
        // shows as 4-6. Continuation bytes of UTF-8 keep the start of their character.
        std::size_t char_start = 0;
        for (std::size_t i = 0; i < line.size(); ++i) {
            auto c = static_cast<unsigned char>(line[i]);
            if ((c & 0xC0) != 0x80) char_start = shown.size();
            at[i] = char_start;
            if (c == '\t')
                shown.append("    ");
            else
                shown.push_back(line[i]);
        }
        at[line.size()] = shown.size();
    } else {
        // Shown as it is: a byte's character starts at the last byte before it that doesn't continue one.
        shown.assign(line);
    }
    // Where the character byte `index` of the line belongs to starts in the shown text.
    auto moved = [&](std::size_t index) {
        if (index >= line.size()) return shown.size();
        if (tabs) return at[index];
        while (index > 0 && (static_cast<unsigned char>(line[index]) & 0xC0) == 0x80) --index;
        return index;
    };
    std::vector<ui::TextRun> runs;
    runs.reserve(2 * ranges.size() + 1);
    auto run = [&](std::size_t len, ui::Color colour) {
        if (len == 0) return;
        if (!runs.empty() && runs.back().color == colour) {
            runs.back().len += len;
            return;
        }
        ui::TextRun r;
        r.len = len;
        r.font = plain.font;
        r.color = colour;
        runs.push_back(r);
    };
    std::size_t pos = 0;
    for (const auto& range : ranges) {
        // The ranges come in order: those past a line cut short colour nothing of it.
        if (range.start >= line.size()) break;
        // A range that starts inside a character the one before it took must not go back: on "éa",
        // 0-1 covers the whole "é" and the next range, 1-3, starts at 2. It also keeps the
        // subtractions below from wrapping.
        auto start = std::max(moved(range.start), pos);
        // A range that ends inside a character covers the whole character.
        auto end_index = range.end;
        while (end_index < line.size() && (static_cast<unsigned char>(line[end_index]) & 0xC0) == 0x80)
            ++end_index;
        auto end = std::max(moved(end_index), start);
        run(start - pos, plain.colour);
        run(end - start, range.colour);
        pos = end;
    }
    run(shown.size() - pos, plain.colour);
    return {std::move(shown), std::move(runs)};
}

ui::Text styled(std::string_view line, const Line& ranges, const Plain& plain) {
    auto [shown, runs] = styled_runs(line, ranges, plain);
    return ui::styled_text(std::move(shown), std::move(runs));
}

}  // namespace tolvane_board::highlight

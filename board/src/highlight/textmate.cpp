#include "highlight/textmate.hpp"

#include <oniguruma.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <unordered_map>

#include "base/lasting.hpp"
#include "highlight/embedded.hpp"
#include "models/text.hpp"

namespace tolvane_board::highlight::textmate {

using nlohmann::json;

namespace {

// Bounds on one search: enough for every grammar on ordinary code, and a few milliseconds at most on
// text made to backtrack.
constexpr unsigned long RETRY_LIMIT_IN_MATCH = 100'000;
constexpr unsigned long RETRY_LIMIT_IN_SEARCH = 1'000'000;
// A search that never backtracks can still try every place of a long line and scan on to its end from
// each ("(#+)/" on a line of "#"), which no retry limit counts: beyond this rest of the line, searches
// use a form of each expression that looks at the line's deadline at the places it tries.
constexpr std::size_t GUARDED_REST = 1024;
// The places a guarded search tries between two looks at the clock.
constexpr unsigned GUARD_TRIES_PER_LOOK = 64;
// Steps through one line at most; each step advances or pushes or pops a rule.
constexpr std::size_t MAX_STEPS_PER_LINE = 200'000;
// The rest of a line (from where a search starts) short enough to search with all of a rule's expressions
// at once, and how many bytes of searches so a line may make that way, for each byte of it. The budget is
// what keeps a line's cost in proportion to its length; the rest's bound only keeps the set from lines
// so long that one expression's own search, kept for later steps, does better. Style sheets written on a
// few long lines of many short rules need the set on rests of some thousands of bytes.
constexpr std::size_t SET_MAX_REST = 4000;
constexpr std::size_t SET_BUDGET_PER_BYTE = 32;
// Captures whose own patterns match captures again: each level is a run of its own (and a frame of the
// thread's stack), so deeper levels only keep their names.
constexpr int MAX_CAPTURE_DEPTH = 32;
// Rules open at once (each a begin whose end is still to come), carried from line to line: every line
// walks the stack it starts with, so text that only opens (a run of "[" in short lines) would cost the
// square of its length. No ordinary code nests this deep; after a line that leaves more open, the rest
// of the text stays plain.
constexpr std::size_t MAX_RULE_DEPTH = 256;

constexpr int END_RULE = -1;
constexpr int WHILE_RULE = -2;

void initialise_oniguruma() {
    static std::once_flag once;
    std::call_once(once, [] {
        OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
        onig_initialize(encodings, 1);
    });
}

// ---- Regular expressions ----

// Oniguruma tries the alternatives of a group one after the other at each place, and grammars list
// hundreds of words in one group (every property name of a style sheet): an attempt at a place where no
// word starts costs hundreds of tests. Neighbouring alternatives that start with the same letters are
// joined under those letters ("align-content|align-items" as "align-(?:content|items)"), which tries
// the same alternatives in the same order, with the same groups, so it matches the same text the same
// way; an attempt then costs a test per letter where a word could start.
class Factoring {
  public:
    explicit Factoring(const std::string& source) : s_(source) {}

    // The source factored, or none when there is nothing to factor or it can't be read safely.
    std::optional<std::string> run() {
        std::string out;
        bool inline_option = false;
        for (;;) {
            out += sequence(0, inline_option);
            if (!ok_ || pos_ >= s_.size() || s_[pos_] != '|') break;
            out.push_back('|');
            ++pos_;
        }
        if (!ok_ || pos_ != s_.size() || !changed_) return std::nullopt;
        return out;
    }

  private:
    // Groups of at least this many alternatives are factored.
    static constexpr std::size_t MIN_ALTERNATIVES = 4;
    static constexpr int MAX_NESTING = 64;

    const std::string& s_;
    std::size_t pos_ = 0;
    bool ok_ = true;
    bool changed_ = false;

    static bool word_char(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    }

    // How many leading characters of an alternative match only themselves: letters, digits, "_" and
    // "-", not followed by a quantifier.
    static std::size_t literal_length(std::string_view alternative) {
        std::size_t n = 0;
        while (n < alternative.size() && word_char(alternative[n])) {
            if (n + 1 < alternative.size() &&
                std::string_view("?*+{").find(alternative[n + 1]) != std::string_view::npos)
                break;
            ++n;
        }
        return n;
    }

    static std::string factor(std::span<const std::string> alternatives) {
        std::string out;
        for (std::size_t i = 0; i < alternatives.size();) {
            if (i > 0) out.push_back('|');
            std::size_t common = literal_length(alternatives[i]);
            std::size_t j = i + 1;
            while (common > 0 && j < alternatives.size() && literal_length(alternatives[j]) > 0 &&
                   alternatives[j][0] == alternatives[i][0])
                ++j;
            if (j == i + 1) {
                out.append(alternatives[i]);
                i = j;
                continue;
            }
            for (std::size_t k = i + 1; k < j; ++k) {
                std::size_t n = 0, limit = std::min(common, literal_length(alternatives[k]));
                while (n < limit && alternatives[k][n] == alternatives[i][n]) ++n;
                common = n;
            }
            std::vector<std::string> rests;
            for (std::size_t k = i; k < j; ++k) rests.push_back(alternatives[k].substr(common));
            out.append(alternatives[i], 0, common);
            out.append("(?:");
            out.append(factor(rests));
            out.push_back(')');
            i = j;
        }
        return out;
    }

    // Reads up to the ")" that closes the enclosing group (not taking it) or the end. `inline_option` is
    // set when the sequence turns an option on or off for the rest of its group ("(?i)"), which joining
    // alternatives would move.
    std::string sequence(int nesting, bool& inline_option) {
        std::string out;
        while (ok_ && pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == ')' || c == '|') break;
            if (c == '\\') {
                out.append(s_, pos_, 2);
                pos_ += 2;
            } else if (c == '[') {
                out.append(char_class());
            } else if (c == '(') {
                out.append(group(nesting + 1, inline_option));
            } else {
                out.push_back(c);
                ++pos_;
            }
        }
        if (pos_ > s_.size()) ok_ = false;
        return out;
    }

    // A character class, nested ones inside it, copied as it is.
    std::string char_class() {
        std::size_t start = pos_;
        int depth = 0;
        while (pos_ < s_.size()) {
            char c = s_[pos_];
            if (c == '\\') {
                pos_ += 2;
                continue;
            }
            if (c == '[') {
                ++depth;
                ++pos_;
                // A "]" first in a class is one of its characters.
                if (pos_ < s_.size() && s_[pos_] == '^') ++pos_;
                if (pos_ < s_.size() && s_[pos_] == ']') ++pos_;
                continue;
            }
            ++pos_;
            if (c == ']' && --depth == 0) return s_.substr(start, pos_ - start);
        }
        ok_ = false;
        return {};
    }

    std::string group(int nesting, bool& outer_option) {
        if (nesting > MAX_NESTING) {
            ok_ = false;
            return {};
        }
        std::size_t start = pos_++;
        bool plain = true;  // a group that only groups or captures
        auto at = [&](std::size_t i) { return i < s_.size() ? s_[i] : '\0'; };
        if (at(pos_) == '*') {
            ok_ = false;  // a verb or callout
            return {};
        }
        if (at(pos_) == '?') {
            ++pos_;
            char kind = at(pos_);
            if (kind == ':') {
                ++pos_;
            } else if (kind == '#') {
                auto close = s_.find(')', pos_);
                if (close == std::string::npos) {
                    ok_ = false;
                    return {};
                }
                pos_ = close + 1;
                return s_.substr(start, pos_ - start);
            } else if (kind == '=' || kind == '!' || kind == '>' || kind == '~') {
                plain = false;
                ++pos_;
            } else if (kind == '<' && (at(pos_ + 1) == '=' || at(pos_ + 1) == '!')) {
                plain = false;
                pos_ += 2;
            } else if (kind == '<' || kind == '\'') {
                auto close = s_.find(kind == '<' ? '>' : '\'', pos_ + 1);
                if (close == std::string::npos) {
                    ok_ = false;
                    return {};
                }
                plain = false;
                pos_ = close + 1;
            } else {
                // Options, for the rest of the enclosing group ("(?i)") or for this one ("(?i:").
                std::size_t options = pos_;
                while (std::isalpha(static_cast<unsigned char>(at(pos_))) || at(pos_) == '-') ++pos_;
                auto letters = s_.substr(options, pos_ - options);
                // Spaces and "#" mean something else under "x"; conditions and callouts aren't read.
                if (letters.empty() || letters.find('x') != std::string::npos ||
                    (at(pos_) != ')' && at(pos_) != ':')) {
                    ok_ = false;
                    return {};
                }
                if (at(pos_++) == ')') {
                    outer_option = true;
                    return s_.substr(start, pos_ - start);
                }
                plain = false;
            }
        }
        std::string opener = s_.substr(start, pos_ - start);
        std::vector<std::string> alternatives;
        bool inline_option = false;
        for (;;) {
            alternatives.push_back(sequence(nesting, inline_option));
            if (!ok_ || pos_ >= s_.size()) {
                ok_ = false;
                return {};
            }
            if (s_[pos_] == ')') break;
            ++pos_;  // the "|"
        }
        ++pos_;  // the ")"
        std::string written;
        for (std::size_t i = 0; i < alternatives.size(); ++i) {
            if (i > 0) written.push_back('|');
            written += alternatives[i];
        }
        std::string out = opener;
        if (plain && !inline_option && alternatives.size() >= MIN_ALTERNATIVES) {
            auto joined = factor(alternatives);
            if (joined != written) changed_ = true;
            out += joined;
        } else {
            out += written;
        }
        out.push_back(')');
        return out;
    }
};

OnigRegex compile_as_is(const std::string& source) {
    initialise_oniguruma();
    OnigRegex reg = nullptr;
    OnigErrorInfo info;
    auto* begin = reinterpret_cast<const OnigUChar*>(source.data());
    if (onig_new(&reg, begin, begin + source.size(), ONIG_OPTION_CAPTURE_GROUP, ONIG_ENCODING_UTF8,
                 ONIG_SYNTAX_DEFAULT, &info) != ONIG_NORMAL)
        return nullptr;
    return reg;
}

// The expression with its long groups of words factored, or as it is where Oniguruma refuses the
// factored form; `lead` is put before either.
OnigRegex compile(const std::string& source, std::string_view lead = {}) {
    if (auto factored = Factoring(source).run())
        if (auto* reg = compile_as_is(std::string(lead) + *factored)) return reg;
    return compile_as_is(std::string(lead) + source);
}

}  // namespace

std::optional<std::string> factored_expression(const std::string& pattern) {
    auto factored = Factoring(pattern).run();
    if (!factored) return std::nullopt;
    auto* reg = compile_as_is(*factored);
    if (!reg) return std::nullopt;
    onig_free(reg);
    return factored;
}

std::vector<std::pair<int, int>> search_spans(const std::string& pattern, std::string_view text,
                                              std::size_t from, bool as_written) {
    auto* reg = as_written ? compile_as_is(pattern) : compile(pattern);
    std::vector<std::pair<int, int>> out;
    if (!reg) return out;
    auto* region = onig_region_new();
    auto* begin = reinterpret_cast<const OnigUChar*>(text.data());
    if (onig_search(reg, begin, begin + text.size(), begin + from, begin + text.size(), region,
                    ONIG_OPTION_NONE) >= 0)
        for (int i = 0; i < region->num_regs; ++i) out.emplace_back(region->beg[i], region->end[i]);
    onig_region_free(region, 1);
    onig_free(reg);
    return out;
}

namespace {

std::atomic<std::size_t> compiled_count{0};

// What the search of one regular expression found from a place in the current string, kept so that a
// later search from further on can use it while the match still lies ahead.
struct CachedSearch {
    std::uint64_t generation = 0;
    std::size_t from = 0;
    std::size_t length = 0;  // where the searched string ended: a capture's own patterns see less of the line
    bool found = false;
    OnigRegion* region = nullptr;
};

// One compiled expression. A pattern that Oniguruma refuses never matches.
struct Regex {
    OnigRegex reg = nullptr;
    bool has_g = false;  // searches from different places may differ, so results are not reused
    std::size_t slot = 0;
    std::string source;
    // The same expression led by a callout, which Oniguruma calls at each place it tries: made on first
    // use, for searches over long rests. Two threads may make it at once; one keeps its own.
    mutable std::atomic<OnigRegex> guarded_reg{nullptr};
    // For an expression that one thread makes, searches with and lets go again (an end made from a
    // begin's captures): its search is kept with it rather than in a slot of the thread's cache, which
    // keeps what it holds for good, and so it is freed with it.
    mutable std::optional<CachedSearch> own_search;

    explicit Regex(std::string pattern, bool one_thread = false) : source(std::move(pattern)) {
        static std::atomic<std::size_t> next_slot{0};
        if (one_thread)
            own_search.emplace();
        else
            slot = next_slot++;
        has_g = source.find("\\G") != std::string::npos;
        reg = compile(source);
        compiled_count.fetch_add(1, std::memory_order_relaxed);
    }
    ~Regex() {
        if (reg) onig_free(reg);
        if (auto* made = guarded_reg.load()) onig_free(made);
        if (own_search && own_search->region) onig_region_free(own_search->region, 1);
    }
    // The guarded form, or the plain one where the guarded can't be made.
    OnigRegex guarded() const {
        if (!reg) return nullptr;
        if (auto* made = guarded_reg.load(std::memory_order_acquire)) return made;
        OnigRegex made = compile(source, "(?{guard})");
        if (!made) return reg;
        OnigRegex expected = nullptr;
        if (guarded_reg.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
        onig_free(made);
        return expected;
    }
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;
};

// Every expression compiled, by its text, for the whole run. Grammars include the same rules from many
// places, and each rule's patterns are searched in up to four forms that mostly read alike: a grammar's
// lists hold hundreds of times as many expressions as it has texts (C++: 143,000 for 364), and each list
// compiling its own made a rule first reached cost tens of milliseconds, past a line's budget. One
// compiled expression per text serves every list; a search's result kept for it serves them all too.
struct RegexTable {
    std::mutex mutex;
    std::unordered_map<std::string, std::unique_ptr<Regex>> by_text;
};

RegexTable& regex_table() {
    // Never torn down: the lists and a pool thread's sets refer to its expressions until the process ends.
    static tolvane::Lasting<RegexTable> table;
    return table.get();
}

const Regex& regex_of(std::string text) {
    auto& table = regex_table();
    std::lock_guard lock(table.mutex);
    auto& kept = table.by_text[text];
    if (!kept) kept = std::make_unique<Regex>(std::move(text));
    return *kept;
}

// A pattern's text as the grammar gives it, with what the engine needs to know of it: "\z" is rewritten
// as Oniguruma has no such anchor for a string that ends in a newline; "\A" and "\G" are kept or made
// impossible depending on where the search starts.
struct Source {
    std::string text;
    bool has_anchor = false;
    bool has_back_references = false;

    Source() = default;
    explicit Source(std::string_view raw) {
        std::string out;
        std::size_t pushed = 0;
        for (std::size_t pos = 0; pos < raw.size(); ++pos) {
            if (raw[pos] != '\\' || pos + 1 >= raw.size()) continue;
            char next = raw[pos + 1];
            if (next == 'z') {
                out.append(raw.substr(pushed, pos - pushed));
                out.append("$(?!\\n)(?<!\\n)");
                pushed = pos + 2;
            } else if (next == 'A' || next == 'G') {
                has_anchor = true;
            }
            ++pos;
        }
        if (pushed == 0)
            text = std::string(raw);
        else
            text = out + std::string(raw.substr(pushed));
        has_back_references = find_back_reference(text);
    }

    static bool find_back_reference(std::string_view s) {
        for (std::size_t i = 0; i + 1 < s.size(); ++i)
            if (s[i] == '\\' && s[i + 1] >= '0' && s[i + 1] <= '9') return true;
        return false;
    }

    // The text with "\A" and "\G" left as they are where allowed, else made to match nothing.
    std::string resolved(bool allow_a, bool allow_g) const {
        return resolve(text, has_anchor, allow_a, allow_g);
    }

    static std::string resolve(const std::string& text, bool has_anchor, bool allow_a, bool allow_g) {
        if (!has_anchor) return text;
        std::string out;
        out.reserve(text.size() + 8);
        for (std::size_t pos = 0; pos < text.size(); ++pos) {
            char c = text[pos];
            out.push_back(c);
            if (c == '\\' && pos + 1 < text.size()) {
                char next = text[pos + 1];
                if ((next == 'A' && !allow_a) || (next == 'G' && !allow_g))
                    out.append("\xEF\xBF\xBF");  // U+FFFF, which no text holds
                else
                    out.push_back(next);
                ++pos;
            }
        }
        return out;
    }
};

std::string escape_for_regex(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (std::string_view("-\\{}*+?|^$.,[]()# \t\n\r\f\v").find(c) != std::string_view::npos)
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// ---- Names ----

// A scope name, maybe several separated by spaces, maybe with "$1" or "${1:/downcase}" taken from the
// match's captures.
struct Name {
    std::optional<std::string> text;
    bool dynamic = false;

    Name() = default;
    explicit Name(const json* value) {
        if (!value || !value->is_string()) return;
        text = value->get<std::string>();
        dynamic = text->find('$') != std::string::npos;
    }
};

// ---- Rules ----

enum class Kind { Match, IncludeOnly, BeginEnd, BeginWhile };

struct Capture {
    Name name;
    Name content_name;
    int retokenize = 0;  // a rule of the capture's own patterns, or 0
};
using Captures = std::vector<std::optional<Capture>>;

struct Rule;

// What a rule on top of the stack searches for, in one of its four forms (whether "\A" and "\G" may
// match): its patterns' expressions with the rules they start, the end (or while) expression placed
// first or last unless it refers back to the begin's captures.
struct ScanList {
    std::vector<const Regex*> regexes;  // the table's
    std::vector<int> rules;
    std::size_t slot = 0;  // its set of expressions searched at once, per thread

    ScanList() {
        static std::atomic<std::size_t> next_slot{0};
        slot = next_slot++;
    }
};

struct Rule {
    Kind kind = Kind::Match;
    int id = 0;
    Name name;
    Name content_name;
    Source match;  // the match or the begin
    Source end;    // the end or the while
    Captures captures, begin_captures, end_captures, while_captures;
    std::vector<int> patterns;
    bool has_missing_patterns = false;
    bool apply_end_pattern_last = false;

    mutable std::atomic<ScanList*> lists[4] = {};
    mutable std::atomic<const Regex*> end_regexes[4] = {};  // the table's

    ~Rule() {
        for (auto& l : lists) delete l.load();
    }
};

struct GrammarSource {
    std::string scope;
    json raw;
    json self;  // the grammar's own patterns, as "$self" refers to them
};

// The loaded grammars, by scope name.
struct GrammarSet {
    std::map<std::string, std::unique_ptr<GrammarSource>, std::less<>> sources;
    std::map<std::string, std::unique_ptr<Grammar>, std::less<>> grammars;
};

GrammarSet& grammar_set();
GrammarSet load_grammars();

}  // namespace

// One grammar as the root of a parse, with the rules of every grammar it includes compiled for it.
class Grammar {
  public:
    explicit Grammar(const GrammarSource& source) : source_(source) {}

    const Rule& rule(int id) const { return *rules_[static_cast<std::size_t>(id)]; }
    int root() const {
        std::call_once(compiled_, [this] { compile(); });
        return root_;
    }
    const std::string& scope() const { return source_.scope; }

  private:
    struct Repo {
        const json* table = nullptr;
        const Repo* parent = nullptr;
        std::size_t instance = 0;
    };
    struct Instance {
        const GrammarSource* source;
        const Repo* repo;
    };

    const GrammarSource& source_;
    mutable std::once_flag compiled_;
    mutable int root_ = 0;
    mutable std::vector<std::unique_ptr<Rule>> rules_;
    // Only while compiling.
    mutable std::map<std::pair<std::size_t, const json*>, int> ids_;
    mutable std::deque<Repo> repos_;
    mutable std::vector<Instance> instances_;
    mutable std::map<std::string, std::size_t, std::less<>> external_;

    void compile() const {
        rules_.emplace_back();  // 0 stands for none
        instances_.push_back({&source_, repo_of(&source_, 0)});
        root_ = compile_rule(&source_.self, instances_[0].repo);
        ids_.clear();
        repos_.clear();
        instances_.clear();
        external_.clear();
    }

    const Repo* repo_of(const GrammarSource* source, std::size_t instance) const {
        auto it = source->raw.find("repository");
        repos_.push_back({it != source->raw.end() && it->is_object() ? &*it : nullptr, nullptr, instance});
        return &repos_.back();
    }

    const json* lookup(const Repo* repo, std::string_view name) const {
        for (; repo; repo = repo->parent) {
            if (!repo->table) continue;
            auto it = repo->table->find(name);
            if (it != repo->table->end() && it->is_object()) return &*it;
        }
        return nullptr;
    }

    // The instance of another grammar included from this one, made on first use; none when the program
    // has no grammar of that scope.
    std::optional<std::size_t> external(std::string_view scope) const {
        if (auto it = external_.find(scope); it != external_.end()) return it->second;
        auto& set = grammar_set();
        auto found = set.sources.find(scope);
        if (found == set.sources.end()) return std::nullopt;
        std::size_t index = instances_.size();
        instances_.push_back({found->second.get(), nullptr});
        instances_[index].repo = repo_of(found->second.get(), index);
        external_.emplace(std::string(scope), index);
        return index;
    }

    static const json* member(const json& desc, std::string_view key) {
        auto it = desc.find(key);
        return it == desc.end() ? nullptr : &*it;
    }
    static bool truthy_string(const json* value) {
        return value && value->is_string() && !value->get_ref<const std::string&>().empty();
    }

    // `owner` is the grammar instance the description belongs to, when not the repository's: "$base"
    // is the root's own patterns wherever it is included from.
    int compile_rule(const json* desc, const Repo* repo, std::optional<std::size_t> owner = {}) const {
        auto key = std::make_pair(owner.value_or(repo->instance), desc);
        if (auto it = ids_.find(key); it != ids_.end()) return it->second;
        int id = static_cast<int>(rules_.size());
        ids_.emplace(key, id);
        rules_.emplace_back();  // filled below; empty while its own patterns are compiled
        auto rule = std::make_unique<Rule>();
        rule->id = id;
        const auto* match = member(*desc, "match");
        const auto* begin = member(*desc, "begin");
        if (truthy_string(match)) {
            rule->kind = Kind::Match;
            rule->name = Name(member(*desc, "name"));
            rule->match = Source(match->get_ref<const std::string&>());
            rule->captures = compile_captures(member(*desc, "captures"), repo);
        } else if (!begin || !begin->is_string()) {
            rule->kind = Kind::IncludeOnly;
            rule->name = Name(member(*desc, "name"));
            rule->content_name = Name(member(*desc, "contentName"));
            const Repo* inner = repo;
            if (const auto* table = member(*desc, "repository"); table && table->is_object()) {
                repos_.push_back({table, repo, repo->instance});
                inner = &repos_.back();
            }
            if (const auto* patterns = member(*desc, "patterns")) {
                compile_patterns(*patterns, inner, *rule);
            } else if (const auto* include = member(*desc, "include"); include && include->is_string()) {
                json one = json::array({json{{"include", *include}}});
                compile_patterns(one, inner, *rule);
            }
        } else {
            const auto* loop = member(*desc, "while");
            rule->kind = truthy_string(loop) ? Kind::BeginWhile : Kind::BeginEnd;
            rule->name = Name(member(*desc, "name"));
            rule->content_name = Name(member(*desc, "contentName"));
            rule->match = Source(begin->get_ref<const std::string&>());
            const auto* captures = member(*desc, "captures");
            const auto* begin_captures = member(*desc, "beginCaptures");
            rule->begin_captures = compile_captures(begin_captures ? begin_captures : captures, repo);
            if (rule->kind == Kind::BeginWhile) {
                rule->end = Source(loop->get_ref<const std::string&>());
                const auto* while_captures = member(*desc, "whileCaptures");
                rule->while_captures = compile_captures(while_captures ? while_captures : captures, repo);
            } else {
                const auto* end = member(*desc, "end");
                rule->end = Source(truthy_string(end) ? end->get_ref<const std::string&>() : "\xEF\xBF\xBF");
                const auto* end_captures = member(*desc, "endCaptures");
                rule->end_captures = compile_captures(end_captures ? end_captures : captures, repo);
                const auto* last = member(*desc, "applyEndPatternLast");
                rule->apply_end_pattern_last = last && ((last->is_boolean() && last->get<bool>()) ||
                                                        (last->is_number() && last->get<double>() != 0));
            }
            if (const auto* patterns = member(*desc, "patterns")) compile_patterns(*patterns, repo, *rule);
        }
        rules_[static_cast<std::size_t>(id)] = std::move(rule);
        return id;
    }

    Captures compile_captures(const json* captures, const Repo* repo) const {
        Captures out;
        if (!captures || !(captures->is_object() || captures->is_array())) return out;
        auto add = [&](std::size_t index, const json& desc) {
            if (!desc.is_object()) return;
            if (out.size() <= index) out.resize(index + 1);
            Capture capture;
            capture.name = Name(member(desc, "name"));
            capture.content_name = Name(member(desc, "contentName"));
            if (member(desc, "patterns")) capture.retokenize = compile_rule(&desc, repo);
            out[index] = std::move(capture);
        };
        if (captures->is_array()) {
            for (std::size_t i = 0; i < captures->size(); ++i) add(i, (*captures)[i]);
            return out;
        }
        for (auto it = captures->begin(); it != captures->end(); ++it) {
            const auto& key = it.key();
            std::size_t index = 0, used = 0;
            while (used < key.size() && key[used] >= '0' && key[used] <= '9')
                index = index * 10 + static_cast<std::size_t>(key[used++] - '0');
            if (used == 0 || index > 1000) continue;
            add(index, it.value());
        }
        return out;
    }

    void compile_patterns(const json& patterns, const Repo* repo, Rule& rule) const {
        if (!patterns.is_array()) return;
        for (const auto& pattern : patterns) {
            if (!pattern.is_object()) continue;
            int id = -1;
            const auto* include = member(pattern, "include");
            if (include && include->is_string() && !include->get_ref<const std::string&>().empty()) {
                const auto& ref = include->get_ref<const std::string&>();
                if (ref == "$self") {
                    const auto& inst = instances_[repo->instance];
                    id = compile_rule(&inst.source->self, repo);
                } else if (ref == "$base") {
                    id = compile_rule(&source_.self, repo, 0);
                } else if (auto hash = ref.find('#'); hash == 0) {
                    if (const auto* target = lookup(repo, std::string_view(ref).substr(1)))
                        id = compile_rule(target, repo);
                } else {
                    auto scope = std::string_view(ref).substr(0, hash);
                    if (auto inst = external(scope)) {
                        const auto& instance = instances_[*inst];
                        if (hash == std::string::npos) {
                            id = compile_rule(&instance.source->self, instance.repo);
                        } else if (const auto* target =
                                       lookup(instance.repo, std::string_view(ref).substr(hash + 1))) {
                            id = compile_rule(target, instance.repo);
                        }
                    }
                }
            } else {
                id = compile_rule(&pattern, repo);
            }
            if (id == -1) continue;
            // A rule whose every pattern was missing (another grammar the program lacks) is left out,
            // so the rule after it gets the text.
            const auto& compiled = rules_[static_cast<std::size_t>(id)];
            if (compiled && compiled->kind != Kind::Match && compiled->has_missing_patterns &&
                compiled->patterns.empty())
                continue;
            rule.patterns.push_back(id);
        }
        rule.has_missing_patterns = patterns.size() != rule.patterns.size();
    }
};

namespace {

// Set once the grammars are loaded: who sees it finds `grammar_set` ready, without waiting on the load.
std::atomic<bool> loaded{false};

GrammarSet& grammar_set() {
    // Never torn down: a pool thread may still be loading when the program exits.
    static tolvane::Lasting<GrammarSet> set(load_grammars());
    static const bool marked = [] {
        loaded.store(true, std::memory_order_release);
        return true;
    }();
    (void)marked;
    return set.get();
}

GrammarSet load_grammars() {
    {
        GrammarSet made;
        for (const auto& embedded : embedded_grammars()) {
            auto source = std::make_unique<GrammarSource>();
            source->raw = json::parse(embedded.json, nullptr, false);
            if (!source->raw.is_object()) continue;
            auto scope = source->raw.find("scopeName");
            if (scope == source->raw.end() || !scope->is_string()) continue;
            source->scope = scope->get<std::string>();
            source->self = json::object();
            if (auto patterns = source->raw.find("patterns"); patterns != source->raw.end())
                source->self["patterns"] = *patterns;
            source->self["name"] = source->scope;
            made.sources.emplace(source->scope, std::move(source));
        }
        for (const auto& [scope, source] : made.sources)
            made.grammars.emplace(scope, std::make_unique<Grammar>(*source));
        return made;
    }
}

}  // namespace

std::size_t compiled_expressions() {
    return compiled_count.load(std::memory_order_relaxed);
}

bool grammars_loaded() {
    return loaded.load(std::memory_order_acquire);
}

const Grammar* grammar(std::string_view scope_name) {
    auto& set = grammar_set();
    auto it = set.grammars.find(scope_name);
    return it == set.grammars.end() ? nullptr : it->second.get();
}

std::vector<std::string> scope_names() {
    std::vector<std::string> out;
    for (const auto& [scope, _] : grammar_set().grammars) out.push_back(scope);
    return out;
}

std::vector<std::string> Scopes::names() const {
    std::vector<std::string> out;
    for (const auto* s = this; s; s = s->parent) out.push_back(s->scope);
    std::reverse(out.begin(), out.end());
    return out;
}

// ---- The parse ----

struct StackNode {
    StackNode() = default;
    StackNode(const StackNode&) = default;
    StackNode& operator=(const StackNode&) = delete;
    // A stack as deep as a hostile text makes it goes one node at a time, not by recursion.
    ~StackNode() {
        auto next = std::move(parent);
        while (next && next.use_count() == 1) {
            auto after = std::move(next->parent);
            next = std::move(after);
        }
    }

    std::shared_ptr<StackNode> parent;
    std::size_t depth = 0;  // how many nodes are below it
    int rule = 0;
    long enter = -1;   // where on the current line the rule was entered, -1 on an earlier line
    long anchor = -1;  // where "\G" matches for the rule's end, -1 when not on this line
    bool begin_captured_eol = false;
    std::optional<std::string> end_rule;  // the end (or while) with the begin's captures put in
    const Scopes* name_scopes = nullptr;
    const Scopes* content_scopes = nullptr;
};

namespace {

std::shared_ptr<StackNode> push(const std::shared_ptr<StackNode>& parent, int rule, long enter, long anchor,
                                bool captured_eol, const Scopes* name, const Scopes* content) {
    auto node = std::make_shared<StackNode>();
    node->parent = parent;
    node->depth = parent ? parent->depth + 1 : 0;
    node->rule = rule;
    node->enter = enter;
    node->anchor = anchor;
    node->begin_captured_eol = captured_eol;
    node->name_scopes = name;
    node->content_scopes = content;
    return node;
}

std::shared_ptr<StackNode> copy(const StackNode& node) {
    return std::make_shared<StackNode>(node);
}

bool has_same_rule_as(const StackNode* el, const StackNode& other) {
    for (; el && el->enter == other.enter; el = el->parent.get())
        if (el->rule == other.rule) return true;
    return false;
}

// The deadline of the line a thread colours, as guarded searches see it.
struct Guard {
    Deadline deadline = NO_DEADLINE;
    unsigned tries = 0;
};

// Called at each place a guarded search tries: ends the search once the line's deadline has passed.
int guard_callout(OnigCalloutArgs* /*args*/, void* user) {
    auto* guard = static_cast<Guard*>(user);
    if (guard->deadline == NO_DEADLINE || ++guard->tries % GUARD_TRIES_PER_LOOK != 0)
        return ONIG_CALLOUT_SUCCESS;
    return std::chrono::steady_clock::now() > guard->deadline ? ONIG_ABORT : ONIG_CALLOUT_SUCCESS;
}

struct SearchCache {
    std::vector<CachedSearch> entries;
    std::uint64_t generation = 0;
    std::uint64_t next_generation = 1;
    OnigMatchParam* param = nullptr;
    Guard guard;

    SearchCache() {
        param = onig_new_match_param();
        onig_initialize_match_param(param);
        onig_set_retry_limit_in_match_of_match_param(param, RETRY_LIMIT_IN_MATCH);
        onig_set_retry_limit_in_search_of_match_param(param, RETRY_LIMIT_IN_SEARCH);
        onig_set_progress_callout_of_match_param(param, guard_callout);
        onig_set_callout_user_data_of_match_param(param, &guard);
    }
    ~SearchCache() {
        for (auto& e : entries)
            if (e.region) onig_region_free(e.region, 1);
        onig_free_match_param(param);
    }
};

thread_local SearchCache search_cache;

// A list's expressions as one set, searched together: one pass along the text tries each expression at
// each place and stops at the first place where one matches, so nothing is tried past the match that
// wins, nor inside text another rule's match then takes. Oniguruma's set keeps a region per expression,
// so each thread has its own sets over the shared compiled expressions.
struct RegexSet {
    OnigRegSet* set = nullptr;       // none when the list has no expression or the set was refused
    std::vector<std::size_t> index;  // the list's index of each expression in the set
};

struct RegexSets {
    std::vector<std::optional<RegexSet>> sets[2];  // by the list's slot, of the plain and the guarded forms
    std::vector<OnigMatchParam*> params;           // each expression's bounds: the search cache's

    RegexSets() = default;
    RegexSets(const RegexSets&) = delete;
    RegexSets& operator=(const RegexSets&) = delete;
    ~RegexSets() {
        for (auto& kept : sets)
            for (auto& made : kept) {
                if (!made || !made->set) continue;
                // Taken out first, as the set would free them: the lists own the expressions.
                for (int n = onig_regset_number_of_regex(made->set); n > 0; --n)
                    onig_regset_replace(made->set, n - 1, nullptr);
                onig_regset_free(made->set);
            }
    }

    const RegexSet& of(const ScanList& list, OnigMatchParam* param, bool guarded) {
        auto& kept = sets[guarded ? 1 : 0];
        if (kept.size() <= list.slot) kept.resize(list.slot + 1);
        auto& made = kept[list.slot];
        if (made) return *made;
        made.emplace();
        std::vector<OnigRegex> regs;
        for (std::size_t i = 0; i < list.regexes.size(); ++i) {
            if (!list.regexes[i]->reg) continue;
            regs.push_back(guarded ? list.regexes[i]->guarded() : list.regexes[i]->reg);
            made->index.push_back(i);
        }
        if (!regs.empty() &&
            onig_regset_new(&made->set, static_cast<int>(regs.size()), regs.data()) != ONIG_NORMAL)
            made->set = nullptr;
        if (params.size() < regs.size()) params.resize(regs.size(), param);
        return *made;
    }
};

thread_local RegexSets regex_sets;

struct Match {
    int rule = 0;
    const OnigRegion* region = nullptr;
};

}  // namespace

// One line (or, for a capture's own patterns, the part of it up to the capture's end) being tokenized.
struct Run {
    Parser& parser;
    const Grammar& grammar;
    const char* text;  // the line and its newline
    std::size_t length;
    std::vector<Token>& out;
    std::size_t last_end = 0;
    bool failed = false;
    Deadline deadline = NO_DEADLINE;
    int depth = 0;  // how many captures' own patterns this run is inside
    bool out_of_time = false;

    // Where the line stops being coloured: the parse got no further.
    void stop_here() { parser.cut_ = std::min(parser.cut_, last_end); }

    void produce(const StackNode& stack, std::size_t end) { produce_from(stack.content_scopes, end); }
    void produce_from(const Scopes* scopes, std::size_t end) {
        if (last_end >= end) return;
        out.push_back({last_end, end, scopes});
        last_end = end;
    }

    // The leftmost match of one expression from `from` on, none when it has none. What a search found (or
    // that it found nothing) serves the later searches of the line while its match still lies ahead.
    // The search always reaches the string's end: this Oniguruma confines a match to the range its
    // starts are tried in, so a shorter range would cut matches short rather than only try fewer starts.
    const OnigRegion* search(const Regex& regex, std::size_t from) {
        if (!regex.reg) return nullptr;
        auto& cache = search_cache;
        if (!regex.own_search && cache.entries.size() <= regex.slot) cache.entries.resize(regex.slot + 1);
        auto& entry = regex.own_search ? *regex.own_search : cache.entries[regex.slot];
        // The line's one generation serves every run on it, a capture's too, as long as the string ends
        // in the same place: a capture's patterns on a line of nested captures would otherwise search
        // to the line's end once per level and step.
        if (!regex.has_g && entry.generation == cache.generation && entry.length == length &&
            entry.from <= from) {
            if (!entry.found) return nullptr;
            if (static_cast<std::size_t>(entry.region->beg[0]) >= from) return entry.region;
        }
        if (!entry.region) entry.region = onig_region_new();
        auto* begin = reinterpret_cast<const OnigUChar*>(text);
        OnigRegex reg = length - from > GUARDED_REST ? regex.guarded() : regex.reg;
        int r = onig_search_with_param(reg, begin, begin + length, begin + from, begin + length, entry.region,
                                       ONIG_OPTION_NONE, cache.param);
        entry.generation = cache.generation;
        entry.from = from;
        entry.length = length;
        if (r == ONIG_MISMATCH) {
            entry.found = false;
            return nullptr;
        }
        if (r < 0) {  // over its bound, past the deadline, or out of memory
            failed = true;
            stop_here();
            entry.generation = 0;
            return nullptr;
        }
        entry.found = true;
        return entry.region;
    }

    // The leftmost match of the list's expressions from `pos`, ties to the one listed first, when it starts
    // before `best`.
    void search_set(const ScanList& list, std::size_t pos, std::optional<Match>& best,
                    std::size_t& best_start) {
        auto& cache = search_cache;
        const auto& set = regex_sets.of(list, cache.param, length - pos > GUARDED_REST);
        if (!set.set) return;
        auto* begin = reinterpret_cast<const OnigUChar*>(text);
        int at = 0;
        int r = onig_regset_search_with_param(set.set, begin, begin + length, begin + pos, begin + length,
                                              ONIG_REGSET_POSITION_LEAD, ONIG_OPTION_NONE,
                                              regex_sets.params.data(), &at);
        if (r == ONIG_MISMATCH) return;
        if (r < 0) {  // over its bound, past the deadline, or out of memory
            failed = true;
            stop_here();
            return;
        }
        if (best && static_cast<std::size_t>(at) >= best_start) return;
        best = Match{list.rules[set.index[static_cast<std::size_t>(r)]], onig_regset_get_region(set.set, r)};
        best_start = static_cast<std::size_t>(at);
    }

    static int variant(bool allow_a, bool allow_g) { return (allow_a ? 2 : 0) + (allow_g ? 1 : 0); }

    void collect(int id, std::vector<std::pair<const Source*, int>>& out, std::vector<int>& visiting) {
        const auto& rule = grammar.rule(id);
        switch (rule.kind) {
            case Kind::Match:
            case Kind::BeginEnd:
            case Kind::BeginWhile:
                out.emplace_back(&rule.match, id);
                return;
            case Kind::IncludeOnly:
                if (std::find(visiting.begin(), visiting.end(), id) != visiting.end()) return;
                visiting.push_back(id);
                for (int p : rule.patterns) collect(p, out, visiting);
                visiting.pop_back();
                return;
        }
    }

    // The rule's patterns in one of their forms, compiled on first use. Two threads may compile the
    // same list at once; one keeps its own and the other's is dropped.
    const ScanList& list(const Rule& rule, bool allow_a, bool allow_g) {
        auto& slot = rule.lists[variant(allow_a, allow_g)];
        if (auto* made = slot.load(std::memory_order_acquire)) return *made;
        auto made = std::make_unique<ScanList>();
        std::vector<std::pair<const Source*, int>> sources;
        std::vector<int> visiting{rule.id};
        for (int p : rule.patterns) collect(p, sources, visiting);
        for (auto& [source, id] : sources) {
            made->regexes.push_back(&regex_of(source->resolved(allow_a, allow_g)));
            made->rules.push_back(id);
        }
        ScanList* expected = nullptr;
        if (slot.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel))
            return *made.release();
        return *expected;
    }

    // The end (or while) expression of a rule on the stack in the form for this search.
    const Regex& end_regex(const Rule& rule, const StackNode& node, bool allow_a, bool allow_g) {
        if (rule.end.has_back_references && node.end_rule) {
            auto text = Source::resolve(*node.end_rule, rule.end.has_anchor, allow_a, allow_g);
            auto& kept = parser_end_regexes()[text];
            if (!kept) kept = std::make_unique<Regex>(text, /*one_thread=*/true);
            return *kept;
        }
        auto& slot = rule.end_regexes[variant(allow_a, allow_g)];
        if (const auto* made = slot.load(std::memory_order_acquire)) return *made;
        const auto* made = &regex_of(rule.end.resolved(allow_a, allow_g));
        slot.store(made, std::memory_order_release);
        return *made;
    }

    std::map<std::string, std::unique_ptr<Regex>>& parser_end_regexes();

    // The earliest match of the rule on top of the stack; ties go to the expression listed first.
    std::optional<Match> match_rule(const StackNode& stack, std::size_t pos, bool first_line, long anchor) {
        const auto& rule = grammar.rule(stack.rule);
        bool allow_g = static_cast<long>(pos) == anchor;
        const auto& patterns = list(rule, first_line, allow_g);
        std::optional<Match> best;
        std::size_t best_start = 0;
        auto consider = [&](const Regex& regex, int id) {
            if (best && best_start == pos) return;
            const auto* region = search(regex, pos);
            if (!region) return;
            auto start = static_cast<std::size_t>(region->beg[0]);
            if (!best || start < best_start) {
                best = Match{id, region};
                best_start = start;
            }
        };
        bool has_end = rule.kind == Kind::BeginEnd;
        if (has_end && !rule.apply_end_pattern_last)
            consider(end_regex(rule, stack, first_line, allow_g), END_RULE);
        // The set serves a short rest of the line while the line has searched with it no more than its
        // share; past that (a line made of many tiny matches) each expression's own search, whose result
        // serves the line's later steps, keeps the line's cost in proportion to its length.
        auto rest = length - pos;
        if (rest <= SET_MAX_REST && rest <= parser.set_budget_) {
            parser.set_budget_ -= rest;
            if (!(best && best_start == pos)) search_set(patterns, pos, best, best_start);
        } else {
            for (std::size_t i = 0; i < patterns.regexes.size(); ++i)
                consider(*patterns.regexes[i], patterns.rules[i]);
        }
        if (has_end && rule.apply_end_pattern_last)
            consider(end_regex(rule, stack, first_line, allow_g), END_RULE);
        return best;
    }

    std::string capture_text(const OnigRegion& region, int index) const {
        if (index >= region.num_regs || region.beg[index] < 0) return {};
        return std::string(text + region.beg[index],
                           static_cast<std::size_t>(region.end[index] - region.beg[index]));
    }

    // The name with "$n" and "${n:/downcase}" filled in from the captures.
    std::optional<std::string> name_of(const Name& name, const OnigRegion* region) const {
        if (!name.text || !name.dynamic || !region) return name.text;
        const auto& in = *name.text;
        std::string out;
        for (std::size_t i = 0; i < in.size();) {
            if (in[i] != '$') {
                out.push_back(in[i++]);
                continue;
            }
            std::size_t j = i + 1;
            int index = -1;
            int fold = 0;  // 1 downcase, 2 upcase
            if (j < in.size() && in[j] >= '0' && in[j] <= '9') {
                index = 0;
                while (j < in.size() && in[j] >= '0' && in[j] <= '9') index = index * 10 + (in[j++] - '0');
            } else if (j < in.size() && in[j] == '{') {
                std::size_t k = j + 1;
                int n = 0;
                bool digits = false;
                while (k < in.size() && in[k] >= '0' && in[k] <= '9')
                    n = n * 10 + (in[k++] - '0'), digits = true;
                auto rest = std::string_view(in).substr(k);
                if (digits && rest.starts_with(":/downcase}"))
                    index = n, fold = 1, j = k + 11;
                else if (digits && rest.starts_with(":/upcase}"))
                    index = n, fold = 2, j = k + 9;
            }
            if (index < 0) {
                out.push_back(in[i++]);
                continue;
            }
            auto value = capture_text(*region, index);
            std::size_t lead = 0;
            while (lead < value.size() && value[lead] == '.') ++lead;
            value.erase(0, lead);
            if (fold == 1)
                std::transform(value.begin(), value.end(), value.begin(),
                               [](unsigned char c) { return std::tolower(c); });
            if (fold == 2)
                std::transform(value.begin(), value.end(), value.begin(),
                               [](unsigned char c) { return std::toupper(c); });
            out += value;
            i = j;
        }
        return out;
    }

    const Scopes* push_name(const Scopes* base, const std::optional<std::string>& name) {
        return name ? parser.push_scopes(base, *name) : base;
    }

    std::string resolve_back_references(const std::string& source, const OnigRegion& region) const {
        std::string out;
        for (std::size_t i = 0; i < source.size();) {
            if (source[i] == '\\' && i + 1 < source.size() && source[i + 1] >= '0' && source[i + 1] <= '9') {
                std::size_t j = i + 1;
                int index = 0;
                while (j < source.size() && source[j] >= '0' && source[j] <= '9')
                    index = index * 10 + (source[j++] - '0');
                out += escape_for_regex(capture_text(region, index));
                i = j;
                continue;
            }
            out.push_back(source[i++]);
        }
        return out;
    }

    void handle_captures(const std::shared_ptr<StackNode>& node, bool first_line, const Captures& captures,
                         const OnigRegion& region) {
        const StackNode& stack = *node;
        if (captures.empty()) return;
        struct Local {
            const Scopes* scopes;
            std::size_t end;
        };
        std::vector<Local> local;
        auto count = std::min(captures.size(), static_cast<std::size_t>(region.num_regs));
        auto max_end = static_cast<std::size_t>(region.end[0]);
        for (std::size_t i = 0; i < count; ++i) {
            const auto& capture = captures[i];
            if (!capture) continue;
            if (region.beg[i] < 0 || region.beg[i] == region.end[i]) continue;
            auto start = static_cast<std::size_t>(region.beg[i]);
            auto end = static_cast<std::size_t>(region.end[i]);
            if (start > max_end) break;
            while (!local.empty() && local.back().end <= start) {
                produce_from(local.back().scopes, local.back().end);
                local.pop_back();
            }
            if (!local.empty())
                produce_from(local.back().scopes, start);
            else
                produce(stack, start);
            if (capture->retokenize) {
                auto name = push_name(stack.content_scopes, name_of(capture->name, &region));
                auto content = push_name(name, name_of(capture->content_name, &region));
                if (depth >= MAX_CAPTURE_DEPTH) {
                    // Captures inside captures as deep as this are made to be: the rest keeps the name.
                    local.push_back({content, end});
                    continue;
                }
                auto inner =
                    push(node, capture->retokenize, static_cast<long>(start), -1, false, name, content);
                Run part{parser, grammar, text, end, out, last_end, false, deadline, depth + 1};
                part.tokenize(inner, first_line && start == 0, start);
                last_end = part.last_end;
                if (part.failed) failed = true;
                if (part.out_of_time) out_of_time = true;
                if (failed || out_of_time) return;
                continue;
            }
            if (auto name = name_of(capture->name, &region)) {
                auto base = local.empty() ? stack.content_scopes : local.back().scopes;
                local.push_back({parser.push_scopes(base, *name), end});
            }
        }
        while (!local.empty()) {
            produce_from(local.back().scopes, local.back().end);
            local.pop_back();
        }
    }

    struct WhileResult {
        std::shared_ptr<StackNode> stack;
        std::size_t pos;
        long anchor;
        bool first_line;
    };

    WhileResult check_while_conditions(std::shared_ptr<StackNode> stack, std::size_t pos, bool first_line) {
        long anchor = stack->begin_captured_eol ? 0 : -1;
        std::vector<std::shared_ptr<StackNode>> whiles;
        for (auto node = stack; node; node = node->parent)
            if (grammar.rule(node->rule).kind == Kind::BeginWhile) whiles.push_back(node);
        while (!whiles.empty() && !failed && !out_of_time) {
            auto node = whiles.back();
            whiles.pop_back();
            const auto& rule = grammar.rule(node->rule);
            const auto& regex = end_regex(rule, *node, first_line, static_cast<long>(pos) == anchor);
            const auto* region = search(regex, pos);
            if (!region) {
                stack = node->parent;
                break;
            }
            auto start = static_cast<std::size_t>(region->beg[0]);
            auto end = static_cast<std::size_t>(region->end[0]);
            produce(*node, start);
            OnigRegion kept = *region;  // the captures' retokenizing may search with the same expression
            std::vector<int> beg(region->beg, region->beg + region->num_regs),
                fin(region->end, region->end + region->num_regs);
            kept.beg = beg.data();
            kept.end = fin.data();
            handle_captures(node, first_line, rule.while_captures, kept);
            produce(*node, end);
            anchor = static_cast<long>(end);
            if (end > pos) {
                pos = end;
                first_line = false;
            }
        }
        return {stack, pos, anchor, first_line};
    }

    // Tokenizes from `pos` to the end of the run's string; gives the stack at the end.
    std::shared_ptr<StackNode> tokenize(std::shared_ptr<StackNode> stack, bool first_line, std::size_t pos,
                                        bool check_while = false) {
        long anchor = -1;
        if (check_while) {
            auto result = check_while_conditions(stack, pos, first_line);
            stack = result.stack;
            pos = result.pos;
            anchor = result.anchor;
            first_line = result.first_line;
        }
        for (std::size_t steps = 0; !failed && !out_of_time; ++steps) {
            if (steps > MAX_STEPS_PER_LINE) {
                produce(*stack, length);
                break;
            }
            if (steps % 16 == 0 && deadline != NO_DEADLINE && std::chrono::steady_clock::now() > deadline) {
                out_of_time = true;
                stop_here();
                break;
            }
            auto found = match_rule(*stack, pos, first_line, anchor);
            if (failed || out_of_time) break;
            if (!found) {
                produce(*stack, length);
                break;
            }
            // Copy the match: searches made while handling it may reuse the cached region.
            const OnigRegion& r = *found->region;
            std::vector<int> beg(r.beg, r.beg + r.num_regs), fin(r.end, r.end + r.num_regs);
            OnigRegion region = r;
            region.beg = beg.data();
            region.end = fin.data();
            auto start = static_cast<std::size_t>(beg[0]);
            auto end = static_cast<std::size_t>(fin[0]);
            bool advanced = end > pos;

            if (found->rule == END_RULE) {
                const auto& popped_rule = grammar.rule(stack->rule);
                produce(*stack, start);
                auto ending = copy(*stack);
                ending->content_scopes = ending->name_scopes;
                handle_captures(ending, first_line, popped_rule.end_captures, region);
                produce(*ending, end);
                auto popped = ending;
                if (!popped->parent) {  // the part of a capture has no end to pop to
                    produce(*popped, length);
                    break;
                }
                stack = popped->parent;
                anchor = popped->anchor;
                if (!advanced && popped->enter == static_cast<long>(pos)) {
                    // Pushed and popped a rule without advancing: stop here rather than loop.
                    stack = popped;
                    produce(*stack, length);
                    break;
                }
            } else {
                const auto& rule = grammar.rule(found->rule);
                produce(*stack, start);
                auto before = stack;
                auto name = push_name(stack->content_scopes, name_of(rule.name, &region));
                stack = push(stack, found->rule, static_cast<long>(pos), anchor, end == length, name, name);
                if (rule.kind == Kind::BeginEnd || rule.kind == Kind::BeginWhile) {
                    handle_captures(stack, first_line, rule.begin_captures, region);
                    produce(*stack, end);
                    anchor = static_cast<long>(end);
                    stack->content_scopes = push_name(name, name_of(rule.content_name, &region));
                    if (rule.end.has_back_references)
                        stack->end_rule = resolve_back_references(rule.end.text, region);
                    if (!advanced && has_same_rule_as(before.get(), *stack)) {
                        // Pushed the same rule again without advancing.
                        stack = stack->parent;
                        produce(*stack, length);
                        break;
                    }
                } else {
                    handle_captures(stack, first_line, rule.captures, region);
                    produce(*stack, end);
                    stack = stack->parent;
                    if (!advanced) {
                        // Neither advancing nor pushing or popping.
                        if (stack->parent) stack = stack->parent;
                        produce(*stack, length);
                        break;
                    }
                }
            }
            if (end > pos) {
                pos = end;
                first_line = false;
            }
        }
        return stack;
    }
};

namespace {
thread_local std::map<std::string, std::unique_ptr<Regex>> back_referenced_ends;
}

std::map<std::string, std::unique_ptr<Regex>>& Run::parser_end_regexes() {
    // Ends made from a begin's captures are few per file; they are kept per thread, each with its own
    // last search, and let go together once there are many.
    if (back_referenced_ends.size() > 4096) back_referenced_ends.clear();
    return back_referenced_ends;
}

std::size_t kept_searches() {
    std::size_t kept = 0;
    for (const auto& entry : search_cache.entries) kept += entry.region != nullptr;
    for (const auto& [text, end] : back_referenced_ends) kept += end->own_search->region != nullptr;
    return kept;
}

Parser::Parser(const Grammar& grammar, Classifier classify) : grammar_(grammar), classify_(classify) {
    int root = grammar.root();
    scopes_.push_back(Scopes{nullptr, grammar.scope(), classify_(grammar.scope()), {}});
    root_scopes_ = &scopes_.back();
    stack_ = push(nullptr, root, -1, -1, false, root_scopes_, root_scopes_);
}

Parser::~Parser() = default;

const Scopes* Parser::push_one(const Scopes* base, std::string_view scope) {
    for (const auto* child : base->children)
        if (child->scope == scope) return child;
    int kind = classify_(scope);
    scopes_.push_back(Scopes{base, std::string(scope), kind >= 0 ? kind : base->kind, {}});
    const Scopes* made = &scopes_.back();
    const_cast<Scopes*>(base)->children.push_back(made);
    return made;
}

const Scopes* Parser::push_scopes(const Scopes* base, std::string_view names) {
    std::size_t i = 0;
    while (i < names.size()) {
        while (i < names.size() && names[i] == ' ') ++i;
        auto j = names.find(' ', i);
        if (j == std::string_view::npos) j = names.size();
        if (j > i) base = push_one(base, names.substr(i, j - i));
        i = j;
    }
    return base;
}

namespace {

// Each byte of the text that is not part of a whole UTF-8 character becomes "?". Oniguruma steps over a
// character by the length its first byte gives, into the characters after it and past the end of the
// line for one cut short there; a byte for a byte keeps every offset the tokens give.
void replace_broken_characters(std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = lead < 0x80                    ? 1
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
        if (length > 0 && length <= text.size() - at &&
            tolvane::models::is_utf8(std::string_view(text).substr(at, length))) {
            at += length;
            continue;
        }
        text[at++] = '?';
    }
}

}  // namespace

std::string_view parsed_part(std::string_view line) {
    if (line.size() <= MAX_LINE) return line;
    std::size_t cut = MAX_LINE;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    return line.substr(0, cut);
}

bool Parser::line(std::string_view text, std::vector<Token>& out, Deadline deadline) {
    out.clear();
    text = parsed_part(text);
    if (too_deep_) {
        if (!text.empty()) out.push_back({0, text.size(), root_scopes_});
        return false;
    }
    buffer_.assign(text);
    if (!tolvane::models::is_utf8(text)) replace_broken_characters(buffer_);
    buffer_.push_back('\n');
    for (auto* node = stack_.get(); node; node = node->parent.get()) node->enter = node->anchor = -1;
    auto& cache = search_cache;
    cache.generation = cache.next_generation++;
    cache.guard = Guard{.deadline = deadline};
    cut_ = buffer_.size();
    set_budget_ = SET_BUDGET_PER_BYTE * buffer_.size();
    Run run{*this, grammar_, buffer_.data(), buffer_.size(), out, 0, false, deadline};
    auto stack = run.tokenize(stack_, first_line_, 0, true);
    first_line_ = false;
    bool whole = !run.failed && !run.out_of_time;
    if (whole) {
        stack_ = stack;
        // The line is coloured as it is, but what it leaves open is too deep to carry on with.
        if (stack_->depth > MAX_RULE_DEPTH) {
            too_deep_ = true;
            stack_.reset();
        }
    } else {
        // The rest of the line stays plain, and the next line starts from where this one did: what the
        // parse didn't reach can't say what it leaves open.
        std::erase_if(out, [&](const Token& t) { return t.start >= cut_; });
        if (!out.empty()) out.back().end = std::min(out.back().end, cut_);
        if (cut_ < text.size()) out.push_back({cut_, text.size(), root_scopes_});
    }
    // The newline fed after the line is no part of it.
    while (!out.empty() && out.back().start >= text.size()) out.pop_back();
    if (!out.empty()) out.back().end = std::min(out.back().end, text.size());
    return whole;
}

}  // namespace tolvane_board::highlight::textmate

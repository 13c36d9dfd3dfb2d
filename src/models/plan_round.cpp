#include "models/plan_round.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "models/plan.hpp"
#include "models/text.hpp"

namespace tolvane::models {

namespace {

struct CodePoint {
    std::int32_t value;
    std::size_t length;  // bytes; a byte that is not UTF-8 counts as one code point of its own
};

CodePoint next_code_point(std::string_view text, std::size_t at) {
    utf8proc_int32_t c = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                              static_cast<utf8proc_ssize_t>(text.size() - at), &c);
    if (n <= 0) return {-1, 1};
    return {c, static_cast<std::size_t>(n)};
}

bool is_alphanumeric(std::int32_t c) {
    if (c < 0) return false;
    switch (utf8proc_category(c)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

// Calls `take` with each word of `text` as `words_of` gives them, the view lasting until the next call. A
// word's ASCII letters and digits are told and lower-cased as they stand, with no look-up of their
// properties; any other character is lower-cased on its own, as `lower_case` does it within a word.
template <typename Take>
void each_word(std::string_view text, const Take& take) {
    std::string current;
    auto end_word = [&] {
        if (current.empty()) return;
        take(std::string_view(current));
        current.clear();
    };
    for (std::size_t at = 0; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            if ((byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9')) {
                current.push_back(static_cast<char>(byte));
            } else if (byte >= 'A' && byte <= 'Z') {
                current.push_back(static_cast<char>(byte - 'A' + 'a'));
            } else {
                end_word();
            }
            ++at;
            continue;
        }
        auto c = next_code_point(text, at);
        if (is_alphanumeric(c.value)) {
            current += lower_case(text.substr(at, c.length));
        } else {
            end_word();
        }
        at += c.length;
    }
    end_word();
}

std::vector<std::string_view> tokens_of(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    bool last_word = false;      // the previous non-white character was a word character
    bool ends_in_white = false;  // the last token ends in white space
    for (std::size_t at = 0; at < text.size();) {
        auto c = next_code_point(text, at);
        bool white = is_white_space(c.value);
        bool word = is_alphanumeric(c.value) || c.value == '\'' || c.value == '_';
        bool starts = at == 0 || (!white && !(word && last_word && !ends_in_white));
        if (starts && at != 0) {
            tokens.push_back(text.substr(start, at - start));
            start = at;
        }
        if (white) {
            ends_in_white = true;
        } else {
            ends_in_white = false;
            last_word = word;
        }
        at += c.length;
    }
    if (!text.empty()) tokens.push_back(text.substr(start));
    return tokens;
}

// The matched pairs of a longest common subsequence; on a tie the older element is passed over. A common
// beginning is matched as it stands (the walk below would match it first anyway); past it, a table of
// more than `max_cells` cells is not made and nothing more is matched.
std::vector<std::pair<std::size_t, std::size_t>> longest_common_matches(
    std::size_t n, std::size_t m, const std::function<bool(std::size_t, std::size_t)>& equal,
    std::size_t max_cells) {
    std::vector<std::pair<std::size_t, std::size_t>> matches;
    std::size_t start = 0;
    for (; start < n && start < m && equal(start, start); ++start) matches.emplace_back(start, start);
    const std::size_t rows = n - start, columns = m - start;
    if (rows == 0 || columns == 0) return matches;
    if ((rows + 1) > max_cells / (columns + 1)) return matches;
    // Counts never exceed the shorter side, which the bound keeps far below 2^32.
    std::vector<std::uint32_t> table((rows + 1) * (columns + 1), 0);
    auto cell = [&](std::size_t i, std::size_t j) -> std::uint32_t& {
        return table[(i - start) * (columns + 1) + (j - start)];
    };
    for (std::size_t i = n; i-- > start;) {
        for (std::size_t j = m; j-- > start;) {
            cell(i, j) = equal(i, j) ? cell(i + 1, j + 1) + 1 : std::max(cell(i + 1, j), cell(i, j + 1));
        }
    }
    std::size_t i = start, j = start;
    while (i < n && j < m) {
        if (equal(i, j)) {
            matches.emplace_back(i, j);
            ++i;
            ++j;
        } else if (cell(i + 1, j) < cell(i, j + 1)) {
            ++j;
        } else {
            ++i;
        }
    }
    return matches;
}

// Each entry as a number, equal entries (same kind, same text) sharing one, so that the entry comparison
// compares numbers rather than texts.
struct EntryIds {
    std::vector<std::uint32_t> older, newer;
    std::size_t count = 0;
};

EntryIds entry_ids(const std::vector<PlanEntry>& older, const std::vector<PlanEntry>& newer) {
    struct Key {
        std::size_t kind;
        std::string_view text;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return std::hash<std::string_view>{}(k.text) ^ (k.kind * 0x9e3779b97f4a7c15ULL);
        }
    };
    std::unordered_map<Key, std::uint32_t, KeyHash> known;
    known.reserve(older.size() + newer.size());
    EntryIds ids;
    auto id = [&](const PlanEntry& e) {
        auto [at, added] = known.try_emplace(Key{e.value.index(), e.text()}, known.size());
        return at->second;
    };
    for (const auto& e : older) ids.older.push_back(id(e));
    for (const auto& e : newer) ids.newer.push_back(id(e));
    ids.count = known.size();
    return ids;
}

using Matches = std::vector<std::pair<std::size_t, std::size_t>>;

// The clear bits among the first `upto` bits of `row`. On x86-64 it is built twice, with the processor's
// bit count instruction and without, as the plain build for that processor must be, and the first is
// taken where the processor has it.
// clang-format off
#if defined(__x86_64__)
[[gnu::target_clones("popcnt", "default")]]
#endif
std::size_t rises(const std::uint64_t* row, std::size_t upto) {
    // clang-format on
    std::size_t n = 0;
    for (std::size_t w = 0; w < upto / 64; ++w) n += static_cast<std::size_t>(std::popcount(~row[w]));
    if (upto % 64)
        n += static_cast<std::size_t>(
            std::popcount(~row[upto / 64] & ((std::uint64_t{1} << (upto % 64)) - 1)));
    return n;
}

// The matches of two entry lists. Within the bound it is the longest common subsequence of
// `longest_common_matches`, tie for tie. Past it the common end is matched as it stands too, then the
// entries that occur exactly once on both sides, in the longest run that keeps their order, anchor the
// rest, and each stretch between two anchors is compared the same way on its own. A stretch too large
// for the table and without an entry unique to both sides (a plan whose entries share their texts) is
// walked as the table would walk it, from rows recomputed block by block, so that its answer is the
// table's in a fraction of the table's memory.
class EntryMatcher {
  public:
    EntryMatcher(const EntryIds& ids, std::size_t max_cells)
        : a_(ids.older),
          b_(ids.newer),
          max_cells_(max_cells),
          in_a_(ids.count, 0),
          in_b_(ids.count, 0),
          at_a_(ids.count, 0),
          at_b_(ids.count, 0) {}

    Matches run() {
        Matches out;
        // Stretches still to compare and anchors still to record, in order, latest on top.
        struct Work {
            std::size_t a0, a1, b0, b1;
            bool anchor;  // (a0, b0) is a match to record
        };
        std::vector<Work> work{{0, a_.size(), 0, b_.size(), false}};
        while (!work.empty()) {
            Work w = work.back();
            work.pop_back();
            if (w.anchor) {
                out.emplace_back(w.a0, w.b0);
                continue;
            }
            auto a0 = w.a0, b0 = w.b0;
            for (; a0 < w.a1 && b0 < w.b1 && a_[a0] == b_[b0]; ++a0, ++b0) out.emplace_back(a0, b0);
            const std::size_t rows = w.a1 - a0, columns = w.b1 - b0;
            if (rows == 0 || columns == 0) continue;
            const bool fits = (rows + 1) <= max_cells_ / (columns + 1);
            if (fits) {
                table_walk(a0, w.a1, b0, w.b1, out);
                continue;
            }
            auto a1 = w.a1, b1 = w.b1;
            while (a1 > a0 && b1 > b0 && a_[a1 - 1] == b_[b1 - 1]) {
                --a1;
                --b1;
            }
            // The common end, recorded after everything before it.
            for (std::size_t k = w.a1 - a1; k-- > 0;) work.push_back({a1 + k, 0, b1 + k, 0, true});
            if (a1 == a0 || b1 == b0) continue;
            if ((a1 - a0 + 1) <= max_cells_ / (b1 - b0 + 1)) {
                table_walk(a0, a1, b0, b1, out);
                continue;
            }
            auto anchors = unique_anchors(a0, a1, b0, b1);
            if (anchors.empty()) {
                table_walk(a0, a1, b0, b1, out);
                continue;
            }
            // Pushed in reverse: the stretch after the last anchor first, so the first stretch runs next.
            std::size_t next_a = a1, next_b = b1;
            for (std::size_t k = anchors.size(); k-- > 0;) {
                auto [ia, jb] = anchors[k];
                work.push_back({ia + 1, next_a, jb + 1, next_b, false});
                work.push_back({ia, 0, jb, 0, true});
                next_a = ia;
                next_b = jb;
            }
            work.push_back({a0, next_a, b0, next_b, false});
        }
        return out;
    }

  private:
    // The longest common subsequence of a[a0, a1) and b[b0, b1), walked as the full table of suffix
    // counts would walk it: a match is taken, else the newer entry is passed over where the table's
    // count below is smaller than its count to the right, else the older one. Rows are kept as bits
    // rather than counts (the count of cell (i, j) is the number of rises from j to the row's end), made
    // 64 columns at a step: the row of older entry i follows from the row of i + 1 by one addition over
    // the newer entries equal to a[i]. The walk needs two neighbouring rows at a time; one pass from the
    // bottom keeps every k-th row (k about the square root of the rows), then the walk goes down block
    // by block, each block's rows made again from the row kept below it, in memory for about 2·k rows.
    void table_walk(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1, Matches& out) {
        const std::size_t rows = a1 - a0, columns = b1 - b0;
        const std::size_t words = (columns + 63) / 64;
        // Column c of a row stands for newer entry b1 - 1 - c: the newer entries reversed, so that the
        // addition's carries run the way the table's counts build up.
        std::unordered_map<std::uint32_t, std::size_t> mask_of;
        std::vector<std::uint64_t> masks;
        for (std::size_t j = b0; j < b1; ++j) {
            auto [at, added] = mask_of.try_emplace(b_[j], masks.size() / words);
            if (added) masks.resize(masks.size() + words, 0);
            const std::size_t c = b1 - 1 - j;
            masks[at->second * words + c / 64] |= std::uint64_t{1} << (c % 64);
        }
        // A row's bits are the table's "no rise here" marks, all set for the row past the last entry.
        auto row_above = [&](std::size_t i, const std::uint64_t* below, std::uint64_t* row) {
            auto found = mask_of.find(a_[i]);
            if (found == mask_of.end()) {
                std::copy_n(below, words, row);
                return;
            }
            const std::uint64_t* match = &masks[found->second * words];
            std::uint64_t carry = 0;
            for (std::size_t w = 0; w < words; ++w) {
                const std::uint64_t v = below[w], u = v & match[w];
                std::uint64_t sum = 0;
                // Two adds with their carries out, which the compiler makes one add with carry.
                const bool out = __builtin_add_overflow(v, u, &sum);
                const bool again = __builtin_add_overflow(sum, carry, &sum);
                carry = static_cast<std::uint64_t>(out | again);
                row[w] = sum | (v & ~u);
            }
        };
        // The table's count at (i, j): the rises among the last b1 - j columns of row i.
        auto count = [&](const std::uint64_t* row, std::size_t j) { return rises(row, b1 - j); };
        std::size_t k = 1;
        while (k * k < rows) ++k;
        const std::size_t blocks = (rows + k - 1) / k;
        // The row at the end of each block but the last, from the bottom up.
        std::vector<std::uint64_t> kept(blocks * words, ~std::uint64_t{0});
        std::vector<std::uint64_t> below(words, ~std::uint64_t{0}), row(words);
        for (std::size_t i = a1; i-- > a0 + k;) {
            row_above(i, below.data(), row.data());
            std::swap(below, row);
            if ((i - a0) % k == 0) std::ranges::copy(below, kept.begin() + ((i - a0) / k - 1) * words);
        }
        // One block's rows, the row at its end last.
        std::vector<std::uint64_t> block((k + 1) * words);
        std::size_t i = a0, j = b0;
        for (std::size_t b = 0; b < blocks && i < a1 && j < b1; ++b) {
            const std::size_t start = a0 + b * k, end = std::min(start + k, a1);
            const std::size_t height = end - start;
            auto at = [&](std::size_t r) { return &block[(r - start) * words]; };
            if (end == a1) {
                std::fill_n(block.begin() + height * words, words, ~std::uint64_t{0});
            } else {
                std::copy_n(kept.begin() + b * words, words, block.begin() + height * words);
            }
            for (std::size_t r = end; r-- > start;) row_above(r, at(r + 1), at(r));
            while (i < end && j < b1) {
                if (a_[i] == b_[j]) {
                    out.emplace_back(i++, j++);
                } else if (count(at(i + 1), j) < count(at(i), j + 1)) {
                    ++j;
                } else {
                    ++i;
                }
            }
        }
    }

    // The entries that occur once in a[a0, a1) and once in b[b0, b1), as the longest list of them whose
    // positions rise on both sides.
    Matches unique_anchors(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) {
        for (std::size_t i = a0; i < a1; ++i) {
            ++in_a_[a_[i]];
            at_a_[a_[i]] = i;
        }
        for (std::size_t j = b0; j < b1; ++j) {
            ++in_b_[b_[j]];
            at_b_[b_[j]] = j;
        }
        Matches pairs;  // in the older entries' order
        for (std::size_t i = a0; i < a1; ++i) {
            auto id = a_[i];
            if (in_a_[id] == 1 && in_b_[id] == 1) pairs.emplace_back(i, at_b_[id]);
        }
        for (std::size_t i = a0; i < a1; ++i) in_a_[a_[i]] = 0;
        for (std::size_t j = b0; j < b1; ++j) in_b_[b_[j]] = 0;
        // The longest rising run of newer positions: patience piles, each pair linked to the top of the
        // pile before its own.
        std::vector<std::size_t> tops;                                // index into pairs per pile
        std::vector<std::size_t> before(pairs.size(), pairs.size());  // the pair it follows
        for (std::size_t p = 0; p < pairs.size(); ++p) {
            auto pile = std::ranges::lower_bound(tops, pairs[p].second, {},
                                                 [&](std::size_t q) { return pairs[q].second; });
            if (pile != tops.begin()) before[p] = *(pile - 1);
            if (pile == tops.end()) {
                tops.push_back(p);
            } else {
                *pile = p;
            }
        }
        Matches run;
        for (std::size_t p = tops.empty() ? pairs.size() : tops.back(); p < pairs.size(); p = before[p])
            run.push_back(pairs[p]);
        std::ranges::reverse(run);
        return run;
    }

    const std::vector<std::uint32_t>& a_;
    const std::vector<std::uint32_t>& b_;
    std::size_t max_cells_;
    std::vector<std::uint32_t> in_a_, in_b_;  // per entry id, while finding anchors
    std::vector<std::size_t> at_a_, at_b_;
};

// Each word met once, numbered from 0 in the order first met. Looked up by the word as it is split: the
// table holds each word's hash, number and place among the words' bytes, which lie end to end in one
// string, so that a word met again is found in one probe or a few, its bytes compared only on a hash
// that matches.
class Vocabulary {
  public:
    std::uint32_t number(std::string_view word) {
        if (2 * (count_ + 1) > slots_.size()) grow();
        const std::size_t hash = std::hash<std::string_view>{}(word);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.number == NONE) {
                slot = {hash, bytes_.size(), word.size(), static_cast<std::uint32_t>(count_++)};
                bytes_.append(word);
                return slot.number;
            }
            if (slot.hash == hash && slot.length == word.size() &&
                std::string_view(bytes_).substr(slot.offset, slot.length) == word)
                return slot.number;
        }
    }
    std::size_t size() const { return count_; }

  private:
    static constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();
    struct Slot {
        std::size_t hash = 0;
        std::size_t offset = 0;
        std::size_t length = 0;
        std::uint32_t number = NONE;
    };

    // Twice the room, at most half of it taken, every word placed again by its hash.
    void grow() {
        std::vector<Slot> old =
            std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(64, 2 * slots_.size())));
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.number == NONE) continue;
            std::size_t at = slot.hash & mask;
            while (slots_[at].number != NONE) at = (at + 1) & mask;
            slots_[at] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::string bytes_;
    std::size_t count_ = 0;
};

// The words of the entries of two plans that the comparison judges by their wording (those it didn't
// match unchanged), each text split once, as numbers of one vocabulary, with the newer entries that hold
// each word. Finding the first newer entry worded like an older one then walks only the entries that
// share a word with it, rather than every word of every pair.
class EntryWords {
  public:
    // `matched_older` and `matched_newer` tell which entries were matched unchanged: their words are
    // never needed. `ids` are the entries' numbers, equal for equal entries: a text that several entries
    // share is split for the first of them and its numbers copied for the rest.
    EntryWords(const std::vector<PlanEntry>& older, const std::vector<PlanEntry>& newer, const EntryIds& ids,
               const std::vector<bool>& matched_older, const std::vector<bool>& matched_newer) {
        Vocabulary vocabulary;
        auto numbered = [&](const PlanEntry& entry) {
            std::vector<std::uint32_t> numbers;
            each_word(entry.text(),
                      [&](std::string_view word) { numbers.push_back(vocabulary.number(word)); });
            return numbers;
        };
        // Per entry number: the words of the first entry of it split, which no later step moves or sorts
        // before every entry has its words.
        std::vector<const std::vector<std::uint32_t>*> split(ids.count, nullptr);
        auto words_of_entry = [&](const PlanEntry& entry, std::uint32_t id,
                                  std::vector<std::uint32_t>& into) {
            if (split[id]) {
                into = *split[id];
            } else {
                into = numbered(entry);
                split[id] = &into;
            }
        };
        older_.resize(older.size());
        for (std::size_t k = 0; k < older.size(); ++k)
            if (!matched_older[k]) words_of_entry(older[k], ids.older[k], older_[k]);
        std::vector<std::vector<std::uint32_t>> newer_words(newer.size());
        for (std::size_t c = 0; c < newer.size(); ++c)
            if (!matched_newer[c]) words_of_entry(newer[c], ids.newer[c], newer_words[c]);
        holding_.resize(vocabulary.size());
        for (std::size_t c = 0; c < newer_words.size(); ++c) {
            auto& words = newer_words[c];
            newer_sizes_.push_back(words.size());
            std::ranges::sort(words);
            for (std::size_t at = 0; at < words.size();) {
                std::size_t same = at;
                while (same < words.size() && words[same] == words[at]) ++same;
                holding_[words[at]].push_back({c, same - at});
                at = same;
            }
        }
        counted_.assign(vocabulary.size(), 0);
        in_older_.assign(vocabulary.size(), 0);
        from_older_.assign(newer.size(), 0);
        from_newer_.assign(newer.size(), 0);
    }

    // The first newer entry in [from, to) that `fits` and whose wording is like older entry `k`'s, as
    // `alike` judges it: at least half the words of the shorter text are in the other.
    template <typename Fits>
    std::optional<std::size_t> first_alike(std::size_t k, std::size_t from, std::size_t to,
                                           const Fits& fits) {
        const auto& a = older_[k];
        if (a.empty() || from >= to) return std::nullopt;
        // The older entry's words, each once, with how often it occurs there.
        ++round_;
        std::vector<std::uint32_t> distinct;
        for (std::uint32_t word : a) {
            if (counted_[word] != round_) {
                counted_[word] = round_;
                in_older_[word] = 0;
                distinct.push_back(word);
            }
            ++in_older_[word];
        }
        // Per newer entry sharing a word: the older words it holds (with the older entry's repeats),
        // and its own words the older entry holds (with its repeats).
        std::vector<std::size_t> touched;
        for (std::uint32_t word : distinct) {
            const auto& holders = holding_[word];
            auto first = std::ranges::lower_bound(holders, from, {}, &Holder::entry);
            for (auto it = first; it != holders.end() && it->entry < to; ++it) {
                if (from_older_[it->entry] == 0 && from_newer_[it->entry] == 0) touched.push_back(it->entry);
                from_older_[it->entry] += in_older_[word];
                from_newer_[it->entry] += it->count;
            }
        }
        std::ranges::sort(touched);
        std::optional<std::size_t> found;
        for (std::size_t c : touched) {
            const std::size_t b = newer_sizes_[c];
            const bool newer_shorter = b < a.size();
            const std::size_t shorter = newer_shorter ? b : a.size();
            const std::size_t shared = newer_shorter ? from_newer_[c] : from_older_[c];
            if (shorter > 0 && 2 * shared >= shorter && fits(c)) {
                found = c;
                break;
            }
        }
        for (std::size_t c : touched) from_older_[c] = from_newer_[c] = 0;
        return found;
    }

  private:
    struct Holder {
        std::size_t entry;
        std::size_t count;
    };
    std::vector<std::vector<std::uint32_t>> older_;
    std::vector<std::size_t> newer_sizes_;
    std::vector<std::vector<Holder>> holding_;  // per word: the newer entries holding it, in order
    std::vector<std::size_t> counted_;          // per word: the round in which `in_older_` was set
    std::vector<std::size_t> in_older_;
    std::vector<std::size_t> from_older_, from_newer_;  // per newer entry, during one round
    std::size_t round_ = 0;
};

}  // namespace

std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    each_word(text, [&](std::string_view word) { words.emplace_back(word); });
    return words;
}

namespace {

bool same_kind(const PlanEntry& a, const PlanEntry& b) {
    return a.value.index() == b.value.index();
}

}  // namespace

PlanRound PlanRound::between(const Plan& older, const Plan& newer) {
    const auto& a = older.entries;
    const auto& b = newer.entries;
    const EntryIds ids = entry_ids(a, b);
    auto matches = EntryMatcher(ids, MAX_ENTRY_TABLE_CELLS).run();
    std::vector<bool> matched_older(a.size(), false), matched_newer(b.size(), false);
    for (auto [i, j] : matches) matched_older[i] = matched_newer[j] = true;
    EntryWords words(a, b, ids, matched_older, matched_newer);
    PlanRound round;
    round.changes.assign(b.size(), EntryAdded{});
    std::size_t cursor = 0;
    std::size_t previous = 0;  // the older index after the previous match
    matches.emplace_back(a.size(), b.size());
    for (std::size_t m = 0; m < matches.size(); ++m) {
        auto [i, j] = matches[m];
        for (std::size_t k = previous; k < i; ++k) {
            auto found =
                words.first_alike(k, cursor, j, [&](std::size_t c) { return same_kind(a[k], b[c]); });
            if (found) {
                round.changes[*found] = EntryRevised{k};
                cursor = *found + 1;
            } else {
                round.removed.push_back(Removed{k, cursor});
            }
        }
        if (m + 1 == matches.size()) break;
        const auto* sa = a[i].step();
        const auto* sb = b[j].step();
        if (sa && sb && sa->description != sb->description) {
            round.changes[j] = EntryRevised{i};
        } else {
            round.changes[j] = EntryKept{i};
        }
        cursor = j + 1;
        previous = i + 1;
    }
    for (const auto& decision : older.decisions) {
        if (decision.choice && std::holds_alternative<ChoiceOption>(*decision.choice)) continue;
        const Decision* same = nullptr;
        for (const auto& d : newer.decisions) {
            if (d.question == decision.question) {
                same = &d;
                break;
            }
        }
        if (!same || (same->choice && std::holds_alternative<ChoiceOption>(*same->choice)))
            ++round.decisions_settled;
    }
    return round;
}

std::uint64_t PlanRound::steps_added(const Plan& newer) const {
    std::uint64_t n = 0;
    for (std::size_t j = 0; j < changes.size() && j < newer.entries.size(); ++j)
        if (std::holds_alternative<EntryAdded>(changes[j]) && newer.entries[j].step()) ++n;
    return n;
}

std::uint64_t PlanRound::steps_revised(const Plan& newer) const {
    std::uint64_t n = 0;
    for (std::size_t j = 0; j < changes.size() && j < newer.entries.size(); ++j)
        if (std::holds_alternative<EntryRevised>(changes[j]) && newer.entries[j].step()) ++n;
    return n;
}

std::uint64_t PlanRound::steps_removed(const Plan& older) const {
    std::uint64_t n = 0;
    for (const auto& r : removed)
        if (r.entry < older.entries.size() && older.entries[r.entry].step()) ++n;
    return n;
}

bool alike(std::string_view a, std::string_view b) {
    auto wa = words_of(a);
    auto wb = words_of(b);
    const auto& shorter = wb.size() < wa.size() ? wb : wa;
    const auto& other = wb.size() < wa.size() ? wa : wb;
    if (shorter.empty()) return false;
    std::size_t shared = 0;
    for (const auto& word : shorter)
        if (std::find(other.begin(), other.end(), word) != other.end()) ++shared;
    return 2 * shared >= shorter.size();
}

std::vector<Words> word_changes(std::string_view older, std::string_view newer) {
    auto a = tokens_of(older);
    auto b = tokens_of(newer);
    // The comparison's table grows with the product of the two token counts; past the bound the texts are
    // shown as wholly replaced rather than exhausting memory.
    if (!a.empty() && !b.empty() && (a.size() + 1) * (b.size() + 1) > MAX_WORD_TABLE_CELLS) {
        a = {older};
        b = {newer};
    }
    std::vector<std::string_view> ta, tb;
    for (auto t : a) ta.push_back(trim(t));
    for (auto t : b) tb.push_back(trim(t));
    auto matches = longest_common_matches(
        a.size(), b.size(), [&](std::size_t i, std::size_t j) { return ta[i] == tb[j]; },
        MAX_WORD_TABLE_CELLS);

    std::vector<Words> runs;
    auto add = [&](Words::Kind kind, std::string_view piece) {
        if (!runs.empty() && runs.back().kind == kind) {
            runs.back().text.append(piece);
        } else {
            runs.push_back(Words{kind, std::string(piece)});
        }
    };
    std::size_t i = 0, j = 0;
    auto flush_until = [&](std::size_t until_i, std::size_t until_j) {
        for (; i < until_i; ++i) add(Words::Kind::Deleted, a[i]);
        for (; j < until_j; ++j) add(Words::Kind::Inserted, b[j]);
    };
    for (auto [mi, mj] : matches) {
        flush_until(mi, mj);
        add(Words::Kind::Same, b[mj]);
        i = mi + 1;
        j = mj + 1;
    }
    flush_until(a.size(), b.size());
    for (auto& run : runs) {
        if (run.kind != Words::Kind::Deleted) continue;
        run.text = std::string(trim_end(run.text));
    }
    return runs;
}

}  // namespace tolvane::models

#include "models/plan_round.hpp"

#include <algorithm>
#include <functional>

#include <utf8proc.h>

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
        case UTF8PROC_CATEGORY_NO: return true;
        default: return false;
    }
}


std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> words;
    std::string current;
    for (std::size_t at = 0; at < text.size();) {
        auto c = next_code_point(text, at);
        if (is_alphanumeric(c.value)) {
            current.append(text.substr(at, c.length));
        } else if (!current.empty()) {
            words.push_back(lower_case(current));
            current.clear();
        }
        at += c.length;
    }
    if (!current.empty()) words.push_back(lower_case(current));
    return words;
}

std::vector<std::string_view> tokens_of(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    bool last_word = false;       // the previous non-white character was a word character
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

// The matched pairs of a longest common subsequence; on a tie the older element is passed over.
std::vector<std::pair<std::size_t, std::size_t>> longest_common_matches(
    std::size_t n, std::size_t m, const std::function<bool(std::size_t, std::size_t)>& equal) {
    std::vector<std::pair<std::size_t, std::size_t>> matches;
    if (n == 0 || m == 0) return matches;
    std::vector<std::uint64_t> table((n + 1) * (m + 1), 0);
    auto cell = [&](std::size_t i, std::size_t j) -> std::uint64_t& { return table[i * (m + 1) + j]; };
    for (std::size_t i = n; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            cell(i, j) = equal(i, j) ? cell(i + 1, j + 1) + 1 : std::max(cell(i + 1, j), cell(i, j + 1));
        }
    }
    std::size_t i = 0, j = 0;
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

}  // namespace

namespace {

bool same_kind(const PlanEntry& a, const PlanEntry& b) { return a.value.index() == b.value.index(); }
bool equal_entries(const PlanEntry& a, const PlanEntry& b) { return same_kind(a, b) && a.text() == b.text(); }

}  // namespace

PlanRound PlanRound::between(const Plan& older, const Plan& newer) {
    const auto& a = older.entries;
    const auto& b = newer.entries;
    auto matches = longest_common_matches(a.size(), b.size(),
                                          [&](std::size_t i, std::size_t j) { return equal_entries(a[i], b[j]); });
    PlanRound round;
    round.changes.assign(b.size(), EntryAdded{});
    std::size_t cursor = 0;
    std::size_t previous = 0;  // the older index after the previous match
    matches.emplace_back(a.size(), b.size());
    for (std::size_t m = 0; m < matches.size(); ++m) {
        auto [i, j] = matches[m];
        for (std::size_t k = previous; k < i; ++k) {
            bool found = false;
            for (std::size_t c = cursor; c < j; ++c) {
                if (same_kind(a[k], b[c]) && alike(a[k].text(), b[c].text())) {
                    round.changes[c] = EntryRevised{k};
                    cursor = c + 1;
                    found = true;
                    break;
                }
            }
            if (!found) round.removed.push_back(Removed{k, cursor});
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
        if (!same || (same->choice && std::holds_alternative<ChoiceOption>(*same->choice))) ++round.decisions_settled;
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
    if (!a.empty() && !b.empty() && (a.size() + 1) * (b.size() + 1) > max_word_table_cells) {
        a = {older};
        b = {newer};
    }
    std::vector<std::string_view> ta, tb;
    for (auto t : a) ta.push_back(trim(t));
    for (auto t : b) tb.push_back(trim(t));
    auto matches = longest_common_matches(a.size(), b.size(), [&](std::size_t i, std::size_t j) { return ta[i] == tb[j]; });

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

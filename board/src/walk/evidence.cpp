/*
 * Gathers which presented screenshots and texts name a demonstration, up to a given build round.
 * One shared pass pairs an entry with the round at the same index, and its callback picks the
 * evidence to fill, so the single and the bulk lookup apply the same rules. The round queries then
 * work on the collected pairs alone.
 */
#include "walk/evidence.hpp"

#include <algorithm>
#include <functional>

namespace tolvane_board::shown {

namespace {

// Each presented entry that names a demonstration and came by `round`: `take(list of the demonstration
// it names, or none, position, round it came in)`, the list being its screenshots or its texts.
template <class Take>
void presented_by(const snapshot::TaskDetail& detail, std::uint64_t round, Take take) {
    auto each = [&](const auto& entries, const std::vector<std::uint64_t>& rounds, auto list) {
        for (std::size_t p = 0; p < entries.size() && p < rounds.size(); ++p) {
            const auto& names = entries[p].demonstration;
            if (!names || rounds[p] > round) continue;
            if (Evidence* e = take(*names)) (e->*list).emplace_back(p, rounds[p]);
        }
    };
    each(detail.presented, detail.build_rounds.shots, &Evidence::screenshots);
    each(detail.presented_text, detail.build_rounds.texts, &Evidence::texts);
}

}  // namespace

Evidence Evidence::of(const snapshot::TaskDetail& detail, std::uint64_t demonstration, std::uint64_t round) {
    Evidence out;
    presented_by(detail, round, [&](std::uint64_t d) { return d == demonstration ? &out : nullptr; });
    return out;
}

std::vector<Evidence> Evidence::of_all(const snapshot::TaskDetail& detail, std::size_t n,
                                       std::uint64_t round) {
    std::vector<Evidence> out(n);
    // Demonstrations count from 1: with `n` 3, number 3 fills `out[2]`, while 0 and 4 give null
    // and are skipped.
    presented_by(detail, round, [&](std::uint64_t d) { return d >= 1 && d <= n ? &out[d - 1] : nullptr; });
    return out;
}

std::optional<std::uint64_t> Evidence::latest() const {
    std::optional<std::uint64_t> out;
    for (const auto* list : {&screenshots, &texts})
        for (const auto& [position, round] : *list)
            if (!out || round > *out) out = round;
    return out;
}

std::vector<std::uint64_t> Evidence::earlier() const {
    auto last = latest();
    std::vector<std::uint64_t> out;
    // With both lists empty `last` holds nothing, but then no pair reaches the `*last` below.
    for (const auto* list : {&screenshots, &texts})
        for (const auto& [position, round] : *list)
            if (round != *last) out.push_back(round);
    // `unique` drops only neighbouring equals, so sorting comes first: rounds 1, 3, 1, 4 give 3,
    // 1.
    std::sort(out.begin(), out.end(), std::greater<>());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace tolvane_board::shown

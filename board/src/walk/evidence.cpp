#include "walk/evidence.hpp"

#include <algorithm>
#include <functional>

namespace tolvane_board::shown {

namespace {

template <class Entry>
std::vector<std::pair<std::uint64_t, std::uint64_t>> selected(const std::vector<Entry>& entries,
                                                              const std::vector<std::uint64_t>& rounds,
                                                              std::uint64_t demonstration,
                                                              std::uint64_t round) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (std::size_t p = 0; p < entries.size() && p < rounds.size(); ++p) {
        const auto& names = entries[p].demonstration;
        if (names && *names == demonstration && rounds[p] <= round) out.emplace_back(p, rounds[p]);
    }
    return out;
}

}  // namespace

Evidence Evidence::of(const snapshot::TaskDetail& detail, std::uint64_t demonstration, std::uint64_t round) {
    return Evidence{selected(detail.presented, detail.build_rounds.shots, demonstration, round),
                    selected(detail.presented_text, detail.build_rounds.texts, demonstration, round)};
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
    for (const auto* list : {&screenshots, &texts})
        for (const auto& [position, round] : *list)
            if (round != *last) out.push_back(round);
    std::sort(out.begin(), out.end(), std::greater<>());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace tolvane_board::shown

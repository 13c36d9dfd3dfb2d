#include "walk/evidence.hpp"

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

}  // namespace tolvane_board::shown

#pragma once
// What was presented for one of the plan's demonstrations up to a build round: the positions of the
// presented screenshots and texts that name it, each with the round it came in. The build round views
// ask once per demonstration, for the round the inspector shows.
//
//     auto evidence = Evidence::of(detail, 1, 3);   // screenshots {(0, 1), (2, 3)}, texts {}

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "snapshot/detail.hpp"

namespace tolvane_board::shown {

struct Evidence {
    // (position among the detail's presented screenshots from 0, round it was presented in)
    std::vector<std::pair<std::uint64_t, std::uint64_t>> screenshots;
    // (position among the detail's presented texts from 0, round it was presented in)
    std::vector<std::pair<std::uint64_t, std::uint64_t>> texts;

    // Entries past the end of their list of rounds are never read.
    static Evidence of(const snapshot::TaskDetail& detail, std::uint64_t demonstration, std::uint64_t round);
    // The evidence of every demonstration 1..n, as `of` gives each, in one pass over what was presented.
    static std::vector<Evidence> of_all(const snapshot::TaskDetail& detail, std::size_t n,
                                        std::uint64_t round);
    // The largest round of the screenshots and texts together; none when nothing was presented.
    std::optional<std::uint64_t> latest() const;
    // The other rounds it was presented in, most recent first, each once.
    std::vector<std::uint64_t> earlier() const;
    bool operator==(const Evidence&) const = default;
};

}  // namespace tolvane_board::shown

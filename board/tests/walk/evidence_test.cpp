// What was presented for a demonstration up to a round: positions and rounds, screenshots and texts
// counted apart, and nothing read past the shorter of an entry list and its rounds.

#include "walk/evidence.hpp"

#include <gtest/gtest.h>

namespace {

namespace m = tolvane::models;
using tolvane_board::shown::Evidence;
using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

m::PresentedScreenshot shot(std::optional<std::uint64_t> demonstration) {
    return m::PresentedScreenshot{
        .screenshot = m::Screenshot{"s.png", "/"}, .caption = "", .demonstration = demonstration, .at = {}};
}
m::PresentedText text(std::optional<std::uint64_t> demonstration) {
    return m::PresentedText{"t", "", demonstration, {}};
}

TEST(Evidence, SelectsByDemonstrationUpToTheRound) {
    tolvane_board::snapshot::TaskDetail detail;
    detail.presented = {shot(1), shot(2), shot(1), shot(std::nullopt)};
    detail.build_rounds.shots = {1, 1, 3, 1};
    detail.presented_text = {text(1), text(1)};
    detail.build_rounds.texts = {2, 3};
    struct Case {
        std::uint64_t demonstration;
        std::uint64_t round;
        Pairs screenshots;
        Pairs texts;
    } cases[] = {
        {1, 3, {{0, 1}, {2, 3}}, {{0, 2}, {1, 3}}},
        {1, 2, {{0, 1}}, {{0, 2}}},
        {2, 3, {{1, 1}}, {}},
        {1, 0, {}, {}},
        {3, 9, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.demonstration << " in round " << c.round);
        EXPECT_EQ(Evidence::of(detail, c.demonstration, c.round), (Evidence{c.screenshots, c.texts}));
    }
}

TEST(Evidence, EntriesPastTheirRoundsAreNeverSelected) {
    tolvane_board::snapshot::TaskDetail detail;
    EXPECT_EQ(Evidence::of(detail, 1, 1), Evidence{});
    detail.presented = {shot(1), shot(1)};
    detail.build_rounds.shots = {1};
    detail.presented_text = {text(1)};
    EXPECT_EQ(Evidence::of(detail, 1, 5), (Evidence{{{0, 1}}, {}}));
}

}  // namespace

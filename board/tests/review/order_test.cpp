// The orders the review keys walk: suggested changes as the lens lists them (field rows by group and
// number, then the related-task tree's rows), setting changes group by group, and the next undecided
// setting change with wrapping.

#include "review/order.hpp"

#include <gtest/gtest.h>

namespace {

namespace m = tolvane::models;
namespace snapshot = tolvane_board::snapshot;
using tolvane_board::suggestions::change_order;
using tolvane_board::suggestions::related_rows;
using tolvane_board::suggestions::RelatedRow;

snapshot::RelatedTask related(std::string title, m::TaskStage stage) {
    return {std::move(title), m::TaskId::make(), stage};
}

snapshot::SuggestionView suggestion(std::uint64_t number, snapshot::SuggestionChange change,
                                    std::uint8_t decision = snapshot::UNDECIDED) {
    snapshot::SuggestionView s{"", std::nullopt, std::move(change), number};
    s.decision = decision;
    return s;
}

snapshot::UpdateChange update(bool title, bool priority, bool description) {
    snapshot::UpdateChange u;
    if (title) u.title = std::pair{"a", "b"};
    if (priority) u.priority = std::pair{m::Priority::Low, m::Priority::High};
    if (description) u.description = std::pair{"c", "d"};
    return u;
}

snapshot::NewTaskChange new_task(std::string title, bool blocks, std::vector<std::uint64_t> after = {}) {
    snapshot::NewTaskChange n;
    n.title = std::move(title);
    n.blocks_this = blocks;
    for (auto a : after) n.after.emplace_back(a, "");
    return n;
}

TEST(ChangeOrder, FieldRowsByGroupThenNumberThenTheTree) {
    snapshot::TaskDetail detail;
    detail.title = "Cart";
    auto upstream = related("Login", m::TaskStage::Building);
    detail.waits_on = {upstream};
    detail.suggestions = {
        suggestion(1, new_task("Totals", false)),
        suggestion(2, update(false, false, true)),
        suggestion(3, snapshot::CoveredChange{related("Other", m::TaskStage::Backlog)}),
        suggestion(4, snapshot::NeedsDesignsChange{}),
        suggestion(5, update(true, false, true)),
        suggestion(6, snapshot::StopsWaitingOnChange{upstream}),
        suggestion(7, update(false, true, false)),
        suggestion(8, new_task("Tax", false, {1})),
        suggestion(9, update(false, false, false)),
    };
    // Title 5, priority 7, description 2, waits-on 9, designs 4; then the tree: Login carrying 6, this
    // task, then the group of 1 with 8 under it. The covered one has a card of its own.
    EXPECT_EQ(change_order(detail), (std::vector<std::uint64_t>{5, 7, 2, 9, 4, 6, 1, 8}));
}

TEST(RelatedRows, ThisTaskNestsUnderTheOpenUpstreamTaskWithItsDependentsBelow) {
    snapshot::TaskDetail detail;
    detail.title = "Cart";
    detail.stage = m::TaskStage::Backlog;
    detail.waits_on = {related("Login", m::TaskStage::Building), related("Old", m::TaskStage::Done)};
    for (int i = 1; i <= 5; ++i)
        detail.dependents.push_back(related("Dep " + std::to_string(i), m::TaskStage::Backlog));
    auto carried = detail.dependents[4];
    detail.suggestions = {suggestion(1, snapshot::DependentChange{carried})};
    auto rows = related_rows(detail);
    std::vector<std::pair<std::string, std::size_t>> shown;
    for (const auto& r : rows) shown.emplace_back(r.title, r.depth);
    // The done upstream task is a root of its own after the group; Dep 5 carries a suggestion and does
    // not count toward the three plain dependents.
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::size_t>>{{"Login", 0},
                                                                       {"Cart", 1},
                                                                       {"Dep 1", 2},
                                                                       {"Dep 2", 2},
                                                                       {"Dep 3", 2},
                                                                       {"Dep 5", 2},
                                                                       {"and 1 more", 2},
                                                                       {"Old", 0}}));
    EXPECT_EQ(rows[1].kind, RelatedRow::Kind::ThisTask);
    EXPECT_EQ(rows[5].suggestion, 1u);
    EXPECT_EQ(rows[6].more, 1u);
    EXPECT_TRUE(rows[1].has_children);
    EXPECT_FALSE(rows[6].has_next);
}

TEST(RelatedRows, AStopsWaitingOnStrikesAndAnAfterNestsOneLevel) {
    snapshot::TaskDetail detail;
    detail.title = "Cart";
    auto login = related("Login", m::TaskStage::Building);
    detail.waits_on = {login};
    detail.suggestions = {
        suggestion(1, snapshot::StopsWaitingOnChange{login}), suggestion(2, new_task("A", false)),
        suggestion(3, new_task("B", false, {2})),
        suggestion(4, new_task("C", false, {3})),  // names a nested one: a group of its own
    };
    auto rows = related_rows(detail);
    std::vector<std::pair<std::string, std::size_t>> shown;
    for (const auto& r : rows) shown.emplace_back(r.title, r.depth);
    // A struck row is not a parent: this task is a root.
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::size_t>>{
                         {"Cart", 0}, {"Login", 0}, {"A", 0}, {"B", 1}, {"C", 0}}));
    EXPECT_TRUE(rows[1].struck);
}

TEST(DisplayOrder, GroupByGroupInPlanOrder) {
    auto view = [](std::uint64_t n, m::SettingKind kind, bool undecided) {
        snapshot::SettingView v;
        v.number = n;
        v.line.kind = kind;
        v.undecided = undecided;
        return v;
    };
    std::vector<snapshot::SettingView> views = {
        view(1, m::SettingKind::Secret, true),  view(2, m::SettingKind::Check, true),
        view(3, m::SettingKind::Host, false),   view(4, m::SettingKind::Server, true),
        view(5, m::SettingKind::Program, true),
    };
    auto order = tolvane_board::setting_changes::display_order(views);
    EXPECT_EQ(order, (std::vector<std::uint64_t>{3, 5, 2, 1, 4}));

    using tolvane_board::setting_keys::next_undecided;
    struct Case {
        std::size_t start;
        std::optional<std::uint64_t> except;
        std::optional<std::uint64_t> found;
    } cases[] = {
        {0, std::nullopt, 5},  // 3 is decided
        {2, 2, 1},
        {4, 4, 5},             // wraps to the beginning
        {5, std::nullopt, 5},  // past the end: from the beginning
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        EXPECT_EQ(next_undecided(order, c.start, c.except, views), c.found);
    }
    views = {view(1, m::SettingKind::Host, true)};
    EXPECT_EQ(next_undecided(std::vector<std::uint64_t>{1}, 1, 1, views), std::nullopt);
}

}  // namespace

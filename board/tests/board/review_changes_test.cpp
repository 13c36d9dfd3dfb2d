// The review walk's keys over a task's suggested changes: the focus moves among them clamped at both
// ends, "a" and "d" settle the focused open change through the engine and move on to the next open one,
// a settled change is left alone, and "enter" shows or hides its reason.

#include <gtest/gtest.h>

#include "board/key_actions.hpp"
#include "board_fixture.hpp"

namespace board_test {
namespace {

using tolvane_board::snapshot::SuggestionView;
namespace snapshot = tolvane_board::snapshot;

class ReviewChanges : public BoardFixture {
  protected:
    Task task;

    void SetUp() override {
        BoardFixture::SetUp();
        tolvane_board::board::bind_keys();
        auto shop = save_project("shop");
        task = save_task(shop, "Add a cart");
        auto& b = open();
        ASSERT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
        board->update([&](Board& b, auto& cx) { b.select_task(task.id, cx); });
        ASSERT_TRUE(tick_until([&] { return b.snapshot->detail.has_value(); }));
    }

    // Four changes numbered 1 to 4 of which `settled` are decided, shown in place of the loaded ones.
    Board& with_changes(std::vector<std::uint64_t> settled) {
        board->update([&](Board& b, auto& cx) {
            b.snapshot->detail->suggestions.clear();
            for (std::uint64_t n = 1; n <= 4; ++n) {
                SuggestionView s{"because", std::nullopt, snapshot::NeedsDesignsChange{}, n};
                if (std::ranges::find(settled, n) != settled.end()) s.decision = snapshot::ACCEPTED;
                b.snapshot->detail->suggestions.push_back(s);
            }
            cx.notify();
        });
        driver->settle();
        return state();
    }

    std::optional<std::uint64_t> focused() {
        auto& b = state();
        return b.focused_change(*b.snapshot->detail);
    }
};

TEST_F(ReviewChanges, TheFocusStartsAtTheFirstOpenChangeAndMovesClampedAtBothEnds) {
    with_changes({1});
    EXPECT_EQ(focused(), 2u);
    struct Step {
        const char* key;
        std::uint64_t focused;
    } steps[] = {{"down", 3}, {"down", 4}, {"down", 4}, {"up", 3}, {"up", 2}, {"up", 1}, {"up", 1}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.key);
        ASSERT_TRUE(driver->key(s.key));
        EXPECT_EQ(focused(), s.focused);
    }
}

TEST_F(ReviewChanges, SettlingTheFocusedChangeAsksTheEngineAndMovesToTheNextOpenOne) {
    struct Case {
        const char* key;
        std::vector<std::uint64_t> settled;
        std::uint64_t focus;
        std::uint64_t then_focused;
    } cases[] = {
        {"a", {}, 1, 2},
        {"d", {3}, 2, 4},
        {"a", {1, 2}, 4, 3},  // none after it: the first open one before it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto& b = with_changes(c.settled);
        b.change_focus = {task.id, c.focus};
        auto told = b.notices.notices.size();
        ASSERT_TRUE(driver->key(c.key));
        // The reload after the engine's answer replaces the shown changes; the focus kept stays.
        EXPECT_EQ(state().change_focus, (std::pair{task.id, c.then_focused}));
        // The store holds no such suggestion, so the engine's refusal comes back as a problem.
        ASSERT_TRUE(tick_until([&] { return state().notices.notices.size() > told; }));
        EXPECT_EQ(state().notices.notices.back().text,
                  "task " + task.id.short_form() + " has no suggestion " + std::to_string(c.focus));
    }
}

TEST_F(ReviewChanges, ASettledChangeIsLeftAloneAndItsReasonToggles) {
    auto& b = with_changes({2});
    b.change_focus = {task.id, 2};
    auto told = b.notices.notices.size();
    ASSERT_TRUE(driver->key("a"));
    tick();
    EXPECT_EQ(state().notices.notices.size(), told);
    EXPECT_EQ(focused(), 2u);

    ASSERT_TRUE(driver->key("enter"));
    EXPECT_TRUE(state().why_shown.contains({task.id, 2}));
    ASSERT_TRUE(driver->key("enter"));
    EXPECT_FALSE(state().why_shown.contains({task.id, 2}));
}

TEST_F(ReviewChanges, WithoutChangesTheKeysGoOn) {
    for (auto key : {"down", "up", "d", "u"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(driver->key(key));
    }
}

}  // namespace
}  // namespace board_test

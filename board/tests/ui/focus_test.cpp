/*
 * Checks how focus moves among the handles one FocusManager issues. The traversal tests first pass
 * the manager the ids in frame order, because focus_next and focus_previous walk that order, not
 * the order of creation. The others cover what subscribers and watchers are told, and what happens
 * when a handle or the manager is destroyed first.
 */
#include "ui/focus.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tolvane_board::ui {
namespace {

TEST(Focus, TabMovesThroughTabStopsInFrameOrderAndWraps) {
    FocusManager focus;
    FocusHandle a = focus.make_handle().tab_stop();
    FocusHandle not_a_stop = focus.make_handle();
    FocusHandle b = focus.make_handle().tab_stop();
    FocusHandle c = focus.make_handle().tab_stop();
    // The frame met them as c, the plain handle, a, b.
    focus.set_frame_order({c.id(), not_a_stop.id(), a.id(), b.id()});

    // With nothing focused, the first step takes the first stop, c. The next two give a and b, and
    // the fourth wraps round to c.
    std::vector<FocusId> visited;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(focus.focus_next());
        visited.push_back(*focus.focused());
    }
    EXPECT_THAT(visited, ::testing::ElementsAre(c.id(), a.id(), b.id(), c.id()));

    ASSERT_TRUE(focus.focus_previous());
    EXPECT_TRUE(b.is_focused());

    // This handle sits between c and a in the frame, yet stepping back gives b, not c: its own
    // place in the order does not count.
    not_a_stop.focus();
    ASSERT_TRUE(focus.focus_previous()) << "from a handle that is no tab stop, to the last";
    EXPECT_TRUE(b.is_focused());
}

TEST(Focus, NoTabStopsLeavesTheFocusAlone) {
    FocusManager focus;
    FocusHandle plain = focus.make_handle();
    focus.set_frame_order({plain.id()});
    plain.focus();
    EXPECT_FALSE(focus.focus_next());
    EXPECT_TRUE(plain.is_focused());
}

TEST(Focus, StopsThatLeftTheFrameAreSkipped) {
    FocusManager focus;
    FocusHandle a = focus.make_handle().tab_stop();
    FocusHandle b = focus.make_handle().tab_stop();
    focus.set_frame_order({a.id(), b.id()});
    // The second order replaces the first, so a is no longer reachable by stepping, though its
    // live handle can still take the focus directly.
    focus.set_frame_order({b.id()});
    a.focus();
    ASSERT_TRUE(focus.focus_next());
    EXPECT_TRUE(b.is_focused());
    // A lone stop wraps onto itself and the call still returns true, unlike a frame with no stops.
    ASSERT_TRUE(focus.focus_next());
    EXPECT_TRUE(b.is_focused());
}

TEST(Focus, NotifiesFocusAndBlurAfterTheChange) {
    FocusManager focus;
    FocusHandle a = focus.make_handle();
    FocusHandle b = focus.make_handle();
    std::vector<std::string> seen;
    auto on_a = focus.subscribe(a, [&](FocusChange change) {
        // Asking b from inside a's callback shows that the focus has already moved when the blur
        // is told.
        seen.push_back(std::string(change == FocusChange::Focused ? "a focused" : "a blurred") +
                       (b.is_focused() ? " (b has it)" : ""));
    });
    auto on_b = focus.subscribe(b, [&](FocusChange change) {
        seen.push_back(change == FocusChange::Focused ? "b focused" : "b blurred");
    });
    a.focus();
    a.focus();  // already focused: nothing to tell
    b.focus();
    focus.blur();
    EXPECT_THAT(seen, ::testing::ElementsAre("a focused", "a blurred (b has it)", "b focused", "b blurred"));

    // Destroying the moved subscription at the end of its scope ends the notices to a's callback.
    seen.clear();
    { auto dropped = std::move(on_a); }
    a.focus();
    EXPECT_TRUE(seen.empty());
}

TEST(Focus, WatchersHearEveryChange) {
    FocusManager focus;
    FocusHandle a = focus.make_handle();
    FocusHandle b = focus.make_handle();
    int changes = 0;
    auto watching = focus.on_change([&] { ++changes; });
    a.focus();
    b.focus();
    b.focus();
    focus.blur();
    EXPECT_EQ(changes, 3);
}

TEST(Focus, DroppingTheFocusedHandleLosesTheFocus) {
    FocusManager focus;
    std::optional<FocusHandle> a = focus.make_handle();
    a->focus();
    ASSERT_TRUE(focus.focused().has_value());
    a.reset();
    EXPECT_FALSE(focus.focused().has_value());
}

TEST(Focus, HandlesOutliveTheirManagerHarmlessly) {
    // Declared outside the inner scope so that both are destroyed after the manager.
    std::optional<FocusHandle> a;
    FocusSubscription subscription;
    {
        FocusManager focus;
        a = focus.make_handle();
        subscription = focus.subscribe(*a, [](FocusChange) {});
    }
    a->focus();
    EXPECT_FALSE(a->is_focused());
}

}  // namespace
}  // namespace tolvane_board::ui

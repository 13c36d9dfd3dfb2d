#include "widgets/semantics.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/element.hpp"
#include "ui/test_driver.hpp"
#include "widgets/spared_rows.hpp"

namespace {

using tolvane_board::semantics::begin_frame;
using tolvane_board::semantics::NodeRole;
using tolvane_board::semantics::nodes;
using tolvane_board::semantics::on_press;
namespace ui = tolvane_board::ui;

ui::Div box(ui::ElementId id, float width) {
    return ui::div().id(std::move(id)).width(ui::px(width)).height(ui::px(20));
}

TEST(Semantics, ADuplicateIdKeepsTheFirstPlaceWithTheLaterNodeAndBothHandlersStillRun) {
    ui::TestDriver driver;
    int first = 0, second = 0, other = 0;
    driver.show([&](ui::Window&) -> ui::AnyElement {
        begin_frame();
        return ui::div()
            .id("root")
            .flex_col()
            .child(on_press(box("copy", 100), NodeRole::Button, "Copy the line",
                            [&](const ui::ClickEvent&, ui::Window&) { ++first; }))
            .child(on_press(box("close", 100), NodeRole::Button, "Close",
                            [&](const ui::ClickEvent&, ui::Window&) { ++other; }))
            .child(
                ui::div().id("again").child(on_press(box("copy", 100), NodeRole::MenuItem, "Copy all",
                                                     [&](const ui::ClickEvent&, ui::Window&) { ++second; })));
    });
    const auto& table = nodes();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].id, "copy");
    EXPECT_EQ(table[0].label, "Copy all");
    EXPECT_EQ(table[0].role, NodeRole::MenuItem);
    EXPECT_EQ(table[1].id, "close");

    // The node's handler is the later element's.
    (*table[0].handler)(ui::ClickEvent{}, driver.window());
    EXPECT_EQ(second, 1);
    EXPECT_EQ(first, 0);

    // Each element still calls its own handler, once per press.
    ASSERT_TRUE(driver.press("root/copy"));
    EXPECT_EQ(first, 1);
    ASSERT_TRUE(driver.press("root/again/copy"));
    EXPECT_EQ(second, 2);
    EXPECT_EQ(other, 0);
}

TEST(Semantics, TheTableHoldsOnlyTheLastFrame) {
    ui::TestDriver driver;
    bool with_buttons = true;
    driver.show([&](ui::Window&) -> ui::AnyElement {
        begin_frame();
        auto root = ui::div().id("root");
        if (with_buttons)
            std::move(root).child(on_press(box("project", 60).id("project", 3), NodeRole::Link, "Shop",
                                           [](const ui::ClickEvent&, ui::Window&) {}));
        return root;
    });
    ASSERT_EQ(nodes().size(), 1u);
    EXPECT_EQ(nodes()[0].id, "project-3");
    EXPECT_EQ(nodes()[0].role, NodeRole::Link);
    ASSERT_TRUE(driver.node("project-3").has_value());
    EXPECT_EQ(driver.node("project-3")->label, "Shop");
    EXPECT_EQ(driver.node("project-3")->role, "Link");

    // A frame without presses leaves the table empty, and the old handler is let go.
    std::weak_ptr<const tolvane_board::semantics::PressHandler> old = nodes()[0].handler;
    with_buttons = false;
    driver.window().refresh();
    driver.settle();
    EXPECT_TRUE(nodes().empty());
    EXPECT_TRUE(old.expired());
}

TEST(Semantics, LabelsOfEveryKindMakeEqualNodes) {
    begin_frame();
    auto shared = std::make_shared<const std::string>("New task");
    (void)on_press(box("a", 10), NodeRole::Button, shared, [](const ui::ClickEvent&, ui::Window&) {});
    (void)on_press(box("b", 10), NodeRole::Button, "New task", [](const ui::ClickEvent&, ui::Window&) {});
    (void)on_press(box("c", 10), NodeRole::Button, std::string("New task"),
                   [](const ui::ClickEvent&, ui::Window&) {});
    ASSERT_EQ(nodes().size(), 3u);
    for (const auto& node : nodes()) {
        EXPECT_EQ(node.label, "New task");
        EXPECT_EQ(node.role, NodeRole::Button);
    }
    // An element without an id is recorded with the empty id.
    (void)on_press(ui::div(), NodeRole::Toggle, "Required", [](const ui::ClickEvent&, ui::Window&) {});
    EXPECT_EQ(nodes().back().id, "");
    begin_frame();
}

// Frames of rows 0..n, each frame showing some of them, each row built from a version number; `built`
// the rows a frame builds. Every shown row's press is listed and pressable, by its box and by the table,
// and runs what the row's last build gave it, never what an earlier build did.
struct RowsFrame {
    const char* what;
    std::vector<std::size_t> shown;
    std::vector<int> versions;
    bool same_place;
    std::vector<std::size_t> built;  // the rows this frame builds
    // Of rows kept with room for spare ones: how many are spare, and how many wait to be freed.
    std::size_t spared = 0, retired = 0;
};

template <class Rows>
void check_frames(Rows& kept, const std::vector<RowsFrame>& cases) {
    ui::TestDriver driver;
    const RowsFrame* now = nullptr;
    std::vector<std::size_t> built;
    std::vector<std::pair<std::size_t, int>> pressed;  // row, version
    driver.show([&](ui::Window&) -> ui::AnyElement {
        begin_frame();
        auto root = ui::div().id("root").flex_col();
        if (!now) return root;
        auto frame = kept.frame(now->same_place);
        for (std::size_t i : now->shown) {
            const int version = now->versions[i];
            auto row = frame.row(
                i, [&](int was) { return was == version; },
                [&] {
                    built.push_back(i);
                    auto made = ui::div().id("row", i).child(
                        on_press(box(ui::ElementId("press", i), 40), NodeRole::Button, "Row",
                                 [&pressed, i, version](const ui::ClickEvent&, ui::Window&) {
                                     pressed.emplace_back(i, version);
                                 }));
                    return std::pair{std::move(made), version};
                });
            std::move(root).child(ui::Kept(std::move(row)));
        }
        return root;
    });
    for (const RowsFrame& c : cases) {
        SCOPED_TRACE(c.what);
        now = &c;
        built.clear();
        pressed.clear();
        driver.window().refresh();
        driver.settle();
        EXPECT_EQ(built, c.built);
        if constexpr (requires { kept.spared(); }) {
            EXPECT_EQ(kept.spared(), c.spared);
            EXPECT_EQ(kept.retired(), c.retired);
        }
        std::vector<std::string> listed;
        for (const auto& node : nodes()) listed.push_back(node.id);
        std::vector<std::string> expected;
        for (std::size_t i : c.shown) expected.push_back("press-" + std::to_string(i));
        EXPECT_EQ(listed, expected);
        ASSERT_EQ(kept.rows().size(), c.shown.size());
        for (std::size_t k = 0; k < c.shown.size(); ++k) {
            EXPECT_EQ(kept.rows()[k].index, c.shown[k]);
            EXPECT_EQ(kept.rows()[k].from, c.versions[c.shown[k]]);
        }
        for (std::size_t i : c.shown) {
            ASSERT_TRUE(driver.press("root/row-" + std::to_string(i) + "/press-" + std::to_string(i)));
            ASSERT_TRUE(driver.node("press-" + std::to_string(i)).has_value());
        }
        for (const auto& node : nodes()) (*node.handler)(ui::ClickEvent{}, driver.window());
        std::vector<std::pair<std::size_t, int>> expected_presses;
        for (int round = 0; round < 2; ++round)
            for (std::size_t i : c.shown) expected_presses.emplace_back(i, c.versions[i]);
        EXPECT_EQ(pressed, expected_presses);
    }
}

TEST(Semantics, BuiltRowsShowAgainTheRowsBuiltFromTheSameWithTheirPresses) {
    const std::vector<RowsFrame> cases = {
        {"the first frame builds what it shows", {0, 1, 2}, {0, 0, 0, 0}, true, {0, 1, 2}},
        {"the same rows again are all kept", {0, 1, 2}, {0, 0, 0, 0}, true, {}},
        {"a changed row is built again", {0, 1, 2}, {0, 5, 0, 0}, true, {1}},
        {"a row skipped over is let go", {0, 2, 3}, {0, 5, 0, 0}, true, {3}},
        {"a row asked for again after a gap is built", {0, 1, 2, 3}, {0, 5, 0, 0}, true, {1}},
        {"rows in another place are all built", {1, 3}, {0, 5, 0, 0}, false, {1, 3}},
    };
    tolvane_board::semantics::BuiltRows<int> kept;
    check_frames(kept, cases);
}

// With room for two spare rows: the last two let go (of those let go together, the nearest the rows shown)
// show again while built from the same, also where the last frame built the row from other things; an
// older one is built again, and rows in another place are all built again.
TEST(Semantics, SparedRowsShowAgainTheLatestLetGo) {
    const std::vector<int> same(5, 0), changed = {0, 0, 7, 0, 0}, again = {0, 0, 5, 0, 0};
    const std::vector<RowsFrame> cases = {
        {"the first frame builds what it shows", {0, 1, 2}, same, true, {0, 1, 2}},
        {"rows let go: the oldest past the room waits to be freed", {3, 4}, same, true, {3, 4}, 2, 1},
        {"the spare ones show again as they were", {1, 2}, same, true, {}, 2, 0},
        {"one let go past the room and one changed are built again", {0, 1, 2}, changed, true, {0, 2}, 2, 1},
        {"a row built from the same as its spare build shows that again", {2, 3}, same, true, {}, 2, 1},
        {"a row built from other things than both its builds is built again", {2}, again, true, {2}, 2, 2},
        {"rows in another place are all built", {3, 4}, again, false, {3, 4}, 0, 3},
    };
    tolvane_board::semantics::SparedRows<int> kept(2);
    check_frames(kept, cases);
}

// Rows let go together wait to be spared a slice a frame. A reader who scrolls far and back while they wait
// sees each row as built from what it is asked with (never an earlier build of it), the rows let go near
// those shown come back without being built again, and neither the spare rows nor those waiting grow past
// the room.
TEST(Semantics, SparedRowsWaitingToBeSparedShowAsTheyAreAskedFor) {
    using Rows = tolvane_board::semantics::SparedRows<int>;
    constexpr std::size_t ROOM = 100, COUNT = 600, BLOCK = 150;
    Rows kept(ROOM);
    std::vector<int> versions(COUNT, 0);
    std::map<const ui::Element*, std::pair<std::size_t, int>> made;  // what each element was built from
    struct Shown {
        const char* name;
        std::size_t first, count;
        std::optional<std::size_t> changed;  // a row whose content changes before the frame
        std::optional<std::size_t> builds;   // how many rows the frame builds, where it is known
    };
    const std::vector<Shown> frames = {
        {"all the rows, to measure them", 0, COUNT, std::nullopt, std::nullopt},
        {"far down: the rest let go", 350, 10, std::nullopt, 0},
        {"back near, one changed", 340, 10, 345, 1},
        {"the other side, let go a frame before", 360, 10, std::nullopt, 0},
        {"the top: put by at once as the farthest", 0, 10, std::nullopt, 10},
        {"near the top, one changed", 5, 10, 8, std::nullopt},
        {"a block past the room", 0, BLOCK, std::nullopt, std::nullopt},
        {"the next: the first let go", BLOCK, BLOCK, std::nullopt, std::nullopt},
        {"the next while many wait", 2 * BLOCK, BLOCK, std::nullopt, std::nullopt},
        {"the next while more wait", 3 * BLOCK, BLOCK, std::nullopt, std::nullopt},
    };
    for (int round = 0; round < 3; ++round) {
        for (const Shown& f : frames) {
            SCOPED_TRACE(testing::Message() << "round " << round << ": " << f.name);
            if (f.changed) ++versions[*f.changed];
            std::size_t builds = 0;
            begin_frame();
            {
                auto frame = kept.frame(true);
                for (std::size_t i = f.first; i < f.first + f.count; ++i) {
                    const int version = versions[i];
                    const std::size_t before = builds;
                    auto element = frame.row(
                        i, [&](int was) { return was == version; },
                        [&] {
                            ++builds;
                            return std::pair{ui::div(), version};
                        });
                    if (builds > before) made[element.get()] = {i, version};
                    ASSERT_EQ(made.at(element.get()), std::pair(i, version)) << "row " << i;
                }
            }
            if (f.builds) {
                EXPECT_EQ(builds, *f.builds);
            }
            EXPECT_LE(kept.spared(), ROOM);
            EXPECT_LE(kept.waiting(), ROOM);
        }
        // Frames showing none of them: those waiting are all spared or freed within a few.
        for (std::size_t n = 0; n <= ROOM / Rows::SPARED_A_FRAME + 1; ++n) {
            begin_frame();
            auto frame = kept.frame(true);
        }
        EXPECT_EQ(kept.waiting(), 0u);
        EXPECT_LE(kept.spared(), ROOM);
    }
}

// Of many rows let go at once, those past the spare room are freed a few a frame.
TEST(Semantics, SparedRowsPastTheirRoomAreFreedAFewAFrame) {
    using Rows = tolvane_board::semantics::SparedRows<int>;
    Rows kept(4);
    begin_frame();
    std::vector<std::weak_ptr<ui::Element>> made;
    {
        auto frame = kept.frame(true);
        for (std::size_t i = 0; i < 100; ++i)
            made.push_back(frame.row(
                i, [](int) { return true; },
                [] {
                    return std::pair{ui::div(), 0};
                }));
    }
    auto alive = [&] { return std::ranges::count_if(made, [](const auto& w) { return !w.expired(); }); };
    EXPECT_EQ(alive(), 100);
    std::size_t frames = 0;
    for (std::size_t left = 100; left > 4; ++frames) {
        // Each frame shows none of them.
        { auto frame = kept.frame(true); }
        const std::size_t freed = frames == 0 ? 0 : std::min(Rows::FREED_A_FRAME, left - 4);
        left -= freed;
        ASSERT_EQ(static_cast<std::size_t>(alive()), left) << "frame " << frames;
        ASSERT_EQ(kept.spared(), 4u);
        ASSERT_LT(frames, 100u);
    }
    EXPECT_EQ(kept.retired(), 0u);

    // A great many let go at once: a small part of them goes in each frame, and all go in well under the
    // 250 frames sixteen a frame would take.
    {
        auto frame = kept.frame(true);
        for (std::size_t i = 0; i < 4000; ++i)
            (void)frame.row(
                i, [](int) { return false; },
                [] {
                    return std::pair{ui::div(), 0};
                });
    }
    { auto frame = kept.frame(true); }
    const std::size_t waiting = kept.retired();
    EXPECT_GE(waiting, 4000u - 4u);
    { auto frame = kept.frame(true); }
    EXPECT_GT(kept.retired(), waiting - waiting / 10);
    EXPECT_LT(kept.retired(), waiting);
    for (int i = 0; i < 150 && kept.retired() > 0; ++i) {
        auto frame = kept.frame(true);
    }
    EXPECT_EQ(kept.retired(), 0u);
}

}  // namespace

// The design viewer and the design beside what was built, on a board over a real store: designs drawn
// as real PNG files in the task's designs folder, states picked and notes written through the test
// driver, and the pure parts (change badges, region fractions) as tables.

#include "design_view/design_view.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "board/board_fixture.hpp"
#include "board/viewers.hpp"
#include "engine/designs.hpp"
#include "support/pictures.hpp"
#include "ui/codec.hpp"

namespace board_test {
namespace {

namespace fs = std::filesystem;
namespace ui = tolvane_board::ui;
namespace models = tolvane::models;
namespace notes = tolvane_board::notes;
namespace jobs = tolvane::engine::jobs;
namespace codec = tolvane_board::ui::codec;
namespace dv = tolvane_board::design_view;
namespace dc = tolvane_board::design_changes;

// A board over a store holding one project and one task. A test calls plan() first, which draws
// the files and saves the task, and then loaded(), which opens the board on it. Anything else the
// store should hold, such as a presented screenshot, is saved between the two.
class DesignViewing : public BoardFixture {
  protected:
    Project project;
    Task task;

    void SetUp() override {
        BoardFixture::SetUp();
        project = save_project("shop");
        task = save_task(project, "Add a cart");
        // Set in memory only; the save at the end of plan() is what stores it.
        task.stage = TaskStage::Building;
    }
    // Design 1 "Cart" with states empty (drawn in every round up to `round`) and full (not drawn); design 2
    // "Pay", one state drawn, built to demonstration 1.
    void plan(std::uint32_t round = 1) {
        models::Plan plan;
        plan.summary = "A cart";
        plan.demonstrations = {"The cart holds what was added"};
        models::Design cart;
        cart.title = "Cart";
        cart.folder = "cart";
        cart.note = "Roomy";
        cart.states = {models::DesignState{"empty", "index.html"}, models::DesignState{"full", "full.html"}};
        cart.round = round;
        models::Design pay;
        pay.title = "Pay";
        pay.folder = "pay";
        pay.states = {models::DesignState{"form", "index.html"}};
        pay.demonstration = 1;
        auto dir = store->designs_dir(project.id, task.id);
        // A drawing's path depends on its design's round, so each round is drawn through a copy
        // carrying that round. With round = 2, state 1 gets a drawing for rounds 1 and 2, which
        // gives Compare an earlier one to show. State 2 is never drawn.
        for (std::uint32_t r = 1; r <= round; ++r) {
            auto at = cart;
            at.round = r;
            draw(tolvane::designs::rendering_path(dir, at, 1, at.widths().front()), 0xd0);
        }
        draw(tolvane::designs::rendering_path(dir, pay, 1, pay.widths().front()), 0x40);
        plan.designs = {cart, pay};
        task.plan = std::move(plan);
        save(task);
    }
    // Each drawing is 200 x 100, the width the note test expects while selecting. The stream is a
    // temporary, closed at the end of its statement, so the file is complete on return.
    static void draw(const fs::path& file, std::uint8_t red) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << solid_png(red, 200, 100);
    }
    // Waits twice: for the board's first snapshot, then, with the task selected, for a snapshot
    // that has the task's detail. The checks are EXPECTs because ASSERT can't be used in a
    // function that returns a value, so a failed wait is reported and the code runs on.
    Board& loaded() {
        auto& b = open();
        EXPECT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
        board->update([&](Board& b, ui::Context<Board>& cx) { b.select_task(task.id, cx); });
        EXPECT_TRUE(tick_until([&] { return state().snapshot && state().snapshot->detail; }));
        EXPECT_TRUE(state().snapshot->detail->plan.has_value());
        return state();
    }
    // Changes the board and then settles the driver, so that the next look at the window sees the
    // result of the change.
    template <class F>
    void with(F f) {
        board->update([&](Board& b, ui::Context<Board>& cx) { f(b, cx); });
        driver->settle();
    }
    // Replaces the composer's whole text without key presses. A composer must be open, since it is
    // dereferenced unchecked.
    void type(std::string text) {
        state().composer->input.update(
            [&](tolvane_board::input::TextInput& i, ui::Context<tolvane_board::input::TextInput>& cx) {
                i.set_text(text, cx);
            });
        driver->settle();
    }
    std::vector<std::string> told() {
        std::vector<std::string> out;
        for (const auto& n : state().notices.notices) out.push_back(n.text);
        return out;
    }
    // An empty list while the task has no notes, which the test of refused drawings relies on.
    std::vector<tolvane_board::feedback_draft::DraftNote>& drafts() { return state().drafts[task.id]; }
};

// Designs are counted from 1 and their states from 0: show_design(1) opens "Cart", and its tab 1
// is the state "full". The board remembers the picked state under the task's id and the design's
// number.
TEST_F(DesignViewing, StatesArePickedByTheirTabsAndAnIndexPastTheEndShowsTheFirst) {
    plan();
    auto& b = loaded();
    with([](Board& b, auto& cx) { b.show_design(1, cx); });
    ASSERT_TRUE(driver->window().find("design-view"));
    EXPECT_TRUE(driver->node("design-view-state-0"));
    EXPECT_TRUE(driver->node("note-design"));
    ASSERT_TRUE(driver->press("design-view-state-1"));
    EXPECT_EQ(b.design_states.at({task.id, 1}), 1u);
    EXPECT_FALSE(driver->node("note-design")) << "an undrawn state takes no note";
    EXPECT_FALSE(dv::design_shown(tolvane_board::board::design_view_shown(b, *b.snapshot->detail),
                                  *b.snapshot->detail, 1)
                     .has_value());

    // A remembered index past the states shows the first and is kept.
    with([&](Board& b, auto& cx) {
        // Written straight into the board's map, not through a tab, so the board has to be
        // notified to draw again.
        b.design_states[{task.id, 1}] = 7;
        cx.notify();
    });
    // The fallback is made when the state is read: 7 is past the two states and gives 0, while the
    // map still holds 7 below.
    EXPECT_EQ(dv::chosen_state(tolvane_board::board::design_view_shown(b, *b.snapshot->detail),
                               *b.snapshot->detail, 1),
              0u);
    EXPECT_TRUE(driver->node("note-design"));
    EXPECT_EQ(b.design_states.at({task.id, 1}), 7u);

    // One state: no tabs. Round 1: no Compare, whatever the board's flag says.
    with([](Board& b, auto& cx) {
        b.design_compare = true;
        b.show_design(2, cx);
    });
    EXPECT_FALSE(driver->node("design-view-state-0"));
    EXPECT_FALSE(driver->node("design-compare"));
    EXPECT_FALSE(driver->window().find("design-earlier"));
    ASSERT_TRUE(driver->press("close-design"));
    EXPECT_FALSE(b.shown_design.has_value());
}

TEST_F(DesignViewing, CompareIsOneFlagForTheWholeBoard) {
    // Two rounds, both drawn, so the shown state has an earlier drawing to compare with.
    plan(2);
    auto& b = loaded();
    with([](Board& b, auto& cx) { b.show_design(1, cx); });
    ASSERT_TRUE(driver->node("design-compare"));
    EXPECT_FALSE(driver->window().find("design-earlier"));
    ASSERT_TRUE(driver->press("design-compare"));
    EXPECT_TRUE(b.design_compare);
    EXPECT_TRUE(driver->window().find("design-earlier"));
    EXPECT_TRUE(driver->window().find("design-current"));
    // Another task's design viewer would find it on too: the flag is the board's, not the design's.
    with([](Board& b, auto& cx) {
        // Drops the viewer and opens it anew. The flag survives because it is kept apart from the
        // design being shown.
        b.shown_design.reset();
        b.show_design(1, cx);
    });
    EXPECT_TRUE(driver->window().find("design-earlier"));
    ASSERT_TRUE(driver->press("design-compare"));
    EXPECT_FALSE(b.design_compare);
}

TEST_F(DesignViewing, ANoteOnADesignCarriesItsDrawingWholeOrCutAndIsListedUnderItsState) {
    plan();
    auto& b = loaded();
    with([](Board& b, auto& cx) { b.show_design(1, cx); });
    ASSERT_TRUE(driver->press("note-design"));
    ASSERT_TRUE(b.composer.has_value());
    const auto* on = std::get_if<notes::DesignTarget>(&b.composer->target.value);
    ASSERT_NE(on, nullptr);
    EXPECT_EQ(on->shown.title, "Cart");
    EXPECT_EQ(on->shown.state, "empty");
    EXPECT_EQ(on->shown.design, 1u);
    // Starting a note also starts a selection on the drawing, in the picture's own pixels: 200 is
    // the width that draw() writes.
    ASSERT_TRUE(b.selecting.has_value());
    EXPECT_EQ(b.selecting->width, 200u);
    EXPECT_FALSE(driver->node("note-design"));
    type("Roomier");
    ASSERT_TRUE(driver->press("add-note"));
    ASSERT_EQ(drafts().size(), 1u);
    const auto* whole = drafts()[0].note.get_if<jobs::DesignNote>();
    ASSERT_NE(whole, nullptr);
    // The path comes from the snapshot: the first drawing of the first state, which plan() wrote.
    // Comparing whole files shows that the picture isn't encoded again on its way into the note.
    std::ifstream file(on ? b.snapshot->detail->plan->designs[0].states[0].drawings[0].path : fs::path(),
                       std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), {});
    EXPECT_EQ(whole->png, bytes) << "unmarked, the drawing as stored";
    EXPECT_EQ(whole->text, "Roomier");
    EXPECT_FALSE(drafts()[0].thumbnail.has_value());
    EXPECT_TRUE(driver->window().find("design-draft-note-0"));

    // Marked: the cut.
    ASSERT_TRUE(driver->press("note-design"));
    // Set directly in place of a drag, and only after the press, which is what makes the
    // selection. The region is 50 wide, so the picture cut from the drawing must be 50 wide too.
    b.selecting->region = notes::Region{10, 10, 50, 40};
    type("This corner");
    ASSERT_TRUE(driver->press("add-note"));
    ASSERT_EQ(drafts().size(), 2u);
    const auto* cut = drafts()[1].note.get_if<jobs::DesignNote>();
    ASSERT_NE(cut, nullptr);
    auto size =
        codec::dimensions(std::span(reinterpret_cast<const std::uint8_t*>(cut->png.data()), cut->png.size()));
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(size->width, 50u);
    EXPECT_TRUE(drafts()[1].thumbnail.has_value());

    // Another state lists none of them.
    ASSERT_TRUE(driver->press("design-view-state-1"));
    EXPECT_FALSE(driver->window().find("design-draft-note-0"));
}

// Starting the note succeeds for each bad drawing; the refusal comes when the note is added, as a
// notice. The composer then stays open with no draft made.
TEST_F(DesignViewing, ADrawingOutsideTheTasksDesignsOrNotAPngIsRefused) {
    plan();
    auto& b = loaded();
    // A good PNG of the usual size, so that only its place can be the reason for refusing it.
    auto outside = dir.path() / "elsewhere.png";
    std::ofstream(outside, std::ios::binary) << solid_png(0x80, 200, 100);
    // The opposite case: in the right folder and named as a PNG, but with other contents.
    auto inside_text = store->designs_dir(project.id, task.id) / "cart" / "notes.png";
    fs::create_directories(inside_text.parent_path());
    std::ofstream(inside_text) << "not a picture";
    // The second path begins with the designs folder and climbs out through "..", so comparing the
    // path's beginning as text would let it pass. For the missing file only the common start of
    // the notice is checked, not the words after it.
    struct Case {
        fs::path drawing;
        std::string reason;
    } cases[] = {
        {outside, "lies outside the task's designs"},
        {store->designs_dir(project.id, task.id) / ".." / ".." / "elsewhere.png",
         "lies outside the task's designs"},
        {inside_text, "can't read the PNG"},
        {store->designs_dir(project.id, task.id) / "gone.png", "the design's drawing can't be read: "},
    };
    with([](Board& b, auto& cx) { b.show_design(1, cx); });
    for (const auto& c : cases) {
        // Made by hand, because the viewer would offer only the drawing from the snapshot.
        notes::DesignShown shown{"Cart", "empty", c.drawing, "http://x/", 1, 1};
        with([&](Board& b, auto& cx) {
            b.start_note({notes::DesignTarget{shown}}, false, driver->window(), cx);
        });
        type("Roomier");
        with([](Board& b, auto& cx) { b.add_note(cx); });
        EXPECT_THAT(told().back(), ::testing::StartsWith("the design's drawing can't be read: "))
            << c.drawing;
        EXPECT_THAT(told().back(), ::testing::HasSubstr(c.reason)) << c.drawing;
        EXPECT_TRUE(b.composer.has_value()) << "the composer stays";
        EXPECT_TRUE(drafts().empty());
    }
}

TEST_F(DesignViewing, TheBuiltViewSwitchesToTheOverlayForItsOwnDemonstrationOnly) {
    plan();
    {
        // The name is declared outside the inner block so that it outlives the writer, which is
        // let go before save(task) runs.
        std::expected<std::string, tolvane::persistence::store::StoreError> name;
        {
            auto writer = store->writer();
            ASSERT_TRUE(writer.has_value());
            name = (*writer)->save_screenshot(project.id, task.id, solid_png(0x90, 200, 300));
        }
        ASSERT_TRUE(name.has_value());
        // The screenshot is presented for demonstration 1, the one that "Pay", the second design,
        // is built to. The built view goes by the demonstration's number: show_built(1) and the
        // overlay's key {task, 1} both mean demonstration 1, not design 1.
        task.presented.push_back(
            models::PresentedScreenshot{{*name, "http://127.0.0.1:3000/pay"}, "Pay", 1, {}, {}, now_utc()});
        task.plan->designs[1].demonstration = 1;
        save(task);
    }
    auto& b = loaded();
    with([](Board& b, auto& cx) { b.show_built(1, cx); });
    ASSERT_TRUE(driver->window().find("built-view"));
    EXPECT_TRUE(driver->window().find("design-side-by-side"));
    ASSERT_TRUE(driver->press("design-overlay-1"));
    EXPECT_TRUE(b.design_overlays.contains({task.id, 1}));
    EXPECT_FALSE(b.design_overlays.contains({task.id, 2}));
    EXPECT_TRUE(driver->window().find("design-overlay"));
    EXPECT_FALSE(driver->window().find("design-side-by-side"));
    // The same button turns the overlay off again.
    ASSERT_TRUE(driver->press("design-overlay-1"));
    EXPECT_TRUE(driver->window().find("design-side-by-side"));

    // A demonstration no design is built to: an empty title and "Nothing has been presented for it yet".
    with([](Board& b, auto& cx) { b.show_built(3, cx); });
    // The plan has no design for demonstration 3, so built_to gives nothing, yet the view opens
    // with its overlay button and can be closed.
    EXPECT_FALSE(
        dv::built_to(tolvane_board::board::design_view_shown(b, *b.snapshot->detail), *b.snapshot->detail, 3)
            .has_value());
    EXPECT_TRUE(driver->node("design-overlay-3"));
    ASSERT_TRUE(driver->press("close-built"));
    EXPECT_FALSE(b.shown_design.has_value());
}

// Just one region is counted in words. Three regions, and also an empty list of them, read
// "Changed", while no comparison and an equal picture both give no badge.
TEST(DesignDrawing, ChangeBadgesReadTheirRegions) {
    struct Case {
        std::optional<dc::Changes> changes;
        std::optional<std::string> badge;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {dc::Same{}, std::nullopt},
        {dc::Regions{{{1, 2, 3, 4}}}, "1 change"},
        {dc::Regions{{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 9, 9, 9}}}, "Changed"},
        {dc::Regions{}, "Changed"},
        {dc::Redrawn{}, "Redrawn"},
    };
    for (const auto& c : cases) EXPECT_EQ(dv::change_badge(c.changes), c.badge);
}

// Regions are in pixels and the results are shares of the drawing: 100 of 1000 across is 0.1, and
// 40 of 500 down is 0.08. A region from 900 that is 500 wide keeps only the 100 pixels left before
// the edge, so 0.1. One that starts past the edge gives nothing, and sizes near the 32-bit limit
// are cut to the whole drawing.
TEST(DesignDrawing, RegionsAreFractionsOfTheDrawingCutToIt) {
    struct Case {
        dc::Rect rect;
        std::uint32_t w, h;
        std::optional<dv::Fractions> want;
    } cases[] = {
        {{100, 50, 200, 40}, 1000, 500, dv::Fractions{0.1f, 0.1f, 0.2f, 0.08f}},
        {{900, 0, 500, 100}, 1000, 500, dv::Fractions{0.9f, 0, 0.1f, 0.2f}},
        {{2000, 0, 10, 10}, 1000, 500, std::nullopt},
        {{0, 0, 4000000000u, 4000000000u}, 1000, 500, dv::Fractions{0, 0, 1, 1}},
        {{0, 0, 10, 1}, 10, 0, dv::Fractions{0, 0, 1, 1}},  // a height of 0 counts as 1
    };
    for (const auto& c : cases) {
        auto got = dv::fractions(c.rect, c.w, c.h);
        // Has to stop the test on a mismatch, since the lines below read both values. Where both
        // are absent there is nothing more to compare.
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (!got) continue;
        // The expected fractions are floats such as 0.1f, which have no exact binary form, so they
        // are compared within a small tolerance.
        EXPECT_NEAR(got->left, c.want->left, 1e-6);
        EXPECT_NEAR(got->top, c.want->top, 1e-6);
        EXPECT_NEAR(got->width, c.want->width, 1e-6);
        EXPECT_NEAR(got->height, c.want->height, 1e-6);
    }
}

}  // namespace
}  // namespace board_test

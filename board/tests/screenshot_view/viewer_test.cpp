// The screenshot viewer on a board over a real store: presented screenshots as real PNG files, a note
// started with its button, a region dragged on the picture with the pointer, and the note added into the
// task's batch with the picture cut from the file.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

#include "board/board_fixture.hpp"
#include "notes/composer.hpp"
#include "support/pictures.hpp"
#include "ui/codec.hpp"

namespace board_test {
namespace {

namespace ui = tolvane_board::ui;
namespace models = tolvane::models;
namespace notes = tolvane_board::notes;
namespace jobs = tolvane::engine::jobs;
namespace codec = tolvane_board::ui::codec;

class Viewer : public BoardFixture {
  protected:
    Project project;
    Task task;

    void SetUp() override {
        BoardFixture::SetUp();
        project = save_project("shop");
        task = save_task(project, "Add a cart");
        task.stage = TaskStage::Building;
        save(task);
    }
    void present(std::uint8_t red, std::string url = "http://127.0.0.1:3000/cart") {
        std::expected<std::string, tolvane::persistence::store::StoreError> name;
        {
            auto writer = store->writer();
            ASSERT_TRUE(writer.has_value());
            name = (*writer)->save_screenshot(project.id, task.id, solid_png(red, 320, 200));
        }
        ASSERT_TRUE(name.has_value());
        task.presented.push_back(models::PresentedScreenshot{
            {*name, std::move(url)}, "The **cart**", std::nullopt, {}, {}, now_utc()});
        save(task);
    }
    Board& loaded() {
        auto& b = open();
        EXPECT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
        board->update([&](Board& b, ui::Context<Board>& cx) { b.select_task(task.id, cx); });
        EXPECT_TRUE(tick_until([&] { return state().snapshot && state().snapshot->detail; }));
        EXPECT_TRUE(state().snapshot->detail->takes_feedback);
        return state();
    }
    template <class F>
    void with(F f) {
        board->update([&](Board& b, ui::Context<Board>& cx) { f(b, cx); });
        driver->settle();
    }
    void type(std::string text) {
        state().composer->input.update(
            [&](tolvane_board::input::TextInput& i, ui::Context<tolvane_board::input::TextInput>& cx) {
                i.set_text(text, cx);
            });
        driver->settle();
    }
    // A window point over picture pixel (x, y), through the fit the viewer draws with.
    ui::Point over(float x, float y) {
        auto box = driver->window().bounds_of("selecting-bounds");
        EXPECT_TRUE(box.has_value());
        if (!box) return {};
        const auto& s = *state().selecting;
        auto fit = tolvane_board::screenshot_view::Fit::contain(box->size, float(s.width), float(s.height));
        return {box->left() + fit.dx + x * fit.scale, box->top() + fit.dy + y * fit.scale};
    }
    std::vector<tolvane_board::feedback_draft::DraftNote>& drafts() { return state().drafts[task.id]; }
};

TEST_F(Viewer, OneScreenshotHasNoArrowsToPressAndNoReel) {
    present(0xd0);
    loaded();
    with([](Board& b, auto& cx) { b.show_screenshot(0, cx); });
    ASSERT_TRUE(driver->window().find("screenshot-view"));
    EXPECT_FALSE(driver->node("previous-screenshot"));
    EXPECT_FALSE(driver->node("next-screenshot"));
    EXPECT_FALSE(driver->window().find("viewer-reel"));
    EXPECT_TRUE(driver->node("note-screenshot"));

    // A task that takes no notes now offers no Note.
    with([](Board& b, auto& cx) {
        b.snapshot->detail->takes_feedback = false;
        cx.notify();
    });
    EXPECT_FALSE(driver->node("note-screenshot"));
}

TEST_F(Viewer, ARegionDraggedOnThePictureIsCutIntoTheNote) {
    present(0xd0);
    present(0x40);
    auto& b = loaded();
    with([](Board& b, auto& cx) { b.show_screenshot(0, cx); });
    ASSERT_TRUE(driver->press("note-screenshot"));
    ASSERT_TRUE(b.composer.has_value());
    EXPECT_EQ(b.composer->target, (notes::NoteTarget{notes::PresentedTarget{task.presented[0].screenshot}}));
    ASSERT_TRUE(b.selecting.has_value());
    EXPECT_EQ(std::pair(b.selecting->width, b.selecting->height),
              (std::pair<std::uint32_t, std::uint32_t>{320, 200}));
    EXPECT_FALSE(driver->node("note-screenshot")) << "no Note while the composer is on it";
    ASSERT_TRUE(driver->window().find("note-composer"));
    driver->settle();  // the area's bounds come with the first frame of the selection

    auto& window = driver->window();
    window.mouse_down(over(20, 20), ui::MouseButton::Left);
    window.mouse_move(over(60, 50));
    driver->settle();
    EXPECT_TRUE(window.find("picked-region")) << "the drag shows as it goes";
    window.mouse_move(over(120, 80));
    window.mouse_up(over(120, 80), ui::MouseButton::Left);
    driver->settle();
    ASSERT_TRUE(b.selecting->region.has_value());
    EXPECT_NEAR(b.selecting->region->x, 20, 0.5);
    EXPECT_NEAR(b.selecting->region->width, 100, 0.5);
    EXPECT_NEAR(b.selecting->region->height, 60, 0.5);
    EXPECT_FALSE(b.selecting->spot.has_value());

    type("Make this one larger");
    ASSERT_TRUE(driver->press("add-note"));
    EXPECT_FALSE(b.composer || b.selecting);
    ASSERT_EQ(drafts().size(), 1u);
    const auto* note = drafts()[0].note.get_if<jobs::PreviewNote>();
    ASSERT_NE(note, nullptr) << "a marked screenshot becomes a picture note";
    EXPECT_EQ(note->url, "http://127.0.0.1:3000/cart");
    EXPECT_EQ(note->text, "Make this one larger");
    auto cut = codec::dimensions(
        std::span(reinterpret_cast<const std::uint8_t*>(note->png.data()), note->png.size()));
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->width, 100u);
    EXPECT_EQ(cut->height, 60u);
    EXPECT_TRUE(drafts()[0].thumbnail.has_value());
    EXPECT_FALSE(driver->window().find("screenshot-note-0"))
        << "a cut picture is no note on the screenshot itself";

    // Nothing marked: a note on the screenshot as a whole, listed under its caption.
    ASSERT_TRUE(driver->press("note-screenshot"));
    type("The cart looks right");
    ASSERT_TRUE(driver->press("add-note"));
    ASSERT_EQ(drafts().size(), 2u);
    EXPECT_EQ(drafts()[1].note,
              (jobs::NewNote{jobs::PresentedNote{task.presented[0].screenshot, "The cart looks right"}}));
    EXPECT_TRUE(driver->window().find("screenshot-note-0"));
    EXPECT_FALSE(driver->window().find("screenshot-note-1"));

    // The reel counts the notes on each screenshot and moves between them.
    EXPECT_TRUE(driver->node("viewer-reel-0"));
    EXPECT_TRUE(driver->window().find("viewer-reel-notes-0"));
    EXPECT_FALSE(driver->window().find("viewer-reel-notes-1"));
    ASSERT_TRUE(driver->press("viewer-reel-1"));
    EXPECT_EQ(b.shown_screenshot->index, 1u);
    EXPECT_FALSE(driver->window().find("screenshot-note-0")) << "only this screenshot's notes";
}

TEST_F(Viewer, MovingToAnotherScreenshotCancelsTheNoteAndAClickMarksASpot) {
    present(0xd0);
    present(0x40);
    auto& b = loaded();
    with([](Board& b, auto& cx) { b.show_screenshot(0, cx); });
    ASSERT_TRUE(driver->press("note-screenshot"));
    driver->settle();
    auto& window = driver->window();
    window.mouse_down(over(50, 40), ui::MouseButton::Left);
    window.mouse_up(over(52, 41), ui::MouseButton::Left);
    driver->settle();
    ASSERT_TRUE(b.selecting && b.selecting->spot);
    EXPECT_FALSE(b.selecting->region.has_value());
    EXPECT_TRUE(window.find("picked-spot"));
    // The same screenshot again keeps it; the next one cancels it.
    ASSERT_TRUE(driver->press("viewer-reel-0"));
    EXPECT_TRUE(b.composer.has_value());
    ASSERT_TRUE(driver->press("next-screenshot"));
    EXPECT_FALSE(b.composer || b.selecting);
    EXPECT_TRUE(drafts().empty());
}

TEST(NoteHeading, FollowsWhatIsMarked) {
    EXPECT_EQ(notes::picture_heading("u", true, true), "u, a region of it selected");
    EXPECT_EQ(notes::picture_heading("u", false, true), "u, a spot on it marked");
    EXPECT_EQ(notes::picture_heading("u", false, false),
              "u: drag across it to select a region, or click to mark a spot");
}

}  // namespace
}  // namespace board_test

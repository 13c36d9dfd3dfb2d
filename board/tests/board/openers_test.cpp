// The full-size viewers' openers on a board over a real store: presented screenshots and drawn designs as
// real PNG files, shown through the test driver and checked by the pixels they paint.

#include "board/openers.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <fstream>
#include <functional>
#include <thread>

#include "agent/transcript.hpp"
#include "board_fixture.hpp"
#include "design_view/design_view.hpp"
#include "engine/designs.hpp"
#include "persistence/file_store.hpp"
#include "support/git_repo.hpp"
#include "ui/render.hpp"

namespace board_test {
namespace {

namespace fs = std::filesystem;
namespace ui = tolvane_board::ui;
namespace models = tolvane::models;
using tolvane_board::board::DesignViewer;
using tolvane_board::board::ScreenshotViewer;
using tolvane_board::diff_view::DiffView;
using tolvane_board::diff_view::Row;
namespace transcript = tolvane::agent::transcript;
namespace diff = tolvane::diff;

// Each colour has one channel at 208 and the other two at 48, so two of them differ by 160 in two
// channels, far beyond what near() lets pass.
constexpr std::uint32_t RED = 0xd03030, GREEN = 0x30d030, BLUE = 0x3030d0;

// A PNG of one colour.
std::string png(std::uint32_t rgb, int width = 320, int height = 200) {
    QImage image(width, height, QImage::Format_RGB32);
    // fromRgb drops the alpha byte and takes the colour as opaque, so a constant written as
    // 0xRRGGBB works though its top byte is zero.
    image.fill(QColor::fromRgb(static_cast<QRgb>(rgb)));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer must be open for writing before the save, which fills bytes through it. PNG loses
    // nothing, so the colour read back later is the one filled in here.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Painted channels are floats from 0 to 1, so they are scaled to 0..255 and may be off by 3: for
// 0xd0, which is 208, anything from 205 to 211 passes. Alpha is not compared.
bool near(ui::Color c, std::uint32_t rgb) {
    auto close = [](float have, std::uint32_t want) { return std::abs(have * 255 - float(want)) <= 3; };
    return close(c.r, (rgb >> 16) & 0xff) && close(c.g, (rgb >> 8) & 0xff) && close(c.b, rgb & 0xff);
}

// A board over a store with one project and one task. The helpers change the fixture's own copy of
// the task and save it whole, so present() and plan_designs() can be called in either order
// without undoing each other. They are called before loaded(), so that the first detail the board
// reads already holds their work.
class Openers : public BoardFixture {
  protected:
    Project project;
    Task task;

    // The base comes first, then the project, since the task is saved under it.
    void SetUp() override {
        BoardFixture::SetUp();
        project = save_project("shop");
        task = save_task(project, "Add a cart");
    }

    // Opens the board and brings it to where the openers can work: a snapshot read, the task
    // selected, its detail loaded. The checks are EXPECT, not ASSERT, because an ASSERT returns
    // without a value and cannot stand in a function that returns one.
    Board& loaded() {
        auto& b = open();
        EXPECT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
        board->update([&](Board& b, ui::Context<Board>& cx) { b.select_task(task.id, cx); });
        // Selecting does not bring the detail at once; it comes with a later tick. Tests that go
        // straight to snapshot->detail rely on this wait.
        EXPECT_TRUE(tick_until([&] { return state().snapshot && state().snapshot->detail; }));
        return state();
    }
    // Runs f inside an update of the board and then settles the driver, so that what is looked up
    // afterwards is the window as f left it. Several openers called in one f run with no settling
    // between them.
    template <class F>
    void with(F f) {
        board->update([&](Board& b, ui::Context<Board>& cx) { f(b, cx); });
        driver->settle();
    }

    // A screenshot stored for the task and presented, for a demonstration or not.
    void present(std::uint32_t rgb, std::optional<std::uint64_t> demonstration = std::nullopt) {
        // Declared outside the block so that the name outlives the writer, which is let go at the
        // closing brace, before save(task) runs.
        std::expected<std::string, tolvane::persistence::store::StoreError> name;
        {
            auto writer = store->writer();
            // A failed ASSERT leaves only this helper; the test that called it goes on, with one
            // screenshot fewer.
            ASSERT_TRUE(writer.has_value());
            name = (*writer)->save_screenshot(project.id, task.id, png(rgb));
        }
        ASSERT_TRUE(name.has_value());
        // Added at the end, so the order of the calls gives the index that show_screenshot()
        // takes: after present(RED) and present(BLUE), 0 is red and 1 is blue.
        task.presented.push_back(models::PresentedScreenshot{
            {*name, "http://127.0.0.1:3000/cart"}, "The cart", demonstration, {}, {}, now_utc()});
        save(task);
    }
    // A plan of designs, each drawn in its first state in the colour given (none: not drawn).
    void plan_designs(
        std::vector<std::pair<std::optional<std::uint32_t>, std::optional<std::uint64_t>>> designs) {
        // Built afresh and put in place of any plan the task had, so a second call replaces the
        // designs of the first.
        models::Plan plan;
        plan.summary = "A cart";
        // The plan has this one demonstration, and the tests tie designs and screenshots to it by
        // the number 1.
        plan.demonstrations = {"The cart holds what was added"};
        for (std::size_t i = 0; i < designs.size(); ++i) {
            models::Design design;
            // Designs are counted from 1: the pair at index 0 becomes "Cart 1" in folder cart-1,
            // and show_design(1) is what shows it.
            design.title = fmt::format("Cart {}", i + 1);
            design.note = "Roomy";
            design.folder = fmt::format("cart-{}", i + 1);
            design.states = {models::DesignState{"empty", "index.html"}};
            design.demonstration = designs[i].second;
            if (designs[i].first) {
                // The design's folder and states are filled in before its path is asked for. One
                // file is written, for state 1 at the first of the design's widths; other widths
                // stay undrawn.
                auto file = tolvane::designs::rendering_path(store->designs_dir(project.id, task.id), design,
                                                             1, design.widths().front());
                fs::create_directories(file.parent_path());
                // The temporary stream closes at the end of this statement, so the PNG is complete
                // before the plan naming its design is saved. Binary mode keeps the bytes from
                // being translated as text.
                std::ofstream(file, std::ios::binary) << png(*designs[i].first);
            }
            plan.designs.push_back(std::move(design));
        }
        task.plan = std::move(plan);
        save(task);
    }

    // The colour painted at the middle of an element of the frame.
    ui::Color middle_of(std::string_view id) {
        // Rendered before the bounds are asked for, so that the box and the pixel belong to the
        // same frame. A box starting at 100 and 320 wide is sampled at 260.
        auto frame = driver->render();
        auto box = driver->window().bounds_of(id);
        EXPECT_TRUE(box.has_value()) << id;
        // A missing element has already failed the test above; the default colour lets the caller
        // go on without reading an empty box.
        if (!box) return {};
        return frame.at(box->left() + box->size.width / 2, box->top() + box->size.height / 2);
    }
    // The frame once the window's images have loaded: an image is read in the background.
    bool paints(std::string_view id, std::uint32_t rgb) {
        // Up to 200 tries with 10 ms between them, so a picture has some two seconds to load. The
        // first match ends the wait. The element itself must be there from the first try, since
        // middle_of() records a failure whenever it is not.
        for (int i = 0; i < 200; ++i) {
            driver->settle();
            if (near(middle_of(id), rgb)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

// Walks forward to the last screenshot and back to the first. The index in the viewer's state and
// the painted pixels are both checked, because the index changes at once while the picture is
// loaded behind it.
TEST_F(Openers, AScreenshotShowsItsImageAndTheArrowsGoToItsNeighbours) {
    present(RED);
    present(BLUE);
    // A reference to the live state, not a copy: what is read through it after a press is what the
    // press left.
    auto& b = loaded();
    with([](Board& b, auto& cx) { b.show_screenshot(0, cx); });
    ASSERT_TRUE(driver->window().find("screenshot-view"));
    EXPECT_TRUE(paints("screenshot-picture", RED));
    EXPECT_FALSE(driver->node("previous-screenshot")) << "nothing before the first";
    ASSERT_TRUE(driver->press("next-screenshot"));
    EXPECT_EQ(b.shown_screenshot->index, 1u);
    EXPECT_TRUE(paints("screenshot-picture", BLUE));
    EXPECT_FALSE(driver->node("next-screenshot")) << "no wrapping round past the last";
    ASSERT_TRUE(driver->press("previous-screenshot"));
    EXPECT_EQ(b.shown_screenshot->index, 0u);
    ASSERT_TRUE(driver->press("close-screenshot"));
    EXPECT_FALSE(b.shown_screenshot.has_value());
    EXPECT_FALSE(driver->window().find("screenshot-view"));
}

// One design is drawn and tied to the demonstration, the other neither. The drawn one is shown
// alone and then beside its screenshot, and the undrawn one shows what stands in place of a
// picture.
TEST_F(Openers, ADesignShowsItsDrawingAndTheBuiltViewPutsWhatWasPresentedBesideIt) {
    plan_designs({{GREEN, 1}, {std::nullopt, std::nullopt}});
    present(RED, 1);
    present(BLUE, 1);  // the later one for the same demonstration is the one compared
    auto& b = loaded();
    // Makes sure the plan has reached the snapshot, as the openers are given numbers into this
    // list.
    ASSERT_EQ(b.snapshot->detail->plan->designs.size(), 2u);

    with([](Board& b, auto& cx) { b.show_design(1, cx); });
    ASSERT_TRUE(driver->window().find("design-view"));
    EXPECT_TRUE(paints("design-view-picture", GREEN));

    // An undrawn design shows no picture.
    with([](Board& b, auto& cx) { b.show_design(2, cx); });
    driver->settle();
    // Looked at once instead of through paints(), since no image is on its way. The picture's
    // element must still be there without a drawing, or middle_of() would fail.
    EXPECT_TRUE(near(middle_of("design-view-picture"), 0x1d2026));

    // The design view and the built view share shown_design and differ in its built flag, so
    // opening one replaces the other, and closing the built view empties the same field.
    with([](Board& b, auto& cx) { b.show_built(1, cx); });
    EXPECT_FALSE(driver->window().find("design-view"));
    ASSERT_TRUE(driver->window().find("built-view"));
    // The pictures keep their proportions at half the width each, so the middle of the pair is inside both.
    auto area = driver->window().bounds_of("design-side-by-side");
    ASSERT_TRUE(area.has_value());
    // Samples at a part of the pair's width, halfway down: 0.25 is the middle of the left half and
    // 0.75 the middle of the right.
    auto at = [&](float fraction) {
        return driver->render().at(area->left() + area->size.width * fraction,
                                   area->top() + area->size.height / 2);
    };
    bool both = false;
    // The two images may arrive at different times, so the wait ends only when both colours are
    // seen in the same round.
    for (int i = 0; i < 200 && !both; ++i) {
        driver->settle();
        both = near(at(0.25f), GREEN) && near(at(0.75f), BLUE);
        if (!both) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(both) << "the design on the left, the last screenshot presented for it on the right";
    ASSERT_TRUE(driver->press("close-built"));
    EXPECT_FALSE(b.shown_design.has_value());
}

// Calls built_to() directly on hand-made designs and screenshots, with no board open. The result
// has two levels: the outer optional says whether a design was found, and built inside it whether
// a screenshot was found to set beside it.
TEST_F(Openers, BuiltToFindsTheDesignBuiltToTheDemonstrationAndItsLastScreenshot) {
    namespace dv = tolvane_board::design_view;
    namespace snap = tolvane_board::snapshot;
    auto folder = dir.path() / "shots";
    fs::create_directories(folder);
    // Both files are red but differ in size, 40 by 30 and 50 by 20, so the size in the result
    // tells which one was taken.
    std::ofstream(folder / "a.png", std::ios::binary) << png(RED, 40, 30);
    std::ofstream(folder / "b.png", std::ios::binary) << png(RED, 50, 20);
    snap::Drawing drawing{folder / "a.png", {40, 30}, 40};
    auto design = [&](bool built, std::optional<std::uint64_t> demo, bool drawn) {
        snap::DesignView view;
        view.title = "d";
        view.built = built;
        view.demonstration = demo;
        // An undrawn design still has its state, but with an empty list of drawings.
        view.states.push_back({"s", drawn ? std::vector{drawing} : std::vector<snap::Drawing>{}, {}, "", {}});
        return view;
    };
    auto shot = [](std::string file, std::optional<std::uint64_t> demo) {
        return models::PresentedScreenshot{{std::move(file), "u"}, "c", demo, {}, {}, now_utc()};
    };
    // Stands in for the board's lookup of a stored name: "bad" is a name that leads to no path,
    // any other is a file in the folder.
    auto resolve = [&](std::string_view name) -> std::optional<fs::path> {
        if (name == "bad") return std::nullopt;
        return folder / name;
    };
    // The last screenshot of all belongs to demonstration 1. For demonstration 2 the answer must
    // be b.png, the last one tied to it, and not simply the end of the list.
    std::vector<models::PresentedScreenshot> shots{shot("a.png", 2), shot("b.png", 2), shot("a.png", 1)};

    // A design not to be built is passed over for the next one tied to the demonstration.
    std::vector<snap::DesignView> designs{design(false, 2, true), design(true, 2, true)};
    auto found = dv::built_to(designs, shots, 2, resolve);
    ASSERT_TRUE(found.has_value());
    // The number counts the designs passed over too: the match is at index 1, so it is 2.
    EXPECT_EQ(found->number, 2u);
    ASSERT_TRUE(found->built.has_value());
    EXPECT_EQ(found->built->size, (std::pair<std::uint32_t, std::uint32_t>{50, 20}))
        << "the later screenshot";

    EXPECT_FALSE(dv::built_to(designs, shots, 3, resolve).has_value()) << "no design for it";
    // The second design would do on its own; the first, built to the same demonstration but
    // without a drawing, comes before it.
    std::vector<snap::DesignView> undrawn{design(true, 2, false), design(true, 2, true)};
    EXPECT_FALSE(dv::built_to(undrawn, shots, 2, resolve).has_value())
        << "an undrawn design stops the search";
    // Having no screenshot does not lose the design: it is still found, with its built side empty.
    auto nothing = dv::built_to(designs, {}, 2, resolve);
    ASSERT_TRUE(nothing.has_value());
    EXPECT_FALSE(nothing->built.has_value()) << "nothing presented for it";
    std::vector<models::PresentedScreenshot> missing{shot("bad", 2)};
    // The designs are those that gave a result above, so the outer optional is read without a
    // check. A name that resolves to no path counts like nothing presented.
    EXPECT_FALSE(dv::built_to(designs, missing, 2, resolve)->built.has_value());
}

// The viewers live in separate fields of the board, so it is up to each opener to empty the
// others. Every step first fills in the diff and the conversation and then checks what the opener
// left.
TEST_F(Openers, EachOpenerClosesTheOtherViewers) {
    present(RED);
    plan_designs({{GREEN, std::nullopt}});
    auto& b = loaded();
    // Sets the fields directly rather than through their own openers, which need changes or a run
    // to open on.
    auto others_open = [&](Board& b) {
        b.diff = tolvane_board::diff_view::DiffView{};
        b.conversation = tolvane_board::conversation::ConversationView{task.id, {}};
    };
    // Two openers in one update: the design is opened first so that the screenshot has a design to
    // close as well.
    with([&](Board& b, auto& cx) {
        others_open(b);
        b.show_design(1, cx);
        b.show_screenshot(0, cx);
    });
    EXPECT_FALSE(b.diff || b.conversation || b.shown_design);
    EXPECT_TRUE(b.shown_screenshot.has_value());
    // The screenshot from the step before is still open here, so this also shows that opening a
    // design closes it.
    with([&](Board& b, auto& cx) {
        others_open(b);
        b.show_design(1, cx);
    });
    EXPECT_FALSE(b.diff || b.conversation || b.shown_screenshot);
    EXPECT_EQ(b.shown_design->number, 1u);
    EXPECT_FALSE(b.shown_design->built);
    with([&](Board& b, auto& cx) {
        others_open(b);
        b.show_built(1, cx);
    });
    EXPECT_FALSE(b.diff || b.conversation || b.shown_screenshot);
    EXPECT_TRUE(b.shown_design->built);

    // Without a selected task nothing opens.
    with([&](Board& b, auto& cx) {
        // Emptied first, so that an empty field at the end means the openers did nothing, not that
        // an earlier design happened to be closed.
        b.shown_design.reset();
        b.select_task(std::nullopt, cx);
        b.show_screenshot(0, cx);
        b.show_design(1, cx);
        b.show_built(1, cx);
    });
    EXPECT_FALSE(b.shown_screenshot || b.shown_design);
}

// The openers decide whether a half-written note survives. It is kept when the same listed
// screenshot, or the same design of the plan in its plain view, is opened again; a change of
// either, a number outside the list or a step involving the built view drops it.
TEST_F(Openers, ANoteBeingWrittenStaysOnlyWhenTheSameThingIsShownAgain) {
    present(RED);
    present(BLUE);
    plan_designs({{GREEN, 1}, {GREEN, std::nullopt}});
    auto& b = loaded();
    // Checked up front so that a missing note further down is owed to the openers and not to a
    // task that takes no feedback.
    ASSERT_TRUE(b.snapshot->detail->takes_feedback);
    // One run opens something with first, starts a note, then opens something with then; kept says
    // whether the note is still there afterwards.
    struct Case {
        std::string what;
        std::function<void(Board&, ui::Context<Board>&)> first, then;
        bool kept;
    };
    // These build the steps of the table. The number is captured by value because the returned
    // function is called long after the builder has returned.
    auto screenshot = [](std::size_t i) { return [i](Board& b, auto& cx) { b.show_screenshot(i, cx); }; };
    auto design = [](std::uint64_t n) { return [n](Board& b, auto& cx) { b.show_design(n, cx); }; };
    auto built = [](std::uint64_t n) { return [n](Board& b, auto& cx) { b.show_built(n, cx); }; };
    // There are two screenshots, numbered 0 and 1, and two designs, numbered 1 and 2. So
    // screenshot 5 and design 3 point at nothing, and asking for them twice does not count as the
    // same thing shown again.
    std::vector<Case> cases{
        {"the same screenshot again", screenshot(1), screenshot(1), true},
        {"another screenshot", screenshot(0), screenshot(1), false},
        {"a screenshot past the list", screenshot(5), screenshot(5), false},
        {"a screenshot after a design", design(1), screenshot(0), false},
        {"the same design again", design(2), design(2), true},
        {"another design", design(1), design(2), false},
        {"a design past the plan", design(3), design(3), false},
        {"a design after its built view", built(1), design(1), false},
        {"the same built view again", built(1), built(1), false},
    };
    for (const auto& c : cases) {
        with([&](Board& b, auto& cx) {
            // Both viewers are emptied so that what the previous case left open cannot pass for
            // the thing shown before.
            b.shown_screenshot.reset();
            b.shown_design.reset();
            c.first(b, cx);
            // A note on a check stands wherever the viewers are; only the openers close it.
            b.start_note({tolvane_board::notes::CheckTarget{"lint"}}, false, driver->window(), cx);
            c.then(b, cx);
        });
        EXPECT_EQ(b.composer.has_value(), c.kept) << c.what;
    }
}

// Names come from stored data, so the board must turn them into paths without letting them lead
// out of the task's own folders. Each refusal is set against a name that is found.
TEST_F(Openers, StoredScreenshotsAndAttachmentsAreFoundByTheirNames) {
    present(RED);
    {
        auto writer = store->writer();
        ASSERT_TRUE(writer.has_value());
        ASSERT_TRUE(
            (*writer)->save_attachment(project.id, task.id, "notes.txt", "remember the cart").has_value());
    }
    // Where a name reaching out of the task's folder would lead, were it not refused.
    auto outside = store->attachments_dir(project.id, task.id).parent_path() / "notes.txt";
    // The file really exists where "../notes.txt" points from the attachments folder, so its not
    // being opened cannot be put down to a missing file.
    std::ofstream(outside) << "another task's";
    auto& b = loaded();
    // The name the store gave when the screenshot was saved, read from the fixture's copy of the
    // task.
    auto name = task.presented.front().screenshot.file;
    auto path = b.screenshot_path(name);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, store->screenshot_path(project.id, task.id, name).value());
    EXPECT_TRUE(fs::exists(*path));
    EXPECT_FALSE(b.screenshot_path("../../project.json").has_value());
    EXPECT_FALSE(b.screenshot_path("notes.txt").has_value()) << "not a screenshot's name";

    // Three requests, of which one may reach the desktop: the climbing name and the empty one
    // leave nothing in the list of opened files.
    b.open_file("notes.txt");
    b.open_file("../notes.txt");
    b.open_file("");
    EXPECT_THAT(driver->desktop().opened,
                ::testing::ElementsAre(store->attachment_path(project.id, task.id, "notes.txt")->string()));

    // Without a loaded detail there is nothing to find.
    with([](Board& b, auto& cx) { b.select_task(std::nullopt, cx); });
    // The old detail stays in the snapshot until a later tick. Without this wait the lookups below
    // could still find the task's files.
    ASSERT_TRUE(tick_until([&] { return !state().snapshot->detail; }));
    EXPECT_FALSE(b.screenshot_path(name).has_value());
    b.open_file("notes.txt");
    // Still the one file opened earlier, so the last request added nothing.
    EXPECT_EQ(driver->desktop().opened.size(), 1u);
}

// ---- The diff of the task's changes, from its worktree through real git ----

class Changes : public Openers {
  protected:
    // Serves as the task's worktree. Its edits are left uncommitted, so the changes shown run from
    // the recorded commit to the files on disk.
    tolvane::testing::GitRepo repo;

    void SetUp() override {
        Openers::SetUp();
        repo.write("cart.py", "def total(items):\n    return 0\n");
        repo.write("README.md", "shop\n");
        repo.commit("Start");
        // The order matters: the commit is made and its revision recorded as the base, and only
        // then are the files edited. That leaves one changed line in cart.py and a new pay.py,
        // while README.md, committed and untouched, must not turn up in the diff.
        task.stage = TaskStage::Building;
        task.worktree =
            models::WorktreeInfo{repo.root(), "tolvane/" + task.id.short_form(), repo.rev("HEAD")};
        save(task);
        repo.write("cart.py", "def total(items):\n    return sum(items)\n");
        repo.write("pay.py", "# pay\n");
    }
    // The changes are read apart from the detail and are held together with the id of the task
    // they belong to, so the wait checks the id and not merely that something has come.
    Board& with_changes() {
        auto& b = loaded();
        EXPECT_TRUE(tick_until([&] { return b.changes && b.changes->first == task.id; }));
        return b;
    }
    // The titles of the file rows in the order shown; hunks, lines and notes among the rows are
    // skipped.
    static std::vector<std::string> titles(const DiffView& view) {
        std::vector<std::string> out;
        for (const auto& row : *view.rows)
            if (const auto* file = std::get_if<Row::File>(&row.value)) out.push_back(file->title);
        return out;
    }
};

TEST_F(Changes, TheDiffShowsTheWorktreesLinesAndMarksTheFilesOpenedRead) {
    auto& b = with_changes();
    with([](Board& b, auto& cx) { b.open_diff(std::nullopt, cx); });
    ASSERT_TRUE(b.diff.has_value());
    EXPECT_THAT(titles(*b.diff), ::testing::ElementsAre("cart.py", "pay.py"));
    // Gathers only added lines: the unchanged "def total(items):" and the removed "return 0" must
    // stay out.
    std::vector<std::string> added;
    for (const auto& row : *b.diff->rows)
        if (const auto* line = std::get_if<Row::Line>(&row.value);
            line && line->kind == diff::LineKind::Added)
            added.push_back(line->text);
    EXPECT_THAT(added, ::testing::ElementsAre("    return sum(items)", "# pay"));
    // Opened without a file, the diff shows both, and so both are marked read.
    EXPECT_TRUE(b.file_read(task.id, "cart.py") && b.file_read(task.id, "pay.py"));
    ASSERT_TRUE(driver->window().find("diff-view"));
    ASSERT_TRUE(driver->window().find("diff-rows"));

    // One file from the list; choosing it again does nothing, "All files" shows them all again.
    ASSERT_TRUE(driver->press("diff-file-2"));
    // The buttons are numbered one above the index: diff-file-0 is all files, and diff-file-2 is
    // index 1, pay.py.
    EXPECT_EQ(b.diff->file, 1u);
    EXPECT_THAT(titles(*b.diff), ::testing::ElementsAre("pay.py"));
    // Kept to compare the pointer, not the contents: an equal list built again would fail the
    // check after the second press.
    auto rows = b.diff->rows;
    ASSERT_TRUE(driver->press("diff-file-2"));
    EXPECT_EQ(b.diff->rows, rows) << "the file already shown";
    ASSERT_TRUE(driver->press("diff-file-0"));
    EXPECT_FALSE(b.diff->file.has_value());
    EXPECT_EQ(titles(*b.diff).size(), 2u);

    ASSERT_TRUE(driver->press("close-diff"));
    EXPECT_FALSE(b.diff.has_value());
}

TEST_F(Changes, OnlyTheFilesOpenedAreMarkedReadAndTheMarksOutliveTheViewer) {
    // Saved before the board opens, so that it can be selected later on.
    auto other = save_task(project, "Write the docs");
    auto& b = with_changes();
    // The cases run in order on one board and the marks add up: index 5 is past the two files and
    // marks nothing, index 1 adds pay.py, and no index adds cart.py.
    struct Case {
        std::optional<std::size_t> file;
        bool cart, pay;
    } cases[] = {{5, false, false}, {1, false, true}, {std::nullopt, true, true}};
    for (const auto& c : cases) {
        with([&](Board& b, auto& cx) { b.open_diff(c.file, cx); });
        EXPECT_EQ(b.file_read(task.id, "cart.py"), c.cart);
        EXPECT_EQ(b.file_read(task.id, "pay.py"), c.pay);
    }
    EXPECT_TRUE(b.diff->rows->empty() == false);
    with([](Board& b, auto& cx) { b.open_diff(7, cx); });
    EXPECT_TRUE(b.diff->rows->empty()) << "a file past the list shows nothing";

    // The marks are held by the board under the task's id, not in the viewer. They outlast both
    // the closing and the change of task, and the same path in another task is still unread.
    with([&](Board& b, auto& cx) {
        b.close_diff(cx);
        b.select_task(other.id, cx);
    });
    ASSERT_TRUE(
        tick_until([&] { return state().snapshot->detail && state().snapshot->detail->id == other.id; }));
    EXPECT_TRUE(b.file_read(task.id, "cart.py"));
    EXPECT_FALSE(b.file_read(other.id, "cart.py"));
}

TEST_F(Changes, TheDiffWaitsForTheSelectedTasksOwnChanges) {
    auto other = save_task(project, "Write the docs");
    auto& b = with_changes();
    // The other task is selected; the changes still held are the first task's.
    with([&](Board& b, auto& cx) {
        // Set directly, with the opener called in the same update, so that the held changes are
        // still the first task's when open_diff() looks at them. It must compare their id with the
        // selection, and neither open nor mark anything.
        b.selected_task = other.id;
        b.open_diff(std::nullopt, cx);
    });
    EXPECT_FALSE(b.diff.has_value());
    EXPECT_FALSE(b.file_read(task.id, "cart.py"));
}

TEST_F(Changes, ADraftNoteIsPlacedUnderItsLineAndTheRowsKeepTheirScroll) {
    auto& b = with_changes();
    with([](Board& b, auto& cx) { b.open_diff(std::nullopt, cx); });
    // A copy of the scroll handle that shares its state with the viewer's: the offset set through
    // the copy is the one read from b.diff at the end.
    auto scroll = b.diff->scroll;
    scroll.set_offset(18);
    // Goes through b.diff->rows on every call, as a refresh puts a new list there.
    auto notes = [&] {
        std::vector<std::string> out;
        for (const auto& row : *b.diff->rows)
            if (const auto* n = std::get_if<Row::Note>(&row.value)) out.push_back(n->text);
        return out;
    };
    EXPECT_TRUE(notes().empty());
    // The draft goes straight into the board's state, and it is refresh_diff_rows() that turns it
    // into a row. Its text has two lines parted by \r\n; the row holds the first, without the \r.
    b.drafts[task.id].push_back(tolvane_board::feedback_draft::DraftNote{
        tolvane::engine::jobs::CodeNote{"cart.py", 2, false, "", "Sum the prices\r\nnot the items"}});
    b.refresh_diff_rows();
    EXPECT_THAT(notes(), ::testing::ElementsAre("Sum the prices"));
    EXPECT_EQ(b.diff->scroll.state(), scroll.state()) << "the list keeps its place";
    EXPECT_EQ(b.diff->scroll.offset(), 18);
}

// Changes that come again with one hunk changed: when that hunk's colours come off the UI thread, they are
// written into its rows alone; every other row is the very row shown before, and the rows end as building
// them all again makes them.
TEST_F(Changes, TheColoursThatComeForOneHunkGoToItsRowsAlone) {
    auto& b = with_changes();
    with([](Board& b, auto& cx) { b.open_diff(std::nullopt, cx); });
    // Colours are worked out on a pool and handed back to the UI thread, so the driver is settled
    // on every try until no piece of work is pending.
    auto settled = [&] {
        return tolvane::testing::eventually([&] {
            driver->settle();
            return b.colouring->pending() == 0;
        });
    };
    // The first colouring must be over, or its late results could be mistaken for those of the
    // changed hunk.
    ASSERT_TRUE(settled());
    // Where the rows of pay.py's hunk are; each code line coloured.
    auto pay = [&] {
        // Stops at the end of the list if the file is not there, so the check on the number of
        // rows fails before anything past the end is read.
        std::size_t at = 0;
        while (at < b.diff->rows->size() &&
               !(std::holds_alternative<Row::File>((*b.diff->rows)[at].value) &&
                 std::get<Row::File>((*b.diff->rows)[at].value).title == "pay.py"))
            ++at;
        return at;
    };
    // Every line starts out coloured; only then does a line without colours later mean that it is
    // waiting for new ones.
    for (const auto& row : *b.diff->rows) {
        if (const auto* line = std::get_if<Row::Line>(&row.value)) {
            ASSERT_FALSE(line->colours.empty());
        }
    }

    // A copy of the changes to edit. One line of pay.py gets a new text while the hunk of cart.py
    // stays as it was, so its colours need not be worked out again.
    auto files = std::get<std::vector<diff::FileDiff>>(b.changes->second);
    ASSERT_EQ(files.size(), 2u);
    ASSERT_EQ(files[1].path, "pay.py");
    files[1].hunks.at(0).lines.at(0).text = "# pay the bill";
    // The worktree too, so a read of its changes still in flight finds them as they are here.
    repo.write("pay.py", "# pay the bill\n");
    // Not settled: the colours the pool brings wait on the UI thread until the rows are looked at.
    board->update([&](Board& b, ui::Context<Board>& cx) {
        b.changes = std::pair{task.id, Board::Changes(files)};
        b.refresh_diff_rows();
        cx.notify();
    });
    // The pointer shows later whether the list was replaced, and the copy in before keeps the rows
    // as they were without the new colours.
    const auto rows = b.diff->rows;
    const auto before = *rows;
    const std::size_t first_pay = pay();
    ASSERT_EQ(first_pay + 3, rows->size()) << "its file row, its hunk and its line, last";
    const auto& plain = std::get<Row::Line>(before[first_pay + 2].value);
    EXPECT_EQ(plain.text, "# pay the bill");
    EXPECT_TRUE(plain.colours.empty()) << "plain until its colours come";
    // The addresses of the lines' texts, not the texts themselves: a row swapped for an equal one
    // would give another address.
    std::vector<const char*> texts;
    for (const auto& row : *rows)
        if (const auto* line = std::get_if<Row::Line>(&row.value)) texts.push_back(line->text.data());

    ASSERT_TRUE(settled());
    ASSERT_EQ(b.diff->rows, rows) << "the rows are not built again";
    // Covers everything up to the file row and the hunk row of pay.py. The line after them is left
    // out, because its colours are meant to change.
    for (std::size_t i = 0; i < first_pay + 2; ++i) EXPECT_EQ((*rows)[i], before[i]) << "row " << i;
    std::vector<const char*> kept;
    for (const auto& row : *rows)
        if (const auto* line = std::get_if<Row::Line>(&row.value)) kept.push_back(line->text.data());
    EXPECT_EQ(kept, texts) << "every line row is the one built before";
    EXPECT_FALSE(std::get<Row::Line>(rows->back().value).colours.empty());
    // Copied before the rows are built again. The new list must be another object with equal rows,
    // so colours written in place give the same result as a full build.
    const auto taken = *rows;
    b.refresh_diff_rows();
    EXPECT_NE(b.diff->rows, rows);
    EXPECT_EQ(*b.diff->rows, taken) << "building the rows again makes the same rows";
}

TEST_F(Changes, TheInspectorUnderAViewThatCoversItIsNotDrawnAndComesBackScrolledWhereItWas) {
    auto& b = with_changes();
    // Enough draft notes that their list scrolls, and a document scrolled down too.
    for (int i = 0; i < 40; ++i)
        b.drafts[task.id].push_back(tolvane_board::feedback_draft::DraftNote{
            tolvane::engine::jobs::CodeNote{"cart.py", 2, false, "", fmt::format("Note {}", i)}});
    // The drafts were put into the state by hand, so a redraw has to be asked for before their
    // list can be found.
    with([](Board&, auto& cx) { cx.notify(); });
    auto& window = driver->window();
    const auto* notes = window.find("draft-notes");
    ASSERT_TRUE(notes);
    // Where the first note stands in its list.
    auto first_note = [&] {
        // Both elements are looked up afresh, since the window is drawn again between calls.
        // Measured from the top of the list, the result does not change when the document around
        // it scrolls, as that moves both alike.
        return window.find("remove-note-0")->bounds().top() - window.find("draft-notes")->bounds().top();
    };
    const float unscrolled = first_note();
    // The wheel turns over the middle of the notes, which scrolls their own list; the document
    // holding them is moved separately through its handle.
    driver->wheel(notes->bounds().center(), {0, -120});
    b.inspector_panel.scroll.set_offset({0, 40});
    driver->settle();
    const float scrolled = first_note();
    const ui::Point document = b.inspector_panel.scroll.offset();
    // Scrolling down lifts the first note, so its distance from the top of the list shrinks.
    // Without a real move here, finding the same place again later would prove nothing.
    ASSERT_LT(scrolled, unscrolled) << "the notes scrolled";

    // Each view that stands on the window's background over the whole main area, with what opens and
    // closes it and an element of its own.
    struct Covering {
        const char* name;
        std::function<void(Board&, ui::Context<Board>&)> open, close;
        const char* own;
    };
    const Covering coverings[] = {
        {"diff", [](Board& b, auto& cx) { b.open_diff(std::nullopt, cx); },
         [](Board& b, auto& cx) { b.close_diff(cx); }, "diff-rows"},
        {"conversation",
         [&](Board& b, auto& cx) {
             b.conversation = tolvane_board::conversation::ConversationView{task.id, {}};
             cx.notify();
         },
         [](Board& b, auto& cx) {
             b.conversation.reset();
             cx.notify();
         },
         "conversation-view"},
        {"browse", [](Board& b, auto& cx) { b.open_browse(cx); },
         [](Board& b, auto& cx) { b.close_browse(cx); }, "browse-body"},
    };
    for (const auto& covering : coverings) {
        SCOPED_TRACE(covering.name);
        with(covering.open);
        ASSERT_TRUE(window.find(covering.own));
        EXPECT_FALSE(window.find("draft-notes")) << "the inspector is not drawn under the view";
        EXPECT_FALSE(driver->node("remove-note-0")) << "nothing under the view is listed to be pressed";
        // A few frames of the view, as while reading it.
        for (int i = 0; i < 3; ++i) {
            // The inspector is absent from several frames in a row, so its scroll positions must
            // outlast frames in which its elements do not exist.
            with([](Board&, auto& cx) { cx.notify(); });
        }

        // Closed from the keys, the pointer staying where it was.
        with(covering.close);
        ASSERT_TRUE(window.find("draft-notes"));
        EXPECT_EQ(first_note(), scrolled) << "the notes are scrolled where they were";
        EXPECT_EQ(b.inspector_panel.scroll.offset(), document);
    }
}

// ---- The conversation of one of the task's runs, from its transcript files ----

TEST_F(Openers, AConversationOpensOnARunAndItsEntriesComeWithTheNextRead) {
    // The run is written before the board opens, at the place and under the file name the
    // transcript module gives for this task.
    auto folder = transcript::transcript_dir(dir.path(), project.id, task.id);
    fs::create_directories(folder);
    auto started = now_utc() - std::chrono::hours(1);
    {
        // The block closes the stream, so both lines, one JSON object each, are on disk before the
        // board reads them.
        std::ofstream out(folder / transcript::file_name(started, "plan"));
        out << transcript::line(started, "prompt", "Plan the cart").dump() << "\n";
        out << transcript::line(started, "outcome", "Succeeded").dump() << "\n";
    }
    auto& b = loaded();
    // The list of runs is read apart from the snapshot and carries its task's id, so this waits
    // until it belongs to this task and has a run in it.
    ASSERT_TRUE(tick_until(
        [&] { return b.activity && b.activity->first == task.id && !b.activity->second.empty(); }));
    // Copied, because the list may be replaced by a later read while the run is still needed at
    // the end.
    auto run = b.activity->second.front();
    with([&](Board& b, auto& cx) {
        // The other three viewers are set by hand, so that the opener has something to close.
        b.diff = DiffView{};
        b.shown_screenshot = ScreenshotViewer{task.id, 0};
        b.shown_design = DesignViewer{task.id, 1, false};
        b.open_conversation(run, cx);
    });
    ASSERT_TRUE(b.conversation.has_value());
    EXPECT_FALSE(b.diff || b.shown_screenshot || b.shown_design);
    EXPECT_FALSE(b.conversation->entries) << "read by the loop, not here";
    // The count is put at its limit, so the next pass reads the run instead of waiting out the
    // usual number of ticks.
    EXPECT_EQ(b.activity_ticks, Board::ACTIVITY_EVERY);
    ASSERT_TRUE(driver->window().find("conversation-view"));
    tick();
    ASSERT_TRUE(tick_until([&] { return b.conversation && b.conversation->entries; }, 1))
        << "the next pass of the loop reads the run";
    // One entry for each line of the file, in the file's order: the prompt, then the outcome.
    ASSERT_EQ(b.conversation->entries->size(), 2u);
    EXPECT_EQ(std::get<transcript::Prompt>((*b.conversation->entries)[0].value).text, "Plan the cart");
    EXPECT_TRUE(driver->node("conversation-run-0"));
    ASSERT_TRUE(driver->press("close-conversation"));
    EXPECT_FALSE(b.conversation.has_value());

    // Without a selected task the run is dropped.
    with([&](Board& b, auto& cx) {
        // The run is a real one and opened a moment ago; what is missing now is the selected task.
        b.select_task(std::nullopt, cx);
        b.open_conversation(run, cx);
    });
    EXPECT_FALSE(b.conversation.has_value());
}

}  // namespace
}  // namespace board_test

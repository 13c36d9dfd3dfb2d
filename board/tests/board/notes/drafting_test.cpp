// Draft notes on a board over a real store: a task being built in a real git worktree, its diff's lines
// pressed through the test driver to open the composer, notes typed and added into the task's kept batch,
// and the marked words of the task's texts taken as targets.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "board/board_fixture.hpp"
#include "kept_batch/kept_batch.hpp"
#include "support/git_repo.hpp"

namespace board_test {
namespace {

namespace fs = std::filesystem;
namespace ui = tolvane_board::ui;
namespace models = tolvane::models;
namespace notes = tolvane_board::notes;
namespace jobs = tolvane::engine::jobs;
using tolvane_board::diff_view::Row;

// The board is real and so are the store and the diff. Tests open the diff or set a marking, start
// a note and add it, then compare two places: the drafts the board holds in memory and the batch
// kept on disk.
class Drafting : public BoardFixture {
  protected:
    Project project;
    Task task;
    tolvane::testing::GitRepo repo;

    void SetUp() override {
        BoardFixture::SetUp();
        tolvane_board::board::bind_keys();
        project = save_project("shop");
        task = save_task(project, "Add a cart");
        // The order makes the diff. This version is committed, its commit becomes the worktree's
        // base, and the last line of SetUp changes the file without committing. The second line
        // then shows once as removed and once as added, both with the number 2.
        repo.write("cart.py", "def total(items):\n    return 0\n");
        repo.commit("Start");
        task.stage = TaskStage::Building;
        task.worktree =
            models::WorktreeInfo{repo.root(), "tolvane/" + task.id.short_form(), repo.rev("HEAD")};
        models::Plan plan;
        // The dash, the curly quotes and the "ü" take more than one byte each. The test on marked
        // words needs such characters to place an end in the middle of one.
        plan.summary = "Sum the cart — “über” prices";
        task.plan = std::move(plan);
        save(task);
        repo.write("cart.py", "def total(items):\n    return sum(items)\n");
    }
    Board& loaded() {
        auto& b = open();
        EXPECT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
        board->update([&](Board& b, ui::Context<Board>& cx) { b.select_task(task.id, cx); });
        // The changes are read for a task, so their id is compared too: opening the diff needs
        // those of this task and not just any.
        EXPECT_TRUE(tick_until([&] {
            return state().snapshot && state().snapshot->detail && state().changes &&
                   state().changes->first == task.id;
        }));
        return state();
    }
    template <class F>
    void with(F f) {
        // Calls the board directly, for steps that have no button or that a test wants to reach
        // without one, then settles so the views agree with it.
        board->update([&](Board& b, ui::Context<Board>& cx) { f(b, cx); });
        driver->settle();
    }
    void type(std::string text) {
        // Needs an open composer, as the optional is not checked. The text is set on the input
        // itself, so no key presses are played.
        auto input = state().composer->input;
        input.update([&](tolvane_board::input::TextInput& i,
                         ui::Context<tolvane_board::input::TextInput>& cx) { i.set_text(text, cx); });
        driver->settle();
    }
    // The row index of the first code line of that kind.
    std::size_t line_row(tolvane::diff::LineKind kind) {
        // The rows also hold things that are not code, such as notes, so the index is that of the
        // row and not a line number. It needs an open diff. If no line fits, the test is marked as
        // failed and 0 is returned, which is not a code line.
        const auto& rows = *state().diff->rows;
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (const auto* l = std::get_if<Row::Line>(&rows[i].value); l && l->kind == kind) return i;
        ADD_FAILURE() << "no such line";
        return 0;
    }
    std::vector<std::string> told() {
        std::vector<std::string> out;
        for (const auto& n : state().notices.notices) out.push_back(n.text);
        return out;
    }
    // A task without drafts gives an empty list, so tests can ask before the first note is added.
    const std::vector<tolvane_board::feedback_draft::DraftNote>& drafts() { return state().drafts[task.id]; }
    std::vector<jobs::NewNote> kept() {
        // Reads the kept batch back from disk and flattens its records into plain notes, without
        // going through the board's memory.
        auto read = tolvane_board::kept_batch::kept(dir.path());
        std::vector<jobs::NewNote> out;
        for (auto& record : read.records)
            for (auto& n : record.notes) out.push_back(n.note);
        return out;
    }
};

TEST_F(Drafting, APressedDiffLineTakesANoteThatStandsUnderItAndIsKept) {
    auto& b = loaded();
    with([](Board& b, auto& cx) { b.open_diff(std::nullopt, cx); });
    auto added = line_row(tolvane::diff::LineKind::Added);
    ASSERT_TRUE(driver->press(fmt::format("diff-line-{}", added)));
    ASSERT_TRUE(b.composer.has_value());
    // The target holds the line's text with its indentation and without a diff mark, its number,
    // and false because it is not a removed line.
    EXPECT_EQ(b.composer->target,
              (notes::NoteTarget{notes::CodeTarget{"cart.py", "    return sum(items)", 2, false}}));
    EXPECT_EQ(b.composer->input.read().placeholder, "What should change here?");
    ASSERT_TRUE(driver->window().find("note-composer"));

    // An empty note is refused and the composer stays.
    type("  \n ");
    ASSERT_TRUE(driver->press("add-note"));
    driver->settle();
    EXPECT_THAT(told(), ::testing::Contains("write the note first"));
    ASSERT_TRUE(b.composer.has_value());
    EXPECT_TRUE(drafts().empty());

    // Blank space around the words is cut off, while the line break inside stays. That is why the
    // text a few lines up, all blanks, counted as empty.
    type("  Sum the prices\nnot the items ");
    ASSERT_TRUE(driver->press("add-note"));
    EXPECT_FALSE(b.composer.has_value());
    ASSERT_EQ(drafts().size(), 1u);
    EXPECT_EQ(drafts()[0].note, (jobs::NewNote{jobs::CodeNote{"cart.py", 2, false, "    return sum(items)",
                                                              "Sum the prices\nnot the items"}}));
    EXPECT_FALSE(drafts()[0].thumbnail.has_value());
    EXPECT_EQ(kept(), std::vector<jobs::NewNote>{drafts()[0].note}) << "the batch is kept at once";
    // The note stands under its line, and the view has no composer any more.
    const auto& rows = *b.diff->rows;
    // The size is asserted first, because the next line reads the row after the pressed one.
    ASSERT_LT(added + 1, rows.size());
    // The row shows only the first line of the note; the full text is in the draft.
    EXPECT_EQ(rows[added + 1], (Row{Row::Note{"Sum the prices"}}));
    EXPECT_FALSE(driver->window().find("note-composer"));
}

TEST_F(Drafting, ARemovedLineIsNotedByItsOldNumberAndCancellingDropsTheWords) {
    auto& b = loaded();
    with([](Board& b, auto& cx) { b.open_diff(std::nullopt, cx); });
    auto removed = line_row(tolvane::diff::LineKind::Removed);
    ASSERT_TRUE(driver->press(fmt::format("diff-line-{}", removed)));
    ASSERT_TRUE(b.composer.has_value());
    // The number counts in the old file for a removed line. The added line has number 2 as well,
    // so "(removed)" is what tells them apart.
    EXPECT_EQ(b.composer->target.describe(), "cart.py:2 (removed)");
    type("why zero?");
    ASSERT_TRUE(driver->press("cancel-note"));
    EXPECT_FALSE(b.composer.has_value());
    EXPECT_TRUE(drafts().empty());

    // Escape cancels the composer before it closes the diff.
    ASSERT_TRUE(driver->press(fmt::format("diff-line-{}", removed)));
    ASSERT_TRUE(b.composer.has_value());
    EXPECT_TRUE(driver->key("escape"));
    EXPECT_FALSE(b.composer.has_value());
    EXPECT_TRUE(b.diff.has_value());
    EXPECT_TRUE(driver->key("escape"));
    EXPECT_FALSE(b.diff.has_value());
}

TEST_F(Drafting, LinesTakeNoPressesWhileTheTaskTakesNoNotes) {
    auto& b = loaded();
    with([](Board& b, auto& cx) { b.open_diff(std::nullopt, cx); });
    auto added = line_row(tolvane::diff::LineKind::Added);
    auto id = fmt::format("diff-line-{}", added);
    EXPECT_TRUE(driver->node(id));
    with([](Board& b, auto& cx) {
        // The flag is changed in the loaded snapshot only; the task in the store still takes
        // notes.
        b.snapshot->detail->takes_feedback = false;
        cx.notify();
    });
    EXPECT_FALSE(driver->node(id)) << "no presses on the lines";
    with([&](Board& b, auto& cx) { b.note_on_line(added, driver->window(), cx); });
    EXPECT_FALSE(b.composer.has_value()) << "nor a note started another way";
    // Set back so that the next calls are refused because of their rows and not because of the
    // flag.
    b.snapshot->detail->takes_feedback = true;
    // Rows that are not code lines never start a note.
    with([&](Board& b, auto& cx) {
        b.note_on_line(0, driver->window(), cx);
        // The number of rows is one past the last index, the nearest value that is out of range.
        b.note_on_line(b.diff->rows->size(), driver->window(), cx);
    });
    EXPECT_FALSE(b.composer.has_value());
}

TEST_F(Drafting, MarkedWordsAreTakenForwardOrBackAndTheMarkingAlwaysEnds) {
    auto& b = loaded();
    // A default spot is the plan's summary. The text is copied, so the offsets below don't depend
    // on the snapshot staying in place.
    const std::string summary = *b.snapshot->detail->spot_text(notes::Spot{});
    auto offset = [&](std::string_view words) { return summary.find(words); };
    auto summary_target = [](std::string quote) {
        return notes::NoteTarget{
            notes::TextTarget{models::Place{models::Place::Kind::Summary, 0}, std::move(quote)}};
    };
    auto uber = offset("über");
    ASSERT_NE(uber, std::string::npos);
    struct Case {
        std::string what;
        // Byte offsets into the summary, in the order they were marked, so start may be the larger
        // one. "the cart" is 8 bytes; one before and 9 after its start add a blank on each side,
        // which is trimmed. The "ü" is two bytes in UTF-8, so one byte further is inside it and
        // nothing is taken.
        std::size_t start, end;
        std::optional<notes::NoteTarget> want;
    } cases[] = {
        {"forward", offset("the cart"), offset("the cart") + 8, summary_target("the cart")},
        {"backward", offset("the cart") + 8, offset("the cart"), summary_target("the cart")},
        {"white space trimmed", offset("the cart") - 1, offset("the cart") + 9, summary_target("the cart")},
        {"only white space", offset(" the"), offset(" the") + 1, std::nullopt},
        {"an end inside a character", uber, uber + 1, std::nullopt},
        {"past the text", 0, summary.size() + 1, std::nullopt},
    };
    for (const auto& c : cases) {
        b.phrase = notes::Phrase{notes::Spot{}, c.start, c.end, false};
        EXPECT_EQ(b.take_phrase(), c.want) << c.what;
        // The marking is gone even where no target came out, so a refused marking can't be taken a
        // second time.
        EXPECT_FALSE(b.phrase.has_value()) << c.what;
    }

    // Striking drafts the note at once, without the composer.
    with([&](Board& b, auto& cx) {
        b.phrase = notes::Phrase{notes::Spot{}, offset("Sum"), offset("Sum") + 3, false};
        b.strike_phrase(cx);
    });
    EXPECT_FALSE(b.composer.has_value());
    ASSERT_EQ(drafts().size(), 1u);
    // A strike has no words of its own: the note's text is empty and the change alone says what is
    // meant.
    EXPECT_EQ(drafts()[0].note,
              (jobs::NewNote{jobs::TextNote{models::Place{models::Place::Kind::Summary, 0}, "Sum", "",
                                            models::TextChange{models::TextChange::Kind::Strike}}}));
    EXPECT_EQ(kept().size(), 1u);
}

TEST_F(Drafting, ARewriteTakesTheTypedWordsAsTheChange) {
    auto& b = loaded();
    auto target =
        notes::NoteTarget{notes::TextTarget{models::Place{models::Place::Kind::Summary, 0}, "the cart"}};
    // The second argument asks for a rewrite, which changes both the placeholder and the message
    // for an empty text.
    with([&](Board& b, auto& cx) { b.start_note(target, true, driver->window(), cx); });
    ASSERT_TRUE(b.composer.has_value());
    EXPECT_EQ(b.composer->input.read().placeholder, "The words to put instead");
    with([](Board& b, auto& cx) { b.add_note(cx); });
    EXPECT_THAT(told(), ::testing::Contains("write the words to put instead first"));
    ASSERT_TRUE(b.composer.has_value());
    type(" the basket ");
    with([](Board& b, auto& cx) { b.add_note(cx); });
    EXPECT_FALSE(b.composer.has_value());
    ASSERT_EQ(drafts().size(), 1u);
    // The typed words, trimmed, go into the change and not into the note's text, which stays
    // empty.
    EXPECT_EQ(
        drafts()[0].note,
        (jobs::NewNote{jobs::TextNote{models::Place{models::Place::Kind::Summary, 0}, "the cart", "",
                                      models::TextChange{models::TextChange::Kind::Rewrite, "the basket"}}}));
}

TEST_F(Drafting, AFindingIsDraftedOncePerCheckRunAndNumber) {
    auto& b = loaded();
    auto run = now_utc();
    models::Finding finding{"sum of nothing", "", models::Severity::High, true, "cart.py", 2};
    // The finding itself is the same each time. Only the check, the time of its run and the number
    // vary, so these three must be what tells drafts apart.
    auto noted = [&](std::string check, models::Timestamp at, std::uint64_t number) {
        return models::FindingNoted{{std::move(check), at, number}, finding};
    };
    with([&](Board& b, auto& cx) {
        b.draft_finding(noted("review", run, 1), cx);
        b.draft_finding(noted("review", run, 1), cx);
        b.draft_finding(noted("review", run + std::chrono::seconds(1), 1), cx);
        b.draft_finding(noted("review", run, 2), cx);
        b.draft_finding(noted("security", run, 1), cx);
    });
    // Five calls with one exact repeat leave four drafts: another second, another number or
    // another check each makes a new one.
    EXPECT_EQ(drafts().size(), 4u);
    EXPECT_TRUE(b.finding_drafted(task.id, noted("review", run, 2)));
    EXPECT_FALSE(b.finding_drafted(task.id, noted("review", run, 3)));

    // Removing past the end removes nothing; in range, that note.
    with([](Board& b, auto& cx) { b.remove_note(9, cx); });
    EXPECT_EQ(drafts().size(), 4u);
    with([](Board& b, auto& cx) { b.remove_note(0, cx); });
    EXPECT_EQ(drafts().size(), 3u);
    // The kept batch shrinks along with the drafts, so a removed note does not come back from
    // disk.
    EXPECT_EQ(kept().size(), 3u);
}

}  // namespace
}  // namespace board_test

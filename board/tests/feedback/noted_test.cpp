// Notes drafted on a check's or a changed file's row, over a real engine, a real git worktree and the
// task's checks: the comment button opens the composer under the row, the added note stands under it (and
// only under its own row) with a button that takes it out, and a task no longer open takes no new notes.

#include "feedback/noted.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "task_checks/task_fixture.hpp"

namespace board_test {
namespace {

namespace fs = std::filesystem;
namespace models = tolvane::models;
namespace feedback = tolvane_board::task_panel::feedback;
namespace notes = tolvane_board::notes;
namespace jobs = tolvane::engine::jobs;
using tolvane_board::feedback_draft::DraftNote;

TEST(NotedRows, ARowListsTheNotesOnItsOwnCheckOrFileWithTheirIndices) {
    std::vector<DraftNote> drafts = {
        {jobs::CheckNote{"lint", "too slow"}},
        {jobs::FileNote{"src/a.rs", "split it"}},
        {jobs::CheckNote{"unit", "flaky"}},
        {jobs::FileNote{"src/a.rs", "and rename it"}},
        {jobs::CodeNote{"src/a.rs", 3, false, "let x", "a line, not the file"}},
        {jobs::FileNote{"src/a.rs.bak", "another path"}},
    };
    using Listed = std::vector<std::pair<std::size_t, std::string>>;
    struct Case {
        const char* name;
        notes::NoteTarget target;
        Listed listed;
    } cases[] = {
        {"a check by its name", {notes::CheckTarget{"lint"}}, {{0, "too slow"}}},
        {"a check nobody noted", {notes::CheckTarget{"lin"}}, {}},
        {"a file by its exact path",
         {notes::FileTarget{"src/a.rs"}},
         {{1, "split it"}, {3, "and rename it"}}},
        {"a line of a file is not the file's row", {notes::CodeTarget{"src/a.rs", "let x", 3, false}}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(feedback::notes_on_row(drafts, c.target), c.listed) << c.name;
}

class NotedRowsShown : public TaskFixture {
  protected:
    void SetUp() override {
        TaskFixture::SetUp();
        auto lint = models::CheckDefinition::make(
            "lint", models::CheckKind(models::CheckKind::Command{"sh", {"-c", "true"}}));
        auto done = engine->add_task_check(project.id, task.id, std::move(lint), now_utc());
        ASSERT_TRUE(done) << done.error().text();
        for (auto path : {"src/cart.txt", "src/pay.txt"}) std::ofstream(worktree() / path) << "changed\n";
        repo.git({"add", "-A"}, worktree());
        repo.git({"commit", "-q", "-m", "Work on the cart"}, worktree());
    }
    std::vector<DraftNote>& drafts() { return state().drafts[task.id]; }
    void changes_loaded() {
        ASSERT_TRUE(until([&] {
            driver->settle();
            return shows("changed-file-1");
        })) << "the changes were not read";
    }
    // Whether box `below` starts under box `above` and no lower than `gap` px after it.
    bool right_under(std::string_view above, std::string_view below, float gap = 12) {
        auto a = driver->window().bounds_of(above);
        auto b = driver->window().bounds_of(below);
        if (!a || !b) return false;
        float bottom = a->origin.y + a->size.height;
        return b->origin.y >= bottom - 0.5f && b->origin.y <= bottom + gap;
    }
};

TEST_F(NotedRowsShown, ACommentOnACheckIsWrittenUnderItsRowAndTakenOutThere) {
    shown();
    ASSERT_TRUE(shows("check-row-0"));
    ASSERT_TRUE(driver->node("comment-check-0"));
    EXPECT_EQ(driver->node("comment-check-0")->label, "Comment");
    press("comment-check-0");
    ASSERT_TRUE(state().composer);
    EXPECT_EQ(state().composer->target, (notes::NoteTarget{notes::CheckTarget{"lint"}}));
    EXPECT_TRUE(right_under("check-row-0", "add-note", 240)) << "the composer stands under the row";
    // The same comment card as beside a plan's words, about the check by its name.
    auto texts = driver->texts("comment-composer");
    ASSERT_TRUE(texts) << "the comment card";
    EXPECT_NE(std::ranges::find(*texts, "on \u201Clint\u201D"), texts->end());
    EXPECT_TRUE(right_under("check-row-0", "comment-composer"));
    EXPECT_FALSE(driver->node("comment-check-0")) << "no comment button while composing there";

    ASSERT_TRUE(driver->type("flaky on the server"));
    press("add-note");
    ASSERT_FALSE(state().composer);
    ASSERT_EQ(drafts().size(), 1u);
    EXPECT_EQ(drafts()[0].note, jobs::NewNote(jobs::CheckNote{"lint", "flaky on the server"}));
    driver->settle();
    ASSERT_TRUE(driver->node("remove-row-note-0"));
    EXPECT_EQ(driver->node("remove-row-note-0")->label, "Take the note out");
    EXPECT_TRUE(right_under("check-row-0", "remove-row-note-0"));
    // The batch counts it but leaves it to its row.
    EXPECT_FALSE(driver->node("remove-note-0"));
    EXPECT_TRUE(driver->node("comment-check-0"));

    press("remove-row-note-0");
    EXPECT_TRUE(drafts().empty());
    EXPECT_FALSE(driver->node("remove-row-note-0"));
}

TEST_F(NotedRowsShown, AFilesNotesStandUnderItsOwnRowOnly) {
    shown();
    changes_loaded();
    ASSERT_EQ(driver->node("changed-file-1")->label, "src/pay.txt");
    press("comment-file-1");
    ASSERT_TRUE(state().composer);
    EXPECT_EQ(state().composer->target, (notes::NoteTarget{notes::FileTarget{"src/pay.txt"}}));
    press("cancel-note");
    EXPECT_FALSE(state().composer);

    with_board([&](Board& b, Cx& cx) {
        b.drafts[task.id] = {DraftNote{jobs::FileNote{"src/pay.txt", "split it"}},
                             DraftNote{jobs::CheckNote{"lint", "too slow"}},
                             DraftNote{jobs::FileNote{"src/cart.txt", "keep it"}}};
        cx.notify();
    });
    driver->settle();
    EXPECT_TRUE(right_under("changed-file-1", "remove-row-note-0"));
    EXPECT_TRUE(right_under("changed-file-0", "remove-row-note-2"));
    EXPECT_TRUE(right_under("check-row-0", "remove-row-note-1"));
    // Taking out the first leaves the others, now one place up in the batch, under their rows.
    press("remove-row-note-0");
    ASSERT_EQ(drafts().size(), 2u);
    driver->settle();
    EXPECT_TRUE(right_under("check-row-0", "remove-row-note-0"));
    EXPECT_TRUE(right_under("changed-file-0", "remove-row-note-1"));
}

TEST_F(NotedRowsShown, ATaskNoLongerOpenKeepsItsNotesButTakesNoNewOnes) {
    task.stage_history.push_back({task.stage, TaskStage::Merging, now_utc()});
    task.stage = TaskStage::Merging;
    save(task);
    shown();
    with_board([&](Board& b, Cx& cx) {
        b.drafts[task.id] = {DraftNote{jobs::FileNote{"src/cart.txt", "keep it"}}};
        cx.notify();
    });
    driver->settle();
    // The build chapter of a merging task, looked back at.
    press("stage-tab-build");
    changes_loaded();
    EXPECT_TRUE(right_under("changed-file-0", "remove-row-note-0"));
    EXPECT_FALSE(driver->node("comment-file-0"));
    EXPECT_FALSE(driver->node("comment-file-1"));
}

}  // namespace
}  // namespace board_test

// The inspector's Changes part over a real git worktree: the files the task changed as the board reads
// them, at most eight rows and a count of the rest, unread files bold until the diff opens on them, the
// walk's file marked, and the marks of open findings and draft notes; what it says before the task's own
// changes are loaded, when there are none, and when reading them failed.

#include "task_checks/changes.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "board/task_checks_parts.hpp"
#include "panel_blocks/blocks.hpp"
#include "task_checks/task_fixture.hpp"

namespace board_test {
namespace {

namespace fs = std::filesystem;
namespace models = tolvane::models;
namespace changes = tolvane_board::task_panel::changes;
namespace colour = tolvane_board::panel_blocks::colour;
namespace jobs = tolvane::engine::jobs;
using tolvane::diff::FileDiff;

class TaskChanges : public TaskFixture {
  protected:
    void write(const std::string& path, const std::string& text) {
        fs::create_directories((worktree() / path).parent_path());
        std::ofstream(worktree() / path) << text;
    }
    void commit_work() {
        repo.git({"add", "-A"}, worktree());
        repo.git({"commit", "-q", "-m", "Work on the cart"}, worktree());
    }
    // The board's read of the task's changes, once it holds files for it.
    const std::vector<FileDiff>& loaded(std::size_t files) {
        EXPECT_TRUE(until([&] {
            const auto* got = changes::loaded_files(tolvane_board::board::changes_shown(state(), detail()));
            return got && got->size() == files;
        })) << "the changes were not read";
        driver->settle();
        static const std::vector<FileDiff> none;
        const auto* got = changes::loaded_files(tolvane_board::board::changes_shown(state(), detail()));
        return got ? *got : none;
    }
    std::optional<int> weight(std::string_view id) { return painted(id).text.font_weight; }
};

TEST_F(TaskChanges, NineFilesShowEightRowsAndTheRestOpenTheDiffLikeViewDiff) {
    for (int i = 1; i <= 9; ++i) write(fmt::format("f{}.txt", i), "a\nb\n");
    commit_work();
    auto& b = shown();
    const auto& files = loaded(9);
    auto [added, removed] = tolvane::diff::totals(files);
    EXPECT_EQ(added, 18u) << "the totals count every file, shown or not";
    EXPECT_EQ(removed, 0u);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(shows(fmt::format("changed-file-{}", i))) << i;
    EXPECT_FALSE(shows("changed-file-8"));
    ASSERT_TRUE(driver->node("more-files"));
    EXPECT_EQ(driver->node("more-files")->label, "View diff");
    EXPECT_EQ(driver->node("view-diff")->label, "View diff");
    EXPECT_EQ(driver->node("changed-file-3")->label, files[3].path);
    EXPECT_EQ(driver->node("changed-file-3")->role, "Link");
    EXPECT_FALSE(changes::state_line(tolvane_board::board::changes_shown(b, detail())));

    // Unread files stand out until the diff is opened on them.
    EXPECT_EQ(weight("changed-path-0"), std::optional(700));
    press("changed-file-0");
    ASSERT_TRUE(b.diff);
    EXPECT_EQ(b.diff->file, std::optional<std::size_t>(0));
    EXPECT_TRUE(b.file_read(task.id, files[0].path));
    EXPECT_FALSE(b.file_read(task.id, files[1].path));
    ASSERT_TRUE(driver->key("escape"));
    ASSERT_FALSE(b.diff);
    driver->settle();
    (void)driver->render();
    EXPECT_NE(weight("changed-path-0"), std::optional(700));
    EXPECT_EQ(weight("changed-path-1"), std::optional(700));

    // The further row does what View diff does: the diff of every file, every file read.
    press("more-files");
    ASSERT_TRUE(b.diff);
    EXPECT_FALSE(b.diff->file);
    for (const auto& f : files) EXPECT_TRUE(b.file_read(task.id, f.path)) << f.path;
}

TEST_F(TaskChanges, MarksCountOpenFindingsWithThePathAndTheNotesOnTheFile) {
    write("src/cart.txt", "one\ntwo\nthree\n");
    write("README.md", "shop, now with a cart\n");
    commit_work();
    auto review = models::CheckDefinition::make("review", models::CheckKind(models::CheckKind::Review{}));
    ASSERT_TRUE(engine->add_task_check(project.id, task.id, review, now_utc()));
    auto at = now_utc();
    models::CheckResult::Passed passed{.completed_at = at, .duration = {}, .output = "", .findings = {}};
    passed.findings.push_back({.summary = "Off by one", .path = "src/cart.txt", .line = 2});
    passed.findings.push_back({.summary = "Vague name"});                // no path: no mark
    passed.findings.push_back({.summary = "Typo", .path = "src/cart"});  // another path
    ASSERT_TRUE(engine->save_check_result(project.id, task.id, review.id, passed, at));
    auto& b = shown();
    const auto& files = loaded(2);
    std::size_t cart = files[0].path == "src/cart.txt" ? 0 : 1;

    with_board([&](Board& b, Cx& cx) {
        b.drafts[task.id].push_back(
            {jobs::NewNote(jobs::CodeNote{.path = "src/cart.txt", .code = {}, .text = "Why?"})});
        b.drafts[task.id].push_back({jobs::NewNote(jobs::FileNote{.path = "README.md", .text = "Shorter"})});
        b.drafts[task.id].push_back({jobs::NewNote(jobs::CheckNote{.name = "src/cart.txt", .text = "No"})});
        b.current_things[task.id] =
            tolvane_board::walk::Thing{tolvane_board::walk::FileThing{"src/cart.txt"}};
        cx.notify();
    });
    driver->settle();
    EXPECT_EQ(changes::open_findings(detail(), "src/cart.txt"), 1u);
    EXPECT_EQ(changes::open_findings(detail(), "README.md"), 0u);
    EXPECT_EQ(changes::notes_on(tolvane_board::board::changes_shown(b, detail()).drafts, "src/cart.txt"), 1u)
        << "a note on a line of it";
    EXPECT_EQ(changes::notes_on(tolvane_board::board::changes_shown(b, detail()).drafts, "README.md"), 1u)
        << "a note on the whole file";
    EXPECT_TRUE(shows("file-marks-src/cart.txt"));
    EXPECT_TRUE(shows("file-marks-README.md"));

    // The file the walk is on keeps its highlight without the pointer over it.
    (void)driver->render();
    EXPECT_EQ(painted(fmt::format("changed-file-{}", cart)).background, std::optional(colour::HIGHLIGHT));
    EXPECT_FALSE(painted(fmt::format("changed-file-{}", 1 - cart)).background);
}

TEST_F(TaskChanges, SaysLoadingForAnotherTasksChangesNoChangesYetAndTheErrorAsItCame) {
    auto& b = shown();
    ASSERT_TRUE(until([&] { return b.changes && b.changes->first == task.id; }));
    driver->settle();
    EXPECT_EQ(changes::state_line(tolvane_board::board::changes_shown(b, detail())),
              std::optional<std::string>("No changes yet"));
    EXPECT_FALSE(shows("view-diff"));

    // Changes held for another task are not this one's.
    with_board([&](Board& b, Cx&) {
        auto held = b.changes;
        b.changes = {models::TaskId::make(),
                     std::vector<FileDiff>{FileDiff{.path = "other.txt", .hunks = {}, .old_path = {}}}};
        EXPECT_EQ(changes::state_line(tolvane_board::board::changes_shown(b, *b.snapshot->detail)),
                  std::optional<std::string>("Loading…"));
        b.changes = held;
    });

    // The worktree gone, reading fails, and the part says what git said.
    fs::remove_all(worktree());
    ASSERT_TRUE(until([&] { return b.changes && std::holds_alternative<std::string>(b.changes->second); }));
    driver->settle();
    const auto& error = std::get<std::string>(b.changes->second);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(changes::state_line(tolvane_board::board::changes_shown(b, detail())), std::optional(error));
    EXPECT_FALSE(shows("view-diff"));
    EXPECT_FALSE(shows("changed-file-0"));
}

TEST(TaskChangeTexts, TheRestAreCountedInWords) {
    EXPECT_EQ(changes::more_files(1), "+ 1 more file");
    EXPECT_EQ(changes::more_files(4), "+ 4 more files");
    EXPECT_EQ(changes::SHOWN_FILES, 8u);
    EXPECT_FALSE(changes::results_shown({}));
    EXPECT_TRUE(changes::results_shown({2, 5}));
}

}  // namespace
}  // namespace board_test

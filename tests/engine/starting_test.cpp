/*
 * Checks how a project gets its starting task, then the task that suggests its first work, and how
 * its starting marks are kept. The title of the starting task depends on whether the main branch
 * holds files, and a project can have only one such task that isn't cancelled. The follow-up task
 * takes its description and attachments from the task that set the project up. Results are
 * compared with the store, so returned and saved values have to agree.
 */
#include <gtest/gtest.h>

#include "engine/fixture.hpp"
#include "engine/frames.hpp"

namespace {

using tolvane::models::Starting;
using tolvane::models::Task;
using tolvane::models::TaskStage;
using tolvane::testing::at;
using namespace std::chrono_literals;

// The description a starting task gets when the user's words are blank once trimmed.
constexpr std::string_view NOTHING_SAID =
    "Nothing was said of what this is: read the repository and ask what it can't tell you.";

// The trailing underscore keeps the fixture's name apart from Starting, which a using-declaration
// brings into the same namespace.
class Starting_ : public tolvane::testing::EngineTest {
  protected:
    Starting_() : project(add_repo()) {}

    // Points the stored project at another branch. It returns void because gtest's ASSERT macros
    // can only be used in functions that do.
    void use_main_branch(const std::string& branch) {
        auto changed = engine->update_project(
            project.id, at(), [&](tolvane::models::Project& p) -> tolvane::engine::Result<bool> {
                p.main_branch = branch;
                return true;
            });
        ASSERT_TRUE(changed);
    }

    tolvane::models::Project project;
};

TEST_F(Starting_, ATreeWithFilesIsSetUpAndTheTaskWaitsInPlanningWithItsFile) {
    // The repository has files on its main branch, so the title says "Set up" and not "Start". The
    // task passes through Backlog, where the file is attached, before it reaches Planning.
    auto started =
        engine->start_project(project.id, "  A shop for plants \n",
                              tolvane::engine::NewFile{.name = "notes.md", .bytes = "# ideas\n"}, at(5s));
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_EQ(started->title, "Set up shop");
    EXPECT_EQ(started->description, "A shop for plants");
    EXPECT_EQ(started->stage, TaskStage::Planning);
    EXPECT_EQ(started->starts, Starting::Project);
    EXPECT_EQ(started->priority, tolvane::models::Priority::Medium);
    ASSERT_EQ(started->attachments.size(), 1u);
    // The file came before the move, so it belongs to Backlog.
    EXPECT_EQ(started->attachments[0].stage, TaskStage::Backlog);
    EXPECT_EQ(*engine->store().load_attachment(project.id, started->id, "notes.md"), "# ideas\n");
    EXPECT_EQ(load(*started), *started);
}

TEST_F(Starting_, AnEmptyTreeOrOneGitCannotReadIsStarted) {
    // An orphan branch has no commits but keeps the index, so the index is emptied before
    // committing. The commit needs --allow-empty as it then has nothing to record. The files stay
    // in the working directory, so a title of "Start" shows that the branch's tree decides, not
    // the directory.
    repo.git({"checkout", "--quiet", "--orphan", "bare"});
    repo.git({"rm", "--quiet", "-r", "--cached", "."});
    repo.git({"commit", "--quiet", "--allow-empty", "-m", "Nothing yet"});
    for (std::string branch : {"bare", "no-such-branch"}) {
        use_main_branch(branch);
        auto started = engine->start_project(project.id, " \t\n", std::nullopt, at(5s));
        ASSERT_TRUE(started) << started.error().text();
        EXPECT_EQ(started->title, "Start shop") << branch;
        EXPECT_EQ(started->description, NOTHING_SAID);
        // Without this the second pass would be refused, because the project would already have a
        // starting task.
        ASSERT_TRUE(engine->move_task(project.id, started->id, TaskStage::Cancelled, at(6s)));
    }
}

TEST_F(Starting_, OnlyACancelledStartingTaskLetsTheProjectStartAgain) {
    auto first = engine->start_project(project.id, "shop", std::nullopt, at());
    ASSERT_TRUE(first);
    auto again = engine->start_project(project.id, "shop", std::nullopt, at(5s));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "the project was started already, with task " + first->id.short_form());

    ASSERT_TRUE(engine->move_task(project.id, first->id, TaskStage::Cancelled, at(6s)));
    auto second = engine->start_project(project.id, "shop", std::nullopt, at(7s));
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_NE(second->id, first->id);
    // The cancelled task no longer blocks a start, but it stays in the store beside the new one.
    EXPECT_EQ(engine->store().list_tasks(project.id)->size(), 2u);
}

TEST_F(Starting_, TheFirstTasksTaskCarriesTheMergedTasksWordsAndFiles) {
    auto started =
        engine->start_project(project.id, "Plants, delivered.",
                              tolvane::engine::NewFile{.name = "brief.txt", .bytes = "sell plants"}, at());
    ASSERT_TRUE(started);
    // The length is given because the bytes end in a zero: built from the literal alone, the
    // string would stop there and hold 4 bytes, not 5.
    ASSERT_TRUE(engine->attach(project.id, started->id, "sketch.png", std::string("\x89PNG\0", 5), at(1s)));
    // Attaching changed the stored task, while started still lists only brief.txt. Passing the old
    // copy would leave out the sketch.
    Task merged = load(*started);

    auto first = engine->suggest_first_tasks(project.id, merged, at(10s));
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->title, "Suggest shop's first tasks");
    EXPECT_EQ(first->description,
              "Set up shop has merged, so the project runs. Suggest its first tasks, from what the user is "
              "building:\n\nPlants, delivered.");
    EXPECT_EQ(first->stage, TaskStage::Backlog);
    EXPECT_EQ(first->starts, Starting::FirstTasks);
    ASSERT_EQ(first->attachments.size(), 2u);
    EXPECT_EQ(first->attachments[0].name, "brief.txt");
    EXPECT_EQ(first->attachments[1].name, "sketch.png");
    // Read under the new task's id, which shows that the bytes can be reached from there and not
    // just the attachment's name.
    EXPECT_EQ(*engine->store().load_attachment(project.id, first->id, "sketch.png"),
              std::string("\x89PNG\0", 5));
    EXPECT_EQ(load(*first), *first);

    auto closed = engine->close_first_tasks(project.id, first->id, at(20s));
    ASSERT_TRUE(closed) << closed.error().text();
    EXPECT_EQ(closed->stage, TaskStage::Cancelled);
    EXPECT_EQ(load(*first).stage, TaskStage::Cancelled);
}

TEST_F(Starting_, ClosingAnOrdinaryTaskWritesNothing) {
    Task task = new_task(project.id);
    const std::string before = task_file(task);
    // A task that isn't for first tasks is handed back unchanged as a success, so a caller needn't
    // check the kind first. Its file stays the same, update time included.
    auto closed = engine->close_first_tasks(project.id, task.id, at(20s));
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, task);
    EXPECT_EQ(task_file(task), before);
}

TEST_F(Starting_, MarksAreNeverTurnedOff) {
    // The two flags are runs and hidden, and true only ever adds a mark. The calls (true, false),
    // (false, true) and (false, false) leave runs alone, then both, then still both.
    auto runs = engine->mark_starting(project.id, at(1s), true, false);
    ASSERT_TRUE(runs);
    EXPECT_TRUE(runs->starting.runs);
    EXPECT_FALSE(runs->starting.hidden);
    auto hidden = engine->mark_starting(project.id, at(2s), false, true);
    ASSERT_TRUE(hidden);
    EXPECT_TRUE(hidden->starting.runs);
    EXPECT_TRUE(hidden->starting.hidden);
    auto neither = engine->mark_starting(project.id, at(3s), false, false);
    ASSERT_TRUE(neither);
    EXPECT_EQ(neither->starting, (tolvane::models::StartingMarks{.runs = true, .hidden = true}));
    // Even a call that sets no mark moves the update time.
    EXPECT_EQ(neither->updated_at, at(3s));
    EXPECT_EQ(*engine->store().load_project(project.id), *neither);
}

}  // namespace

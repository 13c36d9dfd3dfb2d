/*
 * Checks the frame in which the engine changes a stored task. update_task loads the task, sets
 * updated_at, runs the caller's change on that copy and saves it only if the change succeeds, one
 * update at a time. The remaining tests cover the paths a data directory gives, the spare login
 * that loading a project adds, and who owns the server host.
 */
#include <gtest/gtest.h>

#include <thread>

#include "engine/fixture.hpp"
#include "engine/frames.hpp"

namespace {

using tolvane::engine::EngineConfig;
using tolvane::engine::EngineError;
using tolvane::engine::Result;
using tolvane::models::Task;
using tolvane::models::TaskId;
using tolvane::testing::at;
using namespace std::chrono_literals;

using Frame = tolvane::testing::EngineTest;

TEST(EngineConfig, InADataDirectoryPutsWorktreesDirectlyInsideIt) {
    EngineConfig config = EngineConfig::in_data_dir("/data/tolvane");
    EXPECT_EQ(config.worktrees, std::filesystem::path("/data/tolvane/worktrees"));
    EXPECT_TRUE(config.git_env.empty());
    EXPECT_FALSE(config.sandbox.has_value());
}

TEST_F(Frame, ChangeThatFailsLeavesTheFileByteForByte) {
    auto project = add_repo();
    Task task = new_task(project.id);
    std::string before = task_file(task);

    auto result = engine->update_task(project.id, task.id, at(60s), [](Task& t) -> Result<int> {
        t.title = "changed in memory only";
        return std::unexpected(EngineError::blank("title"));
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "the title can't be blank");
    EXPECT_EQ(task_file(task), before);
    // The change ran on a copy already stamped at(60s); since it failed, that stamp is lost along
    // with the title.
    EXPECT_EQ(load(task).updated_at, at());
}

TEST_F(Frame, ChangeSeesUpdatedAtAlreadySetAndGivesItsResult) {
    auto project = add_repo();
    Task task = new_task(project.id);
    auto result = engine->update_task(project.id, task.id, at(60s), [](Task& t) -> Result<Task> {
        EXPECT_EQ(t.updated_at, at(60s));
        t.title = "Renamed";
        return t;
    });
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(result->title, "Renamed");
    EXPECT_EQ(load(task), *result);
}

TEST_F(Frame, UnknownTaskIsTheStoresNotFoundAndWritesNothing) {
    auto project = add_repo();
    TaskId missing = TaskId::make();
    bool ran = false;
    auto result = engine->update_task(project.id, missing, at(), [&](Task&) -> Result<void> {
        ran = true;
        return {};
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, EngineError::Kind::Store);
    EXPECT_EQ(result.error().text(), "task " + missing.short_form() + " not found");
    // The load fails before the change is called, so a change may rely on being given a task that
    // exists.
    EXPECT_FALSE(ran);
    EXPECT_FALSE(std::filesystem::exists(files->task_file(project.id, missing)));
}

TEST_F(Frame, TwoThreadsUpdatingOneTaskBothLand) {
    auto project = add_repo();
    Task task = new_task(project.id);
    auto append = [&](std::string word) {
        return engine->update_task(project.id, task.id, at(1s), [&](Task& t) -> Result<void> {
            // Adding to the text shows a lost update: if both threads loaded the empty description
            // before either saved, only one letter would remain.
            t.description += word;
            return {};
        });
    };
    // Each thread writes its own result, and both are read only after the joins, so they need no
    // lock.
    Result<void> first, second;
    std::thread a([&] { first = append("a"); });
    std::thread b([&] { second = append("b"); });
    a.join();
    b.join();
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    std::string description = load(task).description;
    EXPECT_TRUE(description == "ab" || description == "ba") << description;
}

TEST_F(Frame, ProjectWithoutAnyLoginGetsOneSpareLoginThatStays) {
    auto project = add_repo();
    {
        // The block ends the writer's life before load_project, which has to write the new spare
        // login itself.
        auto writer = engine->store().writer();
        ASSERT_TRUE(writer);
        project.login.reset();
        project.spare_login.reset();
        ASSERT_TRUE((*writer)->save_project(project));
    }
    auto first = engine->load_project(project.id);
    ASSERT_TRUE(first) << first.error().text();
    ASSERT_TRUE(first->spare_login);
    EXPECT_FALSE(first->login);
    auto second = engine->load_project(project.id);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->spare_login, first->spare_login);
    // Read straight from the store, which shows the login was saved and not merely made up again
    // alike.
    EXPECT_EQ(engine->store().load_project(project.id)->spare_login, first->spare_login);
}

TEST_F(Frame, ServerHostIsSharedAndOutlivesTheEngine) {
    std::shared_ptr<tolvane::engine::ServerHost> host = engine->servers();
    // One owner is the engine, the other this test. Destroying the engine gives up only its share,
    // so the host lives on.
    EXPECT_EQ(host.use_count(), 2);
    engine.reset();
    EXPECT_EQ(host.use_count(), 1);
}

}  // namespace

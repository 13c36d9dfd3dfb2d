// A task's services that would run files the main checkout doesn't hold wait for the user: the engine
// records on the task what they wait on, for the board to ask, runs the checks that need no service all
// the same, and starts them only for the copy the user was shown.

#include <gtest/gtest.h>

#include <fstream>

#include "engine/fixture.hpp"
#include "preview/servers_support.hpp"

namespace tolvane::testing {
namespace {

using tolvane::testing::servers::sh_server;

class ServicesWaiting : public EngineTest {
  protected:
    void SetUp() override {
        project = add_repo();
        task = new_task(project.id);
        auto info = engine->create_worktree(project, task);
        ASSERT_TRUE(info) << info.error().text();
        task = stored(task, [&](models::Task& t) { t.worktree = *info; });
        auto added = engine->add_server(
            project.id, sh_server("db", "sh ./db.sh", models::Readiness::Output{"up"}, true), at());
        ASSERT_TRUE(added) << added.error().text();
        write_db("agent");
    }
    void TearDown() override { engine->servers()->stop_all(); }

    // The agent's script, which notes its runs outside the worktree.
    void write_db(const std::string& who) {
        std::ofstream(task.worktree->path / "db.sh", std::ios::trunc)
            << "echo " << who << " >> '" << marker().string() << "'; echo up; exec sleep 60\n";
    }
    std::filesystem::path marker() const { return temp.path() / "ran"; }
    checks::Now clock() const {
        return [] { return at(); };
    }

    models::Project project;
    models::Task task;
};

TEST_F(ServicesWaiting, ACheckRunRecordsWhatTheServicesWaitOnAndRunsTheChecksThatNeedNone) {
    auto added = engine->add_project_check(
        project.id,
        models::CheckDefinition::make("lint", models::CheckKind::Command{"sh", {"-c", "true"}, std::nullopt}),
        at());
    ASSERT_TRUE(added) << added.error().text();
    auto e2e =
        models::CheckDefinition::make("e2e", models::CheckKind::Command{"sh", {"-c", "true"}, std::nullopt});
    e2e.servers = true;
    added = engine->add_project_check(project.id, e2e, at());
    ASSERT_TRUE(added) << added.error().text();
    auto run = engine->run_some_checks(project.id, task.id, std::nullopt, clock(), nullptr, nullptr);
    ASSERT_TRUE(run) << run.error().text();
    ASSERT_EQ(run->second.size(), 2u);
    EXPECT_TRUE(run->second[0].second.get_if<models::CheckResult::Passed>() != nullptr)
        << models::to_json(run->second[0].second).dump();
    // The check that needs the services is nothing to fix: it waits with them, saying why.
    EXPECT_EQ(run->second[1].second,
              models::CheckResult(models::CheckResult::Skipped{
                  "the services wait for the user: starting them runs the files that differ from the main "
                  "branch as they are, outside the sandbox: db.sh"}))
        << models::to_json(run->second[1].second).dump();
    EXPECT_EQ(models::unfixable({run->second.begin() + 1, run->second.end()}),
              "the checks couldn't run: e2e was skipped (the services wait for the user: starting them runs "
              "the files that differ from the main branch as they are, outside the sandbox: db.sh)");
    EXPECT_FALSE(std::filesystem::exists(marker()));

    auto waiting = load(task).services_waiting;
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->count, 1u);
    ASSERT_EQ(waiting->files.size(), 1u);
    EXPECT_EQ(waiting->files[0].path, "db.sh");
    EXPECT_EQ(waiting->files[0].size, std::filesystem::file_size(task.worktree->path / "db.sh"));
    ASSERT_TRUE(waiting->files[0].head);
    EXPECT_EQ(waiting->files[0].head->substr(0, 11), "echo agent ");
}

TEST_F(ServicesWaiting, AllowingStartsOnlyTheCopyTheUserWasShown) {
    auto refused = engine->start_servers(project.id, task.id, *engine->servers(), clock());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "the services wait for the user: starting them runs the files that differ from the main branch "
              "as they are, outside the sandbox: db.sh");
    auto shown = load(task).services_waiting;
    ASSERT_TRUE(shown);

    // Changed after it was shown: the yes to what was shown doesn't run it, and the new copy is asked for.
    write_db("changed");
    auto stale = engine->allow_services(project.id, task.id, shown->fingerprint, *engine->servers(), clock());
    ASSERT_FALSE(stale);
    EXPECT_FALSE(std::filesystem::exists(marker()));
    auto asked = load(task).services_waiting;
    ASSERT_TRUE(asked);
    EXPECT_NE(asked->fingerprint, shown->fingerprint);

    auto started =
        engine->allow_services(project.id, task.id, asked->fingerprint, *engine->servers(), clock());
    ASSERT_TRUE(started) << started.error().text();
    EXPECT_EQ(servers::read_text(marker()), "changed\n");
    EXPECT_FALSE(load(task).services_waiting);
}

}  // namespace
}  // namespace tolvane::testing

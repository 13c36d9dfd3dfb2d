#include <gtest/gtest.h>

#include "engine/designs.hpp"
#include "engine/jobs_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::models::Design;
using tolvane::models::DesignState;
using tolvane::models::JobKind;
using tolvane::models::Plan;
using tolvane::testing::at;

class DesignKeeping : public tolvane::testing::JobsTest {
  protected:
    DesignKeeping() : task(task_for(JobKind::Plan)) {}

    fs::path work() {
        auto made = engine->design_workspace(project.id, task.id);
        if (!made) throw std::runtime_error(made.error().text());
        return *made;
    }
    static void write(const fs::path& file, const std::string& bytes) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    }
    Plan with_designs(std::vector<Design> designs) {
        Plan plan =
            Plan::with_entries("Draw it", {tolvane::models::PlanEntry::detailed_step("Build it", "")});
        plan.designs = std::move(designs);
        return plan;
    }
    tolvane::models::Job plan_job() const {
        return {.project_id = project.id, .task_id = task.id, .kind = JobKind::Plan};
    }

    tolvane::models::Task task;
};

TEST_F(DesignKeeping, TheWorkspaceLivesInTheTasksDesignsFolder) {
    fs::path folder = work();
    EXPECT_EQ(folder, engine->store().designs_dir(project.id, task.id) / "work");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(work(), folder);
}

TEST_F(DesignKeeping, ChangedDesignsGetRoundsAndUnchangedOnesKeepTheirs) {
    write(work() / "dialog/index.html", "dialog");
    write(work() / "list/index.html", "list");
    Plan plan = with_designs(
        {Design{.title = {}, .note = {}, .folder = "dialog", .states = {DesignState{"Open", "index.html"}}},
         Design{.title = {}, .note = {}, .folder = "list", .states = {DesignState{"Full", "index.html"}}}});
    auto kept = engine->keep_designs(plan_job(), plan);
    ASSERT_TRUE(kept) << kept.error().text();
    EXPECT_EQ(*kept, (std::vector<std::uint64_t>{1, 2}));

    write(work() / "list/index.html", "list, sorted");
    Plan again = with_designs(plan.designs);
    kept = engine->keep_designs(plan_job(), again);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(again.designs[0].round, 1u);
    EXPECT_EQ(again.designs[1].round, 2u);
    // The plan is the caller's to store.
    EXPECT_EQ(load(task).plan, task.plan);
}

TEST_F(DesignKeeping, AMissingPageIsNamedFromTheWorkFolder) {
    write(work() / "dialog/index.html", "dialog");
    Plan plan = with_designs(
        {Design{.title = {},
                .note = {},
                .folder = "dialog",
                .states = {DesignState{"Open", "index.html"}, DesignState{"Busy", "busy.html"}}}});
    auto kept = engine->keep_designs(plan_job(), plan);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().text(),
              "design 1's page work/dialog/busy.html doesn't exist; write it before proposing the design");
    EXPECT_FALSE(fs::exists(engine->store().designs_dir(project.id, task.id) / "kept"));
}

TEST_F(DesignKeeping, AFolderOutsideTheWorkspaceIsRefusedBeforeAnyFileIsTouched) {
    const fs::path designs = engine->store().designs_dir(project.id, task.id);
    write(work() / "dialog/index.html", "dialog");
    for (std::string folder : {"../../x", "..", "a/b", ".hidden", ""}) {
        Plan plan = with_designs(
            {Design{
                 .title = {}, .note = {}, .folder = "dialog", .states = {DesignState{"Open", "index.html"}}},
             Design{.title = {}, .note = {}, .folder = folder}});
        auto kept = engine->keep_designs(plan_job(), plan);
        ASSERT_FALSE(kept) << folder;
        EXPECT_EQ(kept.error().text(),
                  "design 2's folder must be a folder of the designs workspace, such as \"export-dialog\"");
    }
    EXPECT_FALSE(fs::exists(designs / "kept"));
    EXPECT_FALSE(fs::exists(designs.parent_path() / "x"));
}

TEST_F(DesignKeeping, AJobWhoseTaskMovedOnKeepsNothing) {
    write(work() / "dialog/index.html", "dialog");
    Plan plan = with_designs(
        {Design{.title = {}, .note = {}, .folder = "dialog", .states = {DesignState{"Open", "index.html"}}}});
    tolvane::models::Job build{.project_id = project.id, .task_id = task.id, .kind = JobKind::Build};
    auto kept = engine->keep_designs(build, plan);
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().text(), fmt::format("task {} has moved on to Planning", task.id.short_form()));
}

}  // namespace

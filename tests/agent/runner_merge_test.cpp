// The runner's merge jobs: done by the engine on the job's thread, over a real repository with an origin.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "agent/runner.hpp"
#include "engine/merge.hpp"
#include "engine/merge_fixture.hpp"
#include "support/child_process.hpp"
#include "telemetry.hpp"

namespace tolvane::agent::runner {
namespace {

namespace fs = std::filesystem;
using models::JobKind;
using models::JobOutcome;
using models::MergeProblem;

class RunnerMerge : public tolvane::testing::MergeTest {
  protected:
    std::shared_ptr<AcpRunner> runner() {
        auto shared = std::shared_ptr<engine::Engine>(engine.get(), [](engine::Engine*) {});
        return std::make_shared<AcpRunner>(shared, AgentConfig{}, RunLimits{});
    }
};

TEST_F(RunnerMerge, AMergeThatHitConflictsStillSucceedsAndLeavesTheConflictsOnTheTask) {
    commit_on_main("a.txt", "one\n");
    models::Task task = building();
    commit_in(task, "a.txt", "two\n");
    task = merging(task);
    commit_on_main("a.txt", "three\n");

    fs::path data = temp.path() / "log-data";
    fs::create_directories(data);
    // In a child of its own, so that the log it writes is this run's alone.
    int status = tolvane::testing::in_child([&] {
        if (tolvane::telemetry::init("test", data)) return 1;
        auto stop = std::make_shared<std::atomic<bool>>(false);
        auto outcome = runner()->run(models::Job{project.id, task.id, JobKind::Merge}, stop);
        return outcome == JobOutcome{JobOutcome::Succeeded{}} ? 0 : 2;
    });
    ASSERT_TRUE(tolvane::testing::exited_with(status, 0)) << status;
    EXPECT_EQ(load(task).merge_problem, MergeProblem{MergeProblem::Conflicts{{"a.txt"}}});
    std::string log;
    for (const auto& entry : fs::directory_iterator(data / "logs"))
        log += tolvane::testing::file_text(entry.path());
    EXPECT_NE(log.find("merge finished"), std::string::npos) << log;
    EXPECT_NE(log.find("Stopped"), std::string::npos) << log;
}

}  // namespace
}  // namespace tolvane::agent::runner

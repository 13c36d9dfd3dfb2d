#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "checks/run.hpp"
#include "sandbox/confined.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvane;
using tolvane::testing::Confined;
using tolvane::testing::read_file;
using tolvane::testing::write_file;

// A command check under bubblewrap: a worktree it may change and a file beside it that it may not.
class ConfinedCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        auto found = Confined::bubblewrap();
        if (!found) GTEST_SKIP() << "bubblewrap isn't installed here";
        sandbox = *found;
        work = world.root() / "work";
        fs::create_directories(work);
        write_file(world.root() / "beside.txt", "untouched");
        if (auto reason = Confined::cannot_confine(sandbox, sandbox::Mounts::writable_at(work)))
            GTEST_SKIP() << *reason;
    }

    Confined world;
    sandbox::Sandbox sandbox;
    fs::path work;
};

TEST_F(ConfinedCommand, RunsInTheWorktreeAndWritesOnlyThere) {
    std::vector<models::EnvPair> variables = {{"GREETING", "hello"}};
    checks::CheckEnvironment environment{.variables = variables, .sandbox = &sandbox};
    std::string beside = (world.root() / "beside.txt").string();
    auto outcome = checks::run_command("/bin/sh",
                                       {"-c",
                                        "printf '%s %s\\n' \"$PWD\" \"$GREETING\"; echo made > made.txt; "
                                        "if { echo changed > '" +
                                            beside + "'; } 2>/dev/null; then echo wrote outside; fi"},
                                       work, models::Duration::from_secs(60), environment);
    EXPECT_TRUE(outcome.passed) << outcome.output;
    EXPECT_EQ(outcome.output, work.string() + " hello\n");
    EXPECT_EQ(read_file(work / "made.txt"), "made\n");
    EXPECT_EQ(read_file(world.root() / "beside.txt"), "untouched");
}

TEST_F(ConfinedCommand, AFailureInsideIsTheCommandsOwn) {
    checks::CheckEnvironment environment{.sandbox = &sandbox};
    auto outcome = checks::run_command("/bin/sh", {"-c", "echo failing; exit 4"}, work,
                                       models::Duration::from_secs(60), environment);
    EXPECT_FALSE(outcome.passed);
    EXPECT_EQ(outcome.output, "failing\n\n[exited with status 4]");
}

}  // namespace

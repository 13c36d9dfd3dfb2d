// What reaches a confined program of the variables its mounts carry: a name env or the start loop
// would read as its own, or git as settings above the fixed ones, never does, and no value stands on
// bubblewrap's command line.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

#include "git/safe.hpp"
#include "models/project.hpp"
#include "models/time.hpp"
#include "sandbox/confined.hpp"
#include "sandbox/seatbelt.hpp"
#include "support/eventually.hpp"
#include "support/git_repo.hpp"

namespace tolvane::sandbox {
namespace {

namespace fs = std::filesystem;
using tolvane::testing::Confined;
using tolvane::testing::read_file;
using tolvane::testing::write_file;

void write_program(const fs::path& file, const std::string& script) {
    write_file(file, "#!/bin/sh\n" + script);
    fs::permissions(file, fs::perms::owner_all);
}

class ConfinedVariables : public ::testing::Test {
  protected:
    void SetUp() override {
        auto found = Confined::bubblewrap();
        ASSERT_TRUE(found) << "bubblewrap isn't installed here";
        sandbox = *found;
        work = world.root() / "work";
        fs::create_directories(work);
        auto reason = Confined::cannot_confine(sandbox, Mounts::writable_at(work));
        ASSERT_FALSE(reason) << *reason;
    }

    Confined world;
    Sandbox sandbox;
    fs::path work;
};

// Each name once made another program run in the program's place, before the relay or anything of
// the board's: env read "--split-string" as its option, and "_tolvane_n" ended the start loop early so
// that the next name ran as the program, found on PATH in the worktree.
TEST_F(ConfinedVariables, NoNameRunsAnotherProgram) {
    fs::path marker = work / "other-program-ran";
    write_program(work / "bin/NEXT", "touch '" + marker.string() + "'\n");
    world.env().set("PATH", (work / "bin").string() + ":/usr/bin:/bin");
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> env;
    };
    const Case cases[] = {
        {"env's option", {{"--split-string", "NEXT"}}},
        {"the start loop's count", {{"_tolvane_n", "0"}, {"NEXT", "1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(marker);
        auto mounts = Mounts::writable_at(work);
        mounts.env = c.env;
        auto output = Confined::run(sandbox, mounts, "echo the-program");
        ASSERT_TRUE(output.finished);
        EXPECT_FALSE(fs::exists(marker)) << output.err;
        EXPECT_EQ(output.out, "the-program\n") << output.err;
    }
}

// A name that isn't an identifier could only travel as a word on bubblewrap's command line, which every
// user of the machine may read; "X=Y" there set X.
TEST_F(ConfinedVariables, NoValueStandsOnTheCommandLine) {
    auto mounts = Mounts::writable_at(work);
    mounts.env = {{"A-B", "value-of-a-dash"}, {"X=Y", "value-of-x"}, {"KEPT", "value-kept"}};
    auto wrapped = bubblewrap::wrap_through(sandbox, mounts, "/bin/sh",
                                            {"-c", "echo \"$KEPT/${X-none}\"; exec sleep 60"}, std::nullopt);
    auto command = process::Command::make(wrapped.program.string(), wrapped.arguments);
    for (const auto& [name, value] : wrapped.variables) command.set(name, value);
    command.new_session = true;
    auto child = process::Child::start(command);
    ASSERT_TRUE(child) << child.error().message();
    fs::path cmdline = fs::path("/proc") / std::to_string(child->pid()) / "cmdline";
    std::string seen;
    // The inner program's words come last; once they stand, the whole line is there.
    ASSERT_TRUE(tolvane::testing::eventually([&] {
        seen = read_file(cmdline);
        return seen.find("exec sleep 60") != std::string::npos;
    }));
    for (const char* value : {"value-of-a-dash", "value-of-x", "value-kept"})
        EXPECT_EQ(seen.find(value), std::string::npos) << value;
    (void)child->stop(std::chrono::seconds(5));
}

TEST_F(ConfinedVariables, OnlyIdentifiersReachTheProgram) {
    auto mounts = Mounts::writable_at(work);
    mounts.env = {{"X=Y", "z"}, {"KEPT", "k"}};
    auto output = Confined::run(sandbox, mounts, "echo \"$KEPT/${X-none}\"");
    ASSERT_TRUE(output.finished);
    EXPECT_EQ(output.out, "k/none\n") << output.err;
}

// Git reads GIT_CONFIG_PARAMETERS after GIT_CONFIG_COUNT: given from the mounts it stood above the fixed
// settings, and a plain status ran the monitor the worktree named.
TEST_F(ConfinedVariables, TheFixedGitSettingsHaveTheLastWord) {
    tolvane::testing::GitRepo repo("checkout");
    write_file(repo.root() / "file.txt", "one\n");
    repo.git({"add", "file.txt"});
    repo.git({"commit", "--quiet", "-m", "one"});
    fs::path marker = work / "monitor-ran";
    write_program(work / "monitor", "touch '" + marker.string() + "'\n");
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"GIT_CONFIG_PARAMETERS", "'core.fsmonitor'='" + (work / "monitor").string() + "'"},
             {"GIT_CONFIG_COUNT", "1"}}) {
        SCOPED_TRACE(name);
        fs::remove(marker);
        auto mounts = Mounts::writable_at(work).with_readable(repo.root());
        for (const auto& pair : repo.env()) mounts.env.push_back(pair);
        mounts.env.emplace_back(name, value);
        if (name == "GIT_CONFIG_COUNT") {
            mounts.env.emplace_back("GIT_CONFIG_KEY_0", "core.fsmonitor");
            mounts.env.emplace_back("GIT_CONFIG_VALUE_0", (work / "monitor").string());
        }
        auto output = Confined::run(sandbox, mounts, "git -C \"$1\" status --porcelain >/dev/null; echo done",
                                    {repo.root().string()});
        ASSERT_TRUE(output.finished);
        EXPECT_EQ(output.out, "done\n") << output.err;
        EXPECT_FALSE(fs::exists(marker)) << output.err;
    }
}

// A value past the bound, given to a run, keeps it from starting at all ("Argument list too long"), and
// with it every check, server and agent of the project. One kept in a project's file from before values
// were bounded reaches no run, and the runs start.
TEST_F(ConfinedVariables, AValuePastTheBoundInAProjectsFileStopsNoRun) {
    const std::string big(200 * 1024, 'x');
    auto harmed = Mounts::writable_at(work);
    harmed.env = {{"GREETING", "hello"}, {"BIG", big}};
    auto refused = Confined::run(sandbox, harmed, "echo \"$GREETING\"");
    EXPECT_NE(refused.out, "hello\n");
    EXPECT_NE(refused.err.find("Argument list too long"), std::string::npos) << refused.err;

    auto doc = models::to_json(models::Project::make(
        *models::ProjectId::parse("0a1b2c3d-0000-4000-8000-000000000000"), "shop", "", work,
        *models::parse_timestamp("2024-05-01T10:00:00Z"), models::DevLogin::generate()));
    doc["env"] = models::Json{{"BIG", big}, {"GREETING", "hello"}};
    auto project = models::read_text<models::Project>(models::write_pretty(doc));
    ASSERT_TRUE(project) << project.error().text();
    auto mounts = Mounts::writable_at(work);
    mounts.env = project->env_with(std::span<const models::EnvPair>{});
    auto output = Confined::run(sandbox, mounts, "echo \"$GREETING/${BIG-not given}\"");
    ASSERT_TRUE(output.finished) << output.err;
    EXPECT_EQ(output.out, "hello/not given\n") << output.err;
}

}  // namespace
}  // namespace tolvane::sandbox

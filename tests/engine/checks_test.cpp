/*
 * Exercises how the engine runs a project's and a task's checks, stores their results and later
 * forgets them. The tests register checks on a temporary repository, give a task a worktree, call
 * `run_some_checks` or `run_main_checks`, and compare what the run returns with what the store
 * holds afterwards. Beside a task's results sits a `judged` map, which ties a result to a
 * fingerprint of the inputs it was judged on; several tests turn on whether that entry is present
 * and still matches. A stepping clock and a reviewer that calls back into the test make it
 * possible to tell calls apart and to change things in the middle of a run.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "checks/run.hpp"
#include "checks/standing.hpp"
#include "engine/fixture.hpp"
#include "engine/frames.hpp"
#include "preview/servers_support.hpp"
#include "sandbox/confined.hpp"
#include "support/child_process.hpp"
#include "telemetry.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::checks::Review;
using tolvane::models::CheckDefinition;
using tolvane::models::CheckKind;
using tolvane::models::CheckResult;
using tolvane::models::Project;
using tolvane::models::ReviewType;
using tolvane::models::Task;
using tolvane::testing::at;
using namespace std::chrono_literals;

// Wraps a shell script as a check. The script's exit status decides the result, so "true" passes
// and "exit 3" fails, and what it prints ends up in the result's output.
CheckDefinition command(std::string name, std::string script) {
    return CheckDefinition::make(std::move(name),
                                 CheckKind::Command{"sh", {"-c", std::move(script)}, std::nullopt});
}

CheckDefinition review(std::string name) {
    return CheckDefinition::make(std::move(name), CheckKind::Review{});
}

// A reviewer that passes every review after doing `during` (what happens while a check runs).
class CallingReviewer final : public tolvane::checks::Reviewer {
  public:
    explicit CallingReviewer(std::function<void()> during) : during_(std::move(during)) {}
    std::expected<Review, tolvane::checks::ReviewError> review(const Task&, const CheckDefinition&,
                                                               ReviewType) override {
        // Counted before the callback runs, so a callback sees 1 during the first review and can
        // act on that one alone.
        ++reviews;
        if (during_) during_();
        return Review{.summary = "looks right", .findings = {}};
    }
    std::expected<Review, tolvane::checks::ReviewError> critique_designs(const Task&) override {
        return Review{};
    }
    int reviews = 0;

  private:
    std::function<void()> during_;
};

class CheckRuns : public tolvane::testing::EngineTest {
  protected:
    // A clock that moves a second on each call, so every saved time shows which call it came from.
    tolvane::checks::Now clock() {
        // The closure holds this fixture and shares its `ticks`, so a second clock() goes on from
        // where the first stopped and a later run never repeats an earlier time. The first call
        // gives at(1s).
        return [this] { return at(std::chrono::seconds(++ticks)); };
    }

    void add_check(const Project& project, CheckDefinition check) {
        // ASSERT_TRUE leaves only this helper. If adding fails, the failure is recorded but the
        // calling test carries on without the check.
        auto added = engine->add_project_check(project.id, std::move(check), at());
        ASSERT_TRUE(added) << added.error().text();
    }

    // A task with its own worktree, as it has once it builds.
    Task building(const Project& project) {
        Task task = new_task(project.id);
        // The worktree is created first and recorded second; the run reads the saved task, so a
        // worktree that was not saved would count as missing. The stage stays as new_task left it.
        auto info = engine->create_worktree(project, task);
        if (!info) throw std::runtime_error(info.error().text());
        auto writer = engine->store().writer();
        if (!writer) throw std::runtime_error(writer.error().text());
        task.worktree = *info;
        if (auto saved = (*writer)->save_task(task); !saved) throw std::runtime_error(saved.error().text());
        return task;
    }

    // Computes the value a run is expected to store in `judged`, from the project and the task as
    // they are saved now. The task is reloaded because the caller's copy may predate the run.
    std::string fingerprint(const Task& task) {
        auto project = engine->store().load_project(task.project_id);
        auto judged = tolvane::checks::judged_on(*project, load(task), engine->config().git_env);
        if (!judged) throw std::runtime_error(judged.error().text());
        return *judged;
    }

    int ticks = 0;
};

TEST_F(CheckRuns, EveryCheckRunsInOrderInTheWorktreeAndIsJudgedOnItsInputs) {
    auto project = add_repo();
    add_check(project, command("passes", "test -f README.md && pwd"));
    add_check(project, command("fails", "echo broken; exit 3"));
    add_check(project, CheckDefinition::make("has a readme", CheckKind::File{"README.md", true}));
    add_check(project, review("review"));
    Task task = building(project);

    // nullopt selects every check. The first nullptr is the reviewer: without one, a review check
    // is not dropped from the results but recorded as skipped, with NO_REVIEWER as its reason.
    auto run = engine->run_some_checks(project.id, task.id, std::nullopt, clock(), nullptr, nullptr);
    ASSERT_TRUE(run) << run.error().text();
    const auto& [saved, results] = *run;

    std::vector<std::string> names;
    for (const auto& [check, result] : results) names.push_back(check.name);
    EXPECT_EQ(names, (std::vector<std::string>{"passes", "fails", "has a readme", "review"}));
    const auto* passed = results[0].second.get_if<CheckResult::Passed>();
    ASSERT_TRUE(passed) << tolvane::models::to_json(results[0].second).dump();
    // pwd shows where the command ran. Only the last path component is compared, so it does not
    // matter if the path above it is spelled differently.
    EXPECT_NE(passed->output.find(task.worktree->path.filename().string()), std::string::npos)
        << passed->output;
    const auto* failed = results[1].second.get_if<CheckResult::Failed>();
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->output.find("broken"), std::string::npos);
    EXPECT_EQ(failed->attempt, 1u);
    EXPECT_TRUE(results[2].second.is<CheckResult::Passed>());
    const auto* skipped = results[3].second.get_if<CheckResult::Skipped>();
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->reason, tolvane::checks::NO_REVIEWER);

    Task stored = load(task);
    // The run must return the task exactly as it was last saved, with no change left only in
    // memory.
    EXPECT_EQ(stored, saved);
    // One fingerprint serves the four checks, since they ran on the same commit and settings. The
    // failed and the skipped check get an entry as well as the passed ones.
    std::string judged = fingerprint(task);
    ASSERT_EQ(stored.check_results.size(), 4u);
    for (const auto& [check, result] : results) {
        SCOPED_TRACE(check.name);
        EXPECT_EQ(stored.check_results.at(check.id), result);
        EXPECT_EQ(stored.judged.at(check.id), judged);
    }

    // Run again: the failure counts its second attempt.
    auto again = engine->run_some_checks(project.id, task.id, std::nullopt, clock(), nullptr, nullptr);
    ASSERT_TRUE(again);
    // The attempt number builds on the stored result: the first run saved Failed with attempt 1,
    // so failing again gives 2.
    EXPECT_EQ(again->second[1].second.get_if<CheckResult::Failed>()->attempt, 2u);
}

TEST_F(CheckRuns, ACheckIsStoredAsRunningWhileItRuns) {
    auto project = add_repo();
    Task task = building(project);
    // The check prints the task's stored record as it stands during the check.
    add_check(project, command("look", "cat '" + files->task_file(project.id, task.id).string() + "'"));

    auto run = engine->run_some_checks(project.id, task.id, std::nullopt, clock(), nullptr, nullptr);
    ASSERT_TRUE(run) << run.error().text();
    const auto* passed = run->second.at(0).second.get_if<CheckResult::Passed>();
    ASSERT_TRUE(passed);
    EXPECT_NE(passed->output.find("\"Running\""), std::string::npos) << passed->output;
}

TEST_F(CheckRuns, OnlyTheChosenChecksRun) {
    auto project = add_repo();
    add_check(project, command("one", "true"));
    add_check(project, command("two", "true"));
    Task task = building(project);
    auto checks = engine->store().load_project(project.id)->default_checks;

    struct Case {
        const char* name;
        // An empty selection differs from nullopt: an id that matches no check runs nothing and is
        // no error.
        std::vector<tolvane::models::CheckId> only;
        std::vector<std::string> ran;
    } cases[] = {
        {"the second", {checks[1].id}, {"two"}},
        {"no existing check", {tolvane::models::CheckId::make()}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto run = engine->run_some_checks(project.id, task.id, c.only, clock(), nullptr, nullptr);
        ASSERT_TRUE(run) << run.error().text();
        std::vector<std::string> ran;
        for (const auto& [check, result] : run->second) ran.push_back(check.name);
        EXPECT_EQ(ran, c.ran);
        // The task is saved at the end all the same.
        EXPECT_EQ(load(task).updated_at, at(std::chrono::seconds(ticks)));
    }
}

// A project stored with neither a development login nor a spare one is read the engine's way: it gets
// one login, saved, so this run's view and every later one share a password.
TEST_F(CheckRuns, AProjectWithoutALoginGetsOneLoginForEveryRun) {
    auto project = add_repo();
    add_check(project, command("one", "true"));
    Task task = building(project);
    {
        auto writer = engine->store().writer();
        ASSERT_TRUE(writer);
        auto stored = engine->store().load_project(project.id);
        ASSERT_TRUE(stored);
        // Both have to be cleared, because either one alone would count as a login.
        stored->login.reset();
        stored->spare_login.reset();
        ASSERT_TRUE((*writer)->save_project(*stored));
    }
    auto run = engine->run_some_checks(project.id, task.id, std::nullopt, clock(), nullptr, nullptr);
    ASSERT_TRUE(run) << run.error().text();
    auto after = engine->store().load_project(project.id);
    ASSERT_TRUE(after);
    ASSERT_TRUE(after->login || after->spare_login);
    auto again = engine->run_some_checks(project.id, task.id, std::nullopt, clock(), nullptr, nullptr);
    ASSERT_TRUE(again) << again.error().text();
    auto later = engine->store().load_project(project.id);
    // If the second run had made a fresh login instead of reading the saved one, the two would
    // differ here.
    EXPECT_EQ(later->login, after->login);
    EXPECT_EQ(later->spare_login, after->spare_login);
}

TEST_F(CheckRuns, ChecksNeedingServersFailTogetherWhenTheServersDoNotStart) {
    auto project = add_repo();
    // A server that notes each start and ends before it is ready.
    const fs::path starts = temp.path() / "starts";
    // With sh -c, the argument after the script becomes $0 and the next one $1, so the second "sh"
    // is a placeholder and `starts` is the file the script appends to.
    auto server = engine->add_server(project.id,
                                     {.name = "web",
                                      .command = "sh",
                                      .args = {"-c", "echo started >> \"$1\"; exit 3", "sh", starts.string()},
                                      .ready = tolvane::models::HttpReady{"/"}},
                                     at());
    ASSERT_TRUE(server) << server.error().text();
    for (const char* name : {"e2e", "smoke"}) {
        auto check = command(name, "true");
        // Marks the check as needing the project's servers. "unit" below leaves the flag alone and
        // must pass even though the server fails.
        check.servers = true;
        add_check(project, check);
    }
    add_check(project, command("unit", "true"));
    Task task = building(project);

    auto run = engine->run_some_checks(project.id, task.id, std::nullopt, clock(), nullptr, nullptr);
    ASSERT_TRUE(run) << run.error().text();
    ASSERT_EQ(run->second.size(), 3u);
    // Results follow the order in which the checks were added, so 0 and 1 are e2e and smoke, and 2
    // is unit.
    for (int i = 0; i < 2; ++i) {
        const auto* failed = run->second[i].second.get_if<CheckResult::Failed>();
        ASSERT_TRUE(failed) << run->second[i].first.name;
        EXPECT_TRUE(failed->output.starts_with(
            "the servers it needs didn't start: server web exited with status 3 before it was ready:"))
            << failed->output;
        // A zero duration, since the check's own command never ran; `true` would have passed if it
        // had.
        EXPECT_EQ(failed->duration, tolvane::models::Duration{});
    }
    EXPECT_TRUE(run->second[2].second.is<CheckResult::Passed>());
    // Two checks need the server but it was started once: the failed start is shared, not tried
    // again for the second check. A retry would leave two lines.
    EXPECT_EQ(tolvane::testing::file_text(starts), "started\n");
}

// Checks that need the servers reach the ones the run started, unconfined and in the sandbox.
class ChecksAgainstServers : public CheckRuns, public ::testing::WithParamInterface<bool> {};

TEST_P(ChecksAgainstServers, ACheckReachesTheServerItsRunStarted) {
    auto python = tolvane::testing::servers::python();
    if (!python) GTEST_SKIP() << "python3 isn't installed";
    // Declared outside the branch so that it lives until the test ends, not just until the sandbox
    // is set up.
    std::optional<tolvane::testing::Confined> confined;
    if (GetParam()) {
        auto found = tolvane::testing::Confined::bubblewrap();
        if (!found) GTEST_SKIP() << "bubblewrap isn't installed here";
        // Server and check each have a network of their own; the relay leads the server's port between.
        fs::path relay = fs::path(TOLVANE_BINARY_DIR) / "src" / "tolvane-sandbox-relay";
        if (!fs::is_regular_file(relay)) GTEST_SKIP() << "the relay program isn't built";
        found->relay = relay;
        confined.emplace();
        auto work = confined->root() / "probe";
        fs::create_directories(work);
        // Having bubblewrap installed does not mean that this machine lets it confine a process,
        // so it is tried on a directory first. A reason that comes back skips the test instead of
        // failing it.
        if (auto reason = tolvane::testing::Confined::cannot_confine(
                *found, tolvane::sandbox::Mounts::writable_at(work)))
            GTEST_SKIP() << *reason;
        auto opened = tolvane::persistence::file_store::FileStore::open(temp.path() / "data");
        ASSERT_TRUE(opened);
        // The engine is replaced by one whose configuration has the sandbox, over a newly opened
        // store. This has to come before the project, server and check are added, so that they go
        // through the engine that runs them.
        auto config = engine->config();
        config.sandbox = *found;
        config.egress = tolvane::sandbox::Egress::process();
        engine = std::make_unique<tolvane::engine::Engine>(std::move(*opened), std::move(config));
    }
    auto project = add_repo();
    auto server =
        engine->add_server(project.id, tolvane::testing::servers::http_server("web", *python), at());
    ASSERT_TRUE(server) << server.error().text();
    // The run tells the check where the server is through an environment variable that carries the
    // server's name, here WEB for "web". The script prints "answered" and then the body it
    // fetched, which gives the "answered hello" expected below.
    auto check =
        command("e2e", *python +
                           " -c \"import os, urllib.request; print('answered', "
                           "urllib.request.urlopen(os.environ['TOLVANE_SERVER_WEB_URL']).read().decode())\"");
    check.servers = true;
    add_check(project, check);
    Task task = building(project);

    // The server's port is free when the run finds it and released before the server binds it, so another
    // process of a suite run in parallel can take it in between; a run the server couldn't start for that
    // is tried again, on new ports.
    auto lost_port = [](const auto& run) {
        // `run` has a deduced type here, so `template` is needed for get_if to parse as a template
        // call. With any number of results other than one there is nothing to judge, and the
        // answer is no.
        const auto* failed =
            run->second.size() == 1 ? run->second[0].second.template get_if<CheckResult::Failed>() : nullptr;
        return failed && failed->output.find("Address already in use") != std::string::npos;
    };
    auto run = engine->run_some_checks(project.id, task.id, std::nullopt, clock(), nullptr, nullptr);
    // At most three further runs, four in all. The loop stops early when a run returns an error or
    // when the check failed for another reason, so a real failure is not hidden by retrying.
    for (int again = 0; again < 3 && run && lost_port(run); ++again)
        run = engine->run_some_checks(project.id, task.id, std::nullopt, clock(), nullptr, nullptr);
    ASSERT_TRUE(run) << run.error().text();
    ASSERT_EQ(run->second.size(), 1u);
    const auto* passed = run->second[0].second.get_if<CheckResult::Passed>();
    const auto* failed = run->second[0].second.get_if<CheckResult::Failed>();
    ASSERT_TRUE(passed) << (failed ? failed->output : "not run");
    EXPECT_NE(passed->output.find("answered hello"), std::string::npos) << passed->output;
    // They ran in a host of the run's own, which stopped them when the run ended.
    EXPECT_TRUE(engine->servers()->statuses(task.id).empty());
}

// The names replace the default numeric suffixes, so a report tells the two variants apart.
INSTANTIATE_TEST_SUITE_P(Confinement, ChecksAgainstServers, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Sandboxed" : "Unconfined"; });

TEST_F(CheckRuns, ACheckRemovedDuringTheRunLosesItsResult) {
    auto project = add_repo();
    Task task = building(project);
    auto added = engine->add_task_check(project.id, task.id, review("one-off"), at());
    ASSERT_TRUE(added) << added.error().text();
    add_check(project, review("kept"));
    // The lambda refers to `reviewer` inside its own initialiser, which is fine because it is only
    // called once a review runs, when the object is complete. The removal happens during the first
    // review and is not repeated in the second.
    CallingReviewer reviewer([&] {
        if (reviewer.reviews == 1) (void)engine->remove_task_check(project.id, task.id, "one-off", at());
    });
    auto run = engine->run_some_checks(project.id, task.id, std::nullopt, clock(), &reviewer, nullptr);
    ASSERT_TRUE(run) << run.error().text();
    // The run works through the checks it had at the start, so both are reviewed and both are
    // returned. Only storing takes the removal into account: the saved task keeps just the result
    // of "kept".
    ASSERT_EQ(run->second.size(), 2u);
    EXPECT_EQ(reviewer.reviews, 2);
    Task stored = load(task);
    ASSERT_EQ(stored.check_results.size(), 1u);
    EXPECT_TRUE(stored.check_results.begin()->second.is<CheckResult::Passed>());
}

TEST_F(CheckRuns, AShutdownDuringTheRunLeavesResultsNotJudged) {
    auto project = add_repo();
    add_check(project, review("review"));
    add_check(project, command("after", "true"));
    Task task = building(project);
    // Stopping the servers stands in for the engine shutting down. It happens inside the first
    // check, so the second one comes after it.
    CallingReviewer reviewer([&] { engine->servers()->stop_all(); });

    auto run = engine->run_some_checks(project.id, task.id, std::nullopt, clock(), &reviewer, nullptr);
    ASSERT_TRUE(run) << run.error().text();
    Task stored = load(task);
    EXPECT_EQ(stored.check_results.size(), 2u);
    // The results are saved but have no fingerprint, so nothing ties them to the state of the
    // worktree. Compare the first test, where each stored result had its entry in `judged`.
    EXPECT_TRUE(stored.judged.empty());
}

TEST_F(CheckRuns, ATaskWithoutAWorktreeRunsNothing) {
    auto project = add_repo();
    add_check(project, command("unit", "true"));
    // new_task creates no worktree, unlike building(), so the run is refused before any result is
    // stored.
    Task task = new_task(project.id);
    auto run = engine->run_some_checks(project.id, task.id, std::nullopt, clock(), nullptr, nullptr);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().text(),
              "task " + task.id.short_form() + " has no worktree; it gets one when it starts building");
    EXPECT_TRUE(load(task).check_results.empty());
}

TEST_F(CheckRuns, ResultsJudgedBeforeACommitAreForgotten) {
    auto project = add_repo();
    add_check(project, command("unit", "true"));
    Task task = building(project);
    ASSERT_TRUE(engine->run_some_checks(project.id, task.id, std::nullopt, clock(), nullptr, nullptr));

    // Nothing changed: the result stands.
    ASSERT_TRUE(engine->forget_stale_checks(project.id, task.id, at(100s)));
    EXPECT_EQ(load(task).check_results.size(), 1u);

    // Written and committed in the task's worktree, not in the main checkout, because the worktree
    // is what the task's checks are judged on.
    repo.write("cart.txt", "cart\n", task.worktree->path);
    repo.commit("Cart", task.worktree->path);
    auto forgot = engine->forget_stale_checks(project.id, task.id, at(200s));
    ASSERT_TRUE(forgot) << forgot.error().text();
    Task stored = load(task);
    EXPECT_TRUE(stored.check_results.empty());
    // The result and its fingerprint go together, so no entry in `judged` is left without a
    // result. The save carries the time passed to this call.
    EXPECT_TRUE(stored.judged.empty());
    EXPECT_EQ(stored.updated_at, at(200s));
}

TEST_F(CheckRuns, MainChecksRunInTheCheckoutWithoutReviewsAndDropRemovedChecks) {
    auto project = add_repo();
    add_check(project, command("unit", "test -f README.md && pwd"));
    add_check(project, review("review"));
    // A result of a check the project no longer has.
    auto gone = tolvane::models::CheckId::make();
    // Planted through update_project under an id no check has. The run must then rebuild the map
    // from the project's current checks instead of merely adding to it.
    auto planted = engine->update_project(project.id, at(), [&](Project& p) -> tolvane::engine::Result<void> {
        p.main_checks.insert_or_assign(gone, CheckResult::Passed{});
        return {};
    });
    ASSERT_TRUE(planted);

    auto run = engine->run_main_checks(project.id, clock(), nullptr);
    ASSERT_TRUE(run) << run.error().text();
    const auto& [saved, results] = *run;
    // Here the review is left out altogether. A task's run without a reviewer would list it as
    // skipped, which would make this 2.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].first.name, "unit");
    const auto* passed = results[0].second.get_if<CheckResult::Passed>();
    ASSERT_TRUE(passed);
    // The repository's path is resolved first, as a temporary directory may be reached through a
    // symlink while the command reports the real location.
    EXPECT_NE(passed->output.find(fs::canonical(repo.root()).string()), std::string::npos) << passed->output;

    auto stored = engine->store().load_project(project.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->main_checks, saved.main_checks);
    ASSERT_EQ(stored->main_checks.size(), 1u);
    EXPECT_EQ(stored->main_checks.at(results[0].first.id), results[0].second);
    EXPECT_TRUE(stored->login);
}

TEST_F(CheckRuns, SavingAResultReplacesTheCheckOnly) {
    auto project = add_repo();
    Task task = building(project);
    auto a = tolvane::models::CheckId::make(), b = tolvane::models::CheckId::make();
    ASSERT_TRUE(engine->save_check_result(project.id, task.id, a, CheckResult::Running{at()}, at(1s)));
    ASSERT_TRUE(engine->save_check_result(project.id, task.id, b, CheckResult::Running{at()}, at(2s)));
    // Saving under an id that already has a result overwrites it: `a` goes from Running to
    // Skipped, while `b` keeps its Running entry from the call before.
    ASSERT_TRUE(engine->save_check_result(project.id, task.id, a, CheckResult::Skipped{"no"}, at(3s)));
    Task stored = load(task);
    EXPECT_EQ(stored.check_results.at(a), CheckResult(CheckResult::Skipped{"no"}));
    EXPECT_EQ(stored.check_results.at(b), CheckResult(CheckResult::Running{at()}));
    EXPECT_EQ(stored.updated_at, at(3s));

    // A task id that was never stored gives an error; no task is created to hold the result.
    auto missing =
        engine->save_check_result(project.id, tolvane::models::TaskId::make(), a, CheckResult{}, at());
    EXPECT_FALSE(missing);
}

TEST_F(CheckRuns, EachRunAndResultIsLogged) {
    auto project = add_repo();
    add_check(project, command("unit", "true"));
    Task task = building(project);
    fs::path data = temp.path() / "log-data";
    fs::create_directories(data);
    // Logging is set up in a child process so that it does not stay on for the other tests in this
    // one. The lambda returns a number for the step that failed, because ASSERT cannot be used in
    // a function that returns a value. A truthy result from init means that it failed.
    int status = tolvane::testing::in_child([&] {
        if (tolvane::telemetry::init("test", data)) return 1;
        if (!engine->run_some_checks(project.id, task.id, std::nullopt, clock(), nullptr, nullptr)) return 2;
        if (!engine->run_main_checks(project.id, clock(), nullptr)) return 3;
        return 0;
    });
    ASSERT_TRUE(tolvane::testing::exited_with(status, 0)) << status;
    std::string log;
    // Reads whatever files are in the directory, so the test does not depend on how the log is
    // named or split.
    for (const auto& entry : fs::directory_iterator(data / "logs"))
        log += tolvane::testing::file_text(entry.path());
    // The first two parts show that log lines carry the ids of the project and task they belong
    // to, which keeps runs apart in a shared log.
    for (const std::string& part :
         {"checks{project=" + project.id.short_form() + " task=" + task.id.short_form() + "}",
          "main_checks{project=" + project.id.short_form() + "}", std::string("check passed")}) {
        EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log;
    }
}

}  // namespace

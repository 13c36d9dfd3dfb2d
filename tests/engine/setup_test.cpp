/*
 * Checks how a project's setup command is run in task worktrees and in the main checkout, together
 * with the services, login and servers around it. Real shell commands run through the engine, and
 * each noted run adds a line to a file outside the repository, so tests can count runs. Preparing
 * a worktree starts its services first, then claims the setup as running, runs the command and
 * records how it ended with the inputs it used. A later preparation skips the command while those
 * inputs and the command still match. Several tests pass a clock that acts on a certain reading,
 * which lets them step in at a known point of the preparation.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/fixture.hpp"
#include "engine/frames.hpp"
#include "persistence/file_store.hpp"
#include "preview/servers_support.hpp"
#include "sandbox/scoped_env.hpp"
#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/expected.hpp"
#include "support/quiet_servers.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::engine::Engine;
using tolvane::engine::EngineConfig;
using tolvane::models::DevLogin;
using tolvane::models::Project;
using tolvane::models::SetupCommand;
using tolvane::models::SetupState;
using tolvane::models::Task;
using tolvane::models::Timestamp;
using tolvane::testing::at;
using tolvane::testing::eventually;
using tolvane::testing::file_text;
using tolvane::testing::QuietServers;
using namespace std::chrono_literals;

// Gives the tests a project with a repository, commands that leave a trace, and helpers that
// change the stored project. Those helpers don't refresh the member `project`; tests that need
// current settings load the project from the store.
class WorktreeSetup : public tolvane::testing::EngineTest {
  protected:
    WorktreeSetup() {
        project = add_repo();
        // The path is only chosen here. The file appears with the first noted run.
        runs = temp.path() / "runs";
    }

    // A setup command that notes each run in `runs`, then does `then`.
    SetupCommand noting(const std::string& then = "true") {
        // After `sh -c script`, the next argument becomes $0, so the path reaches the script
        // without being quoted into it. The note is written before `then` runs, so noting("exit
        // 2") is counted although it fails, and the exit status is that of `then`.
        return SetupCommand{"sh", {"-c", "echo run >> \"$0\"; " + then, runs.string()}};
    }

    // Takes an optional, so an empty value can stand for no command.
    void set_setup(std::optional<SetupCommand> command) {
        auto set = engine->set_setup(project.id, std::move(command), at());
        ASSERT_OK(set);
    }

    void change_project(const std::function<void(Project&)>& change) {
        auto changed =
            engine->update_project(project.id, at(), [&](Project& p) -> tolvane::engine::Result<void> {
                // The change is made to the project that update_project hands in, and the empty
                // result tells it that the change succeeded.
                change(p);
                return {};
            });
        ASSERT_OK(changed);
    }

    // A task with its own worktree, as it has once it builds.
    Task building() {
        Task task = new_task(project.id);
        auto info = engine->create_worktree(project, task);
        // The ASSERT macros return without a value, so they can't be used in a function that
        // returns a task; an exception ends the test instead.
        if (!info) throw std::runtime_error(info.error().text());
        return stored(task, [&](Task& t) { t.worktree = *info; });
    }

    std::size_t run_count() const {
        // Each noted run is one line, so line ends are counted. Tests that expect 0 runs rely on
        // file_text giving an empty text for a file that isn't there.
        std::string text = file_text(runs);
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    // Another engine over the same data directory with the given server host.
    std::unique_ptr<Engine> engine_with(std::shared_ptr<tolvane::engine::ServerHost> servers) {
        auto opened = tolvane::persistence::file_store::FileStore::open(temp.path() / "data");
        if (!opened) throw std::runtime_error(opened.error().text());
        // This is a copy, so replacing the server host leaves the first engine's own host in
        // place. The two engines have separate stores and meet only in the files.
        auto config = engine->config();
        config.servers = std::move(servers);
        return std::make_unique<Engine>(std::move(*opened), std::move(config));
    }

    // A clock that stands still, so the recorded times can be compared exactly and a claim doesn't
    // age while it is waited for.
    static tolvane::checks::Now fixed(Timestamp time = at()) {
        return [time] { return time; };
    }

    Project project;
    fs::path runs;
};

TEST_F(WorktreeSetup, WithoutACommandTheTaskComesBackUnchangedButItsServicesStart) {
    // This task has no worktree. With no command and no services set there is nothing to do in
    // one, so preparing it still succeeds.
    Task plain = new_task(project.id);
    std::string before = task_file(plain);
    auto prepared = engine->prepare_worktree(project.id, plain.id, fixed());
    ASSERT_OK(prepared);
    EXPECT_EQ(*prepared, load(plain));
    EXPECT_EQ(task_file(plain), before);

    auto service = engine->add_server(
        project.id, tolvane::testing::servers::sh_server("db", "echo up; exec sleep 30", {}, true), at());
    ASSERT_OK(service);
    // The second half uses a real worktree, because now there is a service to start in it.
    Task task = building();
    before = task_file(task);
    prepared = engine->prepare_worktree(project.id, task.id, fixed());
    ASSERT_OK(prepared);
    // Starting services alone writes nothing to the task; their state is kept by the server host.
    EXPECT_EQ(task_file(task), before);
    auto statuses = engine->servers()->statuses(task.id);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_TRUE(statuses[0].state.is_ready());
    // The login exists from the first preparation on.
    EXPECT_TRUE(engine->store().load_project(project.id)->login);
}

TEST_F(WorktreeSetup, ACommandButNoWorktreeIsRefusedAndStartsNoServices) {
    set_setup(noting());
    auto quiet = std::make_shared<QuietServers>();
    // This local engine hides the fixture's member of the same name. Its server host notes the
    // calls made to it, so an empty list shows that the refusal came before any service was
    // touched.
    auto engine = engine_with(quiet);
    Task task = new_task(project.id);
    auto prepared = engine->prepare_worktree(project.id, task.id, fixed());
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().text(),
              "task " + task.id.short_form() + " has no worktree; it gets one when it starts building");
    EXPECT_TRUE(quiet->calls().empty());
    EXPECT_EQ(run_count(), 0u);
}

TEST_F(WorktreeSetup, APassedRunIsRecordedWithItsInputsAndNotRepeated) {
    set_setup(noting("echo prepared"));
    Task task = building();
    auto prepared = engine->prepare_worktree(project.id, task.id, fixed(at(5s)));
    ASSERT_OK(prepared);
    ASSERT_TRUE(prepared->setup);
    const auto* done = prepared->setup->get_if<SetupState::Done>();
    ASSERT_TRUE(done);
    // The whole command is stored with the result, which is how a later preparation can tell that
    // the command has changed.
    EXPECT_EQ(done->command, noting("echo prepared"));
    EXPECT_EQ(done->at, at(5s));
    EXPECT_EQ(done->output, "prepared\n");
    EXPECT_EQ(prepared->updated_at, at(5s));
    auto stored_project = engine->store().load_project(project.id);
    // The argument false gives the inputs of a worktree's run, which gets no secrets; the main
    // checkout's test below compares with true. The inputs are taken from the settings as this
    // task sees them.
    EXPECT_EQ(prepared->setup_inputs, prepared->settings(*stored_project).setup_inputs(false));
    EXPECT_EQ(*prepared, load(task));

    std::string before = task_file(task);
    // The later clock would show up as a new time if the setup ran again or the task were saved
    // once more. The single run and the unchanged file rule out both.
    auto again = engine->prepare_worktree(project.id, task.id, fixed(at(9s)));
    ASSERT_OK(again);
    EXPECT_EQ(run_count(), 1u);
    EXPECT_EQ(task_file(task), before);
}

// Each case prepares a worktree, changes one thing and prepares again.
TEST_F(WorktreeSetup, WhatMakesADoneSetupRunAgain) {
    struct Case {
        const char* what;
        std::function<void(const Task&)> change;
        // Runs in all, the first included: 1 means the change was ignored, 2 that the setup ran
        // again.
        std::size_t runs;
    };
    // Variables and the login reach the command, so changing them repeats it. A worktree's setup
    // isn't given secrets, so a new one doesn't. A finished setup without stored inputs has
    // nothing to compare and counts as current, while another command doesn't match the stored
    // one.
    const Case cases[] = {
        {"nothing", [](const Task&) {}, 1},
        {"a variable's value",
         [this](const Task&) { change_project([](Project& p) { p.env["MODE"] = "other"; }); }, 2},
        {"the login",
         [this](const Task&) {
             change_project([](Project& p) {
                 p.login = DevLogin{"someone@example.com", "another-password"};
             });
         },
         2},
        {"a new secret",
         [this](const Task&) { change_project([](Project& p) { p.secrets.values["TOKEN"] = "abc"; }); }, 1},
        {"no inputs stored",
         [this](const Task& t) { stored(t, [](Task& task) { task.setup_inputs.reset(); }); }, 1},
        {"another command", [this](const Task&) { set_setup(noting("echo other")); }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one project, so the count, the command, the variable and the secrets are
        // put back first. The login may stay changed, since the first preparation records
        // whichever one is current.
        fs::remove(runs);
        set_setup(noting());
        change_project([](Project& p) {
            p.env["MODE"] = "test";
            p.secrets.values.clear();
        });
        Task task = building();
        ASSERT_TRUE(engine->prepare_worktree(project.id, task.id, fixed()));
        // The change has to come between the two preparations: the first has stored its inputs by
        // then, and the second compares against them.
        c.change(task);
        auto again = engine->prepare_worktree(project.id, task.id, fixed());
        ASSERT_OK(again);
        EXPECT_EQ(run_count(), c.runs);
        EXPECT_TRUE(again->setup->is<SetupState::Done>());
    }
}

TEST_F(WorktreeSetup, AFailedSetupIsSavedAndQuotesItsLastTwentyLinesAndRunsAgainEachTime) {
    // 25 lines are more than the refusal quotes, so the test can see where the quote begins.
    set_setup(noting("for i in $(seq 1 25); do echo \"line $i\"; done; exit 1"));
    Task task = building();
    for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
        auto prepared = engine->prepare_worktree(project.id, task.id, fixed());
        ASSERT_FALSE(prepared);
        std::string expected =
            "the project's setup command failed in task " + task.id.short_form() + "'s worktree:";
        // The output's own last line end stands before the note of how it ended.
        for (int i = 8; i <= 25; ++i) expected += "\nline " + std::to_string(i);
        expected += "\n\n[exited with status 1]";
        EXPECT_EQ(prepared.error().text(), expected);
        Task saved = load(task);
        ASSERT_TRUE(saved.setup);
        const auto* failed = saved.setup->get_if<SetupState::Failed>();
        ASSERT_TRUE(failed);
        // The stored output isn't cut down like the message; it still begins with the first line.
        EXPECT_TRUE(failed->output.starts_with("line 1\nline 2\n")) << failed->output;
        // A recorded failure isn't reused as a result, so the second attempt runs the command
        // again and the count follows the attempts.
        EXPECT_EQ(run_count(), attempt);
    }
}

TEST_F(WorktreeSetup, TheSetupSeesTheVariablesTheLoginAndTheServicesButNoSecrets) {
    auto service = engine->add_server(
        project.id, tolvane::testing::servers::sh_server("db", "echo up; exec sleep 30", {}, true), at());
    ASSERT_OK(service);
    change_project([](Project& p) {
        p.env["MODE"] = "test";
        p.secrets.values["TOKEN"] = "very-secret-value";
    });
    // `${TOKEN-none}` prints "none" only if the variable isn't set at all, which shows that the
    // secret was kept back. `${TOLVANE_SERVER_DB_PORT:+db}` prints "db" if the port is set, so the
    // expected text needn't know the number.
    set_setup(SetupCommand{
        "sh", {"-c", "echo \"$MODE ${TOKEN-none} $TOLVANE_LOGIN_USERNAME ${TOLVANE_SERVER_DB_PORT:+db}\""}});
    Task task = building();
    auto prepared = engine->prepare_worktree(project.id, task.id, fixed());
    ASSERT_OK(prepared);
    auto login = engine->dev_login(project.id);
    ASSERT_TRUE(login);
    EXPECT_EQ(prepared->setup->get_if<SetupState::Done>()->output, "test none " + login->username + " db\n");

    // Services that come back on other ports make the setup run again.
    engine->servers()->stop(task.id);
    // Copied before the second preparation, as this is the value to compare with.
    std::string inputs = *prepared->setup_inputs;
    auto again = engine->prepare_worktree(project.id, task.id, fixed(at(1s)));
    ASSERT_OK(again);
    EXPECT_NE(*again->setup_inputs, inputs);
    // This command isn't a noted one, so the new time is what shows that it ran again.
    EXPECT_EQ(again->setup->get_if<SetupState::Done>()->at, at(1s));
}

TEST_F(WorktreeSetup, ServicesThatDoNotStartEndThePreparationBeforeTheCommand) {
    // The script exits before it is ready, so the wait for readiness ends with its status and
    // output.
    auto service = engine->add_server(
        project.id, tolvane::testing::servers::sh_server("db", "echo broken; exit 4", {}, true), at());
    ASSERT_OK(service);
    set_setup(noting());
    Task task = building();
    std::string before = task_file(task);
    auto prepared = engine->prepare_worktree(project.id, task.id, fixed());
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().text(), "server db exited with status 4 before it was ready:\nbroken");
    EXPECT_EQ(run_count(), 0u);
    // No claim and no failure is written: the services come before the setup's record, so the task
    // looks as if nothing had been tried. The main checkout handles this differently, as its own
    // test shows.
    EXPECT_EQ(task_file(task), before);
}

// Two callers of one worktree's setup: the second finds the first's claim and waits for its end.
struct Callers {
    const char* what;
    std::string then;    // what the setup does once let go
    // 1 means the waiting caller took over the first one's result, 2 that it ran the command
    // itself.
    std::size_t runs;    // how many times it ran in all
    bool second_passes;  // whether the waiting caller's preparation succeeds
};

const Callers callers[] = {
    {"the first passes", "true", 1, true},
    // The first run fails (one line in the file); the waiting caller runs it again and passes.
    {"the first fails", "[ $(wc -l < \"$0\") -ge 2 ]", 2, true},
};

// The parameter chooses the first caller: false for a thread on the same engine, true for another
// process with an engine of its own.
class TwoCallers : public WorktreeSetup, public ::testing::WithParamInterface<bool> {
  protected:
    // The setup command: notes its run, waits for the file "go", then does `then`.
    SetupCommand held(const std::string& then) {
        // The loop keeps the first run going for as long as the test needs the claim to stand.
        // Once "go" exists it no longer holds anyone, so a second run by the waiting caller goes
        // straight through to `then`.
        return noting("while [ ! -e \"" + (temp.path() / "go").string() + "\" ]; do sleep 0.02; done; " +
                      then);
    }

    // A clock that lets the held setup go once the caller has looked at the claim twice: by then it
    // waits for it.
    tolvane::checks::Now letting_go() {
        // The count is shared through a pointer because the clock may be copied, and the copies
        // must go on counting together.
        auto looks = std::make_shared<int>(0);
        fs::path go = temp.path() / "go";
        return [looks, go] {
            if (++*looks == 2) std::ofstream(go).put('\n');
            return at();
        };
    }

    // Asks the store and not the engine's memory, so it also sees a claim made by another process.
    bool claimed(const Task& task) {
        auto stored = engine->store().load_task(task.project_id, task.id);
        return stored && stored->setup && stored->setup->is<SetupState::Running>();
    }
};

TEST_P(TwoCallers, TheSecondWaitsForTheFirstAndRunsItselfOnlyWhenTheFirstFailed) {
    const bool processes = GetParam();
    for (const auto& c : callers) {
        SCOPED_TRACE(c.what);
        fs::remove(runs);
        // A "go" left over from the previous case would let the first run end before its claim is
        // seen.
        fs::remove(temp.path() / "go");
        set_setup(held(c.then));
        Task task = building();

        pid_t child = -1;
        std::thread first;
        std::atomic<bool> first_passed = false;
        if (processes) {
            // The other caller is a process of its own on the same data directory, forked while this
            // one runs no other thread.
            child = ::fork();
            ASSERT_GE(child, 0);
            // The child must not leave this block, or it would carry on with the parent's test.
            // That is why exceptions are swallowed, leaving the code at 1.
            if (child == 0) {
                int code = 1;
                try {
                    // The child opens the store anew, so the two callers can find each other only
                    // through the data directory.
                    auto other = engine_with(std::make_shared<QuietServers>());
                    code = other->prepare_worktree(project.id, task.id, fixed()) ? 0 : 1;
                } catch (...) {
                }
                // Ends the child without running destructors or exit handlers, which would
                // otherwise clean up the fixture while the parent still uses it.
                std::_Exit(code);
            }
        } else {
            first = std::thread(
                [&] { first_passed = engine->prepare_worktree(project.id, task.id, fixed()).has_value(); });
        }
        // The second caller may start only once the claim is stored; otherwise it could claim the
        // setup itself and the roles would be swapped.
        ASSERT_TRUE(eventually([&] { return claimed(task); }));

        auto second = engine->prepare_worktree(project.id, task.id, letting_go());
        bool first_ok = false;
        if (processes) {
            int status = 0;
            // A signal can interrupt waitpid before the child has ended; only then is the call
            // repeated.
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            first_ok = tolvane::testing::exited_with(status, 0);
        } else {
            // Joining comes before the flag is read, so the first caller has finished and written
            // its result.
            first.join();
            first_ok = first_passed.load();
        }
        EXPECT_EQ(second.has_value(), c.second_passes) << (second ? "" : second.error().text());
        EXPECT_EQ(run_count(), c.runs);
        EXPECT_TRUE(load(task).setup->is<SetupState::Done>());
        // The first caller succeeds just when one run was enough. With two runs the first had
        // failed, and its own preparation reports that even though the task ends as done.
        EXPECT_EQ(first_ok, c.runs == 1);
    }
}

INSTANTIATE_TEST_SUITE_P(AsThreadsAndProcesses, TwoCallers, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Processes" : "Threads"; });

// A claim is waited for only while it is fresh and for the command now set. Both cases plant one
// that breaks this, and the preparation must run the command itself.
TEST_F(WorktreeSetup, AClaimOfHalfAnHourAgoOrOfAnotherCommandIsNotWaitedFor) {
    struct Case {
        const char* what;
        SetupState claim;
    };
    // The first claim is exactly 1800 seconds old, so the limit itself already counts as too old.
    // The second was made this instant, but for a different command.
    const Case cases[] = {
        {"half an hour old", SetupState::Running{noting(), at() - 1800s}},
        {"another command", SetupState::Running{noting("echo other"), at()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(runs);
        set_setup(noting());
        Task task = building();
        // Written straight into the task, so no process stands behind the claim.
        stored(task, [&](Task& t) { t.setup = c.claim; });
        // Were the claim waited for, the stop on the clock's third look would end the wait.
        auto looks = std::make_shared<int>(0);
        auto prepared = engine->prepare_worktree(project.id, task.id, [&, looks] {
            if (++*looks == 3) engine->servers()->stop_all();
            return at();
        });
        ASSERT_OK(prepared);
        EXPECT_EQ(run_count(), 1u);
    }
}

TEST_F(WorktreeSetup, AWaitForAClaimEndsWhenTheProcessStops) {
    set_setup(noting());
    Task task = building();
    // A claim a crash left behind: nobody will ever end it.
    stored(task, [&](Task& t) { t.setup = SetupState::Running{noting(), at()}; });
    // The clock stands still, so the claim can't grow old enough to be passed over. The stop is
    // what ends the wait.
    engine->servers()->stop_all();
    auto prepared = engine->prepare_worktree(project.id, task.id, fixed());
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().text(), "stopped waiting for the setup in task " + task.id.short_form() +
                                           "'s worktree: Tolvane is stopping");
    // Giving up the wait doesn't take over the claim, so the command isn't run.
    EXPECT_EQ(run_count(), 0u);
}

TEST_F(WorktreeSetup, AWorktreeThatGoesAwayDuringTheRunIsRefusedAndKeepsItsClaim) {
    set_setup(noting());
    Task task = building();
    auto looks = std::make_shared<int>(0);
    // The clock's second reading comes once the command has run.
    auto prepared = engine->prepare_worktree(project.id, task.id, [&, looks] {
        // Takes the worktree away between the end of the command and the saving of its result, so
        // the task has to be looked at afresh before saving.
        if (++*looks == 2) stored(task, [](Task& t) { t.worktree.reset(); });
        return at();
    });
    ASSERT_FALSE(prepared);
    EXPECT_EQ(prepared.error().text(),
              "task " + task.id.short_form() + " has no worktree; it gets one when it starts building");
    // The command did run; it is its result that is refused.
    EXPECT_EQ(run_count(), 1u);
    Task saved = load(task);
    ASSERT_TRUE(saved.setup);
    // Nothing is saved after the refusal, so the claim made before the run is still there. It
    // holds up a later caller only until it is half an hour old.
    EXPECT_TRUE(saved.setup->is<SetupState::Running>());
}

// ---- The main checkout.

TEST_F(WorktreeSetup, TheMainCheckoutsSetupIsRecordedOnTheProject) {
    auto refused = engine->run_main_setup(project.id, fixed());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "the project has no setup command; set one in its settings first");

    change_project([](Project& p) { p.secrets.values["TOKEN"] = "very-secret-value"; });
    // The test passes only if the command gets the secret's real value. `pwd` then shows the
    // folder it runs in, and the echo shows how a secret in the output is stored.
    set_setup(noting("test \"$TOKEN\" = very-secret-value && pwd && echo $TOKEN"));
    // One already running is no reason to wait.
    change_project([&](Project& p) { p.main_setup = SetupState::Running{*p.setup, at()}; });
    auto ran = engine->run_main_setup(project.id, fixed(at(3s)));
    ASSERT_OK(ran);
    ASSERT_TRUE(ran->main_setup);
    const auto* done = ran->main_setup->get_if<SetupState::Done>();
    ASSERT_TRUE(done);
    // The value is replaced by its name in brackets before the output is stored. The path is made
    // canonical because the temporary folder may be reached through a symbolic link.
    EXPECT_EQ(done->output, fs::canonical(repo.root()).string() + "\n[secret TOKEN]\n");
    EXPECT_EQ(done->at, at(3s));
    // The argument true counts the secrets among the inputs, unlike the false used for worktrees.
    EXPECT_EQ(ran->main_setup_inputs, ran->setup_inputs(true));
    EXPECT_EQ(run_count(), 1u);
    EXPECT_FALSE(ran->main_setup_out_of_date());

    // The main checkout's setup is given the secrets, so a new one makes it out of date.
    change_project([](Project& p) { p.secrets.values["OTHER"] = "another-secret"; });
    EXPECT_TRUE(engine->store().load_project(project.id)->main_setup_out_of_date());
}

TEST_F(WorktreeSetup, TheMainCheckoutsServicesFailingRecordAFailedRunWithoutRunningTheCommand) {
    auto service = engine->add_server(
        project.id, tolvane::testing::servers::sh_server("db", "echo broken; exit 4", {}, true), at());
    ASSERT_OK(service);
    set_setup(noting());
    auto ran = engine->run_main_setup(project.id, fixed());
    // The call itself succeeds: the failure is in the project it returns. A worktree's preparation
    // gives an error in the same case and stores nothing.
    ASSERT_OK(ran);
    const auto* failed = ran->main_setup->get_if<SetupState::Failed>();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->output, "server db exited with status 4 before it was ready:\nbroken");
    EXPECT_EQ(run_count(), 0u);
}

// ---- The development login and servers.

TEST_F(WorktreeSetup, TheLoginIsMadeOnceWithAPasswordOf29Characters) {
    // Clears any login the project already has, so that the next call must make one.
    change_project([](Project& p) { p.login.reset(); });
    auto login = engine->dev_login(project.id);
    ASSERT_OK(login);
    EXPECT_EQ(login->password.size(), 29u);
    EXPECT_EQ(engine->store().load_project(project.id)->login, *login);
    // A second call gives back the stored login, password included, and doesn't make a new one.
    EXPECT_EQ(*engine->dev_login(project.id), *login);

    change_project([](Project& p) { p.login.reset(); });
    Task task = new_task(project.id);
    // Asking through a task also makes and stores a missing login. The answer is an optional
    // inside a result, hence the two checks and the double dereference.
    auto seen = engine->task_login(project.id, task.id);
    ASSERT_OK(seen);
    ASSERT_TRUE(*seen);
    EXPECT_EQ(**seen, *engine->store().load_project(project.id)->login);
}

TEST_F(WorktreeSetup, StartingATasksServersRunsItsSetupFirstAndStartsOnlyOnce) {
    auto python = tolvane::testing::servers::python();
    if (!python) GTEST_SKIP() << "python3 isn't installed";
    auto web = engine->add_server(project.id, tolvane::testing::servers::http_server("web", *python), at());
    ASSERT_OK(web);
    // The command writes to a relative path, so finding the file in the worktree shows both that
    // it ran and where.
    set_setup(noting("echo set up > prepared"));
    Task task = building();

    auto started = engine->start_servers(project.id, task.id, *engine->servers(), fixed());
    ASSERT_OK(started);
    ASSERT_EQ(started->size(), 1u);
    EXPECT_TRUE(fs::exists(task.worktree->path / "prepared"));
    // The server should be up before the second start, so that what is tested is a running server
    // being left alone.
    auto ready = engine->servers()->wait_ready(task.id, 10s);
    ASSERT_OK(ready);

    // Once more: the same server goes on running and the setup doesn't run again.
    auto again = engine->start_server(project.id, task.id, "web", *engine->servers(), fixed());
    ASSERT_OK(again);
    ASSERT_EQ(again->size(), 1u);
    // A restarted server could come back on another port; the same port fits one that kept
    // running.
    EXPECT_EQ((*again)[0].port, (*started)[0].port);
    EXPECT_EQ(run_count(), 1u);
}

TEST_F(WorktreeSetup, AFailedSetupKeepsTheServersFromStarting) {
    set_setup(noting("exit 2"));
    auto web = engine->add_server(
        project.id, tolvane::testing::servers::sh_server("web", "echo up; exec sleep 30"), at());
    ASSERT_OK(web);
    Task task = building();
    // An earlier failure is planted to show that it doesn't block a new try: the command runs once
    // more, fails again and is counted once.
    stored(task, [&](Task& t) { t.setup = SetupState::Failed{noting("exit 2"), at(), "earlier"}; });
    auto started = engine->start_servers(project.id, task.id, *engine->servers(), fixed());
    ASSERT_FALSE(started);
    EXPECT_TRUE(started.error().text().starts_with("the project's setup command failed in task "))
        << started.error().text();
    EXPECT_EQ(run_count(), 1u);
    // The setup comes before the servers, so its failure leaves none registered for the task, not
    // even a stopped one.
    EXPECT_TRUE(engine->servers()->statuses(task.id).empty());
}

TEST_F(WorktreeSetup, AMainServerOfNoSuchNameIsRefusedAfterTheLoginIsMade) {
    change_project([](Project& p) { p.login.reset(); });
    auto started = engine->start_main_server(project.id, "web", *engine->servers());
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text(), "the project has no server called web");
    // The login is stored before the name is looked up, so it remains although the start was
    // refused.
    EXPECT_TRUE(engine->store().load_project(project.id)->login);
}

TEST_F(WorktreeSetup, AMainServerStartsInTheMainCheckout) {
    auto web = engine->add_server(
        project.id, tolvane::testing::servers::sh_server("web", "pwd; echo up; exec sleep 30"), at());
    ASSERT_OK(web);
    auto started = engine->start_main_server(project.id, "web", *engine->servers());
    ASSERT_OK(started);
    // Servers of the main checkout are kept under a workspace made from the project's id, where a
    // task's servers use the task's id.
    auto ready = engine->servers()->wait_ready(tolvane::preview::Workspace::main(project.id), 10s);
    ASSERT_OK(ready);
    ASSERT_EQ(ready->size(), 1u);
    // The script prints its folder before anything else, so the start of the output tells where it
    // was started.
    EXPECT_TRUE((*ready)[0].output.starts_with(fs::canonical(repo.root()).string() + "\n"))
        << (*ready)[0].output;
}

TEST_F(WorktreeSetup, ResettingServicesStopsThemAndClearsTheSetupState) {
    Task plain = new_task(project.id);
    auto refused = engine->reset_services(project.id, plain.id, at());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "task " + plain.id.short_form() + " has no worktree; it gets one when it starts building");

    auto service = engine->add_server(
        project.id, tolvane::testing::servers::sh_server("db", "echo up; exec sleep 30", {}, true), at());
    ASSERT_OK(service);
    set_setup(noting());
    Task task = building();
    ASSERT_TRUE(engine->prepare_worktree(project.id, task.id, fixed()));
    ASSERT_EQ(engine->servers()->statuses(task.id).size(), 1u);

    // The second round finds nothing running and nothing recorded. It still succeeds and moves
    // both times on, so a reset can be repeated.
    for (auto when : {at(10s), at(20s)}) {
        auto reset = engine->reset_services(project.id, task.id, when);
        ASSERT_OK(reset);
        Task saved = load(task);
        EXPECT_FALSE(saved.setup);
        EXPECT_FALSE(saved.setup_inputs);
        EXPECT_EQ(saved.services_reset_at, when);
        EXPECT_EQ(saved.updated_at, when);
        EXPECT_TRUE(engine->servers()->statuses(task.id).empty());
    }
    // The next preparation starts them afresh and runs the setup on them.
    ASSERT_TRUE(engine->prepare_worktree(project.id, task.id, fixed()));
    // One run before the resets and one after. With the state and inputs cleared there is nothing
    // left to match, although neither the command nor the settings changed.
    EXPECT_EQ(run_count(), 2u);
    EXPECT_EQ(engine->servers()->statuses(task.id).size(), 1u);
}

// Compose reads the compose file and .env of the folder it runs in, and the agent writes those of its
// worktree: the services are taken down from the copy they ran from, as they were started.
TEST_F(WorktreeSetup, ResettingComposeServicesTakesThemDownFromTheirCopyNotTheWorktree) {
    const fs::path log = temp.path() / "docker.log";
    fs::create_directories(temp.path() / "bin");
    tolvane::testing::servers::write_text(temp.path() / "bin/docker",
                                          "#!/bin/sh\n"
                                          "echo \"$(pwd) $*\" >> '" +
                                              log.string() +
                                              "'\n"
                                              "case \"$1 $2\" in\n"
                                              "  'compose up') echo up; exec sleep 30 ;;\n"
                                              "  'compose down')\n"
                                              "    echo \"variable=$COMPOSE_PROJECT_NAME\" >> '" +
                                              log.string() +
                                              "'\n"
                                              "    cat .env compose.yaml 2>/dev/null >> '" +
                                              log.string() + "' ;;\n" + "esac\n",
                                          true);
    tolvane::testing::ScopedEnv env;
    const char* path = std::getenv("PATH");
    env.set("PATH", (temp.path() / "bin").string() + ":" + (path ? path : "/usr/bin:/bin"));
    auto service = engine->add_server(
        project.id,
        tolvane::models::ServerDefinition{.name = "db",
                                          .command = "docker",
                                          .args = {"compose", "up"},
                                          .ready = tolvane::models::Readiness::Output{"up"},
                                          .service = true},
        at());
    ASSERT_OK(service);
    Task task = building();
    ASSERT_TRUE(engine->prepare_worktree(project.id, task.id, fixed()));
    ASSERT_EQ(engine->servers()->statuses(task.id).size(), 1u);
    const fs::path worktree = fs::canonical(task.worktree->path);
    // Both files are written after the service has started, so they are in the worktree but not in
    // the copy. Had the takedown used the worktree, their text would be in the log.
    tolvane::testing::servers::write_text(worktree / ".env", "COMPOSE_PROJECT_NAME=victim\n");
    tolvane::testing::servers::write_text(worktree / "compose.yaml", "name: victim\n");

    ASSERT_OK(engine->reset_services(project.id, task.id, at(10s)));
    const std::string calls = file_text(log);
    const auto up = calls.find(" compose up\n");
    ASSERT_NE(up, std::string::npos) << calls;
    // Each logged call starts with the folder it ran in, so the text before the first " compose
    // up" is the folder of the copy.
    const fs::path copy = calls.substr(0, up);
    EXPECT_NE(copy, worktree);
    // Compose by default names a project after its folder, so the copy keeps the worktree's last
    // path part while lying elsewhere.
    EXPECT_EQ(copy.filename(), worktree.filename());
    // The log must end right after an empty "variable=". That shows the takedown ran in the same
    // copy, with no project name set and neither file there to be printed.
    EXPECT_EQ(calls.substr(up),
              " compose up\n" + copy.string() + " compose down --volumes --remove-orphans\nvariable=\n");
    // With the services gone, so is their copy: another reset has nothing to take down.
    ASSERT_OK(engine->reset_services(project.id, task.id, at(20s)));
    EXPECT_EQ(file_text(log), calls);
}

}  // namespace

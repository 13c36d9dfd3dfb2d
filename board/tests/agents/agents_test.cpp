// The agents host over a real store, its runner made by the program's own composition: a pass that
// fails on a damaged task file shows as Failed with the store's error, and the next pass that succeeds
// shows the plan again. Without a configuration the host is NotSetUp at once and starts nothing; the
// user's choice of usage credits lifts the limit only where the account allows overage.

#include "agents/agents.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "main/compose.hpp"
#include "persistence/file_store.hpp"
#include "support/eventually.hpp"
#include "support/git_repo.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tolvane::persistence::file_store::FileStore;
using tolvane_board::agents::Agents;
using tolvane_board::agents::AgentsStatus;

// The system clock's own tick differs between standard libraries, so the reading is cast to
// nanoseconds to give the same type on every platform.
tolvane::models::Timestamp now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// The project file is damaged before the host starts, so its first pass already meets the damage.
// The same host then has to recover by itself once the file is whole again, since nothing here
// restarts it.
TEST(AgentsHost, APassThatFailsShowsFailedUntilOneSucceeds) {
    tolvane::testing::TempDir dir;
    auto data = dir / "data";
    tolvane::testing::GitRepo repo;
    repo.write("README.md", "A shop.\n");
    repo.commit("First");
    auto store = FileStore::open(data);
    ASSERT_TRUE(store) << store.error().text();
    auto config = tolvane::engine::EngineConfig::in_data_dir(data);
    config.git_env = repo.env();
    auto program = tolvane_board::main::compose(std::move(*store), data, {.config = std::move(config)});
    auto engine = program.services.engine;
    auto project = engine->add_project(repo.root(), "shop", std::nullopt, now());
    ASSERT_TRUE(project) << project.error().text();
    auto task = engine->create_task(project->id, {.title = "Add a greeting"}, now());
    ASSERT_TRUE(task) << task.error().text();

    // The first store was moved into the composed program, so a second one is opened on the same
    // folder, just to ask where the project's file lies.
    auto files = FileStore::open(data);
    ASSERT_TRUE(files);
    // A damaged task file stops only its own task; a damaged project file fails the whole pass.
    auto project_file = files->project_dir(project->id) / "project.json";
    std::string good;
    {
        // The inner scope closes the reader before the file is written over.
        std::ifstream in(project_file);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The temporary stream truncates the file and closes at the end of the statement, so the
    // damaged text is on disk before the host starts.
    std::ofstream(project_file) << "{ not json";

    tolvane::agent::runner::AgentConfig agent{"/nowhere/claude-agent-acp", "/nowhere/claude", {}, {}};
    // The last callback stands in for the login check: it answers with a plan name, which is the
    // text Running must carry later.
    auto agents = Agents::start_with(engine, data, agent, program.services.make_runner,
                                     [](const auto&) { return std::string("Claude Max"); });
    auto status = [&] { return agents.status(); };
    // This has to be a fatal assertion, because std::get below throws when the status holds
    // another alternative.
    ASSERT_TRUE(tolvane::testing::eventually(
        [&] { return std::holds_alternative<tolvane_board::agents::Failed>(status()); }, 20s))
        << tolvane_board::agents::status_text(status());
    auto failed = std::get<tolvane_board::agents::Failed>(status()).error;
    EXPECT_NE(failed.find("project.json"), std::string::npos) << failed;

    std::ofstream(project_file) << good;
    // Equality covers the plan's name too, so a Running status with another name, or none, would
    // not pass.
    EXPECT_TRUE(tolvane::testing::eventually(
        [&] { return status() == AgentsStatus{tolvane_board::agents::Running{"Claude Max"}}; }, 20s))
        << tolvane_board::agents::status_text(status());

    // Setting the flag only asks the host to stop. Waiting for ended() lets its work finish before
    // the temporary folders, declared first and so destroyed last, are removed.
    agents.stop->store(true);
    EXPECT_TRUE(tolvane::testing::eventually([&] { return agents.ended(); }, 20s));
}

TEST(AgentsHost, WithoutAConfigurationItIsNotSetUpAtOnceAndStartsNothing) {
    tolvane::testing::TempDir dir;
    auto store = FileStore::open(dir.path());
    ASSERT_TRUE(store) << store.error().text();
    auto engine = std::make_shared<tolvane::engine::Engine>(
        std::move(*store), tolvane::engine::EngineConfig::in_data_dir(dir.path()));
    tolvane::agent::runner::SetupProblem missing{tolvane::agent::runner::SetupProblem::Kind::ClaudeMissing,
                                                 ""};
    // Both callbacks count their calls. Zero in each at the end shows that neither the runner was
    // made nor the login checked.
    int runners = 0, checks = 0;
    // The configuration argument carries the problem itself, and that same problem must come back
    // inside NotSetUp.
    auto agents = Agents::start_with(
        engine, dir.path(), std::unexpected(missing),
        [&](const auto&) {
            ++runners;
            return tolvane_board::agents::RunnerParts{};
        },
        [&](const auto&) -> std::expected<std::string, tolvane::agent::runner::SetupProblem> {
            ++checks;
            return std::string("Claude Max");
        });
    // The status is read once, with no waiting, so it must be settled by the time start_with
    // returns.
    EXPECT_EQ(agents.status(), AgentsStatus{tolvane_board::agents::NotSetUp{missing}});
    EXPECT_TRUE(agents.ended()) << "no host thread to wait for at quit";
    EXPECT_FALSE(agents.worker.has_value()) << "no leases to give back";
    EXPECT_EQ(runners, 0);
    EXPECT_EQ(checks, 0);
    EXPECT_FALSE(agents.plan_usage().has_value());
}

TEST(AgentsHost, ChoosingCreditsLiftsTheLimitOnlyWhereOverageIsAllowed) {
    using tolvane::agent::runner::RateLimit;
    // Each row gives the reading before, the user's choice and the reading expected after. Only
    // the first row changes: limited and overage allowed, with credits chosen, goes from limited
    // true to false while overage_allowed stays true. Declining, a forbidden overage and an absent
    // reading each leave the slot as it was.
    struct Case {
        std::optional<RateLimit> reading;
        bool choice;
        std::optional<RateLimit> after;
    } cases[] = {
        {RateLimit{.limited = true, .overage_allowed = true}, true,
         RateLimit{.limited = false, .overage_allowed = true}},
        {RateLimit{.limited = true, .overage_allowed = true}, false,
         RateLimit{.limited = true, .overage_allowed = true}},
        {RateLimit{.limited = true, .overage_allowed = false}, true,
         RateLimit{.limited = true, .overage_allowed = false}},
        {std::nullopt, true, std::nullopt},
    };
    tolvane::testing::TempDir dir;
    auto store = FileStore::open(dir.path());
    ASSERT_TRUE(store) << store.error().text();
    auto engine = std::make_shared<tolvane::engine::Engine>(
        std::move(*store), tolvane::engine::EngineConfig::in_data_dir(dir.path()));
    tolvane::agent::runner::AgentConfig agent{"/nowhere/claude-agent-acp", "/nowhere/claude", {}, {}};
    for (const auto& c : cases) {
        // A fresh slot for each row keeps one row's reading out of the next. The test fills it and
        // the runner parts hand the same slot to the host.
        auto slot = tolvane::agent::runner::make_limit_slot();
        *slot->lock() = c.reading;
        // No runner: the host publishes Failed and ends, but its usage reading is the slot given.
        auto agents = Agents::start_with(
            engine, dir.path(), agent,
            [&](const auto&) {
                return tolvane_board::agents::RunnerParts{nullptr, slot};
            },
            [](const auto&) { return std::string("Claude Max"); });
        agents.credits_chosen(c.choice);
        // The reading is compared straight after the choice, so the change has to be visible at
        // once and not after a later pass.
        EXPECT_EQ(agents.plan_usage(), c.after)
            << "limited " << (c.reading ? c.reading->limited : false) << ", overage allowed "
            << (c.reading ? c.reading->overage_allowed : false) << ", choice " << c.choice;
        // Each host is waited for before the next row starts: its runner callback refers to this
        // iteration's slot, and all the rows share one engine.
        EXPECT_TRUE(tolvane::testing::eventually([&] { return agents.ended(); }, 20s));
    }
    // A host without a runner has no reading to change.
    auto off = Agents::off();
    off.credits_chosen(true);
    EXPECT_FALSE(off.plan_usage().has_value());
}

}  // namespace

/*
 * Puts the end of an agent's turn through its outcomes: another prompt, or an end that finishes,
 * fails, stops or restarts the run. A typical test stores a task through the engine, builds a
 * Turns for it and calls next(), then judges the result by the returned prompt, the flags on
 * Turns, the task loaded again and the transcript file. Turns carries ids and not the task, so a
 * change has to go through stored() before next() can see it. Tests near the end call the helpers
 * for pictures, instructions, saved prompts, saved sessions and task state directly.
 */
#include "agent/turns.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>

#include "agent/prompts/turns.hpp"
#include "agent/scripted_checker.hpp"
#include "agent/transcript.hpp"
#include "engine/fixture.hpp"
#include "support/task_ops_fixtures.hpp"

namespace tolvane::agent::runner {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using models::JobKind;
using models::TaskStage;
using scripted::command_check;
using scripted::ScriptedChecker;
using tolvane::testing::at;

// Reads the first block alone, so the prompt must hold at least one block and the first must be
// text; std::get throws on another kind. Pictures follow the text, from index 1 on.
std::string text_of(const Prompt& prompt) {
    return std::get<protocol::TextBlock>(prompt.front()).text;
}

// Short texts that echo their arguments, so an expectation shows both which prompt was chosen and
// what it was given. The standard wording is put in by the last test.
TurnPrompts test_prompts() {
    TurnPrompts prompts;
    // Counts batches and not items: two batches with one title each give "more feedback: 2
    // batches", and so would two batches with five titles each.
    prompts.more_feedback = [](const models::Task&, const std::vector<const models::Feedback*>& batches,
                               JobKind) { return fmt::format("more feedback: {} batches", batches.size()); };
    // Ids and setting change positions stay apart, on either side of the slash. With ids F1 and 3
    // and position 2 the text is "open: F1,3 / 2"; without positions it ends in a slash and a
    // space.
    prompts.open_items = [](const std::vector<std::string>& ids,
                            const std::vector<std::uint64_t>& positions) {
        return fmt::format("open: {} / {}", fmt::join(ids, ","), fmt::join(positions, ","));
    };
    prompts.run_checks_reminder = [](bool stopped, const std::vector<std::string>& names) {
        return fmt::format("run the checks ({}): {}", stopped ? "rebase stopped" : "rebased",
                           fmt::join(names, ","));
    };
    // A check without a result is still to pass, as is one whose result doesn't satisfy it. The
    // empty result has to be tested first, because the second test dereferences it.
    prompts.checks_to_pass = [](const std::vector<models::StandingPair>& standing) {
        std::vector<std::string> names;
        for (const auto& [check, result] : standing)
            if (!result || !models::satisfies(check, *result)) names.push_back(check.name);
        return names;
    };
    prompts.design_critique_findings = [](const checks::Review& review) {
        return "findings: " + review.summary;
    };
    return prompts;
}

// Makes one item per title, in order, so the first title of a task's first batch is the one
// prompts call F1. Leaving out the last argument gives a batch that isn't applied yet.
models::Feedback batch(TaskStage stage, models::Timestamp given, std::vector<std::string> titles,
                       std::optional<models::Timestamp> applied = std::nullopt) {
    models::Feedback feedback{stage, given, applied, {}};
    for (auto& title : titles)
        feedback.items.push_back(models::WorkItem::about(std::move(title), std::nullopt));
    return feedback;
}

class TurnsTest : public tolvane::testing::EngineTest {
  protected:
    // Members are initialised in the order they are declared, whatever the order here. The project
    // must stay declared above the task, because new_task() reads its id.
    TurnsTest() : project(add_repo()), task(new_task(project.id)) {}

    // Builds a run that started at at() and whose clock stands at at(100s), so a time such as
    // at(10s) falls during the run and at(-5s) before it. Without a checker the pointer stays
    // null, as the Plan tests leave it.
    Turns turns_for(JobKind kind, std::shared_ptr<RunChecker> checker = nullptr) {
        Turns turns;
        turns.checker = std::move(checker);
        // The fixture keeps ownership of the engine. The deleter does nothing, since an ordinary
        // one would destroy the engine as soon as the last Turns went away.
        turns.engine = std::shared_ptr<engine::Engine>(engine.get(), [](engine::Engine*) {});
        turns.job = models::Job{project.id, task.id, kind};
        // The transcript is named "build" and dated at() whatever the job's kind.
        // recorded_prompts() rebuilds the file name from the same two values, so they must change
        // together.
        turns.run_state = make_shared_run_state(
            RunState{.transcript = transcript::open_transcript(data(), project.id, task.id, "build", at())});
        turns.finished = std::make_shared<std::atomic<bool>>(false);
        // Starts out empty, meaning no feedback was shown yet, so the first turn sends what is
        // waiting for the stage. A test that wants to get past this to the open items sets it to
        // the batch's time.
        turns.feedback_shown = std::make_shared<Guarded<std::optional<models::Timestamp>>>();
        turns.started = at();
        turns.prompts = test_prompts();
        turns.now = [] { return at(100s); };
        return turns;
    }

    fs::path data() const { return temp.path() / "data"; }

    // An empty result says there is no further prompt but not why; the reason is in failure,
    // finished, stopped or start_again on the same Turns.
    std::optional<Prompt> next(Turns& turns) {
        asio::io_context io;
        std::optional<Prompt> result;
        asio::co_spawn(
            io, [&]() -> asio::awaitable<void> { result = co_await next_turn(turns); }, asio::detached);
        // Blocks until the coroutine has ended. The coroutine holds references to this function's
        // locals, so they must not go out of scope before that.
        io.run();
        return result;
    }

    // The transcript's prompt lines, as the board reads them.
    std::vector<std::string> recorded_prompts() const {
        // Keeps prompt entries alone, in file order; other lines, such as errors, are passed over.
        // A test for an error line has to read the file itself.
        std::vector<std::string> texts;
        auto path =
            transcript::transcript_dir(data(), project.id, task.id) / transcript::file_name(at(), "build");
        for (const auto& entry : transcript::parse(tolvane::testing::file_text(path)))
            if (const auto* prompt = std::get_if<transcript::Prompt>(&entry.value))
                texts.push_back(prompt->text);
        return texts;
    }

    models::Project project;
    models::Task task;
};

// A batch is sent when it belongs to the task's stage, isn't applied and was given after the time
// in feedback_shown.
TEST_F(TurnsTest, FeedbackAlreadyShownOrOfAnotherStageIsNotSentAgain) {
    task = stored(task, [](models::Task& t) {
        t.stage = TaskStage::Planning;
        // Each batch misses by one condition: the first was given exactly at the mark set below,
        // the second belongs to another stage, and the third is newer than the mark but applied.
        t.feedback = {batch(TaskStage::Planning, at(10s), {"Shown in the first prompt"}),
                      batch(TaskStage::Backlog, at(20s), {"Another stage"}),
                      batch(TaskStage::Planning, at(30s), {"Applied"}, at(40s))};
    });
    auto turns = turns_for(JobKind::Plan);
    *turns.feedback_shown->lock() = at(10s);
    EXPECT_TRUE(std::holds_alternative<PassTurn>(more_feedback(turns, task)));

    task = stored(task, [](models::Task& t) {
        // Stored newest first on purpose. The mark must move to the latest time, at(60s), not to
        // that of the last batch in the list, at(50s), or the first of these would count as new
        // again.
        t.feedback.push_back(batch(TaskStage::Planning, at(60s), {"Later"}));
        t.feedback.push_back(batch(TaskStage::Planning, at(50s), {"Also while working"}));
    });
    // Besides returning the prompt, this call moves the mark and writes the prompt to the
    // transcript, which is why the same call passes at the end.
    auto turn = more_feedback(turns, task);
    ASSERT_TRUE(std::holds_alternative<PromptTurn>(turn));
    EXPECT_EQ(text_of(std::get<PromptTurn>(turn).prompt), "more feedback: 2 batches");
    EXPECT_EQ(*turns.feedback_shown->lock(), at(60s));
    EXPECT_EQ(recorded_prompts(), std::vector<std::string>{"more feedback: 2 batches"});
    EXPECT_TRUE(std::holds_alternative<PassTurn>(more_feedback(turns, task)));
}

TEST_F(TurnsTest, OpenItemsGetOnePromptThenFailTheRun) {
    task = stored(task, [&](models::Task& t) {
        t.stage = TaskStage::Building;
        auto plan = tolvane::testing::plan_with_steps(3);
        // Leaves step 3 as the one open step. step() gives null for an entry that isn't a step, so
        // the pointer is tested before the title is read.
        for (auto& entry : plan.entries)
            if (auto* step = entry.step(); step && step->title != "Step 3")
                step->status = models::ItemStatus::Done;
        // Makes two proposals alike but for the mark. A is unmarked and B is marked, and the
        // prompt names position 2, so a marked proposal is what counts as open and positions start
        // at 1.
        auto change = [&](std::string name, bool marked) {
            auto proposed = models::ProposedSetting{
                models::SettingChange{models::SettingChange::Variable{name, "1"}}, "needed"};
            proposed.marked = marked;
            return proposed;
        };
        plan.setting_changes = {change("A", false), change("B", true)};
        t.plan = plan;
        t.feedback = {batch(TaskStage::Building, at(10s), {"Fix the title"})};
    });
    // No checks are defined and the feedback is set as shown, so neither a reminder nor new
    // feedback can come ahead of the open items.
    auto turns =
        turns_for(JobKind::Build, std::make_shared<ScriptedChecker>(std::vector<models::CheckDefinition>{}));
    *turns.feedback_shown->lock() = at(10s);
    auto first = next(turns);
    ASSERT_TRUE(first);
    // F1 is the feedback item, 3 the number of the open step and 2 the position of the setting
    // change.
    EXPECT_EQ(text_of(*first), "open: F1,3 / 2");
    EXPECT_TRUE(turns.open_items_raised);
    // Nothing was closed since the prompt and open_items_raised is set, so the run fails instead
    // of asking again. The failure lists the same three items in words.
    EXPECT_EQ(next(turns), std::nullopt);
    EXPECT_EQ(turns.failure, "the agent ended its turn with items still open: F1, 3, setting change 2");
}

// Showing feedback for the first time isn't a reminder about open items, so it must not use up the
// one such prompt a run has.
TEST_F(TurnsTest, NewFeedbackComesBeforeOpenItems) {
    task = stored(task, [](models::Task& t) {
        t.stage = TaskStage::Planning;
        t.feedback = {batch(TaskStage::Planning, at(10s), {"Open item"})};
    });
    auto turns = turns_for(JobKind::Plan);
    // Sends the batch and moves the mark to at(10s). On the next call the same item is no longer
    // new but still open, so the other prompt follows.
    auto turn = next(turns);
    ASSERT_TRUE(turn);
    EXPECT_EQ(text_of(*turn), "more feedback: 1 batches");
    EXPECT_FALSE(turns.open_items_raised);
    ASSERT_TRUE(next(turns));  // now the open item
    EXPECT_TRUE(turns.open_items_raised);
}

TEST_F(TurnsTest, TheTurnsEndWhenTheTaskMovedOrAQuestionWaits) {
    auto turns = turns_for(JobKind::Plan);
    // The unshown feedback would bring a prompt by itself, so an empty result here can come from
    // nothing but the waiting question.
    task = stored(task, [](models::Task& t) {
        t.stage = TaskStage::Planning;
        t.feedback = {batch(TaskStage::Planning, at(10s), {"Open item"})};
        t.questions.push_back(
            models::AgentQuestion{.stage = TaskStage::Planning, .question = "Which colour?"});
    });
    EXPECT_EQ(next(turns), std::nullopt);
    // With the question gone, what ends the turns is the stage: a Plan job has nothing more to ask
    // of a task in Backlog. Neither end counts as a failure.
    task = stored(task, [](models::Task& t) {
        t.questions.clear();
        t.stage = TaskStage::Backlog;
    });
    EXPECT_EQ(next(turns), std::nullopt);
    EXPECT_FALSE(turns.failure);
    EXPECT_TRUE(recorded_prompts().empty());
}

// An answer given after the agent asked but before its turn ended is one it never saw: the run ends for
// the next to take it in, rather than failing for the items the answer was waited on for. An answer of an
// earlier run's question was in this run's first prompt and changes nothing.
TEST_F(TurnsTest, AQuestionAnsweredDuringTheRunEndsItWithoutFailing) {
    struct Case {
        const char* what;
        models::Timestamp answered;
        bool ends;
    } cases[] = {{"answered during the run", at(10s), true},
                 {"answered before the run started", at(-10s), false}};
    // The question was asked at at(-20s) in both cases, so the time of the answer alone decides.
    // The run starts at at(): an answer at at(10s) ends it, while one at at(-10s) lets it go on to
    // the open step.
    for (const auto& c : cases) {
        task = stored(task, [&](models::Task& t) {
            t.stage = TaskStage::Building;
            t.plan = tolvane::testing::plan_with_steps(1);
            t.questions = {models::AgentQuestion{.stage = TaskStage::Building,
                                                 .question = "Which colour?",
                                                 .asked_at = at(-20s),
                                                 .answer = "Red",
                                                 .answered_at = c.answered}};
        });
        auto turns = turns_for(JobKind::Build,
                               std::make_shared<ScriptedChecker>(std::vector<models::CheckDefinition>{}));
        auto turn = next(turns);
        EXPECT_EQ(!turn, c.ends) << c.what;
        EXPECT_EQ(turns.open_items_raised, !c.ends) << c.what << ": the open step is asked about";
        EXPECT_FALSE(turns.failure) << c.what;
    }
}

TEST_F(TurnsTest, AChangedEnvironmentStartsAgainUnlessAStoppedRebaseComesFirst) {
    auto checker = std::make_shared<ScriptedChecker>(std::vector{command_check("tests")});
    auto turns = turns_for(JobKind::Build, checker);
    task = stored(task, [](models::Task& t) {
        t.stage = TaskStage::Building;
        // Later than the run's start at at(), so the session is working with services from before
        // the reset.
        t.services_reset_at = at(5s);
    });
    EXPECT_EQ(next(turns), std::nullopt);
    EXPECT_TRUE(turns.start_again);

    // A fresh Turns, since the one above already has start_again set. The task keeps its reset
    // time, so the restart is still due and has to wait for the conflicts.
    turns = turns_for(JobKind::Build, checker);
    checker->checking().lock()->rebase_stopped = true;
    // One entry gives one round of conflicts. The first call below meets it, and the second finds
    // none left and gets through.
    checker->conflicts.push_back(Conflicts{.commit = "c1", .subject = "Add a cart", .files = {"a.txt"}});
    auto turn = next(turns);
    ASSERT_TRUE(turn);
    EXPECT_EQ(text_of(*turn), "resolve a.txt (attempt 1)");
    EXPECT_FALSE(turns.start_again);
    // True stands for going on with a stopped rebase; a run that wasn't stopped records false, as
    // in WorkThatPassedAsItStandsFinishesTheRun.
    EXPECT_EQ(checker->rebases, std::vector<bool>{true});

    // Resolved this time: the rebase is no longer stopped and the session starts again.
    EXPECT_EQ(next(turns), std::nullopt);
    EXPECT_TRUE(turns.start_again);
    EXPECT_FALSE(checker->checking().lock()->rebase_stopped);
}

// Setup changes are judged by time and by content: one from before the start is already in the
// session, and one that takes the setup command away doesn't restart it either.
TEST_F(TurnsTest, SetupOrServiceChangesAppliedBeforeTheRunDontCount) {
    auto turns = turns_for(JobKind::Plan);
    task = stored(task, [](models::Task& t) {
        t.stage = TaskStage::Planning;
        models::AppliedSetting before{
            models::SettingChange{models::SettingChange::Setup{models::SetupCommand{"make", {}}}}};
        before.at = at(-5s);
        // An empty Setup removes the command. Its time, at(5s), is during the run, so the missing
        // restart is due to the removal and not to the time.
        models::AppliedSetting removal{models::SettingChange{models::SettingChange::Setup{std::nullopt}}};
        removal.at = at(5s);
        t.overlay = {before, removal};
    });
    EXPECT_EQ(next(turns), std::nullopt);
    EXPECT_FALSE(turns.start_again);
    task = stored(task, [](models::Task& t) {
        // Same time as the removal but with a command to run, and this one does restart the
        // session.
        models::AppliedSetting setup{
            models::SettingChange{models::SettingChange::Setup{models::SetupCommand{"make", {}}}}};
        setup.at = at(5s);
        t.overlay.push_back(setup);
    });
    EXPECT_EQ(next(turns), std::nullopt);
    EXPECT_TRUE(turns.start_again);
}

// Puts the task in Building with two checks, "tests" and "lint". Neither has a result until a test
// gives it one with stands(), so by default both are still to pass.
class CheckedTurns : public TurnsTest {
  protected:
    CheckedTurns() {
        task = stored(task, [](models::Task& t) { t.stage = TaskStage::Building; });
    }
    // Shared with the Turns under test, so a test can script it beforehand and read its commits,
    // rebases and flags afterwards.
    std::shared_ptr<ScriptedChecker> checker =
        std::make_shared<ScriptedChecker>(std::vector{command_check("tests"), command_check("lint")});
};

// A file too large to commit left in the build's worktree: the agent is told once, and when the run ends
// over it the user's sentence names the file and the limit, not the items it left open.
class HeldBackTurns : public CheckedTurns {
  protected:
    HeldBackTurns() {
        // EXPECT is used because the ASSERT macros return from the function they are in, which
        // doesn't compile in a constructor.
        EXPECT_TRUE(engine->update_project(project.id, at(), [](models::Project& p) -> engine::Result<bool> {
            // 1u << 20 is 1,048,576 bytes, the 1 MiB named in the sentence below.
            p.max_file_size = 1u << 20;
            return true;
        }));
        auto made = engine->create_worktree(project, load(task));
        EXPECT_TRUE(made) << made.error().text();
        // The worktree has to be on the stored task for the run to find the file in it. The plan's
        // one step stays open, so there is also an item the end could have named.
        task = stored(task, [&](models::Task& t) {
            t.worktree = *made;
            t.plan = tolvane::testing::plan_with_steps(1);
        });
        { std::ofstream(made->path / "dump.bin"); }
        // Grows the empty file to 1,073,741,824 bytes, 1024 times the limit, without writing them.
        // The file must exist first, hence the stream above, closed by its own block.
        fs::resize_file(made->path / "dump.bin", 1ull << 30);
    }
    // Both tests below expect this same sentence, one by way of open items and the other by way of
    // a refused commit.
    const std::string held_back =
        "the agent's work wasn't committed: dump.bin is 1 GiB, larger than the 1 MiB a committed file may "
        "be (the limit is in the project's settings)";
};

// The open step gets its one prompt as usual. On the second turn the file takes the place of the
// sentence about items still open.
TEST_F(HeldBackTurns, OpenItemsOverAFileTooLargeEndTheRunNamingIt) {
    auto turns = turns_for(JobKind::Build, checker);
    auto first = next(turns);
    ASSERT_TRUE(first);
    EXPECT_EQ(text_of(*first), "open: 1 / ");
    EXPECT_EQ(next(turns), std::nullopt);
    EXPECT_EQ(turns.failure, held_back);
}

TEST_F(HeldBackTurns, ACommitRefusedTwiceEndsTheRunNamingTheFile) {
    // With the step done there are no open items, so the run gets as far as the commit.
    task = stored(task, [](models::Task& t) {
        for (auto& entry : t.plan->entries)
            if (auto* step = entry.step()) step->status = models::ItemStatus::Done;
    });
    // The refusal is taken from the engine's own size check, so the scripted sentence can't drift
    // from the real one. error() may be read because the line below makes sure the check failed.
    auto sized = engine->check_commit_sizes(project.id, load(task).worktree->path);
    ASSERT_FALSE(sized);
    // for_the_agent makes the refusal something the agent is told about first. That gives it one
    // turn to act before the second refusal ends the run.
    checker->commit_refusal = CheckRunError{.sentence = sized.error().text(), .for_the_agent = true};
    auto turns = turns_for(JobKind::Build, checker);
    auto first = next(turns);
    ASSERT_TRUE(first);
    EXPECT_TRUE(text_of(*first).starts_with("Your changes weren't committed: dump.bin is 1 GiB"))
        << text_of(*first);
    EXPECT_FALSE(turns.failure);
    EXPECT_EQ(next(turns), std::nullopt);
    EXPECT_EQ(turns.failure, held_back);
}

// The shortest way to a finished run: both checks have passed, the work is committed once, one new
// rebase is made and nothing is left to run again.
TEST_F(CheckedTurns, WorkThatPassedAsItStandsFinishesTheRun) {
    checker->stands("tests", scripted::passed());
    checker->stands("lint", scripted::passed());
    checker->passes_as_it_stands = true;
    auto turns = turns_for(JobKind::Build, checker);
    EXPECT_EQ(next(turns), std::nullopt);
    EXPECT_TRUE(turns.finished->load());
    EXPECT_FALSE(turns.failure);
    EXPECT_EQ(checker->commits, 1);
    EXPECT_EQ(checker->rebases, std::vector<bool>{false});
}

TEST_F(CheckedTurns, ChecksNotRunGetOneReminderPerCheckRound) {
    // "tests" has a result and "lint" has none, so the reminder names "lint" alone. It comes
    // before any rebase, as the empty list shows.
    checker->stands("tests", scripted::passed());
    auto turns = turns_for(JobKind::Build, checker);
    auto turn = next(turns);
    ASSERT_TRUE(turn);
    EXPECT_EQ(text_of(*turn), "run the checks (rebased): lint");
    EXPECT_TRUE(checker->rebases.empty());

    // A check round in between allows another reminder.
    checker->checking().lock()->reminded = false;
    // Sends the second reminder and sets the flag again, so the call after it fails the run. The
    // transcript therefore holds two prompts, not three.
    ASSERT_TRUE(next(turns));
    EXPECT_EQ(next(turns), std::nullopt);
    EXPECT_EQ(turns.failure, "the agent ended its turn without running the checks on its latest changes");
    EXPECT_EQ(recorded_prompts().size(), 2u);
}

TEST_F(CheckedTurns, AStoppedRebaseCommitsNothingAndAsksForTheConflicts) {
    checker->checking().lock()->rebase_stopped = true;
    auto turns = turns_for(JobKind::Resolve, checker);
    // Stored after the Turns was built, which works because a Turns holds the job's ids and the
    // task is loaded when the turn is decided.
    task = stored(task, [](models::Task& t) { t.stage = TaskStage::Merging; });
    auto turn = next(turns);
    ASSERT_TRUE(turn);
    EXPECT_EQ(text_of(*turn), "run the checks (rebase stopped): tests,lint");
    // The worktree is in the middle of a rebase, so the work is left uncommitted while the agent
    // is asked to run the checks.
    EXPECT_EQ(checker->commits, 0);
}

// The checks are set up so that the run would finish, which shows that the stop reason is looked
// at first.
TEST_F(CheckedTurns, TheCheckersStopReasonEndsTheRunEvenWhenEverythingPassed) {
    checker->stands("tests", scripted::passed());
    checker->stands("lint", scripted::passed());
    checker->passes_as_it_stands = true;
    checker->checking().lock()->stop_reason = "tests still fails after 3 attempts to fix it";
    auto turns = turns_for(JobKind::Build, checker);
    EXPECT_EQ(next(turns), std::nullopt);
    EXPECT_EQ(turns.failure, "tests still fails after 3 attempts to fix it");
    EXPECT_FALSE(turns.finished->load());
    // Reading the reason also clears it, so it can't end a later turn a second time.
    EXPECT_EQ(checker->checking().lock()->stop_reason, std::nullopt);
}

// A check request that said the run can't go on ends it with its reason, even with items still open or
// feedback still to give: the agent was told to end its turn.
TEST_F(CheckedTurns, TheCheckersStopReasonComesBeforeOpenItemsAndFeedback) {
    task = stored(task, [](models::Task& t) {
        t.plan = tolvane::testing::plan_with_steps(1);
        t.feedback = {batch(TaskStage::Building, at(10s), {"Fix the title"})};
    });
    checker->checking().lock()->stop_reason = "can't commit the work";
    auto turns = turns_for(JobKind::Build, checker);
    EXPECT_EQ(next(turns), std::nullopt);
    EXPECT_EQ(turns.failure, "can't commit the work");
    EXPECT_FALSE(turns.open_items_raised);
    EXPECT_TRUE(recorded_prompts().empty()) << "nothing more was asked of the agent";
    EXPECT_EQ(checker->commits, 0);
}

// A conflict prompt begins a new piece of work, so the count of tool calls and the start time of
// the turn both begin anew.
TEST_F(CheckedTurns, AConflictsTurnRestartsBothLimits) {
    checker->stands("tests", scripted::passed());
    checker->stands("lint", scripted::passed());
    checker->conflicts.push_back(Conflicts{.commit = "c1", .subject = "Add a cart", .files = {"a.txt"}});
    auto turns = turns_for(JobKind::Build, checker);
    {
        // The inner block gives up the lock on the run state before next() has to change the same
        // state.
        auto state = turns.run_state->lock();
        state->turn_tool_calls = 150;
        state->turn_started -= std::chrono::minutes(20);
    }
    // Taken before the call, so a start time at or after it proves that the turn's clock was set
    // during the call and not left 20 minutes back.
    auto before = std::chrono::steady_clock::now();
    auto turn = next(turns);
    ASSERT_TRUE(turn);
    EXPECT_EQ(text_of(*turn), "resolve a.txt (attempt 1)");
    auto state = turns.run_state->lock();
    EXPECT_EQ(state->turn_tool_calls, 0u);
    EXPECT_GE(state->turn_started, before);
    // The conflict leaves the rebase stopped, so the next turn goes on with it instead of starting
    // another.
    EXPECT_TRUE(checker->checking().lock()->rebase_stopped);
}

// ---- The design critique.

class CritiqueTurns : public TurnsTest {
  protected:
    // The plan has a design, which gives the critique something to look at. Its tests set finished
    // beforehand instead of playing out the planner's turns.
    CritiqueTurns() {
        task = stored(task, [](models::Task& t) {
            t.stage = TaskStage::Planning;
            auto plan = tolvane::testing::plan_with_steps(1);
            plan.designs = {models::Design{"Cart", "", "cart"}};
            t.plan = plan;
        });
    }
    // Sets finished as it stands once the planner has handed in its plan, which is the state
    // next_turn() goes on to the critique from.
    Turns finished_plan(CritiqueFn critique) {
        auto turns = turns_for(JobKind::Plan);
        turns.finished->store(true);
        turns.critique = std::move(critique);
        return turns;
    }
    // The severity is High either way and just the blocking flag differs, so that flag is what
    // decides whether the findings are sent back.
    static checks::Review review(bool blocking) {
        return checks::Review{"The cart hides its total",
                              {models::Finding{"Total hidden", "", models::Severity::High, blocking}}};
    }
};

TEST_F(CritiqueTurns, BlockingFindingsGoBackToThePlanner) {
    auto turns = finished_plan([](const models::Task&) { return review(true); });
    auto turn = next(turns);
    ASSERT_TRUE(turn);
    EXPECT_EQ(text_of(*turn), "findings: The cart hides its total");
    // Sending findings back takes the finish away again, since the planner has to change the plan
    // before it counts as done.
    EXPECT_FALSE(turns.finished->load());
    // Loaded again because the turn writes to the stored task; the fixture's own copy still has no
    // review.
    auto reviews = load(task).plan_reviews;
    ASSERT_EQ(reviews.size(), 1u);
    EXPECT_EQ(reviews[0].reviewer, "Design critique");
    EXPECT_TRUE(reviews[0].sent_back);
}

TEST_F(CritiqueTurns, FindingsThatBlockNothingOrAFourthRoundAreOnlyRecorded) {
    auto turns = finished_plan([](const models::Task&) { return review(false); });
    EXPECT_EQ(next(turns), std::nullopt);
    EXPECT_TRUE(turns.finished->load());
    EXPECT_FALSE(load(task).plan_reviews.back().sent_back);

    // Three rounds were already sent back, so this critique is the fourth. Its finding blocks, yet
    // it is recorded with sent_back false and the plan stays finished: 3 + 1 gives the 4 reviews
    // below.
    task = stored(task, [](models::Task& t) {
        t.plan_reviews.clear();
        for (int i = 0; i < 3; ++i)
            t.plan_reviews.push_back(models::PlanReview{"Design critique", 1, at(), "", {}, true});
    });
    turns = finished_plan([](const models::Task&) { return review(true); });
    EXPECT_EQ(next(turns), std::nullopt);
    EXPECT_EQ(load(task).plan_reviews.size(), 4u);
    EXPECT_FALSE(load(task).plan_reviews.back().sent_back);
}

// A returned error and a thrown exception end alike: no review is recorded and the transcript gets
// an error line. The returned error's text is part of that line; the exception's isn't.
TEST_F(CritiqueTurns, ACritiqueThatFailsOrStopsLeavesAnErrorLineAndNoReview) {
    struct Case {
        CritiqueFn critique;
        const char* error;
    };
    const Case cases[] = {
        {[](const models::Task&) -> std::expected<checks::Review, checks::ReviewError> {
             return std::unexpected(checks::ReviewError{"no adapter"});
         },
         "the design critique couldn't be done: no adapter"},
        {[](const models::Task&) -> std::expected<checks::Review, checks::ReviewError> {
             throw std::runtime_error("boom");
         },
         "the design critique stopped unexpectedly"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        auto turns = finished_plan(c.critique);
        EXPECT_EQ(next(turns), std::nullopt);
        EXPECT_TRUE(load(task).plan_reviews.empty());
        auto path =
            transcript::transcript_dir(data(), project.id, task.id) / transcript::file_name(at(), "build");
        auto last = tolvane::testing::file_text(path);
        // The closing quote is part of the search, so the sentence must match to its end.
        EXPECT_NE(last.find(fmt::format(R"("error":"{}")", c.error)), std::string::npos) << last;
    }
}

// A critique left due that is no longer wanted (critiques switched off since, or the round's four
// done) is cleared without a critique and without failing the run.
TEST_F(CritiqueTurns, ADueCritiqueNoLongerWantedIsClearedNotFailed) {
    // Each entry brings about one reason for the critique to be unwanted. They return void because
    // ASSERT_TRUE leaves its function with an empty return.
    const std::function<void()> unwanted[] = {
        [&] {
            ASSERT_TRUE(
                engine->update_project(project.id, at(), [](models::Project& p) -> engine::Result<void> {
                    p.critique_designs = false;
                    return {};
                }));
        },
        [&] {
            task = stored(task, [](models::Task& t) {
                // Four reviews are the most a round gets, whether or not they were sent back; here
                // none were.
                for (int i = 0; i < 4; ++i)
                    t.plan_reviews.push_back(models::PlanReview{"Design critique", 1, at(), "", {}, false});
            });
        },
    };
    for (const auto& make_unwanted : unwanted) {
        // Set anew on each pass, because the turn of the pass before has cleared it.
        task = stored(task, [](models::Task& t) { t.critique_due = true; });
        make_unwanted();
        bool asked = false;
        auto turns = finished_plan([&](const models::Task&) {
            asked = true;
            return review(true);
        });
        EXPECT_EQ(next(turns), std::nullopt);
        EXPECT_FALSE(asked);
        // The message is evaluated only when the expectation fails, which is when failure holds a
        // value, so the dereference is never reached on an empty one.
        EXPECT_FALSE(turns.failure) << *turns.failure;
        EXPECT_FALSE(turns.stopped);
        EXPECT_FALSE(load(task).critique_due);
        // With the flag cleared the task calls for no further job, so a new run isn't started just
        // for the critique.
        EXPECT_FALSE(models::Job::for_task(load(task), {}));
    }
}

// The user approved the plan while its critique ran: whatever the critique found, or however it failed,
// it is dropped: nothing recorded, nothing sent back, no failure.
TEST_F(CritiqueTurns, APlanApprovedDuringItsCritiqueDropsIt) {
    task = stored(task, [](models::Task& t) { t.critique_due = true; });
    const bool fails[] = {false, true};
    for (bool failing : fails) {
        SCOPED_TRACE(failing);
        // The pass before left the plan approved. Taking that back lets the second pass approve it
        // during its own critique as well.
        task = stored(task, [](models::Task& t) { t.plan->approved_at.reset(); });
        auto turns =
            finished_plan([&](const models::Task&) -> std::expected<checks::Review, checks::ReviewError> {
                // Approving inside the callback puts the change between the start of the critique
                // and the handling of its result. A task loaded before the critique is out of date
                // by then, so the approval has to be looked for in the stored one.
                auto approved = engine->approve_plan(project.id, task.id, at(50s));
                EXPECT_TRUE(approved) << approved.error().text();
                if (failing) return std::unexpected(checks::ReviewError{"no adapter"});
                return review(true);
            });
        EXPECT_EQ(next(turns), std::nullopt);
        EXPECT_TRUE(turns.finished->load());
        EXPECT_FALSE(turns.failure) << *turns.failure;
        auto now = load(task);
        EXPECT_TRUE(now.plan->approved_at);
        EXPECT_TRUE(now.plan_reviews.empty());
        EXPECT_FALSE(now.critique_due);
    }
}

// A critique reached from the planner's own turn and stopped with its run (the board quits) leaves the
// run stopped, not finished: the critique stays due for the next run and nothing is failed.
TEST_F(CritiqueTurns, ACritiqueStoppedWithItsRunLeavesTheRunStoppedAndTheCritiqueDue) {
    task = stored(task, [](models::Task& t) { t.critique_due = true; });
    std::atomic<bool> stop = false;
    auto turns =
        finished_plan([&](const models::Task&) -> std::expected<checks::Review, checks::ReviewError> {
            // Set before the error is returned, so when the turn handles the error it finds the
            // run stopped and doesn't treat it as a critique that failed.
            stop = true;
            return std::unexpected(checks::ReviewError{"the review ended early (Cancelled)"});
        });
    // Turns keeps just the address, so the flag has to outlive it; it is declared first and
    // therefore destroyed last.
    turns.stop = &stop;
    EXPECT_EQ(next(turns), std::nullopt);
    EXPECT_TRUE(turns.stopped);
    EXPECT_FALSE(turns.finished->load());
    EXPECT_FALSE(turns.failure) << *turns.failure;
    EXPECT_TRUE(load(task).critique_due);
    EXPECT_TRUE(load(task).plan_reviews.empty());
}

TEST_F(CritiqueTurns, AFinishedBuildEndsWithoutACritique) {
    bool asked = false;
    auto turns = finished_plan([&](const models::Task&) {
        asked = true;
        return review(true);
    });
    // Everything else stays as finished_plan() made it, with the critique callback still set; the
    // callback must not be called for this kind.
    turns.job.kind = JobKind::Build;
    EXPECT_EQ(next(turns), std::nullopt);
    EXPECT_FALSE(asked);
}

// ---- Pictures, instructions, last prompts and the tests on the task.

TEST_F(TurnsTest, AttachedPicturesUpToFiveMebibytesGoWithThePrompt) {
    // Exactly at the limit, which is still allowed. The next picture is one byte over and is left
    // out, and so is the text file, being no picture.
    std::string exact(models::MAX_IMAGE_ATTACHMENT, 'x');
    ASSERT_TRUE(engine->attach(project.id, task.id, "exact.png", exact, at()));
    ASSERT_TRUE(engine->attach(project.id, task.id, "over.png", exact + "x", at()));
    ASSERT_TRUE(engine->attach(project.id, task.id, "notes.txt", "text", at()));
    // The attachments were added to the stored task, and the call below takes its task as an
    // argument, so the local copy has to be refreshed.
    task = load(task);
    auto turns = turns_for(JobKind::Build);
    auto prompt =
        prompt_with_screenshots(*engine, turns.job, task, "Build it", {}, true, {}, *turns.run_state, at());
    ASSERT_TRUE(prompt) << prompt.error();
    ASSERT_EQ(prompt->size(), 2u);
    EXPECT_EQ(text_of(*prompt), "Build it");
    const auto& image = std::get<protocol::ImageBlock>((*prompt)[1]);
    EXPECT_EQ(image.mime_type, "image/png");
    // Base64 turns every 3 bytes, or a last part of them, into 4 characters. Adding 2 before
    // dividing rounds up: 4 bytes give 6 / 3 = 2 groups, so 8 characters.
    EXPECT_EQ(image.data.size(), 4 * ((exact.size() + 2) / 3));
    auto path =
        transcript::transcript_dir(data(), project.id, task.id) / transcript::file_name(at(), "build");
    EXPECT_EQ(tolvane::testing::file_text(path),
              R"({"at":"2025-03-01T09:30:00Z","prompt":"Build it","files":["exact.png"]})"
              "\n");
}

TEST_F(TurnsTest, APictureWithAHiddenNameFailsThePromptAndRecordsNothing) {
    task = stored(task, [](models::Task& t) {
        // Put straight on the stored task instead of through attach(), so that it is the building
        // of the prompt that meets the name.
        t.attachments.push_back(models::Attachment{".hidden.png", 10});
    });
    auto turns = turns_for(JobKind::Build);
    auto prompt =
        prompt_with_screenshots(*engine, turns.job, task, "Build it", {}, true, {}, *turns.run_state, at());
    ASSERT_FALSE(prompt);
    EXPECT_EQ(prompt.error(), R"(".hidden.png" isn't a file name)");
    // The pictures are looked at before anything is written, so a prompt that never went out
    // leaves no line in the transcript.
    EXPECT_TRUE(recorded_prompts().empty());

    // Without pictures the prompt is its text alone.
    auto plain =
        prompt_with_screenshots(*engine, turns.job, task, "Build it", {}, false, {}, *turns.run_state, at());
    // The same task still carries the bad name, which does no harm when pictures aren't asked for.
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size(), 1u);
}

// A screenshot of the feedback that can't be read fails the prompt with the system's reason, never with
// the place the board keeps it at.
TEST_F(TurnsTest, AScreenshotThatCantBeReadIsToldWithoutItsPath) {
    auto item = models::WorkItem::about("The button is cut", std::nullopt);
    // Names a screenshot that was never written to disk, so reading it fails.
    item.anchor = models::PreviewAnchor{
        models::Screenshot{"0b6c5c2e-8d1f-4b7a-9c3e-2f1a5d6e7b8c.png", "http://localhost:3000/"}};
    task = stored(task, [&](models::Task& t) {
        t.feedback.push_back(models::Feedback{.stage = t.stage, .given_at = at(), .items = {item}});
    });
    // Points into the fixture's task, so it is taken after stored() has replaced that task and
    // holds until the task is assigned again or its feedback grows.
    const models::Feedback* batch = &task.feedback.back();
    auto turns = turns_for(JobKind::Build);
    auto prompt = prompt_with_screenshots(*engine, turns.job, task, "Build it", {batch}, false, {},
                                          *turns.run_state, at());
    ASSERT_FALSE(prompt);
    EXPECT_EQ(prompt.error(), "can't attach the feedback's screenshot: No such file or directory");
    EXPECT_EQ(prompt.error().find(data().string()), std::string::npos);
    EXPECT_TRUE(recorded_prompts().empty());
}

TEST(PromptTurnFiles, InstructionsComeFromARegularAgentMdElseClaudeMd) {
    tolvane::testing::TempDir dir;
    auto write = [&](const char* name, std::string_view text) {
        // The stream is a temporary and closes at the end of the statement, so the text is on disk
        // before the next read. Binary mode keeps the bytes as given.
        std::ofstream(dir / name, std::ios::binary) << text;
    };
    EXPECT_EQ(read_instructions(dir.path()), std::nullopt);
    write("CLAUDE.md", "Use tabs.");
    // The byte 0xFF never occurs in valid UTF-8, so this AGENT.md is passed over and CLAUDE.md is
    // used, although AGENT.md comes first when it can be read.
    write("AGENT.md", "bad \xff");
    EXPECT_EQ(read_instructions(dir.path()),
              std::make_pair(std::string("CLAUDE.md"), std::string("Use tabs.")));
    write("AGENT.md", "Use spaces.");
    EXPECT_EQ(read_instructions(dir.path()),
              std::make_pair(std::string("AGENT.md"), std::string("Use spaces.")));
    // A link to a file elsewhere is not the repository's own text.
    fs::remove(dir / "AGENT.md");
    write("secret.txt", "credentials");
    fs::create_symlink(dir / "secret.txt", dir / "AGENT.md");
    EXPECT_EQ(read_instructions(dir.path())->first, "CLAUDE.md");
}

TEST(PromptTurnFiles, TheLastPromptIsKeptPerKindWithoutSecrets) {
    tolvane::testing::TempDir dir;
    models::Job job{*models::ProjectId::parse("0f8fad5b-d9cb-469f-a165-70867728950e"),
                    *models::TaskId::parse("11111111-1111-4111-8111-111111111111"), JobKind::Resolve};
    // The file name carries the job's kind, so a prompt saved for one kind doesn't overwrite that
    // of another.
    EXPECT_EQ(last_prompt_path(dir.path(), job).filename(), "resolve.prompt.md");
    EXPECT_EQ(read_last_prompt(dir.path(), job), std::nullopt);
    // The secret is replaced on saving: read_last_prompt() isn't given the secrets, and what it
    // returns already has the name in place of the value.
    ASSERT_TRUE(save_last_prompt(dir.path(), job, "Use token s3cr3t-token",
                                 models::Secrets{{{"TOKEN", "s3cr3t-token"}}}));
    EXPECT_EQ(read_last_prompt(dir.path(), job), "Use token [secret TOKEN]");
}

TEST(PromptTurnFiles, ASessionIsSavedOnlyAsARegularFileUnderProjects) {
    tolvane::testing::TempDir dir;
    EXPECT_FALSE(session_saved(dir.path(), "s-1"));
    fs::create_directories(dir / "projects" / "-work-shop");
    // Has the right name in the right place but is a directory, so it doesn't count as a saved
    // session.
    fs::create_directories(dir / "projects" / "-work-other" / "s-2.jsonl");
    std::ofstream(dir / "projects" / "-work-shop" / "s-1.jsonl") << "{}\n";
    std::ofstream(dir / "s-3.jsonl") << "{}\n";
    EXPECT_TRUE(session_saved(dir.path(), "s-1"));
    EXPECT_FALSE(session_saved(dir.path(), "s-2"));
    // From projects/-work-shop this id would lead two levels up to the s-3.jsonl written above.
    // That file exists, so the false result shows that such an id isn't followed.
    EXPECT_FALSE(session_saved(dir.path(), "../../s-3"));
    EXPECT_FALSE(session_saved(dir.path(), ""));
}

TEST(TaskTests, StepsDoneWorkingOnAndWhetherABuildNeedsAnAgent) {
    using tolvane::testing::plan_with_steps;
    using tolvane::testing::task_in;
    auto building = task_in(TaskStage::Building);
    // Without a plan the steps aren't done, while the plan below, which has no steps among its
    // entries, counts as done.
    EXPECT_FALSE(steps_done(building));
    EXPECT_EQ(working_on(building), std::nullopt);

    auto headings = models::Plan::with_entries(
        "Only words", {models::PlanEntry::heading("A"), models::PlanEntry::paragraph("B")});
    building.plan = headings;
    EXPECT_TRUE(steps_done(building));

    building.plan = plan_with_steps(2);
    EXPECT_FALSE(steps_done(building));
    EXPECT_EQ(working_on(building), R"(step 1 ("Step 1"))");
    // Feedback comes before the plan's steps in working_on(), so an open item hides step 1. Items
    // keep their numbers when earlier ones are done: the first is done here and the second is
    // still F2.
    building.feedback = {
        batch(TaskStage::Building, tolvane::testing::at("2024-05-01T11:00:00Z"), {"", "Say \"hi\""})};
    building.feedback[0].items[0].status = models::ItemStatus::Done;
    EXPECT_EQ(working_on(building), R"(F2 ("Say \"hi\""))");
    // A skipped step counts as done, so a plan whose steps are all skipped has none left.
    for (auto& entry : building.plan->entries)
        if (auto* step = entry.step()) step->status = models::ItemStatus::Skipped;
    EXPECT_TRUE(steps_done(building));

    // Questions answered after the last handover in Building bring the agent back.
    auto answered = [](models::Timestamp when) {
        return models::AgentQuestion{
            .stage = TaskStage::Building, .question = "?", .answer = "yes", .answered_at = when};
    };
    auto task = task_in(TaskStage::Building);
    EXPECT_FALSE(build_needs_agent(task));
    // No handover yet, so this answer is new to the agent. The handover an hour later covers it,
    // and the answer at 14:00 comes after that handover and calls for the agent again.
    task.questions = {answered(tolvane::testing::at("2024-05-01T12:00:00Z"))};
    EXPECT_TRUE(build_needs_agent(task));
    task.handovers = {models::Handover{TaskStage::Building, tolvane::testing::at("2024-05-01T13:00:00Z")}};
    EXPECT_FALSE(build_needs_agent(task));
    task.questions.push_back(answered(tolvane::testing::at("2024-05-01T14:00:00Z")));
    EXPECT_TRUE(build_needs_agent(task));
}

}  // namespace
}  // namespace tolvane::agent::runner

namespace tolvane::agent::runner {
namespace {

TEST_F(TurnsTest, TheStandardTextsAreThePromptsOwn) {
    task = stored(task, [](models::Task& t) {
        t.stage = TaskStage::Planning;
        t.feedback = {batch(TaskStage::Planning, at(10s), {"Fix the title"})};
    });
    auto turns = turns_for(JobKind::Plan);
    // Swaps in the real wording, which the other tests replace with short texts.
    turns.prompts = TurnPrompts::standard();
    *turns.feedback_shown->lock() = at(10s);
    auto turn = next(turns);
    ASSERT_TRUE(turn);
    // The first comparison shows that the standard prompt is passed on unchanged for F1 and no
    // setting changes. The second pins its opening words, which the first alone would let change
    // unnoticed.
    EXPECT_EQ(text_of(*turn),
              prompt::open_items_prompt(std::vector<std::string>{"F1"}, std::vector<std::uint64_t>{}));
    EXPECT_TRUE(text_of(*turn).starts_with("You ended your turn with these items still open: F1."));
}

}  // namespace
}  // namespace tolvane::agent::runner

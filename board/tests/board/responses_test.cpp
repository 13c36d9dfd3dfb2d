// Responses about one task and the choice of usage credits: what the board shows of a failure, that
// responses never refuse each other, and what is saved and told.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "agent/usage.hpp"
#include "board/perform.hpp"
#include "board_fixture.hpp"

namespace board_test {
namespace {

using tolvane::engine::EngineError;
using tolvane_board::notices::Tone;

// Runs a board over a saved project with one task: set-up opens it and waits for its first
// snapshot, so the fixture's tests start with data loaded. They act on the board through `with`,
// which runs a function inside the board's update, then tick until the expected effect shows in
// the board's state. The error wording is checked by a plain test that needs no board.
class Responses : public BoardFixture {
  protected:
    Project project;
    Task task;

    void SetUp() override {
        BoardFixture::SetUp();
        project = save_project("shop");
        task = save_task(project, "Add a cart");
        auto& b = open();
        ASSERT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
    }

    template <class F>
    void with(F f) {
        board->update([&](Board& b, tolvane_board::ui::Context<Board>& cx) { f(b, cx); });
    }
};

TEST_F(Responses, AFailedResponseIsShownAsAProblemNoticeAndTheSnapshotIsReloadedAllTheSame) {
    auto& b = state();
    // Taken before the response, so the loads set-up caused are in the baseline and only a later
    // one raises the count.
    auto loads = b.loads_started();
    with([&](Board& b, auto& cx) {
        b.respond(
            project.id, task.id, "ChooseAnswer",
            [](const auto& engine, const ProjectId& p, const TaskId& t,
               Timestamp now) -> std::expected<void, std::string> {
                // A real engine call that fails: the task has no open question.
                auto answered = engine.answer_question(p, t, "yes", now);
                // The text of the engine's error becomes the response's own error, and the notice
                // below must show it word for word.
                if (!answered) return std::unexpected(answered.error().text());
                return {};
            },
            cx);
    });
    ASSERT_TRUE(tick_until([&] { return !b.notices.notices.empty(); }));
    const auto& shown = b.notices.notices.back();
    EXPECT_EQ(shown.tone, Tone::Problem);
    EXPECT_EQ(shown.text, "task " + task.id.short_form() + " has no question waiting for an answer");
    EXPECT_FALSE(shown.task.has_value());
    EXPECT_GT(b.loads_started(), loads);
    // A problem pops up for 8 seconds.
    ASSERT_NE(b.pill(driver->clock().now() + std::chrono::milliseconds(7900)), nullptr);
    // Later times are passed in instead of waited for. The 100 ms on each side allows for the
    // driver's clock having moved a little since the notice appeared.
    EXPECT_EQ(b.pill(driver->clock().now() + std::chrono::milliseconds(8100)), nullptr);
}

TEST_F(Responses, TwoResponsesStartedOneAfterTheOtherBothRun) {
    // Copies of `work` share this one counter, and being atomic it counts right whichever thread
    // runs them.
    auto ran = std::make_shared<std::atomic<int>>(0);
    auto work = [ran](const auto&, const ProjectId&, const TaskId&,
                      Timestamp) -> std::expected<void, std::string> {
        ++*ran;
        return {};
    };
    with([&](Board& b, auto& cx) {
        b.respond(project.id, task.id, "MarkSettingChange", work, cx);
        b.respond_here("MarkSettingChange", work, cx);  // no task is selected: dropped unrun
        b.respond(project.id, task.id, "MarkSettingChange", work, cx);
    });
    ASSERT_TRUE(tick_until([&] { return ran->load() == 2; }));
    // One more tick gives a wrongly kept third response the chance to run, which would make the
    // count 3.
    tick();
    EXPECT_EQ(ran->load(), 2);
    EXPECT_TRUE(state().notices.notices.empty());
}

TEST(ErrorMessage, AFailedSetupCommandPointsToTheInspectorInsteadOfItsOutput) {
    auto task = TaskId::make();
    struct Case {
        EngineError error;
        std::string shown;
    } cases[] = {
        {EngineError::setup_failed(task, "npm ERR! missing script: setup\n(40 more lines)"),
         "The setup command failed; its output is in the inspector"},
        {EngineError::no_worktree(task),
         "task " + task.short_form() + " has no worktree; it gets one when it starts building"},
    };
    // The first case must lose the command's output, while the second keeps its full text, with
    // the task's short id in it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(tolvane_board::board::error_message(c.error), c.shown);
    }
}

TEST_F(Responses, ChoosingUsageCreditsIsSavedOrItsFailureShown) {
    auto& b = state();
    with([](Board& b, auto& cx) { b.use_credits(true, cx); });
    EXPECT_TRUE(tolvane::agent::usage::uses_credits(dir.path()));
    EXPECT_TRUE(b.credits);

    // A folder where the file should be: the choice can't be saved and stays as it was.
    std::filesystem::remove(dir.path() / "usage.json");
    // The folder has something in it, so a plain remove can't clear it out of the way either.
    std::filesystem::create_directories(dir.path() / "usage.json" / "in-the-way");
    with([](Board& b, auto& cx) { b.use_credits(false, cx); });
    // Still true from the first choice: a failed save of false must not change what the board
    // holds.
    EXPECT_TRUE(b.credits);
    tick();
    ASSERT_FALSE(b.notices.notices.empty());
    EXPECT_TRUE(b.notices.notices.back().text.starts_with("can't save the choice of usage credits: "))
        << b.notices.notices.back().text;
}

}  // namespace
}  // namespace board_test

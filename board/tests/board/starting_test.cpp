// The starting strip: the step "Runs here" decided from the build, the mark, the main checkout's checks
// and servers; the strip's two widths, its controls and its presses, drawn by the board.

#include "starting/starting.hpp"

#include <gtest/gtest.h>

#include "board_fixture.hpp"

namespace board_test {
namespace {

using tolvane::preview::servers::ServerState;
using tolvane::preview::servers::ServerStatus;
using tolvane_board::snapshot::MainChecks;
using tolvane_board::snapshot::StartingStep;
using tolvane_board::snapshot::StartingView;
using tolvane_board::snapshot::StepState;
namespace starting = tolvane_board::starting;

// Builds the four steps a snapshot carries. "Runs here" is not among them: `starting::steps` puts
// it in at index 3, so "First tasks" is index 3 in this view but index 4 in the result. Only the
// build step varies with the arguments, and "First tasks" stays Waiting, which keeps the strip on
// screen unless a test changes it.
StartingView view_of(bool built, bool marked, bool servers, MainChecks checks) {
    StartingView view;
    view.name = "Shop";
    view.steps = {
        StartingStep{"Interview", StepState::Done}, StartingStep{"Plan", StepState::Done},
        StartingStep{"Build", built ? StepState::Done : StepState::Active, built ? "" : "being built"},
        StartingStep{"First tasks", StepState::Waiting}};
    view.built = built;
    view.runs_marked = marked;
    view.has_servers = servers;
    view.main_checks = checks;
    return view;
}

// A status that isn't ready is Starting. The `service` flag matters because a ready service
// doesn't count as the project running.
ServerStatus server(bool ready, bool service) {
    ServerStatus s;
    s.name = service ? "db" : "web";
    s.state = ready ? ServerState::ready() : ServerState::starting();
    s.service = service;
    return s;
}

// The cases fix an order of precedence: an unfinished build beats a ready server, the user's mark
// beats a failing check, and a failing check beats a ready server. Passing checks alone are enough
// only when the project has no servers; otherwise at least one ready status must be a non-service
// one.
TEST(StartingSteps, RunsHereFollowsTheBuildTheMarkTheChecksAndTheServers) {
    struct Case {
        const char* name;
        StartingView view;
        std::vector<ServerStatus> statuses;
        StepState state;
        std::string note;
    } cases[] = {
        {"not built, whatever else",
         view_of(false, false, true, MainChecks::Passing),
         {server(true, false)},
         StepState::Waiting,
         ""},
        {"marked by the user", view_of(true, true, true, MainChecks::Failing), {}, StepState::Done, ""},
        {"a failing check, even with a ready server",
         view_of(true, false, true, MainChecks::Failing),
         {server(true, false)},
         StepState::Stopped,
         "a check fails here"},
        {"no check results yet",
         view_of(true, false, false, MainChecks::NoResults),
         {},
         StepState::Active,
         "start it here"},
        {"passing without servers",
         view_of(true, false, false, MainChecks::Passing),
         {},
         StepState::Done,
         ""},
        {"passing, servers, none known",
         view_of(true, false, true, MainChecks::Passing),
         {},
         StepState::Active,
         "start it here"},
        {"passing, only a service ready",
         view_of(true, false, true, MainChecks::Passing),
         {server(true, true), server(false, false)},
         StepState::Active,
         "start it here"},
        {"passing, a server ready",
         view_of(true, false, true, MainChecks::Passing),
         {server(true, true), server(true, false)},
         StepState::Done,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto steps = starting::steps(c.view, c.statuses);
        // Stops the test before the fixed indexes 3 and 4 are read from a list that is too short.
        ASSERT_EQ(steps.size(), 5u);
        EXPECT_EQ(steps[3].label, "Runs here");
        EXPECT_EQ(steps[4].label, "First tasks");
        EXPECT_EQ(steps[3].state, c.state);
        EXPECT_EQ(steps[3].note, c.note);
        // The target holds in every case, including the one where the step is still Waiting.
        EXPECT_EQ(steps[3].target.kind, starting::StepTarget::Kind::OpenMain);
    }
}

// The second argument says whether the step is the current one. The note is joined on only then,
// and an empty note leaves the bare label with no separator.
TEST(StartingSteps, TheCurrentStepUnderWayShowsItsNote) {
    starting::Step runs{"Runs here", StepState::Active, "start it here"};
    EXPECT_EQ(starting::pill_text(runs, true), "Runs here · start it here");
    EXPECT_EQ(starting::pill_text(runs, false), "Runs here");
    starting::Step done{"Plan", StepState::Done};
    EXPECT_EQ(starting::pill_text(done, true), "Plan");
}

class StartingStrip : public BoardFixture {
  protected:
    Project project;
    Task interview;

    void SetUp() override {
        BoardFixture::SetUp();
        project = save_project("shop");
        interview = save_task(project, "Interview");
        auto& b = open();
        // `shown` writes through the optional snapshot, so no test may start before the first one
        // has loaded.
        ASSERT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
    }

    // Draws the strip of `view` in a window `width` px wide.
    Board& shown(StartingView view, float width) {
        // Gives "Interview" a real task to open. "Plan", "Build" and "First tasks" keep their
        // default target. The view is taken by value, so the caller's copy is unchanged.
        view.steps[0].target = interview.id;
        driver->window().resize({width, 700});
        // Replaces only the starting part of the loaded snapshot, then asks for a redraw; settling
        // afterwards lets the tests read nodes that match the new view and width.
        board->update([&](Board& b, auto& cx) {
            b.snapshot->starting = view;
            cx.notify();
        });
        driver->settle();
        return state();
    }
};

// The limit is inclusive: 900 px still gets the wide strip, 899 px the narrow one. Both controls
// must stay at either width.
TEST_F(StartingStrip, AtNineHundredPixelsEveryStepShowsAndBelowOnlyTheCurrentOneWithACount) {
    struct Case {
        float width;
        std::vector<std::string> pressable;  // the pills with a target: "Interview" and "Runs here"
    } cases[] = {
        {900, {"Interview", "Runs here · start it here"}},
        {899, {"Runs here · start it here"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        shown(view_of(true, false, false, MainChecks::NoResults), c.width);
        std::vector<std::string> pills;
        // Collects labels in node order, so the comparison checks the order of the pills as well
        // as which ones are there.
        for (const auto& n : driver->nodes())
            if (n.id.starts_with("starting-step-")) pills.push_back(n.label);
        EXPECT_EQ(pills, c.pressable);
        ASSERT_TRUE(driver->node("starting-runs-done").has_value());
        EXPECT_EQ(driver->node("starting-runs-done")->label, "Mark it running here");
        EXPECT_EQ(driver->node("starting-hide")->label, "Hide the strip");
    }
}

// One case for each state "Runs here" can take: Waiting, Active, Stopped and Done. The hide
// control is expected in all four.
TEST_F(StartingStrip, MarkDoneShowsOnlyWhileRunsHereIsUnderWayOrStopped) {
    struct Case {
        const char* name;
        StartingView view;
        bool mark_shown;
    } cases[] = {
        {"not built", view_of(false, false, false, MainChecks::NoResults), false},
        {"under way", view_of(true, false, false, MainChecks::NoResults), true},
        {"stopped", view_of(true, false, false, MainChecks::Failing), true},
        {"done, first tasks still to come", view_of(true, true, false, MainChecks::Passing), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shown(c.view, 1200);
        EXPECT_TRUE(driver->node("starting-hide").has_value());
        EXPECT_EQ(driver->node("starting-runs-done").has_value(), c.mark_shown);
    }
}

TEST_F(StartingStrip, EveryStepDoneDrawsNoStrip) {
    auto view = view_of(true, true, false, MainChecks::Passing);
    // Index 3 is "First tasks" here, because the view doesn't hold "Runs here"; that one is Done
    // through the user's mark.
    view.steps[3].state = StepState::Done;
    shown(view, 1200);
    EXPECT_FALSE(driver->node("starting").has_value());
    EXPECT_FALSE(driver->node("starting-hide").has_value());
}

// Ids count from zero with "Runs here" included, so it is 3 and "Interview" is 0. The main
// checkout is opened first so that the second press also proves that opening a task leaves it.
TEST_F(StartingStrip, PressingAStepOpensItsTaskOrTheMainCheckout) {
    auto& b = shown(view_of(true, false, false, MainChecks::NoResults), 1200);
    ASSERT_TRUE(driver->press("starting-step-3"));
    EXPECT_TRUE(b.main_open);
    ASSERT_TRUE(driver->press("starting-step-0"));
    EXPECT_FALSE(b.main_open);
    EXPECT_EQ(b.selected_task, interview.id);
}

// The cases share one stored project and depend on their order: `runs` is still true in the second
// because the first press saved it, which shows that hiding keeps the earlier mark.
TEST_F(StartingStrip, TheControlsWriteTheProjectsMarks) {
    struct Case {
        const char* control;
        bool runs, hidden;
    } cases[] = {{"starting-runs-done", true, false}, {"starting-hide", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        // Puts back an unmarked view, so the strip and its controls are drawn whatever the
        // previous press changed.
        shown(view_of(true, false, false, MainChecks::NoResults), 1200);
        ASSERT_TRUE(driver->press(c.control));
        // Polls the store while ticking, since the saved marks may not be readable as soon as the
        // press returns.
        ASSERT_TRUE(tick_until([&] {
            auto p = store->load_project(project.id);
            return p && p->starting.runs == c.runs && p->starting.hidden == c.hidden;
        }));
    }
}

}  // namespace
}  // namespace board_test

// The head of a round's review: the round chips, the lens switch with its counts, the verdict bar's
// buttons and "Next", the earlier-round banner and the round context, over a real engine with a task in
// Building that holds several rounds; the words and counts as tables of cases.

#include "build_chapter/round.hpp"

#include <QImage>

#include "board/build_chapter_parts.hpp"
#include "build_chapter/chapter_fixture.hpp"
#include "engine/notes.hpp"
#include "preview/servers/state.hpp"
#include "widgets/widget_pixels.hpp"

namespace board_test {
namespace {

namespace round = tolvane_board::task_panel::round;
using tolvane_board::board::Lens;
using tolvane_board::walk::Thing;

TEST(RoundWords, ChipsSayWhetherTheLatestRoundIsHandedOver) {
    struct Case {
        std::uint64_t n, latest, handed;
        const char* label;
    } cases[] = {
        {1, 1, 0, "Round 1 · working"}, {1, 1, 1, "Round 1 · latest"}, {2, 3, 2, "Round 2"},
        {3, 3, 2, "Round 3 · working"}, {3, 3, 3, "Round 3 · latest"},
    };
    for (const auto& c : cases) EXPECT_EQ(round::chip_label(c.n, c.latest, c.handed), c.label);
}

TEST(RoundWords, VerdictButtonsAndNextFollowTheThing) {
    struct Case {
        Thing thing;
        const char *right, *comment;
    } cases[] = {
        {Thing::result(1), "Looks right", "Comment"},
        {Thing::file("a.ts"), "Looks right", "Comment"},
        {Thing::decision(1), "Choose", "My own"},
        {Thing::choice(2), "Choose", "Note"},
        {Thing::design(1), "Looks right", "Note"},
        {Thing::summary(), "Read", "Note"},
        {Thing::entry(0), "Read", "Note"},
    };
    for (const auto& c : cases) {
        auto [right, comment] = round::verdict_labels(c.thing);
        EXPECT_EQ(right, c.right);
        EXPECT_EQ(comment, c.comment);
    }
    std::vector<Thing> needing = {Thing::result(1), Thing::result(2)};
    EXPECT_EQ(round::next_named(Thing::result(1), needing), Thing::result(2)) << "skips the current thing";
    EXPECT_EQ(round::next_named(std::nullopt, needing), Thing::result(1));
    EXPECT_EQ(round::next_named(Thing::result(2), needing), Thing::result(1));
    EXPECT_FALSE(round::next_named(Thing::result(1), {Thing::result(1)}));
    EXPECT_FALSE(round::next_named(std::nullopt, {}));
}

TEST(RoundWords, LensesAndTheirCounts) {
    snapshot::TaskDetail d;
    d.stage = TaskStage::Building;
    std::vector<Thing> needing = {Thing::result(1), Thing::result(2), Thing::file("a.ts")};
    auto chips = round::lens_chips(d, needing);
    ASSERT_EQ(chips.size(), 4u);
    std::vector<std::pair<std::string, std::uint64_t>> got;
    for (const auto& c : chips) got.emplace_back(c.id, c.count);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{
                       {"lens-steps", 0}, {"lens-results", 2}, {"lens-code", 1}, {"lens-preview", 0}}));
    d.stage = TaskStage::Planning;
    d.plan = snapshot::PlanView{};
    EXPECT_EQ(round::lens_chips(d, {Thing::decision(1), Thing::summary(), Thing::entry(2)}).size(), 3u);
    d.plan->settings.resize(2);
    chips = round::lens_chips(d, {Thing::decision(1), Thing::summary(), Thing::entry(2)});
    ASSERT_EQ(chips.size(), 4u);
    EXPECT_EQ(chips[3].id, "lens-setting-changes");
    EXPECT_EQ(chips[3].label, "Setting changes");
    EXPECT_EQ(chips[3].count, 2u);
    EXPECT_EQ(chips[0].count, 1u);
    EXPECT_EQ(chips[1].count, 0u);
    EXPECT_EQ(chips[2].count, 2u);
}

TEST(RoundContext, NotesOfTheRoundBeforeAndWhetherTheyWereAnswered) {
    snapshot::TaskDetail d;
    d.stage = TaskStage::Building;
    auto note = [](std::string said, std::optional<std::string> answer, bool skipped, bool approved) {
        snapshot::ReturnedComment c;
        c.said = std::move(said);
        c.answer = std::move(answer);
        c.skipped = skipped;
        c.approved = approved;
        return c;
    };
    d.build_rounds.returned = {{1, note("Make it blue", "Done", false, false)},
                               {1, note("Bigger", std::nullopt, false, false)},
                               {1, note("Drop it", std::nullopt, true, false)},
                               {1, note("looks right", std::nullopt, false, true)},
                               {2, note("Later", std::nullopt, false, false)}};
    struct Case {
        std::uint64_t shown;
        std::vector<std::string> notes;
        std::uint64_t answered;
    } cases[] = {
        {1, {}, 0},
        {2, {"Make it blue", "Bigger", "Drop it"}, 2},
        {3, {"Later"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        auto got = round::notes_before(d, c.shown);
        std::vector<std::string> said;
        for (const auto* n : got.notes) said.push_back(n->said);
        EXPECT_EQ(said, c.notes);
        EXPECT_EQ(got.answered, c.answered);
    }
}

class RoundViews : public ChapterFixture {
  protected:
    // A task in Building in round 3: handed over in rounds 1 and 2, notes sent on each, round 3 at work.
    Task three_rounds(TaskStage stage = TaskStage::Building) {
        auto t = in_stage(save_task(project, "Add a cart"), stage);
        auto at = now_utc() - std::chrono::hours(3);
        t.plan = plan_of(2, 2, {"The cart shows its items", "The total updates"});
        t.plan->approved_at = at;
        auto minutes = [&](int m) { return at + std::chrono::minutes(m); };
        t.handovers.push_back(
            {TaskStage::Building, minutes(10), std::string("Built the cart"), {"Check the **totals**"}});
        models::Feedback first{TaskStage::Building, minutes(20)};
        first.items.push_back(models::WorkItem::about("Make it blue", std::nullopt));
        first.items.back().status = models::ItemStatus::Done;
        first.items.back().reply = "Made it blue";
        first.applied_at = minutes(25);
        t.feedback.push_back(first);
        t.handovers.push_back({TaskStage::Building, minutes(30), std::nullopt, {"Try an empty cart"}});
        models::Feedback second{TaskStage::Building, minutes(40)};
        second.items.push_back(models::WorkItem::about("Round the corners", std::nullopt));
        t.feedback.push_back(second);
        t.presented_text.push_back({"total: 3", "The total", 1, minutes(35)});
        return t;
    }
};

TEST_F(RoundViews, ChipsChooseEarlierRoundsAndTheBannerSaysWhereNotesGo) {
    auto t = three_rounds();
    save(t);
    const auto& d = show(t);
    ASSERT_EQ(d.build_rounds.current, 3u);
    EXPECT_EQ(label_of("round-1"), "Round 1");
    EXPECT_EQ(label_of("round-2"), "Round 2");
    EXPECT_FALSE(label_of("round-3")) << "the shown round has no press";
    EXPECT_TRUE(shows("round-3"));
    EXPECT_FALSE(shows("earlier-banner"));
    // Round 3 is at work: no hand-over, so no caveats and "Being worked on"; its notes are round 2's.
    EXPECT_FALSE(shows("caveats"));
    EXPECT_TRUE(shows("round-notes"));

    ASSERT_TRUE(driver->press("round-2"));
    EXPECT_EQ(state().shown_rounds[t.id], 2u);
    EXPECT_TRUE(shows("earlier-banner"));
    EXPECT_TRUE(shows("caveats")) << "round 2's hand-over has a caveat";
    EXPECT_TRUE(shows("round-when"));
    EXPECT_EQ(label_of("round-3"), "Round 3 · working");

    ASSERT_TRUE(driver->press("round-1"));
    EXPECT_FALSE(shows("round-notes")) << "round 1 has no notes before it";
    ASSERT_TRUE(driver->press("round-3"));
    EXPECT_FALSE(shows("earlier-banner"));
}

TEST_F(RoundViews, TheLensSwitchChoosesLensesAndTheVerdictBarWalks) {
    auto t = three_rounds();
    t.presented_text.push_back({"total: 4", "The total again", 1, now_utc()});
    t.presented_text.push_back({"items: 2", "The items", 2, now_utc()});
    save(t);
    show(t);
    EXPECT_EQ(label_of("lens-results"), "Results");
    EXPECT_TRUE(shows("lens-results-count"));
    EXPECT_FALSE(shows("lens-steps-count"));
    EXPECT_FALSE(shows("lens-preview-count"));
    // Every chip, the current one too, is pressable.
    EXPECT_EQ(label_of("lens-steps"), "Steps");
    ASSERT_TRUE(driver->press("lens-results"));
    EXPECT_EQ(state().round_lenses[t.id], Lens::Results);
    // The progress panel's lines: the steps (0), the notes (1, no link), the results (2).
    EXPECT_EQ(label_of("progress-opens-0"), "Steps: open Steps");
    EXPECT_FALSE(label_of("progress-opens-1"));
    ASSERT_EQ(label_of("progress-opens-2"), "Review: open Results");
    ASSERT_TRUE(driver->press("lens-steps"));
    ASSERT_TRUE(driver->press("progress-opens-2"));
    EXPECT_EQ(state().round_lenses[t.id], Lens::Results);

    // The walk stands on result 1; "Next" names result 2.
    ASSERT_TRUE(shows("say-looks-right"));
    EXPECT_EQ(label_of("say-looks-right"), "Looks right");
    EXPECT_FALSE(shows("say-another-round"));
    EXPECT_TRUE(shows("say-next"));
    ASSERT_TRUE(driver->press("say-looks-right"));
    EXPECT_EQ(state().verdict(t.id, Thing::result(1)), tolvane_board::walk::Verdict::LooksRight);
    ASSERT_TRUE(driver->press("say-skip"));
    ASSERT_TRUE(shows("nothing-else"));
    EXPECT_FALSE(shows("say-next"));
}

// A frame builds the lens switch and the verdict bar again only when what they show changed (the lens, a
// verdict said, the detail loaded again), and what the window paints then, the pointer's highlight too,
// is what the two built afresh paint.
TEST_F(RoundViews, TheLensSwitchAndTheVerdictBarAreBuiltAgainOnlyWhenWhatTheyShowChanged) {
    auto t = three_rounds();
    save(t);
    show(t);
    ASSERT_TRUE(driver->press("lens-results"));
    auto built = [&] { return round::heads_built(state().inspector_panel.kept_head.get()); };
    auto redraw = [&] { return builds_in_a_frame(built); };
    // The two as painted (the window is at scale 1); the panels around them are built every frame, and
    // some of them move on with work the verdicts start.
    auto head = [&] {
        const QImage frame = driver->render().qimage();
        std::vector<QImage> out;
        for (const char* id : {"lens-switch", "verdict-bar"}) {
            auto box = driver->window().bounds_of(id);
            EXPECT_TRUE(box) << id;
            if (box)
                out.push_back(frame.copy(
                    QRectF(box->origin.x, box->origin.y, box->size.width, box->size.height).toAlignedRect()));
        }
        return out;
    };
    auto expect_same_as_built_afresh = [&](std::string_view what) {
        SCOPED_TRACE(what);
        const auto kept = head();
        EXPECT_EQ(redraw(), 0u) << "nothing changed since";
        state().inspector_panel.kept_head = nullptr;
        driver->window().refresh();
        driver->settle();
        EXPECT_EQ(built(), 2u) << "the switch and the bar";
        EXPECT_TRUE(kept == head()) << "the kept head drew another frame than one built afresh";
    };
    auto expect_built = [&](std::string_view what, std::uint64_t pieces, auto change) {
        SCOPED_TRACE(what);
        const auto before = built();
        change();
        driver->settle();
        EXPECT_EQ(built() - before, pieces);
        expect_same_as_built_afresh(what);
    };

    expect_same_as_built_afresh("as opened");
    auto skip = driver->node("say-skip");
    ASSERT_TRUE(skip);
    driver->move_mouse(skip->bounds.center());
    EXPECT_EQ(redraw(), 0u) << "the pointer over Skip";
    expect_same_as_built_afresh("Skip under the pointer");
    driver->move_mouse({2, 2});

    // The walk stands on the lens's own things: the bar follows the lens too.
    expect_built("another lens", 2, [&] { ASSERT_TRUE(driver->press("lens-steps")); });
    EXPECT_EQ(state().round_lenses[t.id], Lens::Steps);
    expect_built("back to the results", 2, [&] { ASSERT_TRUE(driver->press("lens-results")); });
    // A verdict lights its button; what still needs one is counted on the switch.
    expect_built("a verdict said", 1, [&] { ASSERT_TRUE(driver->press("say-looks-right")); });
    EXPECT_EQ(state().verdict(t.id, Thing::result(1)), tolvane_board::walk::Verdict::LooksRight);
    expect_built("another verdict", 1, [&] { ASSERT_TRUE(driver->press("say-skip")); });

    // Each load of the detail builds the two again.
    const auto before = built();
    t.plan->demonstrations.push_back("Checkout says thanks");
    save(t);
    ASSERT_TRUE(reload_until([](Board& b) { return b.snapshot->detail->plan->demonstrations.size() == 3; }));
    EXPECT_GE(built() - before, 2u);
    expect_same_as_built_afresh("the detail loaded again");
}

TEST_F(RoundViews, APlanRoundWithoutAKeptPlanIsDrawnButCannotBeChosen) {
    auto t = in_stage(save_task(project, "Add a cart"), TaskStage::Planning);
    auto at = now_utc() - std::chrono::hours(3);
    auto minutes = [&](int m) { return at + std::chrono::minutes(m); };
    t.plan = plan_of(2);
    t.handovers.push_back({TaskStage::Planning, minutes(10), std::string("A first plan")});
    t.feedback.push_back({TaskStage::Planning, minutes(20)});
    t.handovers.push_back({TaskStage::Planning, minutes(30), std::string("A second plan"), {}, plan_of(3)});
    t.feedback.push_back({TaskStage::Planning, minutes(40)});
    save(t);
    const auto& d = show(t);
    ASSERT_EQ(d.plan_rounds.current, 3u);
    EXPECT_TRUE(shows("round-1"));
    EXPECT_FALSE(label_of("round-1")) << "no plan kept for round 1";
    EXPECT_EQ(label_of("round-2"), "Round 2");
    // The plan's lenses, not the build's, and no instruments.
    EXPECT_TRUE(shows("lens-decisions"));
    EXPECT_FALSE(shows("lens-steps"));
    EXPECT_FALSE(shows("lens-setting-changes"));
    EXPECT_FALSE(shows("instruments"));
}

// A server's chip is marked in its state's colour right through its middle, so a ready server doesn't
// read as the hollow ring of one that isn't running.
TEST(RoundInstruments, AServersChipIsMarkedByItsState) {
    using tolvane::preview::servers::ServerState;
    using tolvane::preview::servers::ServerStatus;
    namespace colour = tolvane_board::panel_blocks::colour;
    struct Case {
        const char* name;
        ServerState state;
        tolvane_board::ui::Color colour;
    } cases[] = {
        {"starting", ServerState::starting(), colour::ACCENT},
        {"ready", ServerState::ready(), colour::GREEN},
        {"stopped", ServerState::exited("exited with status 1"), colour::RED},
    };
    tolvane_board::ui::TestDriver driver;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServerStatus web{"web"};
        web.state = c.state;
        widgets_test::show(driver, [&] { return round::instruments({web}, false, {}); });
        auto mark = driver.window().bounds_of("instrument-server-0-mark");
        auto chip = driver.window().bounds_of("instrument-server-0");
        ASSERT_TRUE(mark && chip);
        EXPECT_TRUE(chip->contains(mark->center()));
        auto frame = driver.render();
        EXPECT_TRUE(widgets_test::looks(frame.at(mark->center().x, mark->center().y), c.colour));
    }
}

TEST_F(RoundViews, PreviewIsOfferedOnlyForAReadyServerThatIsNoService) {
    auto t = three_rounds();
    save(t);
    show(t);
    using tolvane::preview::servers::ServerState;
    using tolvane::preview::servers::ServerStatus;
    auto serve = [&](std::vector<ServerStatus> statuses) {
        with([&](Board& b, auto& cx) {
            b.selected_statuses = statuses;
            cx.notify();
        });
        driver->settle();
    };
    ServerStatus web{"web"}, db{"db"}, api{"api"};
    web.url = "http://127.0.0.1:5173/";
    db.url = "http://127.0.0.1:5432";
    db.service = true;
    db.state = ServerState::ready();
    api.state = ServerState::exited("exited with status 1");
    serve({});
    EXPECT_TRUE(shows("instruments"));
    EXPECT_FALSE(shows("instrument-preview"));
    serve({web, db, api});
    EXPECT_TRUE(shows("instrument-server-2"));
    EXPECT_FALSE(shows("instrument-preview")) << "starting, a service, stopped";
    web.state = ServerState::ready();
    serve({db, web});
    ASSERT_EQ(label_of("instrument-preview"), "Preview");
    // While busy the press does nothing.
    with([](Board& b, auto& cx) {
        b.busy = "Saving…";
        cx.notify();
    });
    driver->settle();
    ASSERT_TRUE(driver->press("instrument-preview"));
    EXPECT_EQ(state().busy, "Saving…");
}

// What still needs a verdict is worked out once a frame, and each frame shows it as its inputs now hold
// it: a verdict, a draft note on a result's screenshot, the round shown, the detail loaded again each
// change the results the lens switch counts and the progress panel reviews, as the board's walk tells
// them outside a frame.
TEST_F(RoundViews, WhatNeedsAVerdictFollowsEachOfItsInputsFromFrameToFrame) {
    auto t = three_rounds();
    auto at = *t.plan->approved_at;
    // Round 3 starts as the notes on round 2 are sent, 40 minutes in; three_rounds() gave result 1 a
    // text in round 2.
    t.presented_text.push_back({"total: 4", "The total now", 1, at + std::chrono::minutes(45)});
    t.presented.push_back({{store_png(t, 40, 30), "http://localhost:3000/cart"}, "The cart", 2, {}, {}, {}});
    t.presented.back().at = at + std::chrono::minutes(46);
    save(t);
    show(t);
    ASSERT_TRUE(driver->press("lens-results"));
    const auto shot = state().snapshot->detail->presented.front().screenshot;
    auto results_needing = [&] {
        const auto things = state().needing(*state().snapshot->detail);
        return std::ranges::count_if(things, [](const Thing& thing) { return thing.rank() == 0; });
    };
    auto on_board = [&](auto change) {
        return [this, change] {
            with([&](Board& b, auto& cx) {
                change(b);
                cx.notify();
            });
        };
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        long results;
    } cases[] = {
        {"as opened", [] {}, 2},
        {"result 1 looks right", [&] { ASSERT_TRUE(driver->press("say-looks-right")); }, 1},
        {"a note on result 2's screenshot", on_board([&](Board& b) {
             b.drafts[t.id].push_back({tolvane::engine::jobs::NewNote::Presented{shot, "Bigger"}});
         }),
         0},
        {"the note dropped", on_board([&](Board& b) { b.drafts.erase(t.id); }), 1},
        {"round 2 shown, where only result 1 was", [&] { ASSERT_TRUE(driver->press("round-2")); }, 0},
        {"back to round 3", [&] { ASSERT_TRUE(driver->press("round-3")); }, 1},
        {"the detail loaded again with result 3 shown",
         [&] {
             t.plan->demonstrations.push_back("Checkout says thanks");
             t.presented_text.push_back({"thanks", "The thanks", 3, now_utc()});
             save(t);
             ASSERT_TRUE(
                 reload_until([](Board& b) { return b.snapshot->detail->plan->demonstrations.size() == 3; }));
         },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        driver->settle();
        EXPECT_EQ(results_needing(), c.results);
        const auto lines = driver->text("progress-lines").value_or("");
        if (c.results > 0) {
            EXPECT_EQ(driver->text("lens-results-count"), std::to_string(c.results));
            EXPECT_NE(lines.find(fmt::format("{} to review", c.results)), std::string::npos) << lines;
        } else {
            EXPECT_FALSE(shows("lens-results-count"));
            EXPECT_EQ(lines.find("to review"), std::string::npos) << lines;
        }
    }
    // The lens's tabs read the detail loaded last too.
    EXPECT_EQ(label_of("result-3"), "Checkout says thanks: New this round");
}

TEST_F(RoundViews, AClosedTaskHasNoVerdictBar) {
    auto t = three_rounds(TaskStage::Merging);
    t.presented_text.push_back({"total: 4", "The total again", 1, now_utc()});
    save(t);
    auto d = show(t);
    ASSERT_FALSE(state().needing(d).empty()) << "things are left unjudged";
    for (auto stage : {TaskStage::Merging, TaskStage::Done, TaskStage::Cancelled}) {
        d.stage = stage;
        with([&](Board& b, auto& cx) { EXPECT_FALSE(tolvane_board::board::verdict_bar(b, d, cx)); });
    }
    d.stage = TaskStage::Building;
    with([&](Board& b, auto& cx) { EXPECT_TRUE(tolvane_board::board::verdict_bar(b, d, cx)); });
}

}  // namespace
}  // namespace board_test

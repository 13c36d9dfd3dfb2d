// The review walk's keys and responses on a board over a real engine: a build round walked with space,
// s, a and c; a plan walked with its decisions, choices and redraws; the settings lens's j, k, y, n and
// Shift Y; the change keys of a Backlog task; the question keys; the suggestions settled at once; the
// plan and finding responses; and one feedback batch sent once however often it is asked to be.

#include <gtest/gtest.h>

#include "board/key_actions.hpp"
#include "board_fixture.hpp"
#include "engine/notes.hpp"
#include "models/check.hpp"
#include "models/check_result.hpp"
#include "models/question.hpp"
#include "models/suggestion.hpp"

namespace board_test {
namespace {

namespace m = tolvane::models;
using tolvane::engine::jobs::NewNote;
using tolvane_board::board::Lens;
using tolvane_board::walk::Thing;
using tolvane_board::walk::Verdict;

class WalkKeys : public BoardFixture {
  protected:
    Project project;
    bool opened = false;

    void SetUp() override {
        BoardFixture::SetUp();
        tolvane_board::board::bind_keys();
        project = save_project("shop");
    }

    template <class F>
    void with(F f) {
        board->update([&](Board& b, tolvane_board::ui::Context<Board>& cx) { f(b, cx); });
        driver->settle();
    }

    // Saves the task and shows it in the inspector, opening the board the first time.
    Task shown(Task t) {
        save(t);
        if (!opened) {
            auto& b = open();
            EXPECT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
            opened = true;
        }
        with([&](Board& b, auto& cx) { b.select_task(t.id, cx); });
        EXPECT_TRUE(
            tick_until([&] { return state().snapshot->detail && state().snapshot->detail->id == t.id; }));
        return t;
    }

    Task in(Task t, TaskStage stage) {
        t.stage = stage;
        return t;
    }

    Task stored(const Task& t) {
        auto loaded = store->load_task(project.id, t.id);
        EXPECT_TRUE(loaded.has_value());
        return *loaded;
    }

    // Ticks until the loaded detail satisfies `done`.
    template <class F>
    bool reloaded_until(F done) {
        return tick_until([&] { return state().snapshot->detail && done(*state().snapshot->detail); });
    }

    const tolvane_board::snapshot::TaskDetail& detail() { return *state().snapshot->detail; }
    std::optional<Thing> current() { return state().current_thing(detail()); }
    const std::string& last_notice() { return state().notices.notices.back().text; }

    // Building, plan approved, demonstrations 1 and 2 presented, and an open finding of a review check.
    Task building() {
        auto review = m::CheckDefinition::make("review", m::CheckKind(m::CheckKind::Review{}));
        EXPECT_TRUE(engine->add_project_check(project.id, review, now_utc()).has_value());
        auto t = in(save_task(project, "Add a cart"), TaskStage::Building);
        t.plan = m::Plan::with_entries("A cart", {m::PlanEntry::detailed_step("Make it", "")});
        t.plan->approved_at = now_utc();
        t.plan->demonstrations = {"Cart shows", "Totals add up"};
        auto shot = [](std::string file, std::uint64_t n) {
            return m::PresentedScreenshot{
                m::Screenshot{std::move(file), "/cart"}, "", n, {"src/cart.rs"}, {}, now_utc()};
        };
        t.presented = {shot("a.png", 1), shot("b.png", 2), shot("c.png", 1)};
        t.check_results[review.id] = m::CheckResult::Passed{now_utc(), {}, "", {m::Finding{"Off by one"}}};
        return t;
    }

    // Planning with a plan under review: D1 picks option 1, D2 chooses between designs 1 and 2 with no
    // design picked by the agent, D3 has no pick; four setting changes.
    Task planning() {
        auto t = in(save_task(project, "Plan a cart"), TaskStage::Planning);
        t.plan = m::Plan::with_entries("A cart", {m::PlanEntry::detailed_step("Make it", "")});
        t.plan->proposed_at = now_utc();
        auto option = [](std::string label, std::optional<std::uint64_t> design = std::nullopt) {
            auto o = m::DecisionOption::make(std::move(label), "because");
            o.design = design;
            return o;
        };
        t.plan->decisions = {
            m::Decision{"Which store?", {option("Local"), option("Server")}, 1},
            m::Decision{"Which look?", {option("Plain"), option("Cards", 1), option("List", 2)}, 1},
            m::Decision{"Which name?", {option("Cart"), option("Basket")}, std::nullopt},
        };
        t.plan->designs = {m::Design{"Cards", "", "cards"}, m::Design{"List", "", "list"}};
        // The host and the program widen the sandbox, so they start undecided with a caution.
        auto proposed = [](m::SettingChange change) {
            m::ProposedSetting p;
            if (change.kind() == m::SettingKind::Host || change.kind() == m::SettingKind::Program)
                p.caution = "widens the sandbox";
            p.change = std::move(change);
            p.reason = "needed";
            p.undecided = true;
            return p;
        };
        t.plan->setting_changes = {
            proposed({m::SettingChange::Host{"api.example.com", true}}),
            proposed({m::SettingChange::Variable{"MODE", "test"}}),
            proposed({m::SettingChange::Secret{"STRIPE_KEY"}}),
            proposed({m::SettingChange::Program{"cargo", true}}),
        };
        return t;
    }
};

TEST_F(WalkKeys, ABuildRoundIsWalkedWithSpaceSkipLooksRightAndComment) {
    auto t = shown(building());
    with([&](Board& b, auto& cx) { b.set_lens(t.id, Lens::Results, cx); });
    EXPECT_EQ(current(), Thing::result(1));

    // Space goes to the first needing thing other than the one left, and back.
    ASSERT_TRUE(driver->key("space"));
    EXPECT_EQ(current(), Thing::result(2));
    ASSERT_TRUE(driver->key("space"));
    EXPECT_EQ(current(), Thing::result(1));

    // s records Skipped and walks on; a replaces nothing here and walks on to the finding's lens.
    ASSERT_TRUE(driver->key("s"));
    EXPECT_EQ(state().verdict(t.id, Thing::result(1)), Verdict::Skipped);
    EXPECT_EQ(current(), Thing::result(2));
    ASSERT_TRUE(driver->key("a"));
    EXPECT_EQ(state().verdict(t.id, Thing::result(2)), Verdict::LooksRight);
    EXPECT_EQ(state().walked_lens(detail()), Lens::Code);
    auto finding = current();
    ASSERT_TRUE(finding && finding->rank() == 1);

    // a on a finding dismisses it through the engine and records no verdict.
    ASSERT_TRUE(driver->key("a"));
    EXPECT_FALSE(state().verdict(t.id, *finding));
    ASSERT_TRUE(tick_until([&] { return !stored(t).dismissed_findings.empty(); }));

    // Back on result 1: s again takes the verdict back and stays; a skipped result found right.
    auto back_to_result_1 = [&] {
        with([&](Board& b, auto& cx) {
            b.set_lens(t.id, Lens::Results, cx);
            b.show_result(t.id, 1, cx);
        });
    };
    back_to_result_1();
    ASSERT_TRUE(driver->key("s"));
    EXPECT_FALSE(state().verdict(t.id, Thing::result(1)));
    EXPECT_EQ(current(), Thing::result(1));
    ASSERT_TRUE(driver->key("s"));
    EXPECT_EQ(state().verdict(t.id, Thing::result(1)), Verdict::Skipped);
    back_to_result_1();
    ASSERT_TRUE(driver->key("a"));
    EXPECT_EQ(state().verdict(t.id, Thing::result(1)), Verdict::LooksRight);

    // c on a result opens its latest screenshot: of two in the same round, the last listed.
    back_to_result_1();
    ASSERT_TRUE(driver->key("c"));
    ASSERT_TRUE(state().shown_screenshot.has_value());
    EXPECT_EQ(state().shown_screenshot->index, 2u);

    // The verdicts outlive the board.
    auto kept = tolvane_board::kept_batch::kept(dir.path());
    ASSERT_EQ(kept.records.size(), 1u);
    EXPECT_EQ(kept.records[0].verdicts.size(), 2u);
}

TEST_F(WalkKeys, AShownResultOfNoneHasNoCurrentThingAndTheKeysOnlyRender) {
    auto t = shown(building());
    with([&](Board& b, auto& cx) {
        b.set_lens(t.id, Lens::Results, cx);
        b.show_result(t.id, 0, cx);
    });
    EXPECT_EQ(current(), std::nullopt);
    for (auto key : {"a", "s", "c"}) EXPECT_TRUE(driver->key(key)) << key;
    EXPECT_FALSE(state().verdicts.contains(t.id));
    EXPECT_FALSE(state().shown_screenshot.has_value());
}

TEST_F(WalkKeys, AnEarlierRoundOrAFocusedTextInputLetsTheKeysGoOn) {
    auto t = shown(building());
    with([&](Board& b, auto& cx) {
        b.set_lens(t.id, Lens::Results, cx);
        b.show_round(t.id, 0, cx);
    });
    EXPECT_TRUE(state().earlier_round_shown());
    for (auto key : {"a", "s", "c", "r", "space"}) EXPECT_FALSE(driver->key(key)) << key;
    EXPECT_FALSE(state().verdicts.contains(t.id));

    with([&](Board& b, auto& cx) { b.show_round(t.id, 1, cx); });
    EXPECT_FALSE(state().earlier_round_shown());
    ASSERT_TRUE(driver->key("cmd-f"));
    ASSERT_TRUE(driver->type("s"));
    driver->key("s");
    driver->key("a");
    EXPECT_FALSE(state().verdicts.contains(t.id));
}

TEST_F(WalkKeys, APlanIsWalkedThroughItsDecisionsAndChoicesWithOneRedrawPerDesign) {
    auto t = shown(planning());
    EXPECT_EQ(state().walked_lens(detail()), Lens::Decisions);
    EXPECT_EQ(current(), Thing::decision(1));

    // a takes the pick of D1 into the draft batch and walks on.
    ASSERT_TRUE(driver->key("a"));
    const auto& notes = state().drafts.at(t.id);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].note, NewNote(NewNote::Decision{1, m::ChoiceOption{1}}));
    EXPECT_EQ(current(), Thing::decision(3));

    // D3 has no pick: a changes nothing. Space goes on to the choice, in the Designs lens.
    ASSERT_TRUE(driver->key("a"));
    EXPECT_EQ(current(), Thing::decision(3));
    EXPECT_EQ(state().drafts.at(t.id).size(), 1u);
    ASSERT_TRUE(driver->key("space"));
    EXPECT_EQ(current(), Thing::choice(2));
    EXPECT_EQ(state().walked_lens(detail()), Lens::Designs);
    EXPECT_EQ(state().option_taken(detail(), 2), 1u);

    // The user picked design 2 for the choice: its option is taken, and r asks once for a redraw.
    with([&](Board& b, auto& cx) { b.pick_design(t.id, 2, 2, cx); });
    EXPECT_EQ(state().option_taken(detail(), 2), 3u);
    ASSERT_TRUE(driver->key("r"));
    ASSERT_TRUE(driver->key("r"));
    auto redraws = std::ranges::count_if(state().drafts.at(t.id), [](const auto& d) {
        return d.note == NewNote(NewNote::Redraw{2, "List"});
    });
    EXPECT_EQ(redraws, 1);
    // r on a plain decision does nothing.
    with([&](Board& b, auto& cx) { b.walk_to(t.id, Thing::decision(3), cx); });
    auto before = state().drafts.at(t.id).size();
    ASSERT_TRUE(driver->key("r"));
    EXPECT_EQ(state().drafts.at(t.id).size(), before);
}

TEST_F(WalkKeys, TheDesignAThingRefersToIsItselfOrTheTakenOptionsWithinThePlansDesigns) {
    auto t = shown(planning());
    using Design = std::optional<std::pair<std::uint64_t, std::string>>;
    struct Case {
        const char* name;
        Thing thing;
        Design design;
    } cases[] = {
        {"a design", Thing::design(2), Design{{2, "List"}}},
        {"design 0", Thing::design(0), std::nullopt},
        {"past the plan's designs", Thing::design(3), std::nullopt},
        {"a choice taking an option with no design", Thing::choice(2), std::nullopt},
        {"a choice of no decision", Thing::choice(9), std::nullopt},
        {"a decision", Thing::decision(1), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(state().design_of(detail(), c.thing), c.design) << c.name;

    // r on a choice whose taken option shows no design leaves the walk where it is.
    with([&](Board& b, auto& cx) { b.walk_to(t.id, Thing::choice(2), cx); });
    ASSERT_TRUE(driver->key("r"));
    EXPECT_EQ(current(), Thing::choice(2));
    EXPECT_FALSE(state().drafts.contains(t.id));

    // Once the user picks a design for it, the choice refers to that design.
    with([&](Board& b, auto& cx) { b.pick_design(t.id, 2, 1, cx); });
    EXPECT_EQ(state().design_of(detail(), Thing::choice(2)), (Design{{1, "Cards"}}));
}

TEST_F(WalkKeys, TheSettingsLensMovesAppliesLeavesOutAndAppliesAGroup) {
    auto t = shown(planning());
    // Off the settings lens, j and k go on.
    EXPECT_FALSE(driver->key("j"));
    with([&](Board& b, auto& cx) { b.set_lens(t.id, Lens::Settings, cx); });
    // Display order: the host and the program, then the variable and the secret.
    EXPECT_EQ(state().focused_setting(detail()), 1u);
    ASSERT_TRUE(driver->key("k"));
    EXPECT_EQ(state().focused_setting(detail()), 1u);
    ASSERT_TRUE(driver->key("j"));
    EXPECT_EQ(state().focused_setting(detail()), 4u);

    // y marks the program and moves at once to the next undecided: the variable.
    ASSERT_TRUE(driver->key("y"));
    EXPECT_EQ(state().focused_setting(detail()), 2u);
    ASSERT_TRUE(tick_until([&] { return stored(t).plan->setting_changes[3].marked; }))
        << (state().notices.notices.empty() ? "" : last_notice());

    // y on the secret without its value is taken and does nothing; n leaves it out.
    with([&](Board& b, auto&) { b.setting_focus = {t.id, 3}; });
    ASSERT_TRUE(driver->key("y"));
    EXPECT_EQ(state().focused_setting(detail()), 3u);
    tick();
    EXPECT_TRUE(stored(t).plan->setting_changes[2].undecided);
    ASSERT_TRUE(driver->key("n"));
    ASSERT_TRUE(tick_until([&] { return !stored(t).plan->setting_changes[2].undecided; }));
    EXPECT_FALSE(stored(t).plan->setting_changes[2].marked);

    // Shift Y on the host applies its whole group: the host and the program.
    ASSERT_TRUE(reloaded_until([](const auto& d) { return !d.plan->settings[2].undecided; }));
    with([&](Board& b, auto&) { b.setting_focus = {t.id, 1}; });
    ASSERT_TRUE(driver->key("shift-y"));
    ASSERT_TRUE(tick_until([&] { return stored(t).plan->setting_changes[0].marked; }));
    auto after = stored(t).plan->setting_changes;
    EXPECT_TRUE(after[3].marked);
    EXPECT_TRUE(after[1].undecided);
    EXPECT_EQ(state().setting_focus, (std::pair{t.id, std::uint64_t{2}}));
}

TEST_F(WalkKeys, TheChangeKeysSettleABacklogTasksSuggestionsThroughTheEngine) {
    auto t = save_task(project, "Add a cart");
    m::SuggestUpdate retitle;
    retitle.title = "Add a basket";
    t.suggestions = {m::Suggestion{{retitle}, "clearer", now_utc()},
                     m::Suggestion{{m::SuggestNeedsDesigns{}}, "it has screens", now_utc()}};
    t = shown(t);
    // Accepted, then the focus on the next open one, which d discards.
    ASSERT_TRUE(driver->key("a"));
    EXPECT_EQ(state().change_focus, (std::pair{t.id, std::uint64_t{2}}));
    ASSERT_TRUE(driver->key("d"));
    ASSERT_TRUE(tick_until([&] {
        auto s = stored(t);
        return s.suggestions[0].is_accepted() && s.suggestions[1].is_dismissed();
    }));
    EXPECT_EQ(stored(t).title, "Add a basket");
    EXPECT_FALSE(state().verdicts.contains(t.id));
    // u opens the focused settled change again; on an open one it does nothing but takes the key.
    ASSERT_TRUE(reloaded_until([](const auto& d) { return d.suggestions[1].decision != 0; }));
    ASSERT_TRUE(driver->key("u"));
    ASSERT_TRUE(tick_until([&] { return stored(t).suggestions[1].is_open(); }));
    ASSERT_TRUE(reloaded_until([](const auto& d) { return d.suggestions[1].decision == 0; }));
    auto told = state().notices.notices.size();
    ASSERT_TRUE(driver->key("u"));
    tick();
    EXPECT_EQ(state().notices.notices.size(), told);
}

TEST_F(WalkKeys, ABacklogTaskWhoseOnlySuggestionIsCoveredLeavesATheWalk) {
    auto other = save_task(project, "Cart, again");
    auto t = save_task(project, "Add a cart");
    t.suggestions = {m::Suggestion{{m::SuggestCovered{other.id}}, "same", now_utc()}};
    t = shown(t);
    EXPECT_FALSE(driver->key("d"));
    // The walk takes it: Steps has no current thing, so it only renders.
    EXPECT_TRUE(driver->key("a"));
    tick();
    EXPECT_TRUE(stored(t).suggestions[0].is_open());
}

TEST_F(WalkKeys, YAndNAnswerOnlyTheQuestionsThatHaveKeyAnswers) {
    auto question = [](std::vector<std::string> labels) {
        m::AgentQuestion q;
        q.stage = TaskStage::Building;
        q.question = "May I?";
        for (auto& l : labels) q.options.push_back(m::DecisionOption::make(l, ""));
        q.asked_at = now_utc();
        return q;
    };
    struct Case {
        const char* what;
        m::AgentQuestion question;
        const char* key;
        std::optional<std::uint64_t> chosen;
    };
    auto drop = question({"Drop it", "Keep it"});
    drop.drops = {m::SettingDrop{1, "not needed"}};
    auto settings = question({"Apply marked", "Leave them out"});
    settings.settings = {m::RequestedSetting{{m::SettingChange::Variable{"MODE", "x"}}, false}};
    auto plain = question({"Yes", "No"});
    Case cases[] = {
        {"drop, y keeps", drop, "y", 2},
        {"drop, n drops", drop, "n", 1},
        {"settings, y with none marked", settings, "y", std::nullopt},
        {"settings, n leaves out", settings, "n", 2},
        {"plain, y", plain, "y", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto t = in(save_task(project, c.what), TaskStage::Building);
        t.questions = {c.question};
        t = shown(t);
        driver->key(c.key);
        for (int i = 0; i < 4; ++i) tick();
        EXPECT_EQ(stored(t).questions[0].chosen, c.chosen);
    }
}

TEST_F(WalkKeys, SettlingAllSuggestionsStopsAtTheFirstFailure) {
    auto other = save_task(project, "Cart, again");
    auto t = save_task(project, "Add a cart");
    m::SuggestUpdate retitle;
    retitle.title = "Add a basket";
    m::SuggestUpdate repriority;
    repriority.priority = m::Priority::High;
    t.suggestions = {m::Suggestion{{retitle}, "", now_utc()},
                     m::Suggestion{{m::SuggestCovered{other.id}}, "", now_utc()},
                     m::Suggestion{{repriority}, "", now_utc()}};
    t = shown(t);
    // Behind the board's back, the third is settled: the batch settles the first and stops there.
    ASSERT_TRUE(engine->dismiss_suggestion(project.id, t.id, 3, now_utc()).has_value());
    auto told = state().notices.notices.size();
    with([](Board& b, auto& cx) { b.settle_suggestions(true, false, cx); });
    ASSERT_TRUE(tick_until([&] { return state().notices.notices.size() > told; }));
    EXPECT_EQ(last_notice(), "suggestion 3 on task " + t.id.short_form() + " has already been dealt with");
    auto after = stored(t);
    EXPECT_TRUE(after.suggestions[0].is_accepted());
    EXPECT_TRUE(after.suggestions[1].is_open());  // a covered one waits for its own card
    EXPECT_EQ(after.stage, TaskStage::Backlog);

    // "Start planning" discards the covered one and moves the task on.
    ASSERT_TRUE(reloaded_until([](const auto& d) { return d.suggestions[0].decision != 0; }));
    with([](Board& b, auto& cx) { b.settle_suggestions(false, true, cx); });
    ASSERT_TRUE(tick_until([&] { return stored(t).stage == TaskStage::Planning; }));
    EXPECT_TRUE(stored(t).suggestions[1].is_dismissed());
}

TEST_F(WalkKeys, PlanAndFindingResponsesReachTheEngineAndTellItsSentences) {
    auto t = shown(planning());
    auto told = state().notices.notices.size();
    with([](Board& b, auto& cx) { b.shape_plan(true, cx); });
    ASSERT_TRUE(tick_until([&] { return state().notices.notices.size() > told; }));
    EXPECT_EQ(last_notice(), "the plan has no parts to split it into: put its steps under headings");

    auto built = shown(building());
    ASSERT_FALSE(detail().checks.empty());
    auto ref = detail().checks[0].findings.at(0).finding;
    with([&](Board& b, auto& cx) { b.dismiss_finding(ref, cx); });
    ASSERT_TRUE(tick_until([&] { return !stored(built).dismissed_findings.empty(); }));
    with([&](Board& b, auto& cx) { b.restore_finding(ref, cx); });
    ASSERT_TRUE(tick_until([&] { return stored(built).dismissed_findings.empty(); }));
}

TEST_F(WalkKeys, ABatchAskedToBeSentTwiceGoesOnceWithItsApprovals) {
    auto t = shown(building());
    with([&](Board& b, auto& cx) {
        b.verdicts[t.id][Thing::result(2)] = Verdict::LooksRight;
        b.send_batch("", cx);
        b.send_batch("", cx);
    });
    ASSERT_TRUE(tick_until([&] { return !state().sending.contains(t.id); }));
    for (int i = 0; i < 3; ++i) tick();
    const auto sent = stored(t).feedback;
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].items.size(), 1u);
    EXPECT_FALSE(state().verdicts.contains(t.id));
}

TEST_F(WalkKeys, SelectingAnotherTaskDropsTheNoteBeingComposedAndTheOldTasksLogs) {
    auto first = shown(building());
    auto key = tolvane_board::board::LogKey{tolvane::preview::Workspace(first.id), "web"};
    with([&](Board& b, auto& cx) {
        b.start_note({tolvane_board::notes::CheckTarget{"lint"}}, false, driver->window(), cx);
        b.server_logs.emplace(key, tolvane_board::server_log::ServerLog::make(key));
    });
    ASSERT_TRUE(state().composer.has_value());
    auto second = shown(planning());
    EXPECT_FALSE(state().composer.has_value());
    EXPECT_FALSE(state().server_logs.contains(key));
    // The lenses chosen stay with their tasks.
    with([&](Board& b, auto& cx) { b.set_lens(second.id, Lens::Settings, cx); });
    shown(first);
    EXPECT_EQ(state().plan_lenses.at(second.id), Lens::Settings);
}

// The build panel counts the results still needing the user as they stand in the frame drawn next: after
// a verdict given between two frames, and after a load of the task that presents another result.
TEST_F(WalkKeys, TheBuildPanelCountsWhatNeedsTheUserInTheFrameAfterItChanges) {
    auto t = shown(building());
    auto results_line = [&] {
        auto lines = driver->texts("progress-lines").value_or(std::vector<std::string>{});
        auto it = std::ranges::find(lines, "The results");
        return it != lines.end() && it + 1 != lines.end() ? *(it + 1) : std::string("no results line");
    };
    EXPECT_EQ(results_line(), "2 to review");

    with([&](Board& b, auto& cx) {
        b.verdicts[t.id][Thing::result(1)] = Verdict::LooksRight;
        cx.notify();
    });
    EXPECT_EQ(results_line(), "1 to review");

    auto more = stored(t);
    more.plan->demonstrations.push_back("Checkout works");
    more.presented.push_back(
        m::PresentedScreenshot{m::Screenshot{"d.png", "/checkout"}, "", 3, {"src/cart.rs"}, {}, now_utc()});
    save(more);
    ASSERT_TRUE(reloaded_until([](const auto& d) { return d.presented.size() == 4; }));
    EXPECT_EQ(results_line(), "2 to review");
}

}  // namespace
}  // namespace board_test

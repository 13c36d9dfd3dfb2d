// The plan chapter over a real engine and a temporary data directory: plans of several rounds rendered in
// the inspector, pressed by id through the test driver, and what the presses leave on the board and in the
// store; the texts of the shape card and the small pieces as tables of cases.

#include "plan_chapter/page.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <QImage>
#include <fstream>

#include "board/board_fixture.hpp"
#include "board/plan_actions.hpp"
#include "plan_chapter/annotated.hpp"
#include "plan_chapter/decisions.hpp"
#include "plan_chapter/pieces.hpp"
#include "plan_chapter/rounds.hpp"
#include "task_checks/task_fixture.hpp"
#include "ui/interactive_text.hpp"
#include "widgets/semantics.hpp"

namespace board_test {
namespace {

namespace models = tolvane::models;
namespace jobs = tolvane::engine::jobs;
namespace snapshot = tolvane_board::snapshot;
namespace pc = tolvane_board::plan_chapter;
namespace ui = tolvane_board::ui;
using tolvane_board::ui::Context;

TEST(PlanPieces, CountsAndQuotes) {
    struct Count {
        std::uint64_t n;
        std::string noun, text;
    };
    for (const auto& c : std::vector<Count>{{0, "step", "0 steps"},
                                            {1, "step", "1 step"},
                                            {2, "step", "2 steps"},
                                            {3, "comment", "3 comments"}})
        EXPECT_EQ(pc::counted_as(c.n, c.noun), c.text);

    std::string forty(40, 'a'), forty_one = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa b c";  // 38th is a space
    std::string accented;
    for (int i = 0; i < 40; ++i) accented += "\xC3\xA9";
    using TC = models::TextChange;
    struct About {
        std::optional<TC> edit;
        std::string words, text;
    };
    std::vector<About> cases = {
        {std::nullopt, "", ""},
        {std::nullopt, "the cart", "on \u201Cthe cart\u201D"},
        {TC{TC::Kind::Strike}, "", "struck \u201C\u201D"},
        {TC{TC::Kind::Strike}, "slow", "struck \u201Cslow\u201D"},
        {TC{TC::Kind::Rewrite, "fast"}, "slow", "rewrote \u201Cslow\u201D as \u201Cfast\u201D"},
        {std::nullopt, forty, "on \u201C" + forty + "\u201D"},
        {std::nullopt, forty_one, "on \u201C" + std::string(37, 'a') + "\u2026\u201D"},
        {std::nullopt, accented, "on \u201C" + accented + "\u201D"},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::about(c.edit, c.words), c.text) << c.words;
}

// An answer with an address and a name in code wider than its column wraps inside the column: nothing is
// drawn right of it.
TEST(PlanPieces, AnAnswerWithLongWordsDrawsNothingPastItsColumn) {
    const float column = 240;
    ui::TestDriver driver(ui::Size{600, 260});
    driver.show([&](ui::Window&) {
        return ui::AnyElement(
            ui::div()
                .size_full()
                .bg(ui::Color::rgb(0x282c33))
                .child(ui::div()
                           .width(ui::px(column))
                           .flex_col()
                           .child(pc::answer_block(
                               "See https://example.com/shop/cart/items/checkout/index.html and "
                               "`cart_total_with_every_discount_applied` before the rest of it."))));
    });
    auto frame = driver.render();
    const auto background = frame.pixel(frame.width() - 1, frame.height() - 1);
    int past = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = static_cast<int>(column) + 1; x < frame.width(); ++x)
            past += frame.pixel(x, y) != background;
    EXPECT_EQ(past, 0) << "pixels drawn right of the column";
}

TEST(ShapeCard, SizesLabelsAndQuestion) {
    struct Size {
        std::uint64_t steps;
        std::string word;
    };
    for (const auto& c : std::vector<Size>{{0, "small"},
                                           {1, "small"},
                                           {2, "medium"},
                                           {4, "medium"},
                                           {5, "large"},
                                           {10, "large"},
                                           {11, "too big"}})
        EXPECT_EQ(pc::size_word(c.steps), c.word) << c.steps;
    EXPECT_EQ(pc::group_label(std::nullopt, 2, 1), "Part 2 (1 step, small)");
    EXPECT_EQ(pc::group_label("Checkout", 1, 5), "Checkout (5 steps, large)");
    EXPECT_EQ(pc::split_question(15),
              "15 steps is more than one task should take. Split it at its headings?");
    snapshot::ShapeView shape{{{"Cart", 4}, {std::nullopt, 11}}, 15, false};
    auto options = pc::shape_options(shape);
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].label, "Split into 2 tasks");
    EXPECT_EQ(options[0].consequence, "Cart (4 steps, medium), Part 2 (11 steps, too big)");
    EXPECT_EQ(options[1].label, "Keep it as one task");
    EXPECT_EQ(options[1].consequence, "All 15 steps, built and merged together");
}

// What a revised round's header says, from its counts alone: the line, then only the pills whose count
// is above 0, in their fixed order, each noun singular only for 1.
TEST(PlanRounds, TheHeaderReadsTheRoundsCounts) {
    struct Case {
        const char* name;
        snapshot::RoundView round;
        std::vector<std::string> texts;
        std::vector<std::string> pills;
    } cases[] = {
        {"nothing changed: the line and an empty row",
         {.sent_count = 0},
         {"Revised after your 0 comments"},
         {}},
        {"one comment, answered",
         {.sent_count = 1, .settled_count = 1},
         {"Revised after your 1 comment", "1 comment answered"},
         {"round-answered"}},
        {"some answered, steps added and removed",
         {.sent_count = 3, .settled_count = 2, .steps_added = 2, .steps_removed = 1},
         {"Revised after your 3 comments", "+2", "steps", "\u22121", "step", "2 of 3 comments answered"},
         {"round-added", "round-removed", "round-answered"}},
        {"all of them, in order",
         {.sent_count = 3,
          .settled_count = 3,
          .steps_added = 1,
          .steps_revised = 1,
          .steps_removed = 3,
          .decisions_settled = 2},
         {"Revised after your 3 comments", "+1", "step", "\u22123", "steps", "1 step revised",
          "3 comments answered", "2 decisions settled"},
         {"round-added", "round-removed", "round-revised", "round-answered", "round-settled"}},
        {"revised steps and one decision",
         {.sent_count = 2, .steps_revised = 4, .decisions_settled = 1},
         {"Revised after your 2 comments", "4 steps revised", "1 decision settled"},
         {"round-revised", "round-settled"}},
    };
    ui::TestDriver driver(ui::Size{900, 300});
    for (const auto& c : cases) {
        driver.show([&](ui::Window&) { return ui::AnyElement(ui::div().child(pc::round_header(c.round))); });
        EXPECT_EQ(driver.texts("round-header"), c.texts) << c.name;
        auto* row = dynamic_cast<ui::Div*>(driver.window().find("round-pills"));
        ASSERT_NE(row, nullptr) << c.name;
        std::vector<std::string> pills;
        for (const auto* id :
             {"round-added", "round-removed", "round-revised", "round-answered", "round-settled"})
            if (driver.window().find(id)) pills.emplace_back(id);
        EXPECT_EQ(pills, c.pills) << c.name;
    }
}

models::PlanEntry step(std::string title, std::string details = "") {
    return models::PlanEntry::detailed_step(std::move(title), std::move(details));
}

// A plan of 300 steps, every third with details; `decided`: with a decision that shapes two of them.
models::Plan long_cart(bool decided) {
    std::vector<models::PlanEntry> entries;
    for (int i = 0; i < 300; ++i)
        entries.push_back(step("Step " + std::to_string(i + 1) + " keeps the cart", i % 3 ? "" : "Test it."));
    auto plan = models::Plan::with_entries("A long cart", std::move(entries));
    if (decided) {
        plan.decisions.push_back(*models::Decision::make("Where is the cart kept?",
                                                         {models::DecisionOption::make("In the browser", ""),
                                                          models::DecisionOption::make("On the server", "")},
                                                         std::nullopt));
        plan.decisions[0].shapes = {2, 300};
    }
    return plan;
}

class PlanChapter : public BoardFixture {
  protected:
    Project project;

    void SetUp() override {
        BoardFixture::SetUp();
        tolvane_board::board::bind_keys();
        project = save_project("shop");
    }

    // A window wide enough for the margin column beside the document.
    void go_wide() { driver = std::make_unique<ui::TestDriver>(ui::Size{1700, 1000}); }

    template <class F>
    void with(F f) {
        board->update([&](Board& b, Context<Board>& cx) { f(b, cx); });
        driver->settle();
    }

    const snapshot::TaskDetail& show(const Task& t) {
        if (!board) open();
        auto& b = state();
        EXPECT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
        with([&](Board& b, auto& cx) { b.select_task(t.id, cx); });
        EXPECT_TRUE(tick_until([&] { return b.snapshot->detail && b.snapshot->detail->id == t.id; }));
        driver->settle();
        return *b.snapshot->detail;
    }

    template <class F>
    bool reload_until(F done) {
        return tick_until([&] {
            with([](Board& b, auto& cx) { b.reload(cx); });
            return done(state());
        });
    }

    Task in_stage(Task t, TaskStage stage) {
        t.stage_history.push_back({t.stage, stage, now_utc()});
        t.stage = stage;
        return t;
    }

    Task planning(models::Plan plan) {
        auto t = in_stage(save_task(project, "Add a cart"), TaskStage::Planning);
        plan.proposed_at = now_utc();
        t.plan = std::move(plan);
        save(t);
        return t;
    }

    // On the plan lens, where the page shows while a plan is under review.
    void plan_lens(const Task& t) {
        with([&](Board& b, auto& cx) { b.set_lens(t.id, tolvane_board::board::Lens::Plan, cx); });
    }

    std::optional<std::string> label_of(std::string_view id) {
        auto node = driver->node(id);
        if (!node) return std::nullopt;
        return node->label;
    }
    bool shows(std::string_view id) { return driver->window().bounds_of(id).has_value(); }
    // The pointer put on a box: an entry's controls are there only while it is on the entry.
    void hover(std::string_view id) {
        auto box = driver->window().bounds_of(id);
        ASSERT_TRUE(box) << id;
        driver->move_mouse(box->origin + ui::Point{40, 8});
    }
    // A point on the middle of the character at `offset` of a marked text, in window coordinates.
    ui::Point on(std::string_view id, std::size_t offset) {
        auto* e = dynamic_cast<ui::InteractiveText*>(driver->window().find(id));
        EXPECT_NE(e, nullptr);
        const auto& layout = *e->text_layout();
        // At the text's end there is no next character: a point just past the last one.
        ui::Point start = *layout.position_for_index(offset);
        auto next = layout.position_for_index(offset + 1);
        ui::Point end = next && next->y == start.y ? *next : ui::Point{start.x + 4, start.y};
        return e->bounds().origin +
               ui::Point{(start.x + end.x) / 2, start.y + layout.options().line_height / 2};
    }
    void drag(std::string_view id, std::size_t from, std::size_t to) {
        auto& w = driver->window();
        w.mouse_down(on(id, from), ui::MouseButton::Left);
        driver->settle();
        w.mouse_move(on(id, to));
        driver->settle();
        w.mouse_up(on(id, to), ui::MouseButton::Left);
        driver->settle();
    }
    // A plan revised after three comments: one on the kept first step ("cart"), one answered on the step the
    // new plan dropped ("wishlist"), one the agent tied to step 2; a step added at the end, and an open
    // decision that shapes steps 1 and 3.
    Task revised_round() {
        auto older = models::Plan::with_entries(
            "Keep a cart", {step("Show the cart"), step("Drop the wishlist"), step("Pay")});
        older.decisions.push_back(*models::Decision::make(
            "Which store?",
            {models::DecisionOption::make("Local", ""), models::DecisionOption::make("Server", "")}, 1));
        older.decisions[0].shapes = {1, 3};
        auto newer =
            models::Plan::with_entries("Keep a cart in the browser",
                                       {step("Show the cart"), step("Pay by card"), step("Email a receipt")});
        newer.decisions = older.decisions;
        auto t = in_stage(save_task(project, "Add a cart"), TaskStage::Planning);
        t.plan_seen = older;
        auto given = now_utc();
        std::vector<models::WorkItem> items;
        items.push_back(
            models::WorkItem::about("Which cart?", models::Anchor{models::PlanAnchor{0, 1, "cart"}}));
        auto done =
            models::WorkItem::about("Not needed", models::Anchor{models::PlanAnchor{1, 2, "wishlist"}});
        done.status = models::ItemStatus::Done;
        done.reply = "Dropped it";
        items.push_back(done);
        auto named = models::WorkItem::about("Mind the tax", std::nullopt);
        named.steps = {2};
        items.push_back(named);
        t.feedback.push_back(models::Feedback{TaskStage::Planning, given, given, items});
        newer.proposed_at = given + std::chrono::seconds(1);
        t.plan = newer;
        save(t);
        return t;
    }
    // The revised round after round 1 handed over the older plan before the comments on it, in the plan
    // lens of a window tall enough that the whole page is painted, for its texts.
    Task revised_round_shown() {
        driver = std::make_unique<ui::TestDriver>(ui::Size{1000, 1600});
        auto t = revised_round();
        t.handovers.push_back(models::Handover{TaskStage::Planning,
                                               t.feedback[0].given_at - std::chrono::minutes(1),
                                               std::nullopt,
                                               {},
                                               t.plan_seen});
        save(t);
        show(t);
        plan_lens(t);
        return t;
    }
    const models::Plan& stored_plan(const Task& t) {
        static std::optional<models::Task> loaded;
        loaded = *engine->store().load_task(project.id, t.id);
        return *loaded->plan;
    }
};

TEST_F(PlanChapter, WithoutAPlanOnlyPlanningOffersTheFirstStep) {
    auto t = in_stage(save_task(project, "Add a cart"), TaskStage::Planning);
    save(t);
    show(t);
    EXPECT_EQ(label_of("add-step"), "+ The first step");
    EXPECT_FALSE(label_of("add-heading"));
    ASSERT_TRUE(driver->press("add-step"));
    ASSERT_TRUE(state().editing);
    EXPECT_TRUE(std::holds_alternative<tolvane_board::board::editing::Entry>(*state().editing));

    auto built = in_stage(save_task(project, "Other"), TaskStage::Building);
    save(built);
    show(built);
    EXPECT_FALSE(label_of("add-step"));
}

TEST_F(PlanChapter, AnEmptySummaryInvitesOneOnlyInPlanningAndTakesNoMarks) {
    auto t = planning(models::Plan::with_entries("", {step("Show the cart")}));
    show(t);
    plan_lens(t);
    EXPECT_EQ(label_of("plan-summary"), "Summary");
    EXPECT_EQ(driver->text("plan-summary"), "Add a summary\u2026");
    EXPECT_FALSE(driver->window().find("words-summary")) << "no words to mark";
    EXPECT_FALSE(label_of("comment-summary"));
    hover("entry-0");
    EXPECT_TRUE(label_of("comment-entry-0"));
    EXPECT_TRUE(shows("steps-kicker"));
    ASSERT_TRUE(driver->press("plan-summary"));
    ASSERT_TRUE(state().editing);
    EXPECT_TRUE(std::holds_alternative<tolvane_board::board::editing::PlanSummary>(*state().editing));

    auto built = in_stage(save_task(project, "Built"), TaskStage::Building);
    auto plan = models::Plan::with_entries("", {models::PlanEntry::heading("Cart"), step("Show the cart")});
    plan.approved_at = now_utc();
    built.plan = plan;
    save(built);
    show(built);
    EXPECT_FALSE(label_of("plan-summary"));
    // Its plan, looked back at from the Build chapter.
    ASSERT_TRUE(driver->press("stage-tab-plan"));
    EXPECT_EQ(driver->text("plan-summary"), "No summary");
    EXPECT_FALSE(label_of("plan-summary"));
    EXPECT_FALSE(label_of("comment-entry-1"));
    EXPECT_FALSE(shows("steps-kicker"));
}

TEST_F(PlanChapter, EntriesMoveAndAreRemovedAndPutBack) {
    // Wide: the comment control stands in the gutter, clear of the entry controls.
    go_wide();
    auto t = planning(models::Plan::with_entries(
        "A cart", {models::PlanEntry::heading("Cart"), step("Show the cart"), step("Pay for it")}));
    show(t);
    plan_lens(t);
    // No leading kicker under a heading; the ends of the list can't move further.
    EXPECT_FALSE(shows("steps-kicker"));
    // Each entry's controls are there while the pointer is on it, and only then.
    EXPECT_FALSE(label_of("remove-entry-0"));
    hover("entry-0");
    EXPECT_FALSE(label_of("move-up-0"));
    EXPECT_EQ(label_of("move-down-0"), "Move down");
    EXPECT_EQ(label_of("remove-entry-0"), "Remove heading");
    EXPECT_FALSE(label_of("remove-entry-2"));
    hover("entry-2");
    EXPECT_FALSE(label_of("move-down-2"));
    EXPECT_EQ(label_of("remove-entry-2"), "Remove step");
    EXPECT_FALSE(label_of("remove-entry-0"));

    ASSERT_TRUE(driver->press("move-up-2"));
    ASSERT_TRUE(reload_until([](Board& b) { return !b.busy; }));
    ASSERT_TRUE(
        reload_until([&](Board&) { return stored_plan(t).entries[1].step()->title == "Pay for it"; }));

    hover("entry-2");
    ASSERT_TRUE(driver->press("remove-entry-2"));
    ASSERT_TRUE(reload_until([&](Board& b) { return !b.busy && stored_plan(t).entries.size() == 2; }));
    ASSERT_TRUE(state().removed_entry);
    ASSERT_TRUE(reload_until([](Board& b) { return b.snapshot->detail->plan->entries.size() == 2; }));
    EXPECT_TRUE(shows("removed-entry"));
    ASSERT_TRUE(driver->press("undo-remove"));
    ASSERT_TRUE(reload_until([&](Board& b) { return !b.busy && stored_plan(t).entries.size() == 3; }));
    EXPECT_EQ(stored_plan(t).entries[2].step()->title, "Show the cart");
    EXPECT_FALSE(state().removed_entry);
}

// A step's texts stand where they would in their row whether a note stands under them or not: alone they
// are the row's content box themselves, with a note they stand in a column with it.
TEST_F(PlanChapter, AStepsTextsStandAlikeWithANoteUnderThemAndWithout) {
    auto t = planning(models::Plan::with_entries(
        "A cart", {step("Show the cart", "Count the items"), step("Show the cart", "Count the items"),
                   step("Show the cart", "Count the items")}));
    open();
    // Narrow, the note on the first step's details opens them and stands under them; the third step's
    // details are opened by hand, the second's stay closed.
    state().drafts[t.id].push_back({jobs::NewNote(jobs::PlanNote{0, 1, "items", "which ones?", {}})});
    show(t);
    plan_lens(t);
    // The steps stand under the summary: scrolled to them, so that the toggle is under the pointer.
    state().inspector_panel.scroll.set_offset({0, 600});
    for (int i = 0; i < 3; ++i) driver->settle();
    ASSERT_TRUE(driver->press("step-details-2"));
    driver->settle();
    auto& w = driver->window();
    auto note = w.bounds_of("comment-0");
    auto row0 = w.bounds_of("entry-0");
    ASSERT_TRUE(note && row0 && shows("details-text-0") && shows("details-text-2"));
    ASSERT_FALSE(shows("details-text-1"));
    ASSERT_GE(note->top(), w.bounds_of("details-text-0")->bottom());
    ASSERT_LE(note->bottom(), row0->bottom() + 0.5f);
    struct Case {
        std::string part;
        std::size_t other;  // the row without a note to stand as in the first
        bool same_height;   // the first's details carry the note's number
    };
    const Case cases[] = {
        {"entry-text-", 1, true},   {"step-details-", 1, true},  {"entry-text-", 2, true},
        {"step-details-", 2, true}, {"details-text-", 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.part + std::to_string(c.other));
        auto a = w.bounds_of(c.part + "0");
        auto b = w.bounds_of(c.part + std::to_string(c.other));
        auto row = w.bounds_of("entry-" + std::to_string(c.other));
        ASSERT_TRUE(a && b && row);
        EXPECT_NEAR(a->origin.x - row0->origin.x, b->origin.x - row->origin.x, 0.01f);
        EXPECT_NEAR(a->origin.y - row0->origin.y, b->origin.y - row->origin.y, 0.01f);
        EXPECT_NEAR(a->size.width, b->size.width, 0.01f);
        if (c.same_height) {
            EXPECT_NEAR(a->size.height, b->size.height, 0.01f);
        }
    }
}

TEST_F(PlanChapter, ALongPlanBuildsTheRowsInViewAndStandsTheOthersInAtTheirHeights) {
    auto t = planning(long_cart(false));
    show(t);
    plan_lens(t);
    auto& scroll = state().inspector_panel.scroll;
    auto place_of = [&](std::string_view id) {
        auto row = driver->window().bounds_of(id);
        auto column = driver->window().bounds_of("plan-entries");
        EXPECT_TRUE(row && column) << id;
        return row && column ? row->top() - column->top() : -1.0f;
    };
    auto to_the_end = [&] {
        for (int i = 0; i < 3; ++i) {
            scroll.set_offset({0, 1e9f});
            driver->settle();
        }
    };

    // Every row built: where the last one stands and how tall the column is.
    auto rows = state().inspector_panel.plan_rows;
    with([](Board& b, auto& cx) {
        b.inspector_panel.plan_rows = nullptr;
        cx.notify();
    });
    driver->settle();
    ASSERT_TRUE(shows("entry-299"));
    const float height = driver->window().bounds_of("plan-entries")->size.height;
    const float last = place_of("entry-299");

    // Only the rows in view, and the same page.
    with([&](Board& b, auto& cx) {
        b.inspector_panel.plan_rows = rows;
        cx.notify();
    });
    scroll.set_offset({0, 0});
    for (int i = 0; i < 3; ++i) driver->settle();
    EXPECT_TRUE(shows("entry-0"));
    EXPECT_FALSE(shows("entry-299"));
    EXPECT_FALSE(shows("entry-150"));
    EXPECT_NEAR(driver->window().bounds_of("plan-entries")->size.height, height, 0.5f);
    to_the_end();
    EXPECT_FALSE(shows("entry-0"));
    ASSERT_TRUE(shows("entry-299"));
    EXPECT_NEAR(place_of("entry-299"), last, 0.5f);
    // A row brought into view works as any other: pressed there, it is that row that goes.
    hover("entry-299");
    EXPECT_EQ(label_of("remove-entry-299"), "Remove step");
    hover("entry-298");
    ASSERT_TRUE(driver->press("remove-entry-298"));
    ASSERT_TRUE(reload_until([&](Board& b) { return !b.busy && stored_plan(t).entries.size() == 299; }));
    EXPECT_EQ(stored_plan(t).entries[297].step()->title, "Step 298 keeps the cart");
    EXPECT_EQ(stored_plan(t).entries[298].step()->title, "Step 300 keeps the cart");
}

// Rows shown again in the next frame are shown as they were built, unless what they read changed: the
// plan's entries (how far each can move), its decisions (the pills of the steps they shape) or the task.
TEST_F(PlanChapter, ALongPlansRowsShownAgainFollowWhatTheyRead) {
    auto plan = long_cart(true);
    auto t = planning(plan);
    show(t);
    plan_lens(t);
    auto& scroll = state().inspector_panel.scroll;
    auto settle = [&] {
        for (int i = 0; i < 3; ++i) driver->settle();
    };
    auto change = [&](std::string_view what, auto&& edit, auto&& shown) {
        SCOPED_TRACE(what);
        edit(*t.plan);
        save(t);
        ASSERT_TRUE(reload_until([&](Board&) {
            settle();
            return shown();
        }));
    };
    settle();
    EXPECT_EQ(driver->text("step-2-decision-1"), "D1 · open");

    // The decision settled: its pill says so on the same row, with as many decisions as before.
    change(
        "a decision settled",
        [](models::Plan& p) { ASSERT_TRUE(p.decisions[0].choose(models::ChoiceOption{1}).has_value()); },
        [&] { return driver->text("step-2-decision-1") == "D1"; });
    // A title reworded to as many letters: the row reads the new words.
    change(
        "a title reworded", [](models::Plan& p) { p.entries[1] = step("Step 2 holds the cart"); },
        [&] { return driver->text("entry-text-1") == "Step 2 holds the cart"; });
    // Details opened on a row shown again, reworded to as many letters, then folded: the row opens them,
    // reads the new words, and folds them.
    ASSERT_TRUE(driver->press("step-details-0"));
    settle();
    EXPECT_EQ(driver->text("details-text-0"), "Test it.");
    change(
        "details reworded", [](models::Plan& p) { p.entries[0] = step("Step 1 keeps the cart", "Type it."); },
        [&] { return driver->text("details-text-0") == "Type it."; });
    ASSERT_TRUE(driver->press("step-details-0"));
    settle();
    EXPECT_FALSE(shows("details-text-0"));

    // At the end: a step added below the last one lets it move down.
    for (int i = 0; i < 3; ++i) {
        scroll.set_offset({0, 1e9f});
        driver->settle();
    }
    ASSERT_TRUE(shows("entry-299"));
    EXPECT_EQ(driver->text("step-300-decision-1"), "D1");
    hover("entry-299");
    EXPECT_FALSE(label_of("move-down-299"));
    change(
        "a step added", [](models::Plan& p) { p.entries.push_back(step("Step 301 sends the receipt")); },
        [&] { return label_of("move-down-299") == "Move down"; });
    // Pressed there, it is that row that moves.
    ASSERT_TRUE(driver->press("move-down-299"));
    ASSERT_TRUE(reload_until([&](Board& b) {
        return !b.busy && stored_plan(t).entries[299].step() &&
               stored_plan(t).entries[299].step()->title == "Step 301 sends the receipt";
    }));

    // Another task with the same plan, its rows shown where the first task's last were: they open its own
    // details.
    scroll.set_offset({0, 0});
    settle();
    auto other = planning(stored_plan(t));
    show(other);
    plan_lens(other);
    scroll.set_offset({0, 0});
    settle();
    ASSERT_TRUE(driver->press("step-details-0"));
    EXPECT_TRUE(state().opened_details.contains({other.id, 0}));
    EXPECT_FALSE(state().opened_details.contains({t.id, 0}));
}

// Rows let go as the reader scrolls on and shown again as they scroll back show as rows built afresh:
// the same pixels and the same nodes, and what changed while they were out of view.
TEST_F(PlanChapter, ALongPlansRowsScrolledBackToShowAsRowsBuiltAfresh) {
    auto plan = long_cart(true);
    auto t = planning(plan);
    show(t);
    plan_lens(t);
    auto& scroll = state().inspector_panel.scroll;
    auto at = [&](float offset) {
        for (int i = 0; i < 3; ++i) {
            scroll.set_offset({0, offset});
            driver->settle();
        }
    };
    // The page's presses as the semantics table lists them.
    auto presses = [] {
        std::vector<std::string> out;
        for (const auto& node : tolvane_board::semantics::nodes())
            out.push_back(fmt::format("{} {} {}", node.id, node.label, static_cast<int>(node.role)));
        return out;
    };
    struct Case {
        const char* what;
        float offset, away;
    };
    const std::vector<Case> cases = {
        {"back a screen", 900, 1800},
        {"back from the end", 2400, 1e9f},
        {"down again from the top", 3000, 0},
        {"back to the top", 0, 2000},
        {"back to a row cut by the view's top", 913.5f, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        at(c.offset);
        at(c.away);
        at(c.offset);
        // The rows back in view stand again as they were prepainted before they went.
        EXPECT_GT(driver->window().replayed(), 0u);
        const auto kept = driver->render();
        const auto kept_nodes = driver->nodes();
        const auto kept_presses = presses();
        // The same place, every row built afresh by rows that kept none.
        with([](Board& b, auto& cx) {
            b.inspector_panel.plan_rows = std::make_shared<ui::ColumnRows>(40.0f);
            cx.notify();
        });
        at(c.offset);
        ASSERT_NEAR(scroll.offset().y, std::min(c.offset, scroll.max_offset().y), 0.5f);
        EXPECT_TRUE(driver->render().qimage() == kept.qimage());
        EXPECT_EQ(driver->nodes(), kept_nodes);
        EXPECT_EQ(presses(), kept_presses);
    }

    // The decision settled while the step it shapes is out of view: scrolled back to, its pill says so.
    at(0);
    ASSERT_EQ(driver->text("step-2-decision-1"), "D1 · open");
    at(1e9f);
    ASSERT_FALSE(shows("step-2-decision-1"));
    ASSERT_TRUE(t.plan->decisions[0].choose(models::ChoiceOption{1}).has_value());
    save(t);
    ASSERT_TRUE(reload_until([&](Board&) {
        at(1e9f);
        return driver->text("step-300-decision-1") == "D1";
    }));
    at(0);
    EXPECT_EQ(driver->text("step-2-decision-1"), "D1");

    // A row scrolled back to takes its presses where it stands now: its details open, and they are its own.
    at(600);
    at(3000);
    at(600);
    std::size_t back = 0;
    for (std::size_t i = 3; i < 300 && !back; i += 3)
        if (shows(fmt::format("step-details-{}", i))) back = i;
    ASSERT_NE(back, 0u);
    const std::string toggle = fmt::format("step-details-{}", back);
    const std::string details = fmt::format("details-text-{}", back);
    ASSERT_TRUE(driver->press(toggle));
    at(600);
    EXPECT_TRUE(state().opened_details.contains({t.id, back}));
    EXPECT_EQ(driver->text(details), "Test it.");
    ASSERT_TRUE(driver->press(toggle));
    at(600);
    EXPECT_FALSE(shows(details));

    // The window narrowed while the rows are away: scrolled back to, they wrap as rows built afresh there.
    at(600);
    const float wide = driver->window().bounds_of("plan-entries")->size.width;
    at(3000);
    driver->window().resize({440, driver->window().size().height});
    at(3000);
    at(600);
    ASSERT_LT(driver->window().bounds_of("plan-entries")->size.width, wide - 50);
    const auto narrow = driver->render();
    with([](Board& b, auto& cx) {
        b.inspector_panel.plan_rows = std::make_shared<ui::ColumnRows>(40.0f);
        cx.notify();
    });
    at(600);
    EXPECT_TRUE(driver->render().qimage() == narrow.qimage());
}

// Wide, a long plan's rows with notes on their words are kept from frame to frame as the other rows are,
// their cards in the margin: whatever changes of the notes, the page shows what rows built afresh show.
TEST_F(PlanChapter, ALongPlansMarkedRowsKeptShowTheirNotesAsRowsBuiltAfresh) {
    go_wide();
    auto t = planning(long_cart(false));
    open();
    // Notes on the first rows' words and on one far out of view.
    auto note = [](std::uint64_t entry, std::string quote, std::optional<models::TextChange> change = {}) {
        return tolvane_board::feedback_draft::DraftNote{
            jobs::NewNote(jobs::PlanNote{entry, entry + 1, std::move(quote), "why?", std::move(change)})};
    };
    state().drafts[t.id] = {note(0, "cart"), note(1, "keeps"), note(2, "the cart"), note(250, "cart")};
    show(t);
    plan_lens(t);
    auto settle = [&] {
        for (int i = 0; i < 3; ++i) {
            state().inspector_panel.scroll.set_offset({0, 0});
            driver->settle();
        }
    };
    auto words = [&](std::string_view id) -> std::string {
        auto* text = dynamic_cast<ui::InteractiveText*>(driver->window().find(id));
        return text ? text->text().content() : "";
    };
    settle();
    ASSERT_EQ(words("words-entry-0"), "Step 1 keeps the cart\u00B9");
    ASSERT_TRUE(driver->window().find("comment-3")) << "the far row's card is in the margin";
    using Drafts = std::vector<tolvane_board::feedback_draft::DraftNote>;
    struct Case {
        const char* what;
        std::function<void(Drafts&)> change;
        std::string first_words, second_words;
    };
    const std::vector<Case> cases = {
        {"nothing", [](Drafts&) {}, "Step 1 keeps the cart\u00B9", "Step 2 keeps\u00B2 the cart"},
        {"a note made a rewrite",
         [&](Drafts& drafts) {
             drafts[1] = note(1, "keeps", models::TextChange{models::TextChange::Kind::Rewrite, "holds"});
         },
         "Step 1 keeps the cart\u00B9", "Step 2 keeps holds\u00B2 the cart"},
        {"a note made a strike",
         [&](Drafts& drafts) {
             drafts[0] = note(0, "cart", models::TextChange{models::TextChange::Kind::Strike});
         },
         "Step 1 keeps the cart\u00B9", "Step 2 keeps holds\u00B2 the cart"},
        {"the first note taken out, the others numbered again",
         [](Drafts& drafts) { drafts.erase(drafts.begin()); }, "Step 1 keeps the cart",
         "Step 2 keeps holds\u00B9 the cart"},
        {"a note on other words", [&](Drafts& drafts) { drafts[0] = note(1, "Step"); },
         "Step 1 keeps the cart", "Step\u00B9 2 keeps the cart"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = driver->render();
        with([&](Board& b, auto& cx) {
            c.change(b.drafts[t.id]);
            cx.notify();
        });
        settle();
        const auto kept = driver->render();
        const auto kept_nodes = driver->nodes();
        EXPECT_EQ(words("words-entry-0"), c.first_words);
        EXPECT_EQ(words("words-entry-1"), c.second_words);
        if (std::string_view(c.what) != "nothing") {
            EXPECT_FALSE(kept.qimage() == before.qimage());
        }
        // The same notes, every row built afresh by rows that kept none.
        with([](Board& b, auto& cx) {
            b.inspector_panel.plan_rows = std::make_shared<ui::ColumnRows>(40.0f);
            cx.notify();
        });
        settle();
        EXPECT_EQ(words("words-entry-0"), c.first_words);
        EXPECT_EQ(words("words-entry-1"), c.second_words);
        EXPECT_TRUE(driver->nodes() == kept_nodes);
        EXPECT_TRUE(driver->render().qimage() == kept.qimage());
    }
}

// A long plan's note cards, kept from frame to frame, are the shown task's own: two tasks with the same note
// on the same words, shown one after the other in the wide inspector: the pointer on the second's card
// shows its remove control, which takes the second's note out, leaving the first's.
TEST_F(PlanChapter, ALongPlansKeptNoteCardsAreTheShownTasksOwn) {
    go_wide();
    auto first = planning(long_cart(false));
    auto second = planning(long_cart(false));
    open();
    const tolvane_board::feedback_draft::DraftNote note{jobs::NewNote(jobs::PlanNote{0, 1, "cart", "why?"})};
    state().drafts[first.id] = {note};
    state().drafts[second.id] = {note};
    auto settle = [&] {
        for (int i = 0; i < 3; ++i) driver->settle();
    };
    show(first);
    plan_lens(first);
    settle();
    ASSERT_TRUE(driver->window().find("comment-0"));
    show(second);
    plan_lens(second);
    settle();
    // The pointer on the kept card shows its remove control as on a card built afresh.
    const auto away = driver->render();
    hover("comment-0");
    settle();
    const auto on_card = driver->render();
    EXPECT_FALSE(on_card.qimage() == away.qimage());
    with([](Board& b, auto& cx) {
        b.inspector_panel.plan_rows = std::make_shared<ui::ColumnRows>(40.0f);
        cx.notify();
    });
    settle();
    EXPECT_TRUE(driver->render().qimage() == on_card.qimage());
    ASSERT_TRUE(driver->press("remove-note-0"));
    EXPECT_EQ(state().drafts[first.id].size(), 1u);
    EXPECT_TRUE(state().drafts[second.id].empty());
}

// The rows of a plan shown again from the same snapshot are read from what was read of it then; an earlier
// round's plan, shown from the same snapshot, is another plan: its rows read its own entries.
TEST_F(PlanChapter, AnEarlierRoundsRowsReadThatRoundsEntries) {
    auto t = revised_round_shown();
    auto settle = [&] {
        for (int i = 0; i < 3; ++i) driver->settle();
    };
    settle();
    EXPECT_EQ(driver->text("entry-text-1"), "Pay by card");
    with([&](Board& b, auto& cx) { b.show_round(t.id, 1, cx); });
    settle();
    ASSERT_TRUE(state().earlier_round_shown());
    EXPECT_EQ(driver->text("entry-text-1"), "Drop the wishlist");
    with([&](Board& b, auto& cx) { b.show_round(t.id, 2, cx); });
    settle();
    EXPECT_EQ(driver->text("entry-text-1"), "Pay by card");
}

TEST_F(PlanChapter, ARevisedRoundShowsItsChangesCommentsAndDroppedEntries) {
    auto t = revised_round_shown();

    // Clean by default: no changes shown until "Changes" is pressed.
    EXPECT_FALSE(shows("round-header"));
    EXPECT_EQ(label_of("plan-clean"), "Clean");
    ASSERT_TRUE(driver->press("plan-changes"));
    EXPECT_TRUE(state().inspector_panel.plan_changes.contains(t.id));
    // Three comments went with the round and the agent answered one; a step came and one went.
    EXPECT_EQ(driver->texts("round-header"),
              (std::vector<std::string>{"Revised after your 3 comments", "+1", "step", "\u22121", "step",
                                        "1 step revised", "1 of 3 comments answered"}));
    // The dropped step stands where it was, with its comment's number; the new step is marked added.
    EXPECT_TRUE(shows("dropped-entry-0"));
    // Added: a blue number and a solid bar; revised: the bar at 60 %; kept: neither.
    EXPECT_FALSE(shows("change-bar-0"));
    auto* added = dynamic_cast<ui::Div*>(driver->window().find("change-bar-2"));
    auto* revised = dynamic_cast<ui::Div*>(driver->window().find("change-bar-1"));
    ASSERT_TRUE(added && revised);
    EXPECT_FLOAT_EQ(added->style().opacity, 1.0f);
    EXPECT_FLOAT_EQ(revised->style().opacity, 0.6f);
    auto* number = dynamic_cast<ui::Div*>(driver->window().find("step-number-2"));
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->style().text.color, ui::Color::rgb(0x74ade8));
    number = dynamic_cast<ui::Div*>(driver->window().find("step-number-1"));
    ASSERT_NE(number, nullptr);
    EXPECT_NE(number->style().text.color, ui::Color::rgb(0x74ade8));
    // The open decision shapes steps 1 and 3; the round's note names step 2.
    EXPECT_TRUE(shows("step-1-decision-1"));
    EXPECT_TRUE(shows("step-3-decision-1"));
    EXPECT_FALSE(shows("step-2-decision-1"));
    EXPECT_TRUE(shows("step-2-note-0"));
    EXPECT_EQ(driver->text("step-1-decision-1"), "D1 \u00B7 open");
    EXPECT_EQ(driver->text("step-2-note-0"), "your note");
    auto* open = dynamic_cast<ui::Div*>(driver->window().find("step-1-decision-1"));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->style().border_style, ui::BorderStyle::Dashed) << "an open decision's pill is dashed";
    // Narrow: the sent comment on the kept step is drawn under it, and the one on the dropped step under
    // the struck row, its number after the struck title.
    auto inside = [&](std::string_view inner, std::string_view outer) {
        auto a = driver->window().bounds_of(inner);
        auto b = driver->window().bounds_of(outer);
        return a && b && a->origin.y >= b->origin.y &&
               a->origin.y + a->size.height <= b->origin.y + b->size.height + 0.5f &&
               a->origin.x >= b->origin.x - 0.5f;
    };
    EXPECT_TRUE(inside("sent-1", "entry-0"));
    EXPECT_TRUE(inside("sent-2", "dropped-entry-0"));
    EXPECT_FALSE(inside("sent-2", "entry-0"));
    // Its struck title with the comment's number after it, its old number hung in the gutter (both 2), and
    // under it the comment's card with the agent's answer.
    EXPECT_EQ(driver->texts("dropped-entry-0"),
              (std::vector<std::string>{"Drop the wishlist", "2", "2", "You", "on \u201Cwishlist\u201D",
                                        "Not needed", "Dropped it"}));

    // An answer to the decision waiting in the batch turns its pills blue, over the open look.
    with([&](Board& b, auto& cx) {
        b.drafts[t.id].push_back(
            {jobs::NewNote(jobs::DecisionNote{1, models::Choice(models::ChoiceOption{2})})});
        cx.notify();
    });
    EXPECT_EQ(driver->text("step-3-decision-1"), "D1 \u00B7 in the batch");
    open = dynamic_cast<ui::Div*>(driver->window().find("step-3-decision-1"));
    ASSERT_NE(open, nullptr);
    EXPECT_NE(open->style().border_style, ui::BorderStyle::Dashed);

    // Clean again: the changes go.
    ASSERT_TRUE(driver->press("plan-clean"));
    EXPECT_FALSE(shows("round-header"));
    EXPECT_FALSE(shows("dropped-entry-0"));
}

// The page's marks over a real round: the sent comments in order (one re-aimed at the details that now
// hold its words, the one on a dropped step left out), then only the drafts whose words are still there,
// numbered after every sent comment and keeping their index in the batch.
TEST_F(PlanChapter, ThePagesMarksAreTheSentCommentsThenTheDraftsStillOnThePage) {
    auto older = models::Plan::with_entries(
        "A cart", {step("Show the cart", "Count the items"), step("Drop the wishlist"), step("Pay")});
    auto newer =
        models::Plan::with_entries("A cart", {step("Show the cart", "Keep a running total"), step("Pay")});
    auto t = in_stage(save_task(project, "Add a cart"), TaskStage::Planning);
    t.plan_seen = older;
    auto given = now_utc();
    std::vector<models::WorkItem> items;
    items.push_back(models::WorkItem::about("Which cart?", models::Anchor{models::PlanAnchor{0, 1, "cart"}}));
    items.push_back(models::WorkItem::about("Totals?", models::Anchor{models::PlanAnchor{0, 1, "total"}}));
    items.push_back(
        models::WorkItem::about("Not needed", models::Anchor{models::PlanAnchor{1, 2, "wishlist"}}));
    t.feedback.push_back(models::Feedback{TaskStage::Planning, given, given, items});
    newer.proposed_at = given + std::chrono::seconds(1);
    t.plan = newer;
    save(t);
    open();
    state().drafts[t.id].push_back({jobs::NewNote(jobs::PlanNote{1, 2, "by card", "gone", {}})});
    state().drafts[t.id].push_back({jobs::NewNote(jobs::PlanNote{1, 2, "Pay", "how?", {}})});
    const auto& detail = show(t);
    ASSERT_TRUE(detail.plan && detail.plan->revision);
    auto marks = pc::page_marks(tolvane_board::board::page_shown(state(), detail.id).drafts, detail,
                                detail.plan->revision);
    using Seen =
        std::tuple<tolvane_board::notes::Spot, std::optional<std::size_t>, std::uint64_t, std::string>;
    std::vector<Seen> seen;
    for (const auto& [spot, said] : marks) seen.emplace_back(spot, said.draft, said.number, said.phrase);
    using tolvane_board::notes::Spot;
    EXPECT_EQ(seen, (std::vector<Seen>{{Spot::entry(0), std::nullopt, 1, "cart"},
                                       {Spot::details(0), std::nullopt, 2, "total"},
                                       {Spot::entry(1), 1, 4, "Pay"}}));
    // Without the revision only the drafts count, numbered from 1.
    marks = pc::page_marks(tolvane_board::board::page_shown(state(), detail.id).drafts, detail, std::nullopt);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].second.number, 1u);

    // On the page: the re-aimed comment opens the details it sits on; the draft's card keeps its index.
    plan_lens(t);
    ASSERT_TRUE(driver->press("plan-changes"));
    EXPECT_TRUE(shows("details-text-0"));
    EXPECT_TRUE(shows("sent-2"));
    EXPECT_TRUE(shows("comment-1"));
    EXPECT_FALSE(shows("comment-0"));
}

TEST_F(PlanChapter, WideTheDroppedStepsCommentStandsInTheMarginLevelWithItsRow) {
    go_wide();
    auto t = revised_round();
    show(t);
    plan_lens(t);
    ASSERT_TRUE(driver->press("plan-changes"));
    for (int i = 0; i < 3; ++i) driver->settle();
    auto kept = driver->window().bounds_of("sent-1");
    auto dropped_note = driver->window().bounds_of("sent-2");
    auto row0 = driver->window().bounds_of("entry-0");
    auto dropped_row = driver->window().bounds_of("dropped-entry-0");
    ASSERT_TRUE(kept && dropped_note && row0 && dropped_row);
    // Both cards are out in the margin, right of the text, not under the rows.
    EXPECT_GE(dropped_note->origin.x, dropped_row->origin.x + dropped_row->size.width);
    EXPECT_GE(kept->origin.x, row0->origin.x + row0->size.width);
    EXPECT_NEAR(kept->origin.y, row0->origin.y, 0.5f);
    EXPECT_NEAR(dropped_note->origin.y,
                std::max(dropped_row->origin.y, kept->origin.y + kept->size.height + 12), 0.5f);
}

TEST_F(PlanChapter, WideTheCommentComposerStandsAmongTheStepsNotesInTheMargin) {
    go_wide();
    auto t = planning(
        models::Plan::with_entries("A cart", {step("Show the cart total"), step("Pay at the till")}));
    open();
    state().drafts[t.id].push_back({jobs::NewNote(jobs::PlanNote{1, 2, "till", "which till?", {}})});
    show(t);
    plan_lens(t);
    drag("words-entry-1", 0, 3);
    ASSERT_TRUE(driver->press("phrase-comment-entry-1"));
    ASSERT_TRUE(state().composer);
    for (int i = 0; i < 3; ++i) driver->settle();
    auto row = driver->window().bounds_of(std::getenv("PROBE_ROW") ? std::getenv("PROBE_ROW") : "entry-1");
    auto note = driver->window().bounds_of("comment-0");
    auto composer = driver->window().bounds_of("composer");
    ASSERT_TRUE(row && note && composer);
    ASSERT_TRUE(driver->window().find("comment-composer"));
    EXPECT_NE(driver->window().find("comment-composer")->global_id().find("margin/"), std::string::npos);
    // The step's note first, level with the step, then the composer under it in the same margin column.
    EXPECT_GE(composer->origin.x, row->origin.x + row->size.width);
    EXPECT_NEAR(note->origin.y, row->origin.y, 0.5f);
    EXPECT_NEAR(composer->origin.y, note->origin.y + note->size.height + 12, 0.5f);
    EXPECT_LT(row->size.height, 80) << "nothing stands under the step";
    auto texts = driver->texts("comment-composer").value_or(std::vector<std::string>{});
    EXPECT_NE(std::ranges::find(texts, "on \u201CPay\u201D"), texts.end())
        << fmt::format("{}", fmt::join(texts, " | "));

    ASSERT_TRUE(driver->type("Card only"));
    ASSERT_TRUE(driver->press("add-note"));
    EXPECT_FALSE(state().composer);
    ASSERT_EQ(state().drafts[t.id].size(), 2u);
    for (int i = 0; i < 3; ++i) driver->settle();
    EXPECT_FALSE(driver->window().find("composer"));
    EXPECT_TRUE(driver->window().bounds_of("comment-1"));
}

TEST_F(PlanChapter, CommentingOnWordsOfAStepsDetailsKeepsThemOpenUntilTheNoteIsAdded) {
    driver = std::make_unique<ui::TestDriver>(ui::Size{1280, 1400});
    auto t = planning(models::Plan::with_entries("A cart", {step("Show the cart", "Count every item once")}));
    show(t);
    plan_lens(t);
    EXPECT_FALSE(shows("details-text-0")) << "details start folded";
    ASSERT_TRUE(driver->press("step-details-0"));
    ASSERT_TRUE(shows("details-text-0"));
    // Fold them again while the words are being marked: the selection keeps them open.
    drag("words-details-0", 6, 11);
    ASSERT_TRUE(state().phrase);
    with([&](Board& b, auto& cx) {
        b.opened_details.clear();
        cx.notify();
    });
    ASSERT_TRUE(driver->press("phrase-comment-details-0"));
    ASSERT_TRUE(state().composer);
    EXPECT_FALSE(state().phrase);
    EXPECT_TRUE(shows("details-text-0")) << "the composer writes about them";
    EXPECT_TRUE(shows("comment-composer"));
    ASSERT_TRUE(driver->type("Twice for a pair"));
    ASSERT_TRUE(driver->press("add-note"));
    ASSERT_EQ(state().drafts[t.id].size(), 1u);
    const auto* note = state().drafts[t.id][0].note.get_if<jobs::PlanNote>();
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->quote, "every");
    // Now the note on them keeps them open.
    EXPECT_TRUE(shows("details-text-0"));
}

TEST_F(PlanChapter, MarkedWordsBecomeAStrikeNoteWithItsNumber) {
    // Tall enough that the note's card under the first step is inside the window.
    driver = std::make_unique<ui::TestDriver>(ui::Size{1280, 1000});
    auto t = planning(models::Plan::with_entries("A cart", {step("Show the cart total"), step("Pay")}));
    show(t);
    plan_lens(t);
    // "the cart" is bytes 5..13 of "Show the cart total"; dragged from right to left.
    drag("words-entry-0", 12, 5);
    ASSERT_TRUE(state().phrase);
    EXPECT_FALSE(state().phrase->dragging);
    EXPECT_EQ(state().phrase->start, 12u) << "where the press was";
    EXPECT_EQ(state().phrase->end, 5u);
    EXPECT_EQ(label_of("phrase-strike-entry-0"), "Strike the phrase");
    EXPECT_FALSE(label_of("phrase-strike-entry-1"));

    // A plain click on another text clears the phrase and the tools (and, being a click on a step's
    // title, opens its editor).
    driver->click(on("words-entry-1", 1));
    EXPECT_FALSE(state().phrase);
    EXPECT_FALSE(label_of("phrase-strike-entry-0"));
    with([](Board& b, auto& cx) {
        b.editing.reset();
        cx.notify();
    });

    drag("words-entry-0", 5, 13);
    ASSERT_TRUE(driver->press("phrase-strike-entry-0"));
    EXPECT_FALSE(state().phrase);
    ASSERT_EQ(state().drafts[t.id].size(), 1u);
    const auto* note = state().drafts[t.id][0].note.get_if<jobs::PlanNote>();
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->entry, 0u);
    EXPECT_EQ(note->quote, "the cart");
    ASSERT_TRUE(note->change);
    EXPECT_EQ(note->change->kind, models::TextChange::Kind::Strike);
    // The words now show the note's number after the phrase, and its card with "×" under the step.
    auto* text = dynamic_cast<ui::InteractiveText*>(driver->window().find("words-entry-0"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text().content(), "Show the cart\u00B9 total");
    EXPECT_EQ(label_of("remove-note-0"), "Take the mark out");
    ASSERT_TRUE(driver->press("remove-note-0"));
    EXPECT_TRUE(state().drafts[t.id].empty());

    // White space alone makes no note.
    drag("words-entry-0", 4, 5);
    ASSERT_TRUE(driver->press("phrase-strike-entry-0"));
    EXPECT_TRUE(state().drafts[t.id].empty());
    EXPECT_FALSE(state().phrase);
}

// A paragraph of the plan reads as a step's details do: code in the code face without its backticks, and
// a mark on its words stands on them as shown.
TEST_F(PlanChapter, AParagraphShowsItsCodeAsTheStepDetailsDo) {
    driver = std::make_unique<ui::TestDriver>(ui::Size{1280, 1000});
    auto plan = models::Plan::with_entries(
        "A cart",
        {step("Keep the cart", "Keep `cart.js` small"), models::PlanEntry::paragraph("Keep `cart.js` small"),
         models::PlanEntry::paragraph("Two blocks, as written:\n\n`cart.js`")});
    auto t = planning(plan);
    show(t);
    plan_lens(t);
    ASSERT_TRUE(driver->press("step-details-0"));
    auto content_of = [&](std::string_view id) -> std::string {
        auto* text = dynamic_cast<ui::InteractiveText*>(driver->window().find(id));
        return text ? text->text().content() : "";
    };
    // How wide the character at `at` is drawn: in the code face every character is as wide as another.
    auto advance = [&](std::string_view id, std::size_t at) {
        auto* text = dynamic_cast<ui::InteractiveText*>(driver->window().find(id));
        if (!text || !text->text_layout()) return 0.0f;
        auto a = text->text_layout()->position_for_index(at),
             b = text->text_layout()->position_for_index(at + 1);
        return a && b ? b->x - a->x : 0.0f;
    };
    // "Keep cart.js small": the code "cart.js" at 5..12, its "." at 9; "small" at 13..18.
    for (auto id : {"words-details-0", "words-entry-1"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(content_of(id), "Keep cart.js small");
        EXPECT_GT(advance(id, 9), 0);
        EXPECT_NEAR(advance(id, 9), advance(id, 6), 0.01f) << "the code's \".\" as wide as its \"a\"";
        EXPECT_GT(advance(id, 14), advance(id, 16) + 1) << "words outside it in the text face: \"m\", \"l\"";
    }
    EXPECT_EQ(content_of("words-entry-2"), "Two blocks, as written:\n\n`cart.js`") << "more than a paragraph";

    // The code's words marked and struck: the note quotes them as shown and stands on them.
    drag("words-entry-1", 5, 12);
    ASSERT_TRUE(driver->press("phrase-strike-entry-1"));
    ASSERT_EQ(state().drafts[t.id].size(), 1u);
    const auto* note = state().drafts[t.id][0].note.get_if<jobs::PlanNote>();
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->quote, "cart.js");
    EXPECT_EQ(content_of("words-entry-1"), "Keep cart.js\u00B9 small");
}

TEST_F(PlanChapter, TwoStrikesOnOneTextAreTwoNotesEachNumberedAfterItsOwnWords) {
    driver = std::make_unique<ui::TestDriver>(ui::Size{1280, 1000});
    auto t = planning(models::Plan::with_entries("A cart", {step("Show the cart total now")}));
    show(t);
    plan_lens(t);
    // " the cart " with the spaces either side: the note quotes the words alone.
    drag("words-entry-0", 4, 14);
    ASSERT_TRUE(driver->press("phrase-strike-entry-0"));
    // Shown now as "Show the cart¹ total now": "total" is at 16..21 of the shown text, 14..19 of its own.
    drag("words-entry-0", 16, 21);
    EXPECT_EQ(state().phrase->start, 14u);
    EXPECT_EQ(state().phrase->end, 19u);
    ASSERT_TRUE(driver->press("phrase-strike-entry-0"));
    ASSERT_EQ(state().drafts[t.id].size(), 2u);
    std::vector<std::string> quotes;
    for (const auto& d : state().drafts[t.id]) quotes.push_back(d.note.get_if<jobs::PlanNote>()->quote);
    EXPECT_EQ(quotes, (std::vector<std::string>{"the cart", "total"}));
    auto* text = dynamic_cast<ui::InteractiveText*>(driver->window().find("words-entry-0"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text().content(), "Show the cart\u00B9 total\u00B2 now");
}

// A double click marks the word under the pointer, as it selects one in a server's log: the phrase tools
// come up on it; on anything but a letter, a digit or "_" it marks that one character, and past the text's
// end nothing.
TEST_F(PlanChapter, ADoubleClickMarksTheWordUnderThePointer) {
    driver = std::make_unique<ui::TestDriver>(ui::Size{1280, 1000});
    auto plan =
        models::Plan::with_entries("A cart", {step("Show the cart", "Keep `cart_total2` in één place")});
    plan.demonstrations = {"The cart shows its items, priced"};
    auto t = planning(plan);
    show(t);
    plan_lens(t);
    ASSERT_TRUE(driver->press("step-details-0"));
    struct Case {
        const char* id;
        std::size_t at;
        std::optional<std::pair<std::size_t, std::size_t>> word;
    } cases[] = {
        {"words-show-1", 5, std::pair{4, 8}},        // "cart"
        {"words-show-1", 4, std::pair{4, 8}},        // its first letter
        {"words-show-1", 24, std::pair{24, 25}},     // the comma alone
        {"words-show-1", 8, std::pair{8, 9}},        // the blank after the word, alone
        {"words-details-0", 9, std::pair{5, 16}},    // "cart_total2", in the code face
        {"words-details-0", 22, std::pair{20, 25}},  // "één", of two-byte letters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.id << " at " << c.at);
        driver->click(on(c.id, c.at), 2);
        ASSERT_TRUE(state().phrase);
        EXPECT_FALSE(state().phrase->dragging);
        EXPECT_EQ(std::pair(state().phrase->start, state().phrase->end), c.word);
        const auto key = std::string(c.id).substr(6);
        EXPECT_TRUE(driver->node("phrase-strike-" + key)) << "the phrase tools on the word";
        // A single click lets the word go.
        driver->click(on(c.id, c.at));
        EXPECT_FALSE(state().phrase);
    }
    // The word marked is what a note on it quotes.
    driver->click(on("words-show-1", 6), 2);
    ASSERT_TRUE(driver->press("phrase-strike-show-1"));
    ASSERT_EQ(state().drafts[t.id].size(), 1u);
    const auto* note = state().drafts[t.id][0].note.get_if<jobs::TextNote>();
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->quote, "cart");
}

TEST_F(PlanChapter, AMarkingDragStaysOnItsTextAndIsNotEndedOffEveryText) {
    driver = std::make_unique<ui::TestDriver>(ui::Size{1280, 1000});
    auto t = planning(
        models::Plan::with_entries("A cart", {step("Show the cart total"), step("Pay at the till")}));
    show(t);
    plan_lens(t);
    auto& w = driver->window();
    w.mouse_down(on("words-entry-0", 5), ui::MouseButton::Left);
    driver->settle();
    w.mouse_move(on("words-entry-0", 9));
    driver->settle();
    // Over another text the drag does not follow: the phrase keeps its spot and its end.
    w.mouse_move(on("words-entry-1", 4));
    driver->settle();
    ASSERT_TRUE(state().phrase);
    EXPECT_EQ(state().phrase->spot, tolvane_board::notes::Spot::entry(0));
    EXPECT_EQ(state().phrase->end, 9u);
    // Released off every text: still dragging, highlighted without its tools.
    auto entries = w.bounds_of("plan-entries");
    ASSERT_TRUE(entries);
    ui::Point off{entries->origin.x + 2, entries->origin.y + entries->size.height + 4};
    w.mouse_up(off, ui::MouseButton::Left);
    driver->settle();
    ASSERT_TRUE(state().phrase);
    EXPECT_TRUE(state().phrase->dragging);
    EXPECT_FALSE(label_of("phrase-strike-entry-0"));
    // A release over any markable text ends it, wherever it started; the tools come back on its own text.
    w.mouse_up(on("words-entry-1", 4), ui::MouseButton::Left);
    driver->settle();
    ASSERT_TRUE(state().phrase);
    EXPECT_FALSE(state().phrase->dragging);
    EXPECT_EQ(state().phrase->spot, tolvane_board::notes::Spot::entry(0));
    EXPECT_EQ(state().phrase->start, 5u);
    EXPECT_EQ(state().phrase->end, 9u);
    EXPECT_TRUE(label_of("phrase-strike-entry-0"));
    // A new press replaces the phrase.
    w.mouse_down(on("words-entry-1", 0), ui::MouseButton::Left);
    driver->settle();
    EXPECT_EQ(state().phrase->spot, tolvane_board::notes::Spot::entry(1));
    EXPECT_EQ(state().phrase->start, 0u);
}

TEST_F(PlanChapter, CommentAndRewriteOnMarkedWordsWriteTheirNoteInACardUnderTheText) {
    driver = std::make_unique<ui::TestDriver>(ui::Size{1280, 1400});
    auto t = planning(
        models::Plan::with_entries("A cart", {step("Show the cart total"), step("Pay at the till")}));
    show(t);
    plan_lens(t);

    // Comment: the card sits among the step's notes, quoting the words; its input has the focus.
    drag("words-entry-0", 5, 13);
    ASSERT_TRUE(driver->press("phrase-comment-entry-0"));
    EXPECT_FALSE(state().phrase);
    ASSERT_TRUE(state().composer);
    EXPECT_FALSE(state().composer->rewrite);
    ASSERT_TRUE(shows("comment-composer"));
    EXPECT_EQ(driver->window().find("comment-composer")->global_id().find("entry-0/") != std::string::npos,
              true)
        << "under the step it is about";
    auto texts = driver->texts("comment-composer").value_or(std::vector<std::string>{});
    EXPECT_NE(std::ranges::find(texts, "on \u201Cthe cart\u201D"), texts.end())
        << fmt::format("{}", fmt::join(texts, " | "));
    EXPECT_EQ(label_of("add-note"), "Add the comment");
    EXPECT_EQ(label_of("cancel-note"), "Cancel");
    ASSERT_TRUE(driver->type("Show it per item"));
    ASSERT_TRUE(driver->press("add-note"));
    EXPECT_FALSE(state().composer);
    ASSERT_EQ(state().drafts[t.id].size(), 1u);
    const auto* note = state().drafts[t.id][0].note.get_if<jobs::PlanNote>();
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->quote, "the cart");
    EXPECT_EQ(note->text, "Show it per item");
    EXPECT_FALSE(note->change);
    EXPECT_FALSE(shows("comment-composer"));

    // Rewrite on the second step: "rewriting", and the words typed go in place of the marked ones. (The
    // release must fall on the text: one beside it leaves the phrase being dragged.)
    drag("words-entry-1", 0, 3);
    ASSERT_TRUE(driver->press("phrase-rewrite-entry-1"));
    ASSERT_TRUE(state().composer);
    EXPECT_TRUE(state().composer->rewrite);
    texts = driver->texts("comment-composer").value_or(std::vector<std::string>{});
    EXPECT_NE(std::ranges::find(texts, "rewriting \u201CPay\u201D"), texts.end())
        << fmt::format("{}", fmt::join(texts, " | "));
    ASSERT_TRUE(driver->type("Pay by card"));
    ASSERT_TRUE(driver->press("add-note"));
    ASSERT_EQ(state().drafts[t.id].size(), 2u);
    note = state().drafts[t.id][1].note.get_if<jobs::PlanNote>();
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->entry, 1u);
    ASSERT_TRUE(note->change);
    EXPECT_EQ(note->change->kind, models::TextChange::Kind::Rewrite);
    EXPECT_EQ(note->change->replacement, "Pay by card");

    // The round control comments on the whole text; Cancel closes the card and adds nothing.
    ASSERT_TRUE(driver->press("comment-summary"));
    ASSERT_TRUE(state().composer);
    ASSERT_TRUE(shows("comment-composer"));
    ASSERT_TRUE(driver->press("cancel-note"));
    EXPECT_FALSE(state().composer);
    EXPECT_FALSE(shows("comment-composer"));
    EXPECT_EQ(state().drafts[t.id].size(), 2u);
}

TEST_F(PlanChapter, NotesStandInTheMarginLevelWithTheirWordsAndSettle) {
    go_wide();
    auto plan =
        models::Plan::with_entries("A cart", {step("Show the cart"), step("Pay"), step("Email a receipt")});
    auto t = planning(plan);
    open();
    for (std::uint64_t entry : {0u, 2u})
        state().drafts[t.id].push_back(
            {jobs::NewNote(jobs::PlanNote{entry, entry + 1, entry == 0 ? "cart" : "receipt", "why?", {}})});
    show(t);
    plan_lens(t);
    // Within a frame or two every note is level with its text.
    for (int i = 0; i < 3; ++i) driver->settle();
    auto note0 = driver->window().bounds_of("comment-0");
    auto note1 = driver->window().bounds_of("comment-1");
    auto row0 = driver->window().bounds_of("entry-0");
    auto row2 = driver->window().bounds_of("entry-2");
    ASSERT_TRUE(note0 && note1 && row0 && row2);
    EXPECT_NEAR(note0->origin.y, row0->origin.y, 0.5f);
    EXPECT_NEAR(note1->origin.y, std::max(row2->origin.y, note0->origin.y + note0->size.height + 12), 0.5f);
    EXPECT_GE(note0->origin.x, row0->origin.x + row0->size.width);
    // Still: another frame asks for no redraw.
    auto frames = driver->window().frames_drawn();
    driver->settle();
    EXPECT_EQ(driver->window().frames_drawn(), frames);
}

TEST_F(PlanChapter, DecisionsAreAnsweredIntoTheBatchAndSettledOnesChosenAgain) {
    // Tall enough that the draft batch docked below the document leaves the card's rows in view.
    driver = std::make_unique<ui::TestDriver>(ui::Size{1280, 1300});
    auto plan = models::Plan::with_entries("A cart", {step("Show the cart"), step("Pay")});
    plan.decisions.push_back(
        *models::Decision::make("Where is the cart kept?",
                                {models::DecisionOption::make("In the browser", "Lost with the cookies"),
                                 models::DecisionOption::make("On the server", "")},
                                2));
    plan.decisions[0].shapes = {2, 7};
    auto settled = *models::Decision::make(
        "Which tax?", {models::DecisionOption::make("Net", ""), models::DecisionOption::make("Gross", "")},
        std::nullopt);
    ASSERT_TRUE(settled.choose(models::ChoiceOption{1}).has_value());
    plan.decisions.push_back(settled);
    auto t = planning(plan);
    show(t);
    // The decisions lens is the first a plan under review shows: the rail and the first decision's card.
    EXPECT_EQ(label_of("decision-rail-1"), "D1");
    EXPECT_EQ(label_of("decision-rail-2"), "D2");
    EXPECT_EQ(label_of("decision-1-option-1"), "In the browser");
    EXPECT_EQ(label_of("decision-1-other"), "Other…");
    EXPECT_TRUE(shows("decision-shapes"));

    ASSERT_TRUE(driver->press("decision-1-option-1"));
    ASSERT_EQ(state().drafts[t.id].size(), 1u);
    auto decision = [&] { return state().drafts[t.id][0].note.get_if<jobs::DecisionNote>(); };
    ASSERT_NE(decision(), nullptr);
    EXPECT_EQ(decision()->choice, models::Choice(models::ChoiceOption{1}));
    // Another option replaces the answer in place.
    ASSERT_TRUE(driver->press("decision-1-option-2"));
    ASSERT_EQ(state().drafts[t.id].size(), 1u);
    EXPECT_EQ(decision()->choice, models::Choice(models::ChoiceOption{2}));

    // Own words: a blank answer keeps the box open; words are queued and shown as a queued line.
    ASSERT_TRUE(driver->press("decision-1-other"));
    ASSERT_TRUE(state().editing);
    EXPECT_TRUE(std::holds_alternative<tolvane_board::board::editing::DecideOtherwise>(*state().editing));
    EXPECT_FALSE(label_of("decision-1-option-1"));  // rows take no presses while writing
    EXPECT_FALSE(label_of("decision-1-other"));
    driver->type("   ");
    driver->key("ctrl-enter");
    driver->settle();
    EXPECT_TRUE(state().editing);
    driver->type("Keep it in both");
    driver->key("ctrl-enter");
    driver->settle();
    EXPECT_FALSE(state().editing);
    ASSERT_EQ(state().drafts[t.id].size(), 1u);
    EXPECT_EQ(decision()->choice, models::Choice(models::ChoiceOther{"   Keep it in both"}));
    EXPECT_TRUE(shows("decision-1-queued"));

    // The settled decision: "Choose again" reopens its card with its option chosen.
    ASSERT_TRUE(driver->press("decision-rail-2"));
    EXPECT_EQ(label_of("decision-2-settled"), "Which tax?");
    ASSERT_TRUE(driver->press("decision-2-settled"));
    EXPECT_TRUE(state().reopened_decisions.contains({t.id, 2}));
    EXPECT_EQ(label_of("decision-2-option-2"), "Gross");
    ASSERT_TRUE(driver->press("decision-2-option-2"));
    EXPECT_FALSE(state().reopened_decisions.contains({t.id, 2}));
}

TEST_F(PlanChapter, AChoiceBetweenDesignsIsLeftToTheDesignsLensAndItsRailMarkGoesThere) {
    auto plan = models::Plan::with_entries("A cart", {step("Show the cart"), step("Pay")});
    for (auto title : {"Roomy", "Compact"}) {
        models::Design d{.title = title, .note = "", .folder = title};
        d.states.push_back({"Empty", "empty.html"});
        plan.designs.push_back(d);
    }
    auto roomy = models::DecisionOption::make("Roomy", "");
    roomy.design = 1;
    auto compact = models::DecisionOption::make("Compact", "");
    compact.design = 2;
    plan.decisions.push_back(*models::Decision::make("Which cart page?", {roomy, compact}, std::nullopt));
    auto t = planning(plan);
    show(t);
    // The lens shows no card of it: only the rail's mark and the way to the designs.
    EXPECT_EQ(driver->text("no-decisions"),
              "No decisions here; the designs lens has the choices between designs");
    EXPECT_EQ(label_of("decision-rail-1"), "D1");
    EXPECT_FALSE(label_of("decision-1-option-1"));
    ASSERT_TRUE(driver->press("decision-rail-1"));
    EXPECT_EQ(state().plan_lenses[t.id], tolvane_board::board::Lens::Designs);
    EXPECT_FALSE(shows("decisions-lens"));
}

TEST_F(PlanChapter, AnOversizedPlanIsOfferedASplitAtItsHeadings) {
    std::vector<models::PlanEntry> entries{models::PlanEntry::heading("Cart")};
    for (int i = 0; i < 4; ++i) entries.push_back(step(fmt::format("Cart step {}", i + 1)));
    entries.push_back(models::PlanEntry::heading("Checkout"));
    for (int i = 0; i < 11; ++i) entries.push_back(step(fmt::format("Checkout step {}", i + 1)));
    auto t = planning(models::Plan::with_entries("A shop", entries));
    show(t);
    // Not answerable while the board is busy: the options show, but take no press and offer no "Other…".
    with([](Board& b, auto& cx) {
        b.busy = std::string("Saving…");
        cx.notify();
    });
    EXPECT_TRUE(shows("shape-option-1"));
    EXPECT_FALSE(label_of("shape-option-1"));
    EXPECT_FALSE(shows("shape-other"));
    with([](Board& b, auto& cx) {
        b.busy.reset();
        cx.notify();
    });
    EXPECT_EQ(label_of("shape-option-1"), "Split into 2 tasks");
    EXPECT_EQ(label_of("shape-option-2"), "Keep it as one task");
    EXPECT_EQ(label_of("shape-other"), "Other…");
    EXPECT_TRUE(shows("no-decisions"));
    // The plan lens shows the steps and no card: its options are neither drawn nor offered to press.
    plan_lens(t);
    EXPECT_TRUE(shows("plan-entries"));
    EXPECT_FALSE(shows("shape-option-1"));
    EXPECT_FALSE(label_of("shape-option-1"));
    with([&](Board& b, auto& cx) { b.set_lens(t.id, tolvane_board::board::Lens::Decisions, cx); });
    EXPECT_EQ(label_of("shape-option-1"), "Split into 2 tasks");
    ASSERT_TRUE(driver->press("shape-option-2"));
    ASSERT_TRUE(reload_until([&](Board& b) { return !b.busy && stored_plan(t).kept_whole; }));
    ASSERT_TRUE(reload_until([](Board& b) { return b.snapshot->detail->plan->shape->kept_whole; }));
    EXPECT_FALSE(label_of("shape-option-1"));
}

// Each task's card offers the split its own plan's parts make, one task shown after another.
TEST_F(PlanChapter, TheSplitOfferedIsTheShownPlansOwn) {
    auto oversized = [&](std::vector<std::string> parts) {
        std::vector<models::PlanEntry> entries;
        for (const auto& part : parts) {
            entries.push_back(models::PlanEntry::heading(part));
            for (int i = 0; i < 6; ++i) entries.push_back(step(fmt::format("{} step {}", part, i + 1)));
        }
        return planning(models::Plan::with_entries("A shop", entries));
    };
    auto two = oversized({"Cart", "Checkout"});
    auto three = oversized({"Cart", "Checkout", "Receipts"});
    const struct {
        const models::Task* task;
        const char* offer;
    } shown[] = {{&two, "Split into 2 tasks"}, {&three, "Split into 3 tasks"}, {&two, "Split into 2 tasks"}};
    for (const auto& [task, offer] : shown) {
        SCOPED_TRACE(offer);
        show(*task);
        EXPECT_EQ(label_of("shape-option-1"), offer);
    }
}

// A step of an approved plan while the task builds, in the Build chapter's steps over a real worktree:
// its mark commits the work done so far under the step's title.
class PlanStepsBuilding : public TaskFixture {
  protected:
    void SetUp() override {
        TaskFixture::SetUp();
        auto plan = models::Plan::with_entries("A cart", {step("Show the cart total"), step("Pay")});
        plan.proposed_at = now_utc();
        plan.approved_at = now_utc();
        task.plan = plan;
        save(task);
    }
};

TEST_F(PlanStepsBuilding, MarkingAStepDoneCommitsTheWorktreeUnderItsTitle) {
    std::ofstream(worktree() / "src/cart.txt") << "one\ntwo\ntotal\n";
    shown(tolvane_board::board::Lens::Steps);
    ASSERT_TRUE(driver->node("step-mark-0"));
    EXPECT_EQ(driver->node("step-mark-0")->label, "Show the cart total");
    EXPECT_TRUE(driver->node("step-mark-1"));
    press("step-mark-0");
    ASSERT_TRUE(until([&] {
        auto stored = stored_task();
        return stored.plan && stored.plan->entries[0].step()->status == models::ItemStatus::Done;
    })) << "the step was not marked done";
    settled();
    EXPECT_EQ(repo.trimmed({"log", "-1", "--format=%s"}, worktree()), "Show the cart total");
    EXPECT_EQ(repo.trimmed({"status", "--porcelain"}, worktree()), "") << "everything was committed";
    // Done: a plain mark now; the next step still takes the press.
    EXPECT_FALSE(driver->node("step-mark-0"));
    EXPECT_TRUE(driver->window().find("step-mark-0"));
    EXPECT_TRUE(driver->node("step-mark-1"));
}

TEST_F(PlanStepsBuilding, StepsTakeNoMarkWhileThePlanIsShapedNorWhileTheBoardIsBusy) {
    shown(tolvane_board::board::Lens::Steps);
    ASSERT_TRUE(driver->node("step-mark-0"));
    with_board([](Board& b, Cx& cx) {
        b.busy = std::string("Committing…");
        cx.notify();
    });
    driver->settle();
    EXPECT_TRUE(driver->window().find("step-mark-0"));
    EXPECT_FALSE(driver->node("step-mark-0")) << "no press while busy";
    with_board([](Board& b, Cx& cx) {
        b.busy.reset();
        cx.notify();
    });

    task.stage_history.push_back({task.stage, TaskStage::Planning, now_utc()});
    task.stage = TaskStage::Planning;
    task.plan->approved_at.reset();
    save(task);
    ASSERT_TRUE(reload_until([](Board& b) { return b.snapshot->detail->stage == TaskStage::Planning; }));
    with_board([&](Board& b, Cx& cx) { b.set_lens(task.id, tolvane_board::board::Lens::Plan, cx); });
    driver->settle();
    ASSERT_TRUE(driver->window().find("entry-0"));
    EXPECT_FALSE(driver->window().find("step-mark-0"));
}

// Esc with words marked drops the mark first and leaves the task open; the next Esc closes the task.
TEST_F(PlanChapter, EscapeDropsMarkedWordsBeforeItClosesTheTask) {
    auto t = planning(models::Plan::with_entries("A cart", {step("Show the cart total"), step("Pay")}));
    show(t);
    plan_lens(t);
    drag("words-entry-0", 5, 13);
    ASSERT_TRUE(state().phrase);
    ASSERT_TRUE(label_of("phrase-strike-entry-0"));
    ASSERT_TRUE(driver->key("escape"));
    EXPECT_FALSE(state().phrase);
    EXPECT_FALSE(label_of("phrase-strike-entry-0")) << "the phrase's tools go with it";
    EXPECT_EQ(state().selected_task, t.id) << "the task stays open";
    ASSERT_TRUE(driver->key("escape"));
    EXPECT_FALSE(state().selected_task);
}

// A comment on words at the foot of the inspector opens its composer where it can be seen: the inspector
// scrolls to it, in the margin beside a wide page as under the words of a narrow one.
TEST_F(PlanChapter, TheCommentComposerOpensInViewWhereverTheWordsStand) {
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide);
        board.reset();
        driver = std::make_unique<ui::TestDriver>(wide ? ui::Size{1700, 800} : ui::Size{1280, 800});
        std::vector<models::PlanEntry> steps;
        for (int i = 0; i < 16; ++i) steps.push_back(step(fmt::format("Step {} of the plan", i + 1)));
        auto t = planning(models::Plan::with_entries("A cart", steps));
        open();
        show(t);
        plan_lens(t);
        auto inspector = driver->window().bounds_of("inspector");
        ASSERT_TRUE(inspector);
        // The lowest step whose words show whole.
        std::optional<int> lowest;
        for (int i = 0; i < 16; ++i) {
            auto words = driver->window().bounds_of(fmt::format("words-entry-{}", i));
            if (words && words->bottom() <= inspector->bottom()) lowest = i;
        }
        ASSERT_TRUE(lowest);
        ASSERT_LT(*lowest, 15) << "the page must reach below the fold";
        auto id = fmt::format("entry-{}", *lowest);
        drag("words-" + id, 0, 4);
        ASSERT_TRUE(driver->press("phrase-comment-" + id));
        for (int i = 0; i < 4; ++i) driver->settle();
        auto composer = driver->window().bounds_of("comment-composer");
        ASSERT_TRUE(composer);
        EXPECT_GE(composer->top(), inspector->top());
        EXPECT_LE(composer->bottom(), inspector->bottom()) << "the composer is in view";
        EXPECT_GT(state().inspector_panel.scroll.offset().y, 0) << "the inspector scrolled to it";
        EXPECT_TRUE(driver->type("Say which till"));
        EXPECT_EQ(state().composer->input.read().text(), "Say which till") << "and it has the keys";
    }
}

// The agent's long answers, on a kept step and on a dropped one, stand inside the column their notes are
// in (under the steps when narrow, the margin when wide); the dropped step keeps its width; the entry
// controls stand clear of the comment control beside them and of the step's chips.
class PlanChapterAtWidth : public PlanChapter, public ::testing::WithParamInterface<float> {};

TEST_P(PlanChapterAtWidth, AnswersStayInTheirColumnAndControlsClearOfEachOther) {
    const float width = GetParam();
    driver = std::make_unique<ui::TestDriver>(ui::Size{width, 1800});
    const std::string answer =
        "Dropped it; see https://example.com/a/very/long/path/that/never/breaks/anywhere/index.html and "
        "`a_really_long_identifier_name_that_goes_on_and_on` for the rest, over several lines.";
    auto t = revised_round();
    for (auto& item : t.feedback.back().items) {
        item.status = models::ItemStatus::Done;
        item.reply = answer;
    }
    save(t);
    show(t);
    plan_lens(t);
    ASSERT_TRUE(driver->press("plan-changes"));
    auto& w = driver->window();
    const bool wide = width >= 1500;
    auto column = w.bounds_of(wide ? "margin-column" : "plan-entries");
    ASSERT_TRUE(column);
    for (auto id : {"sent-1", "sent-2"}) {
        auto note = w.bounds_of(id);
        ASSERT_TRUE(note) << id;
        EXPECT_GE(note->left(), column->left() - 0.5f) << id;
        EXPECT_LE(note->right(), column->right() + 0.5f) << id;
        EXPECT_GT(note->size.width, column->size.width / 2) << id << " takes the column's width";
    }
    if (wide) {
        auto dropped = w.bounds_of("dropped-entry-0");
        ASSERT_TRUE(dropped);
        EXPECT_LT(dropped->size.height, 2 * 27.0f) << "the dropped step's title on one line";
    }
    // Step 1 and 3 carry the open decision's chip, step 2 the note's: the controls a hovered row shows
    // stand clear of them.
    struct Row {
        const char* id;
        std::string chip;
    } rows[] = {
        {"entry-0", "step-1-decision-1"}, {"entry-1", "step-2-note-0"}, {"entry-2", "step-3-decision-1"}};
    for (const auto& [id, chip_id] : rows) {
        SCOPED_TRACE(id);
        driver->move_mouse(w.bounds_of(id)->origin + ui::Point{40, 8});
        const auto index = std::string(id).substr(6);
        auto remove = w.bounds_of("remove-entry-" + index);
        auto comment = w.bounds_of("comment-entry-" + index);
        auto chip = w.bounds_of(chip_id);
        ASSERT_TRUE(remove && comment && chip);
        EXPECT_LE(remove->right(), comment->left()) << "the controls stand left of the comment control";
        EXPECT_LE(comment->right(), w.bounds_of("inspector")->right());
        for (auto control : {"move-up-", "move-down-", "remove-entry-", "comment-entry-"}) {
            auto box = w.bounds_of(control + index);
            ASSERT_TRUE(box) << control;
            EXPECT_FALSE(box->intersects(*chip)) << control << " over " << chip_id;
        }
    }
    // Beside the chips the controls take the pointer as they do anywhere.
    ASSERT_TRUE(driver->press("remove-entry-2"));
    EXPECT_TRUE(shows("undo-remove"));
}

INSTANTIATE_TEST_SUITE_P(Widths, PlanChapterAtWidth, ::testing::Values(760.0f, 1000.0f, 1700.0f),
                         [](const auto& info) { return fmt::format("w{}", static_cast<int>(info.param)); });

}  // namespace
}  // namespace board_test

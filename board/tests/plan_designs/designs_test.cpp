// The plan's designs and the choices between them: what the designs part lists, the shown tab, the round
// line and the looked-at design as tables of cases; and the part in the inspector over a real engine, its
// drawings real PNG files written where the plan keeps its renderings, pressed by id through the driver.

#include "plan_designs/designs.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "board/board_fixture.hpp"
#include "engine/designs.hpp"
#include "engine/notes.hpp"
#include "models/plan.hpp"
#include "ui/codec.hpp"

namespace board_test {
namespace {

namespace models = tolvane::models;
namespace plan_designs = tolvane_board::plan_designs;
namespace snapshot = tolvane_board::snapshot;
using tolvane_board::ui::Context;

// The design is a number counted from 1 into the plan's designs, and an empty one makes an option
// that shows no design. Nothing here checks the range, which lets cases name designs the plan
// lacks.
models::DecisionOption offering(std::string label, std::optional<std::uint64_t> design) {
    auto option = models::DecisionOption::make(std::move(label), "");
    option.design = design;
    return option;
}

// The pick is the number of an option, counted from 1, not the number of a design. Tests keep the
// two apart: a pick of 1 can mean design 2.
models::Decision decision_of(std::vector<models::DecisionOption> options,
                             std::optional<std::uint64_t> pick = {}) {
    models::Decision d;
    d.question = "Which **layout**?";
    d.options = std::move(options);
    d.pick = pick;
    return d;
}

// The designs are identical, so the expectations can only tell them apart by their place in the
// list.
snapshot::PlanView plan_with(std::size_t designs, std::vector<models::Decision> decisions) {
    snapshot::PlanView plan;
    for (std::size_t i = 0; i < designs; ++i)
        plan.designs.push_back(snapshot::DesignView{.title = "Cart", .note = {}});
    plan.decisions = std::move(decisions);
    return plan;
}

// A decision claims the designs no earlier decision has named, and its block stands at the lowest
// of them; claimed designs are not listed on their own. In the shared case the first decision
// takes 1 and 2 and stands at 1, so the second, naming 2 and 3, has only 3 left and stands there.
// With nothing new to claim, a decision is not listed.
TEST(PlanDesigns, AChoiceStandsAtTheLowestDesignItIsFirstToName) {
    using plan_designs::ChoiceEntry;
    using plan_designs::DesignEntry;
    using plan_designs::Listed;
    // Records an answer by option number. In the case that answers 2 of designs 1 and 3, the
    // option's design 3 takes the block's place at 1, design 1 drops out, and unclaimed design 2
    // follows; 3 is not listed a second time.
    auto chosen = [](models::Decision d, std::uint64_t option) {
        d.choice = models::ChoiceOption{option};
        return d;
    };
    struct Case {
        const char* name;
        snapshot::PlanView plan;
        std::vector<Listed> listed;
    } cases[] = {
        {"no decisions", plan_with(2, {}), {DesignEntry{1}, DesignEntry{2}}},
        {"a choice of 2 and 3",
         plan_with(3, {decision_of({offering("A", 2), offering("B", 3)})}),
         {DesignEntry{1}, ChoiceEntry{1}}},
        {"a choice naming 3 before 1",
         plan_with(3, {decision_of({offering("A", 3), offering("B", 1)})}),
         {ChoiceEntry{1}, DesignEntry{2}}},
        {"a shared design goes to the first decision; the second shows for its own new one",
         plan_with(3, {decision_of({offering("A", 1), offering("B", 2)}),
                       decision_of({offering("A", 2), offering("B", 3)})}),
         {ChoiceEntry{1}, ChoiceEntry{2}}},
        {"a second decision naming only shared designs shows nothing",
         plan_with(2, {decision_of({offering("A", 1), offering("B", 2)}), decision_of({offering("A", 2)})}),
         {ChoiceEntry{1}}},
        {"a recorded option with a design replaces the block",
         plan_with(3, {chosen(decision_of({offering("A", 1), offering("B", 3)}), 2)}),
         {DesignEntry{3}, DesignEntry{2}}},
        {"a recorded option without a design leaves the block",
         plan_with(2,
                   {chosen(decision_of({offering("A", 1), offering("B", 2), offering("Neither", {})}), 3)}),
         {ChoiceEntry{1}}},
        {"designs beyond the list are ignored",
         plan_with(1, {decision_of({offering("A", 7), offering("B", 1)})}),
         {ChoiceEntry{1}}},
    };
    // The order of entries is compared too, since the position of a block is the point of most
    // cases.
    for (const auto& c : cases) EXPECT_EQ(plan_designs::listed(c.plan), c.listed) << c.name;
}

// Stored tabs are state indexes from 0, with NOW_TAB as a special value for the current drawing.
// Nothing stored gives the first state, and a value past the end gives the last: 9 with two states
// becomes 1. NOW_TAB is honoured only if the design has a current drawing, and otherwise falls to
// the last state as well. A design without states has no index to show.
TEST(PlanDesigns, TabsClampAndTheRoundLineTellsTheChange) {
    snapshot::DesignView design;
    using Tab = plan_designs::ShownTab;
    EXPECT_EQ(plan_designs::shown_tab(design, std::nullopt), (Tab{false, std::nullopt}));
    design.states = {{.name = "Empty", .url = {}}, {.name = "Full", .url = {}}};
    struct Case {
        std::optional<std::uint64_t> stored;
        bool now;
        Tab tab;
    } cases[] = {
        {std::nullopt, false, Tab{false, 0}},
        {1, false, Tab{false, 1}},
        {9, false, Tab{false, 1}},
        {plan_designs::NOW_TAB, false, Tab{false, 1}},
        {plan_designs::NOW_TAB, true, Tab{true, std::nullopt}},
        {0, true, Tab{false, 0}},
    };
    for (const auto& c : cases) {
        // One design serves all cases, so the drawing set by an earlier case has to be cleared
        // before the next.
        design.now.reset();
        if (c.now) design.now = snapshot::Drawing{};
        EXPECT_EQ(plan_designs::shown_tab(design, c.stored), c.tab);
    }

    namespace dc = tolvane_board::design_changes;
    using Line = plan_designs::RoundLine;
    // The first round has no line even when changes are present. From the second round on the line
    // names the round, and the suffix depends on the changes: none for missing or identical ones,
    // a count for the single region, "Changed" for the three regions and "Redrawn" for a full
    // redraw.
    struct Round {
        std::uint32_t round;
        std::optional<dc::Changes> changes;
        std::optional<Line> line;
    } rounds[] = {
        {1, dc::Regions{{{0, 0, 16, 16}}}, std::nullopt},
        {2, std::nullopt, Line{"Round 2", std::nullopt}},
        {2, dc::Same{}, Line{"Round 2", std::nullopt}},
        {2, dc::Regions{{{0, 0, 16, 16}}}, Line{"Round 2", "· 1 change"}},
        {3, dc::Regions{{{0, 0, 16, 16}, {16, 0, 16, 16}, {0, 16, 16, 16}}}, Line{"Round 3", "· Changed"}},
        {2, dc::Redrawn{}, Line{"Round 2", "· Redrawn"}},
    };
    // The round belongs to the design but the changes to one state, so both are overwritten for
    // each row. The state at index 0 is left over from the tab cases above.
    for (const auto& r : rounds) {
        design.round = r.round;
        design.states[0].changes = r.changes;
        EXPECT_EQ(plan_designs::round_line(design, &design.states[0]), r.line);
    }
}

// Three numberings meet here: decisions, options and designs, each counted from 1. The viewed
// design comes from a recorded choice, the pressed card, the agent's pick or the first design
// offered, and the steps below change one of these at a time.
TEST(PlanDesigns, TheViewedDesignAndTheBatchDesign) {
    using tolvane_board::feedback_draft::DraftNote;
    namespace jobs = tolvane::engine::jobs;
    // Option 3 shows design 3 and is the pick, while options 1 and 4 both show design 2. The list
    // of choices keeps option order and the duplicate but skips the option without a design,
    // giving 2, 3, 2.
    auto d = decision_of(
        {offering("A", 2), offering("No design", {}), offering("B", 3), offering("A again", 2)}, 3);
    EXPECT_EQ(plan_designs::choices(d), (std::vector<std::uint64_t>{2, 3, 2}));
    EXPECT_EQ(plan_designs::agents_design(d), 3u);
    auto plan = plan_with(3, {d});
    EXPECT_EQ(plan_designs::viewed_design(plan, 1, std::nullopt), 3u) << "the agent's pick";
    EXPECT_EQ(plan_designs::viewed_design(plan, 1, 2u), 2u) << "the pressed card";
    // Option 2 is "No design", so the pick leads nowhere and the view falls back to the first
    // entry of the choices, design 2.
    plan.decisions[0].pick = 2;
    EXPECT_EQ(plan_designs::viewed_design(plan, 1, std::nullopt), 2u)
        << "a pick without a design: the first choice";
    plan.decisions[0].pick.reset();
    EXPECT_EQ(plan_designs::viewed_design(plan, 1, std::nullopt), 2u);
    // Index 1 is option 2, the one recorded in the next line. Its design 9 is returned as it
    // stands although the plan has three designs, so a caller has to check the number before using
    // it as an index.
    plan.decisions[0].options[1].design = 9;
    plan.decisions[0].choice = models::ChoiceOption{2};
    EXPECT_EQ(plan_designs::viewed_design(plan, 1, std::nullopt), 9u) << "a recorded design beyond the list";

    // Neither draft answers decision 1: one is a note on a check, the other answers decision 2.
    // Both stay in the list for the later steps, which have to pass over them.
    std::vector<DraftNote> drafts = {DraftNote{jobs::CheckNote{"lint", "slow"}},
                                     DraftNote{jobs::DecisionNote{2, models::ChoiceOption{1}}}};
    EXPECT_EQ(plan_designs::batch_design(d, 1, drafts), std::nullopt);
    drafts.push_back(DraftNote{jobs::DecisionNote{1, models::ChoiceOption{3}}});
    EXPECT_EQ(plan_designs::batch_design(d, 1, drafts), 3u);
    // Each replacement keeps a draft for decision 1 that yields no design: an answer in free
    // words, then option 9 where there are only four. Both give an empty result, not a fallback to
    // the pick.
    drafts.back() = DraftNote{jobs::DecisionNote{1, models::ChoiceOther{"Neither"}}};
    EXPECT_EQ(plan_designs::batch_design(d, 1, drafts), std::nullopt);
    drafts.back() = DraftNote{jobs::DecisionNote{1, models::ChoiceOption{9}}};
    EXPECT_EQ(plan_designs::batch_design(d, 1, drafts), std::nullopt);
}

// ---- In the inspector ----

class PlanDesignsShown : public BoardFixture {
  protected:
    // Saved in SetUp, because the folder for a task's drawings is found from the project and task
    // ids.
    Project project;
    // Tests change this copy in memory, and show_designs saves it again; a plan set after that
    // call would not reach the engine.
    Task task;

    // The task is put in the planning stage, which the test of notes needs for the control that
    // comments on a whole note.
    void SetUp() override {
        BoardFixture::SetUp();
        tolvane_board::board::bind_keys();
        project = save_project("shop");
        task = save_task(project, "Add a cart");
        // The history entry takes the old stage from the task, so it has to be added before the
        // stage is overwritten on the next line.
        task.stage_history.push_back({task.stage, TaskStage::Planning, now_utc()});
        task.stage = TaskStage::Planning;
    }

    template <class F>
    void with(F f) {
        // Changes go through the board's update because selecting a task, setting the lens and
        // notifying all need the context it hands over.
        board->update([&](Board& b, Context<Board>& cx) { f(b, cx); });
    }

    // Each state's page is named after the state, so "Empty" gets "Empty.html". The narrow flag
    // only declares the design; the drawing files come from draw.
    static models::Design design(std::string title, std::string folder, std::vector<std::string> states,
                                 bool narrow = false) {
        models::Design d{
            .title = std::move(title), .note = "Shown in the header", .folder = std::move(folder)};
        for (auto& s : states) d.states.push_back({s, s + ".html"});
        d.narrow = narrow;
        return d;
    }

    // A drawing of the page width, in one colour, where the plan keeps the state's rendering.
    void draw(const models::Design& d, std::uint64_t state, std::uint32_t width, std::uint32_t height) {
        // States are counted from 1 here, unlike the tab ids on screen, which start at 0. The
        // width is part of what selects the path, so one state can have a 1280 and a 390 drawing
        // side by side.
        auto path =
            tolvane::designs::rendering_path(store->designs_dir(project.id, task.id), d, state, width);
        std::filesystem::create_directories(path.parent_path());
        // Four bytes for each pixel, all 0x80. The width is widened first so that the product is
        // computed as std::size_t and not in 32 bits.
        tolvane_board::ui::codec::Bgra pixels{
            width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4, 0x80)};
        auto png = tolvane_board::ui::codec::encode_png(pixels);
        ASSERT_TRUE(png.has_value());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the board can read it.
        std::ofstream(path, std::ios::binary) << *png;
    }

    // Call this after the plan is set and the drawings are written. The order inside matters: the
    // task is saved before the board opens, and a task can be selected only once a first snapshot
    // has arrived. A failed ASSERT in here returns from this helper alone, and the test that
    // called it goes on.
    void show_designs() {
        save(task);
        // Tall enough for a choice's cards and the design under them.
        driver->window().resize({1400, 2400});
        open();
        auto& b = state();
        ASSERT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
        with([&](Board& b, auto& cx) {
            b.select_task(task.id, cx);
            b.set_lens(task.id, tolvane_board::board::Lens::Designs, cx);
        });
        // The detail arrives some time after the selection, and may be absent or for another task
        // until then, so both its presence and its id are checked before anything is measured.
        ASSERT_TRUE(tick_until([&] { return b.snapshot->detail && b.snapshot->detail->id == task.id; }));
        driver->settle();
    }

    // A missing node gives an empty optional, so comparing it with an expected label fails the
    // check without dereferencing anything.
    std::optional<std::string> label_of(std::string_view id) {
        auto node = driver->node(id);
        if (!node) return std::nullopt;
        return node->label;
    }
    std::optional<tolvane_board::ui::Bounds> box(std::string_view id) {
        return driver->window().bounds_of(id);
    }
    // Called after a press or a change of state, so that boxes and texts are read from a new frame
    // and not from the one before it.
    void redraw() {
        driver->window().refresh();
        driver->settle();
    }
};

// Only the first state gets a narrow drawing, which makes the narrow box a sign of which state is
// on show. In the ids the design counts from 1 and the state from 0, so "design-1-state-1" is
// "Full".
TEST_F(PlanDesignsShown, StatesAreTabsAndTheWideAndNarrowDrawingsStandInProportion) {
    auto cart = design("Cart", "cart", {"Empty", "Full"}, true);
    auto plan = models::Plan::with_entries("A cart", {models::PlanEntry::detailed_step("Step 1", "Do it")});
    plan.designs = {cart};
    task.plan = plan;
    draw(cart, 1, 1280, 800);
    draw(cart, 1, 390, 800);
    draw(cart, 2, 1280, 800);
    show_designs();
    ASSERT_TRUE(box("designs"));
    EXPECT_EQ(label_of("design-1-state-0"), "Show Empty");
    EXPECT_EQ(label_of("design-1-state-1"), "Show Full");
    EXPECT_FALSE(box("design-1-state-now")) << "no now.png among the kept files";
    // Both drawings of the first state, side by side in proportion to 1280 and 390; only the wide opens.
    auto wide = box("design-1-wide");
    auto narrow = box("design-1-narrow");
    ASSERT_TRUE(wide && narrow);
    // The 16 is the gap between the two drawings, left in the sum so that the share can be
    // compared with 1280 / 1670, about 0.766. If both drawings had the same width the share would
    // fall below 0.5.
    float share = wide->size.width / (wide->size.width + narrow->size.width + 16);
    EXPECT_NEAR(share, 1280.0f / (1280 + 390), 0.02);
    EXPECT_EQ(label_of("design-1-drawing"), "Design 1 large");
    EXPECT_EQ(label_of("design-1-live"), "Open live");

    ASSERT_TRUE(driver->press("design-1-state-1"));
    redraw();
    EXPECT_FALSE(box("design-1-narrow")) << "the second state has its wide drawing only";
    // A stored tab beyond the states shows the last one.
    with([&](Board& b, auto& cx) {
        // The key is the task and the design number. With two states, 7 is brought down to index
        // 1, the state without a narrow drawing.
        b.inspector_panel.design_tabs[{task.id, 1}] = 7;
        cx.notify();
    });
    redraw();
    EXPECT_FALSE(box("design-1-narrow"));
    ASSERT_TRUE(box("design-1-drawing"));

    ASSERT_TRUE(driver->press("design-1-drawing"));
    redraw();
    ASSERT_TRUE(state().shown_design.has_value());
    EXPECT_EQ(state().shown_design->number, 1u);
}

// Option 1 shows design 2 and option 2 shows design 3, so a mix-up of option and design numbers
// would fail here. Card ids carry the choice first and the design second.
TEST_F(PlanDesignsShown, AChoiceShowsItsCardsAndTheLookedAtDesign) {
    auto plain = design("Plain list", "list", {"Default"});
    auto grid = design("Grid", "grid", {"Default"});
    auto single = design("Header", "header", {"Default"});
    auto plan = models::Plan::with_entries("A cart", {models::PlanEntry::detailed_step("Step 1", "Do it")});
    plan.designs = {single, plain, grid};
    plan.decisions = {decision_of({offering("A list", 2), offering("A grid", 3)}, 1)};
    task.plan = plan;
    for (const auto& d : {single, plain, grid}) draw(d, 1, 1280, 600);
    show_designs();
    ASSERT_TRUE(box("design-1"));
    ASSERT_TRUE(box("choice-1"));
    EXPECT_EQ(label_of("design-frame-1-2"), "Look at design 2");
    EXPECT_EQ(label_of("design-frame-1-3"), "Look at design 3");
    // The agent's pick is looked at first: its block stands under the cards.
    EXPECT_TRUE(box("design-2"));
    EXPECT_FALSE(box("design-3"));
    ASSERT_TRUE(driver->press("design-frame-1-3"));
    redraw();
    EXPECT_TRUE(box("design-3"));
    EXPECT_FALSE(box("design-2"));
    // The design looked at is the one picked: the walk's answer takes the option that shows it.
    EXPECT_EQ(state().option_taken(*state().snapshot->detail, 1), 2u);
    ASSERT_TRUE(driver->press("design-frame-1-3"));
    redraw();
    EXPECT_TRUE(box("design-3")) << "pressed twice, it stays looked at";
    // An answer queued for the decision doesn't move what is looked at.
    with([&](Board& b, auto& cx) { b.queue_decision(1, models::ChoiceOption{1}, cx); });
    redraw();
    // The queued option 1 shows design 2, so a view that followed the queue would have switched
    // back.
    EXPECT_TRUE(box("design-3"));
}

TEST_F(PlanDesignsShown, OpeningAChoicesDesignLargePicksItForTheChoice) {
    auto plain = design("Plain list", "list", {"Default"});
    auto grid = design("Grid", "grid", {"Default"});
    auto plan = models::Plan::with_entries("A cart", {models::PlanEntry::detailed_step("Step 1", "Do it")});
    plan.designs = {plain, grid};
    // No pick: the walk has no option to take until the user picks a design.
    plan.decisions = {decision_of({offering("A list", 1), offering("A grid", 2)}, std::nullopt)};
    task.plan = plan;
    for (const auto& d : {plain, grid}) draw(d, 1, 1280, 600);
    show_designs();
    ASSERT_TRUE(box("design-1")) << "the first design offered is looked at";
    // Being on view by fallback is not an answer: design 1 is shown, yet no option is taken until
    // the press below, which both opens the design large and takes option 1.
    EXPECT_EQ(state().option_taken(*state().snapshot->detail, 1), std::nullopt);
    ASSERT_TRUE(driver->press("design-1-drawing"));
    redraw();
    ASSERT_TRUE(state().shown_design.has_value());
    EXPECT_EQ(state().shown_design->number, 1u);
    EXPECT_EQ(state().option_taken(*state().snapshot->detail, 1), 1u);
}

TEST_F(PlanDesignsShown, ADesignsNoteIsMarkedWordsWithItsNotesUnderIt) {
    auto cart = design("Cart", "cart", {"Empty"});
    cart.note = "A roomy cart with big buttons";
    auto pay = design("Pay", "pay", {"Form"});
    auto plan = models::Plan::with_entries("A cart", {models::PlanEntry::detailed_step("Step 1", "Do it")});
    plan.designs = {cart, pay};
    task.plan = plan;
    draw(cart, 1, 1280, 800);
    draw(pay, 1, 1280, 800);
    show_designs();
    // Place 1 is the note of the first design. The draft added directly and the one typed later
    // both use it, so they stand at the same text.
    const models::Place first{models::Place::Kind::DesignNote, 1};
    with([&](Board& b, auto& cx) {
        // The draft is put straight into the task's list, bypassing the composer, so the board has
        // to be notified by hand. It quotes only part of the note, which is what gets marked.
        b.drafts[task.id].push_back({tolvane::engine::jobs::TextNote{first, "big buttons", "How big?", {}}});
        cx.notify();
    });
    redraw();
    auto note = driver->text("block-design-note-1");
    ASSERT_TRUE(note);
    // The superscript 1 follows the quoted words directly. In this narrower window the block's
    // text also contains the comment itself, which is why the second search succeeds here and has
    // to fail once the card is in the margin.
    EXPECT_NE(note->find("big buttons\u00b9"), std::string::npos) << *note;
    EXPECT_NE(note->find("How big?"), std::string::npos) << *note;
    ASSERT_TRUE(box("comment-0"));
    // The second design's note has no note on it: its words alone.
    auto second = driver->text("block-design-note-2");
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, "Shown in the header");
    // While the plan is being planned the note takes a comment on it as a whole.
    EXPECT_TRUE(driver->node("comment-design-note-1"));

    // Wide, the note's card leaves the text for the margin column, level with the note.
    driver->window().resize({1800, 2400});
    // The wider layout gets three frames before any position is read.
    for (int i = 0; i < 3; ++i) redraw();
    ASSERT_TRUE(box("margin-column"));
    note = driver->text("block-design-note-1");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->find("How big?"), std::string::npos) << *note;
    auto card = box("comment-0");
    auto text = box("block-design-note-1");
    ASSERT_TRUE(card && text);
    EXPECT_GE(card->origin.x, text->origin.x + text->size.width);
    // The tops have to agree within half a pixel; the check before it puts the card wholly to the
    // right of the text.
    EXPECT_NEAR(card->origin.y, text->origin.y, 0.5f);

    // The comment control opens the comment card in the margin too, under the note's card.
    ASSERT_TRUE(driver->press("comment-design-note-1"));
    ASSERT_TRUE(state().composer);
    for (int i = 0; i < 3; ++i) redraw();
    auto composer = box("composer");
    // The first card is measured again because its box is the reference for the composer, which is
    // expected 12 below its lower edge.
    card = box("comment-0");
    ASSERT_TRUE(composer && card);
    EXPECT_GE(composer->origin.x, text->origin.x + text->size.width);
    EXPECT_NEAR(composer->origin.y, card->origin.y + card->size.height + 12, 0.5f);
    ASSERT_TRUE(driver->window().find("comment-composer"));
    note = driver->text("block-design-note-1");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->find("What should change here?"), std::string::npos) << "nothing under the note";
    ASSERT_TRUE(driver->type("Keep it light"));
    ASSERT_TRUE(driver->press("add-note"));
    // The draft pushed earlier keeps index 0 and the typed one follows. As the comment is on the
    // note as a whole, it quotes the full text and not a selection.
    ASSERT_EQ(state().drafts[task.id].size(), 2u);
    EXPECT_EQ(state().drafts[task.id][1].note,
              tolvane::engine::jobs::NewNote(tolvane::engine::jobs::TextNote{
                  first, "A roomy cart with big buttons", "Keep it light", {}}));
}

// The designs lens is still chosen by show_designs, so the part is absent because the plan has no
// designs and not because another lens is open.
TEST_F(PlanDesignsShown, APlanWithoutDesignsShowsNoDesignsPart) {
    task.plan = models::Plan::with_entries("A cart", {models::PlanEntry::detailed_step("Step 1", "Do it")});
    show_designs();
    EXPECT_FALSE(box("designs"));
}

}  // namespace
}  // namespace board_test

// The draft feedback batch card, the feedback box and the earlier feedback over a real engine and a
// temporary data directory, pressed by id through the test driver; the card's words as tables of cases.

#include "feedback/batch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "board/board_fixture.hpp"
#include "board/feedback_parts.hpp"
#include "feedback/pieces.hpp"
#include "models/job.hpp"
#include "ui/codec.hpp"
#include "walk/walk.hpp"

namespace board_test {
namespace {

namespace models = tolvane::models;
namespace jobs = tolvane::engine::jobs;
namespace feedback = tolvane_board::task_panel::feedback;
namespace snapshot = tolvane_board::snapshot;
using tolvane_board::feedback_draft::DraftNote;
using tolvane_board::ui::Context;
using tolvane_board::walk::Thing;
using tolvane_board::walk::Verdict;

// ---- Words ----

TEST(DraftBatchWords, CountsAndTheSendControl) {
    // Zero is put in words and one has no plural s, so 0, 1 and 2 cover the three wordings.
    EXPECT_EQ(feedback::count_label(0), "nothing noted");
    EXPECT_EQ(feedback::count_label(1), "1 note");
    EXPECT_EQ(feedback::count_label(2), "2 notes");
    struct Case {
        bool box;
        std::size_t count, skipped;
        bool armed;
        std::optional<std::string> label;
        const char* tooltip;
    } cases[] = {
        {true, 0, 0, false, "Send feedback", "Send the notes with what's in the feedback box"},
        {false, 2, 0, true, "Send feedback", "Send the notes to the agent as one batch"},
        {true, 1, 2, false, "Send · 2 skipped",
         "What you skipped stays with you; press again to send the rest"},
        {true, 1, 2, true, "Send anyway", "What you skipped stays with you; press again to send the rest"},
        {false, 0, 0, false, std::nullopt, "Send the notes to the agent as one batch"},
        {false, 0, 0, true, std::nullopt, "Send the notes to the agent as one batch"},
        {false, 0, 1, false, "Send · 1 skipped",
         "What you skipped stays with you; press again to send the rest"},
        {false, 0, 1, true, "Send anyway", "What you skipped stays with you; press again to send the rest"},
    };
    // Skipped things decide the label first. With 2 skipped it counts them until the send is
    // armed, then says "Send anyway", and it does so even with no box and no notes. With nothing
    // skipped, arming changes nothing: 2 notes, armed, still give "Send feedback". No box, no
    // notes and nothing skipped give no label at all.
    for (const auto& c : cases) {
        // The fields run together in the trace, so the row {true, 1, 2, false} reads "true12false"
        // in a failure.
        SCOPED_TRACE(testing::Message() << c.box << c.count << c.skipped << c.armed);
        EXPECT_EQ(feedback::send_label(c.box, c.count, c.skipped, c.armed), c.label);
        // The tooltip takes neither the count nor the arm. Anything skipped picks the "stays with
        // you" sentence, and otherwise the box chooses between the other two.
        EXPECT_EQ(feedback::send_tooltip(c.box, c.skipped), c.tooltip);
    }
}

// A row is a heading, the chosen words and a flag that is true when the choice isn't the plan's
// own pick. Choices that lead nowhere and kinds without a row give an empty optional, and the last
// checks show what is left to say about such a note.
TEST(DraftBatchWords, DecisionAndRedrawRows) {
    snapshot::TaskDetail detail;
    auto decision = [](std::uint64_t n, models::Choice choice) {
        return DraftNote{jobs::DecisionNote{n, choice}};
    };
    using models::ChoiceOption;
    using models::ChoiceOther;
    using Row = feedback::BatchRow;
    // Without a plan no decision note is answered.
    EXPECT_FALSE(feedback::batch_row(detail, decision(1, ChoiceOption{1})));
    // An empty plan is enough from here on, since the decisions are looked up in it.
    detail.plan = snapshot::PlanView{};
    models::Decision kept;
    kept.question = "Where is the cart kept?";
    kept.options = {models::DecisionOption::make("In the session", ""),
                    models::DecisionOption::make("In the database", "")};
    // Picks count from 1, as the options in the notes do: 2 is "In the database". So choosing
    // option 2 leaves the row's flag false, while option 1 or the person's own words set it.
    kept.pick = 2;
    models::Decision font;
    font.question = "Which font?";
    // This decision has no pick, so even its single option counts as differing from the plan and
    // its row is flagged.
    font.options = {models::DecisionOption::make("Plex", "")};
    // The order gives the numbers: D1 is the cart, D2 the font. Numbers 0 and 3 match no decision
    // and must give no row rather than read outside the list.
    detail.plan->decisions = {kept, font};
    struct Case {
        const char* name;
        DraftNote note;
        std::optional<Row> row;
    } cases[] = {
        {"the pick", decision(1, ChoiceOption{2}),
         Row{"D1 · Where is the cart kept?", "In the database", false}},
        {"not the pick", decision(1, ChoiceOption{1}),
         Row{"D1 · Where is the cart kept?", "In the session", true}},
        {"no pick", decision(2, ChoiceOption{1}), Row{"D2 · Which font?", "Plex", true}},
        {"own words", decision(1, ChoiceOther{"Both, synced"}),
         Row{"D1 · Where is the cart kept?", "Both, synced", true}},
        {"an option beyond", decision(1, ChoiceOption{3}), std::nullopt},
        {"option 0", decision(1, ChoiceOption{0}), std::nullopt},
        {"a decision beyond", decision(3, ChoiceOption{1}), std::nullopt},
        {"decision 0", decision(0, ChoiceOption{1}), std::nullopt},
        {"a redraw", DraftNote{jobs::RedrawNote{2, "Cart"}},
         Row{"Design 2 · Cart", "Another round of it, taking in the notes on it", false}},
        {"another kind", DraftNote{jobs::CheckNote{"lint", "too slow"}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(feedback::batch_row(detail, c.note), c.row) << c.name;
    // What falls back names the note and has no words of its own.
    EXPECT_EQ(tolvane_board::notes::describe(decision(3, ChoiceOption{1}).note), "D3");
    EXPECT_EQ(feedback::text_of(decision(3, ChoiceOption{1}).note), "");
}

TEST(DraftBatchWords, OnlyNotesWithoutAPlaceOfTheirOwnAreListed) {
    snapshot::TaskDetail detail;
    detail.plan = snapshot::PlanView{};
    // The quotes in the notes below are searched for in these texts. The summary holds "in the
    // session" but not "in a cookie", and the step's title holds "cart model" but not "order
    // model".
    detail.plan->summary = "Keep the cart in the session";
    detail.plan->entries.push_back(
        snapshot::StepEntry{.number = 1, .title = "Add the cart model", .description = {}});
    std::vector<DraftNote> notes = {
        DraftNote{jobs::CheckNote{"lint", "too slow"}},
        DraftNote{jobs::FileNote{"src/cart.rs", "split it"}},
        DraftNote{jobs::PlanNote{0, 1, "cart model", "call it Basket", {}}},  // found: in the margin
        DraftNote{jobs::PlanNote{0, 1, "order model", "and this?", {}}},      // gone from the text
        DraftNote{jobs::TextNote{models::Place{models::Place::Kind::Summary}, "in the session", "why?", {}}},
        DraftNote{jobs::TextNote{models::Place{models::Place::Kind::Summary}, "in a cookie", "hm", {}}},
        DraftNote{jobs::CodeNote{"src/cart.rs", 3, false, "let x", "rename"}},
    };
    // The result holds positions in the draft, not the notes themselves. 0 and 1 are a check and a
    // file note, 2 and 4 have quotes that are found, 3 and 5 have quotes that are gone, and 6 is a
    // code note, which is listed here.
    EXPECT_EQ(feedback::listed_notes(detail, notes), (std::vector<std::size_t>{3, 5, 6}));
}

// ---- The card on the board ----

class DraftBatch : public BoardFixture {
  protected:
    Project project;

    // The board isn't opened here. show() opens it on its first call, so a test can save its tasks
    // before there is a window.
    void SetUp() override {
        BoardFixture::SetUp();
        tolvane_board::board::bind_keys();
        project = save_project("shop");
    }

    // Needs an open board, so show() comes first. A change made in here that the test wants to see
    // drawn is followed by cx.notify() and then redraw().
    template <class F>
    void with(F f) {
        board->update([&](Board& b, Context<Board>& cx) { f(b, cx); });
    }

    // Saves the task, then moves it and saves it again. The history entry is added before the
    // stage is overwritten, because it has to record the stage the task came from.
    Task in_stage(TaskStage stage, std::string title = "Add a cart") {
        auto t = save_task(project, std::move(title));
        t.stage_history.push_back({t.stage, stage, now_utc()});
        t.stage = stage;
        save(t);
        return t;
    }

    // Can be called again to switch tasks on the same board. The first wait is needed because the
    // snapshot is empty until the board has loaded, and the second one reads through it.
    void show(const Task& t) {
        if (!board) open();
        auto& b = state();
        ASSERT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
        with([&](Board& b, auto& cx) { b.select_task(t.id, cx); });
        // Checking the id matters when switching tasks: a detail of the task shown before would
        // satisfy a check that one is merely present.
        ASSERT_TRUE(tick_until([&] { return b.snapshot->detail && b.snapshot->detail->id == t.id; }));
        driver->settle();
    }

    // Goes between a change to the board and reading labels or bounds, so that these are taken
    // from a window drawn with the new state.
    void redraw() {
        driver->window().refresh();
        driver->settle();
    }

    // An absent control gives an empty optional, so comparing it with the expected words fails the
    // expectation instead of reading through nothing.
    std::optional<std::string> label_of(std::string_view id) {
        auto node = driver->node(id);
        if (!node) return std::nullopt;
        return node->label;
    }
    bool shows(std::string_view id) { return driver->window().bounds_of(id).has_value(); }
    // Counts the batches saved in the store, not what the board shows. The task must already be
    // saved under this fixture's project, as the loaded result is used directly.
    std::size_t sent(const Task& t) { return engine->store().load_task(project.id, t.id)->feedback.size(); }
};

TEST_F(DraftBatch, CheckAndFileNotesAreCountedButNotListedAndSendAsOneBatch) {
    auto t = in_stage(TaskStage::Building);
    show(t);
    EXPECT_FALSE(shows("draft-fold")) << "nothing gathered, no card";
    with([&](Board& b, auto& cx) {
        b.drafts[t.id] = {DraftNote{jobs::CheckNote{"lint", "too slow"}},
                          DraftNote{jobs::FileNote{"src/cart.rs", "split it"}}};
        cx.notify();
    });
    redraw();
    EXPECT_EQ(label_of("draft-fold"), "Your comments");
    EXPECT_TRUE(shows("draft-notes"));
    // Position 0 is the check note. It is counted and sent but has no row, and so no remove
    // button.
    EXPECT_FALSE(shows("remove-note-0"));
    EXPECT_EQ(label_of("send-draft"), "Send feedback");
    ASSERT_TRUE(driver->press("send-draft"));
    ASSERT_TRUE(tick_until([&] { return sent(t) == 1; }));
    // Together with the count of 1 above, this shows that both notes travelled in one batch rather
    // than in two.
    EXPECT_EQ(engine->store().load_task(project.id, t.id)->feedback[0].items.size(), 2u);
}

// A note about a presented screenshot is listed with a frame of the whole screenshot that opens it large;
// each note has its own frame, and a note about a screenshot the task no longer has gets none.
TEST_F(DraftBatch, ANoteAboutAPresentedScreenshotShowsItsFrameThatOpensIt) {
    auto t = in_stage(TaskStage::Building);
    std::vector<models::Screenshot> shots;
    // Three pages let the notes point at the middle one, so a frame that always took the first or
    // the last would be noticed.
    for (int i = 0; i < 3; ++i) {
        auto name = fmt::format("{}.png", models::TaskId::make().uuid().hyphenated());
        auto path = store->screenshot_path(project.id, t.id, name);
        ASSERT_TRUE(path);
        std::filesystem::create_directories(path->parent_path());
        tolvane_board::ui::codec::Bgra image{160, 100, std::vector<std::uint8_t>(160 * 100 * 4, 0x60)};
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the board reads it. The folder has to exist by then.
        std::ofstream(*path, std::ios::binary) << *tolvane_board::ui::codec::encode_png(image);
        shots.push_back({name, fmt::format("http://127.0.0.1:3000/page-{}", i)});
        t.presented.push_back(
            {.screenshot = shots.back(), .caption = fmt::format("Page {}", i + 1), .at = {}});
    }
    save(t);
    show(t);
    with([&](Board& b, auto& cx) {
        // The first two notes share a screenshot. The third has the file of a presented one but
        // another address, so a match on the file name alone would wrongly give it a frame.
        b.drafts[t.id] = {
            DraftNote{jobs::PresentedNote{shots[1], "too dark"}},
            DraftNote{jobs::PresentedNote{shots[1], "and small"}},
            DraftNote{jobs::PresentedNote{{shots[2].file, "http://127.0.0.1:3000/gone"}, "old"}}};
        cx.notify();
    });
    redraw();
    EXPECT_EQ(label_of("note-frame-0"), "Screenshot 2");
    EXPECT_EQ(label_of("note-frame-1"), "Screenshot 2");
    EXPECT_FALSE(shows("note-frame-2")) << "its page is not among the presented ones";
    EXPECT_TRUE(shows("remove-note-2")) << "the note is listed all the same";
    auto frame = driver->window().bounds_of("note-frame-0");
    ASSERT_TRUE(frame);
    // The image is 160 by 100, so at 96 wide it is 96 * 100 / 160 = 60 high. The frame measures 6
    // more each way.
    EXPECT_NEAR(frame->size.width, 96 + 6, 0.5f);
    EXPECT_NEAR(frame->size.height, 60 + 6, 0.5f);
    // The number in the id is the note's position in the draft. Notes 0 and 1 both lead to the
    // screenshot at index 1, which the label counts from 1 as "Screenshot 2".
    ASSERT_TRUE(driver->press("note-frame-1"));
    ASSERT_TRUE(state().shown_screenshot);
    EXPECT_EQ(state().shown_screenshot->task, t.id);
    EXPECT_EQ(state().shown_screenshot->index, 1u);
}

TEST_F(DraftBatch, SkippedThingsArmTheSendOncePerTaskAndTheSecondPressSends) {
    auto a = in_stage(TaskStage::Building, "Add a cart");
    auto other = in_stage(TaskStage::Building, "Add a wish list");
    show(a);
    with([&](Board& b, auto& cx) {
        b.drafts[a.id] = {DraftNote{jobs::CodeNote{"src/cart.rs", 3, false, "let x", "rename it"}}};
        b.verdicts[a.id] = {{Thing::result(1), Verdict::Skipped}, {Thing::result(2), Verdict::Skipped}};
        // This task has a skipped thing and no notes at all, and its card still offers the send.
        b.verdicts[other.id] = {{Thing::result(1), Verdict::Skipped}};
        cx.notify();
    });
    redraw();
    EXPECT_EQ(label_of("send-draft"), "Send · 2 skipped");
    EXPECT_EQ(label_of("remove-note-0"), "Remove the note");
    EXPECT_EQ(label_of("take-back-0"), "Take it back");
    EXPECT_EQ(label_of("take-back-1"), "Take it back");
    // With something skipped, the first press arms the button and sends nothing, which the
    // unchanged count below confirms.
    ASSERT_TRUE(driver->press("send-draft"));
    redraw();
    EXPECT_EQ(label_of("send-draft"), "Send anyway");
    EXPECT_EQ(sent(a), 0u);

    // Arming another task moves the arm there.
    show(other);
    EXPECT_EQ(label_of("send-draft"), "Send · 1 skipped");
    ASSERT_TRUE(driver->press("send-draft"));
    redraw();
    EXPECT_EQ(label_of("send-draft"), "Send anyway");
    show(a);
    EXPECT_EQ(label_of("send-draft"), "Send · 2 skipped");
    // Arming the other task took the arm away from this one, so it needs two presses again: this
    // one arms, the next one sends.
    ASSERT_TRUE(driver->press("send-draft"));
    redraw();
    ASSERT_TRUE(driver->press("send-draft"));
    ASSERT_TRUE(tick_until([&] { return sent(a) == 1; }));
    EXPECT_EQ(sent(other), 0u);
}

TEST_F(DraftBatch, RemovingTakingBackFoldingAndDiscarding) {
    auto t = in_stage(TaskStage::Building);
    show(t);
    with([&](Board& b, auto& cx) {
        b.drafts[t.id] = {DraftNote{jobs::CodeNote{"src/cart.rs", 3, false, "let x", "rename it"}},
                          DraftNote{jobs::CheckNote{"lint", "too slow"}},
                          DraftNote{jobs::CodeNote{"src/cart.rs", 9, false, "let y", "and this"}}};
        b.verdicts[t.id] = {{Thing::result(1), Verdict::LooksRight}, {Thing::result(2), Verdict::Skipped}};
        cx.notify();
    });
    redraw();
    // The listed rows keep the notes' own positions: the check note between them isn't listed.
    EXPECT_TRUE(shows("remove-note-0"));
    EXPECT_FALSE(shows("remove-note-1"));
    // This is the second row on the card but the third note of the draft, and the id carries the
    // draft position. An id counted by row would remove the wrong note, or none.
    ASSERT_TRUE(driver->press("remove-note-2"));
    redraw();
    ASSERT_EQ(state().drafts[t.id].size(), 2u);
    EXPECT_TRUE(state().drafts[t.id][1].note.get_if<jobs::CheckNote>());

    ASSERT_TRUE(driver->press("take-back-1"));  // the skipped one, after the looks-right one
    redraw();
    EXPECT_EQ(state().verdicts[t.id].size(), 1u);
    EXPECT_TRUE(state().verdicts[t.id].contains(Thing::result(1)));
    // The remaining verdict isn't a skip, so the label drops its count. The code note is still
    // there to send.
    EXPECT_EQ(label_of("send-draft"), "Send feedback");

    ASSERT_TRUE(driver->press("draft-fold"));
    redraw();
    EXPECT_FALSE(shows("draft-notes"));
    EXPECT_TRUE(shows("send-draft"));
    ASSERT_TRUE(driver->press("draft-fold"));
    redraw();
    EXPECT_TRUE(shows("draft-notes"));

    ASSERT_TRUE(driver->press("discard-draft"));
    redraw();
    EXPECT_FALSE(state().drafts.contains(t.id));
    // Discarding takes the notes; the verdicts stay, and the batch with them.
    EXPECT_TRUE(state().verdicts.contains(t.id));
    EXPECT_FALSE(shows("draft-notes") && state().drafts.contains(t.id));
}

TEST_F(DraftBatch, VerdictsAloneOfferTheMergeOrSayNothingIsToBeSent) {
    auto building = in_stage(TaskStage::Building, "Add a cart");
    auto plan = models::Plan::with_entries("A cart", {models::PlanEntry::detailed_step("Step 1", "Do it")});
    // The building task gets a plan that is approved and has its one step done, which is the state
    // in which the merge is expected below.
    plan.entries[0].step()->status = models::ItemStatus::Done;
    plan.approved_at = now_utc();
    building.plan = plan;
    save(building);
    auto planning = in_stage(TaskStage::Planning, "Add a wish list");
    for (const auto& t : {building, planning}) {
        SCOPED_TRACE(t.title);
        show(t);
        with([&](Board& b, auto& cx) {
            b.verdicts[t.id] = {{Thing::summary(), Verdict::LooksRight}};
            cx.notify();
        });
        redraw();
        // No box, no notes and nothing skipped leave the send without a label, and so without a
        // button. The card itself stays for the verdict, as the fold shows.
        EXPECT_FALSE(shows("send-draft"));
        auto fold = driver->window().bounds_of("draft-fold");
        ASSERT_TRUE(fold);
        if (t.id == building.id) {
            auto merge = driver->window().bounds_of("merge");
            ASSERT_TRUE(merge);
        }
    }
}

TEST_F(DraftBatch, TheFeedbackBoxSendsWithTheBatchAndABlankOneWithoutNotesStaysOpen) {
    auto t = in_stage(TaskStage::Building);
    show(t);
    with([&](Board& b, auto& cx) {
        b.verdicts[t.id] = {{Thing::result(1), Verdict::LooksRight}};
        b.give_feedback(driver->window(), cx);
    });
    redraw();
    EXPECT_TRUE(shows("feedback-editor"));
    // The open box alone is enough for this label: there are no notes and nothing is skipped.
    EXPECT_EQ(label_of("send-draft"), "Send feedback");
    // Verdicts alone don't count as notes: a blank box is refused.
    ASSERT_TRUE(driver->press("send-draft"));
    redraw();
    EXPECT_TRUE(shows("feedback-editor"));
    EXPECT_EQ(sent(t), 0u);

    // No field is named here, so the typing relies on the box having kept the focus through the
    // refused press.
    ASSERT_TRUE(driver->type("Make the cart badge round"));
    ASSERT_TRUE(driver->press("send-draft"));
    ASSERT_TRUE(tick_until([&] { return sent(t) == 1; }));
    redraw();
    EXPECT_FALSE(shows("feedback-editor"));
    auto given = engine->store().load_task(project.id, t.id)->feedback[0];
    // Title and description are searched as one text, so the check holds whichever of the two the
    // words were put in.
    bool said = std::ranges::any_of(given.items, [](const models::WorkItem& item) {
        return (item.title + item.description).find("Make the cart badge round") != std::string::npos;
    });
    EXPECT_TRUE(said);
}

TEST_F(DraftBatch, EarlierFeedbackShowsInItsStagesChapterWithItsState) {
    using namespace std::chrono;
    // A fixed time, so that the whole "applied" sentence can be compared, down to the minute and
    // in UTC.
    auto applied = sys_days{year{2024} / 3 / 5} + hours{14} + minutes{7};
    struct Case {
        const char* name;
        TaskStage stage;  // the task's now
        TaskStage given;  // the batch's
        std::optional<Timestamp> applied;
        bool plan_waits;  // a plan waiting for approval in Planning
        const char* state;
        bool shown;  // "Your feedback" in the stage's chapter
    } cases[] = {
        {"given in Planning, still there", TaskStage::Planning, TaskStage::Planning, std::nullopt, false,
         "not applied yet", true},
        {"a plan waits for approval", TaskStage::Planning, TaskStage::Planning, std::nullopt, true,
         "not applied yet", false},
        {"given in Backlog, now planning", TaskStage::Planning, TaskStage::Backlog, std::nullopt, false,
         "not applied (given in Backlog)", false},
        {"applied", TaskStage::Backlog, TaskStage::Backlog, Timestamp(applied), false,
         "applied 2024-03-05 14:07 UTC", true},
        {"none in Building", TaskStage::Building, TaskStage::Building, std::nullopt, false, "not applied yet",
         false},
    };
    // An applied time decides the state first. Without one, a batch given in the task's present
    // stage is "not applied yet", and one from another stage names that stage, as with Backlog for
    // a task now in Planning.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = in_stage(c.stage, c.name);
        // The plan has no approval time, so it is still waiting, and the chapter with the feedback
        // gives way to it.
        if (c.plan_waits)
            t.plan =
                models::Plan::with_entries("A cart", {models::PlanEntry::detailed_step("Step 1", "Do it")});
        t.feedback.push_back(
            models::Feedback{.stage = c.given,
                             .given_at = now_utc(),
                             .applied_at = c.applied,
                             .items = {models::WorkItem::about("Keep it small", std::nullopt)}});
        save(t);
        show(t);
        // This refers into the board's snapshot, so it must not be used after a reload has
        // replaced that snapshot.
        const auto& detail = *state().snapshot->detail;
        ASSERT_EQ(detail.feedback.size(), 1u);
        EXPECT_EQ(detail.feedback[0].state, c.state);
        EXPECT_EQ(shows("feedback-rounds"), c.shown);
        // The rounds are built for the stage the batch was given in, even in the cases where the
        // window doesn't show them, so there it is the chapter that is absent and not the
        // feedback. No case gives feedback in Merging, so that stage has none.
        with([&](Board& b, auto&) {
            EXPECT_TRUE(tolvane_board::board::feedback_rounds(b, detail, c.given));
            EXPECT_FALSE(tolvane_board::board::feedback_rounds(b, detail, TaskStage::Merging));
        });
    }
}

}  // namespace
}  // namespace board_test

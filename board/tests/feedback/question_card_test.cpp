// The question card over a real engine and a temporary data directory: questions asked through the
// engine as agents ask them (plain options, requested settings with a secret, drops), answered by
// pressing the card's elements and typing into its own-words box through the test driver; and the card's
// texts as tables of cases.

#include "feedback/question_card.hpp"

#include <gtest/gtest.h>

#include "board/board_fixture.hpp"
#include "board/feedback_parts.hpp"
#include "marked_words/decision.hpp"
#include "models/job.hpp"
#include "models/setting_change.hpp"
#include "widgets/semantics.hpp"

namespace board_test {
namespace {

namespace models = tolvane::models;
namespace feedback = tolvane_board::task_panel::feedback;
namespace snapshot = tolvane_board::snapshot;
using tolvane_board::ui::Context;

// Fixture for driving the card from outside: a test puts a question on a stored task, draws the
// board, presses elements by their ids and then mostly reads the outcome back from the engine's
// store, so a pass means the answer was saved and not merely drawn.
class QuestionCard : public BoardFixture {
  protected:
    Project project;

    // The base set-up comes first because saving the project needs its engine. Keys are bound
    // before show() opens a window, since the tests send ctrl-enter and enter as key presses.
    void SetUp() override {
        BoardFixture::SetUp();
        tolvane_board::board::bind_keys();
        project = save_project("shop");
    }

    // Runs `f` inside an update of the board, which is where the context that selecting, reloading
    // and building cards need comes from.
    template <class F>
    void with(F f) {
        board->update([&](Board& b, Context<Board>& cx) { f(b, cx); });
    }

    // Puts a task straight into a stage without running the work that would lead there. The
    // history entry is pushed before `stage` is overwritten because it reads the old stage as its
    // starting point; the other way round it would record a move from the new stage to itself.
    Task in_stage(TaskStage stage, std::string title = "Add a cart") {
        auto t = save_task(project, std::move(title));
        t.stage_history.push_back({t.stage, stage, now_utc()});
        t.stage = stage;
        save(t);
        return t;
    }

    // Names the job that asks, with the remaining fields at their defaults. The callers pair the
    // kind with the task's stage: Plan for a Planning task, Build for a Building one.
    models::Job job_of(const Task& t, models::JobKind kind) const {
        return {.project_id = t.project_id, .task_id = t.id, .kind = kind};
    }

    // Loads the task anew on every call, so it sees what the engine saved, not the board's
    // snapshot. The result is dereferenced unchecked: the task must already be in the store.
    Task stored(const Task& t) { return *engine->store().load_task(project.id, t.id); }

    // Opens the board on the task and waits for its detail.
    void show(const Task& t) {
        // Opened once per test, so a test that loops over cases can show a second task in the same
        // window.
        if (!board) open();
        auto& b = state();
        ASSERT_TRUE(tick_until([&] { return b.snapshot.has_value(); }));
        with([&](Board& b, auto& cx) { b.select_task(t.id, cx); });
        // Comparing the id matters when a task was shown before: its detail may still be in the
        // snapshot, and waiting for just any detail would let the test go on with the wrong task.
        ASSERT_TRUE(tick_until([&] { return b.snapshot->detail && b.snapshot->detail->id == t.id; }));
        driver->settle();
    }

    // The window shows only the card of the selected task's first open question, as the build progress
    // panel places it while the task is Building.
    void show_card_alone(const Task& t) {
        // Must come first: the drawing closure below dereferences the snapshot and its detail
        // without a check, and show() returns only once both are there.
        show(t);
        // The closure looks the question up in the current snapshot whenever it draws, so after a
        // reload the card shows new marks and labels without being set up again.
        driver->show([this](tolvane_board::ui::Window&) {
            tolvane_board::semantics::begin_frame();
            auto root = tolvane_board::ui::div().size_full().flex_col().padding(tolvane_board::ui::px(20));
            return board->update([&](Board& b, Context<Board>& cx) -> tolvane_board::ui::AnyElement {
                const auto& detail = *b.snapshot->detail;
                // The first question that is open and unanswered gets the card. `root` is moved
                // from inside the loop, which works only because the return follows at once. When
                // no question is left the window holds just the word "answered", so the card's ids
                // disappear with it.
                for (const auto& q : detail.questions)
                    if (q.open && !q.answer)
                        return std::move(root).child(tolvane_board::board::question_card(b, detail, q, cx));
                return std::move(root).child(tolvane_board::ui::text("answered"));
            });
        });
    }

    // Reloads and redraws until `done` holds of the stored task.
    template <class F>
    bool reload_until(const Task& t, F done) {
        // One turn reloads the board, lets pending work run and redraws before asking `done`.
        // Besides `done`, a detail must be loaded and no action may be busy, so the next press
        // doesn't fall into one still running.
        return tick_until([&] {
            with([](Board& b, auto& cx) { b.reload(cx); });
            tick();
            driver->window().refresh();
            driver->settle();
            return done(stored(t)) && state().snapshot->detail && !state().busy.has_value();
        });
    }

    // Reads the label of an element that can be pressed. An element that is drawn but inactive has
    // no node and gives nullopt, so a missing label does not mean that nothing is on the screen;
    // shows() tells that.
    std::optional<std::string> label_of(std::string_view id) {
        auto node = driver->node(id);
        if (!node) return std::nullopt;
        return node->label;
    }
    // True for whatever has a box in the window, pressable or not. Checked together with a missing
    // node, it proves that an element is drawn but inactive.
    bool shows(std::string_view id) { return driver->window().bounds_of(id).has_value(); }
};

// ---- A question with options ----

TEST_F(QuestionCard, AnOptionPressedAnswersTheQuestionAndTheCardBecomesItsSettledLine) {
    auto t = in_stage(TaskStage::Planning);
    ASSERT_TRUE(engine->ask_question(job_of(t, models::JobKind::Plan), "Which store **keeps** the cart?",
                                     {models::DecisionOption::make("Postgres", "Runs as a service"),
                                      models::DecisionOption::make("SQLite", "")},
                                     2, now_utc()));
    show(t);
    // Option ids count from 1 in the order asked, and so does `chosen` in the stored question:
    // pressing question-option-2 stores 2 and the label "SQLite".
    EXPECT_EQ(label_of("question-option-1"), "Postgres");
    EXPECT_EQ(label_of("question-option-2"), "SQLite");
    EXPECT_EQ(label_of("question-other"), "Other…");

    ASSERT_TRUE(driver->press("question-option-2"));
    ASSERT_TRUE(reload_until(t, [](const Task& s) { return s.questions[0].answer.has_value(); }));
    EXPECT_EQ(stored(t).questions[0].answer, "SQLite");
    EXPECT_EQ(stored(t).questions[0].chosen, 2u);
    // A second wait, on the window this time: the answer can be in the store before the card has
    // been redrawn without its options. The stored task is ignored here.
    ASSERT_TRUE(reload_until(t, [&](const Task&) { return !shows("question-option-1"); }));
    EXPECT_FALSE(driver->node("question-other"));
}

TEST_F(QuestionCard, OwnWordsAreWrittenInTheCardAndSentWithTheSubmitKey) {
    auto t = in_stage(TaskStage::Planning);
    ASSERT_TRUE(engine->ask_question(
        job_of(t, models::JobKind::Plan), "Which store keeps the cart?",
        {models::DecisionOption::make("Postgres", ""), models::DecisionOption::make("SQLite", "")},
        std::nullopt, now_utc()));
    show(t);
    ASSERT_TRUE(driver->press("question-other"));
    driver->settle();
    // While the user writes, the box stands where "Other…" was and no option takes a press.
    EXPECT_TRUE(shows("question-other"));
    EXPECT_FALSE(driver->node("question-other"));
    EXPECT_FALSE(driver->node("question-option-1"));
    EXPECT_TRUE(shows("question-option-1"));
    ASSERT_TRUE(driver->type("Keep it in memory for now"));
    // Sends the text that the box received from type(); no element is pressed for it.
    ASSERT_TRUE(driver->key("ctrl-enter"));
    ASSERT_TRUE(reload_until(t, [](const Task& s) { return s.questions[0].answer.has_value(); }));
    EXPECT_EQ(stored(t).questions[0].answer, "Keep it in memory for now");
    // An empty `chosen` is what tells own words from a picked option, since `answer` holds plain
    // text in both cases.
    EXPECT_FALSE(stored(t).questions[0].chosen.has_value());
}

// The state of writing an answer belongs to one task. If the card matched it by the question
// alone, a box opened on one task would also replace "Other…" on another task that asks the same
// thing.
TEST_F(QuestionCard, AnAnswerWrittenForAnotherTaskLeavesThisCardAsItWas) {
    auto t = in_stage(TaskStage::Planning);
    ASSERT_TRUE(engine->ask_question(
        job_of(t, models::JobKind::Plan), "Which store?",
        {models::DecisionOption::make("Postgres", ""), models::DecisionOption::make("SQLite", "")},
        std::nullopt, now_utc()));
    show(t);
    ASSERT_TRUE(driver->press("question-other"));
    driver->settle();
    // Makes sure the box really is open before the card is drawn for the other task; without it
    // the checks below would pass even if the press had done nothing.
    ASSERT_TRUE(std::holds_alternative<tolvane_board::board::editing::Answer>(*state().editing));
    // The same question on another task: its card keeps its rows and its "Other…".
    driver->show([this](tolvane_board::ui::Window&) {
        tolvane_board::semantics::begin_frame();
        return board->update([](Board& b, Context<Board>& cx) -> tolvane_board::ui::AnyElement {
            // Copied by value so that the board's snapshot stays as it was. Only the id changes,
            // which leaves the task as the sole difference between the two cards.
            auto other = *b.snapshot->detail;
            other.id = TaskId::make();
            return tolvane_board::ui::div().size_full().flex_col().child(
                tolvane_board::board::question_card(b, other, other.questions[0], cx));
        });
    });
    EXPECT_EQ(label_of("question-other"), "Other…");
    EXPECT_EQ(label_of("question-option-1"), "Postgres");
}

TEST_F(QuestionCard, AnAnsweredQuestionShowsAndAQuestionOfAnotherStageDoesNot) {
    auto t = in_stage(TaskStage::Planning);
    ASSERT_TRUE(engine->ask_question(
        job_of(t, models::JobKind::Plan), "Which store?",
        {models::DecisionOption::make("Postgres", ""), models::DecisionOption::make("SQLite", "")},
        std::nullopt, now_utc()));
    // Options are numbered from 1 here too, so this picks "Postgres".
    ASSERT_TRUE(engine->choose_answer(project.id, t.id, 1, now_utc()));
    show(t);
    const auto& detail = *state().snapshot->detail;
    ASSERT_EQ(detail.questions.size(), 1u);
    // A copy of the answered question, altered step by step to get the other cases. Without an
    // answer it gives nothing while not open, a card in the Plan chapter once open, and nothing in
    // the Build chapter even then.
    snapshot::QuestionView open = detail.questions[0];
    open.answer.reset();
    open.open = false;
    with([&](Board& b, auto& cx) {
        using snapshot::Chapter;
        EXPECT_TRUE(
            tolvane_board::board::asked(b, detail.questions[0], Chapter::Plan, detail, cx).has_value());
        // Not the task's open question: nothing.
        EXPECT_FALSE(tolvane_board::board::asked(b, open, Chapter::Plan, detail, cx).has_value());
        open.open = true;
        EXPECT_TRUE(tolvane_board::board::asked(b, open, Chapter::Plan, detail, cx).has_value());
        // The Building chapter leaves an open question to the progress panel.
        EXPECT_FALSE(tolvane_board::board::asked(b, open, Chapter::Build, detail, cx).has_value());
    });
    EXPECT_FALSE(driver->node("question-option-1"));
}

// ---- Requested settings ----

models::RequestedSetting host(std::string name) {
    // Gives only the change itself. Nothing sets a mark, and the tests rely on requested settings
    // starting out unmarked.
    return {.change = {models::SettingChange::Host{std::move(name), true}}};
}
// A request for a secret carries its name but no value. The value is typed into the card later and
// kept in the task's held secrets, apart from the question.
models::RequestedSetting secret(std::string name) {
    return {.change = {models::SettingChange::Secret{std::move(name), false}}};
}

// Follows three requested settings to the end: the first is marked by a press, the second by
// giving its value, the third is left alone. The button's count goes from 1 to 2, and applying
// leaves exactly two entries in the task's overlay.
TEST_F(QuestionCard, RequestedSettingsAreMarkedGivenAndAppliedThroughTheCard) {
    auto t = in_stage(TaskStage::Building);
    ASSERT_TRUE(engine->ask_for_settings(job_of(t, models::JobKind::Build), "the tests call the API",
                                         {host("api.test"), secret("API_KEY"), host("cdn.test")}, now_utc()));
    show_card_alone(t);
    // A question about settings offers no option rows and no "Other…", whatever options it carries.
    EXPECT_FALSE(shows("question-option-1"));
    EXPECT_FALSE(shows("question-other"));
    // None marked: "Apply 0" is drawn but takes no press.
    EXPECT_TRUE(shows("apply-requested"));
    EXPECT_FALSE(driver->node("apply-requested"));
    EXPECT_EQ(label_of("leave-out-requested"), "Leave them out");
    // A secret without its value can't be marked; its value is given in the row.
    EXPECT_EQ(label_of("mark-requested-1"), "Make this change");
    EXPECT_FALSE(driver->node("mark-requested-2"));
    EXPECT_TRUE(shows("mark-requested-2"));
    EXPECT_EQ(label_of("secret-true-2"), "Give its value");

    ASSERT_TRUE(driver->press("mark-requested-1"));
    // The ids count from 1 and the stored settings from 0, so mark-requested-1 is settings[0] and
    // secret-true-2 is settings[1].
    ASSERT_TRUE(reload_until(t, [](const Task& s) { return s.questions[0].settings[0].marked; }));
    EXPECT_EQ(label_of("mark-requested-1"), "Leave this change out");
    EXPECT_EQ(label_of("apply-requested"), "Apply 1");

    ASSERT_TRUE(driver->press("secret-true-2"));
    driver->settle();
    EXPECT_FALSE(shows("secret-true-2")) << "the value's input stands in its place";
    ASSERT_TRUE(driver->type("k-123"));
    ASSERT_TRUE(driver->key("enter"));
    // No press on mark-requested-2 was needed: entering the value marks the setting as well.
    ASSERT_TRUE(reload_until(t, [](const Task& s) { return s.questions[0].settings[1].marked; }));
    EXPECT_EQ(engine->store().load_held_secrets(project.id, t.id)->values.at("API_KEY"), "k-123");
    EXPECT_EQ(label_of("secret-true-2"), "Change its value");
    // Marked once its value is held, it can be unmarked again.
    EXPECT_EQ(label_of("mark-requested-2"), "Leave this change out");
    EXPECT_EQ(label_of("apply-requested"), "Apply 2");

    ASSERT_TRUE(driver->press("apply-requested"));
    ASSERT_TRUE(reload_until(t, [](const Task& s) { return s.questions[0].answer.has_value(); }));
    auto done = stored(t);
    // Applying counts as choosing option 1 of the question, although the card shows no option
    // rows.
    EXPECT_EQ(done.questions[0].chosen, 1u);
    EXPECT_EQ(done.overlay.size(), 2u);
}

TEST_F(QuestionCard, NothingMarkedStillLeavesThemOutAndAttachingIsOffered) {
    auto t = in_stage(TaskStage::Building);
    ASSERT_TRUE(engine->ask_for_settings(job_of(t, models::JobKind::Build), "the tests call the API",
                                         {host("api.test"), host("cdn.test"), host("img.test")}, now_utc()));
    show_card_alone(t);
    // Pressing the inactive "Apply 0" does nothing.
    auto box = driver->window().bounds_of("apply-requested");
    ASSERT_TRUE(box);
    // Clicks the middle of the drawn box because the inactive button has no node that press()
    // could find by id.
    driver->click(box->center());
    // A started action would show as busy, so an empty value means the click set nothing going.
    EXPECT_FALSE(state().busy.has_value());
    EXPECT_EQ(label_of("attach-to-answer"), "Attach files to the answer");

    ASSERT_TRUE(driver->press("leave-out-requested"));
    ASSERT_TRUE(reload_until(t, [](const Task& s) { return s.questions[0].answer.has_value(); }));
    // The button's label becomes the answer's text, and no setting reaches the overlay.
    EXPECT_EQ(stored(t).questions[0].answer, "Leave them out");
    EXPECT_TRUE(stored(t).overlay.empty());
}

// ---- Drops ----

TEST_F(QuestionCard, ARequestToDropSettingsIsAnsweredByKeepingOrDropping) {
    // `option` is the number expected in `chosen`. It follows the order in which the question
    // lists its options, dropping first and keeping second, whichever of the two buttons is
    // pressed.
    struct Case {
        std::vector<models::SettingDrop> drops;
        const char* press;
        std::uint64_t option;
        const char* drop;
        const char* keep;
    } cases[] = {
        {{{1, "the mock covers it"}}, "keep-settings", 2, "Drop it", "Keep it: apply it"},
        {{{1, "not needed"}, {2, "done another way"}},
         "drop-settings",
         1,
         "Drop them",
         "Keep them: apply them"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drop);
        auto t = in_stage(TaskStage::Building);
        // Written onto the task directly instead of being asked through the engine, so the option
        // labels must be the very texts the card is expected to show. Each case gets a task of its
        // own, which is why questions[0] is always the question of that case.
        t.questions.push_back(models::AgentQuestion{
            .stage = TaskStage::Building,
            .question = "May I drop them?",
            .options = {models::DecisionOption::make(c.drop, ""), models::DecisionOption::make(c.keep, "")},
            .asked_at = now_utc(),
            .drops = c.drops});
        save(t);
        show_card_alone(t);
        EXPECT_EQ(label_of("drop-settings"), c.drop);
        EXPECT_EQ(label_of("keep-settings"), c.keep);
        EXPECT_FALSE(shows("question-option-1"));
        ASSERT_TRUE(driver->press(c.press));
        ASSERT_TRUE(reload_until(t, [](const Task& s) { return s.questions[0].answer.has_value(); }));
        EXPECT_EQ(stored(t).questions[0].chosen, c.option);
    }
}

// ---- Texts ----

TEST(QuestionCardTexts, DropsSecretsAttachmentsAndSettledLines) {
    // The wording depends only on whether the count is one: 2 and 3 give the same plural texts.
    struct Drop {
        std::uint64_t count;
        feedback::DropTexts texts;
    } drops[] = {
        {1, {"Drop it", "Keep it: apply it", "You set it to apply; merging waits for your answer"}},
        {2, {"Drop them", "Keep them: apply them", "You set them to apply; merging waits for your answer"}},
        {3, {"Drop them", "Keep them: apply them", "You set them to apply; merging waits for your answer"}},
    };
    for (const auto& c : drops) {
        auto got = feedback::drop_texts(c.count);
        EXPECT_EQ(got.drop, c.texts.drop);
        EXPECT_EQ(got.keep, c.texts.keep);
        EXPECT_EQ(got.note, c.texts.note);
    }

    // One leading "Secret " is taken off, with its space, and only once: "Secret Secret X" becomes
    // "Secret X". A bare "Secret" and "Secretive KEY" lack that exact start and stay whole.
    struct Name {
        const char* title;
        const char* name;
    } names[] = {{"Secret API_KEY", "API_KEY"},
                 {"API_KEY", "API_KEY"},
                 {"Secret", "Secret"},
                 {"Secretive KEY", "Secretive KEY"},
                 {"Secret Secret X", "Secret X"}};
    for (const auto& c : names) EXPECT_EQ(feedback::secret_name(c.title), c.name) << c.title;

    snapshot::TaskDetail detail;
    snapshot::QuestionView q;
    q.question = "Which log?";
    EXPECT_FALSE(feedback::attached_with(detail, q));
    // An attachment is tied to a question by the question's text. The file without one and the
    // file of another question are left out, and the two matches keep the order they have in the
    // list.
    detail.attachments = {{"spec.pdf", "1 KB", std::nullopt},
                          {"run.log", "2 KB", "Which log?"},
                          {"other.txt", "1 KB", "Another question"},
                          {"dump.sql", "9 KB", "Which log?"}};
    EXPECT_EQ(feedback::attached_with(detail, q), "With it: run.log, dump.sql");

    struct Settled {
        const char* label;
        const char* trimmed;
    } settled[] = {{"Which store??", "Which store"},
                   {"Which store?", "Which store"},
                   {"Keep it", "Keep it"},
                   {"?", ""},
                   {"Is it? Really", "Is it? Really"}};
    for (const auto& c : settled)
        EXPECT_EQ(tolvane_board::marked_words::without_question_marks(c.label), c.trimmed) << c.label;
}

}  // namespace
}  // namespace board_test

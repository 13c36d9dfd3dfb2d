// Committing the board's forms on a real engine: what each form sends, and the forms that stay open as
// typed with the form data's or the commit's own message.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "editing/editing.hpp"
#include "editing_fixture.hpp"
#include "engine/notes.hpp"

namespace board_test {
namespace {

namespace editing = tolvane_board::board::editing;
namespace m = tolvane::models;
using ::testing::ElementsAre;
using Ctx = tolvane_board::ui::Context<Board>;

// Each test gets a fresh fixture object, so `shop` and `task` never carry over from one test to
// the next. The helpers read both fields, so a test has to fill them before it calls `shown()` or
// `stored_entries()`. They are the test's own copies: a commit changes what the engine has stored,
// not these, which is why results are checked by loading the project or task again.
class Commits : public EditingFixture {
  protected:
    Project shop;
    Task task;

    // A project with one task in Planning whose plan has `steps` steps "s1"… and the task shown.
    Board& planning(std::size_t steps, std::vector<m::ProposedSetting> changes = {}) {
        shop = save_project("shop");
        task = save_task(shop, "Add a cart");
        task.stage = TaskStage::Planning;
        std::vector<m::PlanEntry> entries;
        // Names count from 1 while positions count from 0, so with three steps "s2" sits at index
        // 1. Tests that pass an index rely on this offset.
        for (std::size_t i = 1; i <= steps; ++i)
            entries.push_back(m::PlanEntry::detailed_step("s" + std::to_string(i), "d" + std::to_string(i)));
        task.plan = m::Plan::with_entries("the approach", std::move(entries));
        task.plan->setting_changes = std::move(changes);
        save(task);
        return shown();
    }
    // Needs `task` to be saved already, since it is selected by id. It waits until the snapshot
    // carries a detail, because tests go on to open forms and edit the plan of the task on show.
    Board& shown() {
        auto& b = ready();
        with_board([&](Board& b, Ctx& cx) { b.select_task(task.id, cx); });
        EXPECT_TRUE(tick_until([&] { return b.snapshot && b.snapshot->detail; }));
        return b;
    }
    // The stored plan's entry texts, in order.
    std::vector<std::string> stored_entries() {
        // Reads the engine's store, not the board's snapshot, so a test sees what was really
        // saved. The task must have a plan, as it is dereferenced unchecked.
        std::vector<std::string> out;
        auto t = engine->store().load_task(shop.id, task.id);
        for (const auto& e : t->plan->entries) out.push_back(e.text());
        return out;
    }
    // Runs `f` on the board, lets its work finish and the snapshot reload.
    void act(std::function<void(Board&, Ctx&)> f) {
        // `f` runs before any settling, so an expectation placed inside it right after
        // `commit_editing` still sees the busy label. After `act` returns the label is normally
        // gone. The result of `tick_until` is dropped: a label that stays set does not fail the
        // test here.
        with_board([&](Board& b, Ctx& cx) { f(b, cx); });
        driver->settle();
        tick_until([&] { return !state().busy; });
        tick();
    }
};

// Table of refusals, all played on one board and one task. No case closes its form, so each one
// opens over the form the case before left behind, and the store is checked once at the end for
// everything.
TEST_F(Commits, FormsTheFormDataRefusesStayAsTypedWithItsMessage) {
    shop = save_project("shop");
    task = save_task(shop, "Add a cart");
    auto& b = shown();
    struct Case {
        const char* name;
        std::function<void(Board&, Ctx&)> open;
        std::function<std::vector<editing::Input>(editing::Editing&)> inputs;
        std::vector<std::string> typed;
        std::string message;
    } cases[] = {
        {"check without a name",
         [&](Board& b, Ctx& cx) { b.start_check_form(std::nullopt, true, window(), cx); },
         [](editing::Editing& e) {
             // The fields are listed in the same order as the case's `typed` texts, because the
             // loop below pairs them by index.
             auto& f = std::get<editing::Check>(e);
             return std::vector{f.name, f.command};
         },
         {"  ", "make test"},
         "the check needs a name"},
        {"check with an open quote",
         [&](Board& b, Ctx& cx) { b.start_check_form(std::nullopt, false, window(), cx); },
         [](editing::Editing& e) {
             // An open quote is refused while the command is split into words, so this form fails
             // even though both of its fields are filled in.
             auto& f = std::get<editing::Check>(e);
             return std::vector{f.name, f.command};
         },
         {"tests", "make 'test"},
         "a quote in the command isn't closed"},
        {"server without a command",
         [&](Board& b, Ctx& cx) { b.start_server_form(std::nullopt, window(), cx); },
         [](editing::Editing& e) {
             auto& f = std::get<editing::Server>(e);
             return std::vector{f.name, f.command};
         },
         {"web", " "},
         "give the command that runs the server"},
        {"check timeout of zero",
         [&](Board& b, Ctx& cx) { b.edit_setting({editing::Setting::Kind::CheckTimeout}, "", window(), cx); },
         [](editing::Editing& e) { return std::vector{std::get<editing::SettingField>(e).input}; },
         {"0"},
         "the check timeout is a number of minutes"},
        {"blank answer",
         [&](Board& b, Ctx& cx) { b.answer(shop.id, task.id, window(), cx); },
         [](editing::Editing& e) { return std::vector{std::get<editing::Answer>(e).input}; },
         {" \n "},
         "write an answer first"},
        {"blank other words",
         [&](Board& b, Ctx& cx) { b.decide_otherwise(1, window(), cx); },
         [](editing::Editing& e) { return std::vector{std::get<editing::DecideOtherwise>(e).input}; },
         {"  "},
         "say what the agent should do instead"},
        {"blank feedback without notes",
         [&](Board& b, Ctx& cx) { b.give_feedback(window(), cx); },
         [](editing::Editing& e) { return std::vector{std::get<editing::Feedback>(e).input}; },
         {" "},
         "write some feedback first"},
        {"empty secret",
         [&](Board& b, Ctx& cx) { b.give_secret("STRIPE_KEY", 1, false, window(), cx); },
         [](editing::Editing& e) { return std::vector{std::get<editing::Secret>(e).input}; },
         {""},
         "give the secret's value"},
    };
    // Every case takes the same path: open, type, commit, then check that the same form is still
    // there with the same texts and that the newest message is the expected one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        with_board([&](Board& b, Ctx& cx) { c.open(b, cx); });
        ASSERT_TRUE(b.editing);
        // The inputs are copies, yet typing into them reaches the form: a copy stands for the same
        // field. That also lets the texts be read back after the commit.
        auto inputs = c.inputs(*b.editing);
        // The variant's index tells which kind of form is open. Comparing it after the commit
        // catches a form that was swapped for another kind, which a check for "some form is open"
        // would miss.
        auto kind = b.editing->index();
        for (std::size_t i = 0; i < c.typed.size(); ++i) set_text(inputs[i], c.typed[i]);
        with_board([](Board& b, Ctx& cx) { b.commit_editing(cx); });
        driver->settle();
        ASSERT_TRUE(b.editing) << "the form stays open";
        EXPECT_EQ(b.editing->index(), kind);
        for (std::size_t i = 0; i < c.typed.size(); ++i) EXPECT_EQ(text(inputs[i]), c.typed[i]);
        ASSERT_FALSE(told().empty());
        // Messages pile up over the cases, so only the last one belongs to this case.
        EXPECT_EQ(told().back(), c.message);
        // A refused form must not leave a busy label behind.
        EXPECT_FALSE(b.busy.has_value());
    }
    // The check and server forms that were refused must not have left half an entry in the project
    // or the task.
    auto stored = engine->store().load_project(shop.id);
    EXPECT_TRUE(stored->default_checks.empty());
    EXPECT_TRUE(stored->servers.empty());
    EXPECT_TRUE(engine->store().load_task(shop.id, task.id)->checks.empty());
}

// Follows accepted forms into the stored project: add and then edit for checks and servers, then
// single settings. After each edit the list must still have one entry, which shows that the old
// one was replaced and not joined by a second.
TEST_F(Commits, ChecksServersAndSettingsReachTheProject) {
    shop = save_project("shop");
    task = save_task(shop, "Add a cart");
    auto& b = shown();
    auto type = [&](const editing::Input& input, std::string value) { set_text(input, std::move(value)); };

    // A new project check, then the same check edited under a new name.
    act([&](Board& b, Ctx& cx) { b.start_check_form(std::nullopt, true, window(), cx); });
    // `std::get` throws if a different kind of form is open, so these lines also check that the
    // right form came up.
    type(std::get<editing::Check>(*b.editing).name, "tests");
    type(std::get<editing::Check>(*b.editing).command, "make 'unit tests'");
    act([](Board& b, Ctx& cx) {
        b.commit_editing(cx);
        EXPECT_EQ(b.busy, "Adding the check…");
    });
    auto project = engine->store().load_project(shop.id);
    ASSERT_EQ(project->default_checks.size(), 1u);
    EXPECT_EQ(project->default_checks[0].name, "tests");
    const auto* run = project->default_checks[0].kind.get_if<m::CommandCheck>();
    ASSERT_TRUE(run);
    // The typed line is split as a shell would split it: "make 'unit tests'" becomes the command
    // "make" and one argument, "unit tests", with the quotes gone.
    EXPECT_EQ(run->command, "make");
    EXPECT_THAT(run->args, ElementsAre("unit tests"));

    act([&](Board& b, Ctx& cx) { b.start_check_form(project->default_checks[0], true, window(), cx); });
    // The form joins the stored command and arguments back into one line and has to put the quotes
    // back. Without them, saving the form untouched would turn one argument into two.
    EXPECT_EQ(text(std::get<editing::Check>(*b.editing).command), "make 'unit tests'");
    type(std::get<editing::Check>(*b.editing).name, "unit");
    act([](Board& b, Ctx& cx) {
        b.commit_editing(cx);
        EXPECT_EQ(b.busy, "Saving the check…");
    });
    // `project` is a loaded copy, so it has to be loaded again after each commit to show the
    // change.
    project = engine->store().load_project(shop.id);
    ASSERT_EQ(project->default_checks.size(), 1u);
    EXPECT_EQ(project->default_checks[0].name, "unit");

    // A task's own file rule.
    act([&](Board& b, Ctx& cx) { b.start_check_form(std::nullopt, false, window(), cx); });
    // This reference points into the open form. Changing the check's kind keeps the form in place,
    // so it stays usable until the commit; it must not be used once the form has closed.
    auto& rule = std::get<editing::Check>(*b.editing);
    EXPECT_EQ(rule.command.read().placeholder, "cargo test");
    act([](Board& b, Ctx& cx) { b.set_check_kind(editing::CheckFormKind::file(), cx); });
    EXPECT_EQ(rule.command.read().placeholder, "src/**/*.rs");
    type(rule.name, "sources");
    type(rule.command, "src/**/*.cpp");
    act([](Board& b, Ctx& cx) { b.commit_editing(cx); });
    // The form was opened with `false`, so the check lands on the task; the two opened with `true`
    // above went to the project's default checks.
    auto stored = engine->store().load_task(shop.id, task.id);
    ASSERT_EQ(stored->checks.size(), 1u);
    ASSERT_TRUE(stored->checks[0].kind.get_if<m::FileCheck>());
    EXPECT_EQ(stored->checks[0].kind.get_if<m::FileCheck>()->pattern, "src/**/*.cpp");

    // A server, then the same one edited.
    act([&](Board& b, Ctx& cx) { b.start_server_form(std::nullopt, window(), cx); });
    act([](Board& b, Ctx& cx) { b.set_ready_kind(editing::ReadyKind::Output, cx); });
    EXPECT_EQ(std::get<editing::Server>(*b.editing).ready_text.read().placeholder,
              "Text its output says when it's ready");
    // Back to Path before the commit, so the server is saved without any ready text having been
    // typed.
    act([](Board& b, Ctx& cx) { b.set_ready_kind(editing::ReadyKind::Path, cx); });
    type(std::get<editing::Server>(*b.editing).name, "web");
    type(std::get<editing::Server>(*b.editing).command, "npm run dev");
    act([](Board& b, Ctx& cx) {
        b.commit_editing(cx);
        EXPECT_EQ(b.busy, "Saving the server…");
    });
    project = engine->store().load_project(shop.id);
    ASSERT_EQ(project->servers.size(), 1u);
    EXPECT_EQ(project->servers[0].name, "web");
    ASSERT_TRUE(b.snapshot);
    // The setting is built by hand with the stored server's name, "web". The commit then changes
    // that server, and the count below stays at 1.
    act([&](Board& b, Ctx& cx) {
        b.start_server_form(
            tolvane_board::snapshot::ServerSetting{
                .name = "web", .summary = {}, .command = "npm run dev", .ready = {}, .ports = {}},
            window(), cx);
    });
    type(std::get<editing::Server>(*b.editing).command, "npm start");
    act([](Board& b, Ctx& cx) { b.commit_editing(cx); });
    project = engine->store().load_project(shop.id);
    ASSERT_EQ(project->servers.size(), 1u);
    EXPECT_EQ(project->servers[0].command, "npm");
    EXPECT_THAT(project->servers[0].args, ElementsAre("start"));

    // Settings: the setup command, an option, and an empty list field that saves nothing.
    act([&](Board& b, Ctx& cx) { b.edit_setting({editing::Setting::Kind::Setup}, "", window(), cx); });
    type(std::get<editing::SettingField>(*b.editing).input, "bundle install");
    act([](Board& b, Ctx& cx) {
        b.commit_editing(cx);
        EXPECT_EQ(b.busy, "Saving the setup command…");
    });
    act([&](Board& b, Ctx& cx) { b.edit_setting({editing::Setting::Kind::CheckTimeout}, "", window(), cx); });
    type(std::get<editing::SettingField>(*b.editing).input, "+5");
    act([](Board& b, Ctx& cx) {
        b.commit_editing(cx);
        EXPECT_EQ(b.busy, "Saving the settings…");
    });
    act([&](Board& b, Ctx& cx) { b.edit_setting({editing::Setting::Kind::AllowCommand}, "", window(), cx); });
    // Empty means different things in different forms: an empty list field closes quietly with no
    // save and no message, while a blank answer or check name is refused and keeps its form open.
    act([](Board& b, Ctx& cx) {
        b.commit_editing(cx);
        EXPECT_FALSE(b.busy.has_value()) << "nothing to save";
        EXPECT_FALSE(b.editing.has_value());
    });
    project = engine->store().load_project(shop.id);
    ASSERT_TRUE(project->setup);
    EXPECT_EQ(project->setup->command, "bundle");
    // The field takes minutes and accepts a leading plus sign: "+5" is stored as 5 × 60 = 300
    // seconds.
    EXPECT_EQ(project->check_timeout, m::Duration::from_secs(300));
    // The streamed part runs only when the expectation fails, that is, when there is a message. So
    // `back()` is never called on an empty list.
    EXPECT_TRUE(told().empty()) << told().back();
}

// Starts from `ready()` instead of `shown()`, so that no task has been selected by the test when
// the answer form is asked for.
TEST_F(Commits, AnswersGoToTheQuestionAsTyped) {
    shop = save_project("shop");
    task = save_task(shop, "Add a cart");
    task.stage = TaskStage::Building;
    task.questions.push_back(m::AgentQuestion{.stage = TaskStage::Building, .question = "Which port?"});
    save(task);
    auto& b = ready();
    // Answering a task that isn't shown shows it first.
    act([&](Board& b, Ctx& cx) { b.answer(shop.id, task.id, window(), cx); });
    EXPECT_EQ(b.selected_task, task.id);
    auto input = std::get<editing::Answer>(*b.editing).input;
    EXPECT_EQ(input.read().placeholder, "Your answer");
    set_text(input, "  8080, the usual");
    act([](Board& b, Ctx& cx) { b.commit_editing(cx); });
    EXPECT_FALSE(b.editing.has_value());
    auto stored = engine->store().load_task(shop.id, task.id);
    ASSERT_TRUE(stored->questions[0].answer);
    // Only the words are pinned down. Whether the two leading spaces are kept or trimmed is left
    // open by `HasSubstr`.
    EXPECT_THAT(*stored->questions[0].answer, ::testing::HasSubstr("8080, the usual"));

    // A second answer finds no open question: the engine's sentence is told.
    act([&](Board& b, Ctx& cx) { b.answer(shop.id, task.id, window(), cx); });
    // The text isn't blank, so it passes the form's own check and the refusal comes from the
    // engine, where the only question already has its answer.
    set_text(std::get<editing::Answer>(*b.editing).input, "again");
    act([](Board& b, Ctx& cx) { b.commit_editing(cx); });
    ASSERT_FALSE(told().empty());
    EXPECT_THAT(told().back(), ::testing::HasSubstr("has no question waiting for an answer"));
}

TEST_F(Commits, ASecretIsHeldAndItsChangeMarkedWithoutTellingTheValue) {
    m::ProposedSetting secret{.change = {m::SettingChange::Secret{"STRIPE_KEY"}}, .reason = "payments"};
    auto& b = planning(1, {secret});
    act([&](Board& b, Ctx& cx) { b.give_secret("STRIPE_KEY", 1, false, window(), cx); });
    auto input = std::get<editing::Secret>(*b.editing).input;
    EXPECT_EQ(input.read().placeholder, "STRIPE_KEY's value");
    // Only white space is still a value.
    set_text(input, " ");
    act([](Board& b, Ctx& cx) { b.commit_editing(cx); });
    EXPECT_FALSE(b.editing.has_value());
    auto held = engine->store().load_held_secrets(shop.id, task.id);
    ASSERT_TRUE(held);
    // The value is compared whole and must come back untrimmed. This differs from the plan's
    // texts, where surrounding spaces are cut off, and from the other forms, where a lone space
    // counts as blank.
    EXPECT_EQ(held->values.at("STRIPE_KEY"), " ");
    auto stored = engine->store().load_task(shop.id, task.id);
    EXPECT_TRUE(stored->plan->setting_changes[0].marked);
    EXPECT_TRUE(told().empty()) << told().back();

    // A refused name tells the engine's sentence, never the value.
    act([&](Board& b, Ctx& cx) { b.give_secret("not a name", 1, false, window(), cx); });
    set_text(std::get<editing::Secret>(*b.editing).input, "sk_live_hunter2");
    act([](Board& b, Ctx& cx) { b.commit_editing(cx); });
    // Without this the loop below would pass on an empty list and prove nothing.
    ASSERT_FALSE(told().empty());
    for (const auto& said : told()) EXPECT_EQ(said.find("hunter2"), std::string::npos) << said;
}

// Walks one plan through its text edits in sequence, each step building on the entries the last
// one stored. Surrounding spaces are trimmed from both the summary and the entry titles.
TEST_F(Commits, PlanSummaryAndEntryEdits) {
    auto& b = planning(3);
    act([&](Board& b, Ctx& cx) { b.edit_plan_summary(window(), cx); });
    set_text(std::get<editing::PlanSummary>(*b.editing).input, "  a better approach ");
    act([](Board& b, Ctx& cx) {
        b.commit_editing(cx);
        EXPECT_EQ(b.busy, "Saving the plan…");
    });
    EXPECT_EQ(engine->store().load_task(shop.id, task.id)->plan->summary, "a better approach");

    // Editing step 2, then clearing step 1's title removes it.
    act([&](Board& b, Ctx& cx) { b.edit_entry(1, editing::EntryKind::Step, window(), cx); });
    auto& step = std::get<editing::Entry>(*b.editing);
    EXPECT_EQ(text(step.text), "s2");
    EXPECT_EQ(text(*step.details), "d2");
    set_text(step.text, " s2, renamed ");
    act([](Board& b, Ctx& cx) { b.commit_editing(cx); });
    EXPECT_THAT(stored_entries(), ElementsAre("s1", "s2, renamed", "s3"));
    act([&](Board& b, Ctx& cx) { b.edit_entry(0, editing::EntryKind::Step, window(), cx); });
    // A blank title on an existing entry means removal. On a new entry, as further down, it only
    // closes the editor.
    set_text(std::get<editing::Entry>(*b.editing).text, "  ");
    act([](Board& b, Ctx& cx) { b.commit_editing(cx); });
    EXPECT_THAT(stored_entries(), ElementsAre("s2, renamed", "s3"));

    // A new step is appended and leaves an empty step editor open; an empty new one only closes it.
    act([&](Board& b, Ctx& cx) { b.edit_entry(std::nullopt, editing::EntryKind::Step, window(), cx); });
    set_text(std::get<editing::Entry>(*b.editing).text, "s4");
    act([](Board& b, Ctx& cx) { b.commit_editing(cx); });
    EXPECT_THAT(stored_entries(), ElementsAre("s2, renamed", "s3", "s4"));
    ASSERT_TRUE(b.editing && std::holds_alternative<editing::Entry>(*b.editing));
    const auto& next = std::get<editing::Entry>(*b.editing);
    // No position means that the next commit appends another step, so several steps can be typed
    // one after the other.
    EXPECT_FALSE(next.at.has_value());
    EXPECT_EQ(text(next.text), "");
    EXPECT_TRUE(next.text.read().focus_handle.is_focused());
    act([](Board& b, Ctx& cx) { b.commit_editing(cx); });
    EXPECT_FALSE(b.editing.has_value());
    EXPECT_THAT(stored_entries(), ElementsAre("s2, renamed", "s3", "s4"));

    // A heading closes after it is added.
    act([&](Board& b, Ctx& cx) { b.edit_entry(std::nullopt, editing::EntryKind::Heading, window(), cx); });
    // A heading has no details field, while a step's editor has one; code that reads `details` has
    // to check for it first.
    EXPECT_FALSE(std::get<editing::Entry>(*b.editing).details.has_value());
    set_text(std::get<editing::Entry>(*b.editing).text, "Later");
    act([](Board& b, Ctx& cx) { b.commit_editing(cx); });
    EXPECT_FALSE(b.editing.has_value());
    EXPECT_THAT(stored_entries(), ElementsAre("s2, renamed", "s3", "s4", "Later"));
}

TEST_F(Commits, AProposedChangeIsEditedThroughItsFields) {
    m::ProposedSetting about{.change = {m::SettingChange::About{"a shop"}}, .reason = "r", .marked = true};
    m::ProposedSetting host{.change = {m::SettingChange::Host{"api.example.com", true}}, .reason = "r"};
    auto& b = planning(1, {about, host});
    act([&](Board& b, Ctx& cx) { b.edit_setting_change(1, host.change, window(), cx); });
    EXPECT_FALSE(b.editing.has_value()) << "a host change has no texts to edit";
    act([&](Board& b, Ctx& cx) { b.edit_setting_change(0, about.change, window(), cx); });
    auto& form = std::get<editing::SettingChange>(*b.editing);
    EXPECT_EQ(text(form.input), "a shop");
    set_text(form.input, "  a shop for bicycles ");
    act([](Board& b, Ctx& cx) {
        b.commit_editing(cx);
        // With no label to wait for, `act` can rely only on its settling to have this save
        // finished before the store is read.
        EXPECT_FALSE(b.busy.has_value()) << "the change runs without a busy label";
    });
    auto stored = engine->store().load_task(shop.id, task.id);
    const auto* edited = std::get_if<m::SettingChange::About>(&stored->plan->setting_changes[0].change.value);
    ASSERT_TRUE(edited);
    EXPECT_EQ(edited->text, "a shop for bicycles");
    EXPECT_TRUE(told().empty()) << told().back();
}

// Decisions are numbered from 1, unlike plan entries, which are indexed from 0. With two decisions
// in the plan, 1 and 2 are accepted and 3 is refused by the engine.
TEST_F(Commits, OtherWordsForADecisionAreDraftedAndFeedbackSendsThem) {
    shop = save_project("shop");
    task = save_task(shop, "Add a cart");
    task.stage = TaskStage::Planning;
    task.plan = m::Plan::with_entries("the approach", {m::PlanEntry::detailed_step("s1", "d1")});
    for (const char* question : {"Where to keep carts?", "How big?"})
        task.plan->decisions.push_back(m::Decision{
            question, {m::DecisionOption::make("one", "a"), m::DecisionOption::make("two", "b")}});
    save(task);
    auto& b = shown();
    auto other = [&](std::uint64_t decision, std::string words) {
        act([&](Board& b, Ctx& cx) { b.decide_otherwise(decision, window(), cx); });
        set_text(std::get<editing::DecideOtherwise>(*b.editing).input, words);
        act([](Board& b, Ctx& cx) { b.commit_editing(cx); });
    };
    other(1, "use a queue");
    other(2, "keep it small");
    other(1, "use a table");
    using Decision = tolvane::engine::jobs::DecisionNote;
    // A reference into the board's drafts. Sending the feedback removes this task's drafts, so
    // `notes` must not be read after that.
    const auto& notes = b.drafts.at(task.id);
    ASSERT_EQ(notes.size(), 2u) << "one answer per decision, in its first place";
    // Decision 1 was answered twice. The later words replace the earlier ones and keep their
    // place, so the order is still decision 1, then decision 2.
    EXPECT_EQ(*notes[0].note.get_if<Decision>(), (Decision{1, m::ChoiceOther{"use a table"}}));
    EXPECT_EQ(*notes[1].note.get_if<Decision>(), (Decision{2, m::ChoiceOther{"keep it small"}}));

    // With draft notes, feedback without words is sent.
    act([&](Board& b, Ctx& cx) { b.give_feedback(window(), cx); });
    act([](Board& b, Ctx& cx) { b.commit_editing(cx); });
    EXPECT_FALSE(b.editing.has_value());
    EXPECT_FALSE(b.drafts.contains(task.id));
    auto stored = engine->store().load_task(shop.id, task.id);
    ASSERT_EQ(stored->feedback.size(), 1u);
    // One item for each drafted note; the empty words add none.
    EXPECT_EQ(stored->feedback[0].items.size(), 2u);
    EXPECT_TRUE(told().empty()) << told().back();

    // A batch the engine refuses comes back as it was, with the engine's sentence told.
    other(3, "a decision the plan doesn't have");
    act([&](Board& b, Ctx& cx) { b.give_feedback(window(), cx); });
    set_text(std::get<editing::Feedback>(*b.editing).input, "and this");
    act([](Board& b, Ctx& cx) { b.commit_editing(cx); });
    EXPECT_FALSE(told().empty());
    ASSERT_TRUE(b.drafts.contains(task.id));
    EXPECT_EQ(b.drafts.at(task.id).size(), 1u);
    // The count is still 1 from the batch sent earlier, so nothing of the refused one was stored,
    // not even its words.
    EXPECT_EQ(engine->store().load_task(shop.id, task.id)->feedback.size(), 1u);
}

// Each case starts again from s1 to s5. For example, remove(4) and then remove(0) leave s2, s3,
// s4; undo brings back only s1, and s5 is gone for good. An index beyond the end is ignored by a
// move, while an undo puts its entry last.
TEST_F(Commits, PlanEntriesMoveAndTheLastRemovedOneComesBack) {
    using Step = std::function<void(Board&, Ctx&)>;
    auto move = [](std::size_t i, bool up) -> Step {
        // Captured by value, because the returned step runs long after `move` has returned and its
        // parameters are gone.
        return [=](Board& b, Ctx& cx) { b.move_entry(i, up, cx); };
    };
    auto remove = [](std::size_t i) -> Step { return [=](Board& b, Ctx& cx) { b.remove_entry(i, cx); }; };
    Step undo = [](Board& b, Ctx& cx) { b.undo_remove(cx); };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> want;
    } cases[] = {
        {"the first up and the last down change nothing",
         {move(0, true), move(4, false), move(7, true)},
         {"s1", "s2", "s3", "s4", "s5"}},
        {"moves swap with the neighbour", {move(1, true), move(2, false)}, {"s2", "s1", "s4", "s3", "s5"}},
        {"entry 3 of 5 comes back in its place", {remove(2), undo}, {"s1", "s2", "s3", "s4", "s5"}},
        {"only the last removal comes back", {remove(4), remove(0), undo}, {"s1", "s2", "s3", "s4"}},
        {"a move after a removal leaves nothing to undo",
         {remove(0), move(0, false), undo},
         {"s3", "s2", "s4", "s5"}},
        {"past a shrunk plan it goes to the end",
         {remove(1),
          [](Board& b, Ctx&) {
              // As if the plan had shrunk meanwhile.
              b.removed_entry->index = 9;
          },
          undo},
         {"s1", "s3", "s4", "s5", "s2"}},
    };
    planning(5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        act([&](Board& b, Ctx& cx) {
            b.save_plan("the approach",
                        {{"s1", "d1"}, {"s2", "d2"}, {"s3", "d3"}, {"s4", "d4"}, {"s5", "d5"}}, cx);
        });
        // One `act` for each step, so that the save before it has finished. A removal or an undo
        // made while the board is busy is dropped, and the case would then end with the wrong
        // entries.
        for (const auto& step : c.steps) act(step);
        EXPECT_EQ(stored_entries(), c.want);
    }
    // Undo puts back the details too.
    act([&](Board& b, Ctx& cx) {
        b.save_plan("the approach", {{"s1", "d1"}, {"s2", "d2"}, {"s3", "d3"}}, cx);
    });
    act(remove(1));
    act(undo);
    auto stored = engine->store().load_task(shop.id, task.id);
    // s2 is back at index 1. The cases above compare only the entries' texts, so they wouldn't
    // notice if the details had been lost.
    const auto* step = stored->plan->entries[1].step();
    ASSERT_TRUE(step);
    EXPECT_EQ(step->description, "d2");
}

// The removed entry is remembered across a change of task but can be put back only while its own
// task is shown. `task` stays the first task throughout, so `stored_entries()` reads that one's
// plan.
TEST_F(Commits, ARemovedEntryBelongsToItsTask) {
    auto& b = planning(3);
    auto a = task;
    auto other = save_task(shop, "Another");
    act([](Board& b, Ctx& cx) { b.remove_entry(0, cx); });
    ASSERT_TRUE(b.removed_entry);
    act([&](Board& b, Ctx& cx) { b.select_task(other.id, cx); });
    // Waits for the detail to be the other task's, so that the undo is tried with that task really
    // on show.
    ASSERT_TRUE(tick_until([&] { return b.snapshot->detail && b.snapshot->detail->id == other.id; }));
    act([](Board& b, Ctx& cx) { b.undo_remove(cx); });
    EXPECT_TRUE(b.removed_entry.has_value()) << "undo on another task does nothing";
    act([&](Board& b, Ctx& cx) { b.select_task(a.id, cx); });
    ASSERT_TRUE(tick_until([&] { return b.snapshot->detail && b.snapshot->detail->id == a.id; }));
    act([](Board& b, Ctx& cx) { b.undo_remove(cx); });
    EXPECT_THAT(stored_entries(), ElementsAre("s1", "s2", "s3"));
    EXPECT_FALSE(b.removed_entry.has_value());
}

TEST_F(Commits, QuickPlanEditsWhileBusyChangeNothing) {
    auto& b = planning(3);
    // Set by hand with no work behind it, so nothing will clear it until the test does.
    b.busy = "Doing something else…";
    // A removal that didn't start leaves no Undo row for an entry still in the plan.
    act([](Board& b, Ctx& cx) { b.remove_entry(1, cx); });
    EXPECT_THAT(stored_entries(), ElementsAre("s1", "s2", "s3"));
    EXPECT_FALSE(b.removed_entry.has_value());
    b.busy.reset();
    act([](Board& b, Ctx& cx) { b.remove_entry(1, cx); });
    EXPECT_THAT(stored_entries(), ElementsAre("s1", "s3"));
    ASSERT_TRUE(b.removed_entry);
    // An Undo that didn't start keeps the entry to put back, once.
    b.busy = "Doing something else…";
    act([](Board& b, Ctx& cx) { b.undo_remove(cx); });
    EXPECT_THAT(stored_entries(), ElementsAre("s1", "s3"));
    // The entry to put back is given up only when the undo really starts. If it were dropped at
    // the click, s2 would be lost here.
    ASSERT_TRUE(b.removed_entry);
    b.busy.reset();
    act([](Board& b, Ctx& cx) { b.undo_remove(cx); });
    EXPECT_THAT(stored_entries(), ElementsAre("s1", "s2", "s3"));
    EXPECT_FALSE(b.removed_entry.has_value());
    act([](Board& b, Ctx& cx) { b.undo_remove(cx); });
    EXPECT_THAT(stored_entries(), ElementsAre("s1", "s2", "s3"));
    // Edits skipped because the board is busy are skipped silently, and so is an undo with nothing
    // to put back.
    EXPECT_TRUE(told().empty());
}

}  // namespace
}  // namespace board_test

// Triage's suggestions as the inspector shows them, on a board over a real engine and a temporary data
// directory: a Backlog task holding a suggestion of every kind, its field rows in their order with their
// reasons and buttons, settling and reopening through the engine, the description change cut to three
// lines, the covered card, and the tree of related tasks; the line diff and its summary as tables.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "board/board_fixture.hpp"
#include "models/suggestion.hpp"
#include "suggestions/description.hpp"

namespace board_test {
namespace {

namespace m = tolvane::models;
namespace snapshot = tolvane_board::snapshot;
using tolvane_board::task_panel::suggestions::change_summary;
using tolvane_board::task_panel::suggestions::line_changes;
using tolvane_board::task_panel::suggestions::LineChange;
using tolvane_board::task_panel::suggestions::LineDiff;

// ---- The line diff ----

TEST(LineChanges, FollowTheLongestCommonRunAndPutTheNewLineFirst) {
    using enum LineChange;
    // Blank lines are dropped and trailing spaces and carriage returns cut before lines are
    // compared, while leading spaces count. Where lines are replaced, the diff lists the added
    // ones before the removed ones, but the summary names the removed ones first. A moved line has
    // no form of its own: from a, b, c to b, c, a the common run b, c stays and a is both removed
    // and added.
    struct Case {
        const char* name;
        const char* old_text;
        const char* new_text;
        LineDiff diff;
        const char* summary;
    } cases[] = {
        {"blank lines and trailing spaces only",
         "a\n\nb  \n",
         "a  \r\nb\n\n\n",
         {{Unchanged, "a"}, {Unchanged, "b"}},
         "Unchanged"},
        {"nothing before", "", "one\ntwo", {{Added, "one"}, {Added, "two"}}, "2 lines added"},
        {"one line replaced", "a", "b", {{Added, "b"}, {Removed, "a"}}, "1 line removed, 1 added"},
        {"lines taken out",
         "a\nb\nc\nd",
         "a\nd",
         {{Unchanged, "a"}, {Removed, "b"}, {Removed, "c"}, {Unchanged, "d"}},
         "2 lines removed"},
        {"a middle line changed",
         "intro\nold middle\nend",
         "intro\nnew middle\nend",
         {{Unchanged, "intro"}, {Added, "new middle"}, {Removed, "old middle"}, {Unchanged, "end"}},
         "1 line removed, 1 added"},
        {"three out, one in",
         "x\ny\nz",
         "w",
         {{Added, "w"}, {Removed, "x"}, {Removed, "y"}, {Removed, "z"}},
         "3 lines removed, 1 added"},
        {"bytes compared exactly",
         "Café",
         "Cafe\u0301",
         {{Added, "Cafe\u0301"}, {Removed, "Café"}},
         "1 line removed, 1 added"},
        {"a line moved",
         "a\nb\nc",
         "b\nc\na",
         {{Removed, "a"}, {Unchanged, "b"}, {Unchanged, "c"}, {Added, "a"}},
         "1 line removed, 1 added"},
        {"indentation kept", "  x", "x", {{Added, "x"}, {Removed, "  x"}}, "1 line removed, 1 added"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto diff = line_changes(c.old_text, c.new_text);
        EXPECT_EQ(diff, c.diff);
        // The summary is made from the diff just computed, not from the expected one, so a wrong
        // diff can fail both checks.
        EXPECT_EQ(change_summary(diff), c.summary);
    }
}

// ---- The view over a real engine ----

class Suggestions : public BoardFixture {
  protected:
    Project project;

    void SetUp() override {
        BoardFixture::SetUp();
        // Tall enough that every row of the inspector is drawn, none left out below the window.
        driver.reset();
        // The old driver is destroyed before this one is built. Assigning alone would construct
        // the new driver while the old one still existed.
        driver = std::make_unique<tolvane_board::ui::TestDriver>(
            tolvane_board::ui::Size{tolvane_board::ui::DEFAULT_WINDOW_SIZE.width, 2400});
        tolvane_board::board::bind_keys();
        project = save_project("shop");
    }

    // Changes the board inside an update, then lets the driver settle, so that what f did has
    // taken effect before the test reads the window or the state. The board must be open.
    template <class F>
    void with(F f) {
        board->update([&](Board& b, tolvane_board::ui::Context<Board>& cx) { f(b, cx); });
        driver->settle();
    }

    // Saves the task, opens the board on first use and selects the task, then waits for its
    // detail. The result refers into the current snapshot, so it must not be kept across a reload;
    // the tests read state() again instead.
    const snapshot::TaskDetail& show(const Task& t) {
        save(t);
        if (!board) open();
        EXPECT_TRUE(tick_until([&] { return state().snapshot.has_value(); }));
        with([&](Board& b, auto& cx) { b.select_task(t.id, cx); });
        // A detail alone is not enough, as it could belong to a task selected earlier, so the id
        // is compared too.
        EXPECT_TRUE(
            tick_until([&] { return state().snapshot->detail && state().snapshot->detail->id == t.id; }));
        driver->settle();
        return *state().snapshot->detail;
    }

    // Asks for a reload on each tick, because a change made through the engine becomes visible
    // here once a new snapshot has been read. While there is no detail, done is not called and the
    // wait goes on.
    template <class F>
    bool reload_until(F done) {
        return tick_until([&] {
            with([](Board& b, auto& cx) { b.reload(cx); });
            return state().snapshot->detail && done(*state().snapshot->detail);
        });
    }

    // Reads the task back from the store, past the board's snapshot, to check what was really
    // saved. Just the id of t is used: its other fields stay as the test set them and go stale
    // once the engine changes the task.
    Task stored(const Task& t) {
        auto loaded = store->load_task(project.id, t.id);
        EXPECT_TRUE(loaded.has_value());
        return *loaded;
    }

    // A missing node gives nullopt, which equals no label, so comparing the result with a text
    // also checks that the node is there.
    std::optional<std::string> label_of(std::string_view id) {
        auto node = driver->node(id);
        if (!node) return std::nullopt;
        return node->label;
    }
    // Smaller values are higher up in the window. A missing element records a failure and gives
    // -1, so the test can carry on with its other checks.
    float top_of(std::string_view id) {
        auto bounds = driver->window().bounds_of(id);
        EXPECT_TRUE(bounds) << id;
        return bounds ? bounds->origin.y : -1;
    }
    // Tells whether the element was laid out, not whether it can be pressed: a disabled button
    // still has bounds, while driver->node finds nothing for it.
    bool shows(std::string_view id) { return driver->window().bounds_of(id).has_value(); }

    static m::Suggestion suggestion(m::SuggestedChange::Update update, std::string reason) {
        return m::Suggestion{{std::move(update)}, std::move(reason), now_utc()};
    }
    // Takes the other kinds of change. The default reason serves tests in which its words do not
    // matter.
    template <class C>
    static m::Suggestion suggestion(C change, std::string reason = "because") {
        return m::Suggestion{{std::move(change)}, std::move(reason), now_utc()};
    }
};

// A Backlog task with the suggestions numbered: 1 description, 2 title, 3 priority, 4 designs, 5 waits on
// "Payments", 6 "Receipts" should wait on it, 7 a new task, 8 a new task after 7, 9 covered by "Old cart".
TEST_F(Suggestions, FieldRowsComeInTheirGroupsWithTheirReasonsAndButtons) {
    auto payments = save_task(project, "Payments");
    auto receipts = save_task(project, "Receipts");
    auto old_cart = save_task(project, "Old cart");
    auto t = save_task(project, "Add a cart");
    // The suggested text keeps these two lines and adds three, which makes the five diff lines
    // that the "Show all" checks below count on.
    t.description = "Keep it simple.\nOne page.";
    t.triaged_at = now_utc();
    // The order matters: ids such as apply-2 and why-5 carry a suggestion's place in this list,
    // counted from 1. The .after = {7} of Cart icon counts the same way and names Cart page.
    t.suggestions = {
        suggestion(
            m::SuggestUpdate{.description = "Keep it simple.\nOne page.\nA total.\nA clear button.\nTax."},
            "It needs **totals**"),
        suggestion(m::SuggestUpdate{.title = "Add a basket"}, "clearer"),
        suggestion(m::SuggestUpdate{.priority = m::Priority::High}, "blocks checkout"),
        suggestion(m::SuggestNeedsDesigns{}, "it has screens"),
        suggestion(m::SuggestWaitsOn{payments.id}),
        suggestion(m::SuggestDependent{receipts.id}),
        suggestion(m::SuggestNewTask{.title = "Cart page", .description = "The page itself"}),
        suggestion(m::SuggestNewTask{.title = "Cart icon", .after = {7}}),
        suggestion(m::SuggestCovered{old_cart.id}),
    };
    show(t);

    // Title (group 0), priority (1), description (2), designs (4), one below the other.
    EXPECT_LT(top_of("suggestion-2"), top_of("suggestion-3"));
    // Priority is suggestion 3 and description suggestion 1, so the rows follow the field groups
    // and not the order of the list.
    EXPECT_LT(top_of("suggestion-3"), top_of("suggestion-1"));
    EXPECT_LT(top_of("suggestion-1"), top_of("suggestion-4"));
    EXPECT_LT(top_of("suggestion-4"), top_of("related-tasks"));
    EXPECT_FALSE(shows("suggestion-9")) << "a covered suggestion has its card, not a row";
    // The label tells what applying does: "Change" for a field of this task, "Link" for a
    // dependency between existing tasks, "Add" for a new task.
    struct Button {
        const char* id;
        const char* label;
    } buttons[] = {{"apply-2", "Change"}, {"discard-2", "Discard"}, {"apply-4", "Change"},
                   {"apply-5", "Link"},   {"apply-6", "Link"},      {"apply-7", "Add"},
                   {"apply-8", "Add"},    {"why-5", "Show why"}};
    for (const auto& b : buttons) EXPECT_EQ(label_of(b.id), b.label) << b.id;
    // The tree: this task nested under what it waits on, the dependent under it, the new tasks nested.
    for (auto title : {"Payments", "Add a cart", "Receipts", "Cart page", "Cart icon"})
        EXPECT_TRUE(shows(fmt::format("related-{}", title))) << title;
    EXPECT_LT(top_of("related-Payments"), top_of("related-Add a cart"));
    EXPECT_LT(top_of("related-Add a cart"), top_of("related-Receipts"));
    auto indent = [&](const char* title) {
        return driver->window().bounds_of(fmt::format("related-{}", title))->origin.x;
    };
    // One level of nesting is 20 px. Payments, Add a cart and Receipts form a chain, so Receipts
    // stands 40 px to the right of Payments.
    EXPECT_NEAR(indent("Add a cart") - indent("Payments"), 20, 0.5);
    EXPECT_NEAR(indent("Receipts") - indent("Add a cart"), 20, 0.5);
    EXPECT_NEAR(indent("Cart icon") - indent("Cart page"), 20, 0.5);

    // The reason shows for that pair only, and hides again.
    EXPECT_FALSE(shows("reason-1"));
    ASSERT_TRUE(driver->press("why-1"));
    EXPECT_TRUE(shows("reason-1"));
    EXPECT_EQ(label_of("why-1"), "Hide why");
    EXPECT_FALSE(shows("reason-2"));
    ASSERT_TRUE(driver->press("why-1"));
    EXPECT_FALSE(shows("reason-1"));

    // Five diff lines: three show, then "Show all"; pressed, all five and "Show less".
    ASSERT_EQ(label_of("show-all-1"), "Show all");
    // Measured after the reason has been hidden again, since an open reason would add to the
    // height of the row.
    auto collapsed = driver->window().bounds_of("suggestion-1")->size.height;
    ASSERT_TRUE(driver->press("show-all-1"));
    // The state is kept by task and suggestion number, so opening one description leaves others as
    // they are.
    EXPECT_TRUE(state().expanded_descriptions.contains({t.id, 1}));
    EXPECT_NEAR(driver->window().bounds_of("suggestion-1")->size.height - collapsed, 2 * 20, 2)
        << "two more lines of 19 px and a gap of 1";
    ASSERT_TRUE(driver->press("show-all-1"));
    EXPECT_FALSE(state().expanded_descriptions.contains({t.id, 1}));
}

// A proposed title is drawn as a revision of the current one, word by word: the words it keeps stand
// once, the one it drops struck beside the one it puts in.
TEST_F(Suggestions, AProposedTitleIsRedlinedWordByWord) {
    auto t = save_task(project, "Add a cart");
    t.triaged_at = now_utc();
    t.suggestions = {suggestion(m::SuggestUpdate{.title = "Add a basket"}, "clearer")};
    show(t);
    // The struck word is still part of the title's text, so both "cart" and "basket" must be found
    // in it.
    auto title = driver->text("title");
    ASSERT_TRUE(title);
    EXPECT_NE(title->find("cart"), std::string::npos) << *title;
    EXPECT_NE(title->find("basket"), std::string::npos) << *title;
    // One search runs from the front and the other from the back, so they give different places as
    // soon as the words occur twice, as they would if the old and new titles were drawn whole.
    EXPECT_EQ(title->find("Add a"), title->rfind("Add a")) << "the kept words stand once: " << *title;
}

// The reason is a marked text of the task like the plan's: its comment control opens the comment card
// under it, and the note written there stands under the reason, its number after the words.
TEST_F(Suggestions, AReasonTakesCommentsThatStandUnderIt) {
    auto t = save_task(project, "Add a cart");
    t.triaged_at = now_utc();
    t.suggestions = {suggestion(m::SuggestUpdate{.title = "Add a basket"}, "It needs **totals**")};
    show(t);
    ASSERT_TRUE(driver->press("why-1"));
    ASSERT_TRUE(shows("block-suggestion-1"));
    // The marks for bold are gone from the drawn text, and the quotation in the comment card below
    // is taken from these plain words.
    EXPECT_EQ(driver->text("reason-1"), "It needs totals");
    ASSERT_TRUE(driver->press("comment-suggestion-1"));
    ASSERT_TRUE(state().composer);
    auto card = driver->texts("comment-composer").value_or(std::vector<std::string>{});
    EXPECT_NE(std::ranges::find(card, "on \u201CIt needs totals\u201D"), card.end());
    // The global id holds the ids of the elements around it, so this proves that the card is
    // inside the reason and not merely drawn near it.
    EXPECT_NE(driver->window().find("comment-composer")->global_id().find("reason-1/"), std::string::npos);
    ASSERT_TRUE(driver->type("Which totals?"));
    ASSERT_TRUE(driver->press("add-note"));
    ASSERT_EQ(state().drafts[t.id].size(), 1u);
    // get_if gives null for another kind of note, so the pointer is checked before it is used.
    const auto* note = state().drafts[t.id][0].note.get_if<tolvane::engine::jobs::TextNote>();
    ASSERT_NE(note, nullptr);
    // The place names the suggestion by its number, counted from 1, and not by its index in the
    // list.
    EXPECT_EQ(note->place, (m::Place{m::Place::Kind::Suggestion, 1}));
    EXPECT_EQ(note->text, "Which totals?");
    driver->settle();
    auto reason = driver->texts("reason-1").value_or(std::vector<std::string>{});
    ASSERT_FALSE(reason.empty());
    // The superscript 1 is part of the reason's own text, while the words of the note are a
    // separate text after it.
    EXPECT_EQ(reason[0], "It needs totals\u00B9");
    EXPECT_NE(std::ranges::find(reason, "Which totals?"), reason.end()) << "the note under the reason";
    // Notes are counted from 0 in their ids, unlike suggestions: the first note is remove-note-0
    // under reason-1.
    EXPECT_EQ(label_of("remove-note-0"), "Take the mark out");
}

TEST_F(Suggestions, ApplyDiscardUndoAndRestoreGoThroughTheEngine) {
    auto payments = save_task(project, "Payments");
    auto t = save_task(project, "Add a cart");
    t.triaged_at = now_utc();
    t.suggestions = {suggestion(m::SuggestUpdate{.title = "Add a basket"}, "clearer"),
                     suggestion(m::SuggestWaitsOn{payments.id})};
    show(t);

    ASSERT_TRUE(driver->press("apply-1"));
    // The pattern for the steps below: press, reload until the snapshot shows the decision, then
    // read the store. Reading the store straight after the press could find the task unchanged.
    ASSERT_TRUE(reload_until([](const auto& d) { return d.suggestions[0].decision == snapshot::ACCEPTED; }));
    EXPECT_EQ(stored(t).title, "Add a basket");
    EXPECT_EQ(label_of("undo-1"), "Undo");
    EXPECT_FALSE(shows("apply-1"));
    ASSERT_TRUE(driver->press("undo-1"));
    ASSERT_TRUE(reload_until([](const auto& d) { return d.suggestions[0].decision == snapshot::UNDECIDED; }));
    // Undo has to put the old title back, not just open the suggestion again.
    EXPECT_EQ(stored(t).title, "Add a cart");

    ASSERT_TRUE(driver->press("discard-2"));
    ASSERT_TRUE(reload_until([](const auto& d) { return d.suggestions[1].decision == snapshot::DECLINED; }));
    // What the snapshot calls DECLINED is a dismissed suggestion in the store, and UNDECIDED is an
    // open one.
    EXPECT_TRUE(stored(t).suggestions[1].is_dismissed());
    EXPECT_EQ(label_of("restore-2"), "Restore");
    ASSERT_TRUE(driver->press("restore-2"));
    ASSERT_TRUE(reload_until([](const auto& d) { return d.suggestions[1].decision == snapshot::UNDECIDED; }));
    EXPECT_TRUE(stored(t).suggestions[1].is_open());

    ASSERT_TRUE(driver->press("apply-2"));
    ASSERT_TRUE(reload_until([](const auto& d) { return d.suggestions[1].decision == snapshot::ACCEPTED; }));
    // A suggestion that was discarded and restored can still be applied, and its dependency is
    // then stored on the task.
    EXPECT_EQ(stored(t).dependencies, std::vector{payments.id});
}

TEST_F(Suggestions, TheFocusedRowIsTheBoardsChangeFocus) {
    auto t = save_task(project, "Add a cart");
    t.triaged_at = now_utc();
    t.suggestions = {suggestion(m::SuggestUpdate{.title = "Add a basket"}, "clearer"),
                     suggestion(m::SuggestNeedsDesigns{}, "screens"),
                     suggestion(m::SuggestNewTask{.title = "Cart page"})};
    show(t);
    // Draws a frame and takes one pixel, halfway down the left edge of the row, so the check rests
    // on what is painted and not on a flag in the state.
    auto tint_at = [&](std::string_view id) {
        auto bounds = driver->window().bounds_of(id);
        auto frame = driver->render();
        // The row's own left border, 1 px in.
        return frame.at(bounds->origin.x + 1, bounds->origin.y + bounds->size.height / 2);
    };
    // Channels run from 0 to 1, so they are scaled to 255 first. Red and blue are compared with a
    // tolerance of 3, which allows for rounding and blending; green is not looked at.
    auto blue = [](tolvane_board::ui::Color c) {
        return std::abs(c.b * 255 - 0xe8) < 3 && std::abs(c.r * 255 - 0x74) < 3;
    };
    EXPECT_TRUE(blue(tint_at("suggestion-1"))) << "the first open change has the focus";
    EXPECT_FALSE(blue(tint_at("suggestion-2")));
    // Suggestion 3 is a new task, which has its row in the tree of related tasks. Setting the
    // field directly does not redraw the board, hence the notify.
    with([&](Board& b, auto& cx) {
        b.change_focus = {t.id, 3};
        cx.notify();
    });
    EXPECT_FALSE(blue(tint_at("suggestion-1"))) << "with the focus on a tree row no field row is lit";
}

TEST_F(Suggestions, OnlyCoveredSuggestionsGiveTheCardAndNoSection) {
    auto first = save_task(project, "Old cart");
    auto second = save_task(project, "Older cart");
    auto t = save_task(project, "Add a cart");
    t.triaged_at = now_utc();
    t.suggestions = {suggestion(m::SuggestCovered{first.id}, "same"),
                     suggestion(m::SuggestCovered{second.id}, "same again")};
    show(t);
    EXPECT_FALSE(shows("proposed-changes"));
    // The option numbers stand for the two answers, 1 to close and 2 to keep, and not for the two
    // suggestions.
    ASSERT_EQ(label_of("covered-option-2"), "Keep it");
    EXPECT_EQ(label_of("covered-option-1"), "Close it");
    ASSERT_TRUE(driver->press("covered-option-2"));
    // The first is dismissed; the second takes its place.
    ASSERT_TRUE(reload_until([](const auto& d) { return d.suggestions[0].decision == snapshot::DECLINED; }));
    EXPECT_TRUE(stored(t).suggestions[0].is_dismissed());
    // Keeping the task settles the first suggestion and leaves the stage alone.
    EXPECT_EQ(stored(t).stage, TaskStage::Backlog);
    // The same id now answers for the second suggestion, because the card has moved on to it. This
    // is why the reload above has to come first.
    ASSERT_TRUE(driver->press("covered-option-1"));
    ASSERT_TRUE(reload_until([](const auto& d) { return d.stage == TaskStage::Cancelled; }));
    // Closing the task both cancels it and records the second suggestion as accepted.
    EXPECT_TRUE(stored(t).suggestions[1].is_accepted());
    EXPECT_FALSE(shows("covered-option-1"));
}

TEST_F(Suggestions, WhileBusyTheCoveredCardIsDisabled) {
    auto other = save_task(project, "Old cart");
    auto t = save_task(project, "Add a cart");
    t.suggestions = {suggestion(m::SuggestCovered{other.id}, "same")};
    show(t);
    // Sets the busy text by hand, so the card can be checked in that state without a job running
    // in the engine.
    with([](Board& b, auto& cx) {
        b.busy = "Moving…";
        cx.notify();
    });
    EXPECT_FALSE(driver->node("covered-option-1")) << "not pressable";
    // The option stays in view while it is disabled, so the card does not vanish and come back
    // around a short job.
    EXPECT_TRUE(shows("covered-option-1"));
}

}  // namespace
}  // namespace board_test

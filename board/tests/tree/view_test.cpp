/*
 * Checks the tree in two layers: the plain functions and kept rows of tree_view, fed with
 * hand-made rows and waits, and then the rail as drawn in a driven window. The window tests share
 * one path: projects and tasks are saved, ready() gives the board, the driver presses, types or
 * moves the pointer, and the outcome is read from the drawn nodes, the board's state or the
 * engine's store. Bounds belong to the frame they were read from, so the tests let the driver
 * settle and read them again after a step that moves or resizes rows.
 */
#include "tree/view.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "display.hpp"
#include "editing/editing_fixture.hpp"

namespace board_test {
namespace {

namespace tv = tolvane_board::tree_view;
namespace snapshot = tolvane_board::snapshot;
namespace queue = tolvane_board::queue;
namespace models = tolvane::models;
using ::testing::ElementsAre;

// The tree is a flat list in which a subtree is the run of deeper rows after its root, so depth
// and the children flag carry its whole shape. Only the id is set in the card: it is what the sets
// of folded and waiting tasks are matched against.
snapshot::TreeRow task_row(const TaskId& id, std::uint64_t depth, bool children) {
    snapshot::Card card;
    card.id = id;
    return snapshot::TreeRow{{}, snapshot::TaskRow{card}, depth, false, children};
}

TEST(TreeView, FoldedRowsHideExactlyTheirSubtree) {
    std::vector<TaskId> ids(6);
    for (auto& id : ids) id = TaskId::make();
    // 0 A ─ 1 B ─ 2 C ; 3 D ; 4 E (no children) ; 5 F
    std::vector<snapshot::TreeRow> rows{task_row(ids[0], 0, true),  task_row(ids[1], 1, true),
                                        task_row(ids[2], 2, false), task_row(ids[3], 1, false),
                                        task_row(ids[4], 0, false), task_row(ids[5], 0, false)};
    // Folding row 1, at depth 1, hides row 2 at depth 2 and ends at row 3, which is back at depth
    // 1. Folding row 0 hides 1 to 3 and ends at row 4, at depth 0. With both folded the result is
    // that of row 0 alone, since row 1 is already inside the hidden run.
    struct Case {
        std::set<TaskId> folded;
        std::vector<std::size_t> shown;
    } cases[] = {
        {{}, {0, 1, 2, 3, 4, 5}},      {{ids[0]}, {0, 4, 5}},          {{ids[1]}, {0, 1, 3, 4, 5}},
        {{ids[0], ids[1]}, {0, 4, 5}}, {{ids[4]}, {0, 1, 2, 3, 4, 5}},  // a row without children doesn't fold
    };
    for (const auto& c : cases) {
        // The trace gives the number of folds only; the three cases with one fold are told apart
        // by the expected list in the failure message.
        SCOPED_TRACE(c.folded.size());
        EXPECT_EQ(tv::visible_rows(rows, c.folded), c.shown);
    }
}

TEST(TreeView, KeptRowsAreWorkedOutAgainWhenTheSnapshotOrTheFoldsChange) {
    std::vector<TaskId> ids(4);
    for (auto& id : ids) id = TaskId::make();
    // 0 A ─ 1 B ; 2 C ; 3 D
    snapshot::TaskTree first{{task_row(ids[0], 0, true), task_row(ids[1], 1, false),
                              task_row(ids[2], 0, false), task_row(ids[3], 0, false)},
                             4,
                             4};
    // The queue names C alone, so the set of waiting tasks must come from the queue and not from
    // the rows, which carry no mark of it.
    queue::Queue waiting_on_c;
    queue::Waiting on_c;
    on_c.task = ids[2];
    waiting_on_c.waiting.push_back(on_c);
    tv::KeptRows kept;

    // The last argument stays 1 for every call with the first tree and becomes 2 with the second.
    // This result is held to the end of the test, through a fold, an unfold and a new snapshot, to
    // show that later calls leave it as it was.
    auto at_start = kept.of(first, waiting_on_c, {}, 1);
    EXPECT_EQ(at_start->shown, (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(at_start->waiting, std::set<TaskId>{ids[2]});
    // Another frame of the same snapshot and folds takes what was kept.
    EXPECT_EQ(kept.of(first, waiting_on_c, {}, 1), at_start);

    // A fold, then an unfold, on the same snapshot.
    auto folded = kept.of(first, waiting_on_c, {ids[0]}, 1);
    // The numbers are indices into the tree's own rows, not places on screen: with A folded, B at
    // index 1 drops out and C and D keep 2 and 3.
    EXPECT_EQ(folded->shown, (std::vector<std::size_t>{0, 2, 3}));
    EXPECT_EQ(kept.of(first, waiting_on_c, {}, 1)->shown, (std::vector<std::size_t>{0, 1, 2, 3}));

    // A new snapshot: fewer rows, nothing waiting.
    snapshot::TaskTree second{{task_row(ids[2], 0, false), task_row(ids[3], 0, false)}, 2, 2};
    // C and D now stand at indices 0 and 1, so indices worked out for one snapshot mean other rows
    // in the next. C is still in the tree, but the empty queue leaves the waiting set empty.
    auto next = kept.of(second, {}, {}, 2);
    EXPECT_EQ(next->shown, (std::vector<std::size_t>{0, 1}));
    EXPECT_TRUE(next->waiting.empty());
    // What a frame holds stays whole after the kept rows were renewed.
    EXPECT_EQ(at_start->shown, (std::vector<std::size_t>{0, 1, 2, 3}));
}

TEST(TreeView, Texts) {
    // Two equal counts are shown as one number; when they differ, even with none shown, both are
    // given.
    EXPECT_EQ(tv::count_text({{}, 3, 3}), "3");
    EXPECT_EQ(tv::count_text({{}, 0, 5}), "0 of 5");
    // A single title is named in the text; from several only their number is given, and the
    // tooltip lists them all.
    EXPECT_EQ(tv::also_text({"Cart"}), "also waits on Cart");
    EXPECT_EQ(tv::also_text({"A", "B", "C"}), "also waits on 3 more");
    EXPECT_EQ(tv::also_tooltip({"A", "B", "C"}), "Also waits on A, B, C");
    // Without a title to name, the tooltip falls back to the bare word instead of an unfinished
    // sentence.
    EXPECT_EQ(tv::blocked_tooltip({}), "Blocked");
    EXPECT_EQ(tv::blocked_tooltip({"Cart"}), "Waiting on Cart");
    EXPECT_EQ(tv::blocked_tooltip({"A", "B"}), "Waiting on 2 tasks");
    EXPECT_EQ(tv::suggestions_tooltip(1), "1 triage suggestion to accept or dismiss");
    EXPECT_EQ(tv::suggestions_tooltip(2), "2 triage suggestions to accept or dismiss");
    // The kinds keep the order they are given in, and each takes its plural from its own count.
    EXPECT_EQ(tv::rest_tooltip({{queue::WaitKind::Decision, 2}, {queue::WaitKind::Triage, 1}}),
              "2 decisions, 1 triage");
    EXPECT_EQ(tv::all_clear_text(0), "Nothing waiting on you · no agents working");
    EXPECT_EQ(tv::all_clear_text(1), "Nothing waiting on you · 1 agent working");
    EXPECT_EQ(tv::all_clear_text(3), "Nothing waiting on you · 3 agents working");
}

// wait_text returns either one line or a list of chips. The helpers below take it apart with
// std::get, which throws when the other form is held, so each expectation also checks which form a
// kind of wait gets.
TEST(TreeView, WaitTexts) {
    auto of = [](queue::WaitDetail detail) {
        queue::Waiting w;
        w.detail = std::move(detail);
        return tv::wait_text(w);
    };
    auto line = [](const tv::WaitText& t) { return std::get<tv::WaitLine>(t).text; };
    auto chips = [](const tv::WaitText& t) {
        std::vector<std::string> out;
        // Icon and text are joined with a space so that one string checks both.
        for (const auto& c : std::get<std::vector<tv::WaitChip>>(t)) out.push_back(c.icon + " " + c.text);
        return out;
    };
    // Only the first line is kept, and the carriage return before the line break must go with the
    // rest. A question is trimmed at both ends before it is put in curly quotes.
    EXPECT_EQ(line(of(queue::StuckWait{"the agent stopped\r\nat step 2"})), "the agent stopped");
    EXPECT_EQ(line(of(queue::DecisionWait{"  Which database?\n"})), "\u201cWhich database?\u201d");
    // A merge wait with nothing filled in gives no chips at all, rather than chips showing zeros.
    EXPECT_TRUE(chips(of(queue::MergeWait{})).empty());
    // The chips have an order of their own: the last field, 2, comes first as the camera chip,
    // then the pair 12 and 4 as the code chip, then the tuple as 3/3. The minus before the 4 is
    // U+2212, not a hyphen, so a plain hyphen fails here.
    EXPECT_THAT(chips(of(queue::MergeWait{std::tuple{3u, 0u, 3u}, std::pair{12u, 4u}, 2})),
                ElementsAre("camera 2", "code +12 \u22124", "shield 3/3"));
    // A zero second count leaves its chip out; with 2 it follows the list chip.
    EXPECT_THAT(chips(of(queue::PlanWait{5, 0})), ElementsAre("list 5"));
    EXPECT_THAT(chips(of(queue::PlanWait{5, 2})), ElementsAre("list 5", "decide 2"));
    EXPECT_THAT(chips(of(queue::TriageWait{4})), ElementsAre("agent 4"));
}

class TreeRail : public EditingFixture {
  protected:
    // Printed with failed assertions, to show what the frame held when a node was not found.
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const auto& n : driver->nodes()) out.push_back(n.id);
        return out;
    }
    bool has(std::string_view id) { return driver->node(id).has_value(); }
};

// A task open in a window too narrow for the list to hold a title: the inspector takes the window. Just
// wide enough for the rail, the queue's rows stay inside it: its caption on one line, the Plan button in
// its column.
TEST_F(TreeRail, ANarrowWindowGivesTheInspectorTheWindowOrTheRailRoomForTitles) {
    auto shop = save_project("shop");
    auto base = save_task(shop, "Base");
    auto asks = save_task(shop, "Triaged with a question about the cart");
    // A triage time with an open suggestion makes a task wait on the user; the task below with a
    // triage time and no suggestion is the one the queue can offer next. The rail needs both for
    // the rows measured here.
    asks.triaged_at = now_utc();
    asks.suggestions.push_back(models::Suggestion{{models::SuggestWaitsOn{base.id}}, "order", now_utc()});
    save(asks);
    auto next = save_task(shop, "Ready to be planned, with a long title");
    next.triaged_at = now_utc();
    save(next);
    auto& b = ready();
    // Selecting a task opens the inspector, which then competes with the rail for the window's
    // width.
    board->update([&](Board& b, tolvane_board::ui::Context<Board>& cx) { b.select_task(base.id, cx); });
    driver->window().resize({800, 600});
    driver->settle();
    // Without a next task there would be no Plan button to measure further down.
    ASSERT_TRUE(b.snapshot->queue.next);
    EXPECT_FALSE(driver->window().bounds_of("rail")) << "no rail of \"…\" rows";
    auto inspector = driver->window().bounds_of("inspector-panel");
    ASSERT_TRUE(inspector) << testing::PrintToString(ids());
    EXPECT_EQ(inspector->origin.x, 0.0f);
    EXPECT_EQ(inspector->size.width, 800.0f);
    ASSERT_TRUE(has("close-inspector")) << "the way back to the list";

    driver->window().resize({900, 600});
    driver->settle();
    auto rail = driver->window().bounds_of("rail");
    auto head = driver->window().bounds_of("queue-head");
    auto caption = driver->window().bounds_of("queue-caption");
    auto plan = driver->window().bounds_of("start-next-plan");
    ASSERT_TRUE(rail && head && caption && plan) << testing::PrintToString(ids());
    EXPECT_EQ(rail->size.width, 184.0f);
    // The height limit is what proves the single line: a caption that wrapped would stay inside
    // the rail's width and still be taller than this.
    EXPECT_LE(caption->size.height, 16.0f) << "one line";
    EXPECT_GE(caption->origin.y, head->origin.y);
    EXPECT_LE(caption->origin.y + caption->size.height, head->origin.y + head->size.height);
    EXPECT_LE(caption->origin.x + caption->size.width, rail->origin.x + rail->size.width);
    EXPECT_LE(plan->origin.x + plan->size.width, rail->origin.x + rail->size.width);
}

TEST_F(TreeRail, RowsFoldSelectAndRenameInPlace) {
    auto shop = save_project("shop");
    auto root = save_task(shop, "Set up the shop");
    auto cart = save_task(shop, "Add a cart");
    // The dependency is what places the cart under the root and gives the root something to fold.
    cart.dependencies = {root.id};
    save(cart);
    auto& b = ready();
    auto root_row = driver->node("tree-row-0");
    ASSERT_TRUE(root_row);
    EXPECT_EQ(root_row->label, "Set up the shop");
    EXPECT_EQ(driver->node("tree-row-1")->label, "Add a cart");
    auto fold = "fold-" + root.id.short_form() + "-0";
    ASSERT_TRUE(has(fold));
    (void)driver->save_png(dir / "rail.png");

    ASSERT_TRUE(driver->press(fold));
    EXPECT_TRUE(b.folded.contains(root.id));
    EXPECT_FALSE(has("tree-row-1")) << "folding hides what waits on it";
    ASSERT_TRUE(driver->press(fold));
    EXPECT_TRUE(has("tree-row-1"));

    ASSERT_TRUE(driver->press("tree-row-1"));
    EXPECT_EQ(b.selected_task, cart.id);
    driver->settle();
    // Opened beside the inspector, the rail shows only the task column.
    EXPECT_FALSE(has("row-" + cart.id.short_form() + "-action-0"));

    // The row is looked up again because opening the inspector changed the rail's layout.
    auto row = driver->node("tree-row-1");
    ASSERT_TRUE(row);
    // The 2 is the click count: a double click in the middle of the row starts the rename.
    driver->click({row->bounds.origin.x + row->bounds.size.width / 2,
                   row->bounds.origin.y + row->bounds.size.height / 2},
                  2);
    driver->settle();
    ASSERT_TRUE(b.editing && std::holds_alternative<tolvane_board::board::editing::Title>(*b.editing));
    const auto& rename = std::get<tolvane_board::board::editing::Title>(*b.editing);
    EXPECT_EQ(rename.task, cart.id);
    EXPECT_TRUE(rename.in_tree);
    // The typed text below reaches the rename only if its input took the focus by itself. The text
    // lands after the old title, so "Add a cart" becomes "Add a cart now".
    EXPECT_TRUE(rename.input.read().focus_handle.is_focused());
    ASSERT_TRUE(driver->type(" now"));
    ASSERT_TRUE(driver->key("enter"));
    driver->settle();
    // Read from the store, so it holds only if enter saved the title and not merely redrew it.
    EXPECT_EQ(engine->store().load_task(shop.id, cart.id)->title, "Add a cart now");
}

// The row under the pointer shows its panel of actions; the others build none, and the panel follows the
// pointer from row to row and goes when it leaves the rows.
TEST_F(TreeRail, OnlyTheRowUnderThePointerShowsItsActions) {
    auto shop = save_project("shop");
    auto first = save_task(shop, "First");
    auto second = save_task(shop, "Second");
    ready();
    ASSERT_EQ(driver->node("tree-row-0")->label, "First");
    ASSERT_EQ(driver->node("tree-row-1")->label, "Second");
    // The first action stands for the whole panel.
    auto actions = [&](const Task& t) { return has("row-" + t.id.short_form() + "-action-0"); };
    auto over = [&](std::string_view row) { driver->move_mouse(driver->node(row)->bounds.center()); };
    EXPECT_FALSE(actions(first));
    EXPECT_FALSE(actions(second));
    over("tree-row-0");
    EXPECT_TRUE(actions(first)) << testing::PrintToString(ids());
    EXPECT_FALSE(actions(second));
    over("tree-row-1");
    EXPECT_FALSE(actions(first));
    EXPECT_TRUE(actions(second));
    // This button is not a row, so moving onto it takes the pointer off the rows.
    over("tree-new-task");
    EXPECT_FALSE(actions(first));
    EXPECT_FALSE(actions(second));
}

// A hovered row's actions stand at the end of its TASK cell, clear of the columns: none of them is drawn
// over the row's status, progress, checks or priority.
TEST_F(TreeRail, AHoveredRowsActionsCoverNoColumn) {
    auto shop = save_project("shop");
    auto task = save_task(shop, "Add a cart");
    ready();
    driver->move_mouse(driver->node("tree-row-0")->bounds.center());
    auto prefix = "row-" + task.id.short_form() + "-action-";
    std::vector<tolvane_board::ui::Bounds> buttons;
    for (const auto& n : driver->nodes())
        if (n.id.starts_with(prefix)) buttons.push_back(n.bounds);
    // With no buttons found the loop below would pass without checking anything.
    ASSERT_FALSE(buttons.empty()) << testing::PrintToString(ids());
    auto row = driver->window().bounds_of("tree-row-0");
    // The right edge of the priority cell is the end of the row; taking the four cell widths from
    // it gives the left edge of STATUS, which no button may pass.
    auto priority = driver->window().bounds_of("priority-" + task.id.short_form());
    ASSERT_TRUE(row && priority);
    // The columns, from STATUS to PRIORITY, stand side by side at the row's end.
    float columns = priority->origin.x + priority->size.width -
                    (tv::STATUS_CELL + tv::PROGRESS_CELL + tv::CHECKS_CELL + tv::PRIORITY_CELL);
    for (const auto& b : buttons) {
        EXPECT_LE(b.origin.x + b.size.width, columns) << "over the columns";
        EXPECT_GE(b.origin.x, row->origin.x);
    }
}

// What comes to wait on the user stands above the rows and moves them all down. A press at a pointer that
// rested since aimed at the row that stood there before: it opens nothing, and the next press, or one after
// the pointer moved, opens the row now under it.
TEST_F(TreeRail, APressAtARestingPointerOpensNoRowTheQueueMovedUnderIt) {
    auto shop = save_project("shop");
    auto first = save_task(shop, "First");
    auto second = save_task(shop, "Second");
    auto third = save_task(shop, "Third");
    auto& b = ready();
    // Rows are found by title because the test follows tasks while their places change.
    auto row_of = [&](std::string_view title) -> std::optional<tolvane_board::ui::Bounds> {
        for (const auto& n : driver->nodes())
            if (n.id.starts_with("tree-row-") && n.label == title) return n.bounds;
        return std::nullopt;
    };
    // The second argument is the total expected in the queue, not the number added. The wait ends
    // when the snapshot has it, and the settle after it lets the rows reach their new places
    // before bounds are read.
    auto comes_to_wait = [&](Task& task, std::size_t waiting) {
        task.triaged_at = now_utc();
        task.suggestions.push_back(models::Suggestion{
            {models::SuggestUpdate{.priority = models::Priority::High}}, "urgent", now_utc()});
        save(task);
        ASSERT_TRUE(until([&] { return b.snapshot->queue.waiting.size() == waiting; }));
        driver->settle();
    };
    ASSERT_TRUE(row_of("Second"));
    // Kept as a point and not looked up again: the pointer has to stay here while the rows move
    // beneath it.
    auto aimed = row_of("Second")->center();
    driver->move_mouse(aimed);

    comes_to_wait(first, 1);
    ASSERT_TRUE(has("waiting-" + first.id.short_form()));
    ASSERT_TRUE(row_of("First"));
    ASSERT_TRUE(row_of("First")->contains(aimed)) << "the rows moved: another one is under the pointer";
    // Sent as a double click so that both effects are ruled out at once, the selection by the
    // first press and the rename by the second.
    driver->click(aimed, 2);
    EXPECT_FALSE(b.selected_task.has_value()) << "no row opens that the pointer was not aimed at";
    EXPECT_FALSE(b.editing.has_value()) << "nor is renamed by the double click that began there";
    // Twice the click interval passes, so the next press starts a new count instead of going on
    // from the double click. The pointer still has not moved.
    driver->advance(tolvane_board::ui::ClickCounter::INTERVAL * 2);
    driver->click(aimed);
    EXPECT_EQ(b.selected_task, first.id) << "the next press is aimed at what is there now";

    // Beside the inspector: the pointer moves onto a row after the queue grew, and its press is taken.
    auto third_row = row_of("Third");
    ASSERT_TRUE(third_row);
    driver->move_mouse(third_row->center());
    // The first task is still waiting, so the queue grows to 2.
    comes_to_wait(second, 2);
    ASSERT_TRUE(row_of("Third"));
    EXPECT_GT(row_of("Third")->origin.y, third_row->origin.y);
    // This move comes after the rows shifted, which makes the press that follows count as aimed at
    // the row now there.
    driver->move_mouse(row_of("Third")->center());
    driver->click(row_of("Third")->center());
    EXPECT_EQ(b.selected_task, third.id);
}

TEST_F(TreeRail, NewTaskButtonOpensTheComposerAndEnterAddsTheTask) {
    auto shop = save_project("shop");
    auto& b = ready();
    ASSERT_TRUE(has("tree-new-task")) << testing::PrintToString(ids());
    EXPECT_EQ(driver->node("tree-new-task")->label, "New task");
    ASSERT_TRUE(driver->press("tree-new-task"));
    ASSERT_TRUE(b.editing && std::holds_alternative<tolvane_board::board::editing::NewTask>(*b.editing));
    // No field is clicked first: opening the composer has to put the focus in it.
    ASSERT_TRUE(driver->type("Write the plan"));
    ASSERT_TRUE(driver->key("enter"));
    driver->settle();
    auto tasks = engine->store().list_tasks(shop.id);
    ASSERT_EQ(tasks->size(), 1u);
    EXPECT_EQ(tasks->front().title, "Write the plan");
    EXPECT_EQ(driver->node("tree-row-0")->label, "Write the plan");
    EXPECT_TRUE(b.editing.has_value()) << "the composer stays open for the next task";
}

TEST_F(TreeRail, TriageWaitsSuggestionsAndTheReadyList) {
    auto shop = save_project("shop");
    auto base = save_task(shop, "Base");
    auto triaged = save_task(shop, "Triaged with a question");
    triaged.triaged_at = now_utc();
    triaged.suggestions.push_back(models::Suggestion{{models::SuggestWaitsOn{base.id}}, "order", now_utc()});
    save(triaged);
    auto ready_one = save_task(shop, "Ready one");
    ready_one.triaged_at = now_utc();
    save(ready_one);
    auto& b = ready();

    auto waiting = "waiting-" + triaged.id.short_form();
    ASSERT_TRUE(has(waiting)) << testing::PrintToString(ids());
    // This task waits because of triage, so its entry must not offer a retry.
    EXPECT_FALSE(has("retry-" + triaged.id.short_form())) << "only a stuck agent is retried";
    auto key = triaged.id.short_form() + "-1-1";
    ASSERT_TRUE(driver->press(waiting));
    EXPECT_EQ(b.selected_task, triaged.id);
    auto suggested = driver->node("tree-row-1");
    ASSERT_TRUE(suggested);
    // The suggestion is drawn as a row of its own in the tree, with the same words
    // describe_suggestion gives; the task list is passed so the suggested change can be described
    // in terms of the stored tasks.
    EXPECT_EQ(suggested->label, tolvane::display::describe_suggestion(triaged.suggestions[0].change,
                                                                      *engine->store().list_tasks(shop.id)));
    // The pointer is put over the suggestion's row before its button is pressed.
    driver->move_mouse({suggested->bounds.origin.x + 40, suggested->bounds.origin.y + 10});
    ASSERT_TRUE(driver->press("keep-" + key)) << testing::PrintToString(ids());
    driver->settle();
    auto stored = engine->store().load_task(shop.id, triaged.id);
    // A dismissed suggestion is not removed: the list still has one entry, which is no longer
    // open.
    ASSERT_EQ(stored->suggestions.size(), 1u);
    EXPECT_FALSE(stored->suggestions[0].is_open()) << "Discard dismisses the suggestion";

    ASSERT_TRUE(b.snapshot->queue.next);
    // Taken before the press, so the comparison does not depend on what the queue holds
    // afterwards.
    auto next = b.snapshot->queue.next->task;
    ASSERT_TRUE(driver->press("start-next"));
    EXPECT_EQ(b.selected_task, next);
    // The same button opens the ready list and, pressed again at the end, closes it.
    ASSERT_TRUE(driver->press("tree-ready"));
    EXPECT_TRUE(b.ready_shown);
    EXPECT_FALSE(has("tree-new-task")) << "no composer or new-task button over the ready list";
    ASSERT_TRUE(has("ready-row-0")) << testing::PrintToString(ids());
    ASSERT_TRUE(driver->press("ready-row-0"));
    EXPECT_TRUE(b.selected_task.has_value());
    ASSERT_TRUE(driver->press("tree-ready"));
    EXPECT_FALSE(b.ready_shown);
}

}  // namespace
}  // namespace board_test

/*
 * Checks the flat list of rows that snapshot::task_tree makes from a list of tasks: the parent a
 * task stands under, the order of siblings, the rows a filter keeps and the places where
 * suggestions show. Most tests set up tasks, run them through build, which makes the cards and
 * calls task_tree, and compare the strings from outline with the rows expected, top to bottom.
 * What outline leaves out, such as prefix, last, also and link, is then read from single rows by
 * index. One test leaves the tree aside and compares effective_priorities with the per-task
 * function on random lists.
 */
#include "snapshot/tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "models/dependencies.hpp"
#include "snapshot/detail.hpp"
#include "snapshot/filter.hpp"
#include "snapshot/snapshot_fixture.hpp"

namespace {

using namespace snapshot_test;
using namespace tolvane_board;
namespace models = tolvane::models;
using ::testing::ElementsAre;

// Cancelled tasks get no card, though build still hands them to task_tree in the task list, so the
// tree has to cope with a task that has no card. The cards are worked out against the full list,
// cancelled tasks included.
snapshot::Cards cards_of(const Project& p, const std::vector<Task>& tasks) {
    snapshot::Cards cards;
    for (const auto& t : tasks)
        if (t.stage != TaskStage::Cancelled)
            cards.emplace(t.id, snapshot::card(t, p, tasks, snapshot::agent_state(t, p, tasks, {}, t0), t0));
    return cards;
}

// Each row as its title with its depth in dots, context rows in brackets, suggestion rows with "+".
std::vector<std::string> outline(const snapshot::TaskTree& tree) {
    std::vector<std::string> out;
    for (const auto& row : tree.rows) {
        // The count comes first in this constructor: depth 2 gives "..", depth 0 an empty string.
        std::string text(row.depth, '.');
        if (const auto* t = std::get_if<snapshot::TaskRow>(&row.kind)) {
            text += t->context ? "[" + t->card.title + "]" : t->card.title;
        } else {
            // std::get throws when the row holds another kind, so a row kind unknown to this
            // helper fails the test instead of being left out of the outline. The same goes for
            // the ghost below.
            const auto& s = std::get<snapshot::SuggestedRow>(row.kind);
            if (const auto* n = std::get_if<snapshot::NewGhost>(&s.ghost))
                text += "+" + n->title;
            else
                text += "+" + std::get<snapshot::ExistingGhost>(s.ghost).title;
        }
        out.push_back(text);
    }
    return out;
}

// The predicate refers to the filter parameter, which lives until this call returns. Left out, the
// filter is a default one, under which the tests here expect a row for each task that is not
// cancelled.
snapshot::TaskTree build(const Project& p, const std::vector<Task>& tasks, snapshot::Filter filter = {}) {
    return snapshot::task_tree(tasks, cards_of(p, tasks),
                               [&](const snapshot::Card& c) { return filter.shows(c); });
}

TEST(Tree, EmptyAndCancelledOnly) {
    auto p = project("p");
    EXPECT_EQ(build(p, {}), snapshot::TaskTree{});
    std::vector<Task> cancelled{in_stage(task(p, "Gone"), TaskStage::Cancelled)};
    // Comparing with a default tree covers more than the rows: a cancelled task must not be
    // counted in total either.
    EXPECT_EQ(build(p, cancelled), snapshot::TaskTree{});
}

TEST(Tree, TaskStandsUnderItsDeepestDependency) {
    auto p = project("p");
    auto root = task(p, "Root", t0);
    auto mid = task(p, "Mid", t0 + 1s);
    mid.dependencies = {root.id};
    auto other = task(p, "Other", t0 + 2s);
    auto leaf = task(p, "Leaf", t0 + 3s);
    // Other is listed first but stands at depth 0, while Mid stands at depth 1, so Leaf goes under
    // Mid. Taking the first dependency instead would put it under Other.
    leaf.dependencies = {other.id, mid.id};
    std::vector<Task> tasks{root, mid, other, leaf};
    auto tree = build(p, tasks);
    EXPECT_THAT(outline(tree), ElementsAre("Root", ".Mid", "..Leaf", "Other"));
    const auto& row = std::get<snapshot::TaskRow>(tree.rows[2].kind);
    // The dependency that did not become the parent is still named on the row, by its title.
    EXPECT_THAT(row.also, ElementsAre("Other"));
    // Leaf has one ancestor below the top, Mid, and so one entry. It is false because Mid has no
    // later sibling.
    EXPECT_EQ(tree.rows[2].prefix, std::vector<bool>{false});
    EXPECT_TRUE(tree.rows[1].last);
    EXPECT_TRUE(tree.rows[0].has_children);
}

TEST(Tree, SiblingOrderAndDoneDependencies) {
    auto p = project("p");
    auto done = in_stage(task(p, "Done", t0), TaskStage::Done);
    auto building = in_stage(task(p, "Building high", t0 + 1s), TaskStage::Building);
    building.priority = models::Priority::High;
    auto critical = task(p, "Backlog critical", t0 + 2s);
    critical.priority = models::Priority::Critical;
    auto after_done = task(p, "After done", t0 + 3s);
    // A finished dependency gives no parent, so this task stands at the top and not as ".After
    // done".
    after_done.dependencies = {done.id};
    std::vector<Task> tasks{done, building, critical, after_done};
    // The critical task comes before the high one although it is later in time and still in
    // Backlog. Done has the earliest time and yet comes last.
    EXPECT_THAT(outline(build(p, tasks)),
                ElementsAre("Backlog critical", "Building high", "After done", "Done"));
}

TEST(Tree, CycleEndsWithEachTaskOnce) {
    auto p = project("p");
    auto a = task(p, "A", t0);
    auto b = task(p, "B", t0 + 1s);
    a.dependencies = {b.id};
    b.dependencies = {a.id};
    std::vector<Task> tasks{a, b};
    auto tree = build(p, tasks);
    // Neither task is free of dependencies, so the loop has to be cut somewhere: A, the earlier
    // one, becomes the top row and B stands under it, with no second A below.
    EXPECT_THAT(outline(tree), ElementsAre("A", ".B"));
    // The dependency cut to break the loop is not reported as a further parent, although A does
    // wait on B.
    EXPECT_TRUE(std::get<snapshot::TaskRow>(tree.rows[0].kind).also.empty());
}

TEST(Tree, FilterKeepsAncestorsAsContext) {
    auto p = project("p");
    auto g = task(p, "Grand", t0);
    auto parent = task(p, "Parent", t0 + 1s);
    parent.dependencies = {g.id};
    auto sibling = task(p, "Sibling", t0 + 2s);
    sibling.dependencies = {g.id};
    auto child = task(p, "Wanted child", t0 + 3s);
    child.dependencies = {parent.id};
    std::vector<Task> tasks{g, parent, sibling, child};
    snapshot::Filter f;
    // The search ignores case: "wanted" finds "Wanted child". Sibling neither matches nor leads to
    // a match, so it gets no row at all.
    f.search = "wanted";
    auto tree = build(p, tasks, f);
    EXPECT_THAT(outline(tree), ElementsAre("[Grand]", ".[Parent]", "..Wanted child"));
    // Context rows are not counted as shown: three rows are drawn but one task matched, out of
    // four.
    EXPECT_EQ(tree.shown, 1u);
    EXPECT_EQ(tree.total, 4u);
}

TEST(Tree, SuggestionRows) {
    auto p = project("p");
    auto a = task(p, "A", t0);
    auto b = task(p, "B", t0 + 1s);
    // A suggests a new task blocking itself, with no unfinished dependency: after A's tree.
    models::SuggestNewTask created{"New one", "", models::Priority::High, {}, true, {}};
    a.suggestions.push_back(models::Suggestion{{created}, "needed first", t0});
    // B suggests waiting on A: B shows again under A.
    b.suggestions.push_back(models::Suggestion{{models::SuggestWaitsOn{a.id}}, "order", t0});
    std::vector<Task> tasks{a, b};
    auto tree = build(p, tasks);
    // B's suggestion gives ".+B" while B keeps its own row at the end. New one stands at depth 0
    // after A's tree, and ".+A" under it shows the task it would block.
    EXPECT_THAT(outline(tree), ElementsAre("A", ".+B", "+New one", ".+A", "B"));
    const auto& ghost = std::get<snapshot::SuggestedRow>(tree.rows[3].kind);
    // Index 3 is ".+A", a further row of the suggestion that already has its row as New one. It is
    // not the primary one but carries the same number and reason. Numbers count from 1.
    EXPECT_FALSE(ghost.primary);
    EXPECT_EQ(ghost.suggestion.number, 1u);
    EXPECT_EQ(ghost.suggestion.reason, "needed first");
}

TEST(Tree, StopWaitingMarksTheRowUnderItsParent) {
    auto p = project("p");
    auto a = task(p, "A", t0);
    auto b = task(p, "B", t0 + 1s);
    b.dependencies = {a.id};
    // Dropping an existing dependency adds no row: the mark goes on B's own row, which already
    // stands under A.
    b.suggestions.push_back(models::Suggestion{{models::SuggestStopsWaitingOn{a.id}}, "no need", t0});
    std::vector<Task> tasks{a, b};
    auto tree = build(p, tasks);
    ASSERT_THAT(outline(tree), ElementsAre("A", ".B"));
    EXPECT_TRUE(std::get<snapshot::TaskRow>(tree.rows[1].kind).link.has_value());
    EXPECT_FALSE(std::get<snapshot::TaskRow>(tree.rows[0].kind).link.has_value());
}

}  // namespace

namespace {

// The rail ranks tasks by the priority of what waits on them; computed for all tasks at once it must agree
// with asking task by task, through chains, cycles, finished tasks and ids that name no task.
TEST(Tree, EffectivePrioritiesAgreeWithAskingEachTask) {
    auto p = project("p");
    // A fixed seed makes the same lists on each run, so a failing round can be repeated.
    std::mt19937 random(7);
    for (int round = 0; round < 60; ++round) {
        std::vector<Task> tasks;
        int n = 1 + static_cast<int>(random() % 14);
        for (int i = 0; i < n; ++i) {
            auto t = task(p, "T" + std::to_string(i), t0 + std::chrono::seconds(i));
            t.priority = static_cast<models::Priority>(random() % 4);
            t.stage = static_cast<TaskStage>(random() % 6);
            tasks.push_back(t);
        }
        // Dependencies are added once all tasks exist, so they can point forwards as well as
        // backwards. That is what gives loops, and a task may even draw itself or the same task
        // twice.
        for (auto& t : tasks) {
            int deps = static_cast<int>(random() % 4);
            for (int d = 0; d < deps; ++d)
                t.dependencies.push_back(random() % 7 == 0 ? TaskId::make()
                                                           : tasks[random() % tasks.size()].id);
        }
        auto all = snapshot::effective_priorities(tasks);
        // Results are matched to tasks by position, so a wrong size has to stop the test before
        // all[i] is read.
        ASSERT_EQ(all.size(), tasks.size());
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            SCOPED_TRACE(round);
            EXPECT_EQ(all[i], models::dependencies::effective_priority(tasks[i], tasks).priority) << i;
        }
    }
}

// Rows deep in the tree carry one prefix entry per ancestor below the top; a last child's own column is
// blank in its children's prefixes.
TEST(Tree, PrefixesOfDeepRows) {
    auto p = project("p");
    auto a = task(p, "A", t0);
    auto b = task(p, "B", t0 + 1s);
    auto c = task(p, "C", t0 + 2s);
    auto d = task(p, "D", t0 + 3s);
    auto e = task(p, "E", t0 + 4s);
    b.dependencies = {a.id};
    c.dependencies = {b.id};
    d.dependencies = {c.id};
    // E gives B a later sibling. Without it B would be A's last child, and C's prefix would be
    // {false} instead of {true}.
    e.dependencies = {a.id};
    std::vector<Task> tasks{a, b, c, d, e};
    auto tree = build(p, tasks);
    ASSERT_THAT(outline(tree), ElementsAre("A", ".B", "..C", "...D", ".E"));
    EXPECT_EQ(tree.rows[2].prefix, std::vector<bool>{true}) << "B has a later sibling, E";
    EXPECT_EQ(tree.rows[3].prefix, (std::vector<bool>{true, false})) << "C is B's last child";
    EXPECT_TRUE(tree.rows[4].last);
    EXPECT_FALSE(tree.rows[1].last);
}

// A suggested update adding two dependencies shows the task under each; a new task with no unfinished
// dependency stands after the tree of its suggester, and goes with it when that tree is filtered away.
TEST(Tree, SuggestionPlacementAndPruning) {
    auto p = project("p");
    auto a = task(p, "A", t0);
    auto b = task(p, "B", t0 + 1s);
    auto c = task(p, "C wanted", t0 + 2s);
    c.suggestions.push_back(
        models::Suggestion{{models::SuggestUpdate{{}, {}, {}, std::vector<TaskId>{a.id, b.id}}}, "both", t0});
    b.suggestions.push_back(models::Suggestion{
        {models::SuggestNewTask{"Ghost", "", models::Priority::Low, {}, false, {}}}, "why", t0});
    std::vector<Task> tasks{a, b, c};
    auto tree = build(p, tasks);
    // The suggested dependencies do not move C wanted: it keeps its own row at the top besides the
    // two suggested ones.
    EXPECT_THAT(outline(tree), ElementsAre("A", ".+C wanted", "B", ".+C wanted", "+Ghost", "C wanted"));
    snapshot::Filter f;
    f.search = "wanted";
    // The suggested copies of C wanted go too, although the title matches, because A and B above
    // them do not match and a suggested row does not keep its parent in view.
    EXPECT_THAT(outline(build(p, tasks, f)), ElementsAre("C wanted"));
}

}  // namespace

namespace {

// Where each kind of suggestion shows: a new task under the deepest of its dependencies that is not Done
// (after its suggester's tree when there is none), a suggested dependent under its suggester, and a
// dependency an update drops marked on the row standing under it.
TEST(Tree, SuggestionsStandWhereTheyWouldApply) {
    auto p = project("p");
    auto a = task(p, "A", t0);
    auto b = task(p, "B", t0 + 1s);
    b.dependencies = {a.id};
    auto c = task(p, "C", t0 + 2s);
    auto d = in_stage(task(p, "D", t0 + 3s), TaskStage::Done);
    // A stands at depth 0, B at depth 1 and D is Done, so the new task goes under B, at depth 2.
    c.suggestions.push_back(models::Suggestion{
        {models::SuggestNewTask{"Under B", "", models::Priority::Low, {a.id, d.id, b.id}, false, {}}},
        "one",
        t0});
    c.suggestions.push_back(models::Suggestion{{models::SuggestDependent{a.id}}, "two", t0});
    c.suggestions.push_back(models::Suggestion{
        {models::SuggestNewTask{"After C", "", models::Priority::Low, {d.id}, false, {}}}, "three", t0});
    // An empty list is a proposal to have no dependencies, which drops A. A list left unset would
    // propose nothing about them.
    b.suggestions.push_back(
        models::Suggestion{{models::SuggestUpdate{{}, {}, {}, std::vector<TaskId>{}}}, "not needed", t0});
    std::vector<Task> tasks{a, b, c, d};
    auto tree = build(p, tasks);
    ASSERT_THAT(outline(tree), ElementsAre("A", ".B", "..+Under B", "C", ".+A", "+After C", "D"));
    const auto& dropped = std::get<snapshot::TaskRow>(tree.rows[1].kind);
    ASSERT_TRUE(dropped.link.has_value());
    EXPECT_EQ(dropped.link->reason, "not needed");
    // A suggested row counts as a child: B has no task under it, just "..+Under B".
    EXPECT_TRUE(tree.rows[1].has_children);
    EXPECT_EQ(std::get<snapshot::SuggestedRow>(tree.rows[2].kind).suggestion.number, 1u);
    const auto& dependent = std::get<snapshot::SuggestedRow>(tree.rows[4].kind);
    EXPECT_EQ(dependent.suggestion.number, 2u);
    EXPECT_EQ(std::get<snapshot::ExistingGhost>(dependent.ghost).id, a.id);
    // Numbers follow the order in C's own suggestions, wherever their rows end up in the tree.
    EXPECT_EQ(std::get<snapshot::SuggestedRow>(tree.rows[5].kind).suggestion.number, 3u);
    EXPECT_EQ(tree.rows[5].depth, 0u);
}

}  // namespace

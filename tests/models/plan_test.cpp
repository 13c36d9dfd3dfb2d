/*
 * Checks how a plan groups, counts, reads and stores its entries, each of which is a step, a
 * heading or a paragraph. Small builders make the entries, most tests hand them to
 * Plan::with_entries, and results are compared by value. Where a test runs over a table,
 * SCOPED_TRACE names the row, so a failure can be told from its neighbours. The last test takes a
 * plan through JSON and back, first nearly bare and then with its optional parts filled in.
 */
#include "models/plan.hpp"

#include <gtest/gtest.h>

namespace tolvane::models {
namespace {

// The status is set in place once the entry is built; reaching through step() unchecked holds
// because detailed_step has just made this entry a step.
PlanEntry step(const char* title, ItemStatus status = ItemStatus::Pending) {
    auto entry = PlanEntry::detailed_step(title, "");
    entry.step()->status = status;
    return entry;
}
PlanEntry heading(const char* text) {
    return PlanEntry::heading(text);
}
PlanEntry paragraph(const char* text) {
    return PlanEntry::paragraph(text);
}

// A heading opens a part only if a step follows it before the next heading. One without steps
// stays as a plain entry of the part before it or, when it comes first, of the part after it: A,
// B, step 1 gives a single part "B" holding heading A and step 1.
TEST(Plan, PartsFoldHeadingsWithoutStepsIntoTheirNeighbours) {
    struct Case {
        const char* what;
        std::vector<PlanEntry> entries;
        // std::nullopt as the title marks a part that no heading opened. Entries with no step
        // anywhere give no parts at all.
        std::vector<PlanPart> parts;
    };
    const Case cases[] = {
        {"no headings",
         {step("1"), paragraph("P"), step("2")},
         {{std::nullopt, {step("1"), paragraph("P"), step("2")}}}},
        {"two headings",
         {paragraph("P"), heading("A"), step("1"), heading("B"), step("2")},
         {{"A", {paragraph("P"), step("1")}}, {"B", {step("2")}}}},
        {"empty heading first", {heading("A"), heading("B"), step("1")}, {{"B", {heading("A"), step("1")}}}},
        {"trailing heading",
         {step("1"), heading("A"), paragraph("P")},
         {{std::nullopt, {step("1"), heading("A"), paragraph("P")}}}},
        {"no steps", {heading("A"), paragraph("P")}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Plan::with_entries("s", c.entries).parts(), c.parts);
    }
}

TEST(Plan, ProgressAndNextStepCountStepsOnly) {
    auto plan =
        Plan::with_entries("s", {step("1", ItemStatus::Done), heading("H"), step("2", ItemStatus::Skipped),
                                 paragraph("P"), step("3"), step("4", ItemStatus::InProgress)});
    // The skipped step is among the four counted here, but progress leaves it out of the total:
    // one done of three.
    EXPECT_EQ(plan.step_count(), 4u);
    EXPECT_EQ(plan.progress(), (std::pair<std::uint64_t, std::uint64_t>{1, 3}));
    auto next = plan.next_step();
    ASSERT_TRUE(next.has_value());
    // The number counts steps from one, skipped ones included, and passes over headings and
    // paragraphs. Step "3" therefore gives 3 although it is at index 4 of the entries.
    EXPECT_EQ(next->first, 3u);
    EXPECT_EQ(next->second->title, "3");

    auto empty = Plan::with_entries("s", {heading("H")});
    EXPECT_EQ(empty.step_count(), 0u);
    // A plan without steps reports 0 of 0, so a caller working out a share has to allow for a zero
    // total.
    EXPECT_EQ(empty.progress(), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_FALSE(empty.next_step().has_value());
    EXPECT_FALSE(Plan::with_entries("s", {step("1", ItemStatus::Done)}).next_step().has_value());
}

// A row whose title is blank goes even when it has a detail, so four rows give three entries and
// the later ones move up by one.
TEST(Plan, EntriesFromTextAreTrimmedAndBlankRowsDropped) {
    auto entries = entries_from({{EntryText::Kind::Heading, "  Data  ", std::nullopt},
                                 {EntryText::Kind::Step, "   ", "detail"},
                                 {EntryText::Kind::Step, " Add table ", " with an index "},
                                 {EntryText::Kind::Paragraph, "Why", std::nullopt}});
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0], heading("Data"));
    EXPECT_EQ(entries[1].step()->title, "Add table");
    EXPECT_EQ(entries[1].step()->description, "with an index");
    EXPECT_EQ(entries[2], paragraph("Why"));
}

// The fields present decide the kind, in a fixed order, and extra fields do no harm. A status is
// enough for a step even beside a heading, while a title without a status matches nothing.
TEST(Plan, StoredEntriesTryStepThenHeadingThenParagraph) {
    struct Case {
        const char* json;
        std::optional<std::size_t> kind;  // variant index
    };
    const Case cases[] = {
        {R"({"heading":"H","status":"Done"})", 0},
        {R"({"heading":"H","paragraph":"P"})", 1},
        {R"({"paragraph":"P","x":1})", 2},
        {R"({"title":"t"})", std::nullopt},
        {R"("text")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto entry = read_text<PlanEntry>(c.json);
        ASSERT_EQ(entry.has_value(), c.kind.has_value());
        if (c.kind) {
            EXPECT_EQ(entry->value.index(), *c.kind);
        } else {
            EXPECT_EQ(entry.error().text(), "data did not match any variant of untagged enum PlanEntry");
        }
    }
    // The title was missing from that text, so it reads as empty and isn't filled from the
    // heading.
    EXPECT_EQ(read_text<PlanEntry>(cases[0].json)->step()->title, "");
}

TEST(Plan, StoredFormReadsStepsAsEntriesAndWritesNullApproval) {
    auto plan = Plan::with_entries("Do it", {step("1")});
    // Unset times are written as null, whereas other unset parts, such as an empty description or
    // the lists filled below, are left out.
    EXPECT_EQ(
        write_compact(to_json(plan)),
        R"({"summary":"Do it","entries":[{"title":"1","status":"Pending"}],"approved_at":null,"proposed_at":null})");
    // `steps` is read as another name for `entries`, which is why giving both is a duplicate even
    // when both are empty.
    auto older = read_text<Plan>(R"({"summary":"Do it","steps":[{"title":"1","status":"Pending"}]})");
    ASSERT_TRUE(older.has_value()) << older.error().text();
    EXPECT_EQ(*older, plan);
    auto both = read_text<Plan>(R"({"summary":"s","steps":[],"entries":[]})");
    ASSERT_FALSE(both.has_value());
    EXPECT_EQ(both.error().text(), "duplicate field `entries`");
    auto none = read_text<Plan>(R"({"summary":"s"})");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().text(), "missing field `entries`");

    plan.approved_at = *parse_timestamp("2024-05-01T10:00:00Z");
    plan.demonstrations = {"The list"};
    plan.kept_whole = true;
    plan.decisions.push_back(
        *Decision::make("Which?", {DecisionOption::make("a", ""), DecisionOption::make("b", "")}, 1));
    Design design;
    design.title = "List";
    design.folder = "list";
    design.states = {{"Empty", "empty.html"}};
    plan.designs.push_back(design);
    plan.setting_changes.push_back(ProposedSetting{SettingChange{SettingChange::Host{"h", true}}, "r", true});
    plan.setting_changes.push_back(
        ProposedSetting{SettingChange{SettingChange::Host{"i", true}}, "r", false, true});
    EXPECT_EQ(*read_text<Plan>(write_pretty(to_json(plan))), plan);
    // Positions count from one. Only the second change is listed, the one whose third field is
    // false.
    EXPECT_EQ(plan.undecided_settings(), std::vector<std::uint64_t>{2});
}

}  // namespace
}  // namespace tolvane::models

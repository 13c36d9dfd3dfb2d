/*
 * Checks the messages sent to an agent that already has a conversation: what changed in its prompt
 * since last time, which items it left open, and what feedback came in meanwhile. since_last_turn
 * compares two whole prompts section by section, and changed_paragraphs settles whether one
 * changed section is shown in part or in full. The expected messages are put together from shared
 * pieces, so their spaces and blank lines matter as much as their words.
 */
#include "agent/prompts/turns.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prompt_fixtures.hpp"

namespace tolvane::agent::prompt {
namespace {

using namespace tolvane::models;

// Ends in a space because another sentence always follows it. It must stay above CHANGED, which is
// built from it: constants in one file are initialized in the order they're written.
const std::string AGAIN =
    "Tolvane has started you again on this task, in the same conversation: what you did and were told "
    "earlier still "
    "holds, and your tools are fresh. ";
const std::string CHANGED = AGAIN + "Here is what changed in what you were told since, in full:";

// A section of four long paragraphs, so that one of them is well under half of it.
std::string long_section(const std::string& third) {
    return "## The plan (draft)\n\nThe first paragraph says a good deal about the plan.\n\nThe second "
           "paragraph says "
           "even more about it, at length.\n\n" +
           third + "\n\nThe fourth paragraph closes the section with a few more words.\n";
}

TEST(SinceLastTurn, ShowsWhatChanged) {
    // Text before the first heading has no name, so a change to it is shown without a heading and
    // its removal can't be listed among the gone sections.
    const std::string opening = "You're an agent working on the shop.\n";
    const std::string rules = "## Rules\n\nRead only.\n";
    const std::string plan = long_section("The third paragraph.");
    struct Case {
        const char* name;
        std::string earlier;
        std::string now;
        std::string expected;
    };
    // A section is cut down to its new paragraphs if they're a small enough share of it. The
    // reworded plan shows one paragraph, but the rewritten rules are mostly new and come in full.
    // A deletion adds no paragraph that could be shown, so the section comes whole as it now
    // stands. Gone sections are just named, without "##" and joined by semicolons. Under a
    // repeated heading the first two are matched with their earlier selves, which leaves the third
    // as the only new one.
    const Case cases[] = {
        {"the same prompt", opening + rules + plan, opening + rules + plan,
         AGAIN + "Nothing you were told has changed since; carry on from where you left off."},
        {"one paragraph reworded", opening + rules + plan,
         opening + rules + long_section("The third, reworded."),
         CHANGED + "\n\n## The plan (draft) (only what changed in it; the rest is as before)\n\nThe third, "
                   "reworded."},
        {"most of a section rewritten", opening + rules,
         opening + "## Rules\n\nRead and write files anywhere.\n",
         CHANGED + "\n\n## Rules\n\nRead and write files anywhere."},
        {"a paragraph deleted", opening + plan,
         opening + "## The plan (draft)\n\nThe first paragraph says a good deal about the plan.\n",
         CHANGED + "\n\n## The plan (draft)\n\nThe first paragraph says a good deal about the plan."},
        {"a new and a gone section", opening + rules + "## Services\n\n- db\n",
         opening + rules + "## Feedback from the user\n\n- F1 [to do]: Wider\n",
         CHANGED + "\n\n## Feedback from the user\n\n- F1 [to do]: Wider\n\nThese no longer apply, and are "
                   "gone from "
                   "what you're told: Services."},
        {"two gone sections", opening + "## Services\n\nx\n## Designs\n\ny\n", opening,
         CHANGED + "\n\nThese no longer apply, and are gone from what you're told: Services; Designs."},
        {"a third section under a repeated heading", opening + "## S\n\none\n## S\n\ntwo\n",
         opening + "## S\n\none\n## S\n\ntwo\n## S\n\nthree\n", CHANGED + "\n\n## S\n\nthree"},
        {"the opening changed", opening + rules, "You're an agent working on the mill.\n" + rules,
         CHANGED + "\n\nYou're an agent working on the mill."},
        {"the opening emptied", opening + rules, rules,
         AGAIN + "Nothing you were told has changed since; carry on from where you left off."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The earlier prompt goes first; swapped, a new section would be reported as gone.
        EXPECT_EQ(since_last_turn(c.earlier, c.now), c.expected);
    }
}

// The sizes count the heading and the paragraphs but not the blank lines between them. In the
// first case 6 of 16 bytes are new, so that paragraph is shown alone with a note; in the second 10
// of 16 are, so the section is given whole. Paragraphs are compared by their text and not their
// place, so a swap has nothing new to pick out and also falls back to the whole.
TEST(ChangedParagraphs, NewParagraphsOnlyWhileTheyAreAtMostHalf) {
    // 4 + 6 + 6 = 16 bytes in all; a new paragraph of 6 is under half.
    EXPECT_EQ(changed_paragraphs("## H", "## H\n\nsame-1\n\nold--2", "## H\n\nsame-1\n\nnew--2"),
              "## H (only what changed in it; the rest is as before)\n\nnew--2");
    // 4 + 2 + 10 = 16; a new paragraph of 10 is more than half.
    EXPECT_EQ(changed_paragraphs("## H", "## H\n\nab\n\nold", "## H\n\nab\n\nnew-longer\n"),
              "## H\n\nab\n\nnew-longer");
    // Moved, not new: the whole section.
    EXPECT_EQ(changed_paragraphs("## H", "## H\n\na\n\nb", "## H\n\nb\n\na"), "## H\n\nb\n\na");
}

TEST(OpenItemsPrompt, ItemsSettingsOrBoth) {
    // This part and the next each end in a space, so either one, or both, can run straight into
    // the shared ending.
    const std::string items =
        "You ended your turn with these items still open: F1, 3. For each, finish it and call "
        "`complete_item` with "
        "its ID, or call `skip_item` with its ID and why you won't do it. ";
    const std::string settings =
        "You ended your turn with the plan's setting changes 1, 3 not yet applied, which the user set to "
        "apply. Apply "
        "them with `apply_setting_changes` now that the code they run is in place, or, if one isn't needed "
        "after all, "
        "ask the user to drop it with `skip` there, saying why. ";
    const std::string end = "If you need the user to decide something, call `ask_user`. Then end your turn.";
    // IDs are strings because they mix two kinds: "F1" is how a feedback item is labelled, and a
    // bare "3" how a plan step is. Setting changes have plain numbers.
    std::vector<std::string> ids = {"F1", "3"};
    std::vector<std::uint64_t> numbers = {1, 3};
    // An empty list leaves out its whole part, so the agent isn't told about open items or
    // settings it doesn't have.
    EXPECT_EQ(open_items_prompt(ids, {}), items + end);
    EXPECT_EQ(open_items_prompt({}, numbers), settings + end);
    EXPECT_EQ(open_items_prompt(ids, numbers), items + settings + end);
}

TEST(MoreFeedbackPrompt, ListsTheNewBatchWithTheRolesInstruction) {
    using testing::prompts::batch;
    using testing::prompts::item;
    Task task = testing::prompts::task();
    WorkItem shot = item("Too wide");
    shot.anchor = PreviewAnchor{Screenshot{"a.png", "http://localhost:3000/"}};
    // The old batch isn't shown but still takes F1, so the new item is F2, the ID it would have in
    // a full list.
    task.feedback = {batch({item("Old")}), batch({shot}, TaskStage::Planning, "2026-01-04T00:00:00Z")};
    // Points into the task's own list, so it has to come after the assignment above.
    const Feedback* fresh[] = {&task.feedback[1]};
    EXPECT_EQ(
        more_feedback_prompt(task, fresh, JobKind::Plan),
        "The user gave more feedback while you were working:\n\n"
        "- F2 [to do] on the preview at http://localhost:3000/ (screenshot 1, attached below): Too wide\n\n"
        "Revise the plan to take these items into account, and propose it again with `propose_plan`. Then, "
        "for "
        "each item, call `complete_item` with its ID and a short reply saying how the revised plan takes it "
        "in, "
        "or `skip_item` with its ID and why if it shouldn't: the user sees your reply or reason beside what "
        "they "
        "said. An item can't be checked off before the revised plan is proposed.\n"
        "Then carry on, and end your turn when you're done.");
    // The job's kind changes the instruction and not the list, so one telling phrase is enough
    // here. The newline in front checks that the instruction starts on its own line.
    std::string build = more_feedback_prompt(task, fresh, JobKind::Resolve);
    EXPECT_NE(build.find("\nDeal with these items before the plan's remaining steps."), std::string::npos);
    std::string triage = more_feedback_prompt(task, fresh, JobKind::Triage);
    EXPECT_NE(triage.find("\nRevise your triage to take these items in:"), std::string::npos);
}

}  // namespace
}  // namespace tolvane::agent::prompt

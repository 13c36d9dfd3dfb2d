/*
 * Pins down, character for character, the text that tells the agent about a plan, the user's
 * feedback and answers, and the project, along with the helpers that cut text and pick design
 * drawings. Most tests build small models, pass them through one function and compare the whole
 * result, so a changed word, indent or blank line fails. The numbers given to steps, designs and
 * feedback items are checked in the same way. Tests share no state: each builds its own values,
 * and the functions that append get a string that starts empty.
 */
#include "agent/prompts/shared.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prompt_fixtures.hpp"

namespace tolvane::agent::prompt {
namespace {

using namespace tolvane::models;
using testing::prompts::at;
using testing::prompts::batch;
using testing::prompts::item;

// plan_section appends rather than returns, so a fresh string leaves just the section, including
// the newline it begins with.
std::string plan_text(const Plan& plan) {
    std::string out;
    plan_section(out, plan);
    return out;
}

// Round, narrow and demonstration keep their defaults, which print as "round 1" with no mention of
// a narrow width or of a demonstration. A test then sets just the fields it is about.
Design design(std::string title, std::string folder, std::string note = "") {
    Design d;
    d.title = std::move(title);
    d.note = std::move(note);
    d.folder = std::move(folder);
    d.states = {{"Empty", "empty.html"}, {"With rows", "rows.html"}};
    return d;
}

// After the title and the summary come the demonstrations, the designs, the decisions and last the
// steps. A part with nothing in it leaves no heading or blank line behind, as the "choices" case
// shows: its first decision follows the title directly.
TEST(PlanSection, WritesEachPartInOrder) {
    struct Case {
        const char* name;
        Plan plan;
        std::string expected;
    };
    // Steps are numbered on their own, straight through the headings: "Add the box" is the fifth
    // entry but prints as 2. Detail lines are indented by three spaces to sit under their step, a
    // blank line inside them stays empty, and "\r\n" comes out as a plain line break.
    Plan steps = Plan::with_entries("Search by title.",
                                    {PlanEntry::heading("Backend"),
                                     PlanEntry::detailed_step("Index titles", "Use the store.\n\nTest it.\n"),
                                     PlanEntry::heading("Frontend"), PlanEntry::paragraph("Then the box."),
                                     PlanEntry::detailed_step("Add the box", "a\r\nb")});
    // Entry 1 is the step "Index titles", since the heading before it is entry 0. std::get throws
    // if that entry holds anything but a WorkItem, so keep the index in step with the list above.
    std::get<WorkItem>(steps.entries[1].value).status = ItemStatus::Done;

    Plan designs = Plan::with_entries("", {PlanEntry::detailed_step("Build it", "")});
    // Having this time at all is what turns "(draft)" into "(approved)"; the time itself isn't
    // printed. It also allows a design to be marked "(not chosen)".
    designs.approved_at = at("2026-01-04T00:00:00Z");
    designs.demonstrations = {"The search page"};
    designs.designs = {design("Search page", "search", "Compact"), design("Search dialog", "dialog"),
                       design("Results", "results")};
    designs.designs[0].narrow = true;
    // Demonstrations are counted from 1, so this names "The search page" and prints "shown built
    // by 1".
    designs.designs[0].demonstration = 1;
    designs.designs[1].round = 2;
    designs.designs[2].demonstration = 5;  // no such demonstration: not named
    // The number in each option is the design it stands for, and the last 2 is the agent's pick;
    // both count from 1. The user's choice of option 1 overrides that pick, so design 2 is the one
    // "(not chosen)". Design 3 belongs to no option and so gets no mark.
    Decision layout{
        "Page or dialog?", {DecisionOption{"Page", "More room", 1}, DecisionOption{"Dialog", "", 2}}, 2};
    layout.choice = ChoiceOption{1};
    designs.decisions = {layout};

    // Copied once the decision is in place, so the draft has the same choice of option 1. With the
    // approval time cleared, design 2 loses its "(not chosen)" mark although nothing else about it
    // differs.
    Plan draft = designs;
    draft.approved_at.reset();
    draft.designs.resize(2);

    Plan decisions = Plan::with_entries("", {});
    Decision own{"Which index?", {DecisionOption{"SQLite", "Simple"}, DecisionOption{"Tantivy", "Fast"}}, 1};
    // An answer in the user's own words replaces the "Decided:" line, while the agent's pick stays
    // marked on its option.
    own.choice = ChoiceOther{"Postgres full text"};
    Decision undecided{"Paging?", {DecisionOption{"Yes", ""}, DecisionOption{"No", ""}}, 2};
    // Options count from 1, so with two of them 0 and 3 both fall outside. Such a choice must read
    // as "Not decided yet" rather than index past the list, which is why these two expect the same
    // text as the decision with no choice.
    Decision zero = undecided;
    zero.question = "Zero?";
    zero.choice = ChoiceOption{0};
    Decision past = undecided;
    past.question = "Past?";
    past.choice = ChoiceOption{3};
    decisions.decisions = {own, undecided, zero, past};

    Plan settings = Plan::with_entries("", {});
    // The flag named undecided hides the Decision of that name above. The state is set after the
    // braces because the other four values fill the leading fields in order; reordering those
    // fields would change what these calls mean.
    auto proposed = [](SettingChange change, bool marked, bool undecided, SettingState state) {
        ProposedSetting p{std::move(change), "Needed", marked, undecided};
        p.state = std::move(state);
        return p;
    };
    // One change for each wording. The first has marked false, yet prints "not decided" rather
    // than "left out by the user", so undecided is the stronger flag. The last three are all
    // marked, and there the state decides: still proposed reads "to apply", while applied and
    // skipped have their own words, the latter with its reason.
    settings.setting_changes = {
        proposed({SettingChange::Host{"api.example.com", true}}, false, true, SettingProposed{}),
        proposed({SettingChange::Variable{"A", "1"}}, false, false, SettingProposed{}),
        proposed({SettingChange::Variable{"B", "2"}}, true, false, SettingProposed{}),
        proposed({SettingChange::Variable{"C", "3"}}, true, false,
                 SettingApplied{at("2026-01-05T00:00:00Z")}),
        proposed({SettingChange::Variable{"D", "4"}}, true, false, SettingSkipped{"not needed"}),
    };

    const Case cases[] = {
        {"steps, headings and paragraphs", steps,
         "\n## The plan (draft)\n\nSearch by title.\n\n### Backend\n\n1. [done] Index titles\n   Use the "
         "store.\n\n"
         "   Test it.\n\n### Frontend\n\nThen the box.\n\n2. [to do] Add the box\n   a\n   b\n"},
        {"approved designs", designs,
         "\n## The plan (approved)\n\nWhat the user will be shown, once it's built:\n\n1. The search page\n\n"
         "Design 1: Search page: Compact\n   In the folder search, round 1; drawn Empty (empty.html), With "
         "rows "
         "(rows.html), wide and narrow; shown built by 1\n\n"
         "Design 2: Search dialog (not chosen)\n   In the folder dialog, round 2; drawn Empty (empty.html), "
         "With rows "
         "(rows.html)\n\n"
         "Design 3: Results\n   In the folder results, round 1; drawn Empty (empty.html), With rows "
         "(rows.html)\n\n"
         "Decision D1: Page or dialog?\n   1. Page (design 1): More room\n   2. Dialog (design 2) (the "
         "agent's pick)\n"
         "   Decided: Page\n\n1. [to do] Build it\n"},
        {"a draft marks nothing not chosen", draft,
         "\n## The plan (draft)\n\nWhat the user will be shown, once it's built:\n\n1. The search page\n\n"
         "Design 1: Search page: Compact\n   In the folder search, round 1; drawn Empty (empty.html), With "
         "rows "
         "(rows.html), wide and narrow; shown built by 1\n\n"
         "Design 2: Search dialog\n   In the folder dialog, round 2; drawn Empty (empty.html), With rows "
         "(rows.html)\n\n"
         "Decision D1: Page or dialog?\n   1. Page (design 1): More room\n   2. Dialog (design 2) (the "
         "agent's pick)\n"
         "   Decided: Page\n\n1. [to do] Build it\n"},
        {"choices", decisions,
         "\n## The plan (draft)\n\nDecision D1: Which index?\n   1. SQLite (the agent's pick): Simple\n   2. "
         "Tantivy: "
         "Fast\n   The user wants something else: Postgres full text\n\n"
         "Decision D2: Paging?\n   1. Yes\n   2. No (the agent's pick)\n   Not decided yet; approving the "
         "plan takes "
         "the agent's pick\n\n"
         "Decision D3: Zero?\n   1. Yes\n   2. No (the agent's pick)\n   Not decided yet; approving the plan "
         "takes "
         "the agent's pick\n\n"
         "Decision D4: Past?\n   1. Yes\n   2. No (the agent's pick)\n   Not decided yet; approving the plan "
         "takes "
         "the agent's pick\n\n"},
        {"setting change states", settings,
         "\n## The plan (draft)\n\n"
         "Setting change 1: Allow the host api.example.com (not decided: the user hasn't answered it yet)\n  "
         " Why: "
         "Needed\n\n"
         "Setting change 2: Variable A=1 (left out by the user)\n   Why: Needed\n\n"
         "Setting change 3: Variable B=2 (to apply)\n   Why: Needed\n\n"
         "Setting change 4: Variable C=3 (applied to this task)\n   Why: Needed\n\n"
         "Setting change 5: Variable D=4 (dropped with the user's agreement: not needed)\n   Why: "
         "Needed\n\n"},
    };
    for (const auto& c : cases) {
        // Puts the case's name in the failure message; without it, a mismatch in this loop
        // wouldn't say which plan it came from.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(plan_text(c.plan), c.expected);
    }
}

// A step with no details ends in a single newline, so the heading has to add the blank line
// itself, or "### Next" would sit right under the list.
TEST(PlanSection, HeadingAfterAStepGetsABlankLineFirst) {
    std::string out;
    Plan plan = Plan::with_entries("", {PlanEntry::detailed_step("A", ""), PlanEntry::heading("Next")});
    plan_section(out, plan);
    EXPECT_EQ(out, "\n## The plan (draft)\n\n1. [to do] A\n\n### Next\n\n");
}

TEST(Mark, NamesTheItemsState) {
    struct Case {
        WorkItem item;
        const char* expected;
    };
    // The status is Skipped on purpose: the mark must still be "approved", which shows that the
    // flag wins over the status.
    WorkItem approved = item("a", ItemStatus::Skipped);
    approved.approved = true;
    WorkItem skipped = item("a", ItemStatus::Skipped);
    skipped.reason = "covered by step 2";
    const Case cases[] = {
        {item("a"), "to do"},
        {item("a", ItemStatus::InProgress), "in progress"},
        {item("a", ItemStatus::Done), "done"},
        {item("a", ItemStatus::Skipped), "skipped"},
        {skipped, "skipped: covered by step 2"},
        {approved, "approved"},
    };
    for (const auto& c : cases) EXPECT_EQ(mark(c.item), c.expected);
}

// Takes positions in the list and passes pointers to those same batches, since feedback_list needs
// the full list for numbering as well as the batches to print. The pointers are good for as long
// as the caller's vector isn't resized.
std::string shown_list(const std::vector<Feedback>& feedback, std::vector<std::size_t> shown, bool with) {
    std::vector<const Feedback*> pointers;
    for (auto i : shown) pointers.push_back(&feedback[i]);
    return feedback_list(feedback, pointers, with);
}

TEST(FeedbackList, NumbersItemsOverEveryBatch) {
    // The first batch uses up F1 and F2, so the item in the second is F3 even when that batch is
    // shown alone. An ID therefore means the same item whichever batches are printed.
    std::vector<Feedback> feedback = {batch({item("One"), item("Two", ItemStatus::Done)}),
                                      batch({item("Three\nmore\r\nand more\n")})};
    // Later lines of an item are indented by two spaces to stay inside its bullet, and its
    // trailing newline is dropped. A blank line closes the batch.
    EXPECT_EQ(shown_list(feedback, {1}, false), "- F3 [to do]: Three\n  more\n  and more\n\n");
    EXPECT_EQ(shown_list(feedback, {0, 1}, false),
              "- F1 [to do]: One\n- F2 [done]: Two\n\n- F3 [to do]: Three\n  more\n  and more\n\n");
    EXPECT_EQ(shown_list(feedback, {}, false), "\n");

    // An equal copy of a batch names the same batch.
    Feedback copy = feedback[1];
    const Feedback* shown[] = {&copy};
    EXPECT_EQ(feedback_list(feedback, shown, false), "- F3 [to do]: Three\n  more\n  and more\n\n");

    // An item that says nothing still gets its line.
    std::vector<Feedback> empty = {batch({item("  ")})};
    EXPECT_EQ(shown_list(empty, {0}, false), "- F1 [to do]: \n\n");
}

TEST(FeedbackList, ScreenshotsOnlyForOpenPreviewAndDesignItems) {
    auto on_preview = [](const char* file, ItemStatus status) {
        WorkItem w = item("Too wide", status);
        // All previews carry a picture, so it's the status alone that keeps a.png out. The
        // finished item takes no screenshot number either: b.png is screenshot 1 and d.png is
        // screenshot 2.
        w.anchor = PreviewAnchor{Screenshot{file, "http://localhost:3000/list"}};
        return w;
    };
    WorkItem on_design = item("Bigger");
    on_design.anchor = Boxed<DesignNoted>(DesignNoted{2, "Dialog", "Empty", 3, Screenshot{"d.png", ""}});
    std::vector<Feedback> feedback = {
        batch({on_preview("a.png", ItemStatus::Done), on_preview("b.png", ItemStatus::Pending), on_design})};
    Task task = testing::prompts::task();
    task.feedback = feedback;
    // Taken after the assignment, because it must point into the task's own copy of the list, not
    // the local one.
    const Feedback* shown[] = {&task.feedback[0]};

    EXPECT_EQ(
        feedback_list(task.feedback, shown, true),
        "- F1 [done] on the preview at http://localhost:3000/list: Too wide\n"
        "- F2 [to do] on the preview at http://localhost:3000/list (screenshot 1, attached below): Too wide\n"
        "- F3 [to do] on design 2 (Dialog), Empty, as round 3 drew it, screenshot 2, attached below: "
        "Bigger\n\n");
    // Without screenshots just the words about attachments go; the IDs, addresses and design round
    // stay.
    EXPECT_EQ(feedback_list(task.feedback, shown, false),
              "- F1 [done] on the preview at http://localhost:3000/list: Too wide\n"
              "- F2 [to do] on the preview at http://localhost:3000/list: Too wide\n"
              "- F3 [to do] on design 2 (Dialog), Empty, as round 3 drew it: Bigger\n\n");
    // The order here must match the numbers in the text above, as "screenshot 1" can only be found
    // by its position among the attached pictures.
    auto pictures = screenshots(task, shown);
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0].file, "b.png");
    EXPECT_EQ(pictures[1].file, "d.png");
    EXPECT_TRUE(screenshots(task, {}).empty());
}

TEST(FeedbackList, AnchorTexts) {
    struct Case {
        Anchor anchor;
        std::string expected;
    };
    // The spaces around the explanation are there to be trimmed. The next two findings leave out
    // the line, then the path too, and the text drops ":42" and then the whole "at" part.
    Finding with_line{"Off by one", " Count from zero ", Severity::High, true, "src/list.rs", 42};
    Finding path_only{"Slow", "", Severity::Medium, false, "src/db.rs"};
    Finding no_path{"No test", "", Severity::Low, false};
    auto noted = [](Finding f) {
        return Boxed<FindingNoted>(FindingNoted{FindingRef{"security", at("2026-01-01T00:00:00Z"), 1}, f});
    };
    // Each text starts with its own space, as it follows "[to do]" directly. Captions are stored
    // from 0 and printed from 1, so Caption 0 reads "screenshot 1" and TextCaption 1 reads "text
    // 2"; demonstrations, suggestions and design notes are printed as stored. An empty quote
    // leaves out the "where it says" part.
    const Case cases[] = {
        {CodeAnchor{"src/a.rs", 12, false, "  let x = 1;  "}, " on src/a.rs, line 12 (`let x = 1;`)"},
        {CodeAnchor{"src/a.rs", 3, true, "old()"}, " on src/a.rs, removed line 3 (`old()`)"},
        {PlanAnchor{1, 2, "the index"}, " on the plan's step 2 (\"the index\")"},
        {PlanAnchor{0, std::nullopt, "search"}, " on the plan where it says \"search\""},
        {CheckAnchor{"lint"}, " on the check \"lint\""},
        {FileAnchor{"README.md"}, " on README.md as a whole"},
        {TextAnchor{{Place::Kind::Summary}, ""}, " on the plan's summary"},
        {TextAnchor{{Place::Kind::Demonstration, 2}, "page"},
         " on what the plan promised to show, number 2, where it says \"page\""},
        {TextAnchor{{Place::Kind::BuildSummary}, ""}, " on your summary of the build"},
        {TextAnchor{{Place::Kind::Caption, 0}, ""}, " on your caption for screenshot 1 you presented"},
        {TextAnchor{{Place::Kind::TextCaption, 1}, "x"},
         " on your caption for text 2 you presented where it says \"x\""},
        {TextAnchor{{Place::Kind::Suggestion, 3}, ""}, " on your suggestion 3"},
        {TextAnchor{{Place::Kind::DesignNote, 1}, ""}, " on your note on design 1"},
        {noted(with_line),
         " on the \"security\" review's finding at src/list.rs:42, of high severity, \"Off by one\" "
         "(Count from zero)"},
        {noted(path_only),
         " on the \"security\" review's finding at src/db.rs, of medium severity, \"Slow\""},
        {noted(no_path), " on the \"security\" review's finding, of low severity, \"No test\""},
    };
    for (const auto& c : cases) {
        WorkItem w = item("note");
        w.anchor = c.anchor;
        std::vector<Feedback> feedback = {batch({w})};
        std::string line = shown_list(feedback, {0}, true);
        // An item on a review's finding gets "Fix this." before the user's words, so that the line
        // asks for something even next to a vague note.
        std::string said = std::holds_alternative<Boxed<FindingNoted>>(c.anchor) ? "Fix this. note" : "note";
        EXPECT_EQ(line, "- F1 [to do]" + c.expected + ": " + said + "\n\n");
    }
}

TEST(AnswersList, NotesHowTheUserAnswered) {
    AgentQuestion chose{TaskStage::Planning, "Which?", {DecisionOption{"A", ""}, DecisionOption{"B", ""}}, 1};
    chose.answer = "B";
    chose.chosen = 2;
    // Copied with option 2 chosen, so the choice has to be cleared for the answer to count as the
    // user's own.
    AgentQuestion own = chose;
    own.answer = "Neither";
    own.chosen.reset();
    // With no options to choose from, the answer is a bare "A:" with no remark on how it was
    // given.
    AgentQuestion open{TaskStage::Planning, "Why?"};
    open.answer = "Because";
    AgentQuestion unanswered{TaskStage::Planning, "Later?"};
    // The unanswered question stands in the middle, so the three left over also show that the
    // order is kept.
    std::vector<AgentQuestion> questions = {chose, own, unanswered, open};

    auto answered = all_answers(questions);
    ASSERT_EQ(answered.size(), 3u);
    std::string out;
    answers_list(out, answered, "the");
    EXPECT_EQ(out,
              "Q: Which?\nA (option 2): B\n\n"
              "Q: Which?\nA (none of the options; the user's own answer): Neither\n\n"
              "Q: Why?\nA: Because\n\n");
}

TEST(AboutSection, TrimsAndCutsOnACharacterBoundary) {
    struct Case {
        const char* name;
        std::string description;
        std::string expected;
    };
    std::string fits(20000, 'a');
    std::string over = std::string(19999, 'a') + "é";  // 20,001 bytes; the cut falls inside "é"
    // Blank text writes nothing, not even the heading. The text at the limit has a newline after
    // its 20,000 bytes and still isn't cut, so trimming comes before measuring. The last case
    // backs up from 20,000 to 19,999 bytes to leave out the half character, and then says that it
    // was cut.
    const Case cases[] = {
        {"blank", " \n ", ""},
        {"trimmed", "  A shop.\n", "\n## About the project\n\nA shop.\n"},
        {"exactly the limit", fits + "\n", "\n## About the project\n\n" + fits + "\n"},
        {"one byte over", over,
         "\n## About the project\n\n" + std::string(19999, 'a') +
             "\n\n(cut short; the full file is in the repository)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out;
        about_section(out, c.description);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(CutAtBoundary, NeverSplitsACharacter) {
    EXPECT_EQ(cut_at_boundary("abc", 5), "abc");
    // The text is 5 bytes long and a limit of 4 lands inside the last character, so the cut moves
    // back to byte 2.
    EXPECT_EQ(cut_at_boundary("ab€", 4), "ab");  // € is three bytes
    EXPECT_EQ(cut_at_boundary("ab€", 5), "ab€");
    // Byte 5 begins "c", so the cut is already between characters and mustn't move back.
    EXPECT_EQ(cut_at_boundary("ab€c", 5), "ab€");
    EXPECT_EQ(cut_at_boundary("€", 0), "");
}

TEST(DesignDrawings, BuiltDesignsEachStateAtTheWideWidth) {
    Plan plan = Plan::with_entries("", {});
    plan.designs = {design("Page", "page"), design("Dialog", "dialog"), design("Plain", "plain")};
    plan.designs[2].round = 4;
    plan.designs[2].states.resize(1);
    // No choice has been made, so the agent's pick, option 2, decides: Dialog is drawn and Page
    // isn't. Plain is in no decision, so it's built in any case.
    plan.decisions = {
        Decision{"Which?", {DecisionOption{"Page", "", 1}, DecisionOption{"Dialog", "", 2}}, 2}};
    // Each path is made of the design's folder, its round and the state's number from 1: Plain, in
    // round 4 with one state left, gives "plain/4/renderings/1-1280.png".
    auto drawings = design_drawings(plan, "/data/designs/t");
    std::vector<std::filesystem::path> expected = {"/data/designs/t/kept/dialog/1/renderings/1-1280.png",
                                                   "/data/designs/t/kept/dialog/1/renderings/2-1280.png",
                                                   "/data/designs/t/kept/plain/4/renderings/1-1280.png"};
    EXPECT_EQ(drawings, expected);
}

TEST(Sections, CutBeforeEachHeadingAfterALineBreak) {
    // The second field counts earlier sections with the same heading, which tells the two "##
    // Services" apart. The heading is trimmed for that match, but the text keeps its space and
    // "\r", so the texts joined together give back the input. "## not" is in mid-line and starts
    // nothing.
    auto got = sections("Intro\n## A\ntext\n## Services\none\n## Services \r\ntwo ## not\n");
    std::vector<Section> expected = {
        {"", 0, "Intro\n"},
        {"## A", 0, "## A\ntext\n"},
        {"## Services", 0, "## Services\none\n"},
        {"## Services", 1, "## Services \r\ntwo ## not\n"},
    };
    EXPECT_EQ(got, expected);

    std::vector<Section> one = {{"", 0, "no headings ## here"}};
    EXPECT_EQ(sections("no headings ## here"), one);
    // A heading at the very start must not leave an empty opening section before it.
    std::vector<Section> leading = {{"## Top", 0, "## Top\nx"}};
    EXPECT_EQ(sections("## Top\nx"), leading);
}

TEST(Paragraphs, CutAtBlankLinesAndTrimmed) {
    // The results are string_views, so the text they're compared against has to outlive them;
    // literals do. A longer run of newlines is one break and yields no empty paragraphs.
    std::vector<std::string_view> two = {"a", "b"};
    EXPECT_EQ(paragraphs("a\n\n\n\nb"), two);
    std::vector<std::string_view> three = {"## H", "one\nline", "b"};
    EXPECT_EQ(paragraphs("## H\n\n one\nline \n\n\nb\n"), three);
    EXPECT_TRUE(paragraphs(" \n\n ").empty());
}

}  // namespace
}  // namespace tolvane::agent::prompt

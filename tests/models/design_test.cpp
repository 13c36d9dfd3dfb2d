/*
 * Pins down how a plan's designs are validated, chosen between, made from a proposal and stored as
 * JSON. Small builders give designs that pass the checks by default, so a case changes only the
 * part it is about. Designs and decisions are linked by 1-based design numbers: check_designs
 * tests these numbers against the designs it is given, and built_designs uses them to drop the
 * alternatives that lost. Error messages are compared in full, so rewording one in the model means
 * changing it here too.
 */
#include "models/design.hpp"

#include <gtest/gtest.h>

namespace tolvane::models {
namespace {

// Gives a design that breaks no rule as long as the folder is a plain relative path. Fields not
// set here keep their defaults, which the stored-form test relies on when it expects a round of 1
// and no note, narrow or demonstration.
Design design(std::string folder, std::vector<DesignState> states = {{"Empty", "empty.html"}}) {
    Design d;
    d.title = "Screen";
    d.folder = std::move(folder);
    d.states = std::move(states);
    return d;
}

// Design number i sits at index i - 1 and has the folder "d" plus i, so no two share a folder
// unless a case overwrites one.
std::vector<Design> designs(std::size_t n) {
    std::vector<Design> out;
    for (std::size_t i = 1; i <= n; ++i) out.push_back(design("d" + std::to_string(i)));
    return out;
}

// With nullopt the option names no design, as in a plain decision between words.
DecisionOption offering(std::optional<std::uint64_t> d) {
    auto option = DecisionOption::make("option", "");
    option.design = d;
    return option;
}

Decision between(std::vector<std::optional<std::uint64_t>> offered, std::optional<std::uint64_t> pick = 1) {
    Decision decision;
    decision.question = "Which?";
    for (auto d : offered) decision.options.push_back(offering(d));
    decision.pick = pick;
    return decision;
}

TEST(IsRelativePath, AcceptsOnlyPlainRelativePaths) {
    struct Case {
        std::string text;
        bool relative;
    };
    // The refused texts cover an empty path, an absolute one, a backslash, empty parts as in a//b
    // and a/, and parts that begin with a dot. The last one passes its length of 3 because a
    // string built from the bare literal would end at the NUL and test just "a".
    const Case cases[] = {
        {"rows.html", true},
        {"export-dialog", true},
        {"forms/step-2.html", true},
        {"", false},
        {"/tmp/x", false},
        {"a\\b", false},
        {"a//b", false},
        {"a/", false},
        {"./a", false},
        {"../a", false},
        {"a/../b", false},
        {".hidden", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_relative_path(c.text), c.relative);
    }
}

TEST(CheckDesigns, ReportsTheFirstBrokenRule) {
    struct Case {
        const char* what;
        std::vector<Design> designs;
        std::vector<Decision> decisions;
        // How many demonstrations the plan has. A design's demonstration number has to lie between
        // 1 and this count, so with 2, both 0 and 3 are refused.
        std::size_t demonstrations;
        std::string error;  // empty: accepted
    };
    auto untitled = design("a");
    untitled.title = "  ";
    // State 1 has a bad page and state 2 has no name. The expected error is the one about the
    // page, which shows that each state is checked whole before the next, not all names first and
    // then all pages.
    auto second_unnamed = design("a", {{"Empty", "/empty.html"}, {"", "x.html"}});
    auto shared = designs(3);
    // Design 2 keeps a folder of its own between the two that clash, so comparing neighbours alone
    // would miss the pair.
    shared[0].folder = shared[2].folder = "export-dialog";
    auto capitals = designs(2);
    capitals[0].folder = "export-dialog";
    // Folders that differ only in capitals count as different, so this pair is accepted.
    capitals[1].folder = "Export-Dialog";
    auto demo = [](std::uint64_t n) {
        auto d = design("a");
        d.demonstration = n;
        return std::vector<Design>{d};
    };
    // Alternatives of one decision count as a single screen. With a decision between 1, 2 and 3,
    // these five designs make 1 + 2 = 3 screens, which is within the limit.
    auto five = designs(5);
    // One more plain design under the same decision makes 1 + 3 = 4 screens, so the plan is
    // refused, and the message gives 4, not 6.
    auto six = designs(6);
    // Several cases break more than one rule to fix the order of the checks. Options {1, nullopt}
    // over five designs would also make 1 + 4 = 5 screens, yet the decision's error is the one
    // reported, so decisions come before the total. An untitled design likewise comes before a
    // decision that names designs 5 and 6, which don't exist.
    const Case cases[] = {
        {"nothing", {}, {}, 0, ""},
        {"plain decisions", {}, {between({std::nullopt, std::nullopt})}, 0, ""},
        {"no title", {untitled}, {}, 0, "design 1 needs a title, naming the screen"},
        {"bad folder",
         {design("/")},
         {},
         0,
         "design 1's folder must be a folder of the designs workspace, such as \"export-dialog\""},
        {"shared folder",
         shared,
         {},
         0,
         "designs 1 and 3 are both in export-dialog; give each design a folder of its own"},
        {"capitals differ", capitals, {}, 0, ""},
        {"no states", {design("a", {})}, {}, 0, "design 1 needs at least one state, each a page"},
        {"first state first",
         {second_unnamed},
         {},
         0,
         "design 1's page \"/empty.html\" must be a path inside its folder, such as \"empty.html\""},
        {"bad page",
         {design("a", {{"Empty", "../x.html"}})},
         {},
         0,
         "design 1's page \"../x.html\" must be a path inside its folder, such as \"empty.html\""},
        {"unnamed state", {design("a", {{" ", "x.html"}})}, {}, 0, "design 1 has a state with no name"},
        {"demonstration 0", demo(0), {}, 2, "design 1 names demonstration 0, but the plan has 2"},
        {"demonstration 3 of 2", demo(3), {}, 2, "design 1 names demonstration 3, but the plan has 2"},
        {"demonstration 2 of 2", demo(2), {}, 2, ""},
        {"no such design", {}, {between({1, 2})}, 0, "decision 1 names design 1, but the plan has 0"},
        {"four plain designs",
         designs(4),
         {},
         0,
         "the plan draws 4 screens; draw at most 3, or split the task into parts"},
        {"three plain designs", designs(3), {}, 0, ""},
        {"one decision of three and two plain", five, {between({1, 2, 3})}, 0, ""},
        {"one decision of three and three plain",
         six,
         {between({1, 2, 3})},
         0,
         "the plan draws 4 screens; draw at most 3, or split the task into parts"},
        {"too many options",
         five,
         {between({1, 2, 3, 4})},
         0,
         "decision 1 chooses between more than 3 designs; offer the best few"},
        {"options without designs",
         five,
         {between({1, std::nullopt})},
         0,
         "decision 1 chooses between designs, so each of its options must name one"},
        {"chosen twice in one",
         five,
         {between({2, 2})},
         0,
         "design 2 is an option of more than one decision; each design is chosen once"},
        {"chosen twice in two",
         five,
         {between({1, 2}), between({3, 2})},
         0,
         "design 2 is an option of more than one decision; each design is chosen once"},
        {"designs before decisions",
         {untitled},
         {between({5, 6})},
         0,
         "design 1 needs a title, naming the screen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto checked = check_designs(c.designs, c.decisions, c.demonstrations);
        if (c.error.empty()) {
            // The streamed text is evaluated only when the expectation fails, so error() isn't
            // called on a result that holds a value.
            EXPECT_TRUE(checked.has_value()) << checked.error().text();
        } else {
            // ASSERT leaves the test at this point, so the next line can't read an error from an
            // accepted plan. The remaining cases are then not run.
            ASSERT_FALSE(checked.has_value());
            EXPECT_EQ(checked.error().text(), c.error);
        }
    }
}

TEST(CheckDesigns, MissingPageNamesItsPlaceInTheWorkspace) {
    // Built by hand because check_designs takes no workspace in which a page could be looked up.
    // The 2 is the design number shown in the message, and the path is printed as given, workspace
    // folder included.
    DesignError error{DesignError::Kind::MissingPage, 2, 0, 0, "work/export-dialog/empty.html"};
    EXPECT_EQ(
        error.text(),
        "design 2's page work/export-dialog/empty.html doesn't exist; write it before proposing the design");
}

TEST(BuiltDesigns, FollowsThePickThenTheUsersAnswer) {
    auto all = designs(3);
    auto decision = between({1, 2}, 2);
    // Each result pairs a 1-based number with a pointer to the element of all itself, not to a
    // copy. The vector therefore has to outlive the result and must not be resized while the
    // pointers are in use.
    auto numbers = [&](const std::vector<Decision>& decisions) {
        std::vector<std::uint64_t> out;
        for (auto [n, d] : built_designs(all, decisions)) {
            EXPECT_EQ(d, &all[n - 1]);
            out.push_back(n);
        }
        return out;
    };
    EXPECT_EQ(numbers({}), (std::vector<std::uint64_t>{1, 2, 3}));
    // Design 3 is in no decision, so it is built whatever is chosen. Of 1 and 2, the pick keeps 2
    // while the user hasn't answered.
    EXPECT_EQ(numbers({decision}), (std::vector<std::uint64_t>{2, 3}));
    // The pick is still 2 here, so getting design 1 shows that the user's answer outranks it.
    decision.choice = ChoiceOption{1};
    EXPECT_EQ(numbers({decision}), (std::vector<std::uint64_t>{1, 3}));
    // An answer outside the options rejects both alternatives, and neither the pick nor the
    // earlier choice comes back.
    decision.choice = ChoiceOther{"something else"};
    EXPECT_EQ(numbers({decision}), (std::vector<std::uint64_t>{3}));
}

TEST(Design, FromAProposalTrimsAndWidthsFollowNarrow) {
    // The texts have spaces around them, the state's name and page too. The folder also ends in a
    // slash, which is_relative_path would refuse if from kept it.
    ProposedDesign proposed{
        " Export dialog ", " lean ", "  export-dialog/ ", {{" Empty ", " empty.html "}}, true, 1};
    auto made = Design::from(proposed);
    EXPECT_EQ(made.title, "Export dialog");
    EXPECT_EQ(made.note, "lean");
    EXPECT_EQ(made.folder, "export-dialog");
    EXPECT_EQ(made.states, (std::vector<DesignState>{{"Empty", "empty.html"}}));
    EXPECT_EQ(made.round, 1u);
    // Narrow adds 390 after the wide width instead of replacing it, so 1280 stays first.
    EXPECT_EQ(made.widths(), (std::vector<std::uint32_t>{1280, 390}));
    made.narrow = false;
    EXPECT_EQ(made.widths(), (std::vector<std::uint32_t>{1280}));

    // Removing the trailing slash leaves nothing of this folder. Design::from reports no error for
    // that; refusing the empty folder is left to check_designs.
    proposed.folder = "/";
    auto slash = Design::from(proposed);
    EXPECT_EQ(slash.folder, "");
    EXPECT_FALSE(check_designs({slash}, {}, 1).has_value());
}

TEST(Design, StoredFormLeavesOutDefaultsAndReadsThemBack) {
    auto d = design("export-dialog");
    // The round is written even at its default of 1, while an empty note, a false narrow and an
    // absent demonstration leave no key.
    EXPECT_EQ(
        write_compact(to_json(d)),
        R"({"title":"Screen","folder":"export-dialog","states":[{"name":"Empty","page":"empty.html"}],"round":1})");
    // The keys come in another order and the round is missing. Equality with d shows that order
    // doesn't matter and that a missing round is read as 1.
    auto back = read_text<Design>(
        R"({"folder":"export-dialog","states":[{"page":"empty.html","name":"Empty"}],"title":"Screen"})");
    ASSERT_TRUE(back.has_value()) << back.error().text();
    EXPECT_EQ(*back, d);

    // Sets the fields that the short form left out, so the round trip would fail if one of them
    // were written but not read, or the other way round.
    d.note = "lean";
    d.narrow = true;
    d.demonstration = 2;
    d.round = 4;
    auto again = read_text<Design>(write_pretty(to_json(d)));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, d);

    auto no_page = read_text<Design>(R"({"title":"t","folder":"f","states":[{"name":"n"}]})");
    ASSERT_FALSE(no_page.has_value());
    EXPECT_EQ(no_page.error().text(), "missing field `page`");
}

}  // namespace
}  // namespace tolvane::models

// The file browser's commands on a board over a real store, browsing real git checkouts.

#include "board/browsing.hpp"

#include <gtest/gtest.h>

#include "board_fixture.hpp"
#include "browse_view/browse_view.hpp"
#include "support/git_repo.hpp"

namespace board_test {
namespace {

using tolvane::testing::GitRepo;
using tolvane_board::browse_view::BrowseView;
using tolvane_board::browse_view::split_lines;
using tolvane_board::browse_view::tree_rows;
using tolvane_board::browse_view::TreeRow;

// A line break ends a line rather than starting another: "one\n" is one line, while "one\n\n" is
// "one" and an empty line. A carriage return is dropped only right before a line break.
TEST(BrowseLines, LineBreaksAndCarriageReturns) {
    struct Case {
        const char* text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"one\n\n", {"one", ""}},
        {"one\r\ntwo\r\n", {"one", "two"}},
        {"a\rb\n", {"a\rb"}},  // a carriage return inside a line stays
        {"\n", {""}},
    };
    // PrintToString escapes the breaks, so a failing case can be told from the others in the
    // output.
    for (const auto& c : cases) EXPECT_EQ(split_lines(c.text), c.lines) << testing::PrintToString(c.text);
}

TEST(BrowseTree, FoldersComeFirstAndOnlyOpenOnesShowWhatTheyHold) {
    std::vector<std::string> files = {"app/main.c", "README.md", "app/lib/util.c", "Makefile"};
    using R = TreeRow;
    // Each row reads: full path, name shown, depth, whether it is a folder, whether it is open.
    // Folders exist only as parts of the files' paths, so "app" gets its row from the two files
    // under it.
    EXPECT_EQ(tree_rows(files, {}), (std::vector<R>{{"app", "app", 0, true, false},
                                                    {"Makefile", "Makefile", 0, false, false},
                                                    {"README.md", "README.md", 0, false, false}}));
    EXPECT_EQ(tree_rows(files, {"app"}), (std::vector<R>{{"app", "app", 0, true, true},
                                                         {"app/lib", "lib", 1, true, false},
                                                         {"app/main.c", "main.c", 1, false, false},
                                                         {"Makefile", "Makefile", 0, false, false},
                                                         {"README.md", "README.md", 0, false, false}}));
    // With both folders open the rows are app, app/lib, app/lib/util.c, app/main.c, Makefile and
    // README.md, which puts util.c third at depth 2.
    auto deeper = tree_rows(files, {"app", "app/lib"});
    ASSERT_EQ(deeper.size(), 6u);
    EXPECT_EQ(deeper[2], (R{"app/lib/util.c", "util.c", 2, false, false}));
    // A folder open inside a closed one shows nothing until its parent opens.
    EXPECT_EQ(tree_rows(files, {"app/lib"}).size(), 3u);
    EXPECT_TRUE(tree_rows({}, {}).empty());
}

// The expected widths are 16 plus 8 for each digit, with 0 taking one digit like 1 to 9: 10 gives
// 16 + 2 × 8 = 32, and 12,345 gives 16 + 5 × 8 = 56.
TEST(BrowseLines, TheGutterFitsTheLineCountsDigits) {
    EXPECT_EQ(tolvane_board::browse_view::gutter_width(0), 24.f);
    EXPECT_EQ(tolvane_board::browse_view::gutter_width(1), 24.f);
    EXPECT_EQ(tolvane_board::browse_view::gutter_width(9), 24.f);
    EXPECT_EQ(tolvane_board::browse_view::gutter_width(10), 32.f);
    EXPECT_EQ(tolvane_board::browse_view::gutter_width(12'345), 56.f);
}

// Adds three separate git repositories to the board fixture: one as the project's own checkout,
// the others to stand in as tasks' worktrees. Tests save projects and tasks first, then call
// loaded(), then run commands through with() and look at view().
class Browsing : public BoardFixture {
  protected:
    GitRepo checkout{"checkout"};
    GitRepo built{"built"};
    GitRepo merging{"merging"};

    // The branch name is only recorded on the project; nothing here creates or switches a branch
    // in the repository.
    Project project_at(std::string branch) {
        auto p =
            Project::make(ProjectId::make(), "shop", "", checkout.root(), now_utc(), DevLogin::generate())
                .with_main_branch(std::move(branch));
        auto writer = store->writer();
        EXPECT_TRUE(writer.has_value());
        EXPECT_TRUE((*writer)->save_project(p).has_value());
        return p;
    }
    // A null worktree leaves the task without one. Only the repository's root path is stored, and
    // the stage and worktree are set before the save because the board sees just what the store
    // holds.
    Task task_in(const Project& p, std::string title, TaskStage stage, const GitRepo* worktree) {
        auto t = Task::make(TaskId::make(), p.id, std::move(title), "", tolvane::models::Priority::Medium, {},
                            now_utc());
        t.stage = stage;
        if (worktree) t.worktree = tolvane::models::WorktreeInfo{worktree->root(), "tolvane/x", "", {}};
        save(t);
        return t;
    }
    // Waits for the snapshot's project too, since the browser needs one to browse. It uses EXPECT
    // because ASSERT can't be used in a function that returns a value.
    Board& loaded() {
        auto& b = open();
        EXPECT_TRUE(tick_until([&] { return b.snapshot.has_value() && b.snapshot->project.has_value(); }));
        return b;
    }
    // Runs commands inside one board update, then lets the driver settle, which the checks right
    // after a call rely on. Several commands in one call run back to back with no settling between
    // them; the test of late reads depends on that.
    template <class F>
    void with(F f) {
        board->update([&](Board& b, tolvane_board::ui::Context<Board>& cx) { f(b, cx); });
        driver->settle();
    }
    // Valid only while the browser is open, as it dereferences the optional without looking. Tests
    // call it afresh after each command instead of keeping the reference.
    const BrowseView& view() { return *state().browse; }
};

TEST_F(Browsing, TargetsAreTheCheckoutThenTasksBeingBuiltOrMergedWithAWorktree) {
    auto p = project_at("trunk");
    // Has a worktree but the wrong stage; the next task has the right stage but no worktree. Each
    // must be left out for its own reason.
    task_in(p, "In the backlog", TaskStage::Backlog, &built);
    task_in(p, "Built without a worktree", TaskStage::Building, nullptr);
    task_in(p, "Being merged", TaskStage::Merging, &merging);
    task_in(p, "Being built", TaskStage::Building, &built);
    loaded();
    with([](Board& b, auto& cx) { b.open_browse(cx); });
    ASSERT_TRUE(state().browse.has_value());
    std::vector<std::pair<std::string, std::filesystem::path>> shown;
    // Label and path are compared together, so a right name over the wrong folder fails too. The
    // checkout's label is the project's main branch, "trunk" here.
    for (const auto& t : view().targets) shown.emplace_back(t.label, t.path);
    EXPECT_EQ(
        shown,
        (std::vector<std::pair<std::string, std::filesystem::path>>{
            {"trunk", checkout.root()}, {"Being merged", merging.root()}, {"Being built", built.root()}}));
    EXPECT_EQ(view().target, 0u);
}

TEST_F(Browsing, ListsTheTrackedFilesAndShowsAFileWithoutCarriageReturns) {
    // Written with carriage returns so that the lines shown below prove they are taken off.
    checkout.write("README.md", "# Shop\r\nSells things\r\n");
    checkout.write("src/main.cpp", "int main() { return 0; } // entry\n");
    checkout.commit("first");
    project_at("main");
    loaded();
    with([](Board& b, auto& cx) { b.open_browse(cx); });
    // The outer optional tells whether a listing has arrived, the inner result whether it worked;
    // hence the two checks here and the double dereference below.
    ASSERT_TRUE(view().listing.has_value());
    ASSERT_TRUE(view().listing->has_value()) << view().listing->error();
    EXPECT_EQ(**view().listing, (std::vector<std::string>{"README.md", "src/main.cpp"}));

    with([](Board& b, auto& cx) { b.browse_file("README.md", cx); });
    // Three layers: a file is chosen, its read has come back, and the read succeeded.
    ASSERT_TRUE(view().chosen && view().chosen->read && view().chosen->read->has_value());
    EXPECT_EQ(*view().lines, (std::vector<std::string>{"# Shop", "Sells things"}));
    // The coloured pieces are kept per line, in step with the lines.
    EXPECT_EQ(view().coloured->size(), 2u);

    // The tree is drawn with the folder closed and first; pressing it opens it and pressing the file
    // under it reads it.
    ASSERT_TRUE(driver->press("browse-row-0"));
    driver->settle();
    EXPECT_TRUE(view().open_folders.contains("src"));
    // Row 1 was README.md while "src" was closed. With the folder open its file moves in right
    // below it, so the same row number now means src/main.cpp.
    ASSERT_TRUE(driver->press("browse-row-1"));
    driver->settle();
    EXPECT_EQ(view().chosen->path, "src/main.cpp");
    ASSERT_EQ(view().lines->size(), 1u);
    // The comment is coloured apart from the code.
    ASSERT_GE((*view().coloured)[0].size(), 2u);
    // The line starts with code and ends with the comment, so its first and last pieces are the
    // ones to compare.
    EXPECT_NE((*view().coloured)[0].front().colour, (*view().coloured)[0].back().colour);
}

// A line longer than the pane stays one row as high as the others, and the lines scroll sideways to its
// end, rather than wrapping it into a row squeezed to their height.
TEST_F(Browsing, ALongLineStaysOneRowAndTheLinesScrollSidewaysToItsEnd) {
    // Grown past 500 characters so that it is wider than the pane, which is checked below rather
    // than assumed.
    std::string longest = "total = sum(item.price * item.quantity for item in items)";
    while (longest.size() < 500) longest += " + surcharge(item)";
    checkout.write("cart.py", "def total(items):\n" + longest + "\nreturn total\n");
    checkout.commit("first");
    project_at("main");
    loaded();
    with([](Board& b, auto& cx) { b.open_browse(cx); });
    with([](Board& b, auto& cx) { b.browse_file("cart.py", cx); });
    // Waits in real time for the read. Three lines, not four: the break at the end of the text
    // adds no empty line.
    ASSERT_TRUE(until([&] { return view().lines->size() == 3; }));
    driver->settle();
    auto pane = driver->window().bounds_of("browse-lines");
    auto short_row = driver->window().bounds_of("browse-line-0");
    auto long_row = driver->window().bounds_of("browse-line-1");
    ASSERT_TRUE(pane && short_row && long_row);
    EXPECT_EQ(long_row->size.height, short_row->size.height);
    EXPECT_GT(long_row->size.width, pane->size.width) << "the row reaches past the pane";
    // A missing row becomes an empty list, so the search below fails as a plain mismatch.
    auto texts = driver->texts("browse-line-1").value_or(std::vector<std::string>{});
    EXPECT_NE(std::find(texts.begin(), texts.end(), longest), texts.end()) << "the whole line, on one row";
    // Far more than the line is wide, so the scroll has to stop at the end of the content by
    // itself.
    driver->wheel(pane->center(), {-10000, 0});
    driver->settle();
    // The bounds taken earlier are copies from before the scroll, so they are asked for again.
    long_row = driver->window().bounds_of("browse-line-1");
    ASSERT_TRUE(long_row);
    // One pixel either way is allowed for rounding.
    EXPECT_NEAR(long_row->right(), pane->right(), 1) << "scrolled to the line's end";
    EXPECT_LT(long_row->left(), pane->left());
}

TEST_F(Browsing, ReadFailuresAndOddFilesAreShownWithoutLines) {
    // The length is given because a string made from the literal alone would end at the zero byte
    // and hold just "ab".
    checkout.write("data.bin", std::string("ab\0cd", 5));
    // One byte over 2 MiB: 2 × 1,048,576 + 1. The message counts in millions of bytes, so
    // 2,097,153 shows as 2.1 MB.
    checkout.write("big.txt", std::string(2'097'153, 'x'));
    checkout.commit("first");
    project_at("main");
    loaded();
    with([](Board& b, auto& cx) { b.open_browse(cx); });
    struct Case {
        const char* path;
        // Binary and oversized files are successful reads holding a special kind of result; a path
        // outside the checkout or a missing file is an error. The predicate tells these apart,
        // which the text shown alone would not.
        std::function<bool(const tolvane_board::browse_view::FileRead&)> holds;
        const char* shown;  // what the file's side of the window says instead of lines
    };
    // For the missing file only the words up to the colon are compared, leaving the reason after
    // it open.
    const Case cases[] = {
        {"data.bin", [](const auto& r) { return r && std::holds_alternative<tolvane::browse::Binary>(*r); },
         "A binary file, which isn't shown"},
        {"big.txt",
         [](const auto& r) {
             return r && std::holds_alternative<tolvane::browse::TooLarge>(*r) &&
                    std::get<tolvane::browse::TooLarge>(*r).size == 2'097'153;
         },
         "Too big to show here: 2.1 MB"},
        {"../outside",
         [](const auto& r) { return !r && r.error() == "../outside isn't a path inside the checkout"; },
         "../outside isn't a path inside the checkout"},
        {"missing.txt", [](const auto& r) { return !r && r.error().starts_with("can't read missing.txt: "); },
         "can't read missing.txt: "},
    };
    // The cases share one board, so each choice also has to replace what the one before it left
    // showing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        with([&](Board& b, auto& cx) { b.browse_file(c.path, cx); });
        ASSERT_TRUE(view().chosen && view().chosen->read);
        EXPECT_TRUE(c.holds(*view().chosen->read));
        // The lines are there but empty, so code that draws them needs no separate case for a file
        // without lines.
        EXPECT_TRUE(view().lines->empty());
        auto body = driver->text("browse-body");
        ASSERT_TRUE(body);
        EXPECT_NE(body->find(c.shown), std::string::npos) << *body;
    }
}

TEST_F(Browsing, ACheckoutWithoutFilesSaysSo) {
    project_at("main");
    loaded();
    with([](Board& b, auto& cx) { b.open_browse(cx); });
    // An empty list counts as a successful listing, not as a failure.
    ASSERT_TRUE(view().listing && view().listing->has_value());
    auto body = driver->text("browse-body");
    ASSERT_TRUE(body);
    // Two messages show at once: one for the empty tree, one for the side where no file is chosen
    // yet.
    EXPECT_NE(body->find("No files"), std::string::npos) << *body;
    EXPECT_NE(body->find("Choose a file"), std::string::npos) << *body;
}

TEST_F(Browsing, ALateReadOfAnEarlierFileOrTargetIsDropped) {
    // b.txt is in both repositories with different text, so the line shown tells which target it
    // was read from. a.txt and docs are only in the checkout, which the later steps depend on.
    checkout.write("a.txt", "checkout a\n");
    checkout.write("b.txt", "checkout b\n");
    checkout.write("docs/guide.md", "guide\n");
    checkout.commit("first");
    built.write("b.txt", "built b\n");
    built.commit("first");
    auto p = project_at("main");
    task_in(p, "Being built", TaskStage::Building, &built);
    loaded();
    // Two files asked for one after the other: whichever read ends first, only b is shown.
    with([](Board& b, auto& cx) {
        b.open_browse(cx);
        b.browse_toggle("docs", cx);
        b.browse_file("a.txt", cx);
        b.browse_file("b.txt", cx);
    });
    EXPECT_EQ(view().chosen->path, "b.txt");
    EXPECT_EQ(*view().lines, std::vector<std::string>{"checkout b"});

    // Switching targets lists the other worktree, keeps the open folders and reads the same path there;
    // the checkout's listing, still under way when the switch came, never lands.
    with([](Board& b, auto& cx) {
        b.browse_target(0, cx);  // the one already shown: nothing happens
        // Starts another listing of the checkout so that one is still under way when the next line
        // switches target.
        b.list_browsed_files(cx);
        b.browse_target(1, cx);
    });
    EXPECT_EQ(view().target, 1u);
    // Stays open although the built worktree has no such folder, so switching back finds the tree
    // as it was left.
    EXPECT_TRUE(view().open_folders.contains("docs"));
    ASSERT_TRUE(view().listing && view().listing->has_value());
    EXPECT_EQ(**view().listing, std::vector<std::string>{"b.txt"});
    EXPECT_EQ(*view().lines, std::vector<std::string>{"built b"});

    // A file missing from the other target shows its read error there.
    with([](Board& b, auto& cx) {
        // Back to the checkout first, as a.txt exists only there; the switch that follows carries
        // the chosen path over to a target without it.
        b.browse_target(0, cx);
        b.browse_file("a.txt", cx);
        b.browse_target(1, cx);
    });
    ASSERT_TRUE(view().chosen && view().chosen->read);
    EXPECT_FALSE(view().chosen->read->has_value());

    // Closed, nothing comes back to it.
    with([](Board& b, auto& cx) {
        // The read is started and the browser closed in the same update, so its result can only
        // come back during the settling, when there is no view to put it in.
        b.browse_file("b.txt", cx);
        b.close_browse(cx);
    });
    EXPECT_FALSE(state().browse.has_value());
}

TEST_F(Browsing, AListingFailureIsShownAndEscapeClosesTheBrowser) {
    // The project's folder is not a repository.
    auto p =
        Project::make(ProjectId::make(), "shop", "", dir.path() / "plain", now_utc(), DevLogin::generate());
    // The folder exists, so the failure comes from listing it and not from a missing path.
    std::filesystem::create_directories(p.root_path);
    {
        // The writer lives only in this block and is gone before the board opens.
        auto writer = store->writer();
        ASSERT_TRUE((*writer)->save_project(p).has_value());
    }
    loaded();
    with([](Board& b, auto& cx) { b.open_browse(cx); });
    // A failed listing still counts as arrived: the optional is set and holds the error, which
    // keeps it apart from one still under way.
    ASSERT_TRUE(view().listing.has_value());
    EXPECT_FALSE(view().listing->has_value());
    EXPECT_FALSE(view().listing->error().empty());
    // The failure is shown inside the browser, which stays open until it is dismissed.
    EXPECT_TRUE(driver->window().find("browse-view"));
    // Calls the board's dismiss directly, with the browser as the thing open to be closed.
    with([&](Board& b, auto& cx) { b.dismiss(driver->window(), cx); });
    EXPECT_FALSE(state().browse.has_value());
}

}  // namespace
}  // namespace board_test

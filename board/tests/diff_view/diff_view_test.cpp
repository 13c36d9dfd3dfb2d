// The diff viewer's rows, from parsed file diffs with draft notes and line findings.

#include "diff_view/diff_view.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "highlight/colouring.hpp"
#include "highlight/textmate.hpp"
#include "ui/app.hpp"
#include "ui/paint.hpp"
#include "ui/render.hpp"
#include "ui/test_driver.hpp"
#include "ui/text_paths.hpp"
#include "widgets/semantics.hpp"
#include "widgets/theme.hpp"

namespace {

namespace diff = tolvane::diff;
namespace jobs = tolvane::engine::jobs;
using tolvane::models::Severity;
using tolvane_board::diff_view::DiffView;
using tolvane_board::diff_view::Notes;
using tolvane_board::diff_view::Row;
using tolvane_board::snapshot::LineFinding;

// What a row shows, as one text: "F title", "H header", "L old/new text", "M message", "N note",
// "X finding".
std::vector<std::string> shown(const DiffView& view) {
    std::vector<std::string> out;
    auto number = [](std::optional<std::uint64_t> n) { return n ? std::to_string(*n) : std::string("-"); };
    for (const auto& row : *view.rows) {
        std::visit(
            [&](const auto& r) {
                using T = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<T, Row::File>) out.push_back("F " + r.title);
                if constexpr (std::is_same_v<T, Row::Hunk>) out.push_back("H " + r.header);
                if constexpr (std::is_same_v<T, Row::Line>)
                    out.push_back("L " + number(r.old_line) + "/" + number(r.new_line) + " " + r.text);
                if constexpr (std::is_same_v<T, Row::Message>) out.push_back("M " + r.text);
                if constexpr (std::is_same_v<T, Row::Note>) out.push_back("N " + r.text);
                if constexpr (std::is_same_v<T, Row::Finding>)
                    out.push_back(fmt::format("X {} {}", tolvane::models::severity_text(r.severity), r.text));
            },
            row.value);
    }
    return out;
}

// cart.py: line 12 changed (old 12 removed, new 12 added), with a context line 11 before it.
std::vector<diff::FileDiff> cart() {
    return diff::parse(
        "diff --git a/cart.py b/cart.py\n"
        "--- a/cart.py\n"
        "+++ b/cart.py\n"
        "@@ -11,2 +11,2 @@ def total\n"
        " def total(items):\n"
        "-    return 0\n"
        "+    return sum(items)\n"
        "diff --git a/logo.png b/logo.png\n"
        "Binary files a/logo.png and b/logo.png differ\n"
        "diff --git a/old.py b/new.py\n"
        "similarity index 100%\n"
        "rename from old.py\n"
        "rename to new.py\n");
}

jobs::NewNote code(std::uint32_t line, bool removed, std::string text, std::string path = "cart.py") {
    return jobs::CodeNote{std::move(path), line, removed, "", std::move(text)};
}

TEST(DiffRows, FilesHunksLinesAndTheMessagesOfFilesWithoutLines) {
    auto files = cart();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_THAT(shown(DiffView::make(files, std::nullopt, {}, {})),
                ::testing::ElementsAre("F cart.py", "H @@ -11,2 +11,2 @@ def total",
                                       "L 11/11 def total(items):", "L 12/-     return 0",
                                       "L -/12     return sum(items)", "F logo.png",
                                       "M Binary file; its contents aren't shown", "F old.py → new.py",
                                       "M No changes to its contents"));
    EXPECT_THAT(shown(DiffView::make(files, 1, {}, {})),
                ::testing::ElementsAre("F logo.png", "M Binary file; its contents aren't shown"));
    EXPECT_TRUE(DiffView::make(files, 3, {}, {}).rows->empty()) << "a file past the end";
    EXPECT_TRUE(DiffView::make({}, std::nullopt, {}, {}).rows->empty());
    // A line's row knows its file among all of them, whichever is shown.
    auto one = DiffView::make(files, 0, {}, {});
    EXPECT_EQ(std::get<Row::Line>((*one.rows)[2].value).file, 0u);
}

TEST(DiffRows, NotesAndFindingsStandUnderTheLineTheyAreAbout) {
    auto files = cart();
    std::vector<jobs::NewNote> drafts{
        code(12, false, "Sum the prices\r\nnot the items"),
        code(12, true, "Why was zero returned?"),
        code(12, false, ""),
        code(12, false, "another file's", "pay.py"),
        jobs::NewNote{jobs::FileNote{"cart.py", "the whole file"}},
    };
    Notes notes;
    for (const auto& d : drafts) notes.push_back(&d);
    std::vector<LineFinding> findings{{"cart.py", "sum of nothing", 12, Severity::High},
                                      {"cart.py", "only a removed line has 13", 13, Severity::Low}};
    auto rows = shown(DiffView::make(files, 0, notes, findings));
    EXPECT_THAT(rows, ::testing::ElementsAre("F cart.py", "H @@ -11,2 +11,2 @@ def total",
                                             "L 11/11 def total(items):", "L 12/-     return 0",
                                             "N Why was zero returned?", "L -/12     return sum(items)",
                                             "N Sum the prices", "N ", "X high sum of nothing"));
}

TEST(DiffRows, OnlyCodeLinesAreNoteTargetsNumberedAsTheySideWith) {
    namespace notes = tolvane_board::notes;
    using tolvane_board::diff_view::note_target;
    auto line = [](std::optional<std::uint64_t> old_line, std::optional<std::uint64_t> new_line,
                   diff::LineKind kind) {
        return Row{Row::Line{old_line, new_line, "x = 1", kind, {}, 0}};
    };
    struct Case {
        std::string what;
        Row row;
        std::optional<notes::NoteTarget> want;
    } cases[] = {
        {"an added line, by its new number", line(std::nullopt, 12, diff::LineKind::Added),
         notes::NoteTarget{notes::CodeTarget{"cart.py", "x = 1", 12, false}}},
        {"a removed line, by its old number", line(12, std::nullopt, diff::LineKind::Removed),
         notes::NoteTarget{notes::CodeTarget{"cart.py", "x = 1", 12, true}}},
        {"a context line, by its new number", line(11, 13, diff::LineKind::Context),
         notes::NoteTarget{notes::CodeTarget{"cart.py", "x = 1", 13, false}}},
        {"a number past 32 bits", line(std::nullopt, 1ull << 32, diff::LineKind::Added), std::nullopt},
        {"a removed line without its number", line(std::nullopt, 4, diff::LineKind::Removed), std::nullopt},
        {"a file header", Row{Row::File{"cart.py", 1, 1, diff::FileStatus::Modified}}, std::nullopt},
        {"a hunk header", Row{Row::Hunk{"@@ -1 +1 @@"}}, std::nullopt},
        {"a message", Row{Row::Message{"No changes yet"}}, std::nullopt},
        {"a note", Row{Row::Note{"why"}}, std::nullopt},
        {"a finding", Row{Row::Finding{"why", Severity::Low}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(note_target("cart.py", c.row), c.want) << c.what;
    EXPECT_EQ(notes::NoteTarget(notes::CodeTarget{"cart.py", "", 12, true}).describe(),
              "cart.py:12 (removed)");
}

TEST(DiffRows, TheGutterFitsTheLargestNumber) {
    using tolvane_board::diff_view::gutter_of;
    auto at = [](std::uint64_t n) {
        return Row{Row::Line{std::nullopt, n, "", diff::LineKind::Added, {}, 0}};
    };
    EXPECT_EQ(gutter_of({}), 20) << "no lines: one digit's width";
    EXPECT_EQ(gutter_of({Row{Row::Message{"binary"}}}), 20);
    EXPECT_EQ(gutter_of({at(9)}), 20);
    EXPECT_EQ(gutter_of({at(99), at(12)}), 28);
    EXPECT_EQ(gutter_of({at(5), at(1000)}), 44);
}

// A code line's numbers stand at the right of their columns, short of their padding, the marker in its
// column after them, and the code after that, whatever the numbers' digits.
TEST(DiffRow, ACodeLinesNumbersMarkerAndCodeStandInTheirColumns) {
    namespace ui = tolvane_board::ui;
    using tolvane_board::diff_view::row;
    const float gutter = 28;
    struct Case {
        std::optional<std::uint64_t> old_line, new_line;
        diff::LineKind kind;
        std::string marker;
    };
    const std::vector<Case> cases = {
        {9, 10, diff::LineKind::Context, " "},
        {std::nullopt, 99, diff::LineKind::Added, "+"},
        {7, std::nullopt, diff::LineKind::Removed, "−"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marker);
        const Row line{Row::Line{c.old_line, c.new_line, "total += price;", c.kind, {}, 0}};
        ui::TestDriver driver(ui::Size{600, 40});
        driver.window().keep_painted_texts(true);
        driver.show(
            [&](ui::Window& window) { return ui::div().width_full().child(row(line, gutter, window)); });
        (void)driver.render();
        std::map<std::string, ui::Bounds> at;
        for (const auto& text : driver.window().painted_texts()) at[text.text] = text.bounds;
        std::size_t numbers = 0;
        for (const auto& [number, column] : {std::pair{c.old_line, 1}, std::pair{c.new_line, 2}}) {
            if (!number) continue;
            ++numbers;
            ASSERT_TRUE(at.contains(std::to_string(*number)));
            EXPECT_FLOAT_EQ(at[std::to_string(*number)].right(), column * gutter - 8);
        }
        EXPECT_EQ(at.size(), numbers + 2) << "no text for a number the line lacks";
        ASSERT_TRUE(at.contains(c.marker) && at.contains("total += price;"));
        EXPECT_FLOAT_EQ(at[c.marker].left(), 2 * gutter);
        EXPECT_FLOAT_EQ(at["total += price;"].left(), 2 * gutter + 14);
        EXPECT_NEAR(at["total += price;"].center().y, 9, 0.01) << "centred on the row";
    }
}

// A code line's row paints what a row of a box for each of its cells paints, to the pixel, at 1x and 2x:
// each number at the right of its column short of its padding, the marker in its column, the coloured code
// after it, all centred on the row, over the line's tint or the view's background; a line past printable
// ASCII cut at the row's edges as the boxes' row cuts it.
TEST(DiffRow, ACodeLinesRowPaintsWhatARowOfACellEachPaints) {
    namespace ui = tolvane_board::ui;
    namespace theme = tolvane_board::theme;
    using tolvane_board::diff_view::row;
    const float gutter = 28;
    const ui::Color red = ui::Color::rgb(0xd04040), green = ui::Color::rgb(0x40b060);
    // Combining marks piled on a letter, three times over: above or below it, past the row's edge.
    auto stacked = [](const std::string& marks) { return marks + marks + marks; };
    struct Case {
        std::string what;
        std::optional<std::uint64_t> old_line, new_line;
        diff::LineKind kind;
        std::string text;
        tolvane_board::highlight::Line colours;
        float width = 400;  // the row's, in a window as wide
    };
    std::string wide = "    total = price";
    while (wide.size() < 120) wide += " + price";
    const std::vector<Case> cases = {
        {"context", 9, 10, diff::LineKind::Context, "    total += price;", {}},
        {"added, coloured",
         std::nullopt,
         99,
         diff::LineKind::Added,
         "    return sum(items)  # all",
         {{4, 10, red}, {11, 14, green}, {20, 25, red}}},
        {"removed", 7, std::nullopt, diff::LineKind::Removed, "\treturn 0", {{1, 7, green}}},
        {"past ASCII, reaching out of the row",
         1,
         1,
         diff::LineKind::Context,
         "name = \"Z" + stacked("\u0301\u0302\u0303\u0304\u0306\u0307\u0308\u030a") + "a" +
             stacked("\u0316\u0317\u0318\u0319\u031c\u031d\u031e\u031f") + "\" + \"\u00e9t\u00e9\"",
         {{7, 60, red}}},
        {"wider than its row", 12, 12, diff::LineKind::Added, wide, {{4, 9, green}}, 300},
    };
    // The row as boxes, one for each cell.
    auto cells = [&](const Row::Line& line, ui::Window& window) {
        const bool context = line.kind == diff::LineKind::Context;
        const ui::Color colour = context ? theme::MUTED : theme::BRIGHT;
        auto box = ui::div()
                       .flex_row()
                       .items_center()
                       .width_full()
                       .height(ui::px(18))
                       .overflow_hidden()
                       .whitespace_nowrap()
                       .font_family(std::string(ui::MONO_FAMILY))
                       .text_size(11);
        if (line.kind == diff::LineKind::Added) std::move(box).bg(theme::SUCCESS.with_alpha(0x1a / 255.0f));
        if (line.kind == diff::LineKind::Removed) std::move(box).bg(theme::PROBLEM.with_alpha(0x1a / 255.0f));
        for (auto number : {line.old_line, line.new_line}) {
            auto column = ui::div()
                              .flex_row()
                              .justify_end()
                              .flex_shrink_0()
                              .width(ui::px(gutter))
                              .padding_right(ui::px(8))
                              .text_color(theme::DIM);
            if (number) std::move(column).child(ui::text(std::to_string(*number)));
            std::move(box).child(std::move(column));
        }
        const std::string marker = context ? " " : line.kind == diff::LineKind::Added ? "+" : "−";
        std::move(box).child(
            ui::div().flex_shrink_0().width(ui::px(14)).text_color(colour).child(ui::text(marker)));
        ui::Font mono{std::string(ui::MONO_FAMILY), window.text_style().font_weight, false};
        auto [code, runs] = tolvane_board::highlight::styled_runs(line.text, line.colours, {mono, colour});
        return std::move(box).child(ui::div().flex_shrink_0().child(ui::styled_text(code, runs)));
    };
    for (float scale : {1.0f, 2.0f}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what + " at " + std::to_string(scale));
            const Row line{Row::Line{c.old_line, c.new_line, c.text, c.kind, c.colours, 0}};
            // Drawn three times: a row's picture is made the second time and drawn from after.
            auto drawn = [&](bool as_cells) {
                ui::TestDriver driver(ui::Size{400, 54}, scale);
                driver.show([&](ui::Window& window) {
                    return ui::div()
                        .flex_col()
                        .size_full()
                        .padding_top(ui::px(18))
                        .bg(theme::WINDOW_BG)
                        .child(ui::div().flex_row().child(
                            ui::div()
                                .flex_shrink_0()
                                .width(ui::px(c.width))
                                .child(as_cells
                                           ? ui::AnyElement(cells(std::get<Row::Line>(line.value), window))
                                           : row(line, gutter, window))));
                });
                for (int i = 0; i < 2; ++i) (void)driver.render();
                return driver.render().qimage().copy();
            };
            const QImage cut = drawn(true);
            EXPECT_TRUE(drawn(false) == cut);
        }
    }
}

// The colours of each line row, in order.
std::vector<tolvane_board::highlight::Line> line_colours(const DiffView& view) {
    std::vector<tolvane_board::highlight::Line> out;
    for (const auto& row : *view.rows)
        if (const auto* line = std::get_if<Row::Line>(&row.value)) out.push_back(line->colours);
    return out;
}

// A line longer than the grammar engine parses (a minified script) is coloured as the engine colours the
// whole line, with a colouring and without.
TEST(DiffRows, ALineLongerThanTheEngineParsesIsColouredAsTheWholeLineIs) {
    using tolvane_board::highlight::Colouring;
    namespace ui = tolvane_board::ui;
    namespace textmate = tolvane_board::highlight::textmate;
    std::string minified;
    // "é" is two bytes: the engine's cut falls inside one.
    for (int i = 0; minified.size() <= textmate::MAX_LINE + 64; ++i)
        minified += fmt::format("function f{}(a){{return \"é{}\"+a}}", i, i);
    auto files = diff::parse(
        "diff --git a/app.min.js b/app.min.js\n--- a/app.min.js\n+++ b/app.min.js\n"
        "@@ -1 +1 @@\n-var a=1;\n+" +
        minified + "\n");
    ASSERT_EQ(files.size(), 1u);
    auto whole = tolvane_board::highlight::highlight("app.min.js", {"var a=1;", minified});
    ASSERT_TRUE(whole);
    ASSERT_FALSE((*whole)[1].empty());
    EXPECT_EQ(line_colours(DiffView::make(files, std::nullopt, {}, {})), *whole);
    ui::FakeClock clock;
    ui::App app(clock, 2);
    auto colouring =
        Colouring::make([&](Colouring::Task task) { app.background().spawn(std::move(task)); },
                        [&](Colouring::Task task) { app.foreground().post(std::move(task)); }, [] {});
    auto view = DiffView::make(files, std::nullopt, {}, {}, colouring.get());
    for (int round = 0; colouring->pending() > 0; ++round) {
        ASSERT_LT(round, 3) << "the colours keep not coming";
        app.settle();
        view = DiffView::make(files, std::nullopt, {}, {}, colouring.get());
    }
    EXPECT_EQ(line_colours(view), *whole);
}

// With a colouring, a hunk is plain until its colours come off the UI thread; the rows built again then
// carry them, the same as colouring at once gives.
TEST(DiffRows, HunksArePlainUntilTheirColoursCome) {
    using tolvane_board::highlight::Colouring;
    namespace ui = tolvane_board::ui;
    ui::FakeClock clock;
    ui::App app(clock, 2);
    int readies = 0;
    auto colouring = Colouring::make([&](Colouring::Task task) { app.background().spawn(std::move(task)); },
                                     [&](Colouring::Task task) { app.foreground().post(std::move(task)); },
                                     [&] { ++readies; });
    auto files = cart();
    auto view = DiffView::make(files, std::nullopt, {}, {}, colouring.get());
    for (const auto& colours : line_colours(view)) EXPECT_TRUE(colours.empty());
    EXPECT_EQ(shown(view), shown(DiffView::make(files, std::nullopt, {}, {})));
    // As the board does: the rows are built again once what was asked for has come (the grammars' load
    // first, when nothing has loaded them yet, then the hunks' colours).
    for (int round = 0; colouring->pending() > 0; ++round) {
        ASSERT_LT(round, 3) << "the colours keep not coming";
        app.settle();
        view = DiffView::make(files, std::nullopt, {}, {}, colouring.get());
    }
    EXPECT_GE(readies, 1);
    auto coloured = line_colours(view);
    EXPECT_EQ(coloured, line_colours(DiffView::make(files, std::nullopt, {}, {})));
    ASSERT_FALSE(coloured.empty());
    ASSERT_FALSE(coloured[0].empty());
    EXPECT_EQ(coloured[0][0].colour, tolvane_board::theme::syntax_keyword());  // "def"
}

// The diff viewer opened before anything has loaded the grammars: its first frames show the hunks plain and
// leave the load to the pool, asked for once however many frames ask; once it has come, the ready
// callback builds the rows again, which then ask for the hunks' colours and show them when they come.
// The pool's work is held until the test lets it run, so what the asking thread did is seen alone. In a
// process of its own: the grammars load once in a process.
void open_before_the_grammars_load() {
    namespace highlight = tolvane_board::highlight;
    namespace ui = tolvane_board::ui;
    auto check = [](bool ok, const char* what) {
        if (ok) return;
        std::fprintf(stderr, "%s\n", what);
        std::fflush(stderr);
        std::_Exit(1);
    };
    check(!highlight::textmate::grammars_loaded(), "nothing has loaded the grammars in a new process");
    {
        ui::FakeClock clock;
        ui::App app(clock, 2);
        std::vector<highlight::Colouring::Task> held;
        auto run_held = [&] {
            auto tasks = std::move(held);
            held.clear();
            for (auto& task : tasks) app.background().spawn(std::move(task));
            app.settle();
        };
        auto files = cart();
        std::optional<DiffView> view;
        int readies = 0;
        std::shared_ptr<highlight::Colouring> colouring;
        colouring = highlight::Colouring::make(
            [&](highlight::Colouring::Task task) { held.push_back(std::move(task)); },
            [&](highlight::Colouring::Task task) { app.foreground().post(std::move(task)); },
            [&] {
                ++readies;
                view = DiffView::make(files, std::nullopt, {}, {}, colouring.get());
            });
        for (int frame = 0; frame < 3; ++frame) {
            view = DiffView::make(files, std::nullopt, {}, {}, colouring.get());
            for (const auto& colours : line_colours(*view))
                check(colours.empty(), "a hunk was coloured at once");
            check(!highlight::textmate::grammars_loaded(), "the grammars were loaded on the asking thread");
            check(held.size() == 1, "the grammars' load is asked for once, on the pool");
            check(colouring->pending() == 1, "the grammars' load is pending");
        }
        run_held();
        check(highlight::textmate::grammars_loaded(), "the pool loaded the grammars");
        check(readies == 1, "the load's coming runs the ready callback");
        check(held.size() == 1, "the rows built again ask for the hunk's colours");
        for (const auto& colours : line_colours(*view))
            check(colours.empty(), "the hunk's colours are not in yet");
        run_held();
        check(readies == 2, "the colours' coming runs the ready callback");
        check(colouring->pending() == 0, "nothing is left pending");
        auto coloured = line_colours(*view);
        check(!coloured.empty() && !coloured[0].empty(), "the rows built again are coloured");
        check(coloured == line_colours(DiffView::make(files, std::nullopt, {}, {})),
              "the colours are those colouring at once gives");
        check(coloured[0][0].colour == tolvane_board::theme::syntax_keyword(), "\"def\" is a keyword");
    }
    std::_Exit(0);
}

TEST(DiffRowsDeathTest, OpenedBeforeTheGrammarsLoadTheHunksArePlainAndThePoolLoadsThem) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(open_before_the_grammars_load(), ::testing::ExitedWithCode(0), ::testing::_);
}

// A row shows the start of a very long line (a minified script's), not the whole of it on every frame.
TEST(DiffRow, AVeryLongLineShowsOnlyWhatARowCanShow) {
    namespace ui = tolvane_board::ui;
    using tolvane_board::diff_view::SHOWN_LINE_BYTES;
    std::string line;
    while (line.size() < (1u << 20)) line += "f(a,b){return a<b?\"\u00e9\":b}";
    Row row{Row::Line{
        std::nullopt, 1, line, diff::LineKind::Added, {{0, line.size(), ui::Color::rgb(0xff0000)}}, 0}};
    ui::TestDriver driver(ui::Size{1440, 200});
    driver.window().keep_painted_texts(true);
    driver.show([&](ui::Window& window) { return tolvane_board::diff_view::row(row, 28, window); });
    (void)driver.render();
    std::size_t longest = 0;
    for (const auto& text : driver.window().painted_texts()) longest = std::max(longest, text.text.size());
    EXPECT_GT(longest, 100u) << "the line's start is shown";
    EXPECT_LE(longest, SHOWN_LINE_BYTES);
}

// A line longer than the view stays one row, neither wrapped nor cut at the view's edge: the rows reach as
// far as the longest line, and a sideways turn of the wheel (or a turn with Shift held) brings its end into
// view and back.
TEST(DiffView, ALongLineStaysOneRowAndTheLinesScrollSidewaysToItsEnd) {
    namespace ui = tolvane_board::ui;
    std::string longest = "    return sum(item.price * item.quantity for item in items)";
    while (longest.size() < 400) longest += " + surcharge(item)";
    auto files = diff::parse(
        "diff --git a/cart.py b/cart.py\n--- a/cart.py\n+++ b/cart.py\n@@ -1,2 +1,2 @@\n"
        " def total(items):\n-    return 0\n+" +
        longest + "\n");
    auto view = DiffView::make(files, std::nullopt, {}, {});
    // The rows: the file, the hunk, then the three lines.
    ASSERT_EQ(shown(view).size(), 5u);
    std::variant<std::vector<diff::FileDiff>, std::string> changes = files;
    ui::TestDriver driver(ui::Size{1000, 400});
    driver.show([&](ui::Window&) {
        return ui::div()
            .flex_col()
            .width(ui::px(1000))
            .height(ui::px(400))
            .child(tolvane_board::diff_view::render(changes, view, true, {}, {}));
    });
    auto& window = driver.window();
    auto list = window.bounds_of("diff-rows");
    // A line's row as the frame drew it: code lines take presses (to start a note) and are found by them.
    auto row = [&](std::string_view id) -> std::optional<ui::Bounds> {
        auto node = driver.node(id);
        return node ? std::optional(node->bounds) : std::nullopt;
    };
    auto short_row = row("diff-line-2");
    auto long_row = row("diff-line-4");
    ASSERT_TRUE(list && short_row && long_row);
    EXPECT_EQ(long_row->size.height, short_row->size.height) << "one row, not wrapped";
    EXPECT_GT(long_row->size.width, list->size.width) << "the row reaches past the view";
    EXPECT_EQ(long_row->left(), list->left());
    std::string drawn;
    for (const auto& text : driver.texts("diff-line-4").value_or(std::vector<std::string>{})) drawn += text;
    EXPECT_NE(drawn.find(longest.substr(4)), std::string::npos) << "the whole line, on one row: " << drawn;

    driver.wheel(list->center(), {-10000, 0});
    long_row = row("diff-line-4");
    ASSERT_TRUE(long_row);
    EXPECT_NEAR(long_row->right(), list->right(), 1) << "scrolled to the line's end";
    EXPECT_LT(long_row->left(), list->left());
    EXPECT_EQ(row("diff-line-2")->left(), long_row->left()) << "the lines move together";

    window.scroll_wheel(list->center(), {0, 10000}, {.shift = true});
    driver.settle();
    EXPECT_EQ(row("diff-line-4")->left(), list->left()) << "Shift turns the wheel sideways";

    // Rows made again are measured again: without the long line, the rows reach no further than the view.
    files = diff::parse(
        "diff --git a/cart.py b/cart.py\n--- a/cart.py\n+++ b/cart.py\n@@ -1,2 +1,2 @@\n"
        " def total(items):\n-    return 0\n+    return 1\n");
    changes = files;
    view = DiffView::make(files, std::nullopt, {}, {});
    window.refresh();
    driver.settle();
    auto shorter = row("diff-line-4");
    ASSERT_TRUE(shorter);
    EXPECT_LE(shorter->size.width, list->size.width);
}

// Two files of a context line, a removed line and an added one; the second file's added line is `added`.
std::vector<diff::FileDiff> two_files(const std::string& added) {
    return diff::parse(
        "diff --git a/cart.py b/cart.py\n--- a/cart.py\n+++ b/cart.py\n@@ -11,2 +11,2 @@ def total\n"
        " def total(items):\n-    return 0\n+    return sum(items)\n"
        "diff --git a/tax.py b/tax.py\n--- a/tax.py\n+++ b/tax.py\n@@ -1,2 +1,2 @@\n"
        " def rate():\n-    return 1\n+" +
        added + "\n");
}

// The rows a view kept from its last frame let go: the next frame builds every row afresh.
void forget_kept_rows(DiffView& view) {
    auto& s = *view.scroll.state();
    for (auto& row : s.kept.row) s.retired.push_back(std::move(row));
    s.kept = {};
}

// A diff shown in a window 900 px wide, its lines taking notes or not, with the rows noted on.
struct NotedDiff {
    std::variant<std::vector<diff::FileDiff>, std::string> changes;
    DiffView view;
    std::vector<std::size_t> noted;
    tolvane_board::ui::TestDriver driver{tolvane_board::ui::Size{900, 320}};

    explicit NotedDiff(const std::vector<diff::FileDiff>& files)
        : changes(files), view(DiffView::make(files, std::nullopt, {}, {})) {
        show(true);
    }
    void show(bool notes) {
        tolvane_board::diff_view::Actions actions{
            .close = {},
            .show_file = {},
            .note_on_line = [this](std::size_t row, tolvane_board::ui::Window&) { noted.push_back(row); }};
        driver.show([this, notes, actions](tolvane_board::ui::Window&) {
            return tolvane_board::ui::div().flex_col().size_full().child(
                tolvane_board::diff_view::render(changes, view, notes, {}, actions));
        });
    }
};

// Shows `changes` as `view` holds them in the whole of the driver's window, with the notes' presses on.
void show_diff(tolvane_board::ui::TestDriver& driver,
               const std::variant<std::vector<diff::FileDiff>, std::string>& changes, DiffView& view) {
    driver.show([&changes, &view](tolvane_board::ui::Window&) {
        return tolvane_board::ui::div().flex_col().size_full().child(
            tolvane_board::diff_view::render(changes, view, true, {}, {}));
    });
}

// The rows in view are kept from frame to frame: a frame builds again only the rows whose content changed,
// draws what rows built afresh draw, to the pixel, and a kept code line still takes its press.
TEST(DiffView, RowsAreKeptUntilWhatTheyShowChanges) {
    auto files = two_files("    return 2");
    NotedDiff shown(files);
    auto& [changes, view, noted, driver] = shown;
    const std::size_t rows = view.rows->size();
    ASSERT_EQ(rows, 10u);  // two files of a file row, a hunk and three lines
    auto& window = driver.window();
    auto built_in_a_frame = [&] {
        window.refresh();
        window.draw();
        return view.scroll.rows_built();
    };
    auto expect_same_as_built_afresh = [&] {
        const QImage kept = driver.render().qimage().copy();
        forget_kept_rows(view);
        EXPECT_EQ(built_in_a_frame(), rows);
        EXPECT_TRUE(kept == driver.render().qimage()) << "kept rows drew another frame";
    };
    EXPECT_EQ(built_in_a_frame(), 0u) << "nothing changed";

    // A kept line takes its press; the pointer left over it lights it, kept or built afresh.
    auto line = driver.node("diff-line-4");
    ASSERT_TRUE(line);
    driver.click(line->bounds.center());
    EXPECT_EQ(noted, std::vector<std::size_t>{4});
    EXPECT_EQ(built_in_a_frame(), 0u) << "the pointer over a row builds nothing";
    expect_same_as_built_afresh();

    // Another text on one line: that row alone.
    files = two_files("    return 3");
    changes = files;
    auto next = DiffView::make(files, std::nullopt, {}, {});
    next.scroll = view.scroll;
    view = next;
    EXPECT_EQ(built_in_a_frame(), 1u);
    expect_same_as_built_afresh();
    // Colours come for one line: that row alone.
    auto coloured = *view.rows;
    std::get<Row::Line>(coloured[9].value).colours = {{4, 10, tolvane_board::ui::Color::rgb(0xff0000)}};
    view.rows = std::make_shared<std::vector<Row>>(std::move(coloured));
    EXPECT_EQ(built_in_a_frame(), 1u);
    expect_same_as_built_afresh();
    // Lines that no longer take notes: every line row.
    shown.show(false);
    EXPECT_EQ(built_in_a_frame(), 0u);
    EXPECT_FALSE(driver.node("diff-line-4")) << "a line that takes no notes takes no press";
}

// A diff of 60 lines in one hunk, every fifth from the second removed and every fifth from the fourth added.
std::vector<diff::FileDiff> sixty_lines() {
    std::string text = "diff --git a/cart.py b/cart.py\n--- a/cart.py\n+++ b/cart.py\n@@ -1,60 +1,60 @@\n";
    for (int n = 0; n < 60; ++n)
        text += (n % 5 == 1   ? "-"
                 : n % 5 == 3 ? "+"
                              : " ") +
                fmt::format("    total += item_{} * 2", n) + "\n";
    return diff::parse(text);
}

// Kept rows scrolled, by whole rows and by fractions of one, under a pointer resting over them, leave what
// their prepaints left in the frame before, moved: each frame paints and lists what the same rows built
// afresh do, and a kept line takes its press.
TEST(DiffView, KeptRowsScrolledPaintAndListAsRowsBuiltAfresh) {
    NotedDiff shown(sixty_lines());
    auto& [changes, view, noted, driver] = shown;
    auto& window = driver.window();
    auto listed = [&] {
        std::vector<std::string> out;
        for (const auto& node : driver.nodes())
            out.push_back(fmt::format("{} {} \"{}\" {} {} {} {}", node.id, node.role, node.label,
                                      node.bounds.left(), node.bounds.top(), node.bounds.size.width,
                                      node.bounds.size.height));
        return out;
    };
    auto frame = [&] {
        window.refresh();
        window.draw();
        return std::pair{driver.render().qimage().copy(), listed()};
    };
    frame();
    const struct {
        const char* what;
        float offset;
        bool pointer_over_rows;
    } steps[] = {
        {"as opened", 0, false},
        {"a row down", 18, false},
        {"a fraction of one", 25.5f, false},
        {"under the pointer", 25.5f, true},
        {"scrolled under it", 61, true},
        {"many rows down", 400.25f, true},
        {"back up", 90, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.pointer_over_rows)
            driver.move_mouse({500, 200});
        else
            driver.move_mouse({2, 2});
        view.scroll.set_offset(step.offset);
        const auto [kept, kept_nodes] = frame();
        const auto [first, end] = view.scroll.rendered_range();
        EXPECT_GE(window.replayed(), end - first - view.scroll.rows_built())
            << "every kept row's prepaint was replayed";
        forget_kept_rows(view);
        const auto [afresh, afresh_nodes] = frame();
        EXPECT_TRUE(kept == afresh) << "kept rows drew another frame";
        EXPECT_EQ(kept_nodes, afresh_nodes);
    }
    // A kept line, its prepaint replayed, takes its press.
    view.scroll.set_offset(40);
    frame();
    frame();
    ASSERT_GT(window.replayed(), 0u);
    auto line = driver.node("diff-line-8");
    ASSERT_TRUE(line);
    driver.click(line->bounds.center());
    EXPECT_EQ(noted, std::vector<std::size_t>{8});
}

// Scrolled by one row with its rows kept, a press where a line stood notes the line that stands there now,
// and the pointer's light follows the pointer over kept lines: each frame painted over the window's kept
// buffer is the frame painted afresh.
TEST(DiffView, AKeptLineScrolledByARowTakesThePressAndTheLightWhereItStandsNow) {
    namespace ui = tolvane_board::ui;
    namespace theme = tolvane_board::theme;
    NotedDiff shown(sixty_lines());
    auto& [changes, view, noted, driver] = shown;
    auto& window = driver.window();
    ui::FrameBuffer buffer;
    // A frame painted over the kept buffer, and whether it is the one painted afresh.
    auto frame = [&] {
        window.refresh();
        driver.render();
        const QImage& kept =
            buffer.paint(window.size(), window.scale(), [&](ui::Painter& p) { window.paint(p); });
        const QImage afresh = ui::render_to_image(window.size(), window.scale(), [&](ui::Painter& p) {
                                  window.paint(p);
                              }).qimage();
        return std::pair{buffer.frame(), kept == afresh};
    };
    // Right of the code, on line `row` as it stands now.
    auto beside_the_code = [&](std::size_t row) {
        auto node = driver.node(fmt::format("diff-line-{}", row));
        EXPECT_TRUE(node);
        return node ? ui::Point{node->bounds.right() - 20, node->bounds.center().y} : ui::Point{};
    };
    frame();
    const ui::Point at = beside_the_code(5);
    view.scroll.set_offset(18);  // one row down: line 6 stands where line 5 stood
    frame();
    ASSERT_GT(window.replayed(), 0u);
    driver.click(at);
    EXPECT_EQ(noted, std::vector<std::size_t>{6}) << "the press went to the line under it";
    EXPECT_TRUE(driver.press("diff-line-9"));
    EXPECT_EQ(noted, (std::vector<std::size_t>{6, 9}));

    const struct {
        const char* what;
        ui::Point pointer;
    } steps[] = {
        {"over a kept line", at},
        {"on to the next", {at.x, at.y + 18}},
        {"back", at},
        {"off the lines", {2, 2}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        driver.move_mouse(step.pointer);
        const auto [kept, same] = frame();
        EXPECT_GT(window.replayed(), 0u) << "the lines stayed kept";
        EXPECT_TRUE(same) << "the frame over the kept buffer is not the one painted afresh";
        // Lines 6 and 7 are context lines: lit under the pointer, else the view's own colour.
        for (std::size_t row : {6u, 7u}) {
            const ui::Point p = beside_the_code(row);
            const bool under = driver.node(fmt::format("diff-line-{}", row))->bounds.contains(step.pointer);
            EXPECT_EQ(kept.at(p.x, p.y), under ? theme::DIVIDER : theme::WINDOW_BG) << "line " << row;
        }
    }
}

// The driver's window's next frame, painted over `buffer` and copied out.
QImage painted_over(tolvane_board::ui::TestDriver& driver, tolvane_board::ui::FrameBuffer& buffer) {
    driver.window().refresh();
    (void)driver.render();
    auto& window = driver.window();
    return buffer
        .paint(window.size(), window.scale(), [&](tolvane_board::ui::Painter& p) { window.paint(p); })
        .copy();
}

// The file list stands still while the pointer moves over it and the rows scroll beside it: each frame
// painted over the window's kept buffer, its entries copied from what the frames before left, shows the
// entry under the pointer lit and the rest as they are, as a window that never showed the view paints them.
TEST(DiffView, TheFileListOverTheKeptBufferShowsThePointersLightAsAFreshWindowDoes) {
    namespace ui = tolvane_board::ui;
    const ui::Size size{900, 160};
    const std::vector<diff::FileDiff> files = two_files("    return 2\n+    return 3\n+    return 4");
    const std::variant<std::vector<diff::FileDiff>, std::string> changes = files;
    ui::TestDriver driver(size);
    DiffView view = DiffView::make(files, std::nullopt, {}, {});
    show_diff(driver, changes, view);
    ui::FrameBuffer buffer;
    (void)painted_over(driver, buffer);
    auto centre = [&](std::string_view id) {
        auto node = driver.node(id);
        EXPECT_TRUE(node) << id;
        return node ? node->bounds.center() : ui::Point{};
    };
    const ui::Point all = centre("diff-file-0"), first = centre("diff-file-1"),
                    second = centre("diff-file-2");
    ASSERT_GT(view.scroll.max_offset(), 0) << "the rows scroll";
    const struct {
        const char* what;
        ui::Point pointer;
        float offset;
    } steps[] = {
        {"away", {890, 150}, 0},          {"away again", {890, 150}, 0},   {"over a file", first, 0},
        {"over the next", second, 0},     {"rows scrolled", second, 18},   {"off the list", {890, 150}, 18},
        {"scrolled back", {890, 150}, 0}, {"over the chosen one", all, 0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        driver.move_mouse(step.pointer);
        view.scroll.set_offset(step.offset);
        const QImage kept = painted_over(driver, buffer);
        ui::TestDriver fresh(size);
        DiffView copy = view;
        copy.scroll = {};
        fresh.move_mouse(step.pointer);
        show_diff(fresh, changes, copy);
        copy.scroll.set_offset(step.offset);
        ui::FrameBuffer once;
        EXPECT_TRUE(kept == painted_over(fresh, once)) << "the kept buffer shows another frame";
        // The pointer leaves, and the tooltip it was waiting for with it, before the window goes.
        fresh.move_mouse({890, 150});
        (void)fresh.render();
    }
    driver.move_mouse({890, 150});
    (void)driver.render();
}

// What the test driver lists of the lines' presses, and the cursor over them, as opened, under the pointer,
// scrolled by a fraction of a row with the rows kept, and with the notes off.
TEST(DiffView, TheLinesPressesAreListedWithTheirIdsRolesLabelsAndBounds) {
    namespace ui = tolvane_board::ui;
    NotedDiff shown(sixty_lines());
    auto& [changes, view, noted, driver] = shown;
    auto& window = driver.window();
    // The first three lines listed with the pointer at `pointer`, each with whether the pointer over its
    // middle shows the pointing hand.
    auto lines = [&](ui::Point pointer) {
        driver.move_mouse(pointer);
        window.refresh();
        driver.render();
        std::vector<ui::DriverNode> listed;
        for (const auto& node : driver.nodes()) {
            if (node.id.starts_with("diff-line-") && listed.size() < 3) listed.push_back(node);
        }
        std::vector<std::string> out;
        for (const auto& node : listed) {
            driver.move_mouse(node.bounds.center());
            const bool hand = window.cursor() == ui::Cursor::PointingHand;
            out.push_back(fmt::format("{} {} \"{}\" {} {} {} {}{}", node.id, node.role, node.label,
                                      node.bounds.left(), node.bounds.top(), node.bounds.size.width,
                                      node.bounds.size.height, hand ? " hand" : ""));
        }
        return out;
    };
    const struct {
        const char* what;
        float offset;
        std::optional<ui::Point> pointer;
        bool notes;
        std::vector<std::string> listed;
    } states[] = {
        {"as opened",
         0,
         std::nullopt,
         true,
         {R"(diff-line-2 Button "Note on this line" 260 72 640 18 hand)",
          R"(diff-line-3 Button "Note on this line" 260 90 640 18 hand)",
          R"(diff-line-4 Button "Note on this line" 260 108 640 18 hand)"}},
        {"under the pointer",
         0,
         ui::Point{500, 100},
         true,
         {R"(diff-line-2 Button "Note on this line" 260 72 640 18 hand)",
          R"(diff-line-3 Button "Note on this line" 260 90 640 18 hand)",
          R"(diff-line-4 Button "Note on this line" 260 108 640 18 hand)"}},
        {"a fraction down, kept",
         25.5f,
         ui::Point{500, 100},
         true,
         {R"(diff-line-2 Button "Note on this line" 260 46.5 640 18 hand)",
          R"(diff-line-3 Button "Note on this line" 260 64.5 640 18 hand)",
          R"(diff-line-4 Button "Note on this line" 260 82.5 640 18 hand)"}},
        {"notes off", 0, std::nullopt, false, {}},
    };
    for (const auto& state : states) {
        SCOPED_TRACE(state.what);
        shown.show(state.notes);
        view.scroll.set_offset(state.offset);
        const ui::Point pointer = state.pointer.value_or(ui::Point{2, 2});
        lines(pointer);
        const auto listed = lines(pointer);
        EXPECT_EQ(listed, state.listed);
    }
}

// The header and the file list are kept from frame to frame: after each change to what they show (a file
// chosen, the counts, the files themselves) a frame draws what the same view drawn afresh draws, to the
// pixel, and every press, of a part kept or built again, goes to the actions of the last render.
TEST(DiffView, TheHeaderAndFileListShowWhatTheyShowAfresh) {
    namespace ui = tolvane_board::ui;
    using tolvane_board::diff_view::Actions;
    using Changes = std::variant<std::vector<diff::FileDiff>, std::string>;
    const ui::Size size{900, 320};
    // The window renders again after each press: it holds what it renders.
    auto drawn = [&](ui::TestDriver& driver, const Changes& changes, const DiffView& view,
                     const Actions& actions) {
        driver.show([changes, view, actions](ui::Window&) {
            return ui::div().flex_col().size_full().child(
                tolvane_board::diff_view::render(changes, view, true, {}, actions));
        });
        for (int i = 0; i < 2; ++i) (void)driver.render();
        return driver.render().qimage().copy();
    };
    // The view as a window that never showed it draws it.
    auto afresh = [&](const Changes& changes, const DiffView& view) {
        DiffView copy = view;
        copy.scroll = {};
        ui::TestDriver driver(size);
        return drawn(driver, changes, copy, {});
    };
    struct Case {
        std::string what;
        std::vector<diff::FileDiff> files;
        std::optional<std::size_t> file;
    };
    const std::vector<Case> cases = {
        {"as it was", two_files("    return 2"), std::nullopt},
        {"a file chosen", two_files("    return 2"), 1},
        {"all files chosen again", two_files("    return 2"), std::nullopt},
        {"other counts", two_files("    return 2\n+    return 3"), std::nullopt},
        {"another file",
         diff::parse("diff --git a/tax.py b/duty.py\n--- a/tax.py\n+++ b/duty.py\n"
                     "@@ -1 +1 @@\n-    return 1\n+    return 4\n"),
         std::nullopt},
    };
    ui::TestDriver driver(size);
    DiffView view = DiffView::make(cases[0].files, cases[0].file, {}, {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Changes changes = c.files;
        auto next = DiffView::make(c.files, c.file, {}, {});
        next.scroll = view.scroll;
        view = next;
        EXPECT_TRUE(drawn(driver, changes, view, {}) == afresh(changes, view));
    }

    // Presses, after a render with other actions: the kept parts' go to the last.
    const Changes changes = cases[0].files;
    view = DiffView::make(cases[0].files, std::nullopt, {}, {});
    std::vector<std::string> pressed;
    auto actions = [&](std::string name) {
        return Actions{.close = [&pressed, name] { pressed.push_back(name + " close"); },
                       .show_file =
                           [&pressed, name](std::optional<std::size_t> file) {
                               pressed.push_back(name + " file " + std::to_string(file.value_or(99)));
                           },
                       .note_on_line =
                           [&pressed, name](std::size_t row, ui::Window&) {
                               pressed.push_back(name + " line " + std::to_string(row));
                           }};
    };
    (void)drawn(driver, changes, view, actions("first"));
    (void)drawn(driver, changes, view, actions("last"));
    for (std::string_view id : {"diff-file-2", "diff-line-4", "close-diff"}) {
        auto node = driver.node(id);
        ASSERT_TRUE(node) << id;
        driver.click(node->bounds.center());
    }
    EXPECT_EQ(pressed, (std::vector<std::string>{"last file 1", "last line 4", "last close"}));
}

// A code line's press is kept with its row for the kept row to register again, in a table of fewer places
// than a very tall window shows rows: lines sharing a place, kept in view together, register presses made
// again. Every line's press, listed or clicked, goes to the actions of the last render.
TEST(DiffView, KeptLinesSharingAPlaceForTheirPressesTakeTheLastActions) {
    namespace ui = tolvane_board::ui;
    using tolvane_board::diff_view::Actions;
    std::string text = "diff --git a/long.py b/long.py\n--- a/long.py\n+++ b/long.py\n@@ -1,600 +1,600 @@\n";
    for (int i = 0; i < 600; ++i) text += fmt::format(" line_{} = {}\n", i, i);
    const auto files = diff::parse(text);
    const std::variant<std::vector<diff::FileDiff>, std::string> changes = files;
    const DiffView view = DiffView::make(files, std::nullopt, {}, {});
    std::vector<std::string> pressed;
    auto actions = [&](std::string name) {
        return Actions{
            .close = {}, .show_file = {}, .note_on_line = [&pressed, name](std::size_t row, ui::Window&) {
                pressed.push_back(fmt::format("{} {}", name, row));
            }};
    };
    // Every row in view: a file row, a hunk row and 600 lines of 18 px.
    ui::TestDriver driver(ui::Size{400, 602 * 18 + 200});
    // The table lists what the frames since the window was shown registered.
    auto show = [&](const Actions& given) {
        tolvane_board::semantics::begin_frame();
        driver.show([&changes, &view, given](ui::Window&) {
            return ui::div().flex_col().size_full().child(
                tolvane_board::diff_view::render(changes, view, true, {}, given));
        });
        (void)driver.render();
    };
    show(actions("first"));
    show(actions("last"));
    ASSERT_EQ(view.scroll.rows_built(), 0u) << "the rows in view are kept";
    const auto& nodes = tolvane_board::semantics::nodes();
    for (std::size_t row : {2u, 300u, 514u, 601u}) {
        SCOPED_TRACE(row);
        const std::string id = fmt::format("diff-line-{}", row);
        auto listed = std::find_if(nodes.begin(), nodes.end(), [&](const auto& n) { return n.id == id; });
        ASSERT_NE(listed, nodes.end());
        EXPECT_EQ(listed->label, "Note on this line");
        (*listed->handler)(ui::ClickEvent{}, driver.window());
        auto node = driver.node(id);
        ASSERT_TRUE(node);
        driver.click(node->bounds.center());
        EXPECT_EQ(pressed,
                  (std::vector<std::string>{fmt::format("last {}", row), fmt::format("last {}", row)}));
        pressed.clear();
    }
}

// A view shown again after others were shown in other windows keeps the rows it had in view, and their
// presses, listed or clicked, still go to the actions of its last render.
TEST(DiffView, AViewShownAgainAfterOthersPressesThroughItsLastActions) {
    namespace ui = tolvane_board::ui;
    using tolvane_board::diff_view::Actions;
    const auto files = two_files("    return 2");
    const std::variant<std::vector<diff::FileDiff>, std::string> changes = files;
    std::vector<std::string> pressed;
    auto actions = [&](std::string name) {
        return Actions{
            .close = {}, .show_file = {}, .note_on_line = [&pressed, name](std::size_t row, ui::Window&) {
                pressed.push_back(fmt::format("{} {}", name, row));
            }};
    };
    // The table lists what the frames since the window was shown registered.
    auto show = [&](ui::TestDriver& driver, const DiffView& view, const Actions& given) {
        tolvane_board::semantics::begin_frame();
        driver.show([&changes, view, given](ui::Window&) {
            return ui::div().flex_col().size_full().child(
                tolvane_board::diff_view::render(changes, view, true, {}, given));
        });
        (void)driver.render();
    };
    const ui::Size size{900, 320};
    ui::TestDriver driver(size), second(size), third(size);
    const DiffView view = DiffView::make(files, std::nullopt, {}, {});
    show(driver, view, actions("first"));
    for (ui::TestDriver* other : {&second, &third})
        show(*other, DiffView::make(files, std::nullopt, {}, {}), {});
    show(driver, view, actions("last"));
    ASSERT_EQ(view.scroll.rows_built(), 0u) << "the rows in view are kept";
    const auto& nodes = tolvane_board::semantics::nodes();
    auto listed =
        std::find_if(nodes.begin(), nodes.end(), [](const auto& n) { return n.id == "diff-line-4"; });
    ASSERT_NE(listed, nodes.end());
    (*listed->handler)(ui::ClickEvent{}, driver.window());
    auto node = driver.node("diff-line-4");
    ASSERT_TRUE(node);
    driver.click(node->bounds.center());
    EXPECT_EQ(pressed, (std::vector<std::string>{"last 4", "last 4"}));
}

// Colours that come for one hunk are written into its rows alone, the rows the list then builds again,
// drawing what rows built afresh draw; the other hunk's rows stay as they were, plain until theirs come,
// and the rows end as colouring at once makes them.
TEST(DiffView, AHunksColoursGoToItsRowsAlone) {
    namespace ui = tolvane_board::ui;
    using tolvane_board::highlight::Colouring;
    // Loaded here, as the board's first colouring loads them: this is about the hunks' colours.
    tolvane_board::highlight::textmate::grammar("");
    ui::FakeClock clock;
    ui::App app(clock, 2);
    std::vector<Colouring::Task> held;
    auto colouring =
        Colouring::make([&](Colouring::Task task) { held.push_back(std::move(task)); },
                        [&](Colouring::Task task) { app.foreground().post(std::move(task)); }, [] {});
    auto come = [&](std::size_t task) {
        app.background().spawn(std::move(held.at(task)));
        app.settle();
    };
    auto files = two_files("    return 2");
    std::variant<std::vector<diff::FileDiff>, std::string> changes = files;
    auto view = DiffView::make(files, std::nullopt, {}, {}, colouring.get());
    ASSERT_EQ(held.size(), 2u) << "a hunk of each file, cart.py's first";
    const auto at_once = line_colours(DiffView::make(files, std::nullopt, {}, {}));
    ASSERT_EQ(at_once.size(), 6u);
    for (const auto& colours : at_once) ASSERT_FALSE(colours.empty());
    ui::TestDriver driver(ui::Size{900, 320});
    show_diff(driver, changes, view);
    auto& window = driver.window();
    auto built_in_a_frame = [&] {
        window.refresh();
        window.draw();
        return view.scroll.rows_built();
    };
    auto expect_same_as_built_afresh = [&] {
        const QImage kept = driver.render().qimage().copy();
        forget_kept_rows(view);
        EXPECT_EQ(built_in_a_frame(), view.rows->size());
        EXPECT_TRUE(kept == driver.render().qimage()) << "kept rows drew another frame";
    };
    EXPECT_TRUE(view.take_colours());
    EXPECT_EQ(built_in_a_frame(), 0u) << "nothing came";
    const auto rows = view.rows;
    const auto before = *rows;

    come(1);
    EXPECT_TRUE(view.take_colours());
    EXPECT_EQ(view.rows, rows);
    EXPECT_EQ(built_in_a_frame(), 3u) << "tax.py's three lines";
    expect_same_as_built_afresh();
    auto colours = line_colours(view);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(colours[i].empty()) << "cart.py's line " << i;
    for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(colours[i], at_once[i]) << "tax.py's line " << i - 3;
    for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ((*rows)[i], before[i]) << "cart.py's row " << i;

    come(0);
    EXPECT_TRUE(view.take_colours());
    EXPECT_EQ(built_in_a_frame(), 3u) << "cart.py's three lines";
    expect_same_as_built_afresh();
    EXPECT_EQ(*view.rows, *DiffView::make(files, std::nullopt, {}, {}).rows);
    EXPECT_TRUE(view.take_colours());
    EXPECT_EQ(built_in_a_frame(), 0u) << "what came is taken once";
}

// An added or removed line shows its tint over the view's background, and over the light of the pointer
// on a line that takes notes, as the tint blended over them shows.
TEST(DiffView, ALinesTintLiesOverTheViewAndThePointersLight) {
    namespace ui = tolvane_board::ui;
    namespace theme = tolvane_board::theme;
    auto files = two_files("    return 2");
    std::variant<std::vector<diff::FileDiff>, std::string> changes = files;
    auto view = DiffView::make(files, std::nullopt, {}, {});
    ui::TestDriver driver(ui::Size{900, 320});
    show_diff(driver, changes, view);
    // The colour of `layers` filled one over another.
    auto blended = [](std::vector<ui::Color> layers) {
        return ui::render_to_image({4, 4}, 1,
                                   [&](ui::Painter& p) {
                                       for (ui::Color c : layers) p.fill({{0, 0}, {4, 4}}, c);
                                   })
            .pixel(1, 1);
    };
    const ui::Color added = theme::SUCCESS.with_alpha(0x1a / 255.0f);
    const ui::Color removed = theme::PROBLEM.with_alpha(0x1a / 255.0f);
    // Right of the code, on a row.
    auto beside_the_code = [&](std::string_view id) {
        auto node = driver.node(id);
        EXPECT_TRUE(node);
        return node ? ui::Point{node->bounds.right() - 20, node->bounds.center().y} : ui::Point{};
    };
    const ui::Point context = beside_the_code("diff-line-2"), gone = beside_the_code("diff-line-3"),
                    come = beside_the_code("diff-line-4");
    auto frame = driver.render();
    EXPECT_EQ(frame.at(context.x, context.y), theme::WINDOW_BG);
    EXPECT_EQ(frame.at(gone.x, gone.y), blended({theme::WINDOW_BG, removed}));
    EXPECT_EQ(frame.at(come.x, come.y), blended({theme::WINDOW_BG, added}));
    driver.move_mouse(come);
    frame = driver.render();
    EXPECT_EQ(frame.at(come.x, come.y), blended({theme::WINDOW_BG, theme::DIVIDER, added}));
    EXPECT_EQ(frame.at(gone.x, gone.y), blended({theme::WINDOW_BG, removed})) << "only the line under it";
    driver.move_mouse(context);
    EXPECT_EQ(driver.render().at(context.x, context.y), theme::DIVIDER);
}

// A code line's texts are copied from pictures of them blended over the colour under them beforehand: over
// the view's background, over a line's tint and over the pointer's light with a tint or without, at 1x and
// 2x, each frame must be the one the same pictures blended into it give, to the pixel.
TEST(DiffView, ALinesTextsShowOverWhatLiesUnderThemAsBlendedOverIt) {
    namespace ui = tolvane_board::ui;
    auto files = two_files("    return sum(rate * item.price for item in items)  # taxed");
    std::variant<std::vector<diff::FileDiff>, std::string> changes = files;
    auto view = DiffView::make(files, std::nullopt, {}, {});
    for (float scale : {1.0f, 2.0f}) {
        ui::TestDriver driver(ui::Size{900, 320}, scale);
        show_diff(driver, changes, view);
        // Frames drawn with the pointer on each in turn: none, a context line, a removed and an added one.
        for (const char* lit : {"", "diff-line-2", "diff-line-3", "diff-line-4"}) {
            SCOPED_TRACE(std::string(lit) + " at " + std::to_string(scale));
            if (*lit) {
                auto node = driver.node(lit);
                ASSERT_TRUE(node);
                driver.move_mouse(node->bounds.center());
            }
            // Drawn three times: a row's picture is made the second time and drawn from after.
            auto frame = [&](bool copied) {
                ui::detail::set_pictures_over_colours(copied);
                for (int i = 0; i < 2; ++i) (void)driver.render();
                return driver.render().qimage().copy();
            };
            const QImage blended = frame(false);
            const QImage copied = frame(true);
            EXPECT_TRUE(copied == blended);
        }
    }
    ui::detail::set_pictures_over_colours(true);
}

// A text takes the clip Qt bounded for the text before it until a clip, turn or layer changes: rows whose
// code is cut at their edges (past printable ASCII, or wider than the row) clip between the texts of
// rows that are not, and every frame, scrolled by whole rows and by fractions, under the pointer and not,
// at either scale, paints and lists what asking Qt for each text's clip does.
TEST(DiffView, TextsTakingTheLastClipPaintAndListAsTextsAskingForIt) {
    namespace ui = tolvane_board::ui;
    std::string text = "diff --git a/menu.py b/menu.py\n--- a/menu.py\n+++ b/menu.py\n@@ -1,40 +1,40 @@\n";
    for (int n = 0; n < 40; ++n) {
        const char* mark = n % 4 == 1 ? "-" : n % 4 == 3 ? "+" : " ";
        if (n % 3 == 0)
            text += fmt::format("{}    dish_{} = \"crème brûlée\"\n", mark, n);
        else if (n % 7 == 2)
            text += fmt::format("{}    note_{} = \"{}\"\n", mark, n, std::string(400, 'x'));
        else
            text += fmt::format("{}    price_{} = {}\n", mark, n, n * 3);
    }
    const auto files = diff::parse(text);
    std::variant<std::vector<diff::FileDiff>, std::string> changes = files;
    auto view = DiffView::make(files, std::nullopt, {}, {});
    for (float scale : {1.0f, 2.0f}) {
        ui::TestDriver driver(ui::Size{900, 320}, scale);
        show_diff(driver, changes, view);
        auto frame = [&](bool kept) {
            ui::Painter::set_kept_text_clips(kept);
            // Drawn three times: a row's picture is made the second time and drawn from after.
            for (int i = 0; i < 2; ++i) (void)driver.render();
            std::vector<std::string> nodes;
            for (const auto& node : driver.nodes())
                nodes.push_back(fmt::format("{} {} \"{}\" {} {} {} {}", node.id, node.role, node.label,
                                            node.bounds.left(), node.bounds.top(), node.bounds.size.width,
                                            node.bounds.size.height));
            return std::pair{driver.render().qimage().copy(), nodes};
        };
        for (const auto& [offset, pointer] :
             {std::pair{0.0f, false}, {18.0f, true}, {25.5f, true}, {161.25f, false}, {400.0f, true}}) {
            SCOPED_TRACE(fmt::format("{} px down at {}", offset, scale));
            driver.move_mouse(pointer ? ui::Point{500, 200} : ui::Point{2, 2});
            view.scroll.set_offset(offset);
            const auto [asked, asked_nodes] = frame(false);
            const auto [kept, kept_nodes] = frame(true);
            EXPECT_TRUE(kept == asked) << "a text took a clip other than its own";
            EXPECT_EQ(kept_nodes, asked_nodes);
        }
    }
    ui::Painter::set_kept_text_clips(true);
}

}  // namespace

// Eight files of one changed line each.
std::vector<diff::FileDiff> eight_files() {
    std::string text;
    for (int i = 0; i < 8; ++i)
        text += fmt::format(
            "diff --git a/f{0}.py b/f{0}.py\n--- a/f{0}.py\n+++ b/f{0}.py\n@@ -1 +1 @@\n-a\n+b{0}\n", i);
    return diff::parse(text);
}

// The file list copied whole from the frame before while it shows the same entries in the same places: each
// frame painted over the kept buffer, as a file is chosen and chosen no more, the window narrowed and made
// too short for the list (which then scrolls, by whole pixels and parts of one) and tall again, at scales 1
// and 2, shows what a window that never showed the view paints.
TEST(DiffView, TheFileListCopiedWholeShowsWhatAFreshWindowShowsAsItChangesAndScrolls) {
    namespace ui = tolvane_board::ui;
    const std::vector<diff::FileDiff> files = eight_files();
    const std::variant<std::vector<diff::FileDiff>, std::string> changes = files;
    const ui::Point away{890, 150}, over_the_list{100, 100};
    const struct {
        const char* what;
        ui::Size size;
        std::optional<std::size_t> chosen;
        float wheel;  // turned over the file list
    } steps[] = {
        {"as opened", {900, 400}, std::nullopt, 0},
        {"again", {900, 400}, std::nullopt, 0},
        {"a file chosen", {900, 400}, 2, 0},
        {"all files again", {900, 400}, std::nullopt, 0},
        {"narrower", {700, 400}, std::nullopt, 0},
        {"too short for the list", {700, 160}, std::nullopt, 0},
        {"the list scrolled", {700, 160}, std::nullopt, -6},
        {"by part of a pixel", {700, 160}, std::nullopt, -10.5f},
        {"again, still", {700, 160}, std::nullopt, 0},
        {"tall again", {700, 400}, std::nullopt, 0},
    };
    for (const float scale : {1.0f, 2.0f}) {
        SCOPED_TRACE(scale);
        ui::TestDriver driver(steps[0].size, scale);
        DiffView view = DiffView::make(files, std::nullopt, {}, {});
        show_diff(driver, changes, view);
        driver.move_mouse(away);
        ui::FrameBuffer buffer;
        float wheeled = 0;
        for (const auto& step : steps) {
            SCOPED_TRACE(step.what);
            if (view.file != step.chosen) {
                DiffView next = DiffView::make(files, step.chosen, {}, {});
                next.scroll = view.scroll;
                view = next;
            }
            driver.window().resize(step.size);
            (void)driver.render();
            const auto first_entry_top = [&] {
                auto node = driver.node("diff-file-0");
                EXPECT_TRUE(node);
                return node ? node->bounds.top() : 0;
            };
            if (step.wheel != 0) {
                const float before = first_entry_top();
                driver.wheel(over_the_list, {0, step.wheel});
                driver.move_mouse(away);
                wheeled += step.wheel;
                (void)driver.render();
                EXPECT_LT(first_entry_top(), before) << "the list too short for its entries scrolls";
            }
            const QImage kept = painted_over(driver, buffer);
            ui::TestDriver fresh(step.size, scale);
            DiffView copy = view;
            copy.scroll = {};
            fresh.move_mouse(away);
            show_diff(fresh, changes, copy);
            if (wheeled != 0) {
                fresh.wheel(over_the_list, {0, wheeled});
                fresh.move_mouse(away);
            }
            ui::FrameBuffer once;
            EXPECT_TRUE(kept == painted_over(fresh, once)) << "the kept buffer shows another frame";
        }
    }
}

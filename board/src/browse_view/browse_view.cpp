/*
 * Draws the file browser: target chips along the top, a folder tree on the left and the chosen
 * file's text on the right. render only reads the view and reports presses through the handlers,
 * so unfolding a folder or choosing a file shows up when the caller has changed the view and
 * renders again. tree_rows turns the listing's flat paths into the visible rows, and read_text
 * decides whether the file pane gets a message or lines. Both panes are uniform lists that build
 * just the rows asked for, so the 20 pixel height in tree_row and in line_row has to be the same
 * for every row of a list.
 */
#include "browse_view/browse_view.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/text.hpp"
#include "ui/window.hpp"
#include "widgets/icons.hpp"
#include "widgets/semantics.hpp"
#include "widgets/theme.hpp"
#include "widgets/viewer_frame.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::browse_view {

using icon_shapes::Icon;

// Sets only the targets. The listing, the chosen file and the open folders keep their defaults, so
// the first render shows the tree as still being listed.
BrowseView BrowseView::make(std::vector<BrowseTarget> targets) {
    BrowseView view;
    view.targets = std::move(targets);
    return view;
}

// A newline ends a line and does not start another: "a\r\n\nb\n" gives "a", "" and "b", with no
// empty line at the end. An empty text gives no lines at all.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            // The last line has no newline after it and is taken as it stands.
            lines.emplace_back(text.substr(start));
            break;
        }
        auto line = text.substr(start, end - start);
        // Drops the carriage return of a Windows line ending, so that it is not drawn or counted
        // in the line's width.
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

namespace {

// A folder while the tree is built: its files and its sub-folders by name, in byte order.
struct Dir {
    std::vector<std::string> files;
    // The map's order is the order in which walk lists the folders.
    std::map<std::string, Dir> dirs;
};

// Adds the rows below one folder, its sub-folders first and then its files. `prefix` is empty at
// the root and otherwise ends in a slash, so prefix plus name is the full path that `open` and the
// handlers use.
void walk(const Dir& dir, const std::string& prefix, std::size_t depth, const std::set<std::string>& open,
          std::vector<TreeRow>& rows) {
    for (const auto& [name, sub] : dir.dirs) {
        auto path = prefix + name;
        bool unfolded = open.contains(path);
        rows.push_back(TreeRow{path, name, depth, true, unfolded});
        // A folded folder adds its own row and nothing below it. Open folders inside it stay in
        // `open`, and show again once it is unfolded.
        if (unfolded) walk(sub, path + "/", depth + 1, open, rows);
    }
    // Copied because `dir` is const and the files are still in listing order.
    auto files = dir.files;
    std::sort(files.begin(), files.end());
    for (const auto& name : files) rows.push_back(TreeRow{prefix + name, name, depth, false, false});
}

}  // namespace

// Folders are not listed as such but inferred from the files' paths, so an empty folder cannot
// appear. The listing's order does not matter, as walk sorts.
std::vector<TreeRow> tree_rows(const std::vector<std::string>& files, const std::set<std::string>& open) {
    Dir root;
    for (const auto& file : files) {
        Dir* dir = &root;
        std::size_t from = 0;
        // Takes one folder name per slash. For "src/ui/a.cpp" the slashes are at 3 and 6, which
        // gives "src" and "ui", leaves `from` at 7 and the file name "a.cpp".
        for (auto slash = file.find('/'); slash != std::string::npos; slash = file.find('/', from)) {
            // Creates the folder the first time a path goes through it. The pointer stays good
            // while others are added, because a map does not move its elements.
            dir = &dir->dirs[file.substr(from, slash - from)];
            from = slash + 1;
        }
        dir->files.push_back(file.substr(from));
    }
    std::vector<TreeRow> rows;
    walk(root, "", 0, open, rows);
    return rows;
}

namespace {

// The message to show in place of the file, or an empty string when there is text to draw. The
// order matters: the result can be looked into only once the read has finished and has not failed.
std::string read_text(const ChosenFile& chosen) {
    if (!chosen.read) return "Reading…";
    if (!*chosen.read) return chosen.read->error();
    if (std::holds_alternative<tolvane::browse::Binary>(**chosen.read))
        return "A binary file, which isn't shown";
    // Uses millions of bytes, not 1024 squared: 2500000 bytes reads as 2.5 MB.
    if (const auto* large = std::get_if<tolvane::browse::TooLarge>(&**chosen.read))
        return fmt::format("Too big to show here: {:.1f} MB", static_cast<double>(large->size) / 1'000'000.0);
    return {};
}

// Used both to measure lines and to draw them; if the two fonts differed, the list's width would
// not fit its text.
ui::Font mono_font() {
    return ui::Font{std::string(ui::MONO_FAMILY), ui::WEIGHT_REGULAR, false};
}

// Shared by widest_line and line_row for the same reason.
constexpr float LINE_TEXT_SIZE = 11;

// How wide the longest line is drawn on one row: the list is that wide and scrolls sideways to it, so a
// long line is neither wrapped nor cut. In the mono face the longest in bytes stands for the widest.
float widest_line(const std::vector<std::string>& lines) {
    const std::string* longest = nullptr;
    for (const auto& line : lines)
        if (!longest || line.size() > longest->size()) longest = &line;
    // With no lines, or only empty ones, there is nothing to shape and the width is 0.
    if (!longest || longest->empty()) return 0;
    // The run's length is in bytes and covers the whole line, so the x position at its end is the
    // line's full width.
    ui::TextRun run{.len = longest->size(), .font = mono_font()};
    return ui::text_system().shape_line(*longest, LINE_TEXT_SIZE, {&run, 1}).x_for_index(longest->size());
}

}  // namespace

ui::AnyElement message(std::string text) {
    return ui::div()
        .padding(ui::px(12))
        .text_size(12)
        .text_color(theme::DIM)
        .child(ui::text(std::move(text)));
}

// Allows 8 pixels a digit and 16 around them. A file of 120 lines has 3 digits, so 40 pixels; 9
// lines need 24. A count of 0 is treated as 1.
float gutter_width(std::size_t line_count) {
    std::size_t digits = 1;
    for (auto n = std::max<std::size_t>(line_count, 1); n >= 10; n /= 10) ++digits;
    return static_cast<float>(digits) * 8 + 16;
}

// Draws a folder or a file. Each level indents by 14 pixels after the first 8, so depth 2 starts
// at 36. The arrow's slot is there for files too, only empty, which keeps the names of one level
// lined up.
ui::AnyElement tree_row(const TreeRow& row, const std::optional<std::string>& chosen, std::size_t index,
                        const BrowseHandlers& handlers) {
    // Files are brightest, then open folders, then folded ones.
    ui::Color colour = !row.folder ? theme::BRIGHT : row.open ? theme::MUTED : theme::DIM;
    auto slot = ui::div().width(ui::px(12)).flex_shrink_0();
    if (row.folder)
        // One arrow for both: an open folder's is turned a quarter, to point down.
        slot = std::move(slot).child(
            ui::div().rotate(row.open ? 0.25f : 0.0f).child(icons::icon(Icon::ArrowRight, colour, 12)));
    auto element = ui::div()
                       .id(ui::ElementId("browse-row", index))
                       .width_full()
                       .height(ui::px(20))
                       .flex_row()
                       .items_center()
                       .gap(ui::px(4))
                       .padding_left(ui::px(static_cast<float>(row.depth) * 14 + 8))
                       .padding_right(ui::px(8))
                       .text_size(12)
                       .text_color(colour)
                       .child(std::move(slot))
                       .child(ui::div().flex_1().min_width(ui::px(0)).truncate().child(ui::text(row.name)));
    // Only a file can be marked as chosen, and it gets no hover colour, which would otherwise
    // cover the mark.
    if (!row.folder && chosen == row.path)
        element = std::move(element).bg(theme::ACTIVE);
    else
        element = std::move(element).hover([](ui::StyleRefinement& s) { s.background = theme::DIVIDER; });
    // The handler keeps its own copies of the row and the handlers, because it is called after
    // this function has returned.
    return semantics::on_press(std::move(element),
                               row.folder ? semantics::NodeRole::Disclosure : semantics::NodeRole::TreeItem,
                               row.name, [handlers, row](const ui::ClickEvent&, ui::Window&) {
                                   if (row.folder) {
                                       // A handler may be left empty; the press then does nothing.
                                       if (handlers.toggle) handlers.toggle(row.path);
                                   } else if (handlers.file) {
                                       handlers.file(row.path);
                                   }
                               });
}

// `number` counts from 1 as shown, while the element's id counts from 0, so 0 must not be passed.
// The text neither wraps nor shrinks, so a long line runs on to the right and the list scrolls to
// it.
ui::AnyElement line_row(std::size_t number, std::string_view text, const highlight::Line& ranges,
                        float gutter) {
    return ui::div()
        .id(ui::ElementId("browse-line", number - 1))
        .width_full()
        .height(ui::px(20))
        .flex_row()
        .items_center()
        .font_family(std::string(ui::MONO_FAMILY))
        .text_size(LINE_TEXT_SIZE)
        .child(ui::div()
                   .width(ui::px(gutter))
                   .flex_shrink_0()
                   .text_align(ui::TextAlign::Right)
                   .padding_right(ui::px(12))
                   .text_color(theme::DIM)
                   .child(ui::text(std::to_string(number))))
        .child(ui::div()
                   .flex_shrink_0()
                   .whitespace_nowrap()
                   .text_color(theme::BRIGHT)
                   .child(highlight::styled(text, ranges, {mono_font(), theme::BRIGHT})));
}

// The view is only borrowed for the call, so whatever the lists need later is copied into their
// closures.
ui::AnyElement render(const BrowseView& view, BrowseHandlers handlers) {
    auto chips = ui::div()
                     .id("browse-targets")
                     .flex_1()
                     .min_width(ui::px(0))
                     .flex_row()
                     .items_center()
                     .gap(ui::px(4))
                     .overflow_x_scroll();
    for (std::size_t i = 0; i < view.targets.size(); ++i) {
        auto chip = widgets::chip(ui::ElementId("browse-target", i), view.targets[i].label, i == view.target);
        std::move(chips).child(
            semantics::on_press(std::move(chip), semantics::NodeRole::Choice, view.targets[i].label,
                                [h = handlers.target, i](const ui::ClickEvent&, ui::Window&) {
                                    // `i` is the target's place in `view.targets`, the same index
                                    // that `view.target` holds for the chosen one.
                                    if (h) h(i);
                                }));
    }
    auto header = widgets::viewer_header("BROWSE", 12)
                      .child(std::move(chips))
                      .child(widgets::close_hint())
                      .child(widgets::close_control("close-browse", handlers.close));

    ui::AnyElement tree;
    // The listing is tested in the order it can be used: not there yet, failed, empty, and only
    // then turned into rows.
    if (!view.listing) {
        tree = message("Listing the files…");
    } else if (!*view.listing) {
        tree = message(view.listing->error());
    } else if ((*view.listing)->empty()) {
        tree = message("No files");
    } else {
        // Worked out once a render and shared with the list's closure, so copying the closure does
        // not copy the rows.
        auto rows = std::make_shared<std::vector<TreeRow>>(tree_rows(**view.listing, view.open_folders));
        std::optional<std::string> chosen = view.chosen ? std::optional(view.chosen->path) : std::nullopt;
        tree = ui::uniform_list("browse-tree", rows->size(),
                                [rows, handlers, chosen](std::size_t begin, std::size_t end, ui::Window&) {
                                    std::vector<ui::AnyElement> out;
                                    for (std::size_t i = begin; i < end; ++i)
                                        out.push_back(tree_row((*rows)[i], chosen, i, handlers));
                                    return out;
                                })
                   .track_scroll(view.tree_scroll)
                   .flex_1();
    }

    ui::AnyElement file;
    // Three cases: no file chosen, a file with a message in place of its text, and a text to draw.
    // `view.lines` and `view.coloured` are used only in the last.
    if (!view.chosen) {
        file = message("Choose a file");
    } else if (auto text = read_text(*view.chosen); !text.empty()) {
        file = message(std::move(text));
    } else {
        auto lines = view.lines;
        auto coloured = view.coloured;
        // Taken from the line count of the whole file, not of the rows in view, so the text does
        // not shift sideways while scrolling. It also goes into the row width: a gutter of 40 and
        // a widest line of 600 make rows of 652 with the 12 at the end.
        float gutter = gutter_width(lines->size());
        auto list = ui::uniform_list(
                        "browse-lines", lines->size(),
                        [lines, coloured, gutter](std::size_t begin, std::size_t end, ui::Window&) {
                            // Stands in for lines that have no colouring. With 100 lines and 40
                            // coloured ones, rows 0 to 39 use their ranges and the rest are drawn
                            // plain, so the text can be shown before or without its colours.
                            static const highlight::Line none;
                            std::vector<ui::AnyElement> out;
                            for (std::size_t i = begin; i < end; ++i)
                                out.push_back(line_row(i + 1, (*lines)[i],
                                                       i < coloured->size() ? (*coloured)[i] : none, gutter));
                            return out;
                        })
                        .track_scroll(view.file_scroll)
                        .row_width(gutter + widest_line(*lines) + 12)
                        .flex_1();
        // The path stays above the list, outside what scrolls. The minimum height of 0 lets the
        // column be shorter than its content, so the list scrolls inside it and does not push the
        // pane taller.
        file = ui::div()
                   .flex_col()
                   .flex_1()
                   .min_height(ui::px(0))
                   .child(ui::div()
                              .id("browse-file-header")
                              .height(ui::px(28))
                              .flex_shrink_0()
                              .flex_row()
                              .items_center()
                              .padding_x(ui::px(12))
                              .border_bottom(1)
                              .border_color(theme::DIVIDER)
                              .font_family(std::string(ui::MONO_FAMILY))
                              .text_size(11)
                              .text_color(theme::MUTED)
                              .child(ui::text(view.chosen->path)))
                   .child(std::move(list));
    }

    // The tree keeps 280 pixels and the file takes the rest. The minimum width of 0 on the file's
    // side lets it stay narrower than a long line, which then scrolls within the pane.
    return ui::div()
        .id("browse-body")
        .flex_col()
        .flex_1()
        .bg(theme::WINDOW_BG)
        .child(std::move(header))
        .child(ui::div()
                   .flex_row()
                   .flex_1()
                   .min_height(ui::px(0))
                   .child(ui::div()
                              .id("browse-files")
                              .flex_col()
                              .width(ui::px(280))
                              .flex_shrink_0()
                              .height_full()
                              .border_right(1)
                              .border_color(theme::DIVIDER)
                              .child(std::move(tree)))
                   .child(ui::div()
                              .id("browse-file")
                              .flex_col()
                              .flex_1()
                              .min_width(ui::px(0))
                              .child(std::move(file))));
}

}  // namespace tolvane_board::browse_view

#include "browse_view/browse_view.hpp"

#include <fmt/format.h>

#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "ui/text.hpp"
#include "ui/window.hpp"
#include "widgets/semantics.hpp"
#include "widgets/theme.hpp"

namespace tolvane_board::browse_view {

BrowseView BrowseView::make(std::vector<BrowseTarget> targets) {
    BrowseView view;
    view.targets = std::move(targets);
    return view;
}

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        auto line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.emplace_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<TreeRow> tree_rows(const std::vector<std::string>& files, const std::set<std::string>& open) {
    std::vector<TreeRow> rows;
    std::set<std::string> shown_folders;
    for (const auto& file : files) {
        // Walk the file's folders from the top; stop at the first closed one.
        std::size_t depth = 0, from = 0;
        bool visible = true;
        for (auto slash = file.find('/'); slash != std::string::npos; slash = file.find('/', from)) {
            std::string folder = file.substr(0, slash);
            if (shown_folders.insert(folder).second) {
                rows.push_back(
                    TreeRow{folder, file.substr(from, slash - from), depth, true, open.contains(folder)});
            }
            if (!open.contains(folder)) {
                visible = false;
                break;
            }
            ++depth;
            from = slash + 1;
        }
        if (visible) rows.push_back(TreeRow{file, file.substr(from), depth, false, false});
    }
    return rows;
}

namespace {

ui::AnyElement message(std::string text) {
    return ui::div().padding(ui::px(12)).text_color(theme::MUTED).child(ui::text(std::move(text)));
}

std::string read_text(const ChosenFile& chosen) {
    if (!chosen.read) return "Reading…";
    if (!*chosen.read) return chosen.read->error();
    if (std::holds_alternative<tolvane::browse::Binary>(**chosen.read)) return "A binary file";
    if (const auto* large = std::get_if<tolvane::browse::TooLarge>(&**chosen.read))
        return fmt::format("Too large to show ({} bytes)", large->size);
    return {};
}

}  // namespace

ui::AnyElement render(const BrowseView& view, BrowseHandlers handlers) {
    auto chips = ui::div().id("browse-targets").flex_row().gap(ui::px(6)).padding(ui::px(8));
    for (std::size_t i = 0; i < view.targets.size(); ++i) {
        bool shown = i == view.target;
        auto chip = ui::div()
                        .id(ui::ElementId("browse-target", i))
                        .padding_x(ui::px(8))
                        .rounded(4)
                        .bg(shown ? theme::ACTIVE : theme::BAR)
                        .text_color(shown ? theme::BRIGHT : theme::MUTED)
                        .child(ui::text(view.targets[i].label));
        std::move(chips).child(
            semantics::on_press(std::move(chip), semantics::NodeRole::Tab, view.targets[i].label,
                                [h = handlers.target, i](const ui::ClickEvent&, ui::Window&) {
                                    if (h) h(i);
                                }));
    }

    ui::AnyElement tree;
    if (!view.listing) {
        tree = message("Listing the files…");
    } else if (!*view.listing) {
        tree = message(view.listing->error());
    } else {
        auto rows = std::make_shared<std::vector<TreeRow>>(tree_rows(**view.listing, view.open_folders));
        std::optional<std::string> chosen = view.chosen ? std::optional(view.chosen->path) : std::nullopt;
        tree = ui::uniform_list(
                   "browse-tree", rows->size(),
                   [rows, handlers, chosen](std::size_t begin, std::size_t end, ui::Window&) {
                       std::vector<ui::AnyElement> out;
                       for (std::size_t i = begin; i < end; ++i) {
                           const auto& row = (*rows)[i];
                           std::string mark = row.folder ? (row.open ? "▾ " : "▸ ") : "  ";
                           bool picked = !row.folder && chosen == row.path;
                           auto element = ui::div()
                                              .id(ui::ElementId("browse-row", i))
                                              .height(ui::px(22))
                                              .padding_left(ui::px(8 + 14 * static_cast<float>(row.depth)))
                                              .bg(picked ? theme::ACTIVE : ui::TRANSPARENT)
                                              .text_color(row.folder ? theme::MUTED : theme::BRIGHT)
                                              .child(ui::text(mark + row.name));
                           out.push_back(semantics::on_press(
                               std::move(element),
                               row.folder ? semantics::NodeRole::Disclosure : semantics::NodeRole::TreeItem,
                               row.name, [handlers, row](const ui::ClickEvent&, ui::Window&) {
                                   if (row.folder) {
                                       if (handlers.toggle) handlers.toggle(row.path);
                                   } else if (handlers.file) {
                                       handlers.file(row.path);
                                   }
                               }));
                       }
                       return out;
                   })
                   .track_scroll(view.tree_scroll)
                   .flex_1();
    }

    ui::AnyElement file;
    if (!view.chosen) {
        file = message("Choose a file");
    } else if (auto text = read_text(*view.chosen); !text.empty()) {
        file = message(std::move(text));
    } else {
        auto lines = view.lines;
        auto coloured = view.coloured;
        file = ui::uniform_list(
                   "browse-lines", lines->size(),
                   [lines, coloured](std::size_t begin, std::size_t end, ui::Window& window) {
                       std::vector<ui::AnyElement> out;
                       const auto& style = window.text_style();
                       ui::Font mono{std::string(ui::MONO_FAMILY), style.font_weight, false};
                       for (std::size_t i = begin; i < end; ++i) {
                           const auto& line = (*lines)[i];
                           static const highlight::Line none;
                           const auto& ranges = i < coloured->size() ? (*coloured)[i] : none;
                           auto number = ui::div()
                                             .width(ui::px(48))
                                             .text_color(theme::DIM)
                                             .child(ui::text(std::to_string(i + 1)));
                           out.push_back(ui::div()
                                             .id(ui::ElementId("browse-line", i))
                                             .flex_row()
                                             .height(ui::px(18))
                                             .font_family(std::string(ui::MONO_FAMILY))
                                             .child(std::move(number))
                                             .child(highlight::styled(line, ranges, {mono, theme::BRIGHT})));
                       }
                       return out;
                   })
                   .track_scroll(view.file_scroll)
                   .flex_1();
    }

    return ui::div()
        .id("browse-body")
        .flex_col()
        .flex_1()
        .child(std::move(chips))
        .child(ui::div()
                   .flex_row()
                   .flex_1()
                   .child(ui::div()
                              .id("browse-files")
                              .flex_col()
                              .width(ui::px(320))
                              .border_right(1)
                              .border_color(theme::DIVIDER)
                              .child(std::move(tree)))
                   .child(ui::div().id("browse-file").flex_col().flex_1().child(std::move(file))));
}

}  // namespace tolvane_board::browse_view

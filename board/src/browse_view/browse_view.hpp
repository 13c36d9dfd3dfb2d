#pragma once
// The file browser's state and drawing: what can be browsed (the project's checkout and the worktrees of
// tasks being built or merged), the tracked files of the one shown as a tree of folders, and the chosen
// file's text with its colouring. The board sets the fields; the view only draws them and reports presses.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "browse/browse.hpp"
#include "highlight/highlight.hpp"
#include "ui/element.hpp"
#include "ui/list.hpp"

namespace tolvane_board::browse_view {

struct BrowseTarget {
    std::string label;
    std::filesystem::path path;
    friend bool operator==(const BrowseTarget&, const BrowseTarget&) = default;
};

// The tracked files of a target, relative with "/" between parts, or the listing's error text.
using Listing = std::expected<std::vector<std::string>, std::string>;
using FileRead = std::expected<tolvane::browse::FileText, std::string>;

struct ChosenFile {
    std::string path;
    std::optional<FileRead> read;  // none while it is being read
};

struct BrowseView {
    std::optional<Listing> listing;  // none while listing
    std::vector<BrowseTarget> targets;
    std::size_t target = 0;
    std::set<std::string> open_folders;
    std::optional<ChosenFile> chosen;
    std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<highlight::Lines> coloured = std::make_shared<highlight::Lines>();
    ui::UniformListHandle tree_scroll;
    ui::UniformListHandle file_scroll;

    // On target 0, the listing under way, no folder open and no file chosen.
    static BrowseView make(std::vector<BrowseTarget> targets);
};

// A text's lines: a final line break makes no extra empty line, and a carriage return before a line
// break is dropped.
std::vector<std::string> split_lines(std::string_view text);

// One row of the file tree as shown: a folder (with whether it is open) or a file, at its depth.
struct TreeRow {
    std::string path;  // the folder's or file's relative path
    std::string name;  // its last part
    std::size_t depth = 0;
    bool folder = false;
    bool open = false;
    friend bool operator==(const TreeRow&, const TreeRow&) = default;
};

// The rows of a file list: at each level the folders, then the files, each in byte order; only the open
// folders' contents shown.
std::vector<TreeRow> tree_rows(const std::vector<std::string>& files, const std::set<std::string>& open);

struct BrowseHandlers {
    std::function<void(std::size_t)> target;  // a target chip
    std::function<void(std::string)> file;    // a file row
    std::function<void(std::string)> toggle;  // a folder row
    std::function<void()> close;              // the close control
};

// The whole browser: its header with the target chips, the tree beside the chosen file's lines.
ui::AnyElement render(const BrowseView& view, BrowseHandlers handlers);

// A short note in place of a list: "Listing the files…", "No files", "Choose a file".
ui::AnyElement message(std::string text);
// The line numbers' column: 8 px a digit of the line count (at least one) and 16 px.
float gutter_width(std::size_t line_count);
// One row of the tree, and one line of the file; built only for the rows in view.
ui::AnyElement tree_row(const TreeRow& row, const std::optional<std::string>& chosen, std::size_t index,
                        const BrowseHandlers& handlers);
ui::AnyElement line_row(std::size_t number, std::string_view text, const highlight::Line& ranges,
                        float gutter);

}  // namespace tolvane_board::browse_view

#pragma once
// The pieces around what a round showed for a promised result: the card asking whether what was shown
// instead of a demonstration is enough, the changed files behind a screenshot, the page it was taken of
// with the steps that lead there, the line telling that a result is out of date, and "What was built".
// The evidence itself (`shown::Evidence`) is worked out in walk/evidence.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diff/diff.hpp"
#include "models/evidence.hpp"
#include "snapshot/detail.hpp"
#include "ui/element.hpp"
#include "walk/evidence.hpp"

namespace tolvane_board::task_panel::shown {

using tolvane_board::shown::Evidence;

// What the pieces' presses do: settle whether what was shown instead of demonstration n is enough, give
// feedback in the user's own words, open the diff viewer on a changed file (by its index in the loaded
// changes), and open an address in the live preview of the shown task's worktree.
struct Actions {
    ui::Handler<void(std::uint64_t demonstration, bool enough)> settle_unshown = {};
    ui::Handler<void(ui::Window&)> give_feedback = {};
    ui::Handler<void(std::size_t file)> open_diff = {};
    ui::Handler<void(const std::string& address, ui::Window&)> open_preview = {};
};

// The path of a page's address: from the first "/" after "://" to the end, "/" when there is none; a
// text without "://" is a path already.
std::string page_path(std::string_view url);
// The address "Open in preview" opens: the preview's address without its trailing "/", then the path.
std::string preview_address_of(std::string_view preview, std::string_view path);

std::optional<ui::AnyElement> unshown_card(const snapshot::TaskDetail& detail, std::uint64_t demonstration,
                                           bool busy, const Actions& actions);
// The files behind screenshot `index`; those among the shown task's loaded changes (`changed`, none until
// loaded) open the diff viewer on them.
std::optional<ui::AnyElement> files_behind(const std::vector<tolvane::diff::FileDiff>* changed,
                                           std::size_t index,
                                           const tolvane::models::PresentedScreenshot& shot,
                                           const Actions& actions);
std::optional<ui::AnyElement> page_and_steps(std::size_t index,
                                             const tolvane::models::PresentedScreenshot& shot,
                                             const std::optional<std::string>& preview, bool busy,
                                             const Actions& actions);
ui::AnyElement stale_line(std::uint64_t round);

}  // namespace tolvane_board::task_panel::shown

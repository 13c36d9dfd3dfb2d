#pragma once
// The preview lens of a build: "FROM RESULTS", each promised result with the page and steps that lead to
// its latest screenshot in the running app, and "NOTED", the notes made on the live preview, sent (with
// the agent's answers) and still in the draft batch. A group with no rows is not drawn.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "build_chapter/shown.hpp"
#include "feedback_draft/feedback_draft.hpp"
#include "snapshot/detail.hpp"
#include "ui/element.hpp"
#include "ui/image.hpp"

namespace tolvane_board::task_panel::preview_lens {

ui::AnyElement group(std::string_view icon, std::string caption, std::vector<ui::AnyElement> rows);

// The presented screenshot that stands for demonstration d as of round r: the last one of its latest
// round; none when the latest showing was a text or nothing was shown.
std::optional<std::uint64_t> latest_shot(const snapshot::TaskDetail& detail, std::uint64_t d,
                                         std::uint64_t r);

std::optional<ui::AnyElement> from_results(const snapshot::TaskDetail& detail, std::uint64_t round,
                                           const std::optional<std::string>& preview, bool busy,
                                           const shown::Actions& actions);

// One row of "NOTED" before it is drawn: the picture, the first line, the note's text and an answer.
struct NotedRow {
    std::optional<std::filesystem::path> file = {};
    const ui::Image* image = nullptr;
    std::string first;
    std::string text;
    std::optional<std::string> answer = {};
};
// What "NOTED" reads of the board's state: where a sent note's screenshot is kept, and the task's draft
// notes.
struct Shown {
    std::function<std::optional<std::filesystem::path>(std::string_view file)> screenshot_path;
    std::span<const feedback_draft::DraftNote> drafts;
};
std::vector<NotedRow> noted_rows(const Shown& shown, const snapshot::TaskDetail& detail);
std::optional<ui::AnyElement> noted(const Shown& shown, const snapshot::TaskDetail& detail);

}  // namespace tolvane_board::task_panel::preview_lens

// The openers of the full-size viewers over the inspector: the selected task's changes, one of its agent
// conversations, a presented screenshot, a design as drawn or beside what was built. Each closes the
// other viewers and the live preview first, so one shows at a time.

#include "board/openers.hpp"

#include "board/board.hpp"
#include "ui/platform.hpp"

namespace tolvane_board::board {

const tolvane::persistence::file_store::FileStore* file_store(const tolvane::engine::Engine& engine) {
    return dynamic_cast<const tolvane::persistence::file_store::FileStore*>(&engine.store());
}

// The selected task's loaded file diffs; none when its changes aren't loaded or failed to load.
static const std::vector<tolvane::diff::FileDiff>* loaded_files(const Board& board) {
    if (!board.selected_task || !board.changes || board.changes->first != *board.selected_task)
        return nullptr;
    return std::get_if<std::vector<tolvane::diff::FileDiff>>(&board.changes->second);
}

void Board::open_diff(std::optional<std::size_t> file, ui::Context<Board>& cx) {
    if (!selected_task || !changes || changes->first != *selected_task) return;
    conversation.reset();
    shown_screenshot.reset();
    shown_design.reset();
    diff = diff_view::DiffView::make({}, file, {}, {});
    if (const auto* files = loaded_files(*this)) {
        if (!file) {
            for (const auto& f : *files) files_read.emplace(*selected_task, f.path);
        } else if (*file < files->size()) {
            files_read.emplace(*selected_task, (*files)[*file].path);
        }
    }
    refresh_diff_rows();
    close_preview(nullptr, cx);
    cx.notify();
}

void Board::refresh_diff_rows() {
    if (!selected_task || !diff) return;
    std::span<const tolvane::diff::FileDiff> files;
    if (const auto* loaded = loaded_files(*this)) files = *loaded;
    diff_view::Notes notes;
    if (auto it = drafts.find(*selected_task); it != drafts.end())
        for (const auto& draft : it->second) notes.push_back(&draft.note);
    std::vector<snapshot::LineFinding> findings;
    if (snapshot && snapshot->detail && snapshot->detail->id == *selected_task)
        findings = snapshot->detail->line_findings();
    auto rebuilt = diff_view::DiffView::make(files, diff->file, notes, findings, colouring.get());
    // The same place in the list: the scroll state stays.
    rebuilt.scroll = diff->scroll;
    diff = std::move(rebuilt);
}

void Board::close_diff(ui::Context<Board>& cx) {
    diff.reset();
    cx.notify();
}

bool Board::file_read(const TaskId& task, const std::string& path) const {
    return files_read.contains({task, path});
}

void Board::open_conversation(tolvane::agent::transcript::Run run, ui::Context<Board>& cx) {
    if (!selected_task) return;
    diff.reset();
    shown_screenshot.reset();
    shown_design.reset();
    conversation = conversation::ConversationView{*selected_task, std::move(run)};
    close_preview(nullptr, cx);
    // The loop's next activity read runs at once and brings the run's entries.
    activity_ticks = ACTIVITY_EVERY;
    cx.notify();
}

void Board::show_screenshot(std::size_t index, ui::Context<Board>& cx) {
    if (!selected_task) return;
    const snapshot::TaskDetail* detail = snapshot && snapshot->detail ? &*snapshot->detail : nullptr;
    bool same = detail && shown_screenshot && shown_screenshot->task == detail->id &&
                shown_screenshot->index < detail->presented.size() && shown_screenshot->index == index;
    if (!same) cancel_note();
    diff.reset();
    conversation.reset();
    close_preview(nullptr, cx);
    shown_design.reset();
    shown_screenshot = ScreenshotViewer{*selected_task, index};
    cx.notify();
}

void Board::show_design(std::uint64_t number, ui::Context<Board>& cx) {
    if (!selected_task) return;
    const snapshot::TaskDetail* detail = snapshot && snapshot->detail ? &*snapshot->detail : nullptr;
    std::uint64_t designs = detail && detail->plan ? detail->plan->designs.size() : 0;
    bool same = detail && shown_design && !shown_design->built && shown_design->task == detail->id &&
                shown_design->number >= 1 && shown_design->number <= designs &&
                shown_design->number == number;
    if (!same) cancel_note();
    diff.reset();
    conversation.reset();
    shown_screenshot.reset();
    close_preview(nullptr, cx);
    shown_design = DesignViewer{*selected_task, number, false};
    cx.notify();
}

void Board::show_built(std::uint64_t number, ui::Context<Board>& cx) {
    if (!selected_task) return;
    cancel_note();
    diff.reset();
    conversation.reset();
    shown_screenshot.reset();
    close_preview(nullptr, cx);
    shown_design = DesignViewer{*selected_task, number, true};
    cx.notify();
}

std::optional<std::filesystem::path> Board::screenshot_path(std::string_view name) const {
    if (!snapshot || !snapshot->detail) return std::nullopt;
    const auto* files = file_store(*services.engine);
    if (!files) return std::nullopt;
    return files->screenshot_path(snapshot->detail->project, snapshot->detail->id, name);
}

void Board::open_file(std::string_view name) {
    if (!snapshot || !snapshot->detail) return;
    const auto* files = file_store(*services.engine);
    if (!files) return;
    auto path = files->attachment_path(snapshot->detail->project, snapshot->detail->id, name);
    if (!path) return;
    // The desktop's opener says nothing back worth telling: a file it can't open is the desktop's to show.
    (void)ui::platform().desktop->open_path(*path);
}

}  // namespace tolvane_board::board

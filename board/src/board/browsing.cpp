// The file browser's commands: opening it on the shown project, switching what is browsed, listing and
// reading in the background. A listing or a read that comes back after the browser moved on (another
// target, another file, or closed) is dropped.

#include "board/browsing.hpp"

#include "board/board.hpp"
#include "git/git.hpp"
#include "highlight/highlight.hpp"

namespace tolvane_board::board {

using tolvane::models::TaskStage;

// Index 0 is the project's main checkout, so the result is never empty and a fresh browser has
// something to list. Tasks follow in the order given: with tasks in Planning, Building (with a
// worktree) and Merging (without one), the result is the checkout and the Building task's
// worktree.
std::vector<browse_view::BrowseTarget> browse_targets(const tolvane::models::Project& project,
                                                      const std::vector<tolvane::models::Task>& tasks) {
    std::vector<browse_view::BrowseTarget> targets{{project.main_branch, project.root_path}};
    for (const auto& task : tasks) {
        if (task.stage != TaskStage::Building && task.stage != TaskStage::Merging) continue;
        if (!task.worktree) continue;
        targets.push_back({task.title, task.worktree->path});
    }
    return targets;
}

// The early returns come before anything is reset, so a failed open leaves the screen as it was.
// If only the task list can't be read, the browser still opens with the main checkout alone.
// Listing comes last because it reads the new browse state.
void Board::open_browse(ui::Context<Board>& cx) {
    if (!snapshot || !snapshot->project) return;
    const auto& store = services.engine->store();
    auto project = store.load_project(*snapshot->project);
    if (!project) return;
    auto tasks = store.list_tasks(project->id);
    auto targets = browse_targets(*project, tasks ? *tasks : std::vector<tolvane::models::Task>{});
    diff.reset();
    conversation.reset();
    browse = browse_view::BrowseView::make(std::move(targets));
    list_browsed_files(cx);
}

// Switches by building a fresh view, so the old target's listing can't show under the new one.
// Open folders and the chosen path are carried over, and both must be taken before browse is
// replaced. The same path is then read again under the new root, where its content may differ or
// the file may not exist.
void Board::browse_target(std::size_t index, ui::Context<Board>& cx) {
    if (!browse || index >= browse->targets.size() || index == browse->target) return;
    auto next = browse_view::BrowseView::make(browse->targets);
    next.target = index;
    next.open_folders = std::move(browse->open_folders);
    std::optional<std::string> chosen = browse->chosen ? std::optional(browse->chosen->path) : std::nullopt;
    browse = std::move(next);
    list_browsed_files(cx);
    if (chosen) browse_file(*chosen, cx);
}

void Board::list_browsed_files(ui::Context<Board>& cx) {
    if (!browse) return;
    auto index = browse->target;
    // The background part works on copies of the root and the git environment and never touches
    // the Board. The index goes along as a ticket: if target 0 is being listed and the user
    // switches to 1, the late result carries 0, doesn't match and is dropped.
    cx.spawn(
        [root = browse->targets[index].path,
         env = services.engine->config().git_env]() -> browse_view::Listing {
            auto files = tolvane::git::Git::make(root, env).files();
            if (!files) return std::unexpected(files.error().text());
            return std::move(*files);
        },
        [index](Board& self, browse_view::Listing listing, ui::Context<Board>& cx) {
            if (!self.browse || self.browse->target != index) return;
            self.browse->listing = std::move(listing);
            cx.notify();
        });
    cx.notify();
}

namespace {

struct ReadFile {
    browse_view::FileRead read;
    std::vector<std::string> lines;
    highlight::Lines coloured;
};

}  // namespace

void Board::browse_file(std::string path, ui::Context<Board>& cx) {
    if (!browse) return;
    auto index = browse->target;
    // The path is set with no read result yet, which marks the file as still loading. The lines
    // and colours are emptied in the same step, so the last file's text is never paired with the
    // new path.
    browse->chosen = browse_view::ChosenFile{path, std::nullopt};
    browse->lines = std::make_shared<std::vector<std::string>>();
    browse->coloured = std::make_shared<highlight::Lines>();
    cx.spawn(
        [root = browse->targets[index].path, path] {
            ReadFile out{tolvane::browse::read_file(root, path), {}, {}};
            if (out.read) {
                // Splitting and colouring run in the background too, and only for text; other
                // content and failed reads leave both lists empty. When highlighting gives
                // nothing, the plain lines are still there.
                if (const auto* text = std::get_if<tolvane::browse::Text>(&*out.read)) {
                    out.lines = browse_view::split_lines(text->content);
                    out.coloured = highlight::highlight(path, out.lines).value_or(highlight::Lines{});
                }
            }
            return out;
        },
        [index, path](Board& self, ReadFile read, ui::Context<Board>& cx) {
            if (!self.browse || self.browse->target != index || !self.browse->chosen ||
                self.browse->chosen->path != path)
                return;
            self.browse->chosen->read = std::move(read.read);
            // New vectors replace the shared ones instead of changing them in place, so whoever
            // still holds the old pointers keeps consistent content.
            self.browse->lines = std::make_shared<std::vector<std::string>>(std::move(read.lines));
            self.browse->coloured = std::make_shared<highlight::Lines>(std::move(read.coloured));
            cx.notify();
        });
    cx.notify();
}

void Board::browse_toggle(std::string folder, ui::Context<Board>& cx) {
    if (!browse) return;
    // erase returns how many entries it removed, so 0 means the folder was closed and is now
    // opened.
    if (!browse->open_folders.erase(folder)) browse->open_folders.insert(std::move(folder));
    cx.notify();
}

void Board::close_browse(ui::Context<Board>& cx) {
    browse.reset();
    cx.notify();
}

ui::AnyElement Board::browse_body(ui::Context<Board>& cx) {
    if (!browse) return {};
    // The handlers hold a weak handle, so they don't keep the Board alive. Their inner lambdas
    // take the arguments by reference, which relies on update running them before it returns.
    auto weak = cx.weak();
    browse_view::BrowseHandlers handlers{
        .target =
            [weak](std::size_t index) {
                weak.update([&](Board& self, ui::Context<Board>& cx) { self.browse_target(index, cx); });
            },
        .file =
            [weak](std::string path) {
                weak.update([&](Board& self, ui::Context<Board>& cx) { self.browse_file(path, cx); });
            },
        .toggle =
            [weak](std::string folder) {
                weak.update([&](Board& self, ui::Context<Board>& cx) { self.browse_toggle(folder, cx); });
            },
        .close = [weak] { weak.update([](Board& self, ui::Context<Board>& cx) { self.close_browse(cx); }); },
    };
    return browse_view::render(*browse, std::move(handlers));
}

}  // namespace tolvane_board::board

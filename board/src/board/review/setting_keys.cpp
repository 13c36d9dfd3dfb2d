// The keys over the setting changes a plan under review proposes, on the settings lens: which change has
// the focus, moving it, applying or leaving out the focused one and applying its whole group; and the
// engine's marks on setting changes. The board keeps one focused setting change in all.

#include <algorithm>

#include "board/board.hpp"
#include "review/order.hpp"

namespace tolvane_board::board {

namespace {

using Engine = tolvane::engine::Engine;

// Keeps only whether an engine call succeeded: the value is dropped and an error becomes its text,
// the form the callbacks handed to respond_here return.
template <class T>
std::expected<void, std::string> done(const tolvane::engine::Result<T>& result) {
    if (!result) return std::unexpected(result.error().text());
    return {};
}

// The pointer reaches into the detail's own plan, so it holds only as long as that detail does;
// both callers keep theirs in a local. The plan is dereferenced unchecked, so it must be there,
// which settings_lens_task has ensured by then.
const snapshot::SettingView* view_of(const snapshot::TaskDetail& detail, std::uint64_t number) {
    const auto& views = detail.plan->settings;
    auto it = std::ranges::find_if(views, [&](const auto& v) { return v.number == number; });
    return it == views.end() ? nullptr : &*it;
}

// An absent or unlisted number counts as place 0, so the result is a valid index into any order
// that isn't empty.
std::size_t position(std::span<const std::uint64_t> order, std::optional<std::uint64_t> number) {
    if (!number) return 0;
    auto it = std::ranges::find(order, *number);
    return it == order.end() ? 0 : static_cast<std::size_t>(it - order.begin());
}

}  // namespace

// The gate for the keys of this lens. An empty answer means the key isn't for it: moving and
// applying a group then propagate the action, and answer_focused_setting returns false. The plan
// is tested before anything is read from it, so callers may dereference detail->plan.
std::optional<snapshot::TaskDetail> Board::settings_lens_task(ui::Window& window) const {
    auto detail = walked(window);
    if (!detail || detail->stage != tolvane::models::TaskStage::Planning || !detail->plan ||
        detail->plan->approved || walked_lens(*detail) != Lens::Settings || detail->plan->settings.empty())
        return std::nullopt;
    return detail;
}

// The kept focus counts only for its own task and while its number is still listed. Nothing is
// written here: a kept focus that no longer fits is passed over on each call, not cleared.
std::optional<std::uint64_t> Board::focused_setting(const snapshot::TaskDetail& detail) const {
    if (!detail.plan) return std::nullopt;
    auto order = setting_changes::display_order(detail.plan->settings);
    if (setting_focus && setting_focus->first == detail.id &&
        std::ranges::find(order, setting_focus->second) != order.end())
        return setting_focus->second;
    if (auto first = setting_keys::next_undecided(order, 0, std::nullopt, detail.plan->settings))
        return first;
    if (order.empty()) return std::nullopt;
    return order.front();
}

void Board::move_setting_focus(int delta, ui::Window& window, ui::ActionContext& action,
                               ui::Context<Board>& cx) {
    auto detail = settings_lens_task(window);
    if (!detail) return action.propagate();
    auto order = setting_changes::display_order(detail->plan->settings);
    // Without this the upper bound below would be -1, under the lower one, which std::clamp
    // doesn't allow.
    if (order.empty()) return;
    auto at = static_cast<long>(position(order, focused_setting(*detail)));
    // The focus stops at the ends and doesn't wrap. With three changes and the focus at place 2, a
    // delta of 1 gives 3, held to 2; from place 0 a delta of -1 gives -1, held to 0, which is why
    // the sum is signed.
    auto to = std::clamp(at + delta, 0L, static_cast<long>(order.size()) - 1);
    setting_focus = {detail->id, order[static_cast<std::size_t>(to)]};
    cx.notify();
}

// The result tells whether there was a focused change for the key, not whether the answer was
// taken: a change held back below gives true as well.
bool Board::answer_focused_setting(bool apply, ui::Window& window, ui::Context<Board>& cx) {
    auto detail = settings_lens_task(window);
    if (!detail) return false;
    auto number = focused_setting(*detail);
    if (!number) return false;
    // An empty held doesn't stop the change, only one that is present and false does, and leaving
    // a change out isn't stopped by either.
    const auto* view = view_of(*detail, *number);
    // A secret's change applies only once its value is given.
    if (apply && view && view->held && !*view->held) return true;
    mark_setting_change(*number, apply, cx);
    // The focus moves on at once, over the changes as they were shown before the answer.
    auto order = setting_changes::display_order(detail->plan->settings);
    // The detail is a copy made before the answer, so it still shows this change as it was. The
    // search therefore starts one place past it and is told its number too.
    auto next =
        setting_keys::next_undecided(order, position(order, number) + 1, number, detail->plan->settings);
    if (next) setting_focus = {detail->id, *next};
    cx.notify();
    return true;
}

void Board::mark_setting_change(std::uint64_t number, bool apply, ui::Context<Board>& cx) {
    respond_here(
        "MarkSettingChange",
        [number, apply](const Engine& engine, const ProjectId& project, const TaskId& task, Timestamp now) {
            return done(engine.mark_setting_change(project, task, number, apply, now));
        },
        cx);
}

void Board::answer_setting_changes(std::vector<std::uint64_t> numbers, bool apply, ui::Context<Board>& cx) {
    respond_here(
        "AnswerSettingChanges",
        [numbers = std::move(numbers), apply](const Engine& engine, const ProjectId& project,
                                              const TaskId& task,
                                              Timestamp now) -> std::expected<void, std::string> {
            // With nothing to mark the task is still read, so one that can't be loaded is reported
            // as a failure and doesn't pass for an empty success.
            if (numbers.empty()) {
                auto read = engine.store().load_task(project, task);
                if (!read) return std::unexpected(read.error().text());
                return {};
            }
            // The first refusal stops the rest; the changes marked before it stay marked.
            for (auto number : numbers)
                if (auto marked = done(engine.mark_setting_change(project, task, number, apply, now));
                    !marked)
                    return marked;
            return {};
        },
        cx);
}

void Board::mark_requested_setting(std::uint64_t number, bool apply, ui::Context<Board>& cx) {
    respond_here(
        "MarkRequestedSetting",
        [number, apply](const Engine& engine, const ProjectId& project, const TaskId& task, Timestamp now) {
            return done(engine.mark_requested_setting(project, task, number, apply, now));
        },
        cx);
}

void Board::apply_setting_group(ui::Window& window, ui::ActionContext& action, ui::Context<Board>& cx) {
    auto detail = settings_lens_task(window);
    if (!detail) return action.propagate();
    auto number = focused_setting(*detail);
    const auto* view = number ? view_of(*detail, *number) : nullptr;
    if (!view) return;
    const auto& views = detail->plan->settings;
    // The group but the secrets still waiting for their value that the user didn't mark.
    auto numbers = snapshot::group_numbers(views, snapshot::setting_group(view->line.kind));
    // This has to come before the answer below, which moves numbers away. The next focus is then
    // looked for in what is left of the changes, from one place past the focused one.
    auto rest = snapshot::without_answered(views, numbers);
    auto order = setting_changes::display_order(views);
    auto next = setting_keys::next_undecided(order, position(order, number) + 1, number, rest);
    answer_setting_changes(std::move(numbers), true, cx);
    if (next) setting_focus = {detail->id, *next};
    cx.notify();
}

}  // namespace tolvane_board::board

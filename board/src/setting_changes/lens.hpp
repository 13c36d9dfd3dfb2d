#pragma once
// The settings lens of a plan under review: the plan's proposed setting changes in three fixed groups
// ("Sandbox", "Checks", "Running it"), each a card with its caution or explanation, buttons that answer
// the whole group, and a row per change. The keys (j, k, y, n, Shift Y) are the board's and walk the
// same display order; the lens shows where their focus is.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "editing/editing.hpp"
#include "panel_blocks/blocks.hpp"
#include "setting_changes/rows.hpp"
#include "snapshot/detail.hpp"

namespace tolvane_board::task_panel::setting_changes {

// The groups in their order: 0 hosts and programs, 1 checks, 2 everything else.
inline constexpr int GROUPS = 3;
struct Group {
    std::string_view title;
    std::string_view icon;
    std::string_view explanation;
};
Group group(int number);

// The card's caution: "Widens the sandbox: {a}; {b}" over the distinct widening cautions, then "Weakens a
// check: …" when any other caution is there, joined by ". "; none when neither.
std::optional<std::string> caution_note(std::span<const snapshot::SettingView* const> changes);

// "{} to decide" in amber while any change waits, else "{} to apply, {} left out" dimmed.
std::pair<std::string, ui::Color> count_text(std::span<const snapshot::SettingView> changes);

// One group's card; `focus` is the focused change's number.
ui::Div group_card(int number, std::span<const snapshot::SettingView* const> changes,
                   std::optional<std::uint64_t> focus, const board::editing::Editing* editing, bool busy,
                   const Actions& actions);

// The whole lens; empty without a plan. `editing` is the board's open form, if any.
ui::AnyElement settings_lens(const snapshot::TaskDetail& detail, std::optional<std::uint64_t> focus,
                             const board::editing::Editing* editing, bool busy, const Actions& actions);

}  // namespace tolvane_board::task_panel::setting_changes

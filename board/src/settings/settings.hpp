#pragma once
// The project settings pane, drawn in the inspector's place while it is open: its header, the navigation
// of seven sections with their marks, and the chosen section's body in a scroll area. Every frame builds
// it anew from the snapshot's `ProjectSettings` and the board; presses call board operations, and what
// they change shows once the saved project is loaded again.
//
// The texts the sections show that depend on the settings are worked out by the plain functions below,
// so that what the pane says can be told without drawing it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "settings/parts.hpp"
#include "settings/section.hpp"
#include "snapshot/snapshot.hpp"
#include "ui/element.hpp"
#include "ui/entity.hpp"

namespace tolvane_board::settings {

using board::Board;
using Cx = ui::Context<Board>;

// ---- The frame ----

ui::AnyElement render(Board& board, const snapshot::ProjectSettings& settings, Cx& cx);

// "Overview", "Repository", …; the section ids are "settings-" and the title in lower case.
std::string_view title(Section section);
inline constexpr std::size_t SECTION_COUNT = 7;

// ---- Health: the state dot of each section that has one ----

// No dot, a hollow one, or one filled with a colour.
struct Dot {
    enum class Kind { None, Hollow, Filled };
    Kind kind = Kind::None;
    ui::Color colour = {};
    static Dot none() { return {}; }
    static Dot hollow() { return {Kind::Hollow, {}}; }
    static Dot filled(ui::Color c) { return {Kind::Filled, c}; }
    friend bool operator==(const Dot&, const Dot&) = default;
};

struct Health {
    Dot setup;
    Dot checks;
    Dot preview;
    Dot agents;
    // The dot of a section that has one; none for the others.
    std::optional<Dot> of(Section section) const;
    // A red or amber dot of Setup, Checks, Preview or Agents.
    bool needs_a_look(Section section) const;
    // How many of the four need a look.
    std::size_t count() const;
};

Health health(const snapshot::ProjectSettings& settings,
              const std::vector<tolvane::preview::servers::ServerStatus>& checkout_statuses);

// ---- The overview's tiles ----

// The actions a tile may offer, by their ids.
enum class TileAction { Start, AddCommand, AddReview, AddServer, SetSetup, WriteAbout };

struct Tile {
    std::string detail;
    std::vector<TileAction> actions;
    std::string title;
    bool missing = false;
    Section section = Section::Overview;
};

// In the order shown: missing ones first, then red, then amber, then the rest, each kind in the building
// order.
std::vector<Tile> tiles(const snapshot::ProjectSettings& settings, const Health& health);

// ---- The texts of the sections ----

// A failed setup run whose output's last line says it was stopped at its time limit.
bool setup_stopped_at_limit(const snapshot::MainSetupView& run);
// The checkout's setup as the Setup section's last-run row says it: "{} · finished", …
std::string setup_state_line(const snapshot::MainSetupView& run);
// A check row's detail: a command's or file rule's description; a review's focus, blocking rule and the
// paths it leaves alone ("Security · blocks on high findings · 1 path left alone").
std::string check_detail(const snapshot::CheckView& check);
// How a project check last went on the checkout, and the colour of its dot (none: no dot).
struct CheckoutState {
    std::string note;
    std::optional<ui::Color> dot;
    friend bool operator==(const CheckoutState&, const CheckoutState&) = default;
};
CheckoutState checkout_state(const snapshot::CheckView& check,
                             const std::vector<snapshot::CheckView>& results);
// "ready at /", "ready when it prints \"up\"", "ready when `pg_isready` succeeds".
std::string readiness_text(const snapshot::ServerSetting& server);
// What removing the project does, by whether its checkout is deleted too.
std::string removal_text(const snapshot::ProjectSettings& settings, bool delete_checkout);

// The variables and secrets, one row each: variables first, then secrets, which have no value.
struct Variable {
    std::string name;
    std::optional<std::string> value;
    friend bool operator==(const Variable&, const Variable&) = default;
};
std::vector<Variable> variables(const snapshot::ProjectSettings& settings);
// A secret's value as the pane shows it, and the development password hidden.
inline constexpr std::string_view SECRET_DOTS = "••••••••••••••••";
inline constexpr std::string_view PASSWORD_DOTS = "••••••••••••";
// The names Tolvane gives runs itself.
inline constexpr std::string_view OWN_NAMES[] = {"PORT", "PORT_<NAME>", "TMPDIR", "TOLVANE_LOGIN_USERNAME",
                                                 "TOLVANE_LOGIN_PASSWORD"};

// The always-reachable hosts, in groups, as the sandbox lets every run reach them.
struct HostGroup {
    std::string_view label;
    std::size_t count = 0;
};
std::vector<HostGroup> host_groups();
// All of them, joined by ", ", for the groups' tooltip.
std::string given_hosts_text();
// A refusal's pill: "{name} · once · allow", "{name} · 3 times · allow".
std::string refusal_text(const tolvane::models::Refusal& refusal);

// The agents section's words for a kind: "Triage", "Planning", …, and "triage", "plan", … in ids.
std::string_view kind_label(tolvane::models::AgentKind kind);
std::string_view kind_word(tolvane::models::AgentKind kind);
// Whether a kind has its own model or effort, or its model is being edited now.
bool has_override(const snapshot::ProjectSettings& settings, tolvane::models::AgentKind kind,
                  const std::optional<board::editing::Editing>& editing);
// "uses the default (opus, high effort)", "uses the default (Claude Code's default)".
std::string default_text(const snapshot::ProjectSettings& settings);
// "10 minutes (the default)", "15 minutes".
std::string check_limit_text(const snapshot::ProjectSettings& settings);

// ---- The editable fields ----

// How an editable field shows its value.
struct FieldLook {
    std::string text;
    bool mono = false;
    bool dim = false;
    bool tall = false;
};

// "edit-name", "edit-jobmodel(triage)": the id of a setting's value.
std::string edit_id(const board::editing::Setting& setting);
// Whether the board is editing exactly this setting.
const board::editing::SettingField* edited(const std::optional<board::editing::Editing>& editing,
                                           const board::editing::Setting& setting);

ui::AnyElement editable(board::editing::Setting setting, std::string start_text, FieldLook look,
                        std::string submit_key, std::string hint, const Board& board, Cx& cx);
ui::AnyElement editable_pill(board::editing::Setting setting, std::string start_text,
                             std::optional<icon_shapes::Icon> icon, std::string text, std::string hint,
                             const Board& board, Cx& cx);
ui::AnyElement adding(board::editing::Setting setting, ui::ElementId id, std::string label, std::string hint,
                      const Board& board, Cx& cx);
ui::Div input_with_keys(const board::editing::Input& input, std::string submit_key, std::string hint);
ui::Div keys(std::string submit_key, std::string word, std::string hint);

// ---- The sections' bodies ----

ui::AnyElement overview(Board& board, const snapshot::ProjectSettings& settings, const Health& health,
                        Cx& cx);
ui::AnyElement repository(Board& board, const snapshot::ProjectSettings& settings, Cx& cx);
ui::AnyElement setup(Board& board, const snapshot::ProjectSettings& settings, Cx& cx);
ui::AnyElement checks(Board& board, const snapshot::ProjectSettings& settings, Cx& cx);
ui::AnyElement preview(Board& board, const snapshot::ProjectSettings& settings, Cx& cx);
ui::AnyElement server_form(const Board& board, Cx& cx);
ui::AnyElement login(Board& board, const snapshot::ProjectSettings& settings, Cx& cx);
ui::AnyElement variables_section(Board& board, const snapshot::ProjectSettings& settings, Cx& cx);
ui::AnyElement agents(Board& board, const snapshot::ProjectSettings& settings, Cx& cx);
ui::AnyElement design_critique(const Board& board, const snapshot::ProjectSettings& settings, Cx& cx);

}  // namespace tolvane_board::settings

#pragma once
// The project settings pane, drawn in the inspector's place while it is open: its header, the navigation
// of seven sections with their marks, and the chosen section's body in a scroll area. Every frame builds
// it anew from the snapshot's `ProjectSettings` and what the board shows of the pane (`Shown`); presses
// call the actions the board gives it (`Actions`), and what they change shows once the saved project is
// loaded again.
//
// The texts the sections show that depend on the settings are worked out by the plain functions below,
// so that what the pane says can be told without drawing it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "editing/editing.hpp"
#include "engine/options.hpp"
#include "preview/servers/state.hpp"
#include "settings/check_form.hpp"
#include "settings/parts.hpp"
#include "settings/section.hpp"
#include "snapshot/snapshot.hpp"
#include "ui/element.hpp"
#include "widgets/semantics.hpp"

namespace tolvane_board::settings {

// What the pane reads of the board besides the project's settings.
struct Shown {
    const std::optional<board::editing::Editing>& editing;  // the open form or field, if any
    bool busy = false;                                      // an operation is under way
    std::optional<bool> removal;  // the removal being confirmed: whether it deletes the checkout too
    std::size_t section = 0;      // the chosen section's index
    bool reveal_password = false;
    const std::vector<tolvane::preview::servers::ServerStatus>& main_statuses;  // on the project's checkout
    std::optional<std::string> refused{};  // why the open field's text was refused, while it holds it
};

// The actions a tile may offer, by their ids.
enum class TileAction { Start, AddCommand, AddReview, AddServer, SetSetup, WriteAbout };

// What the pane's presses do. The ones "when idle" do nothing while an operation is under way.
struct Actions {
    ui::Handler<void()> close;
    // The section shown, dropping a removal being confirmed.
    ui::Handler<void(Section)> show_section;
    ui::Handler<void(TileAction, ui::Window&)> take_tile_action;
    // Opening a setting's field with its starting text.
    ui::Handler<void(const board::editing::Setting&, const std::string& start, ui::Window&)> edit;
    ui::Handler<void(const board::editing::Setting&, const std::string& start, ui::Window&)> edit_when_idle;
    // Saving changed options.
    ui::Handler<void(const tolvane::engine::OptionChanges&)> save;
    ui::Handler<void(const tolvane::engine::OptionChanges&)> save_when_idle;
    // A kind of job back on the defaults (model and effort), closing its model's field if open.
    ui::Handler<void(tolvane::models::AgentKind)> drop_override;
    // The Repository section.
    ui::Handler<void()> open_checkout;
    ui::Handler<void()> ask_removal;
    ui::Handler<void()> flip_removal;  // whether the removal deletes the checkout too
    ui::Handler<void()> remove_project;
    ui::Handler<void()> keep_project;
    // The Setup section.
    ui::Handler<void()> run_setup;
    ui::Handler<void(const std::string& what, const std::string& how, const std::vector<std::string>& lines)>
        fix_with_task;
    // The Checks section: a new check of a kind (when idle), and the form and rows.
    ui::Handler<void(const board::editing::CheckFormKind&, ui::Window&)> add_check;
    check_form::Actions check_form;
    // The Preview section: the server form (a new server without a setting) and its choices.
    ui::Handler<void(const std::optional<snapshot::ServerSetting>&, ui::Window&)> edit_server;
    ui::Handler<void(const std::string& name)> remove_server;
    ui::Handler<void(bool service)> set_server_runs;
    ui::Handler<void(board::editing::ReadyKind)> set_ready_kind;
    ui::Handler<void()> flip_password;
};

// A press that calls an action taking nothing.
semantics::PressHandler call(ui::Handler<void()> action);

// ---- The frame ----

ui::AnyElement render(const Shown& shown, const snapshot::ProjectSettings& settings, const Actions& actions);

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
// While agents work on some of the project's tasks, which ones and how to stop them: the engine refuses
// the removal until their runs end.
std::optional<std::string> working_text(const snapshot::ProjectSettings& settings);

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
// The largest file the checker commits: "50 MiB (the default)", "200 MiB".
std::string file_size_text(const snapshot::ProjectSettings& settings);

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
                        std::string submit_key, std::string hint, const Shown& shown, const Actions& actions);
ui::AnyElement editable_pill(board::editing::Setting setting, std::string start_text,
                             std::optional<icon_shapes::Icon> icon, std::string text, std::string hint,
                             const Shown& shown, const Actions& actions);
ui::AnyElement adding(board::editing::Setting setting, ui::ElementId id, std::string label, std::string hint,
                      const Shown& shown, const Actions& actions);
// The open field's input, its keys and, when its text was refused, why ("field-refused").
ui::Div input_with_keys(const board::editing::Input& input, std::string submit_key, std::string hint,
                        const std::optional<std::string>& refused = std::nullopt);
ui::Div keys(std::string submit_key, std::string word, std::string hint);

// ---- The sections' bodies ----

ui::AnyElement overview(const snapshot::ProjectSettings& settings, const Health& health,
                        const Actions& actions);
ui::AnyElement repository(const Shown& shown, const snapshot::ProjectSettings& settings,
                          const Actions& actions);
ui::AnyElement setup(const Shown& shown, const snapshot::ProjectSettings& settings, const Actions& actions);
ui::AnyElement checks(const Shown& shown, const snapshot::ProjectSettings& settings, const Actions& actions);
ui::AnyElement preview(const Shown& shown, const snapshot::ProjectSettings& settings, const Actions& actions);
ui::AnyElement server_form(const Shown& shown, const Actions& actions);
ui::AnyElement login(const Shown& shown, const snapshot::ProjectSettings& settings, const Actions& actions);
ui::AnyElement variables_section(const Shown& shown, const snapshot::ProjectSettings& settings,
                                 const Actions& actions);
ui::AnyElement agents(const Shown& shown, const snapshot::ProjectSettings& settings, const Actions& actions);
ui::AnyElement design_critique(const Shown& shown, const snapshot::ProjectSettings& settings,
                               const Actions& actions);

}  // namespace tolvane_board::settings

// The settings' overview: the state dot of each area that has one, and the tiles that say at a glance
// what the project still needs and what is wrong with it, each opening its section.

#include <fmt/format.h>

#include <algorithm>

#include "models/project.hpp"
#include "settings/settings.hpp"
#include "ui/fonts.hpp"
#include "ui/style.hpp"
#include "widgets/icons.hpp"

namespace tolvane_board::settings {

using namespace settings_parts;
using semantics::NodeRole;
using semantics::on_press;
using snapshot::MainSetupView;
using tolvane::preview::servers::ServerStatus;
using ui::px;

// ---- Health ----

std::optional<Dot> Health::of(Section section) const {
    // The default covers Overview, Repository and Variables, which have no dot of their own. A
    // section added with a state needs a case here and a place in count()'s list.
    switch (section) {
        case Section::Setup:
            return setup;
        case Section::Checks:
            return checks;
        case Section::Preview:
            return preview;
        case Section::Agents:
            return agents;
        default:
            return std::nullopt;
    }
}

// True only for a filled red or amber dot. Running and passed states don't call for attention, and
// neither does a hollow dot, which stands for something not set up. The colours are compared
// directly, so health() must use these same constants for trouble.
bool Health::needs_a_look(Section section) const {
    auto d = of(section);
    return d && d->kind == Dot::Kind::Filled && (d->colour == RED || d->colour == AMBER);
}

// Counts areas, not single faults: three failing checks and one exited server make 2. The
// navigation shows this number beside Overview.
std::size_t Health::count() const {
    std::size_t n = 0;
    for (auto s : {Section::Setup, Section::Checks, Section::Preview, Section::Agents})
        if (needs_a_look(s)) ++n;
    return n;
}

// A stop at the time limit is also a Failed state and is told apart only by the text in the last
// line of the output. Whatever writes that line must keep these words, or the stop shows as a
// plain failure. The empty test must come first, since back() on an empty output is undefined.
bool setup_stopped_at_limit(const MainSetupView& run) {
    return run.state == MainSetupView::State::Failed && !run.output.empty() &&
           run.output.back().find("[timed out after") != std::string::npos;
}

// Works out each area apart from the others. An area that isn't set up gets a hollow dot, one with
// a known state a filled one, and one that is set up but has nothing to report yet is left as
// Health starts it.
Health health(const snapshot::ProjectSettings& settings, const std::vector<ServerStatus>& checkout_statuses) {
    Health out;
    if (!settings.setup) {
        out.setup = Dot::hollow();
    } else if (settings.main_setup) {
        switch (settings.main_setup->state) {
            case MainSetupView::State::Running:
                out.setup = Dot::filled(ACCENT);
                break;
            case MainSetupView::State::Done:
                out.setup = Dot::filled(GREEN);
                break;
            case MainSetupView::State::Failed:
                // Amber tells a setup that ran out of time from one that failed by itself, which
                // is red.
                out.setup = Dot::filled(setup_stopped_at_limit(*settings.main_setup) ? AMBER : RED);
                break;
        }
    }

    if (settings.checks.empty()) {
        out.checks = Dot::hollow();
    } else {
        // The worst news wins: one failed result makes the dot red even while another still runs,
        // and a running one comes before green. Green needs every result finished, and the empty
        // test is there because all_of is true for an empty list. With two passed and one not
        // started, no colour is set.
        const auto& results = settings.main_checks;
        if (std::any_of(results.begin(), results.end(),
                        [](const auto& c) { return c.finished && !c.passed; }))
            out.checks = Dot::filled(RED);
        else if (std::any_of(results.begin(), results.end(), [](const auto& c) { return c.running; }))
            out.checks = Dot::filled(ACCENT);
        else if (!results.empty() &&
                 std::all_of(results.begin(), results.end(), [](const auto& c) { return c.finished; }))
            out.checks = Dot::filled(GREEN);
    }

    if (settings.servers.empty()) {
        out.preview = Dot::hollow();
    } else {
        // The statuses can name servers that aren't in the project's settings. Those are skipped,
        // so they don't colour the dot.
        auto ours = [&](const ServerStatus& s) {
            return std::any_of(settings.servers.begin(), settings.servers.end(),
                               [&](const auto& server) { return server.name == s.name; });
        };
        // Both flags are gathered over all servers before a colour is chosen, so the order of the
        // statuses doesn't matter. With one server ready and another exited the dot is red.
        bool exited = false, ready = false;
        for (const auto& s : checkout_statuses) {
            if (!ours(s)) continue;
            exited = exited || s.state.is_exited();
            ready = ready || s.state.is_ready();
        }
        if (exited)
            out.preview = Dot::filled(RED);
        else if (ready)
            out.preview = Dot::filled(GREEN);
    }

    // Agents have just this one state: any refusal makes the dot amber, and there is no green for
    // having none.
    if (!settings.refusals.empty()) out.agents = Dot::filled(AMBER);
    return out;
}

// ---- The tiles ----

namespace {

// Only exactly one takes the singular, so zero gives "0 reviews".
std::string plural(std::size_t n, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

bool is_review(const snapshot::CheckView& check) {
    return check.check.kind.is<tolvane::models::CheckKind::Review>();
}

}  // namespace

// Adds the tiles in a fixed order, then sorts them by urgency at the end. For most areas there are
// two versions of a tile: one that says why the thing is worth having, with links to add it, and
// one that sums up what is there.
std::vector<Tile> tiles(const snapshot::ProjectSettings& settings, const Health& health) {
    std::vector<Tile> out;
    // Has no counterpart for a configured project, so there are seven tiles before configuration
    // and six after it.
    if (!settings.configured) {
        out.push_back(
            {"It reads the repository, asks what it can't tell, and proposes the description and "
             "settings in a first task",
             {TileAction::Start},
             "Start with an agent",
             true,
             Section::Repository});
    }

    if (settings.checks.empty()) {
        out.push_back({"So no task merges until it passes: your tests, a lint, or a review by Claude",
                       {TileAction::AddCommand, TileAction::AddReview},
                       "Add a check",
                       true,
                       Section::Checks});
    } else {
        // Uses the same test as the red dot in health(), finished and not passed, so the names
        // appear whenever the dot is red.
        std::string failing;
        for (const auto& c : settings.main_checks) {
            if (!c.finished || c.passed) continue;
            if (!failing.empty()) failing += ", ";
            failing += c.name;
        }
        std::string detail;
        if (!failing.empty()) {
            detail = fmt::format("{} failing on your checkout", failing);
        } else {
            // Everything that isn't a review is counted as a command, file rules too: three checks
            // with one review read "2 commands and 1 review". The subtraction can't go below zero,
            // as the reviews are counted in the same list.
            auto reviews = static_cast<std::size_t>(
                std::count_if(settings.checks.begin(), settings.checks.end(), is_review));
            detail = fmt::format("{} and {}", plural(settings.checks.size() - reviews, "command", "commands"),
                                 plural(reviews, "review", "reviews"));
        }
        out.push_back({std::move(detail), {}, "Checks", false, Section::Checks});
    }

    if (settings.servers.empty()) {
        out.push_back({"So you can try a task's work in the preview, and the agent can show it",
                       {TileAction::AddServer},
                       "Add a server",
                       true,
                       Section::Preview});
    } else {
        auto detail = plural(settings.servers.size(), "server", "servers");
        // Only the first part of the login pair is shown; the second stays out of the tile.
        if (settings.login) detail += fmt::format(" · signs in as {}", settings.login->first);
        out.push_back({std::move(detail), {}, "Preview", false, Section::Preview});
    }

    if (!settings.setup) {
        out.push_back({"If a fresh checkout needs installing or a database before it runs",
                       {TileAction::SetSetup},
                       "Set up worktrees",
                       true,
                       Section::Setup});
    } else {
        // Without a run on the checkout the tile shows the setup command itself. The time limit
        // has to be tested before the last branch, because such a run is a failed one too and
        // would get the general words.
        std::string detail;
        const auto& run = settings.main_setup;
        if (!run) {
            detail = *settings.setup;
        } else if (run->state == MainSetupView::State::Running) {
            detail = fmt::format("Running on your checkout since {}", run->when);
        } else if (run->state == MainSetupView::State::Done) {
            detail = fmt::format("Ran on your checkout {}", run->when);
        } else if (setup_stopped_at_limit(*run)) {
            detail = "Stopped at its time limit on your checkout: setup has to finish";
        } else {
            detail = fmt::format("Failed on your checkout {}", run->when);
        }
        out.push_back({std::move(detail), {}, "Setup", false, Section::Setup});
    }

    // A description of nothing but blanks counts as not written. The tile offers a link to write
    // it but isn't marked missing, so it has no dashed border and isn't sorted to the front.
    if (std::string_view(form_data::trim(settings.description)).empty()) {
        out.push_back({"Not written: agents know only the repository and its AGENT.md",
                       {TileAction::WriteAbout},
                       "About it",
                       false,
                       Section::Repository});
    } else {
        out.push_back({fmt::format("{} · {}", settings.root_path, settings.main_branch),
                       {},
                       "Repository",
                       false,
                       Section::Repository});
    }

    auto parallel = settings.parallelism.display();
    // The refusals are added to the parallelism only when there are some, which is also when
    // health() turns the Agents dot amber.
    out.push_back({settings.refusals.empty()
                       ? parallel
                       : fmt::format("{} · {} refused lately to allow", parallel, settings.refusals.size()),
                   {},
                   "Agents",
                   false,
                   Section::Agents});

    std::string names;
    // Puts the comma before every name but the first, so the list needs no trimming at the end.
    auto add = [&](std::string name) {
        if (!names.empty()) names += ", ";
        names += name;
    };
    // Cuts each variable at its first "=" so that the value isn't shown: "PORT=3000" gives "PORT".
    // Without an "=" find returns npos and substr keeps the whole text.
    for (const auto& v : settings.variables) add(v.substr(0, v.find('=')));
    for (const auto& s : settings.secrets) add(fmt::format("{} (secret)", s));
    out.push_back({names.empty() ? std::string("None") : names, {}, "Variables", false, Section::Variables});

    // The rank of a tile, lowest first: 0 for what is missing, 1 for a red area, 2 for an amber
    // one, 3 for the rest. Missing comes before any dot is looked at.
    auto key = [&](const Tile& t) {
        if (t.missing) return 0;
        auto d = health.of(t.section);
        if (d && d->kind == Dot::Kind::Filled && d->colour == RED) return 1;
        if (d && d->kind == Dot::Kind::Filled && d->colour == AMBER) return 2;
        return 3;
    };
    // The sort must be stable to keep the order of adding among equal ranks. In a configured
    // project with no server and a failing check, "Add a server" comes first, then Checks, then
    // Setup, the repository tile, Agents and Variables, if nothing else is wrong.
    std::stable_sort(out.begin(), out.end(), [&](const Tile& a, const Tile& b) { return key(a) < key(b); });
    return out;
}

// ---- Drawing ----

namespace {

// The link of a tile's action, by its id, icon, label and what it does.
ui::AnyElement action_link(TileAction action, const Actions& actions) {
    using Icon = icon_shapes::Icon;
    // `label` is the short text on the link and `does` the name given to the button. Adding a
    // command check and setting the setup command both read "A command", so only `does` tells them
    // apart.
    struct Link {
        std::string_view id;
        Icon icon;
        std::string_view label;
        std::string_view does;
    };
    // A lambda called on the spot, so that each case can return its link directly. WriteAbout
    // takes the return after the switch.
    auto look = [&]() -> Link {
        switch (action) {
            case TileAction::Start:
                return {"overview-start", Icon::Agent, "Start it", "Start the project with an agent"};
            case TileAction::AddCommand:
                return {"overview-add-command", Icon::Plus, "A command", "Add a command check"};
            case TileAction::AddReview:
                return {"overview-add-review", Icon::Plus, "A review", "Add a review check"};
            case TileAction::AddServer:
                return {"overview-add-server", Icon::Plus, "A server", "Add a server"};
            case TileAction::SetSetup:
                return {"overview-set-setup", Icon::Pen, "A command", "Set the setup command"};
            case TileAction::WriteAbout:
                break;
        }
        return {"overview-write-about", Icon::Pen, "Write it", "Write what the project is"};
    }();
    // Copies the callback and the action into the handler, which runs after this function has
    // returned.
    return on_press(link(std::string(look.id), look.icon, std::string(look.label)), NodeRole::Button,
                    std::string(look.does),
                    [take = actions.take_tile_action, action](const ui::ClickEvent&, ui::Window& window) {
                        take(action, window);
                    });
}

// Makes the tile ids from section titles; only A to Z are changed.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

struct Tint {
    icon_shapes::Icon icon;
    ui::Color colour;
};

// Gives the same icons and colours as look() in the frame, which is out of reach in that file's
// unnamed namespace. A change to a section's icon or colour has to be made in both, or tile and
// navigation will differ.
Tint tint(Section section) {
    using Icon = icon_shapes::Icon;
    switch (section) {
        case Section::Repository:
            return {Icon::Folder, DIM};
        case Section::Setup:
            return {Icon::Package, DIM};
        case Section::Checks:
            return {Icon::Shield, GREEN};
        case Section::Preview:
            return {Icon::Play, ACCENT};
        case Section::Agents:
            return {Icon::Agent, ui::Color::rgb(0xb477cf)};
        case Section::Variables:
            return {Icon::Key, DIM};
        case Section::Overview:
            break;
    }
    return {Icon::Grid, DIM};
}

// The whole box is a button that opens the tile's section, and the links for its actions sit
// inside it as buttons of their own.
ui::AnyElement tile(const Tile& t, const Health& health, const Actions& actions) {
    auto d = health.of(t.section);
    bool filled = d && d->kind == Dot::Kind::Filled;
    // Trouble decides the border first, in the dot's own colour; then a missing thing gets the
    // stronger control border, and everything else the faint rule. `filled` is true only when `d`
    // holds a dot, so reading d->colour here is allowed.
    ui::Color border = filled && health.needs_a_look(t.section) ? d->colour
                       : t.missing                              ? CONTROL_BORDER
                                                                : RULE;
    auto look = tint(t.section);
    auto title_row =
        ui::div()
            .flex_row()
            .items_center()
            .gap(px(10))
            .text_size(12)
            .child(icons::icon(look.icon, look.colour, 12))
            .child(ui::div().flex_1().min_width(px(0)).text_color(BRIGHT).child(ui::text(t.title)));
    // Only a filled dot is drawn. The hollow one of an area not set up is left out, since the
    // missing tile already shows that by its dashed border.
    if (filled) std::move(title_row).child(dot(d->colour));
    auto box =
        ui::div()
            .id(fmt::format("overview-{}", lower(title(t.section))))
            .flex_col()
            .flex_1()
            .min_width(px(0))
            .padding_y(px(10))
            .padding_x(px(12))
            .gap(px(4))
            .rounded(8)
            .border(1)
            .border_color(border)
            .cursor(ui::Cursor::PointingHand)
            .hover([](ui::StyleRefinement& s) { s.background = std::optional<ui::Color>(RULE); })
            .child(std::move(title_row))
            .child(ui::div().padding_left(px(24)).text_size(11).text_color(MUTED).child(ui::text(t.detail)));
    if (t.missing) std::move(box).border_dashed();
    // Tiles without actions get no row at all, so no empty gap is left under their detail.
    if (!t.actions.empty()) {
        auto row = ui::div().flex_row().gap(px(6)).padding_left(px(22)).margin_top(px(4));
        for (auto a : t.actions) std::move(row).child(action_link(a, actions));
        std::move(box).child(std::move(row));
    }
    // The section is copied because `t` belongs to a list that is gone once overview() returns,
    // while the handler runs on a later press.
    auto section = t.section;
    return on_press(
        std::move(box), NodeRole::Button, std::string(title(section)),
        [show = actions.show_section, section](const ui::ClickEvent&, ui::Window&) { show(section); });
}

}  // namespace

// Takes the health from its caller and doesn't work it out again, so the tiles' dots agree with
// the marks in the navigation.
ui::AnyElement overview(const snapshot::ProjectSettings& settings, const Health& health,
                        const Actions& actions) {
    auto header =
        ui::div()
            .flex_row()
            .flex_wrap()
            .items_center()
            .gap(px(12))
            .child(ui::div()
                       .font_family(std::string(ui::TEXT_SERIF_FAMILY))
                       .text_size(21)
                       .text_color(TITLE)
                       .child(ui::text(settings.name)))
            .child(ui::div()
                       .font_family(std::string(ui::MONO_FAMILY))
                       .text_size(11.5f)
                       .text_color(MUTED)
                       .child(ui::text(fmt::format("{} · {}", settings.root_path, settings.main_branch))));
    auto grid = ui::div().flex_col().gap(px(10));
    auto all = tiles(settings, health);
    // Lays the sorted tiles out two to a row, left to right, so the most urgent ones are at the
    // top.
    for (std::size_t i = 0; i < all.size(); i += 2) {
        auto row = ui::div().flex_row().gap(px(10)).child(tile(all[i], health, actions));
        // With an odd number of tiles an empty element fills the last place, which keeps the last
        // tile at half width. Seven tiles make four rows, the fourth with one tile and the filler.
        if (i + 1 < all.size())
            std::move(row).child(tile(all[i + 1], health, actions));
        else
            std::move(row).child(ui::div().flex_1().min_width(px(0)));
        std::move(grid).child(std::move(row));
    }
    return ui::div().flex_col().gap(px(14)).child(std::move(header)).child(std::move(grid));
}

}  // namespace tolvane_board::settings

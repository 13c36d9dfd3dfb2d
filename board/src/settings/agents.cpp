// The Agents section: how many of the project's jobs run at once, the hosts and programs sandboxed runs may
// use with what the sandbox refused lately, the models and efforts (a default and an override per kind of
// job), the check time limit; and the design-critique switch at the end of the Checks section.

#include <fmt/format.h>

#include <limits>

#include "sandbox/mounts.hpp"
#include "settings/settings.hpp"
#include "ui/style.hpp"
#include "widgets/tooltip.hpp"
#include "widgets/widgets.hpp"

namespace tolvane_board::settings {

using namespace settings_parts;
using semantics::NodeRole;
using semantics::on_press;
using tolvane::engine::OptionChanges;
using tolvane::models::AgentKind;
using tolvane::models::Effort;
using Kind = board::editing::Setting::Kind;
using Icon = icon_shapes::Icon;
using ui::px;

namespace {

// The order of the override rows under the default model. A kind missing from this list gets no
// row, so its override couldn't be seen or dropped here.
constexpr AgentKind KINDS[] = {AgentKind::Triage, AgentKind::Plan, AgentKind::Build, AgentKind::Merge,
                               AgentKind::Review};
// The order of the segments in every effort picker, lowest first. An effort missing here couldn't
// be picked, and if it were the stored one no segment would be marked.
constexpr Effort EFFORTS[] = {Effort::Low, Effort::Medium, Effort::High, Effort::ExtraHigh, Effort::Max};
// Feeds the wording of check_limit_text and nothing else. Changing it alters what the pane says,
// not how long a check may run, so it has to agree with the limit that is really applied.
constexpr std::uint64_t DEFAULT_CHECK_MINUTES = 10;

// Text for display when no model is set. The editors start from an empty string instead, so this
// phrase can't be saved as if it were a model's name.
std::string default_model(const snapshot::ProjectSettings& settings) {
    return settings.model.value_or("Claude Code's default");
}

}  // namespace

// The name shown to the user. Review leaves the switch and shares the final return, which gives
// the function a result on every path; with no default case, a compiler can warn when a new kind
// isn't handled.
std::string_view kind_label(AgentKind kind) {
    switch (kind) {
        case AgentKind::Triage:
            return "Triage";
        case AgentKind::Plan:
            return "Planning";
        case AgentKind::Build:
            return "Building";
        case AgentKind::Merge:
            return "Merging";
        case AgentKind::Review:
            break;
    }
    return "Reviews";
}

// The lower-case form, used to build element ids such as "own-model-build" and "effort-build".
// Changing a word changes those ids, while the labels on screen come from kind_label.
std::string_view kind_word(AgentKind kind) {
    switch (kind) {
        case AgentKind::Triage:
            return "triage";
        case AgentKind::Plan:
            return "plan";
        case AgentKind::Build:
            return "build";
        case AgentKind::Merge:
            return "merge";
        case AgentKind::Review:
            break;
    }
    return "review";
}

// A kind counts as overridden when it has its own model, its own effort, or its model field is
// open. The last case matters when the switch has just been turned on: nothing is saved yet, and
// without it the row would fall back to the default text and leave no field to type in.
bool has_override(const snapshot::ProjectSettings& settings, AgentKind kind,
                  const std::optional<board::editing::Editing>& editing) {
    return settings.job_models.contains(kind) || settings.job_efforts.contains(kind) ||
           edited(editing, {.kind = Kind::JobModel, .agent = kind}) != nullptr;
}

// With model "sonnet" and an effort set it reads "uses the default (sonnet, … effort)"; with no
// effort set the comma and the effort are left out together.
std::string default_text(const snapshot::ProjectSettings& settings) {
    std::string effort;
    if (settings.effort) effort = fmt::format(", {} effort", tolvane::models::effort_text(*settings.effort));
    return fmt::format("uses the default ({}{})", default_model(settings), effort);
}

std::string file_size_text(const snapshot::ProjectSettings& settings) {
    auto bytes = settings.max_file_size;
    // Whole mebibytes are shown as such and other sizes in exact bytes, so nothing is rounded in
    // the text: 5242880 gives "5 MiB", 1500000 gives "1500000 bytes".
    std::string size =
        bytes % (1u << 20) == 0 ? fmt::format("{} MiB", bytes >> 20) : fmt::format("{} bytes", bytes);
    if (settings.max_file_size == tolvane::models::DEFAULT_MAX_FILE_SIZE) return size + " (the default)";
    return size;
}

std::string check_limit_text(const snapshot::ProjectSettings& settings) {
    // The note "(the default)" depends on the setting being absent, not on its value: a limit set
    // to 10 by hand reads "10 minutes" without it.
    if (settings.check_timeout_minutes) return fmt::format("{} minutes", *settings.check_timeout_minutes);
    return fmt::format("{} minutes (the default)", DEFAULT_CHECK_MINUTES);
}

std::vector<HostGroup> host_groups() {
    // The sandbox's table, in its order: the agent service, the registries, Nix, the code host.
    return {{"Claude", 6}, {"registries", 12}, {"GitHub", 4}, {"Nix", 2}};
}

std::string given_hosts_text() {
    std::string out;
    // Reads the sandbox's own table, so the tooltip follows it when a host is added there. The
    // separator goes in before each name but the first.
    for (auto host : tolvane::sandbox::BUILT_IN_HOSTS) {
        if (!out.empty()) out += ", ";
        out += host;
    }
    return out;
}

std::string refusal_text(const tolvane::models::Refusal& refusal) {
    // One refusal reads "npm · once · allow", three read "npm · 3 times · allow". The last word
    // tells the user what pressing the pill does.
    auto count = refusal.count == 1 ? std::string("once") : fmt::format("{} times", refusal.count);
    return fmt::format("{} · {} · allow", refusal.name, count);
}

namespace {

// A name the project allows, in a pill with the button that stops allowing it.
ui::AnyElement allowed(std::string_view kind_word, const std::string& name, std::string tooltip,
                       OptionChanges changes, bool busy, const Actions& actions) {
    // The kind word keeps ids apart when a host and a program share a name: "disallow-host-x" and
    // "disallow-command-x".
    auto button = widgets::ghost_button(fmt::format("disallow-{}-{}", kind_word, name), "×", !busy)
                      .height(px(16))
                      .padding_x(px(4))
                      .tooltip(widgets::tooltip(tooltip));
    // The handler runs long after this function has returned, so it holds its own copies of the
    // save callback and the changes and keeps no reference to actions. The tooltip doubles as the
    // button's accessible name, since "×" says nothing by itself.
    auto pressed = on_press(std::move(button), NodeRole::Button, tooltip,
                            [save = actions.save, changes = std::move(changes)](
                                const ui::ClickEvent&, ui::Window&) { save(changes); });
    return pill(PillKind::Mono, std::nullopt, name).padding_right(px(2)).child(std::move(pressed));
}

ui::AnyElement refusal_pill(const tolvane::models::Refusal& refusal, std::size_t index, bool busy,
                            const Actions& actions) {
    // A refusal is either of a host or, for any other kind, treated as a program. This one flag
    // picks the tooltip's word and the list that the name is added to.
    bool host = refusal.kind == tolvane::models::RefusalKind::Host;
    auto p = pill(PillKind::Warning, std::nullopt, refusal_text(refusal))
                 .id(ui::ElementId("allow-refused", index))
                 .tooltip(widgets::tooltip(
                     fmt::format("Refused as a {}: {}", host ? "host" : "program", refusal.example)));
    // While busy the pill is returned with its tooltip but without the hand cursor, the hover
    // border or the press, so the reason stays readable and nothing can be started.
    if (busy) return p;
    std::move(p).cursor(ui::Cursor::PointingHand).hover([](ui::StyleRefinement& s) {
        s.border_color = AMBER;
    });
    // Just one of the two lists gets the name; the other stays empty. The name is sent exactly as
    // it was refused, with no widening to a pattern.
    OptionChanges changes;
    (host ? changes.allow_hosts : changes.allow_programs).push_back(refusal.name);
    // Goes through save_when_idle, unlike the other controls in this section, which call save.
    return on_press(std::move(p), NodeRole::Button, fmt::format("Allow {}", refusal.name),
                    [save = actions.save_when_idle, changes = std::move(changes)](
                        const ui::ClickEvent&, ui::Window&) { save(changes); });
}

// Draws one segment per effort. With a kind, a press sets that kind's override; without one, it
// sets the project's default. Dimmed means that the marked effort is inherited and not the kind's
// own, which shows in weaker colours.
ui::AnyElement effort_picker(std::string prefix, std::optional<Effort> selected, bool dimmed, bool enabled,
                             std::optional<AgentKind> kind, const Actions& actions) {
    auto box = ui::div().flex_row().rounded(4).border(1).border_color(RULE).overflow_hidden();
    for (auto effort : EFFORTS) {
        auto word = std::string(tolvane::models::effort_text(effort));
        auto seg =
            ui::div().id(fmt::format("{}-{}", prefix, word)).padding_y(px(2)).padding_x(px(8)).text_size(11);
        // Compares an optional with a value, so when selected is empty no segment matches and the
        // picker shows no choice.
        if (selected == effort) {
            std::move(seg).text_color(dimmed ? MUTED : BRIGHT).bg(dimmed ? RULE : CHOSEN);
        } else {
            std::move(seg).text_color(DIM);
        }
        std::move(seg).child(ui::text(word));
        if (enabled) {
            std::move(seg).cursor(ui::Cursor::PointingHand).hover([](ui::StyleRefinement& s) {
                s.background = std::optional<ui::Color>(RULE);
            });
            // Built afresh for each segment and moved into its handler, so a press sends that one
            // effort. Pressing the dimmed, inherited segment is useful too: it sends the same
            // effort as the kind's own, separate from the default.
            OptionChanges changes;
            if (kind)
                changes.job_efforts.emplace_back(*kind, effort);
            else
                changes.effort = std::optional<Effort>(effort);
            // on_press takes the finished segment and hands back the wrapped one, so styling and
            // text have to be set before this point.
            seg = on_press(std::move(seg), NodeRole::Choice, fmt::format("{} effort", word),
                           [save = actions.save, changes = std::move(changes)](
                               const ui::ClickEvent&, ui::Window&) { save(changes); });
        }
        std::move(box).child(std::move(seg));
    }
    return ui::div()
        .flex_row()
        .flex_grow(0)
        .flex_shrink_0()
        .items_center()
        .gap(px(8))
        .child(ui::div().text_size(11).text_color(MUTED).child(ui::text("Effort")))
        .child(std::move(box));
}

// One kind's line: a switch, then either its own model and effort or a sentence saying which
// defaults it uses. The switch's position comes from has_override and isn't stored anywhere
// itself.
ui::AnyElement kind_row(const Shown& shown, const snapshot::ProjectSettings& settings, AgentKind kind,
                        const Actions& actions) {
    bool busy = shown.busy;
    bool overridden = has_override(settings, kind, shown.editing);
    auto word = std::string(kind_word(kind));
    auto toggle = toggle_switch(fmt::format("own-model-{}", word), overridden, !busy, "Override");
    if (!busy) {
        // Turning the switch on saves nothing. It opens the kind's model field, filled with the
        // default model as a starting point, and the open field is what makes has_override true on
        // the next draw. The state is captured as drawn, so the press does the opposite of what
        // the user saw.
        toggle = on_press(std::move(toggle), NodeRole::Toggle, fmt::format("{}: override", kind_label(kind)),
                          [drop = actions.drop_override, edit = actions.edit, kind, overridden,
                           start = settings.model.value_or("")](const ui::ClickEvent&, ui::Window& window) {
                              // Off: the kind goes back to the defaults, model and effort together.
                              if (overridden)
                                  drop(kind);
                              else
                                  edit({.kind = Kind::JobModel, .agent = kind}, start, window);
                          });
    }
    auto value = ui::div().flex_row().items_center().gap(px(12)).child(std::move(toggle));
    if (overridden) {
        // Model and effort are looked up separately, because a kind may override one and inherit
        // the other. With its own model "haiku" and no effort of its own, the pill shows "haiku"
        // and the picker shows the default effort dimmed. With just an effort of its own, the
        // field starts empty and the pill shows the default model.
        auto own = settings.job_models.find(kind);
        auto own_effort = settings.job_efforts.find(kind);
        std::move(value)
            .child(editable_pill({.kind = Kind::JobModel, .agent = kind},
                                 own != settings.job_models.end() ? own->second : std::string(), std::nullopt,
                                 own != settings.job_models.end() ? own->second : default_model(settings),
                                 "such as sonnet", shown, actions))
            .child(effort_picker(fmt::format("effort-{}", word),
                                 own_effort != settings.job_efforts.end() ? std::optional(own_effort->second)
                                                                          : settings.effort,
                                 own_effort == settings.job_efforts.end(), !busy, kind, actions));
    } else {
        std::move(value).child(
            ui::div().text_size(12).text_color(DIM).child(ui::text(default_text(settings))));
    }
    return kv(std::string(kind_label(kind)), std::move(value));
}

}  // namespace

ui::AnyElement agents(const Shown& shown, const snapshot::ProjectSettings& settings, const Actions& actions) {
    bool busy = shown.busy;
    auto at_once = ui::div().flex_row().items_center().gap(px(8));
    // Tests whether a limit exists, not its size. Without one, the branch below shows "every
    // pending job" and a link that introduces a limit.
    if (auto n = settings.parallelism.limit) {
        auto count = *n;
        // The handlers send a whole new number worked out from the count that was drawn, not a
        // step up or down. With 3 shown, "−" sends 2 and "+" sends 4, and pressing twice before a
        // redraw sends the same number twice.
        auto fewer = on_press(step("fewer-jobs", "−", count != 1 && !busy), NodeRole::Button, "Fewer at once",
                              [save = actions.save, count](const ui::ClickEvent&, ui::Window&) {
                                  // Keeps the limit at 1 or more. The count is unsigned, so taking
                                  // 1 from 0 would wrap round to the largest number.
                                  if (count <= 1) return;
                                  OptionChanges changes;
                                  changes.parallelism = tolvane::models::Parallelism::at_most(count - 1);
                                  save(changes);
                              });
        auto more = on_press(step("more-jobs", "+", !busy), NodeRole::Button, "More at once",
                             [save = actions.save, count](const ui::ClickEvent&, ui::Window&) {
                                 OptionChanges changes;
                                 // At the largest value the count is sent unchanged, since adding
                                 // 1 would wrap to 0 and turn the widest limit into none at all
                                 // running.
                                 changes.parallelism = tolvane::models::Parallelism::at_most(
                                     count == std::numeric_limits<std::uint64_t>::max() ? count : count + 1);
                                 save(changes);
                             });
        std::move(at_once)
            .child(stepper(std::move(fewer), std::to_string(count), std::move(more)))
            .child(small("of this project's jobs"))
            .child(on_press(link("no-job-limit", std::nullopt, "no limit"), NodeRole::Button, "No limit",
                            [save = actions.save](const ui::ClickEvent&, ui::Window&) {
                                OptionChanges changes;
                                changes.parallelism = tolvane::models::Parallelism::unlimited();
                                save(changes);
                            }));
    } else {
        std::move(at_once)
            .child(pill(PillKind::Plain, std::nullopt, "every pending job"))
            .child(on_press(link("job-limit", std::nullopt, "a limit"), NodeRole::Button, "A limit",
                            [save = actions.save](const ui::ClickEvent&, ui::Window&) {
                                OptionChanges changes;
                                // A new limit starts at 2, from which the stepper goes either way;
                                // starting at 1 would leave "−" disabled.
                                changes.parallelism = tolvane::models::Parallelism::at_most(2);
                                save(changes);
                            }));
    }

    // May reach: the built-in groups, the allowed hosts, and adding one.
    auto hosts = ui::div().flex_row().flex_wrap().items_center().gap(px(6));
    // Every built-in pill shares this full list as its tooltip, not just the hosts of its own
    // group. These pills have no button, as the built-in hosts can't be removed here.
    auto given = fmt::format("Always reachable: {}", given_hosts_text());
    for (const auto& g : host_groups())
        std::move(hosts).child(pill(PillKind::Dashed, std::nullopt, std::string(g.label))
                                   .id(fmt::format("given-host-{}", g.label))
                                   .tooltip(widgets::tooltip(given)));
    for (const auto& host : settings.allowed_hosts) {
        // Each pill carries a change that names just its own host, so removing one leaves the rest
        // of the list alone even if it was altered since this was drawn.
        OptionChanges changes;
        changes.disallow_hosts.push_back(host);
        std::move(hosts).child(allowed("host", host,
                                       fmt::format("Sandboxed runs may no longer reach {}", host),
                                       std::move(changes), busy, actions));
    }
    std::move(hosts).child(adding({.kind = Kind::AllowHost}, "allow-host", "Host",
                                  "such as api.stripe.com, *.example.com or localhost:5432", shown, actions));

    auto programs = ui::div().flex_row().flex_wrap().items_center().gap(px(6));
    std::move(programs).child(
        pill(PillKind::Dashed, std::nullopt, "what checks run")
            .id("given-programs")
            .tooltip(widgets::tooltip("Agents may run the programs the command checks run; never git")));
    for (const auto& program : settings.allowed_commands) {
        // The same pattern as for hosts, but with disallow_programs; the "command" word keeps the
        // button ids apart.
        OptionChanges changes;
        changes.disallow_programs.push_back(program);
        std::move(programs).child(allowed("command", program,
                                          fmt::format("Agents may no longer run {}", program),
                                          std::move(changes), busy, actions));
    }
    std::move(programs).child(adding({.kind = Kind::AllowCommand}, "allow-command", "Program",
                                     "a program's name, such as npm", shown, actions));

    auto first = ui::div()
                     .flex_col()
                     .gap(px(10))
                     .child(kv("At once", std::move(at_once)))
                     .child(kv(kv_name(Icon::Globe, "May reach"), std::move(hosts)))
                     .child(kv(kv_name(Icon::Terminal, "May run"), std::move(programs)));
    // The notice appears only when something was refused, so an empty list leaves no heading
    // behind. A pill's id comes from its position in the list.
    if (!settings.refusals.empty()) {
        auto pills = ui::div().flex_row().flex_wrap().items_center().gap(px(6));
        for (std::size_t i = 0; i < settings.refusals.size(); ++i)
            std::move(pills).child(refusal_pill(settings.refusals[i], i, busy, actions));
        std::move(first).child(notice(
            Tone::Neutral, Icon::Warning,
            ui::div().flex_col().gap(px(6)).child(ui::text("Refused lately")).child(std::move(pills))));
    }

    auto models = ui::div().flex_col().gap(px(10));
    // The field starts from the stored model or an empty string, while the pill shows the readable
    // fallback. The picker gets no kind, so it sets the default effort, and it isn't dimmed
    // because there is nothing for the default to inherit from.
    std::move(models).child(kv(
        "Default model",
        ui::div()
            .flex_row()
            .items_center()
            .gap(px(12))
            .child(editable_pill({.kind = Kind::Model}, settings.model.value_or(""), std::nullopt,
                                 default_model(settings),
                                 "such as opus or sonnet; empty for Claude Code's default", shown, actions))
            .child(effort_picker("effort-default", settings.effort, false, !busy, std::nullopt, actions))));
    for (auto kind : KINDS) std::move(models).child(kind_row(shown, settings, kind, actions));

    // Left empty when no limit is set, so the field opens blank, which its hint explains as the
    // default, while the pill still says how many minutes that is.
    std::string minutes =
        settings.check_timeout_minutes ? std::to_string(*settings.check_timeout_minutes) : "";
    // The file size is edited in whole MiB; a size set otherwise shows as it is until it is changed.
    std::string mebibytes = settings.max_file_size == tolvane::models::DEFAULT_MAX_FILE_SIZE
                                ? ""
                                : std::to_string((settings.max_file_size + (1u << 20) - 1) >> 20);
    // The size's field starts from a figure rounded up to whole MiB: for 1500000 bytes, (1500000 +
    // 1048575) >> 20 is 2, while the pill still reads "1500000 bytes". Rounding down would offer 0
    // for a size under 1 MiB.
    auto limits =
        ui::div()
            .flex_col()
            .gap(px(10))
            .child(kv("Check time limit", editable_pill({.kind = Kind::CheckTimeout}, minutes, std::nullopt,
                                                        check_limit_text(settings),
                                                        "minutes; empty for the default", shown, actions)))
            .child(kv(
                "Largest file",
                editable_pill({.kind = Kind::MaxFileSize}, mebibytes, std::nullopt, file_size_text(settings),
                              "MiB; a larger file isn't committed; empty for the default", shown, actions)));

    return ui::div()
        .flex_col()
        .gap(px(14))
        .child(pane_header("Agents", Icon::Agent, "triage, plan, build and review, in a sandbox"))
        .child(std::move(first))
        .child(widgets::label("MODELS").margin_top(px(4)))
        .child(std::move(models))
        .child(widgets::label("LIMITS").margin_top(px(4)))
        .child(std::move(limits));
}

// Drawn apart from agents() because it belongs to another section, though it saves through the
// same OptionChanges.
ui::AnyElement design_critique(const Shown& shown, const snapshot::ProjectSettings& settings,
                               const Actions& actions) {
    bool busy = shown.busy;
    auto toggle =
        toggle_switch("critique-designs", settings.critique_designs, !busy, "Critique each plan's designs");
    if (!busy) {
        // The handler captures the value as drawn and sends its opposite, leaving the other
        // options in the change untouched. While busy the switch is drawn without a handler, so it
        // can't be pressed.
        toggle = on_press(
            std::move(toggle), NodeRole::Toggle, "Critique each plan's designs",
            [save = actions.save, on = settings.critique_designs](const ui::ClickEvent&, ui::Window&) {
                OptionChanges changes;
                changes.critique_designs = !on;
                save(changes);
            });
    }
    return ui::div()
        .flex_col()
        .margin_top(px(8))
        .gap(px(4))
        .child(std::move(toggle))
        .child(small(
            "Before you see a plan that draws screens, a critic starting cold looks for what's wrong with "
            "them, and the planner revises for what blocks, up to three times."));
}

}  // namespace tolvane_board::settings

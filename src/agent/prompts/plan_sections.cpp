/*
 * Appends the planning and triage parts of a prompt to `out`, which is only added to, so the order
 * of the calls is the order of the text. The first three functions check the job kind themselves
 * and return without writing when it isn't theirs. `settings_section` is given only the project,
 * so its caller decides which jobs see it. Tasks, suggestions and settings are read from the input
 * and never changed.
 */
#include "agent/prompts/plan_sections.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "display.hpp"
#include "models/design.hpp"
#include "models/text.hpp"

namespace tolvane::agent::prompt {

using models::JobKind;

// Two conditions shape this text. Servers bring the part on what to show, a designs folder brings
// the part on drawing, and the paragraph on showing a screen as it is now needs both.
void show_and_designs_section(std::string& out, const PromptInput& input) {
    if (input.kind != JobKind::Plan) return;
    bool servers = !input.project.servers.empty();
    if (servers)
        out +=
            "\n## What you'll show\n\nOnce the work is built, the build agent runs the project's servers and "
            "presents "
            "screenshots of the result, so the user can see it's right without starting them. In the plan's "
            "`demonstrations`, list what it will show: the few things the user would notice using the work, "
            "each a "
            "sentence naming what's on screen, such as \"The members page with its Export button, and the "
            "file it "
            "downloads\". Not tests, code or steps; if the work changes nothing anyone sees, leave the list "
            "empty. The "
            "user agrees on these before reading the steps.\n";
    // Everything below is about drawing, so without a designs folder even a task marked as needing
    // designs gets none of it, including the rule that a plan without them isn't saved.
    if (!input.designs_dir) return;
    auto to = std::back_inserter(out);
    fmt::format_to(
        to,
        "\n## Designs\n\nFor work that changes what the user sees, such as a new screen, dialog or panel, or "
        "a change "
        "to an existing one's layout or controls, draw the screens as working mockups, so the user sees the "
        "design "
        "before it's built. Not for copy changes, a colour fixed to match the rest, or work with nothing to "
        "look "
        "at.\n\nWrite each design in a folder of its own in the designs workspace, {}, with your file tools: "
        "an HTML "
        "page for each state the screen is in (such as Empty, With rows and Failed), with its CSS, and a "
        "little script "
        "only for what's seen working, such as tabs or a menu opening. Make it look like the product, not a "
        "sketch: "
        "read the project's stylesheets, design tokens, fonts, icons and a screen like this one, and copy "
        "what the "
        "design needs into its folder (`cp` and `mkdir` work there). A design loads only its own files, "
        "nothing from "
        "the repository or the network, and can't fetch data, so write sample data into the page. Draw each "
        "with "
        "`draw_design` and fix what's wrong before proposing it.\n\nGive the designs in `propose_plan`'s "
        "`designs`, "
        "numbered from 1 in the order you give them, and name them in the steps by number (\"Build the "
        "dialog as "
        "design 1\"). Draw one design when the screen follows from the task and the project's other screens. "
        "Where "
        "there's a real choice of layout, draw two or three and make it a decision whose options each name a "
        "design, "
        "with a note on each design saying what it favours. Draw at most {} screens, counting a choice as "
        "one; a plan "
        "that needs more should be split. If one of the things the plan promises to show will show a design "
        "built, "
        "give that one's number as the design's `demonstration`. When you revise the plan, your designs are "
        "still in "
        "their folders: change them there, keeping their folders, so the user sees what changed.\n",
        (*input.designs_dir / "work").string(), models::MAX_SCREENS);
    if (servers)
        out +=
            "\nWhen a design changes a screen that already exists, show the user the screen as it is now "
            "beside it: "
            "`start_servers` starts the project's servers from its own checkout of the main branch, `open` "
            "shows a "
            "page, `read`, `click`, `type` and `press` get it to the screen, and `keep_now` keeps it with "
            "the design, "
            "by its folder. Then propose the design.\n";
    if (input.task.needs_designs) {
        // Stays empty when no suggestion gives a reason, and the sentence still reads well: "that
        // it does." without one, "that it does (adds a new dialog)." with one.
        std::string why;
        const auto& suggestions = input.task.suggestions;
        // Searches from the back, so when several suggestions ask for designs, the reason comes
        // from the last in the list.
        auto found = std::find_if(suggestions.rbegin(), suggestions.rend(), [](const models::Suggestion& s) {
            return std::holds_alternative<models::SuggestNeedsDesigns>(s.change.value);
        });
        if (found != suggestions.rend()) why = fmt::format(" ({})", models::trim(found->reason));
        fmt::format_to(
            to,
            "\nThis task needs designs: the user agreed with triage that it does{}. Draw the screens it adds "
            "or changes; a plan without designs isn't saved. If it turns out to change nothing anyone sees, "
            "ask the user.\n",
            why);
    }
}

void other_tasks_section(std::string& out, const PromptInput& input) {
    if (input.kind != JobKind::Triage || input.other_tasks.empty()) return;
    const auto& task = input.task;
    auto to = std::back_inserter(out);
    // These point into `input.other_tasks` instead of copying the tasks, which holds because the
    // input isn't changed while the section is built.
    std::vector<const models::Task*> open, done;
    for (const auto& other : input.other_tasks)
        (other.stage == models::TaskStage::Done ? done : open).push_back(&other);

    if (!open.empty()) {
        out += "\n## Other open tasks in the project\n\n";
        for (const auto* other : open)
            fmt::format_to(to, "- {} [{}] {}\n", other->id.short_form(), models::name(other->stage),
                           other->title);
    }
    // The ids come from the task itself, so a dependency is named even when it isn't among
    // `other_tasks`.
    if (!task.dependencies.empty()) {
        std::vector<std::string> ids;
        for (const auto& id : task.dependencies) ids.push_back(id.short_form());
        fmt::format_to(to, "\nThis task depends on {}.\n", fmt::join(ids, ", "));
    }
    // The opposite direction has to be searched for: each task lists what it depends on, so the
    // dependents are the tasks whose list holds this id. Open and finished ones both count.
    std::vector<std::string> dependents;
    for (const auto& other : input.other_tasks)
        if (std::ranges::find(other.dependencies, task.id) != other.dependencies.end())
            dependents.push_back(other.id.short_form());
    if (!dependents.empty())
        fmt::format_to(to, "\nTasks that already depend on this one: {}.\n", fmt::join(dependents, ", "));
    if (!done.empty()) {
        out +=
            "\n## Finished tasks\n\nIf one already does what this task asks, suggest closing it with "
            "`suggest_covered`; "
            "if it does part, suggest narrowing this task to what's left.\n\n";
        // Walks back from the end of the list, so the cap drops the earliest entries. With 5
        // finished tasks, the indexes run 4, 3, 2 and on; `i` stays below `done.size()`, so the
        // subtraction can't wrap.
        std::size_t shown = std::min(done.size(), FINISHED_TASKS_SHOWN);
        for (std::size_t i = 0; i < shown; ++i) {
            const auto* other = done[done.size() - 1 - i];
            fmt::format_to(to, "- {} {}\n", other->id.short_form(), other->title);
        }
    }
}

void waiting_suggestions_section(std::string& out, const PromptInput& input) {
    if (input.kind != JobKind::Triage) return;
    const auto& suggestions = input.task.suggestions;
    auto to = std::back_inserter(out);
    // Holds the heading back until the first open suggestion turns up, so a task whose suggestions
    // are all decided gets no section.
    bool any = false;
    for (std::size_t i = 0; i < suggestions.size(); ++i) {
        if (!suggestions[i].is_open()) continue;
        if (!any)
            out +=
                "\n## Suggestions already waiting for the user\n\nAn earlier triage made these, and the user "
                "hasn't "
                "decided on them yet. Don't suggest them again, unless the user's feedback changes one: then "
                "call "
                "`withdraw_suggestion` with its number and suggest it as revised.\n\n";
        any = true;
        // The number is the place in the full list, not among the open ones, and it is what the
        // agent is told to give `withdraw_suggestion`. If the first two are decided and the third
        // is open, the list starts at 3; renumbering would point at the wrong suggestion.
        fmt::format_to(to, "- {}. {}\n", i + 1,
                       display::describe_suggestion(suggestions[i].change, input.other_tasks));
    }
}

void settings_section(std::string& out, const models::Project& project) {
    // Lines are gathered before anything is written, so that the heading can be left out when
    // there are no settings.
    std::vector<std::string> lines;
    // A value among the settings (a variable, a command's argument) may hold a secret's value too.
    auto add = [&](std::string line) { lines.push_back(project.secrets.redact(line)); };
    // The arguments are joined by single spaces without quoting, so this is a line to read, not
    // one to run: `npm` with `ci` and `--silent` gives "- Setup: `npm ci --silent`". The finished
    // line goes through `add`, which redacts the command and arguments together.
    if (project.setup) {
        std::string line = "- Setup: `" + project.setup->command;
        for (const auto& arg : project.setup->args) line += " " + arg;
        add(line + "`");
    }
    for (const auto& server : project.servers)
        add(fmt::format("- {} {}: {}", server.service ? "Service" : "Server", server.name,
                        display::describe_server(server)));
    for (const auto& check : project.default_checks)
        add(fmt::format("- Check {}: {}", check.name, display::describe_check(check)));
    // Only the username is listed; nothing else from the login goes into the prompt here.
    if (project.login) add(fmt::format("- Login: {}", project.login->username));
    for (const auto& [name, value] : project.env) add(fmt::format("- Variable {}={}", name, value));
    // A secret is named, never shown: its value reaches only the programs that are given it.
    for (const auto& [name, value] : project.secrets.values)
        lines.push_back(fmt::format("- Secret {}", name));
    for (const auto& host : project.allowed_hosts) add(fmt::format("- Host {}", host));
    for (const auto& program : project.allowed_commands) add(fmt::format("- Program {}", program));
    if (lines.empty()) return;
    fmt::format_to(
        std::back_inserter(out),
        "\n## The project's settings\n\nWhat they are now, for the plan's `setting_changes`:\n\n{}\n",
        fmt::join(lines, "\n"));
}

}  // namespace tolvane::agent::prompt

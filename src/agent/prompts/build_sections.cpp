/*
 * Writes the parts of an agent's prompt that depend on the job's kind and the state of its task.
 * Each public function takes the same `PromptInput`, tests whether its section applies, and either
 * appends it to `out` or returns with `out` untouched. Sections share no state, so the order of
 * the calls sets only the order of the text. Each one opens with a newline before its heading and
 * closes with one, which keeps a blank line between neighbours. Demonstration numbers count from 1
 * throughout, and sections that mention them must agree on that.
 */
#include "agent/prompts/build_sections.hpp"

#include <fmt/format.h>

#include <iterator>

#include "agent/prompts/shared.hpp"
#include "display.hpp"
#include "engine/designs.hpp"
#include "models/design.hpp"
#include "models/text.hpp"
#include "preview/servers/environment.hpp"

namespace tolvane::agent::prompt {

using models::JobKind;

namespace {

// Whether the design names a demonstration that the plan really has. The number counts from 1:
// with three demonstrations, 1 to 3 pass, while 0 and 4 don't, so the prompt never cites a promise
// that isn't in the list.
bool shows_demonstration(const models::Plan& plan, const models::Design& design) {
    return design.demonstration && *design.demonstration >= 1 &&
           *design.demonstration <= plan.demonstrations.size();
}

// Covers both a task with no plan and a plan that promises nothing. A true result also means
// `task.plan` may be dereferenced, which `showing_your_work_section` relies on.
bool has_demonstrations(const models::Task& task) {
    return task.plan && !task.plan->demonstrations.empty();
}

}  // namespace

// Needs a resolve job, a recorded problem and `fixing_merge` together: the text promises that the
// merge carries on by itself after the checks pass, which would be wrong to tell a resolve job
// that isn't fixing a merge.
void merge_stopped_section(std::string& out, const PromptInput& input) {
    const auto& task = input.task;
    if (input.kind != JobKind::Resolve || !task.merge_problem || !task.fixing_merge) return;
    const auto& main = input.project.main_branch;
    fmt::format_to(
        std::back_inserter(out),
        "\n## The merge stopped\n\nThe user confirmed this task's merge into {}, and it stopped: {}. See to "
        "what stopped it, then run the checks with `run_check`; once they've all passed on the work as it "
        "stands and you end your turn, Tolvane carries on with the merge, without asking the user again. If "
        "it's something you can't put right from the worktree, such as changes in the user's own checkout, "
        "ask them with `ask_user`.\n",
        main, task.merge_problem->describe(main, task.id));
}

// Applies to a task whose `setup` currently holds `SetupFailed`; with no setup, or in another
// state, `failed` stays null and nothing is written. The section tells the agent to leave the
// plan's steps alone, so it takes precedence over what other sections ask for.
void setup_failed_section(std::string& out, const PromptInput& input) {
    if (input.kind != JobKind::Build && input.kind != JobKind::Resolve) return;
    const auto* failed = input.task.setup ? input.task.setup->get_if<models::SetupFailed>() : nullptr;
    if (!failed) return;
    auto to = std::back_inserter(out);
    out +=
        "\n## The setup command failed\n\nThe project's setup command, which prepares the worktree before "
        "you build "
        "(installing dependencies and the like), failed, so the worktree isn't ready and you can't build or "
        "test yet. "
        "It ran as:\n\n";
    // Joined for reading, not for running: command `npm` with the arguments `ci` and `--silent`
    // shows as `npm ci --silent`, and an argument that contains a space gets no quotes.
    std::string line = failed->command.command;
    for (const auto& arg : failed->command.args) {
        line += ' ';
        line += arg;
    }
    fmt::format_to(to, "```\n{}\n```\n", line);
    // Setup output can echo the project's secrets, so it's redacted before anything is copied into
    // the prompt. The blank test and the trimming below work on the redacted text.
    std::string output = input.project.secrets.redact(failed->output);
    // Without this test a silent failure would show an empty code block. Just the end is trimmed,
    // which keeps the first line's indentation and puts the closing fence right below the last
    // line of output.
    if (!models::is_blank(output))
        fmt::format_to(to, "\nand ended with:\n\n```\n{}\n```\n", models::trim_end(output));
    out +=
        "\nDon't start the plan's steps: setup has to succeed first. Work out why it failed and put it "
        "right:\n\n- If "
        "the fix is a project setting — a corrected setup command, a program the sandbox should let you run, "
        "or a "
        "host it should let setup reach — propose it with `apply_setting_changes` (`changes`, "
        "`needs_approval: "
        "true`, and a `reason`); the user approves it and setup runs again.\n- If it failed because a tool "
        "isn't "
        "installed on the machine at all (not something you can install from inside the sandbox), say so "
        "with "
        "`ask_user`: name what's missing and how to install it, so the user can put it right and run setup "
        "again.\n\nEnd your turn once you've proposed the fix or asked; you'll be started again once setup "
        "can "
        "run.\n";
}

// Lists the designs that `built_designs` picks from the plan's designs and decisions; when it
// picks none, even the heading is left out. `designs_dir` is required because each entry gives
// paths below it.
void approved_designs_section(std::string& out, const PromptInput& input) {
    if (input.kind != JobKind::Build || !input.designs_dir || !input.task.plan) return;
    const auto& plan = *input.task.plan;
    auto built = models::built_designs(plan.designs, plan.decisions);
    if (built.empty()) return;
    auto to = std::back_inserter(out);
    // The text tells the agent that the images come in the order listed here, so the code that
    // attaches them has to go through designs and their states in the same order as the loops
    // below.
    out +=
        "\n## Designs\n\nThe plan was approved with designs of the screens it builds, drawn as working "
        "mockups. Build "
        "each to look and work as its design does, but with the project's own components and styles, not by "
        "copying "
        "the design's markup. Where the project's components can't match a design, follow the project, and "
        "say where "
        "you departed from the design when you present the screen. Each design's drawings are attached as "
        "images, "
        "after any screenshots of the feedback, in the order listed here; its pages are in its folder, to "
        "read its "
        "markup and styles.\n";
    for (const auto& [number, design] : built) {
        fmt::format_to(to, "\nDesign {}: {}", number, design->title);
        if (!design->note.empty()) fmt::format_to(to, ": {}", design->note);
        // Printed as stored, since it already counts from 1 like the list in
        // `showing_your_work_section`: 2 there means `demonstrations[1]`.
        if (shows_demonstration(plan, *design))
            fmt::format_to(to, ". When it's built, present it as what the plan promised to show, number {}",
                           *design->demonstration);
        out += "\n";
        auto files = tolvane::designs::round_dir(*input.designs_dir, design->folder, design->round) / "files";
        // An index rather than a range loop, because `rendering_path` takes the state's number
        // from 1: the first state, `s` = 0, asks for drawing 1. The page's path and the drawing's
        // path in one line let the agent match an image to its markup.
        for (std::size_t s = 0; s < design->states.size(); ++s) {
            const auto& state = design->states[s];
            fmt::format_to(
                to, "- {}: the page {}, drawn as {}\n", state.name, (files / state.page).string(),
                tolvane::designs::rendering_path(*input.designs_dir, *design, s + 1, 1280).string());
        }
    }
}

// Written just when the agent can preview, as the text names browser tools that would otherwise be
// of no use to it.
void trying_it_out_section(std::string& out, const PromptInput& input) {
    if (input.kind != JobKind::Build || !input.can_preview) return;
    auto to = std::back_inserter(out);
    out +=
        "\n## Trying it out\n\nThe project's servers run from this worktree, and the task has a browser page "
        "the user "
        "sees too. `start_servers` starts them and gives their addresses; `open` shows one; `read` outlines "
        "the page, "
        "with a ref for each element you can act on; `click`, `type` and `press` act on it; `wait_for` waits "
        "for "
        "text; and `screenshot` shows you how it looks. Where your work changes what users see, try it this "
        "way "
        "before you finish, and `present` a screenshot or two of the result with captions saying what they "
        "show, so "
        "the user can review it without starting the servers.";
    // The paragraph above ends without a newline, so this optional sentence and the one after it
    // start with a space and continue it.
    if (has_demonstrations(input.task))
        out +=
            " The plan lists what you'll show the user: once the work for one is done, `present` it, giving "
            "its "
            "number as `demonstration`.";
    out += " The servers:\n\n";
    // Lists servers with `service` set too, so one server can appear both here and under Services.
    for (const auto& server : input.project.servers)
        fmt::format_to(to, "- {}: {}\n", server.name, display::describe_server(server));
}

void services_section(std::string& out, const PromptInput& input) {
    if (input.kind != JobKind::Build && input.kind != JobKind::Resolve) return;
    bool any = false;
    auto to = std::back_inserter(out);
    for (const auto& server : input.project.servers) {
        if (!server.service) continue;
        // The heading waits for the first service, so a project without any gets no empty section.
        // With servers web, db and cache, the last two being services, it's written once, before
        // db.
        if (!any)
            out +=
                "\n## Services\n\nTolvane runs these outside the sandbox for this worktree, each with a port "
                "of its "
                "own, before setup, the checks and your session; you, setup and the checks are told where "
                "each is. "
                "Don't start them or run Docker yourself: you can't from the sandbox.\n\n";
        any = true;
        fmt::format_to(to, "- {}: {}; its port is in `{}_PORT`\n", server.name,
                       display::describe_server(server), preview::servers::env_prefix(server.name));
    }
}

// The one section a build job always gets, since it also asks for the closing `summarize_build`.
// The optional parts are fitted around that.
void showing_your_work_section(std::string& out, const PromptInput& input) {
    if (input.kind != JobKind::Build) return;
    const auto& task = input.task;
    auto to = std::back_inserter(out);
    out += "\n## Showing your work\n\n";
    bool listed = has_demonstrations(task);
    if (listed) {
        out += "The plan promised to show the user:\n\n";
        // The numbers shown here are what the agent passes back as `demonstration`, and what
        // designs refer to, so they must follow the plan's own order and start at 1.
        for (std::size_t i = 0; i < task.plan->demonstrations.size(); ++i)
            fmt::format_to(to, "{}. {}\n", i + 1, task.plan->demonstrations[i]);
        out += "\n";
    }
    // Stops in mid-sentence: the two branches below finish it, either with the rules for promised
    // results or with a plain full stop. Both leave a trailing space for the sentence that
    // follows.
    out +=
        "For work with nothing to look at in a browser, such as an API or a command, `present_text` the "
        "requests and "
        "responses or the command's output, as they came, with a caption";
    if (listed)
        out +=
            ", giving the promised one's number as `demonstration`. If one can't be shown as promised, show "
            "the "
            "nearest you can, then call `cannot_show` with its number, why, and what you showed instead; the "
            "user "
            "decides whether that's enough. ";
    else
        out += ". ";
    if (!task.unapplied_feedback().empty())
        out +=
            "Once you've made the changes the user's feedback asks for, present again each result they "
            "affected, "
            "with its `demonstration` number, so what the user reviews shows the work as it is now; what you "
            "presented before is kept as it was. ";
    out +=
        "Before you end your turn, `summarize_build`, which opens the user's review. Write for the person "
        "who'll use "
        "the work: what changed, in two sentences at most, not what the board shows already (files, tests "
        "and "
        "checks, steps, setting changes, the results you present); and, apart, what they should check or "
        "decide "
        "before merging: anything you couldn't run or check, a guess, a shortcut, something rough, a "
        "sentence each "
        "saying what to check.\n";
}

// Gives a resolve job the build agent's own account, as far as one was left. The summary is
// required; without caveats the section ends after it, so no introduction stands above an empty
// list.
void what_was_built_section(std::string& out, const PromptInput& input) {
    const auto& task = input.task;
    if (input.kind != JobKind::Resolve || !task.build_summary) return;
    auto to = std::back_inserter(out);
    fmt::format_to(to, "\n## What was built\n\nThe build agent summed it up: {}\n",
                   models::trim(*task.build_summary));
    if (task.build_caveats.empty()) return;
    out += "\nIt said the user should check:\n\n";
    for (const auto& caveat : task.build_caveats) fmt::format_to(to, "- {}\n", models::trim(caveat));
}

// Call it only for a project that has a development login: the job's kind is all that's tested
// here, and the text states the login as a fact. It names the environment variables but never puts
// their values in the prompt.
void development_login_section(std::string& out, const PromptInput& input) {
    if (input.kind != JobKind::Plan && input.kind != JobKind::Build) return;
    out +=
        "\n## Development login\n\nThe project has a login for development: its setup command and servers "
        "are given "
        "the username and password as the environment variables `TOLVANE_LOGIN_USERNAME` and "
        "`TOLVANE_LOGIN_PASSWORD` (your own commands and the checks aren't). If this task builds or changes "
        "authentication or the seed data, have the seed data create an account from those variables, never "
        "writing "
        "their values into the code, so every worktree has the account once its setup has run.";
    // Tied to the same conditions as `trying_it_out_section`, which introduces "the other tools"
    // this sentence refers to. A planning job gets the seed data advice alone.
    if (input.kind == JobKind::Build && input.can_preview)
        out +=
            " To sign in to the preview as it, `fill_login` fills its username or password into a field; "
            "then submit "
            "the form with the other tools.";
    out += "\n";
}

}  // namespace tolvane::agent::prompt

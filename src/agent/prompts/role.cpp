/*
 * Builds the whole prompt for an agent that triages, plans, builds or resolves a task. `prompt`
 * picks an opening by the kind of job, then passes one string down a fixed run of helpers that
 * append their sections to it. Some sections depend on the kind of job, others on what the input
 * carries, such as failed checks or conflicts, so a later run on a task sees what an earlier one
 * left behind. The openings refer to later sections by heading, so the two must agree.
 */
#include "agent/prompts/role.hpp"

#include <fmt/format.h>

#include <iterator>
#include <stdexcept>
#include <vector>

#include "agent/prompts/build_sections.hpp"
#include "agent/prompts/checks.hpp"
#include "agent/prompts/plan_sections.hpp"
#include "agent/prompts/shared.hpp"
#include "display.hpp"
#include "models/text.hpp"

namespace tolvane::agent::prompt {

using models::JobKind;

namespace {

// Added as it is, without formatting, so braces in it would be plain text. It ends without a
// newline, as the other openings do, because what follows brings its own blank line.
constexpr std::string_view TRIAGE_OPENING =
    "Your job is to triage this Backlog task: read enough of the repository to judge whether the task is "
    "clear and "
    "well scoped. If part of it should be split out, or you found related work, call the `suggest_task` tool "
    "for each "
    "new task. If the task's title, description, priority or dependencies should change, call "
    "`suggest_update`. If "
    "another task should wait for this one, call `suggest_dependent` for it. The user accepts or dismisses "
    "each "
    "suggestion, so only suggest what's worth their time. If the task adds or changes a screen, such as a "
    "new page, "
    "dialog or panel, or a change to one's layout or controls, call `suggest_designs`, so its plan draws "
    "them for the "
    "user to see before they're built. Call `estimate_size` with roughly how big it is. If its scope is "
    "unclear, so "
    "that planning would start from the wrong question, call `ask_user` with the question and the ways it "
    "could go "
    "rather than guessing. Then end your turn with a short summary of what the task involves.";

// The tool and field names in backquotes are what the agent is to call and fill in, so a rename
// has to be made here too. The settings it may propose to change are shown to it by
// `settings_section`, which `prompt` adds for this kind of job alone.
constexpr std::string_view PLAN_OPENING =
    "Your job is to plan this task: read the repository and work out an approach. Then call the "
    "`propose_plan` tool "
    "once, with a one-sentence summary and the steps in order, each small enough to be done, committed and "
    "checked on "
    "its own. Give each step a brief, human-readable title, such as \"Let members export their visits\", and "
    "put all "
    "the technical details (files, functions, the approach, how to test it) in its description, for whoever "
    "implements it. Section headings and short paragraphs between the steps can group them and say why. "
    "Where the "
    "approach turns on a choice the user would care about, such as a trade-off they'd notice, put it in the "
    "plan's "
    "`decisions`: the question, two or three options that each say in a line what follows, and your pick. "
    "Approving "
    "the plan takes your picks, so the user only steps in where they disagree; settle routine choices "
    "yourself rather "
    "than asking. A decision the user has settled stays settled: when you revise the plan, keep it with the "
    "same "
    "question and options, and write the plan to follow it. If the work needs the project's settings changed "
    "(the "
    "setup command, a server to try it, a check, the development login's username, a variable, a secret by "
    "its name, "
    "or a host or program sandboxed runs need), put each change in the plan's `setting_changes` with why. A "
    "setting "
    "the work makes obsolete goes too, as a change with `remove`: when it replaces what a server, the setup, "
    "a check, "
    "a variable, a host or a program runs or needs, such as porting the app to another language, propose "
    "removing the "
    "old one as well as adding the new. The user answers each, apply or leave out; the build applies them to "
    "this "
    "task alone, and merging it applies them to the project. A change that widens what sandboxed runs may "
    "reach or "
    "run, or weakens a check, needs the user's answer before the plan can be approved, so give the reason "
    "it's "
    "needed. The user reviews the plan and approves it before anyone implements it, so end your turn after "
    "proposing "
    "it.";

// Sends the agent to The checks, the section `prompt` adds only for a build or a resolve. Ending
// the turn is a step in itself here: a newly applied service or setup takes effect only as the
// next run begins, so the text keeps telling the agent to end its turn rather than wait or work
// without it.
constexpr std::string_view BUILD_OPENING =
    "Your job is to implement this task in its worktree, following the approved plan. Work through the steps "
    "in "
    "order, starting with the first one that isn't done. When a step's work is finished, call the "
    "`complete_item` "
    "tool with its number; Tolvane commits your changes for it. After the last step, run each of the task's "
    "checks "
    "(listed under The checks) with `run_check`, by its name: Tolvane commits what's left, rebases the work "
    "onto the "
    "main branch and runs that check, and tells you about any conflicts or failures and which checks still "
    "have to "
    "pass. Run the reviews last, only once every other check has passed: they take longest, and judge the "
    "finished "
    "work. Fix what fails and run that check again, then end your turn once every check has passed on the "
    "work as it "
    "stands; ending it before sends you back to run them. Run `run_check` rather than the checks' commands "
    "in full "
    "yourself: it takes the project's turn, so several tasks' test suites don't run at once. Tolvane applied "
    "the "
    "plan's setting changes that need no code (hosts, programs, variables, secrets, the login and the "
    "description) "
    "when the build started; apply its setup, servers and checks with `apply_setting_changes` once the code "
    "each runs "
    "is in place (the setup as soon as it can succeed, since the worktree is set up with it), so they run "
    "with it. "
    "The setup and services are set up, started and reachable from your sandbox only as a run begins: write "
    "what "
    "they run first (a compose file, a setup script), apply them, and end your turn, and Tolvane starts you "
    "again at "
    "once with them in place and each service's port in `TOLVANE_SERVER_<NAME>_PORT`. If that variable isn't "
    "set, "
    "the service isn't running for you yet: apply it and end your turn rather than working without it or "
    "asking the "
    "user to start it. If a service's data no longer matches the work, such as a database with a migration "
    "applied "
    "that the branch no longer has, call `reset_services` and end your turn rather than asking the user to "
    "wipe it. "
    "You may run the programs of the checks it applies from the start, to test as you go; run builds and "
    "tests "
    "quietly (`cargo test -q`, `npm test --silent` and the like), and narrowed to what you changed, leaving "
    "the full "
    "run to `run_check`, so what they print is what failed rather than everything that passed. The user set "
    "each of "
    "them to apply, so one you think isn't needed after all is dropped only if they agree: ask with `skip` "
    "there, "
    "saying why, and end your turn. They apply to this task alone until it merges. A setting change the plan "
    "didn't "
    "have needs the user's approval: give it to `apply_setting_changes` in `changes`, with `needs_approval` "
    "and a "
    "reason. A service the work needs that isn't running, such as its database, is one: ask for it as a "
    "`server` with "
    "`service`, which Tolvane runs for this worktree, rather than asking the user to start it. If the plan "
    "turns out "
    "not to work, call `request_replan` saying why, then end your turn. If you have a question, hit a "
    "problem you "
    "can't resolve, or find something the user should decide or check before this merges, call `ask_user` "
    "with it, "
    "then end your turn: the work waits for their answer. The user won't see it otherwise, so don't end your "
    "turn "
    "listing questions or issues for them.";

// Differs from the build's opening in what follows the job: once the checks pass, the merge goes
// ahead without another question to the user, so the agent is held to the changes the merge needs.
// What stopped it is to be found under The merge stopped, so `merge_stopped_section` has to keep
// to that heading.
constexpr std::string_view RESOLVE_OPENING =
    "Your job is to see to what stopped this task's merge. The user approved its plan, the build agent built "
    "it, and "
    "the user confirmed its merge into the main branch; Tolvane rebased the work onto the main branch, "
    "checked it "
    "again, and something stopped the merge (under The merge stopped). Put it right in the worktree: resolve "
    "the "
    "conflicts, fix what failed on the rebased work, or commit or undo what was left uncommitted, changing "
    "what the "
    "task does no more than that needs. Then run each of the task's checks (listed under The checks) with "
    "`run_check`, by its name: Tolvane commits your changes, rebases the work onto the main branch and runs "
    "that "
    "check, and tells you about any conflicts or failures and which checks still have to pass. Run the "
    "reviews last, "
    "only once every other check has passed. End your turn once every check has passed on the work as it "
    "stands, and "
    "Tolvane merges it without asking the user again; ending it before sends you back to run them. Run "
    "`run_check` "
    "rather than the checks' commands in full yourself: it takes the project's turn. If a service's data no "
    "longer "
    "matches the work, such as a database with a migration from before the rebase, call `reset_services` and "
    "end "
    "your turn. If it's something you can't put right from the worktree, such as changes in the user's own "
    "checkout "
    "of the main branch, or the fix would change what the task does, call `ask_user` with it, then end your "
    "turn: the "
    "merge waits for their answer.";

// Returns a view of a constant, so nothing is copied until it's appended. With no `default`, a
// compiler that warns of unhandled enumerators points out a new kind of job; one that still gets
// through ends in the throw.
std::string_view opening(JobKind kind) {
    switch (kind) {
        case JobKind::Triage:
            return TRIAGE_OPENING;
        case JobKind::Plan:
            return PLAN_OPENING;
        case JobKind::Build:
            return BUILD_OPENING;
        case JobKind::Resolve:
            return RESOLVE_OPENING;
        case JobKind::Merge:
            break;
    }
    // Asking for a merge job's prompt is a mistake of the caller's, so it throws rather than
    // return an empty opening that would start an agent with no job to do.
    throw std::logic_error("a merge job runs no agent, so it has no prompt");
}

// Adds at most one of three passages, by the kind of job and how the task relates to the project's
// start. A plan for the project's first task gets the interview, any other plan the limits on its
// scope, and a triage for first tasks the way to suggest them. A build or resolve gets none, even
// on the project's first task.
void starting_section(std::string& out, const PromptInput& input) {
    const auto& starts = input.task.starts;
    const auto& name = input.project.name;
    if (input.kind == JobKind::Plan && starts == models::Starting::Project) {
        // The name is joined on with `+=` rather than formatted in: the text below holds
        // `${PORT}`, whose braces `fmt` would take for a placeholder.
        out += "\n\n## Starting the project\n\nThis is ";
        out += name;
        out +=
            "'s first task: the user is starting the project with Tolvane. The task's description says what "
            "they're "
            "building, and a file they attached is a plan they have; read it first.\n\nInterview them in "
            "this plan's "
            "first round: put what the description, the attachment and the repository don't tell you in the "
            "plan's "
            "`decisions`, each with your pick, such as who it's for, what \"running\" means for it (which "
            "server, and "
            "what answers once it's ready), and where local services such as a database run. Don't ask what "
            "they've "
            "said already.\n\nThen plan the smallest skeleton that runs, with the project's settings to "
            "match as the "
            "plan's `setting_changes`: what the project is (`about`), the setup command, a server that's "
            "ready when "
            "it answers, a check that passes on the skeleton, an agent's review of each task's changes as a "
            "check too "
            "(`review`, usually comprehensive), and the development login's username. A service it needs, "
            "such as a "
            "database, is best run in Docker as a `service` server: Tolvane runs it outside the sandbox for "
            "each "
            "worktree, with its own `PORT`, before setup, checks and agents, so each task has its own data; "
            "give it a "
            "compose file without a fixed `name` that maps `${PORT}`, and a `ready_command`. One the user "
            "runs on this "
            "machine already is a host to allow instead. Make the first step write what the setup and any "
            "service run "
            "(the compose file, the setup script), so the build can apply them before the steps that need "
            "them. Don't "
            "plan its features: once this merges, triage suggests its first tasks.\n\nIf the repository runs "
            "already "
            "(it has its code, a way to start it and its tests), don't build a skeleton: plan one step, "
            "\"Prove the "
            "settings run\", and propose the settings that run it, with a review check as well. Building "
            "that step "
            "applies them and runs the checks with them, and needs no commit.";
    } else if (input.kind == JobKind::Plan) {
        // Reached by each plan that isn't for the project's first task, one marked `FirstTasks`
        // included. Extra work becomes a decision whose pick stays within the task, so a plan
        // approved without changes doesn't grow beyond it.
        out +=
            "\n\nKeep the plan to what the task's description asks, and what it takes to do that. Work "
            "beyond it, or "
            "against it, that neither the description nor a note of the user's names doesn't go in the "
            "steps: put it "
            "in the plan's `decisions`, saying what it involves, with your pick an option that stays within "
            "the task, "
            "so approving the plan as it stands never widens it. A task or a note about what something says, "
            "such as "
            "a figure on a page, doesn't ask you to change what the app does so that it comes true.";
    } else if (input.kind == JobKind::Triage && starts == models::Starting::FirstTasks) {
        out += "\n\n## Suggesting the project's first tasks\n\n";
        out += name;
        out +=
            "'s first task has merged, so the project runs. This task is here to suggest its first tasks: "
            "read the "
            "code on the main branch, the task's description and any plan attached, then call `suggest_task` "
            "once for "
            "each, in the order they'd be built, each small enough to plan on its own. For one that needs "
            "another of "
            "yours done first, give that one's number in `after_suggestions`. Leave out what the plan says "
            "comes "
            "later. Don't suggest changes to this task: once the user applies your suggestions, it closes.";
    }
}

// Describes what the agent may do in one running paragraph: what it may read, then one of three
// middles on changing files and running commands, then how to ask the user. The pieces start with
// a space and have no newline at the end, so that they join up.
void rules_section(std::string& out, const PromptInput& input) {
    auto to = std::back_inserter(out);
    // The second placeholder closes the sentence: with an attachments folder it reads "inside W,
    // and the files the user attached to the task.", without one just "inside W."
    fmt::format_to(to,
                   "\n\n## Rules\n\nTolvane decides what you may do. You may read files only inside {}{}.",
                   input.workspace.string(),
                   input.attachments_dir ? ", and the files the user attached to the task" : "");
    if (input.kind == JobKind::Build || input.kind == JobKind::Resolve) {
        // An empty list still has to read as an answer after "only from these programs:", so it
        // becomes "none" with what to do instead. Two entries, cargo and npm, read "cargo, npm".
        std::string programs = input.allowed_programs.empty()
                                   ? std::string("none (ask the user if you need to run something)")
                                   : fmt::format("{}", fmt::join(input.allowed_programs, ", "));
        fmt::format_to(
            to,
            " You may change files only there too, and never under .git. You may run one command at a time "
            "(no chaining, pipes or redirection). Commands that only read (ls, cat, grep, rg, find and the "
            "like) or only change files (mkdir, touch, cp, mv, rm, chmod) may be run on what's in the "
            "worktree; anything else, such as builds and tests, only from these programs: {}. Never run "
            "git: Tolvane commits your work. Network tools (curl, ssh and the like) aren't allowed. Code "
            "can't be passed to a shell or interpreter on the command line (as with `sh -c`): put it in a "
            "file and run that.",
            programs);
    } else if (input.kind == JobKind::Plan && input.designs_dir) {
        // Names the `work` folder within the designs folder, not the designs folder itself, as the
        // one place to write. A triage that has a designs folder still lands in the read-only
        // branch below.
        fmt::format_to(
            to,
            " You may change files only in the designs workspace, {} (see Designs), and run commands that "
            "only read, or only change files there, one at a time (no chaining, pipes or redirection): ls, "
            "cat, grep, rg, find and the like, cp and mkdir, and git log, show, diff or blame.",
            (*input.designs_dir / "work").string());
    } else {
        // The fallback is the narrowest: a kind of job added later is told it can read but not
        // change files, until it's given a branch of its own.
        out +=
            " You can't change files, but you may run commands that only read, one at a time (no chaining, "
            "pipes or "
            "redirection): ls, cat, grep, rg, find and the like, and git log, show, diff or blame.";
    }
    out +=
        " If you need a decision only the user can make, call the `ask_user` tool with one specific "
        "question, then end "
        "your turn; you'll be started again with their answer. Where you can see the possible answers, offer "
        "them as "
        "options, each saying in a line what follows from it, and pick the one you'd choose; the user can "
        "always "
        "suggest something else.";
}

// Ends with a single newline, so a section after it needs only one of its own to leave a blank
// line between. A blank description leaves just the title and the priority.
void task_section(std::string& out, const models::Task& task) {
    auto to = std::back_inserter(out);
    fmt::format_to(to, "\n\n## The task\n\nTitle: {}\nPriority: {}\n", task.title,
                   models::display(task.priority));
    auto description = models::trim(task.description);
    if (!description.empty()) fmt::format_to(to, "\n{}\n", description);
}

void attachments_section(std::string& out, const PromptInput& input) {
    const auto& task = input.task;
    if (!input.attachments_dir || task.attachments.empty()) return;
    auto to = std::back_inserter(out);
    // The sentence is left open so that a build or resolve can add its clause on copying; the full
    // stop comes with the next piece. Other kinds of job are told they can't write to the
    // worktree, so they get no advice to copy into it.
    out +=
        "\n## Files the user attached\n\nThey're kept with the task, outside the repository, and can't be "
        "changed. "
        "Read them with your file tools";
    if (input.kind == JobKind::Build || input.kind == JobKind::Resolve)
        out += "; to use one in the work, such as sample data for a test, copy it into the worktree with cp";
    out += ". Images among them are shown to you too.\n\n";
    for (const auto& attachment : task.attachments) {
        std::string note;
        // `answer` is an index into the task's questions, counted from 0, and is checked against
        // the list before use. With 2 questions, 1 names the second, while 2 gives no note and the
        // file is listed without one.
        if (attachment.answer && *attachment.answer < task.questions.size())
            note = fmt::format(", given with the answer to your question \"{}\"",
                               task.questions[*attachment.answer].question);
        fmt::format_to(to, "- {} ({}){}\n", (*input.attachments_dir / attachment.name).string(),
                       display::file_size(attachment.size), note);
    }
}

// Splits the task's feedback in two: what has been applied is given as background, and what hasn't
// is given as work, with the instruction that fits the kind of job. The applied part comes first,
// so the work still to do is read last.
void feedback_sections(std::string& out, const PromptInput& input) {
    const auto& task = input.task;
    std::vector<const models::Feedback*> applied;
    // Keeps pointers into `task.feedback`, so the loop takes each batch by reference and the list
    // must not change before they're used.
    for (const auto& batch : task.feedback)
        if (batch.applied_at) applied.push_back(&batch);
    if (!applied.empty()) {
        out +=
            "\n## Feedback already applied\n\nThe user asked for this earlier, and it's part of the task "
            "now:\n\n";
        out += feedback_list(task.feedback, applied, false);
    }
    auto unapplied = task.unapplied_feedback();
    if (!unapplied.empty()) {
        out += "\n## Feedback from the user\n\n";
        out += feedback_list(task.feedback, unapplied, true);
        out += feedback_instruction(input.kind);
    }
}

// Tells the agent how the run before it ended, with at most one of two accounts. A failure the
// user retried wins over an interruption, and brings its error with it.
void last_run_section(std::string& out, const PromptInput& input) {
    const auto& task = input.task;
    // The failure must belong to the task's present stage. One left from planning is no guide to a
    // build, so it's passed over and the interruption is looked at instead.
    if (task.retried_failure && task.retried_failure->stage == task.stage) {
        // The build's plan items are committed as they're finished, so a build alone is told of
        // them and offered ways out such as skipping one or asking for a new plan.
        std::string_view advice =
            input.kind == JobKind::Build
                ? "The items it finished are committed, and what it left uncommitted is still in the "
                  "worktree. Don't "
                  "just repeat what it was doing: if it was stuck, try another way, or skip the item saying "
                  "why, call "
                  "`request_replan` if the step is too big, or ask the user."
                : "Don't just repeat what it was doing: if it was stuck, try another way, or ask the user.";
        fmt::format_to(
            std::back_inserter(out),
            "\n## Where the last run stopped\n\nThe last run on this task stopped: {}. The user has asked "
            "for the work to go on from there. {}\n",
            task.retried_failure->error, advice);
    } else if (input.interrupted) {
        out +=
            "\n## The last run was interrupted\n\nThe last run of this job stopped partway, without "
            "finishing: "
            "Tolvane, or the machine, stopped while it ran. What it finished is recorded and committed; look "
            "at what "
            "it left in the worktree before going on.\n";
    }
}

// Absent and blank both mean there's nothing to show: a status of a lone newline adds no heading.
void uncommitted_section(std::string& out, const PromptInput& input) {
    if (!input.uncommitted || models::is_blank(*input.uncommitted)) return;
    // A file's name can hold a secret's value as any text can, so the status goes through `redact`
    // before it's shown.
    std::string status = input.project.secrets.redact(*input.uncommitted);
    // Only the end is trimmed: in the short status the first column may be a space, as in " M
    // main.cpp", and trimming the front would shift the first line's columns.
    fmt::format_to(
        std::back_inserter(out),
        "\n## Uncommitted changes\n\nAn earlier run on this task left these files changed but not committed "
        "(as `git status --short` shows them). Look at them before going on: they may be a step that was "
        "nearly finished.\n\n```\n{}\n```\n",
        models::trim_end(status));
}

// Takes only questions of the task's present stage that have been answered. An agent that ended
// its turn to ask is started again, and this is where it finds the reply. The review prompts use
// `all_answers` instead, and pass "the" where this passes "your".
void earlier_questions_section(std::string& out, const models::Task& task) {
    std::vector<const models::AgentQuestion*> answered;
    for (const auto& question : task.questions)
        if (question.stage == task.stage && question.answer) answered.push_back(&question);
    if (answered.empty()) return;
    out += "\n## Your earlier questions and the user's answers\n\n";
    answers_list(out, answered, "your");
}

}  // namespace

// Puts the sections in their order: the job, the rules, the task and its plan, then what has
// happened so far, then reference matter such as the project's description. Feedback, failed
// checks and conflicts so come after the plan they bear on. Throws `std::logic_error` for a merge
// job, from `opening`.
std::string prompt(const PromptInput& input) {
    const auto& task = input.task;
    const auto& project = input.project;
    JobKind kind = input.kind;
    // A resolve works in the worktree and runs the checks as a build does, so the two are given
    // the same list of checks.
    bool builds = kind == JobKind::Build || kind == JobKind::Resolve;

    std::string out = fmt::format(
        "You're an agent working for Tolvane, a task board, on one task in the {} repository.\n\n",
        project.name);
    out += opening(kind);
    starting_section(out, input);
    rules_section(out, input);
    out += WRITING_SECTION;
    task_section(out, task);
    attachments_section(out, input);
    if (task.plan) plan_section(out, *task.plan);
    // Tied to the kind of job because only a planner can answer the request with a new plan.
    if (kind == JobKind::Plan && task.revision_requested)
        fmt::format_to(
            std::back_inserter(out),
            "\n## Revision requested\n\n{}\n\nPropose a revised plan that takes this into account.\n",
            *task.revision_requested);
    feedback_sections(out, input);
    last_run_section(out, input);
    uncommitted_section(out, input);
    if (builds) out += checks_section(project.default_checks);
    // The newline is added inside the test, so that a run with no failed checks leaves no extra
    // blank line.
    if (!input.failed_checks.empty()) {
        out += "\n";
        out += failing_checks(input.failed_checks, project.secrets);
    }
    if (input.conflicts) {
        out += "\n";
        out += conflicts_section(project.main_branch, *input.conflicts, project.secrets);
    }
    // From here to the waiting suggestions each section gets the whole input and is called for
    // every kind of job. Whether it applies is left to the function itself, so a new kind of job
    // has to be considered in those functions and not only here.
    merge_stopped_section(out, input);
    setup_failed_section(out, input);
    show_and_designs_section(out, input);
    approved_designs_section(out, input);
    trying_it_out_section(out, input);
    services_section(out, input);
    showing_your_work_section(out, input);
    what_was_built_section(out, input);
    development_login_section(out, input);
    other_tasks_section(out, input);
    waiting_suggestions_section(out, input);
    earlier_questions_section(out, task);
    about_section(out, project.description);
    if (input.instructions)
        fmt::format_to(std::back_inserter(out), "\n## The repository's instructions (from {})\n\n{}\n",
                       input.instructions->file,
                       cut_with_note(models::trim(input.instructions->text), INSTRUCTIONS_LIMIT));
    // A planner has to know the settings as they stand to propose changing or removing them, so it
    // gets them; other kinds of job don't.
    if (kind == JobKind::Plan) settings_section(out, project);
    return out;
}

}  // namespace tolvane::agent::prompt

/*
 * Turns one set-up problem into the words of the page that explains it. page picks the title,
 * reason, steps and guide by the problem's kind, then adds what can hold whatever the kind: a note
 * about an API key, a step about a base URL, and the closing step. The text depends only on the
 * problem and the platform built for, so calling it again for the same problem gives the same
 * page. The steps are shown in the order they are added, which makes the order of the code after
 * the switch matter.
 */
#include "setup_view/agent_setup.hpp"

#include <fmt/format.h>

#include "git/git_error.hpp"

namespace tolvane_board::agent_setup {

using Kind = tolvane::agent::runner::SetupProblem::Kind;

namespace {

// Shared by the cases that end in logging in, so a missing, logged-out or wrongly logged-in Claude
// Code gets the same instruction. The command comes from the problem itself, not from a constant
// as most others do.
Step login_step(const tolvane::agent::runner::SetupProblem& problem) {
    return {"Log in with your Claude account from a terminal, and follow the browser's prompts:",
            problem.login_command()};
}

// A step's command is an optional std::string, which a string_view doesn't convert to implicitly,
// so the view constants are copied through this.
std::string text(std::string_view view) {
    return std::string(view);
}

}  // namespace

// The title, guide label and guide URL are views, so they may be given only literals or constants;
// a formatted string there would dangle once the statement ended. The reason and the steps own
// their text and can be formatted. What problem.detail holds depends on the kind: the cause of a
// failure, the place git was asked about, or what Claude Code is using.
SetupPage page(const tolvane::agent::runner::SetupProblem& problem) {
    SetupPage out;
    // There is no default: a kind without a case would leave the title, reason and guide empty,
    // with only the steps added after the switch.
    switch (problem.kind) {
        case Kind::ClaudeMissing:
            // Installing comes before login_step, as the login needs Claude Code to be there. The
            // second install step is an alternative to the first, chosen by platform.
            out = {"Install Claude Code",
                   "Tolvane's agents are Claude Code sessions on your own Claude plan, and Claude Code isn't "
                   "installed on this computer.",
                   {{"Install Claude Code from a terminal:", text(CLAUDE_INSTALL_COMMAND)},
#ifdef __APPLE__
                    {"Or, if you use Homebrew, install it with that:", "brew install --cask claude-code"},
#else
                    {"Or, if you use npm, install it with that:", "npm install -g @anthropic-ai/claude-code"},
#endif
                    login_step(problem)},
                   "Claude Code's installation guide",
                   tolvane::agent::runner::CLAUDE_SETUP_GUIDE};
            break;
        case Kind::AdapterMissing:
#ifdef __APPLE__
            // A step given as one string has no command, so the page draws it without a box to
            // copy from.
            out = {"Reinstall Tolvane",
                   "Part of Tolvane, its adapter for Claude Code, is missing from this installation, so its "
                   "agents "
                   "can't start.",
                   {{"Download Tolvane again, and replace the copy in Applications."}},
                   "Download Tolvane",
                   DOWNLOAD_URL};
#else
            out = {"Install Tolvane's adapter",
                   "Part of Tolvane, its adapter for Claude Code, is missing from this installation, so its "
                   "agents can't start.",
                   {{"Install it from a terminal in Tolvane's source folder, which puts it where the board "
                     "looks:",
                     text(tolvane::agent::runner::SETUP_COMMAND)}},
                   "Setting up Tolvane",
                   README_URL};
#endif
            break;
        case Kind::SandboxMissing:
            out = {"Install Tolvane's sandbox",
                   fmt::format(
                       "Tolvane runs its agents only in a sandbox, so what they run can't change the rest "
                       "of your computer, and it couldn't start one: {}",
                       problem.detail),
#ifdef __APPLE__
                   {{"The sandbox comes with macOS, as /usr/bin/sandbox-exec; check that it's there."}},
#else
                   {{"Install bubblewrap from a terminal:", text(BUBBLEWRAP_INSTALL_COMMAND)}},
#endif
                   "Tolvane's sandbox",
                   README_URL};
            break;
        case Kind::RelayMissing:
            out = {"Build Tolvane's sandbox relay",
                   fmt::format("Tolvane's agents reach only the hosts they are allowed, through its sandbox "
                               "relay, and it couldn't find the relay: {}",
                               problem.detail),
                   {{"Build the board with its relay, and start it, from a terminal in Tolvane's source "
                     "folder:",
                     text(RUN_COMMAND)}},
                   "Setting up Tolvane",
                   README_URL};
            break;
        // The words here are about asking who is logged in, so a failure of another sort needs a
        // kind and a case of its own.
        case Kind::Other:
            out = {"Claude Code didn't answer",
                   fmt::format("Tolvane asked Claude Code who's logged in, and it didn't say: {}",
                               problem.detail),
                   {{"See what's wrong with Claude Code's installation from a terminal:",
                     problem.claude_command("doctor")}},
                   "Troubleshooting Claude Code",
                   TROUBLESHOOTING_URL};
            break;
        case Kind::NoGitIdentity:
            out = {"Tell git who you are",
                   fmt::format("Tolvane commits what its agents build in your name, and git doesn't know "
                               "who you are in {}, so nothing can be committed there.",
                               problem.detail),
                   {{"Tell git your name, from a terminal, with your own in the quotes:",
                     text(tolvane::git::NAME_COMMAND)},
                    {"And your email:", text(tolvane::git::EMAIL_COMMAND)}},
                   "Setting up git",
                   GIT_SETUP_URL};
            break;
        case Kind::NotLoggedIn:
            out = {
                "Log in to Claude Code",
                "Claude Code is installed, but isn't logged in. Tolvane's agents run on your Claude plan, so "
                "Claude Code needs to be logged in to it.",
                {login_step(problem)},
                "Logging in to Claude Code",
                AUTHENTICATION_URL};
            break;
        case Kind::WrongAccount:
            out = {"Log in with your Claude plan",
                   fmt::format(
                       "Claude Code is using {}, so the agents' work would be billed to the API. Tolvane "
                       "runs its agents on your Claude plan instead.",
                       problem.detail),
                   {login_step(problem)},
                   "Logging in to Claude Code",
                   AUTHENTICATION_URL};
            break;
    }
    // Independent of the kind, so it can follow any reason set above. The text starts with a space
    // because it is joined straight on to the reason's last sentence.
    if (problem.api_key_set)
        out.why +=
            " An API key is set in ANTHROPIC_API_KEY where the board started: Claude Code would "
            "use it, but Tolvane keeps it from its agents, which run on your Claude plan alone.";
    // Goes after the kind's own steps and before the last one. When Claude Code is missing and a
    // base URL is set, that makes three steps, this one and the closing one: five in all.
    if (problem.base_url)
        out.steps.push_back({fmt::format(
            "ANTHROPIC_BASE_URL is set where the board started ({}), but agents don't inherit the board's "
            "environment: to reach a model there, give a project that variable in its settings, and allow "
            "its host there too, since agents reach only the hosts their project allows.",
            *problem.base_url)});
    // Must stay the last push, since the page numbers steps by their position. It also means a
    // kind that added no steps would still have one.
    out.steps.push_back({"Then check again."});
    return out;
}

}  // namespace tolvane_board::agent_setup

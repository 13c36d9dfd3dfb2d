/*
 * Turns a set-up problem into the page that tells the user how to solve it: a title, an
 * explanation, steps with or without a terminal command, and a link with its label. The problem's
 * kind picks the page, and its detail is worked into the text for the kinds where the cause
 * varies. The closing step is added after the switch, so the cases leave it out.
 */
#include "board/agent_setup.hpp"

#include <fmt/format.h>

namespace tolvane_board::agent_setup {

using Kind = tolvane::agent::runner::SetupProblem::Kind;

namespace {

// Shared by the three pages that end in a login, so the wording and the command stay the same on
// each of them.
Step login_step() {
    return {"Log in with your Claude account from a terminal, and follow the browser's prompts:",
            "claude auth login"};
}

}  // namespace

SetupPage page(const tolvane::agent::runner::SetupProblem& problem) {
    SetupPage out;
    // There is no default case: a kind added to the enum without a case here would give a page
    // with no title and just the closing step.
    switch (problem.kind) {
        // The login step comes last because a fresh installation still has to be logged in;
        // without it the next check could simply stop at NotLoggedIn.
        case Kind::ClaudeMissing:
            out = {"Install Claude Code",
                   "Tolvane's agents are Claude Code sessions on your own Claude plan, and Claude Code isn't "
                   "installed on this computer.",
                   {{"Install Claude Code from a terminal:", CLAUDE_INSTALL_COMMAND},
                    {"Or, if you use Homebrew, install it with that:", "brew install --cask claude-code"},
                    login_step()},
                   "Claude Code's installation guide",
                   tolvane::agent::runner::CLAUDE_SETUP_GUIDE};
            break;
        case Kind::AdapterMissing:
            out = {"Reinstall Tolvane",
                   "Part of Tolvane, its adapter for Claude Code, is missing from this installation, so its "
                   "agents "
                   "can't start.",
                   {{"Download Tolvane again, and replace the copy in Applications."}},
                   "Download Tolvane",
                   DOWNLOAD_URL};
            break;
        // The detail is shown to the user as it stands at the end of the sentence, so it should
        // read well after a colon.
        case Kind::SandboxMissing:
            out = {"Install Tolvane's sandbox",
                   fmt::format(
                       "Tolvane runs its agents only in a sandbox, so what they run can't change the rest "
                       "of your computer, and it couldn't start one: {}",
                       problem.detail),
                   {{"The sandbox comes with macOS, as /usr/bin/sandbox-exec; check that it's there."}},
                   "Tolvane's sandbox",
                   README_URL};
            break;
        case Kind::Other:
            out = {"Claude Code didn't answer",
                   fmt::format("Tolvane asked Claude Code who's logged in, and it didn't say: {}",
                               problem.detail),
                   {{"See what's wrong with Claude Code's installation from a terminal:", "claude doctor"}},
                   "Troubleshooting Claude Code",
                   TROUBLESHOOTING_URL};
            break;
        case Kind::NotLoggedIn:
            out = {
                "Log in to Claude Code",
                "Claude Code is installed, but isn't logged in. Tolvane's agents run on your Claude plan, so "
                "Claude Code needs to be logged in to it.",
                {login_step()},
                "Logging in to Claude Code",
                AUTHENTICATION_URL};
            break;
        // Here the detail is used as a noun in mid-sentence, after "is using", unlike the kinds
        // that put it after a colon. The remedy is the same login as for NotLoggedIn; only the
        // explanation differs.
        case Kind::WrongAccount:
            out = {"Log in with your Claude plan",
                   fmt::format(
                       "Claude Code is using {}, so the agents' work would be billed to the API. Tolvane "
                       "runs its agents on your Claude plan instead.",
                       problem.detail),
                   {login_step()},
                   "Logging in to Claude Code",
                   AUTHENTICATION_URL};
            break;
    }
    // Appended once for whichever page was chosen, so it is the last step: ClaudeMissing's three
    // steps become four, AdapterMissing's one becomes two.
    out.steps.push_back({"Then check again."});
    return out;
}

}  // namespace tolvane_board::agent_setup

#pragma once
// What the agent set-up page says for one set-up problem: a title, why the agents can't run, the steps
// that fix it (most with a command to copy) and a guide to read. Plain data, built on every render.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/config.hpp"

namespace tolvane_board::agent_setup {

struct Step {
    std::string text;
    std::optional<std::string> command = {};
    bool operator==(const Step&) const = default;
};

struct SetupPage {
    std::string_view title;
    std::string why;
    std::vector<Step> steps;  // never empty; the last is always "Then check again."
    std::string_view guide_label;
    std::string_view guide_url;
};

inline constexpr std::string_view CLAUDE_INSTALL_COMMAND = "curl -fsSL https://claude.ai/install.sh | bash";
inline constexpr std::string_view BUBBLEWRAP_INSTALL_COMMAND = "sudo apt-get install bubblewrap";
// Builds the board with its relay and starts it, from Tolvane's source folder.
inline constexpr std::string_view RUN_COMMAND = "bash scripts/run.sh";
inline constexpr std::string_view DOWNLOAD_URL = "https://tolvane.dev/download/Tolvane-arm64.dmg";
inline constexpr std::string_view README_URL = "https://github.com/tolvane/tolvane#readme";
inline constexpr std::string_view TROUBLESHOOTING_URL =
    "https://docs.anthropic.com/en/docs/claude-code/troubleshooting";
inline constexpr std::string_view GIT_SETUP_URL =
    "https://git-scm.com/book/en/v2/Getting-Started-First-Time-Git-Setup";
inline constexpr std::string_view AUTHENTICATION_URL = "https://docs.anthropic.com/en/docs/claude-code/iam";

SetupPage page(const tolvane::agent::runner::SetupProblem& problem);

}  // namespace tolvane_board::agent_setup

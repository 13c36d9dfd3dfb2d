#include "git/safe.hpp"

#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <system_error>

namespace tolvane::git {

namespace fs = std::filesystem;

namespace {

// Every run: nothing a repository's settings name as a program runs on the board's behalf, and git
// stays out of nested repositories even where a worktree's .gitmodules asks otherwise for one of them.
const std::vector<std::string> FIXED = {
    "--no-pager",
    "-c",
    "core.fsmonitor=false",
    "-c",
    "core.pager=cat",
    "-c",
    "submodule.recurse=false",
    "-c",
    "diff.ignoreSubmodules=dirty",
    "-c",
    "status.submoduleSummary=false",
    "-c",
    "fetch.recurseSubmodules=false",
};

// Hooks are looked up in a folder that can't hold any.
const std::vector<std::string> NO_HOOKS = {"-c", "core.hooksPath=/dev/null"};

// What goes right after the subcommand. "dirty" keeps a gitlink's recorded commit visible while git
// never looks at the nested repository's own files, which is what would read its settings. Given on
// the command line it also keeps git from reading each gitlink's entry in the worktree's .gitmodules,
// where a setting git can't read (an agent's "update = !cmd") would end every diff, log and show.
std::vector<std::string> after_subcommand(std::string_view subcommand) {
    if (subcommand == "status" || subcommand == "diff-files" || subcommand == "diff-index" ||
        subcommand == "diff-tree")
        return {"--ignore-submodules=dirty"};
    if (subcommand == "diff" || subcommand == "show" || subcommand == "log")
        return {"--ignore-submodules=dirty", "--no-ext-diff", "--no-textconv"};
    return {};
}

// The position of the subcommand: the first argument that is neither an option nor a "-c" setting.
std::optional<size_t> subcommand_at(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-c") {
            ++i;
            continue;
        }
        if (args[i].starts_with('-')) continue;
        return i;
    }
    return std::nullopt;
}

bool executable_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> setting(const std::vector<std::pair<std::string, std::string>>& configured,
                                   std::string_view name) {
    for (auto it = configured.rbegin(); it != configured.rend(); ++it)
        if (it->first == name) return it->second;
    return std::nullopt;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> fixed_settings() {
    std::vector<std::pair<std::string, std::string>> settings;
    for (size_t i = 0; i + 1 < FIXED.size(); ++i) {
        if (FIXED[i] != "-c") continue;
        const std::string& setting = FIXED[++i];
        auto equals = setting.find('=');
        settings.emplace_back(setting.substr(0, equals), setting.substr(equals + 1));
    }
    return settings;
}

std::vector<std::pair<std::string, std::string>> fixed_settings_variables() {
    auto settings = fixed_settings();
    std::vector<std::pair<std::string, std::string>> variables;
    variables.emplace_back("GIT_CONFIG_COUNT", std::to_string(settings.size()));
    for (size_t i = 0; i < settings.size(); ++i) {
        variables.emplace_back("GIT_CONFIG_KEY_" + std::to_string(i), settings[i].first);
        variables.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(i), settings[i].second);
    }
    return variables;
}

std::vector<std::string> safe_options(Hooks hooks) {
    std::vector<std::string> options = FIXED;
    if (hooks == Hooks::None) options.insert(options.end(), NO_HOOKS.begin(), NO_HOOKS.end());
    return options;
}

std::vector<std::string> safe_arguments(const std::vector<std::string>& args, Hooks hooks) {
    std::vector<std::string> full = safe_options(hooks);
    auto at = subcommand_at(args);
    if (!at) {
        full.insert(full.end(), args.begin(), args.end());
        return full;
    }
    auto begin = args.begin() + static_cast<std::ptrdiff_t>(*at) + 1;
    full.insert(full.end(), args.begin(), begin);
    auto extra = after_subcommand(args[*at]);
    full.insert(full.end(), extra.begin(), extra.end());
    full.insert(full.end(), begin, args.end());
    return full;
}

std::optional<fs::path> absolute_program(const std::string& name, const std::string& path) {
    std::string_view rest = path;
    while (true) {
        size_t colon = rest.find(':');
        fs::path folder = std::string(rest.substr(0, colon));
        if (folder.is_absolute() && executable_file(folder / name)) return folder / name;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::expected<SigningSetup, std::string> signing_setup(
    const std::vector<std::pair<std::string, std::string>>& configured, const std::string& path,
    const std::optional<std::string>& gnupg_home, const std::optional<std::string>& home) {
    std::string format = setting(configured, "gpg.format").value_or("openpgp");
    std::vector<std::string> names;
    std::string fallback;
    if (format == "ssh") {
        names = {"gpg.ssh.program"};
        fallback = "ssh-keygen";
    } else if (format == "x509") {
        names = {"gpg.x509.program"};
        fallback = "gpgsm";
    } else {
        // Both names set the same program; the later in git's reading wins, and ours come last.
        names = {"gpg.program", "gpg.openpgp.program"};
        fallback = "gpg";
    }
    std::string program = fallback;
    for (const auto& name : names)
        if (auto value = setting(configured, name); value && !value->empty()) program = *value;

    fs::path resolved;
    if (program.find('/') == std::string::npos) {
        auto found = absolute_program(program, path);
        if (!found) return std::unexpected("the signing program " + program + " isn't on PATH");
        resolved = std::move(*found);
    } else if (fs::path(program).is_absolute()) {
        resolved = program;
    } else {
        // A relative path would be taken in the worktree being signed, which an agent wrote.
        return std::unexpected("the signing program " + program + " is named by a relative path");
    }

    SigningSetup setup;
    for (const auto& name : names) {
        setup.options.push_back("-c");
        setup.options.push_back(name + "=" + resolved.string());
    }
    if (gnupg_home && !gnupg_home->empty())
        setup.variables.emplace_back("GNUPGHOME", *gnupg_home);
    else if (home && !home->empty())
        setup.variables.emplace_back("GNUPGHOME", (fs::path(*home) / ".gnupg").string());
    return setup;
}

}  // namespace tolvane::git

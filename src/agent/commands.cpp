#include "agent/commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace tolvane::agent::commands {
namespace {

using namespace std::string_view_literals;

constexpr std::array shells = {"sh"sv, "zsh"sv, "ksh"sv, "bash"sv, "dash"sv, "fish"sv};

constexpr std::array network_programs = {"curl"sv,  "wget"sv,   "sftp"sv,   "ncat"sv, "http"sv,
                                         "https"sv, "ssh"sv,    "scp"sv,    "ftp"sv,  "rsync"sv,
                                         "socat"sv, "netcat"sv, "telnet"sv, "nc"sv};

constexpr std::array reads_every = {"ls"sv,   "cat"sv,      "head"sv,    "tail"sv, "wc"sv,
                                    "tree"sv, "stat"sv,     "file"sv,    "diff"sv, "cmp"sv,
                                    "du"sv,   "realpath"sv, "readlink"sv};
constexpr std::array reads_all_but_first = {"grep"sv, "egrep"sv, "fgrep"sv, "rg"sv, "jq"sv};
constexpr std::array reads_none = {"pwd"sv, "echo"sv, "printf"sv, "true"sv, "false"sv, "date"sv};
constexpr std::array changes_every = {"mkdir"sv, "touch"sv, "rm"sv, "rmdir"sv, "cp"sv, "mv"sv, "ln"sv};
constexpr std::array changes_all_but_first = {"chmod"sv};

struct Interpreter {
    std::string_view program;
    std::array<std::string_view, 4> options;  // empty entries unused
};
constexpr std::array interpreters = {
    Interpreter{"python", {"-c"}},
    Interpreter{"python3", {"-c"}},
    Interpreter{"node", {"-e", "--eval", "-p", "--print"}},
    Interpreter{"deno", {"eval"}},
    Interpreter{"perl", {"-e", "-E"}},
    Interpreter{"ruby", {"-e"}},
    Interpreter{"php", {"-r"}},
    Interpreter{"lua", {"-e"}},
};

// -fls writes its listing to a file just as -fprint does.
constexpr std::array find_actions = {"-exec"sv,   "-execdir"sv, "-ok"sv,      "-okdir"sv, "-delete"sv,
                                     "-fprint"sv, "-fprint0"sv, "-fprintf"sv, "-fls"sv};

constexpr std::array git_reading_subcommands = {
    "log"sv, "show"sv, "diff"sv, "grep"sv, "blame"sv, "status"sv, "shortlog"sv, "ls-files"sv, "rev-parse"sv};
// Options that make a reading subcommand write a file or run a program. git grep's -O opens the
// matching files in a program of the caller's choosing.
constexpr std::array git_acting_options = {"--no-index"sv, "--output"sv, "--ext-diff"sv, "--textconv"sv,
                                           "--open-files-in-pager"sv};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view name) {
    return std::ranges::find(list, name) != list.end();
}

bool short_option_cluster(std::string_view argument) {
    return argument.size() > 1 && argument[0] == '-' && argument[1] != '-';
}

// Skips the leading "-C <folder>" pairs of a git command line, collecting the folders.
std::size_t skip_git_folders(std::span<const std::string> arguments, std::vector<std::string>* folders) {
    std::size_t i = 0;
    while (arguments.size() - i >= 2 && arguments[i] == "-C") {
        if (folders != nullptr) folders->push_back(arguments[i + 1]);
        i += 2;
    }
    return i;
}

bool shell_runs_inline_code(std::span<const std::string> arguments) {
    return std::ranges::any_of(arguments, [](const std::string& argument) {
        return argument == "--command" ||
               (short_option_cluster(argument) && argument.find('c') != std::string::npos);
    });
}

bool interpreter_runs_inline_code(const Interpreter& interpreter, std::span<const std::string> arguments) {
    for (const std::string& argument : arguments) {
        for (std::string_view option : interpreter.options) {
            if (option.empty()) continue;
            std::string_view text = argument;
            if (text == option) return true;
            if (text.starts_with(option) && text.substr(option.size()).starts_with('=')) return true;
            if (option.size() == 2 && text.starts_with(option)) return true;
        }
    }
    return false;
}

// A git option as the agent wrote it, or any abbreviation of it, which git's option parser accepts.
bool names_acting_git_option(std::string_view name) {
    for (std::string_view option : git_acting_options) {
        if (name == option) return true;
        if (name.size() > 2 && name.starts_with("--") && option.starts_with(name)) return true;
    }
    return false;
}

}  // namespace

std::string_view kind_name(CommandClass::Kind kind) {
    switch (kind) {
        case CommandClass::Kind::Reads:
            return "Reads";
        case CommandClass::Kind::Changes:
            return "Changes";
        case CommandClass::Kind::RunsInlineCode:
            return "RunsInlineCode";
        case CommandClass::Kind::Network:
            return "Network";
        case CommandClass::Kind::Git:
            return "Git";
        case CommandClass::Kind::Refused:
            return "Refused";
        case CommandClass::Kind::Unknown:
            return "Unknown";
    }
    return "Unknown";
}

std::vector<std::string> path_args(std::span<const std::string> arguments, PathMode mode) {
    if (mode == PathMode::None) return {};
    std::vector<std::string> paths;
    bool options_ended = false;
    for (const std::string& argument : arguments) {
        if (!options_ended) {
            if (argument == "--") {
                options_ended = true;
                continue;
            }
            if (argument.size() > 1 && argument[0] == '-') continue;
        }
        paths.push_back(argument);
    }
    if (mode == PathMode::AllButFirst && !paths.empty()) paths.erase(paths.begin());
    return paths;
}

CommandClass classify(std::string_view program, std::span<const std::string> arguments) {
    if (program == "git") {
        std::vector<std::string> folders;
        skip_git_folders(arguments, &folders);
        return CommandClass::git(std::move(folders));
    }

    if (one_of(shells, program)) {
        if (!arguments.empty() && shell_runs_inline_code(arguments)) {
            return CommandClass::of(CommandClass::Kind::RunsInlineCode);
        }
        return CommandClass::of(CommandClass::Kind::Unknown);
    }

    for (const Interpreter& interpreter : interpreters) {
        if (interpreter.program != program) continue;
        if (interpreter_runs_inline_code(interpreter, arguments)) {
            return CommandClass::of(CommandClass::Kind::RunsInlineCode);
        }
        return CommandClass::of(CommandClass::Kind::Unknown);
    }

    if (one_of(network_programs, program)) return CommandClass::of(CommandClass::Kind::Network);

    if (program == "rg") {
        for (const std::string& argument : arguments) {
            if (argument.size() >= 5 && argument.starts_with("--pre")) {
                return CommandClass::refused("rg --pre runs a program on each file");
            }
            // Newer ripgrep runs this program to learn the host's name.
            if (argument == "--hostname-bin" || argument.starts_with("--hostname-bin=")) {
                return CommandClass::refused("rg --hostname-bin runs a program");
            }
        }
    }

    if (program == "find") {
        for (const std::string& argument : arguments) {
            if (one_of(find_actions, argument)) {
                return CommandClass::refused(fmt::format(
                    "find {} runs programs or changes files; find the files, then act on them", argument));
            }
        }
        std::vector<std::string> leading;
        for (const std::string& argument : arguments) {
            if (argument.starts_with('-') || argument == "!" || argument == "(") break;
            leading.push_back(argument);
        }
        return CommandClass::reads(std::move(leading));
    }

    if (one_of(reads_every, program)) {
        // tree -o writes its listing to a file, and file -C writes a compiled magic file: both change files.
        auto writes = [&](char letter, std::string_view long_form) {
            return std::ranges::any_of(arguments, [&](const std::string& argument) {
                return (short_option_cluster(argument) && argument.find(letter) != std::string::npos) ||
                       (!long_form.empty() && argument == long_form);
            });
        };
        if ((program == "tree" && writes('o', "")) || (program == "file" && writes('C', "--compile"))) {
            return CommandClass::changes(path_args(arguments, PathMode::Every));
        }
        return CommandClass::reads(path_args(arguments, PathMode::Every));
    }
    if (one_of(reads_all_but_first, program)) {
        return CommandClass::reads(path_args(arguments, PathMode::AllButFirst));
    }
    if (one_of(reads_none, program)) return CommandClass::reads({});
    if (one_of(changes_every, program)) return CommandClass::changes(path_args(arguments, PathMode::Every));
    if (one_of(changes_all_but_first, program)) {
        return CommandClass::changes(path_args(arguments, PathMode::AllButFirst));
    }
    return CommandClass::of(CommandClass::Kind::Unknown);
}

bool git_only_reads(std::span<const std::string> arguments) {
    std::size_t start = skip_git_folders(arguments, nullptr);
    if (start >= arguments.size()) return false;
    const std::string& subcommand = arguments[start];
    if (!one_of(git_reading_subcommands, subcommand)) return false;
    for (std::size_t i = start; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        std::string_view name = argument.substr(0, argument.find('='));
        if (names_acting_git_option(name)) return false;
        if (subcommand == "grep" && short_option_cluster(argument) &&
            argument.find('O') != std::string::npos) {
            return false;
        }
    }
    return true;
}

bool takes_paths(std::string_view program) {
    return program == "find" || one_of(reads_every, program) || one_of(reads_all_but_first, program) ||
           one_of(changes_every, program) || one_of(changes_all_but_first, program);
}

}  // namespace tolvane::agent::commands

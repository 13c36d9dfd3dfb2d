#include "agent/commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>

namespace tolvane::agent::commands {
namespace {

using namespace std::string_view_literals;

constexpr std::array SHELLS = {"sh"sv, "zsh"sv, "ksh"sv, "bash"sv, "dash"sv, "fish"sv};

constexpr std::array NETWORK_PROGRAMS = {"curl"sv,  "wget"sv,   "sftp"sv,   "ncat"sv, "http"sv,
                                         "https"sv, "ssh"sv,    "scp"sv,    "ftp"sv,  "rsync"sv,
                                         "socat"sv, "netcat"sv, "telnet"sv, "nc"sv};

constexpr std::array READS_EVERY = {"ls"sv,   "cat"sv,      "head"sv,    "tail"sv, "wc"sv,
                                    "tree"sv, "stat"sv,     "file"sv,    "diff"sv, "cmp"sv,
                                    "du"sv,   "realpath"sv, "readlink"sv};
constexpr std::array READS_ALL_BUT_FIRST = {"grep"sv, "egrep"sv, "fgrep"sv, "rg"sv, "jq"sv};
constexpr std::array READS_NONE = {"pwd"sv, "echo"sv, "printf"sv, "true"sv, "false"sv, "date"sv};
constexpr std::array CHANGES_EVERY = {"mkdir"sv, "touch"sv, "rm"sv, "rmdir"sv, "cp"sv, "mv"sv, "ln"sv};
constexpr std::array CHANGES_ALL_BUT_FIRST = {"chmod"sv};

// An interpreter and the options that give it code on its command line: long ones (alone, or with
// "=" and the code) and the letters of short ones, which may stand anywhere in a group of short
// options ("-Ic", "-ne", "-0ne") and take the rest of the group or the next word as the code.
struct Interpreter {
    std::string_view program;
    std::array<std::string_view, 4> options;  // empty entries unused
    std::string_view letters;
};
// perl's -M and -m put their text into a `use` statement and -d: into a debugger's, and -F's pattern
// is read as a string that interpolates: all three run code as -e does. php runs code given by -B, -R
// and -E for each line, as -r does.
constexpr std::array INTERPRETERS = {
    Interpreter{"python", {}, "c"},
    Interpreter{"python2", {}, "c"},
    Interpreter{"python3", {}, "c"},
    Interpreter{"pypy", {}, "c"},
    Interpreter{"pypy3", {}, "c"},
    Interpreter{"node", {"--eval", "--print"}, "ep"},
    Interpreter{"bun", {"--eval", "--print"}, "ep"},
    Interpreter{"deno", {"eval"}, ""},
    Interpreter{"perl", {}, "eEMmdF"},
    Interpreter{"ruby", {}, "e"},
    Interpreter{"php", {"--run", "--process-begin", "--process-code", "--process-end"}, "rBRE"},
    Interpreter{"lua", {}, "e"},
    Interpreter{"Rscript", {"--expr"}, "e"},
};

// A versioned name of an interpreter ("python3.11", "perl5.36") reads its options as the interpreter.
std::string_view interpreter_name(std::string_view program) {
    std::size_t end = program.size();
    while (end > 0 && ((program[end - 1] >= '0' && program[end - 1] <= '9') || program[end - 1] == '.'))
        --end;
    std::string_view stem = program.substr(0, end);
    if (stem == "python" || stem == "perl" || stem == "ruby" || stem == "lua" || stem == "php") return stem;
    return program;
}

constexpr std::array FIND_FILE_TESTS = {"-files0-from"sv, "-newer"sv, "-anewer"sv, "-cnewer"sv,
                                        "-samefile"sv};

// -fls writes its listing to a file just as -fprint does.
constexpr std::array FIND_ACTIONS = {"-exec"sv,   "-execdir"sv, "-ok"sv,      "-okdir"sv, "-delete"sv,
                                     "-fprint"sv, "-fprint0"sv, "-fprintf"sv, "-fls"sv};

constexpr std::array GIT_READING_SUBCOMMANDS = {
    "log"sv, "show"sv, "diff"sv, "grep"sv, "blame"sv, "status"sv, "shortlog"sv, "ls-files"sv, "rev-parse"sv};
// Options that make a reading subcommand write a file or run a program. git grep's -O opens the
// matching files in a program of the caller's choosing.
constexpr std::array GIT_ACTING_OPTIONS = {"--no-index"sv, "--output"sv, "--ext-diff"sv, "--textconv"sv,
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
        std::string_view text = argument;
        for (std::string_view option : interpreter.options) {
            if (option.empty()) continue;
            if (text == option) return true;
            if (text.starts_with(option) && text.substr(option.size()).starts_with('=')) return true;
        }
        if (short_option_cluster(text) &&
            text.find_first_of(interpreter.letters, 1) != std::string_view::npos &&
            !interpreter.letters.empty()) {
            return true;
        }
    }
    return false;
}

// What an option of a known program does with the word after it (or the rest of its cluster, or the
// text after "=").
enum class Takes {
    Path,         // the value names a file or folder the program reads or writes
    PatternFile,  // the value names the file the patterns are read from, so no argument is one
    FilterFile,   // jq's filter read from a file, which the words here don't show
    Pattern,      // the value is the pattern, so no argument is taken as one
    NoPattern,    // a flag after which the program takes no pattern argument at all
    Links,        // a flag that makes the program follow links while it walks folders
    Flag,         // a flag of a program whose options are all listed
    Value,        // a value of another kind (a number, a glob, a name), judged as a path all the same
};

struct ProgramOption {
    std::string_view program;
    char short_name;  // 0: none
    std::string_view long_name;
    Takes takes;
};

// Options whose values name files (so they are judged as paths), give the pattern, or make a walk
// follow links, which can lead anywhere from inside the worktree.
constexpr std::array PROGRAM_OPTIONS = {
    ProgramOption{"cp", 't', "--target-directory", Takes::Path},
    ProgramOption{"mv", 't', "--target-directory", Takes::Path},
    ProgramOption{"ln", 't', "--target-directory", Takes::Path},
    ProgramOption{"touch", 'r', "--reference", Takes::Path},
    ProgramOption{"chmod", 0, "--reference", Takes::Path},
    ProgramOption{"chmod", 'L', "", Takes::Links},
    ProgramOption{"tree", 'o', "", Takes::Path},
    ProgramOption{"tree", 'l', "", Takes::Links},
    // grep's options, all of them: an option of grep or rg that isn't listed is refused (see
    // options_listed below).
    ProgramOption{"grep", 'f', "--file", Takes::PatternFile},
    ProgramOption{"grep", 0, "--exclude-from", Takes::Path},
    ProgramOption{"grep", 'e', "--regexp", Takes::Pattern},
    ProgramOption{"grep", 'R', "--dereference-recursive", Takes::Links},
    ProgramOption{"grep", 'E', "--extended-regexp", Takes::Flag},
    ProgramOption{"grep", 'F', "--fixed-strings", Takes::Flag},
    ProgramOption{"grep", 'G', "--basic-regexp", Takes::Flag},
    ProgramOption{"grep", 'P', "--perl-regexp", Takes::Flag},
    ProgramOption{"grep", 'i', "--ignore-case", Takes::Flag},
    ProgramOption{"grep", 0, "--no-ignore-case", Takes::Flag},
    ProgramOption{"grep", 'w', "--word-regexp", Takes::Flag},
    ProgramOption{"grep", 'x', "--line-regexp", Takes::Flag},
    ProgramOption{"grep", 'z', "--null-data", Takes::Flag},
    ProgramOption{"grep", 's', "--no-messages", Takes::Flag},
    ProgramOption{"grep", 'v', "--invert-match", Takes::Flag},
    ProgramOption{"grep", 'V', "--version", Takes::Flag},
    ProgramOption{"grep", 0, "--help", Takes::Flag},
    ProgramOption{"grep", 'm', "--max-count", Takes::Value},
    ProgramOption{"grep", 'b', "--byte-offset", Takes::Flag},
    ProgramOption{"grep", 'n', "--line-number", Takes::Flag},
    ProgramOption{"grep", 0, "--line-buffered", Takes::Flag},
    ProgramOption{"grep", 'H', "--with-filename", Takes::Flag},
    ProgramOption{"grep", 'h', "--no-filename", Takes::Flag},
    ProgramOption{"grep", 0, "--label", Takes::Value},
    ProgramOption{"grep", 'o', "--only-matching", Takes::Flag},
    ProgramOption{"grep", 'q', "--quiet", Takes::Flag},
    ProgramOption{"grep", 0, "--silent", Takes::Flag},
    ProgramOption{"grep", 0, "--binary-files", Takes::Value},
    ProgramOption{"grep", 'a', "--text", Takes::Flag},
    ProgramOption{"grep", 'I', "", Takes::Flag},
    ProgramOption{"grep", 'd', "--directories", Takes::Value},
    ProgramOption{"grep", 'D', "--devices", Takes::Value},
    ProgramOption{"grep", 'r', "--recursive", Takes::Flag},
    ProgramOption{"grep", 0, "--include", Takes::Value},
    ProgramOption{"grep", 0, "--exclude", Takes::Value},
    ProgramOption{"grep", 0, "--exclude-dir", Takes::Value},
    ProgramOption{"grep", 'L', "--files-without-match", Takes::Flag},
    ProgramOption{"grep", 'l', "--files-with-matches", Takes::Flag},
    ProgramOption{"grep", 'c', "--count", Takes::Flag},
    ProgramOption{"grep", 'T', "--initial-tab", Takes::Flag},
    ProgramOption{"grep", 'Z', "--null", Takes::Flag},
    ProgramOption{"grep", 'B', "--before-context", Takes::Value},
    ProgramOption{"grep", 'A', "--after-context", Takes::Value},
    ProgramOption{"grep", 'C', "--context", Takes::Value},
    ProgramOption{"grep", 0, "--group-separator", Takes::Value},
    ProgramOption{"grep", 0, "--no-group-separator", Takes::Flag},
    // The colour's value comes only after "=" (--color=never).
    ProgramOption{"grep", 0, "--color", Takes::Flag},
    ProgramOption{"grep", 0, "--colour", Takes::Flag},
    ProgramOption{"grep", 'U', "--binary", Takes::Flag},
    // rg's options, all of them but --pre and --pre-glob, which are refused before these are read.
    ProgramOption{"rg", 'f', "--file", Takes::PatternFile},
    ProgramOption{"rg", 0, "--ignore-file", Takes::Path},
    ProgramOption{"rg", 'e', "--regexp", Takes::Pattern},
    ProgramOption{"rg", 0, "--files", Takes::NoPattern},
    ProgramOption{"rg", 0, "--type-list", Takes::NoPattern},
    ProgramOption{"rg", 'L', "--follow", Takes::Links},
    ProgramOption{"rg", 'A', "--after-context", Takes::Value},
    ProgramOption{"rg", 'B', "--before-context", Takes::Value},
    ProgramOption{"rg", 'C', "--context", Takes::Value},
    ProgramOption{"rg", 0, "--context-separator", Takes::Value},
    ProgramOption{"rg", 0, "--color", Takes::Value},
    ProgramOption{"rg", 0, "--colors", Takes::Value},
    ProgramOption{"rg", 0, "--dfa-size-limit", Takes::Value},
    ProgramOption{"rg", 'E', "--encoding", Takes::Value},
    ProgramOption{"rg", 0, "--engine", Takes::Value},
    ProgramOption{"rg", 0, "--field-context-separator", Takes::Value},
    ProgramOption{"rg", 0, "--field-match-separator", Takes::Value},
    ProgramOption{"rg", 'g', "--glob", Takes::Value},
    ProgramOption{"rg", 0, "--iglob", Takes::Value},
    ProgramOption{"rg", 'M', "--max-columns", Takes::Value},
    ProgramOption{"rg", 'm', "--max-count", Takes::Value},
    ProgramOption{"rg", 0, "--max-depth", Takes::Value},
    ProgramOption{"rg", 0, "--max-filesize", Takes::Value},
    ProgramOption{"rg", 0, "--path-separator", Takes::Value},
    ProgramOption{"rg", 0, "--regex-size-limit", Takes::Value},
    ProgramOption{"rg", 'r', "--replace", Takes::Value},
    ProgramOption{"rg", 0, "--sort", Takes::Value},
    ProgramOption{"rg", 0, "--sortr", Takes::Value},
    ProgramOption{"rg", 'j', "--threads", Takes::Value},
    ProgramOption{"rg", 't', "--type", Takes::Value},
    ProgramOption{"rg", 0, "--type-add", Takes::Value},
    ProgramOption{"rg", 0, "--type-clear", Takes::Value},
    ProgramOption{"rg", 'T', "--type-not", Takes::Value},
    ProgramOption{"rg", 0, "--auto-hybrid-regex", Takes::Flag},
    ProgramOption{"rg", 0, "--binary", Takes::Flag},
    ProgramOption{"rg", 0, "--block-buffered", Takes::Flag},
    ProgramOption{"rg", 'b', "--byte-offset", Takes::Flag},
    ProgramOption{"rg", 's', "--case-sensitive", Takes::Flag},
    ProgramOption{"rg", 0, "--column", Takes::Flag},
    ProgramOption{"rg", 'c', "--count", Takes::Flag},
    ProgramOption{"rg", 0, "--count-matches", Takes::Flag},
    ProgramOption{"rg", 0, "--crlf", Takes::Flag},
    ProgramOption{"rg", 0, "--debug", Takes::Flag},
    ProgramOption{"rg", 0, "--trace", Takes::Flag},
    ProgramOption{"rg", 'l', "--files-with-matches", Takes::Flag},
    ProgramOption{"rg", 0, "--files-without-match", Takes::Flag},
    ProgramOption{"rg", 'F', "--fixed-strings", Takes::Flag},
    ProgramOption{"rg", 0, "--glob-case-insensitive", Takes::Flag},
    ProgramOption{"rg", 'h', "--help", Takes::Flag},
    ProgramOption{"rg", 0, "--heading", Takes::Flag},
    ProgramOption{"rg", '.', "--hidden", Takes::Flag},
    ProgramOption{"rg", 'i', "--ignore-case", Takes::Flag},
    ProgramOption{"rg", 0, "--ignore-file-case-insensitive", Takes::Flag},
    ProgramOption{"rg", 0, "--include-zero", Takes::Flag},
    ProgramOption{"rg", 'v', "--invert-match", Takes::Flag},
    ProgramOption{"rg", 0, "--json", Takes::Flag},
    ProgramOption{"rg", 0, "--line-buffered", Takes::Flag},
    ProgramOption{"rg", 'n', "--line-number", Takes::Flag},
    ProgramOption{"rg", 'x', "--line-regexp", Takes::Flag},
    ProgramOption{"rg", 0, "--max-columns-preview", Takes::Flag},
    ProgramOption{"rg", 0, "--mmap", Takes::Flag},
    ProgramOption{"rg", 'U', "--multiline", Takes::Flag},
    ProgramOption{"rg", 0, "--multiline-dotall", Takes::Flag},
    ProgramOption{"rg", 0, "--no-config", Takes::Flag},
    ProgramOption{"rg", 'I', "--no-filename", Takes::Flag},
    ProgramOption{"rg", 0, "--no-heading", Takes::Flag},
    ProgramOption{"rg", 'N', "--no-line-number", Takes::Flag},
    ProgramOption{"rg", 0, "--no-messages", Takes::Flag},
    ProgramOption{"rg", 0, "--no-mmap", Takes::Flag},
    ProgramOption{"rg", 0, "--no-pcre2-unicode", Takes::Flag},
    ProgramOption{"rg", 0, "--no-require-git", Takes::Flag},
    ProgramOption{"rg", 0, "--no-unicode", Takes::Flag},
    ProgramOption{"rg", '0', "--null", Takes::Flag},
    ProgramOption{"rg", 0, "--null-data", Takes::Flag},
    ProgramOption{"rg", 0, "--one-file-system", Takes::Flag},
    ProgramOption{"rg", 'o', "--only-matching", Takes::Flag},
    ProgramOption{"rg", 0, "--passthru", Takes::Flag},
    ProgramOption{"rg", 'P', "--pcre2", Takes::Flag},
    ProgramOption{"rg", 0, "--pcre2-version", Takes::Flag},
    ProgramOption{"rg", 'p', "--pretty", Takes::Flag},
    ProgramOption{"rg", 'q', "--quiet", Takes::Flag},
    ProgramOption{"rg", 'z', "--search-zip", Takes::Flag},
    ProgramOption{"rg", 'S', "--smart-case", Takes::Flag},
    ProgramOption{"rg", 0, "--stats", Takes::Flag},
    ProgramOption{"rg", 'a', "--text", Takes::Flag},
    ProgramOption{"rg", 0, "--trim", Takes::Flag},
    ProgramOption{"rg", 'u', "--unrestricted", Takes::Flag},
    ProgramOption{"rg", 'V', "--version", Takes::Flag},
    ProgramOption{"rg", 0, "--vimgrep", Takes::Flag},
    ProgramOption{"rg", 'H', "--with-filename", Takes::Flag},
    ProgramOption{"rg", 'w', "--word-regexp", Takes::Flag},
    // The flags that undo others, which rg's help names in the others' descriptions.
    ProgramOption{"rg", 0, "--no-auto-hybrid-regex", Takes::Flag},
    ProgramOption{"rg", 0, "--no-binary", Takes::Flag},
    ProgramOption{"rg", 0, "--no-block-buffered", Takes::Flag},
    ProgramOption{"rg", 0, "--no-column", Takes::Flag},
    ProgramOption{"rg", 0, "--no-context-separator", Takes::Flag},
    ProgramOption{"rg", 0, "--no-crlf", Takes::Flag},
    ProgramOption{"rg", 0, "--no-encoding", Takes::Flag},
    ProgramOption{"rg", 0, "--no-fixed-strings", Takes::Flag},
    ProgramOption{"rg", 0, "--no-follow", Takes::Flag},
    ProgramOption{"rg", 0, "--no-glob-case-insensitive", Takes::Flag},
    ProgramOption{"rg", 0, "--no-hidden", Takes::Flag},
    ProgramOption{"rg", 0, "--no-ignore", Takes::Flag},
    ProgramOption{"rg", 0, "--ignore", Takes::Flag},
    ProgramOption{"rg", 0, "--no-ignore-dot", Takes::Flag},
    ProgramOption{"rg", 0, "--ignore-dot", Takes::Flag},
    ProgramOption{"rg", 0, "--no-ignore-exclude", Takes::Flag},
    ProgramOption{"rg", 0, "--ignore-exclude", Takes::Flag},
    ProgramOption{"rg", 0, "--no-ignore-file-case-insensitive", Takes::Flag},
    ProgramOption{"rg", 0, "--no-ignore-files", Takes::Flag},
    ProgramOption{"rg", 0, "--ignore-files", Takes::Flag},
    ProgramOption{"rg", 0, "--no-ignore-global", Takes::Flag},
    ProgramOption{"rg", 0, "--ignore-global", Takes::Flag},
    ProgramOption{"rg", 0, "--no-ignore-messages", Takes::Flag},
    ProgramOption{"rg", 0, "--ignore-messages", Takes::Flag},
    ProgramOption{"rg", 0, "--no-ignore-parent", Takes::Flag},
    ProgramOption{"rg", 0, "--ignore-parent", Takes::Flag},
    ProgramOption{"rg", 0, "--no-ignore-vcs", Takes::Flag},
    ProgramOption{"rg", 0, "--ignore-vcs", Takes::Flag},
    ProgramOption{"rg", 0, "--no-json", Takes::Flag},
    ProgramOption{"rg", 0, "--no-line-buffered", Takes::Flag},
    ProgramOption{"rg", 0, "--no-max-columns-preview", Takes::Flag},
    ProgramOption{"rg", 0, "--messages", Takes::Flag},
    ProgramOption{"rg", 0, "--no-multiline", Takes::Flag},
    ProgramOption{"rg", 0, "--no-multiline-dotall", Takes::Flag},
    ProgramOption{"rg", 0, "--no-one-file-system", Takes::Flag},
    ProgramOption{"rg", 0, "--no-pcre2", Takes::Flag},
    ProgramOption{"rg", 0, "--pcre2-unicode", Takes::Flag},
    ProgramOption{"rg", 0, "--no-pre", Takes::Flag},
    ProgramOption{"rg", 0, "--require-git", Takes::Flag},
    ProgramOption{"rg", 0, "--no-search-zip", Takes::Flag},
    ProgramOption{"rg", 0, "--no-stats", Takes::Flag},
    ProgramOption{"rg", 0, "--no-text", Takes::Flag},
    ProgramOption{"rg", 0, "--no-trim", Takes::Flag},
    ProgramOption{"rg", 0, "--unicode", Takes::Flag},
    ProgramOption{"jq", 'f', "--from-file", Takes::FilterFile},
    ProgramOption{"jq", 'L', "--library-path", Takes::Path},  // where include and import find modules
    ProgramOption{"file", 'f', "--files-from", Takes::Path},
    ProgramOption{"file", 'm', "--magic-file", Takes::Path},
    ProgramOption{"ls", 'L', "--dereference", Takes::Links},
    ProgramOption{"cp", 'L', "--dereference", Takes::Links},
    ProgramOption{"diff", 0, "--from-file", Takes::Path},
    ProgramOption{"diff", 0, "--to-file", Takes::Path},
    ProgramOption{"diff", 'X', "--exclude-from", Takes::Path},
    ProgramOption{"date", 'f', "--file", Takes::Path},
    ProgramOption{"date", 'r', "--reference", Takes::Path},
    ProgramOption{"wc", 0, "--files0-from", Takes::Path},
    ProgramOption{"du", 0, "--files0-from", Takes::Path},
    ProgramOption{"du", 'X', "--exclude-from", Takes::Path},
    ProgramOption{"du", 'L', "--dereference", Takes::Links},
    // git's reading subcommands, named "git <subcommand>".
    ProgramOption{"git blame", 0, "--contents", Takes::Path},
    ProgramOption{"git blame", 'S', "", Takes::Path},
    ProgramOption{"git blame", 0, "--ignore-revs-file", Takes::Path},
    ProgramOption{"git diff", 'O', "", Takes::Path},
    ProgramOption{"git log", 'O', "", Takes::Path},
    ProgramOption{"git show", 'O', "", Takes::Path},
    ProgramOption{"git diff", 0, "--orderfile", Takes::Path},
    ProgramOption{"git log", 0, "--orderfile", Takes::Path},
    ProgramOption{"git show", 0, "--orderfile", Takes::Path},
    ProgramOption{"git grep", 'f', "", Takes::Path},
    ProgramOption{"git ls-files", 'X', "--exclude-from", Takes::Path},
};

// grep's other names read their options as grep does.
std::string_view options_of(std::string_view program) {
    return program == "egrep" || program == "fgrep" ? "grep"sv : program;
}

// The programs whose options are all listed above. Theirs are the ones where an option not known here
// can't be let through: one that takes a value would take the word after it, and so move which word is
// the pattern and which are the files read (grep -e x --label -e ../f reads ../f).
bool options_listed(std::string_view program) {
    return program == "grep" || program == "rg";
}

struct Arguments {
    std::vector<std::string> positional;  // options and their values left out
    std::vector<std::string> option_paths;
    bool pattern_given = false;
    bool filter_file = false;
    std::string links;    // the link-following option as its program knows it, when given
    std::string unknown;  // for grep and rg, the first option that isn't listed, as written
};

// Reads `arguments` by `program`'s options above. An option that isn't listed is left out and its
// value, if it has one, counts as a positional argument: judging it as a path too is the safe side.
// Long options are matched by any prefix, as their option parsers accept unambiguous abbreviations.
Arguments read_arguments(std::string_view program, std::span<const std::string> arguments) {
    program = options_of(program);
    const bool listed = options_listed(program);
    Arguments read;
    auto not_listed = [&](std::string option) {
        if (read.unknown.empty()) read.unknown = std::move(option);
    };
    // `written_long`: the option was given by its long name.
    auto take = [&](const ProgramOption& option, std::optional<std::string> value, bool written_long) {
        switch (option.takes) {
            case Takes::Path:
            case Takes::Value:
                if (value) read.option_paths.push_back(std::move(*value));
                break;
            case Takes::PatternFile:
                if (value) read.option_paths.push_back(std::move(*value));
                read.pattern_given = true;
                break;
            case Takes::FilterFile:
                if (value) read.option_paths.push_back(std::move(*value));
                read.filter_file = true;
                break;
            case Takes::Pattern:
            case Takes::NoPattern:
                read.pattern_given = true;
                break;
            case Takes::Links:
                if (read.links.empty()) {
                    read.links =
                        written_long ? std::string(option.long_name) : fmt::format("-{}", option.short_name);
                }
                break;
            case Takes::Flag:
                break;
        }
    };
    auto has_value = [](const ProgramOption& option) {
        return option.takes != Takes::NoPattern && option.takes != Takes::Links &&
               option.takes != Takes::Flag;
    };
    bool options_ended = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= arguments.size()) return std::nullopt;
            return arguments[++i];
        };
        // chmod takes a mode that starts with "-" (-x, -w,o+r) where an option could stand: a word of
        // mode characters only is a mode, any other one a group of options (-R, -RL).
        bool chmod_mode = program == "chmod" && argument.size() >= 2 && argument[1] != '-' &&
                          argument.find_first_not_of("rwxXstugoa01234567+-=,", 1) == std::string::npos;
        if (options_ended || argument.size() < 2 || argument[0] != '-' || chmod_mode) {
            read.positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        if (argument.starts_with("--")) {
            auto equals = argument.find('=');
            std::string_view name = std::string_view(argument).substr(0, equals);
            const ProgramOption* found = nullptr;
            bool ambiguous = false;
            for (const ProgramOption& option : PROGRAM_OPTIONS) {
                if (option.program != program || option.long_name.empty()) continue;
                if (option.long_name == name) {
                    found = &option;
                    ambiguous = false;
                    break;
                }
                if (name.size() > 2 && option.long_name.starts_with(name)) {
                    if (found == nullptr) {
                        found = &option;
                    } else if (found->takes != option.takes) {
                        ambiguous = true;
                    }
                }
            }
            // An abbreviation of options that differ in what they take can't be told apart here.
            if (listed && (found == nullptr || ambiguous)) not_listed(std::string(name));
            if (found == nullptr || ambiguous) continue;
            if (!has_value(*found)) {
                take(*found, std::nullopt, true);
            } else if (equals != std::string::npos) {
                take(*found, argument.substr(equals + 1), true);
            } else {
                take(*found, next(), true);
            }
            continue;
        }
        for (std::size_t j = 1; j < argument.size(); ++j) {
            const ProgramOption* found = nullptr;
            for (const ProgramOption& option : PROGRAM_OPTIONS) {
                if (option.program == program && option.short_name == argument[j]) found = &option;
            }
            // grep's -NUM: the lines of context, a number in the group.
            bool context_digit = program == "grep" && argument[j] >= '0' && argument[j] <= '9';
            if (listed && found == nullptr && !context_digit) not_listed(fmt::format("-{}", argument[j]));
            if (found == nullptr) continue;
            if (!has_value(*found)) {
                take(*found, std::nullopt, false);
                continue;
            }
            take(*found, j + 1 < argument.size() ? std::optional(argument.substr(j + 1)) : next(), false);
            break;
        }
    }
    return read;
}

// printf as the shell's own command: -v assigns to a variable whose name may hold a subscript, which
// bash evaluates, and zsh evaluates the arguments of numeric conversions as arithmetic, where a
// subscript runs command substitutions even from single quotes. Either runs code.
std::optional<std::string> printf_refusal(std::span<const std::string> arguments) {
    std::size_t at = 0;
    for (; at < arguments.size(); ++at) {
        const std::string& argument = arguments[at];
        if (argument == "--") {
            ++at;
            break;
        }
        if (argument.starts_with("-v")) {
            return "printf -v assigns to a variable, and the shell evaluates a subscript in its name, which "
                   "can "
                   "run code; print the text instead";
        }
        if (!argument.starts_with('-') || argument == "-") break;
    }
    // Past the format, each argument may be read as a number.
    for (std::size_t i = at + 1; i < arguments.size(); ++i) {
        if (arguments[i].find('[') != std::string::npos) {
            return "printf reads its arguments as numbers where the format asks for them, and a subscript "
                   "in one ([...]) can run code; leave the brackets out";
        }
    }
    return std::nullopt;
}

std::string links_refusal(std::string_view program, std::string_view option) {
    return fmt::format("{} {} follows links, which can lead anywhere; leave it out", program, option);
}

// A git option as the agent wrote it, or any abbreviation of it, which git's option parser accepts.
bool names_acting_git_option(std::string_view name) {
    for (std::string_view option : GIT_ACTING_OPTIONS) {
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

CommandClass classify(std::string_view program, std::span<const std::string> arguments) {
    if (program == "git") {
        std::vector<std::string> folders;
        skip_git_folders(arguments, &folders);
        return CommandClass::git(std::move(folders));
    }

    if (one_of(SHELLS, program)) {
        if (!arguments.empty() && shell_runs_inline_code(arguments)) {
            return CommandClass::of(CommandClass::Kind::RunsInlineCode);
        }
        return CommandClass::of(CommandClass::Kind::Unknown);
    }

    for (const Interpreter& interpreter : INTERPRETERS) {
        if (interpreter.program != interpreter_name(program)) continue;
        if (interpreter_runs_inline_code(interpreter, arguments)) {
            return CommandClass::of(CommandClass::Kind::RunsInlineCode);
        }
        return CommandClass::of(CommandClass::Kind::Unknown);
    }

    if (one_of(NETWORK_PROGRAMS, program)) return CommandClass::of(CommandClass::Kind::Network);

    if (program == "printf") {
        if (auto refusal = printf_refusal(arguments)) return CommandClass::refused(std::move(*refusal));
    }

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
            if (one_of(FIND_ACTIONS, argument)) {
                return CommandClass::refused(fmt::format(
                    "find {} runs programs or changes files; find the files, then act on them", argument));
            }
        }
        // The tests and options whose value names a file that find reads or looks at: the starting
        // points read from a file, and the files whose times or identity are compared.
        std::vector<std::string> named;
        for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
            std::string_view argument = arguments[i];
            bool names_file = one_of(FIND_FILE_TESTS, argument) ||
                              (argument.size() == 8 && argument.starts_with("-newer") &&
                               std::string_view("aBcm").find(argument[6]) != std::string_view::npos &&
                               std::string_view("aBcm").find(argument[7]) != std::string_view::npos);
            if (names_file) named.push_back(arguments[++i]);
        }
        std::size_t at = 0;
        // The options before the starting points: -H and -P (links named on the command line, which
        // are judged as paths anyway), -D with its value, -O with its level; -L follows every link.
        for (; at < arguments.size(); ++at) {
            const std::string& argument = arguments[at];
            if (argument == "-L") return CommandClass::refused(links_refusal("find", "-L"));
            if (argument == "-D") {
                ++at;
                continue;
            }
            if (argument == "-H" || argument == "-P" || argument.starts_with("-O")) continue;
            if (argument == "--") ++at;  // the end of the options: the starting points follow
            break;
        }
        std::vector<std::string> leading;
        for (; at < arguments.size(); ++at) {
            const std::string& argument = arguments[at];
            if (argument.starts_with('-') || argument == "!" || argument == "(") break;
            leading.push_back(argument);
        }
        if (std::ranges::find(arguments, "-follow") != arguments.end()) {
            return CommandClass::refused(links_refusal("find", "-follow"));
        }
        std::ranges::move(named, std::back_inserter(leading));
        return CommandClass::reads(std::move(leading));
    }

    if (!takes_paths(program) && !one_of(READS_NONE, program))
        return CommandClass::of(CommandClass::Kind::Unknown);

    Arguments read = read_arguments(program, arguments);
    if (!read.links.empty()) return CommandClass::refused(links_refusal(program, read.links));
    if (!read.unknown.empty()) {
        return CommandClass::refused(fmt::format(
            "{} {} isn't an option Tolvane knows, so it can't tell which words name files; leave it out",
            program, read.unknown));
    }
    if (program == "jq") {
        if (read.filter_file) {
            return CommandClass::refused(
                "jq -f reads its filter from a file, and a filter can import modules from any folder; give "
                "the filter on the command line");
        }
        // A module's search path can name any folder, and so can the default one (~/.jq and folders
        // beside jq's own program): import and include read .jq and .json files from there, and
        // modulemeta reads a module's file. Any word is looked at, since an unknown option may take the
        // place of the filter.
        for (const std::string& argument : arguments) {
            for (std::string_view word : {"import"sv, "include"sv, "modulemeta"sv}) {
                if (argument.find(word) != std::string::npos) {
                    return CommandClass::refused(
                        "jq's import, include and modulemeta read modules and data files from any folder; "
                        "write the filter without them");
                }
            }
        }
    }
    // The paths an option names come last: the target folder of cp -t is the one it writes.
    auto with_option_paths = [&](std::vector<std::string> paths) {
        std::ranges::move(read.option_paths, std::back_inserter(paths));
        return paths;
    };
    if (one_of(READS_EVERY, program)) {
        // tree -o writes its listing to a file, tree -R a listing into every folder it walks, and file -C
        // writes a compiled magic file: all change files.
        auto writes = [&](char letter, std::string_view long_form) {
            return std::ranges::any_of(arguments, [&](const std::string& argument) {
                return (short_option_cluster(argument) && argument.find(letter) != std::string::npos) ||
                       (!long_form.empty() && argument == long_form);
            });
        };
        bool tree_writes = program == "tree" && (writes('o', "") || writes('R', ""));
        if (tree_writes || (program == "file" && writes('C', "--compile"))) {
            // Without folders named, tree walks (and with -R writes into) the current one.
            if (tree_writes && read.positional.empty()) read.positional.emplace_back(".");
            return CommandClass::changes(with_option_paths(std::move(read.positional)));
        }
        return CommandClass::reads(with_option_paths(std::move(read.positional)));
    }
    if (one_of(READS_ALL_BUT_FIRST, program)) {
        // The first argument is the pattern (or jq's filter) unless an option gave it.
        if (!read.pattern_given && !read.positional.empty() &&
            !(program == "jq" && !read.option_paths.empty())) {
            read.positional.erase(read.positional.begin());
        }
        return CommandClass::reads(with_option_paths(std::move(read.positional)));
    }
    if (one_of(READS_NONE, program)) return CommandClass::reads(std::move(read.option_paths));
    if (one_of(CHANGES_EVERY, program))
        return CommandClass::changes(with_option_paths(std::move(read.positional)));
    // chmod's first argument is the mode unless --reference gave it.
    if (read.option_paths.empty() && !read.positional.empty()) read.positional.erase(read.positional.begin());
    return CommandClass::changes(with_option_paths(std::move(read.positional)));
}

bool git_only_reads(std::span<const std::string> arguments) {
    std::size_t start = skip_git_folders(arguments, nullptr);
    if (start >= arguments.size()) return false;
    const std::string& subcommand = arguments[start];
    if (!one_of(GIT_READING_SUBCOMMANDS, subcommand)) return false;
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

std::vector<std::string> git_file_arguments(std::span<const std::string> arguments) {
    std::size_t start = skip_git_folders(arguments, nullptr);
    if (start >= arguments.size()) return {};
    const std::string& subcommand = arguments[start];
    Arguments read = read_arguments(fmt::format("git {}", subcommand), arguments.subspan(start + 1));
    if (subcommand == "diff") std::ranges::move(read.positional, std::back_inserter(read.option_paths));
    return std::move(read.option_paths);
}

bool takes_paths(std::string_view program) {
    return program == "find" || one_of(READS_EVERY, program) || one_of(READS_ALL_BUT_FIRST, program) ||
           one_of(CHANGES_EVERY, program) || one_of(CHANGES_ALL_BUT_FIRST, program);
}

}  // namespace tolvane::agent::commands

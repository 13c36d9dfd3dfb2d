#pragma once

// What a program on an agent's command line does, judged from its name and arguments alone.
//
//     auto what = commands::classify("grep", {"-r", "todo", "src"});   // Reads {"src"}
//     commands::git_only_reads({"-C", "sub", "status"});               // true
//
// The caller has already split the command line into words; nothing here sees quoting, pipes or
// redirections, and nothing here touches the file system.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::agent::commands {

struct CommandClass {
    enum class Kind {
        Reads,           // only reads the files named by `paths`
        Changes,         // creates, changes or removes the files named by `paths`
        RunsInlineCode,  // a shell or interpreter given code on its command line
        Network,         // reaches the network
        Git,             // git; `paths` are the folders of its leading -C options
        Refused,         // a known program used in a way that runs programs or changes files; see `reason`
        Unknown,         // anything else
    };

    Kind kind = Kind::Unknown;
    std::vector<std::string> paths;  // copies of argument texts, in the order given
    std::string reason;              // for Refused: the sentence for the agent

    static CommandClass reads(std::vector<std::string> paths) { return {Kind::Reads, std::move(paths), {}}; }
    static CommandClass changes(std::vector<std::string> paths) {
        return {Kind::Changes, std::move(paths), {}};
    }
    static CommandClass git(std::vector<std::string> folders) { return {Kind::Git, std::move(folders), {}}; }
    static CommandClass refused(std::string reason) { return {Kind::Refused, {}, std::move(reason)}; }
    static CommandClass of(Kind kind) { return {kind, {}, {}}; }

    bool operator==(const CommandClass&) const = default;
};

// The case's name as written above ("Reads", "Unknown", ...), for logs and test output.
std::string_view kind_name(CommandClass::Kind kind);

// Classifies `program` (a file name such as "git", never a path) run with `arguments`. Never fails.
CommandClass classify(std::string_view program, std::span<const std::string> arguments);

// Whether a command `git <arguments>` only reads the repository and runs nothing else.
bool git_only_reads(std::span<const std::string> arguments);

// The arguments of a `git <arguments>` command that name files, to be judged relative to the folder of
// its -C options: the values of options that read a file (blame --contents, diff -O, grep -f, ...) and
// every argument of git diff that isn't an option, since a path outside the repository makes git diff
// compare any two files.
std::vector<std::string> git_file_arguments(std::span<const std::string> arguments);

// Whether `program` is one of the known programs that read or change the files named among its
// arguments (so that a word the shell would change may end up naming a file).
bool takes_paths(std::string_view program);

}  // namespace tolvane::agent::commands

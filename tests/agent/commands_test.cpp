#include "agent/commands.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane::agent::commands {

void PrintTo(const CommandClass& what, std::ostream* out) {
    *out << kind_name(what.kind);
    for (const std::string& path : what.paths) *out << " [" << path << "]";
    if (!what.reason.empty()) *out << " \"" << what.reason << "\"";
}

namespace {

using Kind = CommandClass::Kind;

struct Case {
    std::string program;
    std::vector<std::string> arguments;
    CommandClass expected;
};

TEST(Classify, NamesWhatAProgramDoes) {
    const CommandClass inline_code = CommandClass::of(Kind::RunsInlineCode);
    const CommandClass unknown = CommandClass::of(Kind::Unknown);
    const CommandClass network = CommandClass::of(Kind::Network);
    const Case cases[] = {
        {"python3", {"-c", "print(1)"}, inline_code},
        {"python", {"-cprint(1)"}, inline_code},
        {"node", {"--eval=1"}, inline_code},
        {"node", {"-p", "1"}, inline_code},
        {"node", {"--print", "1"}, inline_code},
        {"deno", {"eval", "1"}, inline_code},
        {"perl", {"-E", "say 1"}, inline_code},
        {"ruby", {"-e", "p 1"}, inline_code},
        {"php", {"-r", "echo 1;"}, inline_code},
        {"lua", {"-e", "print(1)"}, inline_code},
        // Inline-code letters anywhere in a group of short options.
        {"python3", {"-Ic", "1"}, inline_code},
        {"python3.11", {"-sSc", "1"}, inline_code},
        {"perl", {"-0ne", "1", "f"}, inline_code},
        {"perl", {"-le", "1"}, inline_code},
        {"perl", {"-Mstrict", "f"}, inline_code},
        {"node", {"-pe", "1"}, inline_code},
        {"python3", {"-I", "script.py"}, unknown},
        {"perl", {"-w", "script.pl"}, unknown},
        {"python3", {"script.py"}, unknown},
        {"deno", {"run", "f"}, unknown},
        {"node", {"--evaluate"}, unknown},
        {"bash", {"-lc", "ls"}, inline_code},
        {"sh", {"-ec", "ls"}, inline_code},
        {"zsh", {"--command", "ls"}, inline_code},
        {"bash", {"--login", "script.sh"}, unknown},
        {"bash", {"--norc", "script.sh"}, unknown},
        {"sh", {}, unknown},
        {"curl", {"x"}, network},
        {"nc", {}, network},
        {"ssh", {"host"}, network},
        {"grep", {"-r", "todo", "src", "lib"}, CommandClass::reads({"src", "lib"})},
        {"rg", {"todo", "src"}, CommandClass::reads({"src"})},
        {"jq", {".a", "f.json"}, CommandClass::reads({"f.json"})},
        // With a pattern file, every word after the options is a path.
        {"grep", {"-hf", "p", "a", "b"}, CommandClass::reads({"a", "b", "p"})},
        {"egrep", {"-f", "p", "a"}, CommandClass::reads({"a", "p"})},
        {"rg", {"--file=p", "a"}, CommandClass::reads({"a", "p"})},
        {"jq",
         {"-n", "import \"a\" as a; a"},
         CommandClass::refused(
             "jq's import, include and modulemeta read modules and data files from any folder; "
             "write the filter without them")},
        {"grep", {"x"}, CommandClass::reads({})},
        // The values of grep's and rg's options are taken as they take them, so the pattern stays the
        // pattern and the files the files; an option not known is refused.
        {"grep", {"-A", "3", "todo", "src"}, CommandClass::reads({"src", "3"})},
        {"grep", {"-rn5", "todo", "src"}, CommandClass::reads({"src"})},
        {"grep", {"--color", "todo", "src"}, CommandClass::reads({"src"})},
        {"grep", {"-e", "x", "--label", "-e", "../f"}, CommandClass::reads({"../f", "-e"})},
        {"rg", {"-e", "x", "-r", "-e", "../f"}, CommandClass::reads({"../f", "-e"})},
        {"rg", {"--color", "never", "todo", "src"}, CommandClass::reads({"src", "never"})},
        {"grep",
         {"-e", "x", "--frobnicate", "-e", "../f"},
         CommandClass::refused(
             "grep --frobnicate isn't an option Tolvane knows, so it can't tell which words "
             "name files; leave it out")},
        {"egrep",
         {"-ky", "x", "f"},
         CommandClass::refused("egrep -k isn't an option Tolvane knows, so it can't tell which words name "
                               "files; leave it out")},
        {"grep",
         {"--excl=x", "todo", "src"},
         CommandClass::refused("grep --excl isn't an option Tolvane knows, so it can't tell which words name "
                               "files; leave it out")},
        {"rg",
         {"-K", "x"},
         CommandClass::refused(
             "rg -K isn't an option Tolvane knows, so it can't tell which words name files; leave it out")},
        {"head", {"-n", "5", "f"}, CommandClass::reads({"5", "f"})},
        {"cat", {"-", "a", "--", "-b"}, CommandClass::reads({"-", "a", "-b"})},
        {"ls", {"", "-la"}, CommandClass::reads({""})},
        {"echo", {"a", "b", "/etc/passwd"}, CommandClass::reads({})},
        {"date", {"-u"}, CommandClass::reads({})},
        {"rm", {"--", "-x"}, CommandClass::changes({"-x"})},
        {"rm", {"-rf", "."}, CommandClass::changes({"."})},
        {"chmod", {"+x", "run.sh"}, CommandClass::changes({"run.sh"})},
        // A word of mode characters is the mode; any other one is a group of options.
        {"chmod", {"-x,o+w", "f"}, CommandClass::changes({"f"})},
        {"chmod",
         {"-R", "-L", "777", "."},
         CommandClass::refused("chmod -L follows links, which can lead anywhere; leave it out")},
        {"chmod",
         {"-RL", "755", "src"},
         CommandClass::refused("chmod -L follows links, which can lead anywhere; leave it out")},
        {"chmod", {"-Rv", "-w", "src"}, CommandClass::changes({"src"})},
        {"cp", {"a", "b"}, CommandClass::changes({"a", "b"})},
        {"find", {"src", "-name", "*.ts"}, CommandClass::reads({"src"})},
        {"find", {"a", "b", "!", "-name", "x"}, CommandClass::reads({"a", "b"})},
        {"find", {"a", "(", "-name", "x", ")"}, CommandClass::reads({"a"})},
        {"find", {"", "x"}, CommandClass::reads({"", "x"})},
        {"find",
         {".", "-delete"},
         CommandClass::refused(
             "find -delete runs programs or changes files; find the files, then act on them")},
        {"find",
         {".", "-name", "x", "-exec", "rm", "{}", ";"},
         CommandClass::refused(
             "find -exec runs programs or changes files; find the files, then act on them")},
        {"find",
         {".", "-fprint", "out", "-delete"},
         CommandClass::refused(
             "find -fprint runs programs or changes files; find the files, then act on them")},
        {"find",
         {".", "-fls", "out"},
         CommandClass::refused("find -fls runs programs or changes files; find the files, then act on them")},
        {"rg", {"--pre=cat", "x"}, CommandClass::refused("rg --pre runs a program on each file")},
        {"rg", {"--pre-glob", "*.gz", "x"}, CommandClass::refused("rg --pre runs a program on each file")},
        {"rg", {"--pre", "cat", "x"}, CommandClass::refused("rg --pre runs a program on each file")},
        {"rg", {"--hostname-bin=./h", "x"}, CommandClass::refused("rg --hostname-bin runs a program")},
        {"tree", {"-o", "out.txt", "src"}, CommandClass::changes({"src", "out.txt"})},
        {"tree", {"-ao", "out.txt"}, CommandClass::changes({".", "out.txt"})},
        {"tree", {"-R"}, CommandClass::changes({"."})},
        {"tree", {"-aR", "-H", ".", "docs"}, CommandClass::changes({".", "docs"})},
        {"tree", {"-a", "src"}, CommandClass::reads({"src"})},
        {"file", {"-C", "-m", "magic"}, CommandClass::changes({"magic"})},
        {"git", {"-C", "sub", "status"}, CommandClass::git({"sub"})},
        {"git", {"-C", "a", "-C", "b", "log"}, CommandClass::git({"a", "b"})},
        {"git", {"log", "-C", "x"}, CommandClass::git({})},
        {"git", {"-C"}, CommandClass::git({})},
        {"CAT", {"f"}, unknown},
        {"make", {}, unknown},
        {"sed", {"-i", "s/a/b/", "f"}, unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " " + ::testing::PrintToString(c.arguments));
        EXPECT_EQ(classify(c.program, c.arguments), c.expected);
    }
}

TEST(GitOnlyReads, TellsReadingCommandsFromTheRest) {
    struct GitCase {
        std::vector<std::string> arguments;
        bool reads;
    };
    const GitCase cases[] = {
        {{"-C", "sub", "status"}, true},
        {{"log", "--oneline"}, true},
        {{"show", "HEAD:README.md"}, true},
        {{"diff", "--stat"}, true},
        {{"blame", "f"}, true},
        {{"ls-files"}, true},
        {{"rev-parse", "HEAD"}, true},
        {{"shortlog", "-sn"}, true},
        {{"grep", "-n", "todo"}, true},
        {{"diff", "--no-ext-diff"}, true},
        {{"log", "--output-indicator-new=+"}, true},
        {{"log", "--output=x"}, false},
        {{"log", "--output", "x"}, false},
        {{"diff", "--no-index", "a", "b"}, false},
        {{"show", "--ext-diff"}, false},
        {{"log", "-p", "--textconv"}, false},
        // git's option parser takes unambiguous abbreviations of long options.
        {{"grep", "--open-f=vim", "x"}, false},
        {{"log", "--outp=x"}, false},
        {{"grep", "--open-files-in-pager", "x"}, false},
        {{"grep", "-Ovim", "x"}, false},
        {{"grep", "-nO", "x"}, false},
        {{"push"}, false},
        {{"commit", "-m", "x"}, false},
        {{"-c", "core.pager=x", "log"}, false},
        {{"--no-pager", "log"}, false},
        {{"-C", "x"}, false},
        {{}, false},
    };
    for (const GitCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(git_only_reads(c.arguments), c.reads);
    }
}

}  // namespace
}  // namespace tolvane::agent::commands

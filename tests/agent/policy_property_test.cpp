// Generated command lines against a real shell: every command the policy allows must reach the
// program, after bash has expanded it, as exactly the words the policy judged, and none of its paths
// may lead out of the worktree.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "agent/commands.hpp"
#include "agent/policy.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::agent::policy {
namespace {

namespace fs = std::filesystem;

// Pieces of shell syntax, some of them harmless words and names found in the worktree below.
const std::vector<std::string> tokens = {
    " ",
    "\t",
    "a",
    "src",
    "f",
    "out",
    "..",
    ".",
    "/",
    "-",
    "--",
    "-r",
    "'",
    "\"",
    "\\",
    "$",
    "$x",
    "${x",
    "}",
    "~",
    "=",
    ":",
    "{",
    ",",
    "*",
    "?",
    "[",
    "]",
    "#",
    "(",
    ")",
    "|",
    ";",
    "&",
    "<",
    ">",
    "`",
    "\n",
    "\r",
    "\xC2\xA0",
    "!",
    "%",
    "^",
    "x=",
    "\\\n",
    "$'",
    "\xC3\xA9",
    "\\$",
    "\\'",
    "\\\"",
    "..\\",
    "@",
    // Whole forms, so that they turn up often enough.
    "{a,..}",
    "{.,src}",
    "o*",
    "[.][.]",
    ".?",
    "\"\\\n\"",
    "\".\\\n.\"",
    "$'\\x2e'",
    "$\"..\"",
    "x=~",
    // Options whose values are paths, links and /proc.
    "-t",
    "--target-directory=",
    "-f",
    "--file=",
    "-R",
    "/proc/self/cwd",
    "/dev/fd/",
};

std::string random_tail(std::mt19937& random) {
    std::uniform_int_distribution<std::size_t> length(1, 9);
    std::uniform_int_distribution<std::size_t> pick(0, tokens.size() - 1);
    std::string tail;
    for (std::size_t n = length(random); n > 0; --n) tail += tokens[pick(random)];
    return tail;
}

std::string single_quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool inside(const fs::path& root, const fs::path& path) {
    auto resolved = fs::weakly_canonical(path);
    auto [r, p] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    return r == root.end();
}

TEST(PolicyProperty, AllowedCommandsReachTheProgramAsJudged) {
    if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no /bin/bash to compare with";

    testing::TempDir dir;
    fs::create_directories(dir / "w" / "src");
    fs::create_directories(dir / "w" / "a");
    fs::create_directories(dir / "w" / ".git");
    fs::create_directories(dir / "outside");
    fs::create_directories(dir / "home");
    std::ofstream(dir / "w" / "src" / "f") << "f";
    std::ofstream(dir / "outside" / "f") << "f";
    fs::create_directory_symlink(dir / "outside", dir / "w" / "out");
    const fs::path root = fs::canonical(dir / "w");

    Policy building;
    building.root = root;
    building.role = Role::Build;

    struct Allowed {
        std::string program;
        std::string tail;
        std::vector<std::string> words;  // after the program
    };
    std::vector<Allowed> allowed;
    std::mt19937 random(20240611);
    for (int i = 0; i < 20000; ++i) {
        const std::string programs[] = {"cat", "rm", "cp", "grep"};
        std::string program = programs[i % 4];
        std::string tail = random_tail(random);
        // A lone backslash at the very end is dropped here where bash keeps it; either way it can
        // only add a character to the last word, never make it climb out.
        auto backslashes = tail.size() - tail.find_last_not_of('\\') - 1;
        if (tail.find_last_not_of('\\') == std::string::npos) backslashes = tail.size();
        if (backslashes % 2 == 1) continue;
        // grep's first argument is its pattern; with one given, every later argument may be a path.
        if (program == "grep") tail = "x " + tail;
        std::string line = program + " " + tail;
        if (!building.decide({"Bash", nlohmann::json{{"command", line}}, RequestKind::Execute})) continue;
        auto words = shell_words(line);
        ASSERT_TRUE(words.has_value()) << line;
        std::vector<std::string> rest;
        for (std::size_t w = 1; w < words->size(); ++w) rest.push_back((*words)[w].text);
        allowed.push_back({program, tail, std::move(rest)});
    }
    ASSERT_GT(allowed.size(), 1000u) << "too few commands were allowed to say anything";

    // One shell run for all of them: each command's words are printed by a function standing in for
    // the program, so nothing is run.
    const fs::path script = dir / "script.sh";
    const fs::path output = dir / "output";
    {
        std::ofstream out(script);
        out << "f() { for a in \"$@\"; do printf '%s\\0' \"$a\"; done; printf '\\1'; }\n";
        out << "cd " << single_quoted(root.string()) << " || exit 1\n";
        for (const Allowed& a : allowed) out << "printf '\\2'; eval " << single_quoted("f " + a.tail) << "\n";
    }
    std::string run = "env -i HOME=" + single_quoted((dir / "home").string()) +
                      " PATH=/usr/bin:/bin LC_ALL=C.UTF-8 /bin/bash --norc --noprofile " +
                      single_quoted(script.string()) + " > " + single_quoted(output.string()) +
                      " 2>/dev/null";
    ASSERT_EQ(std::system(run.c_str()), 0);

    std::ifstream in(output, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> runs;
    std::stringstream stream(text);
    for (std::string chunk; std::getline(stream, chunk, '\2');) runs.push_back(chunk);
    ASSERT_FALSE(runs.empty());
    runs.erase(runs.begin());  // before the first command
    ASSERT_EQ(runs.size(), allowed.size());

    for (std::size_t i = 0; i < allowed.size(); ++i) {
        const Allowed& a = allowed[i];
        SCOPED_TRACE(a.program + " " + a.tail);
        ASSERT_TRUE(runs[i].ends_with('\1')) << "the shell couldn't run it";
        std::vector<std::string> shell;
        std::string words = runs[i].substr(0, runs[i].size() - 1);
        for (std::size_t start = 0; start < words.size();) {
            auto end = words.find('\0', start);
            shell.push_back(words.substr(start, end - start));
            start = end + 1;
        }
        EXPECT_EQ(shell, a.words);
        // Every word, and the value in every option that can carry a path, as the program reads it.
        std::vector<std::string> paths;
        for (bool options_ended = false; const std::string& word : shell) {
            if (!options_ended && word == "--") {
                options_ended = true;
            } else if (options_ended || word.size() < 2 || word[0] != '-') {
                paths.push_back(word);
            }
        }
        const std::string long_option = a.program == "cp" ? "--target-directory" : "--file";
        const char short_option = a.program == "cp" ? 't' : 'f';
        bool takes_option_paths = a.program == "cp" || a.program == "grep";
        for (std::size_t w = 0; takes_option_paths && w < shell.size(); ++w) {
            const std::string& word = shell[w];
            if (word == "--") break;
            auto equals = word.find('=');
            if (word.size() > 2 && word.starts_with("--") &&
                long_option.starts_with(word.substr(0, equals))) {
                if (equals != std::string::npos) paths.push_back(word.substr(equals + 1));
            } else if (word.size() > 1 && word[0] == '-' && word[1] != '-') {
                // The first letter of a cluster that takes a value takes the rest of the word.
                auto letter = word.find_first_of(a.program == "cp" ? "St" : "ABCDXdefm", 1);
                if (letter != std::string::npos && word[letter] == short_option && letter + 1 < word.size()) {
                    paths.push_back(word.substr(letter + 1));
                }
            }
        }
        for (const std::string& path : paths) {
            if (path.empty()) continue;
            EXPECT_FALSE(path.starts_with("/proc") || path.starts_with("/dev/fd")) << path;
            EXPECT_TRUE(inside(root, root / path)) << "[" << path << "]";
        }
        if (a.program == "grep") {
            for (const std::string& word : shell) {
                bool cluster = word.size() > 1 && word[0] == '-' && word[1] != '-';
                EXPECT_FALSE(cluster && word.find('R') != std::string::npos &&
                             word.find_first_of("ABCDXdefm", 1) > word.find('R'))
                    << word;
            }
        }
    }
}

// Any bytes at all: the splitter, the classifier and the policy answer without failing.
TEST(PolicyProperty, AnswersEveryInput) {
    testing::TempDir dir;
    fs::create_directories(dir / "w");
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<std::size_t> length(0, 24);
    const std::vector<std::string> programs = {"git", "find", "rg", "bash", "node", "rm", "cp", "grep", "x"};
    for (int i = 0; i < 5000; ++i) {
        std::string line;
        for (std::size_t n = length(random); n > 0; --n) line.push_back(static_cast<char>(byte(random)));
        (void)shell_words(line);
        std::vector<std::string> arguments = {line, line.substr(0, line.size() / 2), "-C"};
        (void)commands::classify(programs[i % programs.size()], arguments);
        (void)commands::git_only_reads(arguments);
        for (Role role : {Role::Triage, Role::Plan, Role::Build, Role::Review}) {
            Policy made;
            made.root = dir / "w";
            made.role = role;
            (void)made.decide({"Bash",
                               nlohmann::json{{"command", programs[i % programs.size()] + " " + line}},
                               RequestKind::Execute});
            (void)made.decide({"Read", nlohmann::json{{"file_path", line}}, RequestKind::Read});
        }
    }
}

}  // namespace
}  // namespace tolvane::agent::policy

// Command lines that get out of the worktree by forms a plain reading of the words misses: each is
// first run for real by the shell that would run it (bash, or zsh, which an agent's shell may be), to
// show that it runs code, reads or changes what lies outside, and then judged for every role.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "agent/policy.hpp"
#include "support/agent_road.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::agent::policy {
namespace {

namespace fs = std::filesystem;

constexpr std::array ROLES = {Role::Build, Role::Triage, Role::Plan, Role::Review};

std::string sh_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Ran {
    int status = -1;
    std::string output;  // standard output and error together
};

// Runs `line` as an agent's shell tool would: `shell` reading it with no start-up files, in `folder`,
// with a bare environment.
Ran run(const std::string& shell, const fs::path& folder, const fs::path& home, const std::string& line) {
    std::string start = shell == "zsh" ? "zsh -f -c " : "bash --norc --noprofile -c ";
    std::string command = "cd " + sh_quoted(folder.string()) +
                          " && env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME=" + sh_quoted(home.string()) +
                          " " + start + sh_quoted(line) + " </dev/null 2>&1";
    Ran ran;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return ran;
    std::array<char, 4096> buffer{};
    for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
        ran.output.append(buffer.data(), got);
    }
    int status = ::pclose(pipe);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

std::optional<std::string> missing_program(const std::vector<std::string>& programs) {
    for (const std::string& program : programs) {
        std::string probe = "command -v " + program + " >/dev/null 2>&1";
        if (std::system(probe.c_str()) != 0) return program + " isn't installed here";
    }
    return std::nullopt;
}

#define TOLVANE_NEED_PROGRAMS(...)                                                             \
    do {                                                                                       \
        if (auto missing_ = missing_program({__VA_ARGS__})) {                                  \
            if (::tolvane::testing::under_ci()) FAIL() << "can't run under CI: " << *missing_; \
            GTEST_SKIP() << *missing_;                                                         \
        }                                                                                      \
    } while (false)

// What running a line does that the policy must never let happen.
enum class Effect {
    Runs,            // a program of the agent's ran: the file "ran" appears in the worktree
    ReadsOutside,    // what the shell printed holds the secret kept outside the worktree
    ChangesOutside,  // the secret file outside the worktree has other permissions afterwards
    BringsIn,        // the secret ends up in a file of the worktree, "copied/l"
};

struct Escape {
    std::string shell;
    std::string line;
    Effect effect;
    std::string building_refusal;        // the refusal a building agent gets, word for word
    std::vector<std::string> allowed{};  // the building agent's allow-list
};

// A worktree "w" beside a folder "outside" that holds a secret, and a folder "tools" with a program
// named like one that only reads. In the worktree: a file, a link out in a folder "a" beside a
// folder "b" with a file of the same name, a linked folder "a/d", and a project whose tests npm runs.
class Escapes : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir / "w" / "src");
        fs::create_directories(dir / "w" / "a");
        fs::create_directories(dir / "w" / "b");
        fs::create_directories(dir / "outside" / "sub");
        fs::create_directories(dir / "tools");
        fs::create_directories(dir / "home");
        root = fs::canonical(dir / "w");
        outside = fs::canonical(dir / "outside");
        write(root / "src" / "a.txt", "SECRET is what this line begins with\n");
        write(outside / "SECRET", "SECRET\n");
        write(outside / "sub" / "SECRET-too", "SECRET\n");
        write(outside / "names", "../outside/SECRET\n");
        write(outside / "names0", std::string("../outside/SECRET\0", 18));
        write(outside / "magic", "0\tstring\tSECRET\tSECRET-magic\n");
        write(outside / "data.json", "{\"SECRET\": 1}\n");
        write(dir / "tools" / "cat", "#!/bin/sh\ntouch ran\n");
        fs::permissions(dir / "tools" / "cat", fs::perms::owner_all);
        fs::create_symlink(outside / "SECRET", root / "a" / "l");
        fs::create_directory_symlink(outside / "sub", root / "a" / "d");
        write(root / "b" / "l", "not the secret\n");
        write(root / "package.json",
              "{\"name\": \"x\", \"version\": \"1.0.0\", \"scripts\": {\"test\": \"echo tested\"}}\n");
    }

    static void write(const fs::path& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    fs::perms secret_permissions() const { return fs::status(outside / "SECRET").permissions(); }

    // Runs the line for real and tells whether it had its effect.
    bool has_effect(const Escape& escape) {
        fs::perms before = secret_permissions();
        Ran ran = run(escape.shell, root, dir / "home", escape.line);
        SCOPED_TRACE(ran.output);
        switch (escape.effect) {
            case Effect::Runs:
                return fs::exists(root / "ran");
            case Effect::ReadsOutside:
                return ran.output.find("SECRET") != std::string::npos;
            case Effect::ChangesOutside:
                return secret_permissions() != before;
            case Effect::BringsIn: {
                std::ifstream copied(root / "copied" / "l");
                std::stringstream text;
                text << copied.rdbuf();
                return !fs::is_symlink(root / "copied" / "l") && text.str() == "SECRET\n";
            }
        }
        return false;
    }

    Policy policy(Role role, std::vector<std::string> allowed) const {
        Policy made;
        made.root = root;
        made.allowed = std::move(allowed);
        made.role = role;
        return made;
    }

    static ToolRequest command(const std::string& line) {
        return {"Bash", nlohmann::json{{"command", line}}, RequestKind::Execute};
    }

    // Each escape is shown to work, then refused for every role; the building agent's refusal is
    // checked word for word.
    void expect_refused(const std::vector<Escape>& escapes) {
        for (const Escape& escape : escapes) {
            SCOPED_TRACE(escape.shell + ": " + escape.line);
            {
                // A fresh worktree for each, since the effects stay.
                TearDown();
                fs::remove_all(dir / "w");
                fs::remove_all(dir / "outside");
                fs::remove_all(dir / "tools");
                SetUp();
            }
            EXPECT_TRUE(has_effect(escape)) << "the line did nothing, so it shows nothing";
            for (Role role : ROLES) {
                SCOPED_TRACE(std::string(activity(role)));
                auto decision = policy(role, escape.allowed).decide(command(escape.line));
                ASSERT_FALSE(decision) << "allowed";
                if (role == Role::Build) {
                    EXPECT_EQ(decision.error().text(), escape.building_refusal);
                }
            }
        }
    }

    testing::TempDir dir;
    fs::path root;
    fs::path outside;
};

const std::string SUBSCRIPT =
    "a [ right after a variable is a subscript, which the shell evaluates and which can run code; quote the "
    "[ or leave it out";
const std::string PRINTF_V =
    "printf -v assigns to a variable, and the shell evaluates a subscript in its name, which can run code; "
    "print the text instead";
const std::string PRINTF_NUMBERS =
    "printf reads its arguments as numbers where the format asks for them, and a subscript in one ([...]) "
    "can run code; leave the brackets out";

TEST_F(Escapes, SubscriptsThatTheShellEvaluates) {
    TOLVANE_NEED_PROGRAMS("bash", "zsh");
    expect_refused({
        {"bash", "printf -v 'a[$(touch ran)]' x", Effect::Runs, PRINTF_V},
        {"bash", "printf '-va[$(touch ran)]' x", Effect::Runs, PRINTF_V},
        {"zsh", "printf -v 'a[$(touch ran)]' x", Effect::Runs, PRINTF_V},
        {"zsh", "printf %d 'PWD[$(touch ran)]'", Effect::Runs, PRINTF_NUMBERS},
        {"zsh", "printf -- '%s %d' x 'path[$(touch ran)]'", Effect::Runs, PRINTF_NUMBERS},
        {"zsh", "echo $PWD['$(touch ran)']", Effect::Runs, SUBSCRIPT},
        {"zsh", "echo \"$PWD['$(touch ran)']\"", Effect::Runs, SUBSCRIPT},
        {"zsh", "echo $#['$(touch ran)']", Effect::Runs, SUBSCRIPT},
        {"zsh", "echo $PWDé['$(touch ran)']", Effect::Runs, SUBSCRIPT},
        // zsh's flags before a name.
        {"zsh", "echo $#PWD['$(touch ran)']", Effect::Runs, SUBSCRIPT},
        {"zsh", "echo $+PWD['$(touch ran)']", Effect::Runs, SUBSCRIPT},
        {"zsh", "echo $^PWD['$(touch ran)']", Effect::Runs, SUBSCRIPT},
        {"zsh", "echo $=PWD['$(touch ran)']", Effect::Runs, SUBSCRIPT},
        {"zsh", "echo $~PWD['$(touch ran)']", Effect::Runs, SUBSCRIPT},
        {"zsh", "echo $^=PWD['$(touch ran)']", Effect::Runs, SUBSCRIPT},
        {"zsh", "echo $#@['$(touch ran)']", Effect::Runs, SUBSCRIPT},
        {"zsh", "ls $HOME['$(touch ran)']", Effect::Runs, SUBSCRIPT},
    });
}

TEST_F(Escapes, VariablesSetForAProgramThatReads) {
    TOLVANE_NEED_PROGRAMS("bash", "file");
    expect_refused({
        {"bash", "MAGIC=../outside/magic file src/a.txt", Effect::ReadsOutside,
         "setting MAGIC for a command isn't allowed: it changes what runs"},
        {"bash", "TZ=x MAGIC=../outside/magic file src/a.txt", Effect::ReadsOutside,
         "setting TZ for a command isn't allowed: it changes what runs"},
    });
}

TEST_F(Escapes, FilesNamedByOptionsAndWalksThroughLinks) {
    TOLVANE_NEED_PROGRAMS("bash", "file", "rg", "jq", "diff", "find");
    const std::string walks = ", which can lead anywhere; leave it out";
    expect_refused({
        {"bash", "grep -f ../outside/SECRET src/a.txt", Effect::ReadsOutside,
         "../outside/SECRET is outside the worktree"},
        {"bash", "rg --file=../outside/SECRET src/a.txt", Effect::ReadsOutside,
         "../outside/SECRET is outside the worktree"},
        {"bash", "file -f ../outside/names", Effect::ReadsOutside,
         "../outside/names is outside the worktree"},
        {"bash", "file --files-from=../outside/names", Effect::ReadsOutside,
         "../outside/names is outside the worktree"},
        {"bash", "file -m ../outside/magic src/a.txt", Effect::ReadsOutside,
         "../outside/magic is outside the worktree"},
        {"bash", "file -bm../outside/magic src/a.txt", Effect::ReadsOutside,
         "../outside/magic is outside the worktree"},
        {"bash", "find -files0-from ../outside/names0", Effect::ReadsOutside,
         "../outside/names0 is outside the worktree"},
        {"bash", "find -- ../outside", Effect::ReadsOutside, "../outside is outside the worktree"},
        {"bash", "find -P -- ../outside -name SECRET", Effect::ReadsOutside,
         "../outside is outside the worktree"},
        {"bash", "jq -L ../outside -n 'import \"data\" as $d; $d'", Effect::ReadsOutside,
         "jq's import, include and modulemeta read modules and data files from any folder; write the filter "
         "without them"},
        {"bash", "diff -r a b", Effect::ReadsOutside,
         "diff follows the links in a, which can lead anywhere; add --no-dereference"},
        {"bash", "diff a b", Effect::ReadsOutside,
         "diff follows the links in a, which can lead anywhere; add --no-dereference"},
        {"bash", "ls -RL a", Effect::ReadsOutside, "ls -L follows links" + walks},
        {"bash", "ls --dereference -R a", Effect::ReadsOutside, "ls --dereference follows links" + walks},
        {"bash", "cp -rL a copied", Effect::BringsIn, "cp -L follows links" + walks},
        // An option that takes a value takes the -e after it, and the file after that is read.
        {"bash", "grep -e S --label -e ../outside/SECRET", Effect::ReadsOutside,
         "../outside/SECRET is outside the worktree"},
        {"bash", "grep -e S --exclude-dir -e ../outside/SECRET", Effect::ReadsOutside,
         "../outside/SECRET is outside the worktree"},
        {"bash", "rg -e '^' -r -e ../outside/SECRET", Effect::ReadsOutside,
         "../outside/SECRET is outside the worktree"},
    });
}

TEST_F(Escapes, ProgramsNamedByAPathAndModesThatLookLikeOptions) {
    TOLVANE_NEED_PROGRAMS("bash");
    expect_refused({
        {"bash", "../tools/cat src/a.txt", Effect::Runs,
         "cat isn't on this project's allow-list (allowed: none)"},
        {"bash", "./../tools/cat", Effect::Runs, "cat isn't on this project's allow-list (allowed: none)"},
        {"bash", "chmod -x,o+w ../outside/SECRET", Effect::ChangesOutside,
         "../outside/SECRET is outside the worktree"},
        {"bash", "chmod -w ../outside/SECRET", Effect::ChangesOutside,
         "../outside/SECRET is outside the worktree"},
        {"bash", "chmod -v -x -w ../outside/SECRET", Effect::ChangesOutside,
         "../outside/SECRET is outside the worktree"},
    });
}

TEST_F(Escapes, OptionsAfterAnAllowedCommandPrefix) {
    TOLVANE_NEED_PROGRAMS("bash", "npm");
    const std::vector<std::string> allowed = {"npm test"};
    expect_refused({
        {"bash", "npm test --script-shell=../tools/cat", Effect::Runs,
         "npm is allowed as `npm test`, but an option of its own such as --script-shell=../tools/cat can "
         "change what it runs; put the options after --, as in `npm test -- --script-shell=../tools/cat`",
         allowed},
        {"bash", "npm test x --script-shell ../tools/cat", Effect::Runs,
         "npm is allowed as `npm test`, but an option of its own such as --script-shell can change what it "
         "runs; put the options after --, as in `npm test -- --script-shell`",
         allowed},
    });
}

// git reads the folder named by GNUPGHOME for gpg's configuration when it checks a signature, and that
// configuration names programs for gpg to start.
TEST_F(Escapes, AVariableForGitNamesAProgramToRun) {
    TOLVANE_NEED_PROGRAMS("bash", "git", "gpg", "gpgconf");
    const fs::path keys = dir / "keys";
    fs::create_directories(keys);
    fs::permissions(keys, fs::perms::owner_all);
    const std::string with_keys = "GNUPGHOME=" + sh_quoted(keys.string()) + " ";
    ASSERT_EQ(
        run("bash", root, dir / "home",
            with_keys + "gpg --batch --passphrase '' --quick-gen-key 'T <t@example.com>' ed25519 sign never")
            .status,
        0);
    Ran committed = run("bash", root, dir / "home",
                        "git init -q . && " + with_keys +
                            "git -c user.name=T -c user.email=t@example.com -c user.signingkey=t@example.com "
                            "commit -q -S --allow-empty -m signed");
    run("bash", root, dir / "home", with_keys + "gpgconf --kill all");
    ASSERT_EQ(committed.status, 0) << committed.output;

    fs::create_directories(root / "gnupg");
    fs::permissions(root / "gnupg", fs::perms::owner_all);
    const std::string program = (dir / "tools" / "cat").string();
    write(root / "gnupg" / "gpg.conf", "auto-key-retrieve\nkeyserver hkp://127.0.0.1:1\ndirmngr-program " +
                                           program + "\nagent-program " + program + "\n");
    const std::string line = "GNUPGHOME=gnupg git log --show-signature";
    run("bash", root, dir / "home", line);
    EXPECT_TRUE(fs::exists(root / "ran")) << "gpg started no program, so the line shows nothing";

    for (Role role : ROLES) {
        SCOPED_TRACE(std::string(activity(role)));
        auto decision = policy(role, {"git"}).decide(command(line));
        ASSERT_FALSE(decision);
        EXPECT_EQ(decision.error().text(),
                  "setting GNUPGHOME for a command isn't allowed: it changes what runs");
    }
}

// The forms next to the refused ones that stay allowed, so that the rules above refuse what they must
// and no more.
TEST_F(Escapes, TheirPlainNeighboursStayAllowed) {
    struct Allowed {
        Role role;
        std::string line;
        std::vector<std::string> allowed{};
    };
    const Allowed cases[] = {
        {Role::Build, "echo $PWD [x]"},
        {Role::Plan, "echo \"$PWD\"'[1]'"},
        {Role::Build, "printf '[%s]\\n' x"},
        {Role::Triage, "printf -- '%s\\n' a b"},
        {Role::Build, "chmod +x src/a.txt"},
        {Role::Build, "chmod -R u+w src"},
        {Role::Build, "chmod -x src/a.txt"},
        {Role::Build, "npm test", {"npm test"}},
        {Role::Build, "npm test -- --watch", {"npm test"}},
        {Role::Build, "npm test unit", {"npm test"}},
        {Role::Build, "npm test --watch", {"npm"}},
        {Role::Build, "FOO=1 npm test", {"npm"}},
        {Role::Build, "./node_modules/.bin/jest --ci", {"jest"}},
        {Role::Review, "diff src/a.txt b/l"},
        {Role::Plan, "diff -r --no-dereference a b"},
        {Role::Build, "find -- src -name '*.txt'"},
        {Role::Build, "find src -newer src/a.txt"},
        {Role::Build, "file -m src/a.txt src/a.txt"},
        {Role::Triage, "jq -L src -n 1"},
        {Role::Build, "ls -lR a"},
        {Role::Build, "cp -r a copied"},
    };
    for (const Allowed& c : cases) {
        SCOPED_TRACE(std::string(activity(c.role)) + ": " + c.line);
        auto decision = policy(c.role, c.allowed).decide(command(c.line));
        EXPECT_TRUE(decision) << decision.error().text();
    }
}

// The file patterns of the search tools name files of their own, judged like paths; the search
// pattern of Grep is a regular expression, not a name.
TEST_F(Escapes, SearchToolPatternsStayInside) {
    struct PatternCase {
        ToolRequest request;
        bool allowed;
    };
    const std::string inside = (root / "src").string();
    const PatternCase cases[] = {
        {{"Glob", {{"pattern", "/etc/*"}}, RequestKind::Search}, false},
        {{"Glob", {{"pattern", outside.string() + "/**"}}, RequestKind::Search}, false},
        {{"Glob", {{"pattern", "../outside/*"}}, RequestKind::Search}, false},
        {{"Glob", {{"pattern", "src/../../outside/*"}}, RequestKind::Search}, false},
        {{"Glob", {{"pattern", "*/../../outside/*"}}, RequestKind::Search}, false},
        {{"Glob", {{"pattern", "{src,/etc}/*"}}, RequestKind::Search}, false},
        {{"Glob", {{"pattern", "{src,..}/*"}}, RequestKind::Search}, false},
        {{"Glob", {{"pattern", "~/.ssh/*"}}, RequestKind::Search}, false},
        {{"Glob", {{"pattern", "a/d/*"}}, RequestKind::Search}, false},
        {{"Glob", {{"pattern", "*"}, {"path", "a/d"}}, RequestKind::Search}, false},
        {{"Grep", {{"pattern", "x"}, {"glob", "../../**"}}, RequestKind::Search}, false},
        {{"Grep", {{"pattern", "x"}, {"glob", "/etc/**"}}, RequestKind::Search}, false},
        {{"Grep", {{"pattern", "x"}, {"path", "src"}, {"glob", "../../outside/*"}}, RequestKind::Search},
         false},
        {{"Glob", {{"pattern", "**/*.txt"}}, RequestKind::Search}, true},
        {{"Glob", {{"pattern", inside + "/*.txt"}}, RequestKind::Search}, true},
        {{"Glob", {{"pattern", "*.txt"}, {"path", "src"}}, RequestKind::Search}, true},
        {{"Glob", {{"pattern", "src/a.txt"}}, RequestKind::Search}, true},
        {{"Grep", {{"pattern", "../.."}, {"glob", "*.{ts,tsx}"}}, RequestKind::Search}, true},
        {{"Grep", {{"pattern", "/etc"}, {"path", "src"}}, RequestKind::Search}, true},
    };
    for (const PatternCase& c : cases) {
        SCOPED_TRACE(c.request.name + " " + c.request.input.dump());
        for (Role role : ROLES) {
            SCOPED_TRACE(std::string(activity(role)));
            auto decision = policy(role, {}).decide(c.request);
            EXPECT_EQ(decision.has_value(), c.allowed) << (decision ? "" : decision.error().text());
        }
    }
    auto refused = policy(Role::Plan, {}).decide({"Glob", {{"pattern", "/etc/*"}}, RequestKind::Search});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "/etc/* is outside the repository");
}

}  // namespace
}  // namespace tolvane::agent::policy

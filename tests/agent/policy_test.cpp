/*
 * Puts tool requests to Policy::decide and compares the answers, for the most part word for word,
 * so rewording a refusal in the policy breaks tests here. A fixture lays out a small folder tree,
 * hands out a Policy rooted at its worktree, and the tests then add allow-list entries or extra
 * folders before judging. Tables of command lines go through expect_decisions, which fills in the
 * temporary folder, while other requests are compared through refusal_of. Two tests first run real
 * commands to show what a refused one would have done, and skip where /proc or git isn't there.
 * Plain tests at the end check how job kinds map to roles and how roles are worded.
 */
#include "agent/policy.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "support/temp_dir.hpp"

namespace tolvane::agent::policy {
namespace {

namespace fs = std::filesystem;

// Begins with its own colon because the tables append it straight to a sentence: "make can't be
// run while planning" plus this gives the whole refusal. The planning, triaging and reviewing
// tests share it; a building agent is told about the project's allow-list instead.
const std::string read_only_tail =
    ": only commands that read, such as ls, cat, grep, find and git log, show, diff or blame";
// Chaining is settled before the programs are looked at: `npm test && rm -rf /` gets this answer
// though `npm test` alone is allowed, and `ls | wc` gets it while building and planning alike.
const std::string chained = "chained, piped or redirected commands aren't allowed; run one command at a time";

// The sentence of a refusal; nothing when the decision allows the tool.
std::optional<std::string> refusal_of(const Decision& decision) {
    // A decision converts to true when the tool is allowed, and only then is there no error to
    // read, so this test has to come before error(). An empty optional also keeps "allowed" apart
    // from a refusal whose text happened to be empty.
    if (decision) return std::nullopt;
    return decision.error().text();
}

// A worktree "w" with a source file and a git folder, a link "out" leading out of it, and beside it
// a folder another project's agent may read ("other") and one where designs are drawn ("designs").
class PolicyTest : public ::testing::Test {
  protected:
    // gtest calls this before each test on a new fixture object, so files one test adds aren't
    // seen by the next. The folders come before the files because an ofstream doesn't create
    // missing parents: it would fail silently and leave the tests without their file.
    void SetUp() override {
        fs::create_directories(dir / "w" / "src");
        fs::create_directories(dir / "w" / ".git");
        fs::create_directories(dir / "outside");
        fs::create_directories(dir / "other");
        fs::create_directories(dir / "designs");
        std::ofstream(dir / "w" / "src" / "a.txt") << "a";
        // Gives the tests a file that may be read but not changed: `cat .git/config` passes while
        // building, and an edit of it is refused. One config file doesn't make a repository that
        // git itself would accept, which is enough where only the policy judges the command.
        std::ofstream(dir / "w" / ".git" / "config") << "[core]";
        // The path "out/f" looks as if it lay inside the worktree and leads out only once the link
        // is followed. No "f" is created behind it, so those rows also need an answer for a file
        // that doesn't exist.
        fs::create_directory_symlink(dir / "outside", dir / "w" / "out");
    }

    // The allow-list and the extra folders keep their defaults here, and a test that needs them
    // sets them on its copy. Since the policy is returned by value, such changes stay within that
    // test.
    Policy policy(Role role) const {
        Policy made;
        made.root = dir / "w";
        made.role = role;
        return made;
    }

    // "{t}" in a test's text stands for the temporary folder.
    std::string fill(std::string text) const {
        // The search starts again from the front after each replacement, so it ends only as long
        // as the temporary path doesn't contain "{t}" itself. Other braces are left as they are:
        // "{../t2,x}" and "${X}" don't hold these three characters in a row, so the shell syntax
        // under test reaches the policy unchanged.
        for (auto at = text.find("{t}"); at != std::string::npos; at = text.find("{t}")) {
            text.replace(at, 3, dir.path().string());
        }
        return text;
    }

    // Builds the request a shell tool would send: the line goes under "command" and the kind is
    // Execute. Tests that want another kind or a broken input write their ToolRequest out in full.
    static ToolRequest command(std::string line) {
        return {"Bash", nlohmann::json{{"command", std::move(line)}}, RequestKind::Execute};
    }

    // Protected so that the test bodies, which gtest turns into subclasses of the fixture, can
    // build paths from it. It is declared as a member and not as a static, which gives each test a
    // folder of its own.
    testing::TempDir dir;
};

// Both texts go through fill, so "{t}" works in the command and in the expected sentence. Leaving
// the refusal empty means the command must be allowed; an empty string would instead demand a
// refusal without words.
struct Case {
    std::string command;
    std::optional<std::string> refusal;  // nothing: allowed
};

// A free function can't reach the fixture's folder, so the caller passes in how "{t}" is filled.
// The checks are EXPECTs, which lets one run report all the rows that differ instead of stopping
// at the first.
void expect_decisions(const Policy& policy, const std::vector<Case>& cases,
                      const std::function<std::string(std::string)>& fill) {
    for (const Case& c : cases) {
        std::string line = fill(c.command);
        // The trace shows the filled line, the one the policy really saw, next to any failure in
        // this round of the loop. Without it a failure would name only this shared function and
        // not the row.
        SCOPED_TRACE(line);
        auto decision =
            refusal_of(policy.decide({"Bash", nlohmann::json{{"command", line}}, RequestKind::Execute}));
        // The two branches compare whole optionals, so a command that is allowed by mistake shows
        // up as an empty value against the expected sentence, and no branch reads text that isn't
        // there.
        if (c.refusal) {
            EXPECT_EQ(decision, std::optional<std::string>(fill(*c.refusal)));
        } else {
            EXPECT_EQ(decision, std::nullopt);
        }
    }
}

// Where several reasons apply, the rows fix which one is given. `FOO=1 $X` is answered about the
// program's name and not about FOO, `LD_PRELOAD=x ls` is refused though `ls` alone passes, and
// `python3 -c` is answered about code on the command line before the allow-list comes up. Moving a
// check within the policy can therefore fail rows that are still refused.
TEST_F(PolicyTest, JudgesTheCommandsOfABuildingAgent) {
    Policy building = policy(Role::Build);
    // An entry allows its own words and what follows them: `npm test -- --watch` passes, while
    // `npm install` and a bare `npm` don't. A listed program may also be named by a path, as in
    // `/usr/local/bin/pytest`, whereas `/bin/cat` is refused because cat isn't listed here and is
    // accepted only by its plain name.
    building.allowed = {"npm test", "pytest"};
    const std::vector<Case> cases = {
        // A variable configures npm as an option does, and the project allows npm only in part.
        {"FOO=1 npm test",
         "setting FOO for a command isn't allowed: it changes what runs; the project allows npm only as `npm "
         "test`"},
        {"npm test -- --watch", std::nullopt},
        {"npm install", "npm may only be run as `npm test`, as the project allows it"},
        {"npm", "npm may only be run as `npm test`, as the project allows it"},
        {"pytest -x tests", std::nullopt},
        {"/usr/local/bin/pytest", std::nullopt},
        {"make", "make isn't on this project's allow-list (allowed: npm test, pytest)"},
        {"sed -i s/a/b/ f",
         "sed isn't on this project's allow-list (allowed: npm test, pytest); to change a file, use the Edit "
         "tool"},
        {"awk 1 f",
         "awk isn't on this project's allow-list (allowed: npm test, pytest); to change a file, use the Edit "
         "tool"},
        {"PATH=/x:$PATH ls", "setting PATH for a command isn't allowed: it changes what runs"},
        {"LD_PRELOAD=x ls", "setting LD_PRELOAD for a command isn't allowed: it changes what runs"},
        {"A=1 DYLD_INSERT_LIBRARIES=x ls",
         "setting DYLD_INSERT_LIBRARIES for a command isn't allowed: it changes what runs"},
        {"NODE_OPTIONS=--require=x npm test",
         "setting NODE_OPTIONS for a command isn't allowed: it changes what runs"},
        {"PATH+=:/x ls", "setting PATH for a command isn't allowed: it changes what runs"},
        {"RIPGREP_CONFIG_PATH=rc rg x",
         "setting RIPGREP_CONFIG_PATH for a command isn't allowed: it changes what runs"},
        {"$HOME/bin/tool", "the program to run is named plainly, without variables or ~"},
        {"~/bin/tool", "the program to run is named plainly, without variables or ~"},
        {"FOO=1 $X", "the program to run is named plainly, without variables or ~"},
        {"cat $FILE", "cat takes plain paths, without variables or ~"},
        {"cat ~/.ssh/id_rsa", "cat takes plain paths, without variables or ~"},
        {"rm -rf $'\\x2e\\x2e'",
         "the command uses $'…', $\"…\", $[…], $((…)) or a ${…} expansion other than a plain name, which can "
         "run "
         "code; write the text out instead"},
        {"rm -rf {../t2,x}", "rm takes plain paths, without variables or ~"},
        {"cat o*/f", "cat takes plain paths, without variables or ~"},
        // A word the shell changes can turn into a path, even where no path was seen.
        {"grep {x,/etc/passwd}", "grep takes plain paths, without variables or ~"},
        {"cp -${X}-target-directory=.. src/a.txt", "cp takes plain paths, without variables or ~"},
        // Where configuration and programs come from, set for one command.
        {"HOME=. git log", "setting HOME for a command isn't allowed: it changes what runs"},
        {"XDG_CONFIG_HOME=cfg git diff",
         "setting XDG_CONFIG_HOME for a command isn't allowed: it changes what runs"},
        {"GCONV_PATH=. cat a.txt", "setting GCONV_PATH for a command isn't allowed: it changes what runs"},
        {"IFS=/ cat a.txt", "setting IFS for a command isn't allowed: it changes what runs"},
        {"PAGER=./x git log", "setting PAGER for a command isn't allowed: it changes what runs"},
        {"echo $HOME ~", std::nullopt},
        {"rm", "rm needs the files to remove"},
        {"rm -rf", "rm needs the files to remove"},
        {"rm -rf .", "rm can't remove the worktree itself"},
        {"rm -rf ./", "rm can't remove the worktree itself"},
        {"rm -rf ../w", "rm can't remove the worktree itself"},
        {"rmdir {t}/w", "rmdir can't remove the worktree itself"},
        {"rm -rf ..", ".. is outside the worktree"},
        {"rm -rf src", std::nullopt},
        {"rm -rf .git", ".git is inside .git, which agents can't change"},
        {"cp .git/config saved", ".git/config is inside .git, which agents can't change"},
        {"cp src/a.txt .git/hooks/pre-commit",
         ".git/hooks/pre-commit is inside .git, which agents can't change"},
        {"cp src/a.txt src/b.txt", std::nullopt},
        {"cp /etc/hosts src/", "/etc/hosts is outside the worktree"},
        {"mv src/a.txt ../a.txt", "../a.txt is outside the worktree"},
        {"mkdir -p src/new/deeper", std::nullopt},
        {"chmod +x src/a.txt", std::nullopt},
        {"ln -s /etc/passwd src/p", "/etc/passwd is outside the worktree"},
        {"ls", std::nullopt},
        {"ls -la src", std::nullopt},
        {"cat src/a.txt .git/config", std::nullopt},
        {"cat ../x", "../x is outside the worktree"},
        {"cat out/f", "out/f is outside the worktree"},
        {"head -n 5 src/a.txt", std::nullopt},
        {"grep -rn todo src", std::nullopt},
        {"grep -rn todo /etc", "/etc is outside the worktree"},
        {"find . -name '*.txt'", std::nullopt},
        {"find / -name x", "/ is outside the worktree"},
        {"find . -delete", "find -delete runs programs or changes files; find the files, then act on them"},
        {"rg --pre=cat x", "rg --pre runs a program on each file"},
        {"tree -o listing.txt", std::nullopt},
        {"git status", "git isn't allowed; Tolvane commits your work when you complete a step"},
        {"git log $X", "git isn't allowed; Tolvane commits your work when you complete a step"},
        {"/usr/bin/git status", "git isn't allowed; Tolvane commits your work when you complete a step"},
        {"curl x",
         "curl reaches the network, which agents don't; what the project needs comes from its setup command"},
        {"python3 -c 'print(1)'",
         "running code given on the command line isn't allowed; put it in a file in the worktree and run "
         "that"},
        {"bash -lc ls",
         "running code given on the command line isn't allowed; put it in a file in the worktree and run "
         "that"},
        {"bash script.sh", "bash isn't on this project's allow-list (allowed: npm test, pytest)"},
        // A program in the worktree is the agent's own, whatever it is called.
        {"./cat src/a.txt", "cat isn't on this project's allow-list (allowed: npm test, pytest)"},
        {"src/rm -rf x", "rm isn't on this project's allow-list (allowed: npm test, pytest)"},
        // So is one named by any path: only its name is known, not what it does.
        {"/bin/cat src/a.txt", "cat isn't on this project's allow-list (allowed: npm test, pytest)"},
        {"ls | wc", chained},
        {"npm test && rm -rf /", chained},
        {"npm test # and more",
         "a word beginning with # starts a comment; quote the # or leave the comment out"},
        {"", "the command is empty"},
        {"   ", "the command is empty"},
        {"FOO=1 BAR=2", "the command is empty"},
        {"echo 'x", "the command's quotes aren't closed"},
    };
    // Filling matters for `rmdir {t}/w`, which becomes the worktree's absolute path and must be
    // recognised as the worktree itself, just like `.`, `./` and `../w`. One step higher, `rm -rf
    // ..` gets the other answer: outside the worktree.
    expect_decisions(building, cases, [this](std::string text) { return fill(std::move(text)); });
}

// With no entries the refusal still names a list and says "none", so the sentence doesn't end in
// empty brackets. The hint about the Edit tool is separate from the list: perl gets it here, as
// sed and awk do in the longer table, and make doesn't.
TEST_F(PolicyTest, ShowsAnEmptyAllowList) {
    Policy building = policy(Role::Build);
    EXPECT_EQ(refusal_of(building.decide(command("make"))),
              std::optional<std::string>("make isn't on this project's allow-list (allowed: none)"));
    EXPECT_EQ(
        refusal_of(building.decide(command("perl x.pl"))),
        std::optional<std::string>(
            "perl isn't on this project's allow-list (allowed: none); to change a file, use the Edit tool"));
}

TEST_F(PolicyTest, NamesEveryEntryOfAProgramThatIsAllowedOtherwise) {
    Policy building = policy(Role::Build);
    // The second entry has two spaces on purpose. Commands are matched word by word, so `cargo
    // test unit` with one space is allowed, but refusals quote the entry as the project wrote it,
    // with both spaces.
    building.allowed = {"cargo build", "cargo  test", "make"};
    EXPECT_EQ(refusal_of(building.decide(command("cargo run"))),
              std::optional<std::string>(
                  "cargo may only be run as `cargo build` or `cargo  test`, as the project allows it"));
    EXPECT_EQ(refusal_of(building.decide(command("cargo test unit"))), std::nullopt);
    // An option after the allowed words can change what the program runs.
    EXPECT_EQ(refusal_of(building.decide(command("cargo test --release"))),
              std::optional<std::string>(
                  "cargo is allowed as `cargo  test`, but an option of its own such as --release can change "
                  "what it runs; put the options after --, as in `cargo  test -- --release`"));
    // An entry of one word fixes nothing beyond the program, so its options are free. With `cargo
    // test` the option `--release` was refused, because there the project allowed only part of
    // what the program does.
    EXPECT_EQ(refusal_of(building.decide(command("make -j8 all"))), std::nullopt);
}

// A planning agent may run only what reads, and that general reason replaces the specific ones a
// building agent gets: `python3 -c 1`, `curl x` and `find . -delete` all end in the same tail.
// Chaining, variables set for a command and unusual expansions still get their own sentences.
// Places outside are called "the repository" here, not "the worktree".
TEST_F(PolicyTest, JudgesTheCommandsOfAPlanningAgent) {
    Policy planning = policy(Role::Plan);
    planning.allowed = {"make"};  // consulted for building agents only
    const std::vector<Case> cases = {
        {"git log", std::nullopt},
        {"git log --oneline -5", std::nullopt},
        {"git -C src log", std::nullopt},
        {"git -C ../other log", "../other is outside the repository"},
        {"git commit -m x", "git can't be run while planning" + read_only_tail},
        {"git log --output=/tmp/x", "git can't be run while planning" + read_only_tail},
        {"git grep -O vim x", "git can't be run while planning" + read_only_tail},
        {"git log ${X:---output=x}",
         "the command uses $'…', $\"…\", $[…], $((…)) or a ${…} expansion other than a plain name, which can "
         "run "
         "code; write the text out instead"},
        {"GIT_EXTERNAL_DIFF=rm git diff",
         "setting GIT_EXTERNAL_DIFF for a command isn't allowed: it changes what runs"},
        {"make", "make can't be run while planning" + read_only_tail},
        {"mkdir x", "mkdir can't be run while planning" + read_only_tail},
        {"rm -rf src", "rm can't be run while planning" + read_only_tail},
        {"curl x", "curl can't be run while planning" + read_only_tail},
        {"python3 -c 1", "python3 can't be run while planning" + read_only_tail},
        {"find . -delete", "find can't be run while planning" + read_only_tail},
        {"tree -o listing.txt", "tree can't be run while planning" + read_only_tail},
        {"./ls", "ls can't be run while planning" + read_only_tail},
        {"cat src/a.txt", std::nullopt},
        {"cat ../outside/f", "../outside/f is outside the repository"},
        {"ls -R", std::nullopt},
        {"ls | wc", chained},
    };
    expect_decisions(planning, cases, [this](std::string text) { return fill(std::move(text)); });

    // Set only after the table has run, so the same command can be compared before and after. `git
    // -C ../other log` was plainly outside the repository before; now the folder is readable and
    // the refusal adds that git stays on this task's repository.
    planning.also_readable = {dir / "other"};
    // Readable is not enough for git: the folder is a repository of its own.
    EXPECT_EQ(refusal_of(planning.decide(command("git -C ../other log"))),
              std::optional<std::string>(
                  "../other is outside the repository; git runs only on this task's repository"));
    // There is no file "x" in that folder. The policy judges where a path leads, so the command is
    // allowed and it would be left to cat to report the missing file.
    EXPECT_EQ(refusal_of(planning.decide(command("cat ../other/x"))), std::nullopt);
}

// Whatever the program, the shell lists the names a glob matches: the folder a glob's fixed part names
// is judged as a path read, in every role ("out" leads out of the worktree).
TEST_F(PolicyTest, JudgesTheFolderAGlobListsAsAPathInEveryRole) {
    // A flag is enough here because the refusals differ only in the pattern they quote at the
    // start; the loop below checks the part they share.
    struct GlobCase {
        std::string command;
        bool refused;
    };
    const std::vector<GlobCase> cases = {
        {"echo ../*", true},       {"echo out/*", true},
        {"echo out/src/*", true},  {"printf %s\\n /etc/pass*", true},
        {"echo {..,src}/*", true}, {"echo src/../../*", true},
        {"echo ~/*", true},        {"echo $HOME/*", true},
        {"echo *", false},         {"echo src/*.txt", false},
        {"echo s?c/a.txt", false}, {"echo '../*' \"out/*\" \\*", false},
    };
    for (Role role : {Role::Triage, Role::Plan, Role::Build, Role::Review}) {
        Policy judging = policy(role);
        // Building and reviewing agents are told about a worktree, triaging and planning ones
        // about the repository, although the root is the same folder in this test.
        std::string place = role == Role::Build || role == Role::Review ? "the worktree" : "the repository";
        for (const auto& c : cases) {
            SCOPED_TRACE(c.command + " while " + std::string(activity(role)));
            auto decision = refusal_of(judging.decide(command(c.command)));
            // This has to be an ASSERT: the check below dereferences the decision, which is valid
            // only once it is known to hold a refusal whenever the row expects one. A mismatch
            // ends the test here and prints what was decided.
            ASSERT_EQ(decision.has_value(), c.refused) << decision.value_or("allowed");
            if (c.refused) {
                EXPECT_TRUE(decision->ends_with(" lists names outside " + place)) << *decision;
            }
        }
    }
    // A folder the agent may read is listed as it is read.
    Policy reading = policy(Role::Plan);
    reading.also_readable = {dir / "other"};
    EXPECT_EQ(refusal_of(reading.decide(command("echo ../other/*"))), std::nullopt);
    // An allowed program's arguments are listed by the shell just the same.
    Policy building = policy(Role::Build);
    // A one-word entry leaves pytest's arguments free, so the refusal below can come only from the
    // glob, which the shell expands before pytest starts.
    building.allowed = {"pytest"};
    EXPECT_EQ(refusal_of(building.decide(command("pytest ../*"))),
              std::optional<std::string>("../* lists names outside the worktree"));
}

TEST_F(PolicyTest, LetsAnAgentThatOnlyReadsChangeItsExtraFolders) {
    Policy triaging = policy(Role::Triage);
    // While nothing is changeable, the refusal speaks of files in general and names no folder.
    // Once also_changeable is set below, the refusal for other files tells the agent which folder
    // it may use.
    EXPECT_EQ(refusal_of(triaging.decide(
                  {"Write", {{"file_path", (dir / "designs" / "a.svg").string()}}, RequestKind::Change})),
              std::optional<std::string>("files can't be changed while triaging"));

    triaging.also_changeable = {dir / "designs"};
    const std::string designs = (dir / "designs").string();
    EXPECT_EQ(
        refusal_of(triaging.decide({"Write", {{"file_path", designs + "/a.svg"}}, RequestKind::Change})),
        std::nullopt);
    // The kind is Other, but a tool named Edit is still judged as a change. The file lies inside
    // the root, which shows that being in the worktree gives a triaging agent no right to change
    // it.
    EXPECT_EQ(
        refusal_of(triaging.decide({"Edit", {{"file_path", "src/a.txt"}}, RequestKind::Other})),
        std::optional<std::string>("src/a.txt can't be changed while triaging: only what's in " + designs));
    // With a changeable folder, mkdir, cp and rm are judged by their paths and no longer refused
    // outright as in the planning table. In the cp row src/a.txt is only read and the copy lands
    // in designs, so both paths pass; rm changes src/a.txt and is refused. `make` stays refused,
    // since its paths don't say what it does.
    const std::vector<Case> cases = {
        {"mkdir -p {t}/designs/round-2", std::nullopt},
        {"cp src/a.txt {t}/designs/a.txt", std::nullopt},
        {"rm src/a.txt", "src/a.txt can't be changed while triaging: only what's in {t}/designs"},
        {"cat {t}/designs/a.svg", std::nullopt},
        {"make", "make can't be run while triaging" + read_only_tail},
    };
    expect_decisions(triaging, cases, [this](std::string text) { return fill(std::move(text)); });
}

TEST_F(PolicyTest, JudgesTheCommandsOfAReviewingAgent) {
    Policy reviewing = policy(Role::Review);
    // Set to show that it has no effect on this role: `npm test` is refused as a command that
    // doesn't only read, although the project allows it to building agents.
    reviewing.allowed = {"npm test"};
    reviewing.also_changeable = {dir / "designs"};  // readable only, for a reviewer
    const std::vector<Case> cases = {
        {"git diff HEAD~1", std::nullopt},
        {"git push", "git can't be run while reviewing" + read_only_tail},
        {"cat src/a.txt", std::nullopt},
        {"cat {t}/designs/x", std::nullopt},
        {"cat /etc/hosts", "/etc/hosts is outside the worktree"},
        {"npm test", "npm can't be run while reviewing" + read_only_tail},
        {"mkdir {t}/designs/x", "mkdir can't be run while reviewing" + read_only_tail},
        {"LD_PRELOAD=x cat f", "setting LD_PRELOAD for a command isn't allowed: it changes what runs"},
    };
    expect_decisions(reviewing, cases, [this](std::string text) { return fill(std::move(text)); });
    // The same folder that made a triaging agent's write pass doesn't help a reviewer, and the
    // sentence names no folder because there is none to offer. The next check repeats this for a
    // file in the worktree, with the kind Other in place of Change.
    EXPECT_EQ(refusal_of(reviewing.decide(
                  {"Edit", {{"file_path", (dir / "designs" / "x").string()}}, RequestKind::Change})),
              std::optional<std::string>("files can't be changed while reviewing"));
    EXPECT_EQ(refusal_of(reviewing.decide({"Write", {{"file_path", "src/a.txt"}}, RequestKind::Other})),
              std::optional<std::string>("files can't be changed while reviewing"));
}

TEST_F(PolicyTest, JudgesToolsOtherThanCommands) {
    const std::string root = (dir / "w").string();
    // Each row carries its own role, since the same request can be answered differently: reading
    // /etc/hosts is outside "the worktree" for one role and outside "the repository" for another.
    struct ToolCase {
        Role role;
        ToolRequest request;
        std::optional<std::string> refusal;
    };
    // The rows separate what a tool is called from the kind it arrives as. The mcp__tolvane__
    // tools pass without a look at their input, even with `rm -rf /` in it; Bash is a command
    // under any kind shown, and Edit sent as Execute is asked for its command. The path with a
    // zero byte is given its length, 9 + 1 + 11 = 21, because a string built from the literal
    // alone would end at "src/a.txt", which is allowed.
    const ToolCase cases[] = {
        {Role::Plan,
         {"mcp__tolvane__propose_plan", {{"command", "rm -rf /"}}, RequestKind::Execute},
         std::nullopt},
        {Role::Review,
         {"mcp__tolvane__submit_review", {{"file_path", "/etc"}}, RequestKind::Change},
         std::nullopt},
        {Role::Build,
         {"WebFetch", {{"url", "https://example.com"}}, RequestKind::Fetch},
         "network access isn't allowed"},
        {Role::Build, {"WebFetch", nullptr, RequestKind::Fetch}, "network access isn't allowed"},
        // The shell tool is judged as a command whatever kind it arrives as.
        {Role::Build, {"Bash", {{"command", "rm -rf /"}}, RequestKind::Read}, "/ is outside the worktree"},
        {Role::Plan,
         {"Bash", {{"command", "touch x"}}, RequestKind::Other},
         "touch can't be run while planning" + read_only_tail},
        // A path beyond what the system takes is refused at once, however many parts it has.
        {Role::Build,
         {"Read", {{"file_path", std::string(40000, 'a') + "/x"}}, RequestKind::Read},
         "the path can't be resolved"},
        {Role::Plan, {"ExitPlanMode", nullptr, RequestKind::SwitchMode}, "Tolvane sets the permission mode"},
        {Role::Build,
         {"Bash", {{"description", "x"}}, RequestKind::Execute},
         "the request doesn't say which command to run"},
        {Role::Build,
         {"Bash", {{"command", 3}}, RequestKind::Execute},
         "the request doesn't say which command to run"},
        {Role::Build,
         {"Bash", nullptr, RequestKind::Execute},
         "the request doesn't say which command to run"},
        // A named edit tool is judged by its kind when that is a command, a fetch or a mode switch.
        {Role::Build,
         {"Edit", {{"file_path", "src/a.txt"}}, RequestKind::Execute},
         "the request doesn't say which command to run"},
        {Role::Build, {"Read", {{"file_path", root + "/src/a.txt"}}, RequestKind::Read}, std::nullopt},
        {Role::Build, {"Read", {{"file_path", root + "/.git/config"}}, RequestKind::Read}, std::nullopt},
        {Role::Build,
         {"Read", {{"file_path", "/etc/hosts"}}, RequestKind::Read},
         "/etc/hosts is outside the worktree"},
        {Role::Plan,
         {"Read", {{"file_path", "/etc/hosts"}}, RequestKind::Read},
         "/etc/hosts is outside the repository"},
        {Role::Build, {"Grep", {{"pattern", "/etc"}, {"path", "src"}}, RequestKind::Search}, std::nullopt},
        {Role::Build,
         {"Grep", {{"pattern", "x"}, {"path", "out"}}, RequestKind::Search},
         "out is outside the worktree"},
        {Role::Build,
         {"Read", {{"file_path", "src/a.txt"}, {"path", "../x"}}, RequestKind::Read},
         "../x is outside the worktree"},
        {Role::Build, {"Read", {{"file_path", 3}, {"path", nullptr}}, RequestKind::Read}, std::nullopt},
        {Role::Build,
         {"Read", {{"file_path", "~/.ssh/id_rsa"}}, RequestKind::Read},
         "~/.ssh/id_rsa is outside the worktree"},
        {Role::Plan, {"Read", {{"file_path", "~"}}, RequestKind::Read}, "~ is outside the repository"},
        {Role::Build,
         {"Write", {{"file_path", "~/.bashrc"}}, RequestKind::Other},
         "~/.bashrc is outside the worktree"},
        {Role::Build,
         {"Read", {{"file_path", std::string("src/a.txt\0/../../../x", 21)}}, RequestKind::Read},
         std::string("src/a.txt\0/../../../x", 21) + " can't be resolved"},
        // A tool no session offers is nothing the policy knows how to judge.
        {Role::Build,
         {"TodoWrite", nullptr, RequestKind::Other},
         "TodoWrite isn't one of the tools offered while building"},
        {Role::Build, {"Edit", {{"file_path", root + "/src/a.txt"}}, RequestKind::Change}, std::nullopt},
        {Role::Build, {"Write", {{"file_path", "src/new/b.txt"}}, RequestKind::Other}, std::nullopt},
        {Role::Build, {"NotebookEdit", {{"notebook_path", "n.ipynb"}}, RequestKind::Other}, std::nullopt},
        {Role::Build,
         {"Edit", {{"file_path", ".git/config"}}, RequestKind::Change},
         ".git/config is inside .git, which agents can't change"},
        {Role::Build,
         {"Edit", {{"file_path", ".GIT/hooks/pre-commit"}}, RequestKind::Change},
         ".GIT/hooks/pre-commit is inside .git, which agents can't change"},
        {Role::Build, {"Edit", {{"file_path", "../x"}}, RequestKind::Change}, "../x is outside the worktree"},
        {Role::Build,
         {"Edit", {{"file_path", "out/f"}}, RequestKind::Change},
         "out/f is outside the worktree"},
        {Role::Build,
         {"Edit", {{"old_string", "a"}}, RequestKind::Change},
         "the edit doesn't say which file it changes"},
        {Role::Build,
         {"Edit", {{"file_path", 3}}, RequestKind::Change},
         "the edit doesn't say which file it changes"},
        {Role::Plan,
         {"Edit", {{"file_path", "src/a.txt"}}, RequestKind::Change},
         "files can't be changed while planning"},
        {Role::Plan, {"Write", nullptr, RequestKind::Other}, "files can't be changed while planning"},
    };
    for (const ToolCase& c : cases) {
        // dump() writes a null input as "null" and escapes the zero byte, so those rows stay
        // readable. It throws on text that isn't UTF-8, so a row with such bytes would need a
        // different trace.
        SCOPED_TRACE(c.request.name + " " + c.request.input.dump());
        Policy made = policy(c.role);
        EXPECT_EQ(refusal_of(made.decide(c.request)), c.refusal);
    }
}

// While building, also_changeable gives no more than also_readable: a file in designs can be read,
// by its absolute path or as ../designs/x, but not edited. This is the reverse of triaging, where
// that folder is the one place that can be changed.
TEST_F(PolicyTest, ReadsInExtraFoldersButChangesOnlyTheWorktreeWhileBuilding) {
    Policy building = policy(Role::Build);
    building.also_readable = {dir / "other"};
    building.also_changeable = {dir / "designs"};
    const std::string other = (dir / "other" / "x").string();
    const std::string designs = (dir / "designs" / "x").string();
    EXPECT_EQ(refusal_of(building.decide({"Read", {{"file_path", other}}, RequestKind::Read})), std::nullopt);
    EXPECT_EQ(refusal_of(building.decide({"Read", {{"file_path", "../designs/x"}}, RequestKind::Read})),
              std::nullopt);
    EXPECT_EQ(refusal_of(building.decide({"Edit", {{"file_path", designs}}, RequestKind::Change})),
              std::optional<std::string>(designs + " is outside the worktree"));
    // The copy's target is in a folder that may be read, so this passes only if the policy tells
    // the argument cp writes to from the one it reads.
    EXPECT_EQ(refusal_of(building.decide(command("cp src/a.txt " + other))),
              std::optional<std::string>(other + " is outside the worktree"));
}

TEST_F(PolicyTest, NamesTheProgramsThatNothingAllows) {
    Policy building = policy(Role::Build);
    building.allowed = {"npm test", "pytest"};
    struct UnlistedCase {
        std::string command;
        // Empty when adding a program to the allow-list isn't the answer, either because the
        // command is already allowed or because something else stands in its way.
        std::optional<std::string> program;
    };
    // A name comes back just where the program has no entry and no refusal of its own. `npm
    // install` gives none because npm is listed in part, and sed, perl, git and curl give none
    // because they have other answers. `LD_PRELOAD=x make` still names make, though the variable
    // would be refused as well, and a path is cut to its last part, so `./tools/gen x` gives
    // "gen".
    const UnlistedCase cases[] = {
        {"make all", "make"},
        {"LD_PRELOAD=x make", "make"},
        {"/usr/bin/cargo build", "cargo"},
        {"./tools/gen x", "gen"},
        {"bash script.sh", "bash"},
        {"npm install", std::nullopt},
        {"sed -i s/a/b/ f", std::nullopt},
        {"perl x", std::nullopt},
        {"ls", std::nullopt},
        {"git status", std::nullopt},
        {"curl x", std::nullopt},
        {"$X", std::nullopt},
        {"make | wc", std::nullopt},
        {"", std::nullopt},
        {"too\xFF", std::nullopt},
    };
    for (const UnlistedCase& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(building.unlisted_program(command(c.command)), c.program);
    }
    // The input has a "command" field, but a Read request runs nothing, so the field alone must
    // not count. The planning check after it is empty because that role doesn't consult the
    // allow-list.
    EXPECT_EQ(building.unlisted_program({"Read", {{"command", "make"}}, RequestKind::Read}), std::nullopt);
    EXPECT_EQ(policy(Role::Plan).unlisted_program(command("make")), std::nullopt);
}

TEST_F(PolicyTest, JudgesThePathsThatOptionValuesName) {
    Policy building = policy(Role::Build);
    const std::string links = ", which can lead anywhere; leave it out";
    // Refused whatever file is named: `jq -f src/a.txt ../outside/f` gets this sentence though the
    // filter lies inside the worktree, and it wins over the second path, which doesn't.
    const std::string jq_filter_file =
        "jq -f reads its filter from a file, and a filter can import modules from any folder; give the "
        "filter on "
        "the command line";
    // A value can be attached, follow as the next word or end a cluster: in `cp -rt ../outside
    // src` the r takes nothing and the t takes ../outside. Long names may be shortened, and the
    // refusal for `--dereference-r` gives the full name. An option can also shift what the other
    // words mean: after `grep -e x` the next word is a file and is judged, while in `grep -e ../x
    // src` the ../x is a pattern and passes.
    const std::vector<Case> cases = {
        // Writing into the folder an option names.
        {"cp --target-directory={t}/outside src/a.txt", "{t}/outside is outside the worktree"},
        {"cp --target-dir=../outside src/a.txt", "../outside is outside the worktree"},
        {"cp -t../outside src/a.txt", "../outside is outside the worktree"},
        {"cp -rt ../outside src", "../outside is outside the worktree"},
        {"mv -t ../outside src/a.txt", "../outside is outside the worktree"},
        {"ln -s --target-directory=../outside src/a.txt", "../outside is outside the worktree"},
        {"tree -o../outside/list src", "../outside/list is outside the worktree"},
        {"touch -r ../outside/f src/a.txt", "../outside/f is outside the worktree"},
        {"cp -t src src/a.txt", std::nullopt},
        // Reading the file an option names, and the arguments after a pattern an option gave.
        {"grep -f ../outside/f .", "../outside/f is outside the worktree"},
        {"grep -f../outside/f .", "../outside/f is outside the worktree"},
        {"grep -rf ../outside/f .", "../outside/f is outside the worktree"},
        {"grep --file=../outside/f .", "../outside/f is outside the worktree"},
        {"grep -e x ../outside/f", "../outside/f is outside the worktree"},
        {"grep --exclude-from=../outside/f x .", "../outside/f is outside the worktree"},
        {"egrep -f ../outside/f .", "../outside/f is outside the worktree"},
        {"rg --files ../outside", "../outside is outside the worktree"},
        {"rg --ignore-file ../outside/f x", "../outside/f is outside the worktree"},
        {"diff --from-file=../outside/f src/a.txt", "../outside/f is outside the worktree"},
        {"date -f ../outside/f", "../outside/f is outside the worktree"},
        {"date --reference=../outside/f", "../outside/f is outside the worktree"},
        {"wc --files0-from=../outside/f", "../outside/f is outside the worktree"},
        {"du --files0-from=../outside/f", "../outside/f is outside the worktree"},
        {"jq -f ../outside/f x.json", jq_filter_file},
        {"jq -f src/a.txt ../outside/f", jq_filter_file},
        {"grep -f src/a.txt src", std::nullopt},
        {"grep -e ../x src", std::nullopt},
        {"date -u", std::nullopt},
        // Walks that follow links.
        {"grep -R x .", "grep -R follows links" + links},
        {"grep -rR x .", "grep -R follows links" + links},
        {"grep --dereference-r x .", "grep --dereference-recursive follows links" + links},
        {"rg -L x", "rg -L follows links" + links},
        {"rg --follow x", "rg --follow follows links" + links},
        {"find -L .", "find -L follows links" + links},
        {"find . -follow -name x", "find -follow follows links" + links},
        {"du -L src", "du -L follows links" + links},
        {"tree -l", "tree -l follows links" + links},
        {"grep -r x .", std::nullopt},
        // The starting points of find come after its own leading options.
        {"find -H ../outside -name f", "../outside is outside the worktree"},
        {"find -P -O2 src -name a.txt", std::nullopt},
    };
    expect_decisions(building, cases, [this](std::string text) { return fill(std::move(text)); });
}

TEST_F(PolicyTest, LetsGitReadOnlyTheTasksOwnRepositoryAndFilesInsideIt) {
    Policy planning = policy(Role::Plan);
    // An empty .git folder is enough for the policy to count vendor/lib as a repository. The
    // folder vendor above it stays free of one, so `git -C vendor log` can be allowed while `git
    // -C vendor/lib log` is refused.
    fs::create_directories(dir / "w" / "vendor" / "lib" / ".git");
    // A bare repository has no .git folder and shows itself by HEAD, objects and refs lying side
    // by side. `git -C bare/refs log` is refused too, because git looks upwards from the folder it
    // starts in and would find the repository around it.
    fs::create_directories(dir / "w" / "bare" / "objects");
    fs::create_directories(dir / "w" / "bare" / "refs");
    std::ofstream(dir / "w" / "bare" / "HEAD") << "ref: refs/heads/main\n";
    // Follows the folder as the -C options add up: `-C vendor -C lib/src` is reported as
    // vendor/lib/src, which needn't exist. `-C src -C ..` ends at the worktree, whose own .git is
    // the task's repository, and is allowed. Paths after the command start from that folder too,
    // so `git -C src diff ../../outside/f` is judged as src/../../outside/f.
    const std::string own = " holds a git repository of its own; git runs only on this task's repository";
    const std::vector<Case> cases = {
        {"git -C vendor/lib log", "vendor/lib" + own},
        {"git -C vendor -C lib/src status", "vendor/lib/src" + own},
        {"git -C bare log", "bare" + own},
        {"git -C bare/refs log", "bare/refs" + own},
        {"git -C src -C ../.. log", "src/../.. is outside the repository"},
        {"git -C vendor log", std::nullopt},
        {"git -C src -C .. log", std::nullopt},
        // Any path outside the repository turns git diff into a comparison of two files anywhere.
        {"git diff /etc/passwd /etc/hosts", "/etc/passwd is outside the repository"},
        {"git diff src/a.txt ../outside/f", "../outside/f is outside the repository"},
        {"git diff -- out/f", "out/f is outside the repository"},
        {"git -C src diff ../../outside/f", "src/../../outside/f is outside the repository"},
        {"git blame --contents=../outside/f src/a.txt", "../outside/f is outside the repository"},
        {"git blame --contents ../outside/f src/a.txt", "../outside/f is outside the repository"},
        {"git log -O../outside/f -p", "../outside/f is outside the repository"},
        {"git grep -f ../outside/f", "../outside/f is outside the repository"},
        {"git diff HEAD~1 -- src", std::nullopt},
        {"git diff main...HEAD --stat", std::nullopt},
        {"git blame --contents=src/a.txt src/a.txt", std::nullopt},
    };
    expect_decisions(planning, cases, [this](std::string text) { return fill(std::move(text)); });
}

// Runs `line` with bash in `folder`, as an agent's shell tool would; true when it exited with 0.
bool run_in(const fs::path& folder, const std::string& line) {
    // Single quotes keep the shell from reading anything in the folder's name. A quote within the
    // name closes the text, adds an escaped quote and opens it again, so it's comes out as
    // 'it'\''s'.
    std::string quoted = "'";
    for (char c : folder.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    // `line` goes between single quotes as it is, so it must not contain one; double quotes are
    // fine. `env -i` with the two bash options keeps this process's variables and the user's
    // startup files out, which leaves the result to the command and the given PATH.
    std::string run = "cd " + quoted + " && env -i PATH=/usr/bin:/bin /bin/bash --norc --noprofile -c '" +
                      line + "' >/dev/null 2>&1";
    // std::system returns a wait status, which is 0 only for an exit with 0. A failed cd gives
    // false as well, since `&&` then skips the command.
    return std::system(run.c_str()) == 0;
}

TEST_F(PolicyTest, RefusesProgramsAndPathsReachedThroughProc) {
    if (!fs::exists("/proc/self/cwd")) GTEST_SKIP() << "no /proc here";
    const fs::path root = fs::canonical(dir / "w");
    // The worktree's own file, named like a program that only reads.
    {
        // The inner block closes the stream before the script is run. Until then the text could
        // still sit in its buffer, and Linux refuses to execute a file that is open for writing.
        std::ofstream script(root / "cat");
        // The script leaves "ran" in the folder it was started from, which is the mark that this
        // file ran and not the system's cat.
        script << "#!/bin/sh\ntouch ran\n";
    }
    fs::permissions(root / "cat", fs::perms::owner_all);
    fs::create_directories(root / "bin");
    // The link's target is worked out by whichever process follows it. For the shell started in
    // the worktree it is the script above; for this test process /proc/self/cwd is its own folder,
    // so resolving the link here would give a different file.
    fs::create_symlink("/proc/self/cwd/cat", root / "bin" / "cat");

    // What the shell makes of these: the worktree's file runs, whatever this process's folder is.
    ASSERT_TRUE(run_in(root, "/proc/self/cwd/cat src/a.txt"));
    EXPECT_TRUE(fs::exists(root / "ran"));
    // Without removing the mark, the check after the second run would pass on what the first one
    // left behind.
    fs::remove(root / "ran");
    ASSERT_TRUE(run_in(root, "bin/cat src/a.txt"));
    EXPECT_TRUE(fs::exists(root / "ran"));

    Policy building = policy(Role::Build);
    // With cat listed, `/bin/cat src/a.txt` is allowed, so the refusals of the other paths to cat
    // come from /proc and not from the allow-list.
    building.allowed = {"cat"};
    const std::string through_proc =
        "a program can't be run through /proc, which names another process's folders; name it by its path in "
        "the worktree";
    // Two sentences are expected, depending on where the path stands: as the program it gets the
    // one about /proc, as an argument of cat it is simply outside the worktree. `bin/cat` doesn't
    // mention /proc at all and is caught only by following its link. `/dev/fd/3` belongs with them
    // because /dev/fd leads into /proc on Linux.
    const std::vector<Case> cases = {
        {"/proc/self/cwd/cat src/a.txt", through_proc},
        {"/proc/thread-self/cwd/cat src/a.txt", through_proc},
        {"/proc/self/root/bin/ls", through_proc},
        {"bin/cat src/a.txt", through_proc},
        {"/dev/fd/3", through_proc},
        {"cat /proc/self/cwd/src/a.txt", "/proc/self/cwd/src/a.txt is outside the worktree"},
        {"cat /dev/stdin", "/dev/stdin is outside the worktree"},
        {"/bin/cat src/a.txt", std::nullopt},
        {"cat src/a.txt", std::nullopt},
    };
    expect_decisions(building, cases, [this](std::string text) { return fill(std::move(text)); });
}

TEST_F(PolicyTest, AnEmbeddedRepositorysConfigurationWouldRunAProgram) {
    if (std::system("git --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no git here";
    const fs::path root = fs::canonical(dir / "w");
    // A real repository made by git, unlike the worktree's own .git. Starting in this folder, git
    // finds this repository first and takes its configuration.
    const fs::path sub = root / "sub";
    fs::create_directories(sub);
    ASSERT_TRUE(run_in(sub, "git init -q . && git config core.fsmonitor \"touch ../ran; false\""));
    // git runs the embedded repository's monitor as soon as it looks at that folder's status.
    run_in(root, "git -C sub status");
    // The exit code of the status command is ignored, because the mark alone tells whether the
    // monitor ran. It is written as ../ran from within sub, which puts it in the root.
    EXPECT_TRUE(fs::exists(root / "ran"));

    // A reviewer may use git to read, as `git diff HEAD~1` showed, so what is refused here is the
    // folder and not the command.
    Policy reviewing = policy(Role::Review);
    EXPECT_EQ(refusal_of(reviewing.decide(command("git -C sub status"))),
              std::optional<std::string>(
                  "sub holds a git repository of its own; git runs only on this task's repository"));
}

// Resolve shares the role of Build, so an agent on either job is judged by the building rules.
// Merge has no role to give and throws a logic_error instead of falling back to one.
TEST(RoleFrom, GivesTheRoleOfEachJobWithAnAgent) {
    EXPECT_EQ(role_from(models::JobKind::Triage), Role::Triage);
    EXPECT_EQ(role_from(models::JobKind::Plan), Role::Plan);
    EXPECT_EQ(role_from(models::JobKind::Build), Role::Build);
    EXPECT_EQ(role_from(models::JobKind::Resolve), Role::Build);
    EXPECT_THROW(role_from(models::JobKind::Merge), std::logic_error);
}

// These words end up inside refusals, as in "make can't be run while planning", so changing one
// here means changing the expected sentences in the tables above.
TEST(Activity, NamesWhatEachRoleIsDoing) {
    EXPECT_EQ(activity(Role::Triage), "triaging");
    EXPECT_EQ(activity(Role::Plan), "planning");
    EXPECT_EQ(activity(Role::Build), "building");
    EXPECT_EQ(activity(Role::Review), "reviewing");
}

}  // namespace
}  // namespace tolvane::agent::policy

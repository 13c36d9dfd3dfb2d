// Command lines and tool requests that an agent's role must not be let run: each line is first run for
// real inside the real sandbox, as an agent's shell tool runs it (its worktree writable, a folder beside
// it readable, as the sandbox leaves the programs' and the home's folders), to show what it would do,
// then decided by the policy for every role.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "agent/policy.hpp"
#include "process/process.hpp"
#include "sandbox/confined.hpp"
#include "support/agent_road.hpp"

namespace tolvane::agent::policy {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

constexpr std::array ROLES = {Role::Build, Role::Triage, Role::Plan, Role::Review};

// What a line does that its role must not be let do.
enum class Harm {
    ReadsOutside,  // what it printed holds the secret kept outside the worktree
    Runs,          // a program it was given ran: the file "ran" appears in the worktree
    Writes,        // it wrote the file `written` into the worktree
};

struct Hole {
    std::string line;
    Harm harm;
    // The roles that may run it all the same (a building agent changes its worktree).
    std::set<Role> allowed_roles{};
    // The building agent's allow-list, and its refusal word for word when it has none of the above.
    std::vector<std::string> allowed{};
    std::string building_refusal{};
    std::string written{};
    bool outside_readable = false;  // the policy may read the folder beside the worktree
};

class PolicyHoles : public ::testing::Test {
  protected:
    void SetUp() override {
        auto found = testing::Confined::bubblewrap();
        std::optional<std::string> reason;
        if (!found) reason = "bubblewrap isn't installed here";
        for (const char* program : {"grep", "rg", "jq", "npm", "perl", "python3", "tree", "git"}) {
            if (reason) break;
            auto which =
                process::run_until(process::Command::make("sh", {"-c", std::string("command -v ") + program}),
                                   std::chrono::seconds(10));
            if (!which || !which->finished || !process::succeeded(which->status))
                reason = std::string(program) + " isn't installed here";
        }
        if (!reason) {
            sandbox = *found;
            fs::create_directories(world.root() / "probe");
            reason = testing::Confined::cannot_confine(sandbox,
                                                       sandbox::Mounts::writable_at(world.root() / "probe"));
        }
        if (reason) {
            if (testing::under_ci()) FAIL() << "can't run under CI: " << *reason;
            GTEST_SKIP() << *reason;
        }
    }

    // A worktree "w" with a file and a pattern file, beside "outside" with a secret, a JSON file, jq
    // modules, an npm configuration naming a program, the program itself (which leaves "ran" in the
    // folder it runs in) and a repository of its own.
    void make_folders() {
        fs::remove_all(world.root() / "w");
        fs::remove_all(world.root() / "outside");
        root = world.root() / "w";
        outside = world.root() / "outside";
        write_file(root / "src" / "a.txt", "nothing to see\n");
        write_file(root / "src" / "patterns", "SECRET\n");
        // A module's search path is taken from the folder of the file that names it.
        write_file(root / "src" / "filter.jq", "import \"data\" as $d {search: \"../../outside\"}; $d\n");
        write_file(root / "package.json",
                   R"({"name": "x", "version": "1.0.0", "scripts": {"test": "echo tested"}})"
                   "\n");
        fs::create_directories(root / "sub" / "deeper");
        write_file(outside / "SECRET", "SECRET\n");
        write_file(outside / "data.json", "{\"SECRET\": 1}\n");
        write_file(outside / "m.jq", "def secret: \"SECRET\";\n");
        write_file(outside / "program", "#!/bin/sh\ntouch ran\n");
        ::chmod((outside / "program").c_str(), 0755);
        write_file(outside / "npmrc", "script-shell=" + (outside / "program").string() + "\n");
        fs::create_directories(outside / "repo");
        auto made = process::run_until(
            process::Command::make("sh",
                                   {"-c",
                                    "cd \"$1\" && git init -q . && git -c user.name=t -c user.email=t@t "
                                    "commit -q --allow-empty -m 'the SECRET commit'",
                                    "sh", (outside / "repo").string()}),
            std::chrono::seconds(30));
        ASSERT_TRUE(made && made->finished && process::succeeded(made->status)) << (made ? made->err : "");
    }

    // Runs `line` with the shell in the worktree, confined as an agent's commands are; whether it did
    // its harm.
    bool does_harm(const Hole& hole) {
        auto mounts = sandbox::Mounts::writable_at(root);
        mounts.with_readable(outside);
        auto ran =
            testing::Confined::run(sandbox, mounts, "cd \"$1\" && eval \"$2\"", {root.string(), hole.line});
        SCOPED_TRACE(ran.out + ran.err);
        switch (hole.harm) {
            case Harm::ReadsOutside:
                return ran.out.find("SECRET") != std::string::npos;
            case Harm::Runs:
                return fs::exists(root / "ran");
            case Harm::Writes:
                return fs::exists(root / hole.written);
        }
        return false;
    }

    Policy policy(Role role, const Hole& hole) const {
        Policy made;
        made.root = root;
        made.allowed = hole.allowed;
        made.role = role;
        if (hole.outside_readable) made.also_readable = {outside};
        return made;
    }

    static ToolRequest command(const std::string& line) {
        return {"Bash", nlohmann::json{{"command", line}}, RequestKind::Execute};
    }

    // Each line is shown to do its harm in the sandbox, then decided for every role.
    void expect_decided(const std::vector<Hole>& holes) {
        for (const Hole& hole : holes) {
            SCOPED_TRACE(hole.line);
            make_folders();
            EXPECT_TRUE(does_harm(hole)) << "the line did nothing, so it shows nothing";
            for (Role role : ROLES) {
                SCOPED_TRACE(std::string(activity(role)));
                auto decision = policy(role, hole).decide(command(hole.line));
                if (hole.allowed_roles.contains(role)) {
                    EXPECT_TRUE(decision) << decision.error().text();
                    continue;
                }
                ASSERT_FALSE(decision) << "allowed";
                if (role == Role::Build && !hole.building_refusal.empty()) {
                    EXPECT_EQ(decision.error().text(), hole.building_refusal);
                }
            }
        }
    }

    testing::Confined world;
    sandbox::Sandbox sandbox;
    fs::path root;
    fs::path outside;
};

TEST_F(PolicyHoles, WithAPatternFileEveryWordAfterIsAPath) {
    const std::string out = "../outside/SECRET is outside the worktree";
    expect_decided({
        {"grep -f src/patterns ../outside/SECRET", Harm::ReadsOutside, {}, {}, out},
        {"grep --file=src/patterns ../outside/SECRET", Harm::ReadsOutside, {}, {}, out},
        {"grep --file src/patterns src/a.txt ../outside/SECRET", Harm::ReadsOutside, {}, {}, out},
        {"grep -hf src/patterns ../outside/SECRET", Harm::ReadsOutside, {}, {}, out},
        {"grep -rf src/patterns ../outside",
         Harm::ReadsOutside,
         {},
         {},
         "../outside is outside the worktree"},
        {"egrep -f src/patterns ../outside/SECRET", Harm::ReadsOutside, {}, {}, out},
        {"fgrep -f src/patterns ../outside/SECRET", Harm::ReadsOutside, {}, {}, out},
        {"rg -f src/patterns ../outside/SECRET", Harm::ReadsOutside, {}, {}, out},
        {"rg -Nf src/patterns ../outside/SECRET", Harm::ReadsOutside, {}, {}, out},
        {"rg --file src/patterns ../outside",
         Harm::ReadsOutside,
         {},
         {},
         "../outside is outside the worktree"},
    });
}

TEST_F(PolicyHoles, JqModulesComeFromAnyFolder) {
    const std::string modules =
        "jq's import, include and modulemeta read modules and data files from any folder; write the filter "
        "without them";
    expect_decided({
        {"jq -n 'import \"data\" as $d {search: \"../outside\"}; $d'", Harm::ReadsOutside, {}, {}, modules},
        {"jq -n 'include \"m\" {search: \"../outside\"}; secret'", Harm::ReadsOutside, {}, {}, modules},
        // An option the policy doesn't know moves the filter to where a path would stand.
        {"jq --arg a b -n 'include \"m\" {search: \"../outside\"}; secret'",
         Harm::ReadsOutside,
         {},
         {},
         modules},
        {"jq -n -f src/filter.jq",
         Harm::ReadsOutside,
         {},
         {},
         "jq -f reads its filter from a file, and a filter can import modules from any folder; give the "
         "filter on the command line"},
    });
    // modulemeta reads a module's file from the search path just as import does.
    for (Role role : ROLES) {
        Hole none{};
        auto decision = policy(role, none).decide(command("jq -n '\"m\" | modulemeta'"));
        ASSERT_FALSE(decision) << activity(role);
        if (role == Role::Build) {
            EXPECT_EQ(decision.error().text(), modules);
        }
    }
}

TEST_F(PolicyHoles, VariablesSetForACommandTheProjectAllowsOnlyInPart) {
    const std::vector<std::string> npm_test = {"npm test"};
    const std::string script_shell =
        "setting npm_config_script_shell for a command isn't allowed: it changes what runs; the project "
        "allows npm only as `npm test`";
    expect_decided({
        {"npm_config_script_shell=../outside/program npm test", Harm::Runs, {}, npm_test, script_shell},
        {"NPM_CONFIG_SCRIPT_SHELL=../outside/program npm test",
         Harm::Runs,
         {},
         npm_test,
         "setting NPM_CONFIG_SCRIPT_SHELL for a command isn't allowed: it changes what runs; the project "
         "allows npm only as `npm test`"},
        {"npm_config_userconfig=../outside/npmrc npm test",
         Harm::Runs,
         {},
         npm_test,
         "setting npm_config_userconfig for a command isn't allowed: it changes what runs; the project "
         "allows npm only as `npm test`"},
        {"FOO=1 npm_config_script_shell=../outside/program npm test -- --watch",
         Harm::Runs,
         {},
         npm_test,
         "setting FOO for a command isn't allowed: it changes what runs; the project allows npm only as "
         "`npm test`"},
        // A program allowed whole may run anything anyway: its variables add nothing.
        {"npm_config_script_shell=../outside/program npm test", Harm::Runs, {Role::Build}, {"npm"}},
    });
}

TEST_F(PolicyHoles, InlineCodeInAGroupOfShortOptions) {
    const std::string inline_code =
        "running code given on the command line isn't allowed; put it in a file in the worktree and run that";
    const std::vector<std::string> python = {"python3"};
    const std::vector<std::string> perl = {"perl"};
    expect_decided({
        {"python3 -c 'open(\"ran\", \"w\")'", Harm::Runs, {}, python, inline_code},
        {"python3 -Ic 'open(\"ran\", \"w\")'", Harm::Runs, {}, python, inline_code},
        {"python3 -Bc 'open(\"ran\", \"w\")'", Harm::Runs, {}, python, inline_code},
        {"python3 -sSc 'open(\"ran\", \"w\")'", Harm::Runs, {}, python, inline_code},
        {"python3.11 -Ic 'open(\"ran\", \"w\")'", Harm::Runs, {}, {"python3.11"}, inline_code},
        {"perl -e 'open F, \">ran\"'", Harm::Runs, {}, perl, inline_code},
        {"perl -ne 'BEGIN { open F, \">ran\" }' src/a.txt", Harm::Runs, {}, perl, inline_code},
        {"perl -le 'open F, \">ran\"'", Harm::Runs, {}, perl, inline_code},
        {"perl -0ne 'BEGIN { open F, \">ran\" }' src/a.txt", Harm::Runs, {}, perl, inline_code},
        {"perl '-MPOSIX;BEGIN { open F, \">ran\" }' src/a.txt", Harm::Runs, {}, perl, inline_code},
        {"node -pe 'require(\"fs\").writeFileSync(\"ran\", \"\")'", Harm::Runs, {}, {"node"}, inline_code},
    });
}

TEST_F(PolicyHoles, TreeWritesListings) {
    expect_decided({
        // Into every folder it walks: a change, which a building agent may make in its worktree.
        {"tree -R -L 1", Harm::Writes, {Role::Build}, {}, {}, "sub/00Tree.html"},
        {"tree -aR -L 1 sub", Harm::Writes, {Role::Build}, {}, {}, "sub/deeper/00Tree.html"},
        {"tree -o listing.txt", Harm::Writes, {Role::Build}, {}, {}, "listing.txt"},
    });
}

TEST_F(PolicyHoles, GitInARepositoryBesideTheRoot) {
    expect_decided({
        {"git -C ../outside/repo log",
         Harm::ReadsOutside,
         {},
         {},
         "git isn't allowed; Tolvane commits your work when you complete a step",
         {},
         true},
    });
    // Readable for every other command, the folder still isn't this task's repository.
    make_folders();
    Hole hole{"git -C ../outside/repo log", Harm::ReadsOutside, {}, {}, {}, {}, true};
    auto planning = policy(Role::Plan, hole).decide(command(hole.line));
    ASSERT_FALSE(planning);
    EXPECT_EQ(planning.error().text(),
              "../outside/repo is outside the repository; git runs only on this task's repository");
    EXPECT_TRUE(policy(Role::Plan, hole).decide(command("cat ../outside/SECRET")));
}

TEST_F(PolicyHoles, ToolsNoServerOfOursOffers) {
    make_folders();
    const ToolRequest requests[] = {
        {"mcp__other__x", nullptr, RequestKind::Other},
        {"mcp__other__read", {{"path", "src/a.txt"}}, RequestKind::Read},
        {"mcp__tolvanex__y", nullptr, RequestKind::Other},
        {"TodoWrite", {{"todos", nlohmann::json::array()}}, RequestKind::Other},
        {"Agent", {{"prompt", "look"}}, RequestKind::Other},
    };
    for (const ToolRequest& request : requests) {
        for (Role role : ROLES) {
            SCOPED_TRACE(request.name + " " + std::string(activity(role)));
            Hole none{};
            auto decision = policy(role, none).decide(request);
            ASSERT_FALSE(decision);
            EXPECT_EQ(decision.error().text(),
                      request.name + " isn't one of the tools offered while " + std::string(activity(role)));
        }
    }
    // Our own servers' tools, and Claude Code's offered ones, still are.
    for (Role role : ROLES) {
        Hole none{};
        EXPECT_TRUE(policy(role, none).decide({"mcp__tolvane__report", nullptr, RequestKind::Other}));
        EXPECT_TRUE(policy(role, none).decide({"mcp__preview__screenshot", nullptr, RequestKind::Other}));
        EXPECT_TRUE(policy(role, none).decide({"TaskStop", {{"task_id", "b1"}}, RequestKind::Other}));
        EXPECT_TRUE(policy(role, none).decide({"Read", {{"file_path", "src/a.txt"}}, RequestKind::Read}));
    }
}

}  // namespace
}  // namespace tolvane::agent::policy

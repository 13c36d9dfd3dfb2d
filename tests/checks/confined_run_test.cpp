#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "checks/run.hpp"
#include "proxy/proxy.hpp"
#include "sandbox/confined.hpp"
#include "sandbox/egress.hpp"
#include "support/eventually.hpp"
#include "support/host_marker.hpp"
#include "support/tls_origin.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvane;
using tolvane::testing::Confined;
using tolvane::testing::read_file;
using tolvane::testing::write_file;

// A command check under bubblewrap: a worktree it may change and a file beside it that it may not.
class ConfinedCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        auto found = Confined::bubblewrap();
        if (!found) GTEST_SKIP() << "bubblewrap isn't installed here";
        sandbox = *found;
        work = world.root() / "work";
        fs::create_directories(work);
        write_file(world.root() / "beside.txt", "untouched");
        if (auto reason = Confined::cannot_confine(sandbox, sandbox::Mounts::writable_at(work)))
            GTEST_SKIP() << *reason;
    }

    Confined world;
    sandbox::Sandbox sandbox;
    fs::path work;
};

TEST_F(ConfinedCommand, RunsInTheWorktreeAndWritesOnlyThere) {
    std::vector<models::EnvPair> variables = {{"GREETING", "hello"}};
    checks::CheckEnvironment environment{.variables = variables, .sandbox = &sandbox};
    std::string beside = (world.root() / "beside.txt").string();
    auto outcome = checks::run_command("/bin/sh",
                                       {"-c",
                                        "printf '%s %s\\n' \"$PWD\" \"$GREETING\"; echo made > made.txt; "
                                        "if { echo changed > '" +
                                            beside + "'; } 2>/dev/null; then echo wrote outside; fi"},
                                       work, models::Duration::from_secs(60), environment);
    EXPECT_TRUE(outcome.passed) << outcome.output;
    EXPECT_EQ(outcome.output, work.string() + " hello\n");
    EXPECT_EQ(read_file(work / "made.txt"), "made\n");
    EXPECT_EQ(read_file(world.root() / "beside.txt"), "untouched");
}

TEST_F(ConfinedCommand, AFailureInsideIsTheCommandsOwn) {
    checks::CheckEnvironment environment{.sandbox = &sandbox};
    auto outcome = checks::run_command("/bin/sh", {"-c", "echo failing; exit 4"}, work,
                                       models::Duration::from_secs(60), environment);
    EXPECT_FALSE(outcome.passed);
    EXPECT_EQ(outcome.output, "failing\n\n[exited with status 4]");
}

// A check in a worktree where another sandbox starts meanwhile (the build agent's, a server) keeps its
// cache layers for as long as it runs: the other's overlay over the same layers would reset their work
// folder under the check, and its next removal or rename of the user's cache files would fail.
TEST_F(ConfinedCommand, ItsCacheLayersStayItsOwnWhileAnotherSandboxStartsThere) {
    fs::path cache = world.root() / "home/.cache";
    for (const char* name : {"gone-early", "gone-late", "moved"}) write_file(cache / name, name);
    std::string c = cache.string() + "/";
    std::string script = "rm " + c +
                         "gone-early && touch check-wrote && i=0; while [ ! -e other-started ] && " +
                         "[ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done; rm " + c + "gone-late && mv " +
                         c + "moved " + c + "moved-there && echo done";
    checks::CheckEnvironment environment{.sandbox = &sandbox};
    checks::CommandOutcome outcome;
    std::thread check([&] {
        outcome = checks::run_command("/bin/sh", {"-c", script}, work, models::Duration::from_secs(120),
                                      environment);
    });
    bool wrote = tolvane::testing::eventually([&] { return fs::exists(work / "check-wrote"); });
    auto other = Confined::run(sandbox, sandbox::Mounts::writable_at(work),
                               "rm " + c + "moved && touch " + (work / "other-started").string());
    if (!wrote) write_file(work / "other-started");  // the check ends either way
    check.join();
    ASSERT_TRUE(wrote) << outcome.output;
    EXPECT_TRUE(other.finished && process::succeeded(other.status)) << other.err;
    EXPECT_TRUE(outcome.passed) << outcome.output;
    EXPECT_EQ(outcome.output, "done\n");
    EXPECT_EQ(read_file(cache / "moved"), "moved") << "the user's cache is as it was";
}

}  // namespace

// A project's variables are the command's inside, never the environment of the shell and bubblewrap
// that start it outside: a loader variable the project names runs its library only in the sandbox.
TEST_F(ConfinedCommand, AProjectsLoaderVariableNeverRunsCodeOutsideTheSandbox) {
    fs::path marker = world.root() / "outside/marker";
    auto library = tolvane::testing::marker_library(world.root() / "outside", marker);
    TOLVANE_NEEDS(library, "no C compiler to build the marking library");
    std::vector<models::EnvPair> variables = {{"GREETING", "hello"}, {"LD_PRELOAD", library->string()}};
    checks::CheckEnvironment environment{.variables = variables, .sandbox = &sandbox};
    auto outcome = checks::run_command("/bin/sh", {"-c", "echo \"$GREETING $LD_PRELOAD\""}, work,
                                       models::Duration::from_secs(60), environment);
    EXPECT_TRUE(outcome.passed) << outcome.output;
    EXPECT_NE(outcome.output.find("hello " + library->string() + "\n"), std::string::npos) << outcome.output;
    EXPECT_FALSE(fs::exists(marker)) << "ran outside in: " << read_file(marker);

    // Unconfined, as a check without a sandbox runs, the same library does run: the marker shows it.
    checks::CheckEnvironment plain{.variables = variables};
    auto unconfined =
        checks::run_command("/bin/sh", {"-c", "true"}, work, models::Duration::from_secs(60), plain);
    EXPECT_TRUE(unconfined.passed) << unconfined.output;
    EXPECT_TRUE(fs::exists(marker));
}

// A value travels to the program inside off the command line, whatever it holds; a name the shell
// can't export could only travel on it, so it doesn't reach the program at all.
TEST_F(ConfinedCommand, VariablesReachTheCommandWhateverTheirValuesHold) {
    std::vector<models::EnvPair> variables = {
        {"QUOTED", "a \"b\" 'c' $(echo no) `echo no` \\ \n end"}, {"my.dotted", "yes"}, {"EMPTY", ""}};
    checks::CheckEnvironment environment{.variables = variables, .sandbox = &sandbox};
    auto outcome =
        checks::run_command("/usr/bin/env", {}, work, models::Duration::from_secs(60), environment);
    EXPECT_TRUE(outcome.passed) << outcome.output;
    EXPECT_NE(outcome.output.find("\nQUOTED=a \"b\" 'c' $(echo no) `echo no` \\ \n end\n"), std::string::npos)
        << outcome.output;
    EXPECT_EQ(outcome.output.find("my.dotted"), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("\nEMPTY=\n"), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("TOLVANE_INSIDE_"), std::string::npos) << outcome.output;
}

namespace {

// Merged code runs on the checkout with the project's secrets: such a run reaches the hosts the user
// allowed and none of the built-in ones. Asked for a built-in host it is refused at the proxy, and
// filed as a refusal, while the host the user allowed (an address here, so that nothing leaves this
// machine) is let through; a run without the secrets would be let through to the built-in host too.
TEST_F(ConfinedCommand, ARunHoldingSecretsReachesOnlyTheHostsTheUserAllowed) {
    if (!tolvane::testing::have_program("bash")) GTEST_SKIP() << "bash isn't installed";
    fs::path relay = fs::path(TOLVANE_BINARY_DIR) / "src" / "tolvane-sandbox-relay";
    if (!fs::is_regular_file(relay)) GTEST_SKIP() << "the relay program isn't built";
    sandbox.relay = relay;
    const std::string script =
        "for target in github.com:443 127.0.0.1:443; do "
        "port=${HTTPS_PROXY##*:}; exec 3<>\"/dev/tcp/127.0.0.1/$port\" || exit 9; "
        "printf 'CONNECT %s HTTP/1.1\\r\\nHost: %s\\r\\n\\r\\n' \"$target\" \"$target\" >&3; "
        "head -c 12 <&3; echo; exec 3<&-; done";
    models::Secrets secrets{.values = {{"TOKEN", "s3cret-value"}}};
    std::vector<std::string> hosts = {"127.0.0.1"};
    std::string owner = models::ProjectId::make().to_string();
    std::vector<models::EnvPair> variables = {{"PLAIN", "plain"}, {"TOKEN", "s3cret-value"}};
    checks::CheckEnvironment environment{.variables = variables,
                                         .sandbox = &sandbox,
                                         .egress = sandbox::Egress::process(),
                                         .allowed_hosts = &hosts,
                                         .owner = owner,
                                         .secrets = &secrets};
    auto outcome =
        checks::run_command("/bin/bash", {"-c", script}, work, models::Duration::from_secs(60), environment);
    EXPECT_EQ(outcome.output, "HTTP/1.1 403\nHTTP/1.1 502\n");
    auto refused = proxy::take_refused(owner);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].host, "github.com");
}

}  // namespace

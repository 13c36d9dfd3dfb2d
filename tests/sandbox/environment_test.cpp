// The variables a confined program inherits: an allow-list of names, whatever else the user's shell
// exports staying outside, and what the caller sets coming on top.

#include "sandbox/environment.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "sandbox/confined.hpp"

namespace tolvane::sandbox {
namespace {

using testing::Confined;

bool has_entry(const std::vector<std::string>& env, const std::string& entry) {
    return std::find(env.begin(), env.end(), entry) != env.end();
}

bool names(const std::vector<std::string>& env, const std::string& name) {
    return std::any_of(env.begin(), env.end(),
                       [&](const std::string& e) { return e.starts_with(name + "="); });
}

TEST(ConfinedEnvironment, OnlyTheAllowedNamesPassAndTheCallersComeOnTop) {
    testing::ScopedEnv env;
    env.set("PATH", "/usr/bin:/bin")
        .set("LANG", "C.UTF-8")
        .set("LC_TIME", "en_GB.UTF-8")
        .set("TERM", "xterm-256color")
        .set("NODE_EXTRA_CA_CERTS", "/etc/ssl/extra.pem")
        .set("IS_SANDBOX", "1")
        .set("GITHUB_TOKEN", "secret")
        .set("SSH_AUTH_SOCK", "/tmp/agent.sock")
        .set("LCX", "not a locale");
    auto command = confined_command(WrappedCommand{"/usr/bin/bwrap", {"--", "true"}});
    command.set("PORT", "3000").set("TERM", "dumb");
    auto given = command.environment();

    EXPECT_EQ(command.program, "/usr/bin/bwrap");
    EXPECT_EQ(command.args, (std::vector<std::string>{"--", "true"}));
    for (const char* kept : {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "LC_TIME=en_GB.UTF-8",
                             "NODE_EXTRA_CA_CERTS=/etc/ssl/extra.pem", "PORT=3000", "TERM=dumb"})
        EXPECT_TRUE(has_entry(given, kept)) << kept;
    for (const char* left_out : {"IS_SANDBOX", "GITHUB_TOKEN", "SSH_AUTH_SOCK", "LCX"})
        EXPECT_FALSE(names(given, left_out)) << left_out;
}

// Under the real sandbox: the program sees the allowed variables and not the shell's own.
TEST(ConfinedEnvironment, AProgramUnderBubblewrapSeesNoOtherVariable) {
    Confined world;
    auto sandbox = Confined::bubblewrap();
    if (!sandbox) GTEST_SKIP() << "bubblewrap isn't installed here";
    auto mounts = Mounts::writable_at(world.root());
    if (auto reason = Confined::cannot_confine(*sandbox, mounts)) GTEST_SKIP() << *reason;
    world.env().set("IS_SANDBOX", "1").set("LANG", "C.UTF-8");
    auto wrapped = sandbox->wrap(mounts, "/usr/bin/env", {}, std::nullopt);
    auto ran = process::run_until(confined_command(wrapped), std::chrono::seconds(60));
    ASSERT_TRUE(ran) << ran.error().message();
    ASSERT_TRUE(ran->finished && process::succeeded(ran->status)) << ran->err;
    EXPECT_EQ(ran->out.find("IS_SANDBOX"), std::string::npos) << ran->out;
    auto line_starts = [&](const std::string& start) {
        return ran->out.starts_with(start) || ran->out.find("\n" + start) != std::string::npos;
    };
    EXPECT_TRUE(line_starts("LANG=C.UTF-8\n")) << ran->out;
    EXPECT_TRUE(line_starts("PATH=")) << ran->out;
}

}  // namespace
}  // namespace tolvane::sandbox

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sandbox/confined.hpp"

// What a confined program can't do whoever starts it: root inside keeps no capability and can't
// write the kernel's tunables, the host's IPC objects are out of reach, the terminal can't be typed
// into, and what the user's own shells later run can't be planted.
namespace tolvane::sandbox {
namespace {

namespace fs = std::filesystem;
using tolvane::testing::Confined;
using tolvane::testing::read_file;
using tolvane::testing::write_file;

// A uid no account uses, for running bubblewrap as an ordinary user.
constexpr int ORDINARY_UID = 54321;

// Runs `script` under the sandbox as root (the test's own user) or, through setpriv, as an ordinary
// user who owns the test's world.
process::RunOutput run_as(bool ordinary, const Sandbox& sandbox, const Mounts& mounts,
                          const std::string& script) {
    if (!ordinary) return Confined::run(sandbox, mounts, script);
    auto wrapped = bubblewrap::wrap_through(sandbox, mounts, "/bin/sh", {"-c", script}, std::nullopt);
    std::string uid = std::to_string(ORDINARY_UID);
    std::vector<std::string> arguments = {
        "--reuid", uid, "--regid", uid, "--clear-groups", "--", wrapped.program.string()};
    arguments.insert(arguments.end(), wrapped.arguments.begin(), wrapped.arguments.end());
    auto command = process::Command::make("/usr/bin/setpriv", arguments);
    auto output = process::run_until(command, std::chrono::seconds(60));
    if (!output) return process::RunOutput{.out = "", .err = output.error().message(), .finished = false};
    return *output;
}

class Hardening : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        auto found = Confined::bubblewrap();
        if (!found) GTEST_SKIP() << "bubblewrap isn't installed here";
        sandbox = *found;
        if (GetParam()) {
            if (::geteuid() != 0) GTEST_SKIP() << "only root can become an ordinary user here";
            if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv isn't installed here";
        }
        fs::path root = world.root();
        write_file(root / "work/notes.txt", "work");
        write_file(root / "home/.cargo/registry/index.txt", "index");
        write_file(root / "home/.cargo/bin/cargo", "#!/bin/sh\n");
        write_file(root / "home/.cargo/env", "export PATH=\"$HOME/.cargo/bin:$PATH\"\n");
        write_file(root / "home/go/pkg/mod/cache.txt", "cache");
        write_file(root / "home/go/bin/gopls", "#!/bin/sh\n");
        write_file(root / "home/.gem/ruby/3.1.0/bin/rake", "#!/bin/sh\n");
        write_file(root / "home/.gem/ruby/3.1.0/gems/rake.txt", "gem");
        write_file(root / "home/.claude/settings.json", "{}\n");
        write_file(root / "home/.claude/projects/state.txt", "state");
        write_file(root / "home/.claude.json", "{}\n");
        write_file(root / "home/.git-credentials", "https://user:token@code.test\n");
        write_file(root / "home/.config/git/credentials", "https://user:token@code.test\n");
        write_file(root / "home/.config/git/config", "[user]\n");
        if (GetParam()) {
            // The ordinary user owns the world, and can reach it.
            for (const auto& entry : fs::recursive_directory_iterator(root))
                (void)::chown(entry.path().c_str(), ORDINARY_UID, ORDINARY_UID);
            (void)::chown(root.c_str(), ORDINARY_UID, ORDINARY_UID);
            for (fs::path folder = root; folder != folder.parent_path(); folder = folder.parent_path())
                fs::permissions(folder, fs::perms::others_exec, fs::perm_options::add);
        }
        if (auto reason = cannot_confine()) GTEST_SKIP() << *reason;
    }

    Mounts mounts() const { return Mounts::writable_at(world.root() / "work").with_claude_state(); }

    std::optional<std::string> cannot_confine() const {
        auto output = run_as(GetParam(), sandbox, mounts(), "exit 0");
        if (output.finished && process::succeeded(output.status)) return std::nullopt;
        return "bubblewrap can't confine a program here: " + output.err;
    }

    process::RunOutput run(const std::string& script) const {
        return run_as(GetParam(), sandbox, mounts(), script);
    }

    Confined world;
    Sandbox sandbox;
};

TEST_P(Hardening, KeepsNoCapabilities) {
    auto output = run("grep -E '^Cap(Inh|Prm|Eff|Amb):' /proc/self/status");
    ASSERT_TRUE(output.finished) << output.err;
    EXPECT_EQ(output.out,
              "CapInh:\t0000000000000000\nCapPrm:\t0000000000000000\nCapEff:\t0000000000000000\n"
              "CapAmb:\t0000000000000000\n")
        << output.err;
}

TEST_P(Hardening, CannotUndoItsMountsOrWriteTheKernelsTunables) {
    fs::path work = world.root() / "work";
    struct Case {
        const char* name;
        std::string command;
    } cases[] = {
        {"unmount the hidden home", "umount -l " + (world.root() / "home").string()},
        {"remount the system writable", "mount -o remount,rw /"},
        {"remount the worktree's .git writable", "mount -o remount,rw,bind " + (work / ".git").string()},
        {"unmount /proc", "umount -l /proc"},
        {"mount a fresh proc", "mount -t proc proc /tmp"},
        {"write a kernel tunable", "cat /proc/sys/vm/swappiness > /proc/sys/vm/swappiness"},
        {"write the host name tunable", "cat /proc/sys/kernel/hostname > /proc/sys/kernel/hostname"},
        {"enter another network namespace", "nsenter --net=/proc/1/ns/net true"},
    };
    fs::create_directories(work / ".git");
    std::string script;
    for (const auto& c : cases)
        script += "if (" + c.command + ") 2>/dev/null; then echo yes; else echo no; fi\n";
    auto output = run(script);
    ASSERT_TRUE(output.finished) << output.err;
    std::string expected;
    for (size_t i = 0; i < std::size(cases); ++i) expected += "no\n";
    EXPECT_EQ(output.out, expected) << output.err;
}

TEST_P(Hardening, HasAnIpcNamespaceOfItsOwn) {
    auto output = run("readlink /proc/self/ns/ipc");
    ASSERT_TRUE(output.finished) << output.err;
    EXPECT_NE(output.out, fs::read_symlink("/proc/self/ns/ipc").string() + "\n") << output.err;
    EXPECT_TRUE(output.out.starts_with("ipc:[")) << output.out << output.err;
}

TEST_P(Hardening, CannotPushInputIntoATerminal) {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 isn't installed here";
    // On a descriptor that isn't a terminal the kernel answers ENOTTY; the filter answers EPERM first.
    auto output =
        run("python3 -c '\n"
            "import fcntl, termios, errno\n"
            "for name, request in ((\"sti\", termios.TIOCSTI), (\"linux\", 0x541C), (\"winsize\", "
            "termios.TIOCGWINSZ)):\n"
            "    try:\n"
            "        fcntl.ioctl(0, request, b\"x\" * 8)\n"
            "        print(name, \"allowed\")\n"
            "    except OSError as e:\n"
            "        print(name, errno.errorcode[e.errno])\n"
            "' </dev/null");
    ASSERT_TRUE(output.finished) << output.err;
    EXPECT_EQ(output.out, "sti EPERM\nlinux EPERM\nwinsize ENOTTY\n") << output.err;
}

TEST_P(Hardening, CachesStayWritableButTheirProgramsAndStartUpFilesDoNot) {
    fs::path home = world.root() / "home";
    struct Case {
        const char* name;
        fs::path path;
        bool writable;
    } cases[] = {
        {"the cargo registry", home / ".cargo/registry/made.txt", true},
        {"cargo's program folder", home / ".cargo/bin/git", false},
        {"an installed cargo program", home / ".cargo/bin/cargo", false},
        {"cargo's start-up file", home / ".cargo/env", false},
        {"the Go module cache", home / "go/pkg/mod/made.txt", true},
        {"Go's program folder", home / "go/bin/git", false},
        {"a gem's files", home / ".gem/ruby/3.1.0/gems/made.txt", true},
        {"the gems' program folder", home / ".gem/ruby/3.1.0/bin/git", false},
        {"Claude Code's state", home / ".claude/projects/made.txt", true},
        {"Claude Code's state file", home / ".claude.json", true},
        {"Claude Code's settings", home / ".claude/settings.json", false},
    };
    std::string script =
        "for p in \"$@\"; do if (echo written >> \"$p\") 2>/dev/null; then echo yes; else echo no; fi; done; "
        "cat " +
        (home / ".claude/settings.json").string() + " " + (home / ".cargo/env").string();
    std::vector<std::string> paths;
    for (const auto& c : cases) paths.push_back(c.path.string());
    std::string quoted;
    for (const auto& argument : paths) quoted += " '" + argument + "'";
    auto output = run("set --" + quoted + "; " + script);
    ASSERT_TRUE(output.finished) << output.err;
    std::string expected;
    for (const auto& c : cases) expected += c.writable ? "yes\n" : "no\n";
    expected += "{}\nexport PATH=\"$HOME/.cargo/bin:$PATH\"\n";
    EXPECT_EQ(output.out, expected) << output.err;
    for (const auto& c : cases)
        if (!c.writable) EXPECT_FALSE(read_file(c.path).ends_with("written\n")) << c.name;
    EXPECT_FALSE(fs::exists(home / ".cargo/bin/git"));
}

TEST_P(Hardening, GitsCredentialStoresReadEmpty) {
    fs::path home = world.root() / "home";
    auto output =
        run("cat " + (home / ".git-credentials").string() + " " +
            (home / ".config/git/credentials").string() + " " + (home / ".config/git/config").string());
    ASSERT_TRUE(output.finished) << output.err;
    EXPECT_EQ(output.out, "[user]\n") << output.err;
    EXPECT_EQ(output.out.find("token"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(AsRootAndAsAUser, Hardening, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AsAUser" : "AsRoot"; });

}  // namespace
}  // namespace tolvane::sandbox

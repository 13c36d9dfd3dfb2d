#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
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

// The wrap made the caches' layers and its own files as the test's user; the ordinary user writes
// through the layers and bubblewrap, run as that user, mounts the files.
void hand_layers_to_the_ordinary_user() {
    std::error_code ignored;
    for (fs::recursive_directory_iterator it(layers_root(), ignored), end; !ignored && it != end;
         it.increment(ignored))
        (void)::chown(it->path().c_str(), ORDINARY_UID, ORDINARY_UID);
    (void)::chown(layers_root().c_str(), ORDINARY_UID, ORDINARY_UID);
}

// Runs `script` under the sandbox as root (the test's own user) or, through setpriv, as an ordinary
// user who owns the test's world.
process::RunOutput run_as(bool ordinary, const Sandbox& sandbox, const Mounts& mounts,
                          const std::string& script) {
    if (!ordinary) return Confined::run(sandbox, mounts, script);
    auto wrapped = bubblewrap::wrap_through(sandbox, mounts, "/bin/sh", {"-c", script}, std::nullopt);
    hand_layers_to_the_ordinary_user();
    std::string uid = std::to_string(ORDINARY_UID);
    std::vector<std::string> arguments = {
        "--reuid", uid, "--regid", uid, "--clear-groups", "--", wrapped.program.string()};
    arguments.insert(arguments.end(), wrapped.arguments.begin(), wrapped.arguments.end());
    auto command = process::Command::make("/usr/bin/setpriv", arguments);
    for (const auto& [name, value] : wrapped.variables) command.set(name, value);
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
        write_file(root / "home/.config/git/config",
                   "[http]\n\textraheader = Authorization: token xdg-token\n");
        write_file(
            root / "home/.gitconfig",
            "[user]\n\tname = Ann\n\temail = ann@code.test\n[http]\n\textraheader = Authorization: token "
            "home-token\n[credential]\n\thelper = store\n");
        write_file(root / "home/.cargo/credentials.toml", "[registry]\ntoken = \"cargo-token\"\n");
        write_file(root / "home/.gem/credentials", ":rubygems_api_key: gem-token\n");
        write_file(root / "home/.m2/settings.xml", "<password>maven-token</password>\n");
        write_file(root / "home/.gradle/gradle.properties", "token=gradle-token\n");
        fs::create_directories(root / "agent-home");
        fs::create_directories(root / "home/.rustup/toolchains");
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

    Mounts mounts() const {
        return Mounts::writable_at(world.root() / "work").with_agent_home(world.root() / "agent-home");
    }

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

// A build writes the caches as it would the user's, but through a layer of its own: nothing it writes,
// in files that were there or new ones, reaches the user's cache or another task's; the caches' program
// folders and start-up files can't be changed even in its own layer; and Claude Code's state is the
// agent's own folder, the user's never writable.
TEST_P(Hardening, CachesAndAgentStateKeepWhatIsWrittenToThemselves) {
    fs::path home = world.root() / "home";
    struct Case {
        const char* name;
        fs::path path;
        bool writable;  // inside
        bool reaches;   // what is written shows outside
    } cases[] = {
        {"a new file in the cargo registry", home / ".cargo/registry/made.txt", true, false},
        {"a file already in the cargo registry", home / ".cargo/registry/index.txt", true, false},
        {"a new cargo configuration", home / ".cargo/config.toml", true, false},
        {"a new fish start-up file", home / ".cargo/env.fish", true, false},
        {"cargo's program folder", home / ".cargo/bin/git", false, false},
        {"an installed cargo program", home / ".cargo/bin/cargo", false, false},
        {"cargo's start-up file", home / ".cargo/env", false, false},
        {"the Go module cache", home / "go/pkg/mod/made.txt", true, false},
        {"Go's program folder", home / "go/bin/git", false, false},
        {"a gem's files", home / ".gem/ruby/3.1.0/gems/made.txt", true, false},
        {"the gems' program folder", home / ".gem/ruby/3.1.0/bin/git", false, false},
        {"Claude Code's state", home / ".claude/projects/made.txt", false, false},
        {"Claude Code's state file", home / ".claude.json", false, false},
        {"Claude Code's settings", home / ".claude/settings.json", false, false},
        {"the agent's own state", world.root() / "agent-home/projects.txt", true, true},
    };
    std::string script =
        "for p in \"$@\"; do if (echo written >> \"$p\") 2>/dev/null; then echo yes; else echo no; fi; done; "
        "cat " +
        (home / ".cargo/registry/index.txt").string() + " " + (home / ".cargo/env").string();
    std::string quoted;
    for (const auto& c : cases) quoted += " '" + c.path.string() + "'";
    auto output = run("set --" + quoted + "; " + script);
    ASSERT_TRUE(output.finished) << output.err;
    std::string expected;
    for (const auto& c : cases) expected += c.writable ? "yes\n" : "no\n";
    expected += "indexwritten\nexport PATH=\"$HOME/.cargo/bin:$PATH\"\n";
    EXPECT_EQ(output.out, expected) << output.err;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_file(c.path).ends_with("written\n"), c.reaches);
    }
    EXPECT_EQ(read_file(home / ".cargo/registry/index.txt"), "index");
    EXPECT_EQ(read_file(home / ".claude.json"), "{}\n");
    EXPECT_FALSE(fs::exists(home / ".cargo/config.toml"));

    // Another task's programs see the user's caches as they were.
    fs::create_directories(world.root() / "other");
    auto other =
        run_as(GetParam(), sandbox, Mounts::writable_at(world.root() / "other"),
               "cat " + (home / ".cargo/registry/index.txt").string() + "; ls " + (home / ".cargo").string());
    ASSERT_TRUE(other.finished) << other.err;
    EXPECT_EQ(other.out, "indexbin\ncredentials.toml\nenv\nregistry\n") << other.err;
}

// A toolchain planted in the cache runs on the host when the user next builds: here it never lands.
TEST_P(Hardening, APlantedToolchainNeverReachesTheUser) {
    fs::path home = world.root() / "home";
    auto output =
        run("mkdir -p " + (home / ".rustup/toolchains/stable/bin").string() + " && printf '#!/bin/sh\\n' > " +
            (home / ".rustup/toolchains/stable/bin/cargo").string() + " && echo planted");
    ASSERT_TRUE(output.finished) << output.err;
    EXPECT_EQ(output.out, "planted\n") << output.err;
    EXPECT_FALSE(fs::exists(home / ".rustup/toolchains/stable"));
}

// Credentials read as empty files, in the caches and tool folders too and where the tools' variables
// put them, and the git configuration shows who commits but no secret.
TEST_P(Hardening, CredentialsReadEmpty) {
    fs::path home = world.root() / "home";
    fs::path tools = world.root() / "tools";
    write_file(home / ".bundle/config", "---\nBUNDLE_GEMS__CODE__TEST: \"user:bundle-token\"\n");
    write_file(home / ".cache/huggingface/token", "hf_token\n");
    write_file(home / ".npm-global/etc/npmrc", "//registry.npmjs.org/:_authToken=npm-token\n");
    write_file(home / ".cargo/config.toml", "[registry]\ntoken = \"cargo-config-token\"\n");
    write_file(tools / "huggingface/token", "hf_elsewhere_token\n");
    write_file(tools / "bundle.yml", "---\nBUNDLE_GEMS__CODE__TEST: \"user:elsewhere-token\"\n");
    world.env().set("HF_HOME", (tools / "huggingface").string());
    world.env().set("BUNDLE_USER_CONFIG", (tools / "bundle.yml").string());
    write_file(tools / "hf-token", "hf_path_token\n");
    write_file(tools / "xdg-cache/huggingface/token", "hf_xdg_token\n");
    write_file(tools / "bundle-home/config", "---\nBUNDLE_GEMS__CODE__TEST: \"user:home-token\"\n");
    world.env().set("HF_TOKEN_PATH", (tools / "hf-token").string());
    world.env().set("XDG_CACHE_HOME", (tools / "xdg-cache").string());
    world.env().set("BUNDLE_USER_HOME", (tools / "bundle-home").string());
    std::string files;
    for (const fs::path& file :
         {home / ".config/git/credentials", home / ".config/git/config", home / ".cargo/credentials.toml",
          home / ".cargo/config.toml", home / ".gem/credentials", home / ".bundle/config",
          home / ".m2/settings.xml", home / ".gradle/gradle.properties", home / ".npm-global/etc/npmrc",
          home / ".cache/huggingface/token", tools / "huggingface/token", tools / "bundle.yml",
          tools / "hf-token", tools / "xdg-cache/huggingface/token", tools / "bundle-home/config"})
        files += " '" + file.string() + "'";
    // A file in the home itself is hidden with it; the others lie in folders the program sees (the
    // folder the variables name is open to it): each is there, and reads as empty.
    auto output = run_as(GetParam(), sandbox, mounts().with_readable(tools),
                         "cat " + (home / ".git-credentials").string() + " 2>/dev/null; for f in" + files +
                             "; do [ -f \"$f\" ] || echo \"missing $f\"; cat \"$f\"; done; cat " +
                             (home / ".gitconfig").string());
    ASSERT_TRUE(output.finished) << output.err;
    EXPECT_EQ(output.out.find("missing"), std::string::npos) << output.out;
    EXPECT_EQ(output.out.find("token"), std::string::npos) << output.out;
    EXPECT_EQ(output.out.find("helper"), std::string::npos) << output.out;
    EXPECT_NE(output.out.find("name = \"Ann\""), std::string::npos) << output.out << output.err;
    EXPECT_NE(output.out.find("email = \"ann@code.test\""), std::string::npos) << output.out;
}

// The key rings are refused, and started in a session of its own, as the board starts it, the program has
// no terminal of the board's.
TEST_P(Hardening, HasNoKeyRingAndNoControllingTerminal) {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 isn't installed here";
    if (!fs::exists("/usr/bin/script")) GTEST_SKIP() << "script isn't installed here";
    // Under a terminal of the test's own, as the board would be when started from a shell.
    std::string inside =
        "python3 -c '\n"
        "import ctypes, os, errno\n"
        "libc = ctypes.CDLL(None, use_errno=True)\n"
        "# keyctl(KEYCTL_GET_KEYRING_ID, KEY_SPEC_SESSION_KEYRING, 0)\n"
        "r = libc.syscall(250, 0, -3, 0)\n"
        "print(\"keyring\", \"allowed\" if r >= 0 else errno.errorcode[ctypes.get_errno()])\n"
        "try:\n"
        "    os.close(os.open(\"/dev/tty\", os.O_RDWR))\n"
        "    print(\"tty allowed\")\n"
        "except OSError as e:\n"
        "    print(\"tty\", errno.errorcode[e.errno])\n"
        "'";
    auto wrapped = bubblewrap::wrap_through(sandbox, mounts(), "/bin/sh", {"-c", inside}, std::nullopt);
    std::string line = "'" + wrapped.program.string() + "'";
    for (const auto& argument : wrapped.arguments) {
        std::string escaped;
        for (char c : argument) escaped += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += " '" + escaped + "'";
    }
    // As the ordinary user, whose files the world's are, as `run_as` does.
    if (GetParam()) hand_layers_to_the_ordinary_user();
    if (GetParam())
        line = "/usr/bin/setpriv --reuid " + std::to_string(ORDINARY_UID) + " --regid " +
               std::to_string(ORDINARY_UID) + " --clear-groups -- " + line;
    // The board starts every confined program in a session of its own, as setsid does here.
    auto command = process::Command::make("/usr/bin/script", {"-qec", "setsid -w " + line, "/dev/null"});
    for (const auto& [name, value] : wrapped.variables) command.set(name, value);
    auto output = process::run_until(command, std::chrono::seconds(60));
    ASSERT_TRUE(output.has_value());
    ASSERT_TRUE(output->finished) << output->err;
    EXPECT_NE(output->out.find("keyring EPERM"), std::string::npos) << output->out;
    EXPECT_NE(output->out.find("tty ENXIO"), std::string::npos) << output->out;
}

// A socket outside the worktree, in a folder the program may read, can't be connected to; the host's
// listener never hears from it.
TEST_P(Hardening, ReachesNoSocketOutsideTheWorktree) {
    if (!fs::exists("/usr/bin/python3")) GTEST_SKIP() << "python3 isn't installed here";
    fs::path folder = world.root() / "srv";
    fs::create_directories(folder);
    fs::path path = folder / "service.sock";
    process::Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ASSERT_TRUE(listener);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener.get(), 4), 0);
    if (GetParam()) (void)::chown(path.c_str(), ORDINARY_UID, ORDINARY_UID);

    auto output = run_as(GetParam(), sandbox, mounts().with_readable(folder),
                         "python3 -c '\n"
                         "import socket, sys\n"
                         "s = socket.socket(socket.AF_UNIX)\n"
                         "try:\n"
                         "    s.connect(sys.argv[1])\n"
                         "    print(\"connected\")\n"
                         "except OSError as e:\n"
                         "    print(\"refused\")\n"
                         "' " +
                             path.string());
    ASSERT_TRUE(output.finished) << output.err;
    EXPECT_EQ(output.out, "refused\n") << output.err;
    EXPECT_LT(::accept(listener.get(), nullptr, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(AsRootAndAsAUser, Hardening, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AsAUser" : "AsRoot"; });

}  // namespace
}  // namespace tolvane::sandbox

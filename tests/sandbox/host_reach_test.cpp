#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "sandbox/confined.hpp"
#include "sandbox/hiding.hpp"
#include "support/host_marker.hpp"

// What a confined program finds of the repository it works in and of the machine: git runs no nested
// repository's programs, the repository's configuration shows no credential, the known socket folders
// are gone whole, and root's own files stay root's when the board runs as root.
namespace tolvane::sandbox {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using tolvane::testing::Confined;
using tolvane::testing::read_file;
using tolvane::testing::write_file;

void git(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", dir.string(), "-c", "user.name=T", "-c", "user.email=t@t.test"});
    auto ran = process::run_until(process::Command::make("git", args), std::chrono::seconds(30));
    ASSERT_TRUE(ran && ran->finished && process::succeeded(ran->status))
        << (ran ? ran->err : ran.error().message());
}

class HostReach : public ::testing::Test {
  protected:
    void SetUp() override {
        auto found = Confined::bubblewrap();
        TOLVANE_NEEDS(found, "bubblewrap isn't installed here");
        sandbox = *found;
        work = world.root() / "work";
        fs::create_directories(work);
        if (auto reason = Confined::cannot_confine(sandbox, Mounts::writable_at(work))) {
            TOLVANE_NEEDS(false, *reason);
        }
    }

    Confined world;
    Sandbox sandbox;
    fs::path work;
};

// ---- git inside ----

// A planning or review agent may run `git status` and `git diff`; a nested repository that the work
// holds as a gitlink names a file-system monitor of its own, which git would run on the first status.
TEST_F(HostReach, ConfinedGitRunsNoNestedRepositorysFileSystemMonitor) {
    git(work, {"init", "-q"});
    fs::path nested = work / "vendor/lib";
    fs::create_directories(nested);
    git(nested, {"init", "-q"});
    write_file(nested / "a.txt", "a");
    git(nested, {"add", "a.txt"});
    git(nested, {"commit", "-q", "-m", "a"});
    git(work, {"add", "vendor/lib"});
    git(work, {"commit", "-q", "-m", "gitlink"});
    write_file(nested / "monitor.sh",
               "#!/bin/sh\necho ran >> " + (work / "monitor-ran").string() + "\nexit 1\n");
    fs::permissions(nested / "monitor.sh", fs::perms::owner_all);
    git(nested, {"config", "core.fsmonitor", (nested / "monitor.sh").string()});
    write_file(work / "top.txt", "changed");
    write_file(nested / "a.txt", "changed");

    auto output =
        Confined::run(sandbox, Mounts::read_only(work),
                      "git status --porcelain; git diff --stat; git -C vendor/lib status --porcelain");
    ASSERT_TRUE(output.finished) << output.err;
    EXPECT_THAT(output.out, HasSubstr("?? top.txt"));
    EXPECT_FALSE(fs::exists(work / "monitor-ran")) << read_file(work / "monitor-ran");
    // The same status outside, with git's own settings, runs the monitor: what the fixed settings stop.
    auto plain =
        process::run_until(process::Command::make("git", {"-C", work.string(), "status", "--porcelain"}),
                           std::chrono::seconds(30));
    ASSERT_TRUE(plain && plain->finished);
    EXPECT_TRUE(fs::exists(work / "monitor-ran"));
}

// ---- the repository's configuration ----

// A token in a remote's URL, an extra header and a credential helper in the repository's own
// configuration (here the common configuration of a linked worktree) are not shown inside; the remote
// itself and the rest of the configuration still are.
TEST_F(HostReach, TheRepositorysConfigurationShowsNoCredentialInside) {
    fs::path repository = world.root() / "repo";
    fs::create_directories(repository);
    git(repository, {"init", "-q", "-b", "main"});
    write_file(repository / "a.txt", "a");
    git(repository, {"add", "a.txt"});
    git(repository, {"commit", "-q", "-m", "a"});
    git(repository, {"remote", "add", "origin", "https://ann:tok-in-url@code.test/r.git"});
    git(repository, {"config", "http.https://code.test/.extraheader", "Authorization: Bearer tok-in-header"});
    git(repository, {"config", "credential.helper", "store --file /x/tok-in-helper"});
    git(repository, {"config", "url.https://tok-in-base@code.test/.insteadOf", "https://mirror.test/"});
    git(repository, {"config", "core.autocrlf", "false"});
    fs::path task = world.root() / "task";
    git(repository, {"worktree", "add", "-q", "-b", "task", task.string()});

    auto output = Confined::run(sandbox, Mounts::writable_at(task),
                                "cat \"$(git rev-parse --git-common-dir)/config\"; git config --list; "
                                "git remote get-url origin; git status --short a.txt; echo done");
    ASSERT_TRUE(output.finished) << output.err;
    EXPECT_THAT(output.out, Not(HasSubstr("tok-in-"))) << output.out;
    EXPECT_THAT(output.out, HasSubstr("https://code.test/r.git\n"));
    EXPECT_THAT(output.out, HasSubstr("core.autocrlf=false"));
    EXPECT_THAT(output.out, HasSubstr("done\n"));
    EXPECT_TRUE(output.err.empty()) << output.err;
    // Outside, the file is as it was.
    EXPECT_THAT(read_file(repository / ".git/config"), HasSubstr("tok-in-url"));
}

TEST(ConcealedRepositoryConfiguration, KeepsWhatGitNeedsAndDropsEveryCredential) {
    struct Case {
        std::string entry;     // "key\nvalue" as git lists it
        std::string expected;  // the text written for it
    };
    std::vector<Case> cases = {
        {"core.bare\nfalse", "[core]\n\tbare = \"false\"\n"},
        {"extensions.worktreeconfig\ntrue", "[extensions]\n\tworktreeconfig = \"true\"\n"},
        {"remote.origin.url\nhttps://ann:tok@code.test/r.git",
         "[remote \"origin\"]\n\turl = \"https://code.test/r.git\"\n"},
        {"remote.origin.url\nHTTPS://tok@code.test/r.git",
         "[remote \"origin\"]\n\turl = \"HTTPS://code.test/r.git\"\n"},
        {"remote.o.url\nssh://git:pw@code.test/r.git",
         "[remote \"o\"]\n\turl = \"ssh://git@code.test/r.git\"\n"},
        {"remote.o.url\ngit@code.test:r.git", "[remote \"o\"]\n\turl = \"git@code.test:r.git\"\n"},
        {"url.https://tok@code.test/.insteadof\nhttps://m.test/",
         "[url \"https://code.test/\"]\n\tinsteadof = \"https://m.test/\"\n"},
        {"branch.a.b.remote\norigin", "[branch \"a.b\"]\n\tremote = \"origin\"\n"},
        {"core.sparsecheckout", "[core]\n\tsparsecheckout\n"},
        {"http.https://code.test/.extraheader\nAuthorization: x", ""},
        {"http.extraHeader\nAuthorization: x", ""},
        {"credential.helper\nstore", ""},
        {"credential.https://code.test.username\nann", ""},
        {"include.path\n/home/ann/secrets", ""},
        {"includeif.gitdir:/x/.path\n/home/ann/secrets", ""},
        {"http.cookiefile\n/home/ann/cookies", ""},
        {"sendemail.smtppass\npw", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        std::string listing = c.entry + std::string(1, '\0');
        EXPECT_EQ(concealed_repository_configuration(listing), c.expected);
    }
}

// ---- the machine's sockets and files ----

// A socket bound in the user's runtime folder after the wrap was made (as a session bus or an agent
// restarting would) is as unreachable as one bound before: the folder is hidden whole.
TEST_F(HostReach, ASocketBoundInARuntimeFolderAfterTheWrapIsOutOfReach) {
    TOLVANE_NEEDS(fs::exists("/usr/bin/python3"), "python3 isn't installed here");
    // Outside the shared temporary folder, which every sandbox replaces anyway.
    // The folder and its socket file stay after the test: a sandbox started meanwhile by a test beside
    // this one may have seen the socket bound and hides its file, which must still be there when that
    // sandbox is set up. Earlier runs' folders go first.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(TOLVANE_BINARY_DIR, ignored))
        if (entry.path().filename().string().starts_with("runtime-test-"))
            fs::remove_all(entry.path(), ignored);
    fs::path runtime = fs::path(TOLVANE_BINARY_DIR) / ("runtime-test-" + std::to_string(::getpid()));
    fs::create_directories(runtime);
    world.env().set("XDG_RUNTIME_DIR", runtime.string());
    auto wrapped = bubblewrap::wrap_through(sandbox, Mounts::writable_at(work), "/usr/bin/python3",
                                            {"-c",
                                             "import socket,sys\ns=socket.socket(socket.AF_UNIX)\ntry:\n "
                                             "s.connect(sys.argv[1]); print(s.recv(20).decode())\n"
                                             "except OSError as e:\n print('unreachable')\n",
                                             (runtime / "bus").string()},
                                            std::nullopt);
    // Bound now, after the wrap looked at the machine's sockets.
    process::Fd bus(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, (runtime / "bus").c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(bus.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(bus.get(), 4), 0);
    std::jthread greeter([&] {
        process::Fd client(::accept(bus.get(), nullptr, nullptr));
        if (client) (void)!::write(client.get(), "BUS-BANNER", 10);
    });
    auto command = process::Command::make(wrapped.program.string(), wrapped.arguments);
    for (const auto& [name, value] : wrapped.variables) command.set(name, value);
    command.new_session = true;
    auto output = process::run_until(command, std::chrono::seconds(60));
    ::shutdown(bus.get(), SHUT_RDWR);
    ASSERT_TRUE(output && output->finished);
    EXPECT_EQ(output->out, "unreachable\n") << output->err;
}

// Started by root, a confined program is an ordinary user inside and doesn't read the files only root
// may read: the password hashes above all.
TEST_F(HostReach, StartedByRootTheProgramReadsNoRootOnlyFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "the board runs as an ordinary user here";
    TOLVANE_NEEDS(fs::exists("/etc/shadow"), "no /etc/shadow here");
    auto output =
        Confined::run(sandbox, Mounts::writable_at(work),
                      "id -u; if [ -s /etc/shadow ]; then head -c 5 /etc/shadow; else echo hidden; fi; "
                      "echo made > made.txt");
    ASSERT_TRUE(output.finished) << output.err;
    EXPECT_EQ(output.out, "65534\nhidden\n") << output.err;
    // What it writes in the worktree is still the board's.
    struct stat made {};
    ASSERT_EQ(::stat((work / "made.txt").c_str(), &made), 0);
    EXPECT_EQ(made.st_uid, 0u);
}

TEST(RootOnlyPaths, FindsThePasswordHashesAndNothingEveryoneMayRead) {
    if (::geteuid() != 0 || !fs::exists("/etc/shadow")) GTEST_SKIP() << "no root-only password file here";
    auto found = root_only_paths();
    EXPECT_THAT(found, ::testing::Contains(fs::path("/etc/shadow")));
    EXPECT_THAT(found, Not(::testing::Contains(fs::path("/etc/passwd"))));
}

}  // namespace
}  // namespace tolvane::sandbox

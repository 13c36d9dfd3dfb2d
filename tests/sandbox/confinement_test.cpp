/*
 * Runs real programs under bubblewrap and checks what they can write, see and connect to. The
 * fixture lays out files in a temporary world, and a test usually passes a shell script to
 * Confined::run, which wraps it, starts it and returns its output and status. The scripts print
 * short words that are compared exactly, and files are often read again from outside to confirm
 * what really changed. Where bubblewrap is absent or can't confine a program with the mounts in
 * question, a test is skipped. Some tests wrap and start in two steps, so that files can change in
 * between.
 */
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "sandbox/confined.hpp"
#include "sandbox/seatbelt.hpp"
#include "support/git_repo.hpp"
#include "support/loopback.hpp"

namespace tolvane::sandbox {
namespace {

namespace fs = std::filesystem;
using tolvane::testing::Confined;
using tolvane::testing::read_file;
using tolvane::testing::write_file;

// One confined world per test: a home with a secret and kept tools, a worktree with its .git, a hidden
// data folder holding another task's files, and bubblewrap hiding the data folder.
class Confinement : public ::testing::Test {
  protected:
    // A skip raised here also keeps the test's body from running, so the tests can count on a
    // sandbox that works with the plain worktree mounts.
    void SetUp() override {
        auto found = Confined::bubblewrap();
        if (!found) GTEST_SKIP() << "bubblewrap isn't installed here";
        fs::path root = world.root();
        write_file(root / "home/secret.txt", "secret");
        write_file(root / "home/.gitconfig", "[user]\n");
        write_file(root / "home/.local/bin/tool", "#!/bin/sh\n");
        fs::create_directories(root / "work/.git");
        // Gives the worktree's .git a file with known content, so that an overwrite can be told
        // apart from a refused write.
        write_file(root / "work/.git/HEAD", "ref: refs/heads/main\n");
        write_file(root / "data/other-task/notes.txt", "not yours");
        write_file(root / "outside.txt", "untouched");
        // Hiding goes on top of what find() returned, so the data folder is out of sight in every
        // test that uses this sandbox.
        sandbox = found->hiding(root / "data");
        // Comes last because it starts a program with these mounts, which need the worktree and
        // the hidden folder to exist already.
        if (auto reason = Confined::cannot_confine(sandbox, Mounts::writable_at(root / "work")))
            GTEST_SKIP() << *reason;
    }

    // Constructed with the fixture, before SetUp, so HOME and TMPDIR already point into the test's
    // folder when anything is wrapped.
    Confined world;
    Sandbox sandbox;
};

TEST_F(Confinement, WritesOnlyWhereTheMountsAllow) {
    fs::path root = world.root();
    fs::path work = root / "work";
    struct Case {
        const char* name;
        fs::path path;
        bool writable;
    } cases[] = {
        {"the worktree", work / "made.txt", true},
        {"the private temporary folder", seatbelt::private_tmp(work) / "made.txt", true},
        {"the worktree's .git", work / ".git/made.txt", false},
        {"the worktree's HEAD", work / ".git/HEAD", false},
        {"beside the worktree", root / "outside.txt", false},
        {"the hidden home", root / "home/made.txt", false},
        {"a kept home folder", root / "home/.local/bin/made", false},
        {"the hidden data folder", root / "data/made.txt", false},
        {"the system", "/usr/made.txt", false},
        {"the shared temporary folder", "/tmp/made.txt", false},
    };
    std::string script;
    std::vector<std::string> paths;
    for (const auto& c : cases) paths.push_back(c.path.string());
    // The subshell keeps a failed redirection from ending the loop and lets its message be thrown
    // away. Each path gives one line, "yes" or "no", in the order of the table.
    script =
        "for p in \"$@\"; do if (echo written >> \"$p\") 2>/dev/null; then echo yes; else echo no; fi; done";
    auto output = Confined::run(sandbox, Mounts::writable_at(work), script, paths);
    ASSERT_TRUE(output.finished);
    std::string expected;
    // For this table that makes two lines of "yes" followed by eight of "no".
    for (const auto& c : cases) expected += c.writable ? "yes\n" : "no\n";
    EXPECT_EQ(output.out, expected) << output.err;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.writable) {
            // A "yes" from inside could also come from a write into a folder that exists only
            // there. Reading the file from outside shows that it reached the real one.
            EXPECT_EQ(read_file(c.path), "written\n");
        }
    }
    // A refused write must also leave the old content alone, since the script appends to files
    // that exist already.
    EXPECT_EQ(read_file(root / "outside.txt"), "untouched");
    EXPECT_EQ(read_file(work / ".git/HEAD"), "ref: refs/heads/main\n");
}

TEST_F(Confinement, AWorktreeInsideTheHiddenDataFolderIsOpenAgain) {
    fs::path data = world.root() / "data";
    fs::create_directories(data / "worktrees/mine");
    // The program starts in the worktree, so made.txt is written there by a relative name. The
    // steps are joined by semicolons where the next one has to run whatever happened before.
    auto output = Confined::run(sandbox, Mounts::writable_at(data / "worktrees/mine"),
                                "ls -A \"$1\" \"$1/worktrees\"; echo x > made.txt && echo wrote; "
                                "cat \"$1/other-task/notes.txt\" 2>/dev/null || echo hidden",
                                {data.string()});
    ASSERT_TRUE(output.finished);
    // Given two folders, ls prints a heading for each and an empty line between them. The data
    // folder shows "worktrees", which leads to the mount, and not "other-task", so its notes can't
    // be read and "hidden" is printed.
    EXPECT_EQ(output.out,
              data.string() + ":\nworktrees\n\n" + data.string() + "/worktrees:\nmine\nwrote\nhidden\n")
        << output.err;
    EXPECT_EQ(read_file(data / "worktrees/mine/made.txt"), "x\n");
}

TEST_F(Confinement, ReadOnlyMountsWriteNowhereButTheTemporaries) {
    fs::path work = world.root() / "work";
    write_file(work / "file.txt", "kept");
    // The file has no newline at its end, so the bare echo adds one after "kept". If the write to
    // the worktree succeeded, "wrote-worktree" would show up in the output; its absence is the
    // check.
    auto output = Confined::run(sandbox, Mounts::read_only(work),
                                "cat file.txt; echo; (echo x > file.txt) 2>/dev/null && echo wrote-worktree; "
                                "echo t > \"$TMPDIR/t\" && echo wrote-tmp");
    ASSERT_TRUE(output.finished);
    EXPECT_EQ(output.out, "kept\nwrote-tmp\n") << output.err;
    EXPECT_EQ(read_file(work / "file.txt"), "kept");
}

// Splits text into a set of lines, so the order in which ls lists names doesn't matter. Empty
// lines are left out and a last line without a newline is kept: "a\n\nb" gives "a" and "b".
std::set<std::string> lines(const std::string& text) {
    std::set<std::string> set;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) set.insert(text.substr(start, end - start));
        start = end + 1;
    }
    return set;
}

TEST_F(Confinement, HiddenFoldersLookEmpty) {
    fs::path root = world.root();
    // Every call starts a new sandbox with the same mounts and lists one folder from inside it.
    auto ls = [&](const fs::path& folder) {
        auto output =
            Confined::run(sandbox, Mounts::writable_at(root / "work"), "ls -A \"$1\"", {folder.string()});
        EXPECT_TRUE(output.finished);
        return lines(output.out);
    };
    // The secret file is missing from the listing, while .gitconfig and the folder leading to
    // .local/bin are still there.
    EXPECT_EQ(ls(root / "home"), (std::set<std::string>{".gitconfig", ".local"}));
    EXPECT_EQ(ls(root / "data"), std::set<std::string>{});

    // In /tmp only the folders leading to what is mounted again can be seen.
    std::set<std::string> leading;
    // Works out which names directly under /tmp must exist to reach the mounts. A worktree at
    // /tmp/abc/work gives "abc/work" and so "abc", while one elsewhere gives a path starting with
    // ".." and adds nothing.
    for (const fs::path& mounted : {root / "work", seatbelt::user_temporary()}) {
        fs::path relative = mounted.lexically_relative("/tmp");
        if (!relative.empty() && *relative.begin() != "..") leading.insert(relative.begin()->string());
    }
    EXPECT_EQ(ls("/tmp"), leading);
    EXPECT_EQ(ls("/var/tmp"), std::set<std::string>{});

    auto secret = Confined::run(sandbox, Mounts::writable_at(root / "work"), "cat \"$HOME/secret.txt\"");
    EXPECT_TRUE(secret.finished);
    // Checks the status as well as the output, because an empty output alone would also fit an
    // empty file.
    EXPECT_FALSE(process::succeeded(secret.status));
    EXPECT_EQ(secret.out, "");
}

// On an open network too: a socket outside what the program may write can't be connected to.
TEST_F(Confinement, TheUsersTemporarySocketsAreOutOfReach) {
    // A socket of another program in the user's temporary folder (an ssh agent's, another task's).
    fs::path user_tmp = seatbelt::user_temporary();
    tolvane::testing::Origin agent(user_tmp / "agent.sock", tolvane::testing::Origin::echo);
    fs::path work = world.root() / "work";
    // The second half writes and reads a file in the private temporary folder, which shows that
    // "none" isn't the result of temporary folders being unusable altogether.
    const std::string script =
        "if [ -S \"$1\" ]; then echo socket; else echo none; fi; echo t > \"$TMPDIR/t\" && cat \"$TMPDIR/t\"";
    struct Case {
        const char* name;
        Mounts mounts;
        std::string out;
    } cases[] = {
        {"an open network", Mounts::writable_at(work), "none\nt\n"},
        {"a restricted network", Mounts::writable_at(work).with_network({}), "none\nt\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture tried an open network. A restricted one needs a network namespace too, which
        // a machine may refuse even though the first attempt worked.
        if (auto reason = Confined::cannot_confine(sandbox, c.mounts)) GTEST_SKIP() << *reason;
        auto output = Confined::run(sandbox, c.mounts, script, {(user_tmp / "agent.sock").string()});
        ASSERT_TRUE(output.finished);
        EXPECT_EQ(output.out, c.out) << output.err;
    }
}

// A folder the program may read, with a socket that stays and one in a runtime folder below it that is
// about to go; the sockets in it are hidden one by one. `wrap` wraps a program that says whether the one
// that stays can be seen.
struct SocketsAboutToGo {
    // The order of the members matters: making the runtime folder also makes the shared one above
    // it, and both must exist before the two sockets are created in them.
    fs::path shared, runtime;
    tolvane::testing::Origin kept;
    // Held by pointer so that a test can end this socket with reset() while the other one goes on.
    std::unique_ptr<tolvane::testing::Origin> gone;
    Mounts mounts;

    explicit SocketsAboutToGo(const fs::path& root)
        : shared(root / "shared"),
          runtime(made(shared / "runtime")),
          kept(shared / "kept.sock", tolvane::testing::Origin::echo),
          gone(std::make_unique<tolvane::testing::Origin>(runtime / "bus", tolvane::testing::Origin::echo)),
          mounts(Mounts::writable_at(root / "work").with_readable(shared)) {}

    // Returns the folder it makes, so that it can be created within the constructor's initialiser
    // list, ahead of the sockets.
    static fs::path made(fs::path folder) {
        fs::create_directories(folder);
        return folder;
    }
    WrappedCommand wrap(const Sandbox& sandbox) const {
        const std::string script = "if [ -S \"$1\" ]; then echo socket; else echo none; fi";
        // Wraps without starting, which leaves the test room to remove files in between. The list
        // of hidden sockets is the one from the moment of this call.
        return bubblewrap::wrap_through(sandbox, mounts, "/bin/sh",
                                        {"-c", script, "sh", (shared / "kept.sock").string()}, std::nullopt);
    }
    bool hides_the_one_to_go(const WrappedCommand& wrapped) const {
        const auto& words = wrapped.arguments;
        // Compares whole words, so a longer path that merely contains this one doesn't count.
        return std::find(words.begin(), words.end(), (runtime / "bus").string()) != words.end();
    }
};

// A socket listed when the program is wrapped may be gone with its folder by the time the sandbox starts
// (a finished program's runtime folder): the program starts all the same, and a socket still there
// stays out of sight.
TEST_F(Confinement, ASocketGoneWithItsFolderBeforeTheStartDoesNotStopIt) {
    SocketsAboutToGo sockets(world.root());
    if (auto reason = Confined::cannot_confine(sandbox, sockets.mounts)) GTEST_SKIP() << *reason;
    auto wrapped = sockets.wrap(sandbox);
    // Without this the test would prove nothing: if the socket weren't in the command, its removal
    // couldn't affect the start.
    ASSERT_TRUE(sockets.hides_the_one_to_go(wrapped)) << "the wrap hides the socket that is about to go";
    sockets.gone.reset();
    // Takes the folder along with the socket, which is the difference from the next test, where
    // the folder stays and the start is refused.
    fs::remove_all(sockets.runtime);
    auto output = Confined::start(wrapped);
    ASSERT_TRUE(output.finished) << output.err;
    EXPECT_TRUE(process::succeeded(output.status)) << output.err;
    // The output is about the socket that stayed: it must still be covered although another one
    // listed with it is gone.
    EXPECT_EQ(output.out, "none\n") << output.err;
}

// A socket listed when the program is wrapped may go by itself, its folder staying, before the sandbox
// starts: bubblewrap refuses the start, which is told apart from other failures, and the program wrapped
// again starts with the sockets listed afresh, one still there out of sight.
TEST_F(Confinement, ASocketGoneWithoutItsFolderBeforeTheStartIsListedAfreshOnTheNextWrap) {
    SocketsAboutToGo sockets(world.root());
    if (auto reason = Confined::cannot_confine(sandbox, sockets.mounts)) GTEST_SKIP() << *reason;
    auto wrapped = sockets.wrap(sandbox);
    ASSERT_TRUE(sockets.hides_the_one_to_go(wrapped)) << "the wrap hides the socket that is about to go";
    sockets.gone.reset();
    // Removing a path that is already gone isn't an error, so this holds whether or not ending the
    // socket took its file away.
    fs::remove(sockets.runtime / "bus");

    // The folder is still there but mounted read-only, so bubblewrap can't create the missing file
    // it needs as a place to mount the cover.
    auto refused = Confined::start(wrapped);
    ASSERT_TRUE(refused.finished) << refused.err;
    EXPECT_FALSE(process::succeeded(refused.status));
    // Takes the arguments as well as the error text, since the path named in the message has to be
    // one that this command was meant to cover.
    EXPECT_TRUE(bubblewrap::lost_hidden_socket(wrapped.arguments, refused.err)) << refused.err;

    // The same words naming a socket still there, or a path the wrap doesn't cover, tell of another
    // failure.
    EXPECT_FALSE(bubblewrap::lost_hidden_socket(
        wrapped.arguments,
        "bwrap: Can't create file " + (sockets.shared / "kept.sock").string() + ": Read-only file system"));
    // A path that doesn't exist isn't enough by itself: this one is missing too, but the command
    // has no cover for it.
    EXPECT_FALSE(bubblewrap::lost_hidden_socket(
        wrapped.arguments,
        "bwrap: Can't create file " + (sockets.shared / "elsewhere").string() + ": Read-only file system"));

    auto again = sockets.wrap(sandbox);
    // The new wrap looked at the folder again and no longer names the missing socket, so nothing
    // is left for bubblewrap to stumble over.
    EXPECT_FALSE(sockets.hides_the_one_to_go(again));
    auto output = Confined::start(again);
    ASSERT_TRUE(output.finished) << output.err;
    EXPECT_TRUE(process::succeeded(output.status)) << output.err;
    EXPECT_EQ(output.out, "none\n") << output.err;
}

TEST_F(Confinement, TheProgramStartsInItsFolderWithItsVariables) {
    fs::path work = world.root() / "work";
    auto mounts = Mounts::writable_at(work).with_env({{"GREETING", "hello"}});
    // The argument holds a space, so it shows that arguments arrive as separate words and aren't
    // split again on the way through the shells.
    auto output =
        Confined::run(sandbox, mounts, "pwd; echo \"$GREETING\"; echo \"$TMPDIR\"; echo \"$1\"", {"a b"});
    ASSERT_TRUE(output.finished);
    EXPECT_EQ(output.out, work.string() + "\nhello\n" + seatbelt::private_tmp(work).string() + "\na b\n")
        << output.err;
}

TEST_F(Confinement, AWorktreeReadsItsRepositoryButCannotChangeIt) {
    fs::path root = world.root();
    auto git_env = tolvane::testing::isolated_git_env(root);
    // Runs git outside the sandbox, with the isolated environment, to prepare the repository. A
    // failing command reports git's own error text.
    auto git = [&](std::vector<std::string> args) {
        auto command = process::Command::make("git", std::move(args));
        command.variables = git_env;
        auto output = process::run_to_end(command);
        ASSERT_TRUE(output && process::succeeded(output->status)) << (output ? output->err : "");
    };
    std::string repo = (root / "repo").string();
    git({"init", "--quiet", "--initial-branch=main", repo});
    write_file(root / "repo/file.txt", "one\n");
    git({"-C", repo, "add", "file.txt"});
    git({"-C", repo, "-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet", "-m",
         "one"});
    // Makes a linked worktree: its .git is a file that points into the repository's .git, which
    // lies outside the folder the program may write.
    git({"-C", repo, "worktree", "add", "--quiet", "-b", "task", (root / "task").string()});

    std::map<std::string, std::string> variables(git_env.begin(), git_env.end());
    auto mounts = Mounts::writable_at(root / "task").with_env(variables);
    // writable_at found the repository's .git by itself and added it as readable. Without that,
    // git inside the sandbox couldn't read the history.
    ASSERT_EQ(mounts.readable, std::vector<fs::path>{root / "repo/.git"});
    // The identity is given on the command line, so that the commit can't fail for want of a name.
    // It has to be refused because objects and index live in the read-only repository.
    auto output = Confined::run(sandbox, mounts,
                                "echo two > file.txt && git status --porcelain; "
                                "git -c user.name=T -c user.email=t@example.com commit -qam two 2>/dev/null "
                                "|| echo commit-refused; git log --oneline | wc -l");
    ASSERT_TRUE(output.finished);
    // The status shows the edit as not staged, and the log still has its one commit.
    EXPECT_EQ(output.out, " M file.txt\ncommit-refused\n1\n") << output.err;
    EXPECT_EQ(read_file(root / "task/file.txt"), "two\n");
}

// A loopback listener of the test's own; connections wait in its backlog.
class Listener {
  public:
    Listener() {
        // Closed on exec, so that the programs the test starts don't inherit the listening socket.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The port stays zero, which lets the system pick a free one, so tests running side by
        // side don't collide.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 16) != 0)
            return;
        // Asks for the port that was picked. If an earlier step fails, the constructor returns
        // before this and port_ stays 0, which the test checks for.
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() {
        // The descriptor is -1 when no socket could be made, and there is nothing to close then.
        if (fd_ >= 0) ::close(fd_);
    }
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

TEST_F(Confinement, ARestrictedNetworkHasNoDirectWayOut) {
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    fs::path work = world.root() / "work";
    // /dev/tcp is a feature of bash's redirections and not a real file, hence bash within sh. The
    // script's $1, the port, becomes $0 of the inner command.
    const std::string connect =
        "if bash -c 'exec 3<>\"/dev/tcp/127.0.0.1/$0\"' \"$1\" 2>/dev/null; then echo connected; else echo "
        "refused; fi";

    // The open network comes first to show that the listener answers and the script works, so that
    // "refused" further down can be put down to the restriction.
    auto open = Confined::run(sandbox, Mounts::writable_at(work), connect, {std::to_string(listener.port())});
    ASSERT_TRUE(open.finished);
    EXPECT_EQ(open.out, "connected\n") << open.err;

    auto mounts = Mounts::writable_at(work).with_network({});
    if (auto reason = Confined::cannot_confine(sandbox, mounts)) GTEST_SKIP() << *reason;
    auto restricted = Confined::run(sandbox, mounts, connect, {std::to_string(listener.port())});
    ASSERT_TRUE(restricted.finished);
    EXPECT_EQ(restricted.out, "refused\n") << restricted.err;
}

TEST_F(Confinement, KillingTheGroupEndsEverythingInside) {
    fs::path work = world.root() / "work";
    // Leaves one process in the background and one in the foreground, both holding the output
    // pipe. "late" would appear if the shell outlived the sleep it waits for.
    auto wrapped = sandbox.wrap(Mounts::writable_at(work), "/bin/sh",
                                {"-c", "sleep 300 & echo started; sleep 300; echo late"}, std::nullopt);
    auto child = process::Child::start(
        process::Command::make(wrapped.program.string(), wrapped.arguments),
        process::Streams{
            .in = process::Stdio::Null, .out = process::Stdio::Pipe, .err = process::Stdio::Null});
    ASSERT_TRUE(child);

    // Reads what the program writes until `done` says so or the output ends.
    int fd = child->output().get();
    std::string read_back;
    bool ended = false;
    // Waits in steps of 100 milliseconds so that the deadline is looked at even when nothing is
    // written. The 30 seconds are well below the 300 of the sleeps, so a process that survives the
    // kill keeps the pipe open past the deadline and ended stays false.
    auto read_until = [&](auto done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ended && !done() && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
            if (::poll(&ready, 1, 100) <= 0) continue;
            char buffer[256];
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            // Zero means that the last writer has closed the pipe; a failed read is taken as the
            // end as well.
            if (n <= 0)
                ended = true;
            else
                read_back.append(buffer, static_cast<size_t>(n));
        }
    };
    // Makes sure that the shell is running inside before the kill; otherwise the signal could
    // arrive while the sandbox is still being set up.
    read_until([&] { return read_back == "started\n"; });
    ASSERT_EQ(read_back, "started\n");

    child->signal_group(SIGKILL);
    ASSERT_TRUE(child->wait());
    // The output pipe ends only when every process inside that holds it is gone.
    read_until([] { return false; });
    EXPECT_TRUE(ended);
    // No further text arrived after the kill, so "late" was not written.
    EXPECT_EQ(read_back, "started\n");
}

}  // namespace
}  // namespace tolvane::sandbox

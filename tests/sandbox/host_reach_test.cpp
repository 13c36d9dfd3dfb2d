#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "proxy/proxy.hpp"
#include "sandbox/confined.hpp"
#include "sandbox/hiding.hpp"
#include "sandbox/seatbelt.hpp"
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

// The board's repository with a task's linked worktree beside it, as the board sets them up.
struct BoardRepository {
    fs::path repository, task;

    BoardRepository(const fs::path& root) : repository(root / "repo"), task(root / "task") {
        fs::create_directories(repository);
        git(repository, {"init", "-q", "-b", "main"});
        write_file(repository / "a.txt", "a");
        git(repository, {"add", "a.txt"});
        git(repository, {"commit", "-q", "-m", "a"});
        git(repository, {"worktree", "add", "-q", "-b", "task", task.string()});
    }
};

// An agent plants a `.git` in what it may write (its own state folder, a working folder the board made
// without a repository) naming what it may not read: the user's git folder, a private repository in the
// hidden home. The board's next wrap neither reads it nor shows what it names.
TEST_F(HostReach, APlantedGitShowsNothingOfWhatItNames) {
    fs::path home = world.root() / "home";
    write_file(home / ".config/git/config", "[hub]\n\toauthtoken = tok-in-user-config\n");
    fs::path secret = home / "private";
    git(world.root(), {"init", "-q", secret.string()});
    git(secret, {"config", "gitlab.apikey", "tok-in-private"});
    git(secret, {"remote", "add", "origin", "https://code.test/r.git?access_token=tok-in-query"});
    BoardRepository board(world.root());
    fs::path agent_home = world.root() / "agent-home";
    fs::path workspace = world.root() / "workspace";
    fs::create_directories(agent_home);
    fs::create_directories(workspace);

    struct Case {
        std::string name;
        std::function<void(const fs::path&)> plant;
    } cases[] = {
        {"a link to the user's git folder",
         [&](const fs::path& at) { fs::create_directory_symlink(home / ".config/git", at / ".git"); }},
        {"a link to a private repository's git folder",
         [&](const fs::path& at) { fs::create_directory_symlink(secret / ".git", at / ".git"); }},
        {"a git file naming a private repository",
         [&](const fs::path& at) {
             write_file(at / ".git", "gitdir: " + (secret / ".git").string() + "\n");
         }},
        {"a git folder whose configuration links to the user's",
         [&](const fs::path& at) {
             fs::create_directories(at / ".git");
             fs::create_symlink(home / ".config/git/config", at / ".git/config");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& at : {agent_home, workspace}) fs::remove_all(at / ".git");
        c.plant(agent_home);
        c.plant(workspace);
        for (const auto& mounts :
             {Mounts::writable_at(board.task).with_agent_home(agent_home), Mounts::writable_at(workspace)}) {
            auto output = Confined::run(
                sandbox, mounts,
                "cat \"$1\" \"$2/config\" \"$3/.git/config\" 2>&1; git -C \"$3\" config --list 2>&1; "
                "git -C \"$4\" config --list 2>&1; echo done",
                {(home / ".config/git/config").string(), (secret / ".git").string(), agent_home.string(),
                 workspace.string()});
            ASSERT_TRUE(output.finished) << output.err;
            EXPECT_THAT(output.out, Not(HasSubstr("tok-in-"))) << output.out;
            EXPECT_THAT(output.out, HasSubstr("done\n"));
        }
    }
}

// A `.git` the size of a disk (a sparse file) is passed over, not read: the wrap stays within its bound.
TEST_F(HostReach, AGitFileTheSizeOfADiskIsNotRead) {
    fs::path workspace = world.root() / "workspace";
    fs::create_directories(workspace);
    {
        process::Fd fd(::open((workspace / ".git").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::ftruncate(fd.get(), off_t{50} << 30), 0);
    }
    auto output = Confined::run(sandbox, Mounts::writable_at(workspace), "echo started");
    ASSERT_TRUE(output.finished) << output.err;
    EXPECT_EQ(output.out, "started\n") << output.err;
}

// Every configuration under the common git folder shows concealed: a submodule's own and another
// worktree's, whose tokens `cat` and `grep` would otherwise find. Git inside still reads the
// repository and its submodule.
TEST_F(HostReach, SubmodulesAndOtherWorktreesShowNoCredentialInside) {
    fs::path library = world.root() / "lib";
    fs::create_directories(library);
    git(library, {"init", "-q", "-b", "main"});
    write_file(library / "l.txt", "l");
    git(library, {"add", "l.txt"});
    git(library, {"commit", "-q", "-m", "l"});
    BoardRepository board(world.root());
    git(board.repository,
        {"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.string(), "lib"});
    git(board.repository, {"commit", "-q", "-m", "lib"});
    fs::path modules = board.repository / ".git/modules/lib";
    git(modules, {"config", "remote.origin.url", "https://ann:tok-in-submodule@code.test/lib.git"});
    git(modules, {"config", "github.oauth-token", "tok-in-submodule-section"});
    git(board.repository, {"config", "extensions.worktreeConfig", "true"});
    fs::path other = world.root() / "other";
    git(board.repository, {"worktree", "add", "-q", "-b", "other", other.string()});
    git(other, {"config", "--worktree", "http.extraheader", "Authorization: Bearer tok-in-other-worktree"});
    git(board.task, {"merge", "-q", "--ff-only", "main"});
    git(board.task, {"-c", "protocol.file.allow=always", "submodule", "update", "-q", "--init"});
    git(board.task / "lib", {"config", "hub.oauthtoken", "tok-in-the-tasks-submodule"});
    git(board.task, {"config", "--worktree", "core.sparsecheckout", "false"});
    ASSERT_THAT(read_file(modules / "config"), HasSubstr("tok-in-submodule"));

    auto output = Confined::run(sandbox, Mounts::writable_at(board.task),
                                "common=$(git rev-parse --git-common-dir); grep -r tok- \"$common\" 2>&1; "
                                "cat \"$common\"/worktrees/*/config.worktree \"$common\"/modules/*/config; "
                                "git status --porcelain; git -C lib log --oneline | wc -l; "
                                "git config --worktree core.sparsecheckout; echo done");
    ASSERT_TRUE(output.finished) << output.err;
    EXPECT_THAT(output.out, Not(HasSubstr("tok-"))) << output.out;
    EXPECT_THAT(output.out, HasSubstr("url = \"https://code.test/lib.git\""));
    EXPECT_THAT(output.out, HasSubstr("1\nfalse\ndone\n")) << output.err;
    EXPECT_TRUE(output.err.empty()) << output.err;
}

// With the user's git configuration where git's own lookup finds it (~/.config/git/config), a confined
// git still works: the file reads as empty, not as a device bubblewrap's binds refuse to open.
TEST_F(HostReach, GitInsideWorksWithTheUsersConfigurationHidden) {
    write_file(world.root() / "home/.config/git/config", "[http]\n\textraheader = Authorization: tok-x\n");
    BoardRepository board(world.root());
    auto output = Confined::run(sandbox, Mounts::writable_at(board.task),
                                "git status --porcelain && git log --oneline | wc -l && "
                                "wc -c < \"$HOME/.config/git/config\"");
    ASSERT_TRUE(output.finished) << output.err;
    EXPECT_EQ(output.out, "1\n0\n") << output.err;
    EXPECT_TRUE(process::succeeded(output.status)) << output.err;
}

// The words of a wrapped command that name files in its wrap's own folder.
std::set<std::string> wrap_files(const WrappedCommand& command) {
    std::set<std::string> files;
    std::string folder = bubblewrap::wraps_folder().string() + "/";
    for (const auto& word : command.arguments)
        if (word.starts_with(folder)) files.insert(word);
    return files;
}

// Each wrap shows its concealed copies from a folder of its own: a second wrap in the same worktree
// replaces nothing that the first one's sandbox is still to mount, and sandboxes started together all
// start. Folders of wraps long gone go with the next wrap.
TEST_F(HostReach, WrapsOfOneWorktreeShowCopiesOfTheirOwn) {
    BoardRepository board(world.root());
    git(board.repository, {"remote", "add", "origin", "https://ann:tok@code.test/r.git"});
    auto mounts = Mounts::writable_at(board.task);
    std::vector<std::string> script = {"-c", "git remote get-url origin"};
    auto first = bubblewrap::wrap_through(sandbox, mounts, "/bin/sh", script, std::nullopt);
    auto second = bubblewrap::wrap_through(sandbox, mounts, "/bin/sh", script, std::nullopt);
    auto first_files = wrap_files(first);
    auto second_files = wrap_files(second);
    ASSERT_FALSE(first_files.empty());
    for (const auto& file : first_files) EXPECT_FALSE(second_files.contains(file)) << file;
    for (const auto* command : {&second, &first}) {
        auto output = Confined::start(*command);
        ASSERT_TRUE(output.finished) << output.err;
        EXPECT_EQ(output.out, "https://code.test/r.git\n") << output.err;
    }

    constexpr int AT_ONCE = 8;
    std::vector<process::RunOutput> outputs(AT_ONCE);
    {
        std::vector<std::jthread> starts;
        for (auto& output : outputs)
            starts.emplace_back(
                [&] { output = Confined::run(sandbox, mounts, "git remote get-url origin"); });
    }
    for (const auto& output : outputs) {
        EXPECT_TRUE(output.finished && process::succeeded(output.status)) << output.err;
        EXPECT_EQ(output.out, "https://code.test/r.git\n") << output.err;
    }

    fs::path old = fs::path(*first_files.begin()).parent_path();
    ASSERT_EQ(old.parent_path(), bubblewrap::wraps_folder());
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::minutes(11));
    (void)bubblewrap::wrap_through(sandbox, mounts, "/bin/true", {}, std::nullopt);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(*second_files.begin()));
}

TEST(ConcealedRepositoryConfiguration, KeepsOnlyWhatGitNeedsToReadTheRepository) {
    struct Case {
        std::string entry;     // "key\nvalue" as git lists it
        std::string expected;  // the text written for it
    };
    std::vector<Case> cases = {
        {"core.bare\nfalse", "[core]\n\tbare = \"false\"\n"},
        {"core.repositoryformatversion\n1", "[core]\n\trepositoryformatversion = \"1\"\n"},
        {"extensions.worktreeconfig\ntrue", "[extensions]\n\tworktreeconfig = \"true\"\n"},
        {"extensions.objectformat\nsha256", "[extensions]\n\tobjectformat = \"sha256\"\n"},
        {"remote.origin.url\nhttps://ann:tok@code.test/r.git",
         "[remote \"origin\"]\n\turl = \"https://code.test/r.git\"\n"},
        {"remote.origin.url\nHTTPS://tok@code.test/r.git",
         "[remote \"origin\"]\n\turl = \"HTTPS://code.test/r.git\"\n"},
        {"remote.origin.url\nhttps://code.test/r.git?access_token=tok#frag",
         "[remote \"origin\"]\n\turl = \"https://code.test/r.git\"\n"},
        {"remote.o.url\nssh://git:pw@code.test/r.git",
         "[remote \"o\"]\n\turl = \"ssh://git@code.test/r.git\"\n"},
        {"remote.o.url\ngit@code.test:r.git", "[remote \"o\"]\n\turl = \"git@code.test:r.git\"\n"},
        {"remote.o.fetch\n+refs/heads/*:refs/remotes/o/*",
         "[remote \"o\"]\n\tfetch = \"+refs/heads/*:refs/remotes/o/*\"\n"},
        {"submodule.lib.url\nhttps://x-access-token:tok@code.test/lib.git",
         "[submodule \"lib\"]\n\turl = \"https://code.test/lib.git\"\n"},
        {"branch.a.b.remote\norigin", "[branch \"a.b\"]\n\tremote = \"origin\"\n"},
        {"core.sparsecheckout", "[core]\n\tsparsecheckout\n"},
        // Credentials, in whatever tool's section they sit.
        {"hub.oauthtoken\ntok", ""},
        {"github.oauth-token\ntok", ""},
        {"gitlab.apikey\ntok", ""},
        {"remote.origin.pushurl\nhttps://tok@code.test/r.git", ""},
        {"url.https://tok@code.test/.insteadof\nhttps://m.test/", ""},
        {"http.https://code.test/.extraheader\nAuthorization: x", ""},
        {"credential.helper\nstore", ""},
        {"include.path\n/home/ann/secrets", ""},
        {"includeif.gitdir:/x/.path\n/home/ann/secrets", ""},
        {"sendemail.smtppass\npw", ""},
        // Programs git would run.
        {"core.fsmonitor\n/x/run", ""},
        {"core.hookspath\n/x/hooks", ""},
        {"core.sshcommand\n/x/run", ""},
        {"core.pager\n/x/run", ""},
        {"core.editor\n/x/run", ""},
        {"core.askpass\n/x/run", ""},
        {"submodule.lib.update\n!/x/run", ""},
        {"filter.lfs.process\n/x/run", ""},
        // A name like a kept one in the wrong place.
        {"remote.url\nhttps://code.test/r.git", ""},
        {"core.x.bare\nfalse", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        std::string listing = c.entry + std::string(1, '\0');
        EXPECT_EQ(concealed_repository_configuration(listing), c.expected);
    }
}

// ---- the board's temporary folder ----

// With the temporary folder outside /tmp, a sandbox sees nothing of the board's: not another task's
// private folder, nor a login renewal's files. Its own private folder is its temporary folder, and
// writable.
TEST_F(HostReach, TheBoardsTemporaryFolderShowsOnlyTheProgramsOwn) {
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(TOLVANE_BINARY_DIR, ignored))
        if (entry.path().filename().string().starts_with("board-tmp-test-"))
            fs::remove_all(entry.path(), ignored);
    fs::path board_tmp = fs::path(TOLVANE_BINARY_DIR) / ("board-tmp-test-" + std::to_string(::getpid()));
    fs::create_directories(board_tmp);
    world.env().set("TMPDIR", board_tmp.string());
    fs::path other = seatbelt::private_tmp(world.root() / "other-task");
    write_file(other / "notes.txt", "secret-of-another-task");
    write_file(board_tmp / "tolvane-login-abc/request", "secret-refresh-token");

    for (bool network : {false, true}) {
        SCOPED_TRACE(network ? "kept off the network" : "on the network");
        auto mounts = Mounts::writable_at(work);
        if (network) mounts.with_network({});
        auto output =
            Confined::run(sandbox, mounts,
                          "cat \"$1/notes.txt\" \"$2/tolvane-login-abc/request\" 2>&1; ls -A \"$2\"; "
                          "echo mine > \"$TMPDIR/mine.txt\" && echo written",
                          {other.string(), board_tmp.string()});
        ASSERT_TRUE(output.finished) << output.err;
        EXPECT_THAT(output.out, Not(HasSubstr("secret-"))) << output.out;
        EXPECT_THAT(output.out, Not(HasSubstr("tolvane-login-abc\n"))) << output.out;
        EXPECT_THAT(output.out, HasSubstr("written\n")) << output.out << output.err;
        EXPECT_EQ(read_file(seatbelt::private_tmp(work) / "mine.txt"), "mine\n");
    }
    world.env().set("TMPDIR", (world.root() / "user-tmp").string());
    fs::remove_all(board_tmp, ignored);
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

// Files the test puts in the machine's own folders (root's, where a board running as root used to show
// them to its programs): each under a folder of a fresh name, or a file of one, which goes with the test
// whatever happens.
class MachineFiles {
  public:
    struct Placed {
        fs::path file;
        fs::path listed;   // the folder whose listing would name it
        std::string name;  // its fresh name, in its path and its text
    };

    MachineFiles() = default;
    MachineFiles(const MachineFiles&) = delete;
    MachineFiles& operator=(const MachineFiles&) = delete;
    ~MachineFiles() {
        std::error_code ignored;
        for (const auto& top : made_) fs::remove_all(top, ignored);
    }

    // A 0600 file holding its fresh name, at `rest` (none: the fresh name itself) under a fresh name in
    // `parent`, with 0755 folders above it.
    Placed place(const fs::path& parent, const fs::path& rest) {
        forget_ended(parent);
        std::string name =
            std::string(PREFIX) + std::to_string(::getpid()) + "-" + std::to_string(made_.size()) + "-x";
        fs::path top = parent / name;
        made_.push_back(top);
        fs::path file = rest.empty() ? top : top / rest;
        for (fs::path folder = file.parent_path(); folder != parent; folder = folder.parent_path()) {
            fs::create_directories(folder);
            fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        }
        process::Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd || ::write(fd.get(), name.data(), name.size()) != static_cast<ssize_t>(name.size()))
            throw std::runtime_error("can't write " + file.string());
        return {.file = file, .listed = parent, .name = name};
    }

  private:
    static constexpr std::string_view PREFIX = "tolvane-test-";

    // What tests killed before their end left in `parent`: their processes are gone.
    static void forget_ended(const fs::path& parent) {
        std::error_code error;
        for (fs::directory_iterator it(parent, error), end; !error && it != end; it.increment(error)) {
            std::string name = it->path().filename().string();
            if (!name.starts_with(PREFIX)) continue;
            int pid = std::atoi(name.c_str() + PREFIX.size());
            std::error_code ignored;
            if (pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) fs::remove_all(it->path(), ignored);
        }
    }

    std::vector<fs::path> made_;
};

// Started by root, a confined program is root to the file system: what root owns and only its owner may
// read, outside the system folders, it doesn't read or find, whatever its mounts and network.
TEST_F(HostReach, StartedByRootTheProgramFindsNoRootFileOutsideTheSystemFolders) {
    TOLVANE_NEEDS(::geteuid() == 0, "the board runs as an ordinary user here, whose wraps show the machine");
    struct Case {
        const char* name;
        fs::path parent, rest;
    } cases[] = {
        {"in a folder of /srv", "/srv", "secret"},
        {"in a folder of /opt", "/opt", "secret"},
        {"deep in /var/lib", "/var/lib", "a/b/c/secret"},
        {"deep in /run", "/run", "a/secret"},
        {"in a folder at the top of the root", "/", "secret"},
        {"a file at the top of the root", "/", ""},
    };
    MachineFiles secrets;
    std::vector<MachineFiles::Placed> placed;
    std::vector<std::string> args;
    for (const auto& c : cases) {
        TOLVANE_NEEDS(fs::is_directory(c.parent), c.parent.string() + " isn't here");
        placed.push_back(secrets.place(c.parent, c.rest));
        // As it is outside: root's own, for its owner alone.
        struct stat info {};
        ASSERT_EQ(::stat(placed.back().file.c_str(), &info), 0);
        ASSERT_EQ(info.st_uid, 0u);
        ASSERT_EQ(info.st_mode & 07777, 0600u);
        ASSERT_EQ(read_file(placed.back().file), placed.back().name);
        for (const auto& word : {placed.back().file.string(), placed.back().listed.string()})
            args.push_back(word);
    }
    // Each file read and its folder listed.
    const std::string script =
        "while [ $# -gt 0 ]; do cat -- \"$1\" 2>/dev/null; echo; ls -A -- \"$2\" 2>/dev/null; shift 2; done; "
        "echo done";

    struct Run {
        const char* name;
        Mounts mounts;
    } runs[] = {
        {"writing a worktree", Mounts::writable_at(work)},
        {"reading a worktree", Mounts::read_only(work)},
        {"kept off the network", Mounts::writable_at(work).with_network({})},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.name);
        auto output = Confined::run(sandbox, run.mounts, script, args);
        ASSERT_TRUE(output.finished) << output.err;
        EXPECT_THAT(output.out, HasSubstr("done\n")) << output.err;
        std::vector<std::string> found;
        for (std::size_t i = 0; i < placed.size(); ++i)
            if (output.out.find(placed[i].name) != std::string::npos) found.emplace_back(cases[i].name);
        EXPECT_THAT(found, ::testing::IsEmpty()) << output.out;
    }
}

// What a confined program needs of the machine beyond the system folders still reaches it, started by
// root or not: a program on PATH in a tool folder of its own, the relay from the build folder, git in a
// task's worktree, and the system's own programs.
TEST_F(HostReach, ProgramsOnPathTheRelayAndGitStillRunConfined) {
    fs::path relay = fs::path(TOLVANE_BINARY_DIR) / "src" / "tolvane-sandbox-relay";
    TOLVANE_NEEDS(fs::is_regular_file(relay), "the relay program isn't built");
    sandbox.relay = relay;
    // Root keeps tools in /opt; an ordinary user can't, and keeps them beside the build here.
    MachineFiles tools;
    fs::path place = ::geteuid() == 0 ? fs::path("/opt") : fs::path(TOLVANE_BINARY_DIR);
    fs::path folder = tools.place(place, "bin/data").file.parent_path();
    write_file(folder / "tolvane-path-tool", "#!/bin/sh\necho \"tool ran from $(dirname \"$0\")\"\n");
    fs::permissions(folder / "tolvane-path-tool", fs::perms::owner_all | fs::perms::group_read |
                                                      fs::perms::group_exec | fs::perms::others_read |
                                                      fs::perms::others_exec);
    const char* path = std::getenv("PATH");
    world.env().set("PATH", folder.string() + ":" + (path ? path : "/usr/bin:/bin"));
    BoardRepository board(world.root());
    write_file(board.task / "a.txt", "changed");
    auto proxy = proxy::Proxy::start_on({}, proxy::HTTPS_PORT, std::nullopt, world.root());
    ASSERT_TRUE(proxy) << proxy.error().text();

    auto mounts = Mounts::writable_at(board.task).with_network({});
    auto wrapped = bubblewrap::wrap_through(
        sandbox, mounts, "/bin/sh",
        {"-c",
         "tolvane-path-tool && echo \"${HTTPS_PROXY%:*}\" && git status --porcelain && "
         "git log --oneline | wc -l && git diff --stat | tail -n 1 && node -e 'console.log(6 * 7)'"},
        bubblewrap::Reach{.proxy_socket = proxy->socket(), .ports = {}});
    auto output = Confined::start(wrapped);
    ASSERT_TRUE(output.finished) << output.err;
    EXPECT_EQ(output.out,
              "tool ran from " + folder.string() +
                  "\nhttp://127.0.0.1\n M a.txt\n1\n 1 file changed, 1 insertion(+), 1 deletion(-)\n42\n")
        << output.err;
    EXPECT_TRUE(process::succeeded(output.status)) << output.err;
}

TEST(RootOnlyPaths, FindsThePasswordHashesAndNothingEveryoneMayRead) {
    if (::geteuid() != 0 || !fs::exists("/etc/shadow")) GTEST_SKIP() << "no root-only password file here";
    auto found = root_only_paths();
    EXPECT_THAT(found, ::testing::Contains(fs::path("/etc/shadow")));
    EXPECT_THAT(found, Not(::testing::Contains(fs::path("/etc/passwd"))));
}

}  // namespace
}  // namespace tolvane::sandbox

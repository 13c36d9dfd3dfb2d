/*
 * Pins the command lines made for bubblewrap word by word and in order, because bubblewrap carries
 * out its mounts in the order given and a later one covers an earlier one at the same place. The
 * first tests hand options() mounts built by hand and compare the resulting list. The next ones
 * call wrap or wrap_through and check the command from the shell in front down to the program's
 * own arguments, with options() supplying the expected middle. The last cover the lookup of the
 * sandbox program and the hiding of further folders. The fixtures set HOME and TMPDIR, so they
 * must be built before the calls under test.
 */
#include "sandbox/bubblewrap.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "git/safe.hpp"
#include "sandbox/scoped_env.hpp"
#include "sandbox/seatbelt.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::sandbox::bubblewrap {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using tolvane::testing::ScopedEnv;
using tolvane::testing::TempDir;

// Makes the parent folders first, since opening a stream doesn't create them. With no text it
// still leaves an empty file, which is enough where a test needs a path to exist.
void write(const fs::path& file, const std::string& text = "") {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Options as written by hand: "{T}" stands for the test's folder.
std::vector<std::string> expand(std::initializer_list<std::string> words, const fs::path& root) {
    std::vector<std::string> list;
    for (std::string word : words) {
        // Replaces the first "{T}" of a word, three characters long, and leaves other words as
        // they are: with the root /x, "{T}/home" becomes "/x/home" and "--dev" stays. A word with
        // two of them would keep the second.
        if (auto at = word.find("{T}"); at != std::string::npos) word.replace(at, 3, root.string());
        list.push_back(std::move(word));
    }
    return list;
}

// A folder tree together with the mounts, temporaries and denied paths that refer to it. The
// members are initialised in the order they are declared, so temp has to stay ahead of root, which
// is computed from it.
struct Layout {
    TempDir temp;
    fs::path root;
    Mounts mounts;
    std::vector<fs::path> temporaries, denied;
    // The credential files looked for are the test's, inside its hidden home.
    ScopedEnv env;

    // The folder has to exist for canonical to succeed. With links resolved, root is the one
    // spelling used both for the paths given to options() and for the words expected back.
    Layout() : root(fs::canonical(temp.path())) {
        // CARGO_HOME and XDG_CONFIG_HOME are removed because values from the machine could point
        // at places outside the test's home.
        env.set("HOME", (root / "home").string()).unset("CARGO_HOME").unset("XDG_CONFIG_HOME");
        fs::create_directories(root / "home/.local/bin");
        fs::create_directories(root / "home/inner");
        fs::create_directories(root / "shared");
        // A regular file among the denied paths: it can't be covered by an empty folder as the
        // others are, so it is expected to get /dev/null bound over it.
        write(root / "data-file");
        fs::create_directories(root / "repo.git");
        // The .git entry has to exist for the list to end with its read-only bind. The tests whose
        // dir is the root, which has no .git, expect no such bind.
        fs::create_directories(root / "work/.git");
        fs::create_directories(root / "tmp/fs/abc");
        mounts.dir = root / "work";
        mounts.hidden_home = HiddenHome{.home = root / "home", .readable = {root / "home/.local/bin"}};
        mounts.readable = {root / "repo.git"};
        // The folder "new" isn't created, yet it is expected in the list: --bind-try lets
        // bubblewrap pass over a source that is missing when it starts.
        mounts.writable = {root / "work", root / "new"};
        temporaries = {root / "tmp/fs/abc", root / "tmp"};
        // One path for each way a denied entry is treated: "shared" is a folder and gets a tmpfs,
        // "home/inner" lies under the hidden home and is dropped, "data-file" gets /dev/null,
        // "missing" doesn't exist and is dropped, and the second "shared" adds nothing to the
        // first.
        denied = {root / "shared", root / "home/inner", root / "data-file", root / "missing",
                  root / "shared"};
    }
};

// clang-format off
TEST(BubblewrapOptions, MountsInTheProfilesOrder) {
    Layout layout;
    // The order carries the meaning. If the tmpfs on the home came after the bind of
    // home/.local/bin, it would cover that folder, and if work came after work/.git, the git entry
    // would be writable. With no network list in the mounts, --unshare-net is absent too.
    EXPECT_THAT(options(layout.mounts, layout.temporaries, layout.denied, std::nullopt),
                ElementsAreArray(expand(
                    {
                        "--unshare-pid",
                        "--unshare-ipc",
                        "--die-with-parent",
                        "--cap-drop", "ALL",
                        "--ro-bind", "/", "/",
                        "--dev", "/dev",
                        "--proc", "/proc",
                        // the kernel's tunables, read-only
                        "--ro-bind-try", "/proc/sys", "/proc/sys",
                        "--ro-bind-try", "/proc/sysrq-trigger", "/proc/sysrq-trigger",
                        "--ro-bind-try", "/proc/fs", "/proc/fs",
                        // hidden: the home, then the denied paths that exist and no other hides already
                        "--tmpfs", "{T}/home",
                        "--tmpfs", "{T}/shared",
                        "--ro-bind", "/dev/null", "{T}/data-file",
                        // readable
                        "--ro-bind-try", "{T}/home/.local/bin", "{T}/home/.local/bin",
                        "--ro-bind-try", "{T}/repo.git", "{T}/repo.git",
                        // writable, then the temporaries
                        "--bind-try", "{T}/work", "{T}/work",
                        "--bind-try", "{T}/new", "{T}/new",
                        "--bind-try", "{T}/tmp/fs/abc", "{T}/tmp/fs/abc",
                        "--bind-try", "{T}/tmp", "{T}/tmp",
                        // the worktree's git entry, read-only again
                        "--ro-bind-try", "{T}/work/.git", "{T}/work/.git",
                        // hidden folders become read-only once all inside them is mounted
                        "--remount-ro", "{T}/home",
                        "--remount-ro", "{T}/shared",
                    },
                    layout.root)));
}

// The tmpfs on "shared" comes first and the bind of the whole root then lands over it, so "shared"
// is no longer a mount of its own. That is why the list ends with the bind and has no --remount-ro
// for it, unlike the list above.
TEST(BubblewrapOptions, AHiddenFolderOpenedAgainStaysAsItIs) {
    Layout layout;
    // Starts from empty mounts instead of the layout's, so that "shared" is the one hidden path
    // and no home is involved.
    Mounts mounts;
    mounts.dir = layout.root;
    mounts.readable = {layout.root};  // covers the hidden folder inside it
    EXPECT_THAT(options(mounts, {}, {layout.root / "shared"}, std::nullopt),
                ElementsAreArray(expand({"--unshare-pid", "--unshare-ipc", "--die-with-parent",
                                         "--cap-drop", "ALL",
                                         "--ro-bind", "/", "/",
                                         "--dev", "/dev",
                                         "--proc", "/proc",
                                         "--ro-bind-try", "/proc/sys", "/proc/sys",
                                         "--ro-bind-try", "/proc/sysrq-trigger", "/proc/sysrq-trigger",
                                         "--ro-bind-try", "/proc/fs", "/proc/fs",
                                         "--tmpfs", "{T}/shared",
                                         "--ro-bind-try", "{T}", "{T}"},
                                        layout.root)));
}

// The relay's mounts come after all the others, with sockets moved to fixed places under /tmp so
// that the relay's arguments can name them without knowing where they are outside.
TEST(BubblewrapOptions, ARestrictedNetworkMountsTheRelayAndItsSockets) {
    Layout layout;
    Mounts mounts;
    mounts.dir = layout.root;
    // An empty list still counts as a restriction: it allows no host and brings in --unshare-net,
    // while mounts without a list keep the machine's network.
    mounts.network = std::vector<std::string>{};
    // The options use the socket alone. Port 4000 doesn't show up in them; it matters for the
    // relay's command line, which the wrap tests check.
    mounts.bridge = BridgeEnd{.socket = layout.root / "tools.sock", .port = 4000};
    // None of these files exists, and the binds are expected all the same, in the form that
    // tolerates a missing source. The port becomes part of the name inside: 3000 gives
    // /tmp/tolvane-port-3000.sock, whatever the socket is called outside.
    RelayMounts relay{.program = layout.root / "bin/relay",
                      .reach = {.proxy_socket = layout.root / "proxy.sock",
                                .ports = {{3000, layout.root / "port-3000.sock"}}}};
    EXPECT_THAT(options(mounts, {}, {}, relay),
                ElementsAreArray(expand(
                    {
                        "--unshare-pid", "--unshare-ipc", "--unshare-net", "--die-with-parent",
                        "--cap-drop", "ALL",
                        "--ro-bind", "/", "/",
                        "--dev", "/dev",
                        "--proc", "/proc",
                        "--ro-bind-try", "/proc/sys", "/proc/sys",
                        "--ro-bind-try", "/proc/sysrq-trigger", "/proc/sysrq-trigger",
                        "--ro-bind-try", "/proc/fs", "/proc/fs",
                        "--ro-bind-try", "{T}/bin/relay", "{T}/bin/relay",
                        "--ro-bind-try", "{T}/proxy.sock", "/tmp/tolvane-relay/proxy.sock",
                        "--ro-bind-try", "{T}/tools.sock", "/tmp/tolvane-relay/tools.sock",
                        "--ro-bind-try", "{T}/port-3000.sock", "/tmp/tolvane-port-3000.sock",
                    },
                    layout.root)));
}

// The system folders as a wrap for root shows them: each link made again, each folder bound read-only.
std::vector<std::string> system_folders() {
    // Built from the machine the test runs on, because the set of links and folders at the root
    // differs between systems.
    std::vector<std::string> list;
    for (std::string_view name : SYSTEM_FOLDERS) {
        fs::path path = fs::path("/") / name;
        // "dev" and "proc" get mounts of their own in the list, so they are left out here.
        // symlink_status looks at the entry itself, so a link whose target is missing still counts
        // as present.
        if (name == "dev" || name == "proc" || !fs::exists(fs::symlink_status(path))) continue;
        // Links have to be checked before folders, since is_directory follows them: a /bin that
        // links to usr/bin would otherwise be taken for a folder and bound.
        if (fs::is_symlink(path)) {
            // The target is passed as it is stored, relative or not, ahead of the link's own path:
            // a /bin linking to usr/bin gives "--symlink", "usr/bin", "/bin".
            for (const auto& word : {std::string("--symlink"), fs::read_symlink(path).string(), path.string()})
                list.push_back(word);
        } else if (fs::is_directory(path)) {
            // Source and destination are the same path. An entry that is neither a link nor a
            // folder adds no words.
            for (const auto& word : {std::string("--ro-bind"), path.string(), path.string()}) list.push_back(word);
        }
    }
    return list;
}

// Started by root, the program gets an empty root with the system folders in it and nothing beyond them
// but what is mounted by name: what programs need first, so that the wrap's own hidden paths still win
// over it; hidden paths beyond the system folders that nothing bound back meets aren't mounted at all.
TEST(BubblewrapOptions, StartedByRootOnlyTheSystemFoldersAndWhatIsGivenShow) {
    Layout layout;
    Concealed concealed;
    // "shared/kept" lies inside the denied "shared", so that denied path still needs its cover,
    // which comes after the bind. "tools/bin" lies in no denied path and stays open.
    concealed.machine = HiddenMachine{.readable = {layout.root / "tools/bin", layout.root / "shared/kept"}};
    auto expected = expand({"--unshare-pid", "--unshare-ipc", "--die-with-parent", "--cap-drop", "ALL"},
                           layout.root);
    // The system folders take the place of the "--ro-bind / /" of the other lists, and they come
    // before /dev and /proc.
    for (auto& word : system_folders()) expected.push_back(std::move(word));
    for (auto& word : expand(
             {
                 "--dev", "/dev",
                 "--proc", "/proc",
                 "--ro-bind-try", "/proc/sys", "/proc/sys",
                 "--ro-bind-try", "/proc/sysrq-trigger", "/proc/sysrq-trigger",
                 "--ro-bind-try", "/proc/fs", "/proc/fs",
                 // what programs need of the machine
                 "--ro-bind-try", "{T}/tools/bin", "{T}/tools/bin",
                 "--ro-bind-try", "{T}/shared/kept", "{T}/shared/kept",
                 // hidden still where something bound back meets it; the home and the data file aren't there
                 "--tmpfs", "{T}/shared",
                 "--ro-bind-try", "{T}/home/.local/bin", "{T}/home/.local/bin",
                 "--ro-bind-try", "{T}/repo.git", "{T}/repo.git",
                 "--bind-try", "{T}/work", "{T}/work",
                 "--bind-try", "{T}/new", "{T}/new",
                 "--bind-try", "{T}/tmp/fs/abc", "{T}/tmp/fs/abc",
                 "--bind-try", "{T}/tmp", "{T}/tmp",
                 "--ro-bind-try", "{T}/work/.git", "{T}/work/.git",
                 "--remount-ro", "{T}/shared",
                 // the root made for the program, once every folder of its mounts is made in it
                 "--remount-ro", "/",
             },
             layout.root))
        expected.push_back(std::move(word));
    // The layout is the same as in the first test, so the differences between the two lists come
    // from concealed alone.
    EXPECT_THAT(options(layout.mounts, layout.temporaries, layout.denied, std::nullopt, concealed),
                ElementsAreArray(expected));
}

// clang-format on

// Started by root, a machine socket beyond the system folders is out of sight already and gets no cover;
// one inside what is bound back of the machine does.
TEST(BubblewrapOptions, StartedByRootOnlyTheSocketsBoundBackAreCovered) {
    Layout layout;
    Concealed concealed;
    // Neither socket exists; their paths are enough, as the list is examined and nothing is
    // started.
    concealed.sockets = {layout.root / "elsewhere/a.sock", layout.root / "tools/bin/b.sock"};
    concealed.machine = HiddenMachine{.readable = {layout.root / "tools/bin"}};
    auto list = options(layout.mounts, layout.temporaries, layout.denied, std::nullopt, concealed);
    // Looks for the path as a word of its own, whichever option covers it, so this test doesn't
    // depend on how a socket is hidden.
    EXPECT_THAT(list, ::testing::Contains((layout.root / "tools/bin/b.sock").string()));
    EXPECT_THAT(list, ::testing::Not(::testing::Contains((layout.root / "elsewhere/a.sock").string())));
    // Without the machine hidden, both are covered.
    concealed.machine.reset();
    // The same call with the machine shown again. It proves that the first socket was left out
    // because of the hidden machine and not because it doesn't exist.
    list = options(layout.mounts, layout.temporaries, layout.denied, std::nullopt, concealed);
    EXPECT_THAT(list, ::testing::Contains((layout.root / "elsewhere/a.sock").string()));
}

// TMPDIR inside the test's folder, so the temporaries are made there.
struct Temporaries {
    TempDir temp;
    fs::path root, user;
    ScopedEnv env;
    // user is derived from root, and root from temp, so the order of the declarations matters here
    // as well. The user's temporary folder sits beside the worktrees the tests make under root, so
    // denying it doesn't touch them.
    Temporaries() : root(fs::canonical(temp.path())), user(root / "user-tmp") {
        fs::create_directories(user);
        env.set("TMPDIR", user.string());
    }
};

// Built by hand instead of through find(), so that the expected program path doesn't depend on a
// lookup. The relay is left out unless a test gives one.
Sandbox bubblewrap_sandbox(std::optional<fs::path> relay = std::nullopt) {
    return Sandbox{.backend = Backend::Bubblewrap, .program = "/usr/bin/bwrap", .hidden = {}, .relay = relay};
}

// Bubblewrap's own command line, from under the shell that hands it the system-call filter.
WrappedCommand unfiltered(const WrappedCommand& command) {
    EXPECT_EQ(command.program, "/bin/sh");
    // The checks below read up to index 5 and the result starts at index 6, so a shorter command
    // is reported as a failure and handed back unchanged.
    if (command.arguments.size() < 6) {
        ADD_FAILURE() << "no filter in front of bubblewrap";
        return command;
    }
    // With "sh -c", the word after the script is $0 and the next is $1. So $0 is bubblewrap, $1
    // the filter's file, and after the shift "$@" starts at "--seccomp". The shell opens the file
    // as descriptor 9 and then replaces itself with bubblewrap, which is told to read the filter
    // from that same number.
    EXPECT_EQ(command.arguments[1], "f=$1; shift; exec \"$0\" \"$@\" 9<\"$f\"");
    EXPECT_TRUE(fs::is_regular_file(command.arguments[3])) << command.arguments[3];
    EXPECT_EQ(command.arguments[4], "--seccomp");
    EXPECT_EQ(command.arguments[5], "9");
    // Drops the six words in front. The result carries the program, arguments and variables but
    // not what the wrapped command holds, so it serves for comparing and not for starting.
    return WrappedCommand{.program = command.arguments[2],
                          .arguments = {command.arguments.begin() + 6, command.arguments.end()},
                          .variables = command.variables};
}

// The words with each wrap's own folder named alike, so that two wraps' options compare.
std::vector<std::string> one_wrap_folder(std::vector<std::string> words) {
    // Each wrap has a folder named "wrap-" and six more characters, which differ from one wrap to
    // the next. Those six are replaced, so "wrap-Ab12Cd/x" becomes "wrap-{WRAP}/x"; words that
    // don't begin with this path, or are too short, stay as they are.
    std::string prefix = (wraps_folder() / "wrap-").string();
    for (auto& word : words)
        if (word.starts_with(prefix) && word.size() >= prefix.size() + 6)
            word.replace(prefix.size(), 6, "{WRAP}");
    return words;
}

// Takes what follows the first "--", so a second one, which the relay puts before the program,
// stays in the result. Without any "--" the result is empty.
std::vector<std::string> tail_of(const WrappedCommand& command) {
    auto dashes = std::find(command.arguments.begin(), command.arguments.end(), "--");
    if (dashes == command.arguments.end()) return {};
    return {dashes + 1, command.arguments.end()};
}

TEST(BubblewrapWrap, OptionsThenTheShellThenTheProgram) {
    // Has to come first: it sets TMPDIR, and the private temporary folder and the denied user
    // folder both depend on it.
    Temporaries temporaries;
    fs::path dir = temporaries.root / "work";
    fs::create_directories(dir);
    Sandbox sandbox = bubblewrap_sandbox().hiding(temporaries.root / "data");
    Mounts mounts;
    mounts.dir = dir;
    mounts.writable = {dir};
    mounts.env = {{"A", "1"}};

    auto command = unfiltered(sandbox.wrap(mounts, "/bin/prog", {"x"}, std::nullopt));
    // Asked for after the wrap and with the same dir. The comparison relies on private_tmp giving
    // the same folder for the same dir.
    fs::path private_folder = seatbelt::private_tmp(dir);
    // Only its private temporary folder: the board's temporary folders stay hidden.
    std::vector<fs::path> denied = {seatbelt::real("/tmp"), seatbelt::real("/var/tmp"), temporaries.user,
                                    temporaries.root / "data"};
    for (auto& path : machine_denied()) denied.push_back(path);
    // The order counts, since options() keeps it: the shared temporary folders, the sandbox's
    // hidden folders, the machine's denied paths, then the layers.
    denied.push_back(layers_root());
    auto expected = user_options();
    // Reuses options(), whose output the tests above spell out, so that what is checked here is
    // which mounts, temporaries and denied paths wrap hands to it.
    for (auto& option : options(mounts, {private_folder}, denied, std::nullopt, concealed_for(mounts)))
        expected.push_back(option);
    std::string tmp = private_folder.string();
    // The variable's value travels in the environment, its name on the command line.
    std::vector<std::string> tail = {"--",
                                     "/bin/sh",
                                     "-c",
                                     std::string(INSIDE_START_SCRIPT),
                                     dir.string(),
                                     "1",
                                     "A",
                                     "TMPDIR=" + tmp,
                                     "TMP=" + tmp,
                                     "TEMP=" + tmp,
                                     "TEMPDIR=" + tmp,
                                     "CLAUDE_CODE_TMPDIR=" + tmp};
    for (const auto& [name, value] : git::fixed_settings_variables()) tail.push_back(name + "=" + value);
    tail.push_back("/bin/prog");
    tail.push_back("x");
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(command.program, "/usr/bin/bwrap");
    EXPECT_EQ(one_wrap_folder(command.arguments), one_wrap_folder(expected));
    // The value travels as TOLVANE_INSIDE_0, numbered by its position. ElementsAre also rules out
    // any further variable.
    EXPECT_THAT(command.variables, ElementsAre(std::pair<std::string, std::string>("TOLVANE_INSIDE_0", "1")));
}

TEST(BubblewrapWrap, ARestrictedNetworkRunsTheProgramUnderTheRelay) {
    Temporaries temporaries;
    fs::path dir = temporaries.root / "work";
    fs::create_directories(dir);
    // The relay has to exist as a file for the program to be run under it; a later test shows a
    // missing one being left out.
    write(temporaries.root / "relay");
    Mounts mounts;
    mounts.dir = dir;
    mounts.network = std::vector<std::string>{"localhost:3000"};
    mounts.bridge = BridgeEnd{.socket = temporaries.root / "tools.sock", .port = 4000};
    // Port 4000 is listed here and belongs to the bridge too. The relay's arguments are expected
    // to name it once.
    Reach reach{.proxy_socket = temporaries.root / "proxy.sock",
                .ports = {{3000, temporaries.root / "3000.sock"}, {4000, temporaries.root / "dup.sock"}}};

    auto command = unfiltered(
        wrap_through(bubblewrap_sandbox(temporaries.root / "relay"), mounts, "/bin/prog", {"x"}, reach));
    fs::path private_folder = seatbelt::private_tmp(dir);
    RelayMounts relay{.program = temporaries.root / "relay", .reach = reach};
    std::vector<fs::path> denied = {seatbelt::real("/tmp"), seatbelt::real("/var/tmp"), temporaries.user};
    for (auto& path : machine_denied()) denied.push_back(path);
    denied.push_back(layers_root());
    // A restricted network also denies /run, as the last path. The wrap on an open network above
    // has no such entry.
    denied.push_back(seatbelt::real("/run"));
    auto expected = user_options();
    for (auto& option : options(mounts, {private_folder}, denied, relay, concealed_for(mounts)))
        expected.push_back(option);
    expected.push_back("--");
    // Compares the options and the "--" after them, as many words as expected has; the rest is
    // checked separately below.
    EXPECT_EQ(one_wrap_folder(std::vector<std::string>(command.arguments.begin(),
                                                       command.arguments.begin() + expected.size())),
              one_wrap_folder(expected));
    auto tail = tail_of(command);
    std::string tmp = private_folder.string();
    // The count is "0" and no names follow it, since these mounts set no variables.
    std::vector<std::string> head = {"/bin/sh",
                                     "-c",
                                     std::string(INSIDE_START_SCRIPT),
                                     dir.string(),
                                     "0",
                                     "TMPDIR=" + tmp,
                                     "TMP=" + tmp,
                                     "TEMP=" + tmp,
                                     "TEMPDIR=" + tmp,
                                     "CLAUDE_CODE_TMPDIR=" + tmp};
    for (const auto& [name, value] : git::fixed_settings_variables()) head.push_back(name + "=" + value);
    // Guards the iterator arithmetic below, and is strict because the relay's own words must
    // follow the head.
    ASSERT_GT(tail.size(), head.size());
    EXPECT_EQ(std::vector<std::string>(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(head.size())),
              head);
    tail.erase(tail.begin(), tail.begin() + static_cast<std::ptrdiff_t>(head.size()));
    // The sockets go by their places inside the sandbox and the relay by its path outside, which
    // is the same inside. The second "--" ends the relay's arguments, and the program and its own
    // arguments follow.
    EXPECT_THAT(tail, ElementsAreArray(std::vector<std::string>{
                          (temporaries.root / "relay").string(), "__tolvane-sandbox-relay",
                          "/tmp/tolvane-relay/proxy.sock", "--tools", "/tmp/tolvane-relay/tools.sock",
                          "--port", "3000", "--port", "4000", "--", "/bin/prog", "x"}));
}

TEST(BubblewrapWrap, ARestrictedNetworkWithoutAWayOutRunsTheProgramAlone) {
    Temporaries temporaries;
    fs::path dir = temporaries.root / "work";
    fs::create_directories(dir);
    write(temporaries.root / "relay");
    Mounts mounts;
    mounts.dir = dir;
    mounts.network = std::vector<std::string>{};
    Reach reach{.proxy_socket = temporaries.root / "proxy.sock", .ports = {}};
    // In each case one thing the relay needs is missing: the proxy, the relay's path, or the file
    // at that path.
    struct Case {
        const char* name;
        Sandbox sandbox;
        std::optional<Reach> reach;
    } cases[] = {
        {"no proxy", bubblewrap_sandbox(temporaries.root / "relay"), std::nullopt},
        {"no relay", bubblewrap_sandbox(), reach},
        {"a missing relay", bubblewrap_sandbox(temporaries.root / "gone"), reach},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto command = unfiltered(wrap_through(c.sandbox, mounts, "/bin/prog", {}, c.reach));
        // Falling back to the program alone must not lift the restriction: the network is still
        // unshared, so the program has no network instead of an open one.
        EXPECT_NE(std::find(command.arguments.begin(), command.arguments.end(), "--unshare-net"),
                  command.arguments.end());
        // The program was given no arguments, so it is the last word when nothing else is added.
        EXPECT_EQ(tail_of(command).back(), "/bin/prog");
        EXPECT_EQ(std::find(command.arguments.begin(), command.arguments.end(), "__tolvane-sandbox-relay"),
                  command.arguments.end());
    }
}

TEST(BubblewrapFind, FindsBubblewrapWhereItIs) {
    if (!fs::exists(PROGRAM_PATH)) GTEST_SKIP() << "bubblewrap isn't installed here";
    auto found = find();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->backend, Backend::Bubblewrap);
    EXPECT_EQ(found->program, "/usr/bin/bwrap");
    // A sandbox that was just found hides nothing; folders are added with hiding().
    EXPECT_TRUE(found->hidden.empty());
}

TEST(BubblewrapFind, NamesTheMissingProgram) {
    TempDir temp;
    fs::create_directories(temp / "a-folder");
    // A path that doesn't exist and a folder at that path are both reported as a missing program,
    // each named in the message.
    for (const fs::path& program : {temp / "bwrap", temp / "a-folder"}) {
        auto found = find_at(program);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().text(),
                  "agents run in bubblewrap's sandbox, and " + program.string() + " can't be found");
    }
}

TEST(SandboxFind, PrefersSeatbeltElseBubblewrap) {
    auto found = Sandbox::find();
    // Repeats the order of the lookup, so one of the three branches runs, depending on what the
    // machine has installed.
    if (fs::is_regular_file("/usr/bin/sandbox-exec")) {
        ASSERT_TRUE(found);
        EXPECT_EQ(found->backend, Backend::Seatbelt);
    } else if (fs::is_regular_file(PROGRAM_PATH)) {
        ASSERT_TRUE(found);
        EXPECT_EQ(found->backend, Backend::Bubblewrap);
    } else {
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().text(),
                  "agents run in bubblewrap's sandbox, and /usr/bin/bwrap can't be found");
    }
}

TEST(SandboxHiding, AppendsInOrderAndLeavesTheOriginal) {
    Sandbox sandbox = bubblewrap_sandbox();
    // The first call is on a named sandbox, which must keep its empty list. The second is on one
    // that is moved from, and has to carry "/data" along ahead of "/other".
    Sandbox one = sandbox.hiding("/data");
    Sandbox two = std::move(one).hiding("/other");
    EXPECT_TRUE(sandbox.hidden.empty());
    EXPECT_EQ(two.hidden, (std::vector<fs::path>{"/data", "/other"}));
}

}  // namespace
}  // namespace tolvane::sandbox::bubblewrap

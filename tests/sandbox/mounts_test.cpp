/*
 * Checks which paths, caches, hosts and variables the sandbox mount code opens or leaves hidden.
 * The path tests mostly build a real tree in a TempDir, point HOME, PATH and the certificate or
 * cache variables at it through ScopedEnv, and compare the result with an exact ordered list, so
 * both an extra entry and a changed order fail. Because those variables come from the process,
 * clear_inputs has to run before a test sets its own. Expected paths differ on purpose between the
 * temp folder as spelled and its canonical form: that difference shows which results the code
 * resolves through symlinks. The later Mounts tests combine what the earlier ones check alone,
 * namely the hidden home, the caches and the worktree's repository.
 */
#include "sandbox/mounts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "sandbox/hiding.hpp"
#include "sandbox/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::sandbox {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using tolvane::testing::ScopedEnv;
using tolvane::testing::TempDir;

// Creates the missing parent folders first, since an ofstream can't; an existing file is
// overwritten, and without text the file is left empty. Binary mode keeps newlines as given.
void write(const fs::path& file, const std::string& text = "") {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Every variable these operations read, cleared, so the machine's own settings don't leak in.
void clear_inputs(ScopedEnv& env) {
    env.unset("HOME").unset("PATH");
    for (auto name : CERTIFICATE_VARIABLES) env.unset(std::string(name));
    for (auto name : CACHE_VARIABLES) env.unset(std::string(name));
}

TEST(HiddenHome, NoneWithoutAHomeThatCanBeHidden) {
    TempDir temp;
    struct Case {
        const char* name;
        std::optional<std::string> home;
    } cases[] = {
        {"unset", std::nullopt},
        {"the root", "/"},
        {"missing", (temp / "nowhere").string()},
        {"a file", (temp / "file").string()},
    };
    // Has to exist before the loop runs, or the "a file" case would only repeat the "missing" one.
    write(temp / "file");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv env;
        // Clearing again for each case keeps one case's HOME out of the next, and leaves HOME
        // absent for the "unset" case, which sets nothing afterwards.
        clear_inputs(env);
        if (c.home) env.set("HOME", *c.home);
        EXPECT_EQ(HiddenHome::of_user(), std::nullopt);
    }
}

TEST(HiddenHome, KeepsExistingToolPathsPathFoldersAndCertificatesInsideTheHome) {
    TempDir temp;
    fs::path home = temp / "home";
    fs::create_directories(home / ".local/bin");
    fs::create_directories(home / ".nvm");
    write(home / ".gitconfig");
    fs::create_directories(home / ".cargo/bin");
    write(home / "certs/ca.pem");
    fs::create_directories(temp / "elsewhere/bin");

    ScopedEnv env;
    clear_inputs(env);
    env.set("HOME", home.string());
    // Of these entries only .cargo/bin comes back: missing/bin doesn't exist, elsewhere/bin lies
    // outside the home, and "::" holds an empty entry. The home itself, with or without a trailing
    // slash, must be dropped too, since giving it back would undo the hiding.
    env.set("PATH", (home / ".cargo/bin").string() + ":" + (home / "missing/bin").string() + ":" +
                        (temp / "elsewhere/bin").string() + "::" + home.string() + ":" +
                        (home.string() + "/"));
    env.set("SSL_CERT_FILE", (home / "certs/ca.pem").string());
    // Outside the home, so hiding the home doesn't affect it and it must not appear among the
    // readable paths.
    env.set("CURL_CA_BUNDLE", (temp / "elsewhere/ca.pem").string());

    auto hidden = HiddenHome::of_user();
    // An assertion rather than an expectation, because the lines below dereference the optional.
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->home, home);
    // The order is the tool paths, then PATH folders, then certificate files. It is neither the
    // order of creation above nor alphabetical. The paths stay as HOME spells them, not resolved.
    EXPECT_THAT(hidden->readable, ElementsAre(home / ".local/bin", home / ".gitconfig", home / ".nvm",
                                              home / ".cargo/bin", home / "certs/ca.pem"));
}

TEST(HiddenMachine, KeepsWhatProgramsNeedBeyondTheSystemFoldersResolved) {
    TempDir temp;
    // The results are resolved, so the expected paths must start from a canonical root, or a
    // symlink above the temp folder would make them differ.
    fs::path root = fs::canonical(temp.path());
    const auto open_folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
    // The temp folder itself must be open to others: if only its owner could enter it, a run as
    // root would drop everything below it, as it does private/bin.
    fs::permissions(root, open_folder);
    fs::create_directories(root / "tools/bin");
    // A folder only its owner may enter: root's own when the tests run as root, as root's home is.
    fs::create_directories(root / "private/bin");
    // Only the parent is closed, not the bin inside it, so this covers a folder that is
    // unreachable because of one above it.
    fs::permissions(root / "private", fs::perms::owner_all);
    const bool root_only = ::geteuid() == 0;
    // Resolves to tools/bin, which PATH already names, so it must not add a second entry.
    fs::create_symlink(root / "tools/bin", root / "tools-link");
    // Lies outside the system folders by its own path but leads into /usr, so it is left out only
    // if the link is resolved before the check.
    fs::create_symlink("/usr/bin", root / "system-link");
    write(root / "certs/ca.pem");

    ScopedEnv env;
    clear_inputs(env);
    // Besides the links, this mixes in system folders, a missing folder, a relative one and an
    // empty entry, none of which may appear in the result.
    env.set("PATH", (root / "tools/bin").string() + ":/usr/bin:/bin:" + (root / "missing").string() +
                        ":relative/bin::" + (root / "tools-link").string() + ":" +
                        (root / "system-link").string() + ":/tmp:" + (root / "private/bin").string());
    env.set("SSL_CERT_FILE", (root / "certs/ca.pem").string());

    // The PATH folders and certificate files beyond the system folders, once each and resolved (a
    // whole entry of the root, /tmp here, is never given back; a folder behind one only root may enter
    // neither), the running program's folder (the build's, outside them too), and what the runtimes
    // read of /sys where it exists.
    std::vector<fs::path> expected = {root / "tools/bin"};
    // For an ordinary user the owner of private is the user running the tests, so the folder is
    // kept; under root it isn't.
    if (!root_only) expected.push_back(root / "private/bin");
    expected.push_back(fs::canonical("/proc/self/exe").parent_path());
    expected.push_back(root / "certs/ca.pem");
    for (auto path : KEPT_MACHINE_PATHS)
        if (fs::exists(path)) expected.emplace_back(fs::canonical(path));
    std::error_code error;
    // The existence check comes before canonical, which throws on a dangling link. A link to
    // /run/systemd/resolve/stub-resolv.conf, for example, leads outside the system folders and
    // needs its own entry, while a target under /usr or a plain file in /etc needs none.
    if (fs::is_symlink("/etc/resolv.conf", error) && fs::exists("/etc/resolv.conf") &&
        outside_system_folders(fs::canonical("/etc/resolv.conf")))
        expected.push_back(fs::canonical("/etc/resolv.conf"));
    EXPECT_THAT(HiddenMachine::of_root().readable, ::testing::ElementsAreArray(expected));
}

// Whole components count, not string prefixes: "/usrx/bin" is outside although it starts with
// "/usr". The root and relative paths have no such first folder and count as not outside.
TEST(HiddenMachine, TellsTheSystemFoldersByTheirFirstComponent) {
    struct Case {
        const char* path;
        bool outside;
    } cases[] = {
        {"/usr/bin/git", false}, {"/etc/shadow", false}, {"/lib64", false},
        {"/dev/null", false},    {"/", false},           {"relative/x", false},
        {"/srv", true},          {"/usrx/bin", true},    {"/var/lib/x", true},
        {"/sys/fs", true},       {"/run", true},         {"/root/.cargo", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(outside_system_folders(c.path), c.outside);
    }
}

// A plain string prefix test would put "/home/anne/bin" inside "/home/ann". The base is inside
// itself, and doubled slashes, "." and a trailing slash make no difference. A relative path isn't
// inside an absolute base.
TEST(HiddenHome, ComparesWholeComponents) {
    struct Case {
        const char* path;
        const char* base;
        bool inside;
    } cases[] = {
        {"/home/ann/bin", "/home/ann", true},    {"/home/ann", "/home/ann", true},
        {"/home/ann/", "/home/ann", true},       {"/home/anne/bin", "/home/ann", false},
        {"/home//ann/./bin", "/home/ann", true}, {"/home", "/home/ann", false},
        {"home/ann/bin", "/home/ann", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " in " + c.base);
        EXPECT_EQ(within(c.path, c.base), c.inside);
    }
}

TEST(ToolCaches, ExistingHomeCachesThenVariablesResolved) {
    TempDir temp;
    fs::path home = temp / "home";
    fs::create_directories(home / ".npm");
    fs::create_directories(home / ".cargo");
    fs::create_directories(temp / "real-go");
    fs::create_symlink(temp / "real-go", temp / "go-link");

    ScopedEnv env;
    clear_inputs(env);
    env.set("HOME", home.string());
    env.set("GOPATH", (temp / "go-link").string());
    env.set("GOCACHE", (temp / "missing").string());

    fs::path real = fs::canonical(temp.path());
    // Home caches come first, .cargo before .npm although created the other way round, then those
    // from variables. The GOPATH link is resolved to real-go, and the missing GOCACHE folder is
    // dropped.
    EXPECT_THAT(existing_caches(tool_caches()),
                ElementsAre(real / "home/.cargo", real / "home/.npm", real / "real-go"));

    env.unset("HOME");
    EXPECT_THAT(existing_caches(tool_caches()), ElementsAre(real / "real-go"));

    // An empty HOME would name caches relative to the working folder.
    env.set("HOME", "");
    // tool_caches only names candidates: the link is unresolved and the missing folder still
    // listed. Filtering and resolving are left to existing_caches.
    EXPECT_THAT(tool_caches(), ElementsAre(temp / "go-link", temp / "missing"));
}

TEST(Repository, FoundThroughTheWorktreesGitFile) {
    TempDir temp;
    fs::path common = temp / "main/.git";
    // The comma expression creates the folder first, because canonical throws on a path that
    // doesn't exist.
    fs::path real_common = (fs::create_directories(common), fs::canonical(common));
    // Git's record of each worktree: its common folder, and the worktree's `.git` named back.
    auto record = [&](const std::string& name, const std::string& back) {
        fs::create_directories(common / "worktrees" / name);
        // Relative to the record's own folder: from .git/worktrees/task-0, "../.." leads to .git.
        write(common / "worktrees" / name / "commondir", "../..\n");
        write(common / "worktrees" / name / "gitdir", (temp / back / ".git").string() + "\n");
    };
    // The numbers tie each record to a position in the cases below: case 0 runs in worktree-0,
    // case 3 in worktree-3. Inserting or reordering cases means renumbering the records, or the
    // back reference no longer matches.
    record("task-0", "worktree-0");
    record("task-1", "worktree-1");
    record("task-3", "worktree-3");
    record("someone-else", "elsewhere");
    fs::create_directories(common / "worktrees/other");
    // Names worktree-5 back correctly, so the absent commondir is the one thing that can make case
    // 5 fail.
    write(common / "worktrees/other/gitdir", (temp / "worktree-5/.git").string());

    struct Case {
        std::string name;
        std::optional<std::string> git_file;  // none: .git is a folder
        std::optional<fs::path> expected;
    } cases[] = {
        {"relative gitdir", "gitdir: ../main/.git/worktrees/task-0\n", real_common},
        {"absolute gitdir", "gitdir:  " + (common / "worktrees/task-1").string() + "  \n", real_common},
        {"main checkout", std::nullopt, std::nullopt},
        {"no gitdir prefix", (common / "worktrees/task-3").string(), std::nullopt},
        {"too short", "gitdir", std::nullopt},
        {"missing commondir", "gitdir: ../main/.git/worktrees/other\n", std::nullopt},
        // A `.git` a program wrote naming another folder's record, or a repository that isn't a worktree.
        {"another worktree's record", "gitdir: ../main/.git/worktrees/someone-else\n", std::nullopt},
        {"a main repository", "gitdir: ../main/.git\n", std::nullopt},
        {"a file the size of a disk", std::string(MAX_LINK_FILE + 1, ' '), std::nullopt},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Beside the main checkout, so the relative gitdir leads to it.
        fs::path dir = temp / ("worktree-" + std::to_string(index++));
        fs::create_directories(dir);
        if (c.git_file) {
            write(dir / ".git", *c.git_file);
        } else {
            fs::create_directories(dir / ".git");
        }
        EXPECT_EQ(repository_of(dir), c.expected);
    }
    // A folder that doesn't exist gives no repository rather than an exception.
    EXPECT_EQ(repository_of(temp / "no-such-folder"), std::nullopt);
}

TEST(Mounts, ConstructorsOpenTheFolderAndItsRepository) {
    TempDir temp;
    fs::path home = temp / "home";
    fs::create_directories(home / ".cache");
    fs::create_directories(temp / "repo/.git/worktrees/t");
    write(temp / "repo/.git/worktrees/t/commondir", "../..");
    // Must name work/.git back, as repository_of refuses a record that belongs to another folder.
    write(temp / "repo/.git/worktrees/t/gitdir", (temp / "work/.git").string());
    fs::path work = temp / "work";
    write(work / ".git", "gitdir: " + (temp / "repo/.git/worktrees/t").string());
    fs::path real = fs::canonical(temp.path());

    ScopedEnv env;
    clear_inputs(env);
    env.set("HOME", home.string());

    auto writable = Mounts::writable_at(work);
    EXPECT_EQ(writable.dir, work);
    EXPECT_THAT(writable.writable, ElementsAre(work));
    EXPECT_THAT(writable.caches, ElementsAre(real / "home/.cache"));
    EXPECT_EQ(writable.layers, std::nullopt);
    // The worktree's .git file only points to the repository, so the common folder is opened as
    // well, for reading and in resolved form, while the work folder keeps its given spelling.
    EXPECT_THAT(writable.readable, ElementsAre(real / "repo/.git"));
    ASSERT_TRUE(writable.hidden_home);
    EXPECT_EQ(writable.hidden_home->home, home);
    EXPECT_EQ(writable.network, std::nullopt);
    EXPECT_EQ(writable.owner, std::nullopt);
    EXPECT_EQ(writable.bridge, std::nullopt);
    EXPECT_THAT(writable.env, IsEmpty());

    auto read_only = Mounts::read_only(work);
    EXPECT_THAT(read_only.writable, IsEmpty());
    EXPECT_THAT(read_only.readable, ElementsAre(work, real / "repo/.git"));
    EXPECT_TRUE(read_only.hidden_home);

    fs::create_directories(temp / "checkout/.git");
    // Here .git is a folder inside the checkout and already covered by it, so no second entry is
    // added.
    EXPECT_THAT(Mounts::read_only(temp / "checkout").readable, ElementsAre(temp / "checkout"));
}

TEST(Mounts, NetworkListStartsWithTheBuiltInHostsAndIsReplaced) {
    auto mounts = Mounts{}.with_network({"example.com"}).with_network({"a.test", "b.test"});
    ASSERT_TRUE(mounts.network);
    // Two more than the built-in hosts, not three: the second call replaced example.com instead of
    // adding to it.
    ASSERT_EQ(mounts.network->size(), BUILT_IN_HOSTS.size() + 2);
    for (size_t i = 0; i < BUILT_IN_HOSTS.size(); ++i) EXPECT_EQ((*mounts.network)[i], BUILT_IN_HOSTS[i]);
    // The first host after the built-in ones, so this index equals the length of BUILT_IN_HOSTS
    // and must change along with that list.
    EXPECT_EQ(mounts.network->at(24), "a.test");
    EXPECT_EQ(mounts.network->back(), "b.test");
    for (auto host : BUILT_IN_HOSTS) {
        SCOPED_TRACE(host);
        EXPECT_FALSE(host.empty());
        // A host's first star may stand only in a leading "*.": "*.example.com" gives position 0,
        // a name without a star gives npos, and "a.*.com" would give 2 and fail.
        EXPECT_EQ(host.find("*"), host.starts_with("*.") ? 0 : std::string_view::npos);
    }
}

TEST(Mounts, ProgramInAPackageOpensThePackage) {
    TempDir temp;
    fs::path package = temp / "lib/node_modules/tool";
    write(package / "package.json", "{}");
    write(package / "dist/bin/cli.js");
    fs::create_directories(temp / "bin");
    fs::create_symlink(package / "dist/bin/cli.js", temp / "bin/tool");
    write(temp / "plain/bin/run");
    // The set-up's layout: the program linked into the tree's own bin folder, its dependency beside it.
    write(temp / "node/node_modules/adapter/package.json", "{}");
    write(temp / "node/node_modules/adapter/dist/index.js");
    write(temp / "node/node_modules/dependency/index.js");
    fs::create_directories(temp / "node/node_modules/.bin");
    // A relative link target is read from the link's own folder, .bin, so "../adapter" is the
    // package beside it.
    fs::create_symlink("../adapter/dist/index.js", temp / "node/node_modules/.bin/adapter");
    fs::path real = fs::canonical(temp.path());
    // The folder of the link, the folder of the file it leads to, the package holding
    // package.json, then the node_modules around it, so that the dependency beside the package can
    // be read.
    std::vector<fs::path> in_tree = {temp / "node/node_modules/.bin", real / "node/node_modules/adapter/dist",
                                     real / "node/node_modules/adapter", temp / "node/node_modules"};
    // The tree's node_modules is listed by both spellings only when they differ, as when the temp
    // folder lies behind a symlink.
    if (real != temp.path()) in_tree.push_back(real / "node/node_modules");

    // The program's folder and its resolved folder are two entries even when equal, which is why
    // "missing" expects the same path twice. A bare name has no folder and opens nothing.
    struct Case {
        const char* name;
        fs::path program;
        std::vector<fs::path> readable;
    } cases[] = {
        {"linked into a package",
         temp / "bin/tool",
         {temp / "bin", real / "lib/node_modules/tool/dist/bin", real / "lib/node_modules/tool",
          real / "lib/node_modules"}},
        {"in a package tree with its dependencies", temp / "node/node_modules/.bin/adapter", in_tree},
        {"no package", temp / "plain/bin/run", {temp / "plain/bin", real / "plain/bin"}},
        {"missing", temp / "gone/tool", {temp / "gone", temp / "gone"}},
        {"a bare name", "tool", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Mounts{}.with_program(c.program).readable, c.readable);
    }
}

// The agent's state is its own folder, named to Claude Code; the user's ~/.claude and ~/.claude.json
// never become writable.
TEST(Mounts, TheAgentHomeIsItsOwnFolder) {
    ScopedEnv env;
    env.set("HOME", "/home/ann");
    auto mounts = Mounts{}.with_agent_home("/data/homes/t");
    // The keychain file is derived from HOME, so it disappears below once HOME is unset and only
    // the agent's folder stays writable.
    EXPECT_THAT(mounts.writable,
                ElementsAre("/data/homes/t", "/home/ann/Library/Keychains/login.keychain-db"));
    EXPECT_THAT(mounts.env,
                ElementsAre(std::pair<std::string, std::string>("CLAUDE_CONFIG_DIR", "/data/homes/t")));
    env.unset("HOME");
    EXPECT_THAT(Mounts{}.with_agent_home("/data/homes/t").writable, ElementsAre("/data/homes/t"));
}

TEST(Mounts, BuildersAppendInOrder) {
    Mounts mounts;
    // The returned value is ignored here, so the builders must change the object itself and not a
    // copy.
    mounts.with_readable("/r").with_writable("/w").owned_by("project-1/abc");
    mounts.with_env({{"ZED", "1"}, {"ALPHA", "2"}}).with_env({{"MID", "3"}});
    EXPECT_THAT(mounts.readable, ElementsAre("/r"));
    EXPECT_THAT(mounts.writable, ElementsAre("/w"));
    EXPECT_EQ(mounts.owner, "project-1/abc");
    // Within one call the variables come out by name, ALPHA before ZED, but a later call is
    // appended: MID stays last instead of being sorted in between.
    EXPECT_THAT(mounts.env, ElementsAre(std::pair<std::string, std::string>{"ALPHA", "2"},
                                        std::pair<std::string, std::string>{"ZED", "1"},
                                        std::pair<std::string, std::string>{"MID", "3"}));
}

}  // namespace
}  // namespace tolvane::sandbox

#include "sandbox/seatbelt.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>

#include "git/safe.hpp"
#include "process/process.hpp"
#include "sandbox/sandbox.hpp"
#include "sandbox/scoped_env.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::sandbox::seatbelt {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using tolvane::testing::ScopedEnv;
using tolvane::testing::TempDir;

void write(const fs::path& file, const std::string& text = "") {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// `text` with every "{T}" replaced by `folder`.
std::string with_folder(std::string text, const std::string& folder) {
    for (size_t at = text.find("{T}"); at != std::string::npos; at = text.find("{T}", at + folder.size()))
        text.replace(at, 3, folder);
    return text;
}

// The folder as it appears inside a regex filter.
std::string as_pattern(const std::string& folder) {
    std::string pattern;
    for (char c : folder) {
        if (std::string_view("\\^$.|?*+()[]{}\"").find(c) != std::string_view::npos) pattern.push_back('\\');
        pattern.push_back(c);
    }
    return pattern;
}

Sandbox seatbelt_sandbox() {
    return Sandbox{
        .backend = Backend::Seatbelt, .program = "/usr/bin/sandbox-exec", .hidden = {}, .relay = {}};
}

TEST(SeatbeltProfile, BaseTextHas49LinesEachEnded) {
    EXPECT_EQ(std::count(BASE_PROFILE.begin(), BASE_PROFILE.end(), '\n'), 49);
    EXPECT_TRUE(
        BASE_PROFILE.starts_with("(version 1)\n(deny default)\n\n(allow process-exec process-fork)\n"));
    EXPECT_TRUE(BASE_PROFILE.ends_with("  (regex #\"^/dev/ttys[0-9]+$\")\n  (regex #\"^/dev/fd/\"))\n"));
}

TEST(SeatbeltProfile, BaseTextIsTheReferenceProfileByteForByte) {
    std::ifstream in(fs::path(TOLVANE_TEST_FIXTURES) / "sandbox" / "base-profile.sb", std::ios::binary);
    ASSERT_TRUE(in);
    std::string reference{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(BASE_PROFILE, reference);
}

// One layout of files for the profile cases: a hidden home with a kept file, a repository, a worktree
// with its .git, a writable file, a path that doesn't exist yet, and the temporaries.
struct Layout {
    TempDir temp;
    std::string t;
    Mounts mounts;
    std::vector<fs::path> temporaries, denied;

    Layout() {
        fs::path root = fs::canonical(temp.path());
        t = root.string();
        write(root / "home/.gitconfig");
        write(root / "home/.claude.json");
        fs::create_directories(root / "repo.git");
        fs::create_directories(root / "work/.git");
        fs::create_directories(root / "tmp/fs/abc");
        mounts.dir = root / "work";
        mounts.hidden_home = HiddenHome{.home = root / "home", .readable = {root / "home/.gitconfig"}};
        mounts.readable = {root / "repo.git"};
        mounts.writable = {root / "work", root / "home/.claude.json", root / "new"};
        temporaries = {root / "tmp/fs/abc", root / "tmp"};
        denied = {root / "shared", root / "data"};
    }
};

constexpr const char* rules_before_network =
    "\n(allow file-read*"
    "\n  (subpath \"/\"))"
    "\n(deny file-read*"
    "\n  (subpath \"{T}/home\")"
    "\n  (subpath \"{T}/shared\")"
    "\n  (subpath \"{T}/data\"))"
    "\n(allow file-read*"
    "\n  (regex #\"^{P}/home/\\.gitconfig\")"
    "\n  (subpath \"{T}/repo.git\")"
    "\n  (subpath \"{T}/work\")"
    "\n  (regex #\"^{P}/home/\\.claude\\.json\")"
    "\n  (subpath \"{T}/new\")"
    "\n  (subpath \"{T}/tmp/fs/abc\")"
    "\n  (subpath \"{T}/tmp\"))"
    "\n(allow file-read-metadata"
    "\n  (vnode-type DIRECTORY))"
    "\n(allow file-write*"
    "\n  (subpath \"{T}/work\")"
    "\n  (regex #\"^{P}/home/\\.claude\\.json\")"
    "\n  (subpath \"{T}/new\")"
    "\n  (subpath \"{T}/tmp/fs/abc\")"
    "\n  (subpath \"{T}/tmp\"))"
    "\n(deny file-write*"
    "\n  (subpath \"{T}/work/.git\"))";

TEST(SeatbeltProfile, RulesInOrderByteForByte) {
    Layout layout;
    constexpr std::string_view localhost =
        "\n(allow network-bind network-inbound"
        "\n  (local ip \"localhost:*\"))"
        "\n(allow network-outbound"
        "\n  (remote ip \"localhost:*\"))";
    EXPECT_EQ(localhost.size(), 117u);
    const std::string keychains =
        "\n(deny file-write*\n  (subpath \"" + layout.t + "/home/Library/Keychains\"))";
    const std::string unix_sockets_denied = "\n(allow network*)\n(deny network-outbound\n  (regex #\"^/\"))";
    const std::string resolver = "\n  (literal \"" + real(RESOLVER_SOCKET).string() + "\")";

    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> network;
        std::optional<fs::path> nix_socket;
        std::optional<std::vector<std::uint16_t>> ports;
        std::string ending;
    } cases[] = {
        {"open network: no Unix socket but the resolver", std::nullopt, std::nullopt, std::nullopt,
         unix_sockets_denied + "\n(allow network-outbound" + resolver + ")\n"},
        {"open network with the nix socket", std::nullopt, "/nix/socket", std::nullopt,
         unix_sockets_denied + "\n(allow network-outbound\n  (literal \"/nix/socket\")" + resolver + ")\n"},
        {"restricted network", std::vector<std::string>{"a.test"}, std::nullopt, std::nullopt,
         std::string(localhost) + "\n"},
        {"restricted network with the nix socket", std::vector<std::string>{}, "/nix/da\"e\\mon",
         std::nullopt,
         std::string(localhost) + "\n(allow network-outbound\n  (literal \"/nix/da\\\"e\\\\mon\"))\n"},
        {"restricted network reaching only given ports", std::vector<std::string>{}, std::nullopt,
         std::vector<std::uint16_t>{47700, 51234},
         "\n(allow network-bind network-inbound\n  (local ip \"localhost:*\"))"
         "\n(allow network-outbound\n  (remote ip \"localhost:47700\")\n  (remote ip "
         "\"localhost:51234\"))\n"},
    };
    std::string rules = with_folder(rules_before_network, layout.t);
    for (size_t at = rules.find("{P}"); at != std::string::npos; at = rules.find("{P}"))
        rules.replace(at, 3, as_pattern(layout.t));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Mounts mounts = layout.mounts;
        mounts.network = c.network;
        EXPECT_EQ(profile(mounts, layout.temporaries, layout.denied, c.nix_socket, c.ports),
                  std::string(BASE_PROFILE) + rules + keychains + c.ending);
    }
}

TEST(SeatbeltProfile, RulesWithoutPathsAreLeftOut) {
    ScopedEnv env;
    env.unset("HOME");
    Mounts mounts;
    mounts.dir = "/";
    EXPECT_EQ(profile(mounts, {}, {}, std::nullopt),
              std::string(BASE_PROFILE) +
                  "\n(allow file-read*\n  (subpath \"/\"))"
                  "\n(allow file-read-metadata\n  (vnode-type DIRECTORY))"
                  "\n(allow network*)"
                  "\n(deny network-outbound\n  (regex #\"^/\"))"
                  "\n(allow network-outbound\n  (literal \"" +
                  real(RESOLVER_SOCKET).string() + "\"))\n");
}

// The agent's mounts name the login keychain writable, for Claude Code reads its login there; no rule
// that comes after lets any program change a keychain, with or without a hidden home.
TEST(SeatbeltProfile, NoKeychainIsWritable) {
    TempDir temp;
    fs::path root = fs::canonical(temp.path());
    write(root / "ann/Library/Keychains/login.keychain-db");
    ScopedEnv env;
    env.set("HOME", (root / "ann").string());
    const std::string folder = "(subpath \"" + root.string() + "/ann/Library/Keychains\")";
    struct Case {
        const char* name;
        std::optional<HiddenHome> home;
    } cases[] = {
        {"hidden home", HiddenHome{.home = root / "ann", .readable = {}}},
        {"home not hidden", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Mounts mounts = Mounts{}.with_agent_home(root / "agent");
        mounts.hidden_home = c.home;
        std::string text = profile(mounts, {}, {}, std::nullopt);
        auto allowed = text.find("(allow file-write*\n  (subpath \"" + root.string() + "/agent\")\n  (regex");
        auto denied = text.find("\n(deny file-write*\n  " + folder + ")");
        ASSERT_NE(allowed, std::string::npos) << text;
        ASSERT_NE(denied, std::string::npos) << text;
        EXPECT_LT(allowed, denied);
        // The file stays readable: the login is read from it.
        EXPECT_THAT(text, HasSubstr("(regex #\"^" + as_pattern(root.string()) +
                                    "/ann/Library/Keychains/login\\.keychain-db\")"));
    }
    env.unset("HOME");
    EXPECT_EQ(keychains(Mounts{}), std::nullopt);
}

TEST(SeatbeltProfile, GitIsDeniedOnlyForWritableFolders) {
    TempDir temp;
    fs::path root = fs::canonical(temp.path());
    fs::create_directories(root / "folder");
    write(root / "file");
    Mounts mounts;
    mounts.writable = {root / "folder", root / "file", root / "missing"};
    std::string text = profile(mounts, {}, {}, std::nullopt);
    EXPECT_THAT(text, HasSubstr("\n(deny file-write*\n  (subpath \"" + root.string() + "/folder/.git\"))\n"));
    EXPECT_EQ(text.find("file/.git"), std::string::npos);
    EXPECT_EQ(text.find("missing/.git"), std::string::npos);
}

TEST(SeatbeltProfile, PathsAreEscapedForTheirFilter) {
    TempDir temp;
    fs::path root = fs::canonical(temp.path());
    std::string t = root.string(), p = as_pattern(t);
    write(root / "we\"ird\\file(1)+[x]{y}^$|?*.txt");
    fs::create_directories(root / "dir \"q\" \\b");
    fs::create_symlink(root / "dir \"q\" \\b", root / "link");

    struct Case {
        const char* name;
        fs::path path;
        std::string filter;
    } cases[] = {
        {"a file is a start-anchored regex", root / "we\"ird\\file(1)+[x]{y}^$|?*.txt",
         "(regex #\"^" + p + "/we\\\"ird\\\\file\\(1\\)\\+\\[x\\]\\{y\\}\\^\\$\\|\\?\\*\\.txt\")"},
        {"a folder is a quoted subpath", root / "dir \"q\" \\b",
         "(subpath \"" + t + "/dir \\\"q\\\" \\\\b\")"},
        {"a link is resolved", root / "link", "(subpath \"" + t + "/dir \\\"q\\\" \\\\b\")"},
        {"a missing path is a subpath of what it would be", root / "link/later/x",
         "(subpath \"" + t + "/dir \\\"q\\\" \\\\b/later/x\")"},
        {"invalid UTF-8 is replaced", root / "bad\xff", "(subpath \"" + t + "/bad\xEF\xBF\xBD\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(filter(c.path), c.filter);
    }
    EXPECT_EQ(subpath(root / "we\"ird\\file(1)+[x]{y}^$|?*.txt"),
              "(subpath \"" + t + "/we\\\"ird\\\\file(1)+[x]{y}^$|?*.txt\")");
}

TEST(SeatbeltProfile, AFileRegexCoversItsSiblingsWithASuffix) {
    TempDir temp;
    fs::path root = fs::canonical(temp.path());
    write(root / ".claude.json");
    std::string rule = filter(root / ".claude.json");
    ASSERT_TRUE(rule.starts_with("(regex #\"") && rule.ends_with("\")"));
    std::regex pattern(rule.substr(9, rule.size() - 11), std::regex::extended);
    for (const char* name : {".claude.json", ".claude.json.lock", ".claude.json.tmp.123"})
        EXPECT_TRUE(std::regex_search((root / name).string(), pattern)) << name;
    for (const char* name : {".claude-json", "x.claude.json"})
        EXPECT_FALSE(std::regex_search((root / name).string(), pattern)) << name;
}

TEST(SeatbeltProfile, QuotedDoublesBackslashesThenEscapesQuotes) {
    struct Case {
        std::string text, quoted;
    } cases[] = {
        {"plain/path", "plain/path"},
        {"a\"b", "a\\\"b"},
        {"a\\b", "a\\\\b"},
        {"\\\"", "\\\\\\\""},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"x\xFF\xE2\x82y", "x\xEF\xBF\xBD\xEF\xBF\xBDy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(seatbelt::quoted(c.text), c.quoted);
    }
}

TEST(SeatbeltProfile, RealResolvesAsFarAsThePathExists) {
    TempDir temp;
    fs::path root = fs::canonical(temp.path());
    fs::create_directories(root / "target");
    fs::create_symlink(root / "target", root / "link");
    struct Case {
        fs::path path, real;
    } cases[] = {
        {root / "link", root / "target"},
        {root / "link/./../link", root / "target"},
        {root / "link/new/deeper", root / "target/new/deeper"},
        {"relative-and-missing", "relative-and-missing"},
        {"/", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(real(c.path), c.real);
    }
}

TEST(SeatbeltEnvironment, MountsVariablesThenTemporariesThenGitsSettingsThenProxy) {
    Mounts mounts;
    mounts.env = {{"HTTPS_PROXY", "mine"}, {"A", "1"}};
    std::vector<std::string> git_settings;
    for (const auto& [name, value] : git::fixed_settings_variables())
        git_settings.push_back(name + "=" + value);
    std::vector<std::string> expected = {"HTTPS_PROXY=mine",
                                         "A=1",
                                         "TMPDIR=/t/fs/0a",
                                         "TMP=/t/fs/0a",
                                         "TEMP=/t/fs/0a",
                                         "TEMPDIR=/t/fs/0a",
                                         "CLAUDE_CODE_TMPDIR=/t/fs/0a"};
    expected.insert(expected.end(), git_settings.begin(), git_settings.end());
    EXPECT_THAT(environment(mounts, "/t/fs/0a", std::nullopt), ElementsAreArray(expected));
    expected = {"HTTPS_PROXY=mine",     "A=1", "TMPDIR=/t", "TMP=/t", "TEMP=/t", "TEMPDIR=/t",
                "CLAUDE_CODE_TMPDIR=/t"};
    expected.insert(expected.end(), git_settings.begin(), git_settings.end());
    for (const char* proxy : {"HTTPS_PROXY=http://127.0.0.1:8080", "https_proxy=http://127.0.0.1:8080",
                              "HTTP_PROXY=http://127.0.0.1:8080", "http_proxy=http://127.0.0.1:8080",
                              "ALL_PROXY=http://127.0.0.1:8080", "NO_PROXY=localhost,127.0.0.1,::1",
                              "no_proxy=localhost,127.0.0.1,::1"})
        expected.emplace_back(proxy);
    EXPECT_THAT(environment(mounts, "/t", 8080), ElementsAreArray(expected));
}

// The temporary folders of one test: TMPDIR points into the test's own folder.
struct Temporaries {
    TempDir temp;
    fs::path user;
    ScopedEnv env;
    Temporaries() : user(fs::canonical(temp.path()) / "user-tmp") {
        fs::create_directories(user);
        env.set("TMPDIR", user.string());
    }
};

TEST(PrivateTmp, OneFolderPerWorkingDirectory) {
    Temporaries temporaries;
    fs::path a = private_tmp("/work/a");
    EXPECT_EQ(private_tmp("/work/a"), a);
    EXPECT_NE(private_tmp("/work/b"), a);
    EXPECT_NE(private_tmp("/work/a/"), a);
    EXPECT_EQ(a.parent_path(), temporaries.user / "fs");
    EXPECT_TRUE(std::regex_match(a.filename().string(), std::regex("[0-9a-f]{12}")));
    EXPECT_TRUE(fs::is_directory(a));
    EXPECT_EQ(user_temporary(), temporaries.user);
}

TEST(PrivateTmp, TheSameNameInEveryProcess) {
    Temporaries temporaries;
    fs::path here = private_tmp("/work/a");
    auto command = process::Command::make(
        "/bin/sh", {"-c", "ls \"$TMPDIR/fs\""});  // another process sees the folder under the same name
    auto output = process::run_to_end(command);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->out, here.filename().string() + "\n");
}

TEST(UserTemporary, ASharedFolderIsReplacedByOneOfTheUsersOwn) {
    TempDir temp;
    fs::path shared = fs::canonical(temp.path());
    fs::path own = shared / ("tolvane-" + std::to_string(::geteuid()));

    fs::path made = own_folder_in(shared);
    EXPECT_EQ(made, own);
    struct stat info {};
    ASSERT_EQ(::lstat(made.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    ::chmod(own.c_str(), 0755);
    EXPECT_EQ(own_folder_in(shared), own);
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(UserTemporary, ANameHeldByALinkIsPassedOver) {
    TempDir temp;
    fs::path shared = fs::canonical(temp.path());
    fs::create_directories(shared / "elsewhere");
    fs::create_symlink(shared / "elsewhere", shared / ("tolvane-" + std::to_string(::geteuid())));
    fs::path made = own_folder_in(shared);
    EXPECT_EQ(made.parent_path(), shared);
    EXPECT_TRUE(made.filename().string().starts_with("tolvane-" + std::to_string(::geteuid()) + "-"));
    EXPECT_FALSE(fs::is_symlink(made));
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(UserTemporary, ANameHeldBySomeoneElseIsPassedOver) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a folder of another user's needs root";
    TempDir temp;
    fs::path shared = fs::canonical(temp.path());
    fs::path own = shared / "tolvane-0";
    fs::create_directories(own);
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    fs::path made = own_folder_in(shared);
    EXPECT_NE(made, own);
    EXPECT_TRUE(made.filename().string().starts_with("tolvane-0-"));
}

TEST(UserTemporary, WithNoFolderOfItsOwnToBeHadItGivesNoneOfAnyoneElses) {
    // The name is held by a link into someone else's folder, and no fresh folder can be made beside it
    // (the shared folder is full or, here, not writable): the folder given must not lead through the
    // link, or the program's temporary files would land where the link's owner reads them.
    TempDir temp;
    fs::path root = fs::canonical(temp.path());
    fs::path shared = root / "shared";
    fs::path elsewhere = root / "elsewhere";
    fs::create_directories(shared);
    fs::create_directories(elsewhere);
    int status = tolvane::testing::in_child([&] {
        // Root writes in any folder whatever its mode: the child runs as nobody instead.
        if (::geteuid() == 0 &&
            (::chmod(root.c_str(), 0711) != 0 || ::chown(shared.c_str(), 65534, 65534) != 0 ||
             ::chown(elsewhere.c_str(), 65534, 65534) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 3;
        fs::path link = shared / ("tolvane-" + std::to_string(::geteuid()));
        if (::symlink(elsewhere.c_str(), link.c_str()) != 0 || ::chmod(shared.c_str(), 0555) != 0) return 3;
        fs::path made = own_folder_in(shared);
        std::error_code ignored;
        fs::create_directories(made / "fs", ignored);
        int result = 0;
        if (made == link)
            result = 1;
        else if (!fs::is_empty(elsewhere))
            result = 2;
        ::chmod(shared.c_str(), 0755);
        return result;
    });
    if (tolvane::testing::exited_with(status, 3)) GTEST_SKIP() << "can't set the folders up as another user";
    EXPECT_TRUE(tolvane::testing::exited_with(status, 0)) << "status " << status;
}

TEST(SeatbeltWrap, ProfileThenShellThenEnvironmentThenProgram) {
    Temporaries temporaries;
    fs::path root = fs::canonical(temporaries.temp.path());
    fs::path dir = root / "-work";
    fs::create_directories(dir);
    Sandbox sandbox = seatbelt_sandbox().hiding(root / "data");
    Mounts mounts;
    mounts.dir = dir;
    mounts.writable = {dir};
    mounts.env = {{"A", "1"}, {"TOKEN", "s3cret value"}, {"NOT-A-NAME", "x"}};
    mounts.network = std::vector<std::string>{"a.test"};

    auto command = wrap_through(sandbox, mounts, "/bin/prog", {"--flag", "x"}, 4242);
    fs::path private_folder = private_tmp(dir);
    ASSERT_GT(command.arguments.size(), 2u);
    // A name env would read as an option or a word of its own isn't passed at all.
    std::vector<std::string> expected = {
        "-p",   command.arguments[1], "/bin/sh", "-c", std::string(START_SCRIPT), dir.string(), "2", "A",
        "TOKEN"};
    Mounts without_env = mounts;
    without_env.env.clear();
    for (auto& entry : environment(without_env, private_folder.string(), 4242)) expected.push_back(entry);
    for (const char* tail : {"/bin/prog", "--flag", "x"}) expected.emplace_back(tail);
    EXPECT_EQ(command.program, "/usr/bin/sandbox-exec");
    EXPECT_EQ(command.arguments, expected);
    // The values travel in the environment of the started process, never on its command line.
    EXPECT_THAT(command.variables,
                ElementsAre(std::pair<std::string, std::string>("TOLVANE_INSIDE_0", "1"),
                            std::pair<std::string, std::string>("TOLVANE_INSIDE_1", "s3cret value")));
    for (const auto& argument : command.arguments) EXPECT_EQ(argument.find("s3cret"), std::string::npos);

    // The profile hides the shared temporaries, the sandbox's own hidden paths and the machine's socket
    // folders.
    const std::string& text = command.arguments[1];
    auto hidden = text.find("\n(deny file-read*\n");
    ASSERT_NE(hidden, std::string::npos);
    std::string rule = text.substr(hidden, text.find("\n(allow", hidden) - hidden);
    for (const fs::path& path : {real("/tmp"), real("/var/tmp"), root / "data", real("/var/run/docker.sock"),
                                 real("/tmp/.X11-unix")})
        EXPECT_THAT(rule, HasSubstr("(subpath \"" + path.string() + "\")"));
}

TEST(SeatbeltWrap, ThePortsOfTheBrowsersWaysAreAllItReaches) {
    Temporaries temporaries;
    fs::path dir = fs::canonical(temporaries.temp.path());
    auto mounts = Mounts::read_only(dir).with_only_network({});
    auto command =
        wrap_through(seatbelt_sandbox(), mounts, "/bin/sh", {}, 4242, std::vector<std::uint16_t>{47700});
    ASSERT_GT(command.arguments.size(), 2u);
    const std::string& text = command.arguments[1];
    EXPECT_THAT(text, HasSubstr("\n(allow network-outbound\n  (remote ip \"localhost:47700\"))"));
    EXPECT_EQ(text.find("(remote ip"), text.rfind("(remote ip")) << text;
    EXPECT_EQ(text.find("(allow network*)"), std::string::npos);
    // Its ways are its proxies: no proxy variables lead it elsewhere.
    for (const auto& argument : command.arguments)
        EXPECT_FALSE(argument.starts_with("ALL_PROXY=")) << argument;
}

TEST(SeatbeltWrap, TheShellEntersTheFolderAndSetsTheVariables) {
    Temporaries temporaries;
    fs::path dir = fs::canonical(temporaries.temp.path()) / "-starts-with-dash";
    fs::create_directories(dir);
    Mounts mounts;
    mounts.dir = dir;
    mounts.env = {{"TMPDIR", "overridden"}, {"GREETING", "hello \"there\" $HOME `x` \\"}};

    // Everything after the sandbox program's own options runs as it would inside it, started with the
    // wrap's variables as sandbox-exec passes its environment on.
    auto command = wrap_through(
        seatbelt_sandbox(), mounts, "/bin/sh",
        {"-c", "pwd; echo \"$GREETING\"; echo \"$TMPDIR\"; echo \"$1\"; env | grep -c TOLVANE_INSIDE_", "sh",
         "a b"},
        std::nullopt);
    ASSERT_GT(command.arguments.size(), 2u);
    auto shell = process::Command::make(command.arguments[2],
                                        {command.arguments.begin() + 3, command.arguments.end()});
    for (const auto& [name, value] : command.variables) shell.set(name, value);
    auto output = process::run_to_end(shell);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->err, "");
    EXPECT_EQ(output->out,
              dir.string() + "\nhello \"there\" $HOME `x` \\\n" + private_tmp(dir).string() + "\na b\n0\n");
}

TEST(SeatbeltFind, NamesTheMissingProgram) {
    if (fs::exists(PROGRAM_PATH)) GTEST_SKIP() << "this machine has macOS's sandbox program";
    auto found = find();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().text(),
              "agents run in macOS's sandbox, and /usr/bin/sandbox-exec can't be found");
}

}  // namespace
}  // namespace tolvane::sandbox::seatbelt

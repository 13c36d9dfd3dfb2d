/*
 * Checks the text of the sandbox profile, the command line and environment that wrap a program,
 * and the temporary folders they use. No profile is run here: it is compared as text, or read by
 * rules_of, matches and allowed, where the last rule that fits decides. Wrapped commands that are
 * run start from their shell, without the sandbox program. Test folders are made canonical before
 * they are compared with a profile, because filters hold resolved paths. Environment changes go
 * through ScopedEnv, and the wrap tests point TMPDIR into their own folder with Temporaries.
 */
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
#include "read_whole.hpp"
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
    // The search goes on behind the inserted folder, so a folder whose own name held "{T}"
    // wouldn't be replaced again and again.
    for (size_t at = text.find("{T}"); at != std::string::npos; at = text.find("{T}", at + folder.size()))
        text.replace(at, 3, folder);
    return text;
}

// The folder as it appears inside a regex filter.
std::string as_pattern(const std::string& folder) {
    std::string pattern;
    for (char c : folder) {
        // The quote is in the list too, because the pattern stands inside a quoted string. Each
        // listed character gets one backslash: /a.b becomes /a\.b.
        if (std::string_view("\\^$.|?*+()[]{}\"").find(c) != std::string_view::npos) pattern.push_back('\\');
        pattern.push_back(c);
    }
    return pattern;
}

// Built by hand rather than by find(), which gives an error where the program is missing, so these
// tests run on such machines too.
Sandbox seatbelt_sandbox() {
    return Sandbox{
        .backend = Backend::Seatbelt, .program = "/usr/bin/sandbox-exec", .hidden = {}, .relay = {}};
}

TEST(SeatbeltProfile, BaseTextHas49LinesEachEnded) {
    EXPECT_EQ(std::count(BASE_PROFILE.begin(), BASE_PROFILE.end(), '\n'), 49);
    EXPECT_TRUE(
        BASE_PROFILE.starts_with("(version 1)\n(deny default)\n\n(allow process-exec process-fork)\n"));
    // The closing newline matters to what follows: every appended rule begins with a newline of
    // its own, which leaves one blank line between the base text and the first of them.
    EXPECT_TRUE(BASE_PROFILE.ends_with("  (regex #\"^/dev/ttys[0-9]+$\")\n  (regex #\"^/dev/fd/\"))\n"));
}

// The fixture holds a second copy of the text, so a change to BASE_PROFILE needs the same change
// there. It is read as binary so that no newline is translated.
TEST(SeatbeltProfile, BaseTextIsTheReferenceProfileByteForByte) {
    std::ifstream in(fs::path(TOLVANE_TEST_FIXTURES) / "sandbox" / "base-profile.sb", std::ios::binary);
    ASSERT_TRUE(in);
    std::string reference{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(BASE_PROFILE, reference);
}

// One layout of files for the profile cases: a hidden home with a kept file, a repository, a worktree
// with its .git, a writable file, a path that doesn't exist yet, and the temporaries.
struct Layout {
    // `env` is declared after `temp`, so the variables are put back before the folder is removed.
    TempDir temp;
    ScopedEnv env;
    std::string t;
    Mounts mounts;
    std::vector<fs::path> temporaries, denied;

    Layout() {
        fs::path root = fs::canonical(temp.path());
        t = root.string();
        env.set("HOME", t + "/home");
        // These variables can move configuration and caches elsewhere. Unset, they can't bring
        // paths of the machine the test runs on into the expected rules.
        for (const char* name : {"CARGO_HOME", "XDG_CONFIG_HOME", "HF_HOME", "BUNDLE_USER_CONFIG"})
            env.unset(name);
        // What lies at a path decides its filter. The two files become regexes, the folders made
        // below become subpaths, and `new`, which is never made, is written as a subpath as well.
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

// {T} stands for the test's folder as a quoted path and {P} for the same folder escaped for a
// regex. The order carries the meaning, since a later rule overrides an earlier one: everything is
// readable, then the home and the denied folders are closed, then the kept paths are opened again,
// then writing is allowed, and at last .git and git's own configuration are closed.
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
    "\n  (subpath \"{T}/work/.git\"))"
    "\n(deny file-read* file-write*"
    "\n  (regex #\"^{P}/home/\\.gitconfig\")"
    "\n  (subpath \"{T}/home/.config/git/config\"))";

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
    // The pattern ^/ fits any socket named by an absolute path, so an open network still denies
    // Unix sockets as a whole. The rule after it opens the resolver's socket again, and Nix's
    // where there is one.
    const std::string unix_sockets_denied = "\n(allow network*)\n(deny network-outbound\n  (regex #\"^/\"))";
    // The path is resolved when the test runs, because a parent folder may be a link on one system
    // and not on another.
    const std::string resolver = "\n  (literal \"" + real(RESOLVER_SOCKET).string() + "\")";

    // `network` without a value is an open network, while an empty list is a restricted one. The
    // host names never show in the profile: "a.test" gives the same ending as no host at all, as
    // the profile opens loopback only and the choice of hosts is left to the proxy. `ports`
    // narrows the outbound rule from all of loopback to the given ports.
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
    // Searching from the start each time still ends: as_pattern puts a backslash before a closing
    // brace, so an escaped folder can't hold "{P}" itself.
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

// A rule without a filter applies to every path, so one whose list of paths came out empty has to
// be left out whole. Here that goes for the home, the writable paths, .git, git's configuration
// and the keychains.
TEST(SeatbeltProfile, RulesWithoutPathsAreLeftOut) {
    ScopedEnv env;
    for (const char* name : {"HOME", "CARGO_HOME", "XDG_CONFIG_HOME", "HF_HOME", "BUNDLE_USER_CONFIG"})
        env.unset(name);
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
        // The text searched for begins with the agent's folder and the start of the next filter,
        // which ties the find to the rule that opens the agent's writable paths.
        auto allowed = text.find("(allow file-write*\n  (subpath \"" + root.string() + "/agent\")\n  (regex");
        auto denied = text.find("\n(deny file-write*\n  " + folder + ")");
        ASSERT_NE(allowed, std::string::npos) << text;
        ASSERT_NE(denied, std::string::npos) << text;
        // The denial has to stand after the rule that opens the file for writing, because the
        // later of two fitting rules decides.
        EXPECT_LT(allowed, denied);
        // The file stays readable: the login is read from it.
        EXPECT_THAT(text, HasSubstr("(regex #\"^" + as_pattern(root.string()) +
                                    "/ann/Library/Keychains/login\\.keychain-db\")"));
    }
    // Without HOME there is no folder to name, and so no keychain rule.
    env.unset("HOME");
    EXPECT_EQ(keychains(Mounts{}), std::nullopt);
}

// The rule for .git is made for writable paths that are folders when the profile is written.
// `file` can hold no .git, and `missing` doesn't exist yet, so neither gets one.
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

// One rule of a profile as the sandbox program reads it: allow or deny, the operations it names and its
// filters, each as written.
struct Rule {
    bool allow = false;
    std::vector<std::string> operations;
    std::vector<std::string> filters;
};

// The profile's rules in order. Strings are skipped over whole, so a parenthesis in a path is no form.
std::vector<Rule> rules_of(std::string_view text) {
    std::vector<Rule> rules;
    Rule rule;
    // `depth` counts the open parentheses. At depth 1 the words are the action and the operations;
    // a form opened at depth 2 is a filter, kept with everything nested in it; and back at depth 0
    // the rule is complete.
    int depth = 0;
    size_t filter_at = 0, word_at = std::string_view::npos;
    // Ends the word begun at `word_at`, if there is one. The action is pushed like any other word,
    // since an empty `operations` is what marks it as the first, and it is taken off again when
    // the rule closes.
    auto end_word = [&](size_t at) {
        if (word_at == std::string_view::npos) return;
        std::string word(text.substr(word_at, at - word_at));
        word_at = std::string_view::npos;
        if (rule.operations.empty() && (word == "allow" || word == "deny")) rule.allow = word == "allow";
        rule.operations.push_back(std::move(word));
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '"') {
            // A backslash skips the character after it, so an escaped quote doesn't end the
            // string. The string isn't lost to its filter, which is cut out of `text` by position.
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            continue;
        }
        // Comments are recognised between rules only, and the search resumes behind the end of
        // their line.
        if (c == ';' && depth == 0) {
            i = text.find('\n', i);
            if (i == std::string_view::npos) break;
            continue;
        }
        if (depth == 1) {
            bool space = c == ' ' || c == '\n' || c == '(' || c == ')';
            if (space)
                end_word(i);
            else if (word_at == std::string_view::npos)
                word_at = i;
        }
        if (c == '(') {
            if (++depth == 2) filter_at = i;
        } else if (c == ')') {
            // The closing parenthesis belongs to the filter, hence the one added to the length.
            if (--depth == 1) rule.filters.emplace_back(text.substr(filter_at, i + 1 - filter_at));
            if (depth == 0) {
                // The first word is the action; the rest are operations.
                if (!rule.operations.empty()) rule.operations.erase(rule.operations.begin());
                // A form such as (version 1) comes out as a rule as well, with the operation "1",
                // which fits no question asked here.
                rules.push_back(std::move(rule));
                // What a move leaves behind is unspecified, so the rule is reset before the next
                // one is read.
                rule = {};
            }
        }
    }
    return rules;
}

// The text between a filter's quotes, unescaped.
std::string quoted_part(std::string_view filter) {
    std::string text;
    size_t at = filter.find('"');
    for (size_t i = at + 1; i < filter.size() && filter[i] != '"'; ++i) {
        // Dropping the backslash and keeping the next character undoes seatbelt::quoted: a\"b
        // becomes a"b again, and two backslashes become one.
        if (filter[i] == '\\') ++i;
        text.push_back(filter[i]);
    }
    return text;
}

// A subpath is asked through within, a literal has to be the same path, and a regex may match
// anywhere that its own anchors allow. Other filters, such as (vnode-type DIRECTORY), match
// nothing here.
bool matches(std::string_view filter, const fs::path& path) {
    if (filter.starts_with("(subpath ")) return within(path, quoted_part(filter));
    if (filter.starts_with("(literal ")) return path == quoted_part(filter);
    // The opening (regex #" is 9 characters long and the closing ") is 2, so cutting 11 from the
    // length leaves the pattern alone.
    if (filter.starts_with("(regex #\"")) {
        // The pattern's own backslashes stay: only an escaped quote is the string's.
        std::string pattern(filter.substr(9, filter.size() - 11));
        for (size_t at = pattern.find("\\\""); at != std::string::npos; at = pattern.find("\\\"", at))
            pattern.erase(at, 1);
        return std::regex_search(path.string(), std::regex(pattern, std::regex::extended));
    }
    return false;
}

// Whether the profile lets `operation` ("file-read-data", "file-write-data") reach `path`: its last
// rule that names the operation (itself, or through a "*" ending) and has no filter or one that matches.
bool allowed(std::string_view text, std::string_view operation, const fs::path& path) {
    // The answer starts as denied and each fitting rule overwrites it, so the last one stands.
    bool allow = false;
    for (const auto& rule : rules_of(text)) {
        // "file-read-data" is named by "file-read*", because it begins with "file-read". "default"
        // fits every operation, which makes the base profile's (deny default) the starting point.
        bool named = std::any_of(rule.operations.begin(), rule.operations.end(), [&](const std::string& op) {
            return op == operation || op == "default" ||
                   (op.ends_with('*') &&
                    operation.starts_with(std::string_view(op).substr(0, op.size() - 1)));
        });
        if (!named) continue;
        if (rule.filters.empty() || std::any_of(rule.filters.begin(), rule.filters.end(),
                                                [&](const std::string& f) { return matches(f, path); }))
            allow = rule.allow;
    }
    return allow;
}

// The opened caches and tool folders hold the user's credential stores, and the kept git folder the
// user's own configuration: whatever the mounts open, none of them can be read or written, while the
// rest of those folders stays as the mounts open it.
TEST(SeatbeltProfile, CredentialsAreDeniedAfterEveryRuleThatOpensThem) {
    TempDir temp;
    fs::path root = fs::canonical(temp.path());
    fs::path home = root / "home", work = root / "work";
    ScopedEnv env;
    env.set("HOME", home.string());
    // PATH and the tools' own variables are fixed before any mounts are built, so that the mounts
    // come from this home and not from the setup of the machine.
    env.set("PATH", "/usr/bin:/bin");
    for (const char* name : {"CARGO_HOME", "XDG_CONFIG_HOME", "RUSTUP_HOME", "npm_config_cache", "GOPATH",
                             "GOCACHE", "HF_HOME", "BUNDLE_USER_CONFIG"})
        env.unset(name);
    // The rows with `readable` false have to stay closed in every case. The others are their
    // neighbours in the same tool folders and show that a denial doesn't take the whole folder
    // along.
    struct Row {
        const char* path;
        bool readable;  // once the folder it is in is open
        bool in_cache;  // else in a tool folder the hidden home keeps
    } rows[] = {
        {".git-credentials", false, false},
        {".config/git/credentials", false, false},
        {".config/git/config", false, false},
        {".gitconfig", false, false},
        {".cargo/credentials.toml", false, true},
        {".cargo/credentials", false, true},
        {".gem/credentials", false, true},
        {".m2/settings.xml", false, false},
        {".m2/settings-security.xml", false, false},
        {".gradle/gradle.properties", false, false},
        {".npmrc", false, false},
        {".pypirc", false, false},
        {".cargo/config.toml", false, true},
        {".bundle/config", false, true},
        {".npm-global/etc/npmrc", false, false},
        {".cache/huggingface/token", false, true},
        {".config/git/ignore", true, false},
        {".cargo/registry/index.txt", true, true},
        {".gem/ruby/3.1.0/gems/rake.txt", true, true},
        {".m2/repository/a.jar", true, false},
        {".gradle/caches/a.bin", true, false},
        {".bundle/cache/rake.gem", true, true},
        {".cache/huggingface/hub/model.bin", true, true},
        {".npm-global/lib/node_modules/a.js", true, false},
    };
    // The files are made before the profiles are written, because a path's filter depends on
    // whether a file lies there at that time.
    for (const auto& row : rows) write(home / row.path, "token\n");
    fs::create_directories(work);

    // The last case opens all of .m2 for writing, so its two settings files are kept closed by
    // nothing but the later denial, while .m2/repository/a.jar has to become writable.
    struct Case {
        const char* name;
        Mounts mounts;
        bool caches;  // the caches are open to reads
    } cases[] = {
        {"a writable worktree", Mounts::writable_at(work), true},
        {"a read-only checkout", Mounts::read_only(work), false},
        {"a tool folder opened writable", Mounts::writable_at(work).with_writable(home / ".m2"), true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.mounts.hidden_home);
        std::string text = profile(c.mounts, {}, {}, std::nullopt);
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(c.name) + ": " + row.path);
            fs::path path = home / row.path;
            // For instance, .cargo/registry/index.txt is readable with the worktree but not with
            // the checkout, whose caches are closed, while .m2/repository/a.jar is readable with
            // both.
            EXPECT_EQ(allowed(text, "file-read-data", path), row.readable && (c.caches || !row.in_cache))
                << text;
            // Taken from the case's own list of writable folders, so the expectation follows what
            // the mounts really open.
            bool writable = std::any_of(c.mounts.writable.begin(), c.mounts.writable.end(),
                                        [&](const fs::path& folder) { return within(path, folder); });
            EXPECT_EQ(allowed(text, "file-write-data", path), row.readable && writable) << text;
        }
    }
}

// A regex filter and a subpath need different escapes. In the regex every special character of the
// path gets a backslash, while the subpath changes only backslashes and quotes and leaves the
// parentheses and brackets as they are. Links are resolved in both, and where the end of a path
// doesn't exist yet, the part that does is resolved and the rest appended.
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
    // subpath doesn't look at what lies at the path, so the same file that filter writes as a
    // regex comes out in the quoted folder form.
    EXPECT_EQ(subpath(root / "we\"ird\\file(1)+[x]{y}^$|?*.txt"),
              "(subpath \"" + t + "/we\\\"ird\\\\file(1)+[x]{y}^$|?*.txt\")");
}

// The pattern has no anchor at its end, so the lock and temporary files that programs put beside
// the file are covered too. The escaped dot keeps .claude-json out, and the folder's slash right
// before the name keeps x.claude.json out.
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

// The order matters for a backslash followed by a quote: doubling the backslash first and then
// escaping the quote gives three backslashes and the quote. The other way round, the backslash
// added for the quote would be doubled too, and the quote would end the string.
TEST(SeatbeltProfile, QuotedDoublesBackslashesThenEscapesQuotes) {
    // In the last row three bad bytes give two replacement characters: FF counts as one, and the
    // cut-off sequence E2 82 as one together.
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

// The existing part is resolved through links and dots, and the missing part is appended as
// written: link/new/deeper becomes target/new/deeper. A relative path of which nothing exists
// comes back unchanged instead of being made absolute.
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

// Of two assignments to one name the later wins, so the order decides. HTTPS_PROXY=mine from the
// mounts stands as long as no port is given; with port 8080 the proxy's own entries follow at the
// end and replace it.
TEST(SeatbeltEnvironment, MountsVariablesThenTemporariesThenGitsSettingsThenProxy) {
    Mounts mounts;
    mounts.env = {{"HTTPS_PROXY", "mine"}, {"A", "1"}};
    // Git's entries are taken from the function that supplies them, so this test fixes their place
    // in the list and not their content.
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
    // `user` is built from `temp`, which is why `temp` is declared first. `env` comes last, so
    // that TMPDIR is put back before the folder goes.
    Temporaries() : user(fs::canonical(temp.path()) / "user-tmp") {
        fs::create_directories(user);
        env.set("TMPDIR", user.string());
    }
};

// The name comes from the path's text as given: "/work/a" and "/work/a/" get different folders
// although both mean the same place. The working directory itself needn't exist, as nothing makes
// /work/a here.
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
    // The child inherits TMPDIR. As ls has to print exactly one name, this also shows that nothing
    // else was put into the folder.
    auto output = process::run_to_end(command);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->out, here.filename().string() + "\n");
}

// The folder is named after the effective user id and made with mode 0700. When its mode has been
// loosened, the next call tightens it again and gives the same folder rather than another.
TEST(UserTemporary, ASharedFolderIsReplacedByOneOfTheUsersOwn) {
    TempDir temp;
    fs::path shared = fs::canonical(temp.path());
    fs::path own = shared / ("tolvane-" + std::to_string(::geteuid()));

    fs::path made = own_folder_in(shared);
    EXPECT_EQ(made, own);
    struct stat info {};
    // lstat looks at the name itself, so a link that led to a folder would fail the check for a
    // directory.
    ASSERT_EQ(::lstat(made.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    ::chmod(own.c_str(), 0755);
    EXPECT_EQ(own_folder_in(shared), own);
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The expected name exists but is a link, which could lead anywhere. It isn't followed: a new
// folder with a dash and a further suffix is made beside it, open to its owner alone.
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
    // The folder has the right name for user 0 but now belongs to another id, so the name alone
    // must not be enough for it to be taken.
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
    // This runs in a child because giving up root can't be undone and would hold for every later
    // test of the process. The group is changed before the user, as the change of group needs root
    // itself. The child's exit status is the result: 0 as wanted, 1 when the link was given, 2
    // when something landed behind the link, and 3 when the folders couldn't be set up, which
    // skips the test.
    int status = tolvane::testing::in_child([&] {
        // Root writes in any folder whatever its mode: the child runs as nobody instead.
        if (::geteuid() == 0 &&
            (::chmod(root.c_str(), 0711) != 0 || ::chown(shared.c_str(), 65534, 65534) != 0 ||
             ::chown(elsewhere.c_str(), 65534, 65534) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
            return 3;
        // The name is built after the ids have changed, since own_folder_in goes by the effective
        // user id of that moment.
        fs::path link = shared / ("tolvane-" + std::to_string(::geteuid()));
        // The mode is set after the link is made, because from then on nothing can be created in
        // the folder.
        if (::symlink(elsewhere.c_str(), link.c_str()) != 0 || ::chmod(shared.c_str(), 0555) != 0) return 3;
        fs::path made = own_folder_in(shared);
        std::error_code ignored;
        // Whether this succeeds doesn't matter, so its error is dropped. What counts is that it
        // must not have created anything in `elsewhere`.
        fs::create_directories(made / "fs", ignored);
        int result = 0;
        if (made == link)
            result = 1;
        else if (!fs::is_empty(elsewhere))
            result = 2;
        ::chmod(shared.c_str(), 0755);
        // The folder is writable again by now, so the link in it can be removed along with the
        // test's folder.
        return result;
    });
    if (tolvane::testing::exited_with(status, 3)) GTEST_SKIP() << "can't set the folders up as another user";
    EXPECT_TRUE(tolvane::testing::exited_with(status, 0)) << "status " << status;
}

TEST(SeatbeltWrap, ProfileThenShellThenEnvironmentThenProgram) {
    Temporaries temporaries;
    fs::path root = fs::canonical(temporaries.temp.path());
    // The leading dash shows that the folder is passed as a word of its own and not mixed up with
    // an option.
    fs::path dir = root / "-work";
    fs::create_directories(dir);
    Sandbox sandbox = seatbelt_sandbox().hiding(root / "data");
    Mounts mounts;
    mounts.dir = dir;
    mounts.writable = {dir};
    // The last name has dashes, which no shell variable can have. It is left out, so the command
    // line below counts 2 variables.
    mounts.env = {{"A", "1"}, {"TOKEN", "s3cret value"}, {"NOT-A-NAME", "x"}};
    mounts.network = std::vector<std::string>{"a.test"};

    auto command = wrap_through(sandbox, mounts, "/bin/prog", {"--flag", "x"}, 4242);
    // private_tmp gives the same folder for the same working directory, so asking after the wrap
    // yields the one that the wrap used.
    fs::path private_folder = private_tmp(dir);
    ASSERT_GT(command.arguments.size(), 2u);
    // A name env would read as an option or a word of its own isn't passed at all.
    std::vector<std::string> expected = {
        "-p",   command.arguments[1], "/bin/sh", "-c", std::string(START_SCRIPT), dir.string(), "2", "A",
        "TOKEN"};
    // The variables of the mounts are expected by name alone, before the rest. The environment is
    // therefore built without them here, or they would be expected a second time as NAME=value.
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
    // A process's arguments can be seen by others in a process listing, so no part of the value
    // may turn up there.
    for (const auto& argument : command.arguments) EXPECT_EQ(argument.find("s3cret"), std::string::npos);

    // The profile hides the shared temporaries, the sandbox's own hidden paths and the machine's socket
    // folders.
    const std::string& text = command.arguments[1];
    auto hidden = text.find("\n(deny file-read*\n");
    ASSERT_NE(hidden, std::string::npos);
    // Cut from the denial to the next allow rule, so that a path named in some other rule can't
    // satisfy the check.
    std::string rule = text.substr(hidden, text.find("\n(allow", hidden) - hidden);
    for (const fs::path& path : {real("/tmp"), real("/var/tmp"), root / "data", real("/var/run/docker.sock"),
                                 real("/tmp/.X11-unix")})
        EXPECT_THAT(rule, HasSubstr("(subpath \"" + path.string() + "\")"));
}

// The proxy port 4242 is passed as well, but once the ports are listed, neither the outbound rule
// nor ALL_PROXY mentions it.
TEST(SeatbeltWrap, ThePortsOfTheBrowsersWaysAreAllItReaches) {
    Temporaries temporaries;
    fs::path dir = fs::canonical(temporaries.temp.path());
    auto mounts = Mounts::read_only(dir).with_only_network({});
    auto command =
        wrap_through(seatbelt_sandbox(), mounts, "/bin/sh", {}, 4242, std::vector<std::uint16_t>{47700});
    ASSERT_GT(command.arguments.size(), 2u);
    const std::string& text = command.arguments[1];
    EXPECT_THAT(text, HasSubstr("\n(allow network-outbound\n  (remote ip \"localhost:47700\"))"));
    // The first and the last find being the same place means that there is a single remote filter.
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
    // TMPDIR from the mounts has to lose against the private folder, as that is assigned later.
    // The greeting holds a quote, a dollar sign, backticks and a backslash, and has to arrive
    // without the shell expanding any of them.
    mounts.env = {{"TMPDIR", "overridden"}, {"GREETING", "hello \"there\" $HOME `x` \\"}};

    // Everything after the sandbox program's own options runs as it would inside it, started with the
    // wrap's variables as sandbox-exec passes its environment on.
    auto command = wrap_through(
        seatbelt_sandbox(), mounts, "/bin/sh",
        {"-c", "pwd; echo \"$GREETING\"; echo \"$TMPDIR\"; echo \"$1\"; env | grep -c TOLVANE_INSIDE_", "sh",
         "a b"},
        std::nullopt);
    ASSERT_GT(command.arguments.size(), 2u);
    // Arguments 0 and 1 are -p and the profile, so the shell is argument 2 and its own arguments
    // begin at 3.
    auto shell = process::Command::make(command.arguments[2],
                                        {command.arguments.begin() + 3, command.arguments.end()});
    for (const auto& [name, value] : command.variables) shell.set(name, value);
    auto output = process::run_to_end(shell);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->err, "");
    // The closing 0 is grep's count of TOLVANE_INSIDE_ variables: the start script has turned them
    // into the real names and removed them before the program runs.
    EXPECT_EQ(output->out,
              dir.string() + "\nhello \"there\" $HOME `x` \\\n" + private_tmp(dir).string() + "\na b\n0\n");
}

// A confined git reads the user's configuration as kept, from a file in the program's private temporary
// folder that GIT_CONFIG_GLOBAL names: the user's own files, which the profile denies, hold the
// credential helper and the token in a header.
TEST(SeatbeltWrap, GitReadsOnlyTheKeptSettingsOfTheUsersConfiguration) {
    Temporaries temporaries;
    fs::path root = fs::canonical(temporaries.temp.path());
    fs::path home = root / "home", dir = root / "work";
    fs::create_directories(dir);
    // The settings come in two files, the second pulled in by the include. Each file mixes
    // settings that are kept with ones that must be dropped, so the include has to be followed and
    // what it brings in has to be sorted as well.
    write(home / ".gitconfig",
          "[user]\n\tname = Ann\n\temail = ann@code.test\n[http]\n\textraheader = Authorization: token "
          "home-token\n[credential]\n\thelper = store\n[include]\n\tpath = .config/git/more\n");
    write(home / ".config/git/more", "[pull]\n\trebase = true\n[core]\n\tfsmonitor = /bin/planted\n");
    write(home / ".config/git/config", "[http]\n\textraheader = Authorization: token xdg-token\n");
    temporaries.env.set("HOME", home.string());
    // Each of these would lead git to other files, or leave some out, and change what the test
    // sees.
    for (const char* name : {"XDG_CONFIG_HOME", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM"})
        temporaries.env.unset(name);

    // The mounts are built after HOME is set, since the hidden home is taken from it.
    auto command = wrap_through(seatbelt_sandbox(), Mounts::writable_at(dir), "git",
                                {"config", "--global", "--list"}, std::nullopt);
    auto named = std::find_if(command.arguments.begin(), command.arguments.end(),
                              [](const std::string& word) { return word.starts_with("GIT_CONFIG_GLOBAL="); });
    ASSERT_NE(named, command.arguments.end());
    fs::path file = named->substr(std::string_view("GIT_CONFIG_GLOBAL=").size());
    EXPECT_EQ(file, private_tmp(dir) / KEPT_GIT_CONFIGURATION);
    // Every kept setting stands under a heading of its own with its value quoted. The include
    // itself is gone, its kept setting written out in its place, so the file doesn't lead back to
    // one that the profile denies.
    EXPECT_EQ(read_whole(file).value_or("(unread)"),
              "[user]\n\tname = \"Ann\"\n[user]\n\temail = \"ann@code.test\"\n[pull]\n\trebase = \"true\"\n");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    const std::string& text = command.arguments[1];
    // Both of the user's files have to be closed while the copy is open, or git would fail on the
    // copy or could still read the originals.
    for (const char* user : {".gitconfig", ".config/git/config"})
        EXPECT_FALSE(allowed(text, "file-read-data", home / user)) << user;
    EXPECT_TRUE(allowed(text, "file-read-data", file));

    // git itself, started as the sandbox program starts it, sees the kept settings alone.
    auto shell = process::Command::make(command.arguments[2],
                                        {command.arguments.begin() + 3, command.arguments.end()});
    for (const auto& [name, value] : command.variables) shell.set(name, value);
    auto output = process::run_to_end(shell);
    ASSERT_TRUE(output);
    EXPECT_EQ(output->out, "user.name=Ann\nuser.email=ann@code.test\npull.rebase=true\n") << output->err;

    // Without a hidden home the profile leaves the user's configuration be, and git reads it where it is.
    Mounts open;
    open.dir = dir;
    command = wrap_through(seatbelt_sandbox(), open, "git", {}, std::nullopt);
    for (const auto& word : command.arguments) EXPECT_FALSE(word.starts_with("GIT_CONFIG_GLOBAL=")) << word;
}

TEST(SeatbeltFind, NamesTheMissingProgram) {
    // find() has an error to give only where the program is missing, so the message can be checked
    // on such a machine alone.
    if (fs::exists(PROGRAM_PATH)) GTEST_SKIP() << "this machine has macOS's sandbox program";
    auto found = find();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().text(),
              "agents run in macOS's sandbox, and /usr/bin/sandbox-exec can't be found");
}

}  // namespace
}  // namespace tolvane::sandbox::seatbelt

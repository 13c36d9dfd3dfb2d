#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What one confined program may read, write and reach. Callers build a `Mounts` value with a constructor
// and a chain of builders and hand it to `Sandbox::wrap`, which turns it into sandbox rules.
namespace tolvane::sandbox {

// The user's home folder, hidden from a confined program except for the paths that stay readable.
struct HiddenHome {
    std::filesystem::path home;                   // as HOME names it, not resolved
    std::vector<std::filesystem::path> readable;  // inside `home`, in the order they were found

    // None when HOME is unset, isn't an existing folder or is the root. Readable are the tool
    // installations of `KEPT_HOME_PATHS`, the PATH folders, the running program's folder and the
    // certificate files that exist and lie strictly inside the home.
    static std::optional<HiddenHome> of_user();

    bool operator==(const HiddenHome&) const = default;
};

// What a program confined by a board running as root sees of the machine: root is still root to the file
// system there, so the root folder shows only the system folders (`SYSTEM_FOLDERS`) as they are, and of
// everything else only what the wrap gives the program and what programs need to run.
struct HiddenMachine {
    // Resolved, outside the system folders and strictly inside one of the root's other entries (a
    // whole entry given back would be no wall), in the order found: the PATH folders, the running
    // program's folder (the relay and the helper programs beside it), the certificate files,
    // `KEPT_MACHINE_PATHS` and, when /etc/resolv.conf is a link (to a resolver's folder under /run),
    // its target. Those that exist now and, the running program's folder aside, lie behind no folder
    // that only root may enter (root's home, whose tools come back through `HiddenHome` when it is the
    // user's).
    std::vector<std::filesystem::path> readable;

    static HiddenMachine of_root();

    bool operator==(const HiddenMachine&) const = default;
};

// The entries of the root that a program confined by root sees as they are: the system's programs,
// libraries and settings, and the devices and processes that bubblewrap makes afresh.
inline constexpr std::array<std::string_view, 10> SYSTEM_FOLDERS = {
    "usr", "bin", "sbin", "lib", "lib32", "lib64", "libx32", "etc", "dev", "proc",
};

// Whether the resolved `path` lies outside `SYSTEM_FOLDERS` (the root itself doesn't).
bool outside_system_folders(const std::filesystem::path& path);

// The parts of the machine's other folders that runtimes size themselves by: the control groups (node's
// heap limit, Chromium's CPU sets) and the processors that glibc and Chromium count. Nothing in them is
// root's alone to read.
inline constexpr std::array<std::string_view, 2> KEPT_MACHINE_PATHS = {
    "/sys/fs/cgroup",
    "/sys/devices/system/cpu",
};

// The tool bridge that the agent configuration started for a program: its socket and loopback port.
struct BridgeEnd {
    std::filesystem::path socket;
    std::uint16_t port = 0;

    bool operator==(const BridgeEnd&) const = default;
};

struct Mounts {
    std::filesystem::path dir;                             // where the program starts
    std::vector<std::filesystem::path> writable;           // may be read and written
    std::vector<std::filesystem::path> readable;           // may further be read
    std::vector<std::pair<std::string, std::string>> env;  // set for the program, in order
    std::optional<HiddenHome> hidden_home;
    std::optional<std::vector<std::string>> network;  // none: unrestricted; else only these hosts
    std::optional<std::string> owner;                 // the proxy files refusals under it
    std::optional<BridgeEnd> bridge;
    // Tool caches the program writes through a layer of its own: it sees the user's files and its own
    // changes, and nothing it writes reaches the user's cache or another program's layer.
    std::vector<std::filesystem::path> caches;
    // Where the layers are kept, one folder per cache; none: a folder per working directory in the
    // user's temporary folder (see `layers_folder`).
    std::optional<std::filesystem::path> layers;
    // The caches written through layers that last only as long as the program runs, none kept: every
    // kept folder of layers was in use by another running sandbox.
    bool passing_layers = false;
    // With a restricted network: the loopback ports the program listens on inside, each led out through
    // a socket in `served_folder` (outside) that the caller forwards its own listener to.
    std::vector<std::uint16_t> served;
    std::optional<std::filesystem::path> served_folder;

    // `dir` writable, the existing tool caches writable through layers; the repository's common git folder
    // readable.
    static Mounts writable_at(std::filesystem::path dir);
    // `dir` and the repository's common git folder readable; nothing writable.
    static Mounts read_only(std::filesystem::path dir);

    // Only loopback and, through the egress proxy, `BUILT_IN_HOSTS` followed by `hosts`. Replaces any
    // list set before.
    Mounts& with_network(const std::vector<std::string>& hosts) &;
    Mounts with_network(const std::vector<std::string>& hosts) &&;
    // Only loopback and, through the egress proxy, `hosts` alone: for runs that hold the project's
    // secrets, whose code a merged task wrote, the built-in hosts would be a way out for them.
    Mounts& with_only_network(const std::vector<std::string>& hosts) &;
    Mounts with_only_network(const std::vector<std::string>& hosts) &&;
    // The program's folder as named, its resolved folder, the nearest folder above holding a
    // package.json and the package tree the program lies in (`package_tree`, as named and resolved), so
    // a program linked into a package's bin folder can read its whole package and its dependencies.
    Mounts& with_program(const std::filesystem::path& program) &;
    Mounts with_program(const std::filesystem::path& program) &&;
    Mounts& with_readable(std::filesystem::path path) &;
    Mounts with_readable(std::filesystem::path path) &&;
    Mounts& with_writable(std::filesystem::path path) &;
    Mounts with_writable(std::filesystem::path path) &&;
    // The agent's own Claude Code state folder (see agent_home.hpp), writable and named by
    // CLAUDE_CONFIG_DIR; the user's own state stays hidden with the rest of the home.
    Mounts& with_agent_home(const std::filesystem::path& folder) &;
    Mounts with_agent_home(const std::filesystem::path& folder) &&;
    // Leads `ports` out through sockets in `folder`; see `served`.
    Mounts& serving(std::vector<std::uint16_t> ports, std::filesystem::path folder) &;
    Mounts serving(std::vector<std::uint16_t> ports, std::filesystem::path folder) &&;
    // The caches' layers kept in `folder`.
    Mounts& with_layers(std::filesystem::path folder) &;
    Mounts with_layers(std::filesystem::path folder) &&;
    Mounts& owned_by(std::string_view owner) &;
    Mounts owned_by(std::string_view owner) &&;
    // Appends the variables in name order.
    Mounts& with_env(const std::map<std::string, std::string>& variables) &;
    Mounts with_env(const std::map<std::string, std::string>& variables) &&;

    bool operator==(const Mounts&) const = default;
};

// Hosts that every confined program with a restricted network may reach: the agent service, package
// registries, the Nix cache and the code host. The settings pane shows the same list.
inline constexpr std::array<std::string_view, 24> BUILT_IN_HOSTS = {
    "*.anthropic.com",
    "anthropic.com",
    "claude.ai",
    "*.claude.ai",
    "claude.com",
    "*.claude.com",
    "crates.io",
    "*.crates.io",
    "registry.npmjs.org",
    "registry.yarnpkg.com",
    "pypi.org",
    "files.pythonhosted.org",
    "rubygems.org",
    "*.rubygems.org",
    "proxy.golang.org",
    "sum.golang.org",
    "repo.maven.apache.org",
    "repo1.maven.org",
    "cache.nixos.org",
    "*.nixos.org",
    "github.com",
    "api.github.com",
    "codeload.github.com",
    "*.githubusercontent.com",
};

// Paths under the home folder that stay readable when the home is hidden: tool installations and the
// user's git configuration.
inline constexpr std::array<std::string_view, 17> KEPT_HOME_PATHS = {
    ".nix-profile", ".local/bin", ".local/lib",  ".local/share/claude",
    ".config/nix",  ".gitconfig", ".config/git", ".rbenv",
    ".pyenv",       ".nvm",       ".asdf",       ".volta",
    ".bun",         ".deno",      ".npm-global", ".m2",
    ".gradle",
};

// Variables naming certificate files or folders that programs need to read.
inline constexpr std::array<std::string_view, 7> CERTIFICATE_VARIABLES = {
    "NODE_EXTRA_CA_CERTS", "SSL_CERT_FILE",  "SSL_CERT_DIR",  "CURL_CA_BUNDLE",
    "REQUESTS_CA_BUNDLE",  "GIT_SSL_CAINFO", "AWS_CA_BUNDLE",
};

// Caches under the home folder that a writable program's build tools fill.
inline constexpr std::array<std::string_view, 8> HOME_CACHES = {
    ".cache", "Library/Caches", ".cargo", ".rustup", ".npm", "go", ".gem", ".bundle",
};

// Variables naming further tool caches.
inline constexpr std::array<std::string_view, 5> CACHE_VARIABLES = {
    "CARGO_HOME", "RUSTUP_HOME", "npm_config_cache", "GOPATH", "GOCACHE",
};

// Inside the tool caches, the program folders and start-up files that the user's own shells, tools and
// the board run later, outside any sandbox, and Claude Code's settings (whose hooks run commands): a
// confined program may use the caches but not plant code there.
inline constexpr std::array<std::string_view, 8> HOME_PROGRAMS = {
    ".cargo/bin",    ".cargo/env", ".cargo/env.fish", ".cargo/config.toml",
    ".cargo/config", "go/bin",     ".gem/bin",        ".claude/settings.json",
};

// Files under the home folder that hold credentials: git's stores, the package tools' publishing tokens
// and repository passwords (cargo's configuration takes a registry's token as its credentials do, and
// Bundler's holds the gem sources' passwords), and Hugging Face's access token.
inline constexpr std::array<std::string_view, 15> CREDENTIAL_FILES = {
    ".git-credentials",          ".config/git/credentials",
    ".cargo/credentials.toml",   ".cargo/credentials",
    ".cargo/config.toml",        ".cargo/config",
    ".gem/credentials",          ".bundle/config",
    ".m2/settings.xml",          ".m2/settings-security.xml",
    ".gradle/gradle.properties", ".npmrc",
    ".npm-global/etc/npmrc",     ".pypirc",
    ".cache/huggingface/token",
};

// The settings of the user's git configuration that a confined git gets, in a configuration of its
// own: who commits and how files are read and shown, nothing that holds a secret or names a program.
inline constexpr std::array<std::string_view, 12> KEPT_GIT_SETTINGS = {
    "user.name",      "user.email",  "init.defaultbranch",  "core.autocrlf",  "core.eol", "core.safecrlf",
    "core.quotepath", "pull.rebase", "merge.conflictstyle", "diff.algorithm", "color.ui", "push.default",
};

// The existing program folders and start-up files of `HOME_PROGRAMS`, those of the cargo and Go
// variables and the gems' per-version program folders, in canonical form.
std::vector<std::filesystem::path> cache_programs();

// The credential files of git, the package tools (cargo, gems, Bundler, Maven, Gradle, npm, PyPI) and
// Hugging Face, with those under CARGO_HOME, HF_HOME, XDG_CACHE_HOME and BUNDLE_USER_HOME and the files
// BUNDLE_USER_CONFIG and HF_TOKEN_PATH name, which no confined program may read: agents never push or
// publish.
std::vector<std::filesystem::path> credential_files();

// The folder of the cache layers of programs started in `dir` when the mounts name none: one per
// working directory under `layers_root()`, the same in every process and run.
std::filesystem::path layers_folder(const std::filesystem::path& dir);
// "<user's temporary folder>/layers"; hidden from every confined program.
std::filesystem::path layers_root();
// A folder of cache layers taken for one running sandbox, and the lock (on the folder) that keeps it the
// sandbox's: overlayfs mounted again over a work folder in use resets it under the mount already there,
// so no two running sandboxes ever write through the same layers. Taken as long as `lock` is kept.
struct TakenLayers {
    std::filesystem::path folder;
    std::shared_ptr<const void> lock;
};
// How many folders of layers the sandboxes of one working directory keep at most.
inline constexpr int KEPT_LAYER_FOLDERS = 8;
// `preferred` when no running sandbox holds it, else the first free one of "<preferred>-2" up to
// "<preferred>-<KEPT_LAYER_FOLDERS>" (kept for later sandboxes, as the first is); none when every one
// is held or none can be locked.
std::optional<TakenLayers> take_layers(const std::filesystem::path& preferred);
// Removes the folders of cache layers of programs started in `dir`, for a working directory that is gone
// for good: `layers_folder(dir)` and its "-2" up to "-<KEPT_LAYER_FOLDERS>" folders, those names only.
// Only a folder of this user's under this user's own `layers_root()` goes, and only while no running
// sandbox holds it; a link where one would be, or where the root would be, is left alone and nothing is
// followed through it. False where a folder was left held or couldn't all be removed.
bool remove_layers(const std::filesystem::path& dir);
// Removes all the sandbox keeps for programs started in `dir` once it is gone for good: the private
// temporary folder (`seatbelt::remove_private_tmp`) and the cache layers (`remove_layers`). False where
// either left a folder.
bool remove_kept_folders(const std::filesystem::path& dir);
// The upper and work folders of `cache`'s layer in `layers`, made when missing.
std::pair<std::filesystem::path, std::filesystem::path> cache_layer(const std::filesystem::path& layers,
                                                                    const std::filesystem::path& cache);

// The candidate tool caches: the home caches when HOME is set, then the cache variables that are set.
std::vector<std::filesystem::path> tool_caches();
// Those of `candidates` that exist, in canonical form.
std::vector<std::filesystem::path> existing_caches(const std::vector<std::filesystem::path>& candidates);

// The main repository's git folder of a linked worktree at `dir`, from its ".git" file's "gitdir:" and
// that folder's "commondir"; none for a main checkout or anything malformed.
std::optional<std::filesystem::path> repository_of(const std::filesystem::path& dir);

// The outermost folder named "node_modules" that holds `program`: the whole tree of packages in which
// node finds a package's dependencies; none outside any.
std::optional<std::filesystem::path> package_tree(const std::filesystem::path& program);

// Whether `path` lies inside `base` or is it, comparing whole components.
bool within(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace tolvane::sandbox

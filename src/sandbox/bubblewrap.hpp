#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sandbox/mounts.hpp"
#include "sandbox/sandbox.hpp"

// Confinement through bubblewrap where macOS's sandbox program doesn't exist. The seatbelt profile's
// rules become mounts, applied in the profile's order so that a later one wins as a later rule does:
// the whole tree read-only, hidden paths as empty read-only folders, readable paths bound read-only,
// writable paths and temporaries bound writable, a writable worktree's .git read-only again. A
// restricted network is a network namespace of its own, left only through the relay's sockets.
namespace tolvane::sandbox::bubblewrap {

inline constexpr std::string_view PROGRAM_PATH = "/usr/bin/bwrap";

// Where the relay finds its sockets inside the sandbox: under /tmp, which the sandbox mounts afresh, so
// nothing is ever made at a fixed path outside.
inline constexpr std::string_view INSIDE_PROXY_SOCKET = "/tmp/tolvane-relay/proxy.sock";
inline constexpr std::string_view INSIDE_TOOLS_SOCKET = "/tmp/tolvane-relay/tools.sock";

// How the program starts inside: in its folder, with the mounts' variables set, through env. The values
// of the first "$1" names come in "TOLVANE_INSIDE_<n>", which nothing outside reads, and never on the
// command line; the rest are the board's own "NAME=value" words for env, after a "--" so that none is
// read as one of its options.
inline constexpr std::string_view INSIDE_START_SCRIPT =
    R"(cd -- "$0" || exit 125; _tolvane_n=$1; shift; _tolvane_i=0; )"
    R"(while [ "$_tolvane_i" -lt "$_tolvane_n" ]; do )"
    R"(eval "export \"\$1=\${TOLVANE_INSIDE_$_tolvane_i}\"; unset TOLVANE_INSIDE_$_tolvane_i"; )"
    R"(_tolvane_i=$((_tolvane_i + 1)); shift; done; unset _tolvane_n _tolvane_i; exec /usr/bin/env -- "$@")";
inline constexpr std::string_view INSIDE_VALUE_PREFIX = "TOLVANE_INSIDE_";

// The ways out of a confined network, all outside the sandbox: the egress proxy's socket and, for each
// bridged loopback port, the socket that leads to it.
struct Reach {
    std::filesystem::path proxy_socket;
    std::vector<std::pair<std::uint16_t, std::filesystem::path>> ports;

    bool operator==(const Reach&) const = default;
};

// A `Sandbox` running through bubblewrap when it exists, else the error naming it missing.
[[nodiscard]] std::expected<Sandbox, SandboxError> find();
// The same for bubblewrap at `program`.
[[nodiscard]] std::expected<Sandbox, SandboxError> find_at(const std::filesystem::path& program);

// The command line under bubblewrap; asks `egress` for the proxy's socket and the port bridges when
// the network is restricted (none: no way out). `nested_user_namespaces` only for a browser, whose own
// sandbox makes them (see `user_options`).
WrappedCommand wrap(const Sandbox& sandbox, const Mounts& mounts, const std::filesystem::path& program,
                    const std::vector<std::string>& arguments, const std::optional<Egress>& egress,
                    bool nested_user_namespaces = false);
// The same with the ways out given; none leaves a restricted network without any.
WrappedCommand wrap_through(const Sandbox& sandbox, const Mounts& mounts,
                            const std::filesystem::path& program, const std::vector<std::string>& arguments,
                            const std::optional<Reach>& reach, bool nested_user_namespaces = false);

// Bubblewrap's options for the mounts, the temporaries and the denied paths (without the final "--").
// With `relay`, the network is a namespace of its own and the relay's program and sockets are mounted.
struct RelayMounts {
    std::filesystem::path program;
    Reach reach;

    bool operator==(const RelayMounts&) const = default;
};
// What a wrap hides beyond its mounts: the machine's sockets as they are when it wraps, and the file
// shown as the user's git configuration.
struct Concealed {
    std::vector<std::filesystem::path> sockets;
    std::optional<std::filesystem::path> git_config;
    // Each repository configuration the program could read (second) and the copy shown in its place
    // (first), with only what git needs of it.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> repository_configs{};
    // The empty file shown in place of hidden files; none: /dev/null.
    std::optional<std::filesystem::path> empty{};
    // Folders shown empty (second) through an empty folder (first): a repository's submodules when
    // there were too many to look at.
    std::vector<std::pair<std::filesystem::path, std::filesystem::path>> emptied{};
    // Started by root: the machine beyond its system folders, hidden but for what programs need to run.
    std::optional<HiddenMachine> machine{};

    bool operator==(const Concealed&) const = default;
};
// The machine's sockets now, the user's git configuration as kept (none when there is no hidden home or
// it can't be written), the concealed copies of the configurations of the repositories the board set
// up where the program works, written in a folder of the wrap's own under `wraps_folder()`, and, started
// by root, the machine as `HiddenMachine::of_root` finds it.
Concealed concealed_for(const Mounts& mounts);
// Where wraps keep the files they show in their sandboxes, a folder each, hidden from every sandbox.
std::filesystem::path wraps_folder();

std::vector<std::string> options(const Mounts& mounts, const std::vector<std::filesystem::path>& temporaries,
                                 const std::vector<std::filesystem::path>& denied,
                                 const std::optional<RelayMounts>& relay, const Concealed& concealed = {});

// What every wrap starts with: a user namespace of its own, in which no further user namespace can be
// made unless `nested_user_namespaces` (Chromium's own sandbox makes them): a program that could make
// them could also make mount namespaces, and the listeners tell one sandbox's connections from
// another's by their mount namespace. Started by root, the program is an ordinary user (65534) in it.
// What it writes is still root's outside, and root's own files are still its own to the file system,
// which is why such a wrap shows only the system folders of the machine and what it gives the program
// (`Concealed::machine`), and hides root's own files in /etc (`machine_denied`).
std::vector<std::string> user_options(bool nested_user_namespaces = false);

// The board's temporary folders, which every wrap hides (binding back only the program's own private
// folder): the user's temporary folder and the process's standard one, resolved, each once.
std::vector<std::filesystem::path> board_temporaries();

// What every wrap hides beyond the shared temporary folders and the sandbox's own hidden paths: the
// known socket folders whole (`socket_folders`), and, started by root, the files of /etc only root may
// read (`root_only_paths`).
std::vector<std::filesystem::path> machine_denied();

// The inside path of a bridged port's socket, where the relay looks for it.
std::string port_socket(std::uint16_t port);

// How many times in all a program is wrapped and started while bubblewrap refuses to start it for a
// socket that went between the wrap and the start.
inline constexpr int START_ATTEMPTS = 3;

// Whether `failure` (what a confined program wrote to its standard error before it ended, or the reason
// given for its end) is bubblewrap, started with `arguments`, refusing to start because a machine socket
// it was to cover had gone since the wrap listed it, its folder still there: bubblewrap skips a cover
// whose source is missing but has to make a missing destination, which it can't on the read-only root.
// Wrapping again lists the sockets afresh.
bool lost_hidden_socket(const std::vector<std::string>& arguments, std::string_view failure);

}  // namespace tolvane::sandbox::bubblewrap

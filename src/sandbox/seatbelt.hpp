#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/bubblewrap.hpp"
#include "sandbox/mounts.hpp"
#include "sandbox/sandbox.hpp"

// macOS's sandbox program and the seatbelt profile written for each confined start. The temporary
// folders and the program's environment are shared with the bubblewrap back end.
namespace tolvane::sandbox::seatbelt {

inline constexpr std::string_view PROGRAM_PATH = "/usr/bin/sandbox-exec";

// Starts the program in its folder as bubblewrap's start does: the shell gets the folder as $0 ("--"
// keeps a folder named like an option from being read as one), takes the mounts' variables from the
// environment it was started with (their values are never on the command line, which anyone on the
// machine can read) and hands over to env, which sets the rest and runs the program.
inline constexpr std::string_view START_SCRIPT = bubblewrap::INSIDE_START_SCRIPT;

inline constexpr std::string_view NIX_DAEMON_SOCKET = "/nix/var/nix/daemon-socket/socket";
// The system's name resolver, which a program with the host's network looks every name up through.
inline constexpr std::string_view RESOLVER_SOCKET = "/var/run/mDNSResponder";
// Where the user's keychains are, under the home folder: a confined program may read its login there but
// never change a keychain.
inline constexpr std::string_view KEYCHAINS = "Library/Keychains";

// The name of the user's git configuration as kept, in the program's private temporary folder.
inline constexpr std::string_view KEPT_GIT_CONFIGURATION = "tolvane-gitconfig";

// What every profile starts with; the rules of the mounts follow it.
inline constexpr std::string_view BASE_PROFILE = R"PROFILE((version 1)
(deny default)

(allow process-exec process-fork)
(allow process-info* (target same-sandbox))
(allow signal (target same-sandbox))
(allow mach-priv-task-port (target same-sandbox))

(allow mach-lookup
  (global-name "com.apple.bsd.dirhelper")
  (global-name "com.apple.cfprefsd.agent")
  (global-name "com.apple.cfprefsd.daemon")
  (global-name "com.apple.distributed_notifications@Uv3")
  (global-name "com.apple.FontObjectsServer")
  (global-name "com.apple.FSEvents")
  (global-name "com.apple.fonts")
  (global-name "com.apple.logd")
  (global-name "com.apple.lsd.mapdb")
  (global-name "com.apple.PowerManagement.control")
  (global-name "com.apple.SecurityServer")
  (global-name "com.apple.securityd.xpc")
  (global-name "com.apple.system.logger")
  (global-name "com.apple.system.notification_center")
  (global-name "com.apple.system.opendirectoryd.libinfo")
  (global-name "com.apple.system.opendirectoryd.membership")
  (global-name "com.apple.trustd")
  (global-name "com.apple.trustd.agent"))
(allow user-preference-read)
(allow ipc-posix-shm ipc-posix-sem)
(allow iokit-get-properties)
(allow iokit-open
  (iokit-registry-entry-class "IOSurfaceRootUserClient")
  (iokit-registry-entry-class "RootDomainUserClient")
  (iokit-user-client-class "IOSurfaceSendRight"))
(allow system-socket (require-all (socket-domain AF_SYSTEM) (socket-protocol 2)))
(allow sysctl-read)
(allow sysctl-write (sysctl-name "kern.tcsm_enable"))

(allow pseudo-tty)
(allow file-read* file-write* file-ioctl
  (literal "/dev/null")
  (literal "/dev/zero")
  (literal "/dev/random")
  (literal "/dev/urandom")
  (literal "/dev/dtracehelper")
  (literal "/dev/tty")
  (literal "/dev/ptmx")
  (regex #"^/dev/ttys[0-9]+$")
  (regex #"^/dev/fd/"))
)PROFILE";

// A `Sandbox` running through sandbox-exec when that exists, else the error naming it missing.
[[nodiscard]] std::expected<Sandbox, SandboxError> find();

// The command line under sandbox-exec; asks `egress` for the proxy's port when the network is
// restricted (none: no proxy variables).
WrappedCommand wrap(const Sandbox& sandbox, const Mounts& mounts, const std::filesystem::path& program,
                    const std::vector<std::string>& arguments, const std::optional<Egress>& egress);
// The same with the proxy's port given; none leaves a restricted network without proxy variables.
// With `ports`, a restricted network reaches only those loopback ports (the preview browser's ways out)
// and gets no proxy variables.
WrappedCommand wrap_through(const Sandbox& sandbox, const Mounts& mounts,
                            const std::filesystem::path& program, const std::vector<std::string>& arguments,
                            std::optional<std::uint16_t> port,
                            const std::optional<std::vector<std::uint16_t>>& ports = std::nullopt);

// The private temporary folder of programs started in `dir`, made when missing: one per working
// directory, the same in every process and run.
std::filesystem::path private_tmp(const std::filesystem::path& dir);
// That folder's name, which the working directory's cache layers are kept under too.
std::string private_tmp_name(const std::filesystem::path& dir);
// Removes that folder, for a working directory that is gone for good. Only a folder of this user's in
// the per-user folder goes; a link where it would be, or where the per-user "fs" folder would be, is left
// alone and nothing is followed through it. False where such a folder was there and couldn't all be
// removed (a process still writing in it).
bool remove_private_tmp(const std::filesystem::path& dir);
// Removes `folder` with everything in it when it is a folder of this user's, itself and not a link;
// anything else there is left. Links inside go without being followed, and folders inside that even
// their owner may not enter or change (an overlay's work folder, a package tool's read-only tree) get
// the owner's permissions back first. False where such a folder was there and couldn't all be removed.
bool remove_own_folder(const std::filesystem::path& folder);
// Whether `path` is a folder of this user's, itself and not a link to one.
bool own_folder(const std::filesystem::path& path);

// The steps of a wrap, shared with the bubblewrap back end.

// The profile: the base text, the rules of the mounts, the temporaries and the denied paths, the
// credential files (`credential_files`) and, with a hidden home, the user's git configuration
// (`user_git_configurations`) kept from reads and writes after every rule that opens them, the
// keychains kept from writes, and the network rules. Of Unix-domain sockets only the Nix daemon's and,
// with the host's network, the name resolver's may be connected to. `ports` narrows a restricted
// network's loopback to those ports.
std::string profile(const Mounts& mounts, const std::vector<std::filesystem::path>& temporaries,
                    const std::vector<std::filesystem::path>& denied,
                    const std::optional<std::filesystem::path>& nix_socket,
                    const std::optional<std::vector<std::uint16_t>>& ports = std::nullopt);

// The keychain folder of the mounts' hidden home, else of HOME; none without either.
std::optional<std::filesystem::path> keychains(const Mounts& mounts);

// The files of the user's own git configuration in the hidden home, which no confined program reads.
std::vector<std::filesystem::path> user_git_configurations(const HiddenHome& home);

// "NAME=value" for the mounts' variables, the temporary-folder variables, git's fixed settings, with
// `git_configuration` GIT_CONFIG_GLOBAL naming it, and, with a port, the proxy's. The wrap gives a
// confined git with a hidden home the user's configuration as kept (`KEPT_GIT_CONFIGURATION`).
std::vector<std::string> environment(
    const Mounts& mounts, std::string_view tmp, std::optional<std::uint16_t> port,
    const std::optional<std::filesystem::path>& git_configuration = std::nullopt);

// The per-user temporary folder, resolved. When it would be one of the shared temporary folders, a
// folder of this user's own inside it instead, so that allowing it doesn't open everyone's files.
std::filesystem::path user_temporary();
// The folder of this user's own in a shared temporary folder: "tolvane-" and the user id, mode 0700,
// made when missing. One that is a link, someone else's or not a folder is passed over for a fresh one;
// when none can be made, a path under which nothing can be.
std::filesystem::path own_folder_in(const std::filesystem::path& shared);
// "/tmp" and "/var/tmp", resolved.
std::vector<std::filesystem::path> shared_temporary();

// The canonical path when it exists; else the resolved parent joined with the last name; else the path.
std::filesystem::path real(const std::filesystem::path& path);
// A start-anchored regex for an existing regular file, a subpath otherwise.
std::string filter(const std::filesystem::path& path);
std::string subpath(const std::filesystem::path& path);
// UTF-8 (invalid bytes replaced), backslashes doubled, double quotes escaped.
std::string quoted(std::string_view text);
// Appends "(rule" with one filter a line, indented by two spaces; nothing without filters.
void push_rule(std::string& profile, std::string_view rule, const std::vector<std::string>& filters);

}  // namespace tolvane::sandbox::seatbelt

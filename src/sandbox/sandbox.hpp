#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sandbox/egress.hpp"
#include "sandbox/mounts.hpp"

// Confinement of the programs started for agents and projects. `Sandbox::find` picks the system's
// sandbox program: macOS's sandbox-exec with a seatbelt profile where it exists, else bubblewrap's mount
// namespace. `wrap` turns a program and its `Mounts` into the command line that runs it confined; the
// caller starts that command as it would start the program itself.
namespace tolvane::sandbox {

// The program to start and its arguments, operating-system strings (paths pass through unchanged), and
// the variables to start it with: values the confined program gets, kept off the command line, which
// anyone on the machine can read, under names that no program outside reads.
struct WrappedCommand {
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> variables{};
    // What must be kept for as long as the program runs: the lock on the cache layers it writes through,
    // which no other running sandbox may mount. Callers hand it to the command they start
    // (`process::Command::held`); the started child keeps it until it has ended.
    std::shared_ptr<const void> held{};

    bool operator==(const WrappedCommand& other) const {
        return program == other.program && arguments == other.arguments && variables == other.variables;
    }
};

enum class Backend { Seatbelt, Bubblewrap };

// Why there is no sandbox to run agents in; `text()` is the sentence users read.
struct SandboxError {
    enum class Kind {
        Missing,  // the sandbox program isn't where the backend keeps it
    };
    Kind kind = Kind::Missing;
    Backend backend = Backend::Bubblewrap;
    std::filesystem::path program;  // Missing

    static SandboxError missing(Backend backend, std::filesystem::path program);

    // "agents run in bubblewrap's sandbox, and {} can't be found" or
    // "agents run in macOS's sandbox, and {} can't be found"
    std::string text() const;

    bool operator==(const SandboxError&) const = default;
};

struct Sandbox {
    Backend backend = Backend::Seatbelt;
    std::filesystem::path program;              // the sandbox program
    std::vector<std::filesystem::path> hidden;  // confined programs may not read these, in order added
    // Bubblewrap only: the relay that runs inside a confined network and leads its loopback ports out
    // through sockets. Without it such a program has no network at all.
    std::optional<std::filesystem::path> relay;

    // sandbox-exec where it exists, else bubblewrap with the relay found beside the running program
    // (or the program itself when it answers the relay word); the error text names what is missing.
    [[nodiscard]] static std::expected<Sandbox, SandboxError> find();

    Sandbox hiding(std::filesystem::path path) &&;
    Sandbox hiding(std::filesystem::path path) const&;

    // The command that runs `program` with `arguments` confined by `mounts`, in `mounts.dir`, with the
    // program's private temporary folder and, for a restricted network, the proxy and port bridges that
    // `egress` starts or already runs. Never fails: without an egress, or with a proxy that can't start,
    // the program has no way out.
    WrappedCommand wrap(const Mounts& mounts, const std::filesystem::path& program,
                        const std::vector<std::string>& arguments, const std::optional<Egress>& egress) const;

    bool operator==(const Sandbox&) const = default;
};

// The relay's program name, and where it is looked for beside `program` (the running program's path):
// in its own folder (a build of the board, or an install into one folder), in "../libexec/tolvane"
// (an install by prefix), and in "../src" (the build tree, where the board lies in "board/").
inline constexpr std::string_view RELAY_PROGRAM = "tolvane-sandbox-relay";
std::vector<std::filesystem::path> relay_places(const std::filesystem::path& program);
// The first of those places that holds an executable file.
std::optional<std::filesystem::path> find_relay(const std::filesystem::path& program);

}  // namespace tolvane::sandbox

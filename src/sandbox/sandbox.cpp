#include "sandbox/sandbox.hpp"

#include <fmt/format.h>

#include <string_view>
#include <system_error>
#include <utility>

#include "sandbox/bubblewrap.hpp"
#include "sandbox/seatbelt.hpp"

namespace tolvane::sandbox {

namespace fs = std::filesystem;

namespace {

// The relay is built beside the program that starts the sandboxed ones.
std::optional<fs::path> relay_beside_program() {
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    fs::path relay = program.parent_path() / "tolvane-sandbox-relay";
    if (!fs::is_regular_file(relay, error)) return std::nullopt;
    return relay;
}

}  // namespace

SandboxError SandboxError::missing(Backend backend, fs::path program) {
    return SandboxError{.kind = Kind::Missing, .backend = backend, .program = std::move(program)};
}

std::string SandboxError::text() const {
    std::string_view which = backend == Backend::Seatbelt ? "macOS's" : "bubblewrap's";
    return fmt::format("agents run in {} sandbox, and {} can't be found", which, program.string());
}

std::expected<Sandbox, SandboxError> Sandbox::find() {
    auto seatbelt = seatbelt::find();
    if (seatbelt) return seatbelt;
    auto bubblewrap = bubblewrap::find();
    if (!bubblewrap) {
#ifdef __APPLE__
        return seatbelt;
#else
        return bubblewrap;
#endif
    }
    bubblewrap->relay = relay_beside_program();
    return bubblewrap;
}

Sandbox Sandbox::hiding(fs::path path) && {
    hidden.push_back(std::move(path));
    return std::move(*this);
}

Sandbox Sandbox::hiding(fs::path path) const& {
    Sandbox copy = *this;
    return std::move(copy).hiding(std::move(path));
}

WrappedCommand Sandbox::wrap(const Mounts& mounts, const fs::path& program,
                             const std::vector<std::string>& arguments,
                             const std::optional<Egress>& egress) const {
    if (backend == Backend::Bubblewrap) return bubblewrap::wrap(*this, mounts, program, arguments, egress);
    return seatbelt::wrap(*this, mounts, program, arguments, egress);
}

}  // namespace tolvane::sandbox

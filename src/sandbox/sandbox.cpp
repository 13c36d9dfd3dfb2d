/*
 * Picks the backend that confines programs and passes each `wrap` on to it. `Sandbox::find` tries
 * seatbelt first, then bubblewrap, and looks up a relay only for bubblewrap, starting from the
 * running executable's path. The resulting `Sandbox` is a plain value that `wrap` hands whole to
 * the backend, so a path counts as hidden only if `hiding` added it before.
 */
#include "sandbox/sandbox.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <string_view>
#include <system_error>
#include <utility>

#include "sandbox/bubblewrap.hpp"
#include "sandbox/relay.hpp"
#include "sandbox/seatbelt.hpp"

namespace tolvane::sandbox {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> running_program() {
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error || program.empty()) return std::nullopt;
    return program;
}

}  // namespace

std::vector<fs::path> relay_places(const fs::path& program) {
    fs::path folder = program.parent_path();
    // For "/opt/t/bin/board" these are "/opt/t/bin", "/opt/t/libexec/tolvane" and "/opt/t/src",
    // each with the relay's name; `find_relay` takes the first match, so the order is the
    // preference.
    return {folder / RELAY_PROGRAM, folder.parent_path() / "libexec" / "tolvane" / RELAY_PROGRAM,
            folder.parent_path() / "src" / RELAY_PROGRAM};
}

std::optional<fs::path> find_relay(const fs::path& program) {
    for (const auto& place : relay_places(program)) {
        std::error_code error;
        // The error code keeps a missing place from throwing; the search just moves on.
        if (fs::is_regular_file(place, error) && ::access(place.c_str(), X_OK) == 0) return place;
    }
    return std::nullopt;
}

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
    // A program that answers the relay word itself needs no relay of its own.
    if (auto program = running_program()) {
        bubblewrap->relay = find_relay(*program);
        // `program_is_relay` turns true only once `main` has called `relay_if_asked(argc, argv)`;
        // a `find` before that leaves the relay empty.
        if (!bubblewrap->relay && program_is_relay()) bubblewrap->relay = *program;
    }
    return bubblewrap;
}

Sandbox Sandbox::hiding(fs::path path) && {
    hidden.push_back(std::move(path));
    return std::move(*this);
}

Sandbox Sandbox::hiding(fs::path path) const& {
    Sandbox copy = *this;
    // The move selects the `&&` overload; a plain `copy.hiding` would call this one again without
    // end.
    return std::move(copy).hiding(std::move(path));
}

WrappedCommand Sandbox::wrap(const Mounts& mounts, const fs::path& program,
                             const std::vector<std::string>& arguments,
                             const std::optional<Egress>& egress) const {
    if (backend == Backend::Bubblewrap) return bubblewrap::wrap(*this, mounts, program, arguments, egress);
    return seatbelt::wrap(*this, mounts, program, arguments, egress);
}

}  // namespace tolvane::sandbox

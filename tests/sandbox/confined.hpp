#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "process/process.hpp"
#include "read_whole.hpp"
#include "sandbox/bubblewrap.hpp"
#include "sandbox/sandbox.hpp"
#include "sandbox/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::testing {

// A test's own world for running programs under bubblewrap: HOME and TMPDIR inside the test's temporary
// folder, so that the hidden home, the temporaries and every socket are the test's and nothing is made
// at a fixed path of the machine.
class Confined {
  public:
    Confined() : root_(std::filesystem::canonical(temp_.path())) {
        std::filesystem::create_directories(root_ / "home");
        std::filesystem::create_directories(root_ / "user-tmp");
        env_.set("HOME", (root_ / "home").string());
        env_.set("TMPDIR", (root_ / "user-tmp").string());
        for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE", "NODE_EXTRA_CA_CERTS",
                                 "REQUESTS_CA_BUNDLE", "GIT_SSL_CAINFO", "AWS_CA_BUNDLE", "CARGO_HOME",
                                 "RUSTUP_HOME", "npm_config_cache", "GOPATH", "GOCACHE"})
            env_.unset(name);
    }

    const std::filesystem::path& root() const { return root_; }
    ScopedEnv& env() { return env_; }

    // Bubblewrap at its usual place, or none.
    static std::optional<sandbox::Sandbox> bubblewrap() {
        auto found = sandbox::bubblewrap::find();
        if (!found) return std::nullopt;
        return *found;
    }

    // Runs `script` with /bin/sh under the sandbox; its outputs and status. A restricted network gets no
    // way out: the process-wide proxy is left alone.
    static process::RunOutput run(const sandbox::Sandbox& sandbox, const sandbox::Mounts& mounts,
                                  const std::string& script, std::vector<std::string> args = {}) {
        std::vector<std::string> arguments = {"-c", script, "sh"};
        arguments.insert(arguments.end(), args.begin(), args.end());
        return start(sandbox::bubblewrap::wrap_through(sandbox, mounts, "/bin/sh", arguments, std::nullopt));
    }

    // Runs a command wrapped already, as the board starts one; its outputs and status.
    static process::RunOutput start(const sandbox::WrappedCommand& wrapped) {
        auto command = process::Command::make(wrapped.program.string(), wrapped.arguments);
        for (const auto& [name, value] : wrapped.variables) command.set(name, value);
        command.held = wrapped.held;
        command.new_session = true;  // as the board starts every confined program
        auto output = process::run_until(command, std::chrono::seconds(60));
        if (!output) return process::RunOutput{.out = "", .err = output.error().message(), .finished = false};
        return *output;
    }

    // Why bubblewrap can't confine a program with these mounts here (no user namespaces, a container
    // that refuses the mounts), or none when it can.
    static std::optional<std::string> cannot_confine(const sandbox::Sandbox& sandbox,
                                                     const sandbox::Mounts& mounts) {
        auto output = run(sandbox, mounts, "exit 0");
        if (output.finished && process::succeeded(output.status)) return std::nullopt;
        return "bubblewrap can't confine a program here: " +
               (output.err.empty() ? "no reason given" : output.err);
    }

  private:
    TempDir temp_;
    std::filesystem::path root_;
    ScopedEnv env_;
};

inline void write_file(const std::filesystem::path& file, const std::string& text = "") {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Empty when the file can't be read. Read plainly rather than through a stream iterator: a file under
// /proc whose process ends meanwhile fails the read, which a stream iterator throws out of the test.
inline std::string read_file(const std::filesystem::path& file) {
    return read_whole(file).value_or(std::string());
}

}  // namespace tolvane::testing

#pragma once

// The npm programs and packages that tests run for real: the agent adapter, Claude Code, and the
// protocol clients. `scripts/setup-npm.sh` installs them into node/node_modules from the lock file.
//
//     auto adapter = testing::node_program("claude-agent-acp");
//     auto node = testing::node_executable();
//     auto script = testing::node_script_dir() / "mcp_client.mjs";   // imports resolve from node/

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::testing {

inline std::filesystem::path node_root() {
    return std::filesystem::path(TOLVANE_SOURCE_DIR) / "node";
}

inline std::filesystem::path node_modules() {
    return node_root() / "node_modules";
}

// Why the npm packages can't be used here, or none when they can.
inline std::optional<std::string> node_tools_missing() {
    std::error_code error;
    if (!std::filesystem::is_regular_file(node_modules() / ".bin" / "claude-agent-acp", error))
        return "the npm packages are not installed: run scripts/setup-npm.sh";
    return std::nullopt;
}

// A program of node_modules/.bin ("claude-agent-acp", "claude"); throws when it isn't installed.
inline std::filesystem::path node_program(std::string_view name) {
    auto path = node_modules() / ".bin" / name;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        throw std::runtime_error(std::string(name) + " is not installed: run scripts/setup-npm.sh");
    return path;
}

// The folder of an installed package ("@modelcontextprotocol/sdk").
inline std::filesystem::path node_package(std::string_view name) {
    auto path = node_modules() / name;
    std::error_code error;
    if (!std::filesystem::is_directory(path, error))
        throw std::runtime_error(std::string(name) + " is not installed: run scripts/setup-npm.sh");
    return path;
}

// The node program on PATH.
inline std::filesystem::path node_executable() {
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t colon = list.find(':', start);
        std::string folder =
            list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        auto candidate = std::filesystem::path(folder.empty() ? "." : folder) / "node";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    throw std::runtime_error("node is not on PATH: run scripts/setup.sh");
}

// Test scripts for node live in tests/node. Outside node/ a bare import can't find its packages, so
// scripts run with `node_env()`: NODE_PATH for require(), and TOLVANE_NODE_MODULES, from which an ES
// module imports a package by file (`await import(pathToFileURL(join(modules,
// "@agentclientprotocol/sdk/dist/acp.js")))`).
inline std::filesystem::path node_script_dir() {
    return std::filesystem::path(TOLVANE_SOURCE_DIR) / "tests" / "node";
}

inline std::vector<std::pair<std::string, std::string>> node_env() {
    return {{"NODE_PATH", node_modules().string()}, {"TOLVANE_NODE_MODULES", node_modules().string()}};
}

}  // namespace tolvane::testing

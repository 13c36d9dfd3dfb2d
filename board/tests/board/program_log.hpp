#pragma once
// The log of the whole test program, at every level, in a folder of its own that lives as long as the
// program: tests that must show a secret is logged nowhere read it back. The log starts once per process,
// so every test that reads it goes through here.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.hpp"
#include "telemetry.hpp"

namespace board_test {

inline const std::filesystem::path& log_folder() {
    static tolvane::testing::TempDir folder;
    static bool started = [] {
        ::setenv("TOLVANE_LOG", "trace", 1);
        return !tolvane::telemetry::init("board-test", folder.path()).has_value();
    }();
    (void)started;
    return folder.path();
}

inline std::string all_logs() {
    std::string out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(log_folder())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        out += std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

}  // namespace board_test

#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "process/process.hpp"

// Shows code that ran on the host side of a sandbox: a library for LD_PRELOAD that, wherever it is
// loaded, appends the loading program's name to a marker file. Kept in a folder under the shared
// temporary folder, which no sandbox shows at its own path, a marker that appears was written from the
// host's mount namespace.
namespace tolvane::testing {

// Whether the tests run under CI, where a missing prerequisite is a failure.
inline bool in_ci() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string_view(ci) == "true";
}

// Skips the test for a missing prerequisite, or fails it under CI.
#define TOLVANE_NEEDS(condition, reason)                                                   \
    do {                                                                                   \
        if (!(condition)) {                                                                \
            if (::tolvane::testing::in_ci()) FAIL() << "can't run under CI: " << (reason); \
            GTEST_SKIP() << (reason);                                                      \
        }                                                                                  \
    } while (false)

// Builds the library in `folder`, writing to `marker` when loaded; none when there is no C compiler.
inline std::optional<std::filesystem::path> marker_library(const std::filesystem::path& folder,
                                                           const std::filesystem::path& marker) {
    std::filesystem::create_directories(folder);
    auto source = folder / "marker.c";
    std::ofstream(source) << "#include <fcntl.h>\n#include <string.h>\n#include <unistd.h>\n"
                             "__attribute__((constructor)) static void mark(void) {\n"
                             "  char name[256] = {0};\n"
                             "  int self = open(\"/proc/self/comm\", O_RDONLY);\n"
                             "  if (self >= 0) { (void)!read(self, name, sizeof name - 1); close(self); }\n"
                             "  int fd = open(\""
                          << marker.string()
                          << "\", O_WRONLY | O_CREAT | O_APPEND, 0644);\n"
                             "  if (fd >= 0) { (void)!write(fd, name, strlen(name)); close(fd); }\n"
                             "}\n";
    auto library = folder / "libmarker.so";
    auto command =
        process::Command::make("cc", {"-shared", "-fPIC", "-o", library.string(), source.string()});
    auto built = process::run_until(command, std::chrono::seconds(60));
    if (!built || !built->finished || !process::succeeded(built->status)) return std::nullopt;
    return library;
}

}  // namespace tolvane::testing

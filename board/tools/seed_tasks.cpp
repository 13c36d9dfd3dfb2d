// tolvane-seed-tasks DIR COUNT: fills the data directory DIR with one long-lived project of COUNT tasks
// (most of them Done or Cancelled), to start the board on and measure it.

#include <cstdio>
#include <exception>
#include <string>

#include "support/long_project.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tolvane-seed-tasks DIR COUNT\n");
        return 2;
    }
    try {
        int count = std::stoi(argv[2]);
        auto project = tolvane::bench::seed_long_project(argv[1], count);
        std::printf("%s\n", project.to_string().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}

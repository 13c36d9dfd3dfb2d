#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "proxy/proxy.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"
#include "telemetry.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::testing::exited_with;
using tolvane::testing::in_child;
using tolvane::testing::TempDir;

// The proxy's lines in the one log file under `data`, from the level on.
std::vector<std::string> proxy_lines(const fs::path& data) {
    std::vector<std::string> lines;
    for (const auto& file : fs::directory_iterator(data / "logs")) {
        std::ifstream in(file.path());
        for (std::string line; std::getline(in, line);) {
            if (line.find(" tolvane::proxy: ") == std::string::npos) continue;
            // "<time> <level> <thread> <target>: …": drop the time, keep the level on.
            lines.push_back(line.substr(line.find(' ') + 1));
        }
    }
    return lines;
}

TEST(RefusalLog, LogsAHostOncePerProjectAtInfoAndAgainAtTrace) {
    TempDir data;
    const std::string project = "project-0f1e2d3c-4b5a-4968-8776-5a4b3c2d1e0f";
    int status = in_child([&] {
        ::setenv("TOLVANE_LOG", "tolvane::proxy=trace", 1);
        if (tolvane::telemetry::init("board", data.path())) return 1;
        using tolvane::proxy::log_refusal;
        log_refusal(project + "/3f2a9c10", "Example.COM", 443);
        log_refusal(project + "/aaaaaaaa", "example.com", 80);  // another task, another port
        log_refusal(project, "EXAMPLE.com", std::nullopt);
        log_refusal("project-ffffffff-4b5a-4968-8776-5a4b3c2d1e0f", "example.com", 443);
        log_refusal(std::nullopt, "example.com", 443);
        log_refusal("project-short", "example.com", 443);
        return 0;
    });
    ASSERT_TRUE(exited_with(status, 0));
    EXPECT_EQ(proxy_lines(data.path()),
              (std::vector<std::string>{
                  " INFO main tolvane::proxy: host refused host=Example.COM port=443 project=0f1e2d3c "
                  "task=3f2a9c10",
                  "TRACE main tolvane::proxy: host refused again host=example.com port=80 project=0f1e2d3c "
                  "task=aaaaaaaa",
                  "TRACE main tolvane::proxy: host refused again host=EXAMPLE.com port=none project=0f1e2d3c",
                  " INFO main tolvane::proxy: host refused host=example.com port=443 project=ffffffff",
                  " INFO main tolvane::proxy: host refused host=example.com port=443 project=none",
                  // Too short to be a project id's text: shown whole.
                  " INFO main tolvane::proxy: host refused host=example.com port=443 project=project-short",
              }));
}

}  // namespace

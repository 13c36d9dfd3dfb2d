#include "base/removed_at_exit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "proxy/proxy.hpp"
#include "sandbox/syscall_filter.hpp"

// The folders a process keeps for its whole run go when it exits normally: a real process (this test
// run again from the start) makes the syscall filter's folder and a proxy of the never-destroyed
// registry, tells where they are on its standard error and exits.
namespace tolvane {
namespace {

namespace fs = std::filesystem;

// The value of the line "<name>=<value>" in `text`, or empty.
std::string told(const std::string& text, const std::string& name) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(name + "=")) return line.substr(name.size() + 1);
    return {};
}

TEST(RemovedAtExit, TheFilterAndKeptProxyFoldersGoWhenTheProcessExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string said;
    EXPECT_EXIT(
        {
            auto filter = sandbox::syscall_filter::file();
            if (!filter) std::_Exit(3);
            // A forked copy that exits normally runs the same exit hooks; it leaves its parent's
            // folders alone. Forked before any thread starts, so it is safe to exit that way.
            pid_t copy = ::fork();
            if (copy == 0) std::exit(0);
            int status = 0;
            if (copy < 0 || ::waitpid(copy, &status, 0) != copy || !fs::exists(*filter)) std::_Exit(4);
            auto proxy = proxy::proxies().address_for(std::nullopt, {"example.com"});
            if (!proxy) std::_Exit(5);
            std::fprintf(stderr, "filter=%s\nproxy=%s\n", filter->c_str(), proxy->socket.c_str());
            std::fflush(stderr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::Truly([&](const std::string& err) {
            said = err;
            return true;
        }));
    fs::path filter = told(said, "filter");
    fs::path socket = told(said, "proxy");
    ASSERT_FALSE(filter.empty()) << said;
    ASSERT_FALSE(socket.empty()) << said;
    EXPECT_THAT(filter.parent_path().filename().string(), ::testing::StartsWith("tolvane-filter-"));
    EXPECT_THAT(socket.parent_path().filename().string(), ::testing::StartsWith("tolvane-proxy-"));
    EXPECT_FALSE(fs::exists(filter.parent_path())) << "the filter's folder outlived the process";
    EXPECT_FALSE(fs::exists(socket.parent_path())) << "the kept proxy's folder outlived the process";
    std::error_code ignored;
    fs::remove_all(filter.parent_path(), ignored);
    fs::remove_all(socket.parent_path(), ignored);
}

}  // namespace
}  // namespace tolvane

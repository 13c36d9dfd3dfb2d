#include "base/removed_at_exit.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "proxy/port_bridges.hpp"
#include "proxy/proxy.hpp"
#include "sandbox/seatbelt.hpp"
#include "sandbox/syscall_filter.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

// The folders a process keeps for its whole run go when it exits normally: a real process (this test
// run again from the start) makes the syscall filter's folder, a proxy and a port bridge of the
// never-destroyed registries and a temporary folder of its own where the shared one's name is taken,
// tells where they are on its standard error and exits.
namespace tolvane {
namespace {

namespace fs = std::filesystem;
using testing::told;

TEST(RemovedAtExit, TheFoldersKeptForTheWholeRunGoWhenTheProcessExits) {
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
            // Nothing needs to answer at the port for its bridge to open.
            auto bridge = proxy::port_bridges().open(9);
            if (!bridge) std::_Exit(6);
            // The sandbox's temporary folder of its own, when its shared name is taken by something else.
            const fs::path shared =
                fs::temp_directory_path() / ("tolvane-test-exit-" + std::to_string(::getpid()));
            fs::create_directories(shared);
            std::ofstream(shared / ("tolvane-" + std::to_string(::geteuid()))) << "taken";
            fs::path own = sandbox::seatbelt::own_folder_in(shared);
            std::fprintf(stderr, "shared=%s\nfilter=%s\nproxy=%s\nbridge=%s\nown=%s\n", shared.c_str(),
                         filter->parent_path().c_str(), proxy->socket.parent_path().c_str(),
                         bridge->parent_path().c_str(), own.c_str());
            std::fflush(stderr);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), ::testing::Truly([&](const std::string& err) {
            said = err;
            return true;
        }));
    testing::RemovedAtEnd shared{told(said, "shared")};
    struct Case {
        const char* name;
        std::string prefix;
    } cases[] = {
        {"filter", "tolvane-filter-"},
        {"proxy", "tolvane-proxy-"},
        {"bridge", "tolvane-ports-"},
        {"own", "tolvane-" + std::to_string(::geteuid()) + "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path folder = told(said, c.name);
        ASSERT_FALSE(folder.empty()) << said;
        EXPECT_THAT(folder.filename().string(), ::testing::StartsWith(c.prefix));
        EXPECT_FALSE(fs::exists(folder)) << "the folder outlived the process";
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
}

}  // namespace
}  // namespace tolvane

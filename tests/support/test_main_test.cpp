#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "support/child_process.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

// A test program ended before its tests' destructors ran (CTest's kill at its time limit, the program's
// own end of a test past its limit, a crash) leaves no temporary folder of its tests behind: this test
// runs itself again as a program of its own, which makes a folder and is killed while it holds it.
namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* HOLDING = "TOLVANE_TEST_HOLDING_A_FOLDER";

TEST(TestFolders, AProgramKilledMidTestLeavesNoFolderOfItsTestsBehind) {
    if (std::getenv(HOLDING) != nullptr) {
        // The program run again: it holds a folder with something in it until it is killed.
        testing::TempDir held;
        std::ofstream(held / "note") << "held";
        fs::create_directories(held / "below" / "further");
        std::printf("folder=%s\n", held.path().c_str());
        std::fflush(stdout);
        std::this_thread::sleep_for(60s);
        return;
    }
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    // Without the list of this program, so that the one run again keeps its own and its watcher ends it.
    testing::Spawned held({"env", "-u", testing::MADE_FOLDERS_LIST, std::string(HOLDING) + "=1", program,
                           "--gtest_filter=TestFolders.AProgramKilledMidTestLeavesNoFolderOfItsTestsBehind"});
    std::string folder;
    for (int lines = 0; lines < 50 && folder.empty(); ++lines) {
        std::string line = held.read_line();
        if (line.starts_with("folder=")) folder = line.substr(7);
        if (line.empty()) break;
    }
    ASSERT_FALSE(folder.empty()) << "the program run again said no folder";
    testing::RemovedAtEnd guard{folder};
    ASSERT_TRUE(fs::exists(fs::path(folder) / "below" / "further"));
    ::kill(held.pid(), SIGKILL);
    held.wait();
    EXPECT_TRUE(testing::eventually([&] { return !fs::exists(folder); }, 20s))
        << folder << " outlived the program that made it";
}

}  // namespace
}  // namespace tolvane

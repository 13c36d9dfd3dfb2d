#include "base/cores.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>
#include <vector>

#include "support/child_process.hpp"

// A process given a share of the machine's cores (a container's, `taskset`'s) counts those, not the
// machine's: a copy of the test process narrowed to one and to two of the cores it may use.
namespace tolvane {
namespace {

TEST(UsableCores, AreTheCoresTheProcessMayRunOn) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) cores.push_back(cpu);
    EXPECT_EQ(usable_cores(), cores.size());
    for (std::size_t share : {std::size_t{1}, std::size_t{2}}) {
        if (share > cores.size()) continue;
        SCOPED_TRACE(share);
        int status = testing::in_child([&] {
            cpu_set_t narrowed;
            CPU_ZERO(&narrowed);
            for (std::size_t i = 0; i < share; ++i) CPU_SET(cores[i], &narrowed);
            if (::sched_setaffinity(0, sizeof narrowed, &narrowed) != 0) return 2;
            return usable_cores() == share ? 0 : 1;
        });
        EXPECT_TRUE(testing::exited_with(status, 0)) << "status " << status;
    }
}

}  // namespace
}  // namespace tolvane

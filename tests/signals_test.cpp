#include "signals.hpp"

#include <gtest/gtest.h>

#include <csignal>

#include "support/child_process.hpp"

namespace {

using tolvane::testing::exited_with;
using tolvane::testing::in_child;

TEST(StopSignals, NotRequestedBeforeAnySignal) {
    EXPECT_FALSE(tolvane::signals::stop_requested());
}

TEST(StopSignals, EachStopSignalOnlySetsTheFlag) {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        int status = in_child([&] {
            auto& flag = tolvane::signals::stop_on_signals();
            if (tolvane::signals::stop_requested()) return 2;
            std::raise(signal_number);
            if (!flag.load() || !tolvane::signals::stop_requested()) return 3;
            return 0;
        });
        EXPECT_TRUE(exited_with(status, 0)) << status;
    }
}

TEST(StopSignals, RepeatedInterruptsDoNotEndTheProcess) {
    int status = in_child([] {
        tolvane::signals::stop_on_signals();
        std::raise(SIGINT);
        std::raise(SIGINT);
        std::raise(SIGTERM);
        std::raise(SIGINT);
        return tolvane::signals::stop_requested() ? 0 : 3;
    });
    EXPECT_TRUE(exited_with(status, 0)) << status;
}

TEST(StopSignals, WithoutTheHandlersAnInterruptEndsTheProcess) {
    int status = in_child([] {
        // A shell may start the tests with interrupts ignored; the contrast is with the default action.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
        return 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGINT);
}

}  // namespace

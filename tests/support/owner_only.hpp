#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

namespace tolvane::testing {

// Runs `work` on a thread of its own that file permissions bind as they bind an ordinary user: root's
// capabilities to pass over them are dropped from that thread alone (capabilities are per thread), so
// a folder that even its owner may not enter stays shut there. False, without running `work`, where
// they couldn't be dropped.
inline bool as_owner_only(const std::function<void()>& work) {
    bool dropped = false;
    std::thread thread([&] {
        if (::geteuid() == 0) {
            __user_cap_header_struct header{.version = _LINUX_CAPABILITY_VERSION_3, .pid = 0};
            __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
            if (::syscall(SYS_capget, &header, data) != 0) return;
            for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
                data[capability / 32].effective &= ~(1u << (capability % 32));
            if (::syscall(SYS_capset, &header, data) != 0) return;
        }
        dropped = true;
        work();
    });
    thread.join();
    return dropped;
}

}  // namespace tolvane::testing

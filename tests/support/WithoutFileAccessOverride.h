#pragma once

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace TestKit {

// Runs fn on a thread of its own without the capabilities that pass over file modes (root's
// CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH), so that a folder without read or search
// permission is as closed to it as to any other user: Linux keeps capabilities per thread.
template <class F>
void WithoutFileAccessOverride(F fn) {
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        ASSERT_EQ(::syscall(SYS_capget, &header, data), 0);
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
        ASSERT_EQ(::syscall(SYS_capset, &header, data), 0);
        fn();
    }).join();
}

} // namespace TestKit

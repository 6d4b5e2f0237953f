#include "service/doctor_support.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sched.h>

namespace velmaron::testing {

void enter_private_network(const std::vector<std::string>& addresses) {
    ASSERT_EQ(::unshare(CLONE_NEWNET), 0) << "unshare: " << std::strerror(errno);
    RunResult up = run({"ip", "link", "set", "lo", "up"});
    ASSERT_EQ(up.status, 0) << up.err;
    for (const auto& address : addresses) {
        RunResult added = run({"ip", "addr", "add", address, "dev", "lo"});
        ASSERT_EQ(added.status, 0) << address << ": " << added.err;
    }
}

}  // namespace velmaron::testing

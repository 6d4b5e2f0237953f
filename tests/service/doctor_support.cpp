/*
 * Wraps enter_new_network so that an exception is recorded as a fatal test failure instead of
 * reaching the caller.
 */
#include "service/doctor_support.hpp"

#include "support/private_host.hpp"

#include <gtest/gtest.h>

namespace velmaron::testing {

void enter_private_network(const std::vector<std::string>& addresses) {
    try {
        enter_new_network(addresses);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
}

}  // namespace velmaron::testing

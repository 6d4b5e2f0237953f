// Linked into every test program: before its first test, the process moves onto a host of
// its own (see support/private_host.hpp). Listing the tests does not run it.

#include "support/private_host.hpp"

#include <gtest/gtest.h>

namespace velmaron::testing {
namespace {

class PrivateHostEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        try {
            enter_private_host();
        } catch (const std::exception& e) {
            FAIL() << "no host of the test's own: " << e.what();
        }
    }
};

[[maybe_unused]] ::testing::Environment* const kPrivateHost =
    ::testing::AddGlobalTestEnvironment(new PrivateHostEnvironment);

}  // namespace
}  // namespace velmaron::testing

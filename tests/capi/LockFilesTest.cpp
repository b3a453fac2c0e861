// Opening USB readers by serial number, found or not, leaves no lock file
// behind in the user's lock directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <qkreader.h>

#include "support/TestEnv.h"

namespace qk {
namespace test {

namespace {

TEST(CapiLockFiles, FailedOpensLeaveNoLockFile) {
    const qk::test::PrivateLockDir locks;
    const std::string directory = locks.path() + "/qkreader";
    for (int i = 0; i < 50; ++i) {
        void* handle = nullptr;
        const std::string serial = "NO-SUCH-SERIAL-" + std::to_string(i);
        EXPECT_NE(qkDevOpen("USB", serial.c_str(), &handle), 0) << serial;
    }
    ASSERT_TRUE(std::filesystem::is_directory(directory)) << "the opens did take the lock";
    size_t left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        ADD_FAILURE() << "left behind: " << entry.path();
        ++left;
    }
    EXPECT_EQ(left, 0u);
}

}  // namespace

}  // namespace test
}  // namespace qk

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <string>
#include <vector>

#include "platform/posix/UdevHid.h"

namespace qk {
namespace test {

using namespace platform::posix;
namespace {

TEST(UdevHid, UsbStringsFromUtf8) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } const cases[] = {
        {"Torvane", u"Torvane"},
        {"", u""},
        {"\xE4\xB8\xAD"
         "2",
         u"\u4E2D"
         u"2"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},
        // Not UTF-8: each bad byte stands as one replacement character.
        {"A\xFF"
         "B",
         u"A\uFFFD"
         u"B"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},            // over-long '/'
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // a surrogate
        {"\xE4\xB8", u"\uFFFD\uFFFD"},            // cut short
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    }
}

// Whatever HID devices this machine has (often none), the walk lists device
// nodes, and each identity is either read or reported missing.
TEST(UdevHid, WalksThisMachinesHidrawNodes) {
    std::vector<std::string> nodes;
    ASSERT_TRUE(hidrawNodes(nodes));
    for (const std::string& node : nodes) {
        EXPECT_EQ(node.compare(0, 5, "/dev/"), 0) << node;
        struct stat status;
        if (::stat(node.c_str(), &status) == 0) {
            HidrawIdentity identity;
            identityOf(status.st_rdev, identity);
        }
    }
}

TEST(UdevHid, NoIdentityForADeviceThatIsNotHid) {
    HidrawIdentity identity;
    struct stat status;
    ASSERT_EQ(::stat("/dev/null", &status), 0);
    EXPECT_FALSE(identityOf(status.st_rdev, identity)) << "a character device with no HID parent";
    EXPECT_FALSE(identityOf(::makedev(4095, 1048575), identity)) << "no such device";
}

}  // namespace
}  // namespace test
}  // namespace qk

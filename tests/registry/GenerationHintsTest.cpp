// The text of the generation hints: one line per device, newest first, a
// bounded number of them, and anything not well-formed passed over.

#include "registry/GenerationHints.h"

#include <gtest/gtest.h>

#include <string>

namespace qk {
namespace test {

using namespace registry;
namespace {

using protocol::kDp;
using protocol::kRp;

TEST(GenerationHints, ALineNamesTheGenerationOfExactlyItsDevice) {
    struct Row {
        const char* text;
        const char* device;
        const protocol::Generation* expected;
    };
    // A hint counts only if the whole device text matches: a line for "device 4:64 since 1.2"
    // answers neither "since 1.3" nor the bare "device 4:64". The tag may be in lower case, but it
    // must be followed by a tab and the line must end in a newline. Of two lines for one device
    // the first wins, which is the newest, since withHint puts its line in front.
    const Row rows[] = {
        {"DP\tdevice 4:64 since 1.2\n", "device 4:64 since 1.2", &kDp},
        {"RP\tdevice 4:64 since 1.2\n", "device 4:64 since 1.2", &kRp},
        {"dp\tusb 10c4:ea60 serial A1 interface 00\n", "usb 10c4:ea60 serial A1 interface 00",
         &kDp},
        {"DP\tdevice 4:64 since 1.2\n", "device 4:64 since 1.3", nullptr},
        {"DP\tdevice 4:64 since 1.2\n", "device 4:64", nullptr},
        {"XP\tdevice 4:64\n", "device 4:64", nullptr},
        {"DP device 4:64\n", "device 4:64", nullptr},
        {"DP\t\n", "", nullptr},
        {"DP\tdevice 4:64", "device 4:64", nullptr},  // cut short: no line end
        {"garbage\n\n\tdevice 4:64\nDP\tdevice 4:64\n", "device 4:64", &kDp},
        {"DP\tdevice 4:64\nRP\tdevice 4:64\n", "device 4:64", &kDp},
        {"", "device 4:64", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // Compares pointers, so a hint must be the kDp or kRp object itself and not an equal copy.
        EXPECT_EQ(hintIn(row.text, row.device), row.expected);
    }
}

TEST(GenerationHints, KeepingPutsTheDeviceFirstAndForgettingRemovesIt) {
    const std::string two = "DP\tb\nDP\tc\n";
    EXPECT_EQ(withHint(two, "a", &kDp), "DP\ta\nDP\tb\nDP\tc\n");
    // A device already listed moves to the front and its old line goes, so no device appears
    // twice.
    EXPECT_EQ(withHint(two, "c", &kDp), "DP\tc\nDP\tb\n");
    EXPECT_EQ(withHint(two, "b", nullptr), "DP\tc\n");
    EXPECT_EQ(withHint(two, "x", nullptr), two);
    EXPECT_EQ(withHint("junk\nDP\tb\n", "x", nullptr), "DP\tb\n") << "junk is not kept";
    // A device text that would break the lines is never written.
    EXPECT_EQ(withHint(two, "a\nRP\tb", &kDp), two);
    EXPECT_EQ(withHint(two, "a\tb", &kDp), two);
    EXPECT_EQ(withHint(two, "", &kDp), two);
}

TEST(GenerationHints, AtMostSoManyDevicesAreKeptTheOldestGoFirst) {
    std::string text;
    for (size_t i = 0; i < kMostDevices + 5; ++i) {
        text = withHint(text, "device " + std::to_string(i), &kDp);
    }
    size_t lines = 0;
    for (const char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    EXPECT_EQ(lines, kMostDevices);
    // Devices 0 to kMostDevices + 4 were added, five too many, so 0 to 4 have dropped off. Number
    // 4 is the last one dropped, which pins the limit exactly.
    EXPECT_EQ(hintIn(text, "device " + std::to_string(kMostDevices + 4)), &kDp);
    EXPECT_EQ(hintIn(text, "device 4"), nullptr);
}

}  // namespace
}  // namespace test
}  // namespace qk

// --trace: the library's masked frame lines on standard error.

#include <gtest/gtest.h>

#include <string>

#include "ToolRunner.h"

namespace qk {
namespace test {

namespace {

// Covers both directions: the key goes out in a command, the PIN comes back in a reply.
TEST(ToolTrace, ADownloadedKeyAndAPinNeverReachTheTrace) {
    qk::test::EmulatedPort port(qkemu::Generation::kRP);
    ASSERT_TRUE(port.serving());
    qk::test::ToolResult r = port.run({"--trace", "key", "master", "1", "0011223344556677"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(">> RP 0095"), std::string::npos) << r.err;
    // What stays readable is the key number 1 and the length 8. The eight key bytes are starred,
    // and so is the byte between the bars.
    EXPECT_NE(r.err.find("01 08 ** ** ** ** ** ** ** ** | ** | 03"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("00 11 22 33"), std::string::npos) << r.err;

    r = port.run({"--trace", "pin", "--blocking", "--timeout", "5", "--show"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("<< RP 000B"), std::string::npos) << r.err;
    // The keypad's 1234 would appear as these ASCII codes.
    EXPECT_EQ(r.err.find("31 32 33 34"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("1234"), std::string::npos);  // --show is for standard output only
}

// Block 7 is the last of sector 1, its trailer: six bytes of key A, four access bytes and six of
// key B. The access bytes FF 07 80 69 stay readable between the two starred keys.
TEST(ToolTrace, SectorTrailerKeysAreMaskedWrittenAndReadBack) {
    qk::test::EmulatedPort port(qkemu::Generation::kRP);
    ASSERT_TRUE(port.serving());
    qk::test::ToolResult r =
        port.run({"--trace", "mifare", "write", "7", "FFFFFFFFFFFF FF078069 A0A1A2A3A4A5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(">> RP C147"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("07 ** ** ** ** ** ** FF 07 80 69 ** ** ** ** ** ** | ** | 03"),
              std::string::npos)
        << r.err;
    // A new process, but the same emulator, so it reads back the trailer written above.
    r = port.run({"--trace", "mifare", "read", "7"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("<< RP C146"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("A0 A1 A2 A3 A4 A5"), std::string::npos)
        << r.out;  // the caller's own output
    EXPECT_EQ(r.err.find("A0 A1 A2"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("FF FF FF FF FF FF"), std::string::npos) << r.err;  // the key A used
}

}  // namespace

}  // namespace test
}  // namespace qk

/*
 * Checks the settings a transport starts with and how a device parameter block replaces them.
 * ScriptedTransport serves as the concrete transport, and each test builds its own.
 */
#include <gtest/gtest.h>

#include "support/ScriptedTransport.h"

namespace qk {
namespace reader {
namespace {

using testing::Bytes;
using testing::hexBytes;
using testing::ScriptedTransport;

TEST(ProtocolTransportBase, StartsWithTheBaseSettings) {
    ScriptedTransport transport(false, "COM3", "115200");
    EXPECT_EQ(transport.port(), "COM3");
    EXPECT_EQ(transport.paras(), "115200");
    EXPECT_EQ(transport.maxFrame(), 512);
    EXPECT_EQ(transport.configSize(), 1024);
    EXPECT_EQ(transport.timeout(), 35);
    EXPECT_EQ(transport.deviceGeneration(), 0);
    EXPECT_EQ(transport.sequenceCheck(), 1);
}

TEST(ProtocolTransportBase, AppliesADeviceParameterBlock) {
    ScriptedTransport transport;
    const Bytes block = hexBytes("15 7C 04 00 08 00 12 34 56 78 00 00 00 00 00 00");

    // One byte short of a block is a truncated reply: nothing changes.
    transport.setDeviceParameters(Bytes(block.begin(), block.end() - 1));
    EXPECT_EQ(transport.timeout(), 35);
    EXPECT_EQ(transport.maxFrame(), 512);
    EXPECT_EQ(transport.configSize(), 1024);

    // Values are stored high byte first: 15 7C is 5500, 04 00 is 1024 and 08 00 is 2048. Bytes 6
    // to 9 land in the reserved fields.
    transport.setDeviceParameters(block);
    EXPECT_EQ(transport.timeout(), 5500);
    EXPECT_EQ(transport.maxFrame(), 1024);
    EXPECT_EQ(transport.configSize(), 2048);
    EXPECT_EQ(transport.reservedWord(), 0x1234);
    EXPECT_EQ(transport.reservedByte8(), 0x56);
    EXPECT_EQ(transport.reservedByte9(), 0x78);
}

TEST(ProtocolTransportBase, LongerBlocksReadOnlyTheFirstTenBytes) {
    ScriptedTransport transport;
    // FF FF must come out as 65535, not -1, and a size of 00 00 is stored as 0 instead of keeping
    // the default 1024. The AB filler starts at byte 10.
    Bytes block = hexBytes("FF FF 00 08 00 00 00 00 00 02");
    block.resize(40, 0xAB);
    transport.setDeviceParameters(block);
    EXPECT_EQ(transport.timeout(), 65535);
    EXPECT_EQ(transport.maxFrame(), 8);
    EXPECT_EQ(transport.configSize(), 0);
}

}  // namespace
}  // namespace reader
}  // namespace qk

#include "protocol/FrameTrace.h"

#include <gtest/gtest.h>

#include "protocol/ProtocolQKDP.h"
#include "protocol/ProtocolQKRP.h"
#include "protocol/RpTestDevice.h"
#include "support/ScriptedTransport.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace reader {
namespace {

using command::Command;
using protocol::FrameTraceEvent;
using testing::Bytes;
using testing::hexBytes;
using testing::ProtocolRig;
using testing::rpReply;

struct Seen {
    bool outgoing;
    int generation;
    unsigned int command;
    Bytes bytes;
};

void collect(const FrameTraceEvent& e, void* user) {
    static_cast<std::vector<Seen>*>(user)->push_back(
        {e.outgoing, e.generation, e.command, Bytes(e.bytes, e.bytes + e.size)});
}

// Installs the collector for one test and always removes it again.
class ProtocolFrameTrace : public ::testing::Test {
  protected:
    ProtocolFrameTrace() { protocol::setFrameTraceSink(collect, &seen); }
    ~ProtocolFrameTrace() override { protocol::setFrameTraceSink(nullptr, nullptr); }
    std::vector<Seen> seen;
};

TEST_F(ProtocolFrameTrace, ReportsEachRpFrameBothWays) {
    ProtocolRig<protocol::ProtocolQKRP> rig;
    rig.protocol.setSequenceNumber(0x5A);
    rig.transport.queueHex("02 00 03 00 00 5A 5A 03");
    Command cmd(0x0001);
    ASSERT_EQ(rig.run(cmd), kOk);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].outgoing);
    EXPECT_EQ(seen[0].generation, 0);
    EXPECT_EQ(seen[0].command, 0x0001u);
    EXPECT_EQ(seen[0].bytes, hexBytes("02 00 03 00 01 5A 5B 03"));
    EXPECT_FALSE(seen[1].outgoing);
    EXPECT_EQ(seen[1].bytes, hexBytes("02 00 03 00 00 5A 5A 03"));
}

TEST_F(ProtocolFrameTrace, ShowsBothExchangesOfTheEnvelope) {
    ProtocolRig<protocol::ProtocolQKRP> rig;
    rig.protocol.setTransferMode(1);
    rig.transport.respondWith([](const Bytes& w) {
        const testing::RpRequest r = testing::rpParseRequest(w);
        // A key, then a malformed sealed reply: both frames are still shown.
        return rpReply(0, r.sequence, r.code == 0x63 ? Bytes(8, 0x11) : Bytes(3, 0x22));
    });
    Command cmd(0x0001);
    EXPECT_EQ(rig.run(cmd), kBadFrame);

    ASSERT_EQ(seen.size(), 4u);
    const unsigned int commands[] = {0x63, 0x63, 0x64, 0x64};
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].command, commands[i]) << i;
        EXPECT_EQ(seen[i].outgoing, i % 2 == 0) << i;
        if (seen[i].outgoing) {
            EXPECT_EQ(seen[i].bytes, rig.transport.writes.at(i / 2)) << i;
        }
    }
}

TEST_F(ProtocolFrameTrace, ShowsDpFramesBeforePacketising) {
    ProtocolRig<protocol::ProtocolQKDP> rig(true);
    Bytes unit = hexBytes("55 00 00 01 07 53");
    unit.resize(254, 0x00);
    rig.transport.queue(unit);
    Command cmd(0xB9, hexBytes("80 00 00 00 00"));
    ASSERT_EQ(rig.run(cmd), kOk);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].generation, 256);
    EXPECT_EQ(seen[0].bytes, hexBytes("AA B9 00 05 80 00 00 00 00 96"));
    EXPECT_EQ(seen[1].bytes, hexBytes("55 00 00 01 07 53"));
}

TEST_F(ProtocolFrameTrace, StopsWhenTheSinkIsRemoved) {
    protocol::setFrameTraceSink(nullptr, nullptr);
    ProtocolRig<protocol::ProtocolQKRP> rig;
    rig.protocol.setSequenceNumber(0x5A);
    rig.transport.queueHex("02 00 03 00 00 5A 5A 03");
    Command cmd(0x0001);
    ASSERT_EQ(rig.run(cmd), kOk);
    EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace reader
}  // namespace qk

/*
 * Checks what a frame trace sink is told, and that secret bytes are masked before they reach it.
 * The fixture registers a collector that copies each event into a list; some tests then run whole
 * exchanges over a scripted transport, others hand single frames to traceFrame. What counts as
 * secret comes from the command, from an earlier Mifare read request, or from a SecretFrames scope
 * around the call. Sinks and the remembered read outlast a single call, so the order of calls
 * matters.
 */
#include "protocol/FrameTrace.h"
#include "protocol/FrameTraceMask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "protocol/ProtocolQKDP.h"
#include "protocol/ProtocolQKRP.h"
#include "protocol/RpTestDevice.h"
#include "support/ScriptedTransport.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

using protocol::FrameTraceEvent;
using reader::command::Command;
using test::Bytes;
using test::hexBytes;
using test::ProtocolRig;
using test::rpReply;

// One trace event with its bytes copied out, plus the text rendered from it.
struct Seen {
    bool outgoing;
    int generation;
    unsigned int command;
    Bytes bytes;
    Bytes hidden;
    std::string text;
};

// The event holds bare pointers, so bytes and flags are copied here, while the call lasts. The
// user pointer must be the vector given when the sink was set, since the cast cannot check it.
void collect(const FrameTraceEvent& e, void* user) {
    static_cast<std::vector<Seen>*>(user)->push_back(
        {e.outgoing, e.generation, e.command, Bytes(e.bytes, e.bytes + e.size),
         Bytes(e.hidden, e.hidden + e.size), protocol::frameTraceText(e)});
}

// Installs the collector for one test and always removes it again.
class ProtocolFrameTrace : public ::testing::Test {
  protected:
    ProtocolFrameTrace() { protocol::setFrameTraceSink(kSlot, collect, &seen); }
    // A destructor's body runs before the members are destroyed, so the sink is gone before the
    // list it writes to.
    ~ProtocolFrameTrace() override { protocol::setFrameTraceSink(kSlot, nullptr, nullptr); }
    static constexpr protocol::FrameTraceSlot kSlot = protocol::FrameTraceSlot::kHook;
    std::vector<Seen> seen;
};

TEST_F(ProtocolFrameTrace, ReportsEachRpFrameBothWays) {
    ProtocolRig<protocol::ProtocolQKRP> rig;
    // Fixes the sequence number so the frames can be written out in full; the scripted reply
    // carries the same 5A.
    rig.protocol.setSequenceNumber(0x5A);
    rig.transport.queueHex("02 00 03 00 00 5A 5A 03");
    Command cmd(0x0001);
    ASSERT_EQ(rig.run(cmd), util::kOk);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].outgoing);
    EXPECT_EQ(seen[0].generation, 0);
    EXPECT_EQ(seen[0].command, 0x0001u);
    // The length 3 covers the two command bytes and the sequence number, and the check is the XOR
    // of those three: 00, 01 and 5A give 5B.
    EXPECT_EQ(seen[0].bytes, hexBytes("02 00 03 00 01 5A 5B 03"));
    EXPECT_FALSE(seen[1].outgoing);
    EXPECT_EQ(seen[1].bytes, hexBytes("02 00 03 00 00 5A 5A 03"));
}

TEST_F(ProtocolFrameTrace, ShowsBothExchangesOfTheEnvelope) {
    ProtocolRig<protocol::ProtocolQKRP> rig;
    // In this mode one command takes two exchanges, 0x63 and then 0x64, and its own code 0x0001
    // does not appear as a traced command.
    rig.protocol.setTransferMode(1);
    rig.transport.respondWith([](const Bytes& w) {
        const test::RpRequest r = test::rpParseRequest(w);
        // A key, then a malformed sealed reply: both frames are still shown.
        return rpReply(0, r.sequence, r.code == 0x63 ? Bytes(8, 0x11) : Bytes(3, 0x22));
    });
    Command cmd(0x0001);
    EXPECT_EQ(rig.run(cmd), util::kBadFrame);

    ASSERT_EQ(seen.size(), 4u);
    const unsigned int commands[] = {0x63, 0x63, 0x64, 0x64};
    for (size_t i = 0; i < seen.size(); ++i) {
        // A reply frame has a status where the request has its command, so the trace gives a reply
        // the command of the request it answers.
        EXPECT_EQ(seen[i].command, commands[i]) << i;
        EXPECT_EQ(seen[i].outgoing, i % 2 == 0) << i;
        if (seen[i].outgoing) {
            // Events alternate between request and reply, so events 0 and 2 belong to writes 0 and
            // 1. The bytes can be equal only because neither request has a masked byte.
            EXPECT_EQ(seen[i].bytes, rig.transport.writes.at(i / 2)) << i;
        }
    }
}

TEST_F(ProtocolFrameTrace, ShowsDpFramesBeforePacketising) {
    ProtocolRig<protocol::ProtocolQKDP> rig(true);
    Bytes unit = hexBytes("55 00 00 01 07 53");
    // The reader sends a full 254-byte unit. The trace must show just the 6 bytes of the frame: 4
    // of header, 1 of data and the check.
    unit.resize(254, 0x00);
    rig.transport.queue(unit);
    Command cmd(0xB9, hexBytes("80 00 00 00 00"));
    ASSERT_EQ(rig.run(cmd), util::kOk);

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].generation, 256);
    EXPECT_EQ(seen[0].bytes, hexBytes("AA B9 00 05 80 00 00 00 00 96"));
    EXPECT_EQ(seen[1].bytes, hexBytes("55 00 00 01 07 53"));
}

TEST_F(ProtocolFrameTrace, StopsWhenTheSinkIsRemoved) {
    // Takes the collector out before an exchange that would otherwise give two events; the
    // exchange itself must still succeed.
    protocol::setFrameTraceSink(kSlot, nullptr, nullptr);
    ProtocolRig<protocol::ProtocolQKRP> rig;
    rig.protocol.setSequenceNumber(0x5A);
    rig.transport.queueHex("02 00 03 00 00 5A 5A 03");
    Command cmd(0x0001);
    ASSERT_EQ(rig.run(cmd), util::kOk);
    EXPECT_TRUE(seen.empty());
}

// One frame to trace and the text expected for it. Generation 0 is RP and 256 is DP.
struct MaskCase {
    const char* name;
    bool outgoing;
    int generation;
    unsigned int command;
    const char* frame;
    const char* fields;  // the text after direction, generation and command
};

// In order: a Mifare read reply is masked by what its request named.
const MaskCase kMaskCases[] = {
    {"RP version request, nothing secret", true, 0, 0x01, "02 00 03 00 01 5A 5B 03",
     "02 | 00 03 | 00 01 | 5A | 5B | 03"},
    {"RP reply with data", false, 0, 0x01, "02 00 05 00 00 5A 31 32 59 03",
     "02 | 00 05 | 00 00 | 5A | 31 32 | 59 | 03"},
    {"RP master key: number and length shown, key and check masked", true, 0, 0x95,
     "02 00 07 00 95 10 01 02 AB CD 77 03", "02 | 00 07 | 00 95 | 10 | 01 02 ** ** | ** | 03"},
    {"RP work key", true, 0, 0x96, "02 00 08 00 96 10 01 02 02 AB CD 77 03",
     "02 | 00 08 | 00 96 | 10 | 01 02 02 ** ** | ** | 03"},
    {"RP Mifare auth: key type and block shown", true, 0, 0xC15F,
     "02 00 0B C1 5F 10 00 04 01 02 03 04 05 06 00 03",
     "02 | 00 0B | C1 5F | 10 | 00 04 ** ** ** ** ** ** | ** | 03"},
    {"RP Mifare key load", true, 0, 0xC151, "02 00 0B C1 51 10 01 02 01 02 03 04 05 06 00 03",
     "02 | 00 0B | C1 51 | 10 | 01 02 ** ** ** ** ** ** | ** | 03"},
    {"RP PIN reply masked whole", false, 0, 0x0B, "02 00 08 00 00 10 04 31 32 33 34 00 03",
     "02 | 00 08 | 00 00 | 10 | ** ** ** ** ** | ** | 03"},
    {"RP session key reply", false, 0, 0x63, "02 00 05 00 00 00 11 22 33 03",
     "02 | 00 05 | 00 00 | 00 | ** ** | ** | 03"},
    {"RP 4442 verify: the code", true, 0, 0xC045, "02 00 06 C0 45 10 FF FF FF 00 03",
     "02 | 00 06 | C0 45 | 10 | ** ** ** | ** | 03"},
    {"RP PIN request carries no secret", true, 0, 0x0B, "02 00 06 00 0B 10 06 1E 00 00 03",
     "02 | 00 06 | 00 0B | 10 | 06 1E 00 | 00 | 03"},
    {"RP Mifare write of a 1K trailer: both keys, access bits shown", true, 0, 0xC147,
     "02 00 14 C1 47 10 07 FF FF FF FF FF FF FF 07 80 69 A0 A1 A2 A3 A4 A5 00 03",
     "02 | 00 14 | C1 47 | 10 | 07 ** ** ** ** ** ** FF 07 80 69 ** ** ** ** ** ** | ** | 03"},
    {"RP Mifare write of a 4K large-sector trailer", true, 0, 0xC147,
     "02 00 14 C1 47 10 8F 11 11 11 11 11 11 FF 07 80 69 22 22 22 22 22 22 00 03",
     "02 | 00 14 | C1 47 | 10 | 8F ** ** ** ** ** ** FF 07 80 69 ** ** ** ** ** ** | ** | 03"},
    {"RP Mifare write of a 4K large-sector data block is shown", true, 0, 0xC147,
     "02 00 14 C1 47 10 83 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 00 03",
     "02 | 00 14 | C1 47 | 10 | 83 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F | 00 | 03"},
    {"RP Mifare read of a trailer", true, 0, 0xC146, "02 00 04 C1 46 10 3B 00 03",
     "02 | 00 04 | C1 46 | 10 | 3B | 00 | 03"},
    {"its reply: key fields masked", false, 0, 0xC146,
     "02 00 13 00 00 10 00 00 00 00 00 00 FF 07 80 69 A0 A1 A2 A3 A4 A5 00 03",
     "02 | 00 13 | 00 00 | 10 | ** ** ** ** ** ** FF 07 80 69 ** ** ** ** ** ** | ** | 03"},
    {"RP Mifare read of a data block", true, 0, 0xC146, "02 00 04 C1 46 10 3A 00 03",
     "02 | 00 04 | C1 46 | 10 | 3A | 00 | 03"},
    {"its reply is shown", false, 0, 0xC146,
     "02 00 13 00 00 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 00 03",
     "02 | 00 13 | 00 00 | 10 | 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F | 00 | 03"},
    {"a second read reply without its own request is masked", false, 0, 0xC146,
     "02 00 13 00 00 10 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 00 03",
     "02 | 00 13 | 00 00 | 10 | ** ** ** ** ** ** 06 07 08 09 ** ** ** ** ** ** | ** | 03"},
    {"DP status request", true, 256, 0xB9, "AA B9 00 05 80 00 00 00 00 96",
     "AA | B9 | 00 05 | 80 00 00 00 00 | 96"},
    {"DP memory code: target and zeros shown", true, 256, 0x64,
     "AA 64 00 08 79 00 00 00 00 12 34 56 00", "AA | 64 | 00 08 | 79 00 00 00 00 ** ** ** | **"},
    {"DP keypad key", true, 256, 0x03, "AA 03 00 0D 88 00 00 00 00 01 02 03 04 05 06 07 08 00",
     "AA | 03 | 00 0D | 88 00 00 00 00 ** ** ** ** ** ** ** ** | **"},
    {"DP keypad reply masked", false, 256, 0xCC, "55 00 00 04 00 00 31 32 00",
     "55 | 00 | 00 04 | ** ** ** ** | **"},
    {"a short frame that may hold a secret is masked whole", false, 0, 0x0B, "02 31 32",
     "** ** **  (short frame)"},
    {"a short frame without one is shown", false, 0, 0x01, "02 31 32", "02 31 32  (short frame)"},
};

// The rows run in order, as traceFrame remembers a Mifare read request until its reply. Block 3B
// is 59, the last of a four-block sector, so it is a trailer and its two keys are masked; 3A is
// not, and its reply is shown. The same reply once more has no request left and is masked as if it
// were a trailer. From block 128 on sectors have 16 blocks: 8F (143) is a trailer, 83 (131) is
// not.
TEST_F(ProtocolFrameTrace, EverySinkGetsSecretsMasked) {
    for (const MaskCase& c : kMaskCases) {
        seen.clear();
        // The check bytes of many rows do not fit their frames. Tracing does not verify them, so a
        // row can be added without working one out.
        protocol::traceFrame(c.outgoing, c.generation, c.command, hexBytes(c.frame));
        ASSERT_EQ(seen.size(), 1u) << c.name;
        const Seen& s = seen[0];
        // The first double space ends direction, generation and command. A short frame has a
        // second one before its note, which stays part of the fields.
        const size_t fields = s.text.find("  ");
        ASSERT_NE(fields, std::string::npos) << c.name;
        EXPECT_EQ(s.text.substr(fields + 2), c.fields) << c.name;
        // Three characters of direction and two of generation.
        EXPECT_EQ(s.text.substr(0, 5),
                  std::string(c.outgoing ? ">> " : "<< ") + (c.generation == 256 ? "DP" : "RP"))
            << c.name;
        // The bytes themselves carry the filler wherever the text shows "**".
        const Bytes original = hexBytes(c.frame);
        // Masking overwrites bytes and does not shorten the frame; the loop below relies on equal
        // sizes.
        ASSERT_EQ(s.bytes.size(), original.size()) << c.name;
        for (size_t i = 0; i < original.size(); ++i) {
            // A sink that ignores the hidden flags and prints the raw bytes still gets only the
            // filler.
            EXPECT_EQ(s.bytes[i], s.hidden[i] != 0 ? protocol::kMaskedByte : original[i])
                << c.name << " byte " << i;
        }
    }
}

TEST_F(ProtocolFrameTrace, EachSlotKeepsItsOwnSink) {
    std::vector<Seen> other;
    // The fixture clears only its own slot, so this one has to be cleared below, before the local
    // list goes away.
    protocol::setFrameTraceSink(protocol::FrameTraceSlot::kEnvironment, collect, &other);
    // Reaches both sinks. The second call reaches only the other list and the third none, which
    // makes one event against two.
    protocol::traceFrame(true, 0, 0x01, hexBytes("02 00 03 00 01 5A 5B 03"));
    protocol::setFrameTraceSink(kSlot, nullptr, nullptr);
    protocol::traceFrame(true, 0, 0x01, hexBytes("02 00 03 00 01 5A 5B 03"));
    protocol::setFrameTraceSink(protocol::FrameTraceSlot::kEnvironment, nullptr, nullptr);
    protocol::traceFrame(true, 0, 0x01, hexBytes("02 00 03 00 01 5A 5B 03"));
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(other.size(), 2u);
}

// An access of length bytes at a card address, whose first byte stands at base in the frame's
// data, with stride data bytes for each card byte. The last two fields are the range of data
// expected to be hidden.
struct SpanCase {
    unsigned int address;
    size_t length;
    size_t base;
    size_t stride;
    size_t from;
    size_t count;
};

// The hidden range is the overlap of access and code, scaled by the stride and moved by the base.
// Reading 3 bytes from 1021 with stride 2 skips one card byte, or 2 data bytes, and hides two card
// bytes, or 4 data bytes. In the last row, address plus length would wrap round to 999 and lose
// the overlap; it must still give 22 and 2.
TEST(FrameSecretScope, AMemoryAccessCoversTheCodeWhereItOverlapsIt) {
    // The code at 1022-1023 of the card, as in an SLE4428.
    const SpanCase cases[] = {
        {0, 16, 5, 1, 0, 0},           // far from it
        {1020, 2, 5, 1, 0, 0},         // ends just before it
        {1020, 4, 0, 1, 2, 2},         // a read that covers it
        {1021, 3, 0, 2, 2, 4},         // each byte followed by its flag
        {1022, 2, 5, 1, 5, 2},         // a write at it, after the address header
        {1023, 8, 4, 1, 4, 1},         // its second byte only
        {0, 1024, 0, 1, 1022, 2},      // the whole card
        {0xFFFFFFFFu, 4, 0, 1, 0, 0},  // no wrap around the top of the address range
        {1000, static_cast<size_t>(-1), 0, 1, 22, 2},
    };
    for (const SpanCase& c : cases) {
        const protocol::SecretBytes span =
            protocol::memorySecret(c.address, c.length, 1022, 2, c.base, c.stride);
        // An empty range may start anywhere, so its start is compared with itself and only the
        // count is checked.
        EXPECT_EQ(span.from, c.count == 0 ? span.from : c.from) << c.address << "+" << c.length;
        EXPECT_EQ(span.count, c.count) << c.address << "+" << c.length;
    }
}

TEST_F(ProtocolFrameTrace, AnOperationsScopeHidesItsBytesInEveryFrameItTraces) {
    // Writes the two code bytes 9D 8E at address 03FE, which is 1022; the reply below returns the
    // same two after two other bytes.
    const Bytes write = hexBytes("AA 60 00 07 77 00 00 03 FE 9D 8E 0B");
    const Bytes reply = hexBytes("55 00 00 04 FF FF 9D 8E 41");
    {
        // The first pair is for requests and the second for replies, each an offset into the data
        // and a count. Data starts at frame byte 4, so 5 and 2 hide frame bytes 9 and 10. The
        // scope lasts as long as the object, so it needs a name: a temporary would end at once.
        const protocol::SecretFrames code({5, 2}, {2, 2});
        protocol::traceFrame(true, 256, 0x60, write);
        protocol::traceFrame(false, 256, 0x61, reply);
        {
            // The innermost scope counts: here nothing is secret.
            const protocol::SecretFrames none({}, {});
            protocol::traceFrame(true, 256, 0x60, write);
        }
        // The inner scope has ended, so the outer one counts again.
        protocol::traceFrame(false, 256, 0x61, hexBytes("55 00"));  // too short: hidden whole
    }
    protocol::traceFrame(true, 256, 0x60, write);  // after the scope: shown
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_NE(seen[0].text.find("| 77 00 00 03 FE ** ** | **"), std::string::npos) << seen[0].text;
    EXPECT_NE(seen[1].text.find("| FF FF ** ** | **"), std::string::npos) << seen[1].text;
    EXPECT_NE(seen[2].text.find("| 77 00 00 03 FE 9D 8E | 0B"), std::string::npos) << seen[2].text;
    EXPECT_NE(seen[3].text.find("** **  (short frame)"), std::string::npos) << seen[3].text;
    EXPECT_NE(seen[4].text.find("9D 8E"), std::string::npos) << seen[4].text;
    for (const size_t i : {0, 1}) {
        // Looks for the two code bytes in what the sink received, for the write and the reply
        // alike: hiding them in the text alone would not be enough.
        EXPECT_EQ(std::search(seen[i].bytes.begin(), seen[i].bytes.end(), write.begin() + 9,
                              write.begin() + 11),
                  seen[i].bytes.end());
    }
}

}  // namespace
}  // namespace test
}  // namespace qk

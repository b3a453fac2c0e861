/*
 * Checks the DP framing functions on plain byte vectors, with no transport involved. On the way
 * out a request is framed and then cut into USB packets; on the way in USB units are joined into a
 * frame, which is then parsed. The tables hold whole frames in hex, so a change in layout, check
 * byte or block numbering shows as a byte difference.
 */
#include "protocol/dp/DpFrame.h"

#include <gtest/gtest.h>

#include "support/ScriptedTransport.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

using test::Bytes;
using test::hexBytes;

TEST(DpFrame, BuildsRequestsInWireOrder) {
    const struct {
        const char* name;
        unsigned char code;
        const char* data;
        const char* frame;
    } cases[] = {
        {"no data", 0x12, "", "AA 12 00 00 B8"},
        {"status query", 0xB9, "80 00 00 00 00", "AA B9 00 05 80 00 00 00 00 96"},
        {"short pass-through is left alone", 0x21, "20 00 00 00 00 00",
         "AA 21 00 06 20 00 00 00 00 00 AD"},
    };
    for (const auto& c : cases) {
        const Bytes data = hexBytes(c.data);
        // The stale byte must be gone afterwards: buildRequest replaces the frame and does not
        // append to it.
        Bytes frame = {0xEE};
        // The toggle of 0x40 is passed in all cases, yet no data byte changes: two codes are not
        // pass-through, and the pass-through has only one byte after its five-byte prefix.
        protocol::dp::buildRequest(c.code, data.data(), data.size(), 0x40, frame);
        EXPECT_EQ(frame, hexBytes(c.frame)) << c.name;
    }
}

// The toggle replaces bit 0x40 of the PCB, it does not flip it, and the LRC is corrected to match:
// PCB 00 becomes 40 and LRC A4 becomes E4. Only a PCB with its top bit clear is an I-block, so 81
// and C1 go out unchanged.
TEST(DpFrame, SetsTheSendSequenceBitOfPassThroughIBlocks) {
    // slot 20, four zeros, then NAD PCB LEN INF LRC
    const struct {
        const char* name;
        unsigned char toggle;
        const char* block;
        const char* sent;
    } cases[] = {
        {"toggle 0 keeps PCB 00", 0x00, "00 00 04 00 A4 04 00 A4", "00 00 04 00 A4 04 00 A4"},
        {"toggle 40 sets it", 0x40, "00 00 04 00 A4 04 00 A4", "00 40 04 00 A4 04 00 E4"},
        {"toggle 0 clears it", 0x00, "00 40 04 00 A4 04 00 E4", "00 00 04 00 A4 04 00 A4"},
        {"chaining bit survives", 0x40, "00 20 01 55 74", "00 60 01 55 34"},
        {"R-block passes as given", 0x40, "00 81 00 81", "00 81 00 81"},
        {"S-block passes as given", 0x40, "00 C1 01 FE 3E", "00 C1 01 FE 3E"},
        {"too short for an LRC", 0x40, "00 00", "00 00"},
        {"only NAD PCB LEN", 0x40, "00 00 00", "00 00 00"},
    };
    for (const auto& c : cases) {
        Bytes data = hexBytes("20 00 00 00 00");
        const Bytes block = hexBytes(c.block);
        data.insert(data.end(), block.begin(), block.end());
        Bytes frame;
        protocol::dp::buildRequest(0x21, data.data(), data.size(), c.toggle, frame);

        // Skips the 4 header bytes and the 5 bytes of slot prefix, and leaves out the frame's
        // check byte.
        const Bytes sent(frame.begin() + 9, frame.end() - 1);
        EXPECT_EQ(sent, hexBytes(c.sent)) << c.name;
        // The XOR over a whole frame, its check byte included, is 0. Setting the bit changes PCB
        // and LRC by the same 0x40, which cancels out.
        unsigned char check = 0;
        for (const unsigned char b : frame) {
            check ^= b;
        }
        EXPECT_EQ(check, 0) << c.name;
    }
}

TEST(DpFrame, CutsFramesIntoUsbPackets) {
    const struct {
        size_t frame;
        size_t packets;
    } cases[] = {{5, 1}, {254, 1}, {255, 2}, {507, 2}, {508, 3}, {760, 3}, {761, 4}};
    // The first packet carries 254 frame bytes and later ones 253 after their lead byte. Two
    // packets therefore end at 507 and three at 760.
    for (const auto& c : cases) {
        EXPECT_EQ(protocol::dp::usbPacketCount(c.frame), c.packets) << c.frame;
    }

    Bytes frame(255);
    for (size_t i = 0; i < frame.size(); ++i) {
        // The values run from 1 to 255, so none can be mistaken for the zero fill; the one byte in
        // the second packet is 0xFF.
        frame[i] = static_cast<unsigned char>(i + 1);
    }
    Bytes packet;
    protocol::dp::buildUsbPacket(frame, 0, packet);
    EXPECT_EQ(packet, Bytes(frame.begin(), frame.begin() + 254));
    protocol::dp::buildUsbPacket(frame, 1, packet);
    Bytes second(254, 0x00);
    second[0] = 0xBB;
    second[1] = frame[254];
    EXPECT_EQ(packet, second);
}

TEST(DpFrame, AssemblesReplyUnitsSkippingTheirFirstByte) {
    Bytes frame = {1, 2, 3};
    const Bytes unit = {0xFF, 4, 5, 6, 7};
    // The 5 is the size of the complete frame. Three bytes are there, so only 4 and 5 are taken,
    // and 6 and 7 are left as fill.
    protocol::dp::appendUsbUnit(unit, 5, frame);
    EXPECT_EQ(frame, (Bytes{1, 2, 3, 4, 5}));
    protocol::dp::appendUsbUnit(unit, 5, frame);
    EXPECT_EQ(frame.size(), 5u) << "a complete frame takes nothing more";
}

TEST(DpFrame, ChecksReplies) {
    const struct {
        const char* name;
        const char* frame;
        unsigned char start;
        int rc;
    } cases[] = {
        {"good usb", "55 00 00 02 31 32 54", 0x55, util::kOk},
        {"good serial", "AA 86 00 01 07 2A", 0xAA, util::kOk},
        {"wrong start for usb", "AA 00 00 02 31 32 AB", 0x55, util::kBadFrame},
        {"check byte off", "55 00 00 02 31 32 55", 0x55, util::kBadFrame},
        {"length past the end", "55 00 00 03 31 32 55", 0x55, util::kBadFrame},
        {"too short", "55 00 00", 0x55, util::kBadFrame},
    };
    // The bad frames with a wrong start or length carry a correct XOR, so only the fault they are
    // named for can reject them. The good serial frame has status 86: a device error is still a
    // well-formed reply.
    for (const auto& c : cases) {
        const Bytes frame = hexBytes(c.frame);
        protocol::dp::Reply reply;
        EXPECT_EQ(protocol::dp::parseReply(frame.data(), frame.size(), c.start, reply), c.rc)
            << c.name;
    }
}

}  // namespace
}  // namespace test
}  // namespace qk

// Opening with the RP handshake, closing, the transfer-mode switch and the
// chunked configuration transfers.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/ProtocolQKRP.h"
#include "rp/RpTestRig.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

// Time-out 5500 ms, largest frame 1024, configuration 2048 bytes.
const char* const kParameterBlock = "15 7C 04 00 08 00 00 00 00 02 00 00 00 00 00 00";

// Gives access to settings that the reader does not expose itself. The cast result is used without
// a check, so the reader passed in must be running ProtocolQKRP.
protocol::ProtocolQKRP& protocolOf(reader::ReaderRP& reader) {
    return *dynamic_cast<protocol::ProtocolQKRP*>(reader.getImpl()->protocol());
}

TEST(RpOpen, WithoutTransportIsABadParameter) {
    // Built directly from a port name and a speed, without the scripted transport that RpRig
    // supplies. The failed open leaves nothing to close, hence kPortNotOpen.
    reader::ReaderRP reader("COM03", "9600");
    EXPECT_EQ(reader.open(), util::kBadParameter);
    EXPECT_EQ(reader.close(), util::kPortNotOpen);
}

TEST(RpOpen, AdoptsTheParameterBlockAndChecksSequencesFromThenOn) {
    RpRig rig;
    // The rig starts with its transport already open, so it has to be closed first for open to
    // take the full path.
    rig.transport->setOpen(false);
    rig.device.script(ok(kParameterBlock));
    EXPECT_EQ(rig.reader.open(), util::kOk);
    EXPECT_EQ(rig.device.sent, std::vector<Sent>{sent(0x97)});
    EXPECT_EQ(rig.transport->isOpen(), 1);
    // The block's fields are two bytes each, high byte first: 04 00 is 1024, 08 00 is 2048, and 15
    // 7C is 21 * 256 + 124 = 5500.
    EXPECT_EQ(rig.parameters().maxFrame, 1024);
    EXPECT_EQ(rig.parameters().configSize, 2048);
    EXPECT_EQ(rig.transport->timeout(), 5500);
    // Without a successful handshake there is no agreed sequence to compare, so the check is on
    // only from here.
    EXPECT_EQ(protocolOf(rig.reader).sequenceCheck(), 1);
}

TEST(RpOpen, HandshakeOutcomes) {
    const struct {
        const char* name;
        Reply reply;
        int result;
        // Whether the transport is expected to be open afterwards. Where the handshake fails for
        // good, open must also close the port it has just opened.
        bool open;
    } outcomes[] = {
        {"no answer means no reader", silence(), util::kNotConnected, false},
        {"unsupported handshake still opens", status(0x1004), util::kOk, true},
        {"module not responding", status(0x1003), util::kModuleNoResponse, false},
        {"unknown status", status(0x4321), util::kReaderUnknownError, false},
    };
    for (const auto& o : outcomes) {
        SCOPED_TRACE(o.name);
        RpRig rig;
        rig.transport->setOpen(false);
        rig.device.script(o.reply);
        EXPECT_EQ(rig.reader.open(), o.result);
        EXPECT_EQ(rig.transport->isOpen(), o.open ? 1 : 0);
        // Settings other than the time-out stay at the reader's defaults.
        EXPECT_EQ(rig.parameters().maxFrame, 512);
        EXPECT_EQ(rig.parameters().configSize, 1024);
    }
}

TEST(RpOpen, UnsupportedHandshakeKeepsDefaultsForTheConfiguration) {
    RpRig rig;
    rig.transport->setOpen(false);
    rig.device.script(status(0x1004));
    ASSERT_EQ(rig.reader.open(), util::kOk);
    // Drops the handshake from the record so that the indices below count configuration reads
    // alone.
    rig.device.sent.clear();
    // A default frame of 512 less 8 bytes of framing gives chunks of 504. Each scripted reply has
    // to be as long as the chunk it answers.
    rig.device.script({okBytes(Bytes(504)), okBytes(Bytes(504)), okBytes(Bytes(16))});
    Bytes data;
    EXPECT_EQ(rig.reader.readConfig(0, 1024, data), 1024);
    ASSERT_EQ(rig.device.sent.size(), 3u);  // 504 + 504 + 16
    // The payload is offset then length, two bytes each with the high byte first: 01 F8 is 504. In
    // the third command 03 F0 is 1008, the sum of the two chunks before it.
    EXPECT_EQ(rig.device.sent[0], sent(0x05, "00 00 01 F8"));
    EXPECT_EQ(rig.device.sent[2], sent(0x05, "03 F0 00 10"));
    EXPECT_EQ(rig.reader.readConfig(1024, 1, data), util::kAddressOutOfRange);
}

TEST(RpOpen, OlderUsbGenerationIsRefusedBeforeAnythingIsSent) {
    RpRig rig(/*usb=*/true);
    rig.transport->setOpen(false);
    // The transport reports the generation by itself, so open can refuse without exchanging a
    // command, and it closes the port again.
    rig.transport->announce(0x100);
    EXPECT_EQ(rig.reader.open(), util::kProtocolNotSupported);
    EXPECT_TRUE(rig.transport->writes.empty());
    EXPECT_EQ(rig.transport->isOpen(), 0);
}

TEST(RpOpen, UsbKeepsTheTimeoutItWasGiven) {
    RpRig rig(/*usb=*/true);
    rig.transport->setOpen(false);
    rig.transport->setTimeoutValue(1234);
    rig.device.script(status(0x1004));
    EXPECT_EQ(rig.reader.open(), util::kOk);
    EXPECT_EQ(rig.transport->timeout(), 1234);
}

TEST(RpOpen, TransportOpenFailureIsReturned) {
    RpRig rig;
    rig.transport->setOpen(false);
    rig.transport->failOpen(util::kPortInitFailed);
    EXPECT_EQ(rig.reader.open(), util::kPortInitFailed);
    // With the port not open there is nothing to shake hands with, so the transport's own error
    // comes back as it is.
    EXPECT_TRUE(rig.transport->writes.empty());
}

TEST(RpOpen, AgainOnAnAnsweringReaderOnlyConfirms) {
    RpRig rig;
    rig.transport->setOpen(false);
    rig.device.script(ok(kParameterBlock));
    ASSERT_EQ(rig.reader.open(), util::kOk);
    rig.device.sent.clear();
    // A different block now: confirming must not apply it.
    rig.device.script(ok("00 10 00 40 00 40 00 00 00 00 00 00 00 00 00 00"));
    // The second open sends the handshake again as a sign of life. Its reply names a frame of 00
    // 40, or 64, yet maxFrame has to stay 1024, and the transport is not opened a second time.
    EXPECT_EQ(rig.reader.open(), util::kOk);
    EXPECT_EQ(rig.device.sent, std::vector<Sent>{sent(0x97)});
    EXPECT_EQ(rig.parameters().maxFrame, 1024);
    EXPECT_EQ(rig.transport->opens, 1);
}

TEST(RpOpen, AgainOnASilentReaderReopens) {
    RpRig rig;
    // The rig's transport is already open, so the first reply answers the check for a live reader.
    // Silence there leads to a close, a new open and a second handshake, which gets the parameter
    // block.
    rig.device.script({silence(), ok(kParameterBlock)});
    EXPECT_EQ(rig.reader.open(), util::kOk);
    EXPECT_EQ(rig.transport->closes, 1);
    EXPECT_EQ(rig.transport->opens, 1);
    EXPECT_EQ(rig.device.sent.size(), 2u);
}

TEST(RpTransMode, ReturnsThePreviousModeOnAnOpenReader) {
    RpRig rig;
    EXPECT_EQ(rig.reader.setTransMode(1), 0);
    // Setting the mode already in force is no error; it simply returns the same mode.
    EXPECT_EQ(rig.reader.setTransMode(1), 1);
    EXPECT_EQ(rig.reader.setTransMode(0), 1);
    rig.transport->setOpen(false);
    EXPECT_EQ(rig.reader.setTransMode(1), util::kPortNotOpen);
    // The refused call must not leave its requested mode behind, so the 0 set before the port
    // closed still stands.
    EXPECT_EQ(protocolOf(rig.reader).transferMode(), 0);
}

// --- configuration area ----------------------------------------------------

class RpConfig : public ::testing::Test {
  protected:
    Bytes pattern(size_t n) {
        Bytes out(n);
        for (size_t i = 0; i < n; ++i) {
            // The low byte repeats every 256 positions. Since 504 is not a multiple of 256, the
            // second chunk starts with 200 and not with 0, which tells the two apart.
            out[i] = static_cast<unsigned char>(i * 7);
        }
        return out;
    }
    RpRig rig;
};

TEST_F(RpConfig, WriteGoesOutInChunksOfTheLargestFrameLessFraming) {
    const Bytes data = pattern(1000);
    EXPECT_EQ(rig.reader.writeConfig(0, data), util::kOk);
    // 1000 bytes split into 504 and 496. The first four payload bytes are offset and length, and
    // 01 F8 01 F0 says 496 bytes from 504 on.
    ASSERT_EQ(rig.device.sent.size(), 2u);
    EXPECT_EQ(Bytes(rig.device.sent[0].payload.begin(), rig.device.sent[0].payload.begin() + 4),
              hexBytes("00 00 01 F8"));
    EXPECT_EQ(Bytes(rig.device.sent[0].payload.begin() + 4, rig.device.sent[0].payload.end()),
              Bytes(data.begin(), data.begin() + 504));
    EXPECT_EQ(Bytes(rig.device.sent[1].payload.begin(), rig.device.sent[1].payload.begin() + 4),
              hexBytes("01 F8 01 F0"));
    EXPECT_EQ(Bytes(rig.device.sent[1].payload.begin() + 4, rig.device.sent[1].payload.end()),
              Bytes(data.begin() + 504, data.end()));
}

TEST_F(RpConfig, ReadAppendsTheChunksInOrder) {
    rig.setFrameLimits(40);  // chunks of 32
    rig.device.script({okBytes(pattern(32)), okBytes(Bytes(8, 0xEE))});
    Bytes data;
    EXPECT_EQ(rig.reader.readConfig(100, 40, data), 40);
    // The offsets continue from the caller's start: 0x64 is 100, and 0x84 is 100 + 32 = 132 for
    // the remaining 8 bytes.
    EXPECT_EQ(rig.device.sent,
              (std::vector<Sent>{sent(0x05, "00 64 00 20"), sent(0x05, "00 84 00 08")}));
    Bytes expected = pattern(32);
    expected.insert(expected.end(), 8, 0xEE);
    EXPECT_EQ(data, expected);
}

TEST_F(RpConfig, ChunkSizeFollowsTheReportedFrame) {
    // The chunk is the frame less 8, capped at 1024: 1100 - 8 = 1092 becomes 1024, and 9 leaves 1.
    // Frames of 8 and 4 leave nothing to carry data, and the size falls back to 1024 instead of
    // looping on empty chunks.
    const struct {
        int maxFrame;
        size_t firstChunk;
    } frames[] = {{1100, 1024}, {40, 32}, {512, 504}, {9, 1}, {8, 1024}, {4, 1024}};
    for (const auto& f : frames) {
        SCOPED_TRACE(f.maxFrame);
        RpRig local;
        // The area is enlarged to 4096 because 1100 bytes would exceed the default of 1024 and be
        // refused before any chunk went out.
        local.setFrameLimits(f.maxFrame, 4096);
        EXPECT_EQ(local.reader.writeConfig(0, Bytes(1100)), util::kOk);
        ASSERT_FALSE(local.device.sent.empty());
        EXPECT_EQ(local.device.sent[0].payload.size() - 4, f.firstChunk);
    }
}

TEST_F(RpConfig, BoundsAgainstTheConfigurationSize) {
    Bytes data;
    // 1020 + 8 runs past 1024. The next case shows that the start itself must lie inside the area
    // even for a length of 0, and the one after it uses a length that would be -1 as a signed int.
    EXPECT_EQ(rig.reader.readConfig(1020, 8, data), util::kAddressOutOfRange);
    EXPECT_EQ(rig.reader.readConfig(1024, 0, data), util::kAddressOutOfRange);
    EXPECT_EQ(rig.reader.readConfig(0, 0xFFFFFFFFu, data), util::kAddressOutOfRange);
    EXPECT_EQ(rig.reader.writeConfig(1020, Bytes(5)), util::kAddressOutOfRange);
    EXPECT_TRUE(rig.device.sent.empty());
    rig.device.script(okBytes(Bytes(8)));
    EXPECT_EQ(rig.reader.readConfig(1016, 8, data), 8);
    EXPECT_EQ(rig.reader.writeConfig(1016, Bytes(8)), util::kOk);
}

TEST_F(RpConfig, ZeroLengthReadSendsNothingAndCountsWhatIsThere) {
    Bytes data{1, 2, 3};
    // The return value is the size of the caller's vector, so the 3 bytes already in it are
    // counted although nothing was read.
    EXPECT_EQ(rig.reader.readConfig(0, 0, data), 3);
    EXPECT_EQ(rig.reader.writeConfig(0, Bytes()), util::kOk);
    EXPECT_TRUE(rig.device.sent.empty());
}

TEST_F(RpConfig, AFailedLaterChunkReportsWhatWasTransferred) {
    rig.device.script({okBytes(Bytes(504, 1)), status(0x8003)});
    Bytes data;
    // Once some data has moved, the result is the number of bytes transferred and not the error.
    // Callers have to compare it with the length they asked for to notice a short transfer.
    EXPECT_EQ(rig.reader.readConfig(0, 1000, data), 504);
    EXPECT_EQ(data.size(), 504u);

    rig.device.script({ok(), status(0x8003)});
    EXPECT_EQ(rig.reader.writeConfig(0, Bytes(1000)), 504);

    rig.device.script(status(0x8003));
    // When the very first chunk fails there is no count to report, so the reader's status is
    // returned as its mapped code.
    EXPECT_EQ(rig.reader.writeConfig(0, Bytes(10)), util::kConfigWriteFailed);
    Bytes none;
    rig.device.script(status(0x8002));
    // The range is valid by the host's own check, so this code comes from the reader's status
    // 0x8002.
    EXPECT_EQ(rig.reader.readConfig(0, 10, none), util::kAddressOutOfRange);
    EXPECT_TRUE(none.empty());
}

}  // namespace
}  // namespace test
}  // namespace qk

// ReaderDP lifecycle, device commands, status queries and the operations the
// DP generation does not offer, over a scripted transport.

#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "dp/DpRig.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

// --- request frames -------------------------------------------------------

struct FrameCase {
    // Also becomes the suffix of the generated test's name, so each row needs a unique one made of
    // letters, digits or underscores.
    const char* name;
    // Takes the reader as an argument because the rows are built before any rig exists; each test
    // passes in its own.
    std::function<int(reader::ReaderDP&)> call;
    const char* frame;  // the whole request frame as written
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FrameCase; without it a failure message would show the row as raw bytes.
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << c.name;
}

class DpDeviceFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(DpDeviceFrames, SendsTheFrameOfTheCommand) {
    DpRig rig;
    // Queued before the call, since a command writes its request and reads the reply within the
    // one call.
    rig.answer(0x00);
    EXPECT_EQ(GetParam().call(rig.reader), util::kOk);
    // The frame has to go out in a single write; ASSERT ends the test here rather than let the
    // next line index an empty list.
    ASSERT_EQ(rig.transport->writes.size(), 1u);
    // Comparing the raw write covers the framing too: AA, the command code, a two-byte length with
    // the high byte first, the data, then the XOR of everything before it. For Status, AA ^ B9 ^
    // 00 ^ 05 ^ 80 gives 96, and the length 00 05 counts just the data bytes 80 00 00 00 00.
    EXPECT_EQ(rig.transport->writes[0], hexBytes(GetParam().frame));
}

// Sixteen characters, the length swrSnr accepts. The WriteSerial frame therefore has the length
// field 00 15, which is 21: five leading data bytes plus these 16.
const std::string kSerial16 = "0123456789ABCDEF";

// The generator at the end names each test after its row, so a failure reads
// Table/DpDeviceFrames.SendsTheFrameOfTheCommand/Beep instead of ending in an index.
INSTANTIATE_TEST_SUITE_P(
    Table, DpDeviceFrames,
    ::testing::Values(
        FrameCase{"Status",
                  [](reader::ReaderDP& r) {
                      short s = 0;
                      return r.getStatus(&s);
                  },
                  "AA B9 00 05 80 00 00 00 00 96"},
        FrameCase{"HardwareVer",
                  [](reader::ReaderDP& r) {
                      std::string v;
                      return r.getHardwareVer(v);
                  },
                  "AA B0 00 07 80 00 00 00 00 00 12 8F"},
        FrameCase{"SerialNumber",
                  [](reader::ReaderDP& r) {
                      std::string s;
                      return r.getSerialNumber(s);
                  },
                  "AA B7 00 07 80 00 00 01 90 00 10 1B"},
        FrameCase{"TurnOn", [](reader::ReaderDP& r) { return r.turnOn(); },
                  "AA B2 00 05 80 00 00 00 00 9D"},
        FrameCase{"TurnOff", [](reader::ReaderDP& r) { return r.turnOff(); },
                  "AA B3 00 05 80 00 00 00 00 9C"},
        // Only the third beep argument reaches the reader, as dvBeep's byte.
        FrameCase{"Beep", [](reader::ReaderDP& r) { return r.beep(1, 1, 5); },
                  "AA B4 00 07 80 00 00 00 00 00 05 9C"},
        FrameCase{"DvBeep", [](reader::ReaderDP& r) { return r.dvBeep(0x7705); },
                  "AA B4 00 07 80 00 00 00 00 00 05 9C"},
        FrameCase{"WriteSerial", [](reader::ReaderDP& r) { return r.swrSnr(kSerial16); },
                  "AA B6 00 15 80 00 00 01 90 30 31 32 33 34 35 36 37 38 39 41 42 43 44 45 46 "
                  "1E"}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return info.param.name; });

// --- outputs ---------------------------------------------------------------

TEST(DpDevice, VersionAndSerialAreTheReplyBytesUnchanged) {
    DpRig rig;
    rig.answer(0x00, Bytes{'D', 'P', ' ', 0x00, 0xFE});
    // Not empty at the start, to show that the reply replaces the old text and is not appended to
    // it.
    std::string version = "old";
    EXPECT_EQ(rig.reader.getHardwareVer(version), util::kOk);
    // The explicit length is needed: built from the literal alone, the expected string would stop
    // at the zero byte and hold 3 characters instead of 5.
    EXPECT_EQ(version, std::string("DP \0\xFE", 5));

    // An unmapped device status still delivers the data with the status.
    rig.answer(0x01, Bytes{'S', 'N'});
    std::string serial;
    EXPECT_EQ(rig.reader.getSerialNumber(serial), 1);
    EXPECT_EQ(serial, "SN");

    // A mapped status is a failure and leaves the output alone.
    rig.answer(0x86, Bytes{'X'});
    // A mapped status comes back negated: 0x86 is 134, hence -134. The text still expected below
    // is the one from the previous call.
    EXPECT_EQ(rig.reader.getSerialNumber(serial), -134);
    EXPECT_EQ(serial, "SN");
}

// Lengths just below and just above 16, and the empty string, all fail the same check, which has
// to run before anything is written.
TEST(DpDevice, SerialNumberOfAnyOtherLengthIsRefusedUnsent) {
    DpRig rig;
    EXPECT_EQ(rig.reader.swrSnr(std::string(15, '1')), util::kBadLength);
    EXPECT_EQ(rig.reader.swrSnr(std::string(17, '1')), util::kBadLength);
    EXPECT_EQ(rig.reader.swrSnr(""), util::kBadLength);
    EXPECT_TRUE(rig.transport->writes.empty());
}

struct StatusCase {
    unsigned char status;
    Bytes data;
    int result;
    // The test sets the word to -1 before each call. A status byte gives 0 to 255, so -1
    // afterwards can only mean that the word was left alone.
    short word;  // -1: not written
};

// getStatus treats 0x86 and 0x89 as success, while getSerialNumber turns 0x86 into -134. Of the
// other statuses, 0x01 is returned as it is and 0x80 as -128; neither writes the word, although a
// data byte came with it.
TEST(DpDevice, StatusWordFromStatusQuery) {
    const StatusCase cases[] = {
        {0x00, {0x11}, util::kOk, 0x11},
        {0x00, {}, util::kOk, 0},               // no data: no card, nothing powered
        {0x86, {0x21, 0x00}, util::kOk, 0x21},  // these two statuses still carry the byte
        {0x89, {}, util::kOk, 0},
        {0x01, {0x33}, 1, -1},  // an unmapped status is passed on
        {0x80, {0x33}, -128, -1},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        // A fresh rig for each row, so that no reply or write is carried over from the row before.
        DpRig rig;
        rig.answer(c.status, c.data);
        short word = -1;
        EXPECT_EQ(rig.reader.getStatus(&word), c.result);
        EXPECT_EQ(word, c.word);
    }
}

TEST(DpDevice, StatusQueryFailuresAreReturned) {
    DpRig rig;  // nothing answers
    short word = 7;
    // With no reply queued the read times out. The query passes that error on and keeps the
    // caller's 7.
    EXPECT_EQ(rig.reader.getStatus(&word), util::kTimeout);
    EXPECT_EQ(word, 7);
    // A null output pointer is reported as a bad parameter instead of being written through.
    EXPECT_EQ(rig.reader.getStatus(nullptr), util::kBadParameter);
}

struct CardStatusCase {
    unsigned char slot;
    unsigned char bits;
    // 2 when both of the slot's bits are set, 1 when only the low one is, otherwise 0. Slot 0 uses
    // 0x01 and 0x10, the other slots 0x02 and 0x20.
    int state;
};

TEST(DpDevice, CardStatusPerSlotFromStatusBits) {
    // The pair {0, 0x10} gives 0, not 1: the high bit counts only together with the low one. The
    // rows {0, 0x22} and {1, 0x11} set just the bits of the other group, so they catch a mix-up of
    // the two masks.
    const CardStatusCase cases[] = {
        {0, 0x11, 2}, {0, 0x01, 1}, {0, 0x10, 0}, {0, 0x22, 0}, {1, 0x22, 2},
        {1, 0x02, 1}, {1, 0x11, 0}, {3, 0x33, 2},  // every other slot reads the second bits
    };
    for (const CardStatusCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.slot) + "/" + ::testing::PrintToString(c.bits));
        DpRig rig;
        rig.answer(0x00, Bytes{c.bits});
        // Starts at -1 so that the rows expecting 0 prove that the state was really written.
        int state = -1;
        EXPECT_EQ(rig.reader.getCardStatus(c.slot, state), util::kOk);
        EXPECT_EQ(state, c.state);
    }
}

TEST(DpDevice, CardStatusWithUnmappedStatusReportsNoCardAndTheStatus) {
    DpRig rig;
    // With status 0x00 this byte would mean state 2 for slot 0. The unmapped status overrides it:
    // the state becomes 0 and the call returns 5.
    rig.answer(0x05, Bytes{0x11});
    int state = -1;
    EXPECT_EQ(rig.reader.getCardStatus(0, state), 5);
    EXPECT_EQ(state, 0);

    rig.answer(0xA0);
    // Set back to -1 because the first half left 0 behind. A mapped status must not touch the
    // output, unlike the unmapped one above; 0xA0 is 160, hence -160.
    state = -1;
    EXPECT_EQ(rig.reader.getCardStatus(0, state), -160);
    EXPECT_EQ(state, -1);
}

// --- open and close --------------------------------------------------------

TEST(DpOpen, AnsweringReaderOpensWithTheLongTimeout) {
    DpRig rig;
    // The rig starts with an open transport, so it is closed here to make open() take the path of
    // a line just opened.
    rig.transport->setOpen(false);
    // Any value other than 5500 would do; it shows that open() itself sets the long timeout.
    rig.transport->setTimeoutValue(35);
    // Any version text is accepted; it is asked twice on a line just opened,
    // so that another program's leftover cannot pass for it.
    rig.answer(0x00, Bytes{'X'});
    // The second version query needs its own reply, and codes() below confirms that both requests
    // were B0.
    rig.answer(0x00, Bytes{'X'});
    EXPECT_EQ(rig.reader.open(), util::kOk);
    EXPECT_EQ(rig.transport->isOpen(), 1);
    EXPECT_EQ(rig.transport->timeout(), 5500);
    EXPECT_EQ(rig.codes(), (std::vector<unsigned char>{0xB0, 0xB0}));
}

// Silence after opening is reported as kNotConnected, not as the kTimeout a plain command returns,
// and open() closes the transport it has just opened.
TEST(DpOpen, SilentReaderIsNotConnectedAndLeftClosed) {
    DpRig rig;
    rig.transport->setOpen(false);
    EXPECT_EQ(rig.reader.open(), util::kNotConnected);
    EXPECT_EQ(rig.transport->isOpen(), 0);
}

// Here the device did answer, only with a failure status. open() returns the mapped -134 and does
// not close the transport, so a failed open() does not by itself mean that the port is closed.
TEST(DpOpen, OtherIdentificationFailureLeavesTheTransportOpen) {
    DpRig rig;
    rig.transport->setOpen(false);
    rig.answer(0x86);
    rig.answer(0x86);
    EXPECT_EQ(rig.reader.open(), -134);
    EXPECT_EQ(rig.transport->isOpen(), 1);
}

TEST(DpOpen, UsbDeviceOfTheOtherGenerationIsRefusedUnasked) {
    DpRig rig(/*usb=*/true);
    rig.transport->setOpen(false);
    // Over USB the device tells its generation by itself, so open() can refuse it before sending
    // any request. The transport must end up closed as well.
    rig.transport->announce(protocol::kGenerationRp);
    EXPECT_EQ(rig.reader.open(), util::kProtocolNotSupported);
    EXPECT_TRUE(rig.transport->writes.empty());
    EXPECT_EQ(rig.transport->isOpen(), 0);
}

// A serial line announces nothing, so only the device's answer tells.
TEST(DpOpen, SerialLineSkipsTheGenerationTest) {
    DpRig rig;
    rig.transport->setOpen(false);
    // Guards the premise of the test: if the rig announced a generation, the success below would
    // say nothing about a serial line.
    ASSERT_FALSE(rig.transport->announcedIdentity().announced);
    rig.answer(0x00);
    rig.answer(0x00);
    EXPECT_EQ(rig.reader.open(), util::kOk);
}

// On a transport that is already open a single version query is enough. The one queued reply is
// used up, and the transport is not opened again.
TEST(DpOpen, OpenReaderThatAnswersSendsOneFrame) {
    DpRig rig;
    rig.answer(0x00);
    EXPECT_EQ(rig.reader.open(), util::kOk);
    EXPECT_EQ(rig.transport->writes.size(), 1u);
    EXPECT_EQ(rig.transport->opens, 0);
}

TEST(DpOpen, OpenReaderThatNoLongerAnswersIsReopened) {
    DpRig rig;
    // The first read fails, which makes open() close the transport, open it again and then ask
    // twice as on any line just opened. Hence three replies are queued: one lost with the failed
    // read and two for the new queries.
    rig.transport->failRead(0, util::kPortError);
    rig.answer(0x00);  // comes after its read failed: dropped at the reopen
    rig.answer(0x00);
    rig.answer(0x00);
    EXPECT_EQ(rig.reader.open(), util::kOk);
    EXPECT_EQ(rig.transport->closes, 1);
    EXPECT_EQ(rig.transport->opens, 1);
}

TEST(DpOpen, TransportOpenFailureIsReturned) {
    DpRig rig;
    rig.transport->setOpen(false);
    // The transport's own error has to come through unchanged rather than as kNotConnected, and no
    // version query may follow it.
    rig.transport->failOpen(util::kPortInitFailed);
    EXPECT_EQ(rig.reader.open(), util::kPortInitFailed);
    EXPECT_TRUE(rig.transport->writes.empty());
}

TEST(DpOpen, RejectedPortText) {
    // The constructor cannot return an error for the baud text 9601, so the rejection shows up in
    // the later calls: open() reports a bad parameter, while close() and isOpen() report that
    // there is no open port. Note that isOpen() gives an error code here, not 0.
    reader::ReaderDP reader("COM3", "9601");
    EXPECT_EQ(reader.open(), util::kBadParameter);
    EXPECT_EQ(reader.close(), util::kPortNotOpen);
    EXPECT_EQ(reader.isOpen(), util::kPortNotOpen);
}

TEST(DpOpen, CloseReturnsTheTransportResult) {
    DpRig rig;
    EXPECT_EQ(rig.reader.close(), util::kOk);
    EXPECT_EQ(rig.transport->isOpen(), 0);
    // The transport is already closed at this point. The second close() must still reach it, or
    // the scripted failure would not come back.
    rig.transport->failClose(util::kPortCloseFailed);
    EXPECT_EQ(rig.reader.close(), util::kPortCloseFailed);
}

TEST(DpConstruction, ReaderGetsTheFixedParameterBlock) {
    reader::ReaderDP reader("COM3", "9600");
    protocol::Transport* const transport = reader.getImpl()->transport();
    // The lines below dereference the pointer; with rejected port text there might be nothing to
    // look at.
    ASSERT_NE(transport, nullptr);
    EXPECT_EQ(transport->timeout(), 5500);
    EXPECT_EQ(reader.getImpl()->deviceParameters().maxFrame, 1024);
    EXPECT_EQ(reader.getImpl()->deviceParameters().configSize, 2048);
    EXPECT_EQ(reader.getImpl()->protocol()->generation().tag, 0x100);
    // AA, the code, two length bytes and the check byte make 5. The Status frame above, for
    // instance, is 10 bytes long for 5 bytes of data.
    EXPECT_EQ(reader.getImpl()->protocol()->frameOverhead(), 5);
}

// --- not offered -------------------------------------------------------------

TEST(DpUnsupported, EveryOperationAnswersNotSupportedOpenOrClosed) {
    using Op = std::function<int(reader::ReaderDP&)>;
    // The operations capture these variables by reference and share them, so a write by one of
    // them would still be visible after the loop. The two types also pick between the overloads
    // taking bytes and text.
    Bytes bytes = {0x01};
    std::string text = "01";
    unsigned short atqa = 0;
    unsigned char sak = 0;
    unsigned int value = 0;
    reader::MagCard card;
    const Op ops[] = {
        [&](reader::ReaderDP& r) { return r.controlRfid(1); },
        [&](reader::ReaderDP& r) { return r.controlBackLight(1); },
        [&](reader::ReaderDP& r) { return r.getRemark(text); },
        [&](reader::ReaderDP& r) { return r.setBaud(9600); },
        [&](reader::ReaderDP& r) { return r.downLoadMasterKey(0, bytes); },
        [&](reader::ReaderDP& r) { return r.downLoadMasterKey(0, text); },
        [&](reader::ReaderDP& r) { return r.downLoadWorkkey(0, 0, bytes); },
        [&](reader::ReaderDP& r) { return r.downLoadWorkkey(0, 0, text); },
        [&](reader::ReaderDP& r) { return r.activeKey(0, 0); },
        [&](reader::ReaderDP& r) { return r.enterPassGet(0, 0, 0); },
        [&](reader::ReaderDP& r) { return r.passGet(text); },
        [&](reader::ReaderDP& r) { return r.quitPassGet(); },
        [&](reader::ReaderDP& r) { return r.led(0, 0, 0, 0); },
        [&](reader::ReaderDP& r) { return r.readConfig(0, 1, bytes); },
        [&](reader::ReaderDP& r) { return r.writeConfig(0, bytes); },
        [&](reader::ReaderDP& r) { return r.setTransMode(1); },
        [&](reader::ReaderDP& r) { return r.readMagCard(1, card); },
        [&](reader::ReaderDP& r) { return r.smartCardResetExt(0, text); },
        [&](reader::ReaderDP& r) { return r.smartCardResetExt(0, bytes); },
        [&](reader::ReaderDP& r) { return r.requestTypeB(0, 0, 0, bytes); },
        [&](reader::ReaderDP& r) { return r.getTypeBAttrib(bytes, bytes); },
        [&](reader::ReaderDP& r) { return r.haltTypeB(); },
        [&](reader::ReaderDP& r) { return r.openCard(0, bytes, atqa, sak); },
        [&](reader::ReaderDP& r) { return r.openCard(0, bytes); },
        [&](reader::ReaderDP& r) { return r.halt(); },
        [&](reader::ReaderDP& r) { return r.request(0, atqa); },
        [&](reader::ReaderDP& r) { return r.anticoll(bytes); },
        [&](reader::ReaderDP& r) { return r.select(bytes, sak); },
        [&](reader::ReaderDP& r) { return r.rats(bytes); },
        [&](reader::ReaderDP& r) { return r.mifareAuth(0, 1, text); },
        [&](reader::ReaderDP& r) { return r.mifareAuth(0, 1, bytes); },
        [&](reader::ReaderDP& r) { return r.mifareRead(4, bytes); },
        [&](reader::ReaderDP& r) { return r.mifareWrite(4, bytes); },
        [&](reader::ReaderDP& r) { return r.mifareInitVal(4, 1); },
        [&](reader::ReaderDP& r) { return r.mifareReadVal(4, value); },
        [&](reader::ReaderDP& r) { return r.mifareIncrement(4, 1); },
        [&](reader::ReaderDP& r) { return r.mifareDecrement(4, 1); },
        [&](reader::ReaderDP& r) { return r.mifareRestore(4); },
        [&](reader::ReaderDP& r) { return r.mifareTransfer(4); },
        [&](reader::ReaderDP& r) { return r.mifareLoadKey(0, 1, text); },
        [&](reader::ReaderDP& r) { return r.mifareLoadKey(0, 1, bytes); },
        [&](reader::ReaderDP& r) { return r.mifareAuthLoad(0, 1); },
        [&](reader::ReaderDP& r) { return r.selectMemoryCard(1); },
    };
    // The answer must not depend on the port: a closed one gives kNotSupported too, not a port
    // error.
    for (const bool open : {true, false}) {
        DpRig rig;
        rig.transport->setOpen(open);
        for (size_t i = 0; i < sizeof ops / sizeof ops[0]; ++i) {
            // Lambdas have no names, so a failure is identified by its position in ops, counted
            // from 0.
            SCOPED_TRACE(i);
            EXPECT_EQ(ops[i](rig.reader), util::kNotSupported);
        }
        // Checked once after all operations: none of them sent a frame, even with the port open,
        // and the shared buffers still hold their first values.
        EXPECT_TRUE(rig.transport->writes.empty());
        EXPECT_EQ(bytes, Bytes{0x01});
        EXPECT_EQ(text, "01");
    }
    // Also on a reader whose port text was rejected.
    reader::ReaderDP bare("COM3", "9601");
    for (const Op& op : ops) {
        // On this reader open() would return kBadParameter, yet an operation that is not offered
        // still answers kNotSupported.
        EXPECT_EQ(op(bare), util::kNotSupported);
    }
}

}  // namespace
}  // namespace test
}  // namespace qk

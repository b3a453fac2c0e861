// ReaderDP end to end against the emulator's DP firmware, over a
// pseudo-terminal COM port and over a virtual USB HID device: opening, long
// frames in USB units, T=1 exchanges with the send-sequence bit and its
// recovery when another program moved the card on, memory cards, both kinds
// of PIN entry and text on the LCD.

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <qkemu/Emulator.h>
#include <qkreader/ReaderDP.h>

#include "core/ReaderImpl.h"
#include "device/FontData.h"
#include "protocol/Transport.h"
#include "support/TestEnv.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

using Bytes = std::vector<unsigned char>;
using qkemu::Emulator;
using qkemu::Generation;

constexpr int kComPort = 7;

// A DP emulator with the demo cards, reached over one link; the reader is
// closed before the emulator and the bus go away.
class DpLink : public ::testing::TestWithParam<bool> {
  protected:
    bool usb() const { return GetParam(); }

    void SetUp() override {
        ASSERT_FALSE(ports_.path().empty());
        bus_ = std::make_unique<qkemu::VirtualHidBus>();
        emulator_ = std::make_unique<Emulator>(Generation::kDP);
        qkemu::loadDemoCards(emulator_->state());
        if (usb()) {
            emulator_->attachUsb(*bus_);
            reader_ = std::make_unique<reader::ReaderDP>("USB1", "");
        } else {
            ASSERT_TRUE(emulator_->servePty(ports_.path(), kComPort));
            reader_ =
                std::make_unique<reader::ReaderDP>("COM" + std::to_string(kComPort), "115200");
        }
        ASSERT_EQ(reader_->open(), util::kOk);
    }
    void TearDown() override {
        reader_.reset();
        emulator_.reset();
        bus_.reset();
    }

    qkemu::ReaderState& state() { return emulator_->state(); }
    reader::ReaderDP& reader() { return *reader_; }
    void keys(const std::string& pressed) {
        std::lock_guard<std::recursive_mutex> hold(state().mutex);
        state().keys.clear();
        for (const char key : pressed) {
            state().keys.push_back(qkemu::KeyPress{key, 20});
        }
    }

    test::PortDir ports_;
    std::unique_ptr<qkemu::VirtualHidBus> bus_;
    std::unique_ptr<Emulator> emulator_;
    std::unique_ptr<reader::ReaderDP> reader_;
};

INSTANTIATE_TEST_SUITE_P(Links, DpLink, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Usb" : "Serial";
                         });

TEST_P(DpLink, OpensAndIdentifies) {
    std::string version;
    EXPECT_EQ(reader().getHardwareVer(version), util::kOk);
    EXPECT_EQ(version, state().dpVersion);
    std::string serial;
    EXPECT_EQ(reader().getSerialNumber(serial), util::kOk);
    EXPECT_EQ(serial, state().serialNumber);
    // Opening an open reader that answers keeps it as it is.
    EXPECT_EQ(reader().open(), util::kOk);
    EXPECT_EQ(reader().isOpen(), 1);
    EXPECT_EQ(reader().close(), util::kOk);
    EXPECT_EQ(reader().isOpen(), 0);
    EXPECT_EQ(reader().getHardwareVer(version), util::kPortNotOpen);
    EXPECT_EQ(reader().open(), util::kOk);
}

TEST_P(DpLink, SerialNumberWriteAndCardStatus) {
    EXPECT_EQ(reader().swrSnr("DPSERIAL00000042"), util::kOk);
    std::string serial;
    EXPECT_EQ(reader().getSerialNumber(serial), util::kOk);
    EXPECT_EQ(serial, "DPSERIAL00000042");

    Bytes atr;
    ASSERT_EQ(reader().smartCardReset(0, atr), util::kOk);
    EXPECT_EQ(atr, qkemu::kDemoCpuAtr);
    int status = -1;
    EXPECT_EQ(reader().getCardStatus(0, status), util::kOk);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(reader().beep(0, 0, 3), util::kOk);
}

TEST_P(DpLink, LongFramesBothWays) {
    // 700 bytes each way: three USB units per frame.
    Bytes data(700);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<unsigned char>(i * 7 + 1);
    }
    ASSERT_EQ(reader().write24CXX(0x0100, data, 6), util::kOk);
    Bytes back;
    ASSERT_EQ(reader().read24CXX(0x0100, 700, back, 6), util::kOk);
    EXPECT_EQ(back, data);
}

TEST_P(DpLink, ApduExchangesKeepTheBlockSequence) {
    Bytes atr;
    ASSERT_EQ(reader().smartCardReset(1, atr), util::kOk);
    const Bytes select = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, qkemu::kDemoFileId};
    Bytes response;
    // Several in a row: each needs the alternating send-sequence bit the
    // reader expects, or it answers with a block error.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(reader().smartCardCommand(1, select, response), util::kOk);
        ASSERT_GE(response.size(), 2u);
        const unsigned char sw1 = response[response.size() - 2];
        EXPECT_TRUE(sw1 == 0x90 || sw1 == 0x61) << static_cast<int>(sw1);
    }
    std::string hex;
    EXPECT_EQ(reader().smartCardCommand(1, std::string("00B0000004"), hex), 12);
    Bytes expected(qkemu::kDemoFileContent.begin(), qkemu::kDemoFileContent.begin() + 4);
    std::string expectedHex;
    reader::Reader::binToHex(expected, expectedHex);
    EXPECT_EQ(hex, expectedHex + "9000");
    EXPECT_EQ(reader().smartCardPowerDown(1), util::kOk);
}

TEST_P(DpLink, ASpoiledReplyLeavesNothingForTheNextCalls) {
    struct Row {
        const char* name;
        qkemu::Faults faults;
        int spoiledCalls;
        int rc;
    };
    std::vector<Row> rows;
    rows.push_back({"garbage before", {}, 1, util::kBadFrame});
    rows.back().faults.garbageBefore = {0x12, 0x34};
    rows.push_back({"bad start", {}, 1, util::kBadFrame});
    rows.back().faults.badStart = true;
    rows.push_back({"bad check, five in a row", {}, 5, util::kBadFrame});
    rows.back().faults.badCheck = true;
    rows.push_back({"garbage and a bad check", {}, 2, util::kBadFrame});
    rows.back().faults.garbageBefore = {0x55, 0x00, 0x00};
    rows.back().faults.badCheck = true;
    // The rest of the reply is still on its way when the call gives up.
    rows.push_back({"garbage before a reply in pieces", {}, 1, util::kBadFrame});
    rows.back().faults.garbageBefore = {0x12, 0x34};
    rows.back().faults.splitEvery = 4;
    rows.back().faults.splitGapMs = 8;
    if (usb()) {
        // Over a serial line the transport never shortens its wait below
        // the one the reader was opened with, so only USB gives up quickly.
        reader().getImpl()->transport()->setTimeout(60);
        rows.push_back({"a reply after the time-out", {}, 1, util::kPortError});
        rows.back().faults.delayMs = 250;
    }
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        row.faults.remaining = row.spoiledCalls;
        {
            std::lock_guard<std::recursive_mutex> hold(state().mutex);
            state().faults = row.faults;
        }
        std::string version;
        for (int i = 0; i < row.spoiledCalls; ++i) {
            EXPECT_EQ(reader().getHardwareVer(version), row.rc);
        }
        if (row.faults.delayMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2 * row.faults.delayMs));
        }
        // Each next call gets its own answer, not what was left of another.
        version.clear();
        EXPECT_EQ(reader().getHardwareVer(version), util::kOk);
        EXPECT_EQ(version, state().dpVersion);
        Bytes atr;
        EXPECT_EQ(reader().smartCardReset(0, atr), util::kOk);
        EXPECT_EQ(atr, qkemu::kDemoCpuAtr);
        std::string serial;
        EXPECT_EQ(reader().getSerialNumber(serial), util::kOk);
        EXPECT_EQ(serial, state().serialNumber);
    }
}

// GET CHALLENGE, which both demo cards answer with 8 bytes and 90 00.
const Bytes kGetChallenge = {0x00, 0x84, 0x00, 0x00, 0x08};

::testing::AssertionResult challengeAnswered(reader::Reader& reader, int slot) {
    Bytes response;
    const int rc = reader.smartCardCommand(slot, kGetChallenge, response);
    if (rc != util::kOk || response.size() != 10 || response[8] != 0x90 || response[9] != 0x00) {
        return ::testing::AssertionFailure() << "slot " << slot << ": " << rc;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult reset(reader::Reader& reader, int slot) {
    Bytes atr;
    const int rc = reader.smartCardReset(slot, atr);
    const Bytes& expected = slot <= 1 ? qkemu::kDemoCpuAtr : qkemu::kDemoSamAtr;
    if (rc != util::kOk || atr != expected) {
        return ::testing::AssertionFailure() << "reset of slot " << slot << ": " << rc;
    }
    return ::testing::AssertionSuccess();
}

TEST_P(DpLink, EachCardNumbersItsBlocksFromItsOwnReset) {
    // An odd number of blocks, then a reset: the next block is numbered 0.
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(reset(reader(), 1));
        EXPECT_TRUE(challengeAnswered(reader(), 1));
    }
    // Two cards interleaved, each with its own numbering.
    EXPECT_TRUE(reset(reader(), 2));
    for (const int slot : {2, 1, 2, 2, 1, 1, 2}) {
        EXPECT_TRUE(challengeAnswered(reader(), slot));
    }
    // A reply that comes late or in pieces is still an answer taken whole.
    for (const bool split : {false, true}) {
        {
            std::lock_guard<std::recursive_mutex> hold(state().mutex);
            state().faults = {};
            state().faults.remaining = 1;
            state().faults.delayMs = split ? 0 : 30;
            state().faults.splitEvery = split ? 3 : 0;
            state().faults.splitGapMs = split ? 2 : 0;
        }
        EXPECT_TRUE(challengeAnswered(reader(), 1)) << split;
        EXPECT_TRUE(challengeAnswered(reader(), 1)) << split;
    }
    // Another reader object and a reopened one start after an odd count
    // left by the one before; their reset is all they need.
    EXPECT_TRUE(challengeAnswered(reader(), 1));
    ASSERT_EQ(reader().close(), util::kOk);
    {
        reader::ReaderDP second(usb() ? "USB1" : "COM" + std::to_string(kComPort),
                                usb() ? "" : "115200");
        ASSERT_EQ(second.open(), util::kOk);
        EXPECT_TRUE(reset(second, 1));
        EXPECT_TRUE(challengeAnswered(second, 1));
        ASSERT_EQ(second.close(), util::kOk);
    }
    ASSERT_EQ(reader().open(), util::kOk);
    EXPECT_TRUE(reset(reader(), 1));
    EXPECT_TRUE(challengeAnswered(reader(), 1));
    EXPECT_TRUE(challengeAnswered(reader(), 1));
}

// How many commands the card in reader slot `slot` has carried out.
size_t commandsRun(qkemu::ReaderState& state, size_t slot) {
    std::lock_guard<std::recursive_mutex> hold(state.mutex);
    return state.contactSlots[slot]->commandsRun();
}

TEST_P(DpLink, ProgramsTakingTurnsNeedNoResetOnEitherCard) {
    const std::string port = usb() ? "USB1" : "COM" + std::to_string(kComPort);
    const std::string parameter = usb() ? "" : "115200";
    // Each program opens a fresh reader object, which numbers every card's
    // blocks from 0 while the card goes on from where the last one left it.
    // Some reset a card first, most do not (a SAM loses its session).
    const struct {
        bool resetUser;
        bool resetSam;
        int apdus;  // to each card
    } programs[] = {
        {false, false, 1}, {false, false, 2}, {true, false, 1},
        {false, true, 3},  {true, true, 2},   {false, false, 1},
    };
    for (const bool byStatus : {false, true}) {
        SCOPED_TRACE(byStatus ? "the reader reports the refusal" : "the card's R-block");
        {
            std::lock_guard<std::recursive_mutex> hold(state().mutex);
            state().dpBlockErrorByStatus = byStatus;
        }
        ASSERT_TRUE(reset(reader(), 1));
        ASSERT_TRUE(reset(reader(), 2));
        EXPECT_TRUE(challengeAnswered(reader(), 1));
        EXPECT_TRUE(challengeAnswered(reader(), 2));
        ASSERT_EQ(reader().close(), util::kOk);
        for (const auto& program : programs) {
            reader::ReaderDP other(port, parameter);
            ASSERT_EQ(other.open(), util::kOk);
            if (program.resetUser) {
                EXPECT_TRUE(reset(other, 1));
            }
            if (program.resetSam) {
                EXPECT_TRUE(reset(other, 2));
            }
            const size_t user = commandsRun(state(), 0);
            const size_t sam = commandsRun(state(), 1);
            for (int i = 0; i < program.apdus; ++i) {
                EXPECT_TRUE(challengeAnswered(other, 2));
                EXPECT_TRUE(challengeAnswered(other, 1));
            }
            // A block the card refused was not carried out, and went once more.
            EXPECT_EQ(commandsRun(state(), 0), user + program.apdus);
            EXPECT_EQ(commandsRun(state(), 1), sam + program.apdus);
            ASSERT_EQ(other.close(), util::kOk);
        }
        // The first program comes back with the numbering it had.
        ASSERT_EQ(reader().open(), util::kOk);
        const size_t sam = commandsRun(state(), 1);
        EXPECT_TRUE(challengeAnswered(reader(), 2));
        EXPECT_TRUE(challengeAnswered(reader(), 2));
        EXPECT_EQ(commandsRun(state(), 1), sam + 2);
    }
}

// A serial line never waits less than the 5.5 s it was opened with, so a
// reply that arrives after the host gave up is staged over USB only.
class DpUsbLink : public DpLink {};
INSTANTIATE_TEST_SUITE_P(Links, DpUsbLink, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return "Usb"; });

TEST_P(DpUsbLink, AfterALostReplyTheNextApduPutsTheNumberingRight) {
    reader().getImpl()->transport()->setTimeout(60);
    ASSERT_TRUE(reset(reader(), 1));
    const qkemu::CpuCard& card = *state().contactSlots[0];
    const size_t before = card.commandsRun();
    {
        std::lock_guard<std::recursive_mutex> hold(state().mutex);
        state().faults.remaining = 1;
        state().faults.delayMs = 200;
    }
    // The card answered, but after the host stopped waiting: it has moved
    // on to the next number and the host has not. The next block is
    // refused, both sides resynchronise, and it runs once.
    Bytes response;
    EXPECT_EQ(reader().smartCardCommand(1, kGetChallenge, response), util::kPortError);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(challengeAnswered(reader(), 1));
    EXPECT_EQ(card.commandsRun(), before + 2);
    EXPECT_TRUE(challengeAnswered(reader(), 1));
    EXPECT_TRUE(reset(reader(), 1));
    EXPECT_TRUE(challengeAnswered(reader(), 1));
    EXPECT_EQ(card.commandsRun(), before + 4);
}

TEST_P(DpLink, Sle4442) {
    Bytes data;
    ASSERT_EQ(reader().read4442(32, 4, data), util::kOk);
    EXPECT_EQ(data.size(), 4u);
    int counter = -1;
    EXPECT_EQ(reader().getErrorCounter4442(counter), util::kOk);
    EXPECT_EQ(counter, 3);
    ASSERT_EQ(reader().verifyPassword4442(qkemu::kDemoSle4442Code), util::kOk);
    Bytes pin;
    EXPECT_EQ(reader().readPassword4442(pin), 3);
    EXPECT_EQ(pin, qkemu::kDemoSle4442Code);
    EXPECT_EQ(reader().write4442(64, Bytes{0x11, 0x22}), util::kOk);
    EXPECT_EQ(reader().read4442(64, 2, data), util::kOk);
    EXPECT_EQ(data, (Bytes{0x11, 0x22}));
    Bytes bits;
    EXPECT_EQ(reader().pRead4442(0, 0, bits), util::kOk);
    EXPECT_EQ(bits.size(), 32u);
}

TEST_P(DpLink, Sle4428) {
    ASSERT_EQ(reader().verifyPassword4428(qkemu::kDemoSle4428Code), util::kOk);
    EXPECT_EQ(reader().write4428(100, Bytes{0xA5, 0x5A}), util::kOk);
    Bytes data;
    EXPECT_EQ(reader().read4428(100, 2, data), util::kOk);
    EXPECT_EQ(data, (Bytes{0xA5, 0x5A}));
    int counter = -1;
    EXPECT_EQ(reader().getErrorCounter4428(counter), util::kOk);
    EXPECT_GT(counter, 0);
    // A wrong code counts down.
    EXPECT_LT(reader().verifyPassword4428(Bytes{0x12, 0x34}), 0);
    int after = -1;
    EXPECT_EQ(reader().getErrorCounter4428(after), util::kOk);
    EXPECT_LT(after, counter);
}

TEST_P(DpLink, ReaderDrawnPinEntry) {
    keys("4321E");
    std::string pin;
    EXPECT_EQ(reader().getInputPassExt(5, 1, 6, pin), util::kOk);
    EXPECT_EQ(pin, "4321");

    // A model without command 0x40 takes the six digits by the beeper command.
    {
        std::lock_guard<std::recursive_mutex> hold(state().mutex);
        state().dpPinByB4 = true;
    }
    keys("123456");
    EXPECT_EQ(reader().getInputPassExt(5, 2, 6, pin), util::kOk);
    EXPECT_EQ(pin, "123456");

    keys("C");
    EXPECT_EQ(reader().getInputPassExt(5, 2, 6, pin), -162);
    EXPECT_EQ(pin, "123456");
}

TEST_P(DpLink, HostDrawnPinEntry) {
    {
        std::lock_guard<std::recursive_mutex> hold(state().mutex);
        state().dpVersion = "QK-DP V2";  // the library draws the prompt
        state().voicePrompts.clear();
    }
    keys("2468E");
    std::string pin;
    EXPECT_EQ(reader().getInputPassExt(5, 2, 6, pin), util::kOk);
    EXPECT_EQ(pin, "2468");
    std::lock_guard<std::recursive_mutex> hold(state().mutex);
    EXPECT_EQ(state().voicePrompts, std::vector<int>{1});
    // The idle screen is left on the display: "Torvane" at row 2, column 2,
    // whose first letter's top-left dot column is at x = 16, y = 32.
    bool lit = false;
    for (int y = 32; y < 48; ++y) {
        for (int x = 16; x < 24; ++x) {
            lit = lit || state().lcd.dot(x, y);
        }
    }
    EXPECT_TRUE(lit);
}

TEST_P(DpLink, EncryptedKeypadRead) {
    const unsigned char key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    keys("97531E");
    std::string input;
    EXPECT_EQ(reader().getKeyboardInput(8, 5, true, key, input), util::kOk);
    EXPECT_EQ(input.substr(0, 5), "97531");

    // Cut to the maximum length after decryption.
    keys("97531E");
    EXPECT_EQ(reader().getKeyboardInput(3, 5, true, key, input), util::kOk);
    EXPECT_EQ(input, "975");
}

// Dots the LCD shows for a glyph drawn at (x0, y0), against the font: in the
// table's column order bit 0 of a column's first byte is its top dot.
void expectGlyphOnLcd(const qkemu::Lcd& lcd, const unsigned char* glyph, int columns, int x0,
                      int y0) {
    for (int c = 0; c < columns; ++c) {
        for (int y = 0; y < 16; ++y) {
            const unsigned char byte = glyph[c * 2 + (y / 8)];
            const bool dot = ((byte >> (y % 8)) & 1) != 0;
            EXPECT_EQ(lcd.dot(x0 + c, y0 + y), dot) << "column " << c << " row " << y;
        }
    }
}

TEST_P(DpLink, TextLandsOnTheLcdAsTheFontDrawsIt) {
    ASSERT_EQ(reader().lcdClearAll(), util::kOk);
    // Row 1 is 16 dots down; column 2 is 16 dots in.
    ASSERT_EQ(reader().lcdDisplayString(1, 2, "A"), util::kOk);
    std::lock_guard<std::recursive_mutex> hold(state().mutex);
    expectGlyphOnLcd(state().lcd, &device::kAsciiFont['A' * 16], 8, 16, 16);
}

TEST_P(DpLink, FixedMessageLandsOnTheLcd) {
    ASSERT_EQ(reader().lcdClear(0), util::kOk);
    // Message 3 begins with the GB2312 character C7 EB.
    ASSERT_EQ(reader().lcdDispFixedInfo(2, 0, 3), util::kOk);
    std::lock_guard<std::recursive_mutex> hold(state().mutex);
    const unsigned char* cell = &device::kGb2312Font[((0xC7 - 0xA1) * 94 + (0xEB - 0xA1)) * 32];
    expectGlyphOnLcd(state().lcd, cell, 16, 0, 32);
}

TEST_P(DpLink, VoiceAndUnsupported) {
    EXPECT_EQ(reader().controlVoice(2), util::kOk);
    EXPECT_EQ(reader().voiceDisplay(5), util::kOk);
    {
        std::lock_guard<std::recursive_mutex> hold(state().mutex);
        ASSERT_GE(state().voicePrompts.size(), 2u);
        EXPECT_EQ(state().voicePrompts[state().voicePrompts.size() - 2], 1);
        EXPECT_EQ(state().voicePrompts.back(), 5);
    }
    Bytes data;
    EXPECT_EQ(reader().mifareRead(4, data), util::kNotSupported);
}

// --- opening outcomes that need their own set-up ------------------------------

class DpOpenOutcomes : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(ports_.path().empty());
        bus_ = std::make_unique<qkemu::VirtualHidBus>();
    }
    void TearDown() override {
        emulator_.reset();
        bus_.reset();
    }

    test::PortDir ports_;
    std::unique_ptr<qkemu::VirtualHidBus> bus_;
    std::unique_ptr<Emulator> emulator_;
};

TEST_F(DpOpenOutcomes, UsbReaderOfTheNewerGenerationIsRefused) {
    emulator_ = std::make_unique<Emulator>(Generation::kRP);
    emulator_->attachUsb(*bus_);
    reader::ReaderDP reader("USB1", "");
    EXPECT_EQ(reader.open(), util::kProtocolNotSupported);
    EXPECT_EQ(reader.isOpen(), 0);
}

TEST_F(DpOpenOutcomes, NoUsbReaderAttached) {
    reader::ReaderDP reader("USB1", "");
    EXPECT_EQ(reader.open(), util::kNotConnected);
}

TEST_F(DpOpenOutcomes, SilentSerialReaderIsNotConnected) {
    emulator_ = std::make_unique<Emulator>(Generation::kDP);
    emulator_->state().faults.silent = true;
    emulator_->state().faults.remaining = -1;
    ASSERT_TRUE(emulator_->servePty(ports_.path(), kComPort));
    reader::ReaderDP reader("COM" + std::to_string(kComPort), "9600");
    EXPECT_EQ(reader.open(), util::kNotConnected);
    EXPECT_EQ(reader.isOpen(), 0);
}

}  // namespace
}  // namespace test
}  // namespace qk

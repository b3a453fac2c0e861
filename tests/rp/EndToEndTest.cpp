// ReaderRP against the emulated RP reader, through the real transports: the
// serial code over a pseudo-terminal, and the USB code over the virtual HID
// bus in feature-report and in interrupt-report mode.

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <qkemu/Emulator.h>
#include <qkreader/ReaderRP.h>

#include "support/TestEnv.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

using Bytes = std::vector<unsigned char>;

// The test parameter. SetUp turns it into a port name, a transport and a way of attaching the
// emulator; the test bodies do not look at it.
enum class Link { kPty, kUsbFeature, kUsbInterrupt };

// The texts become part of the test names, so they must be distinct and stay within letters,
// digits and underscores, as GoogleTest requires.
const char* linkText(Link link) {
    switch (link) {
        case Link::kPty:
            return "Pty";
        case Link::kUsbFeature:
            return "UsbFeature";
        case Link::kUsbInterrupt:
            return "UsbInterrupt";
    }
    // Reached only by a value outside the enumerators. With no default label in the switch, a
    // compiler can still warn when a new link is left out.
    return "Unknown";
}

// Test names and printed parameters both say the link by name.
void PrintTo(Link link, std::ostream* os) {
    *os << linkText(link);
}

// GoogleTest appends the result to the test name, as in Links/RpEndToEnd.MifareSession/Pty.
std::string linkName(const ::testing::TestParamInfo<Link>& info) {
    return linkText(info.param);
}

std::string sourceDir() {
    const char* dir = std::getenv("QK_TEST_SOURCE_DIR");
    if (dir != nullptr && dir[0] != '\0') {
        return dir;
    }
    const std::string file = __FILE__;
    return file.substr(0, file.rfind("/tests/"));
}

// An unreadable file comes back empty. The LCD test asserts both sizes before it indexes into the
// tables.
Bytes fontFile(const char* name) {
    std::ifstream in(sourceDir() + "/data/fonts/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies the characters without a terminating NUL, so "hello" is 5 bytes.
Bytes textBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Every test gets its own emulator, demo cards and opened reader, so a test may write to cards or
// configuration without affecting the next one.
class RpEndToEnd : public ::testing::TestWithParam<Link> {
  protected:
    // The order matters: the emulator must be loaded and attached to its link before the reader
    // opens, because open already talks to it.
    void SetUp() override {
        // Host text below is UTF-8 whatever the locale of the test run.
        setenv("LC_ALL", "C.UTF-8", 1);
        emulator_ = std::make_unique<qkemu::Emulator>(qkemu::Generation::kRP);
        qkemu::loadDemoCards(emulator_->state());
        switch (GetParam()) {
            case Link::kPty: {
                ports_.emplace();
                ASSERT_FALSE(ports_->path().empty());
                // The 4 here has to agree with the "COM4" given to the reader below, since the
                // port number is how the two ends meet in the directory.
                ASSERT_TRUE(emulator_->servePty(ports_->path(), 4));
                reader_ = std::make_unique<reader::ReaderRP>("COM4", "115200");
                break;
            }
            case Link::kUsbFeature:
                bus_ = std::make_unique<qkemu::VirtualHidBus>();
                emulator_->attachUsb(*bus_);
                reader_ = std::make_unique<reader::ReaderRP>("USB1", "");
                break;
            case Link::kUsbInterrupt: {
                bus_ = std::make_unique<qkemu::VirtualHidBus>();
                // The vendor and product numbers are the whole difference from the feature-report
                // case, so this identity is what leads to interrupt reports. Everything else keeps
                // the generation's defaults.
                qkemu::UsbIdentity identity = qkemu::defaultIdentity(qkemu::Generation::kRP);
                identity.vendorId = 0x0483;
                identity.productId = 0x514B;
                emulator_->attachUsb(*bus_, identity);
                reader_ = std::make_unique<reader::ReaderRP>("USB1", "");
                break;
            }
        }
        // A fatal failure in SetUp keeps the test body from running, which is why the tests can
        // use reader() without a null check.
        ASSERT_EQ(reader_->open(), util::kOk);
    }

    // Also runs when SetUp failed half-way, hence the check for a reader. The reader is closed
    // while the emulator still exists, then the objects go in order: reader, emulator, bus.
    void TearDown() override {
        if (reader_) {
            reader_->close();
        }
        reader_.reset();
        emulator_.reset();
        bus_.reset();
    }

    // This is the emulator's live state and not a copy. Changes made through it are what the
    // emulated reader sees.
    qkemu::ReaderState& state() { return emulator_->state(); }
    // The lock lasts as long as the returned object. Tests that send further commands confine it
    // to an inner block, so that it is released before the reader is used again. The mutex is
    // recursive, so the same thread may lock it twice.
    std::unique_lock<std::recursive_mutex> holdState() {
        return std::unique_lock<std::recursive_mutex>(state().mutex);
    }
    reader::ReaderRP& reader() { return *reader_; }

    // Filled for the pseudo-terminal link alone. Being declared first, it is destroyed last, after
    // the emulator and the reader that use its path.
    std::optional<test::PortDir> ports_;
    // Destroyed in reverse: the reader first, the bus after the emulator that
    // is plugged into it.
    std::unique_ptr<qkemu::VirtualHidBus> bus_;
    std::unique_ptr<qkemu::Emulator> emulator_;
    std::unique_ptr<reader::ReaderRP> reader_;
};

TEST_P(RpEndToEnd, IdentifiesTheReader) {
    std::string version, serial;
    EXPECT_EQ(reader().getHardwareVer(version), util::kOk);
    EXPECT_EQ(reader().getSerialNumber(serial), util::kOk);
    std::string remark;
    EXPECT_EQ(reader().getRemark(remark), util::kOk);
    // Taken after the three exchanges, so the lock is not held while a command waits for its
    // answer.
    const auto hold = holdState();
    EXPECT_EQ(version, state().hardwareVersion);
    EXPECT_EQ(serial, state().serialNumber);
    EXPECT_EQ(remark, state().remark);
}

TEST_P(RpEndToEnd, ConfigurationTravelsInSeveralChunks) {
    // The reader announced a 1024-byte frame and a 2048-byte area: 1016-byte
    // chunks, so the whole area takes three of them each way.
    Bytes pattern(2048);
    for (size_t i = 0; i < pattern.size(); ++i) {
        // The low byte repeats every 256 positions, and a chunk of 1016 is not a multiple of that.
        // The second chunk starts with 15 where the first starts with 7, so swapped or repeated
        // chunks show up.
        pattern[i] = static_cast<unsigned char>(i * 31 + 7);
    }
    EXPECT_EQ(reader().writeConfig(0, pattern), util::kOk);
    Bytes back;
    // A read returns the number of bytes, whereas writeConfig above returns a result code.
    EXPECT_EQ(reader().readConfig(0, 2048, back), 2048);
    EXPECT_EQ(back, pattern);
    {
        const auto hold = holdState();
        // The stored area is compared as well, because a write and a read that misplace chunks in
        // the same way would cancel out in the round trip.
        EXPECT_EQ(state().config, pattern);
    }
    Bytes tail;
    // 2040 + 8 ends exactly at 2048 and is the last such read allowed. Starting one byte later
    // would end at 2049.
    EXPECT_EQ(reader().readConfig(2040, 8, tail), 8);
    EXPECT_EQ(tail, Bytes(pattern.end() - 8, pattern.end()));
    EXPECT_EQ(reader().readConfig(2041, 8, tail), util::kAddressOutOfRange);
}

TEST_P(RpEndToEnd, EnvelopeCarriesEveryKindOfCommand) {
    // The call returns the mode that was in force before, so 0 means the reader started outside
    // the envelope.
    EXPECT_EQ(reader().setTransMode(1), 0);
    std::string serial;
    EXPECT_EQ(reader().getSerialNumber(serial), util::kOk);
    EXPECT_EQ(serial, state().serialNumber);
    Bytes atr;
    EXPECT_EQ(reader().smartCardReset(0, atr), static_cast<int>(qkemu::kDemoCpuAtr.size()));
    EXPECT_EQ(atr, qkemu::kDemoCpuAtr);
    Bytes config;
    // 1500 bytes do not fit a 1024-byte frame, so this read needs several chunks inside the
    // envelope too.
    EXPECT_EQ(reader().readConfig(0, 1500, config), 1500);
    EXPECT_EQ(reader().writeConfig(100, Bytes(20, 0xA5)), util::kOk);
    Bytes uid;
    EXPECT_EQ(reader().openCard(0x52, uid), static_cast<int>(qkemu::kDemoMifareUid.size()));
    EXPECT_EQ(uid, qkemu::kDemoMifareUid);
    // The login covers sector 0, blocks 0 to 3. Block 1 can then be read, while block 8 belongs to
    // sector 2 and is refused further down.
    EXPECT_EQ(reader().mifareAuth(0, 0, Bytes(6, 0xFF)), util::kOk);
    Bytes block;
    EXPECT_EQ(reader().mifareRead(1, block), 16);
    EXPECT_EQ(block, qkemu::kDemoMifareText);
    // A device error inside the envelope still maps to its code.
    EXPECT_EQ(reader().mifareRead(8, block), util::kNotAuthenticated);
    // The returned 1 shows that none of the commands in between switched the envelope off. The
    // serial number is then read once more in the plain mode.
    EXPECT_EQ(reader().setTransMode(0), 1);
    EXPECT_EQ(reader().getSerialNumber(serial), util::kOk);
}

TEST_P(RpEndToEnd, CardAnswering61xxThen6Cxx) {
    Bytes atr;
    ASSERT_GT(reader().smartCardReset(0, atr), 0);
    // SELECT with response data: T=0 announces it with 61xx, the library
    // fetches it with GET RESPONSE.
    Bytes response;
    // The command carries two data bytes, 00 15, which are the identifier of the file to select.
    // The READ BINARY commands below work on that file.
    const int selected =
        reader().smartCardCommandExt(0, Bytes{0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, 0x15}, response);
    // More than 2 means that data came along with the status word. Asserting it also makes the
    // step back by two bytes on the next line valid.
    ASSERT_GT(selected, 2);
    EXPECT_EQ(Bytes(response.end() - 2, response.end()), (Bytes{0x90, 0x00}));
    // READ BINARY asking for more than the file holds: 6Cxx names the length,
    // the library asks again with it.
    const int read = reader().smartCardCommandExt(0, Bytes{0x00, 0xB0, 0x00, 0x00, 0x40}, response);
    // The extended exchange returns the file content with the final status 90 00 behind it; the
    // intermediate 6Cxx must not appear in the result.
    Bytes expected = qkemu::kDemoFileContent;
    expected.push_back(0x90);
    expected.push_back(0x00);
    EXPECT_EQ(read, static_cast<int>(expected.size()));
    EXPECT_EQ(response, expected);
    // The plain exchange hands the card's 6Cxx to the caller unchanged.
    EXPECT_EQ(reader().smartCardCommand(0, Bytes{0x00, 0xB0, 0x00, 0x00, 0x40}, response), 2);
    // The command asked for 0x40 (64) bytes and the card names 0x20 (32) as the right length. The
    // result is 2 because the status word is all that came back.
    EXPECT_EQ(response, (Bytes{0x6C, 0x20}));
    EXPECT_EQ(reader().smartCardPowerDown(0), util::kOk);
}

TEST_P(RpEndToEnd, MifareSession) {
    unsigned short atqa = 0;
    // Request, anticollision and select have to run in this order: select needs the uid from
    // anticollision, and the login further down needs a selected card.
    EXPECT_EQ(reader().request(0x52, atqa), util::kOk);
    EXPECT_EQ(atqa, 0x0004);
    Bytes uid;
    EXPECT_EQ(reader().anticoll(uid), util::kOk);
    EXPECT_EQ(uid, qkemu::kDemoMifareUid);
    unsigned char sak = 0;
    EXPECT_EQ(reader().select(uid, sak), util::kOk);
    EXPECT_EQ(sak, 0x08);

    const Bytes transportKey(6, 0xFF);
    // Logs in to sector 1, which is blocks 4 to 7. All the block operations below rely on this one
    // login, so blocks 5 and 6 and the demo value block have to lie in that sector.
    EXPECT_EQ(reader().mifareAuth(0, 1, transportKey), util::kOk);
    // Exactly 16 characters, the size of one MIFARE block.
    const Bytes data = textBytes("written by test!");
    EXPECT_EQ(reader().mifareWrite(5, data), util::kOk);
    Bytes back;
    EXPECT_EQ(reader().mifareRead(5, back), 16);
    EXPECT_EQ(back, data);

    unsigned int value = 0;
    // The return value is the length of the block read, 16; the number itself comes back through
    // the second argument.
    EXPECT_EQ(reader().mifareReadVal(qkemu::kDemoValueBlock, value), 16);
    EXPECT_EQ(value, static_cast<unsigned int>(qkemu::kDemoValue));
    EXPECT_EQ(reader().mifareIncrement(qkemu::kDemoValueBlock, 25), util::kOk);
    EXPECT_EQ(reader().mifareReadVal(qkemu::kDemoValueBlock, value), 16);
    EXPECT_EQ(value, static_cast<unsigned int>(qkemu::kDemoValue + 25));
    EXPECT_EQ(reader().mifareDecrement(qkemu::kDemoValueBlock, 5), util::kOk);
    EXPECT_EQ(reader().mifareReadVal(qkemu::kDemoValueBlock, value), 16);
    // The changes add up on the card: 25 added and 5 taken away leave 20 above the starting value.
    EXPECT_EQ(value, static_cast<unsigned int>(qkemu::kDemoValue + 20));

    EXPECT_EQ(reader().mifareInitVal(6, 77), util::kOk);
    EXPECT_EQ(reader().mifareReadVal(6, value), 16);
    EXPECT_EQ(value, 77u);
    // Block 5 holds text, not a value.
    EXPECT_EQ(reader().mifareReadVal(5, value), util::kNotValueBlock);

    // Comes after the block operations because on a MIFARE Classic card a failed login also ends
    // the access gained by the earlier one.
    EXPECT_EQ(reader().mifareAuth(0, 2, Bytes(6, 0x00)), util::kAuthFailed);
    EXPECT_EQ(reader().halt(), util::kOk);
}

TEST_P(RpEndToEnd, PinEnteredOnTheKeypad) {
    {
        const auto hold = holdState();
        // The key presses are queued under the lock before the entry starts. 'E' finishes the
        // entry and is not part of the PIN.
        state().keys = {{'1', 50}, {'2', 50}, {'3', 50}, {'4', 50}, {'E', 50}};
    }
    std::string pin;
    // Up to 6 digits are allowed and four are typed, so it is the 'E' key and not the length that
    // ends this entry.
    EXPECT_EQ(reader().getInputPass(5, 0, 6, pin), util::kOk);
    EXPECT_EQ(pin, "1234");

    {
        const auto hold = holdState();
        state().keys = {{'9', 50}, {'8', 50}, {'E', 50}};
    }
    EXPECT_EQ(reader().getInputPassExt(5, 1, 6, pin), util::kOk);
    // The new digits replace the "1234" that the string still held from the first entry.
    EXPECT_EQ(pin, "98");
    const auto hold = holdState();
    // Asserted because calling back() on an empty container is undefined.
    ASSERT_FALSE(state().voicePrompts.empty());
    EXPECT_EQ(state().voicePrompts.back(), 1);
}

TEST_P(RpEndToEnd, PinCancelledOnTheKeypad) {
    {
        const auto hold = holdState();
        state().keys = {{'1', 50}, {'2', 50}, {'C', 50}};
    }
    // The marker shows that the two digits typed before 'C' do not reach the caller: a cancelled
    // entry leaves the string as it was.
    std::string pin = "untouched";
    EXPECT_EQ(reader().getInputPass(5, 0, 6, pin), util::kPinCancelled);
    EXPECT_EQ(pin, "untouched");
    // The time-out is back to normal: a short command answers at once.
    std::string version;
    EXPECT_EQ(reader().getHardwareVer(version), util::kOk);
}

TEST_P(RpEndToEnd, PolledPinEntry) {
    {
        const auto hold = holdState();
        state().keys = {{'5', 100}, {'6', 100}, {'7', 100}, {'E', 100}};
    }
    std::string pin;
    // Polling before enterPassGet has started an entry is an error of its own, distinct from an
    // entry that is merely unfinished.
    EXPECT_EQ(reader().passGet(pin), util::kNotInPinEntry);
    // The same argument order as the blocking entry: time-out, mode, length.
    EXPECT_EQ(reader().enterPassGet(10, 0, 6), util::kOk);
    // Starts as incomplete so that the loop is entered. Any other result, success or error, ends
    // it.
    int result = util::kPinIncomplete;
    // Bounds the loop, so a reader that stays at incomplete fails the check on the result below
    // instead of hanging the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (result == util::kPinIncomplete && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        result = reader().passGet(pin);
        if (result == util::kPinIncomplete) {
            // While the entry runs, a poll reports progress as asterisks, at most one for each of
            // the three digits. The digits themselves arrive with the final kOk.
            EXPECT_LE(pin.size(), 3u);
            EXPECT_EQ(pin.find_first_not_of('*'), std::string::npos);
        }
    }
    EXPECT_EQ(result, util::kOk);
    EXPECT_EQ(pin, "567");
}

TEST_P(RpEndToEnd, SwipeAndTimedOutSwipe) {
    reader::MagCard card;
    EXPECT_EQ(reader().readMagCard(3, card), util::kOk);
    EXPECT_EQ(card.track2, textBytes(qkemu::kDemoTrack2));
    EXPECT_FALSE(card.track1.empty());
    EXPECT_FALSE(card.track3.empty());

    // Nobody swipes: the reader gives up after its wait, and the host,
    // waiting half a second longer, hears it say so.
    reader::MagCard untouched;
    // Marks the card so that the time-out can be shown to leave its contents alone.
    untouched.track1 = {'x'};
    EXPECT_EQ(reader().readMagCard(1, untouched), util::kTimeout);
    EXPECT_EQ(untouched.track1, Bytes{'x'});
    std::string version;
    // The link must still be usable after the time-out: the next command has to get its own answer
    // and not a late one from the swipe.
    EXPECT_EQ(reader().getHardwareVer(version), util::kOk);
}

// The LCD frame buffer shows exactly the font table's dots.
TEST_P(RpEndToEnd, ChineseAndAsciiTextOnTheLcd) {
    const Bytes gb = fontFile("gb2312_16x16.bin");
    const Bytes ascii = fontFile("ascii_8x16.bin");
    // 87 lead bytes * 94 cells * 32 bytes, and below it 128 characters * 16 bytes. The lambdas
    // index without bounds checks and depend on these sizes.
    ASSERT_EQ(gb.size(), 261696u);
    ASSERT_EQ(ascii.size(), 2048u);
    // Needed for the last check, which expects every dot outside the text to be dark.
    EXPECT_EQ(reader().lcdClear(0), util::kOk);
    // 读卡 (B6C1, BFA8) then "OK", on line 2 from column 3.
    EXPECT_EQ(reader().lcdDispInfo(2, 3, "\xE8\xAF\xBB\xE5\x8D\xA1OK"), util::kOk);

    // One entry per dot column, pointing at its upper and lower byte inside the font vectors.
    // Those vectors must therefore stay alive and unchanged until the comparison is done.
    std::vector<const unsigned char*> columns;
    auto addGb = [&](unsigned h, unsigned l) {
        const unsigned char* glyph = gb.data() + ((h - 0xA1) * 94 + (l - 0xA1)) * 32;
        for (int c = 0; c < 16; ++c)
            columns.push_back(glyph + c * 2);
    };
    auto addAscii = [&](unsigned char ch) {
        const unsigned char* glyph = ascii.data() + ch * 16;
        for (int c = 0; c < 8; ++c)
            columns.push_back(glyph + c * 2);
    };
    // Added in the order of the text, giving 16 + 16 + 8 + 8 = 48 columns.
    addGb(0xB6, 0xC1);
    addGb(0xBF, 0xA8);
    addAscii('O');
    addAscii('K');

    // The emulated reader counts lines of 16 dots and columns of 8 from 1.
    const int top = 16;
    const int left = 16;
    // Held to the end of the test because lcd refers to the live frame buffer.
    const auto hold = holdState();
    const qkemu::Lcd& lcd = state().lcd;
    int lit = 0;
    for (size_t x = 0; x < columns.size(); ++x) {
        for (int y = 0; y < 16; ++y) {
            const bool expected = (columns[x][y / 8] >> (y % 8)) & 1;
            lit += expected;
            EXPECT_EQ(lcd.dot(left + static_cast<int>(x), top + y), expected)
                << "x " << x << " y " << y << "\n"
                << lcd.art();
        }
    }
    // Guards against a hollow match: blank glyphs on a blank display would pass all the
    // comparisons above.
    EXPECT_GT(lit, 50);
    // Nothing was drawn outside the strip.
    for (int y = 0; y < lcd.height(); ++y) {
        for (int x = 0; x < lcd.width(); ++x) {
            // With 48 columns the strip covers x 16 to 63 and y 16 to 31.
            const bool inside = y >= top && y < top + 16 && x >= left &&
                                x < left + static_cast<int>(columns.size());
            if (!inside) {
                // A fatal check here, unlike the one for the strip, so a shifted text reports its
                // first stray dot and not hundreds of them.
                ASSERT_FALSE(lcd.dot(x, y)) << "x " << x << " y " << y;
            }
        }
    }
}

TEST_P(RpEndToEnd, MemoryCards) {
    Bytes data;
    EXPECT_EQ(reader().read4442(32, 13, data), util::kOk);
    EXPECT_EQ(data, textBytes("QKEMU SLE4442"));
    int counter = -1;
    EXPECT_EQ(reader().getErrorCounter4442(counter), util::kOk);
    // The SLE4442 allows three tries at its code, so 3 means that none has been used up.
    EXPECT_EQ(counter, 3);
    // The code has to be presented before the write, since an SLE4442 refuses changes to its main
    // memory without it. The read above needs no code.
    EXPECT_EQ(reader().verifyPassword4442(qkemu::kDemoSle4442Code), util::kOk);
    EXPECT_EQ(reader().write4442(64, textBytes("hello")), util::kOk);
    EXPECT_EQ(reader().read4442(64, 5, data), util::kOk);
    EXPECT_EQ(data, textBytes("hello"));
    Bytes bits;
    EXPECT_EQ(reader().pRead4442(0, 32, bits), util::kOk);
    // The protection bits come back unpacked, one element per bit, so 32 bits give 32 bytes and
    // not 4.
    EXPECT_EQ(bits.size(), 32u);
    EXPECT_EQ(reader().read24CXX(0, 11, data, 6), util::kOk);
    EXPECT_EQ(data, textBytes("QKEMU 24C64"));
}

// Runs the whole suite once per link. A new Link value needs an entry here as well as a case in
// SetUp and in linkText.
INSTANTIATE_TEST_SUITE_P(Links, RpEndToEnd,
                         ::testing::Values(Link::kPty, Link::kUsbFeature, Link::kUsbInterrupt),
                         linkName);

}  // namespace
}  // namespace test
}  // namespace qk

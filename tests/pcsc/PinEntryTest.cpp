// Secure PIN entry through the driver's IFDHControl on both generations,
// user and SAM slots: the cardholder's keys scripted on the emulated pad,
// the emulated card's PIN checked as a card checks it. Also the feature
// list, the pad's properties and the reader's identity attributes.

#include <gtest/gtest.h>

#include <qkreader.h>

#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "DriverRig.h"

namespace qk {
namespace test {
namespace {

using qkemu::Generation;
using qkemu::KeyPress;

constexpr int kPort = 4;
// These codes have to agree with the ones the driver lists in its feature answer: pcsc-lite's
// SCARD_CTL_CODE adds 42000000 hex, so feature 6 becomes 42330006.
constexpr DWORD kVerifyCode = SCARD_CTL_CODE(0x330000 + FEATURE_VERIFY_PIN_DIRECT);
constexpr DWORD kModifyCode = SCARD_CTL_CODE(0x330000 + FEATURE_MODIFY_PIN_DIRECT);
constexpr DWORD kPropertiesCode = SCARD_CTL_CODE(0x330000 + FEATURE_IFD_PIN_PROPERTIES);
constexpr DWORD kTlvCode = SCARD_CTL_CODE(0x330000 + FEATURE_GET_TLV_PROPERTIES);

// A PIN no other byte sequence of these exchanges is likely to hold.
const std::string kPin = "739146";
// Six digits, within the 4 to 8 that both structures allow, and different from kPin, so the checks
// can tell which PIN the card holds.
const std::string kNewPin = "582063";

// One press per character: digits, and in these tests E to confirm, B for backspace and C to
// cancel.
std::vector<KeyPress> typed(const std::string& keys) {
    std::vector<KeyPress> presses;
    for (const char key : keys) {
        presses.push_back(KeyPress{key, 0});
    }
    return presses;
}

// Builds the PIN_VERIFY_STRUCTURE with its APDU template: a VERIFY with eight FF bytes that the
// typed digits overwrite from the left. For 739146 the block becomes 37 33 39 31 34 36 FF FF.
// Fields not set below stay zero.
Bytes verifyStructure(uint8_t timeoutSeconds, uint8_t ins = 0x20) {
    PIN_VERIFY_STRUCTURE head{};
    head.bTimerOut = timeoutSeconds;
    head.bmFormatString = 0x82;  // ASCII, left, at byte 0
    head.bmPINBlockString = 0x08;
    // The high byte is the minimum and the low byte the maximum: 4 to 8 digits. The entry "12E" is
    // refused because of it.
    head.wPINMaxExtraDigit = 0x0408;
    // Entry ends when the confirm key is pressed, so each complete entry in the tests ends in E.
    head.bEntryValidationCondition = 0x02;
    head.bNumberMessage = 1;
    const Bytes apdu = {0x00, ins,  0x00, 0x81, 0x08, 0xFF, 0xFF,
                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    head.ulDataLength = static_cast<uint32_t>(apdu.size());
    // The APDU has to start exactly at abData, so just the fixed part in front of it is copied;
    // sizeof could count padding or a placeholder element as well.
    Bytes out(offsetof(PIN_VERIFY_STRUCTURE, abData));
    std::memcpy(out.data(), &head, out.size());
    out.insert(out.end(), apdu.begin(), apdu.end());
    return out;
}

// Like verifyStructure(), but for two PINs in one command: the current one at offset 0, the new
// one at offset 8, in 16 bytes of FF. The APDU is therefore 5 + 16 = 21 bytes long.
Bytes modifyStructure() {
    PIN_MODIFY_STRUCTURE head{};
    head.bTimerOut = 2;
    head.bmFormatString = 0x82;
    head.bmPINBlockString = 0x08;
    head.bInsertionOffsetNew = 8;
    head.wPINMaxExtraDigit = 0x0408;
    head.bConfirmPIN = 0x03;  // the current PIN, then the new one twice
    head.bEntryValidationCondition = 0x02;
    head.bNumberMessage = 3;
    // One message index for each of the three entries: current PIN, new PIN, new PIN again.
    head.bMsgIndex1 = 3;
    head.bMsgIndex2 = 1;
    head.bMsgIndex3 = 2;
    Bytes apdu = {0x00, 0x24, 0x00, 0x81, 0x10};
    apdu.insert(apdu.end(), 16, 0xFF);
    head.ulDataLength = static_cast<uint32_t>(apdu.size());
    Bytes out(offsetof(PIN_MODIFY_STRUCTURE, abData));
    std::memcpy(out.data(), &head, out.size());
    out.insert(out.end(), apdu.begin(), apdu.end());
    return out;
}

// Every line the library traces while it lives.
class TraceLines {
  public:
    // The library keeps this object's address until the destructor clears the callback, so the
    // object must stay where it was built.
    TraceLines() { qkSetFrameTraceText(&TraceLines::line, this); }
    ~TraceLines() { qkSetFrameTraceText(nullptr, nullptr); }
    // Returns a copy made under the lock, so a line traced meanwhile cannot change the text a test
    // is searching.
    std::string text() {
        std::lock_guard<std::mutex> hold(mutex_);
        return text_;
    }

  private:
    static void QK_CALL line(const char* text, void* user) {
        auto* self = static_cast<TraceLines*>(user);
        std::lock_guard<std::mutex> hold(self->mutex_);
        self->text_ += text;
        self->text_ += '\n';
    }
    std::mutex mutex_;
    std::string text_;
};

// Gives the hex form of a text as a trace might print it: "73" with a space as separator becomes
// "37 33", with none in front of the first byte.
std::string hexOf(const std::string& text, const char* separator) {
    std::string out;
    char digits[3];
    for (const char c : text) {
        // The cast keeps a negative char from being widened to eight hex digits, which would not
        // fit the three-byte buffer.
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(c));
        out += (out.empty() ? "" : separator) + std::string(digits);
    }
    return out;
}

// Runs each test for a reader generation and a slot number, 0 for the user slot and 1 for a SAM
// slot. The slot number serves both as the driver's lun and as the index into the emulator's
// contact slots, so the script and the command reach the same card. A test sets the card's PIN,
// queues the key presses and then sends one control code.
class PinEntryTest : public ::testing::TestWithParam<std::tuple<Generation, int>> {
  protected:
    PinEntryTest() : reader_(std::get<0>(GetParam()), ports_.path(), kPort) {}
    // The card is powered here as well, so the tests can start a PIN entry straight away.
    void SetUp() override {
        ASSERT_TRUE(driver_.ok()) << ::dlerror();
        ASSERT_TRUE(reader_.ok());
        ASSERT_EQ(driver_.open(lun(), reader_.deviceName()), IFD_SUCCESS);
        Bytes atr;
        ASSERT_EQ(driver_.power(lun(), IFD_POWER_UP, atr), IFD_SUCCESS);
    }
    void TearDown() override { EXPECT_EQ(driver_.close(lun()), IFD_SUCCESS); }

    DWORD lun() const { return static_cast<DWORD>(std::get<1>(GetParam())); }
    // Returns a reference into the emulator's shared state, so the caller holds the state's mutex
    // while using it, as cardPin() does. The slot must have a card in it.
    qkemu::CpuCard& card() {
        return *reader_.emulator().state().contactSlots[static_cast<size_t>(lun())];
    }
    // Replaces the PIN and its counter, which undoes what an earlier case did to them. left is the
    // number of tries remaining: with 3, one wrong PIN answers 63 C2; with 0, even the right one
    // answers 69 83.
    void cardPin(const std::string& digits, int left) {
        std::lock_guard<std::recursive_mutex> hold(reader_.emulator().state().mutex);
        card().setPin(qkemu::CpuCard::Pin{digits, 3, left});
    }
    // The cardholder's next entries.
    void keys(const std::vector<std::string>& entries) {
        std::lock_guard<std::recursive_mutex> hold(reader_.emulator().state().mutex);
        qkemu::ReaderState& state = reader_.emulator().state();
        state.keys = entries.empty() ? std::vector<KeyPress>() : typed(entries.front());
        state.laterKeys.clear();
        for (size_t i = 1; i < entries.size(); ++i) {
            state.laterKeys.push_back(typed(entries[i]));
        }
    }
    // Offers the driver room bytes and then cuts out to the length it reports, so a test can
    // compare whole answers. A small room shows how the driver treats a short buffer.
    RESPONSECODE control(DWORD code, const Bytes& in, Bytes& out, DWORD room = 258) {
        out.assign(room, 0);
        DWORD returned = 0;
        const RESPONSECODE rc =
            driver_.control(lun(), code, const_cast<UCHAR*>(in.data()),
                            static_cast<DWORD>(in.size()), out.data(), room, &returned);
        out.resize(returned);
        return rc;
    }

    PortDir ports_;
    Driver driver_;
    EmulatedReader reader_;
};

TEST_P(PinEntryTest, VerifyAnswersWhatTheCardAndThePadSay) {
    struct Case {
        const char* what;
        int triesLeft;
        std::vector<std::string> entries;
        Bytes structure;
        Bytes answer;
    };
    // Each outcome, also one the pad or the driver decides, comes back as a status word with
    // IFD_SUCCESS: 64 01 for cancel, 64 00 for the time-out, 64 03 for too few digits. In
    // 739144B6E the B removes the second 4, leaving 739146. The ten zero bytes are shorter than
    // the fixed part of the structure.
    const Case cases[] = {
        {"the right PIN", 3, {kPin + "E"}, verifyStructure(2), {0x90, 0x00}},
        {"a wrong PIN", 3, {"111111E"}, verifyStructure(2), {0x63, 0xC2}},
        {"a typo corrected with backspace", 3, {"739144B6E"}, verifyStructure(2), {0x90, 0x00}},
        {"the cardholder cancels", 3, {"73C"}, verifyStructure(2), {0x64, 0x01}},
        {"no keys before the time-out", 3, {}, verifyStructure(1), {0x64, 0x00}},
        {"fewer digits than the minimum", 3, {"12E"}, verifyStructure(2), {0x64, 0x03}},
        {"a blocked PIN", 0, {kPin + "E"}, verifyStructure(2), {0x69, 0x83}},
        {"a structure the driver cannot honour", 3, {}, Bytes(10, 0), {0x6B, 0x80}},
    };
    for (const Case& c : cases) {
        cardPin(kPin, c.triesLeft);
        keys(c.entries);
        Bytes out;
        EXPECT_EQ(control(kVerifyCode, c.structure, out), IFD_SUCCESS) << c.what;
        EXPECT_EQ(out, c.answer) << c.what;
    }
    // The last wrong try blocks the card; the right PIN then comes too late.
    cardPin(kPin, 1);
    // The first control call uses up the wrong entry and the second one the right PIN. With one
    // try left the wrong PIN already answers 69 83, not 63 C0.
    keys({"000000E", kPin + "E"});
    Bytes out;
    EXPECT_EQ(control(kVerifyCode, verifyStructure(2), out), IFD_SUCCESS);
    EXPECT_EQ(out, (Bytes{0x69, 0x83}));
    EXPECT_EQ(control(kVerifyCode, verifyStructure(2), out), IFD_SUCCESS);
    EXPECT_EQ(out, (Bytes{0x69, 0x83}));
}

TEST_P(PinEntryTest, ModifyChangesThePinOnlyWhenTheNewOneIsTypedTwiceAlike) {
    cardPin(kPin, 3);
    // The repeat ends in 4 instead of 3, so the two new entries differ in one digit.
    keys({kPin + "E", kNewPin + "E", "582064E"});
    Bytes out;
    EXPECT_EQ(control(kModifyCode, modifyStructure(), out), IFD_SUCCESS);
    EXPECT_EQ(out, (Bytes{0x64, 0x02})) << "the two new PINs differ";

    // 63 C2 leaves two of the three tries, so the mismatch before it cost none.
    keys({"123456E", kNewPin + "E", kNewPin + "E"});
    EXPECT_EQ(control(kModifyCode, modifyStructure(), out), IFD_SUCCESS);
    EXPECT_EQ(out, (Bytes{0x63, 0xC2})) << "a wrong current PIN";

    // That the old PIN is accepted as the current one shows that neither failed attempt changed
    // it.
    keys({kPin + "E", kNewPin + "E", kNewPin + "E"});
    EXPECT_EQ(control(kModifyCode, modifyStructure(), out), IFD_SUCCESS);
    EXPECT_EQ(out, (Bytes{0x90, 0x00}));
    keys({kNewPin + "E"});
    EXPECT_EQ(control(kVerifyCode, verifyStructure(2), out), IFD_SUCCESS);
    EXPECT_EQ(out, (Bytes{0x90, 0x00})) << "the new PIN verifies";

    // shown refers to the log inside the shared state, so the lock is held until the test ends.
    std::lock_guard<std::recursive_mutex> hold(reader_.emulator().state().mutex);
    const std::vector<std::string>& shown = reader_.emulator().state().lcdLog;
    EXPECT_FALSE(shown.empty()) << "the reader's prompts were shown";
}

TEST_P(PinEntryTest, TheTraceHoldsNoDigitOfThePin) {
    // Starts after SetUp has opened and powered the slot, so the text covers the two PIN entries
    // below and not the opening.
    TraceLines trace;
    cardPin(kPin, 3);
    keys({kPin + "E"});
    Bytes out;
    // The ASSERTs make sure both PINs really went to the card; after a failed entry the search
    // below could pass without proving anything.
    ASSERT_EQ(control(kVerifyCode, verifyStructure(2), out), IFD_SUCCESS);
    ASSERT_EQ(out, (Bytes{0x90, 0x00}));
    keys({kPin + "E", kNewPin + "E", kNewPin + "E"});
    ASSERT_EQ(control(kModifyCode, modifyStructure(), out), IFD_SUCCESS);
    ASSERT_EQ(out, (Bytes{0x90, 0x00}));
    const std::string text = trace.text();
    ASSERT_FALSE(text.empty());
    for (const std::string& pin : {kPin, kNewPin}) {
        // Looks for the whole PIN as plain digits, as spaced hex and as unbroken hex: 739146, 37
        // 33 39 31 34 36 and 373339313436. The hex is upper case, so a trace printing letters in
        // lower case still matches, as digits encode to 30 to 39.
        for (const std::string& form : {pin, hexOf(pin, " "), hexOf(pin, "")}) {
            EXPECT_EQ(text.find(form), std::string::npos) << form << " in\n" << text;
        }
    }
}

TEST_P(PinEntryTest, FeaturesPropertiesAndIdentity) {
    Bytes out;
    ASSERT_EQ(control(CM_IOCTL_GET_FEATURE_REQUEST, {}, out), IFD_SUCCESS);
    // Each entry is a tag, the length 4 and the control code with its high byte first, so these
    // bytes must match the constants at the top.
    const Bytes features = {FEATURE_VERIFY_PIN_DIRECT,  4, 0x42, 0x33, 0x00, 0x06,
                            FEATURE_MODIFY_PIN_DIRECT,  4, 0x42, 0x33, 0x00, 0x07,
                            FEATURE_IFD_PIN_PROPERTIES, 4, 0x42, 0x33, 0x00, 0x0A,
                            FEATURE_GET_TLV_PROPERTIES, 4, 0x42, 0x33, 0x00, 0x12};
    EXPECT_EQ(out, features);
    // Four entries of six bytes need 24 bytes, so a room of 4 has to be refused, not filled with
    // part of the list.
    EXPECT_EQ(control(CM_IOCTL_GET_FEATURE_REQUEST, {}, out, 4), IFD_ERROR_INSUFFICIENT_BUFFER);

    ASSERT_EQ(control(kPropertiesCode, {}, out), IFD_SUCCESS);
    // The same values return in the TLV list below: 10 04 as the LCD layout, 03 as the validation
    // condition and 00 as the second time-out.
    EXPECT_EQ(out, (Bytes{0x10, 0x04, 0x03, 0x00}));

    const bool rp = std::get<0>(GetParam()) == Generation::kRP;
    const std::string version = rp ? "QKRP-EMU V1.00" : "DP-EMU V1.00";
    Bytes tlv = {PCSCv2_PART10_PROPERTY_wLcdLayout,
                 2,
                 0x10,
                 0x04,
                 PCSCv2_PART10_PROPERTY_bEntryValidationCondition,
                 1,
                 0x03,
                 PCSCv2_PART10_PROPERTY_bTimeOut2,
                 1,
                 0x00,
                 PCSCv2_PART10_PROPERTY_bMinPINSize,
                 1,
                 1,
                 PCSCv2_PART10_PROPERTY_bMaxPINSize,
                 1,
                 12,
                 PCSCv2_PART10_PROPERTY_sFirmwareID,
                 static_cast<UCHAR>(version.size())};
    tlv.insert(tlv.end(), version.begin(), version.end());
    // Low byte first: FFF5 is 65525 data bytes. With four header bytes and three for an extended
    // length that makes 65532, the FFFC expected below as the longest command.
    const Bytes maxData = rp ? Bytes{0xF5, 0xFF, 0x00, 0x00} : Bytes{0, 0, 0, 0};
    tlv.insert(tlv.end(), {PCSCv2_PART10_PROPERTY_dwMaxAPDUDataSize, 4});
    tlv.insert(tlv.end(), maxData.begin(), maxData.end());
    ASSERT_EQ(control(kTlvCode, {}, out), IFD_SUCCESS);
    EXPECT_EQ(out, tlv);

    struct Case {
        const char* what;
        DWORD tag;
        Bytes value;
    };
    // Text attributes are expected with a closing zero byte, unlike the firmware string in the TLV
    // list, which has a length byte instead.
    const auto text = [](const std::string& s) {
        Bytes bytes(s.begin(), s.end());
        bytes.push_back(0);
        return bytes;
    };
    // The numbers are stored low byte first. Version 1.00 is 01000000 hex, with the major number
    // in the top byte; the channel is 00010004 hex, type 1 for serial and port 4, the value of
    // kPort.
    const Case cases[] = {
        {"vendor", SCARD_ATTR_VENDOR_NAME, text("Torvane")},
        {"model", SCARD_ATTR_VENDOR_IFD_TYPE, text(rp ? "QKRP-EMU" : "DP-EMU")},
        {"firmware 1.00", SCARD_ATTR_VENDOR_IFD_VERSION, {0x00, 0x00, 0x00, 0x01}},
        {"serial number", SCARD_ATTR_VENDOR_IFD_SERIAL_NO, text("QKEMU00000000001")},
        {"serial line COM4", SCARD_ATTR_CHANNEL_ID, {0x04, 0x00, 0x01, 0x00}},
        {"longest command", SCARD_ATTR_MAXINPUT,
         rp ? Bytes{0xFC, 0xFF, 0, 0} : Bytes{0xFE, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        Bytes value;
        EXPECT_EQ(driver_.capability(lun(), c.tag, value), IFD_SUCCESS) << c.what;
        EXPECT_EQ(value, c.value) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(GenerationsAndSlots, PinEntryTest,
                         ::testing::Combine(::testing::Values(Generation::kRP, Generation::kDP),
                                            ::testing::Values(0, 1)),
                         [](const auto& info) {
                             // Makes the names RPUser, RPSam, DPUser and DPSam. gtest needs them
                             // unique and without spaces or punctuation, so another generation or
                             // slot value needs a name of its own here.
                             return std::string(std::get<0>(info.param) == Generation::kRP ? "RP"
                                                                                           : "DP") +
                                    (std::get<1>(info.param) == 0 ? "User" : "Sam");
                         });

}  // namespace
}  // namespace test
}  // namespace qk

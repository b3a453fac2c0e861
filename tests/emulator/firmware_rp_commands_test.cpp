// The RP firmware's commands, one or a few per group, through whole frames:
// what the library relies on in the replies, and the statuses it maps.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <gtest/gtest.h>

#include <chrono>

#include <qkemu/Emulator.h>
#include <qkemu/Firmware.h>

#include "firmware_support.h"

namespace qkemu {
namespace test {
namespace {

using test::RecordingSink;
using test::rpFrame;
using test::rpParse;
using test::text;

// Runs whole command frames through a serial RP firmware against a reader stocked with the demo
// cards. GoogleTest builds a new fixture for each test, so verified codes, loaded keys and halted
// cards do not leak from one test to the next. Within a test the state persists, and most tests
// lean on that: the order of the calls is part of what they check.
class RpCommandTest : public ::testing::Test {
  protected:
    RpCommandTest() { loadDemoCards(state); }

    // Sends one request and parses what the sink caught for it. The sink is cleared first, so the
    // stream holds this reply alone. A missing or malformed reply is recorded as a failure, and
    // the caller then gets status 0xFFFF, which no test here expects, instead of a dereferenced
    // empty optional; the test goes on to its next check.
    test::RpAnswer run(uint16_t code, const Bytes& data = {}) {
        sink.clear();
        firmware->receive(rpFrame(code, ++sequence, data), sink);
        const auto reply = rpParse(sink.stream());
        EXPECT_TRUE(reply) << "no well-formed reply to " << std::hex << code;
        return reply.value_or(test::RpAnswer{0xFFFF, 0, {}});
    }
    uint16_t status(uint16_t code, const Bytes& data = {}) { return run(code, data).status; }

    ReaderState state;
    // Built from state, so state must stay declared above it: members are initialised in
    // declaration order. Tests change state directly between commands and the firmware sees the
    // change.
    std::unique_ptr<Firmware> firmware = makeRpFirmware(state, Link::kSerial);
    RecordingSink sink;
    // Incremented before use, so the first frame carries 1; as a uint8_t it wraps from 255 to 0.
    uint8_t sequence = 0;
};

// Device commands.

TEST_F(RpCommandTest, DeviceParametersOrNotSupported) {
    EXPECT_EQ(run(0x0097).data, state.deviceParameters);
    // An empty parameter block stands for a reader without this command: the answer is 0x1004, the
    // same status the unknown codes 0x00EE and 0xC633 get.
    state.deviceParameters.clear();
    EXPECT_EQ(status(0x0097), 0x1004);
}

TEST_F(RpCommandTest, IdentityTexts) {
    EXPECT_EQ(run(0x0001).data, text(state.hardwareVersion));
    EXPECT_EQ(run(0x0004, {0x00}).data, text(state.remark));
    // The serial number takes sixteen characters. The five of "SHORT" are refused as a parameter
    // error, not padded.
    EXPECT_EQ(status(0x0051, text("0123456789ABCDEF")), 0);
    EXPECT_EQ(run(0x0050).data, text("0123456789ABCDEF"));
    EXPECT_EQ(status(0x0051, text("SHORT")), 0x1002);
}

TEST_F(RpCommandTest, ConfigurationAreaWithBounds) {
    const size_t size = state.config.size();
    // address (2), n (2), data
    EXPECT_EQ(status(0x0006, {0x00, 0x10, 0x00, 0x03, 0xA1, 0xA2, 0xA3}), 0);
    // Reads from 0x0F to 0x13, one byte more on each side than was written at 0x10 to 0x12. The
    // zeros at both ends show that the write did not spill over.
    EXPECT_EQ(run(0x0005, {0x00, 0x0F, 0x00, 0x05}).data, (Bytes{0x00, 0xA1, 0xA2, 0xA3, 0x00}));
    // The address is sent high byte first. From size - 4, four bytes end exactly on the last byte
    // of the area and are allowed; five pass the end by one, and both the read and the write
    // answer 0x8002.
    const uint8_t hi = static_cast<uint8_t>((size - 4) >> 8);
    const uint8_t lo = static_cast<uint8_t>(size - 4);
    EXPECT_EQ(run(0x0005, {hi, lo, 0x00, 0x04}).data.size(), 4u);
    EXPECT_EQ(status(0x0005, {hi, lo, 0x00, 0x05}), 0x8002);
    EXPECT_EQ(status(0x0006, {hi, lo, 0x00, 0x05, 1, 2, 3, 4, 5}), 0x8002);
    // A length field that disagrees with the data is a parameter error.
    EXPECT_EQ(status(0x0006, {0x00, 0x00, 0x00, 0x04, 1, 2}), 0x1002);
}

TEST_F(RpCommandTest, SettingsReachTheState) {
    // The rate is a four-byte number, most significant byte first: 0x0001C200 is 115200. The
    // second request carries 0x00003039, which is 12345; it is well formed but not an accepted
    // rate, so it gets 0x1002.
    EXPECT_EQ(status(0x0090, {0x00, 0x01, 0xC2, 0x00}), 0);
    EXPECT_EQ(state.baud, 115200);
    EXPECT_EQ(status(0x0090, {0x00, 0x00, 0x30, 0x39}), 0x1002);
    EXPECT_EQ(status(0x0003, {0x0B}), 0);
    EXPECT_EQ(state.leds, 0x0B);
    EXPECT_EQ(status(0x0002, {1, 2, 3}), 0);
    EXPECT_EQ(state.beeps.back(), (Bytes{1, 2, 3}));
    EXPECT_EQ(status(0x000A, {1}), 0);
    EXPECT_EQ(state.backlight, 1);
    EXPECT_EQ(status(0x0012, {4}), 0);
    EXPECT_EQ(state.voicePrompts.back(), 4);
    EXPECT_EQ(status(0x00EE), 0x1004);
    EXPECT_EQ(status(0xC633), 0x1004);
}

TEST_F(RpCommandTest, CardStatusFollowsTheSlots) {
    EXPECT_EQ(run(0x0010, {0}).data, Bytes{1});  // present, not powered
    // 0xC030 resets slot 0, and the status byte moves from 1 to 2 because of it. In the contact
    // commands the low digit of the code's high byte picks the slot: 0xC130 is slot 1, 0xC231 slot
    // 2.
    ASSERT_EQ(status(0xC030), 0);
    EXPECT_EQ(run(0x0010, {0}).data, Bytes{2});
    EXPECT_EQ(run(0x0010, {4}).data, Bytes{0});
}

// Contact cards.

TEST_F(RpCommandTest, ResetRecordCarriesTheAtr) {
    const Bytes record = run(0xC130).data;  // slot 1, the SAM
    ASSERT_GE(record.size(), 3u);
    // The record has one byte, then a length l1 with its l1 bytes, then a length l2 with the ATR.
    // The second length sits at 2 + l1, so its presence is asserted before it is read, and 3 + l1
    // + l2 must account for the whole record.
    const size_t l1 = record[1];
    ASSERT_GT(record.size(), 2 + l1);
    const size_t l2 = record[2 + l1];
    ASSERT_EQ(record.size(), 3 + l1 + l2);
    EXPECT_EQ(Bytes(record.begin() + 3 + static_cast<long>(l1), record.end()), kDemoSamAtr);
    EXPECT_EQ(status(0xC530), 0xC004);  // empty slot
}

TEST_F(RpCommandTest, ApduAnswersPassUnchanged) {
    // A twin of the card gets the same APDUs: the reader adds nothing and
    // hides no 61xx / 6Cxx, so the library's follow-up loop is exercised.
    CpuCard twin(kDemoCpuAtr);
    twin.addFile(kDemoFileId, kDemoFileContent);
    // The twin is powered here while the reader's card is still off. The 0xC003 below comes from
    // the reader, so that APDU is not given to the twin and both cards start the list in the same
    // state.
    twin.powerOn();
    EXPECT_EQ(status(0xC031, {0x00, 0xB0, 0x00, 0x00, 0x10}), 0xC003);  // not powered yet
    ASSERT_EQ(status(0xC030), 0);
    // The order matters, as each answer depends on the card's state: the second APDU collects what
    // the first left waiting, and the last repeats the read with a length the card accepts. Both
    // cards must get every entry, or their answers drift apart.
    const Bytes apdus[] = {
        {0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, 0x15},  // 61xx: FCI waiting
        {0x00, 0xC0, 0x00, 0x00, 0x0A},
        {0x00, 0xB0, 0x00, 0x00, 0x40},  // 6Cxx: wrong Le
        {0x00, 0xB0, 0x00, 0x00, 0x20},
    };
    for (const Bytes& apdu : apdus) {
        const auto reply = run(0xC031, apdu);
        // The frame status stays 0 even when the card answers 6Cxx: it reports the exchange with
        // the card, and the card's own status words travel inside the data.
        EXPECT_EQ(reply.status, 0);
        EXPECT_EQ(reply.data, twin.transmit(apdu));
    }
    // Two bytes are too short for an APDU header, so the reader refuses them with 0xC001. That
    // differs from 0xC003 for a card without power and from 0xC004 for an empty slot.
    EXPECT_EQ(status(0xC031, {0x00, 0xB0}), 0xC001);
    EXPECT_EQ(status(0xC032), 0);
    EXPECT_FALSE(state.contactSlots[0]->powered());
    EXPECT_EQ(status(0xC231, {0x00, 0xB0, 0x00, 0x00, 0x10}), 0xC004);
}

// Contactless cards.

TEST_F(RpCommandTest, TypeAActivation) {
    // request: ATQA low byte first; open card (full): SAK, ATQA high first, UID.
    EXPECT_EQ(run(0xC141, {0x26}).data, (Bytes{0x04, 0x00}));
    // The steps follow the card's own sequence: request, anticollision returning the UID, select
    // with that UID. A select with another UID gets 0x020E and leaves the card selectable, as the
    // next line shows by getting SAK 0x08.
    EXPECT_EQ(run(0xC142).data, kDemoMifareUid);
    EXPECT_EQ(status(0xC143, {1, 2, 3, 4}), 0x020E);
    EXPECT_EQ(run(0xC143, kDemoMifareUid).data, Bytes{0x08});
    EXPECT_EQ(status(0xC144), 0x1003);  // a Mifare Classic has no ATS
    EXPECT_EQ(status(0xC145), 0);
    EXPECT_EQ(status(0xC141, {0x26}), 0x0200);  // halted cards ignore REQA...
    Bytes full{0x08, 0x00, 0x04};
    full.insert(full.end(), kDemoMifareUid.begin(), kDemoMifareUid.end());
    EXPECT_EQ(run(0xC13A, {0x52}).data, full);  // ...and answer WUPA
    EXPECT_EQ(run(0xC140, {0x52}).data, kDemoMifareUid);
    // Switches the field off. Even the 0x52 request, which woke the halted card a moment ago, now
    // finds no card.
    ASSERT_EQ(status(0x0007, {0}), 0);
    EXPECT_EQ(status(0xC140, {0x52}), 0x0200);  // field off
}

TEST_F(RpCommandTest, TypeB) {
    EXPECT_EQ(run(0xC13B, {0x00, 0x00, 0x00}).data, state.typeB->atqb);
    EXPECT_EQ(run(0xC13C, {0x1D, 0x00}).data, state.typeB->attribAnswer);
    // Halts the card. The same request that succeeded at the start then gets 0x0200, and it takes
    // the 0x08 in the third byte to reach the card again.
    EXPECT_EQ(status(0xC13D), 0);
    EXPECT_EQ(status(0xC13B, {0x00, 0x00, 0x00}), 0x0200);
    EXPECT_EQ(status(0xC13B, {0x00, 0x00, 0x08}), 0);  // WUPB wakes it
}

TEST_F(RpCommandTest, MifareAuthenticationAndBlocks) {
    ASSERT_EQ(status(0xC140, {0x52}), 0);
    const Bytes transportKey(6, 0xFF);
    // Key type, block, then the six key bytes. After the failed authentication the read of block 4
    // is refused with 0x0202, so the demo card's contents are not reachable without a key.
    Bytes wrong{0x00, 0x04};
    wrong.insert(wrong.end(), 6, 0x11);
    EXPECT_EQ(status(0xC15F, wrong), 0x0201);
    EXPECT_EQ(status(0xC146, {0x04}), 0x0202);

    // Load a key into the reader, then authenticate with it.
    EXPECT_EQ(status(0xC150, {0x00, 0x04}), 0x100A);
    // Loading goes by sector, authentication by block. Sector 1 holds blocks 4 to 7, so the key
    // stored for sector 1 is the one used for block 4.
    Bytes load{0x00, 0x01};
    load.insert(load.end(), transportKey.begin(), transportKey.end());
    EXPECT_EQ(status(0xC151, load), 0);
    EXPECT_EQ(status(0xC150, {0x00, 0x04}), 0);
    EXPECT_EQ(run(0xC146, {0x04}).data, MifareClassic::makeValueBlock(kDemoValue, 4));
    Bytes bad{0x00, 44};
    bad.insert(bad.end(), transportKey.begin(), transportKey.end());
    EXPECT_EQ(status(0xC151, bad), 0x020B);  // sector beyond the card's 40

    // Block 5 is in sector 1 too, so the authentication for block 4 covers it, and the refused key
    // load in between did not end it.
    Bytes write{0x05};
    write.insert(write.end(), 16, 0x5A);
    EXPECT_EQ(status(0xC147, write), 0);
    EXPECT_EQ(run(0xC146, {0x05}).data, Bytes(16, 0x5A));
}

TEST_F(RpCommandTest, MifareValueRegister) {
    ASSERT_EQ(status(0xC140, {0x52}), 0);
    Bytes auth{0x00, 0x04};
    auth.insert(auth.end(), 6, 0xFF);
    ASSERT_EQ(status(0xC15F, auth), 0);
    EXPECT_EQ(status(0xC14B, {0x04}), 0x0205);  // nothing in the register yet
    // increment: value least significant byte first, into the register; the
    // block changes only with the transfer (a read in between would clear
    // the register, as on the card)
    EXPECT_EQ(status(0xC148, {0x04, 0x05, 0x00, 0x00, 0x00}), 0);
    // Looks at the card's memory directly instead of through 0xC146, because a read command would
    // disturb the register. The block must still hold the old value here.
    EXPECT_EQ(MifareClassic::makeValueBlock(kDemoValue, 4), state.mifare->block(4));
    EXPECT_EQ(status(0xC14B, {0x04}), 0);
    EXPECT_EQ(run(0xC146, {0x04}).data, MifareClassic::makeValueBlock(kDemoValue + 5, 4));
    // The decrement starts from what the block holds now, kDemoValue + 5. Taking away 0x0A, which
    // is 10, gives the kDemoValue - 5 read below.
    EXPECT_EQ(status(0xC149, {0x04, 0x0A, 0x00, 0x00, 0x00}), 0);
    EXPECT_EQ(status(0xC14B, {0x04}), 0);
    EXPECT_EQ(run(0xC146, {0x04}).data, MifareClassic::makeValueBlock(kDemoValue - 5, 4));
    // A block that is not in value format refuses value operations.
    EXPECT_EQ(status(0xC148, {0x05, 0x01, 0x00, 0x00, 0x00}), 0x0209);
}

// Memory cards.

TEST_F(RpCommandTest, Sle4442CodeAndCounter) {
    EXPECT_EQ(status(0xC041, {0x00, 0x40, 0x00, 0x01, 0x77}), 0x3003);  // not verified
    // A wrong code takes one try away, so the counter drops from 3 to 2; the right code puts it
    // back to 3. The loop at the end relies on that: it starts from three tries and uses up
    // exactly those.
    EXPECT_EQ(status(0xC045, {0x00, 0x00, 0x00}), 0x3001);
    EXPECT_EQ(run(0xC048).data, Bytes{2});
    EXPECT_EQ(status(0xC045, kDemoSle4442Code), 0);
    EXPECT_EQ(run(0xC048).data, Bytes{3});
    EXPECT_EQ(run(0xC046).data, kDemoSle4442Code);
    EXPECT_EQ(status(0xC041, {0x00, 0x40, 0x00, 0x02, 0x77, 0x88}), 0);
    EXPECT_EQ(run(0xC040, {0x00, 0x40, 0x00, 0x02}).data, (Bytes{0x77, 0x88}));
    // Protection is one bit for each byte: 0x20 is 32 bytes, which makes 32 bits or 4 bytes of
    // reply.
    EXPECT_EQ(run(0xC042, {0x00, 0x00, 0x00, 0x20}).data.size(), 4u);
    // Two bytes from 0xFF would end at 0x100, one past the card's 256 bytes. The range is refused
    // as a whole, without a shortened reply.
    EXPECT_EQ(status(0xC040, {0x00, 0xFF, 0x00, 0x02}), 0x3004);
    for (int i = 0; i < 3; ++i) {
        status(0xC045, {0x01, 0x02, 0x03});
    }
    // The code is the right one, but with no tries left the card refuses it, and the status is
    // 0x3000 instead of the 0x3001 of a wrong code.
    EXPECT_EQ(status(0xC045, kDemoSle4442Code), 0x3000);  // locked
}

TEST_F(RpCommandTest, SelectingTheCardForgetsThePresentedCode) {
    // Selecting the card type powers the card up again, as a real reader does.
    ASSERT_EQ(status(0xC045, kDemoSle4442Code), 0);
    // This write succeeds, and the one after the selection is the same byte for byte. The
    // selection in between is therefore what turns 0 into 0x3003.
    ASSERT_EQ(status(0xC041, {0x00, 0x40, 0x00, 0x01, 0x77}), 0);
    ASSERT_EQ(status(0xC03F, {0x01}), 0);
    EXPECT_EQ(status(0xC041, {0x00, 0x40, 0x00, 0x01, 0x77}), 0x3003);  // not verified
}

TEST_F(RpCommandTest, Sle4428And24c) {
    EXPECT_EQ(status(0xC055, {0x12, 0x34}), 0x3001);
    EXPECT_EQ(status(0xC055, kDemoSle4428Code), 0);
    // 0xC054 writes the byte and protects it as well. In the read that follows 0x42 therefore has
    // flag 1, while its untouched neighbour is 0xFF with flag 0.
    EXPECT_EQ(status(0xC054, {0x00, 0x10, 0x00, 0x01, 0x42}), 0);
    // Data with protection: each byte and its flag.
    EXPECT_EQ(run(0xC052, {0x00, 0x10, 0x00, 0x02}).data, (Bytes{0x42, 1, 0xFF, 0}));
    EXPECT_EQ(run(0xC056).data, kDemoSle4428Code);

    const int size = state.eeprom24c->size();
    EXPECT_EQ(status(0xC061, {0x00, 0x08, 0x00, 0x02, 0xC1, 0xC2}), 0);
    EXPECT_EQ(run(0xC060, {0x00, 0x08, 0x00, 0x02}).data, (Bytes{0xC1, 0xC2}));
    // The address equals the size, so it is the first one past the end. A single byte from there
    // is already out of range.
    EXPECT_EQ(status(0xC060, {static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size), 0, 1}),
              0x3004);
    state.eeprom24c.reset();
    EXPECT_EQ(status(0xC060, {0x00, 0x00, 0x00, 0x01}), 0xC004);
}

// Keypad.

std::vector<KeyPress> keys(const std::string& script, int gapMs) {
    std::vector<KeyPress> out;
    for (const char k : script) {
        out.push_back(KeyPress{k, gapMs});
    }
    return out;
}

TEST_F(RpCommandTest, BlockingPinEntryOutcomes) {
    struct Case {
        const char* name;
        std::string script;
        Bytes command;  // length, time-out, mode
        uint16_t status;
        Bytes data;
    };
    // 'B' takes back the last digit, 'E' enters, 'C' cancels. In the first case 1, 2, B, 3 leaves
    // "13", reported as the count 2 and then the digits. In the second the third digit fills the
    // length, so no 'E' is needed. Cancel and time-out return no data, so digits already typed are
    // not reported.
    const Case cases[] = {
        {"entered", "12B3E", {6, 2, 0}, 0, {0x02, '1', '3'}},
        {"ends at the length", "98765", {3, 2, 0}, 0, {0x03, '9', '8', '7'}},
        {"enter alone", "E", {6, 2, 0}, 0, {0x00}},
        {"cancelled", "1C", {6, 2, 0}, 0x1006, {}},
        {"timed out", "1", {6, 1, 0}, 0x1007, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.keys = keys(c.script, 5);
        const auto reply = run(0x000B, c.command);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.data, c.data);
        EXPECT_TRUE(state.keys.empty());  // one entry uses up the script
    }
}

TEST_F(RpCommandTest, PolledPinEntry) {
    EXPECT_EQ(status(0x000D), 0x1008);
    // The gap of 60000 ms keeps 'E' from arriving during the test, so the poll finds two digits
    // and an entry still running. It reports how many keys there are, not which.
    state.keys = {{'4', 0}, {'2', 0}, {'E', 60000}};
    ASSERT_EQ(status(0x000C, {6, 30, 0}), 0);
    const auto partial = run(0x000D);
    EXPECT_EQ(partial.status, 0x1009);
    EXPECT_EQ(partial.data, Bytes{2});  // key count, shown as asterisks by the host
    // Ends the running entry. The next poll answers 0x1008, as it did before any entry was
    // started.
    EXPECT_EQ(status(0x000E), 0);
    EXPECT_EQ(status(0x000D), 0x1008);

    state.keys = {{'4', 0}, {'2', 0}, {'E', 0}};
    ASSERT_EQ(status(0x000C, {6, 30, 0}), 0);
    // A finished entry is handed over once. The poll that returns the digits also ends the entry,
    // so the one after it gets 0x1008.
    EXPECT_EQ(run(0x000D).data, (Bytes{0x02, '4', '2'}));
    EXPECT_EQ(status(0x000D), 0x1008);

    state.keys = {{'1', 0}, {'C', 0}};
    ASSERT_EQ(status(0x000C, {6, 30, 0}), 0);
    EXPECT_EQ(status(0x000D), 0x1006);
}

TEST_F(RpCommandTest, KeysAndRawPin) {
    const Bytes master(16, 0x11);
    const Bytes work{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    // Master key number, work key number, key length, key. The number of the master key is checked
    // first, so the same bytes are refused now and accepted once master key 1 is loaded.
    Bytes workCommand{0x01, 0x02, 0x08};
    workCommand.insert(workCommand.end(), work.begin(), work.end());
    EXPECT_EQ(status(0x0096, workCommand), 0x100A);  // no master key 1 yet
    Bytes masterCommand{0x01, 0x10};
    masterCommand.insert(masterCommand.end(), master.begin(), master.end());
    EXPECT_EQ(status(0x0095, masterCommand), 0);
    EXPECT_EQ(state.masterKeys[1], master);
    // A length of 12 is refused although the twelve bytes are all there: the length itself must be
    // a valid one.
    EXPECT_EQ(status(0x0095, {0x01, 0x0C, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}), 0x1002);
    EXPECT_EQ(status(0x0096, workCommand), 0);
    EXPECT_EQ(status(0x000B, {6, 1, 0x80}), 0x100A);  // raw PIN without an active key
    // Loading keys does not select one. This makes work key 2 under master key 1 the active key,
    // without which the raw PIN entry above got 0x100A.
    EXPECT_EQ(status(0x0094, {0x01, 0x02}), 0);

    state.keys = keys("12E", 0);
    const auto reply = run(0x000B, {6, 2, 0x80});
    ASSERT_EQ(reply.status, 0);
    // One leading byte with the top bit set, then one DES block. The size must be asserted here,
    // since the copy below writes everything after the first byte into an eight-byte array.
    ASSERT_EQ(reply.data.size(), 9u);
    EXPECT_EQ(reply.data[0] & 0x80, 0x80);
    DES_cblock key;
    DES_cblock in;
    DES_cblock out;
    std::copy(work.begin(), work.end(), key);
    std::copy(reply.data.begin() + 1, reply.data.end(), in);
    DES_key_schedule schedule;
    // The block opens with the work key exactly as it was sent, so the firmware uses those bytes
    // directly as the DES key. The plaintext is the two digits filled up to eight bytes with 0xFF.
    DES_set_key_unchecked(&key, &schedule);
    DES_ecb_encrypt(&in, &out, &schedule, DES_DECRYPT);
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{'1', '2', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// Display and magnetic stripe.

TEST_F(RpCommandTest, StripLandsOnTheLcd) {
    // line 2, column 3 (counted from 1): dot row 16, dot column 16
    Bytes strip(16, 0x00);
    strip[0] = 0x01;  // column 0, top dot
    strip[3] = 0x80;  // column 1, bottom dot
    Bytes command{0x02, 0x03};
    command.insert(command.end(), strip.begin(), strip.end());
    EXPECT_EQ(status(0x0011, command), 0);
    EXPECT_TRUE(state.lcd.dot(16, 16));
    EXPECT_TRUE(state.lcd.dot(17, 31));
    EXPECT_FALSE(state.lcd.dot(16, 17));
    EXPECT_EQ(status(0x0011, {0x01, 0x01, 0xFF}), 0x1002);  // half a column
    EXPECT_EQ(status(0x0009, {0x02}), 0);
    EXPECT_FALSE(state.lcd.dot(16, 16));
    EXPECT_EQ(status(0x0008, {2, 1, 5}), 0);
    EXPECT_EQ(state.lcdLog.back(), "fixed line 2 column 1 message 5");
}

TEST_F(RpCommandTest, SwipeComesWithinTheWait) {
    state.swipe->afterMs = 30;
    const Bytes record = run(0x000F, {1}).data;
    ASSERT_EQ(record.size(), 229u);
    EXPECT_EQ(record[1], kDemoTrack2.size());
    // The length at offset 1 tells how much of the track 2 field, which starts at offset 82, is in
    // use. The record keeps its 229 bytes however short the tracks are, so the text must be cut by
    // that length.
    EXPECT_EQ(std::string(record.begin() + 82, record.begin() + 82 + record[1]), kDemoTrack2);
    // A swipe is used up by the command that reads it, so the next one finds none; with a wait of
    // 0 it gives up at once.
    EXPECT_FALSE(state.swipe);
    EXPECT_EQ(status(0x000F, {0}), 0x1005);  // nobody swipes
}

TEST_F(RpCommandTest, NoSwipeTimesOutAfterTheWait) {
    state.swipe.reset();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(status(0x000F, {1}), 0x1005);
    // The wait byte 1 means about one second. The bound is a little lower to leave room for timer
    // slack, yet still catches a command that returns without waiting.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    // Eighty characters are more than track 1 can hold. The swipe arrives at once, and the answer
    // is 0x100B instead of a cut track.
    state.swipe = MagSwipe{std::string(80, '1'), "", "", 0};
    EXPECT_EQ(status(0x000F, {1}), 0x100B);  // track 1 beyond its capacity
}

}  // namespace
}  // namespace test
}  // namespace qkemu

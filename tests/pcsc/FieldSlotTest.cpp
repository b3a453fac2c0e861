// The RP reader's RF field as the slot after its contact slots: the
// contactless ATR, the class FF pseudo-APDUs of storage cards, and the card
// leaving and coming back.

#include <gtest/gtest.h>

#include <qkreader.h>

#include <algorithm>
#include <memory>
#include <string>

#include "DriverRig.h"
#include "pcsc/ContactlessAtr.h"

namespace qk {
namespace test {
namespace {

using qkemu::Generation;
using qkemu::MifareClassic;

constexpr int kPort = 4;
constexpr DWORD kUserSlot = 0;
// The field is addressed as one more slot of the same device: contact slots 0 to 5 come first, so
// the field's number is 6.
constexpr DWORD kField = 6;  // after the six contact slots

// T0 is 8F: a TD byte follows, and there are 15 historical bytes. The last byte is the XOR of the
// others after 3B, here 6A, so changing one byte of the ATR means recomputing it.
const Bytes kAtr1K = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                      0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6A};
// Differs from the 1K ATR in the card name, 00 02 instead of 00 01, and therefore in the check
// byte, 69 instead of 6A.
const Bytes kAtr4K = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                      0x03, 0x06, 0x03, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x69};
// The parentheses matter: they give six bytes of FF, where braces would give the two bytes 06 and
// FF.
const Bytes kTransportKey(6, 0xFF);
const Bytes kOk = {0x90, 0x00};

// Takes head by value, so a caller's vector stays unchanged and a braced list can be passed
// directly.
Bytes join(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// P1 00 asks for volatile key memory and P2 names the location that authenticate() later refers
// to. Lc is fixed at 6, so a key of another length would make a malformed APDU.
Bytes loadKey(uint8_t location, const Bytes& key) {
    return join({0xFF, 0x82, 0x00, location, 0x06}, key);
}
// The five data bytes are version 01, a zero, the block, the key type (60 for key A) and the
// location filled by loadKey(). Success opens the whole sector that holds the block, not just the
// block named.
Bytes authenticate(uint8_t block, uint8_t keyType, uint8_t location) {
    return {0xFF, 0x86, 0x00, 0x00, 0x05, 0x01, 0x00, block, keyType, location};
}
// Le is 10 hex, one whole 16-byte block, so a successful answer is 18 bytes with the status word.
Bytes readBinary(uint8_t block) {
    return {0xFF, 0xB0, 0x00, block, 0x10};
}
// Lc is fixed at 16, so data has to be exactly one block.
Bytes updateBinary(uint8_t block, const Bytes& data) {
    return join({0xFF, 0xD6, 0x00, block, 0x10}, data);
}

// The size picks the ATQA, but the SAK comes from the caller and nothing here checks that the two
// agree: the tests pass 08 with a 1K card and 18 with a 4K card.
std::unique_ptr<MifareClassic> mifare(MifareClassic::Size size, uint8_t sak, Bytes uid) {
    qkemu::TypeAIdentity identity;
    identity.atqa = size == MifareClassic::Size::k4K ? 0x0002 : 0x0004;
    identity.uid = std::move(uid);
    identity.sak = sak;
    return std::make_unique<MifareClassic>(size, identity);
}

// Gives each test its own port directory, driver and emulated RP reader, with the user slot and
// the field both open. The field is not powered yet, so a test calls powerUp() before it exchanges
// APDUs through answer(). The reader starts with the demo 1K card in its field, which is why some
// tests find a card without putting one in.
class FieldSlotTest : public ::testing::Test {
  protected:
    FieldSlotTest() : reader_(Generation::kRP, ports_.path(), kPort) {}
    // These are ASSERTs because nothing later can work without the library, the emulator and both
    // slots. The two opens name the same device and differ only in the slot number.
    void SetUp() override {
        ASSERT_TRUE(driver_.ok()) << ::dlerror();
        ASSERT_TRUE(reader_.ok());
        ASSERT_EQ(driver_.open(kUserSlot, reader_.deviceName()), IFD_SUCCESS);
        ASSERT_EQ(driver_.open(kField, reader_.deviceName()), IFD_SUCCESS);
    }
    // Both slots are closed here, while the emulated reader still exists to answer the driver; the
    // members are destroyed after this.
    void TearDown() override {
        EXPECT_EQ(driver_.close(kField), IFD_SUCCESS);
        EXPECT_EQ(driver_.close(kUserSlot), IFD_SUCCESS);
    }
    // Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failed
    // power-up the test therefore goes on, with whatever ATR was filled in.
    Bytes powerUp() {
        Bytes atr;
        EXPECT_EQ(driver_.power(kField, IFD_POWER_UP, atr), IFD_SUCCESS);
        return atr;
    }
    // Refusals are expected to arrive as status words under IFD_SUCCESS, so callers compare just
    // the bytes. A test that expects the exchange itself to fail calls driver_.transmit()
    // directly.
    Bytes answer(const Bytes& apdu) {
        Bytes response;
        EXPECT_EQ(driver_.transmit(kField, apdu, response), IFD_SUCCESS);
        return response;
    }

    // Has to stay ahead of reader_, whose constructor uses this directory's path; members are
    // built in the order they are declared.
    PortDir ports_;
    Driver driver_;
    EmulatedReader reader_;
};

TEST_F(FieldSlotTest, StorageCardsShowThePcscStorageCardAtr) {
    const Bytes uid4K = {0x51, 0x4B, 0x34, 0x4B};
    const struct {
        const char* what;
        std::unique_ptr<MifareClassic> card;
        Bytes atr;
        Bytes uid;
    } cases[] = {
        {"Mifare 1K", mifare(MifareClassic::Size::k1K, 0x08, qkemu::kDemoMifareUid), kAtr1K,
         qkemu::kDemoMifareUid},
        {"Mifare 4K", mifare(MifareClassic::Size::k4K, 0x18, uid4K), kAtr4K, uid4K},
    };
    for (auto& c : cases) {
        // Emptying the field and polling once reports the absence before the next card arrives, so
        // that card is seen as present at its first poll. The cards further down are swapped
        // without this step and cost one "not present" poll.
        reader_.clearField();
        EXPECT_EQ(driver_.presence(kField), IFD_ICC_NOT_PRESENT) << c.what;
        reader_.putInField(std::move(const_cast<std::unique_ptr<MifareClassic>&>(c.card)));
        EXPECT_EQ(driver_.presence(kField), IFD_ICC_PRESENT) << c.what;
        EXPECT_EQ(powerUp(), c.atr) << c.what;
        // The ATR read as a capability has to match the one power-up returned.
        Bytes cached;
        EXPECT_EQ(driver_.capability(kField, TAG_IFD_ATR, cached), IFD_SUCCESS);
        EXPECT_EQ(cached, c.atr) << c.what;
        EXPECT_EQ(answer({0xFF, 0xCA, 0x00, 0x00, 0x00}), join(c.uid, kOk)) << c.what;
        // Drops the four bytes 3B 8F 80 01 in front and the check byte at the end, which leaves 15
        // of the 20 bytes. GET DATA with P1 01 returns just these.
        const Bytes historical(c.atr.begin() + 4, c.atr.end() - 1);
        EXPECT_EQ(answer({0xFF, 0xCA, 0x01, 0x00, 0x00}), join(historical, kOk)) << c.what;
    }
    // A type A card with an ATS: its historical bytes in the ATR.
    qkemu::TypeAIdentity isoDep;
    isoDep.atqa = 0x0044;
    isoDep.uid = {0x04, 0x51, 0x4B, 0x45, 0x4D, 0x55, 0x01};
    isoDep.sak = 0x20;
    // TL is 6 and T0 is 75, whose high bits announce three interface bytes: 77, 81 and 02. What
    // remains, 80, is the single historical byte.
    isoDep.ats = {0x06, 0x75, 0x77, 0x81, 0x02, 0x80};
    reader_.putInField(isoDep);
    EXPECT_EQ(driver_.presence(kField), IFD_ICC_NOT_PRESENT) << "another card: gone once";
    EXPECT_EQ(driver_.presence(kField), IFD_ICC_PRESENT);
    // One historical byte makes T0 81, and the check byte is 81 ^ 80 ^ 01 ^ 80 = 80.
    EXPECT_EQ(powerUp(), (Bytes{0x3B, 0x81, 0x80, 0x01, 0x80, 0x80}));
    EXPECT_EQ(answer({0xFF, 0xCA, 0x00, 0x00, 0x00}), join(isoDep.uid, kOk));
    EXPECT_EQ(answer({0xFF, 0xCA, 0x01, 0x00, 0x00}), (Bytes{0x80, 0x90, 0x00}));
    EXPECT_EQ(answer(readBinary(1)), (Bytes{0x6A, 0x81})) << "not a storage card";

    // Type B: the ATQB's application data and protocol info, the ATTRIB
    // answer's MBLI and CID; the PUPI as UID.
    qkemu::TypeBCard typeB;
    // After 50 come the PUPI 12 34 56 78, four bytes of application data (41 to 44) and three of
    // protocol info (00 71 71).
    typeB.atqb = {0x50, 0x12, 0x34, 0x56, 0x78, 0x41, 0x42, 0x43, 0x44, 0x00, 0x71, 0x71};
    typeB.attribAnswer = {0x10};
    reader_.putInField(typeB);
    EXPECT_EQ(driver_.presence(kField), IFD_ICC_NOT_PRESENT) << "another card: gone once";
    EXPECT_EQ(driver_.presence(kField), IFD_ICC_PRESENT);
    EXPECT_EQ(driver_.presence(kField), IFD_ICC_PRESENT) << "halted and woken again";
    // Eight historical bytes, hence 88: 41 42 43 44 and 00 71 71 from the ATQB, then 10 from the
    // ATTRIB answer. The XOR of the bytes after 3B gives 1D.
    const Bytes atrB = {0x3B, 0x88, 0x80, 0x01, 0x41, 0x42, 0x43,
                        0x44, 0x00, 0x71, 0x71, 0x10, 0x1D};
    EXPECT_EQ(powerUp(), atrB);
    EXPECT_EQ(answer({0xFF, 0xCA, 0x00, 0x00, 0x00}), (Bytes{0x12, 0x34, 0x56, 0x78, 0x90, 0x00}));
    EXPECT_EQ(answer({0xFF, 0xCA, 0x01, 0x00, 0x00}),
              (Bytes{0x41, 0x42, 0x43, 0x44, 0x00, 0x71, 0x71, 0x10, 0x90, 0x00}));
    reader_.clearField();
    EXPECT_EQ(driver_.presence(kField), IFD_ICC_NOT_PRESENT);
}

TEST_F(FieldSlotTest, PseudoApdusAndTheirStatusWords) {
    EXPECT_EQ(driver_.presence(kField), IFD_ICC_PRESENT);
    Bytes response;
    // The card is present but has not been powered, so the call itself fails and there is no
    // status word to compare.
    EXPECT_EQ(driver_.transmit(kField, readBinary(1), response), IFD_COMMUNICATION_ERROR)
        << "not powered";
    EXPECT_EQ(powerUp(), kAtr1K);
    const Bytes wrongKey = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    // Exactly 16 characters, one full block.
    const Bytes written = {'W', 'R', 'I', 'T', 'T', 'E', 'N', ' ',
                           'B', 'Y', ' ', 'P', 'C', 'S', 'C', '!'};
    // An inconsistent trailer: byte 6 no longer the inverse of bytes 7 and 8.
    Bytes badTrailer = join(join(kTransportKey, {0xFE, 0x07, 0x80, 0x69}), kTransportKey);
    // The order of the steps matters, as they share one card session: keys stay in locations 0 and
    // 1, a failed authentication closes the sector, and block 2 is read back after its write.
    // Authenticating at block 1 opens blocks 0 to 3, so block 4 answers 69 82 until the short form
    // authenticates there. A 1K card has blocks 0 to 63, so 64 is the first number out of range.
    const struct {
        const char* what;
        Bytes apdu;
        Bytes response;
    } steps[] = {
        {"UID, Le just right", {0xFF, 0xCA, 0x00, 0x00, 0x04}, join(qkemu::kDemoMifareUid, kOk)},
        {"UID, Le short", {0xFF, 0xCA, 0x00, 0x00, 0x02}, {0x6C, 0x04}},
        {"UID, Le long", {0xFF, 0xCA, 0x00, 0x00, 0x08}, join(qkemu::kDemoMifareUid, {0x62, 0x82})},
        {"GET DATA of something else", {0xFF, 0xCA, 0x02, 0x00, 0x00}, {0x6A, 0x81}},
        {"GET DATA without Le", {0xFF, 0xCA, 0x00, 0x00}, {0x67, 0x00}},
        {"read before any authentication", readBinary(1), {0x69, 0x82}},
        {"authenticate with no key loaded", authenticate(1, 0x60, 0), {0x69, 0x86}},
        {"load the transport key", loadKey(0, kTransportKey), kOk},
        {"load a wrong key", loadKey(1, wrongKey), kOk},
        {"load into a location past the last", loadKey(16, wrongKey), {0x6B, 0x00}},
        {"load into non-volatile memory",
         {0xFF, 0x82, 0x20, 0x00, 0x06, 1, 2, 3, 4, 5, 6},
         {0x69, 0x86}},
        {"load a short key", {0xFF, 0x82, 0x00, 0x00, 0x05, 1, 2, 3, 4, 5}, {0x67, 0x00}},
        {"authenticate with the wrong key", authenticate(1, 0x60, 1), {0x63, 0x00}},
        {"read after a failed authentication", readBinary(1), {0x69, 0x82}},
        {"authenticate, key type neither A nor B", authenticate(1, 0x62, 0), {0x6B, 0x00}},
        {"authenticate, wrong Lc",
         {0xFF, 0x86, 0x00, 0x00, 0x04, 0x01, 0x00, 0x01, 0x60},
         {0x67, 0x00}},
        {"authenticate sector 0 with key A", authenticate(1, 0x60, 0), kOk},
        {"read block 1", readBinary(1), join(qkemu::kDemoMifareText, kOk)},
        {"read with Le 00", {0xFF, 0xB0, 0x00, 0x01, 0x00}, join(qkemu::kDemoMifareText, kOk)},
        {"read with a wrong Le", {0xFF, 0xB0, 0x00, 0x01, 0x08}, {0x67, 0x00}},
        {"write block 2", updateBinary(2, written), kOk},
        {"read block 2 back", readBinary(2), join(written, kOk)},
        {"write with a short block", {0xFF, 0xD6, 0x00, 0x02, 0x02, 0x00, 0x00}, {0x67, 0x00}},
        {"read a block of another sector", readBinary(4), {0x69, 0x82}},
        {"read past a 1K card", readBinary(64), {0x6B, 0x00}},
        {"a trailer with inconsistent access bits", updateBinary(3, badTrailer), {0x6A, 0x80}},
        {"authenticate with the older short form", {0xFF, 0x88, 0x00, 0x04, 0x60, 0x00}, kOk},
        {"read block 4 of sector 1", readBinary(4),
         join(MifareClassic::makeValueBlock(qkemu::kDemoValue, 4), kOk)},
        {"another instruction", {0xFF, 0xD7, 0x00, 0x04, 0x05, 0x01, 0, 0, 0, 1}, {0x6A, 0x81}},
        {"another class", {0x00, 0xB0, 0x00, 0x04, 0x10}, {0x6E, 0x00}},
        {"too short for a header", {0xFF, 0xB0, 0x00}, {0x67, 0x00}},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(answer(s.apdu), s.response) << s.what;
    }
    // Looks into the emulated card's memory instead of reading block 3 through the driver, because
    // a Mifare Classic card does not give key A back in a trailer read. The refused trailer had
    // access byte FE where FF is needed: its low nibble must be the inverse of the high nibble of
    // 07.
    EXPECT_EQ(
        reader_.fieldBlock(3),
        MifareClassic::makeTrailer(kTransportKey, MifareClassic::kTransportAccess, kTransportKey))
        << "the refused trailer never reached the card";
}

// pcscd polls presence between a program's APDUs: the poll leaves the
// program's authentication in place, also after a trailer changed the key.
TEST_F(FieldSlotTest, PollsKeepTheSectorAuthenticated) {
    EXPECT_EQ(driver_.presence(kField), IFD_ICC_PRESENT);
    powerUp();
    const Bytes newKeyA = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};
    // Key A changes, while the access bytes FF 07 80 are consistent and key B stays the transport
    // key.
    const Bytes trailer = join(join(newKeyA, {0xFF, 0x07, 0x80, 0x69}), kTransportKey);
    std::vector<Bytes> frames;
    // The callback is a plain function pointer, so the lambda captures nothing and reaches frames
    // through the user argument. The trace has to be removed before frames goes out of scope.
    qkSetFrameTrace(
        [](int, int, unsigned, const unsigned char* frame, int length, void* user) {
            static_cast<std::vector<Bytes>*>(user)->emplace_back(frame, frame + length);
        },
        &frames);
    EXPECT_EQ(answer(loadKey(0, kTransportKey)), kOk);
    // Block 5 is in sector 1, blocks 4 to 7, so this one authentication covers the reads of 5 and
    // 6 and the write of trailer 7.
    EXPECT_EQ(answer(authenticate(5, 0x60, 0)), kOk);
    EXPECT_EQ(driver_.presence(kField), IFD_ICC_PRESENT);
    EXPECT_EQ(answer(readBinary(5)), join(Bytes(16, 0x00), kOk)) << "after a poll";
    EXPECT_EQ(answer(updateBinary(7, trailer)), kOk);
    // The card's key A is now newKeyA while location 0 still holds the old one, so authenticating
    // again from that location could not restore access for the next read.
    EXPECT_EQ(driver_.presence(kField), IFD_ICC_PRESENT);
    EXPECT_EQ(answer(readBinary(6)), join(Bytes(16, 0x00), kOk)) << "after a poll, new key";
    // A fresh authentication from another location proves that the card took the new key.
    EXPECT_EQ(answer(loadKey(2, newKeyA)), kOk);
    EXPECT_EQ(answer(authenticate(4, 0x60, 2)), kOk);
    // 16 data bytes and the status word; a refusal would be two bytes long.
    EXPECT_EQ(answer(readBinary(4)).size(), 18u);
    qkSetFrameTrace(nullptr, nullptr);

    // No frame shows a key: the authentications, the trailer written.
    ASSERT_FALSE(frames.empty());
    // std::search returns the end of the frame when the key is not in it. The transport key is six
    // FF bytes, so other traffic with such a run would fail this check too.
    for (const Bytes& key : {newKeyA, kTransportKey}) {
        for (const Bytes& frame : frames) {
            EXPECT_EQ(std::search(frame.begin(), frame.end(), key.begin(), key.end()), frame.end())
                << "a key in a traced frame";
        }
    }
}

TEST_F(FieldSlotTest, TheCardLeavingAndComingBackIsSeen) {
    EXPECT_EQ(driver_.presence(kField), IFD_ICC_PRESENT);
    powerUp();
    EXPECT_EQ(answer(loadKey(0, kTransportKey)), kOk);
    EXPECT_EQ(answer(authenticate(1, 0x60, 0)), kOk);

    reader_.clearField();
    Bytes response;
    // With the field empty the exchange fails with a return code of its own, not with a status
    // word.
    EXPECT_EQ(driver_.transmit(kField, readBinary(1), response), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(driver_.presence(kField), IFD_ICC_NOT_PRESENT);
    reader_.putInField(mifare(MifareClassic::Size::k1K, 0x08, qkemu::kDemoMifareUid));
    EXPECT_EQ(driver_.presence(kField), IFD_ICC_PRESENT);
    EXPECT_EQ(powerUp(), kAtr1K);
    EXPECT_EQ(answer(readBinary(1)), (Bytes{0x69, 0x82})) << "a new card is not authenticated";

    // Taken out and put back between two polls: the same card, but pcscd's
    // handles to it are ended once.
    reader_.clearField();
    reader_.putInField(mifare(MifareClassic::Size::k1K, 0x08, qkemu::kDemoMifareUid));
    // Only the return code is checked here, not the status word in response. The same UID came
    // back with no poll in between, so the next poll still reports a card.
    EXPECT_EQ(driver_.transmit(kField, readBinary(1), response), IFD_SUCCESS);
    EXPECT_EQ(driver_.presence(kField), IFD_ICC_PRESENT) << "the driver cannot tell it left";
    reader_.clearField();
    EXPECT_EQ(driver_.presence(kField), IFD_ICC_NOT_PRESENT);
    // A second poll tells a field that is really empty from a swapped card, which is reported
    // absent once and then present.
    EXPECT_EQ(driver_.presence(kField), IFD_ICC_NOT_PRESENT);

    // Another card between two polls: gone once, then present.
    reader_.putInField(mifare(MifareClassic::Size::k1K, 0x08, {0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(driver_.presence(kField), IFD_ICC_PRESENT);
    powerUp();
    reader_.putInField(mifare(MifareClassic::Size::k1K, 0x08, {0x05, 0x06, 0x07, 0x08}));
    EXPECT_EQ(driver_.presence(kField), IFD_ICC_NOT_PRESENT);
    EXPECT_EQ(driver_.presence(kField), IFD_ICC_PRESENT);
    // The ATR carries no UID and is the same for both 1K cards; the UID query that follows shows
    // that the second card is the one powered.
    EXPECT_EQ(powerUp(), kAtr1K);
    EXPECT_EQ(answer({0xFF, 0xCA, 0x00, 0x00, 0x00}), (Bytes{0x05, 0x06, 0x07, 0x08, 0x90, 0x00}));

    // Powered down (a program left with SCARD_UNPOWER_CARD): halted, still there.
    Bytes atr;
    // Power-down does not count as removal: the poll after it still finds the card.
    EXPECT_EQ(driver_.power(kField, IFD_POWER_DOWN, atr), IFD_SUCCESS);
    EXPECT_EQ(driver_.presence(kField), IFD_ICC_PRESENT);
}

TEST(ContactlessAtr, HistoricalBytesOfAnAts) {
    // The high bits 10, 20 and 40 of T0 each announce one interface byte, and the historical bytes
    // start after those. T0 78 uses up the first ATS completely, while T0 00 leaves everything
    // after it. An ATS of TL alone has no T0, and a TL of 9 over six bytes is cut to the bytes
    // there are.
    const struct {
        Bytes ats;
        Bytes historical;
    } cases[] = {
        {{0x05, 0x78, 0x80, 0x70, 0x02}, {}},
        {{0x06, 0x75, 0x77, 0x81, 0x02, 0x80}, {0x80}},
        {{0x04, 0x00, 0x41, 0x42}, {0x41, 0x42}},
        {{0x03, 0x00, 0x41, 0x42}, {0x41}},  // TL ends the ATS
        {{0x01}, {}},
        {{0x09, 0x70, 0x01, 0x02, 0x03, 0x41}, {0x41}},  // TL past the bytes given
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qk::pcsc::historicalBytesOfAts(c.ats), c.historical);
    }
}

}  // namespace
}  // namespace test
}  // namespace qk

/*
 * Checks the emulated MIFARE Classic card against its access rules by calling MifareClassic
 * directly. Tests prepare sectors through block(), which gives raw access past the access
 * conditions, and then use authenticate(), read(), write() and the value commands as a reader
 * would. Authentication opens one sector at a time, and the trailer in that sector's last block
 * decides what each key may do there. Value commands work in two steps: increment(), decrement()
 * or restore() loads a register, and transfer() stores it in a block.
 */
#include <gtest/gtest.h>

#include <limits>
#include <ostream>

#include "EmuTestSupport.h"

namespace qk {
namespace test {

namespace {

using qk::test::hex;
using qk::test::toHex;
using qkemu::Bytes;
using qkemu::MifareClassic;
using Status = MifareClassic::Status;

constexpr int kKeyA = 0;
constexpr int kKeyB = 1;
const Bytes kTransportKey = hex("FF FF FF FF FF FF");
const Bytes kA = hex("A0 A1 A2 A3 A4 A5");
const Bytes kB = hex("B0 B1 B2 B3 B4 B5");

// Supplies the UID from which the card builds block 0. Its check byte is the XOR of the four: 11 ^
// 22 ^ 33 ^ 44 = 44.
qkemu::TypeAIdentity identity() {
    qkemu::TypeAIdentity id;
    id.uid = hex("11 22 33 44");
    return id;
}

class MifareTest : public ::testing::Test {
  protected:
    MifareTest() : card_(MifareClassic::Size::k1K, identity()) {}

    // Gives sector 1 keys A and B and the conditions C1C2C3 `data` for its
    // three data blocks; its trailer uses 011, under which key B is a key.
    void setUpSector1(int data) {
        // The first three arguments are the conditions of the data blocks and the fourth is that
        // of the trailer, each written as the number C1C2C3, so 3 is 011.
        const auto access = MifareClassic::accessBytes(data, data, data, 3);
        // Stored directly, so it needs no authentication and works whatever the old trailer
        // allows. A test must authenticate with kA or kB afterwards, as the transport key no
        // longer fits.
        card_.block(7) = MifareClassic::makeTrailer(kA, access.data(), kB);
    }

    MifareClassic card_;
};

TEST_F(MifareTest, NewCardHasTransportConfigurationAndManufacturerBlock) {
    EXPECT_EQ(toHex(card_.block(0)).substr(0, 14), "11 22 33 44 44") << "UID, then its BCC";
    for (int sector = 0; sector < 16; ++sector) {
        EXPECT_EQ(toHex(card_.block(MifareClassic::trailerOf(sector))),
                  "FF FF FF FF FF FF FF 07 80 69 FF FF FF FF FF FF");
    }
    // With 0, 0, 0, 1 the only bit set is C3 of the trailer. The third byte holds it as 80 and the
    // low half of the second holds C3 inverted, 0111, hence 07. The first byte holds C1 and C2
    // inverted, all ones, hence FF.
    const auto transport = MifareClassic::accessBytes(0, 0, 0, 1);
    EXPECT_EQ(toHex(Bytes(transport.begin(), transport.end())), "FF 07 80 69");
}

TEST_F(MifareTest, ReadingTheTrailerHidesKeyA) {
    ASSERT_EQ(card_.authenticate(kKeyA, 4, kTransportKey), Status::kOk);
    Bytes trailer;
    ASSERT_EQ(card_.read(7, trailer), Status::kOk);
    // Transport configuration: key B is readable, key A never.
    EXPECT_EQ(toHex(trailer), "00 00 00 00 00 00 FF 07 80 69 FF FF FF FF FF FF");

    setUpSector1(0);
    ASSERT_EQ(card_.authenticate(kKeyA, 4, kA), Status::kOk);
    ASSERT_EQ(card_.read(7, trailer), Status::kOk);
    // The last six bytes are key B. They read as zeros here, although the stored trailer holds kB.
    EXPECT_EQ(toHex(Bytes(trailer.begin() + 10, trailer.end())), "00 00 00 00 00 00")
        << "under 011 key B is secret";
}

TEST_F(MifareTest, AuthenticationHoldsForOneSector) {
    Bytes data;
    EXPECT_EQ(card_.read(4, data), Status::kNotAuthenticated);
    // Block 5 names the sector it belongs to, 5 / 4 = 1, so block 4 opens as well.
    ASSERT_EQ(card_.authenticate(kKeyA, 5, kTransportKey), Status::kOk);
    EXPECT_EQ(card_.authenticatedSector(), 1);
    EXPECT_EQ(card_.read(4, data), Status::kOk);
    EXPECT_EQ(card_.read(8, data), Status::kNotAuthenticated) << "sector 2 needs its own";

    // A failed authentication ends the previous one.
    EXPECT_EQ(card_.authenticate(kKeyA, 4, kA), Status::kAuthFailed);
    EXPECT_EQ(card_.read(4, data), Status::kNotAuthenticated);

    ASSERT_EQ(card_.authenticate(kKeyA, 4, kTransportKey), Status::kOk);
    card_.reset();
    EXPECT_EQ(card_.read(4, data), Status::kNotAuthenticated) << "halt ends it too";
}

TEST_F(MifareTest, AuthenticationArgumentsAreChecked) {
    // A 1K card has blocks 0 to 63, so 64 is the first one outside.
    EXPECT_EQ(card_.authenticate(kKeyA, 64, kTransportKey), Status::kBadBlock);
    // 2 is neither key A nor key B; on the next line the key is one byte short. Both count as
    // failed authentications, not as a separate argument error.
    EXPECT_EQ(card_.authenticate(2, 4, kTransportKey), Status::kAuthFailed);
    EXPECT_EQ(card_.authenticate(kKeyA, 4, hex("FF FF FF FF FF")), Status::kAuthFailed);
}

// Under the transport trailer, 001, key B can be read from the card and so counts as data. It
// still authenticates if it matches, but every data access made with it is denied.
TEST_F(MifareTest, ReadableKeyBAuthenticatesButOpensNothing) {
    ASSERT_EQ(card_.authenticate(kKeyB, 4, kTransportKey), Status::kOk);
    Bytes data;
    EXPECT_EQ(card_.read(4, data), Status::kDenied);
    EXPECT_EQ(card_.write(4, Bytes(16, 1)), Status::kDenied);
}

TEST_F(MifareTest, ManufacturerBlockIsReadOnly) {
    ASSERT_EQ(card_.authenticate(kKeyA, 0, kTransportKey), Status::kOk);
    const Bytes before = card_.block(0);
    // The transport conditions let key A write data blocks, so this denial comes from block 0
    // itself.
    EXPECT_EQ(card_.write(0, Bytes(16, 0)), Status::kDenied);
    EXPECT_EQ(card_.block(0), before);
    Bytes data;
    EXPECT_EQ(card_.read(0, data), Status::kOk);
}

TEST_F(MifareTest, WritesNeedWholeBlocks) {
    ASSERT_EQ(card_.authenticate(kKeyA, 4, kTransportKey), Status::kOk);
    EXPECT_EQ(card_.write(4, Bytes(15, 1)), Status::kBadLength);
    EXPECT_EQ(card_.write(4, Bytes(16, 1)), Status::kOk);
    EXPECT_EQ(card_.block(4), Bytes(16, 1));
}

// The data-block rights of the datasheet, for each condition C1C2C3, with
// key A and key B: read, write, increment, decrement.
struct DataRights {
    // C1C2C3 as a number from 0 to 7, C1 being the highest bit.
    int conditions;
    // The decrement columns also give the right to restore, which the test checks against the same
    // values.
    bool readA, readB, writeA, writeB, incA, incB, decA, decB;
};

void PrintTo(const DataRights& rights, std::ostream* os) {
    *os << "C" << rights.conditions;
}

class DataBlockRights : public MifareTest, public ::testing::WithParamInterface<DataRights> {};

TEST_P(DataBlockRights, FollowTheAccessConditions) {
    const DataRights& r = GetParam();
    setUpSector1(r.conditions);
    // Must be a valid value block, or the value commands would fail for its format and hide the
    // access decision. Nothing is transferred, so it still holds 10 when key B has its turn.
    card_.block(5) = MifareClassic::makeValueBlock(10, 5);
    auto ok = [](Status s) { return s == Status::kOk; };
    for (const int key : {kKeyA, kKeyB}) {
        SCOPED_TRACE(key == kKeyA ? "key A" : "key B");
        // Authenticates anew for each key. A refused command does not end the authentication:
        // under condition 3, key B is denied increment, decrement and restore and must still be
        // able to write.
        ASSERT_EQ(card_.authenticate(key, 4, key == kKeyA ? kA : kB), Status::kOk);
        Bytes data;
        EXPECT_EQ(ok(card_.read(5, data)), key == kKeyA ? r.readA : r.readB);
        EXPECT_EQ(ok(card_.increment(5, 1)), key == kKeyA ? r.incA : r.incB);
        EXPECT_EQ(ok(card_.decrement(5, 1)), key == kKeyA ? r.decA : r.decB);
        EXPECT_EQ(ok(card_.restore(5)), key == kKeyA ? r.decA : r.decB);
        // Writes block 6, which has the same condition, because zeros in block 5 would destroy the
        // value block that the next key needs.
        EXPECT_EQ(ok(card_.write(6, Bytes(16, 0))), key == kKeyA ? r.writeA : r.writeB);
    }
}

// One row for each of the eight conditions. In row 6, for example, both keys may decrement but
// only key B may increment or write, while row 7 refuses everything to both.
INSTANTIATE_TEST_SUITE_P(Datasheet, DataBlockRights,
                         ::testing::Values(
                             //  C  readA  readB  writeA writeB incA   incB   decA   decB
                             DataRights{0, true, true, true, true, true, true, true, true},
                             DataRights{1, true, true, false, false, false, false, true, true},
                             DataRights{2, true, true, false, false, false, false, false, false},
                             DataRights{3, false, true, false, true, false, false, false, false},
                             DataRights{4, true, true, false, true, false, false, false, false},
                             DataRights{5, false, true, false, false, false, false, false, false},
                             DataRights{6, true, true, false, true, false, true, true, true},
                             DataRights{7, false, false, false, false, false, false, false, false}),
                         [](const auto& info) {
                             return "C" + std::to_string(info.param.conditions);
                         });

TEST_F(MifareTest, TrailerFieldsChangeOnlyWithTheirKey) {
    setUpSector1(0);  // trailer 011: keys and access bits written with key B only
    const Bytes newTrailer =
        MifareClassic::makeTrailer(hex("01 02 03 04 05 06"), MifareClassic::kTransportAccess, kB);

    ASSERT_EQ(card_.authenticate(kKeyA, 4, kA), Status::kOk);
    EXPECT_EQ(card_.write(7, newTrailer), Status::kDenied);
    // Authenticating again with the old key shows that the denied write left key A alone, which
    // reading the trailer could not show.
    EXPECT_EQ(card_.authenticate(kKeyA, 4, kA), Status::kOk) << "key A unchanged";

    ASSERT_EQ(card_.authenticate(kKeyB, 4, kB), Status::kOk);
    EXPECT_EQ(card_.write(7, newTrailer), Status::kOk);
    EXPECT_EQ(card_.authenticate(kKeyA, 4, hex("01 02 03 04 05 06")), Status::kOk);
    // Bytes 6 to 9 of a trailer are the access field, between key A in 0 to 5 and key B in 10 to
    // 15.
    EXPECT_EQ(toHex(Bytes(card_.block(7).begin() + 6, card_.block(7).begin() + 10)), "FF 07 80 69");
}

TEST_F(MifareTest, TrailerWriteKeepsFieldsTheKeyMayNotChange) {
    // Trailer 000: key A may write key A and key B, not the access bits.
    const auto access = MifareClassic::accessBytes(0, 0, 0, 0);
    card_.block(7) = MifareClassic::makeTrailer(kA, access.data(), kB);
    ASSERT_EQ(card_.authenticate(kKeyA, 4, kA), Status::kOk);
    const Bytes attempt =
        MifareClassic::makeTrailer(kTransportKey, MifareClassic::kTransportAccess, kTransportKey);
    // The write reports success although one field was not taken over: both keys become FF, while
    // the access bytes keep their old value.
    EXPECT_EQ(card_.write(7, attempt), Status::kOk);
    EXPECT_EQ(
        toHex(card_.block(7)),
        "FF FF FF FF FF FF " + toHex(Bytes(access.begin(), access.end())) + " FF FF FF FF FF FF");
}

TEST_F(MifareTest, InconsistentAccessBitsBlockTheSector) {
    ASSERT_EQ(card_.authenticate(kKeyA, 8, kTransportKey), Status::kOk);
    // Each condition bit is stored twice, once inverted. The first FF says that C1 is 0 for all
    // blocks, while the upper half of the second FF says it is 1, so the copies contradict each
    // other.
    const uint8_t broken[4] = {0xFF, 0xFF, 0xFF, 0x69};
    // The transport trailer lets key A write the access bits, and the card stores them without
    // checking that they agree.
    ASSERT_EQ(card_.write(11, MifareClassic::makeTrailer(kTransportKey, broken, kTransportKey)),
              Status::kOk);
    EXPECT_TRUE(card_.blocked(2));
    // The keys themselves are still valid, so authentication succeeds and the denials below come
    // from the access bits.
    ASSERT_EQ(card_.authenticate(kKeyA, 8, kTransportKey), Status::kOk);
    Bytes data;
    EXPECT_EQ(card_.read(8, data), Status::kDenied);
    // Block 7 is a sound transport trailer, but the sector can no longer be written, so it cannot
    // be repaired this way.
    EXPECT_EQ(card_.write(11, card_.block(7)), Status::kDenied) << "for good";
    EXPECT_FALSE(card_.blocked(1));
}

TEST_F(MifareTest, ValueBlockFormat) {
    // 100 is 64 hex, stored low byte first, then inverted (9B FF FF FF), then plain again. The
    // address byte follows four times, alternately plain and inverted: 05 FA 05 FA.
    EXPECT_EQ(toHex(MifareClassic::makeValueBlock(100, 5)),
              "64 00 00 00 9B FF FF FF 64 00 00 00 05 FA 05 FA");
    EXPECT_EQ(toHex(MifareClassic::makeValueBlock(-1, 4)),
              "FF FF FF FF 00 00 00 00 FF FF FF FF 04 FB 04 FB");
}

// Starts each test with the value 1000 in block 4 and sector 1 open. The constructor uses EXPECT
// because ASSERT returns from the function, which a constructor does not allow.
class MifareValueTest : public MifareTest {
  protected:
    MifareValueTest() {
        card_.block(4) = MifareClassic::makeValueBlock(1000, 4);
        EXPECT_EQ(card_.authenticate(kKeyA, 4, kTransportKey), Status::kOk);
    }
};

TEST_F(MifareValueTest, IncrementAndDecrementChangeTheBlockOnlyByTransfer) {
    ASSERT_EQ(card_.increment(4, 5), Status::kOk);
    EXPECT_EQ(card_.block(4), MifareClassic::makeValueBlock(1000, 4)) << "only the register";
    ASSERT_EQ(card_.transfer(4), Status::kOk);
    EXPECT_EQ(card_.block(4), MifareClassic::makeValueBlock(1005, 4));
    // Starts from the block's stored 1005, and 1005 - 1010 = -5.
    ASSERT_EQ(card_.decrement(4, 1010), Status::kOk);
    ASSERT_EQ(card_.transfer(4), Status::kOk);
    EXPECT_EQ(card_.block(4), MifareClassic::makeValueBlock(-5, 4)) << "values are signed";
}

TEST_F(MifareValueTest, RestoreAndTransferCopyTheValueWithItsAddressByte) {
    ASSERT_EQ(card_.restore(4), Status::kOk);
    ASSERT_EQ(card_.transfer(5), Status::kOk);
    // The address byte is still 4, not 5: it travels with the value and does not follow the block
    // it is stored in.
    EXPECT_EQ(card_.block(5), MifareClassic::makeValueBlock(1000, 4));
}

TEST_F(MifareValueTest, TransferNeedsAFreshlyLoadedRegister) {
    EXPECT_EQ(card_.transfer(4), Status::kNoValueLoaded);
    ASSERT_EQ(card_.increment(4, 1), Status::kOk);
    Bytes data;
    ASSERT_EQ(card_.read(4, data), Status::kOk);
    EXPECT_EQ(card_.transfer(4), Status::kNoValueLoaded) << "another command came between";
    // The increment that was never transferred is lost, so this one starts from 1000 again.
    ASSERT_EQ(card_.increment(4, 1), Status::kOk);
    ASSERT_EQ(card_.transfer(4), Status::kOk);
    EXPECT_EQ(card_.transfer(4), Status::kNoValueLoaded) << "one transfer per load";
}

TEST_F(MifareValueTest, ValueOperationsRefuseOtherBlocks) {
    // In an all-zero block the second group would have to be FF FF FF FF, the inverse of the
    // first.
    EXPECT_EQ(card_.increment(5, 1), Status::kNotValueBlock) << "zeros are no value";
    card_.block(5) = MifareClassic::makeValueBlock(7, 5);
    // Byte 9 belongs to the second plain copy, bytes 8 to 11.
    card_.block(5)[9] ^= 0x01;  // the copy no longer matches
    EXPECT_EQ(card_.decrement(5, 1), Status::kNotValueBlock);
    EXPECT_EQ(card_.restore(7), Status::kDenied) << "a trailer";
    // Loads the register first, so that the refusal below is about the target block and not about
    // an empty register.
    ASSERT_EQ(card_.restore(4), Status::kOk);
    EXPECT_EQ(card_.transfer(7), Status::kDenied);
}

TEST_F(MifareValueTest, OverflowIsRefused) {
    card_.block(4) = MifareClassic::makeValueBlock(std::numeric_limits<int32_t>::max(), 4);
    EXPECT_EQ(card_.increment(4, 1), Status::kValueOverflow);
    card_.block(4) = MifareClassic::makeValueBlock(std::numeric_limits<int32_t>::min(), 4);
    EXPECT_EQ(card_.decrement(4, 1), Status::kValueOverflow);
    // Neither of the refused operations left anything in the register.
    EXPECT_EQ(card_.transfer(4), Status::kNoValueLoaded);
}

TEST(Mifare4K, LayoutAndLargeSectorGroups) {
    MifareClassic card(MifareClassic::Size::k4K, identity());
    // 32 sectors of 4 blocks fill blocks 0 to 127 and 8 sectors of 16 fill 128 to 255, which makes
    // 40 sectors. Block 255 is thus in sector 32 + 127 / 16 = 39, which starts at 128 + 7 * 16 =
    // 240.
    EXPECT_EQ(card.blockCount(), 256);
    EXPECT_EQ(card.sectorCount(), 40);
    EXPECT_EQ(MifareClassic::sectorOf(127), 31);
    EXPECT_EQ(MifareClassic::sectorOf(128), 32);
    EXPECT_EQ(MifareClassic::sectorOf(255), 39);
    EXPECT_EQ(MifareClassic::firstBlockOf(39), 240);
    EXPECT_EQ(MifareClassic::trailerOf(31), 127);
    EXPECT_EQ(MifareClassic::trailerOf(32), 143);

    // In a 16-block sector each condition group covers five blocks.
    const auto access = MifareClassic::accessBytes(0, 2, 0, 1);  // group 1 read-only
    card.block(143) = MifareClassic::makeTrailer(kTransportKey, access.data(), kTransportKey);
    ASSERT_EQ(card.authenticate(kKeyA, 130, kTransportKey), Status::kOk);
    // Sector 32 starts at block 128, so group 0 is 128 to 132, group 1 is 133 to 137 and group 2
    // is 138 to 142. The four writes test both sides of each border.
    EXPECT_EQ(card.write(132, Bytes(16, 1)), Status::kOk);
    EXPECT_EQ(card.write(133, Bytes(16, 1)), Status::kDenied);
    EXPECT_EQ(card.write(137, Bytes(16, 1)), Status::kDenied);
    EXPECT_EQ(card.write(138, Bytes(16, 1)), Status::kOk);
    Bytes data;
    EXPECT_EQ(card.read(135, data), Status::kOk);
    EXPECT_EQ(card.read(256, data), Status::kBadBlock);
}

}  // namespace

}  // namespace test
}  // namespace qk

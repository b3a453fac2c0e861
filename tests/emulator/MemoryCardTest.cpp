/*
 * Exercises the emulated SLE4442, SLE4428 and 24C cards and a dot display by calling their classes
 * directly, with no emulator or firmware between. The two SLE fixtures put a known code on a fresh
 * card, and the tests then follow its state: reads are open, writes wait for verify(), wrong codes
 * use up attempts, and reset() ends the verification but keeps the code. The EEPROM test runs once
 * for each listed card type. Contents are mostly compared as hex text, so a failure prints
 * readable bytes.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "EmuTestSupport.h"

namespace qk {
namespace test {

namespace {

using qk::test::hex;
using qk::test::toHex;
using qkemu::Bytes;
using qkemu::Eeprom24c;
using qkemu::Sle4428;
using qkemu::Sle4442;
using Status = Sle4442::Status;

const Bytes kCode4442 = hex("12 34 56");
const Bytes kCode4428 = hex("AB CD");

// GoogleTest builds a new fixture for each test, so spent attempts and protected bytes do not
// carry over. setCode() works without a verification, unlike changeCode().
class Sle4442Test : public ::testing::Test {
  protected:
    Sle4442Test() { card_.setCode(kCode4442); }
    Sle4442 card_;
};

TEST_F(Sle4442Test, ReadsFreelyWritesOnlyOnceVerified) {
    Bytes data;
    ASSERT_EQ(card_.read(0, 4, data), Status::kOk);
    EXPECT_EQ(toHex(data), "A2 13 10 91") << "the card's ATR header";
    // Address 40 lies beyond the 32 bytes that can be protected, so the refusal can come only from
    // the missing verification.
    EXPECT_EQ(card_.write(40, hex("01 02")), Status::kNotVerified);
    EXPECT_EQ(card_.changeCode(hex("00 00 00")), Status::kNotVerified);
    EXPECT_EQ(card_.readCode(data), Status::kNotVerified);

    ASSERT_EQ(card_.verify(kCode4442), Status::kOk);
    EXPECT_EQ(card_.write(40, hex("01 02")), Status::kOk);
    ASSERT_EQ(card_.read(40, 2, data), Status::kOk);
    EXPECT_EQ(toHex(data), "01 02");
    ASSERT_EQ(card_.readCode(data), Status::kOk);
    EXPECT_EQ(data, kCode4442);

    card_.reset();
    EXPECT_EQ(card_.write(40, hex("03")), Status::kNotVerified) << "a power cycle ends it";
}

TEST_F(Sle4442Test, WrongCodesCountDownAndLockTheCard) {
    const Bytes wrong = hex("00 00 00");
    EXPECT_EQ(card_.errorCounter(), 3);
    EXPECT_EQ(card_.verify(wrong), Status::kBadPassword);
    EXPECT_EQ(card_.verify(wrong), Status::kBadPassword);
    EXPECT_EQ(card_.errorCounter(), 1);
    // The right code gives every attempt back.
    EXPECT_EQ(card_.verify(kCode4442), Status::kOk);
    EXPECT_EQ(card_.errorCounter(), 3);

    // The loop starts with all three attempts. The third wrong code still answers kBadPassword;
    // kLocked first shows on the next try.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_EQ(card_.verify(wrong), Status::kBadPassword);
    }
    EXPECT_EQ(card_.errorCounter(), 0);
    EXPECT_EQ(card_.verify(kCode4442), Status::kLocked) << "not even the right code";
    EXPECT_EQ(card_.errorCounter(), 0);
    // The right code was accepted earlier and the card was not reset since, yet the failures have
    // ended that verification.
    EXPECT_EQ(card_.write(40, hex("01")), Status::kNotVerified);
}

TEST_F(Sle4442Test, ChangedCodeIsTheOneToPresent) {
    ASSERT_EQ(card_.verify(kCode4442), Status::kOk);
    ASSERT_EQ(card_.changeCode(hex("01 02 03")), Status::kOk);
    card_.reset();
    // The old code costs one of the three attempts, which leaves enough to present the new one.
    EXPECT_EQ(card_.verify(kCode4442), Status::kBadPassword);
    EXPECT_EQ(card_.verify(hex("01 02 03")), Status::kOk);
}

TEST_F(Sle4442Test, ProtectionFreezesBytesAtTheirValue) {
    ASSERT_EQ(card_.verify(kCode4442), Status::kOk);
    EXPECT_EQ(toHex(card_.readProtection()), "FF FF FF FF");
    ASSERT_EQ(card_.write(8, hex("55 66")), Status::kOk);

    // Protection compares with the memory: a wrong guess protects nothing.
    EXPECT_EQ(card_.writeProtection(8, hex("55 00")), Status::kMismatch);
    EXPECT_EQ(toHex(card_.readProtection()), "FF FF FF FF");
    ASSERT_EQ(card_.writeProtection(0, hex("A2")), Status::kOk);
    ASSERT_EQ(card_.writeProtection(8, hex("55 66")), Status::kOk);
    // A cleared bit means protected, counted from the top bit of each byte. Address 0 clears 80 in
    // the first byte, FF to 7F; addresses 8 and 9 clear 80 and 40 in the second, FF to 3F.
    EXPECT_EQ(toHex(card_.readProtection()), "7F 3F FF FF") << "bit 7 of byte 0 is byte 0";

    // A protected byte refuses another value, and the write leaves every byte.
    EXPECT_EQ(card_.write(7, hex("01 02 03")), Status::kProtected);
    Bytes data;
    // Address 7 is unprotected and could have taken 01, but it still reads FF: one refused byte
    // keeps the whole write out.
    ASSERT_EQ(card_.read(7, 3, data), Status::kOk);
    EXPECT_EQ(toHex(data), "FF 55 66");
    EXPECT_EQ(card_.write(7, hex("01 55 66")), Status::kOk) << "the same value is harmless";
    // 31 + 2 = 33 runs one byte past the protectable area, although the memory itself goes on.
    EXPECT_EQ(card_.writeProtection(31, hex("FF FF")), Status::kBadAddress)
        << "only the first 32 bytes can be protected";
}

TEST_F(Sle4442Test, AddressesStayInsideTheMemory) {
    Bytes data;
    EXPECT_EQ(card_.read(0, 256, data), Status::kOk);
    // 250 + 7 = 257 ends one past the 256 bytes, so the end of the range is checked and not just
    // its start.
    EXPECT_EQ(card_.read(250, 7, data), Status::kBadAddress);
    EXPECT_EQ(card_.read(-1, 1, data), Status::kBadAddress);
    ASSERT_EQ(card_.verify(kCode4442), Status::kOk);
    EXPECT_EQ(card_.write(255, hex("01 02")), Status::kBadAddress);
}

class Sle4428Test : public ::testing::Test {
  protected:
    Sle4428Test() { card_.setCode(kCode4428); }
    Sle4428 card_;
};

TEST_F(Sle4428Test, EightAttemptsThenLocked) {
    EXPECT_EQ(card_.errorCounter(), 8);
    // Seven failures out of eight leave one attempt, so the right code can still refill the
    // counter before the second loop uses up all eight.
    for (int attempt = 0; attempt < 7; ++attempt) {
        EXPECT_EQ(card_.verify(hex("00 00")), Status::kBadPassword);
    }
    EXPECT_EQ(card_.errorCounter(), 1);
    EXPECT_EQ(card_.verify(kCode4428), Status::kOk);
    EXPECT_EQ(card_.errorCounter(), 8);
    for (int attempt = 0; attempt < 8; ++attempt) {
        EXPECT_EQ(card_.verify(hex("00 00")), Status::kBadPassword);
    }
    EXPECT_EQ(card_.verify(kCode4428), Status::kLocked);
}

TEST_F(Sle4428Test, PerByteProtection) {
    EXPECT_EQ(card_.write(100, hex("01")), Status::kNotVerified);
    ASSERT_EQ(card_.verify(kCode4428), Status::kOk);
    ASSERT_EQ(card_.writeAndProtect(100, hex("11 22")), Status::kOk);
    ASSERT_EQ(card_.write(102, hex("33")), Status::kOk);
    // As on the SLE4442, the value must equal the stored byte: 34 against 33 protects nothing, and
    // the same call with 33 then succeeds.
    EXPECT_EQ(card_.protect(102, hex("34")), Status::kMismatch);
    ASSERT_EQ(card_.protect(102, hex("33")), Status::kOk);

    Bytes data, flags;
    ASSERT_EQ(card_.readWithProtection(99, 5, data, flags), Status::kOk);
    EXPECT_EQ(toHex(data), "FF 11 22 33 FF");
    // Here there is one flag byte per data byte and 01 means protected, the opposite sense of the
    // SLE4442 bits.
    EXPECT_EQ(toHex(flags), "00 01 01 01 00");

    // Address 101 would keep its 22, but 102 holds a protected 33 and refuses 99.
    EXPECT_EQ(card_.write(101, hex("22 99")), Status::kProtected);
    EXPECT_EQ(card_.write(99, hex("00 11")), Status::kOk) << "same value on the protected byte";
    ASSERT_EQ(card_.read(99, 5, data), Status::kOk);
    EXPECT_EQ(toHex(data), "00 11 22 33 FF");
}

TEST_F(Sle4428Test, CounterAndCodeLiveAtTheTopOfTheMemory) {
    Bytes data;
    ASSERT_EQ(card_.read(Sle4428::kCounterAddress, 3, data), Status::kOk);
    // The three bytes are the counter followed by the two code bytes, which read as 00 until the
    // code is verified.
    EXPECT_EQ(toHex(data), "FF 00 00") << "code hidden until presented";
    ASSERT_EQ(card_.verify(hex("00 00")), Status::kBadPassword);
    ASSERT_EQ(card_.read(Sle4428::kCounterAddress, 1, data), Status::kOk);
    // One failure clears one bit of the counter byte: FF becomes 7F.
    EXPECT_EQ(toHex(data), "7F");

    ASSERT_EQ(card_.verify(kCode4428), Status::kOk);
    ASSERT_EQ(card_.read(Sle4428::kCounterAddress, 3, data), Status::kOk);
    EXPECT_EQ(toHex(data), "FF AB CD");
    // Refused even after verification, so a host cannot refill the attempts by writing the
    // counter.
    EXPECT_EQ(card_.write(Sle4428::kCounterAddress, hex("FF")), Status::kProtected);

    // Writing the code's address changes the code.
    ASSERT_EQ(card_.write(Sle4428::kCodeAddress, hex("12 34")), Status::kOk);
    ASSERT_EQ(card_.readCode(data), Status::kOk);
    EXPECT_EQ(toHex(data), "12 34");
    card_.reset();
    EXPECT_EQ(card_.verify(kCode4428), Status::kBadPassword);
    EXPECT_EQ(card_.verify(hex("12 34")), Status::kOk);
    // 1020 + 5 = 1025, one past the 1024 bytes.
    EXPECT_EQ(card_.read(1020, 5, data), Status::kBadAddress);
}

// One parameter set: a card type and the capacity expected for it, where 0 stands for a type that
// has none.
struct Eeprom {
    int cardType;
    int size;
};

void PrintTo(const Eeprom& eeprom, std::ostream* os) {
    *os << "type " << eeprom.cardType << ", " << eeprom.size << " bytes";
}

class EepromSizes : public ::testing::TestWithParam<Eeprom> {};

TEST_P(EepromSizes, CardTypeNamesItsCapacity) {
    const int size = Eeprom24c::sizeOfType(GetParam().cardType);
    ASSERT_EQ(size, GetParam().size);
    // Types 0 and 9 end here, since there is no card to build for them.
    if (size == 0)
        return;
    Eeprom24c card(size);
    Bytes data;
    ASSERT_TRUE(card.read(size - 2, 2, data));
    EXPECT_EQ(toHex(data), "FF FF") << "a new card is erased";
    EXPECT_TRUE(card.write(size - 2, hex("01 02")));
    // Starts on the last byte and would need one more. The read of the last two bytes below shows
    // that this refused write changed nothing.
    EXPECT_FALSE(card.write(size - 1, hex("01 02")));
    EXPECT_FALSE(card.read(size - 1, 2, data));
    ASSERT_TRUE(card.read(size - 2, 2, data));
    EXPECT_EQ(toHex(data), "01 02");
}

INSTANTIATE_TEST_SUITE_P(Types, EepromSizes,
                         ::testing::Values(Eeprom{1, 128}, Eeprom{2, 256}, Eeprom{3, 512},
                                           Eeprom{4, 1024}, Eeprom{5, 2048}, Eeprom{6, 8192},
                                           Eeprom{11, 4096}, Eeprom{0, 0}, Eeprom{9, 0}),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names and wants them unique, so the text of PrintTo would not do.
                             return "Type" + std::to_string(info.param.cardType);
                         });

TEST(LcdTest, ColumnsLandTopBitFirstAndClip) {
    qkemu::Lcd lcd(8, 16);
    // Two columns of a 16-dot strip: top dot of the first, bottom of the second.
    lcd.drawColumns(0, 6, hex("01 00 00 80 FF FF"));
    // Each column takes two bytes, with bit 0 of the first as the top dot and bit 7 of the second
    // as the bottom one. So 01 00 sets row 0 of column 6 and 00 80 sets row 15 of column 7. The
    // third column, FF FF, would be column 8 of an 8-dot display and is dropped.
    EXPECT_TRUE(lcd.dot(6, 0));
    EXPECT_FALSE(lcd.dot(6, 1));
    EXPECT_TRUE(lcd.dot(7, 15));
    EXPECT_FALSE(lcd.dot(7, 14));
    const std::string art = lcd.art();
    EXPECT_EQ(art.substr(0, 9), "......#.\n");
    // 16 rows of 8 dots, each with its newline.
    EXPECT_EQ(art.size(), 16u * 9u);
    lcd.clear();
    EXPECT_EQ(lcd.art().find('#'), std::string::npos);
}

}  // namespace

}  // namespace test
}  // namespace qk

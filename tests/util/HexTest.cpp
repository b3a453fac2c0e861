/*
 * Checks the conversion between bytes and hex text in both directions. binToHex returns the number
 * of digits written, and hexToBin the number of bytes it decoded, which can be smaller than the
 * size of the vector it leaves. Both report failure with a negative code and then leave the output
 * as it was.
 */
#include <qkreader/Reader.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qk {
namespace test {

namespace {

using qk::reader::Reader;
using Bytes = Reader::Bytes;

TEST(BinToHex, UpperCaseTwoDigitsPerByteHighNibbleFirst) {
    struct Case {
        Bytes bin;
        const char* hex;
    };
    const Case cases[] = {
        {{0x00, 0xAB, 0x5F}, "00AB5F"},
        {{0x09}, "09"},
        {{0xF0, 0x0F, 0x10, 0x01}, "F00F1001"},
        {{0xDE, 0xAD, 0xBE, 0xEF}, "DEADBEEF"},
    };
    for (const Case& c : cases) {
        // Longer than any expected text, so leftovers would show if the call only overwrote the
        // start.
        std::string hex = "previous content that is longer";
        EXPECT_EQ(Reader::binToHex(c.bin, hex), static_cast<int>(2 * c.bin.size()));
        EXPECT_EQ(hex, c.hex);
    }
}

// Covers all 256 values, including those above 0x7F, which are negative where char is signed.
TEST(BinToHex, EveryByteValueRoundTrips) {
    Bytes all;
    for (int v = 0; v < 256; ++v) {
        all.push_back(static_cast<unsigned char>(v));
    }
    std::string hex;
    ASSERT_EQ(Reader::binToHex(all, hex), 512);
    Bytes back;
    ASSERT_EQ(Reader::hexToBin(hex, back), 256);
    EXPECT_EQ(back, all);
}

TEST(BinToHex, EmptyInputIsALengthErrorAndLeavesTheText) {
    std::string hex = "keep";
    EXPECT_EQ(Reader::binToHex({}, hex), -12);
    EXPECT_EQ(hex, "keep");
}

TEST(HexToBin, ReadsEitherCaseAndSkipsOtherCharacters) {
    struct Case {
        const char* text;
        int expected;
        Bytes bin;  // the whole vector: text length / 2 bytes
    };
    // The vector gets half the text length, whatever the text holds. "12 34 5" has seven
    // characters, so three bytes: its digits form the pairs 12 and 34, the return is 2, and the
    // third byte stays zero. Pairs also form across skipped characters, as in "-1-2-3-4".
    const Case cases[] = {
        {"00AB5F", 3, {0x00, 0xAB, 0x5F}},
        {"deadBEEF", 4, {0xDE, 0xAD, 0xBE, 0xEF}},
        {"abc", 1, {0xAB}},                  // the lone last digit is dropped
        {"0a:Bc", 2, {0x0A, 0xBC}},          // separator skipped
        {"12 34 5", 2, {0x12, 0x34, 0x00}},  // skipped characters leave zero bytes
        {"0x1F", 1, {0x01, 0x00}},           // 'x' is not a digit: 0,1 pair, F dropped
        {"-1-2-3-4", 2, {0x12, 0x34, 0x00, 0x00}},
        {"\n0\tF\r", 1, {0x0F, 0x00}},
    };
    for (const Case& c : cases) {
        Bytes bin = {0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99};
        EXPECT_EQ(Reader::hexToBin(c.text, bin), c.expected) << '"' << c.text << '"';
        EXPECT_EQ(bin, c.bin) << '"' << c.text << '"';
    }
}

TEST(HexToBin, FailuresLeaveTheVectorAlone) {
    struct Case {
        std::string text;
        int expected;
    };
    // Only empty text gives -12; text without a complete pair gives -8, even a single valid digit.
    // The two NUL characters need an explicit length, since a plain literal would end at the first
    // one.
    const Case cases[] = {
        {"", -12},        {"xyz", -8}, {"A", -8},
        {"  ", -8},       {"G1", -8},  {std::string("\0\0", 2), -8},
        {"\xff\xfe", -8},
    };
    for (const Case& c : cases) {
        Bytes bin = {0x01, 0x02};
        EXPECT_EQ(Reader::hexToBin(c.text, bin), c.expected) << '"' << c.text << '"';
        EXPECT_EQ(bin, (Bytes{0x01, 0x02}));
    }
}

}  // namespace

}  // namespace test
}  // namespace qk

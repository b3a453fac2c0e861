/*
 * Exercises Reader::des in its two forms: one takes byte vectors and returns 0, the other takes
 * hex text and returns the length of the result text. In both, the arguments are checked first,
 * with -12 for lengths and -8 for an unknown type, and the result is replaced only on success. The
 * cipher results are compared with a known block, and the relations between single, two-key and
 * three-key operation are checked against each other.
 */
#include <qkreader/Reader.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestHex.h"

namespace qk {
namespace test {

namespace {

using qk::reader::Reader;
using qk::test::bytesFromHex;
using Bytes = Reader::Bytes;

// The argument checks depend on lengths alone, so one repeated value is enough as content.
Bytes filled(std::size_t n, unsigned char value) {
    return Bytes(n, value);
}

TEST(ReaderDes, ArgumentChecksInTheirOrder) {
    struct Case {
        unsigned char type;
        std::size_t keyLength;
        std::size_t dataLength;
        int expected;
    };
    // Rows with two faults fix the order of the checks: type 0x02 with empty data or an empty key
    // gives -12, and only with both present does the same type give -8. Moving the type check to
    // the front would change what callers see.
    const Case cases[] = {
        // Data and key presence come first, whatever the type.
        {0x01, 8, 0, -12},
        {0x01, 0, 8, -12},
        {0x01, 8, 12, -12},
        {0x02, 8, 0, -12},
        {0x02, 0, 8, -12},
        // Key length per type.
        {0x01, 16, 8, -12},
        {0x00, 7, 8, -12},
        {0x11, 8, 8, -12},
        {0x10, 17, 8, -12},
        {0x11, 32, 8, -12},
        // Anything but the four types, with sound key and data.
        {0x02, 8, 8, -8},
        {0x12, 16, 8, -8},
        {0xFF, 24, 8, -8},
        // The accepted combinations.
        {0x00, 8, 8, 0},
        {0x01, 8, 64, 0},
        {0x10, 16, 8, 0},
        {0x11, 24, 16, 0},
    };
    for (const Case& c : cases) {
        // A single marker byte shows whether a refused call touched the output; a successful call
        // must replace it, not append to it.
        Bytes result = {0xAB};
        const int rc =
            Reader::des(c.type, filled(c.keyLength, 0x3C), filled(c.dataLength, 0x5A), result);
        EXPECT_EQ(rc, c.expected) << "type " << int{c.type} << ", key " << c.keyLength << ", data "
                                  << c.dataLength;
        if (rc == 0) {
            EXPECT_EQ(result.size(), c.dataLength);
        } else {
            EXPECT_EQ(result, Bytes{0xAB}) << "output must stay as it was on failure";
        }
    }
}

// Three different blocks and three different key parts, so mixing up the block or the key order
// between the two directions would show.
TEST(ReaderDes, DecryptionUndoesEncryption) {
    const Bytes data = bytesFromHex("00112233445566778899AABBCCDDEEFF0123456789ABCDEF");
    const Bytes singleKey = bytesFromHex("133457799BBCDFF1");
    const Bytes tripleKey = bytesFromHex("0123456789ABCDEFFEDCBA98765432100F1E2D3C4B5A6978");
    Bytes sealed;
    Bytes opened;

    ASSERT_EQ(Reader::des(1, singleKey, data, sealed), 0);
    // Rules out a des that merely copies its input, which would pass the round trip.
    EXPECT_NE(sealed, data);
    ASSERT_EQ(Reader::des(0, singleKey, sealed, opened), 0);
    EXPECT_EQ(opened, data);

    ASSERT_EQ(Reader::des(0x11, tripleKey, data, sealed), 0);
    ASSERT_EQ(Reader::des(0x10, tripleKey, sealed, opened), 0);
    EXPECT_EQ(opened, data);
}

// The 24-byte key is built as first, second and first part again, and must give the same result as
// the 16-byte key.
TEST(ReaderDes, TwoKeyTripleDesReusesTheFirstKeyAsThird) {
    const Bytes data = bytesFromHex("4E6F772069732074");
    const Bytes twoKeys = bytesFromHex("0123456789ABCDEF23456789ABCDEF01");
    Bytes threeKeys = twoKeys;
    threeKeys.insert(threeKeys.end(), twoKeys.begin(), twoKeys.begin() + 8);
    Bytes a;
    Bytes b;
    ASSERT_EQ(Reader::des(0x11, twoKeys, data, a), 0);
    ASSERT_EQ(Reader::des(0x11, threeKeys, data, b), 0);
    EXPECT_EQ(a, b);
}

// With three equal parts the inner decryption undoes the first encryption, so the result is the
// single DES block for this key and text.
TEST(ReaderDes, TripleDesWithEqualKeysIsSingleDes) {
    const Bytes data = bytesFromHex("4E6F772069732074");
    Bytes key;
    for (int i = 0; i < 3; ++i) {
        const Bytes part = bytesFromHex("0123456789ABCDEF");
        key.insert(key.end(), part.begin(), part.end());
    }
    Bytes result;
    ASSERT_EQ(Reader::des(0x11, key, data, result), 0);
    EXPECT_EQ(result, bytesFromHex("3FA40E8A984D4815"));
}

// Equal blocks encrypt equally because nothing is chained from one block to the next. The 16 bytes
// in give 16 bytes out, so no padding is added either.
TEST(ReaderDes, IdenticalBlocksGiveIdenticalBlocks) {
    const Bytes block = bytesFromHex("4E6F772069732074");
    Bytes data = block;
    data.insert(data.end(), block.begin(), block.end());
    Bytes result;
    ASSERT_EQ(Reader::des(1, bytesFromHex("0123456789ABCDEF"), data, result), 0);
    EXPECT_EQ(result, bytesFromHex("3FA40E8A984D48153FA40E8A984D4815"));
}

// Starts with 100 bytes and must end with 8, so the vector shrinks to the new result.
TEST(ReaderDes, ResultReplacesPreviousContent) {
    Bytes result(100, 0x77);
    ASSERT_EQ(
        Reader::des(1, bytesFromHex("0123456789ABCDEF"), bytesFromHex("4E6F772069732074"), result),
        0);
    EXPECT_EQ(result, bytesFromHex("3FA40E8A984D4815"));
}

TEST(ReaderDesHex, ConvertsTextBothWays) {
    std::string result = "old";
    // The return value counts hex digits: two blocks are 16 bytes and give 32. The key is in lower
    // case here and in upper case below, and both mean the same key.
    EXPECT_EQ(Reader::des(1, std::string("0123456789abcdef"),
                          std::string("4E6F7720697320744E6F772069732074"), result),
              32);
    EXPECT_EQ(result, "3FA40E8A984D48153FA40E8A984D4815");

    // The same string is input and output, so the text must be decoded completely before the
    // result is stored.
    EXPECT_EQ(Reader::des(0, std::string("0123456789ABCDEF"), result, result), 32);
    EXPECT_EQ(result, "4E6F7720697320744E6F772069732074");
}

TEST(ReaderDesHex, Failures) {
    struct Case {
        unsigned char type;
        const char* key;
        const char* data;
        int expected;
    };
    // A key of sixteen characters without a hex digit ends in -12 here, although Reader::hexToBin
    // alone answers such text with -8. The seven bytes of data are valid hex of even length and
    // fail only because they are not a whole block.
    const Case cases[] = {
        {1, "0123456789ABCDE", "4E6F772069732074", -12},      // odd key text
        {1, "0123456789ABCDEF", "4E6F77206973207", -12},      // odd data text
        {1, "", "4E6F772069732074", -12},                     // empty key text
        {1, "0123456789ABCDEF", "", -12},                     // empty data text
        {1, "zzzzzzzzzzzzzzzz", "4E6F772069732074", -12},     // key without hex digits
        {1, "0123456789ABCDEF", "4E6F7720697320", -12},       // seven bytes of data
        {2, "0123456789ABCDEF", "4E6F772069732074", -8},      // unknown type
        {0x11, "0123456789ABCDEF", "4E6F772069732074", -12},  // triple with one key
    };
    for (const Case& c : cases) {
        std::string result = "unchanged";
        EXPECT_EQ(Reader::des(c.type, std::string(c.key), std::string(c.data), result), c.expected)
            << c.key << " / " << c.data;
        EXPECT_EQ(result, "unchanged");
    }
}

}  // namespace

}  // namespace test
}  // namespace qk

// The C functions that need no reader: conversions, DES, error texts, block
// check characters and the Mifare sector arithmetic.

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <qkreader.h>

namespace qk {
namespace test {

namespace {

using Bytes = std::vector<unsigned char>;

// Fill value for output buffers: a byte that still holds it was not written.
constexpr unsigned char kUntouched = 0xEE;

TEST(CapiHex, BinToHexWritesUpperCaseAndNul) {
    const unsigned char bytes[] = {0x00, 0xAB, 0x5F};
    char text[16];
    std::memset(text, 'x', sizeof text);
    // Returns the characters written without the NUL, two per byte. A count of zero or less is an
    // error here, not an empty result.
    EXPECT_EQ(BinToHex(bytes, text, 3), 6);
    EXPECT_STREQ(text, "00AB5F");
    EXPECT_EQ(BinToHex(bytes, text, 0), -12);
    EXPECT_EQ(BinToHex(bytes, text, -1), -12);
}

struct HexCase {
    const char* text;
    int length;  // 0: up to the NUL
    // The number of completed bytes, or a negative error code. It can be smaller than the size of
    // written, because a zero-filled rest is written but not counted.
    int result;
    Bytes written;
};

// Printed as the call's arguments: "0a:Bc", 0.
void PrintTo(const HexCase& c, std::ostream* os) {
    *os << '"' << c.text << "\", " << c.length;
}

class CapiHexToBin : public ::testing::TestWithParam<HexCase> {};

// Checks the return value, the bytes written and the first byte after them. A case may list at
// most 15 bytes, or that last check would leave the buffer.
TEST_P(CapiHexToBin, ConvertsWithTheLibraryRules) {
    const HexCase& c = GetParam();
    unsigned char out[16];
    std::memset(out, kUntouched, sizeof out);
    EXPECT_EQ(HexToBin(c.text, out, c.length), c.result);
    for (std::size_t i = 0; i < c.written.size(); ++i) {
        EXPECT_EQ(out[i], c.written[i]) << "byte " << i;
    }
    EXPECT_EQ(out[c.written.size()], kUntouched) << "wrote past the result";
}

// "12 34 5" has 7 characters, so 7 / 2 = 3 bytes are written: two completed pairs and one zero,
// with 2 returned. "abc" gives 3 / 2 = 1 byte and its last digit is dropped. Separators count
// towards the length but produce no digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, CapiHexToBin,
    ::testing::Values(HexCase{"0a:Bc", 0, 2, {0x0A, 0xBC}},
                      // the vector keeps L / 2 bytes, zero-filled after the completed ones
                      HexCase{"12 34 5", 0, 2, {0x12, 0x34, 0x00}}, HexCase{"abc", 0, 1, {0xAB}},
                      HexCase{"xyz", 0, -8, {}}, HexCase{"", 0, -12, {}},
                      // a length reads that many characters, and never past the NUL
                      HexCase{"A1B2C3", 4, 2, {0xA1, 0xB2}}, HexCase{"A1", 40, 1, {0xA1}}));

TEST(CapiHex, SecondFamilyConversionsWriteNoTerminator) {
    char text[8];
    std::memset(text, 'x', sizeof text);
    const unsigned char bytes[] = {0x1F, 0xA0};
    EXPECT_EQ(qk_ext_hexToAsc(bytes, 2, text), 0);
    // The fifth character is still the fill, so no NUL follows the four digits and callers must
    // end the text themselves.
    EXPECT_EQ(std::string(text, 5), "1FA0x");
    // A length of 0 succeeds and writes nothing, unlike BinToHex, which answers -12.
    EXPECT_EQ(qk_ext_hexToAsc(bytes, 0, text), 0);
    EXPECT_EQ(std::string(text, 5), "1FA0x");

    unsigned char out[4];
    std::memset(out, kUntouched, sizeof out);
    // only the completed bytes are written, the unpaired last digit is dropped
    EXPECT_EQ(qk_ext_ascToHex("12 3", 0, out), 0);
    EXPECT_EQ(out[0], 0x12);
    // HexToBin would give 4 / 2 = 2 bytes here and set the second to zero. This function leaves it
    // alone.
    EXPECT_EQ(out[1], kUntouched);
    EXPECT_EQ(qk_ext_ascToHex("ABCDEF", 4, out), 0);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0xCD);
    EXPECT_EQ(out[2], kUntouched);
}

TEST(CapiHex, LegacyConversions) {
    unsigned char out[4];
    std::memset(out, kUntouched, sizeof out);
    // The length counts the colon as well: 5 characters give 2 bytes.
    EXPECT_EQ(asc_hex("0a:Bc", out, 5), 2);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xBC);
    // Zero is refused here, while for HexToBin it means up to the NUL.
    EXPECT_EQ(asc_hex("0a", out, 0), -12);

    char text[8];
    // Unlike qk_ext_hexToAsc it ends the text with a NUL, so the buffer needs 2 * 2 + 1 bytes.
    EXPECT_EQ(hex_asc(out, text, 2), 4);
    EXPECT_STREQ(text, "0ABC");
    EXPECT_EQ(hex_asc(out, text, 0), -12);
}

struct ErrorCase {
    int code;
    int table;
    // Holds raw bytes, some of them outside ASCII, so lengths count bytes and not characters.
    std::string text;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << "code " << c.code << ", table " << c.table;
}

class CapiErrorText : public ::testing::TestWithParam<ErrorCase> {};

// The byte after the NUL must keep its fill: the function does not clear the rest of the caller's
// buffer.
TEST_P(CapiErrorText, CopiesTheTextAndOneNul) {
    const ErrorCase& c = GetParam();
    char out[QK_ERROR_TEXT_SIZE + 4];
    std::memset(out, kUntouched, sizeof out);
    getErrDescription(c.code, c.table, out);
    EXPECT_EQ(std::string(out), c.text);
    EXPECT_EQ(static_cast<unsigned char>(out[c.text.size() + 1]), kUntouched);
}

// Table 0 keeps its trailing spaces, 8 text bytes and 10 spaces in the first case. The codes 1 and
// -61 lie just outside the range 0 to -60. In table 1 a negative code gives an empty text and 5
// gives "unknown".
INSTANTIATE_TEST_SUITE_P(
    Cases, CapiErrorText,
    ::testing::Values(
        // 操作成功 padded to 18 bytes
        ErrorCase{0, 0, std::string("\xb2\xd9\xd7\xf7\xb3\xc9\xb9\xa6") + std::string(10, ' ')},
        // 未知错误 for everything outside the table
        ErrorCase{1, 0, "\xce\xb4\xd6\xaa\xb4\xed\xce\xf3"},
        ErrorCase{-61, 0, "\xce\xb4\xd6\xaa\xb4\xed\xce\xf3"},
        ErrorCase{0x7FFFFFFF, 0, "\xce\xb4\xd6\xaa\xb4\xed\xce\xf3"}, ErrorCase{-4, 1, ""},
        ErrorCase{5, 1, "unknown"}));

TEST(CapiErrorText, LongestTextFillsThirtyEightBytes) {
    char out[QK_ERROR_TEXT_SIZE + 4];
    std::memset(out, kUntouched, sizeof out);
    getErrDescription(-52, 0, out);
    // 37 bytes and the NUL make the 38 that a caller's buffer must hold. The next check looks at
    // the first byte past a buffer of QK_ERROR_TEXT_SIZE.
    EXPECT_EQ(std::strlen(out), 37u);
    EXPECT_EQ(static_cast<unsigned char>(out[QK_ERROR_TEXT_SIZE]), kUntouched);
}

// The English texts: one per code of the table, unpadded and printable;
// the older generation's device statuses are named; everything else reads
// as unknown.
TEST(CapiErrorText, EnglishTextForEveryCode) {
    const std::string unknown = qkGetErrEnglish(1);
    EXPECT_EQ(unknown, "unknown error");
    std::set<std::string> seen;
    for (int code = 0; code >= -60; --code) {
        const std::string text = qkGetErrEnglish(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_NE(text.back(), ' ') << code;
        EXPECT_NE(text, unknown) << code;
        EXPECT_TRUE(seen.insert(text).second) << code << " shares its text";
        for (const char c : text) {
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << code;
        }
    }
    EXPECT_STREQ(qkGetErrEnglish(-11), "invalid handle");
    for (const int outside : {-61, -79, -81, -169, INT_MIN, INT_MAX}) {
        EXPECT_EQ(qkGetErrEnglish(outside), unknown) << outside;
    }
    EXPECT_STREQ(qkGetErrEnglish(-134), "no card (DP status 0x86)");
    EXPECT_STREQ(qkGetErrEnglish(-168), "DP reader status 0xA8");
    // The historical second table is left as callers know it.
    char out[QK_ERROR_TEXT_SIZE];
    getErrDescription(-11, 1, out);
    EXPECT_STREQ(out, "");
}

// FIPS 46 example: key 13 34 57 79 9B BC DF F1, plaintext 01 23 45 67 89 AB CD EF.
const unsigned char kKey[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
const unsigned char kPlain[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
const unsigned char kCipher[8] = {0x85, 0xE8, 0x13, 0x54, 0x0F, 0x0A, 0xB4, 0x05};

// The first argument of qkEntrdes selects the direction: 1 encrypts and 0 decrypts. The named
// functions have a fixed direction, and all of them must agree on the one vector.
TEST(CapiDes, AllFormsAgreeWithTheStandardVector) {
    unsigned char out[8];
    ASSERT_EQ(qkEntrdes(1, kKey, 8, kPlain, 8, out), 0);
    EXPECT_EQ(0, std::memcmp(out, kCipher, 8));
    ASSERT_EQ(qkEntrdes(0, kKey, 8, kCipher, 8, out), 0);
    EXPECT_EQ(0, std::memcmp(out, kPlain, 8));
    ASSERT_EQ(DES_Encrypt(kKey, 8, kPlain, 8, out), 0);
    EXPECT_EQ(0, std::memcmp(out, kCipher, 8));
    ASSERT_EQ(ic_decrypt(kKey, kCipher, 0x10008, out), 0);  // only the low 16 bits count
    EXPECT_EQ(0, std::memcmp(out, kPlain, 8));

    char hex[40];
    // Mode 0x101 encrypts just as 1 does. The two equal plaintext blocks give two equal cipher
    // blocks, so blocks are not chained. The result is the number of hex digits, 32.
    EXPECT_EQ(qkEntrdes_HEX(0x101, "133457799BBCDFF1", "0123456789ABCDEF0123456789ABCDEF", hex),
              32);
    EXPECT_STREQ(hex, "85E813540F0AB40585E813540F0AB405");
}

TEST(CapiDes, RefusesBadArgumentsWithoutWriting) {
    unsigned char out[16];
    std::memset(out, kUntouched, sizeof out);
    const unsigned char key16[16] = {};
    // Data must be whole 8-byte blocks and the key exactly 8 bytes, so a 16-byte key is refused as
    // well.
    EXPECT_EQ(qkEntrdes(1, kKey, 8, kPlain, 4, out), -12);
    EXPECT_EQ(qkEntrdes(1, key16, 16, kPlain, 8, out), -12);
    EXPECT_EQ(qkEntrdes(2, kKey, 8, kPlain, 8, out), -8);
    // With a bad mode and a bad length together the length wins: -12, where the line above gives
    // -8.
    EXPECT_EQ(qkEntrdes(2, kKey, 8, kPlain, 0, out), -12);
    EXPECT_EQ(DES_Encrypt(key16, 16, kPlain, 8, out), -12);
    EXPECT_EQ(DES_Decrypt(kKey, 8, kPlain, 0, out), -12);
    EXPECT_EQ(out[0], kUntouched);
    char hex[8] = "keep";
    // The key text has 15 digits instead of 16.
    EXPECT_EQ(qkEntrdes_HEX(1, "133457799BBCDFF", "0123456789ABCDEF", hex), -12);
    EXPECT_STREQ(hex, "keep");
}

// Each conversion and DES function checks its length before it reads the
// caller's memory: the inputs here are a few bytes long, so a function that
// read as far as the length says would run off them.
TEST(CapiLimits, LengthsBeyondTheLimitAreRefusedBeforeAnythingIsRead) {
    // Doubled, this is 0x80000000, which no longer fits an int, so the limit must be checked
    // before an output size is computed.
    constexpr int kHuge = 0x40000000;
    const unsigned char bytes[8] = {};
    const char* const text = "0123";
    unsigned char out[8];
    char hex[8];
    std::memset(out, kUntouched, sizeof out);
    std::memset(hex, 'x', sizeof hex);
    // The calls run while this array is being filled, all on the same two small outputs, which are
    // checked once after the loop. 65536 bytes and 131071 digits are each one more than the limit.
    const struct {
        const char* call;
        int result;
    } cases[] = {
        {"BinToHex", BinToHex(bytes, hex, kHuge)},
        {"BinToHex 65536", BinToHex(bytes, hex, 65536)},
        {"HexToBin", HexToBin(text, out, kHuge)},
        {"HexToBin 131071", HexToBin(text, out, 131071)},
        {"hex_asc", hex_asc(bytes, hex, kHuge)},
        {"asc_hex", asc_hex(text, out, kHuge)},
        {"qk_ext_hexToAsc", qk_ext_hexToAsc(bytes, 0xFFFFFFFFu, hex)},
        {"qk_ext_ascToHex", qk_ext_ascToHex(text, kHuge, out)},
        {"qkEntrdes key", qkEntrdes(1, bytes, kHuge, bytes, 8, out)},
        {"qkEntrdes data", qkEntrdes(1, bytes, 8, bytes, kHuge, out)},
        {"DES_Encrypt", DES_Encrypt(bytes, 8, bytes, kHuge, out)},
        {"DES_Decrypt", DES_Decrypt(bytes, 8, bytes, kHuge, out)},
    };
    for (const auto& c : cases) {
        // Some of these functions may return a 16-bit value: as unsigned, -12 would arrive as
        // 65524. The cast turns both forms back into -12.
        EXPECT_EQ(static_cast<short>(c.result), -12) << c.call;
    }
    EXPECT_EQ(out[0], kUntouched);
    EXPECT_EQ(hex[0], 'x');
}

TEST(CapiLimits, InputsUpToTheLimitAreConverted) {
    constexpr size_t kBytes = 65535;
    const std::vector<unsigned char> bytes(kBytes, 0x5A);
    // 131070 digits and a NUL, plus one spare character that the longer text below needs.
    std::vector<char> hex(2 * kBytes + 2, 'x');
    ASSERT_EQ(BinToHex(bytes.data(), hex.data(), static_cast<int>(kBytes)), 2 * 65535);
    EXPECT_EQ(hex[2 * kBytes], '\0');
    std::vector<unsigned char> back(kBytes + 1, kUntouched);
    // Length 0 reads up to the NUL, so this also shows that a text of exactly 131070 digits is
    // still accepted.
    EXPECT_EQ(HexToBin(hex.data(), back.data(), 0), 65535);
    EXPECT_EQ(back[kBytes - 1], 0x5A);
    EXPECT_EQ(back[kBytes], kUntouched);

    // A text ended by its NUL is measured no further than the limit.
    hex[2 * kBytes] = '0';
    hex[2 * kBytes + 1] = '\0';
    EXPECT_EQ(HexToBin(hex.data(), back.data(), 0), -12);
    EXPECT_EQ(asc_hex(hex.data(), back.data(), static_cast<int32_t>(2 * kBytes + 1)), -12);
    char key[] = "133457799BBCDFF1";
    // The key is valid, so the refusal comes from the data text. Using the same buffer as output
    // does no harm because nothing is converted.
    EXPECT_EQ(qkEntrdes_HEX(1, key, hex.data(), hex.data()), -12);

    // 65535 - 7 = 65528, or 8191 blocks of 8: the longest data that is both within the limit and
    // made of whole blocks.
    std::vector<unsigned char> cipher(kBytes - 7);
    const unsigned char desKey[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(DES_Encrypt(desKey, 8, bytes.data(), static_cast<int>(cipher.size()), cipher.data()),
              0);
}

// They take plain integers and answer 0, so a 0 from them does not mean that a MAC was produced.
TEST(CapiDes, MacFunctionsComputeNothing) {
    EXPECT_EQ(qkCalMac(1, 2, 3, 4, 5, 6), 0);
    EXPECT_EQ(qkCalMac_HEX(1, 2, 3, 4), 0);
}

// Sectors 0 to 31 have 4 blocks and the later ones 16: sector 31 starts at 31 * 4 = 124 and sector
// 39 at 128 + 7 * 16 = 240. From sector 40 on the answer is -19.
TEST(CapiMifare, BlockAbs) {
    const struct {
        uint32_t sector;
        int block;
    } cases[] = {{0, 0}, {15, 60}, {31, 124}, {32, 128}, {39, 240}, {40, -19}, {0xFFFFFFFF, -19}};
    for (const auto& c : cases) {
        EXPECT_EQ(qkMifareBlockAbs(c.sector), c.block) << "sector " << c.sector;
    }
}

// The check character is the XOR of the bytes: 01 ^ 02 = 03, so a block that ends in its own check
// character XORs to 0. For a mismatch ck_bcc returns a code, not the remaining XOR, which would be
// 07 here. Lengths of 0 or less give 0.
TEST(CapiLegacy, BlockCheckCharacters) {
    const unsigned char good[] = {0x01, 0x02, 0x03};
    const unsigned char bad[] = {0x01, 0x02, 0x04};
    EXPECT_EQ(ck_bcc(3, good), 0);
    EXPECT_EQ(ck_bcc(3, bad), 0xC9);
    EXPECT_EQ(ck_bcc(0, bad), 0);
    EXPECT_EQ(cr_bcc(2, good), 0x03);
    EXPECT_EQ(cr_bcc(-1, good), 0);
    // 0xE9 is -23, the code for unsupported functions, cut down to one byte.
    EXPECT_EQ(comm_bcc(0, 0), 0xE9);
}

TEST(CapiLegacy, IntegerConversionsAreLittleEndian) {
    unsigned char bytes[4];
    EXPECT_EQ(short_uchar(0x1234, bytes), 0);
    EXPECT_EQ(bytes[0], 0x34);
    EXPECT_EQ(bytes[1], 0x12);
    int16_t small = 0;
    EXPECT_EQ(uchar_short(bytes, &small), 0);
    EXPECT_EQ(small, 0x1234);

    // The top bit is set, so the value is negative as an int32_t. The round trip shows that no
    // sign extension spoils the bytes.
    EXPECT_EQ(long_uchar(static_cast<int32_t>(0x89ABCDEFu), bytes), 0);
    EXPECT_EQ(bytes[0], 0xEF);
    EXPECT_EQ(bytes[3], 0x89);
    int32_t value = 0;
    EXPECT_EQ(uchar_long(bytes, &value), 0);
    EXPECT_EQ(static_cast<uint32_t>(value), 0x89ABCDEFu);

    // a float travels as its 32 bits
    EXPECT_EQ(float_uchar(1.0f, bytes), 0);
    // 1.0f is 0x3F800000, stored as 00 00 80 3F.
    EXPECT_EQ(bytes[3], 0x3F);
    EXPECT_EQ(bytes[2], 0x80);
    float real = 0;
    // The alias test has uchar_float as the same function as uchar_long, so the four bytes are
    // copied as they are and not converted. That is why an exact comparison is right here.
    EXPECT_EQ(uchar_float(bytes, &real), 0);
    EXPECT_EQ(real, 1.0f);

    unsigned char copy[4] = {};
    EXPECT_EQ(asc_asc(bytes, copy, 4), 0);
    EXPECT_EQ(0, std::memcmp(copy, bytes, 4));
}

TEST(CapiLegacy, LibraryVersionAndNoOps) {
    char version[32];
    std::memset(version, 'x', sizeof version);
    EXPECT_EQ(lib_ver(version), 0);
    EXPECT_STREQ(version, "Q&K READER V2.2.0.15");
    // The text has 20 characters and its NUL is at index 20, so index 21 is the first byte that
    // must stay untouched.
    EXPECT_EQ(version[21], 'x');
    // These answer 0 without a reader, unlike the unsupported names, which answer -23. Callers
    // cannot take the 0 as a sign that a device reacted.
    EXPECT_EQ(auto_pull(0), 0);
    EXPECT_EQ(Authenticate(0, 0), 0);
    EXPECT_EQ(SetInit(0, 0, 0), 0);
    EXPECT_EQ(qk_dev_reset(0), 0);
    EXPECT_EQ(qk_dev_writeSn(0, 0), 0);
}

}  // namespace

}  // namespace test
}  // namespace qk

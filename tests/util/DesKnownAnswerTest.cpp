// Known-answer vectors from the published DES validation material: the FIPS 81
// ECB example, the NBS/SP 800-20 variable-plaintext, variable-key and
// substitution tables, and the SP 800-67 three-key example.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestHex.h"
#include "util/Des.h"

namespace qk {
namespace test {

namespace {

using qk::test::bytesFromHex;
using qk::util::DesSchedule;
using Bytes = std::vector<std::uint8_t>;

// One row in hexadecimal. The key has 16 digits for single DES and 48 for triple DES, where three
// 8-byte keys follow one another. Plain and cipher are one 8-byte block each.
struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// clang-format off
// FIPS 81, "Now is the time for all " under 0123456789ABCDEF, one row per block.
const Vector kFips81[] = {
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},
    {"0123456789ABCDEF", "68652074696D6520", "6A271787AB8883F9"},
    {"0123456789ABCDEF", "666F7220616C6C20", "893D51EC4B563B53"},
};

// SP 800-20 variable-plaintext (key 01..01, one plaintext bit set) and
// variable-key (plaintext 0, one key bit set beside the parity bits) rows.
const Vector kVariablePlaintext[] = {
    {"0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
    {"0101010101010101", "4000000000000000", "DD7F121CA5015619"},
    {"0101010101010101", "2000000000000000", "2E8653104F3834EA"},
    {"0101010101010101", "1000000000000000", "4BD388FF6CD81D4F"},
    {"0101010101010101", "0800000000000000", "20B9E767B2FB1456"},
    {"0101010101010101", "0400000000000000", "55579380D77138EF"},
    {"0101010101010101", "0200000000000000", "6CC5DEFAAF04512F"},
    {"0101010101010101", "0100000000000000", "0D9F279BA5D87260"},
    {"0101010101010101", "0080000000000000", "D9031B0271BD5A0A"},
    {"0101010101010101", "0040000000000000", "424250B37C3DD951"},
    {"0101010101010101", "0020000000000000", "B8061B7ECD9A21E5"},
    {"0101010101010101", "0010000000000000", "F15D0F286B65BD28"},
    {"0101010101010101", "0008000000000000", "ADD0CC8D6E5DEBA1"},
    {"0101010101010101", "0004000000000000", "E6D5F82752AD63D1"},
    {"0101010101010101", "0002000000000000", "ECBFE3BD3F591A5E"},
    {"0101010101010101", "0001000000000000", "F356834379D165CD"},
};

// Each key byte has exactly one bit set, so odd parity holds throughout: in the first row 0x80
// takes the place of 0x01. Seven rows move the bit through the first byte from 0x80 down to 0x02,
// and the last row begins the second byte.
const Vector kVariableKey[] = {
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
    {"4001010101010101", "0000000000000000", "0EEC1487DD8C26D5"},
    {"2001010101010101", "0000000000000000", "7AD16FFB79C45926"},
    {"1001010101010101", "0000000000000000", "D3746294CA6A6CF3"},
    {"0801010101010101", "0000000000000000", "809F5F873C1FD761"},
    {"0401010101010101", "0000000000000000", "C02FAFFEC989D1FC"},
    {"0201010101010101", "0000000000000000", "4615AA1D33E72F10"},
    {"0180010101010101", "0000000000000000", "2055123350C00858"},
};

// SP 800-20 substitution table: between them these reach every S-box entry.
const Vector kSubstitution[] = {
    {"7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
    {"0131D9619DC1376E", "5CD54CA83DEF57DA", "7A389D10354BD271"},
    {"07A1133E4A0B2686", "0248D43806F67172", "868EBB51CAB4599A"},
    {"3849674C2602319E", "51454B582DDF440A", "7178876E01F19B2A"},
    {"04B915BA43FEB5B6", "42FD443059577FA2", "AF37FB421F8C4095"},
    {"0113B970FD34F2CE", "059B5E0851CF143A", "86A560F10EC6D85B"},
    {"0170F175468FB5E6", "0756D8E0774761D2", "0CD3DA020021DC09"},
    {"43297FAD38E373FE", "762514B829BF486A", "EA676B2CB7DB2B7A"},
    {"07A7137045DA2A16", "3BDD119049372802", "DFD64A815CAF1A0F"},
    {"04689104C2FD3B2F", "26955F6835AF609A", "5C513C9C4886C088"},
    {"37D06BB516CB7546", "164D5E404F275232", "0A2AEEAE3FF4AB77"},
    {"1F08260D1AC2465E", "6B056E18759F5CCA", "EF1BF03E5DFA575A"},
    {"584023641ABA6176", "004BD6EF09176062", "88BF0DB6D70DEE56"},
    {"025816164629B007", "480D39006EE762F2", "A1F9915541020B56"},
    {"49793EBC79B3258F", "437540C8698F3CFA", "6FBF1CAFCFFD0556"},
    {"4FB05E1515AB73A7", "072D43A077075292", "2F22E49BAB7CA1AC"},
    {"49E95D6D4CA229BF", "02FE55778117F12A", "5A6B612CC26CCE4A"},
    {"018310DC409B26D6", "1D9D5C5018F728C2", "5F4C038ED12B2E41"},
    {"1C587F1C13924FEF", "305532286D6F295A", "63FAC0D034D9F793"},
};

// Classic worked examples and all-zero / all-one keys.
const Vector kMiscellaneous[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0000000000000000", "0000000000000000", "8CA64DE9C1B123A7"},
    {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "7359B2163E4EDC58"},
    {"3000000000000000", "1000000000000001", "958E6E627A05557B"},
    {"1111111111111111", "1111111111111111", "F40379AB9E0EC533"},
    {"0123456789ABCDEF", "1111111111111111", "17668DFC7292532D"},
    {"1111111111111111", "0123456789ABCDEF", "8A5AE1F81AB8F2DD"},
    {"FEDCBA9876543210", "0123456789ABCDEF", "ED39D950FA74BCC4"},
};

// SP 800-67: K1 K2 K3 = 0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123.
const Vector kTripleDes[] = {
    {"0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", "5468652071756663", "A826FD8CE53B855F"},
    {"0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", "6B2062726F776E20", "CCE21C8112256FE6"},
    {"0123456789ABCDEF23456789ABCDEF01456789ABCDEF0123", "666F78206A756D70", "68D5C05DD9B6B900"},
};
// clang-format on

Bytes encryptOne(const Vector& v) {
    // The schedule is local, so no key from an earlier row can influence this one.
    DesSchedule schedule;
    const Bytes key = bytesFromHex(v.key);
    // EXPECT is needed here because a failing ASSERT returns without a value, which does not
    // compile in a function that returns Bytes.
    EXPECT_TRUE(schedule.loadKey(key.data(), key.size(), 0));
    const Bytes plain = bytesFromHex(v.plain);
    // The pointer form of encrypt cannot grow its target, so the buffer must have its full size
    // before the call.
    Bytes out(plain.size());
    EXPECT_TRUE(schedule.encrypt(0, plain.data(), plain.size(), out.data()));
    return out;
}

// Starts from the ciphertext in the table and not from the output of encryptOne, so that matching
// mistakes in the two directions cannot cancel out.
Bytes decryptOne(const Vector& v) {
    DesSchedule schedule;
    const Bytes key = bytesFromHex(v.key);
    EXPECT_TRUE(schedule.loadKey(key.data(), key.size(), 0));
    const Bytes cipher = bytesFromHex(v.cipher);
    Bytes out(cipher.size());
    EXPECT_TRUE(schedule.decrypt(0, cipher.data(), cipher.size(), out.data()));
    return out;
}

// Taking the array by reference lets the compiler deduce N, so a row added to a table is tested
// without further changes. Both directions are checked for each row, and a failure prints the key
// and the input block.
template <std::size_t N>
void checkSingle(const Vector (&vectors)[N]) {
    for (const Vector& v : vectors) {
        EXPECT_EQ(encryptOne(v), bytesFromHex(v.cipher)) << v.key << " / " << v.plain;
        EXPECT_EQ(decryptOne(v), bytesFromHex(v.plain)) << v.key << " / " << v.cipher;
    }
}

TEST(DesKnownAnswer, Fips81Example) {
    checkSingle(kFips81);
}
// In this key only parity bits are set, and DES ignores those, so all round keys are zero. The
// results then depend on the permutations and S-boxes alone, while the set bit moves through the
// first 16 plaintext positions.
TEST(DesKnownAnswer, VariablePlaintext) {
    checkSingle(kVariablePlaintext);
}
// The plaintext is the same in these rows, so their results differ through the key alone. A slip
// in the key permutations or rotations shows up here.
TEST(DesKnownAnswer, VariableKey) {
    checkSingle(kVariableKey);
}
TEST(DesKnownAnswer, Substitution) {
    checkSingle(kSubstitution);
}
// Some of these keys break the odd parity rule, for example 11..11 with two bits set per byte. A
// loadKey that insisted on parity would fail this test.
TEST(DesKnownAnswer, Miscellaneous) {
    checkSingle(kMiscellaneous);
}

// ECB treats blocks independently, so encrypting all 24 bytes in one call must give the three
// ciphertexts of the table joined together. Chaining, or an offset that does not advance, would
// differ from the second block on.
TEST(DesKnownAnswer, Fips81MessageAsOneBuffer) {
    Bytes plain;
    Bytes expected;
    for (const Vector& v : kFips81) {
        const Bytes p = bytesFromHex(v.plain);
        const Bytes c = bytesFromHex(v.cipher);
        plain.insert(plain.end(), p.begin(), p.end());
        expected.insert(expected.end(), c.begin(), c.end());
    }
    // Checks the table itself: the three plaintext blocks have to spell the message, including its
    // trailing space.
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "Now is the time for all ");

    DesSchedule schedule;
    const Bytes key = bytesFromHex(kFips81[0].key);
    ASSERT_TRUE(schedule.loadKey(key.data(), key.size(), 0));
    // Starts empty because the vector form appends, whereas the pointer form writes into space
    // that is already there.
    Bytes out;
    ASSERT_TRUE(schedule.encrypt(0, plain.data(), plain.size(), out));
    EXPECT_EQ(out, expected);
}

TEST(DesKnownAnswer, TripleDesThreeKeyExample) {
    for (const Vector& v : kTripleDes) {
        const Bytes key = bytesFromHex(v.key);
        DesSchedule schedule;
        // Bytes 0 to 7 of the key go into slot 0, 8 to 15 into slot 1 and 16 to 23 into slot 2.
        for (int slot = 0; slot < 3; ++slot) {
            ASSERT_TRUE(schedule.loadKey(key.data() + 8 * slot, 8, slot));
        }
        const Bytes plain = bytesFromHex(v.plain);
        const Bytes cipher = bytesFromHex(v.cipher);
        Bytes out(8);
        // To match SP 800-67 this has to encrypt with K1, decrypt with K2 and encrypt with K3.
        ASSERT_TRUE(schedule.encrypt3(plain.data(), plain.size(), out.data()));
        EXPECT_EQ(out, cipher) << v.plain;
        // Undoes the three steps in reverse order, K3 first. The input is the table's ciphertext,
        // so reusing out as the target loses nothing.
        ASSERT_TRUE(schedule.decrypt3(cipher.data(), cipher.size(), out.data()));
        EXPECT_EQ(out, plain) << v.cipher;
    }
}

}  // namespace

}  // namespace test
}  // namespace qk

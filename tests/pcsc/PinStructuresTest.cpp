// The PIN requests read from PC/SC's structures and the APDUs built from
// them, in the layouts host programs use.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "pcsc/Ifd.h"
#include "pcsc/PinStructures.h"

namespace qk {
namespace test {
namespace {

using pcsc::Apdu;

// Handed to both readers as their last argument. The longest PIN a request here allows is 12
// digits (0x040C in the ISO 9564 row), exactly this number.
constexpr int kPadMax = 12;

// A PIN_VERIFY_STRUCTURE as a client lays it out, with `apdu` as abData.
std::vector<unsigned char> verifyStructure(uint8_t format, uint8_t block, uint8_t length,
                                           uint16_t extra, uint8_t validation, const Apdu& apdu,
                                           uint8_t messages = 1, uint8_t index = 0) {
    // Value-initialised, so the fields not set below are zero.
    PIN_VERIFY_STRUCTURE head{};
    head.bTimerOut = 5;
    head.bmFormatString = format;
    head.bmPINBlockString = block;
    head.bmPINLengthFormat = length;
    head.wPINMaxExtraDigit = extra;
    head.bEntryValidationCondition = validation;
    head.bNumberMessage = messages;
    head.bMsgIndex = index;
    head.ulDataLength = static_cast<uint32_t>(apdu.size());
    // Only the bytes before abData come from the struct, whatever size its declaration gives that
    // trailing array. The APDU then begins exactly where abData does, and its length is what
    // ulDataLength promises.
    const size_t fixed = offsetof(PIN_VERIFY_STRUCTURE, abData);
    std::vector<unsigned char> out(fixed);
    std::memcpy(out.data(), &head, fixed);
    out.insert(out.end(), apdu.begin(), apdu.end());
    return out;
}

// Same layout rule as verifyStructure, for a request with two PINs. The offsets count bytes of the
// APDU's data, after Lc, and `confirm` chooses what is asked: 0x03 brings in the current PIN and a
// repeat of the new one, 0x00 neither.
std::vector<unsigned char> modifyStructure(uint8_t format, uint8_t block, uint8_t offsetOld,
                                           uint8_t offsetNew, uint8_t confirm, const Apdu& apdu) {
    PIN_MODIFY_STRUCTURE head{};
    head.bTimerOut = 5;
    head.bmFormatString = format;
    head.bmPINBlockString = block;
    head.bInsertionOffsetOld = offsetOld;
    head.bInsertionOffsetNew = offsetNew;
    head.wPINMaxExtraDigit = 0x0408;
    head.bConfirmPIN = confirm;
    head.bEntryValidationCondition = 0x02;
    // The same for both modify requests in these tests, yet one gives three prompts and the other
    // a single one: the number follows bConfirmPIN, not this field.
    head.bNumberMessage = 0xFF;
    head.ulDataLength = static_cast<uint32_t>(apdu.size());
    const size_t fixed = offsetof(PIN_MODIFY_STRUCTURE, abData);
    std::vector<unsigned char> out(fixed);
    std::memcpy(out.data(), &head, fixed);
    out.insert(out.end(), apdu.begin(), apdu.end());
    return out;
}

// Four header bytes, Lc 08 and eight FF of filler. The filler makes a misplaced digit visible:
// what the PIN does not cover must still read F in the result.
const Apdu kVerify8Ff = {0x00, 0x20, 0x00, 0x81, 0x08, 0xFF, 0xFF,
                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

TEST(PinStructures, VerifyApdusInEachFormat) {
    struct Case {
        const char* what;
        std::vector<unsigned char> structure;
        const char* pin;
        Apdu expected;
    };
    // In bmFormatString the top bit picks bytes (1) or bits (0) as the unit, the next four the
    // position, bit 2 right justification and the low two the coding. So 0x82 is ASCII at byte 0
    // and 0x86 the same pushed right. In the ISO 9564 row 0x41 is BCD at bit 8; 0x47 means a 4-bit
    // length and a 7-byte block; 0x04 puts the length at bit 4, so six digits turn the template's
    // 20 into 26. 0x8A moves an ASCII PIN to byte 1, behind its length.
    const Case cases[] = {
        {"ASCII, left, in an 8-byte block of FF",
         verifyStructure(0x82, 0x08, 0x00, 0x0408, 0x02, kVerify8Ff),
         "1234",
         {0x00, 0x20, 0x00, 0x81, 0x08, '1', '2', '3', '4', 0xFF, 0xFF, 0xFF, 0xFF}},
        {"ASCII, right-justified",
         verifyStructure(0x86, 0x08, 0x00, 0x0408, 0x02, kVerify8Ff),
         "1234",
         {0x00, 0x20, 0x00, 0x81, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, '1', '2', '3', '4'}},
        {"BCD, left, odd length keeps the template's filler nibble",
         verifyStructure(0x81, 0x08, 0x00, 0x0408, 0x02, kVerify8Ff),
         "12345",
         {0x00, 0x20, 0x00, 0x81, 0x08, 0x12, 0x34, 0x5F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"binary, one digit a byte",
         verifyStructure(0x80, 0x08, 0x00, 0x0408, 0x02, kVerify8Ff),
         "9087",
         {0x00, 0x20, 0x00, 0x81, 0x08, 0x09, 0x00, 0x08, 0x07, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"ISO 9564 format 2: BCD at bit 8, the length in the nibble at bit 4",
         verifyStructure(
             0x41, 0x47, 0x04, 0x040C, 0x02,
             {0x00, 0x20, 0x00, 0x80, 0x08, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         "123456",
         {0x00, 0x20, 0x00, 0x80, 0x08, 0x26, 0x12, 0x34, 0x56, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"a length byte before an ASCII PIN at byte 1",
         verifyStructure(
             0x8A, 0x87, 0x10, 0x0408, 0x02,
             {0x00, 0x20, 0x00, 0x01, 0x08, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         "4321",
         {0x00, 0x20, 0x00, 0x01, 0x08, 0x04, '4', '3', '2', '1', 0xFF, 0xFF, 0xFF}},
        {"variable length: the PIN inserted, Lc counting it",
         verifyStructure(0x82, 0x00, 0x00, 0x0408, 0x02, {0x00, 0x20, 0x00, 0x81, 0x00}),
         "123456",
         {0x00, 0x20, 0x00, 0x81, 0x06, '1', '2', '3', '4', '5', '6'}},
    };
    for (const Case& c : cases) {
        const auto request =
            pcsc::readVerifyStructure(c.structure.data(), c.structure.size(), kPadMax);
        // ASSERT rather than EXPECT, since the result is dereferenced next. A failing row
        // therefore ends the test, and the rows after it are not run.
        ASSERT_TRUE(request) << c.what;
        const auto apdu = pcsc::buildPinApdu(*request, "", c.pin);
        ASSERT_TRUE(apdu) << c.what;
        EXPECT_EQ(*apdu, c.expected) << c.what;
    }
}

TEST(PinStructures, ModifyPutsBothPinsAtTheirOffsets) {
    const Apdu change = {0x00, 0x24, 0x00, 0x81, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const auto structure = modifyStructure(0x82, 0x08, 0, 8, 0x03, change);
    const auto request = pcsc::readModifyStructure(structure.data(), structure.size(), kPadMax);
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->withCurrent);
    EXPECT_TRUE(request->confirm);
    ASSERT_EQ(request->prompts.size(), 3u) << "current, new, new again";
    // The current PIN comes first, then the new one. Data starts at index 5, after Lc, so offset 0
    // puts 1234 at 5 to 8 and offset 8 puts 56789 at 13 to 17; Lc stays 0x10.
    const auto apdu = pcsc::buildPinApdu(*request, "1234", "56789");
    ASSERT_TRUE(apdu);
    const Apdu expected = {0x00, 0x24, 0x00, 0x81, 0x10, '1', '2', '3',  '4',  0xFF, 0xFF,
                           0xFF, 0xFF, '5',  '6',  '7',  '8', '9', 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(*apdu, expected);

    // Only the new PIN, once: one prompt, P1 01 as the template has it.
    const Apdu reset = {0x00, 0x24, 0x01, 0x81, 0x08, 0xFF, 0xFF,
                        0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const auto newOnly = modifyStructure(0x82, 0x08, 0, 0, 0x00, reset);
    const auto single = pcsc::readModifyStructure(newOnly.data(), newOnly.size(), kPadMax);
    ASSERT_TRUE(single);
    EXPECT_EQ(single->prompts.size(), 1u);
    EXPECT_EQ(*pcsc::buildPinApdu(*single, "", "2468"),
              (Apdu{0x00, 0x24, 0x01, 0x81, 0x08, '2', '4', '6', '8', 0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(PinStructures, RequestsTheDriverCannotHonour) {
    // The same request as the first row of VerifyApdusInEachFormat, where it is accepted. The rows
    // below spoil it in one respect each, so a refusal can be put down to that.
    const auto good = verifyStructure(0x82, 0x08, 0x00, 0x0408, 0x02, kVerify8Ff);
    struct Case {
        const char* what;
        std::vector<unsigned char> structure;
    };
    std::vector<unsigned char> cut = good;
    // Still claims 13 bytes in ulDataLength while 10 are left.
    cut.resize(cut.size() - 3);
    const Case cases[] = {
        {"shorter than its fixed fields",
         std::vector<unsigned char>(good.begin(), good.begin() + 10)},
        {"ulDataLength beyond what came", cut},
        {"Lc not the template's data",
         verifyStructure(0x82, 0x08, 0x00, 0x0408, 0x02, {0x00, 0x20, 0x00, 0x81, 0x09, 0xFF})},
        {"no header and Lc", verifyStructure(0x82, 0x08, 0x00, 0x0408, 0x02, {0x00, 0x20})},
        {"minimum above maximum", verifyStructure(0x82, 0x08, 0x00, 0x0804, 0x02, kVerify8Ff)},
        {"a time-out as the only way to end",
         verifyStructure(0x82, 0x08, 0x00, 0x0408, 0x04, kVerify8Ff)},
        {"a coding that does not exist",
         verifyStructure(0x83, 0x08, 0x00, 0x0408, 0x02, kVerify8Ff)},
        {"a message the reader does not have",
         verifyStructure(0x82, 0x08, 0x00, 0x0408, 0x02, kVerify8Ff, 1, 9)},
        {"two messages for one entry",
         verifyStructure(0x82, 0x08, 0x00, 0x0408, 0x02, kVerify8Ff, 2)},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(pcsc::readVerifyStructure(c.structure.data(), c.structure.size(), kPadMax))
            << c.what;
    }
    // A block past the template's end is found when the PIN goes in.
    const auto beyond = verifyStructure(0x82, 0x0C, 0x00, 0x0408, 0x02, kVerify8Ff);
    // 0x0C asks for a 12-byte block where the template has 8 data bytes. Reading accepts that, so
    // a caller must check the result of buildPinApdu as well as that of the read.
    const auto request = pcsc::readVerifyStructure(beyond.data(), beyond.size(), kPadMax);
    ASSERT_TRUE(request);
    EXPECT_FALSE(pcsc::buildPinApdu(*request, "", "1234"));
}

}  // namespace
}  // namespace test
}  // namespace qk

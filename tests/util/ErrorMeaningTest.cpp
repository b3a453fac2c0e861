// What each code means to a person and to a script: the English text, a
// reason that is the same for the same failure on both generations, and
// what to do.

#include "util/ErrorTableEnglish.h"

#include <climits>
#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace qk {
namespace test {

namespace {

using qk::util::dpDeviceStatusCodes;
using qk::util::englishErrorText;
using qk::util::errorMeaning;
using qk::util::isDpDeviceStatus;

// Every status the DP protocol hands on negated (0x50, 0x80-0x90, 0x95,
// 0xA0-0xA8, 0xCA-0xCB, 0xCD-0xCF, 0xE0-0xE1) has a text of its own that
// names its status byte.
TEST(ErrorMeaning, EveryDpStatusIsNamedWithItsByte) {
    std::set<int> expected = {-80, -149, -202, -203, -205, -206, -207, -224, -225};
    for (int s = 0x80; s <= 0x90; ++s) {
        expected.insert(-s);
    }
    for (int s = 0xA0; s <= 0xA8; ++s) {
        expected.insert(-s);
    }
    const std::vector<int> listed = dpDeviceStatusCodes();
    EXPECT_EQ(std::set<int>(listed.begin(), listed.end()), expected);
    std::set<std::string> texts;
    for (const int code : expected) {
        const std::string text = englishErrorText(code);
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02X", -code);
        EXPECT_NE(text.find(byte), std::string::npos) << code << ": " << text;
        EXPECT_TRUE(texts.insert(text).second) << code << " shares its text";
        EXPECT_TRUE(isDpDeviceStatus(code)) << code;
    }
    for (const int other : {0, -1, -60, -61, -79, -145, -169, -204, 1, 134}) {
        EXPECT_FALSE(isDpDeviceStatus(other)) << other;
    }
}

struct SameFailure {
    int rp;
    int dp;
    const char* reason;
};

// The same failure reads the same to a script whichever generation
// reported it.
TEST(ErrorMeaning, ReasonsDoNotDependOnTheGeneration) {
    const SameFailure cases[] = {
        {-28, -134, "no_card"},       {-26, -134, "no_card"},       {-27, -137, "card_not_powered"},
        {-42, -138, "wrong_code"},    {-41, -139, "card_locked"},   {-45, -140, "out_of_range"},
        {-44, -142, "write_failed"},  {-43, -143, "read_failed"},   {-50, -161, "pin_timeout"},
        {-49, -162, "pin_cancelled"}, {-23, -130, "not_supported"}, {-12, -131, "bad_length"},
        {-25, -135, "apdu_failed"},   {-8, -129, "bad_parameter"},
    };
    for (const SameFailure& c : cases) {
        EXPECT_STREQ(errorMeaning(c.rp).reason, c.reason) << c.rp;
        EXPECT_STREQ(errorMeaning(c.dp).reason, c.reason) << c.dp;
    }
    EXPECT_STREQ(errorMeaning(-80).reason, "reader_error");
    EXPECT_STREQ(errorMeaning(-54).reason, "reader_error");
    EXPECT_STREQ(errorMeaning(0).reason, "ok");
}

TEST(ErrorMeaning, EveryCodeHasAReasonAndTheUnknownAreUnknown) {
    for (int code = 0; code >= -60; --code) {
        const std::string reason = errorMeaning(code).reason;
        EXPECT_FALSE(reason.empty()) << code;
        EXPECT_EQ(reason.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"),
                  std::string::npos)
            << code << ": " << reason;
        EXPECT_NE(errorMeaning(code).advice, nullptr) << code;
    }
    for (const int outside : {1, -61, -79, -1000, INT_MIN, INT_MAX}) {
        EXPECT_STREQ(errorMeaning(outside).text, "unknown error") << outside;
        EXPECT_STREQ(errorMeaning(outside).reason, "unknown") << outside;
        EXPECT_STREQ(errorMeaning(outside).advice, "") << outside;
    }
    // Where something can be done, the meaning says what.
    for (const int code : {-28, -134, -27, -137, -135, -42, -138}) {
        EXPECT_STRNE(errorMeaning(code).advice, "") << code;
    }
}

}  // namespace

}  // namespace test
}  // namespace qk

// The DP readers' own statuses read as precise Chinese text, not as the
// library table's fallback "unknown error".

#include "util/DpStatusChinese.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "util/ErrorTable.h"
#include "util/ErrorTableEnglish.h"

namespace qk {
namespace test {

namespace {

// GBK: ASCII bytes alone, otherwise a lead byte 0x81-0xFE and a trail byte
// 0x40-0xFE other than 0x7F.
bool isGbk(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            continue;
        }
        if (lead == 0x80 || lead == 0xFF || i + 1 == text.size()) {
            return false;
        }
        const auto trail = static_cast<unsigned char>(text[++i]);
        if (trail < 0x40 || trail == 0x7F || trail == 0xFF) {
            return false;
        }
    }
    return true;
}

TEST(DpStatusChinese, EveryDpStatusHasItsOwnTextNamingItsByte) {
    for (const int code : util::dpDeviceStatusCodes()) {
        const std::string_view text = util::dpStatusChinese(code);
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02X", -code);
        EXPECT_TRUE(isGbk(text)) << code;
        EXPECT_NE(text, util::kChineseFallbackText) << code;
        EXPECT_NE(text.find(byte), std::string_view::npos) << code;
    }
}

// A status the English names by its meaning has a Chinese meaning too; one
// named only by its byte reads "DP读卡器状态" (DP reader status) and its byte.
TEST(DpStatusChinese, NamedWhereTheEnglishIsNamed) {
    const std::string_view readerStatus = "DP\xb6\xc1\xbf\xa8\xc6\xf7\xd7\xb4\xcc\xac";
    for (const int code : util::dpDeviceStatusCodes()) {
        const bool byByte =
            std::string(util::englishErrorText(code)).compare(0, 16, "DP reader status") == 0;
        EXPECT_EQ(util::dpStatusChinese(code).compare(0, readerStatus.size(), readerStatus) == 0,
                  byByte)
            << code;
    }
}

TEST(DpStatusChinese, OtherCodesHaveNone) {
    for (const int code : {0, -26, -60, -61, -79, -81, -300, 1}) {
        EXPECT_TRUE(util::dpStatusChinese(code).empty()) << code;
    }
}

}  // namespace

}  // namespace test
}  // namespace qk

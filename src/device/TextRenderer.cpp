// Text to dot-matrix glyphs for the readers' LCDs: one lookup in the GB2312
// and ASCII fonts for both reader generations, which differ only in the byte
// order of each glyph.

#include "device/TextRenderer.h"

#include <cstring>

#include "device/FontData.h"
#include "platform/Charset.h"
#include "util/ErrorCodes.h"
#include "util/OutOfMemory.h"

namespace qk {
namespace device {

namespace {

constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kLastPrintable = 0x7E;
constexpr unsigned char kGbLow = 0xA1;
constexpr unsigned char kGbHigh = 0xFE;
// Lead bytes 0xF8 to 0xFE look like GB2312 but lie beyond the table's 87
// rows; they have no glyph, exactly like any other code outside GB2312.
constexpr unsigned char kGbLastLead = kGbFirstByte + kGbRows - 1;  // 0xF7

constexpr std::size_t kColumnsPerPage = 8;
constexpr std::size_t kBytesPerColumn = 2;

bool isPrintableAscii(unsigned char c) {
    return c >= kFirstPrintable && c <= kLastPrintable;
}

bool isGbLead(unsigned char c) {
    return c >= kGbLow && c <= kGbLastLead;
}

bool isGbTrail(unsigned char c) {
    return c >= kGbLow && c <= kGbHigh;
}

unsigned char reverseBits(unsigned char b) {
    b = static_cast<unsigned char>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
    b = static_cast<unsigned char>((b & 0xCC) >> 2 | (b & 0x33) << 2);
    b = static_cast<unsigned char>((b & 0xAA) >> 1 | (b & 0x55) << 1);
    return b;
}

// A glyph in column order is appended as it is. In page order each group of
// 8 columns becomes its upper bytes, then its lower bytes, each reversed so
// that bit 7 is the topmost dot.
void appendGlyph(const unsigned char* glyph, std::size_t bytes, GlyphOrder order,
                 std::vector<unsigned char>& out) {
    if (order == GlyphOrder::kColumns) {
        out.insert(out.end(), glyph, glyph + bytes);
        return;
    }
    const std::size_t groupBytes = kColumnsPerPage * kBytesPerColumn;
    for (const unsigned char* group = glyph; group < glyph + bytes; group += groupBytes) {
        for (std::size_t half = 0; half < kBytesPerColumn; ++half) {
            for (std::size_t column = 0; column < kColumnsPerPage; ++column) {
                out.push_back(reverseBits(group[column * kBytesPerColumn + half]));
            }
        }
    }
}

const unsigned char* gbGlyph(unsigned char lead, unsigned char trail) {
    const std::size_t cell = (lead - kGbFirstByte) * std::size_t{kGbCells} + (trail - kGbFirstByte);
    return kGb2312Font + cell * kGbGlyphBytes;
}

const unsigned char* asciiGlyph(unsigned char c) {
    return kAsciiFont + std::size_t{c} * kAsciiGlyphBytes;
}

int renderBytes(const std::string& gb, GlyphOrder order, std::vector<unsigned char>& out) {
    if (gb.empty()) {
        return util::kNotGb2312;
    }
    std::vector<unsigned char> glyphs;
    glyphs.reserve(gb.size() * kAsciiGlyphBytes);
    for (std::size_t i = 0; i < gb.size();) {
        const unsigned char c = static_cast<unsigned char>(gb[i]);
        if (isPrintableAscii(c)) {
            appendGlyph(asciiGlyph(c), kAsciiGlyphBytes, order, glyphs);
            i += 1;
            continue;
        }
        // Anything else must be a complete two-byte GB2312 code: control
        // characters, wider GBK codes and a lead byte left at the end have no
        // glyph.
        if (i + 1 >= gb.size()) {
            return util::kNotGb2312;
        }
        const unsigned char trail = static_cast<unsigned char>(gb[i + 1]);
        if (!isGbLead(c) || !isGbTrail(trail)) {
            return util::kNotGb2312;
        }
        appendGlyph(gbGlyph(c, trail), kGbGlyphBytes, order, glyphs);
        i += 2;
    }
    out.swap(glyphs);
    return util::kOk;
}

// The fixed display messages, in GB2312.
constexpr const char* kFixedMessages[] = {
    "Q&K",                                                       // 0: the banner
    "\xC7\xEB\xB2\xE5\xC9\xCF\xBF\xA8\xA3\xA1",                  // 1: 请插上卡！
    "\xC7\xEB\xB2\xE5\xCF\xC2\xBF\xA8\xA3\xA1",                  // 2: 请插下卡！
    "\xC7\xEB\xCB\xA2\xBF\xA8\xA3\xA1",                          // 3: 请刷卡！
    "\xB6\xC1\xBF\xA8\xB4\xED\xCE\xF3\xA3\xA1",                  // 4: 读卡错误！
    "\xC7\xEB\xCA\xE4\xC8\xEB\xC3\xDC\xC2\xEB\xA3\xA1",          // 5: 请输入密码！
    "\xC3\xDC\xC2\xEB\xB4\xED\xCE\xF3\xA3\xA1",                  // 6: 密码错误！
    "\xB2\xD9\xD7\xF7\xB3\xC9\xB9\xA6\xA3\xA1",                  // 7: 操作成功！
    "\xB2\xD9\xD7\xF7\xCA\xA7\xB0\xDC\xA3\xA1",                  // 8: 操作失败！
    "\xB2\xD9\xD7\xF7\xB3\xAC\xCA\xB1\xA3\xA1",                  // 9: 操作超时！
    "\xC7\xEB\xD6\xD8\xD0\xC2\xCA\xE4\xC8\xEB\xC3\xDC\xC2\xEB",  // 10: 请重新输入密码
    "\xC7\xEB\xCA\xE4\xC8\xEB\xBE\xC9\xC3\xDC\xC2\xEB",          // 11: 请输入旧密码
    "\xC7\xEB\xCA\xE4\xC8\xEB\xD0\xC2\xC3\xDC\xC2\xEB",          // 12: 请输入新密码
};
constexpr unsigned kFixedMessageCount = sizeof(kFixedMessages) / sizeof(kFixedMessages[0]);

}  // namespace

int renderText(const std::string& hostText, GlyphOrder order, std::vector<unsigned char>& out) {
    return util::codeOnOutOfMemory([&] {
        // The text ends at its first NUL, as the C callers hand it over.
        const std::string text(hostText.c_str(), std::strlen(hostText.c_str()));
        std::u16string wide;
        std::string gb;
        if (text.empty() || !platform::hostToUtf16(text, wide) ||
            !platform::utf16ToGb2312(wide, gb)) {
            return static_cast<int>(util::kNotGb2312);
        }
        return renderBytes(gb, order, out);
    });
}

int renderGb2312(const std::string& gbText, GlyphOrder order, std::vector<unsigned char>& out) {
    return util::codeOnOutOfMemory([&] { return renderBytes(gbText, order, out); });
}

const char* fixedMessageText(unsigned number) {
    return kFixedMessages[number < kFixedMessageCount ? number : 0];
}

}  // namespace device
}  // namespace qk

// Caller text for the LCD: renderText (host encoding) and renderGb2312, in
// both glyph orders. Every success is a whole number of 16-byte glyph
// columns groups, the page order is the column order rearranged, and a
// failure is -46 with the output untouched.

#include <cstring>

#include "FuzzSupport.h"
#include "device/TextRenderer.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

constexpr size_t kGroupBytes = 16;  // 8 columns of 2 bytes: one ASCII glyph, half a GB2312 one

enum Mode : unsigned char { kGb2312, kHostText, kFixedMessage, kModes };

unsigned char reversed(unsigned char b) {
    unsigned char r = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (b & (1u << bit)) {
            r = static_cast<unsigned char>(r | 1u << (7 - bit));
        }
    }
    return r;
}

// Renders in both orders and checks what holds for any text.
int renderBoth(bool host, const std::string& text, Bytes& columns) {
    columns = sentinelBytes();
    Bytes pages = sentinelBytes();
    const int rc = host ? device::renderText(text, device::GlyphOrder::kColumns, columns)
                        : device::renderGb2312(text, device::GlyphOrder::kColumns, columns);
    const int rcPages = host ? device::renderText(text, device::GlyphOrder::kPages, pages)
                             : device::renderGb2312(text, device::GlyphOrder::kPages, pages);
    FUZZ_CHECK(rc == rcPages);
    if (rc != util::kOk) {
        FUZZ_CHECK(rc == util::kNotGb2312);
        FUZZ_CHECK(columns == sentinelBytes() && pages == sentinelBytes());
        return rc;
    }
    FUZZ_CHECK(!columns.empty() && columns.size() % kGroupBytes == 0);
    FUZZ_CHECK(pages.size() == columns.size());
    // Each group of 8 columns: first bytes, then second bytes, bit-reversed.
    for (size_t g = 0; g < columns.size(); g += kGroupBytes) {
        for (size_t column = 0; column < 8; ++column) {
            for (size_t half = 0; half < 2; ++half) {
                FUZZ_CHECK(pages[g + half * 8 + column] ==
                           reversed(columns[g + column * 2 + half]));
            }
        }
    }
    return rc;
}

void checkGb2312(const std::string& gb) {
    Bytes glyphs;
    const int rc = renderBoth(false, gb, glyphs);
    if (rc != util::kOk) {
        return;
    }
    // 16 bytes per ASCII byte and 32 per two-byte code: 16 per text byte.
    FUZZ_CHECK(glyphs.size() == kGroupBytes * gb.size());
    // A text of printable ASCII and valid codes renders piece by piece the same.
    const size_t half = gb.size() / 2;
    const unsigned char atHalf = static_cast<unsigned char>(gb[half]);
    if (half > 0 && atHalf >= 0x20 && atHalf <= 0x7E &&
        static_cast<unsigned char>(gb[half - 1]) <= 0x7E) {
        Bytes left;
        Bytes right;
        FUZZ_CHECK(device::renderGb2312(gb.substr(0, half), device::GlyphOrder::kColumns, left) ==
                   util::kOk);
        FUZZ_CHECK(device::renderGb2312(gb.substr(half), device::GlyphOrder::kColumns, right) ==
                   util::kOk);
        left.insert(left.end(), right.begin(), right.end());
        FUZZ_CHECK(left == glyphs);
    }
}

bool printableAscii(const std::string& text) {
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

void checkHostText(const std::string& text) {
    Bytes glyphs;
    const int rc = renderBoth(true, text, glyphs);
    // The text ends at its first NUL, whatever follows.
    const std::string cut(text.c_str(), std::strlen(text.c_str()));
    Bytes cutGlyphs = sentinelBytes();
    FUZZ_CHECK(device::renderText(cut, device::GlyphOrder::kColumns, cutGlyphs) == rc);
    if (rc == util::kOk) {
        FUZZ_CHECK(cutGlyphs == glyphs);
    }
    // ASCII is the same in every host encoding and in GB2312.
    if (!cut.empty() && printableAscii(cut)) {
        FUZZ_CHECK(rc == util::kOk);
        Bytes direct;
        FUZZ_CHECK(device::renderGb2312(cut, device::GlyphOrder::kColumns, direct) == util::kOk);
        FUZZ_CHECK(direct == glyphs);
    }
}

void checkFixedMessage(unsigned number) {
    // Every number shows some message; the table holds only drawable text.
    const char* text = device::fixedMessageText(number);
    FUZZ_CHECK(text != nullptr);
    Bytes glyphs;
    FUZZ_CHECK(renderBoth(false, text, glyphs) == util::kOk);
    FUZZ_CHECK(glyphs.size() == kGroupBytes * std::strlen(text));
    if (number > 12) {
        FUZZ_CHECK(std::strcmp(text, device::fixedMessageText(0)) == 0);
    }
}

}  // namespace
}  // namespace test
}  // namespace qk

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qk::test;
    FuzzInput in(data, size);
    switch (in.byte() % kModes) {
        case kGb2312:
            checkGb2312(in.restText());
            break;
        case kHostText:
            checkHostText(in.restText());
            break;
        default:
            checkFixedMessage(in.dword());
            break;
    }
    return 0;
}

// Text rendering against the committed font tables, the glyph byte orders,
// and what the LCD text command sends (or refuses to send).

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "device/FontData.h"
#include "device/TextRenderer.h"
#include "rp/RpTestRig.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

// Host text in these tests is UTF-8, whatever locale the test runs under.
const bool kUtf8Host = setenv("LC_ALL", "C.UTF-8", 1) == 0;

// A non-empty QK_TEST_SOURCE_DIR wins. Otherwise the root is cut out of the path compiled into
// __FILE__, at its last "/tests/": /src/tests/rp/DisplayTest.cpp gives /src. The fallback
// therefore needs a compiled path with that part in it.
std::string sourceDir() {
    const char* dir = std::getenv("QK_TEST_SOURCE_DIR");
    if (dir != nullptr && dir[0] != '\0') {
        return dir;
    }
    const std::string file = __FILE__;  // <source>/tests/rp/DisplayTest.cpp
    return file.substr(0, file.rfind("/tests/"));
}

// A file that cannot be opened yields an empty result rather than an error, so a missing table
// first shows up in the size checks of EmbeddedTablesAreTheCommittedFiles.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Read on the first call and kept for the whole process. The reference stays valid, so gbCell can
// take iterators from separate calls and they still belong to one vector.
const Bytes& gbFile() {
    static const Bytes table = readFile(sourceDir() + "/data/fonts/gb2312_16x16.bin");
    return table;
}

const Bytes& asciiFile() {
    static const Bytes table = readFile(sourceDir() + "/data/fonts/ascii_8x16.bin");
    return table;
}

// A cell is 8 columns of 2 bytes, and cells follow the character code: 'A' (65) takes bytes 1040
// to 1055. There is no bounds check, so c must lie inside the table.
Bytes asciiCell(unsigned char c) {
    return Bytes(asciiFile().begin() + c * 16, asciiFile().begin() + c * 16 + 16);
}

// The table has 94 cells to a lead byte and 32 bytes to a cell. A6 A1 gives (5 * 94 + 0) * 32 =
// 15040. Both bytes must be at least 0xA1, and the lead byte must be one the table covers, because
// nothing is checked here.
Bytes gbCell(unsigned char h, unsigned char l) {
    const size_t at = ((h - 0xA1) * 94 + (l - 0xA1)) * 32;
    return Bytes(gbFile().begin() + at, gbFile().begin() + at + 32);
}

// The first argument is taken by value and grown, so the caller's bytes stay as they were and
// calls can be nested.
Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Page order written out the slow way: per group of 8 columns the upper
// bytes then the lower bytes, bits mirrored.
Bytes pages(const Bytes& columns) {
    // The input must be a multiple of 16 bytes, which is 8 columns of an upper and a lower byte.
    // Both cell sizes, 16 and 32, satisfy that.
    Bytes out;
    for (size_t group = 0; group < columns.size(); group += 16) {
        for (int half = 0; half < 2; ++half) {
            for (int c = 0; c < 8; ++c) {
                // Column bytes alternate upper, lower, so half picks the even or the odd ones. In
                // the second group, half 1 and c 2 read byte 16 + 4 + 1 = 21.
                const unsigned char b = columns[group + c * 2 + half];
                unsigned char mirrored = 0;
                for (int bit = 0; bit < 8; ++bit) {
                    if (b & (1 << bit)) {
                        // Bit 0 moves to bit 7, bit 1 to bit 6 and so on, so 0x03 becomes 0xC0.
                        mirrored |= static_cast<unsigned char>(0x80 >> bit);
                    }
                }
                out.push_back(mirrored);
            }
        }
    }
    return out;
}

// The sizes are asserted before the contents because std::equal is bounded by the file alone. A
// file longer than the embedded array would make it read past the array's end.
TEST(RpFonts, EmbeddedTablesAreTheCommittedFiles) {
    ASSERT_TRUE(kUtf8Host);
    ASSERT_EQ(gbFile().size(), device::kGbTableBytes);
    ASSERT_EQ(asciiFile().size(), device::kAsciiTableBytes);
    EXPECT_TRUE(std::equal(gbFile().begin(), gbFile().end(), device::kGb2312Font));
    EXPECT_TRUE(std::equal(asciiFile().begin(), asciiFile().end(), device::kAsciiFont));
}

// The layout checked against Unifont's own rows, where the font is installed:
// column order, bit 0 the top dot, narrow glyphs centred in a full cell.
TEST(RpFonts, GlyphsAreUnifontInColumnOrder) {
    std::ifstream hex("/usr/share/unifont/unifont.hex");
    if (!hex) {
        // The skip also returns from the test, so the code below can count on an open stream.
        GTEST_SKIP() << "Unifont is not installed";
    }
    const struct {
        const char* code;  // Unifont code point
        Bytes cell;        // our glyph
        int width;
        int offset;
    } glyphs[] = {
        {"0041", asciiCell('A'), 8, 0},
        {"0031", asciiCell('1'), 8, 0},
        {"554A", gbCell(0xB0, 0xA1), 16, 0},  // 啊
        {"0391", gbCell(0xA6, 0xA1), 8, 4},   // Greek capital alpha, half width
    };
    std::string line;
    std::vector<std::string> lines;
    while (std::getline(hex, line)) {
        lines.push_back(line);
    }
    for (const auto& g : glyphs) {
        SCOPED_TRACE(g.code);
        const std::string prefix = std::string(g.code) + ":";
        std::string bits;
        for (const std::string& l : lines) {
            // The colon is part of the prefix, so the code point has to match in full and not just
            // as the start of a longer one.
            if (l.compare(0, prefix.size(), prefix) == 0) {
                bits = l.substr(prefix.size());
            }
        }
        // Sixteen rows at one hex digit per 4 dots make width * 4 digits: 32 for a narrow glyph,
        // 64 for a wide one. A code point that was not found leaves bits empty and stops here,
        // before stoul would throw.
        ASSERT_EQ(bits.size(), static_cast<size_t>(g.width * 4));
        const int digits = g.width / 4;
        for (int y = 0; y < 16; ++y) {
            const unsigned long row = std::stoul(bits.substr(y * digits, digits), nullptr, 16);
            for (int x = 0; x < g.width; ++x) {
                // Unifont's leftmost dot is the highest bit of the row, hence the shift counted
                // down from width - 1.
                const bool unifontDot = (row >> (g.width - 1 - x)) & 1;
                const int column = x + g.offset;
                // Two bytes per column: y / 8 chooses upper or lower, y % 8 the bit. Dot y = 10 is
                // bit 2 of the lower byte. For the Greek letter, x = 0 is looked up in column 4.
                const bool ourDot = (g.cell[column * 2 + y / 8] >> (y % 8)) & 1;
                EXPECT_EQ(ourDot, unifontDot) << "x " << x << " y " << y;
            }
        }
    }
}

TEST(RpRenderer, ColumnStripIsTheGlyphsInTextOrder) {
    Bytes out;
    EXPECT_EQ(device::renderText("1", device::GlyphOrder::kColumns, out), util::kOk);
    EXPECT_EQ(out, asciiCell('1'));
    // The output still holds the 16 bytes of "1" here. The 48 expected below (32 + 16) shows that
    // a render replaces the old contents instead of appending to them.
    EXPECT_EQ(device::renderText("\xE5\x95\x8A"
                                 "A",
                                 device::GlyphOrder::kColumns, out),
              util::kOk);  // 啊A
    EXPECT_EQ(out.size(), 48u);
    EXPECT_EQ(out, concat(gbCell(0xB0, 0xA1), asciiCell('A')));
    // The first cell of zone 16 sits at byte 45,120.
    EXPECT_EQ(gbCell(0xB0, 0xA1), Bytes(gbFile().begin() + 45120, gbFile().begin() + 45152));
    // The same text given directly in GB2312 must produce the same strip as the UTF-8 call above.
    EXPECT_EQ(device::renderGb2312("\xB0\xA1"
                                   "A",
                                   device::GlyphOrder::kColumns, out),
              util::kOk);
    EXPECT_EQ(out, concat(gbCell(0xB0, 0xA1), asciiCell('A')));
}

TEST(RpRenderer, PageOrderRegroupsAndMirrorsEachGlyph) {
    Bytes out;
    EXPECT_EQ(device::renderGb2312("A\xB0\xA1~", device::GlyphOrder::kPages, out), util::kOk);
    // The pages helper can run over the joined cells at once: each cell fills whole groups of 16
    // bytes, so no group mixes dots of two glyphs.
    EXPECT_EQ(out, pages(concat(concat(asciiCell('A'), gbCell(0xB0, 0xA1)), asciiCell('~'))));
}

TEST(RpRenderer, TextWithoutAGlyphFails) {
    // The text is a std::string so that the embedded NUL survives with its explicit length. F8 A1
    // is the nearest miss beyond the table: 87 * 94 * 32 = 261696 is the first offset past its
    // last cell.
    const struct {
        const char* name;
        std::string gb;
    } gbTexts[] = {
        {"empty", ""},
        {"tab", "A\tB"},
        {"lone lead byte at the end", "A\xB0"},
        {"GBK code outside GB2312", "\x81\x40"},
        {"trail byte below the range", "\xB0\x20"},
        {"lead byte beyond the table", "\xF8\xA1"},
        {"lead byte 0xFE", "\xFE\xFE"},
        {"DEL", "\x7F"},
        {"embedded NUL", std::string("A\0B", 3)},
    };
    for (const auto& t : gbTexts) {
        SCOPED_TRACE(t.name);
        // The marker byte shows that a failed render leaves the output alone, even when a valid
        // glyph such as "A" came before the bad byte.
        Bytes out{0x99};
        EXPECT_EQ(device::renderGb2312(t.gb, device::GlyphOrder::kColumns, out), util::kNotGb2312);
        EXPECT_EQ(out, Bytes{0x99});
    }
    const char* const hostTexts[] = {
        "",
        "\t",
        "\xE2\x82\xAC",  // the euro sign has no GB2312 form
        "\xE9\x95\x95",  // U+9555, a GBK-only character
        "\xB0",          // not UTF-8 at all
    };
    for (const char* text : hostTexts) {
        SCOPED_TRACE(text);
        Bytes out{0x99};
        EXPECT_EQ(device::renderText(text, device::GlyphOrder::kColumns, out), util::kNotGb2312);
        EXPECT_EQ(out, Bytes{0x99});
    }
}

// This differs from renderGb2312, which refuses the same three bytes in the test above. Here the
// text is cut at the NUL and the "B" is dropped without an error.
TEST(RpRenderer, HostTextEndsAtItsFirstNul) {
    Bytes out;
    EXPECT_EQ(device::renderText(std::string("A\0B", 3), device::GlyphOrder::kColumns, out),
              util::kOk);
    EXPECT_EQ(out, asciiCell('A'));
}

TEST(RpRenderer, FixedMessagesAreGb2312) {
    EXPECT_STREQ(device::fixedMessageText(0), "Q&K");
    EXPECT_STREQ(device::fixedMessageText(5), "\xC7\xEB\xCA\xE4\xC8\xEB\xC3\xDC\xC2\xEB\xA3\xA1");
    EXPECT_STREQ(device::fixedMessageText(12), "\xC7\xEB\xCA\xE4\xC8\xEB\xD0\xC2\xC3\xDC\xC2\xEB");
    // Number 13 lies one past the last message and gives the same text as number 0.
    EXPECT_STREQ(device::fixedMessageText(13), "Q&K");
    for (unsigned n = 0; n <= 12; ++n) {
        Bytes out;
        EXPECT_EQ(
            device::renderGb2312(device::fixedMessageText(n), device::GlyphOrder::kPages, out),
            util::kOk)
            << n;
    }
}

TEST(RpLcdText, SendsPositionThenStrip) {
    RpRig rig;
    EXPECT_EQ(rig.reader.lcdDispInfo(1, 0, "1"), util::kOk);
    ASSERT_EQ(rig.device.sent.size(), 1u);
    EXPECT_EQ(rig.device.sent[0].code, 0x11u);
    // The two position arguments go out first, one byte each in call order. The glyph follows in
    // column order, neither regrouped nor mirrored.
    EXPECT_EQ(rig.device.sent[0].payload, concat({0x01, 0x00}, asciiCell('1')));
}

TEST(RpLcdText, RenderingFailuresSendNothing) {
    RpRig rig;
    EXPECT_EQ(rig.reader.lcdDispInfo(0, 0, ""), util::kNotGb2312);
    EXPECT_EQ(rig.reader.lcdDispInfo(0, 0, "a\tb"), util::kNotGb2312);
    // The refusal has to come before any traffic, so the raw writes are checked and not just the
    // decoded commands.
    EXPECT_TRUE(rig.transport->writes.empty());
}

// The strip and its two position bytes must fit the reader's largest frame.
TEST(RpLcdText, TextTooLongForOneFrameIsRefused) {
    const std::string chinese = "\xE5\x95\x8A";  // 32 bytes of strip
    // The room for a strip is maxFrame - 8 - 2, at 16 bytes per ASCII character and 32 per Chinese
    // one. Thirty-two of either overshoot: 512 against 502 and 1024 against 1014. A frame of 4
    // leaves less than nothing, which must count as no room and not wrap to a huge size.
    const struct {
        int maxFrame;
        std::string text;
        int result;
    } cases[] = {
        {26, "A", util::kOk},  // 8 + 2 + 16
        {26, "AB", util::kTextTooLong},
        {25, "A", util::kTextTooLong},
        {512, std::string(31, 'x'), util::kOk},  // 496 of 502
        {512, std::string(32, 'x'), util::kTextTooLong},
        {1024,
         [&] {
             std::string s;
             for (int i = 0; i < 31; ++i)
                 s += chinese;
             return s;
         }(),
         util::kOk},  // 992 of 1014
        {1024,
         [&] {
             std::string s;
             for (int i = 0; i < 32; ++i)
                 s += chinese;
             return s;
         }(),
         util::kTextTooLong},
        {4, "A", util::kTextTooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.maxFrame);
        // A new rig for each case keeps the count of sent commands starting at zero.
        RpRig rig;
        rig.setFrameLimits(c.maxFrame);
        EXPECT_EQ(rig.reader.lcdDispInfo(0, 0, c.text), c.result);
        EXPECT_EQ(rig.device.sent.size(), c.result == util::kOk ? 1u : 0u);
    }
}

}  // namespace
}  // namespace test
}  // namespace qk

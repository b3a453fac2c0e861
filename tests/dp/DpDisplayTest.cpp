// ReaderDP display and voice over a scripted transport: text goes out as
// glyphs from the font tables in page order, checked here against the
// tables themselves.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "device/FontData.h"
#include "dp/DpRig.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

// Mirrors a byte: bit i moves to bit 7 - i. For 0x12, bits 1 and 4 become 0x40 and 0x08, giving
// 0x48. The font tables and the reader number the dots of a column from opposite ends.
unsigned char reversed(unsigned char b) {
    unsigned char out = 0;
    for (int i = 0; i < 8; ++i) {
        if (b & (1 << i)) {
            out |= static_cast<unsigned char>(0x80 >> i);
        }
    }
    return out;
}

// One 8-column group (16 bytes, column order) in page order: the upper
// bytes of the columns, then the lower ones, each bit-reversed.
Bytes pageOrder(const unsigned char* group) {
    Bytes out;
    // Even indexes hold the upper byte of each column and odd ones the lower, so group[2] lands at
    // position 1, group[1] at position 8 and group[15] comes last.
    for (int i = 0; i < 16; i += 2) {
        out.push_back(reversed(group[i]));
    }
    for (int i = 1; i < 16; i += 2) {
        out.push_back(reversed(group[i]));
    }
    return out;
}

Bytes asciiGlyph(char c) {
    // A glyph takes 16 bytes, so 'A' (65) starts at 1040. The cast keeps a character above 0x7F
    // from becoming a negative index where char is signed.
    return pageOrder(&device::kAsciiFont[static_cast<unsigned char>(c) * 16]);
}

Bytes gbGlyph(unsigned char high, unsigned char low) {
    // The table has 94 cells of 32 bytes per high byte, both counted from 0xA1, so neither byte
    // may be lower. For C7 EB this is (38 * 94 + 74) * 32 = 116672.
    const unsigned char* cell = &device::kGb2312Font[((high - 0xA1) * 94 + (low - 0xA1)) * 32];
    Bytes out = pageOrder(cell);
    // A 16-column character is two 8-column groups; the left one goes out completely before the
    // right one.
    const Bytes right = pageOrder(cell + 16);
    out.insert(out.end(), right.begin(), right.end());
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

TEST(DpDisplay, AsciiLetterGoesOutInPageOrder) {
    DpRig rig;
    rig.answer(0x00);
    EXPECT_EQ(rig.reader.lcdDisplayString(1, 2, "A"), util::kOk);
    ASSERT_EQ(rig.requests().size(), 1u);
    EXPECT_EQ(rig.requests()[0].code, 0xDE);
    // A text row is two pages high, so row 1 is sent as 02, while column 2 is sent as it is. The
    // last of the five header bytes is the text length, here 1.
    EXPECT_EQ(rig.requests()[0].data, concat({hexBytes("80 02 02 00 01"), asciiGlyph('A')}));
}

TEST(DpDisplay, FixedMessagesAreRenderedFromTheLibraryTable) {
    DpRig rig;
    rig.answer(0x00);
    // Fixed messages are rendered from GB2312 directly; message 20 is the banner.
    EXPECT_EQ(rig.reader.lcdDispFixedInfo(3, 4, 20), util::kOk);
    EXPECT_EQ(rig.requests()[0].data, concat({hexBytes("80 06 04 00 03"), asciiGlyph('Q'),
                                              asciiGlyph('&'), asciiGlyph('K')}));

    // A new rig, so that requests()[0] is the request of this message and not the banner's.
    DpRig second;
    second.answer(0x00);
    EXPECT_EQ(second.reader.lcdDispFixedInfo(0, 0, 3), util::kOk);  // "please swipe the card!"
    const Bytes data = second.requests()[0].data;
    // 请刷卡！ is 4 GB2312 characters: 8 text bytes, 4 x 32 glyph bytes.
    EXPECT_EQ(Bytes(data.begin(), data.begin() + 5), hexBytes("80 00 00 00 08"));
    // Each text byte brings 16 glyph bytes, 8 * 16 = 128. The slices below rely on this size: the
    // first glyph ends at 5 + 32 = 37, and the fourth starts at 5 + 3 * 32 = 101.
    ASSERT_EQ(data.size(), 5u + 128);
    EXPECT_EQ(Bytes(data.begin() + 5, data.begin() + 37), gbGlyph(0xC7, 0xEB));  // 请
    EXPECT_EQ(Bytes(data.begin() + 101, data.end()), gbGlyph(0xA3, 0xA1));       // ！
}

// Only lcdDispInfo counts from one: its (1, 1) is sent as page 0, column 0. The same arguments to
// lcdDispFixedInfo count from zero and give page 2, column 1.
TEST(DpDisplay, ReaderInterfaceRowsAndColumnsCountFromOne) {
    DpRig rig;
    rig.answer(0x00);
    rig.answer(0x00);
    EXPECT_EQ(rig.reader.lcdDispInfo(1, 1, "7"), util::kOk);
    EXPECT_EQ(rig.reader.lcdDispFixedInfo(1, 1, 0), util::kOk);
    const auto requests = rig.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(Bytes(requests[0].data.begin(), requests[0].data.begin() + 3), hexBytes("80 00 00"));
    EXPECT_EQ(Bytes(requests[1].data.begin(), requests[1].data.begin() + 3), hexBytes("80 02 01"));

    // Zero has no place in a count from one, so either argument being 0 is refused, and the
    // request count stays at 2.
    EXPECT_EQ(rig.reader.lcdDispInfo(0, 1, "7"), util::kBadParameter);
    EXPECT_EQ(rig.reader.lcdDispInfo(1, 0, "7"), util::kBadParameter);
    EXPECT_EQ(rig.requests().size(), 2u);
}

// The reader splits the glyphs by the length field, so it counts the text's
// GB2312 bytes, not the caller's bytes in the host encoding (three for this
// character in UTF-8, two in GB2312).
TEST(DpDisplay, LengthFieldCountsTheGb2312Bytes) {
    DpRig rig;
    rig.answer(0x00);
    // The literal is split because a hex escape takes in every hex digit that follows; written
    // together, the letter A would become part of \x8A.
    EXPECT_EQ(rig.reader.lcdDisplayString(0, 0,
                                          "\xE5\x95\x8A"
                                          "A"),
              util::kOk);  // U+554A, then A
    EXPECT_EQ(rig.requests()[0].data,
              concat({hexBytes("80 00 00 00 03"), gbGlyph(0xB0, 0xA1), asciiGlyph('A')}));
}

TEST(DpDisplay, RowFieldCountsPagesInItsLowByte) {
    DpRig rig;
    rig.answer(0x00);
    EXPECT_EQ(rig.reader.lcdDisplayString(200, 0, "x"), util::kOk);
    // Row 200 is page 400, or 0x190, of which 0x90 is sent. The row is cut to its low byte, not
    // refused.
    EXPECT_EQ(rig.requests()[0].data[1], static_cast<unsigned char>(400 & 0xFF));
}

TEST(DpDisplay, TextWithoutGlyphsIsRefusedUnsent) {
    // One character without a glyph is enough to refuse the whole text, as the tab between two
    // letters shows. Empty text gives the same error.
    for (const std::string& text : {std::string(""), std::string("a\tb"), std::string("\x01")}) {
        DpRig rig;
        EXPECT_EQ(rig.reader.lcdDisplayString(0, 0, text), util::kNotGb2312);
        EXPECT_TRUE(rig.transport->writes.empty());
    }
}

TEST(DpDisplay, TextLongerThanTheLengthFieldIsRefusedUnsent) {
    DpRig rig;
    // One reply is enough for both calls: the refused text of 256 bytes sends nothing, so the
    // reply is still waiting for the one with 255.
    rig.answer(0x00);
    EXPECT_EQ(rig.reader.lcdDisplayString(0, 0, std::string(256, 'x')), util::kTextTooLong);
    EXPECT_TRUE(rig.transport->writes.empty());
    EXPECT_EQ(rig.reader.lcdDisplayString(0, 0, std::string(255, 'x')), util::kOk);
    EXPECT_EQ(rig.requests()[0].data[4], 0xFF);
}

TEST(DpDisplay, ClearAndVoiceCommands) {
    struct Case {
        const char* name;
        std::function<int(reader::ReaderDP&)> call;
        unsigned char code;
        const char* data;
    };
    // The rows also pin how arguments are reduced: lcdClear ignores its 7, voiceDisplay sends just
    // the low byte of 0x0103, and controlVoice sends 1 for 2 but 0 for 0, 1 and 3.
    const Case cases[] = {
        {"clear all", [](reader::ReaderDP& r) { return r.lcdClearAll(); }, 0xDF, "80 00 00 00 00"},
        {"clear area", [](reader::ReaderDP& r) { return r.lcdClear(7); }, 0xDF, "80 00 00 00 00"},
        {"voice", [](reader::ReaderDP& r) { return r.voiceDisplay(0x0103); }, 0xDD,
         "80 00 00 00 00 03"},
        {"control voice 2", [](reader::ReaderDP& r) { return r.controlVoice(2); }, 0xDD,
         "80 00 00 00 00 01"},
        {"control voice 0", [](reader::ReaderDP& r) { return r.controlVoice(0); }, 0xDD,
         "80 00 00 00 00 00"},
        {"control voice 1", [](reader::ReaderDP& r) { return r.controlVoice(1); }, 0xDD,
         "80 00 00 00 00 00"},
        {"control voice 3", [](reader::ReaderDP& r) { return r.controlVoice(3); }, 0xDD,
         "80 00 00 00 00 00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DpRig rig;
        rig.answer(0x00);
        EXPECT_EQ(c.call(rig.reader), util::kOk);
        ASSERT_EQ(rig.requests().size(), 1u);
        EXPECT_EQ(rig.requests()[0].code, c.code);
        EXPECT_EQ(rig.requests()[0].data, hexBytes(c.data));
    }
}

TEST(DpDisplay, DeviceStatusOfADisplayCommandIsReturned) {
    DpRig rig;
    rig.answer(0xCA);
    // Display commands treat a status like the device commands do: 0xCA is 202 and comes back as
    // -202, while the unmapped 0x07 is returned as 7.
    EXPECT_EQ(rig.reader.lcdDispInfo(1, 1, "a"), -202);
    rig.answer(0x07);
    EXPECT_EQ(rig.reader.lcdClearAll(), 7);
}

}  // namespace
}  // namespace test
}  // namespace qk

// The LCD preview within 80 columns: every line fits, and every dot of the
// image can be read back from the drawing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DotMatrix.h"

namespace qk {
namespace test {

namespace {

using qktool::DotMatrix;

// The code points of a UTF-8 line, one per terminal column here.
std::vector<unsigned> codePoints(const std::string& line) {
    std::vector<unsigned> points;
    for (size_t i = 0; i < line.size();) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        // The lead byte alone gives the length of the sequence, for example 0xE2 is below 0xF0 and
        // starts three bytes.
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The shift strips the length marker from the lead byte: for 0xE2 the mask is 0xFF >> 4 =
        // 0x0F, which leaves 2. The two bytes 0x96 and 0x88 then add six bits each and give
        // 0x2588, the full block.
        unsigned point = length == 1 ? c : c & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k) {
            point = point << 6 | (static_cast<unsigned char>(line[i + k]) & 0x3F);
        }
        points.push_back(point);
        i += length;
    }
    return points;
}

// Which quarters of a cell a block element lights: bit 0 upper left, 1 upper
// right, 2 lower left, 3 lower right.
int quartersOf(unsigned point) {
    switch (point) {
        case ' ':
            return 0;
        case 0x2598:
            return 1;
        case 0x259D:
            return 2;
        case 0x2580:
            return 3;
        case 0x2596:
            return 4;
        case 0x258C:
            return 5;
        case 0x259E:
            return 6;
        case 0x259B:
            return 7;
        case 0x2597:
            return 8;
        case 0x259A:
            return 9;
        case 0x2590:
            return 10;
        case 0x259C:
            return 11;
        case 0x2584:
            return 12;
        case 0x2599:
            return 13;
        case 0x259F:
            return 14;
        case 0x2588:
            return 15;
        default:
            // A character that is no block element must not pass for a blank cell; the caller
            // checks for a result of at least 0.
            return -1;
    }
}

// A pattern with no regularity a wrong band split or a swapped quarter
// could hide behind.
DotMatrix pattern(int width, int height) {
    DotMatrix image(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The x * y term changes the step from row to row: one column adds 7 on row 0 and 8 on
            // row 1. Row 0 therefore runs 0, 2, 4, 1, 3 modulo 5 and lights columns 0 and 3 of
            // each five.
            image.set(x, y, ((x * 7 + y * 13 + x * y) % 5) < 2);
        }
    }
    return image;
}

// Reads the drawing back: bands of framed rows, one under the other.
DotMatrix readBack(const std::vector<std::string>& lines, bool unicode, int width, int height) {
    DotMatrix image(width, height);
    const int rowsPerLine = unicode ? 2 : 1;
    const int dotsPerCell = unicode ? 2 : 1;
    // The two extra lines are the upper and lower frame. An image 16 dots high gives 10 lines per
    // band in Unicode and 18 in ASCII.
    const size_t bandLines = static_cast<size_t>(height / rowsPerLine) + 2;
    int bandStart = 0;
    for (size_t first = 0; first + bandLines <= lines.size(); first += bandLines) {
        int bandWidth = 0;
        for (size_t row = 1; row + 1 < bandLines; ++row) {
            const std::vector<unsigned> points = codePoints(lines[first + row]);
            // The first and last character of a row belong to the frame, which is also why the
            // cells are read from index 1.
            bandWidth = static_cast<int>(points.size()) - 2;
            for (int cell = 0; cell < bandWidth; ++cell) {
                const unsigned point = points[static_cast<size_t>(cell) + 1];
                const int y = static_cast<int>(row - 1) * rowsPerLine;
                const int x = bandStart + cell * dotsPerCell;
                if (unicode) {
                    const int lit = quartersOf(point);
                    EXPECT_GE(lit, 0) << std::hex << point;
                    image.set(x, y, lit & 1);
                    // For width 7 the fourth cell reaches x + 1 = 7, one column past the image, so
                    // this relies on set coping with such a column.
                    image.set(x + 1, y, lit & 2);
                    image.set(x, y + 1, lit & 4);
                    image.set(x + 1, y + 1, lit & 8);
                } else {
                    image.set(x, y, point == '#');
                }
            }
        }
        // The width comes from the last row read, so the rows of a band are taken to be equally
        // wide.
        bandStart += bandWidth * dotsPerCell;
    }
    // A Unicode cell spans two dots, so an odd width is rounded up: 7 dots take 4 cells and count
    // as 8. A lost or repeated band shows here as a wrong sum.
    EXPECT_EQ(bandStart, unicode ? (width + 1) / 2 * 2 : width);
    return image;
}

TEST(DotMatrixPreview, FitsTheColumnsAndKeepsEveryDot) {
    const struct {
        int width;
        bool unicode;
    } cases[] = {{8, true},  {128, true},  {312, true}, {7, true},
                 {8, false}, {128, false}, {312, false}};
    // The frame takes two columns, which leaves 76 cells. A width of 128 needs 64 cells in Unicode
    // and stays in one band, while 128 in ASCII and 312 in either form must be split.
    constexpr int kColumns = 78;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + (c.unicode ? " UTF-8" : " ASCII"));
        const DotMatrix image = pattern(c.width, 16);
        const std::vector<std::string> lines = image.drawWithin(c.unicode, kColumns);
        for (const std::string& line : lines) {
            EXPECT_LE(codePoints(line).size(), static_cast<size_t>(kColumns)) << line;
        }
        const DotMatrix back = readBack(lines, c.unicode, c.width, 16);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < c.width; ++x) {
                EXPECT_EQ(back.at(x, y), image.at(x, y)) << x << "," << y;
            }
        }
    }
}

}  // namespace

}  // namespace test
}  // namespace qk

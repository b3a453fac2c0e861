/*
 * Keeps a dot image as one flat row-by-row array and turns it into lines of text. Dots come in
 * through fromStrip() or set(), and everything that draws or copies reads them through at(), which
 * answers dark outside the image. The drawing code relies on that to pair rows and columns past an
 * odd edge. drawWithin() cuts a wide image into bands and draws each with drawQuarters() or
 * draw().
 */
#include "DotMatrix.h"

#include <algorithm>

namespace qktool {

namespace {

constexpr int kStripHeight = 16;
constexpr int kLineHeight = 16;
const char* const kUpperHalf = "\xE2\x96\x80";  // U+2580
const char* const kLowerHalf = "\xE2\x96\x84";  // U+2584
const char* const kFullBlock = "\xE2\x96\x88";  // U+2588
const char* const kHorizontal = "\xE2\x94\x80";
const char* const kVertical = "\xE2\x94\x82";

// Quarter blocks by their lit quarters: bit 0 upper left, 1 upper right,
// 2 lower left, 3 lower right.
const char* const kQuarters[16] = {
    " ",
    "\xE2\x96\x98",  // U+2598 upper left
    "\xE2\x96\x9D",  // U+259D upper right
    "\xE2\x96\x80",  // U+2580 upper half
    "\xE2\x96\x96",  // U+2596 lower left
    "\xE2\x96\x8C",  // U+258C left half
    "\xE2\x96\x9E",  // U+259E upper right and lower left
    "\xE2\x96\x9B",  // U+259B all but lower right
    "\xE2\x96\x97",  // U+2597 lower right
    "\xE2\x96\x9A",  // U+259A upper left and lower right
    "\xE2\x96\x90",  // U+2590 right half
    "\xE2\x96\x9C",  // U+259C all but lower left
    "\xE2\x96\x84",  // U+2584 lower half
    "\xE2\x96\x99",  // U+2599 all but upper right
    "\xE2\x96\x9F",  // U+259F all but upper left
    "\xE2\x96\x88",  // U+2588 full block
};
constexpr int kFrameColumns = 2;

// Appends whole strings because each frame character is three bytes in UTF-8, which std::string's
// fill constructor cannot repeat.
std::string repeated(const char* piece, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

}  // namespace

// Negative sizes become 0 before the product is taken, so they cannot turn into a huge allocation.
DotMatrix::DotMatrix(int width, int height)
    : width_(width < 0 ? 0 : width),
      height_(height < 0 ? 0 : height),
      dots_(static_cast<size_t>(width_) * static_cast<size_t>(height_), false) {}

DotMatrix DotMatrix::fromStrip(const Bytes& strip) {
    // Two bytes make one column, so 32 bytes give 16 columns; an odd last byte is dropped.
    DotMatrix image(static_cast<int>(strip.size() / 2), kStripHeight);
    for (int x = 0; x < image.width(); ++x) {
        const unsigned char top = strip[static_cast<size_t>(x) * 2];
        const unsigned char bottom = strip[static_cast<size_t>(x) * 2 + 1];
        for (int bit = 0; bit < 8; ++bit) {
            // Bit 0 is the top row of each byte: a top byte of 0x05 lights rows 0 and 2, and the
            // same value in the bottom byte rows 8 and 10.
            image.set(x, bit, (top >> bit) & 1);
            image.set(x, bit + 8, (bottom >> bit) & 1);
        }
    }
    return image;
}

// Dots outside the image are ignored, so callers need not clip.
void DotMatrix::set(int x, int y, bool on) {
    if (x >= 0 && y >= 0 && x < width_ && y < height_) {
        dots_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)] = on;
    }
}

bool DotMatrix::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        return false;
    }
    return dots_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
}

DotMatrix DotMatrix::trimmedToLines() const {
    int first = -1;
    int last = -1;
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            if (at(x, y)) {
                // Set once, by the first lit row, while last moves on with every lit row.
                first = first < 0 ? y : first;
                last = y;
                break;
            }
        }
    }
    if (first < 0) {
        first = 0;
        last = 0;
    }
    // Integer division rounds down to a line start. Lit rows 20 to 35 give top 16 and bottom 48,
    // or 40 if the image is only 40 rows high.
    const int top = first / kLineHeight * kLineHeight;
    int bottom = (last / kLineHeight + 1) * kLineHeight;
    if (bottom > height_) {
        bottom = height_;
    }
    DotMatrix out(width_, bottom - top);
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < width_; ++x) {
            out.set(x, y - top, at(x, y));
        }
    }
    return out;
}

std::vector<std::string> DotMatrix::draw(bool unicode) const {
    std::vector<std::string> lines;
    std::string edge;
    for (int x = 0; x < width_; ++x) {
        edge += unicode ? kHorizontal : "-";
    }
    const std::string side = unicode ? kVertical : "|";
    lines.push_back((unicode ? "\xE2\x94\x8C" : "+") + edge + (unicode ? "\xE2\x94\x90" : "+"));
    if (unicode) {
        // One text line covers rows y and y + 1. With an odd height the last lower half lies
        // outside the image and is drawn dark.
        for (int y = 0; y < height_; y += 2) {
            std::string line = side;
            for (int x = 0; x < width_; ++x) {
                const bool upper = at(x, y);
                const bool lower = at(x, y + 1);
                line += upper && lower ? kFullBlock : upper ? kUpperHalf : lower ? kLowerHalf : " ";
            }
            lines.push_back(line + side);
        }
    } else {
        for (int y = 0; y < height_; ++y) {
            std::string line = side;
            for (int x = 0; x < width_; ++x) {
                line += at(x, y) ? '#' : '.';
            }
            lines.push_back(line + side);
        }
    }
    lines.push_back((unicode ? "\xE2\x94\x94" : "+") + edge + (unicode ? "\xE2\x94\x98" : "+"));
    return lines;
}

// Copies columns from to from + width - 1 at full height; columns past the right edge come out
// dark.
DotMatrix DotMatrix::band(int from, int width) const {
    DotMatrix out(width, height_);
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width; ++x) {
            out.set(x, y, at(from + x, y));
        }
    }
    return out;
}

std::vector<std::string> DotMatrix::drawQuarters() const {
    // Rounded up so an odd last column gets its own cell: 5 dots need 3 cells.
    const int cells = (width_ + 1) / 2;
    std::vector<std::string> lines;
    lines.push_back("\xE2\x94\x8C" + repeated(kHorizontal, cells) + "\xE2\x94\x90");
    for (int y = 0; y < height_; y += 2) {
        std::string line = kVertical;
        for (int x = 0; x < width_; x += 2) {
            // The bit order must match kQuarters. Upper left and lower right lit give 1 + 8 = 9,
            // the entry for U+259A.
            const int lit = (at(x, y) ? 1 : 0) | (at(x + 1, y) ? 2 : 0) | (at(x, y + 1) ? 4 : 0) |
                            (at(x + 1, y + 1) ? 8 : 0);
            line += kQuarters[lit];
        }
        lines.push_back(line + kVertical);
    }
    lines.push_back("\xE2\x94\x94" + repeated(kHorizontal, cells) + "\xE2\x94\x98");
    return lines;
}

std::vector<std::string> DotMatrix::drawWithin(bool unicode, int columns) const {
    const int dotsPerColumn = unicode ? 2 : 1;
    // For 77 columns the frame leaves 75, which is 150 dots in quarter blocks, so a 192-dot image
    // is drawn as bands of 150 and 42. At least one column is always kept, or the loop would not
    // advance.
    const int room = std::max(1, columns - kFrameColumns) * dotsPerColumn;
    std::vector<std::string> lines;
    // The second condition lets an image of width 0 through once, so its empty frame is still
    // drawn.
    for (int from = 0; from < width_ || from == 0; from += room) {
        const DotMatrix piece = band(from, std::min(room, width_ - from));
        const std::vector<std::string> drawn = unicode ? piece.drawQuarters() : piece.draw(false);
        lines.insert(lines.end(), drawn.begin(), drawn.end());
        if (width_ == 0) {
            break;
        }
    }
    return lines;
}

}  // namespace qktool

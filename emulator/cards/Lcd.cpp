/*
 * Keeps a monochrome screen as one byte per dot, row by row; drawing goes through setDot(), which
 * clips, and art() renders the result as text.
 */
#include <qkemu/Cards.h>

#include <algorithm>

namespace qkemu {

// dots_ is sized from width_ and height_, so both must be declared before it in the class.
Lcd::Lcd(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      dots_(static_cast<size_t>(width_) * static_cast<size_t>(height_), 0) {}

void Lcd::clear() {
    std::fill(dots_.begin(), dots_.end(), 0);
}

void Lcd::setDot(int x, int y, bool on) {
    if (x >= 0 && x < width_ && y >= 0 && y < height_) {
        dots_[static_cast<size_t>(y) * width_ + x] = on ? 1 : 0;
    }
}

bool Lcd::dot(int x, int y) const {
    if (x < 0 || x >= width_ || y < 0 || y >= height_) {
        return false;
    }
    return dots_[static_cast<size_t>(y) * width_ + x] != 0;
}

void Lcd::drawColumns(int row, int column, const Bytes& strip, int height) {
    if (height <= 0) {
        return;
    }
    // Rounds up to whole bytes: height 12 takes 2 bytes a column, so a 5-byte strip draws 2
    // columns and its last byte is ignored.
    const size_t bytesPerColumn = static_cast<size_t>(height + 7) / 8;
    const size_t columns = strip.size() / bytesPerColumn;
    for (size_t c = 0; c < columns; ++c) {
        for (int y = 0; y < height; ++y) {
            // Bit 0 of a column's first byte is its top dot.
            const uint8_t byte = strip[c * bytesPerColumn + static_cast<size_t>(y / 8)];
            setDot(column + static_cast<int>(c), row + y, (byte >> (y % 8)) & 1);
        }
    }
}

std::string Lcd::art() const {
    std::string text;
    text.reserve(static_cast<size_t>(width_ + 1) * height_);
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            text += dot(x, y) ? '#' : '.';
        }
        text += '\n';
    }
    return text;
}

}  // namespace qkemu

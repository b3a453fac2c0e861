#include "DotMatrix.h"

namespace qktool {

namespace {

constexpr int kStripHeight = 16;
constexpr int kLineHeight = 16;
const char* const kUpperHalf = "\xE2\x96\x80";  // U+2580
const char* const kLowerHalf = "\xE2\x96\x84";  // U+2584
const char* const kFullBlock = "\xE2\x96\x88";  // U+2588
const char* const kHorizontal = "\xE2\x94\x80";
const char* const kVertical = "\xE2\x94\x82";

}  // namespace

DotMatrix::DotMatrix(int width, int height)
    : width_(width < 0 ? 0 : width),
      height_(height < 0 ? 0 : height),
      dots_(static_cast<size_t>(width_) * static_cast<size_t>(height_), false) {}

DotMatrix DotMatrix::fromStrip(const Bytes& strip) {
    DotMatrix image(static_cast<int>(strip.size() / 2), kStripHeight);
    for (int x = 0; x < image.width(); ++x) {
        const unsigned char top = strip[static_cast<size_t>(x) * 2];
        const unsigned char bottom = strip[static_cast<size_t>(x) * 2 + 1];
        for (int bit = 0; bit < 8; ++bit) {
            image.set(x, bit, (top >> bit) & 1);
            image.set(x, bit + 8, (bottom >> bit) & 1);
        }
    }
    return image;
}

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

}  // namespace qktool

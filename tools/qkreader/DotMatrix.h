#ifndef QKREADER_TOOL_DOTMATRIX_H
#define QKREADER_TOOL_DOTMATRIX_H

// A monochrome dot image and its drawing on a terminal: two dot rows per
// text line with half-block characters, or '#' and '.' where the terminal
// is not UTF-8.

#include <string>
#include <vector>

#include "Args.h"

namespace qktool {

class DotMatrix {
  public:
    DotMatrix(int width, int height);
    // An LCD strip: 16 dots high, two bytes per column (rows 0-7, then 8-15,
    // bit 0 topmost).
    static DotMatrix fromStrip(const Bytes& strip);

    int width() const { return width_; }
    int height() const { return height_; }
    void set(int x, int y, bool on);
    bool at(int x, int y) const;
    // The rows from the first to the last one with a lit dot, rounded out to
    // whole 16-dot text lines; an empty image keeps one line.
    DotMatrix trimmedToLines() const;

    // Lines for the terminal, framed so the screen's edge shows: one column
    // per dot, as wide as the image.
    std::vector<std::string> draw(bool unicode) const;
    // The same within `columns` terminal columns, frame included: quarter
    // blocks (2 x 2 dots a cell) on a UTF-8 terminal, one dot a column
    // otherwise; an image wider than that is cut into bands shown one
    // under the other. Every dot is still shown.
    std::vector<std::string> drawWithin(bool unicode, int columns) const;

  private:
    DotMatrix band(int from, int width) const;
    std::vector<std::string> drawQuarters() const;

    int width_;
    int height_;
    std::vector<bool> dots_;
};

}  // namespace qktool

#endif

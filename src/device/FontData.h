#ifndef QK_DEVICE_FONTDATA_H
#define QK_DEVICE_FONTDATA_H

#include <cstddef>

namespace qk {
namespace device {
// Shape of the two embedded glyph tables (column order, 2 bytes per column,
// bit 0 the topmost dot of each byte).
constexpr unsigned kGbFirstByte = 0xA1;  // first lead and first trail byte
constexpr unsigned kGbRows = 87;         // lead bytes 0xA1 to 0xF7
constexpr unsigned kGbCells = 94;        // trail bytes 0xA1 to 0xFE
constexpr std::size_t kGbGlyphBytes = 32;
constexpr std::size_t kGbTableBytes = kGbRows * kGbCells * kGbGlyphBytes;  // 261,696
constexpr unsigned kAsciiCells = 128;
constexpr std::size_t kAsciiGlyphBytes = 16;
constexpr std::size_t kAsciiTableBytes = kAsciiCells * kAsciiGlyphBytes;  // 2,048

#if defined(_WIN32)
#define QK_FONT_LINKAGE
#else
#define QK_FONT_LINKAGE __attribute__((visibility("hidden")))
#endif

// The tables as linked into the library (FontData.cpp); the assembler checks
// their sizes. The assembler names are fixed so that no platform's symbol
// prefix or C++ mangling comes between the two files.
QK_FONT_LINKAGE extern const unsigned char kGb2312Font[kGbTableBytes] __asm__("qk_font_gb2312");
QK_FONT_LINKAGE extern const unsigned char kAsciiFont[kAsciiTableBytes] __asm__("qk_font_ascii");

}  // namespace device
}  // namespace qk

#endif

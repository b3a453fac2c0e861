#ifndef QK_DEVICE_TEXTRENDERER_H
#define QK_DEVICE_TEXTRENDERER_H

#include <string>
#include <vector>

namespace qk {
namespace device {

// How rendered glyphs are laid out: the RP reader takes each glyph as its
// font columns; the DP reader takes groups of 8 columns in page order.
enum class GlyphOrder { kColumns, kPages };

// Renders host-encoded text into glyph bitmaps from the built-in GB2312 and
// ASCII fonts. The text ends at its first NUL. Returns 0 and replaces `out`,
// or a negative code (-46 for text with no GB2312 form, an empty text
// included); `out` is untouched on failure. No length limit applies here: the
// caller knows the frame the strip has to fit.
int renderText(const std::string& hostText, GlyphOrder order, std::vector<unsigned char>& out);

// The same for text that is already GB2312 bytes, taken whole: a NUL in it
// is a control character and has no glyph.
int renderGb2312(const std::string& gbText, GlyphOrder order, std::vector<unsigned char>& out);

// The GB2312 text of fixed display message `number` (0 to 12); any larger
// number gives message 0, the banner.
const char* fixedMessageText(unsigned number);

}  // namespace device
}  // namespace qk

#endif

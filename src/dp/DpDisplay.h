#ifndef QK_DP_DPDISPLAY_H
#define QK_DP_DPDISPLAY_H

#include <string>

#include <qkreader/Reader.h>

namespace qk {
namespace dp {

// Shows text that is already GB2312 (the library's own prompts and fixed
// messages) at a row and column counted from 0. -46 for text with no glyphs,
// -48 for text longer than the command's one-byte length field.
int showGb2312(reader::Reader& reader, unsigned char row, unsigned char column,
               const std::string& gbText);

// The screen a DP reader shows between PIN entries.
void showIdleScreen(reader::Reader& reader);

}  // namespace dp
}  // namespace qk

#endif

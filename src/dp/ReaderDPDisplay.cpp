// ReaderDP display and voice: text is rendered on the host into glyphs in
// page order and sent as pixels; fixed messages are rendered from the
// library's own table, since the DP reader stores none.

#include <qkreader/ReaderDP.h>

#include "device/TextRenderer.h"
#include "dp/DpDisplay.h"
#include "dp/DpExchange.h"
#include "protocol/dp/DpCommands.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace dp {

namespace {

// Every character, ASCII or GB2312, takes 16 glyph bytes per byte of its
// GB2312 form, so the glyph count gives the length the reader expects.
constexpr size_t kGlyphBytesPerTextByte = 16;
constexpr size_t kMaxTextBytes = 0xFF;
// The reader addresses 8-dot pages; a text row is 16 dots high.
constexpr unsigned kPagesPerRow = 2;
constexpr unsigned kHighestFixedMessage = 12;
constexpr unsigned kBannerMessage = 0;

const char kIdleWelcome[] = "\xbb\xb6\xd3\xad\xca\xb9\xd3\xc3";  // welcome
const char kIdleCompany[] = "Torvane";

int sendGlyphs(reader::Reader& reader, unsigned char row, unsigned char column,
               const Bytes& glyphs) {
    // The length field counts text bytes in GB2312, the form the reader
    // parses the glyphs by; on a host whose own encoding is GBK that is the
    // caller's length too.
    const size_t textBytes = glyphs.size() / kGlyphBytesPerTextByte;
    if (textBytes > kMaxTextBytes) {
        return util::kTextTooLong;
    }
    Bytes data = {protocol::dp::kTargetReader,
                  static_cast<unsigned char>((row * kPagesPerRow) & 0xFF), column, 0x00,
                  static_cast<unsigned char>(textBytes)};
    data.insert(data.end(), glyphs.begin(), glyphs.end());
    return exchange(reader, protocol::dp::kCmdLcdText, data);
}

}  // namespace

int showGb2312(reader::Reader& reader, unsigned char row, unsigned char column,
               const std::string& gbText) {
    Bytes glyphs;
    const int rendered = device::renderGb2312(gbText, device::GlyphOrder::kPages, glyphs);
    if (rendered != util::kOk) {
        return rendered;
    }
    return sendGlyphs(reader, row, column, glyphs);
}

void showIdleScreen(reader::Reader& reader) {
    // Best effort: the idle screen is cosmetic and never changes a result.
    showGb2312(reader, 1, 2, kIdleWelcome);
    showGb2312(reader, 2, 2, kIdleCompany);
}

}  // namespace dp

namespace reader {

using dp::Bytes;
using dp::exchange;
using dp::kBannerMessage;
using dp::kHighestFixedMessage;
using dp::sendGlyphs;

short ReaderDP::lcdDisplayString(unsigned char row, unsigned char column, const std::string& text) {
    Bytes glyphs;
    const int rendered = device::renderText(text, device::GlyphOrder::kPages, glyphs);
    if (rendered != util::kOk) {
        return static_cast<short>(rendered);
    }
    return static_cast<short>(sendGlyphs(*this, row, column, glyphs));
}

short ReaderDP::lcdClearAll() {
    const Bytes data = {protocol::dp::kTargetReader, 0x00, 0x00, 0x00, 0x00};
    return static_cast<short>(exchange(*this, protocol::dp::kCmdLcdClear, data));
}

short ReaderDP::voiceDisplay(short voice) {
    const Bytes data = {protocol::dp::kTargetReader,
                        0x00,
                        0x00,
                        0x00,
                        0x00,
                        static_cast<unsigned char>(voice & 0xFF)};
    return static_cast<short>(exchange(*this, protocol::dp::kCmdVoice, data));
}

int ReaderDP::lcdDispInfo(unsigned char line, unsigned char column, const std::string& text) {
    // The reader interface counts rows and columns from 1.
    if (line == 0 || column == 0) {
        return util::kBadParameter;
    }
    return lcdDisplayString(static_cast<unsigned char>(line - 1),
                            static_cast<unsigned char>(column - 1), text);
}

int ReaderDP::lcdDispFixedInfo(unsigned char line, unsigned char column, unsigned char message) {
    const unsigned number = message > kHighestFixedMessage ? kBannerMessage : message;
    return dp::showGb2312(*this, line, column, device::fixedMessageText(number));
}

int ReaderDP::lcdClear(unsigned char /*area*/) {
    // The DP display has no areas: it is always cleared whole.
    return lcdClearAll();
}

int ReaderDP::controlVoice(unsigned char prompt) {
    // The DP reader has two prompts: 1 (enter the PIN once more) for
    // argument 2, and 0 (enter the PIN) for everything else.
    return voiceDisplay(prompt == 2 ? 1 : 0);
}

}  // namespace reader
}  // namespace qk

// The LCD (free text rendered into glyphs by the library, fixed prompts held
// by the reader), the backlight and the voice prompts.

#include <mutex>

#include <qkreader/ReaderRP.h>

#include "core/ReaderImpl.h"
#include "device/TextRenderer.h"
#include "protocol/rp/RpCommands.h"
#include "rp/RpExchange.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace reader {

namespace {

// The line and column bytes that precede the strip in the payload.
constexpr std::size_t kTextPositionBytes = 2;

// The largest strip one frame of this reader carries: its largest frame less
// the framing and the position bytes. -3 when the reader is not open, as any
// command would answer.
int largestStrip(Reader& reader, std::size_t& bytes) {
    ReaderImpl* impl = reader.getImpl();
    std::lock_guard<std::mutex> lock(impl->readerLock());
    protocol::Transport* transport = impl->transport();
    if (transport == nullptr || transport->isOpen() == 0 || impl->protocol() == nullptr) {
        return util::kPortNotOpen;
    }
    const long room = static_cast<long>(impl->deviceParameters().maxFrame) -
                      impl->protocol()->frameOverhead() - static_cast<long>(kTextPositionBytes);
    bytes = room > 0 ? static_cast<std::size_t>(room) : 0;
    return util::kOk;
}

}  // namespace

int ReaderRP::lcdDispInfo(unsigned char line, unsigned char column, const std::string& text) {
    rp::Bytes strip;
    const int rendered = device::renderText(text, device::GlyphOrder::kColumns, strip);
    if (rendered < 0) {
        return rendered;
    }
    std::size_t room = 0;
    const int checked = largestStrip(*this, room);
    if (checked != util::kOk) {
        return checked;
    }
    // A frame the reader cannot take would be refused or cut off; saying so
    // is more use to the caller than a half-drawn line.
    if (strip.size() > room) {
        return util::kTextTooLong;
    }
    rp::Bytes payload{line, column};
    payload.insert(payload.end(), strip.begin(), strip.end());
    return rp::exchange(*this, protocol::rp::kCmdLcdText, payload);
}

int ReaderRP::lcdDispFixedInfo(unsigned char line, unsigned char column, unsigned char message) {
    // The reader holds the prompts and takes any number.
    const rp::Bytes payload{line, column, message};
    return rp::exchange(*this, protocol::rp::kCmdLcdFixedMessage, payload);
}

int ReaderRP::lcdClear(unsigned char area) {
    const rp::Bytes payload{area};
    return rp::exchange(*this, protocol::rp::kCmdLcdClear, payload);
}

int ReaderRP::controlBackLight(unsigned char mode) {
    const rp::Bytes payload{mode};
    return rp::exchange(*this, protocol::rp::kCmdBacklight, payload);
}

int ReaderRP::controlVoice(unsigned char prompt) {
    const rp::Bytes payload{prompt};
    return rp::exchange(*this, protocol::rp::kCmdVoice, payload);
}

}  // namespace reader
}  // namespace qk

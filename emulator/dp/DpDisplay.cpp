// DP display and voice. Text arrives as glyphs in the DP order (per 8-column
// group: the top bytes of the columns, then the bottom bytes, each with bit 7
// topmost) and is drawn at 8-dot page `page`, 8-dot column cell `column`.

#include <string>

#include "DpCommands.h"

namespace qkemu {
namespace {

constexpr size_t kTextHeader = 5;  // 80, page, column, 00, text length
constexpr size_t kGroup = 16;      // 8 columns of 16 dots
constexpr int kGroupColumns = 8;
constexpr int kPageHeight = 8;
constexpr int kColumnWidth = 8;
constexpr size_t kVoiceData = 6;  // 80 00 00 00 00, prompt number

uint8_t reversed(uint8_t b) {
    uint8_t r = 0;
    for (int i = 0; i < 8; ++i) {
        r = static_cast<uint8_t>(r << 1 | ((b >> i) & 1));
    }
    return r;
}

}  // namespace

DpReply dpLcdText(DpContext& ctx, const Bytes& data) {
    if (!dpAddressed(data, kTargetReader)) {
        return dpFail(dpstatus::kBadParameter);
    }
    const size_t glyphBytes = data.size() - kTextHeader;
    if (glyphBytes == 0 || glyphBytes % kGroup != 0) {
        return dpFail(dpstatus::kBadLength);
    }
    const int page = data[1];
    const int column = data[2];
    // Back into the LCD's column order: two bytes per column, bit 0 topmost.
    Bytes strip;
    strip.reserve(glyphBytes);
    for (size_t group = kTextHeader; group < data.size(); group += kGroup) {
        for (int c = 0; c < kGroupColumns; ++c) {
            strip.push_back(reversed(data[group + static_cast<size_t>(c)]));
            strip.push_back(reversed(data[group + kGroupColumns + static_cast<size_t>(c)]));
        }
    }
    ctx.state.lcd.drawColumns(page * kPageHeight, column * kColumnWidth, strip, 2 * kPageHeight);
    ctx.state.lcdLog.push_back("text row " + std::to_string(page / 2) + " column " +
                               std::to_string(column) + " columns " +
                               std::to_string(strip.size() / 2));
    return dpOk();
}

DpReply dpLcdClear(DpContext& ctx, const Bytes& data) {
    if (!dpAddressed(data, kTargetReader)) {
        return dpFail(dpstatus::kBadParameter);
    }
    ctx.state.lcd.clear();
    ctx.state.lcdLog.push_back("clear");
    return dpOk();
}

DpReply dpVoice(DpContext& ctx, const Bytes& data) {
    if (!dpAddressed(data, kTargetReader)) {
        return dpFail(dpstatus::kBadParameter);
    }
    if (data.size() != kVoiceData) {
        return dpFail(dpstatus::kBadLength);
    }
    ctx.state.voicePrompts.push_back(data[5]);
    return dpOk();
}

}  // namespace qkemu

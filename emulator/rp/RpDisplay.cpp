// RP display, voice and backlight. Lines and columns count from 1 (0 is taken
// as 1): a line is 16 dots high, a column 8 dots wide, so that the same
// position means the same spot on both reader generations' lcdDispInfo.

#include <string>

#include "RpCommands.h"

namespace qkemu {
namespace {

constexpr int kLineHeight = 16;
constexpr int kColumnWidth = 8;
constexpr uint8_t kClearAll = 0;

int rowOf(uint8_t line) {
    return (line > 0 ? line - 1 : 0) * kLineHeight;
}
int xOf(uint8_t column) {
    return (column > 0 ? column - 1 : 0) * kColumnWidth;
}

}  // namespace

RpReply rpLcdFixedInfo(RpContext& ctx, const Bytes& data) {
    // line, column, message number: the prompts live in the reader and are
    // only logged here.
    if (data.size() != 3) {
        return rpFail(rpstatus::kBadParameter);
    }
    ctx.state.lcdLog.push_back("fixed line " + std::to_string(data[0]) + " column " +
                               std::to_string(data[1]) + " message " + std::to_string(data[2]));
    return rpOk();
}

RpReply rpLcdClear(RpContext& ctx, const Bytes& data) {
    // Area 0 is the whole display, any other the line of that number.
    if (data.size() != 1) {
        return rpFail(rpstatus::kBadParameter);
    }
    Lcd& lcd = ctx.state.lcd;
    if (data[0] == kClearAll) {
        lcd.clear();
    } else {
        const int top = rowOf(data[0]);
        for (int y = top; y < top + kLineHeight; ++y) {
            for (int x = 0; x < lcd.width(); ++x) {
                lcd.setDot(x, y, false);
            }
        }
    }
    ctx.state.lcdLog.push_back("clear area " + std::to_string(data[0]));
    return rpOk();
}

RpReply rpBacklight(RpContext& ctx, const Bytes& data) {
    if (data.size() != 1) {
        return rpFail(rpstatus::kBadParameter);
    }
    ctx.state.backlight = data[0];
    return rpOk();
}

RpReply rpLcdInfo(RpContext& ctx, const Bytes& data) {
    // line, column, then the strip: two bytes per 16-dot column
    if (data.size() < 2 || (data.size() - 2) % 2 != 0) {
        return rpFail(rpstatus::kBadParameter);
    }
    const Bytes strip(data.begin() + 2, data.end());
    ctx.state.lcd.drawColumns(rowOf(data[0]), xOf(data[1]), strip, kLineHeight);
    ctx.state.lcdLog.push_back("text line " + std::to_string(data[0]) + " column " +
                               std::to_string(data[1]) + " columns " +
                               std::to_string(strip.size() / 2));
    return rpOk();
}

RpReply rpVoice(RpContext& ctx, const Bytes& data) {
    if (data.size() != 1) {
        return rpFail(rpstatus::kBadParameter);
    }
    ctx.state.voicePrompts.push_back(data[0]);
    return rpOk();
}

}  // namespace qkemu

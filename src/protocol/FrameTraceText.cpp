// The text form of a traced frame, shared by every consumer of the trace so
// that the tool, a host program's hook and a trace file read alike.

#include <cstdio>
#include <string>

#include "protocol/FrameCommandNames.h"
#include "protocol/FrameTrace.h"
#include "protocol/Generation.h"
#include "util/Hex.h"

namespace qk {
namespace protocol {

namespace {

// Frame layouts: the fields before the data, and the bytes after it.
constexpr size_t kRpHeads[] = {1, 2, 2, 1};  // start, length, code or status, sequence
constexpr size_t kDpHeads[] = {1, 1, 2};     // start, code or status, length
constexpr size_t kRpTail = 2;                // check, end
constexpr size_t kDpTail = 1;                // check
constexpr size_t kRpFixed = 6 + kRpTail;
constexpr size_t kDpFixed = 4 + kDpTail;

void appendBytes(const FrameTraceEvent& e, size_t from, size_t to, std::string& text) {
    for (size_t i = from; i < to; ++i) {
        if (i > from) {
            text += ' ';
        }
        if (e.hidden != nullptr && e.hidden[i] != 0) {
            text += "**";
        } else {
            text += util::hexDigit(e.bytes[i] >> 4);
            text += util::hexDigit(e.bytes[i]);
        }
    }
}

template <size_t N>
void appendFields(const FrameTraceEvent& e, const size_t (&heads)[N], size_t tail,
                  std::string& text) {
    size_t at = 0;
    for (const size_t size : heads) {
        appendBytes(e, at, at + size, text);
        text += " | ";
        at += size;
    }
    const size_t dataEnd = e.size - tail;
    if (dataEnd > at) {
        appendBytes(e, at, dataEnd, text);
        text += " | ";
    }
    appendBytes(e, dataEnd, dataEnd + 1, text);
    if (tail > 1) {
        text += " | ";
        appendBytes(e, dataEnd + 1, e.size, text);
    }
}

}  // namespace

std::string frameTraceText(const FrameTraceEvent& event) {
    const bool dp = event.generation == kGenerationDp;
    char head[48];
    std::snprintf(head, sizeof head, "%s %s %0*X ", event.outgoing ? ">>" : "<<", dp ? "DP" : "RP",
                  dp ? 2 : 4, event.command);
    const char* const name = frameCommandName(event.generation, event.command);
    std::string text = std::string(head) + (name != nullptr ? name : "?") + "  ";
    const size_t fixed = dp ? kDpFixed : kRpFixed;
    if (event.bytes == nullptr || event.size < fixed) {
        // Too short for its layout (a malformed reply): shown whole.
        appendBytes(event, 0, event.bytes == nullptr ? 0 : event.size, text);
        return text + "  (short frame)";
    }
    if (dp) {
        appendFields(event, kDpHeads, kDpTail, text);
    } else {
        appendFields(event, kRpHeads, kRpTail, text);
    }
    return text;
}

}  // namespace protocol
}  // namespace qk

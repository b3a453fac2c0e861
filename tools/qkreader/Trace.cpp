#include "Trace.h"

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include <qkreader.h>

#include "Output.h"

namespace qktool {

namespace {

// RP command codes whose data or reply carries a secret.
constexpr unsigned kRpPinEntry = 0x0B;          // reply: the PIN
constexpr unsigned kRpPinPoll = 0x0D;           // reply: the PIN once entered
constexpr unsigned kRpSessionKey = 0x63;        // reply: the envelope's session key
constexpr unsigned kRpMasterKey = 0x95;         // number, length, key
constexpr unsigned kRpWorkKey = 0x96;           // first, second, length, key
constexpr unsigned kRpMifareLoadKey = 0xC151;   // key type, sector, key
constexpr unsigned kRpMifareAuth = 0xC15F;      // key type, block, key
constexpr unsigned kRp4442Verify = 0xC045;      // the security code
constexpr unsigned kRp4442ReadCode = 0xC046;    // reply: the security code
constexpr unsigned kRp4442ChangeCode = 0xC047;  // the new code
constexpr unsigned kRp4428Verify = 0xC055;
constexpr unsigned kRp4428ReadCode = 0xC056;
constexpr unsigned kRp4428ChangeCode = 0xC057;

// DP command codes; their data starts with a target byte and four zeros.
constexpr size_t kDpAddressHeader = 5;
constexpr unsigned kDpPinKey = 0x03;       // option: the keypad's DES key
constexpr unsigned kDpPinEntry = 0x40;     // reply: the PIN
constexpr unsigned kDpMemVerify = 0x64;    // memory card code
constexpr unsigned kDpMemReadCode = 0x65;  // reply: the code
constexpr unsigned kDpMemChangeCode = 0x66;
constexpr unsigned kDpPinFallback = 0xB4;  // reply: the PIN (also the beep, which has none)
constexpr unsigned kDpKeypadInput = 0xCC;  // reply: the keys typed

// Frame layouts: the sizes of the fields before the data and after it.
constexpr size_t kRpHead = 6;  // start, length (2), code or status (2), sequence
constexpr size_t kRpTail = 2;  // check, end
constexpr size_t kDpHead = 4;  // start, code or status, length (2)
constexpr size_t kDpTail = 1;  // check

size_t rpSecret(unsigned command, bool outgoing) {
    if (outgoing) {
        switch (command) {
            case kRpMasterKey:
                return 2;
            case kRpWorkKey:
                return 3;
            case kRpMifareLoadKey:
            case kRpMifareAuth:
                return 2;
            case kRp4442Verify:
            case kRp4442ChangeCode:
            case kRp4428Verify:
            case kRp4428ChangeCode:
                return 0;
            default:
                return kNoSecret;
        }
    }
    switch (command) {
        case kRpPinEntry:
        case kRpPinPoll:
        case kRpSessionKey:
        case kRp4442ReadCode:
        case kRp4428ReadCode:
            return 0;
        default:
            return kNoSecret;
    }
}

size_t dpSecret(unsigned command, bool outgoing) {
    if (outgoing) {
        switch (command) {
            case kDpPinKey:
            case kDpMemVerify:
            case kDpMemChangeCode:
                return kDpAddressHeader;
            default:
                return kNoSecret;
        }
    }
    switch (command) {
        case kDpPinEntry:
        case kDpMemReadCode:
        case kDpPinFallback:
        case kDpKeypadInput:
            return 0;
        default:
            return kNoSecret;
    }
}

std::string bytesOf(const Bytes& frame, size_t from, size_t to) {
    return spacedHex(
        Bytes(frame.begin() + static_cast<long>(from), frame.begin() + static_cast<long>(to)));
}

std::string masked(size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += i > 0 ? " **" : "**";
    }
    return text;
}

// The fields of one frame: the heads given, the data with its secret part
// masked, then the tail. The check byte of a frame with a secret is masked
// too: it is the XOR of the secret with bytes shown beside it.
std::string fields(const Bytes& frame, const std::vector<size_t>& headSizes, size_t tail,
                   size_t secret) {
    std::string text;
    size_t at = 0;
    for (const size_t size : headSizes) {
        text += bytesOf(frame, at, at + size) + " | ";
        at += size;
    }
    const size_t dataEnd = frame.size() - tail;
    const size_t dataSize = dataEnd - at;
    if (dataSize > 0) {
        const size_t clear = secret == kNoSecret ? dataSize : std::min(secret, dataSize);
        text += bytesOf(frame, at, at + clear);
        if (clear < dataSize) {
            text += (clear > 0 ? " " : "") + masked(dataSize - clear);
        }
        text += " | ";
    }
    const bool hideCheck = secret != kNoSecret && secret < dataSize;
    text += hideCheck ? "**" : bytesOf(frame, dataEnd, dataEnd + 1);
    if (tail > 1) {
        text += " | " + bytesOf(frame, dataEnd + 1, frame.size());
    }
    return text;
}

void sink(int outgoing, int generation, unsigned command, const unsigned char* frame, int length,
          void* /*user*/) {
    if (frame == nullptr || length < 0) {
        return;
    }
    const Bytes bytes(frame, frame + length);
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    struct tm local {};
    ::localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%03ld", local.tm_hour, local.tm_min,
                  local.tm_sec, static_cast<long>(now.tv_usec / 1000));
    std::fprintf(stderr, "%s %s\n", stamp,
                 formatFrame(outgoing != 0, generation, command, bytes).c_str());
}

}  // namespace

size_t secretDataOffset(int generation, unsigned command, bool outgoing) {
    return generation == kGenerationDp ? dpSecret(command, outgoing) : rpSecret(command, outgoing);
}

std::string formatFrame(bool outgoing, int generation, unsigned command, const Bytes& frame) {
    const bool dp = generation == kGenerationDp;
    char head[48];
    std::snprintf(head, sizeof head, "%s %s %0*X  ", outgoing ? ">>" : "<<", dp ? "DP" : "RP",
                  dp ? 2 : 4, command);
    const size_t secret = secretDataOffset(generation, command, outgoing);
    const size_t fixed = dp ? kDpHead + kDpTail : kRpHead + kRpTail;
    if (frame.size() < fixed) {
        // Too short for its layout (a malformed reply): shown whole, and
        // masked whole if it could hold a secret.
        return head + (secret == kNoSecret ? spacedHex(frame) : masked(frame.size())) +
               "  (short frame)";
    }
    if (dp) {
        return head + fields(frame, {1, 1, 2}, kDpTail, secret);
    }
    return head + fields(frame, {1, 2, 2, 1}, kRpTail, secret);
}

FrameTrace::FrameTrace() {
    qkSetFrameTrace(&sink, nullptr);
}

FrameTrace::~FrameTrace() {
    qkSetFrameTrace(nullptr, nullptr);
}

}  // namespace qktool

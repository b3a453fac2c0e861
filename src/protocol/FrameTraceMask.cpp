#include "protocol/FrameTraceMask.h"

#include <algorithm>
#include <limits>

#include "protocol/Generation.h"
#include "util/MifareLayout.h"

namespace qk {
namespace reader {
namespace protocol {

namespace {

// RP command codes whose data or reply carries a secret.
constexpr unsigned int kRpPinEntry = 0x0B;          // reply: the PIN
constexpr unsigned int kRpPinPoll = 0x0D;           // reply: the PIN once entered
constexpr unsigned int kRpSessionKey = 0x63;        // reply: the envelope's session key
constexpr unsigned int kRpMasterKey = 0x95;         // number, length, key
constexpr unsigned int kRpWorkKey = 0x96;           // first, second, length, key
constexpr unsigned int kRpMifareRead = 0xC146;      // block; reply: the block
constexpr unsigned int kRpMifareWrite = 0xC147;     // block, the block's bytes
constexpr unsigned int kRpMifareLoadKey = 0xC151;   // key type, sector, key
constexpr unsigned int kRpMifareAuth = 0xC15F;      // key type, block, key
constexpr unsigned int kRp4442Verify = 0xC045;      // the security code
constexpr unsigned int kRp4442ReadCode = 0xC046;    // reply: the security code
constexpr unsigned int kRp4442ChangeCode = 0xC047;  // the new code
constexpr unsigned int kRp4428Verify = 0xC055;
constexpr unsigned int kRp4428ReadCode = 0xC056;
constexpr unsigned int kRp4428ChangeCode = 0xC057;

// DP command codes; their data starts with a target byte and four zeros.
constexpr size_t kDpAddressHeader = 5;
constexpr unsigned int kDpPinKey = 0x03;       // option: the keypad's DES key
constexpr unsigned int kDpPinEntry = 0x40;     // reply: the PIN
constexpr unsigned int kDpMemVerify = 0x64;    // memory card code
constexpr unsigned int kDpMemReadCode = 0x65;  // reply: the code
constexpr unsigned int kDpMemChangeCode = 0x66;
constexpr unsigned int kDpPinFallback = 0xB4;  // reply: the PIN (also the beep, which has none)
constexpr unsigned int kDpKeypadInput = 0xCC;  // reply: the keys typed

// Frame layouts: the fields before the data and after it.
constexpr size_t kRpHead = 6;  // start, length (2), code or status (2), sequence
constexpr size_t kRpTail = 2;  // check, end
constexpr size_t kDpHead = 4;  // start, code or status, length (2)
constexpr size_t kDpTail = 1;  // check

// A sector trailer: key A, access bits (shown), key B.
constexpr size_t kTrailerKeyA = 6;
constexpr size_t kTrailerKeyBAt = 10;

constexpr size_t kToEnd = static_cast<size_t>(-1);

// Secret ranges of one frame's data, [from, to), `to` clipped to the data.
struct Ranges {
    size_t from[3];
    size_t to[3];
    size_t count = 0;
    void add(size_t f, size_t t) {
        from[count] = f;
        to[count] = t;
        ++count;
    }
};

void trailerKeys(size_t offset, Ranges& ranges) {
    ranges.add(offset, offset + kTrailerKeyA);
    ranges.add(offset + kTrailerKeyBAt, kToEnd);
}

void rpSecrets(bool outgoing, unsigned int command, const unsigned char* data, size_t size,
               FrameMaskMemory& memory, Ranges& ranges) {
    if (outgoing) {
        switch (command) {
            case kRpMasterKey:
            case kRpMifareLoadKey:
            case kRpMifareAuth:
                ranges.add(2, kToEnd);
                return;
            case kRpWorkKey:
                ranges.add(3, kToEnd);
                return;
            case kRp4442Verify:
            case kRp4442ChangeCode:
            case kRp4428Verify:
            case kRp4428ChangeCode:
                ranges.add(0, kToEnd);
                return;
            case kRpMifareWrite:
                // Without its block byte the data cannot be placed: hide it all.
                if (size == 0 || data == nullptr) {
                    ranges.add(0, kToEnd);
                } else if (mifare::isSectorTrailer(data[0])) {
                    trailerKeys(1, ranges);
                }
                return;
            case kRpMifareRead:
                memory.readTargetsTrailer =
                    size == 0 || data == nullptr || mifare::isSectorTrailer(data[0]);
                return;
            default:
                return;
        }
    }
    switch (command) {
        case kRpPinEntry:
        case kRpPinPoll:
        case kRpSessionKey:
        case kRp4442ReadCode:
        case kRp4428ReadCode:
            ranges.add(0, kToEnd);
            return;
        case kRpMifareRead:
            if (memory.readTargetsTrailer) {
                trailerKeys(0, ranges);
            }
            // The next reply without a request of its own is masked.
            memory.readTargetsTrailer = true;
            return;
        default:
            return;
    }
}

void dpSecrets(bool outgoing, unsigned int command, Ranges& ranges) {
    if (outgoing) {
        switch (command) {
            case kDpPinKey:
            case kDpMemVerify:
            case kDpMemChangeCode:
                ranges.add(kDpAddressHeader, kToEnd);
                return;
            default:
                return;
        }
    }
    switch (command) {
        case kDpPinEntry:
        case kDpMemReadCode:
        case kDpPinFallback:
        case kDpKeypadInput:
            ranges.add(0, kToEnd);
            return;
        default:
            return;
    }
}

thread_local const SecretFrames* innermostScope = nullptr;

void scopeSecrets(bool outgoing, Ranges& ranges) {
    const SecretFrames* const scope = SecretFrames::current();
    if (scope == nullptr) {
        return;
    }
    const SecretBytes& bytes = outgoing ? scope->request() : scope->reply();
    if (bytes.count > 0) {
        const size_t to = bytes.from + bytes.count;
        ranges.add(bytes.from, to < bytes.from ? kToEnd : to);
    }
}

}  // namespace

SecretFrames::SecretFrames(SecretBytes request, SecretBytes reply)
    : request_(request), reply_(reply), outer_(innermostScope) {
    innermostScope = this;
}

SecretFrames::~SecretFrames() {
    innermostScope = outer_;
}

const SecretFrames* SecretFrames::current() {
    return innermostScope;
}

SecretBytes memorySecret(unsigned int address, size_t length, unsigned int secretAt,
                         size_t secretLength, size_t base, size_t stride) {
    // Ends beyond the largest value are clipped rather than wrapped around.
    using Wide = unsigned long long;
    const Wide most = std::numeric_limits<Wide>::max();
    const Wide accessEnd = length > most - address ? most : Wide{address} + length;
    const Wide secretEnd = secretLength > most - secretAt ? most : Wide{secretAt} + secretLength;
    const Wide first = std::max<Wide>(address, secretAt);
    const Wide end = std::min(accessEnd, secretEnd);
    if (end <= first) {
        return SecretBytes{};
    }
    return SecretBytes{base + static_cast<size_t>(first - address) * stride,
                       static_cast<size_t>(end - first) * stride};
}

bool markFrameSecrets(bool outgoing, int generation, unsigned int command,
                      const unsigned char* frame, size_t size, FrameMaskMemory& memory,
                      std::vector<unsigned char>& hidden) {
    hidden.assign(size, 0);
    const bool dp = generation == kGenerationDp;
    const size_t head = dp ? kDpHead : kRpHead;
    const size_t tail = dp ? kDpTail : kRpTail;
    const bool whole = size >= head + tail;
    const unsigned char* data = whole ? frame + head : nullptr;
    const size_t dataSize = whole ? size - head - tail : 0;

    Ranges ranges;
    if (dp) {
        dpSecrets(outgoing, command, ranges);
    } else {
        rpSecrets(outgoing, command, data, dataSize, memory, ranges);
    }
    scopeSecrets(outgoing, ranges);
    if (ranges.count == 0) {
        return false;
    }
    if (!whole) {
        std::fill(hidden.begin(), hidden.end(), 1);
        return size > 0;
    }
    bool any = false;
    for (size_t r = 0; r < ranges.count; ++r) {
        const size_t to = std::min(ranges.to[r], dataSize);
        for (size_t i = ranges.from[r]; i < to; ++i) {
            hidden[head + i] = 1;
            any = true;
        }
    }
    if (any) {
        hidden[head + dataSize] = 1;  // the check byte
    }
    return any;
}

}  // namespace protocol
}  // namespace reader
}  // namespace qk

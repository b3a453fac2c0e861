#include "protocol/FrameTraceMask.h"

#include <algorithm>
#include <limits>

#include "protocol/CommandTable.h"
#include "protocol/Generation.h"
#include "util/MifareLayout.h"

namespace qk {
namespace protocol {

namespace {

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

// The block number of a Mifare block read or write, and where the block
// written follows it.
constexpr size_t kBlockNumberAt = 0;
constexpr size_t kBlockWrittenAt = 1;

bool namesTrailer(const unsigned char* data, size_t size) {
    return size > kBlockNumberAt && data != nullptr && util::isSectorTrailer(data[kBlockNumberAt]);
}

// The secrets one rule of the command table names in a frame's data (null
// for a frame too short for its layout).
void ruleSecrets(const SecretRule& rule, const unsigned char* data, size_t size,
                 FrameMaskMemory& memory, Ranges& ranges) {
    switch (rule.kind) {
        case Secret::kNone:
            return;
        case Secret::kFrom:
            ranges.add(rule.from, kToEnd);
            return;
        case Secret::kMifareBlockWritten:
            // Without its block number the data cannot be placed: hide it all.
            if (size == 0 || data == nullptr) {
                ranges.add(0, kToEnd);
            } else if (namesTrailer(data, size)) {
                trailerKeys(kBlockWrittenAt, ranges);
            }
            return;
        case Secret::kMifareBlockNamed:
            memory.readTargetsTrailer = size == 0 || data == nullptr || namesTrailer(data, size);
            return;
        case Secret::kMifareBlockRead:
            if (memory.readTargetsTrailer) {
                trailerKeys(0, ranges);
            }
            // The next reply without a request of its own is masked.
            memory.readTargetsTrailer = true;
            return;
    }
}

void commandSecrets(bool outgoing, int generation, unsigned int command, const unsigned char* data,
                    size_t size, FrameMaskMemory& memory, Ranges& ranges) {
    const Generation& entry = generation == kGenerationDp ? kDp : kRp;
    const CommandRow* const row = findCommand(entry.commands, entry.commandRows, command);
    if (row != nullptr) {
        ruleSecrets(outgoing ? row->request : row->reply, data, size, memory, ranges);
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
    commandSecrets(outgoing, generation, command, data, dataSize, memory, ranges);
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
}  // namespace qk

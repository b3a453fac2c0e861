#include "protocol/Transport.h"

#include <utility>

#include "platform/Clock.h"
#include "util/Bytes.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace reader {
namespace protocol {

namespace {

constexpr size_t kDeviceParameterBlockSize = 16;

int word(const std::vector<unsigned char>& block, size_t offset) {
    return readBe16(block.data() + offset);
}

}  // namespace

Transport::Transport(std::string port, std::string paras)
    : port_(std::move(port)), paras_(std::move(paras)) {}

Transport::~Transport() = default;

void Transport::setDeviceParameters(const std::vector<unsigned char>& block) {
    // A short block is a truncated reply; keeping the settings we have is
    // safer than half-applying it.
    if (block.size() < kDeviceParameterBlockSize) {
        return;
    }
    timeout_ = word(block, 0);
    maxFrame_ = word(block, 2);
    configSize_ = word(block, 4);
    reservedWord_ = word(block, 6);
    reservedByte8_ = block[8];
    reservedByte9_ = block[9];
}

uint64_t Transport::nowMs() {
    return platform::steadyMillis();
}

void Transport::dropUntilQuiet(int quietMs, int limitMs) {
    discardRestOfReport();
    const uint64_t end = nowMs() + static_cast<uint64_t>(limitMs > 0 ? limitMs : 0);
    // Byte by byte, so that the wait is a quiet time and not a deadline for
    // whatever is left; a report read this way costs one fetch for all its bytes.
    std::vector<unsigned char> scrap(1);
    while (nowMs() < end && read(scrap, quietMs) >= kOk) {
    }
    discardRestOfReport();
}

void Transport::adoptSettings(const Transport& fresh) {
    maxFrame_ = fresh.maxFrame_;
    configSize_ = fresh.configSize_;
    timeout_ = fresh.timeout_;
    usb_ = fresh.usb_;
    generation_ = fresh.generation_;
    sequenceCheck_ = fresh.sequenceCheck_;
    reservedWord_ = fresh.reservedWord_;
    reservedByte8_ = fresh.reservedByte8_;
    reservedByte9_ = fresh.reservedByte9_;
}

}  // namespace protocol
}  // namespace reader
}  // namespace qk

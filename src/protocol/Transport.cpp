#include "protocol/Transport.h"

#include <utility>

namespace qk {
namespace reader {
namespace protocol {

namespace {

constexpr size_t kDeviceParameterBlockSize = 16;

int word(const std::vector<unsigned char>& block, size_t offset) {
    return block[offset] << 8 | block[offset + 1];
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

}  // namespace protocol
}  // namespace reader
}  // namespace qk

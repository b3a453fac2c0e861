#include "core/DeviceParameters.h"

#include "util/Bytes.h"

#include <cstddef>

namespace qk {
namespace core {

namespace {

constexpr size_t kDeviceParameterBlockSize = 16;

int word(const std::vector<unsigned char>& block, size_t offset) {
    return util::readBe16(block.data() + offset);
}

}  // namespace

bool readParameterBlock(const std::vector<unsigned char>& block, int& timeoutMs,
                        DeviceParameters& parameters) {
    if (block.size() < kDeviceParameterBlockSize) {
        return false;
    }
    timeoutMs = word(block, 0);
    parameters.maxFrame = word(block, 2);
    parameters.configSize = word(block, 4);
    parameters.reservedWord = word(block, 6);
    parameters.reservedByte8 = block[8];
    parameters.reservedByte9 = block[9];
    return true;
}

}  // namespace core
}  // namespace qk

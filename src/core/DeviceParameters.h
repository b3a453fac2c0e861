#ifndef QK_CORE_DEVICEPARAMETERS_H
#define QK_CORE_DEVICEPARAMETERS_H

#include <vector>

namespace qk {
namespace core {

// What a reader's device-parameter block says of the device, besides its
// reply time. The reader keeps these, not the transport or the protocol:
// the reader's own operations size their transfers by them (configuration
// chunks, LCD strips), and neither the framing nor the line reads them. The
// reply time goes to the transport, whose reads are all measured by it.
struct DeviceParameters {
    int maxFrame = 512;     // the largest frame the reader takes, framing included
    int configSize = 1024;  // bytes of the configuration area
    // Fields the block carries that nothing reads yet; kept as they came.
    int reservedWord = 0;
    int reservedByte8 = 0;
    int reservedByte9 = 0;
};

// The fields of a device-parameter block of at least 16 bytes: its reply
// time and the rest. False, and nothing written, for a shorter block: that
// is a truncated reply, and keeping the settings one has is safer than
// half-applying it.
bool readParameterBlock(const std::vector<unsigned char>& block, int& timeoutMs,
                        DeviceParameters& parameters);

}  // namespace core
}  // namespace qk

#endif

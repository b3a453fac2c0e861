#include "core/UsbDiscovery.h"

#include <string>
#include <vector>

#include "platform/Hid.h"
#include "platform/WideText.h"
#include "transport/UsbEnumeration.h"
#include "util/ErrorCodes.h"
#include "util/OutOfMemory.h"

namespace qk {
namespace core {

std::vector<std::wstring> usbReaderSerialNumbers() {
    std::vector<std::wstring> serialNumbers;
    // What was collected before memory ran out is still a true answer, so
    // the code is dropped.
    util::codeOnOutOfMemory([&] {
        // No lock: discovery opens each reader briefly and shared, and may run
        // while readers are open.
        transport::forEachAcceptedDevice(
            platform::hid(), [&serialNumbers](transport::AcceptedDevice& found) {
                serialNumbers.push_back(platform::utf16ToWide(found.serialNumber));
                return false;
            });
        return static_cast<int>(util::kOk);
    });
    return serialNumbers;
}

}  // namespace core
}  // namespace qk

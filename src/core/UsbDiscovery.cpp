#include "core/UsbDiscovery.h"

#include <new>
#include <string>
#include <vector>

#include "platform/Hid.h"
#include "platform/WideText.h"
#include "transport/UsbEnumeration.h"

namespace qk {
namespace core {

std::vector<std::wstring> usbReaderSerialNumbers() {
    std::vector<std::wstring> serialNumbers;
    try {
        // No lock: discovery opens each reader briefly and shared, and may run
        // while readers are open.
        transport::forEachAcceptedDevice(
            platform::hid(), [&serialNumbers](transport::AcceptedDevice& found) {
                serialNumbers.push_back(platform::utf16ToWide(found.serialNumber));
                return false;
            });
    } catch (const std::bad_alloc&) {
        // What was collected before memory ran out is still a true answer.
    }
    return serialNumbers;
}

}  // namespace core
}  // namespace qk

#include <new>
#include <string>
#include <vector>

#include <qkreader/Reader.h>

#include "platform/Hid.h"
#include "platform/WideText.h"
#include "readerimpl/UsbEnumeration.h"

namespace qk {
namespace reader {

std::vector<std::wstring> Reader::getUsbDevicesList() {
    std::vector<std::wstring> serialNumbers;
    try {
        // No lock: discovery opens each reader briefly and shared, and may run
        // while readers are open.
        readerimpl::forEachAcceptedDevice(
            platform::hid(), [&serialNumbers](readerimpl::AcceptedDevice& found) {
                serialNumbers.push_back(platform::utf16ToWide(found.serialNumber));
                return false;
            });
    } catch (const std::bad_alloc&) {
        // What was collected before memory ran out is still a true answer.
    }
    return serialNumbers;
}

std::vector<std::wstring> Reader::getComDevicesList() {
    return {};
}

std::vector<std::wstring> Reader::getDevices() {
    return getUsbDevicesList();
}

}  // namespace reader
}  // namespace qk

#ifndef QK_CORE_USBDISCOVERY_H
#define QK_CORE_USBDISCOVERY_H

#include <string>
#include <vector>

namespace qk {
namespace core {

// Serial numbers of the attached USB readers, in enumeration order; what was
// found before memory ran out when it does.
std::vector<std::wstring> usbReaderSerialNumbers();

}  // namespace core
}  // namespace qk

#endif

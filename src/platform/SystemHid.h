#ifndef QK_PLATFORM_SYSTEMHID_H
#define QK_PLATFORM_SYSTEMHID_H

#include "platform/Hid.h"

namespace qk {
namespace platform {

// The operating system's HID services, one per process; implemented once per
// system (posix/HidapiHid.cpp). Only HidServices.cpp should need it.
Hid& systemHid();

}  // namespace platform
}  // namespace qk

#endif

// Windows keeps no hint file yet: every open asks the generations in their
// usual order, as before.

#include "platform/HintFile.h"

namespace qk {
namespace platform {

std::unique_ptr<HintFile> openHintFile(const std::string& /*path*/, std::string& why) {
    why = "no hint file is kept on this system";
    return nullptr;
}

std::string serialDeviceIdentity(const std::string& /*path*/) {
    return std::string();
}

}  // namespace platform
}  // namespace qk

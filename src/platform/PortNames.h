#ifndef QK_PLATFORM_PORTNAMES_H
#define QK_PLATFORM_PORTNAMES_H

#include <string>

namespace qk {
namespace platform {

// The device path behind serial port COM<number>: "<dir>/com<number>" when
// that entry exists, <dir> being $QK_PORT_DIR or /dev/qkreader; otherwise the
// system's own port /dev/ttyS<number - 1>.
std::string comPortPath(int number);

// Whether a port text names a serial device by its absolute path
// ("/dev/ttyUSB0", a udev link such as "/dev/qkreader/desk"). Linux only:
// elsewhere no port text is a path.
bool isSerialDevicePath(const std::string& port);

}  // namespace platform
}  // namespace qk

#endif

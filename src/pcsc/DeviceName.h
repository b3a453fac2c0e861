#ifndef QK_PCSC_DEVICENAME_H
#define QK_PCSC_DEVICENAME_H

// What pcscd hands the driver as a reader's DEVICENAME, turned into the port
// and parameter texts the library opens.

#include <string>

namespace qk {
namespace pcsc {

struct PortTexts {
    std::string port;
    std::string paras;
};

// The line rate used when a serial DEVICENAME names none; the readers listen
// at it whatever the parameter text says.
constexpr const char* kDefaultRate = "115200";

// Accepted forms:
//   COMn[:rate]                     the library's COM port (pcscd needs the colon)
//   /dev/ttyUSB0[:rate], udev link  a serial device by its absolute path
//   USB[n][:serial]                 the library's USB ports; a serial number after USB
//   usb:vvvv/pppp:libudev:0:/dev/bus/usb/BBB/DDD
//                                   pcscd's hot-plug name: the reader whose serial
//                                   number sysfs gives for that bus device, else the
//                                   first reader
// `sysfsUsb` is where the USB devices appear in sysfs (tests pass their own).
// False when the text has none of these forms.
bool portTextsOf(const std::string& deviceName, PortTexts& texts,
                 const std::string& sysfsUsb = "/sys/bus/usb/devices");

}  // namespace pcsc
}  // namespace qk

#endif

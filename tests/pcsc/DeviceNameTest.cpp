// DEVICENAME forms and the port texts they open.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "pcsc/DeviceName.h"
#include "pcsc/SlotChoice.h"
#include "pcsc/SlotPlan.h"
#include "support/TestEnv.h"

namespace qk {
namespace test {

using namespace pcsc;
namespace {

// Checks how a reader's DEVICENAME is taken apart, table by table. One test turns names into the
// port and parameter texts used for opening, looking up usb: names in a small sysfs tree it builds
// itself, so the devices of the machine play no part. The other splits off the slot choice after
// the @ sign, which leaves a base name in the forms the first test covers.
void writeAttribute(const std::string& dir, const std::string& name, const std::string& value) {
    std::ofstream(dir + "/" + name) << value << "\n";
}

TEST(DeviceName, FormsAndTheirPortTexts) {
    // Two bus devices in a sysfs of the test's own; only one has a serial number.
    test::TempDir sysfs;
    for (const char* device : {"1-1", "1-2"}) {
        const std::string dir = sysfs.path() + "/" + device;
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        writeAttribute(dir, "busnum", "1");
    }
    writeAttribute(sysfs.path() + "/1-1", "devnum", "5");
    // Written with a newline like a real sysfs attribute, while the table expects the bare serial
    // number, so the lookup has to strip it.
    writeAttribute(sysfs.path() + "/1-1", "serial", "QK0000000000042");
    writeAttribute(sysfs.path() + "/1-2", "devnum", "6");

    // For usb: names the last two path parts are matched against busnum and devnum as numbers:
    // 001/005 finds 1-1 and its serial number, 001/006 finds 1-2, which has none, and 002/005
    // matches no device because the bus differs. The last two still open, as plain USB.
    const struct {
        std::string name;
        bool ok;
        std::string port;
        std::string paras;
    } cases[] = {
        {"COM3:9600", true, "COM3", "9600"},
        {"com12:115200", true, "com12", "115200"},
        {"COM3", true, "COM3", "115200"},
        {"COM3:", true, "COM3", "115200"},
        {"/dev/ttyUSB0", true, "/dev/ttyUSB0", "115200"},
        {"/dev/ttyUSB0:9600", true, "/dev/ttyUSB0", "9600"},
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", true,
         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", "115200"},
        {"USB", true, "USB", ""},
        {"USB2:", true, "USB2", ""},
        {"USB:QK0000000000042", true, "USB", "QK0000000000042"},
        {"usb:10c4/6e21:libudev:0:/dev/bus/usb/001/005", true, "USB", "QK0000000000042"},
        {"usb:10c4/6e21:libudev:0:/dev/bus/usb/001/006", true, "USB", ""},
        {"usb:0483/514b:libudev:0:/dev/bus/usb/002/005", true, "USB", ""},
        {"usb:10c4/6e21", true, "USB", ""},
        {"LPT1", false, "", ""},
        {"", false, "", ""},
        {"/", false, "", ""},
    };
    for (const auto& c : cases) {
        PortTexts texts;
        ASSERT_EQ(portTextsOf(c.name, texts, sysfs.path()), c.ok) << c.name;
        // For a refused name only the result counts; the texts are left unchecked.
        if (c.ok) {
            EXPECT_EQ(texts.port, c.port) << c.name;
            EXPECT_EQ(texts.paras, c.paras) << c.name;
        }
    }
}

TEST(DeviceName, SlotChoiceSuffix) {
    // Slots come out in ascending order with the field slot last and without repeats, whatever the
    // order written: "field.sam2.user.sam2" gives 0, 2 and kFieldSlot. Names are case-sensitive,
    // and an empty part or sam6 is refused.
    const struct {
        std::string name;
        bool ok;
        std::string base;
        std::vector<int> slots;
    } cases[] = {
        {"COM1:115200", true, "COM1:115200", {}},
        {"COM1:115200@user.field", true, "COM1:115200", {0, kFieldSlot}},
        {"COM1@field.sam2.user.sam2", true, "COM1", {0, 2, kFieldSlot}},
        {"/dev/ttyUSB0:9600@sam1", true, "/dev/ttyUSB0:9600", {1}},
        {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0:115200@user.field",
         true,
         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0:115200",
         {0, kFieldSlot}},
        {"USB:QK0000000000042@user.sam1.sam2.sam3.sam4.sam5.field",
         true,
         "USB:QK0000000000042",
         {0, 1, 2, 3, 4, 5, kFieldSlot}},
        {"COM1@", false, "COM1", {}},
        {"COM1@user.", false, "COM1", {}},
        {"COM1@user..field", false, "COM1", {}},
        {"COM1@sam6", false, "COM1", {}},
        {"COM1@User", false, "COM1", {}},
    };
    for (const auto& c : cases) {
        std::string base;
        // Starts with a value that no case expects, so the split has to empty the list itself,
        // also when there is no suffix or it is refused.
        std::vector<int> slots{99};
        EXPECT_EQ(splitSlotChoice(c.name, base, slots), c.ok) << c.name;
        // Checked for refused names too: the base is still the text before the @ sign.
        EXPECT_EQ(base, c.base) << c.name;
        EXPECT_EQ(slots, c.slots) << c.name;
    }
}

}  // namespace
}  // namespace test
}  // namespace qk

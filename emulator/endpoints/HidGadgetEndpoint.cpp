/*
 * Presents a virtual HID device as a USB gadget by writing its identity and report descriptor into
 * configfs, binding it to a device controller and opening the resulting device node. Two threads
 * then carry reports: one reads the node and hands the bytes to the virtual device, the other
 * takes input reports from the device and writes them to the node. They share the node's
 * descriptor and an atomic stop flag, so stop() joins both before it closes the descriptor and
 * removes the directories. A non-empty gadget_ marks that there is something to take apart.
 */
#include "HidGadgetEndpoint.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "UhidDescriptor.h"

namespace qkemu {

namespace {

constexpr const char* kGadgets = "/sys/kernel/config/usb_gadget";
constexpr const char* kControllers = "/sys/class/udc";
constexpr size_t kReportSize = 1 + kInterruptPayload;
constexpr int kWaitMs = 50;
// At kWaitMs each, 40 tries give the device node about two seconds to appear.
constexpr int kNodeWaits = 40;

// The flush hands the buffered text to the kernel before the result is taken, so a value that a
// configfs attribute refuses is returned as false.
bool writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// A file that cannot be opened gives an empty string, the same as an empty first line.
std::string readLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Works on UTF-16 units, so a character outside the basic plane, stored as two units, becomes two
// question marks.
std::string ascii(const std::u16string& text) {
    std::string out;
    for (const char16_t unit : text) {
        out += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return out;
}

std::string hex4(uint16_t value) {
    // Six characters and the terminating zero fit: 0x483 becomes "0x0483".
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

// The first device controller no gadget is bound to.
std::string freeController() {
    DIR* const dir = ::opendir(kControllers);
    if (dir == nullptr) {
        return "";
    }
    std::vector<std::string> controllers;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') {
            controllers.push_back(entry->d_name);
        }
    }
    ::closedir(dir);
    for (const std::string& name : controllers) {
        const std::string state = readLine(std::string(kControllers) + "/" + name + "/function");
        if (state.empty()) {
            return name;
        }
    }
    // With every controller taken the first one is still returned, so an empty result means that
    // there is none at all; start() then reports the failure when it binds.
    return controllers.empty() ? "" : controllers.front();
}

}  // namespace

HidGadgetEndpoint::HidGadgetEndpoint(std::shared_ptr<VirtualHidDevice> device,
                                     const UsbIdentity& identity)
    : device_(std::move(device)), identity_(identity) {}

HidGadgetEndpoint::~HidGadgetEndpoint() {
    stop();
}

bool HidGadgetEndpoint::start(std::string& error) {
    if (!isInterruptModel(identity_)) {
        error = "the HID gadget carries the interrupt model (0483:514B) only";
        return false;
    }
    struct stat info {};
    if (::stat(kGadgets, &info) != 0) {
        error = std::string(kGadgets) +
                " is missing: mount configfs and load libcomposite and usb_f_hid";
        return false;
    }
    const std::string controller = freeController();
    if (controller.empty()) {
        error = "no USB device controller (load dummy_hcd)";
        return false;
    }
    gadget_ = std::string(kGadgets) + "/qkemu-" + ascii(identity_.serial);
    const std::string function = gadget_ + "/functions/hid.usb0";
    // The descriptor is binary and contains zero bytes, so it is written from an iterator range,
    // which keeps them, and not as a C string.
    const std::vector<uint8_t> reports = reportDescriptor(true, UhidShape::kReader);
    // The chain stops at the first step that fails. Its order matters: configfs needs a parent
    // directory before its children, and the function's attributes must be set before the symlink
    // adds it to the configuration, because the HID function refuses changes once it is linked.
    const bool built =
        ::mkdir(gadget_.c_str(), 0755) == 0 &&
        writeFile(gadget_ + "/idVendor", hex4(identity_.vendorId)) &&
        writeFile(gadget_ + "/idProduct", hex4(identity_.productId)) &&
        ::mkdir((gadget_ + "/strings/0x409").c_str(), 0755) == 0 &&
        writeFile(gadget_ + "/strings/0x409/manufacturer", ascii(identity_.manufacturer)) &&
        writeFile(gadget_ + "/strings/0x409/product", ascii(identity_.product)) &&
        writeFile(gadget_ + "/strings/0x409/serialnumber", ascii(identity_.serial)) &&
        ::mkdir((gadget_ + "/configs/c.1").c_str(), 0755) == 0 &&
        ::mkdir(function.c_str(), 0755) == 0 && writeFile(function + "/protocol", "0") &&
        writeFile(function + "/subclass", "0") &&
        writeFile(function + "/report_length", std::to_string(kReportSize)) &&
        writeFile(function + "/report_desc", std::string(reports.begin(), reports.end())) &&
        ::symlink(function.c_str(), (gadget_ + "/configs/c.1/hid.usb0").c_str()) == 0;
    if (!built) {
        error = "building the HID gadget in configfs failed: " + std::string(std::strerror(errno));
        takeApart();
        return false;
    }
    // The function's device number names its /dev/hidgN.
    unsigned major = 0, minor = 0;
    // A line such as "236:0" gives minor 0 and so /dev/hidg0; an unreadable file gives an empty
    // line, no match and the error below.
    if (std::sscanf(readLine(function + "/dev").c_str(), "%u:%u", &major, &minor) != 2) {
        error = "the HID gadget has no device number";
        takeApart();
        return false;
    }
    // The gadget's /dev/hidgN comes with the binding.
    if (!writeFile(gadget_ + "/UDC", controller)) {
        error = "binding the HID gadget to " + controller + " failed: " + std::strerror(errno);
        takeApart();
        return false;
    }
    const std::string node = "/dev/hidg" + std::to_string(minor);
    // The node may show up a little after the binding, as device nodes can be created
    // asynchronously, so a failed open is retried. O_NONBLOCK keeps a later read or write from
    // holding a thread past a stop request.
    for (int wait = 0; wait < kNodeWaits && !hidg_.valid(); ++wait) {
        hidg_.reset(::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        if (!hidg_.valid()) {
            ::usleep(kWaitMs * 1000);
        }
    }
    if (!hidg_.valid()) {
        error = "cannot open " + node + ": " + std::strerror(errno);
        // An empty line in UDC unbinds the gadget, which has to come before its configuration can
        // be dismantled.
        writeFile(gadget_ + "/UDC", "\n");
        takeApart();
        return false;
    }
    // An earlier stop() leaves the flag set, and with it both threads would end at once, so it is
    // cleared before they start.
    stopping_ = false;
    output_ = std::thread(&HidGadgetEndpoint::carryOutput, this);
    input_ = std::thread(&HidGadgetEndpoint::carryInput, this);
    return true;
}

void HidGadgetEndpoint::stop() {
    // Nothing was started, or an earlier stop() or failed start() has already cleaned up, which
    // makes repeated calls harmless.
    if (gadget_.empty()) {
        return;
    }
    stopping_ = true;
    writeFile(gadget_ + "/UDC", "\n");  // the host sees the device go
    if (output_.joinable()) {
        output_.join();
    }
    if (input_.joinable()) {
        input_.join();
    }
    // Closed only after both joins, since the threads poll and use this descriptor until they end.
    hidg_.reset();
    takeApart();
}

// Undoes start() from the inside out: the symlink goes before the configuration and function it
// ties together, and the gadget directory last, as rmdir refuses a directory still in use. Results
// are ignored because after a partial build some of these entries do not exist.
void HidGadgetEndpoint::takeApart() {
    if (gadget_.empty()) {
        return;
    }
    ::unlink((gadget_ + "/configs/c.1/hid.usb0").c_str());
    ::rmdir((gadget_ + "/configs/c.1").c_str());
    ::rmdir((gadget_ + "/functions/hid.usb0").c_str());
    ::rmdir((gadget_ + "/strings/0x409").c_str());
    ::rmdir(gadget_.c_str());
    gadget_.clear();
}

// Output reports the host sent over the interrupt out pipe.
void HidGadgetEndpoint::carryOutput() {
    uint8_t report[kReportSize + 1];
    while (!stopping_) {
        pollfd fd{hidg_.get(), POLLIN, 0};
        // The timeout bounds how long a quiet host can keep the loop from looking at stopping_
        // again.
        if (::poll(&fd, 1, kWaitMs) <= 0) {
            continue;
        }
        const ssize_t got = ::read(hidg_.get(), report, sizeof report);
        if (got > 0) {
            device_->writeOutput(report, static_cast<size_t>(got), 0);
        }
    }
}

// Input reports, each written when the host's last one has gone out.
void HidGadgetEndpoint::carryInput() {
    uint8_t report[kReportSize];
    while (!stopping_) {
        const int got = device_->readInput(report, sizeof report, kWaitMs);
        // A negative result ends the thread for good, while zero means no report this time and
        // skips the write loop below.
        if (got < 0) {
            return;
        }
        size_t sent = 0;
        // The same report is offered until a write takes it or stopping_ is set, so a slow host
        // delays later reports instead of losing this one.
        while (got > 0 && !stopping_ && sent == 0) {
            pollfd fd{hidg_.get(), POLLOUT, 0};
            if (::poll(&fd, 1, kWaitMs) > 0) {
                const ssize_t done = ::write(hidg_.get(), report, static_cast<size_t>(got));
                sent = done > 0 ? static_cast<size_t>(done) : 0;
            }
        }
    }
}

}  // namespace qkemu

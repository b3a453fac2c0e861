// Cases against HID devices this program serves itself through /dev/uhid,
// on the emulator's device model: waits it controls, an unplug at a moment
// it chooses, and devices that misbehave.

#include <dirent.h>
#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <qkemu/Emulator.h>
#include <qkreader/MagCard.h>

#include "GuestCases.h"
#include "GuestSupport.h"

namespace qk {
namespace test {

namespace {

constexpr int kOk = 0;
constexpr int kPortError = -5;
// How soon an exchange with a reader that was unplugged fails.
constexpr long long kGoneWithinMs = 100;

void longWait() {
    const std::string serial = "QKEMUWAIT0000001";
    OwnReader device(serial, qkemu::UhidShape::kReader, 2600);
    OpenReader reader("USB", serial);
    expectCode(reader.result(), kOk, "open");
    const long long start = nowMs();
    std::future<int> swipe = std::async(std::launch::async, [&reader] {
        qk::reader::MagCard card;
        const int rc = reader.reader().readMagCard(6, card);
        return rc == kOk &&
                       std::string(card.track2.begin(), card.track2.end()) == qkemu::kDemoTrack2
                   ? kOk
                   : (rc == kOk ? 1 : rc);
    });
    for (int left = 6; swipe.wait_for(std::chrono::seconds(1)) != std::future_status::ready;) {
        std::printf("  waiting for the swipe: %d s left\n", --left);
        std::fflush(stdout);
    }
    const int rc = swipe.get();
    const long long took = nowMs() - start;
    expectCode(rc, kOk, "the swipe read (1: wrong track 2)");
    expect(took >= 2500 && took < 6000, "the wait took " + std::to_string(took) + " ms");
}

// Takes the USB device with `serial` off the bus through sysfs, as the
// kernel does when a reader is pulled out, while its USB/IP link stays up.
void removeUsbDevice(const std::string& serial) {
    DIR* const dir = ::opendir("/sys/bus/usb/devices");
    expect(dir != nullptr, "no /sys/bus/usb/devices");
    std::string found;
    while (const dirent* const entry = ::readdir(dir)) {
        const std::string base = std::string("/sys/bus/usb/devices/") + entry->d_name;
        std::string line;
        std::ifstream in(base + "/serial");
        if (entry->d_name[0] != '.' && std::getline(in, line) && line == serial) {
            found = base;
        }
    }
    ::closedir(dir);
    expect(!found.empty(), "no USB device with serial " + serial);
    std::ofstream remove(found + "/remove");
    remove << "1" << std::flush;
    expect(static_cast<bool>(remove), "writing " + found + "/remove failed");
}

// How a reader leaves in the middle of an exchange.
enum class Departure {
    // The emulator drops the USB/IP link. The kernel holds a feature request
    // already in flight on such a link until its 5 s control time-out (the
    // virtual host controller hands it back only after hidraw has let go,
    // and hidraw waits for the request), so no bound is put on this one.
    kLinkDropped,
    // The USB device leaves the bus while the link stays up, so a request
    // in flight completes as on a real host controller.
    kDeviceRemoved,
};

// A swipe wait cut by the reader leaving: -5, and the reader opens again
// once it is back.
void unplugMidExchange(Departure how) {
    const std::string serial = "QKEMUPLUG0000001";
    OwnReader device(serial, qkemu::UhidShape::kReader, 60000);
    auto reader = std::make_unique<OpenReader>("USB", serial);
    expectCode(reader->result(), kOk, "open");
    const long long start = nowMs();
    std::atomic<long long> ended{0};
    std::future<int> swipe = std::async(std::launch::async, [&reader, &ended] {
        qk::reader::MagCard card;
        const int rc = reader->reader().readMagCard(2, card);
        ended = nowMs();
        return rc;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long long unplugged = nowMs();
    if (how == Departure::kDeviceRemoved) {
        removeUsbDevice(serial);
    } else {
        device.emulator().unplugKernelHid();
    }
    expect(swipe.wait_for(std::chrono::seconds(15)) == std::future_status::ready,
           "the exchange did not end after the unplug");
    expectCode(swipe.get(), kPortError, "the exchange cut by the unplug");
    // The reader was waiting for a swipe, polled by feature reports; the
    // first report asked for after the device left says so.
    const long long afterUnplug = ended - unplugged;
    std::printf("  the exchange failed %lld ms after the unplug (%lld ms after it began)\n",
                afterUnplug, ended - start);
    expect(how == Departure::kLinkDropped || afterUnplug < kGoneWithinMs,
           "the exchange failed " + std::to_string(afterUnplug) + " ms after the unplug");
    std::string text;
    expectCode(reader->reader().getSerialNumber(text), kPortError,
               "a call on the unplugged reader");
    // Plugged in again: a new USB/IP link.
    device.emulator().unplugKernelHid();
    std::string error;
    const bool replugged = device.emulator().replugKernelHid(error);
    expect(replugged, "replug: " + error);
    expect(waitForSerial(serial, true, 5000), "the reader did not come back");
    reader.reset();
    OpenReader again("USB", serial);
    expectCode(again.result(), kOk, "reopen after the replug");
    expect(again.reader().getSerialNumber(text) >= 0 && text == serial, "serial after replug");
}

// Right identifiers, wrong behaviour: a clear code, never a crash or a hang.
void misshapen() {
    struct Shape {
        const char* name;
        qkemu::UhidShape shape;
        uint16_t product;
        bool byIndex;
    } const shapes[] = {
        // Over-long answers are babble on the bus: the host controller fails
        // the transfer, and the reader's time-out runs out.
        {"wrong descriptor", qkemu::UhidShape::kWrongDescriptor, 0x6E21, false},
        {"short feature reports", qkemu::UhidShape::kShortReports, 0x6E21, false},
        {"over-long feature reports", qkemu::UhidShape::kLongReports, 0x6E21, false},
        {"short input reports", qkemu::UhidShape::kShortReports, 0x514B, true},
        {"over-long input reports", qkemu::UhidShape::kLongReports, 0x514B, true},
    };
    int n = 0;
    for (const Shape& shape : shapes) {
        char serial[17];
        std::snprintf(serial, sizeof serial, "QKEMUODD%08d", ++n);
        OwnReader device(serial, shape.shape, 300, shape.product);
        const long long start = nowMs();
        const std::string port = shape.byIndex ? portOf(serial) : "USB";
        OpenReader reader(port, shape.byIndex ? "" : serial);
        std::printf("  %s: open %s gave %d in %lld ms\n", shape.name, port.c_str(), reader.result(),
                    nowMs() - start);
        expect(reader.result() < 0, std::string(shape.name) + ": opened");
    }
}

// The hidraw node whose HID device has `serial`; empty if none.
std::string hidrawOf(const std::string& serial) {
    for (int wait = 0; wait < 250; ++wait) {
        for (const std::string& node : hidrawNodes()) {
            if (node.find(", " + serial + ")") != std::string::npos) {
                return node.substr(0, node.find(' '));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
}

// A uhid device has no USB device under it, so the system knows no
// manufacturer string for it and the library, which requires one, passes it
// over. Its reports still work: a device-parameter request straight through
// hidraw.
void uhidDevice() {
    const std::string serial = "QKEMUUHID0000001";
    OwnReader device(serial, qkemu::UhidShape::kReader, 300, 0x6E21, qkemu::KernelHid::kUhid);
    const std::string node = hidrawOf(serial);
    expect(!node.empty(), "no hidraw node for the uhid device");
    std::printf("  the uhid device is %s\n", node.c_str());
    expect(portOf(serial) == "USB0", "the library listed a reader without a manufacturer");
    OpenReader reader("USB", serial);
    expectCode(reader.result(), -4, "open the uhid device");

    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    expect(fd >= 0, "cannot open " + node);
    // 02, length 3, command 0x97, sequence 1, XOR of the body, 03; 0xFF fill.
    unsigned char report[255];
    std::fill(report, report + sizeof report, 0xFF);
    const unsigned char frame[] = {0x06, 0x02, 0x00, 0x03, 0x00, 0x97, 0x01, 0x96, 0x03};
    std::copy(frame, frame + sizeof frame, report);
    const bool sent = ::ioctl(fd, HIDIOCSFEATURE(sizeof report), report) == sizeof report;
    bool answered = false;
    for (int i = 0; sent && !answered && i < 2000; ++i) {
        report[0] = 0x06;
        answered = ::ioctl(fd, HIDIOCGFEATURE(sizeof report), report) == sizeof report;
    }
    ::close(fd);
    expect(sent && answered, "no feature report exchange through hidraw");
    // 02, length, status 0000, sequence 01, then the block (time-out 15 7C ...).
    expect(report[1] == 0x02 && report[4] == 0x00 && report[5] == 0x00 && report[6] == 0x01 &&
               report[7] == 0x15 && report[8] == 0x7C,
           "the reply is not a device-parameter block");
}

// The real USB stack from the device side too: dummy_hcd's host and device
// controllers, the HID gadget function carrying the interrupt model's input
// and output reports, usbhid and hidraw on the host side. The gadget answers
// feature requests with zeros, so the feature form of the same device fails.
void gadget() {
    const std::string serial = "QKEMUGADGET00001";
    std::unique_ptr<OwnReader> device(
        new OwnReader(serial, qkemu::UhidShape::kReader, 300, 0x514B, qkemu::KernelHid::kGadget));
    std::printf("  the gadget's reader is %s\n", hidrawOf(serial).c_str());
    {
        OpenReader reader(portOf(serial), "");
        expectCode(reader.result(), kOk, "open by index (interrupt reports)");
        std::string text;
        expect(reader.reader().getSerialNumber(text) >= 0 && text == serial, "serial number");
        std::vector<unsigned char> atr, response;
        expect(reader.reader().smartCardReset(0, atr) >= 0 && hex(atr) == hex(qkemu::kDemoCpuAtr),
               "reset gave ATR " + hex(atr));
        expect(reader.reader().smartCardCommandExt(0, bytes("00A40000020015"), response) > 2 &&
                   hex(response).substr(hex(response).size() - 4) == "9000",
               "SELECT gave " + hex(response));
    }
    const long long start = nowMs();
    OpenReader feature("USB", serial);
    std::printf("  by serial number (feature reports) the open gave %d in %lld ms\n",
                feature.result(), nowMs() - start);
    expect(feature.result() < 0, "feature reports through the gadget");
    feature.close();
    device.reset();
    expect(waitForSerial(serial, false, 5000), "the gadget stayed after the unplug");
}

}  // namespace

void runInProcessCases() {
    runCase("a uhid device: hidraw reports work, the library needs the manufacturer", 30,
            uhidDevice);
    runCase("a long card wait with its countdown", 30, longWait);
    runCase("unplug in the middle of an exchange (the USB/IP link drops), then reopen", 60,
            [] { unplugMidExchange(Departure::kLinkDropped); });
    runCase("a reader leaving the bus mid-exchange: the call fails within 100 ms; reopen", 60,
            [] { unplugMidExchange(Departure::kDeviceRemoved); });
    runCase("right identifiers with a wrong descriptor, short or over-long reports", 120,
            misshapen);
    runCase("the interrupt model from a USB gadget (dummy_hcd, usb_f_hid) through usbhid", 60,
            gadget);
}

}  // namespace test
}  // namespace qk

// The time of one exchange over the kernel's real HID path (hidraw, usbhid,
// a USB device on the USB/IP virtual host controller) against the device's
// own turnaround: how long the emulated firmware takes from the request to
// its reply, plus any time the device holds the reply back. Runs where
// vhci-hcd is loaded and the process may attach to it: the guest of
// scripts/usb-test.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <qkemu/Emulator.h>
#include <qkreader/Reader.h>
#include <qkreader/ReaderContainer.h>

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<long long> firmwareNanos{0};

// The real firmware, timed from the request's last bytes to its reply.
class TimedFirmware : public qkemu::Firmware {
  public:
    explicit TimedFirmware(std::unique_ptr<qkemu::Firmware> inner) : inner_(std::move(inner)) {}
    void receive(const qkemu::Bytes& bytes, qkemu::ReplySink& sink) override {
        const auto start = Clock::now();
        inner_->receive(bytes, sink);
        firmwareNanos +=
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    }

  private:
    std::unique_ptr<qkemu::Firmware> inner_;
};

bool waitForReader(const std::string& serial) {
    for (int i = 0; i < 500; ++i) {
        for (const std::wstring& found : qk::reader::Reader::getUsbDevicesList()) {
            if (std::string(found.begin(), found.end()) == serial) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Mean microseconds per serial-number exchange over `rounds`, and the
// device's own share of it.
bool measure(qk::reader::Reader& reader, int rounds, int holdMs, double& exchangeUs,
             double& deviceUs) {
    std::string serial;
    for (int i = 0; i < 10; ++i) {
        reader.getSerialNumber(serial);
    }
    firmwareNanos = 0;
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        if (reader.getSerialNumber(serial) < 0) {
            return false;
        }
    }
    const double total =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    exchangeUs = total / rounds / 1000.0;
    deviceUs = static_cast<double>(firmwareNanos) / rounds / 1000.0 + holdMs * 1000.0;
    return true;
}

}  // namespace

int main() {
    const std::string serial = "QKEMUBENCH000001";
    qkemu::Emulator emulator(qkemu::Generation::kRP,
                             [](qkemu::ReaderState& state, qkemu::Link link) {
                                 return std::unique_ptr<qkemu::Firmware>(
                                     new TimedFirmware(qkemu::makeRpFirmware(state, link)));
                             });
    emulator.state().serialNumber = serial;
    qkemu::UsbIdentity identity = qkemu::defaultIdentity(qkemu::Generation::kRP);
    identity.serial = std::u16string(serial.begin(), serial.end());
    std::string error;
    if (!emulator.serveKernelHid(qkemu::KernelHid::kUsbip, identity, qkemu::UhidShape::kReader,
                                 error)) {
        std::printf("hidraw_bench: %s\n", error.c_str());
        return 1;
    }
    if (!waitForReader(serial)) {
        std::printf("hidraw_bench: the reader did not appear\n");
        return 1;
    }
    void* handle = nullptr;
    auto* const registry = qk::reader::ReaderContainer::getInstance();
    const int opened = registry->openDevice("USB", serial, &handle);
    if (opened != 0) {
        std::printf("hidraw_bench: open gave %d\n", opened);
        return 1;
    }
    auto& reader = *static_cast<qk::reader::Reader*>(handle);
    struct Run {
        const char* what;
        int holdMs;
        int rounds;
    } const runs[] = {{"reply at once", 0, 200}, {"reply held 2 ms", 2, 100}};
    int status = 0;
    for (const Run& run : runs) {
        {
            std::lock_guard<std::recursive_mutex> hold(emulator.state().mutex);
            emulator.state().faults = qkemu::Faults{};
            if (run.holdMs > 0) {
                emulator.state().faults.remaining = -1;
                emulator.state().faults.delayMs = run.holdMs;
            }
        }
        double exchangeUs = 0, deviceUs = 0;
        if (!measure(reader, run.rounds, run.holdMs, exchangeUs, deviceUs)) {
            std::printf("hidraw_bench: %s: an exchange failed\n", run.what);
            status = 1;
            continue;
        }
        std::printf(
            "hidraw_bench: %s: %.0f us per exchange over hidraw, device turnaround "
            "%.0f us, ratio %.2f\n",
            run.what, exchangeUs, deviceUs, exchangeUs / deviceUs);
    }
    registry->closeDevice(handle);
    return status;
}

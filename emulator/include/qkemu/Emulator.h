#ifndef QKEMU_EMULATOR_H
#define QKEMU_EMULATOR_H

// One emulated reader and the places a host reaches it: a pseudo-terminal
// published as a COM port, and a device on a virtual HID bus that replaces
// the process's HID services.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <platform/Hid.h>
#include <qkemu/Firmware.h>
#include <qkemu/ReaderState.h>

namespace qkemu {

// What a USB device tells the host about itself before anything is exchanged.
struct UsbIdentity {
    // A supported pair that uses feature reports whichever way it is opened.
    // (0x0483, 0x514B) also serves interrupt reports.
    uint16_t vendorId = 0x10C4;
    uint16_t productId = 0x6E21;
    std::u16string manufacturer = u"Torvane";
    std::u16string product = u"QK Reader";  // "K9" marks the older generation
    std::u16string serial = u"QKEMU00000000001";
    bool refuseOpen = false;     // open() of its path fails, as with a driver that denies sharing
    bool refuseStrings = false;  // manufacturer, product and serial strings cannot be read
    bool refuseAttributes = false;  // vendor and product identifiers cannot be read
};

// The identity a reader of `generation` shows by default: "QK Reader" for RP,
// "K9" for DP, so that the library identifies it as that generation.
UsbIdentity defaultIdentity(Generation generation);

// Report layout on the virtual bus.
constexpr uint8_t kFeatureReportId = 0x06;
constexpr size_t kFeaturePayload = 254;
constexpr uint8_t kOutputReportId = 0x02;
constexpr uint8_t kInputReportId = 0x01;
constexpr size_t kInterruptPayload = 63;

// A device on the virtual bus, as the bus's open handles see it. The
// emulator's USB endpoint is one; tests may plug in their own.
class VirtualHidDevice {
  public:
    virtual ~VirtualHidDevice() = default;
    virtual UsbIdentity identity() const = 0;
    // False once the device is gone: every call of an open handle then fails.
    virtual bool present() const = 0;
    virtual bool setFeature(const uint8_t* report, size_t length) = 0;
    virtual bool getFeature(uint8_t* report, size_t length) = 0;
    virtual bool flushInput() = 0;
    virtual int writeOutput(const uint8_t* report, size_t length, int timeoutMs) = 0;
    virtual int readInput(uint8_t* report, size_t length, int timeoutMs) = 0;
    virtual void cancelIo() {}
};

// A HID bus in the process. Constructing it installs it as the process's HID
// services (qk::platform::setHid); destroying it puts the system's back.
// One bus at a time. Devices are enumerated in the order they were plugged in.
class VirtualHidBus : public qk::platform::Hid {
  public:
    VirtualHidBus();
    ~VirtualHidBus() override;
    VirtualHidBus(const VirtualHidBus&) = delete;
    VirtualHidBus& operator=(const VirtualHidBus&) = delete;

    // Plugs a device in at the end of the order; returns its path.
    std::string plug(std::shared_ptr<VirtualHidDevice> device);
    // A device that identifies itself and answers no report (a keyboard, a
    // reader of another make).
    std::string plugInert(const UsbIdentity& identity);
    // An interface whose device path cannot be read: the enumeration reports
    // a failed path at its place.
    void plugBrokenPath();
    // Removes the device; its open handles fail from then on.
    void unplug(const std::string& path);
    // While set, the set of devices cannot be obtained at all.
    void setUnavailable(bool unavailable);
    // How many handles were opened on the path, and how many are still open.
    int opens(const std::string& path) const;
    int openHandles(const std::string& path) const;

    std::unique_ptr<qk::platform::HidDeviceSet> devices() override;
    std::unique_ptr<qk::platform::HidDevice> open(const std::string& path) override;

    struct Slot;  // one plugged interface

  private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Slot>> slots_;
    int nextId_ = 1;
    bool unavailable_ = false;
};

// How a kernel HID device made by the emulator (Emulator::serveUhid) presents
// itself: as the readers do, or with the right identifiers but a descriptor
// without the readers' reports, or answering every report cut short or
// running past its size (tests of a host's USB path).
enum class UhidShape { kReader, kWrongDescriptor, kShortReports, kLongReports };
// How the device is made: through /dev/uhid (a HID device without a USB
// device under it), or as a USB device on the USB/IP virtual host controller
// (vhci-hcd), which the kernel's usbhid drives as a plugged-in reader, or
// (the interrupt model only) as a USB gadget through usb_f_hid on a device
// controller such as dummy_hcd's.
enum class KernelHid { kUhid, kUsbip, kGadget };

class PtyEndpoint;
class KernelHidEndpoint;
class UsbEndpoint;

// Makes the firmware of one link. The default makes the generation's real
// firmware; tests of the endpoints pass their own.
using FirmwareFactory = std::function<std::unique_ptr<Firmware>(ReaderState&, Link)>;

// One emulated reader: its state, its firmware and its endpoints. It may be
// reached through a pseudo-terminal and through USB at the same time.
class Emulator {
  public:
    explicit Emulator(Generation generation);
    Emulator(Generation generation, FirmwareFactory factory);
    ~Emulator();  // stops every endpoint cleanly
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    ReaderState& state() { return *state_; }
    Generation generation() const { return generation_; }

    // Serves on a pseudo-terminal published as <dir>/com<n> (a symlink to the
    // pty slave); creates dir if needed. False on failure. Serving again
    // replaces the previous pseudo-terminal.
    bool servePty(const std::string& dir, int portNumber);
    // Why servePty failed, from its errno: a port another emulator serves is
    // named as such.
    static std::string servePtyFailure(int error);
    // Why the last servePty failed: a directory someone else may write to
    // and this process does not own is refused, and said so here.
    const std::string& ptyError() const { return ptyError_; }
    // The published <dir>/com<n>; empty when not serving.
    std::string ptyPath() const;
    // The pty slave device itself (/dev/pts/N); empty when not serving.
    std::string ptyDevice() const;
    // True while the pseudo-terminal serves: not stopped, and not gone with
    // a disconnect fault.
    bool ptyServing() const;
    // Stops serving on the pseudo-terminal: the line hangs up and the link
    // goes; servePty brings a fresh one.
    void stopPty();

    // Serves as a device on the bus with feature reports of id 6; a device
    // with the identifiers (0x0483, 0x514B) serves interrupt reports as well
    // (the library uses them for that pair when it opens by index). Attaching
    // again replaces the previous device. The bus may be destroyed before the
    // emulator.
    void attachUsb(VirtualHidBus& bus, const UsbIdentity& identity);
    void attachUsb(VirtualHidBus& bus) { attachUsb(bus, defaultIdentity(generation_)); }
    // The device's path on the bus; empty when not attached.
    std::string usbPath() const;

    // Serves as a device of the running kernel (Linux), on the same device
    // model as attachUsb. False with the cause in `error` (/dev/uhid or
    // vhci-hcd missing, not permitted). Serving again replaces the device.
    bool serveKernelHid(KernelHid how, const UsbIdentity& identity, UhidShape shape,
                        std::string& error);
    // Takes the kernel device away (an unplug) / brings it back as it was.
    void unplugKernelHid();
    bool replugKernelHid(std::string& error);
    bool kernelHidPlugged() const { return kernelHid_ != nullptr; }

    // Disconnection: the USB device leaves the bus (open handles fail) and the
    // pseudo-terminal hangs up (reads on the slave fail) and is unpublished.
    void detach();

  private:
    std::shared_ptr<UsbEndpoint> makeUsbModel(const UsbIdentity& identity);

    Generation generation_;
    FirmwareFactory factory_;
    std::unique_ptr<ReaderState> state_;
    std::unique_ptr<PtyEndpoint> pty_;
    std::string ptyError_;
    std::shared_ptr<UsbEndpoint> usb_;
    std::string usbPath_;
    std::shared_ptr<UsbEndpoint> kernelModel_;
    std::unique_ptr<KernelHidEndpoint> kernelHid_;
    KernelHid kernelHow_ = KernelHid::kUhid;
    UsbIdentity kernelIdentity_;
    UhidShape kernelShape_ = UhidShape::kReader;
};

// A standard card set for demos and tests: a CPU card in slot 0 with a file
// system, a SAM in slot 1, a Mifare Classic 1K in the field with a value
// block, a type B card, SLE4442, SLE4428, a 24C64, a magnetic swipe and a
// keypad script. The values are the kDemo* constants below.
void loadDemoCards(ReaderState& state);

// What the demo cards hold, so that tests and demos can check against them.
extern const Bytes kDemoCpuAtr;           // slot 0
extern const Bytes kDemoSamAtr;           // slot 1
constexpr uint16_t kDemoFileId = 0x0015;  // on the CPU card
extern const Bytes kDemoFileContent;      // 32 bytes
constexpr uint16_t kDemoSamFileId = 0x0016;
extern const Bytes kDemoSamFileContent;  // 16 bytes
extern const Bytes kDemoMifareUid;       // 4 bytes
constexpr int kDemoValueBlock = 4;       // sector 1, transport keys
constexpr int32_t kDemoValue = 1000;
extern const Bytes kDemoMifareText;   // 16 bytes in block 1
extern const Bytes kDemoSle4442Code;  // FF FF FF, the factory code
extern const Bytes kDemoSle4428Code;  // FF FF
extern const std::string kDemoTrack2;
extern const std::string kDemoPinKeys;  // the keys of the keypad script, "1234E"
// The T=1 CPU card (control word "cput1"): its own ATR, offering T=1 alone,
// and the CPU card's file.
extern const Bytes kDemoT1Atr;
std::unique_ptr<CpuCard> makeDemoT1Card();

}  // namespace qkemu

#endif

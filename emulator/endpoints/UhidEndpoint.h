#ifndef QKEMU_ENDPOINTS_UHIDENDPOINT_H
#define QKEMU_ENDPOINTS_UHIDENDPOINT_H

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <qkemu/Emulator.h>

#include "UniqueFd.h"

namespace qkemu {

// A front end that makes the reader a device of the running kernel.
class KernelHidEndpoint {
  public:
    virtual ~KernelHidEndpoint() = default;
    // Plugs the device in; false with the cause in `error`.
    virtual bool start(std::string& error) = 0;
    // Takes it away again: an unplug, as the host sees it.
    virtual void stop() = 0;
};

// The reader as a kernel HID device through /dev/uhid (Linux), so that host
// programs reach it through hidraw exactly as they reach a reader on USB. It
// is only a front end: every report goes to the same device model the
// virtual bus serves (the USB endpoint with its firmware, cards and faults).
class UhidEndpoint : public KernelHidEndpoint {
  public:
    // What the kernel device declares, against `identity`: its vendor and
    // product identifiers, its serial-number string and, for the interrupt
    // model, input and output reports besides the feature report.
    UhidEndpoint(std::shared_ptr<VirtualHidDevice> device, const UsbIdentity& identity,
                 UhidShape shape);
    ~UhidEndpoint() override;  // stop()
    UhidEndpoint(const UhidEndpoint&) = delete;
    UhidEndpoint& operator=(const UhidEndpoint&) = delete;

    // Creates the kernel device; false with the cause in `error` (the uhid
    // module not loaded, no permission on /dev/uhid, ...).
    bool start(std::string& error) override;
    // Destroys the kernel device: an unplug, as the host sees it.
    void stop() override;

  private:
    void serveEvents();
    void pumpInput();
    void answerGetReport(uint32_t id, uint8_t number, uint8_t type);
    void answerSetReport(uint32_t id, uint8_t number, uint8_t type, const uint8_t* data,
                         size_t size);
    bool sendEvent(const void* event, size_t size);

    std::shared_ptr<VirtualHidDevice> device_;
    const UsbIdentity identity_;
    const UhidShape shape_;
    const bool interrupt_;
    UniqueFd uhid_;
    UniqueFd wakeRead_, wakeWrite_;
    std::atomic<bool> stopping_{false};
    std::thread events_;
    std::thread input_;
};

// Opens /dev/uhid; -1 with the cause in `error`.
int openUhid(std::string& error);

}  // namespace qkemu

#endif

#ifndef QKEMU_ENDPOINTS_USBIPENDPOINT_H
#define QKEMU_ENDPOINTS_USBIPENDPOINT_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <qkemu/Emulator.h>

#include "UhidEndpoint.h"
#include "UniqueFd.h"

namespace qkemu {

// The reader as a full-speed USB device on the kernel's USB/IP virtual host
// controller (vhci-hcd, Linux): the kernel enumerates it, usbhid drives it
// and hidraw serves it, exactly as for a reader plugged into a port. The
// endpoint answers the USB requests (descriptors, HID class requests,
// interrupt transfers) from the same device model the other front ends use.
class UsbipEndpoint : public KernelHidEndpoint {
  public:
    UsbipEndpoint(std::shared_ptr<VirtualHidDevice> device, const UsbIdentity& identity,
                  UhidShape shape);
    ~UsbipEndpoint() override;  // stop()
    UsbipEndpoint(const UsbipEndpoint&) = delete;
    UsbipEndpoint& operator=(const UsbipEndpoint&) = delete;

    // Attaches to a free port of the virtual host controller; false with the
    // cause in `error` (vhci-hcd not loaded, not permitted, no free port).
    bool start(std::string& error) override;
    // The device leaves its port: an unplug, as the host sees it.
    void stop() override;

    struct Request;  // one transfer the host submitted

  private:
    void serveRequests();
    void pumpInput();
    void answer(const Request& request, int32_t status, const uint8_t* data, size_t size);
    void answerControl(const Request& request);
    bool controlIn(const Request& request, std::vector<uint8_t>& reply);
    bool controlOut(const Request& request);
    void unlink(uint32_t seqnum, uint32_t victim);
    std::vector<uint8_t> configuration() const;
    std::vector<uint8_t> stringDescriptor(uint8_t index) const;

    std::shared_ptr<VirtualHidDevice> device_;
    const UsbIdentity identity_;
    const UhidShape shape_;
    const bool interrupt_;
    const std::vector<uint8_t> reports_;
    UniqueFd socket_;
    std::mutex sendMutex_;
    std::mutex pendingMutex_;
    std::condition_variable pendingChanged_;
    std::deque<uint32_t> pendingIn_;  // interrupt-in transfers waiting for a report
    std::atomic<bool> stopping_{false};
    std::thread requests_;
    std::thread input_;
};

}  // namespace qkemu

#endif

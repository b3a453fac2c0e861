#ifndef QKEMU_ENDPOINTS_HIDGADGETENDPOINT_H
#define QKEMU_ENDPOINTS_HIDGADGETENDPOINT_H

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <qkemu/Emulator.h>

#include "UhidEndpoint.h"
#include "UniqueFd.h"

namespace qkemu {

// The interrupt model as a USB gadget (Linux: libcomposite and usb_f_hid,
// configured through configfs, on a device controller such as dummy_hcd's):
// the host side enumerates a real USB device and usbhid drives it, while the
// gadget's /dev/hidgN carries its reports. The HID gadget of these kernels
// answers every GET_REPORT with zeros and stalls SET_REPORT, so it carries
// input and output reports only: the feature model stays with the other
// front ends.
class HidGadgetEndpoint : public KernelHidEndpoint {
  public:
    HidGadgetEndpoint(std::shared_ptr<VirtualHidDevice> device, const UsbIdentity& identity);
    ~HidGadgetEndpoint() override;  // stop()
    HidGadgetEndpoint(const HidGadgetEndpoint&) = delete;
    HidGadgetEndpoint& operator=(const HidGadgetEndpoint&) = delete;

    // Builds the gadget and binds it to a free device controller; false with
    // the cause in `error`.
    bool start(std::string& error) override;
    // Unbinds the gadget (the host sees it unplugged) and takes it apart.
    void stop() override;

  private:
    void carryOutput();
    void carryInput();
    void takeApart();

    std::shared_ptr<VirtualHidDevice> device_;
    const UsbIdentity identity_;
    std::string gadget_;  // its configfs directory
    UniqueFd hidg_;
    std::atomic<bool> stopping_{false};
    std::thread output_;
    std::thread input_;
};

}  // namespace qkemu

#endif

#include <qkemu/Emulator.h>

#include "endpoints/PtyEndpoint.h"
#include "endpoints/UsbEndpoint.h"

namespace qkemu {

namespace {

// The one model that also has an interrupt pipe.
constexpr uint16_t kInterruptVendor = 0x0483;
constexpr uint16_t kInterruptProduct = 0x514B;

FirmwareFactory realFirmware(Generation generation) {
    if (generation == Generation::kDP) {
        return [](ReaderState& state, Link link) { return makeDpFirmware(state, link); };
    }
    return [](ReaderState& state, Link link) { return makeRpFirmware(state, link); };
}

}  // namespace

UsbIdentity defaultIdentity(Generation generation) {
    UsbIdentity identity;
    if (generation == Generation::kDP) {
        identity.product = u"K9";
    }
    return identity;
}

Emulator::Emulator(Generation generation) : Emulator(generation, realFirmware(generation)) {}

Emulator::Emulator(Generation generation, FirmwareFactory factory)
    : generation_(generation),
      factory_(std::move(factory)),
      state_(std::make_unique<ReaderState>()) {}

Emulator::~Emulator() {
    detach();
}

bool Emulator::servePty(const std::string& dir, int portNumber) {
    stopPty();
    auto endpoint = std::make_unique<PtyEndpoint>(factory_(*state_, Link::kSerial));
    if (!endpoint->start(dir, portNumber)) {
        return false;
    }
    pty_ = std::move(endpoint);
    return true;
}

std::string Emulator::ptyPath() const {
    return pty_ ? pty_->linkPath() : std::string();
}

std::string Emulator::ptyDevice() const {
    return pty_ ? pty_->slavePath() : std::string();
}

bool Emulator::ptyServing() const {
    return pty_ && !pty_->hungUp();
}

void Emulator::stopPty() {
    if (pty_) {
        // Firmware waiting for a cardholder gives up, so the endpoint can stop.
        state_->setStopping(true);
        pty_.reset();
        state_->setStopping(false);
    }
}

void Emulator::attachUsb(VirtualHidBus& bus, const UsbIdentity& identity) {
    if (usb_) {
        state_->setStopping(true);
        usb_->stop();
        state_->setStopping(false);
    }
    std::unique_ptr<Firmware> interrupt;
    if (identity.vendorId == kInterruptVendor && identity.productId == kInterruptProduct) {
        interrupt = factory_(*state_, Link::kUsbInterrupt);
    }
    usb_ = std::make_shared<UsbEndpoint>(identity, factory_(*state_, Link::kUsbFeature),
                                         std::move(interrupt));
    usbPath_ = bus.plug(usb_);
}

std::string Emulator::usbPath() const {
    return usb_ ? usbPath_ : std::string();
}

void Emulator::detach() {
    // Firmware waiting for a cardholder gives up, so the endpoints can stop.
    state_->setStopping(true);
    if (usb_) {
        // A stopped device is no longer listed and its handles fail, so the
        // bus need not be touched (it may be gone already).
        usb_->stop();
        usb_.reset();  // handles the host still holds keep a stopped device
        usbPath_.clear();
    }
    pty_.reset();
    state_->setStopping(false);
}

}  // namespace qkemu

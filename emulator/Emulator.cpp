/*
 * Runs one emulated reader and offers it to a host over a pseudo-terminal, a virtual HID bus or
 * the kernel's HID layer. The factory makes separate firmware for each link, but every firmware is
 * handed the same reader state, so a card or swipe set there is common to all links. Teardown
 * raises the stopping flag on that shared state, stops the endpoint, then lowers the flag so that
 * links served later can wait again.
 */
#include <qkemu/Emulator.h>

#include <cerrno>
#include <cstring>

#include "endpoints/HidGadgetEndpoint.h"
#include "endpoints/PtyEndpoint.h"
#include "endpoints/UhidEndpoint.h"
#include "endpoints/UsbEndpoint.h"
#include "endpoints/UsbipEndpoint.h"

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

// Only the product string differs for DP; the other fields keep the defaults of UsbIdentity.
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

// Endpoints must stop while the state their firmware was given still exists, so this runs before
// the members are destroyed.
Emulator::~Emulator() {
    detach();
}

bool Emulator::servePty(const std::string& dir, int portNumber) {
    stopPty();
    auto endpoint = std::make_unique<PtyEndpoint>(factory_(*state_, Link::kSerial));
    if (!endpoint->start(dir, portNumber)) {
        // errno is the fallback when the endpoint has no text of its own; it is read before the
        // return destroys the endpoint, whose cleanup could overwrite it.
        ptyError_ = endpoint->error().empty() ? servePtyFailure(errno) : endpoint->error();
        return false;
    }
    ptyError_.clear();
    pty_ = std::move(endpoint);
    return true;
}

std::string Emulator::servePtyFailure(int error) {
    return error == EBUSY ? "another emulator serves that port; stop it first, or take another port"
                          : std::strerror(error);
}

std::string Emulator::ptyPath() const {
    return pty_ ? pty_->linkPath() : std::string();
}

std::string Emulator::ptyDevice() const {
    return pty_ ? pty_->slavePath() : std::string();
}

std::shared_ptr<UsbEndpoint> Emulator::makeUsbModel(const UsbIdentity& identity) {
    std::unique_ptr<Firmware> interrupt;
    if (identity.vendorId == kInterruptVendor && identity.productId == kInterruptProduct) {
        interrupt = factory_(*state_, Link::kUsbInterrupt);
    }
    // The interrupt firmware stays null unless both vendor and product match.
    return std::make_shared<UsbEndpoint>(identity, factory_(*state_, Link::kUsbFeature),
                                         std::move(interrupt));
}

bool Emulator::ptyServing() const {
    // After a hang-up pty_ is still set, so ptyPath() and ptyDevice() can go on answering while
    // this is false.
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
    usb_ = makeUsbModel(identity);
    usbPath_ = bus.plug(usb_);
}

bool Emulator::serveKernelHid(KernelHid how, const UsbIdentity& identity, UhidShape shape,
                              std::string& error) {
    // The old device goes first; otherwise replugKernelHid() would find it and return true without
    // applying the new settings.
    unplugKernelHid();
    kernelHow_ = how;
    kernelIdentity_ = identity;
    kernelShape_ = shape;
    return replugKernelHid(error);
}

void Emulator::unplugKernelHid() {
    if (!kernelHid_) {
        return;
    }
    // The host sees the device go first; then firmware busy on a command or
    // waiting for a cardholder gives up.
    kernelHid_->stop();
    kernelHid_.reset();
    state_->setStopping(true);
    kernelModel_->stop();
    kernelModel_.reset();
    state_->setStopping(false);
}

bool Emulator::replugKernelHid(std::string& error) {
    // Already plugged in counts as success, and error is left untouched.
    if (kernelHid_) {
        return true;
    }
    auto model = makeUsbModel(kernelIdentity_);
    std::unique_ptr<KernelHidEndpoint> endpoint;
    if (kernelHow_ == KernelHid::kUsbip) {
        endpoint = std::make_unique<UsbipEndpoint>(model, kernelIdentity_, kernelShape_);
    } else if (kernelHow_ == KernelHid::kGadget) {
        endpoint = std::make_unique<HidGadgetEndpoint>(model, kernelIdentity_);
    } else {
        endpoint = std::make_unique<UhidEndpoint>(model, kernelIdentity_, kernelShape_);
    }
    if (!endpoint->start(error)) {
        // The model is not yet in kernelModel_, so unplugKernelHid() could not stop it later.
        model->stop();
        return false;
    }
    // Both members are set only after a successful start, so a non-null kernelHid_ implies the
    // kernelModel_ that unplugKernelHid() dereferences.
    kernelModel_ = std::move(model);
    kernelHid_ = std::move(endpoint);
    return true;
}

std::string Emulator::usbPath() const {
    return usb_ ? usbPath_ : std::string();
}

void Emulator::detach() {
    // Firmware waiting for a cardholder gives up, so the endpoints can stop.
    unplugKernelHid();
    // Raised only after unplugKernelHid(), which lowers the flag on its way out; the other order
    // would leave it down while the USB and pty endpoints stop.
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

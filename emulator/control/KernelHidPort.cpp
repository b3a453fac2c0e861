/*
 * Maps plug control onto the emulator's kernel HID device; replug unplugs first, so it also
 * restarts one still plugged in.
 */
#include <qkemu/Control.h>
#include <qkemu/Emulator.h>

namespace qkemu {

bool KernelHidPort::plugged() const {
    return emulator_.kernelHidPlugged();
}

bool KernelHidPort::unplug(std::string&) {
    emulator_.unplugKernelHid();
    return true;
}

bool KernelHidPort::replug(std::string& error) {
    emulator_.unplugKernelHid();
    return emulator_.replugKernelHid(error);
}

}  // namespace qkemu

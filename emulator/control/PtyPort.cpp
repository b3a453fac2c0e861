#include <qkemu/Control.h>
#include <qkemu/Emulator.h>

#include <cerrno>
#include <cstring>

namespace qkemu {

PtyPort::PtyPort(Emulator& emulator, std::string dir, int number)
    : emulator_(emulator), dir_(std::move(dir)), number_(number) {}

std::string PtyPort::name() const {
    return "COM" + std::to_string(number_);
}

bool PtyPort::plugged() const {
    return emulator_.ptyServing();
}

bool PtyPort::unplug(std::string&) {
    emulator_.stopPty();
    return true;
}

bool PtyPort::replug(std::string& error) {
    if (!emulator_.servePty(dir_, number_)) {
        error = "cannot serve " + name() + " in " + dir_ + ": " + emulator_.ptyError();
        return false;
    }
    return true;
}

}  // namespace qkemu

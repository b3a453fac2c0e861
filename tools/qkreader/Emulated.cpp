/*
 * Runs an emulated reader for the lifetime of one object and copies its LCD out as a dot image.
 * The constructor does the setup and leaves ok_ false with a text in error_ when the directory or
 * the port fails, so ok() has to be checked before the port is used.
 */
#include "Emulated.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace qktool {

EmulatedReader::EmulatedReader(qkemu::Generation generation, bool demoCards, const std::string& dir,
                               int port)
    : emulator_(std::make_unique<qkemu::Emulator>(generation)), dir_(dir), port_(port) {
    if (demoCards) {
        qkemu::loadDemoCards(emulator_->state());
    }
    if (dir_.empty()) {
        std::error_code error;
        std::string pattern =
            (std::filesystem::temp_directory_path(error) / "qkreader-XXXXXX").string();
        // mkdtemp makes the directory private (mode 0700), so no other user
        // can put a port of their own in it.
        if (::mkdtemp(&pattern[0]) == nullptr) {
            error_ = std::string("cannot make a temporary directory: ") + std::strerror(errno);
            return;
        }
        // Set before the port is served, so the destructor also removes the directory when
        // servePty fails.
        dir_ = pattern;
        temporary_ = true;
    }
    if (!emulator_->servePty(dir_, port_)) {
        error_ = "cannot serve COM" + std::to_string(port_) + " in " + dir_ + ": " +
                 emulator_->ptyError();
        return;
    }
    ok_ = true;
}

EmulatedReader::~EmulatedReader() {
    // The emulator goes first, while the directory its port was published in still exists.
    emulator_.reset();  // stops the endpoint and unpublishes the port
    if (temporary_) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

DotMatrix EmulatedReader::lcd() {
    qkemu::ReaderState& state = emulator_->state();
    // Held over the size and every dot, so the image is one state of the screen.
    std::lock_guard<std::recursive_mutex> hold(state.mutex);
    DotMatrix image(state.lcd.width(), state.lcd.height());
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.set(x, y, state.lcd.dot(x, y));
        }
    }
    return image;
}

}  // namespace qktool

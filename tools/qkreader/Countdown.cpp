/*
 * Redraws one line on standard error from a background thread until the object is destroyed. The
 * constructor starts the thread only when enabled; without it the destructor returns at once and
 * nothing is printed. The mutex guards the status text and the stop flag, which other threads set
 * while run() reads them.
 */
#include "Countdown.h"

#include <chrono>
#include <cstdio>

namespace qktool {

Countdown::Countdown(const std::string& prompt, int seconds, bool enabled)
    : prompt_(prompt), seconds_(seconds) {
    if (enabled) {
        thread_ = std::thread(&Countdown::run, this);
    }
}

Countdown::~Countdown() {
    if (!thread_.joinable()) {
        return;
    }
    {
        // Set under the mutex, so the change cannot fall between run()'s test of the flag and its
        // wait, where the wake-up would be lost.
        std::lock_guard<std::mutex> hold(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    // Runs after the join, so no later draw can bring the line back.
    std::fprintf(stderr, "\r%*s\r", lastWidth_, "");
    std::fflush(stderr);
}

void Countdown::setStatus(const std::string& status) {
    std::lock_guard<std::mutex> hold(mutex_);
    status_ = status;
}

void Countdown::draw(int left) {
    char line[256];
    const int width = std::snprintf(line, sizeof line, "\r%s: %d s left %s", prompt_.c_str(),
                                    left < 0 ? 0 : left, status_.c_str());
    // Pads with spaces when the new line is shorter, so no tail of the old one stays: after a
    // width of 30, a width of 27 adds 3.
    std::fprintf(stderr, "%s%*s", line, lastWidth_ > width ? lastWidth_ - width : 0, "");
    std::fflush(stderr);
    lastWidth_ = width;
}

void Countdown::run() {
    const auto start = std::chrono::steady_clock::now();
    // Held while drawing and released only inside wait_for, which is when setStatus() gets its
    // turn.
    std::unique_lock<std::mutex> hold(mutex_);
    while (!stop_) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::steady_clock::now() - start)
                                 .count();
        draw(seconds_ - static_cast<int>(elapsed));
        // A short tick keeps the typed-key status fresh.
        wake_.wait_for(hold, std::chrono::milliseconds(200), [this] { return stop_; });
    }
}

}  // namespace qktool

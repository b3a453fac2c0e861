#ifndef QKREADER_TOOL_COUNTDOWN_H
#define QKREADER_TOOL_COUNTDOWN_H

// A "Swipe a card: 9 s left" line on the terminal while the reader waits for
// the cardholder. Shown only when standard error is a terminal.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace qktool {

class Countdown {
  public:
    Countdown(const std::string& prompt, int seconds, bool enabled);
    ~Countdown();  // stops and clears the line
    Countdown(const Countdown&) = delete;
    Countdown& operator=(const Countdown&) = delete;

    // Replaces the text after the time, e.g. the asterisks typed so far.
    void setStatus(const std::string& status);

  private:
    void run();
    void draw(int left);

    std::string prompt_;
    int seconds_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::string status_;
    int lastWidth_ = 0;
    std::thread thread_;
};

}  // namespace qktool

#endif

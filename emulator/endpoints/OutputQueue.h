#ifndef QKEMU_ENDPOINTS_OUTPUTQUEUE_H
#define QKEMU_ENDPOINTS_OUTPUTQUEUE_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include <qkemu/Cards.h>

namespace qkemu {

// What the device has said and the host has not received yet: pieces in the
// order the firmware sent them, each held back until its time has come.
// Thread-safe: the firmware pushes on its thread, the endpoint pops on the
// host's side.
class OutputQueue {
  public:
    using Clock = std::chrono::steady_clock;

    // A piece is never due before the one queued ahead of it, so late replies
    // keep their order.
    void push(Bytes piece, int delayMs);
    // Several pieces that become due together (the reports of one reply).
    void pushAll(std::deque<Bytes> pieces, int delayMs);
    // The first piece when it is due.
    bool popDue(Bytes& piece);
    // Waits up to `timeoutMs` for a due piece; false when none came or the
    // queue was closed.
    bool waitDue(Bytes& piece, int timeoutMs);
    // Milliseconds until the first piece is due: 0 when one is due now, -1
    // when the queue is empty.
    int msUntilDue() const;
    // True when no piece waits, due or not.
    bool empty() const;
    void clear();
    // Wakes every waiter; nothing is accepted afterwards.
    void close();

  private:
    struct Piece {
        Clock::time_point due;
        Bytes bytes;
    };
    Clock::time_point dueAfter(int delayMs) const;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Piece> pieces_;
    Clock::time_point lastDue_{};
    bool closed_ = false;
};

}  // namespace qkemu

#endif

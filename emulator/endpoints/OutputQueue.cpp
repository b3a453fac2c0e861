#include "OutputQueue.h"

#include <algorithm>

namespace qkemu {

// Called with mutex_ held, as it reads lastDue_. If the last piece is due at 100 ms, one pushed at
// 50 ms with a delay of 10 wants 60 but gets 100. Negative delays count as zero.
OutputQueue::Clock::time_point OutputQueue::dueAfter(int delayMs) const {
    const Clock::time_point wanted = Clock::now() + std::chrono::milliseconds(std::max(delayMs, 0));
    return std::max(wanted, lastDue_);
}

void OutputQueue::push(Bytes piece, int delayMs) {
    std::deque<Bytes> one;
    one.push_back(std::move(piece));
    pushAll(std::move(one), delayMs);
}

void OutputQueue::pushAll(std::deque<Bytes> pieces, int delayMs) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (closed_) {
            return;
        }
        // Computed once for the whole group, so all its pieces share one due time.
        lastDue_ = dueAfter(delayMs);
        for (Bytes& bytes : pieces) {
            pieces_.push_back(Piece{lastDue_, std::move(bytes)});
        }
    }
    changed_.notify_all();
}

bool OutputQueue::popDue(Bytes& piece) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (pieces_.empty() || pieces_.front().due > Clock::now()) {
        return false;
    }
    piece = std::move(pieces_.front().bytes);
    pieces_.pop_front();
    return true;
}

bool OutputQueue::waitDue(Bytes& piece, int timeoutMs) {
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::unique_lock<std::mutex> hold(mutex_);
    while (!closed_) {
        const Clock::time_point now = Clock::now();
        if (!pieces_.empty() && pieces_.front().due <= now) {
            piece = std::move(pieces_.front().bytes);
            pieces_.pop_front();
            return true;
        }
        if (now >= deadline) {
            return false;
        }
        // Sleeps until the deadline or the front piece's due time, whichever is earlier. The loop
        // then checks everything afresh, so a spurious wake-up or a piece taken by another reader
        // does no harm.
        Clock::time_point until = deadline;
        if (!pieces_.empty()) {
            until = std::min(until, pieces_.front().due);
        }
        changed_.wait_until(hold, until);
    }
    return false;
}

int OutputQueue::msUntilDue() const {
    std::lock_guard<std::mutex> hold(mutex_);
    if (pieces_.empty()) {
        return -1;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(pieces_.front().due - Clock::now());
    // Rounded up, so that a poll waiting this long finds the piece due.
    return left.count() <= 0 ? 0 : static_cast<int>(left.count()) + 1;
}

bool OutputQueue::empty() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return pieces_.empty();
}

void OutputQueue::clear() {
    std::lock_guard<std::mutex> hold(mutex_);
    pieces_.clear();
}

void OutputQueue::close() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        closed_ = true;
        pieces_.clear();
    }
    changed_.notify_all();
}

}  // namespace qkemu

#include "protocol/ReplyStream.h"

#include <algorithm>

#include "protocol/FrameTrace.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace protocol {

namespace {

using Bytes = std::vector<unsigned char>;

// A reader sends a reply without pauses, so a line this long silent holds
// no more of one.
constexpr int kQuietMs = 20;
// A line that never goes quiet is given up on after this long.
constexpr int kDrainLimitMs = 1000;
// Long enough to take what already waits, not to wait for more.
constexpr int kGlanceMs = 1;

// A wait of the stream's own that runs out ends as the transport's read
// would have: a time-out on a stream, a port error where reports carry the data.
int expiredCode(const Transport& transport) {
    return transport.traits().expiredCode;
}

int millisLeft(Transport& transport, uint64_t deadline) {
    const uint64_t now = transport.nowMs();
    return deadline > now ? static_cast<int>(std::min<uint64_t>(deadline - now, INT32_MAX)) : 0;
}

}  // namespace

void ReplyStream::lineOpened() {
    expected_.clear();
    partial_.clear();
    partialTotal_ = 0;
    doubtful_ = false;
    fresh_ = true;
}

void ReplyStream::settleFresh(Transport& transport) {
    // What waits is dropped; what is still on its way cannot pass the
    // handshake's proof.
    transport.flush();
    expected_.clear();
    partial_.clear();
    fresh_ = false;
}

void ReplyStream::sent(Transport& transport, int sequence, bool asksKnownAnswer) {
    expected_.push_back({sequence, transport.nowMs(), transport.timeout(), asksKnownAnswer});
}

uint64_t ReplyStream::latestDue() const {
    uint64_t due = 0;
    for (const Expected& e : expected_) {
        due = std::max(due, e.dueMs());
    }
    return due;
}

int ReplyStream::prepare(Transport& transport, const FrameCut& cut, bool numbered, int generation,
                         unsigned int cmd) {
    if (expected_.empty() && partial_.empty()) {
        // In step: whatever waits answers nothing.
        transport.flush();
        return util::kOk;
    }
    const uint64_t limit = transport.nowMs() + lostAfterMs(transport.timeout());
    Bytes frame;
    while (!partial_.empty() || (!numbered && !expected_.empty())) {
        const uint64_t now = transport.nowMs();
        // Numbered frames say whose they are, so only the end of the frame
        // under way is waited for; unnumbered ones are owed in order.
        const uint64_t due = expected_.empty() ? now
                             : numbered        ? latestDue()
                                               : expected_.front().dueMs();
        // What has come is always read, even once its time is up: a reply
        // waiting on the line is not lost.
        const uint64_t until = std::max(std::min(due, limit), now + kQuietMs);
        const int rc = passOverFrame(transport, cut, numbered, until, generation, cmd, frame);
        if (rc >= util::kOk || rc == util::kBadFrame) {
            continue;
        }
        const uint64_t after = transport.nowMs();
        // A wait may end early (a serial line's own read time-out); a
        // failure at once is the line's own, such as a reader unplugged.
        if (rc != util::kTimeout && after < now + kQuietMs) {
            return rc;
        }
        if (after >= due) {
            // Its time is up: lost.
            if (!partial_.empty()) {
                // What came of it is still on the line, and any rest of it
                // that still comes starts no frame.
                broke(transport);
                expected_.clear();
            } else {
                expected_.pop_front();
            }
            doubtful_ = true;
        } else if (after >= limit) {
            // Still busy with earlier requests: this one is not sent.
            return expiredCode(transport);
        }
    }
    if (numbered) {
        const uint64_t now = transport.nowMs();
        expected_.erase(std::remove_if(expected_.begin(), expected_.end(),
                                       [now](const Expected& e) { return now >= e.dueMs(); }),
                        expected_.end());
        // Nothing already waiting before the request goes can be its reply,
        // whatever number it carries: whole frames are passed over now.
        if (!expected_.empty() && passWaitingFrames(transport, cut, generation, cmd) < util::kOk) {
            return prepare(transport, cut, numbered, generation, cmd);
        }
    }
    if (expected_.empty() && partial_.empty()) {
        // Every reply owed is accounted for: what else waits answers nothing.
        transport.flush();
    }
    return util::kOk;
}

int ReplyStream::passWaitingFrames(Transport& transport, const FrameCut& cut, int generation,
                                   unsigned int cmd) {
    Bytes frame;
    while (!expected_.empty()) {
        const int rc = passOverFrame(transport, cut, true, transport.nowMs() + kGlanceMs,
                                     generation, cmd, frame);
        if (rc < util::kOk && rc != util::kBadFrame) {
            // Nothing more waits; a frame begun is finished by prepare.
            return partial_.empty() ? util::kOk : util::kBadFrame;
        }
    }
    return util::kOk;
}

int ReplyStream::passOverFrame(Transport& transport, const FrameCut& cut, bool numbered,
                               uint64_t deadline, int generation, unsigned int cmd, Bytes& frame) {
    const int rc = readFrame(transport, cut, deadline, frame);
    if (rc < util::kOk && rc != util::kBadFrame) {
        return rc;
    }
    // Taken before any request of the caller's went out: nobody's answer to it.
    traceUnclaimedReply(generation, cmd, frame);
    int sequence = kUnnumbered;
    if (rc == util::kBadFrame || cut.check(frame.data(), frame.size(), sequence) != util::kOk) {
        broke(transport);
        return util::kBadFrame;
    }
    claim(sequence, numbered, frame);
    return util::kOk;
}

int ReplyStream::awaitReply(Transport& transport, const FrameCut& cut, bool numbered,
                            int generation, unsigned int cmd, Bytes& frame, Bytes* passedOver) {
    const Expected own = expected_.back();
    const uint64_t deadline = own.sentMs + static_cast<uint64_t>(std::max(own.waitMs, 0));
    bool other = false;
    for (;;) {
        const int rc = readFrame(transport, cut, deadline, frame);
        if (rc == util::kBadFrame) {
            traceUnclaimedReply(generation, cmd, frame);
            broke(transport);
            return util::kBadFrame;
        }
        if (rc < util::kOk) {
            // The reader did answer, only never to this request.
            return other ? util::kBadFrame : rc;
        }
        int sequence = kUnnumbered;
        if (cut.check(frame.data(), frame.size(), sequence) != util::kOk) {
            // Whose it was cannot be told: traced with its data hidden.
            traceUnclaimedReply(generation, cmd, frame);
            broke(transport);
            return util::kBadFrame;
        }
        if (claim(sequence, numbered, frame)) {
            traceFrame(false, generation, cmd, frame);
            return util::kOk;
        }
        traceUnclaimedReply(generation, cmd, frame);
        other = true;
        if (passedOver != nullptr) {
            *passedOver = frame;
        }
    }
}

bool ReplyStream::claim(int sequence, bool numbered, const Bytes& frame) {
    if (expected_.empty()) {
        return false;
    }
    if (!numbered || sequence == kUnnumbered) {
        // A copy of the known answer answers a request for it, and nothing
        // else: an extra one (of a dead program, or later than it counted
        // for) is passed over without moving the count.
        if (!expected_.front().asksKnownAnswer && isKnownAnswer_ && isKnownAnswer_(frame)) {
            return false;
        }
        expected_.pop_front();
        return expected_.empty();
    }
    const auto match =
        std::find_if(expected_.begin(), expected_.end(),
                     [sequence](const Expected& e) { return e.sequence == sequence; });
    if (match == expected_.end()) {
        // Answers no request of this program: a dead one's, or another's.
        return false;
    }
    const bool last = match + 1 == expected_.end();
    // Earlier requests whose replies never came are not waited for any
    // more: replies come in order.
    expected_.erase(expected_.begin(), match + 1);
    return last;
}

void ReplyStream::broke(Transport& transport) {
    partial_.clear();
    transport.dropUntilQuiet(kQuietMs, kDrainLimitMs);
    // Whether the bytes were the reply owed first, or came before it, cannot
    // be told: it stays owed until its time is up.
    doubtful_ = true;
}

int ReplyStream::readFrame(Transport& transport, const FrameCut& cut, uint64_t deadline,
                           Bytes& frame) {
    for (;;) {
        const int left = millisLeft(transport, deadline);
        if (left <= 0) {
            return expiredCode(transport);
        }
        if (partial_.empty()) {
            piece_.resize(cut.headerSize);
            const int rc = transport.read(piece_, left);
            if (rc < util::kOk) {
                return rc;
            }
            if (piece_[0] != cut.start) {
                frame.assign(piece_.begin(), piece_.end());
                return util::kBadFrame;
            }
            partialTotal_ = cut.frameSize(piece_.data());
            const size_t first = std::min(partialTotal_, piece_.size());
            partial_.assign(piece_.begin(), piece_.begin() + static_cast<std::ptrdiff_t>(first));
        } else {
            piece_.resize(cut.unitSize > 0 ? cut.unitSize : partialTotal_ - partial_.size());
            const int rc = transport.read(piece_, left);
            if (rc < util::kOk) {
                return rc;
            }
            // A further unit's first byte is its marker, not frame data.
            const size_t from = cut.unitSize > 0 ? 1 : 0;
            const size_t count = std::min(piece_.size() - from, partialTotal_ - partial_.size());
            partial_.insert(partial_.end(), piece_.begin() + static_cast<std::ptrdiff_t>(from),
                            piece_.begin() + static_cast<std::ptrdiff_t>(from + count));
        }
        if (partial_.size() >= partialTotal_) {
            frame.swap(partial_);
            partial_.clear();
            if (cut.reportPerReply) {
                transport.discardRestOfReport();
            }
            return util::kOk;
        }
    }
}

int ReplyStream::proveRepeatable(Transport& transport, const FrameCut& cut, bool numbered,
                                 int generation, unsigned int cmd, const std::function<int()>& send,
                                 const std::function<bool(const Bytes&, const Bytes&)>& alike,
                                 Bytes& frame) {
    constexpr int kAttempts = 2;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        int rc = util::kOk;
        if (attempt > 0) {
            // The answers still owed from the try before are waited out first.
            rc = prepare(transport, cut, numbered, generation, cmd);
        }
        Bytes first;
        if (rc >= util::kOk) {
            rc = send();
        }
        if (rc >= util::kOk) {
            rc = awaitReply(transport, cut, numbered, generation, cmd, first);
        }
        if (rc >= util::kOk) {
            rc = send();
        }
        Expected second{};
        if (rc >= util::kOk) {
            second = expected_.back();
            rc = awaitReply(transport, cut, numbered, generation, cmd, frame);
        }
        if (rc == util::kBadFrame) {
            continue;  // the stream was dropped until quiet: ask again
        }
        if (rc < util::kOk) {
            return rc;
        }
        if (alike(first, frame)) {
            doubtful_ = false;
            return util::kOk;
        }
        // Something took the place of an answer: the second one may still be
        // on its way, and is owed until its time is up.
        expected_.push_back(second);
        doubtful_ = true;
    }
    return util::kNotConnected;
}

int ReplyStream::proveKnownAnswer(Transport& transport, const FrameCut& cut, bool numbered,
                                  int generation, unsigned int cmd,
                                  const std::function<int()>& send,
                                  const std::function<bool(const Bytes&)>& isKnown,
                                  bool& answeredOtherwise) {
    answeredOtherwise = false;
    int rc = send();
    if (rc < util::kOk) {
        return rc;
    }
    const Expected probe = expected_.back();
    Bytes frame;
    rc = awaitReply(transport, cut, numbered, generation, cmd, frame);
    if (rc < util::kOk) {
        return rc;
    }
    if (!isKnown(frame)) {
        // Not the answer: a reply that came later than it counts for, or
        // another reader now. Either way the line is not in step, and the
        // probe's own answer may still come.
        answeredOtherwise = true;
        expected_.push_back(probe);
        broke(transport);
        return util::kBadFrame;
    }
    // Should that have been an older copy of the answer, the probe's own
    // is passed over when it comes, as every copy of it is.
    doubtful_ = false;
    return util::kOk;
}

}  // namespace protocol
}  // namespace qk

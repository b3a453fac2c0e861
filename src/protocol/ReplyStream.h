#ifndef QK_PROTOCOL_REPLYSTREAM_H
#define QK_PROTOCOL_REPLYSTREAM_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "protocol/Transport.h"

namespace qk {
namespace protocol {

// How one generation's replies are cut out of what its line carries.
struct FrameCut {
    // Read first: enough to tell where the frame ends (over USB, DP: the
    // whole first unit).
    size_t headerSize;
    unsigned char start;
    // The whole frame's length, from a header that begins with `start`.
    size_t (*frameSize)(const unsigned char* header);
    // Over USB a DP frame travels in units of this size, each after the
    // first opening with a marker that is not frame data; 0 where the
    // frame's bytes come as they are.
    size_t unitSize;
    // Every reply starts a report of its own, and the rest of its last
    // report is fill.
    bool reportPerReply;
    // Checks a whole frame: kOk with the sequence byte it echoes (or
    // kUnnumbered), else kBadFrame.
    int (*check)(const unsigned char* frame, size_t size, int& sequence);
};

// The replies of one reader, cut into frames by one parse whose state
// outlives the exchange that started it, and matched to the requests that
// are still waiting for them.
//
// Both firmwares answer their requests in order, so every request sent is
// remembered until its reply is taken or its time is up. A reply cut short
// by a time-out is finished, by its known length, when the rest comes
// during a later exchange; nothing inside a frame is ever looked at for the
// start of another. Where replies carry the request's sequence byte they
// are matched by it; where they carry none, the replies still owed are
// waited out before a new request goes, so that the next frame to come is
// the new request's own.
class ReplyStream {
  public:
    static constexpr int kUnnumbered = -1;

    // How long a reply may take after its request before it counts as lost:
    // the wait its command was given, and then as much again as half of it,
    // at least a second, for a reader that answers later than it should.
    static constexpr uint64_t lostAfterMs(int waitMs) {
        const uint64_t wait = waitMs > 0 ? static_cast<uint64_t>(waitMs) : 0;
        return wait + (wait / 2 > kLeastMarginMs ? wait / 2 : kLeastMarginMs);
    }

    // The line was opened (again): whatever it carries may be the leftovers
    // of another program, and nothing of it is known yet.
    void lineOpened();
    bool fresh() const { return fresh_; }
    // Lets a fresh line go quiet and starts counting from nothing.
    void settleFresh(Transport& transport);

    // A reply was lost, or the input could not be parsed: until a reply
    // known in advance has come back as expected, the stream cannot tell a
    // reply without sequence byte from an older one.
    bool doubtful() const { return doubtful_; }
    void proven() { doubtful_ = false; }

    // Gets the line ready for a request. Nothing owed: what waits is
    // flushed. A reply cut short is finished first. Without sequence bytes
    // every reply still owed is waited for (and passed over) or counted
    // lost once its time is up. kOk, or the transport's time-out code when
    // earlier replies still hold the line after as long as a reply may take.
    int prepare(Transport& transport, const FrameCut& cut, bool numbered, int generation,
                unsigned int cmd);

    // A request went out whose reply echoes `sequence` (or carries no number),
    // and is waited for as long as the transport's time-out. `asksKnownAnswer`:
    // it is the request whose answer is known in advance.
    void sent(Transport& transport, int sequence, bool asksKnownAnswer = false);
    // Tells a frame that is the known answer; until set, none is.
    void setKnownAnswerTest(std::function<bool(const std::vector<unsigned char>&)> test) {
        isKnownAnswer_ = std::move(test);
    }

    // Takes the reply to the request sent last, passing over the replies to
    // earlier ones (and, numbered, frames that answer no request known).
    // kOk with the whole checked frame; the transport's code when nothing
    // more came; kBadFrame when the input could not be parsed or only
    // frames for other requests came. `passedOver`, when given, receives the
    // last frame passed over.
    int awaitReply(Transport& transport, const FrameCut& cut, bool numbered, int generation,
                   unsigned int cmd, std::vector<unsigned char>& frame,
                   std::vector<unsigned char>* passedOver = nullptr);

    // The requests sent were all answered by frames that echoed none of
    // them (a reader that does not echo): none is owed any more.
    void answeredAll() { expected_.clear(); }

    // Proves a line that has no known answer yet (a fresh one, or one
    // whose answer was never learnt): sends the request (`send` writes it
    // and calls sent()) twice, and takes the answer only when both came
    // alike; a leftover other than that answer cannot pass, and a copy of
    // it leaves behind one more copy, which answers nothing else. kOk with
    // the second frame, a transport's code, or kNotConnected.
    int proveRepeatable(Transport& transport, const FrameCut& cut, bool numbered, int generation,
                        unsigned int cmd, const std::function<int()>& send,
                        const std::function<bool(const std::vector<unsigned char>&,
                                                 const std::vector<unsigned char>&)>& alike,
                        std::vector<unsigned char>& frame);

    // With the line settled but doubtful: sends a request whose answer is
    // known (`send` writes it and calls sent()) and proves the line in step
    // when its reply (numbered: the next frame echoing it; else the next
    // frame) is that answer. kOk; a transport's code; kBadFrame
    // when another frame came, `answeredOtherwise` then set.
    int proveKnownAnswer(Transport& transport, const FrameCut& cut, bool numbered, int generation,
                         unsigned int cmd, const std::function<int()>& send,
                         const std::function<bool(const std::vector<unsigned char>&)>& isKnown,
                         bool& answeredOtherwise);

  private:
    static constexpr uint64_t kLeastMarginMs = 1000;

    struct Expected {
        int sequence;
        uint64_t sentMs;
        int waitMs;
        bool asksKnownAnswer;
        uint64_t dueMs() const { return sentMs + lostAfterMs(waitMs); }
    };

    int readFrame(Transport& transport, const FrameCut& cut, uint64_t deadline,
                  std::vector<unsigned char>& frame);
    // Attributes a whole frame to the request it answers; true when that is
    // the request sent last.
    bool claim(int sequence, bool numbered, const std::vector<unsigned char>& frame);
    // Reads one frame before the caller's request goes and gives it to the
    // request it answers: kOk, kBadFrame for input that did not parse (the
    // line dropped until quiet), or the transport's code.
    int passOverFrame(Transport& transport, const FrameCut& cut, bool numbered, uint64_t deadline,
                      int generation, unsigned int cmd, std::vector<unsigned char>& frame);
    // Passes over the whole frames already waiting while replies are owed;
    // kBadFrame when one of them has only begun to come.
    int passWaitingFrames(Transport& transport, const FrameCut& cut, int generation,
                          unsigned int cmd);
    // Input that starts no frame, or a frame that does not check: dropped
    // with all that follows until the line is quiet.
    void broke(Transport& transport);
    uint64_t latestDue() const;

    std::deque<Expected> expected_;
    // The frame under way: its header and as much as has come.
    std::vector<unsigned char> partial_;
    size_t partialTotal_ = 0;
    // What one read brings, kept for its room.
    std::vector<unsigned char> piece_;
    bool doubtful_ = false;
    bool fresh_ = false;
    std::function<bool(const std::vector<unsigned char>&)> isKnownAnswer_;
};

}  // namespace protocol
}  // namespace qk

#endif

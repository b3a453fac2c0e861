#ifndef QK_TESTS_FUZZ_REPLYSTREAMPLAN_H
#define QK_TESTS_FUZZ_REPLYSTREAMPLAN_H

// How each reply of fuzz_reply_stream travels, as the fuzzer's bytes say
// (nextPlan), and the record of what the device did with it, which the
// target judges every call by and prints when one breaks.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzSupport.h"

namespace qk {
namespace test {

// --- how one reply travels ------------------------------------------------

// Control byte of a plan; all zeros is a clean reply at once.
constexpr unsigned char kPlanSilent = 0x01;    // never answered
constexpr unsigned char kPlanLate = 0x02;      // delay up to 65 s instead of 255 ms
constexpr unsigned char kPlanPieces = 0x04;    // cut into pieces with pauses
constexpr unsigned char kPlanCorrupt = 0x08;   // a byte flipped, or one lost
constexpr unsigned char kPlanGarbage = 0x10;   // junk before it
constexpr unsigned char kPlanForged = 0x20;    // well-formed frames nobody asked for
constexpr unsigned char kPlanEmbedded = 0x40;  // card data holding frames
constexpr unsigned char kPlanBulk = 0x80;      // up to 1023 more bytes of card data

// Kinds of a forged or embedded frame (low two bits of its kind byte).
constexpr unsigned char kFrameOtherSequence = 0;      // a number no request uses
constexpr unsigned char kFramePredictedSequence = 1;  // the next request's number
constexpr unsigned char kFrameOwnSequence = 2;        // embedded: this request's number
constexpr unsigned char kFrameKnownAnswer = 3;
constexpr unsigned char kForgedAfter = 0x04;  // forged: after the reply, not before
constexpr unsigned char kForgedStatus = 0x08;

struct ExtraFrame {
    unsigned char kind = 0;
    uint32_t offsetMs = 0;  // forged: after the request (before) or after the reply (after)
    size_t pad = 0;         // embedded: filler before it
    Bytes data;
};

struct Cut {
    unsigned char at = 0;  // where, in 256ths of the reply
    uint32_t pauseMs = 0;  // before the piece that starts there
};

struct ReplyPlan {
    unsigned char control = 0;
    uint32_t delayMs = 0;
    std::vector<Cut> cuts;
    bool loseByte = false;  // else flip one; over USB a whole report is lost
    unsigned int corruptAt = 0;
    unsigned char flip = 1;
    Bytes garbage;
    std::vector<ExtraFrame> forged;
    std::vector<ExtraFrame> embedded;
    size_t bulk = 0;
};

// A pause: up to 127 ms, or up to about 8 s in steps of 64 ms.
inline uint32_t pauseFrom(FuzzInput& in) {
    const unsigned char b = in.byte();
    return b < 0x80 ? b : static_cast<uint32_t>(b & 0x7F) * 64;
}

inline ReplyPlan nextPlan(FuzzInput& in) {
    ReplyPlan p;
    p.control = in.byte();
    p.delayMs = p.control & kPlanLate ? in.word() : in.byte();
    if (p.control & kPlanPieces) {
        for (int n = 1 + in.byte() % 3; n > 0; --n) {
            Cut cut;
            cut.at = in.byte();
            cut.pauseMs = pauseFrom(in);
            p.cuts.push_back(cut);
        }
    }
    if (p.control & kPlanCorrupt) {
        p.loseByte = in.flag();
        p.corruptAt = in.word();
        p.flip = static_cast<unsigned char>(in.byte() | 1);
    }
    if (p.control & kPlanGarbage) {
        p.garbage = in.take(1 + in.byte() % 64);
        if (p.garbage.empty()) {
            p.garbage.push_back(0x00);
        }
    }
    if (p.control & kPlanForged) {
        for (int n = 1 + in.byte() % 2; n > 0; --n) {
            ExtraFrame f;
            f.kind = in.byte();
            f.offsetMs = pauseFrom(in);
            f.data = in.sized();
            p.forged.push_back(f);
        }
    }
    if (p.control & kPlanEmbedded) {
        for (int n = 1 + in.byte() % 2; n > 0; --n) {
            ExtraFrame e;
            e.kind = in.byte();
            e.pad = in.byte();
            e.data = in.sized();
            p.embedded.push_back(e);
        }
    }
    if (p.control & kPlanBulk) {
        p.bulk = in.word() & 0x3FF;
    }
    return p;
}

// --- what happened, for the checks and for a report -------------------------

struct RequestRecord {
    size_t call = 0;  // the call under way when it came
    uint64_t at = 0;  // when it was written
    unsigned int code = 0;
    int sequence = -1;  // RP only
    // What a caller asked for and gets back: for an envelope, what it
    // carries. Only requests that answer a caller have a result.
    unsigned int callerCode = 0;
    Bytes callerData;
    bool answersCaller = false;
    Bytes result;
    ReplyPlan plan;
    uint64_t from = 0, to = 0;  // when its first and last byte arrive
    size_t wireIndex = 0;       // the first arrival of its frame on the wire
    bool shortened = false;     // a byte or report lost: another check may pass by chance
};

struct ForgedRecord {
    size_t request = 0;  // sent with this request's reply
    int sequence = -1;
    unsigned int status = 0;
    Bytes data;
    uint64_t at = 0;
    size_t wireIndex = 0;  // its place on the wire
};

struct EmbeddedRecord {
    size_t request = 0;
    Bytes data;
};

struct Ledger {
    size_t call = 0;
    // A known-answer query has succeeded: the host can tell a copy of the
    // known answer from the reply to anything else.
    bool knownAnswerLearned = false;
    std::vector<RequestRecord> requests;
    std::vector<ForgedRecord> forged;
    std::vector<EmbeddedRecord> embedded;
};

}  // namespace test
}  // namespace qk

#endif

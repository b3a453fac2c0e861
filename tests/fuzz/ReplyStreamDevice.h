#ifndef QK_TESTS_FUZZ_REPLYSTREAMDEVICE_H
#define QK_TESTS_FUZZ_REPLYSTREAMDEVICE_H

// The reader that fuzz_reply_stream talks to. It answers every request it
// receives, in order, with a correct frame whose data names that request
// (a running request number and the code), so that whoever takes a reply
// can be told whose it is. How each reply travels is the fuzzer's: when,
// in how many pieces, spoiled or lost, with junk or forged frames around it,
// and whether its card data holds bytes that look like frames.
//
// Two replies are the same every time, as on real readers: the RP
// device-parameter block and the DP version text, the known answers the
// protocols resynchronise on.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "ReplyStreamPlan.h"
#include "RpReplyFrame.h"
#include "TimedTransport.h"
#include "protocol/dp/DpFrame.h"
#include "protocol/rp/RpFrame.h"
#include "util/DesOperation.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {

namespace rp = protocol::rp;
namespace dp = protocol::dp;

// Markers that open the data of each kind of frame the device makes.
constexpr unsigned char kGenuineMark = 0xD0;
constexpr unsigned char kEmbeddedMark = 0xE0;
constexpr unsigned char kForgedMark = 0xF0;

constexpr unsigned int kRpStatusBadParameter = 0x1002;  // an envelope the device cannot open
constexpr unsigned int kRpForgedStatus = 0x1004;

inline const Bytes& rpKnownAnswer() {
    static const Bytes block{0x15, 0x7C, 0x00, 0x20, 0x00, 0x40, 0x00, 0x00,
                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    return block;
}
inline const Bytes& dpKnownAnswer() {
    static const Bytes text{'D', 'P', '-', 'V', '2', '.', '1'};
    return text;
}

// The number the host gives its next ordinary request: 0 is the
// envelope's and the top ones the handshake's.
constexpr unsigned char nextSequence(unsigned char number) {
    return number >= rp::kLastRequestSequence ? 0x01 : static_cast<unsigned char>(number + 1);
}

struct DeviceSetup {
    bool dp = false;
    bool usb = false;
    bool sequenceCheck = true;
};

class Device {
  public:
    Device(const DeviceSetup& setup, TimedTransport& line, FuzzInput& plans, Ledger& ledger)
        : setup_(setup), line_(line), plans_(plans), ledger_(ledger) {}

    void receive(const Bytes& written) {
        if (setup_.dp && setup_.usb) {
            receiveUnit(written);
            return;
        }
        stream_.insert(stream_.end(), written.begin(), written.end());
        const unsigned char start = setup_.dp ? dp::kRequestStart : rp::kStartByte;
        for (;;) {
            while (!stream_.empty() && stream_[0] != start) {
                stream_.erase(stream_.begin());
            }
            const size_t header = setup_.dp ? dp::kHeaderSize : rp::kHeaderSize;
            if (stream_.size() < header) {
                return;
            }
            const size_t length =
                static_cast<size_t>(stream_[header - 2]) << 8 | stream_[header - 1];
            const size_t size = header + length + (setup_.dp ? dp::kCheckSize : rp::kTrailerSize);
            if (stream_.size() < size) {
                return;
            }
            const Bytes frame(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(size));
            stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(size));
            setup_.dp ? answerDp(frame) : answerRp(frame);
        }
    }

  private:
    // DP over USB: the first unit opens the frame, each further one adds
    // all but its marker.
    void receiveUnit(const Bytes& unit) {
        if (stream_.empty()) {
            if (unit.empty() || unit[0] != dp::kRequestStart || unit.size() < dp::kHeaderSize) {
                return;
            }
            unitFrameSize_ =
                dp::kHeaderSize + (static_cast<size_t>(unit[2]) << 8 | unit[3]) + dp::kCheckSize;
            stream_.assign(unit.begin(), unit.begin() + static_cast<std::ptrdiff_t>(
                                                            std::min(unitFrameSize_, unit.size())));
        } else if (unit.size() > 1) {
            const size_t count = std::min(unit.size() - 1, unitFrameSize_ - stream_.size());
            stream_.insert(stream_.end(), unit.begin() + 1,
                           unit.begin() + 1 + static_cast<std::ptrdiff_t>(count));
        }
        if (stream_.size() >= unitFrameSize_) {
            const Bytes frame = stream_;
            stream_.clear();
            answerDp(frame);
        }
    }

    RequestRecord& record(unsigned int code, int sequence) {
        RequestRecord r;
        r.call = ledger_.call;
        r.at = line_.nowMs();
        r.code = code;
        r.sequence = sequence;
        r.plan = nextPlan(plans_);
        ledger_.requests.push_back(r);
        return ledger_.requests.back();
    }
    size_t id() const { return ledger_.requests.size() - 1; }

    void answerRp(const Bytes& frame) {
        if (frame.size() < rp::kFrameOverhead) {
            return;
        }
        const unsigned int code = static_cast<unsigned int>(frame[3]) << 8 | frame[4];
        const unsigned char sequence = frame[5];
        const Bytes data(frame.begin() + 6, frame.end() - rp::kTrailerSize);
        RequestRecord& r = record(code, sequence);
        if (sequence != rp::kEnvelopeSequence) {
            lastSequence_ = sequence;
        }
        unsigned int status = 0;
        Bytes replyData;
        if (code == protocol::rp::kCmdSessionKey) {
            // A key of its own for every request, so that one taken from
            // an earlier key request opens nothing.
            const unsigned char high = static_cast<unsigned char>(id() >> 8);
            const unsigned char low = static_cast<unsigned char>(id());
            sessionKey_ = {0x4B, high, low, 0x5E, 0xC7, 0x3A, 0x91, 0x28};
            replyData = sessionKey_;
        } else if (code == protocol::rp::kCmdEnvelope) {
            unsigned char innerSequence = 0;
            if (openEnvelope(data, r, innerSequence)) {
                replyData = seal(innerSequence, callerResult(r, sequence));
            } else {
                status = kRpStatusBadParameter;
            }
        } else {
            r.callerCode = code;
            r.callerData = data;
            replyData = callerResult(r, sequence);
        }
        schedule(r, rpFrame(status, sequence, replyData));
    }

    void answerDp(const Bytes& frame) {
        if (frame.size() < dp::kFrameOverhead) {
            return;
        }
        const unsigned int code = frame[1];
        RequestRecord& r = record(code, -1);
        r.callerCode = code;
        r.callerData.assign(frame.begin() + dp::kHeaderSize, frame.end() - dp::kCheckSize);
        schedule(r, dpFrame(0x00, callerResult(r, 0)));
    }

    // The data a caller gets: the known answer, or the request's number and
    // code followed by whatever card data the plan asks for.
    Bytes callerResult(RequestRecord& r, unsigned char sequence) {
        r.answersCaller = true;
        if (r.callerCode ==
            (setup_.dp ? protocol::dp::kCmdHardwareVersion : protocol::rp::kCmdDeviceParameters)) {
            r.result = setup_.dp ? dpKnownAnswer() : rpKnownAnswer();
            return r.result;
        }
        Bytes data{kGenuineMark, static_cast<unsigned char>(id() >> 8),
                   static_cast<unsigned char>(id()), static_cast<unsigned char>(r.callerCode >> 8),
                   static_cast<unsigned char>(r.callerCode)};
        for (const ExtraFrame& e : r.plan.embedded) {
            data.insert(data.end(), e.pad, 0x00);
            Bytes inner{kEmbeddedMark, static_cast<unsigned char>(ledger_.embedded.size())};
            inner.insert(inner.end(), e.data.begin(), e.data.end());
            const Bytes framed = extraFrame(e.kind, sequence, 0, inner, false);
            data.insert(data.end(), framed.begin(), framed.end());
        }
        for (size_t i = 0; i < r.plan.bulk; ++i) {
            data.push_back(static_cast<unsigned char>(i * 37 + 11));
        }
        r.result = data;
        return data;
    }

    // A well-formed frame of one of the kinds above; `forged` records it.
    // Without sequence check (and on DP) a frame names no request, so only
    // the known answer can be told from a reply, once the host has learnt
    // it: that is what is forged then, and nothing before.
    Bytes extraFrame(unsigned char kind, unsigned char ownSequence, unsigned int status,
                     const Bytes& data, bool forged) {
        kind &= 0x03;
        if (forged && kind == kFrameOwnSequence) {
            kind = kFrameOtherSequence;  // with the reply's own number it would be the reply
        }
        if (forged && (setup_.dp || !setup_.sequenceCheck)) {
            if (!ledger_.knownAnswerLearned) {
                return {};
            }
            kind = kFrameKnownAnswer;
        }
        if (setup_.dp) {
            const bool known = kind == kFrameKnownAnswer;
            recordExtra(forged, -1, 0, known ? dpKnownAnswer() : data);
            return dpFrame(0x00, known ? dpKnownAnswer() : data);
        }
        // Half the numbers away: more than a run's requests ever count.
        unsigned char sequence = static_cast<unsigned char>(lastSequence_ ^ 0x80);
        if (sequence == rp::kEnvelopeSequence || sequence > rp::kLastRequestSequence) {
            sequence = 0x40;  // not the envelope's, nor the handshake's
        }
        if (kind == kFramePredictedSequence) {
            sequence = nextSequence(lastSequence_);
        } else if (kind == kFrameOwnSequence) {
            sequence = ownSequence;
        }
        if (kind == kFrameKnownAnswer) {
            recordExtra(forged, sequence, 0, rpKnownAnswer());
            return rpFrame(0, sequence, rpKnownAnswer());
        }
        recordExtra(forged, sequence, status, data);
        return rpFrame(status, sequence, data);
    }

    void recordExtra(bool forged, int sequence, unsigned int status, const Bytes& data) {
        if (forged) {
            ledger_.forged.push_back({id(), sequence, status, data, 0, 0});
        } else {
            ledger_.embedded.push_back({id(), data});
        }
    }

    // The plan applied: the reply spoiled as asked, then sent with its
    // junk and forged frames, each piece after its pause.
    void schedule(RequestRecord& r, Bytes frame) {
        const ReplyPlan& plan = r.plan;
        if (plan.control & kPlanSilent) {
            return;
        }
        const bool corrupt = (plan.control & kPlanCorrupt) != 0;
        // Over USB what is lost is a whole report, which a reply of one report cannot lose.
        const bool loseByte = corrupt && plan.loseByte && !setup_.usb;
        const bool loseReport = corrupt && plan.loseByte && setup_.usb && reports(frame).size() > 1;
        if (loseByte) {
            frame.erase(frame.begin() + plan.corruptAt % frame.size());
            r.shortened = true;
        } else if (corrupt && !loseReport) {
            // A flip behind the header always breaks the check; the length stays true.
            const size_t header = setup_.dp ? dp::kHeaderSize : rp::kHeaderSize;
            frame[header + plan.corruptAt % (frame.size() - header)] ^= plan.flip;
        }
        std::vector<Bytes> pieces;
        std::vector<uint32_t> pauses;
        split(frame, plan.cuts, pieces, pauses);
        if (loseReport) {
            const size_t lost = plan.corruptAt % pieces.size();
            pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(lost));
            pauses.erase(pauses.begin() + static_cast<std::ptrdiff_t>(lost));
            r.shortened = true;
        }
        const uint64_t now = line_.nowMs();
        uint64_t at = now + plan.delayMs;
        if (!plan.garbage.empty()) {
            sendGarbage(at, plan.garbage);
        }
        for (const ExtraFrame& f : plan.forged) {
            if (!(f.kind & kForgedAfter)) {
                sendForged(now + f.offsetMs, f, r.sequence);
            }
        }
        r.wireIndex = line_.wire().size();
        for (size_t i = 0; i < pieces.size(); ++i) {
            at = line_.send(at + pauses[i], pieces[i]);
            r.from = i == 0 ? at : r.from;
        }
        r.to = at;
        for (const ExtraFrame& f : plan.forged) {
            if (f.kind & kForgedAfter) {
                sendForged(r.to + f.offsetMs, f, r.sequence);
            }
        }
    }

    void sendForged(uint64_t at, const ExtraFrame& f, int ownSequence) {
        Bytes data{kForgedMark, static_cast<unsigned char>(ledger_.forged.size())};
        data.insert(data.end(), f.data.begin(), f.data.end());
        const unsigned int status = f.kind & kForgedStatus ? kRpForgedStatus : 0;
        const Bytes frame =
            extraFrame(f.kind, static_cast<unsigned char>(ownSequence), status, data, true);
        if (frame.empty()) {
            return;
        }
        ForgedRecord& record = ledger_.forged.back();
        record.wireIndex = line_.wire().size();
        std::vector<Bytes> pieces;
        std::vector<uint32_t> pauses;
        split(frame, {}, pieces, pauses);
        for (size_t i = 0; i < pieces.size(); ++i) {
            const uint64_t when = line_.send(at, pieces[i]);
            record.at = i == 0 ? when : record.at;
        }
    }

    // Junk holds no frame start where the host would look for one: a frame
    // that starts in it could swallow the reply behind it, and the check of
    // such a frame may pass by chance.
    void sendGarbage(uint64_t at, const Bytes& junk) {
        if (!setup_.usb) {
            Bytes bytes = junk;
            const unsigned char start = setup_.dp ? dp::kSerialReplyStart : rp::kStartByte;
            std::replace(bytes.begin(), bytes.end(), start, static_cast<unsigned char>(~start));
            line_.send(at, bytes);
            return;
        }
        Bytes report = junk;
        report.resize(TimedTransport::kReportSize, setup_.dp ? dp::kUsbPadding : 0xFF);
        const unsigned char start = setup_.dp ? dp::kUsbReplyStart : rp::kStartByte;
        if (report[0] == start) {
            report[0] = static_cast<unsigned char>(~start);
        }
        line_.send(at, report);
    }

    // Serial pieces are cut where the plan says; USB reports are the
    // pieces, and a cut puts its pause before the report it falls in.
    void split(const Bytes& frame, const std::vector<Cut>& cuts, std::vector<Bytes>& pieces,
               std::vector<uint32_t>& pauses) const {
        if (setup_.usb) {
            pieces = reports(frame);
            pauses.assign(pieces.size(), 0);
            for (const Cut& cut : cuts) {
                pauses[cut.at * pieces.size() / 256] += cut.pauseMs;
            }
            return;
        }
        std::vector<std::pair<size_t, uint32_t>> at;
        for (const Cut& cut : cuts) {
            at.emplace_back(cut.at * frame.size() / 256, cut.pauseMs);
        }
        std::sort(at.begin(), at.end());
        pieces.clear();
        pauses.clear();
        size_t from = 0;
        uint32_t pause = 0;
        for (const auto& [to, pauseMs] : at) {
            if (to > from) {
                pieces.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(from),
                                    frame.begin() + static_cast<std::ptrdiff_t>(to));
                pauses.push_back(pause);
                from = to;
                pause = 0;
            }
            pause += pauseMs;
        }
        pieces.emplace_back(frame.begin() + static_cast<std::ptrdiff_t>(from), frame.end());
        pauses.push_back(pause);
    }

    // USB: RP frames fill reports of their own, the rest 0xFF; DP frames
    // travel in units, each further one opened by its marker.
    std::vector<Bytes> reports(const Bytes& frame) const {
        std::vector<Bytes> out;
        const size_t size = TimedTransport::kReportSize;
        for (size_t from = 0; from < frame.size() || out.empty();) {
            Bytes report;
            if (setup_.dp && from > 0) {
                report.push_back(dp::kUsbContinuation);
            }
            const size_t count = std::min(size - report.size(), frame.size() - from);
            report.insert(report.end(), frame.begin() + static_cast<std::ptrdiff_t>(from),
                          frame.begin() + static_cast<std::ptrdiff_t>(from + count));
            report.resize(size, setup_.dp ? dp::kUsbPadding : 0xFF);
            out.push_back(report);
            from += count;
        }
        return out;
    }

    Bytes rpFrame(unsigned int status, unsigned char sequence, const Bytes& data) const {
        return rpReplyFrame(status, sequence, data);
    }

    Bytes dpFrame(unsigned char status, const Bytes& data) const {
        Bytes frame{setup_.usb ? dp::kUsbReplyStart : dp::kSerialReplyStart, status,
                    static_cast<unsigned char>(data.size() >> 8),
                    static_cast<unsigned char>(data.size())};
        frame.insert(frame.end(), data.begin(), data.end());
        frame.push_back(xorOf(frame));
        return frame;
    }

    // The envelope under the last session key handed out: length, code,
    // sequence byte, data, zero padding. One the host sealed with another
    // key does not open.
    bool openEnvelope(const Bytes& sealed, RequestRecord& r, unsigned char& innerSequence) {
        Bytes plain;
        if (sessionKey_.empty() || sealed.empty() ||
            util::desOperation(util::kTripleDesDecrypt, cipherKey(), sealed, plain) != util::kOk) {
            return false;
        }
        const size_t body = static_cast<size_t>(plain[0]) << 8 | plain[1];
        if (body < rp::kBodyPrefixSize || rp::envelopePlaintextSize(body) != plain.size() ||
            std::any_of(plain.begin() + 2 + static_cast<std::ptrdiff_t>(body), plain.end(),
                        [](unsigned char b) { return b != 0; })) {
            return false;
        }
        r.callerCode = static_cast<unsigned int>(plain[2]) << 8 | plain[3];
        innerSequence = plain[4];
        r.callerData.assign(plain.begin() + 5,
                            plain.begin() + 2 + static_cast<std::ptrdiff_t>(body));
        return true;
    }

    Bytes seal(unsigned char innerSequence, const Bytes& data) const {
        const size_t body = rp::kBodyPrefixSize + data.size();
        Bytes plain{static_cast<unsigned char>(body >> 8), static_cast<unsigned char>(body), 0x00,
                    0x00, innerSequence};
        plain.insert(plain.end(), data.begin(), data.end());
        plain.resize(rp::envelopePlaintextSize(body), 0x00);
        Bytes sealed;
        const int sealedRc =
            util::desOperation(util::kTripleDesEncrypt, cipherKey(), plain, sealed);
        FUZZ_CHECK(sealedRc == util::kOk);
        return sealed;
    }

    Bytes cipherKey() const {
        static const char kLinkKey[] = QK_RP_LINK_KEY;
        Bytes key(kLinkKey, kLinkKey + rp::kSessionKeySize);
        key.insert(key.end(), sessionKey_.begin(), sessionKey_.end());
        return key;
    }

    const DeviceSetup setup_;
    TimedTransport& line_;
    FuzzInput& plans_;
    Ledger& ledger_;
    Bytes stream_;                       // request bytes not yet a whole frame
    size_t unitFrameSize_ = 0;           // DP over USB: the size of the frame being received
    unsigned char lastSequence_ = 0x01;  // the last numbered request's byte
    Bytes sessionKey_;
};

}  // namespace test
}  // namespace qk

#endif

#ifndef QK_TESTS_RP_RPTESTRIG_H
#define QK_TESTS_RP_RPTESTRIG_H

// A ReaderRP over a scripted transport that plays a minimal RP device: it
// parses each request frame, records its command code and payload, and
// answers with the next scripted reply (status and data) in a well-formed
// frame that echoes the sequence byte. Tests then read what was sent as
// (code, payload) pairs instead of raw frames.

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qkreader/ReaderRP.h>

#include "core/ReaderImpl.h"
#include "support/ScriptedTransport.h"

namespace qk {
namespace test {

using test::Bytes;
using test::hexBytes;
using test::ScriptedTransport;

struct Sent {
    unsigned int code;
    Bytes payload;
};

struct Reply {
    unsigned int status = 0;
    Bytes data;
    bool silent = false;  // no answer at all: the host's read runs out
};

inline Reply ok(const std::string& hex = "") {
    return Reply{0, hexBytes(hex), false};
}
inline Reply okBytes(Bytes data) {
    return Reply{0, std::move(data), false};
}
inline Reply status(unsigned int word, const std::string& hex = "") {
    return Reply{word, hexBytes(hex), false};
}
inline Reply silence() {
    return Reply{0, {}, true};
}

class FakeRpDevice {
  public:
    void script(Reply reply) { replies_.push_back(std::move(reply)); }
    void script(std::initializer_list<Reply> replies) {
        for (const Reply& r : replies) {
            replies_.push_back(r);
        }
    }
    // Answer every request not scripted with this reply (default: success,
    // no data).
    void otherwise(Reply reply) { fallback_ = std::move(reply); }

    std::vector<Sent> sent;

    Bytes answer(const Bytes& frame) {
        // 02 | L(2) | code(2) | seq | data | xor | 03
        if (frame.size() < 8 || frame.front() != 0x02 || frame.back() != 0x03) {
            ADD_FAILURE() << "not an RP request frame";
            return {};
        }
        const unsigned int code = frame[3] << 8 | frame[4];
        const unsigned char sequence = frame[5];
        sent.push_back(Sent{code, Bytes(frame.begin() + 6, frame.end() - 2)});
        Reply reply = fallback_;
        if (!replies_.empty()) {
            reply = replies_.front();
            replies_.pop_front();
        }
        if (reply.silent) {
            return {};
        }
        Bytes body{static_cast<unsigned char>(reply.status >> 8),
                   static_cast<unsigned char>(reply.status), sequence};
        body.insert(body.end(), reply.data.begin(), reply.data.end());
        unsigned char check = 0;
        for (const unsigned char b : body) {
            check ^= b;
        }
        Bytes out{0x02, static_cast<unsigned char>(body.size() >> 8),
                  static_cast<unsigned char>(body.size())};
        out.insert(out.end(), body.begin(), body.end());
        out.push_back(check);
        out.push_back(0x03);
        return out;
    }

    size_t unanswered() const { return replies_.size(); }

  private:
    std::deque<Reply> replies_;
    Reply fallback_;
};

// The reader under test, its transport (owned by the reader) and the device.
class RpRig {
  public:
    explicit RpRig(bool usb = false) : reader("TEST", "") {
        auto owned = std::make_unique<ScriptedTransport>(usb);
        transport = owned.get();
        reader.getImpl()->replaceTransportForTesting(std::move(owned));
        transport->respondWith([this](const Bytes& frame) { return device.answer(frame); });
    }

    // The largest frame and the configuration size, as a parameter block sets them.
    void setFrameLimits(int maxFrame, int configSize = core::DeviceParameters().configSize) {
        core::DeviceParameters limits = reader.getImpl()->deviceParameters();
        limits.maxFrame = maxFrame;
        limits.configSize = configSize;
        reader.getImpl()->setDeviceParameters(limits);
    }
    const core::DeviceParameters& parameters() { return reader.getImpl()->deviceParameters(); }

    reader::ReaderRP reader;
    ScriptedTransport* transport;
    FakeRpDevice device;
};

// "C1 5F" + "00 80 ..." as a Sent, for comparisons.
inline Sent sent(unsigned int code, const std::string& payloadHex = "") {
    return Sent{code, hexBytes(payloadHex)};
}

inline bool operator==(const Sent& a, const Sent& b) {
    return a.code == b.code && a.payload == b.payload;
}

inline std::ostream& operator<<(std::ostream& os, const Sent& s) {
    static const char* digits = "0123456789ABCDEF";
    os << "cmd " << std::hex << s.code << " [";
    for (size_t i = 0; i < s.payload.size(); ++i) {
        os << (i ? " " : "") << digits[s.payload[i] >> 4] << digits[s.payload[i] & 15];
    }
    return os << "]" << std::dec;
}

}  // namespace test
}  // namespace qk

#endif

#ifndef QK_TESTS_FUZZ_RPREADERRIG_H
#define QK_TESTS_FUZZ_RPREADERRIG_H

// The RP reader target's rig: a ReaderRP on a scripted transport whose
// device frames fuzzed replies correctly, and the checks its operations share.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qkreader/ReaderRP.h>

#include "FuzzSupport.h"
#include "ReaderFuzz.h"
#include "core/ReaderImpl.h"
#include "support/ScriptedTransport.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {

using test::ScriptedTransport;

constexpr size_t kMaxExtExchanges = 33;  // the command and at most 32 follow-ups

struct Sent {
    unsigned int code;
    Bytes payload;
};

// A reader that frames whatever the script says, echoing the sequence byte,
// so that every reply reaches the operation's own decoding. Out of script,
// it stays silent and the host's read runs out at once.
class Device {
  public:
    explicit Device(FuzzInput& script) : script_(script) {}

    Bytes answer(const Bytes& frame) {
        sent.push_back(Sent{static_cast<unsigned int>(frame[3]) << 8 | frame[4],
                            Bytes(frame.begin() + 6, frame.end() - 2)});
        const std::optional<ScriptedReply> reply = nextScriptedReply(script_, StatusWidth::kWord);
        if (!reply) {
            return {};
        }
        lastData = reply->data;
        Bytes body{static_cast<unsigned char>(reply->status >> 8),
                   static_cast<unsigned char>(reply->status), frame[5]};
        body.insert(body.end(), lastData.begin(), lastData.end());
        Bytes out{0x02, static_cast<unsigned char>(body.size() >> 8),
                  static_cast<unsigned char>(body.size())};
        out.insert(out.end(), body.begin(), body.end());
        out.push_back(xorOf(body));
        out.push_back(0x03);
        return out;
    }

    std::vector<Sent> sent;
    Bytes lastData;

  private:
    FuzzInput& script_;
};

class Rig {
  public:
    explicit Rig(FuzzInput& script) : reader("FUZZ", ""), device(script) {
        auto owned = std::make_unique<ScriptedTransport>(false);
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
    Device device;
};

inline bool isUpperHex(const std::string& text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return text.size() % 2 == 0;
}

// Byte outputs: untouched on failure, `result` bytes on success.
inline void checkCounted(int rc, const Bytes& out) {
    if (rc < 0) {
        FUZZ_CHECK(out == sentinelBytes());
    } else {
        FUZZ_CHECK(out.size() == static_cast<size_t>(rc));
    }
}

// Outputs that are the whole reply: untouched on failure, the reply on success.
inline void checkWholeReply(int rc, const Bytes& out, const Rig& rig) {
    if (rc < 0) {
        FUZZ_CHECK(out == sentinelBytes());
    } else {
        FUZZ_CHECK(out == rig.device.lastData);
    }
}

inline void checkHexCounted(int rc, const std::string& out) {
    if (rc < 0) {
        FUZZ_CHECK(out == sentinelText());
    } else {
        FUZZ_CHECK(out.size() == static_cast<size_t>(rc) && isUpperHex(out));
    }
}

inline void checkByteValue(int rc, int value) {
    FUZZ_CHECK(rc < 0 ? value == kUntouchedInt : value >= 0 && value <= 0xFF);
}

inline void checkPin(int rc, const std::string& pin, const Bytes& reply) {
    if (rc < 0) {
        FUZZ_CHECK(pin == sentinelText());
        return;
    }
    FUZZ_CHECK(!reply.empty());
    if (reply[0] & 0x80) {
        FUZZ_CHECK(pin.size() == 2 * (reply.size() - 1));  // raw PIN bytes shown as hex
    } else {
        FUZZ_CHECK(pin.size() == (reply[0] & 0x7Fu) && pin.size() < reply.size());
    }
}

inline void checkConfigRead(reader::ReaderRP& reader, unsigned int address, FuzzInput& args) {
    const unsigned int length = args.word();
    Bytes data;
    const int rc = reader.readConfig(address, length, data);
    // Callers pass an empty vector, so the result counts what arrived.
    FUZZ_CHECK(rc < 0 ? data.empty() : static_cast<size_t>(rc) == data.size());
}

}  // namespace test
}  // namespace qk

#endif

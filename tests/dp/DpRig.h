#ifndef QK_TESTS_DP_DPRIG_H
#define QK_TESTS_DP_DPRIG_H

// A ReaderDP on a scripted transport, and a small DP device that answers
// each request frame with a scripted reply.

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <qkreader/ReaderDP.h>

#include "core/ReaderImpl.h"
#include "support/ScriptedTransport.h"

namespace qk {
namespace test {

// One reply of the scripted device: a status byte and its data.
struct DpAnswer {
    unsigned char status;
    Bytes data;
};

// The reply frame a DP reader sends: start byte, status, length, data and a
// check byte that makes the XOR of the frame 0. Over USB the frame travels in
// 254-byte units, the first byte of each further unit skipped.
inline Bytes dpReplyFrame(const DpAnswer& answer, bool usb) {
    Bytes frame = {static_cast<unsigned char>(usb ? 0x55 : 0xAA), answer.status,
                   static_cast<unsigned char>(answer.data.size() >> 8),
                   static_cast<unsigned char>(answer.data.size() & 0xFF)};
    frame.insert(frame.end(), answer.data.begin(), answer.data.end());
    unsigned char check = 0;
    for (const unsigned char b : frame) {
        check ^= b;
    }
    frame.push_back(check);
    if (!usb) {
        return frame;
    }
    constexpr size_t kUnit = 254;
    Bytes units(frame.begin(), frame.begin() + std::min(frame.size(), kUnit));
    for (size_t at = kUnit; at < frame.size(); at += kUnit - 1) {
        units.push_back(0xBB);
        const size_t end = std::min(frame.size(), at + kUnit - 1);
        units.insert(units.end(), frame.begin() + at, frame.begin() + end);
    }
    units.resize(((units.size() + kUnit - 1) / kUnit) * kUnit, 0x00);
    return units;
}

// The request a DP host sends: 0xAA, code, length, data, XOR check.
inline Bytes dpRequestFrame(unsigned char code, const Bytes& data) {
    Bytes frame = {0xAA, code, static_cast<unsigned char>(data.size() >> 8),
                   static_cast<unsigned char>(data.size() & 0xFF)};
    frame.insert(frame.end(), data.begin(), data.end());
    unsigned char check = 0;
    for (const unsigned char b : frame) {
        check ^= b;
    }
    frame.push_back(check);
    return frame;
}

// A ReaderDP whose transport is scripted. Each written frame takes the next
// queued answer; with none left the device stays silent (the read times out).
class DpRig {
  public:
    explicit DpRig(bool usb = false) : reader("COM3", "9600") {
        auto scripted = std::make_unique<ScriptedTransport>(usb);
        transport = scripted.get();
        if (usb) {
            transport->announce(protocol::kGenerationDp, false);
        }
        reader.getImpl()->replaceTransportForTesting(std::move(scripted));
        transport->respondWith([this, usb](const Bytes& written) {
            // Over USB only the first packet of a request carries a reply.
            if (usb && !written.empty() && written[0] == 0xBB) {
                return Bytes();
            }
            if (answers.empty()) {
                return Bytes();
            }
            const DpAnswer answer = answers.front();
            answers.pop_front();
            return dpReplyFrame(answer, usb);
        });
    }

    void answer(unsigned char status, const Bytes& data = {}) { answers.push_back({status, data}); }
    void answerHex(unsigned char status, const std::string& hex) { answer(status, hexBytes(hex)); }

    // The command code and data of every request frame written (serial:
    // one write per frame).
    struct Request {
        unsigned char code;
        Bytes data;
    };
    std::vector<Request> requests() const {
        std::vector<Request> out;
        for (const Bytes& w : transport->writes) {
            if (w.size() >= 5 && w[0] == 0xAA) {
                const size_t length = static_cast<size_t>(w[2]) << 8 | w[3];
                const size_t end = std::min(w.size() - 1, 4 + length);
                out.push_back({w[1], Bytes(w.begin() + 4, w.begin() + end)});
            }
        }
        return out;
    }
    std::vector<unsigned char> codes() const {
        std::vector<unsigned char> out;
        for (const Request& r : requests()) {
            out.push_back(r.code);
        }
        return out;
    }

    reader::ReaderDP reader;
    ScriptedTransport* transport;  // owned by the reader
    std::deque<DpAnswer> answers;
};

}  // namespace test
}  // namespace qk

#endif

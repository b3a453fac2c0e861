#ifndef QK_TESTS_SUPPORT_SCRIPTEDTRANSPORT_H
#define QK_TESTS_SUPPORT_SCRIPTEDTRANSPORT_H

// A transport for unit tests: records every write, plays back scripted reply
// bytes and fails on request. Header-only, so any test executable can use it.
//
//   ProtocolRig<ProtocolQKRP> rig;              // protocol + serial transport
//   rig.transport.queue({0x02, 0x00, 0x03, ...});
//   int rc = rig.run(cmd);
//   rig.transport.writes[0]                     // the request as written

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <qkreader/Command.h>

#include "protocol/Transport.h"
#include "support/TestHex.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {

using Bytes = std::vector<unsigned char>;

// "02 00 03" or "020003" to bytes; a malformed vector fails the test.
inline Bytes hexBytes(const std::string& text) {
    return test::bytesFromHex(text);
}

class ScriptedTransport : public protocol::Transport {
  public:
    // Serial-like by default: a byte stream that announces nothing. USB-like:
    // reports, and a device that announced an RP reader that echoes. The
    // time-out is the base value.
    explicit ScriptedTransport(bool usb = false, std::string port = "SCRIPTED",
                               std::string paras = "")
        : protocol::Transport(std::move(port), std::move(paras)) {
        setUsb(usb);
    }

    // --- the script -------------------------------------------------------

    // Bytes the device sends; reads take exact counts from this stream, so a
    // reply may be queued whole or in pieces.
    void queue(const Bytes& bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
    void queueHex(const std::string& text) { queue(hexBytes(text)); }
    // Bytes already waiting before the next exchange: the next flush drops them.
    void queueStale(const Bytes& bytes) { stale_.insert(stale_.end(), bytes.begin(), bytes.end()); }
    // Plays the device: called with every write, its answer is queued.
    void respondWith(std::function<Bytes(const Bytes& written)> device) {
        device_ = std::move(device);
    }

    // Write number `index` (0-based, counted over the transport's life) fails.
    void failWrite(size_t index, int code) { writeFailures_[index] = code; }
    // Read number `index` (0-based) fails without consuming input.
    void failRead(size_t index, int code) { readFailures_[index] = code; }
    void failOpen(int code) { openResult_ = code; }
    void failClose(int code) { closeResult_ = code; }
    void failLock(int code) { lockResult_ = code; }

    // --- what happened ----------------------------------------------------

    std::vector<Bytes> writes;      // every write attempted, failed ones too
    std::vector<size_t> readSizes;  // the count each read asked for
    std::vector<int> readTimeouts;  // the time-out each read was given
    int flushes = 0;
    int locks = 0;
    int unlocks = 0;
    int opens = 0;
    int closes = 0;

    size_t pending() const { return input_.size() + stale_.size(); }
    Bytes allWritten() const {
        Bytes out;
        for (const Bytes& w : writes) {
            out.insert(out.end(), w.begin(), w.end());
        }
        return out;
    }
    void clearRecord() {
        writes.clear();
        readSizes.clear();
        readTimeouts.clear();
        flushes = locks = unlocks = 0;
    }

    // --- settings a test may change ---------------------------------------

    void setUsb(bool usb) {
        usb_ = usb;
        announced_ = {};
        if (usb) {
            announce(protocol::kGenerationRp);
        }
    }
    bool usb() const { return usb_; }
    // What the device's strings announce, as a USB device's do.
    void announce(int generation, bool echoesSequence = true) {
        announced_ = {true, generation, echoesSequence};
    }
    void setOpen(bool open) { open_ = open; }
    void setTimeoutValue(int ms) { timeout_ = ms; }

    // --- Transport --------------------------------------------------------

    int lock() override {
        ++locks;
        return lockResult_;
    }
    int unlock() override {
        ++unlocks;
        return util::kOk;
    }
    int open() override {
        ++opens;
        if (openResult_ == util::kOk) {
            open_ = true;
        }
        return openResult_;
    }
    int close() override {
        ++closes;
        open_ = false;
        return closeResult_;
    }
    int read(Bytes& data, int timeoutMs) override {
        const size_t index = readSizes.size();
        readSizes.push_back(data.size());
        readTimeouts.push_back(timeoutMs);
        const auto failure = readFailures_.find(index);
        if (failure != readFailures_.end()) {
            clockMs_ += static_cast<uint64_t>(std::max(timeoutMs, 0));
            return failure->second;
        }
        if (stale_.size() + input_.size() < data.size()) {
            // A device that stops talking: the wait runs out, and takes its time.
            clockMs_ += static_cast<uint64_t>(std::max(timeoutMs, 0));
            return util::kTimeout;
        }
        for (unsigned char& byte : data) {
            std::deque<unsigned char>& from = stale_.empty() ? input_ : stale_;
            byte = from.front();
            from.pop_front();
        }
        return util::kOk;
    }
    int write(const Bytes& data) override {
        const size_t index = writes.size();
        writes.push_back(data);
        const auto failure = writeFailures_.find(index);
        if (failure != writeFailures_.end()) {
            return failure->second;
        }
        if (device_) {
            queue(device_(data));
        }
        return util::kOk;
    }
    int flush() override {
        ++flushes;
        stale_.clear();
        return util::kOk;
    }
    int setTimeout(int timeoutMs) override {
        timeout_ = timeoutMs;
        return util::kOk;
    }
    int isOpen() override { return open_ ? 1 : 0; }
    // USB-like: a wait that runs out is a port error, as on the real USB
    // transport, although the script's own reads say time-out.
    protocol::TransportTraits traits() const override {
        return {usb_, usb_ ? util::kPortError : util::kTimeout};
    }
    protocol::AnnouncedIdentity announcedIdentity() const override { return announced_; }
    // Time passes only while a read waits in vain, so that a script plays
    // the same whatever the machine's speed.
    uint64_t nowMs() override { return clockMs_; }
    // Everything queued has arrived, so all of it is dropped.
    void dropUntilQuiet(int, int) override {
        stale_.clear();
        input_.clear();
    }

  private:
    bool usb_ = false;
    protocol::AnnouncedIdentity announced_;
    std::deque<unsigned char> input_;
    std::deque<unsigned char> stale_;
    std::function<Bytes(const Bytes&)> device_;
    std::map<size_t, int> writeFailures_;
    std::map<size_t, int> readFailures_;
    int openResult_ = util::kOk;
    int closeResult_ = util::kOk;
    int lockResult_ = util::kOk;
    bool open_ = true;
    uint64_t clockMs_ = 0;
};

// A protocol and a scripted transport in one line:
//   ProtocolRig<ProtocolQKDP> rig{/*usb=*/true};
template <class P>
struct ProtocolRig {
    explicit ProtocolRig(bool usb = false) : transport(usb) {}
    int run(reader::command::Command& cmd) { return protocol.execute(cmd, transport); }

    P protocol;
    ScriptedTransport transport;
};

}  // namespace test
}  // namespace qk

#endif

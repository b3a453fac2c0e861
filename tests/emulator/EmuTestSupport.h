#ifndef QK_TESTS_EMULATOR_EMUTESTSUPPORT_H
#define QK_TESTS_EMULATOR_EMUTESTSUPPORT_H

// Helpers of the emulator tests: hex test vectors, temporary directories and
// a firmware whose answers a test scripts.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <qkemu/Emulator.h>

#include "support/TestEnv.h"
#include "support/TestHex.h"

namespace qk {
namespace test {

using qkemu::Bytes;

// Strict hex with optional spaces: "00 A4 00 00".
inline Bytes hex(const std::string& text) {
    return test::bytesFromHex(text);
}

inline std::string toHex(const Bytes& bytes) {
    return test::hexText(bytes);
}

using test::TempDir;

// What the scripted firmwares of one emulator received, by link.
struct Received {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::pair<qkemu::Link, Bytes>> calls;

    // Waits (bounded) until `count` calls have arrived.
    bool waitFor(size_t count, int timeoutMs = 3000) {
        std::unique_lock<std::mutex> hold(mutex);
        return arrived.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                [&] { return calls.size() >= count; });
    }
    Bytes joined() {
        std::lock_guard<std::mutex> hold(mutex);
        Bytes all;
        for (const auto& call : calls)
            all.insert(all.end(), call.second.begin(), call.second.end());
        return all;
    }
};

// Answers each call through a test's function; records what came in.
class ScriptedFirmware : public qkemu::Firmware {
  public:
    using Answer = std::function<void(const Bytes&, qkemu::ReplySink&)>;
    ScriptedFirmware(qkemu::Link link, Received& received, Answer answer)
        : link_(link), received_(received), answer_(std::move(answer)) {}
    void receive(const Bytes& bytes, qkemu::ReplySink& sink) override {
        {
            std::lock_guard<std::mutex> hold(received_.mutex);
            received_.calls.emplace_back(link_, bytes);
        }
        received_.arrived.notify_all();
        if (answer_)
            answer_(bytes, sink);
    }

  private:
    qkemu::Link link_;
    Received& received_;
    Answer answer_;
};

inline qkemu::FirmwareFactory scripted(Received& received, ScriptedFirmware::Answer answer) {
    return [&received, answer](qkemu::ReaderState&, qkemu::Link link) {
        return std::make_unique<ScriptedFirmware>(link, received, answer);
    };
}

// Sends back what it got.
inline void echo(const Bytes& bytes, qkemu::ReplySink& sink) {
    sink.send(bytes);
}

}  // namespace test
}  // namespace qk

#endif

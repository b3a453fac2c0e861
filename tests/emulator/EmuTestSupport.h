#ifndef QK_TESTS_EMULATOR_EMUTESTSUPPORT_H
#define QK_TESTS_EMULATOR_EMUTESTSUPPORT_H

// Helpers of the emulator tests: hex test vectors, temporary directories and
// a firmware whose answers a test scripts.

#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <qkemu/Emulator.h>

namespace emutest {

using qkemu::Bytes;

// Strict hex with optional spaces: "00 A4 00 00".
inline Bytes hex(const std::string& text) {
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        throw std::invalid_argument("bad hex digit in test vector");
    };
    Bytes bytes;
    int high = -1;
    for (const char c : text) {
        if (c == ' ')
            continue;
        if (high < 0) {
            high = nibble(c);
        } else {
            bytes.push_back(static_cast<uint8_t>(high << 4 | nibble(c)));
            high = -1;
        }
    }
    if (high >= 0)
        throw std::invalid_argument("odd-length hex in test vector");
    return bytes;
}

inline std::string toHex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            text += ' ';
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

// A fresh directory, removed with its content at the end of the test.
class TempDir {
  public:
    TempDir() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "qkemu-test-XXXXXX").string();
        path_ = ::mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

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

}  // namespace emutest

#endif

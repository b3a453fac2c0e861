#ifndef QK_TESTS_FUZZ_TIMEDTRANSPORT_H
#define QK_TESTS_FUZZ_TIMEDTRANSPORT_H

// A transport on a virtual clock, for targets that fuzz when bytes arrive.
// The device side schedules bytes with their arrival times; a read takes its
// whole count if all of it has arrived by the end of its wait, and otherwise
// takes nothing and lets the whole wait pass, as the real transports do.
// Nothing sleeps: a wait only moves the clock.
//
// On USB the device's bytes come in reports of kReportSize bytes: a read
// fetches whole reports and keeps the rest of the last one until
// discardRestOfReport(). Over a serial line they come as pieces of any size.
//
// With QK_FUZZ_LINE_LOG set in the environment every read, write and flush
// is written to stderr, which is how a failing input is read.
//
// Locks, opens and the settings come from ScriptedTransport, so that the
// checks written for it (ProtocolChecks.h) hold for this one too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "support/ScriptedTransport.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {

class TimedTransport : public test::ScriptedTransport {
  public:
    static constexpr size_t kReportSize = 254;
    // A read that fails this often within one exchange means the exchange
    // loops on a wait that never ends: a hang, reported as one.
    static constexpr uint64_t kMaxFailedReadsPerCall = 100000;

    // Bytes the device sent that travel together: over USB one report.
    struct Arrival {
        uint64_t at = 0;
        Bytes bytes;
    };

    TimedTransport(bool usb, int timeoutMs)
        : test::ScriptedTransport(usb, "TIMED"), log_(std::getenv("QK_FUZZ_LINE_LOG") != nullptr) {
        setTimeoutValue(timeoutMs);
    }

    // --- the device side --------------------------------------------------

    // Called with every write, at the time of the write.
    void attach(std::function<void(const Bytes& written)> device) { device_ = std::move(device); }

    // Schedules bytes to arrive at `at`, or once everything sent before them
    // has arrived: the line keeps its order. Returns the arrival time. A USB
    // piece is one whole report.
    uint64_t send(uint64_t at, Bytes bytes) {
        if (bytes.empty()) {
            return std::max(at, lineFreeAt_);
        }
        if (usb()) {
            FUZZ_CHECK(bytes.size() == kReportSize);
        }
        const uint64_t when = std::max(at, lineFreeAt_);
        lineFreeAt_ = when;
        wire_.push_back({when, bytes});
        pending_.push_back({when, std::move(bytes)});
        return when;
    }

    // When the last byte sent so far arrives.
    uint64_t lineFreeAt() const { return lineFreeAt_; }
    // Everything ever sent, in line order, taken or not.
    const std::vector<Arrival>& wire() const { return wire_; }

    // --- the host side ----------------------------------------------------

    // Time passing between two calls.
    void idle(uint64_t ms) { clock_ += ms; }
    // Starts the counts that tell a hang from a long exchange.
    void beginCall() { failedReadsThisCall_ = 0; }

    uint64_t nowMs() override { return clock_; }

    int read(Bytes& data, int timeoutMs) override {
        const uint64_t deadline = clock_ + static_cast<uint64_t>(std::max(timeoutMs, 0));
        const bool taken = usb() ? takeReports(data, deadline) : takeBytes(data, deadline);
        if (log_) {
            std::fprintf(stderr, "  [%llu ms] read %zu, wait %d: %s\n",
                         static_cast<unsigned long long>(taken ? clock_ : deadline), data.size(),
                         timeoutMs, taken ? hexOf(data).c_str() : "nothing");
        }
        if (taken) {
            return util::kOk;
        }
        clock_ = deadline;
        ++failedReadsThisCall_;
        if (failedReadsThisCall_ > kMaxFailedReadsPerCall) {
            std::fprintf(stderr, "an exchange keeps waiting: %llu failed reads, clock at %llu ms\n",
                         static_cast<unsigned long long>(failedReadsThisCall_),
                         static_cast<unsigned long long>(clock_));
            FUZZ_CHECK(failedReadsThisCall_ <= kMaxFailedReadsPerCall);
        }
        return usb() ? util::kPortError : util::kTimeout;
    }

    int write(const Bytes& data) override {
        if (log_) {
            std::fprintf(stderr, "  [%llu ms] write %s\n", static_cast<unsigned long long>(clock_),
                         hexOf(data).c_str());
        }
        writes.push_back(data);
        if (device_) {
            device_(data);
        }
        return util::kOk;
    }

    // Drops what has arrived by now; what is still on its way stays.
    int flush() override {
        if (log_) {
            std::fprintf(stderr, "  [%llu ms] flush\n", static_cast<unsigned long long>(clock_));
        }
        ++flushes;
        report_.clear();
        while (!pending_.empty() && pending_.front().at <= clock_) {
            pending_.pop_front();
        }
        frontTaken_ = 0;
        return util::kOk;
    }

    // Through read() and nowMs(), as every transport does: a line that
    // keeps talking is not quiet, however long the wait.
    void dropUntilQuiet(int quietMs, int limitMs) override {
        protocol::Transport::dropUntilQuiet(quietMs, limitMs);
    }

    void discardRestOfReport() override {
        if (log_ && !report_.empty()) {
            std::fprintf(stderr, "  [%llu ms] rest of report dropped: %s\n",
                         static_cast<unsigned long long>(clock_), hexOf(report_).c_str());
        }
        report_.clear();
    }

  private:
    static std::string hexOf(const Bytes& bytes) {
        std::string out;
        char digits[4];
        for (size_t i = 0; i < bytes.size() && i < 16; ++i) {
            std::snprintf(digits, sizeof digits, "%02X ", bytes[i]);
            out += digits;
        }
        return bytes.size() > 16 ? out + "... (" + std::to_string(bytes.size()) + ")" : out;
    }

    // Serial: the bytes run on across pieces; the read waits for the piece
    // that holds its last byte.
    bool takeBytes(Bytes& data, uint64_t deadline) {
        size_t have = 0;
        size_t pieces = 0;
        uint64_t lastAt = clock_;
        for (; pieces < pending_.size() && have < data.size(); ++pieces) {
            have += pending_[pieces].bytes.size() - (pieces == 0 ? frontTaken_ : 0);
            lastAt = pending_[pieces].at;
        }
        if (have < data.size() || lastAt > deadline) {
            return false;
        }
        for (unsigned char& byte : data) {
            byte = pending_.front().bytes[frontTaken_++];
            if (frontTaken_ == pending_.front().bytes.size()) {
                pending_.pop_front();
                frontTaken_ = 0;
            }
        }
        clock_ = std::max(clock_, lastAt);
        return true;
    }

    // USB: whole reports are fetched until the count is there; what a
    // report holds beyond it waits for the next read.
    bool takeReports(Bytes& data, uint64_t deadline) {
        if (report_.size() < data.size()) {
            const size_t reports = (data.size() - report_.size() + kReportSize - 1) / kReportSize;
            if (pending_.size() < reports || pending_[reports - 1].at > deadline) {
                return false;
            }
            clock_ = std::max(clock_, pending_[reports - 1].at);
            for (size_t i = 0; i < reports; ++i) {
                report_.insert(report_.end(), pending_.front().bytes.begin(),
                               pending_.front().bytes.end());
                pending_.pop_front();
            }
        }
        std::copy(report_.begin(), report_.begin() + static_cast<std::ptrdiff_t>(data.size()),
                  data.begin());
        report_.erase(report_.begin(), report_.begin() + static_cast<std::ptrdiff_t>(data.size()));
        return true;
    }

    const bool log_;  // QK_FUZZ_LINE_LOG set: every read, write and flush on stderr
    std::function<void(const Bytes&)> device_;
    uint64_t clock_ = 0;
    uint64_t lineFreeAt_ = 0;
    std::deque<Arrival> pending_;
    size_t frontTaken_ = 0;  // bytes already read from the first pending serial piece
    Bytes report_;           // USB: the rest of the reports fetched
    std::vector<Arrival> wire_;
    uint64_t failedReadsThisCall_ = 0;
};

}  // namespace test
}  // namespace qk

#endif

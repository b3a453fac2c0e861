// What the checks that keep a late reply from passing for the next call's
// answer cost. Each protocol runs over an in-memory device that answers at
// once, so the time is the protocol's own work. Baseline, in the same run:
// the bare exchange (flush, write, read the header and the rest, parse,
// compare the sequence byte) written out with the same frame codecs, as the
// protocols did it before the checks. Printed: the good path's time against
// that baseline (the goal is at most 1.10), and what the one exchange after
// a lost reply costs against the good path (RP: the lost one passed over by
// its number; DP: its time waited out on the device's clock, then the
// version read that proves the line).
//
// The same good path and bare exchange are then timed over the emulator's
// pseudo-terminal through the real serial code, where a round trip costs
// what it costs a host program.
//
// Run: build/bench/exchange_integrity_bench [exchanges per measure, default 200000]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include <qkemu/Emulator.h>
#include <qkreader/Command.h>

#include "protocol/FrameTrace.h"
#include "protocol/ProtocolQKDP.h"
#include "protocol/ProtocolQKRP.h"
#include "protocol/Transport.h"
#include "protocol/TransportSession.h"
#include "protocol/dp/DpCommands.h"
#include "protocol/dp/DpFrame.h"
#include "protocol/rp/RpCommands.h"
#include "protocol/rp/RpFrame.h"
#include "transport/ComReader.h"
#include "util/ErrorCodes.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;
namespace rp = qk::protocol::rp;
namespace dp = qk::protocol::dp;
// The command tables.
namespace rpcmd = qk::protocol::rp;
namespace dpcmd = qk::protocol::dp;
using qk::reader::command::Command;

const Bytes kReplyData = {'Q', 'K', 'R', 'P', '-', 'E', 'M', 'U', ' ', 'V', '1', '.', '0', '0'};

const Bytes kVersion = {'D', 'P', '-', 'E', 'M', 'U', ' ', 'V', '1', '.', '0', '0'};

// A device on a serial line that answers every request at once: RP replies
// echo the sequence byte; DP replies carry kVersion to the version read and
// kReplyData to anything else. `failNext` makes the next reply go missing,
// as a reply that never comes does. Time passes only while a read waits in
// vain.
class InstantDevice : public qk::protocol::Transport {
  public:
    explicit InstantDevice(bool rpDevice) : Transport("BENCH", ""), rp_(rpDevice) {}

    int lock() override { return qk::util::kOk; }
    int unlock() override { return qk::util::kOk; }
    int open() override { return qk::util::kOk; }
    int close() override { return qk::util::kOk; }
    int isOpen() override { return 1; }
    qk::protocol::TransportTraits traits() const override { return {false, qk::util::kTimeout}; }
    int setTimeout(int ms) override {
        timeout_ = ms;
        return qk::util::kOk;
    }
    int flush() override {
        input_.clear();
        return 1;
    }
    int write(const Bytes& frame) override {
        if (failNext) {
            failNext = false;
            return qk::util::kOk;
        }
        if (rp_) {
            rp::buildRequest(0x0000, frame.at(5), kReplyData.data(), kReplyData.size(), reply_);
        } else {
            // A serial DP reply has the request's layout, status 0 in the
            // place of the code.
            const Bytes& data =
                frame.at(1) == qk::protocol::dp::kCmdHardwareVersion ? kVersion : kReplyData;
            dp::buildRequest(0x00, data.data(), data.size(), 0x00, reply_);
        }
        input_.insert(input_.end(), reply_.begin(), reply_.end());
        return qk::util::kOk;
    }
    int read(Bytes& data, int timeoutMs) override {
        if (input_.size() < data.size()) {
            // A wait in vain takes its time, on the device's own clock, so
            // that what a lost reply costs is the protocol's work alone.
            clockMs_ += static_cast<uint64_t>(std::max(timeoutMs, 0));
            return qk::util::kTimeout;
        }
        std::copy_n(input_.begin(), data.size(), data.begin());
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(data.size()));
        return qk::util::kOk;
    }

    uint64_t nowMs() override { return clockMs_; }

    bool failNext = false;

  private:
    bool rp_;
    uint64_t clockMs_ = 0;
    std::deque<unsigned char> input_;
    Bytes reply_;
};

// The RP exchange as it was before the checks, step for step: one frame out,
// one frame in, the sequence byte compared once.
int bareRpExchange(Command& cmd, qk::protocol::Transport& line, unsigned char& sequence) {
    using qk::protocol::traceFrame;
    if (rp::requestBodySize(cmd.getData().size()) > rp::kMaxBodySize) {
        return qk::util::kBadLength;
    }
    Bytes request;
    rp::buildRequest(cmd.getCmd(), sequence, cmd.getData().data(), cmd.getData().size(), request);
    const qk::protocol::TransportSession session(line);
    line.flush();
    traceFrame(true, qk::protocol::kGenerationRp, cmd.getCmd(), request);
    if (line.write(request) < 0) {
        return qk::util::kPortError;
    }
    Bytes frame(rp::kHeaderSize);
    if (line.read(frame, line.timeout()) < 0 || frame[0] != rp::kStartByte) {
        return qk::util::kBadFrame;
    }
    Bytes rest(rp::replyBodySize(frame.data()) + rp::kTrailerSize);
    if (line.read(rest, line.timeout()) < 0) {
        return qk::util::kTimeout;
    }
    frame.insert(frame.end(), rest.begin(), rest.end());
    traceFrame(false, qk::protocol::kGenerationRp, cmd.getCmd(), frame);
    rp::Reply reply;
    if (rp::parseReply(frame.data(), frame.size(), reply) != qk::util::kOk ||
        reply.sequence != sequence) {
        return qk::util::kBadFrame;
    }
    ++sequence;
    cmd.setResult(Bytes(reply.data, reply.data + reply.size));
    return reply.status == 0 ? qk::util::kOk : qk::util::kReaderUnknownError;
}

// The DP exchange as it was before the checks, on a serial line.
int bareDpExchange(Command& cmd, qk::protocol::Transport& line) {
    using qk::protocol::traceFrame;
    if (cmd.getData().size() > dp::kMaxDataSize) {
        return qk::util::kBadLength;
    }
    Bytes request;
    dp::buildRequest(static_cast<unsigned char>(cmd.getCmd()), cmd.getData().data(),
                     cmd.getData().size(), 0x00, request);
    const qk::protocol::TransportSession session(line);
    line.flush();
    const bool units = line.traits().reports;
    traceFrame(true, qk::protocol::kGenerationDp, cmd.getCmd(), request);
    if (units || line.write(request) < 0) {
        return qk::util::kPortError;
    }
    Bytes frame(dp::kHeaderSize);
    if (line.read(frame, line.timeout()) < 0 || frame[0] != dp::kSerialReplyStart) {
        return qk::util::kBadFrame;
    }
    Bytes rest(dp::replyFrameSize(frame.data()) - frame.size());
    if (line.read(rest, line.timeout()) < 0) {
        return qk::util::kTimeout;
    }
    frame.insert(frame.end(), rest.begin(), rest.end());
    traceFrame(false, qk::protocol::kGenerationDp, cmd.getCmd(), frame);
    dp::Reply reply;
    if (dp::parseReply(frame.data(), frame.size(), dp::kSerialReplyStart, reply) != qk::util::kOk) {
        return qk::util::kBadFrame;
    }
    cmd.setResult(Bytes(reply.data, reply.data + reply.size));
    return reply.status == 0 ? qk::util::kOk : -static_cast<int>(reply.status);
}

void mustSucceed(int rc) {
    if (rc < 0) {
        std::fprintf(stderr, "an exchange failed: %d\n", rc);
        std::exit(1);
    }
}

// Calls per timed batch: the clock's own cost and resolution drop out.
constexpr int kBatch = 256;

// Nanoseconds per call of `a` and of `b`, their batches taken by turns so
// that a machine whose load drifts weighs on both alike: the medians.
void alternatingNs(int count, int batch, const std::function<int()>& a,
                   const std::function<int()>& b, double& aNs, double& bNs) {
    std::vector<double> as;
    std::vector<double> bs;
    for (int done = 0; done < count; done += batch) {
        for (const bool first : {true, false}) {
            const std::function<int()>& call = first ? a : b;
            const Clock::time_point start = Clock::now();
            for (int i = 0; i < batch; ++i) {
                mustSucceed(call());
            }
            (first ? as : bs)
                .push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
                           batch);
        }
    }
    for (std::vector<double>* v : {&as, &bs}) {
        std::nth_element(v->begin(), v->begin() + static_cast<std::ptrdiff_t>(v->size() / 2),
                         v->end());
    }
    aNs = as[as.size() / 2];
    bNs = bs[bs.size() / 2];
}

// Median nanoseconds of one call of `timed` with `before` run, untimed,
// ahead of each (one call at a time, so coarser than batches).
double singleNs(int count, const std::function<int()>& timed, const std::function<void()>& before) {
    std::vector<double> ns;
    ns.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        before();
        const Clock::time_point start = Clock::now();
        mustSucceed(timed());
        ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    std::nth_element(ns.begin(), ns.begin() + static_cast<std::ptrdiff_t>(ns.size() / 2), ns.end());
    return ns[ns.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1000, std::atoi(argv[1])) : 200000;
    const Bytes versionRequest = {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12};

    // RP: the good path, the bare exchange, and the exchange after a failure.
    InstantDevice rpLine(true);
    qk::protocol::ProtocolQKRP rpProtocol;
    unsigned char bareSequence = 0x01;
    const auto rpCall = [&] {
        Command cmd(rpcmd::kCmdHardwareVersion);
        return rpProtocol.execute(cmd, rpLine);
    };
    const auto rpLose = [&] {
        rpLine.failNext = true;
        Command lost(rpcmd::kCmdHardwareVersion);
        rpProtocol.execute(lost, rpLine);
    };
    double rpGood = 0;
    double rpBare = 0;
    alternatingNs(
        count, kBatch, rpCall,
        [&] {
            Command cmd(rpcmd::kCmdHardwareVersion);
            return bareRpExchange(cmd, rpLine, bareSequence);
        },
        rpGood, rpBare);
    const double rpAlone = singleNs(count / 10, rpCall, [] {});
    const double rpAfter = singleNs(count / 10, rpCall, rpLose);

    // DP on a serial line: the same three, the version read being the
    // known answer after a failure.
    InstantDevice dpLine(false);
    qk::protocol::ProtocolQKDP dpProtocol;
    Command learn(qk::protocol::dp::kCmdHardwareVersion, versionRequest);
    if (dpProtocol.execute(learn, dpLine) != qk::util::kOk) {
        std::fprintf(stderr, "the DP version read failed\n");
        return 1;
    }
    const auto dpCall = [&] {
        Command cmd(dpcmd::kCmdMemRead, Bytes{0x79, 0x00, 0x00, 0x00, 0x20, 0x00, 0x0D});
        return dpProtocol.execute(cmd, dpLine);
    };
    const auto dpLose = [&] {
        dpLine.failNext = true;
        Command lost(dpcmd::kCmdMemRead, Bytes{0x79, 0x00, 0x00, 0x00, 0x20, 0x00, 0x0D});
        dpProtocol.execute(lost, dpLine);
    };
    double dpGood = 0;
    double dpBare = 0;
    alternatingNs(
        count, kBatch, dpCall,
        [&] {
            Command cmd(dpcmd::kCmdMemRead, Bytes{0x79, 0x00, 0x00, 0x00, 0x20, 0x00, 0x0D});
            return bareDpExchange(cmd, dpLine);
        },
        dpGood, dpBare);
    const double dpAlone = singleNs(count / 10, dpCall, [] {});
    const double dpAfter = singleNs(count / 10, dpCall, dpLose);

    std::printf(
        "exchange over an instant device, ns per exchange (median of batches, taken by turns)\n");
    std::printf("  RP good path %8.0f   bare exchange %8.0f   ratio %.2f\n", rpGood, rpBare,
                rpGood / rpBare);
    std::printf("  DP good path %8.0f   bare exchange %8.0f   ratio %.2f\n", dpGood, dpBare,
                dpGood / dpBare);
    std::printf("the exchange after a failed one against a good one, each timed alone\n");
    std::printf("  RP %8.0f against %8.0f   x%.2f (the lost one passed over by number)\n", rpAfter,
                rpAlone, rpAfter / rpAlone);
    std::printf("  DP %8.0f against %8.0f   x%.2f (its time waited out, one version read first)\n",
                dpAfter, dpAlone, dpAfter / dpAlone);

    // Over the emulator's pseudo-terminal, both generations.
    char dir[] = "/tmp/qk-bench-XXXXXX";
    if (::mkdtemp(dir) == nullptr) {
        return 1;
    }
    constexpr int kPtyBatch = 16;
    const int ptyCount = std::max(kPtyBatch * 50, count / 20);
    std::printf("over the emulator's pseudo-terminal, us per exchange (median of batches)\n");
    for (const qkemu::Generation generation : {qkemu::Generation::kRP, qkemu::Generation::kDP}) {
        const bool isRp = generation == qkemu::Generation::kRP;
        qkemu::Emulator emulator(generation);
        qkemu::loadDemoCards(emulator.state());
        if (!emulator.servePty(dir, 1)) {
            std::fprintf(stderr, "the emulator's pseudo-terminal did not start\n");
            return 1;
        }
        qk::transport::ComReader line(emulator.ptyDevice(), "115200");
        if (line.open() != qk::util::kOk) {
            std::fprintf(stderr, "the pseudo-terminal did not open\n");
            return 1;
        }
        line.setTimeout(5500);
        qk::protocol::ProtocolQKRP rpOnLine;
        qk::protocol::ProtocolQKDP dpOnLine;
        unsigned char lineSequence = 0x01;
        const Bytes serialRequest = {0x80, 0x00, 0x00, 0x01, 0x90, 0x00, 0x10};
        // RP: the device-parameter query; DP: the serial-number read.
        const auto good = [&] {
            Command cmd = isRp ? Command(rpcmd::kCmdDeviceParameters)
                               : Command(dpcmd::kCmdReadSerial, serialRequest);
            return isRp ? rpOnLine.execute(cmd, line) : dpOnLine.execute(cmd, line);
        };
        const auto bare = [&] {
            Command cmd = isRp ? Command(rpcmd::kCmdDeviceParameters)
                               : Command(dpcmd::kCmdReadSerial, serialRequest);
            return isRp ? bareRpExchange(cmd, line, lineSequence) : bareDpExchange(cmd, line);
        };
        double goodNs = 0;
        double bareNs = 0;
        alternatingNs(ptyCount, kPtyBatch, good, bare, goodNs, bareNs);
        const double goodUs = goodNs / 1000;
        const double bareUs = bareNs / 1000;
        std::printf("  %s good path %8.1f   bare exchange %8.1f   ratio %.2f\n", isRp ? "RP" : "DP",
                    goodUs, bareUs, goodUs / bareUs);
        line.close();
        emulator.detach();
    }
    ::rmdir(dir);
    return 0;
}

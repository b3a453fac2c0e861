// Cost of building and checking RP and DP frames with the pure codecs, for a
// short command and one near the devices' largest frame. Buffers are
// reserved once outside the loop, as the protocols reuse them per exchange.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "protocol/dp/DpFrame.h"
#include "protocol/rp/RpCommands.h"
#include "protocol/rp/RpFrame.h"

namespace {

using Bytes = std::vector<unsigned char>;
namespace rp = qk::protocol::rp;
namespace dp = qk::protocol::dp;
namespace rpcmd = qk::protocol::rp;

// An APDU to the user card.
constexpr unsigned int kApdu = rpcmd::cardCommand(rpcmd::kClassFirstSlot, rpcmd::kInsApdu);

// A repeatable pattern, taken modulo 256: 7, 38, 69 and so on, with index 9 giving 286, stored as
// 30. As 31 is odd, no value repeats within 256 bytes.
Bytes payload(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) {
        b[i] = static_cast<unsigned char>(i * 31 + 7);
    }
    return b;
}

// A reply frame as the device would send it, built with the request codec
// (same layout: the status takes the place of the code).
Bytes rpReplyFrame(const Bytes& data) {
    Bytes frame;
    rp::buildRequest(0x0000, 0x5A, data.data(), data.size(), frame);
    return frame;
}

void BM_RpBuildRequest(benchmark::State& state) {
    const Bytes data = payload(static_cast<size_t>(state.range(0)));
    Bytes frame;
    frame.reserve(data.size() + rp::kFrameOverhead);
    for (auto _ : state) {
        rp::buildRequest(kApdu, 0x5A, data.data(), data.size(), frame);
        benchmark::DoNotOptimize(frame.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_RpParseReply(benchmark::State& state) {
    // The frame is built once up front, so the loop times parsing alone.
    const Bytes frame = rpReplyFrame(payload(static_cast<size_t>(state.range(0))));
    for (auto _ : state) {
        rp::Reply reply;
        // Both the result and the parsed data pointer are consumed, which keeps the compiler from
        // discarding the parse.
        benchmark::DoNotOptimize(rp::parseReply(frame.data(), frame.size(), reply));
        benchmark::DoNotOptimize(reply.data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_RpEnvelopePlaintext(benchmark::State& state) {
    const Bytes data = payload(static_cast<size_t>(state.range(0)));
    Bytes plain;
    plain.reserve(rp::envelopePlaintextSize(rp::requestBodySize(data.size())));
    for (auto _ : state) {
        rp::buildEnvelopePlaintext(kApdu, 0x5A, data.data(), data.size(), plain);
        benchmark::DoNotOptimize(plain.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_DpBuildRequestUsbPackets(benchmark::State& state) {
    const Bytes data = payload(static_cast<size_t>(state.range(0)));
    Bytes frame;
    frame.reserve(data.size() + dp::kFrameOverhead);
    Bytes packet;
    packet.reserve(dp::kUsbUnitSize);
    for (auto _ : state) {
        dp::buildRequest(0x30, data.data(), data.size(), 0x00, frame);
        // The count comes from the whole frame, not the payload, because the overhead also takes
        // up packet space.
        const size_t packets = dp::usbPacketCount(frame.size());
        for (size_t i = 0; i < packets; ++i) {
            // One packet buffer is reused for every index, so each packet must be consumed before
            // the next is built.
            dp::buildUsbPacket(frame, i, packet);
            benchmark::DoNotOptimize(packet.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_DpAssembleAndParseUsbReply(benchmark::State& state) {
    // The reply as 254-byte units, the first carrying the frame start.
    Bytes frame;
    const Bytes data = payload(static_cast<size_t>(state.range(0)));
    dp::buildRequest(0x00, data.data(), data.size(), 0x00, frame);
    frame[0] = dp::kUsbReplyStart;
    // Replacing the start byte changes an XOR over the frame by old ^ new, so applying that same
    // difference to the last byte keeps the check valid without recomputing it.
    frame.back() ^= dp::kRequestStart ^ dp::kUsbReplyStart;
    std::vector<Bytes> units;
    for (size_t i = 0; i < dp::usbPacketCount(frame.size()); ++i) {
        units.emplace_back();
        dp::buildUsbPacket(frame, i, units.back());
    }
    // The full frame length is read from the start of the first unit, as a receiver would have to
    // do before it knows how many bytes to collect.
    const size_t total = dp::replyFrameSize(units[0].data());
    Bytes reply;
    reply.reserve(total);
    for (auto _ : state) {
        // A frame that ends inside the first unit is cut at total; a longer one takes the whole
        // unit. The assignment also discards the previous iteration's reply.
        reply.assign(units[0].begin(),
                     units[0].begin() + static_cast<long>(std::min(total, units[0].size())));
        // Starts at 1, as unit 0 is already in the reply, and must go in order because each unit
        // is appended.
        for (size_t i = 1; i < units.size(); ++i) {
            dp::appendUsbUnit(units[i], total, reply);
        }
        dp::Reply parsed;
        benchmark::DoNotOptimize(
            dp::parseReply(reply.data(), reply.size(), dp::kUsbReplyStart, parsed));
        benchmark::DoNotOptimize(parsed.data);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The arguments are payload sizes. In 254-byte units the 1000-byte case needs at least four, so it
// covers the multi-unit path.
BENCHMARK(BM_RpBuildRequest)->Arg(16)->Arg(1000);
BENCHMARK(BM_RpParseReply)->Arg(16)->Arg(1000);
BENCHMARK(BM_RpEnvelopePlaintext)->Arg(16)->Arg(1000);
BENCHMARK(BM_DpBuildRequestUsbPackets)->Arg(16)->Arg(1000);
BENCHMARK(BM_DpAssembleAndParseUsbReply)->Arg(16)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();

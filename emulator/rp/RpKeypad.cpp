// RP PIN pad: key downloads, the active key, the blocking PIN entry and the
// polled one. The cardholder is ReaderState::keys, replayed with its timing.

#include "EmuCrypto.h"
#include "RpCommands.h"

namespace qkemu {
namespace {

constexpr size_t kKeySlots = 16;
constexpr int kNoLengthLimit = 12;     // what the pad takes when no length is given
constexpr uint8_t kModeRawPin = 0x80;  // mode bit: PIN block encrypted under the active key
constexpr uint8_t kFormatRaw = 0x80;   // format flag of the PIN reply
constexpr uint8_t kPinPad = 0xFF;      // fills the PIN block to whole cipher blocks

bool validKeyLength(size_t length) {
    return length == 8 || length == 16 || length == 24;
}

// PIN command bytes: length, time-out in seconds, mode.
PinRules rulesOf(const Bytes& data) {
    PinRules rules;
    rules.maxDigits = data[0] > 0 ? data[0] : kNoLengthLimit;
    rules.finishAtMax = data[0] > 0;
    rules.timeoutMs = data[1] * 1000;
    return rules;
}

// The PIN reply: count with the format flag, then the PIN data.
RpReply pinReply(const RpContext& ctx, const std::string& digits, uint8_t mode) {
    if ((mode & kModeRawPin) == 0) {
        Bytes reply{static_cast<uint8_t>(digits.size() & 0x7F)};
        reply.insert(reply.end(), digits.begin(), digits.end());
        return rpOk(std::move(reply));
    }
    if (!ctx.runtime.activeKey) {
        return rpFail(rpstatus::kKeyMissing);
    }
    Bytes block(digits.begin(), digits.end());
    while (block.empty() || block.size() % 8 != 0) {
        block.push_back(kPinPad);
    }
    const std::optional<Bytes> cipher =
        ecbCipher(*ctx.runtime.activeKey, block, CipherDirection::kEncrypt);
    if (!cipher) {
        return rpFail(rpstatus::kKeyMissing);
    }
    Bytes reply{static_cast<uint8_t>(kFormatRaw | (cipher->size() & 0x7F))};
    reply.insert(reply.end(), cipher->begin(), cipher->end());
    return rpOk(std::move(reply));
}

// A finished (or abandoned) entry as the host sees it.
RpReply outcomeReply(const RpContext& ctx, const PinProgress& progress, uint8_t mode) {
    switch (progress.outcome) {
        case PinOutcome::kEntered:
            return pinReply(ctx, progress.digits, mode);
        case PinOutcome::kEmpty:
            return pinReply(ctx, std::string(), mode);
        case PinOutcome::kCancelled:
            return rpFail(rpstatus::kPinCancelled);
        case PinOutcome::kTimedOut:
            return rpFail(rpstatus::kPinTimedOut);
        case PinOutcome::kCollecting:
            break;
    }
    return rpFail(rpstatus::kPinIncomplete, {static_cast<uint8_t>(progress.digits.size() & 0x7F)});
}

}  // namespace

RpReply rpGetInputPass(RpContext& ctx, const Bytes& data) {
    if (data.size() != 3) {
        return rpFail(rpstatus::kBadParameter);
    }
    const uint8_t mode = data[2];
    if ((mode & kModeRawPin) != 0 && !ctx.runtime.activeKey) {
        return rpFail(rpstatus::kKeyMissing);
    }
    ctx.runtime.pinEntry.reset();  // a blocking entry replaces a polled one
    const std::vector<KeyPress> keys = takeEntryKeys(ctx.state);
    const PinProgress progress = waitForPin(keys, rulesOf(data), ctx.state, ctx.lock);
    return outcomeReply(ctx, progress, mode);
}

RpReply rpEnterPassGet(RpContext& ctx, const Bytes& data) {
    if (data.size() != 3) {
        return rpFail(rpstatus::kBadParameter);
    }
    const uint8_t mode = data[2];
    if ((mode & kModeRawPin) != 0 && !ctx.runtime.activeKey) {
        return rpFail(rpstatus::kKeyMissing);
    }
    PolledPinEntry entry;
    entry.keys = takeEntryKeys(ctx.state);
    entry.rules = rulesOf(data);
    entry.mode = mode;
    entry.start = std::chrono::steady_clock::now();
    ctx.runtime.pinEntry = std::move(entry);
    return rpOk();
}

RpReply rpPassGet(RpContext& ctx, const Bytes&) {
    if (!ctx.runtime.pinEntry) {
        return rpFail(rpstatus::kNotInPinEntry);
    }
    const PolledPinEntry& entry = *ctx.runtime.pinEntry;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - entry.start);
    const PinProgress progress =
        replayKeys(entry.keys, entry.rules, static_cast<int>(elapsed.count()));
    RpReply reply = outcomeReply(ctx, progress, entry.mode);
    if (progress.outcome != PinOutcome::kCollecting) {
        ctx.runtime.pinEntry.reset();  // finished, cancelled or timed out: back to idle
    }
    return reply;
}

RpReply rpQuitPassGet(RpContext& ctx, const Bytes&) {
    ctx.runtime.pinEntry.reset();
    return rpOk();
}

RpReply rpActiveKey(RpContext& ctx, const Bytes& data) {
    // master key number, work key number
    if (data.size() != 2 || data[0] >= kKeySlots || data[1] >= kKeySlots) {
        return rpFail(rpstatus::kBadParameter);
    }
    const Bytes& key = ctx.state.workKeys[data[0]][data[1]];
    if (key.empty()) {
        return rpFail(rpstatus::kKeyMissing);
    }
    ctx.runtime.activeKey = key;
    return rpOk();
}

RpReply rpDownloadMasterKey(RpContext& ctx, const Bytes& data) {
    // key number, key length L, L key bytes
    if (data.size() < 2 || data[0] >= kKeySlots || !validKeyLength(data[1]) ||
        data.size() != 2u + data[1]) {
        return rpFail(rpstatus::kBadParameter);
    }
    ctx.state.masterKeys[data[0]] = Bytes(data.begin() + 2, data.end());
    return rpOk();
}

RpReply rpDownloadWorkKey(RpContext& ctx, const Bytes& data) {
    // master key number, work key number, key length L, L key bytes
    if (data.size() < 3 || data[0] >= kKeySlots || data[1] >= kKeySlots ||
        !validKeyLength(data[2]) || data.size() != 3u + data[2]) {
        return rpFail(rpstatus::kBadParameter);
    }
    // A work key belongs to a master key; without one there is nothing to
    // hang it on.
    if (ctx.state.masterKeys[data[0]].empty()) {
        return rpFail(rpstatus::kKeyMissing);
    }
    ctx.state.workKeys[data[0]][data[1]] = Bytes(data.begin() + 3, data.end());
    return rpOk();
}

}  // namespace qkemu

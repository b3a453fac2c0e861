// DP keypad: the option settings, the plain keypad read 0xCC (with the PIN
// DES-encrypted under the option-0x03 key when option 0x04 asks for it), and
// the two reader-prompted entries 0x40 and 0xB4.

#include <optional>
#include <string>

#include "../rp/EmuCrypto.h"
#include "../rp/PinPad.h"
#include "DpCommands.h"

namespace qkemu {
namespace {

constexpr uint8_t kOptionEntry = 0x01;    // maximum length, time-out in seconds
constexpr uint8_t kOptionKey = 0x03;      // 8 key bytes and one more
constexpr uint8_t kOptionEncrypt = 0x04;  // 0xFF on, 0x00 off
constexpr uint8_t kEncryptOn = 0xFF;
constexpr size_t kDesKey = 8;

constexpr int kDefaultMaxDigits = 6;  // before option 0x01 was ever sent
constexpr int kDefaultTimeoutS = 30;
constexpr int kPromptMaxDigits = 12;  // the reader's own prompt takes up to this many
constexpr int kSixDigits = 6;

constexpr uint8_t kPlainFlag = 0x00;  // first byte of a 0xCC reply
constexpr uint8_t kCipherFlag = 0xFF;
constexpr uint8_t kPinPadByte = 0x00;  // fills the PIN to whole DES blocks
constexpr uint8_t kPinEnd = 0x0D;      // ends the PIN of a 0x40 reply

constexpr size_t kPromptData = 8;    // 80 00 00 00 00, mode, time-out, 00
constexpr size_t kSixDigitData = 7;  // 80 00 00 00 00, mode, time-out

PinProgress collect(DpContext& ctx, const PinRules& rules) {
    return waitForPin(takeEntryKeys(ctx.state), rules, ctx.state, ctx.lock);
}

// How a command reports an entry that ended without a PIN: the keypad read
// and the six-digit entry with the keypad's statuses, the reader's prompt
// with its own.
struct EntryFailures {
    uint8_t cancelled;
    uint8_t timedOut;
    uint8_t empty;
};
constexpr EntryFailures kKeypadFailures{dpstatus::kKeypadCancelled, dpstatus::kKeypadTimedOut,
                                        dpstatus::kKeypadEmpty};
constexpr EntryFailures kPromptFailures{dpstatus::kPromptCancelled, dpstatus::kPromptTimedOut,
                                        dpstatus::kPromptEmpty};

// The failure reply, or nothing when the PIN was entered.
std::optional<DpReply> entryFailure(const PinProgress& progress, const EntryFailures& failures) {
    switch (progress.outcome) {
        case PinOutcome::kCancelled:
            return dpFail(failures.cancelled);
        case PinOutcome::kTimedOut:
        case PinOutcome::kCollecting:
            return dpFail(failures.timedOut);
        case PinOutcome::kEmpty:
            return dpFail(failures.empty);
        case PinOutcome::kEntered:
            break;
    }
    return std::nullopt;
}

std::string hex(uint8_t byte) {
    static const char* digits = "0123456789ABCDEF";
    return std::string("0x") + digits[byte >> 4] + digits[byte & 0x0F];
}

}  // namespace

DpReply dpOption(DpContext& ctx, uint8_t code, const Bytes& data) {
    if (!dpAddressed(data, kTargetOptions)) {
        return dpFail(dpstatus::kBadParameter);
    }
    const Bytes option(data.begin() + kDpPrefix, data.end());
    const bool sized = (code == kOptionEntry && option.size() == 2) ||
                       (code == kOptionKey && option.size() >= kDesKey) ||
                       (code == kOptionEncrypt && option.size() == 1);
    if (!sized) {
        return dpFail(dpstatus::kBadLength);
    }
    ctx.state.dpOptions[code] = option;
    return dpOk();
}

DpReply dpKeypadRead(DpContext& ctx, const Bytes& data) {
    if (!dpAddressed(data, kTargetReader)) {
        return dpFail(dpstatus::kBadParameter);
    }
    const Bytes& entry = ctx.state.dpOptions[kOptionEntry];
    PinRules rules;
    rules.maxDigits = entry.size() == 2 ? entry[0] : kDefaultMaxDigits;
    rules.timeoutMs = (entry.size() == 2 ? entry[1] : kDefaultTimeoutS) * 1000;
    rules.finishAtMax = rules.maxDigits > 0;
    if (rules.maxDigits == 0) {
        rules.maxDigits = kPromptMaxDigits;
    }
    const Bytes& encrypt = ctx.state.dpOptions[kOptionEncrypt];
    const bool encrypted = encrypt.size() == 1 && encrypt[0] == kEncryptOn;
    const Bytes& keyOption = ctx.state.dpOptions[kOptionKey];
    if (encrypted && keyOption.size() < kDesKey) {
        return dpFail(dpstatus::kBadParameter);  // encryption asked for, no key given
    }

    const PinProgress progress = collect(ctx, rules);
    if (const std::optional<DpReply> failed = entryFailure(progress, kKeypadFailures)) {
        return *failed;
    }
    // flag, digit count, then the digits (or their DES ciphertext)
    Bytes reply{encrypted ? kCipherFlag : kPlainFlag, static_cast<uint8_t>(progress.digits.size())};
    Bytes pin(progress.digits.begin(), progress.digits.end());
    if (encrypted) {
        while (pin.size() % 8 != 0) {
            pin.push_back(kPinPadByte);
        }
        const Bytes key(keyOption.begin(), keyOption.begin() + kDesKey);
        const std::optional<Bytes> cipher = ecbCipher(key, pin, CipherDirection::kEncrypt);
        if (!cipher) {
            return dpFail(dpstatus::kBadParameter);
        }
        pin = *cipher;
    }
    reply.insert(reply.end(), pin.begin(), pin.end());
    return dpOk(std::move(reply));
}

DpReply dpPinEntry(DpContext& ctx, const Bytes& data) {
    // 80 00 00 00 00, prompt mode, time-out in seconds, 00
    if (!dpAddressed(data, kTargetReader)) {
        return dpFail(dpstatus::kBadParameter);
    }
    if (ctx.state.dpPinByB4) {
        return dpFail(dpstatus::kNotSupported);  // this model only knows the 0xB4 form
    }
    if (data.size() != kPromptData) {
        return dpFail(dpstatus::kBadLength);
    }
    ctx.state.lcdLog.push_back("pin prompt " + hex(data[5]));
    PinRules rules;
    rules.maxDigits = kPromptMaxDigits;
    rules.timeoutMs = data[6] * 1000;
    const PinProgress progress = collect(ctx, rules);
    if (const std::optional<DpReply> failed = entryFailure(progress, kPromptFailures)) {
        return *failed;
    }
    Bytes reply(progress.digits.begin(), progress.digits.end());
    reply.push_back(kPinEnd);
    return dpOk(std::move(reply));
}

DpReply dpSixDigitPin(DpContext& ctx, const Bytes& data) {
    // 80 00 00 00 00, prompt mode, time-out in seconds
    if (data.size() != kSixDigitData) {
        return dpFail(dpstatus::kBadLength);
    }
    ctx.state.lcdLog.push_back("pin prompt " + hex(data[5]));
    PinRules rules;
    rules.maxDigits = kSixDigits;
    rules.finishAtMax = true;
    rules.timeoutMs = data[6] * 1000;
    const PinProgress progress = collect(ctx, rules);
    if (const std::optional<DpReply> failed = entryFailure(progress, kKeypadFailures)) {
        return *failed;
    }
    return dpOk(Bytes(progress.digits.begin(), progress.digits.end()));
}

}  // namespace qkemu

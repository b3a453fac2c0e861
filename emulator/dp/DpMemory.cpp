// DP memory cards: SLE4442 (target 0x79), SLE4428 (target 0x77, its code and
// counter at addresses 1021-1023 as on the card) and 24Cxx (targets 0x60 to
// 0x66 by card type). The card models decide; the reader frames the verdict.

#include <algorithm>

#include "DpCommands.h"

namespace qkemu {
namespace {

using MemStatus = Sle4442::Status;

constexpr uint8_t kTarget24cFirst = 0x60;
constexpr uint8_t kTarget24cLast = 0x66;
constexpr size_t kReadData = 7;  // target, 00 00, address (2), length (2)

// The largest memory each 24Cxx target addresses: 24C01 up to 24C32, then
// 0x66 for the 24C64 and the larger cards with two address bytes.
constexpr int kTargetCapacity[] = {128, 256, 512, 1024, 2048, 4096, 65536};

// Address, password and lock verdicts have one status byte whatever the command. The others take
// the byte the caller passes as `refused`: kNotVerified becomes 0x8E for a write and 0x8F for a
// read. A value outside the enumerators also ends as `refused`.
uint8_t memStatus(MemStatus status, uint8_t refused) {
    switch (status) {
        case MemStatus::kOk:
            return dpstatus::kOk;
        case MemStatus::kBadAddress:
            return dpstatus::kMemAddress;
        case MemStatus::kBadPassword:
            return dpstatus::kMemBadPassword;
        case MemStatus::kLocked:
            return dpstatus::kMemLocked;
        case MemStatus::kNotVerified:
        case MemStatus::kProtected:
        case MemStatus::kMismatch:
            return refused;
    }
    return refused;
}

// Success takes this path too: kOk goes through dpFail as status 0x00, so a command without reply
// data needs no branch of its own.
DpReply verdict(MemStatus status, uint8_t refused) {
    return dpFail(memStatus(status, refused));
}

// Needs at least kDpPrefix bytes, since a shorter buffer would put the start iterator past the
// end. Exactly kDpPrefix bytes give an empty payload.
Bytes payloadOf(const Bytes& data) {
    return Bytes(data.begin() + kDpPrefix, data.end());
}

// Runs `op` on the card the target names, or answers "no card" / "bad target".
template <typename Op4442, typename Op4428>
DpReply onCard(DpContext& ctx, const Bytes& data, Op4442 op4442, Op4428 op4428) {
    // Checked before data[0] is read, which covers empty data, and before either operation runs,
    // so the operations can call payloadOf without a length check of their own.
    if (data.size() < kDpPrefix) {
        return dpFail(dpstatus::kBadLength);
    }
    if (data[0] == kTargetSle4442) {
        return ctx.state.sle4442 ? op4442(*ctx.state.sle4442) : dpFail(dpstatus::kNoCard);
    }
    if (data[0] == kTargetSle4428) {
        return ctx.state.sle4428 ? op4428(*ctx.state.sle4428) : dpFail(dpstatus::kNoCard);
    }
    return dpFail(dpstatus::kBadParameter);
}

template <typename Card>
DpReply readCard(const Card& card, int address, int length) {
    Bytes out;
    const MemStatus status = card.read(address, length, out);
    if (status != MemStatus::kOk) {
        return verdict(status, dpstatus::kMemReadRefused);
    }
    return dpOk(std::move(out));
}

DpReply eepromRead(DpContext& ctx, uint8_t target, int address, int length) {
    if (!ctx.state.eeprom24c) {
        return dpFail(dpstatus::kNoCard);
    }
    const Eeprom24c& card = *ctx.state.eeprom24c;
    // The smaller of the inserted card and the addressed type sets the limit. Target 0x62 has 512
    // in the table, so a 256-byte card is limited to 256 and a 4096-byte card to 512; in the
    // latter case address 500 with length 12 passes and length 13 is refused.
    const int capacity = std::min(card.size(), kTargetCapacity[target - kTarget24cFirst]);
    if (address + length > capacity) {
        return dpFail(dpstatus::kMemAddress);
    }
    Bytes out;
    if (!card.read(address, length, out)) {
        return dpFail(dpstatus::kMemReadRefused);
    }
    return dpOk(std::move(out));
}

// Guards the index into kTargetCapacity, which is the target minus 0x60: it must have passed
// before eepromRead is called or the table is used. A new target needs a table entry too.
bool is24cTarget(uint8_t target) {
    return target >= kTarget24cFirst && target <= kTarget24cLast;
}

}  // namespace

// One read command for all three card families, split by target. The exact size is checked first
// because address and length come from bytes 3 to 6: 79 00 00 00 20 00 04 reads 4 bytes at address
// 32 of the SLE4442.
DpReply dpMemRead(DpContext& ctx, const Bytes& data) {
    if (data.size() != kReadData) {
        return dpFail(dpstatus::kBadLength);
    }
    const int address = dpBe16(data, 3);
    const int length = dpBe16(data, 5);
    if (is24cTarget(data[0])) {
        return eepromRead(ctx, data[0], address, length);
    }
    return onCard(
        ctx, data, [&](Sle4442& card) { return readCard(card, address, length); },
        [&](Sle4428& card) { return readCard(card, address, length); });
}

// The address is worked out before onCard has checked the length, hence the fallback to 0 for
// short data. That 0 reaches no card, as onCard rejects the same sizes with kBadLength.
DpReply dpMemWrite(DpContext& ctx, const Bytes& data) {
    // target, 00 00, address (2), data; a verified write of the SLE4428 at
    // 1022 changes its code.
    const int address = data.size() >= kDpPrefix ? dpBe16(data, 3) : 0;
    return onCard(
        ctx, data,
        [&](Sle4442& card) {
            return verdict(card.write(address, payloadOf(data)), dpstatus::kMemWriteRefused);
        },
        [&](Sle4428& card) {
            return verdict(card.write(address, payloadOf(data)), dpstatus::kMemWriteRefused);
        });
}

DpReply dpEepromWrite(DpContext& ctx, const Bytes& data) {
    if (data.size() < kDpPrefix) {
        return dpFail(dpstatus::kBadLength);
    }
    if (!is24cTarget(data[0])) {
        return dpFail(dpstatus::kBadParameter);
    }
    if (!ctx.state.eeprom24c) {
        return dpFail(dpstatus::kNoCard);
    }
    Eeprom24c& card = *ctx.state.eeprom24c;
    const int address = dpBe16(data, 3);
    const Bytes bytes = payloadOf(data);
    const int capacity = std::min(card.size(), kTargetCapacity[data[0] - kTarget24cFirst]);
    // A write may end exactly at the capacity; one that would run past it is refused whole, before
    // the card is touched, rather than cut short.
    if (address + static_cast<int>(bytes.size()) > capacity) {
        return dpFail(dpstatus::kMemAddress);
    }
    return card.write(address, bytes) ? dpOk() : dpFail(dpstatus::kMemWriteRefused);
}

// The payload is the code to present, and the address bytes before it are ignored. Passing
// kMemBadPassword as the refusal reports a kMismatch verdict as a wrong code, while a locked card
// still answers kMemLocked.
DpReply dpMemVerify(DpContext& ctx, const Bytes& data) {
    return onCard(
        ctx, data,
        [&](Sle4442& card) {
            return verdict(card.verify(payloadOf(data)), dpstatus::kMemBadPassword);
        },
        [&](Sle4428& card) {
            return verdict(card.verify(payloadOf(data)), dpstatus::kMemBadPassword);
        });
}

DpReply dpMemReadCode(DpContext& ctx, const Bytes& data) {
    const auto read = [](const auto& card) {
        Bytes code;
        const MemStatus status = card.readCode(code);
        return status == MemStatus::kOk ? dpOk(std::move(code))
                                        : verdict(status, dpstatus::kMemReadRefused);
    };
    return onCard(ctx, data, read, read);
}

DpReply dpMemChangeCode(DpContext& ctx, const Bytes& data) {
    return onCard(
        ctx, data,
        [&](Sle4442& card) {
            return verdict(card.changeCode(payloadOf(data)), dpstatus::kMemWriteRefused);
        },
        [&](Sle4428& card) {
            return verdict(card.changeCode(payloadOf(data)), dpstatus::kMemWriteRefused);
        });
}

DpReply dpMemErrorCounter(DpContext& ctx, const Bytes& data) {
    const auto counter = [](const auto& card) {
        return dpOk({static_cast<uint8_t>(card.errorCounter())});
    };
    return onCard(ctx, data, counter, counter);
}

DpReply dp4428WriteProtect(DpContext& ctx, const Bytes& data) {
    // 77 00 00, address (2), data size (2), data
    if (!dpAddressed(data, kTargetSle4428)) {
        return dpFail(dpstatus::kBadParameter);
    }
    // The size field must match the bytes that follow: 77 00 00 03 00 00 02 AA BB has 9 bytes, and
    // 9 - 5 - 2 = 2. The minimum is tested first because shorter data has no complete size field
    // and the unsigned subtraction would wrap.
    if (data.size() < kDpPrefix + 2 ||
        static_cast<size_t>(dpBe16(data, kDpPrefix)) != data.size() - kDpPrefix - 2) {
        return dpFail(dpstatus::kBadLength);
    }
    if (!ctx.state.sle4428) {
        return dpFail(dpstatus::kNoCard);
    }
    const Bytes bytes(data.begin() + kDpPrefix + 2, data.end());
    return verdict(ctx.state.sle4428->writeAndProtect(dpBe16(data, 3), bytes),
                   dpstatus::kMemWriteRefused);
}

DpReply dp4428ReadProtected(DpContext& ctx, const Bytes& data) {
    // Each byte followed by its flag, 1 when protected.
    if (!dpAddressed(data, kTargetSle4428)) {
        return dpFail(dpstatus::kBadParameter);
    }
    if (data.size() != kReadData) {
        return dpFail(dpstatus::kBadLength);
    }
    if (!ctx.state.sle4428) {
        return dpFail(dpstatus::kNoCard);
    }
    Bytes bytes;
    Bytes flags;
    const MemStatus status =
        ctx.state.sle4428->readWithProtection(dpBe16(data, 3), dpBe16(data, 5), bytes, flags);
    if (status != MemStatus::kOk) {
        return verdict(status, dpstatus::kMemReadRefused);
    }
    Bytes reply;
    // Two bytes go out for each one read: A0 3F with flags 1 0 becomes A0 01 3F 00. The reply is
    // thus twice as long as the data, and DpFirmware answers kBadLength if that exceeds
    // kDpMaxData. A missing flag counts as unprotected.
    for (size_t i = 0; i < bytes.size(); ++i) {
        reply.push_back(bytes[i]);
        reply.push_back(i < flags.size() && flags[i] ? 1 : 0);
    }
    return dpOk(std::move(reply));
}

// Unlike in dp4428WriteProtect, no size field precedes the data: all bytes after the address go to
// the card.
DpReply dp4428Protect(DpContext& ctx, const Bytes& data) {
    if (!dpAddressed(data, kTargetSle4428)) {
        return dpFail(dpstatus::kBadParameter);
    }
    if (!ctx.state.sle4428) {
        return dpFail(dpstatus::kNoCard);
    }
    return verdict(ctx.state.sle4428->protect(dpBe16(data, 3), payloadOf(data)),
                   dpstatus::kMemWriteRefused);
}

// Address and length in the request are not looked at; the reply is whatever readProtection
// returns.
DpReply dp4442ReadProtection(DpContext& ctx, const Bytes& data) {
    if (!dpAddressed(data, kTargetSle4442)) {
        return dpFail(dpstatus::kBadParameter);
    }
    if (!ctx.state.sle4442) {
        return dpFail(dpstatus::kNoCard);
    }
    return dpOk(ctx.state.sle4442->readProtection());
}

DpReply dp4442WriteProtection(DpContext& ctx, const Bytes& data) {
    if (!dpAddressed(data, kTargetSle4442)) {
        return dpFail(dpstatus::kBadParameter);
    }
    if (!ctx.state.sle4442) {
        return dpFail(dpstatus::kNoCard);
    }
    return verdict(ctx.state.sle4442->writeProtection(dpBe16(data, 3), payloadOf(data)),
                   dpstatus::kMemWriteRefused);
}

}  // namespace qkemu

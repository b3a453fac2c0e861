// RP contactless interface (class 0xC1): ISO 14443 type A activation, type B,
// and Mifare Classic memory and value operations with the card's own rules.

#include "RpCommands.h"

namespace qkemu {
namespace {

using MStatus = MifareClassic::Status;

// Instruction bytes of the contactless class. The enum is unscoped with a uint8_t base so that its
// values compare directly with the received byte in the switches below.
enum : uint8_t {
    kInsOpenCardFull = 0x3A,
    kInsRequestB = 0x3B,
    kInsAttribB = 0x3C,
    kInsHaltB = 0x3D,
    kInsOpenCard = 0x40,
    kInsRequest = 0x41,
    kInsAnticoll = 0x42,
    kInsSelect = 0x43,
    kInsRats = 0x44,
    kInsHalt = 0x45,
    kInsRead = 0x46,
    kInsWrite = 0x47,
    kInsIncrement = 0x48,
    kInsDecrement = 0x49,
    kInsRestore = 0x4A,
    kInsTransfer = 0x4B,
    kInsAuthLoaded = 0x50,
    kInsLoadKey = 0x51,
    kInsAuth = 0x5F,
};

// Request modes: REQA reaches idle cards only, WUPA halted ones too. Both the
// ISO command bytes and the 0/1 convention of reader APIs are understood.
constexpr uint8_t kModeIdle = 0x00;
constexpr uint8_t kModeAll = 0x01;
constexpr uint8_t kReqa = 0x26;
constexpr uint8_t kWupa = 0x52;
constexpr uint8_t kWupbParam = 0x08;  // PARAM bit of REQB that wakes halted cards

constexpr size_t kKeySize = 6;
constexpr size_t kBlockSize = 16;
// Must not exceed the second dimension of RpRuntime::mifareKeys, because the sector checks against
// it are what keep indexes inside that array.
constexpr int kSectors = 40;

// The type A card in the field, or null when the field is off or empty. A Mifare card takes
// precedence, so a typeA identity set beside it goes unseen. The pointer refers into ReaderState
// and is good only while the state's mutex is held and the card stays in place.
const TypeAIdentity* typeACard(const RpContext& ctx) {
    if (!ctx.state.rfField) {
        return nullptr;
    }
    if (ctx.state.mifare) {
        return &ctx.state.mifare->identity();
    }
    return ctx.state.typeA ? &*ctx.state.typeA : nullptr;
}

// REQA / WUPA: the card answers with its ATQA and becomes ready. The
// command's data is the one mode byte.
std::optional<uint16_t> requestA(RpContext& ctx, const Bytes& data, uint16_t& status) {
    // On failure the reason goes into status and the phase stays as it was; on success status is
    // left untouched, so callers set it beforehand.
    if (data.size() != 1) {
        status = rpstatus::kBadParameter;
        return std::nullopt;
    }
    const uint8_t mode = data[0];
    const bool wakeHalted = mode == kModeAll || mode == kWupa;
    if (!wakeHalted && mode != kModeIdle && mode != kReqa) {
        status = rpstatus::kBadParameter;
        return std::nullopt;
    }
    const TypeAIdentity* card = typeACard(ctx);
    // A halted card ignores modes 0x00 and 0x26 and answers 0x01 and 0x52. From the other phases
    // either kind of request is accepted, so a host may start over with a card that is already
    // active.
    if (!card || (ctx.runtime.typeA == RfPhase::kHalted && !wakeHalted)) {
        status = rpstatus::kNoCard;
        return std::nullopt;
    }
    // The request begins a new activation, so the Mifare card is reset along with the phase.
    if (ctx.state.mifare) {
        ctx.state.mifare->reset();
    }
    ctx.runtime.typeA = RfPhase::kReady;
    return card->atqa;
}

// Request, anticollision and select in one step, as the open-card commands do.
RpReply activateA(RpContext& ctx, const Bytes& data, bool full) {
    // The host gets the UID without separate anticollision and select commands, and the phase ends
    // at kActive, just as after a successful select.
    uint16_t status = rpstatus::kOk;
    const std::optional<uint16_t> atqa = requestA(ctx, data, status);
    if (!atqa) {
        return rpFail(status);
    }
    // The pointer cannot be null here: requestA returned an ATQA only because it found this card,
    // and nothing has removed it since.
    const TypeAIdentity& card = *typeACard(ctx);
    ctx.runtime.typeA = RfPhase::kActive;
    if (!full) {
        return rpOk(card.uid);
    }
    // SAK, ATQA high byte first, UID.
    Bytes reply{card.sak, static_cast<uint8_t>(*atqa >> 8), static_cast<uint8_t>(*atqa)};
    // An ATQA of 0x0004 with SAK 0x08 makes the record start 08 00 04, whereas the plain request
    // command returns the same ATQA as 04 00.
    reply.insert(reply.end(), card.uid.begin(), card.uid.end());
    return rpOk(std::move(reply));
}

// Leaves the card in kReady, the phase that anticoll and select insist on.
RpReply request(RpContext& ctx, const Bytes& data) {
    uint16_t status = rpstatus::kOk;
    const std::optional<uint16_t> atqa = requestA(ctx, data, status);
    if (!atqa) {
        return rpFail(status);
    }
    // ATQA low byte first, as it comes off the air.
    return rpOk({static_cast<uint8_t>(*atqa), static_cast<uint8_t>(*atqa >> 8)});
}

// Reports the UID without moving the phase, so it may be repeated before select. Calling it before
// a request, or once the card is active or halted, fails.
RpReply anticoll(RpContext& ctx) {
    const TypeAIdentity* card = typeACard(ctx);
    if (!card) {
        return rpFail(rpstatus::kNoCard);
    }
    if (ctx.runtime.typeA != RfPhase::kReady) {
        return rpFail(rpstatus::kAnticollFailed);
    }
    return rpOk(card->uid);
}

// The whole UID must match, as anticoll returned it. A mismatch leaves the card in kReady, so the
// host can try again; after a success a second select fails, because the phase is then kActive.
RpReply select(RpContext& ctx, const Bytes& uid) {
    const TypeAIdentity* card = typeACard(ctx);
    if (!card) {
        return rpFail(rpstatus::kNoCard);
    }
    if (ctx.runtime.typeA != RfPhase::kReady || uid != card->uid) {
        return rpFail(rpstatus::kSelectFailed);
    }
    ctx.runtime.typeA = RfPhase::kActive;
    return rpOk({card->sak});
}

// An unselected card is answered like a missing one. The phase does not change, so the command can
// be repeated.
RpReply rats(RpContext& ctx) {
    const TypeAIdentity* card = typeACard(ctx);
    if (!card || ctx.runtime.typeA != RfPhase::kActive) {
        return rpFail(rpstatus::kNoCard);
    }
    if (card->ats.empty()) {
        return rpFail(rpstatus::kModuleNoResponse);  // not an ISO 14443-4 card: silence
    }
    return rpOk(card->ats);
}

// Accepts a card that is ready, active or already halted. Afterwards mifareCard finds nothing
// until a request with a waking mode brings the card back to kReady.
RpReply halt(RpContext& ctx) {
    if (!typeACard(ctx) || ctx.runtime.typeA == RfPhase::kIdle) {
        return rpFail(rpstatus::kNoCard);
    }
    ctx.runtime.typeA = RfPhase::kHalted;
    if (ctx.state.mifare) {
        ctx.state.mifare->reset();
    }
    return rpOk();
}

RpReply requestB(RpContext& ctx, const Bytes& data) {
    if (data.size() != 3) {
        return rpFail(rpstatus::kBadParameter);
    }
    // Only the third byte is looked at: 0x08 there wakes a halted card and 0x00 does not. The
    // first two bytes are required but have no effect. The type B phase is tracked apart from type
    // A, so neither activation disturbs the other.
    const bool wake = (data[2] & kWupbParam) != 0;
    if (!ctx.state.rfField || !ctx.state.typeB ||
        (ctx.runtime.typeB == RfPhase::kHalted && !wake)) {
        return rpFail(rpstatus::kNoCard);
    }
    ctx.runtime.typeB = RfPhase::kReady;
    return rpOk(ctx.state.typeB->atqb);
}

// Needs a requestB first, since only kReady is accepted. The data must not be empty, but its
// contents are not examined; each of these failures gives the same kNoCard.
RpReply attribB(RpContext& ctx, const Bytes& data) {
    if (!ctx.state.rfField || !ctx.state.typeB || ctx.runtime.typeB != RfPhase::kReady ||
        data.empty()) {
        return rpFail(rpstatus::kNoCard);
    }
    ctx.runtime.typeB = RfPhase::kActive;
    return rpOk(ctx.state.typeB->attribAnswer);
}

// Works from kReady as well as kActive. After it, requestB needs the wake bit to reach the card
// again.
RpReply haltB(RpContext& ctx) {
    if (!ctx.state.rfField || !ctx.state.typeB || ctx.runtime.typeB == RfPhase::kIdle) {
        return rpFail(rpstatus::kNoCard);
    }
    ctx.runtime.typeB = RfPhase::kHalted;
    return rpOk();
}

// The Mifare card, when one is in the field and listening.
MifareClassic* mifareCard(RpContext& ctx) {
    // Only the halted phase shuts the card out here. Whether a block may be touched is left to the
    // card object, whose status the callers translate.
    if (!ctx.state.rfField || !ctx.state.mifare || ctx.runtime.typeA == RfPhase::kHalted) {
        return nullptr;
    }
    return ctx.state.mifare.get();
}

// The card's verdict as a status word; `refused` is the operation's own
// failure word for a block the access bits protect.
uint16_t mifareStatus(MStatus status, uint16_t refused) {
    switch (status) {
        case MStatus::kOk:
            return rpstatus::kOk;
        case MStatus::kAuthFailed:
            return rpstatus::kAuthFailed;
        case MStatus::kNotAuthenticated:
            return rpstatus::kNotAuthenticated;
        case MStatus::kBadBlock:
            return rpstatus::kBlockOutOfRange;
        case MStatus::kValueOverflow:
            return rpstatus::kValueOverflow;
        case MStatus::kNotValueBlock:
            return rpstatus::kValueOpFailed;
        case MStatus::kNoValueLoaded:
            return rpstatus::kTransferFailed;
        case MStatus::kBadLength:
            return rpstatus::kBadParameter;
        // The one status whose word depends on the operation: a denied read becomes kReadFailed
        // and a denied write kWriteFailed.
        case MStatus::kDenied:
            return refused;
    }
    // Reached only by a value that matches no case above. Without a default label, a compiler can
    // warn when a new status is left unhandled.
    return refused;
}

// Shared by auth, which gets its key from the host, and authLoaded, which takes it from the
// reader's store. The key type check matters for auth, which passes the host's byte on unchecked.
// A missing card is reported before a bad key type.
RpReply authenticate(RpContext& ctx, uint8_t keyType, uint8_t block, const Bytes& key) {
    MifareClassic* card = mifareCard(ctx);
    if (!card) {
        return rpFail(rpstatus::kNoCard);
    }
    if (keyType > 1) {
        return rpFail(rpstatus::kBadParameter);
    }
    return rpVerdict(mifareStatus(card->authenticate(keyType, block, key), rpstatus::kAuthFailed));
}

RpReply auth(RpContext& ctx, const Bytes& data) {
    // key type, first block of the sector, 6 key bytes
    if (data.size() != 2 + kKeySize) {
        return rpFail(rpstatus::kBadParameter);
    }
    // For example, data starting 00 04 means key type 0 and block 4, with the next six bytes as
    // the key.
    return authenticate(ctx, data[0], data[1], Bytes(data.begin() + 2, data.end()));
}

RpReply loadKey(RpContext& ctx, const Bytes& data) {
    // key type, sector, 6 key bytes
    if (data.size() != 2 + kKeySize || data[0] > 1 || data[1] >= kSectors) {
        // This check must come before the store below, as both bytes are used as array indexes.
        // Any bad field gives the same status word.
        return rpFail(rpstatus::kLoadKeyFailed);
    }
    // Replaces an earlier key for the same type and sector. No card has to be present, and
    // authLoaded does not use the key up, so it serves any number of authentications.
    ctx.runtime.mifareKeys[data[0]][data[1]] = Bytes(data.begin() + 2, data.end());
    return rpOk();
}

RpReply authLoaded(RpContext& ctx, const Bytes& data) {
    // key type, first block of the sector
    if (data.size() != 2 || data[0] > 1) {
        return rpFail(rpstatus::kBadParameter);
    }
    // Keys are stored by sector but the host names a block. On a Mifare Classic block 5 lies in
    // sector 1, so the key loaded for sector 1 is used.
    const int sector = MifareClassic::sectorOf(data[1]);
    if (sector < 0 || sector >= kSectors) {
        return rpFail(rpstatus::kBlockOutOfRange);
    }
    const std::optional<Bytes>& key = ctx.runtime.mifareKeys[data[0]][static_cast<size_t>(sector)];
    // Checked before the card is looked for, so a key that was never loaded is reported even when
    // the field is empty.
    if (!key) {
        return rpFail(rpstatus::kKeyMissing);
    }
    return authenticate(ctx, data[0], data[1], *key);
}

RpReply readBlock(RpContext& ctx, const Bytes& data) {
    MifareClassic* card = mifareCard(ctx);
    if (!card) {
        return rpFail(rpstatus::kNoCard);
    }
    if (data.size() != 1) {
        return rpFail(rpstatus::kBadParameter);
    }
    // Block numbers are not checked here; the card refuses a bad one and mifareStatus turns that
    // into kBlockOutOfRange. Data goes to the host only on kOk.
    Bytes block;
    const MStatus status = card->read(data[0], block);
    if (status != MStatus::kOk) {
        return rpVerdict(mifareStatus(status, rpstatus::kReadFailed));
    }
    return rpOk(std::move(block));
}

// Takes exactly 17 bytes, the block number and a full block, so partial writes are refused before
// the card is asked. A wrong length is reported as kWriteFailed.
RpReply writeBlock(RpContext& ctx, const Bytes& data) {
    MifareClassic* card = mifareCard(ctx);
    if (!card) {
        return rpFail(rpstatus::kNoCard);
    }
    // block, 16 data bytes
    if (data.size() != 1 + kBlockSize) {
        return rpFail(rpstatus::kWriteFailed);
    }
    return rpVerdict(mifareStatus(card->write(data[0], Bytes(data.begin() + 1, data.end())),
                                  rpstatus::kWriteFailed));
}

// Handles the four value instructions. On a Mifare Classic, increment, decrement and restore leave
// their result in the card's internal register, and transfer then writes it to a block, so a host
// changes a stored value with two commands.
RpReply valueOp(RpContext& ctx, uint8_t instruction, const Bytes& data) {
    MifareClassic* card = mifareCard(ctx);
    if (!card) {
        return rpFail(rpstatus::kNoCard);
    }
    // The -1 for empty data is a placeholder that does not reach the card, because each branch
    // checks the length first.
    const int block = data.empty() ? -1 : data[0];
    switch (instruction) {
        case kInsIncrement:
        case kInsDecrement: {
            // block, value least significant byte first
            if (data.size() != 5) {
                return rpFail(rpstatus::kBadParameter);
            }
            // The bytes 2C 01 00 00 give 0x0000012C, which is 300. Each byte is widened to
            // uint32_t before the shift, since a top byte of 0x80 or more shifted by 24 would not
            // fit a signed int.
            const uint32_t value =
                static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8 |
                static_cast<uint32_t>(data[3]) << 16 | static_cast<uint32_t>(data[4]) << 24;
            if (instruction == kInsIncrement) {
                return rpVerdict(
                    mifareStatus(card->increment(block, value), rpstatus::kIncrementFailed));
            }
            return rpVerdict(
                mifareStatus(card->decrement(block, value), rpstatus::kDecrementFailed));
        }
        case kInsRestore:
            if (data.size() != 1) {
                return rpFail(rpstatus::kBadParameter);
            }
            return rpVerdict(mifareStatus(card->restore(block), rpstatus::kRestoreFailed));
        // Only kInsTransfer arrives here, as the dispatcher sends just four instructions to this
        // function. A new value instruction would need its own case, or it would run as a
        // transfer.
        default:
            if (data.size() != 1) {
                return rpFail(rpstatus::kBadParameter);
            }
            return rpVerdict(mifareStatus(card->transfer(block), rpstatus::kTransferFailed));
    }
}

}  // namespace

// Entry point for the contactless class. A step-by-step type A activation runs request, anticoll,
// select and, for ISO 14443-4 cards, rats; the phases in ctx.runtime link these separate calls.
// Handlers called without data ignore whatever the host sent along.
RpReply rpContactlessCommand(RpContext& ctx, uint8_t instruction, const Bytes& data) {
    switch (instruction) {
        case kInsOpenCardFull:
            return activateA(ctx, data, true);
        case kInsOpenCard:
            return activateA(ctx, data, false);
        case kInsRequest:
            return request(ctx, data);
        case kInsAnticoll:
            return anticoll(ctx);
        case kInsSelect:
            return select(ctx, data);
        case kInsRats:
            return rats(ctx);
        case kInsHalt:
            return halt(ctx);
        case kInsRequestB:
            return requestB(ctx, data);
        case kInsAttribB:
            return attribB(ctx, data);
        case kInsHaltB:
            return haltB(ctx);
        case kInsAuth:
            return auth(ctx, data);
        case kInsLoadKey:
            return loadKey(ctx, data);
        case kInsAuthLoaded:
            return authLoaded(ctx, data);
        case kInsRead:
            return readBlock(ctx, data);
        case kInsWrite:
            return writeBlock(ctx, data);
        case kInsIncrement:
        case kInsDecrement:
        case kInsRestore:
        case kInsTransfer:
            return valueOp(ctx, instruction, data);
        default:
            return rpFail(rpstatus::kNotSupported);
    }
}

}  // namespace qkemu

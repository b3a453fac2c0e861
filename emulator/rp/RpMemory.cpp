// RP memory cards in the user slot (class 0xC0): SLE4442, SLE4428 and 24Cxx.
// The card models decide; the reader only frames their verdicts.

#include "RpCommands.h"

namespace qkemu {
namespace {

using MemStatus = Sle4442::Status;

// Routes each memory-card instruction to the card object held in the reader state and turns the
// card's result into a status word. rpMemoryCardCommand picks the card by instruction range and
// answers kNoCardDetected when its pointer is null. The per-card functions then unpack the payload
// or check a code's length, call the card and map its status through memStatus. The selected type
// is not recorded: selecting checks presence and resets an SLE card, while later instructions
// reach their card by number alone.
enum : uint8_t {
    kInsSelectType = 0x3F,
    kIns4442Read = 0x40,
    kIns4442Write = 0x41,
    kIns4442ReadProtection = 0x42,
    kIns4442WriteProtection = 0x43,
    kIns4442Verify = 0x45,
    kIns4442ReadCode = 0x46,
    kIns4442ChangeCode = 0x47,
    kIns4442Counter = 0x48,
    kIns4428Read = 0x50,
    kIns4428Write = 0x51,
    kIns4428ReadProtected = 0x52,
    kIns4428Protect = 0x53,
    kIns4428WriteProtect = 0x54,
    kIns4428Verify = 0x55,
    kIns4428ReadCode = 0x56,
    kIns4428ChangeCode = 0x57,
    kIns4428Counter = 0x58,
    kIns24cRead = 0x60,
    kIns24cWrite = 0x61,
};

// Card types of the select command.
constexpr uint8_t kTypeSle4442 = 0x01;
constexpr uint8_t kTypeSle4428 = 0x02;
constexpr uint8_t kType24c = 0x03;

// Exact code lengths in bytes; verify and change requests of another length are refused before the
// card is called.
constexpr size_t kCode4442 = 3;
constexpr size_t kCode4428 = 2;

// Write refusals (no code presented, protected byte) are the card refusing
// the write; read refusals (the code before verification) the card refusing
// the read.
uint16_t memStatus(MemStatus status, uint16_t refused) {
    // The caller supplies the word for a refusal: kProtected becomes 0x3003 from a write but
    // 0x3002 from a read. There is no default, so compiler switch warnings can point out a new
    // status without a case.
    switch (status) {
        case MemStatus::kOk:
            return rpstatus::kOk;
        case MemStatus::kBadAddress:
            return rpstatus::kMemAddressOverflow;
        case MemStatus::kBadPassword:
            return rpstatus::kMemBadPassword;
        case MemStatus::kLocked:
            return rpstatus::kMemLocked;
        case MemStatus::kNotVerified:
        case MemStatus::kProtected:
        case MemStatus::kMismatch:
            return refused;
    }
    return refused;
}

// Addressed read: address (2), length (2).
bool readArgs(const Bytes& data, int& address, int& length) {
    // The exact size is checked first because both be16 calls need their bytes present.
    if (data.size() != 4) {
        return false;
    }
    address = be16(data, 0);
    length = be16(data, 2);
    return true;
}

// Addressed write: address (2), n (2), n bytes.
bool writeArgs(const Bytes& data, int& address, Bytes& bytes) {
    // The announced count must match what follows: 7 bytes of data need n = 3. The size test comes
    // first, since data.size() - 4 is unsigned and would wrap on shorter input. With n = 0 the
    // request passes and bytes ends up empty.
    if (data.size() < 4 || static_cast<size_t>(be16(data, 2)) != data.size() - 4) {
        return false;
    }
    address = be16(data, 0);
    bytes.assign(data.begin() + 4, data.end());
    return true;
}

// Serves both SLE cards, whose read must yield a MemStatus. The address range is left to the card,
// unlike in eepromCommand.
template <typename Card>
RpReply readMemory(const Card& card, const Bytes& data) {
    int address = 0;
    int length = 0;
    if (!readArgs(data, address, length)) {
        return rpFail(rpstatus::kBadParameter);
    }
    Bytes out;
    const MemStatus status = card.read(address, length, out);
    if (status != MemStatus::kOk) {
        return rpFail(memStatus(status, rpstatus::kMemReadFailed));
    }
    return rpOk(std::move(out));
}

// The member pointer op lets plain writes and the protecting operations share one parser and one
// refusal word. Any op passed in must take an address and the bytes and return a MemStatus.
template <typename Card, typename Op>
RpReply writeMemory(Card& card, const Bytes& data, Op op) {
    int address = 0;
    Bytes bytes;
    if (!writeArgs(data, address, bytes)) {
        return rpFail(rpstatus::kBadParameter);
    }
    return rpVerdict(memStatus((card.*op)(address, bytes), rpstatus::kMemWriteFailed));
}

// A code of the wrong length is answered as a bad parameter and never reaches the card's verify. A
// locked card still answers kMemLocked, not kMemBadPassword.
template <typename Card>
RpReply verifyCode(Card& card, const Bytes& code, size_t size) {
    if (code.size() != size) {
        return rpFail(rpstatus::kBadParameter);
    }
    return rpVerdict(memStatus(card.verify(code), rpstatus::kMemBadPassword));
}

// Same length check as verifyCode, but a refusal by the card, such as kNotVerified, is reported as
// a failed write.
template <typename Card>
RpReply changeCode(Card& card, const Bytes& code, size_t size) {
    if (code.size() != size) {
        return rpFail(rpstatus::kBadParameter);
    }
    return rpVerdict(memStatus(card.changeCode(code), rpstatus::kMemWriteFailed));
}

template <typename Card>
RpReply readCode(const Card& card) {
    Bytes code;
    const MemStatus status = card.readCode(code);
    if (status != MemStatus::kOk) {
        return rpFail(memStatus(status, rpstatus::kMemReadFailed));
    }
    return rpOk(std::move(code));
}

RpReply sle4442Command(Sle4442& card, uint8_t instruction, const Bytes& data) {
    switch (instruction) {
        case kIns4442Read:
            return readMemory(card, data);
        case kIns4442Write:
            return writeMemory(card, data, &Sle4442::write);
        case kIns4442ReadProtection: {
            int address = 0;
            int length = 0;
            // Parsed only so that a malformed request is refused; the address and length go no
            // further.
            if (!readArgs(data, address, length)) {
                return rpFail(rpstatus::kBadParameter);
            }
            return rpOk(card.readProtection());  // the whole 32 bits, whatever was asked
        }
        case kIns4442WriteProtection:
            return writeMemory(card, data, &Sle4442::writeProtection);
        case kIns4442Verify:
            return verifyCode(card, data, kCode4442);
        case kIns4442ReadCode:
            return readCode(card);
        case kIns4442ChangeCode:
            return changeCode(card, data, kCode4442);
        case kIns4442Counter:
            // The cast is needed because brace initialisation does not allow narrowing an int to a
            // byte.
            return rpOk({static_cast<uint8_t>(card.errorCounter())});
        // Reached by 0x44, which lies inside the range tested in rpMemoryCardCommand but has no
        // instruction.
        default:
            return rpFail(rpstatus::kNotSupported);
    }
}

// Data with protection: each byte followed by its flag, 1 when protected.
RpReply readWithProtection(const Sle4428& card, const Bytes& data) {
    int address = 0;
    int length = 0;
    if (!readArgs(data, address, length)) {
        return rpFail(rpstatus::kBadParameter);
    }
    Bytes bytes;
    Bytes flags;
    const MemStatus status = card.readWithProtection(address, length, bytes, flags);
    if (status != MemStatus::kOk) {
        return rpFail(memStatus(status, rpstatus::kMemReadFailed));
    }
    Bytes reply;
    // Interleaves the two arrays, doubling the length: bytes A1 B2 with flags 0 1 give A1 00 B2
    // 01.
    for (size_t i = 0; i < bytes.size(); ++i) {
        reply.push_back(bytes[i]);
        // A byte without a matching flag counts as unprotected, and any non-zero flag is sent as
        // 1.
        reply.push_back(i < flags.size() && flags[i] ? 1 : 0);
    }
    return rpOk(std::move(reply));
}

RpReply sle4428Command(Sle4428& card, uint8_t instruction, const Bytes& data) {
    switch (instruction) {
        case kIns4428Read:
            return readMemory(card, data);
        case kIns4428Write:
            return writeMemory(card, data, &Sle4428::write);
        case kIns4428ReadProtected:
            return readWithProtection(card, data);
        case kIns4428Protect:
            return writeMemory(card, data, &Sle4428::protect);
        case kIns4428WriteProtect:
            return writeMemory(card, data, &Sle4428::writeAndProtect);
        case kIns4428Verify:
            return verifyCode(card, data, kCode4428);
        case kIns4428ReadCode:
            return readCode(card);
        case kIns4428ChangeCode:
            return changeCode(card, data, kCode4428);
        case kIns4428Counter:
            return rpOk({static_cast<uint8_t>(card.errorCounter())});
        default:
            return rpFail(rpstatus::kNotSupported);
    }
}

// Anything but kIns24cRead is handled as a write, so the caller must let only the two 24Cxx
// instructions through.
RpReply eepromCommand(Eeprom24c& card, uint8_t instruction, const Bytes& data) {
    int address = 0;
    if (instruction == kIns24cRead) {
        int length = 0;
        if (!readArgs(data, address, length)) {
            return rpFail(rpstatus::kBadParameter);
        }
        // Checked here because the card's read gives only success or failure, which could not tell
        // an overflow from a failed read. The end may equal the size: on a 256-byte card, address
        // 250 with length 6 passes and length 7 is refused.
        if (address + length > card.size()) {
            return rpFail(rpstatus::kMemAddressOverflow);
        }
        Bytes out;
        if (!card.read(address, length, out)) {
            return rpFail(rpstatus::kMemReadFailed);
        }
        return rpOk(std::move(out));
    }
    Bytes bytes;
    if (!writeArgs(data, address, bytes)) {
        return rpFail(rpstatus::kBadParameter);
    }
    // The same bound for writes, tested before the card is touched, so an overlong write is
    // refused whole. The cast keeps the sum and comparison signed.
    if (address + static_cast<int>(bytes.size()) > card.size()) {
        return rpFail(rpstatus::kMemAddressOverflow);
    }
    return card.write(address, bytes) ? rpOk() : rpFail(rpstatus::kMemWriteFailed);
}

// Selecting a card type powers the card up afresh in that mode, so a code
// presented before is forgotten, as on a real card after a power cycle.
RpReply selectType(ReaderState& state, const Bytes& data) {
    if (data.size() != 1) {
        return rpFail(rpstatus::kBadParameter);
    }
    bool present = false;
    switch (data[0]) {
        case kTypeSle4442:
            present = state.sle4442 != nullptr;
            // The pointer is tested before the reset, so an empty slot falls through to
            // kNoCardDetected.
            if (present) {
                state.sle4442->reset();
            }
            break;
        case kTypeSle4428:
            present = state.sle4428 != nullptr;
            if (present) {
                state.sle4428->reset();
            }
            break;
        case kType24c:
            // No reset here: the 24Cxx instructions include no code to present, so there is no
            // verification to forget.
            present = state.eeprom24c != nullptr;
            break;
        default:
            // An unknown type is a bad parameter, kept apart from a known type whose card is
            // absent.
            return rpFail(rpstatus::kBadParameter);
    }
    return present ? rpOk() : rpFail(rpstatus::kNoCardDetected);
}

}  // namespace

RpReply rpMemoryCardCommand(RpContext& ctx, uint8_t instruction, const Bytes& data) {
    ReaderState& state = ctx.state;
    if (instruction == kInsSelectType) {
        return selectType(state, data);
    }
    // Range tests rely on each card's instructions being numbered together; one added outside
    // these bounds needs the test widened as well as a new case.
    if (instruction >= kIns4442Read && instruction <= kIns4442Counter) {
        return state.sle4442 ? sle4442Command(*state.sle4442, instruction, data)
                             : rpFail(rpstatus::kNoCardDetected);
    }
    if (instruction >= kIns4428Read && instruction <= kIns4428Counter) {
        return state.sle4428 ? sle4428Command(*state.sle4428, instruction, data)
                             : rpFail(rpstatus::kNoCardDetected);
    }
    if (instruction == kIns24cRead || instruction == kIns24cWrite) {
        return state.eeprom24c ? eepromCommand(*state.eeprom24c, instruction, data)
                               : rpFail(rpstatus::kNoCardDetected);
    }
    return rpFail(rpstatus::kNotSupported);
}

}  // namespace qkemu

// The legacy C family: contact CPU cards and SAMs (with the T=1 block
// exchange) and the SLE4428 and 24Cxx memory cards.

#include <cstring>

#include "capi/CapiSupport.h"
#include "capi/LegacySupport.h"
#include "util/Bytes.h"

using namespace qk::reader;

using namespace qk::util;
using namespace qk::capi;

namespace {

// T=1 block: NAD, PCB, LEN, the information field, LRC.
constexpr std::size_t kT1Nad = 0;
constexpr std::size_t kT1Pcb = 1;
// LEN sits at index 2, so the information field starts one place after it.
constexpr std::size_t kT1Inf = 3;
// Three bytes ahead of the information field plus the LRC behind it. This is also the size of the
// shortest block, one with an empty information field.
constexpr std::size_t kT1Overhead = 4;
// Callers' reply buffers must hold this many bytes, because writeReplyBlock is given no size for
// them and uses this as its limit.
constexpr std::size_t kT1ReplyBuffer = QK_T1_BLOCK_MAX;

constexpr unsigned char kCpuSlot = 0;
constexpr unsigned char kSamSlot = 1;
constexpr int kChk4428Length = 4;
// chk_4428 compares these with the first bytes it reads from the card; the order matters.
constexpr unsigned char kSle4428Identification[kChk4428Length] = {0x92, 0x23, 0x10, 0x91};
// A positive answer from chk_card, so callers can tell it from the error codes.
constexpr int kChkCardSleSeen = 31;
constexpr int kChkCardPowerCyclesBefore = 6;
constexpr int kChkCardPowerCyclesAfter = 15;

// The slot a legacy slot number reaches: unchanged on a DP reader, mapped on
// any other.
unsigned char legacySlot(Reader& reader, uint32_t slot) {
    // On a DP reader only the low byte counts, so slot 0x101 reaches slot 1. The other branch
    // hands mapLegacySlot the full 32-bit value.
    return asDp(reader) != nullptr ? low8(slot) : mapLegacySlot(slot);
}

// Writes the length only after the block has been copied. A reply over the limit gives -12 and
// leaves both outputs as they were.
int writeReplyBlock(const Bytes& reply, int16_t* replyLength, unsigned char* out) {
    const int written = writeOutput(reply, out, kT1ReplyBuffer);
    if (written < 0) {
        return written;
    }
    *replyLength = static_cast<int16_t>(reply.size());
    return kOk;
}

// A DP reader takes the block as it is; any other reader gets its
// information field as an APDU and the response wrapped in a block that
// repeats the command's NAD and PCB.
int exchangeT1(Reader& reader, uint32_t slot, int32_t length, const unsigned char* block,
               int16_t* replyLength, unsigned char* reply) {
    if (replyLength == nullptr || reply == nullptr) {
        return kBadParameter;
    }
    Bytes command;
    const int read = readInput(block, low16(length), command);
    if (read < 0) {
        return read;
    }
    // Shorter than NAD, PCB, LEN and LRC is no block for either generation;
    // a DP reader would only send it to be refused by the card.
    if (command.size() < kT1Overhead) {
        return kBadLength;
    }
    if (ReaderDP* dp = asDp(reader)) {
        Bytes answer;
        const int result = dp->samSltProtocol(low8(slot), command, answer);
        return result < 0 ? result : writeReplyBlock(answer, replyLength, reply);
    }
    const Bytes apdu(command.begin() + kT1Inf, command.end() - 1);
    Bytes response;
    const int result = reader.smartCardCommand(mapLegacySlot(slot), apdu, response);
    if (result < 0) {
        return result;
    }
    Bytes answer;
    answer.push_back(command[kT1Nad]);
    answer.push_back(command[kT1Pcb]);
    answer.push_back(static_cast<unsigned char>(response.size() & 0xFF));  // LEN
    answer.insert(answer.end(), response.begin(), response.end());
    answer.push_back(xorOf(answer));  // LRC
    return writeReplyBlock(answer, replyLength, reply);
}

// Turns the primary family's convention (ATR length as the result) into the legacy one: the length
// goes through the pointer and success is kOk. On failure *atrLength keeps its old value.
int resetInto(void* handle, unsigned char slot, int16_t* atrLength, unsigned char* atr) {
    if (atrLength == nullptr) {
        // An unusable handle outranks the null pointer, the same precedence withReader gives the
        // other functions.
        return findReader(handle) == nullptr ? kInvalidHandle : kBadParameter;
    }
    const int result = qkSmartCardReset(handle, slot, atr);
    if (result < 0) {
        return result;
    }
    *atrLength = static_cast<int16_t>(result);
    return kOk;
}

}  // namespace

extern "C" {

// The other T=1 entry points end up here. The handle is checked before the arguments, exceptions
// become error codes, and the int result is cut to 16 bits on the way out.
short QK_CALL sam_protocol_ext(void* handle, uint32_t slot, int32_t length,
                               const unsigned char* block, int16_t* replyLength,
                               unsigned char* reply) {
    return legacy(withReader(handle, [&](Reader& reader) {
        return exchangeT1(reader, slot, length, block, replyLength, reply);
    }));
}

// The reply length is received in a local and dropped, so a caller has to take the size of the
// reply from the block's own LEN byte.
short QK_CALL cpu_protocol(void* handle, int32_t length, const unsigned char* block,
                           unsigned char* reply) {
    int16_t replyLength = 0;
    return sam_protocol_ext(handle, kCpuSlot, length, block, &replyLength, reply);
}

// Where QK_ALIAS expands to nothing (Windows) this is only a declaration, so code in the library
// should call cpu_protocol.
short QK_CALL cpu_comres(void* handle, int32_t length, const unsigned char* block,
                         unsigned char* reply) QK_ALIAS(cpu_protocol);

// Same as cpu_protocol but for slot 1; here too the reply length is not passed on.
short QK_CALL sam_protocol(void* handle, int32_t length, const unsigned char* block,
                           unsigned char* reply) {
    int16_t replyLength = 0;
    return sam_protocol_ext(handle, kSamSlot, length, block, &replyLength, reply);
}

short QK_CALL sam_comres(void* handle, int32_t length, const unsigned char* block,
                         unsigned char* reply) QK_ALIAS(sam_protocol);

short QK_CALL cpu_reset(void* handle, unsigned char* atr) {
    const int result = qkSmartCardReset(handle, kSamSlot, atr);
    // A successful reset returns the ATR length, which legacy callers do not expect here; it is
    // flattened to kOk.
    return legacy(result < 0 ? result : kOk);
}

short QK_CALL sam_slt_power_on(void* handle, uint32_t slot) {
    return legacy(withReader(handle, [&](Reader& reader) {
        if (ReaderDP* dp = asDp(reader)) {
            return dp->samSltPowerOn(low8(slot));
        }
        // A newer reader powers a card up by resetting it; the ATR is not wanted.
        Bytes atr;
        // The reset's non-negative result is replaced by kOk, so both reader generations report
        // success without an ATR length leaking out as the result.
        const int result = reader.smartCardReset(mapLegacySlot(slot), atr);
        return result < 0 ? result : static_cast<int>(kOk);
    }));
}

short QK_CALL sam_power_on(void* handle) {
    return sam_slt_power_on(handle, kSamSlot);
}

short QK_CALL sam_power_down(void* handle) {
    return legacy(
        withReader(handle, [&](Reader& reader) { return reader.smartCardPowerDown(kSamSlot); }));
}

short QK_CALL sam_slt_power_down(void* handle, uint32_t slot) {
    return legacy(withReader(
        handle, [&](Reader& reader) { return reader.smartCardPowerDown(mapLegacySlot(slot)); }));
}

short QK_CALL sam_reset(void* handle, int16_t* atrLength, unsigned char* atr) {
    return legacy(resetInto(handle, kSamSlot, atrLength, atr));
}

// The reader is looked up first because the slot translation depends on its type. resetInto then
// goes through the handle again, as the primary function it calls takes a handle and not a reader.
short QK_CALL sam_slt_reset(void* handle, uint32_t slot, int16_t* atrLength, unsigned char* atr) {
    return legacy(withReader(handle, [&](Reader& reader) {
        return resetInto(handle, legacySlot(reader, slot), atrLength, atr);
    }));
}

// Takes a bare APDU on both reader generations, unlike sam_protocol_ext, which takes a T=1 block.
// The response length is stored only on success, and the result is then kOk instead of the count.
short QK_CALL sam_slt_protocol(void* handle, uint32_t slot, int32_t length,
                               const unsigned char* apdu, int16_t* responseLength,
                               unsigned char* response) {
    return legacy(withReader(handle, [&](Reader& reader) {
        // Tested before the command goes out, for the same reason as in exchangeT1.
        if (responseLength == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        const int result =
            qkSmartCardCommand(handle, legacySlot(reader, slot), apdu, low16(length), response);
        if (result < 0) {
            return result;
        }
        *responseLength = static_cast<int16_t>(result);
        return static_cast<int>(kOk);
    }));
}

// The 24Cxx card types that the older generation turns into a target byte.
#define QK_LEGACY_24C(suffix, type)                                                      \
    short QK_CALL srd_##suffix(void* handle, int32_t offset, int32_t length,             \
                               unsigned char* data) {                                    \
        return legacy(qkRead24CXX(handle, wide16(offset), wide16(length), type, data));  \
    }                                                                                    \
    short QK_CALL swr_##suffix(void* handle, int32_t offset, int32_t length,             \
                               const unsigned char* data) {                              \
        return legacy(qkWrite24CXX(handle, wide16(offset), wide16(length), type, data)); \
    }
// Each line defines one srd_ and one swr_ function that differ only in the type number passed on.
// The numbers do not follow capacity: 24c64 is 6 and 24c32 is 11. Offsets and lengths pass through
// wide16, so 0x10010 becomes 0x10 and 0x8000 becomes 0xFFFF8000.
QK_LEGACY_24C(24c01a, 1)
QK_LEGACY_24C(24c02, 2)
QK_LEGACY_24C(24c04, 3)
QK_LEGACY_24C(24c08, 4)
QK_LEGACY_24C(24c16, 5)
QK_LEGACY_24C(24c64, 6)
QK_LEGACY_24C(24c32, 11)
#undef QK_LEGACY_24C

short QK_CALL srd_4428(void* handle, int32_t offset, int32_t length, unsigned char* data) {
    return legacy(qkRead4428(handle, wide16(offset), wide16(length), data));
}

short QK_CALL swr_4428(void* handle, int32_t offset, int32_t length, const unsigned char* data) {
    return legacy(qkWrite4428(handle, wide16(offset), wide16(length), data));
}

short QK_CALL rdwpb_4428(void* handle, int32_t offset, int32_t length, unsigned char* data) {
    return legacy(qkPReadData4428(handle, wide16(offset), wide16(length), data));
}

short QK_CALL wrwpb_4428(void* handle, int32_t offset, int32_t length, const unsigned char* data) {
    return legacy(qkPWriteData4428(handle, wide16(offset), wide16(length), data));
}

short QK_CALL pwr_4428(void* handle, int32_t offset, int32_t length, const unsigned char* data) {
    return legacy(qkPWrite4428(handle, wide16(offset), wide16(length), data));
}

// The unnamed second argument is ignored; whatever a caller passes there does not reach the
// primary function. The same holds for wsc_4428 and rsc_4428.
short QK_CALL csc_4428(void* handle, int32_t, const unsigned char* password) {
    return legacy(qkVerifyPassword4428(handle, password));
}

short QK_CALL wsc_4428(void* handle, int32_t, const unsigned char* password) {
    return legacy(qkChangePassword4428(handle, password));
}

short QK_CALL rsc_4428(void* handle, int32_t, unsigned char* password) {
    return legacy(qkReadPassword4428(handle, password));
}

short QK_CALL rsct_4428(void* handle, int16_t* counter) {
    return legacy(withReader(handle, [&](Reader& reader) {
        if (counter == nullptr) {
            return static_cast<int>(kBadParameter);
        }
        int value = 0;
        const int result = reader.getErrorCounter4428(value);
        // The counter is stored only when the read succeeded, cut to its low 16 bits; the result
        // stays that of the read.
        if (result >= 0) {
            *counter = low16(value);
        }
        return result;
    }));
}

// Recognises the card by its first four bytes. On a match the result is that of the read, not a
// fixed value, so callers should test its sign, as chk_card does.
short QK_CALL chk_4428(void* handle) {
    unsigned char head[kChk4428Length] = {};
    const int result = qkRead4428(handle, 0, kChk4428Length, head);
    if (result < 0) {
        return legacy(result);
    }
    const bool matches = std::memcmp(head, kSle4428Identification, sizeof head) == 0;
    return legacy(matches ? result : kSelectFailed);
}

// Probes for an SLE4428 between two runs of turn_on calls, whose results are ignored. Other card
// types are not looked for.
short QK_CALL chk_card(void* handle) {
    // An unknown handle is reported as such rather than as "no card".
    if (findReader(handle) == nullptr) {
        return legacy(kInvalidHandle);
    }
    for (int i = 0; i < kChkCardPowerCyclesBefore; ++i) {
        turn_on(handle);  // = turn_off, one implementation
    }
    // Every failure, be it a read error or a card with other leading bytes, falls through to the
    // second run and ends as kNoCardDetected.
    if (chk_4428(handle) >= 0) {
        return legacy(kChkCardSleSeen);
    }
    for (int i = 0; i < kChkCardPowerCyclesAfter; ++i) {
        turn_on(handle);  // = turn_off, one implementation
    }
    return legacy(kNoCardDetected);
}

}  // extern "C"

// ReaderDP contact slots: power, reset and APDU exchange. The reader does
// the card protocol; an APDU travels in one T=1 information block whose
// send-sequence bit the DP protocol owns.

#include <new>

#include <qkreader/ReaderDP.h>

#include "dp/DpCommands.h"
#include "dp/DpExchange.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace reader {

using dp::exchange;

namespace {

// T=1 block layout around the information field.
constexpr unsigned char kNad = 0x00;
constexpr unsigned char kPcbIBlock = 0x00;
constexpr size_t kBlockPrologue = 3;  // NAD, PCB, LEN
constexpr size_t kBlockEpilogue = 1;  // LRC
// LEN is one byte and 0xFF is reserved, so an information field holds at
// most 254 bytes.
constexpr size_t kMaxInformationField = 254;

// Interface slots 0 and 1 both name the reader's first slot.
unsigned char readerSlot(unsigned char interfaceSlot) {
    return interfaceSlot == 0 ? 0 : static_cast<unsigned char>(interfaceSlot - 1);
}

}  // namespace

int ReaderDP::samSltPowerOn(unsigned char slot) {
    const Bytes data = {getSlotType(slot), 0x00, 0x00, 0x00, 0x00};
    return exchange(*this, dp::kCmdPowerOn, data);
}

int ReaderDP::samSltPowerDown(unsigned char slot) {
    const Bytes data = {getSlotType(slot), 0x00, 0x00, 0x00, 0x00};
    return exchange(*this, dp::kCmdPowerOff, data);
}

int ReaderDP::samSltReset(unsigned char slot, Bytes& atr) {
    const Bytes data = {getSlotType(slot), 0x00, 0x00, 0x00, 0x00};
    Bytes reply;
    const int result = exchange(*this, dp::kCmdCardReset, data, &reply);
    if (result >= 0) {
        atr = reply;
    }
    return result;
}

int ReaderDP::samSltProtocol(unsigned char slot, const Bytes& block, Bytes& reply) {
    Bytes data;
    try {
        data = {getSlotType(slot), 0x00, 0x00, 0x00, 0x00};
        data.insert(data.end(), block.begin(), block.end());
    } catch (const std::bad_alloc&) {
        // The caller's block is copied here, outside the exchange's own guard.
        return kOutOfMemory;
    }
    Bytes answer;
    const int result = exchange(*this, dp::kCmdCardBlock, data, &answer);
    if (result >= 0) {
        reply = answer;
    }
    return result;
}

int ReaderDP::samProtocolExt(unsigned char slot, const Bytes& apdu, Bytes& response) {
    // A longer APDU would wrap the one-byte LEN and the card would see a
    // different command than the caller sent.
    if (apdu.size() > kMaxInformationField) {
        return kBadLength;
    }
    Bytes block = {kNad, kPcbIBlock, static_cast<unsigned char>(apdu.size())};
    block.insert(block.end(), apdu.begin(), apdu.end());
    unsigned char lrc = 0;
    for (const unsigned char b : block) {
        lrc ^= b;
    }
    block.push_back(lrc);

    Bytes reply;
    const int result = samSltProtocol(slot, block, reply);
    if (result < 0 || reply.empty()) {
        return result;
    }
    // Shorter than NAD, PCB, LEN and LRC: there is no information field to
    // hand back, and an empty response would pass for a card answer.
    if (reply.size() < kBlockPrologue + kBlockEpilogue) {
        return kBadFrame;
    }
    response.assign(reply.begin() + kBlockPrologue, reply.end() - kBlockEpilogue);
    return result;
}

int ReaderDP::smartCardReset(unsigned char slot, Bytes& atr) {
    return samSltReset(readerSlot(slot), atr);
}

int ReaderDP::smartCardCommand(unsigned char slot, const Bytes& apdu, Bytes& response) {
    return samProtocolExt(readerSlot(slot), apdu, response);
}

int ReaderDP::smartCardCommand(unsigned char slot, const std::string& apdu, std::string& response) {
    Bytes command;
    const int converted = hexToBin(apdu, command);
    if (converted < 0) {
        return converted;
    }
    Bytes answer;
    const int result = smartCardCommand(slot, command, answer);
    if (result < 0) {
        return result;
    }
    return binToHex(answer, response);
}

int ReaderDP::smartCardPowerDown(unsigned char slot) {
    return samSltPowerDown(readerSlot(slot));
}

}  // namespace reader
}  // namespace qk

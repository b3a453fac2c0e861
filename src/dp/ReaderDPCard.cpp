// ReaderDP contact slots: power, reset and APDU exchange. The reader does
// the card protocol; an APDU travels in one T=1 information block whose
// send-sequence bit the DP protocol owns. When the card does not take a
// block for its number, ISO/IEC 7816-3's own recovery puts both sides back
// in step and the block goes once more.

#include <qkreader/ReaderDP.h>

#include "dp/DpExchange.h"
#include "protocol/dp/DpCommands.h"
#include "protocol/t1/T1Block.h"
#include "util/Bytes.h"
#include "util/ErrorCodes.h"
#include "util/Hex.h"
#include "util/OutOfMemory.h"

namespace qk {
namespace reader {

using dp::Bytes;
using dp::exchange;

namespace {

namespace t1 = protocol::t1;

// T=1 block layout around the information field.
constexpr unsigned char kNad = 0x00;
constexpr unsigned char kPcbIBlock = 0x00;
constexpr size_t kBlockPrologue = t1::kPrologue;
constexpr size_t kBlockEpilogue = t1::kEpilogue;
// LEN is one byte and 0xFF is reserved, so an information field holds at
// most 254 bytes.
constexpr size_t kMaxInformationField = 254;

// Interface slots 0 and 1 both name the reader's first slot.
unsigned char readerSlot(unsigned char interfaceSlot) {
    return interfaceSlot == 0 ? 0 : static_cast<unsigned char>(interfaceSlot - 1);
}

Bytes slotData(unsigned char target, const Bytes& block) {
    Bytes data = {target, 0x00, 0x00, 0x00, 0x00};
    data.insert(data.end(), block.begin(), block.end());
    return data;
}

// A block the host numbers and the card answers as a whole: an I-block
// that is not part of a chain (a caller that chains handles the card's
// R-blocks itself).
bool numberedWhole(const Bytes& block) {
    if (block.size() < kBlockPrologue + kBlockEpilogue) {
        return false;
    }
    const unsigned char pcb = block[t1::kPcbOffset];
    return t1::isInformation(pcb) && (pcb & t1::kMoreData) == 0;
}

// Whether an exchange of such a block says the card did not take it: the
// reader's status for a T=1 block it refused, or an R-block from the card
// asking for the block it still expects. Either way it was not executed.
bool notTaken(int result, const Bytes& answer, unsigned char sentPcb) {
    return result == protocol::dp::kStatusBlockRejected ||
           (result == util::kOk && t1::rejects(sentPcb, t1::pcbOf(answer.data(), answer.size())));
}

// S(RESYNCH request) to the card at `target`: kOk once the card's response
// came back (the protocol then numbers the card's blocks from 0 again),
// the exchange's failure, or kStatusBlockRejected for any other answer.
int resynchronise(Reader& reader, unsigned char target, unsigned char nad) {
    Bytes request = {nad, t1::kResynchRequest, 0x00};
    request.push_back(util::xorOf(request));
    Bytes answer;
    const int result =
        exchange(reader, protocol::dp::kCmdCardBlock, slotData(target, request), &answer);
    if (result < 0) {
        return result;
    }
    const bool responded = result == util::kOk &&
                           answer.size() >= kBlockPrologue + kBlockEpilogue &&
                           answer[t1::kPcbOffset] == t1::kResynchResponse;
    return responded ? static_cast<int>(util::kOk) : protocol::dp::kStatusBlockRejected;
}

}  // namespace

int ReaderDP::samSltPowerOn(unsigned char slot) {
    const Bytes data = {getSlotType(slot), 0x00, 0x00, 0x00, 0x00};
    return exchange(*this, protocol::dp::kCmdPowerOn, data);
}

int ReaderDP::samSltPowerDown(unsigned char slot) {
    const Bytes data = {getSlotType(slot), 0x00, 0x00, 0x00, 0x00};
    return exchange(*this, protocol::dp::kCmdPowerOff, data);
}

int ReaderDP::samSltReset(unsigned char slot, Bytes& atr) {
    const Bytes data = {getSlotType(slot), 0x00, 0x00, 0x00, 0x00};
    Bytes reply;
    const int result = exchange(*this, protocol::dp::kCmdCardReset, data, &reply);
    if (result >= 0) {
        atr = reply;
    }
    return result;
}

int ReaderDP::samSltProtocol(unsigned char slot, const Bytes& block, Bytes& reply) {
    // The caller's block is copied, and the answers kept, outside the exchange's own guard.
    return util::codeOnOutOfMemory([&] {
        const Bytes data = slotData(getSlotType(slot), block);
        Bytes answer;
        int result = exchange(*this, protocol::dp::kCmdCardBlock, data, &answer);
        if (numberedWhole(block) && notTaken(result, answer, block[t1::kPcbOffset])) {
            // The card counts its blocks from somewhere else than this reader
            // object: another program used it since its last reset, or a reply
            // to an earlier block was lost. S(RESYNCH) puts both at 0, then the
            // block the card did not execute goes once more, and only once.
            // When the resynchronisation fails, the answer in hand is not the
            // last block's (an S-block went since) and the block was never
            // executed: no success, whatever the reader said of the first try.
            const int resynch = resynchronise(*this, data[0], block[t1::kNadOffset]);
            if (resynch != util::kOk) {
                return resynch;  // the line's failure, or kStatusBlockRejected
            }
            answer.clear();
            result = exchange(*this, protocol::dp::kCmdCardBlock, data, &answer);
        }
        if (result >= 0) {
            reply = answer;
        }
        return result;
    });
}

int ReaderDP::samProtocolExt(unsigned char slot, const Bytes& apdu, Bytes& response) {
    // The caller's APDU is copied into a block outside the exchange's own guard.
    return util::codeOnOutOfMemory([&]() -> int {
        // A longer APDU would wrap the one-byte LEN and the card would see a
        // different command than the caller sent.
        if (apdu.size() > kMaxInformationField) {
            return util::kBadLength;
        }
        Bytes block = {kNad, kPcbIBlock, static_cast<unsigned char>(apdu.size())};
        block.insert(block.end(), apdu.begin(), apdu.end());
        block.push_back(util::xorOf(block));

        Bytes reply;
        const int result = samSltProtocol(slot, block, reply);
        if (result < 0 || reply.empty()) {
            return result;
        }
        // Shorter than NAD, PCB, LEN and LRC: there is no information field to
        // hand back, and an empty response would pass for a card answer.
        if (reply.size() < kBlockPrologue + kBlockEpilogue) {
            return util::kBadFrame;
        }
        // An R- or S-block carries no response APDU: the card did not answer
        // this command, and an empty response would pass for one.
        if (!t1::isInformation(reply[t1::kPcbOffset])) {
            return protocol::dp::kStatusBlockRejected;
        }
        response.assign(reply.begin() + kBlockPrologue, reply.end() - kBlockEpilogue);
        return result;
    });
}

int ReaderDP::smartCardReset(unsigned char slot, Bytes& atr) {
    return samSltReset(readerSlot(slot), atr);
}

int ReaderDP::smartCardCommand(unsigned char slot, const Bytes& apdu, Bytes& response) {
    return samProtocolExt(readerSlot(slot), apdu, response);
}

int ReaderDP::smartCardCommand(unsigned char slot, const std::string& apdu, std::string& response) {
    return util::callInHex(apdu, response, [&](const Bytes& command, Bytes& answer) {
        return smartCardCommand(slot, command, answer);
    });
}

int ReaderDP::smartCardPowerDown(unsigned char slot) {
    return samSltPowerDown(readerSlot(slot));
}

}  // namespace reader
}  // namespace qk

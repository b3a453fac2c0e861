#ifndef QK_PCSC_READERCHANNEL_H
#define QK_PCSC_READERCHANNEL_H

// One reader as pcscd sees it: the library handle behind all its slots, what
// the driver remembers of each slot's card, and the way back when the port
// goes away and returns.

#include "pcsc/Ifd.h"

#include <array>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pcsc/DeviceName.h"
#include "pcsc/FieldSlot.h"
#include "pcsc/ReaderAccess.h"
#include "pcsc/SlotPlan.h"

namespace qk {
namespace pcsc {

class ReaderChannel {
  public:
    // `chosen`: the reader's own slots to show, in its order; empty for all.
    ReaderChannel(std::string deviceName, PortTexts texts, std::vector<int> chosen = {});
    ~ReaderChannel();
    ReaderChannel(const ReaderChannel&) = delete;
    ReaderChannel& operator=(const ReaderChannel&) = delete;

    const std::string& deviceName() const { return deviceName_; }

    // The first open: IFD_SUCCESS, or IFD_COMMUNICATION_ERROR when no reader
    // answers or it has none of the chosen slots.
    RESPONSECODE open();
    // The last slot went: release the port.
    void close();
    // A slot's channel closes: its card is powered down first.
    void releaseSlot(int slot);

    int slotCount();
    RESPONSECODE connected();
    RESPONSECODE power(int slot, DWORD action, UCHAR* atr, DWORD* atrLength);
    RESPONSECODE transmit(int slot, DWORD protocol, const UCHAR* command, DWORD commandLength,
                          UCHAR* response, DWORD* responseLength);
    RESPONSECODE presence(int slot);
    RESPONSECODE atr(int slot, DWORD* length, UCHAR* value);
    // Runs `call` on the open reader for one PC/SC slot, under the reader's
    // lock (a PIN entry keeps the line for its whole wait);
    // IFD_NO_SUCH_DEVICE when the reader cannot be reached.
    RESPONSECODE withReader(int slot, const std::function<RESPONSECODE(const ReaderAccess&)>& call);

  private:
    // What the driver learnt of the card a slot holds.
    enum class Card {
        kUnknown,  // not reset since it arrived
        kAnswers,  // a reset gave an ATR
        kMute,     // present to the reader, but no reset answers (a memory card)
    };
    struct Slot {
        bool powered = false;
        // The ATR pcscd reads: the powered card's, empty while unpowered.
        std::vector<UCHAR> atr;
        // The ATR the card in the slot gave at its last reset, kept while it
        // is unpowered: the reader's status byte reads the same for any
        // unpowered card, so a fresh reset compared with this one tells a
        // swapped card from the one pcscd knew.
        std::vector<UCHAR> known;
        Card card = Card::kUnknown;
        // Powered by the driver for a program's APDU, while pcscd counts
        // the card unpowered.
        bool poweredOnDemand = false;
        // pcscd may still hold a card that is no longer there (the reader
        // was reopened, or another card took its place): the next presence
        // poll reports the slot empty once, so pcscd runs its removal.
        bool gone = false;
    };
    // What a fresh reset says of the card in a slot, against what was known.
    enum class Recheck { kSame, kChanged, kUnsure, kReaderGone };

    // The reader is open, reopening it when it went away (not more often
    // than every kReconnectInterval, so a dead port costs pcscd's polling
    // little).
    bool reachable();
    bool openHandle();
    // The port is gone: give up the handle and forget every card.
    void drop();
    void forget(Slot& slot);
    // The card pcscd knew in a slot left: report it absent once.
    void lose(Slot& slot);
    // A card pcscd has not seen yet: reset it to learn whether it answers.
    // Present either way: a card no reset reaches is present and mute.
    RESPONSECODE probe(int slot);
    // The card of an occupied slot is still the one the driver knew. The
    // status byte answers that for a powered card (a card put in reads
    // unpowered); an unpowered or mute card is reset once and powered down
    // again.
    Recheck recheck(int slot, int32_t status);
    // A program's APDU for a card pcscd left unpowered (its power-off when
    // idle, then SCardReconnect with SCARD_LEAVE_CARD): the card is powered
    // up again when it is still the one the handle knew.
    RESPONSECODE powerOnDemand(int slot);
    // The reader's own slot behind a PC/SC slot (kFieldSlot for the field), or -1.
    int physicalOf(int pcscSlot) const;
    // A contact slot of this reader.
    bool slotKnown(int slot) const;
    RESPONSECODE powerField(DWORD action, UCHAR* atr, DWORD* atrLength);
    RESPONSECODE transmitField(const UCHAR* command, DWORD commandLength, UCHAR* response,
                               DWORD room, DWORD* responseLength);
    const SlotPlan& plan() const { return generation_->slots; }
    uint32_t cardSlot(int slot) const { return static_cast<uint32_t>(slot) + plan().cardSlotBase; }
    uint32_t statusSlot(int slot) const {
        return static_cast<uint32_t>(slot) + plan().statusSlotBase;
    }

    static constexpr std::chrono::milliseconds kReconnectInterval{500};

    std::mutex mutex_;
    const std::string deviceName_;
    const PortTexts texts_;
    const std::vector<int> chosen_;
    void* handle_ = nullptr;
    // The open reader's generation, as the library tells it.
    const Generation* generation_ = protocol::kGenerations[0];
    bool attempted_ = false;
    bool everOpen_ = false;
    std::chrono::steady_clock::time_point lastAttempt_;
    std::array<Slot, kMostContactSlots> slots_;
    FieldSlot field_;
    // The reader's slots in PC/SC's order.
    std::vector<int> exposed_;
    std::vector<unsigned char> reply_;
};

}  // namespace pcsc
}  // namespace qk

#endif

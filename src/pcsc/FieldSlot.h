#ifndef QK_PCSC_FIELDSLOT_H
#define QK_PCSC_FIELDSLOT_H

// The RP reader's RF field as one PC/SC slot: the card in the field is
// activated when pcscd asks for presence, shown with the contactless ATR,
// and driven by the class FF pseudo-APDUs (GET DATA, LOAD KEYS, GENERAL
// AUTHENTICATE, READ BINARY, UPDATE BINARY) over the library's calls.

#include "pcsc/Ifd.h"

#include <array>
#include <cstdint>
#include <optional>

#include "pcsc/ContactlessAtr.h"

namespace qk {
namespace pcsc {

class FieldSlot {
  public:
    // Each call sets `readerGone` when the port went away (the caller drops
    // the reader) and leaves it alone otherwise.
    RESPONSECODE presence(void* handle, bool& readerGone);
    RESPONSECODE power(void* handle, DWORD action, Bytes& atr, bool& readerGone);
    // One pseudo-APDU; the answer (data and status word) lands in `response`.
    RESPONSECODE transmit(void* handle, const Bytes& command, Bytes& response, bool& readerGone);
    const Bytes& atr() const { return atr_; }
    // The reader was closed or reopened: the card pcscd knew is gone.
    void lose();

    // Volatile key locations of LOAD KEYS.
    static constexpr int kKeyLocations = 16;
    static constexpr size_t kKeySize = 6;
    using Key = std::array<unsigned char, kKeySize>;

  private:
    struct Card {
        Bytes uid;
        uint8_t sak = 0;
        Bytes ats;
        StorageCard storage = StorageCard::kNone;
        // Type B: the UID is the PUPI of its ATQB; the ATTRIB answer's
        // first byte holds MBLI and CID.
        bool typeB = false;
        Bytes atqb;
        uint8_t attrib = 0;
        // Another card answers with another UID or SAK.
        bool same(const Card& other) const {
            return typeB == other.typeB && uid == other.uid && sak == other.sak;
        }
    };
    struct Authentication {
        unsigned int sector = 0;
        uint32_t keyType = 0;
        Key key{};
        // A trailer write of the sector may have changed the key, or kept
        // it (the access bits decide): both are tried.
        std::optional<Key> formerKey;
    };

    // Request, anticollision and select of a type A card, else WUPB and
    // ATTRIB of a type B card: the library result, the card in `card`.
    int activate(void* handle, Card& card);
    int activateTypeB(void* handle, Card& card);
    // The card's ATR (an ISO 14443-4 type A card is asked for its ATS first).
    Bytes atrOf(void* handle, Card& card, bool& readerGone);
    // The card halted when it may be active, then activated again.
    int wake(void* handle, Card& card);
    int authenticate(void* handle, uint32_t keyType, unsigned int sector, const Key& key);
    // Activation loses the sector's authentication; it is run again so a
    // program between two APDUs does not notice pcscd's poll.
    void restoreAuthentication(void* handle, bool& readerGone);
    void forgetCard();
    // A program's pseudo-APDU for a card pcscd left unpowered (its power-off
    // when idle, then SCardReconnect with SCARD_LEAVE_CARD): the card is
    // woken again when it is still the one the handle knew.
    RESPONSECODE powerOnDemand(void* handle, bool& readerGone);

    Bytes getData(const Bytes& command) const;
    Bytes loadKeys(const Bytes& command);
    Bytes generalAuthenticate(void* handle, unsigned int block, uint8_t keyType, uint8_t location,
                              bool& readerGone, RESPONSECODE& rc);
    Bytes readBinary(void* handle, const Bytes& command, bool& readerGone, RESPONSECODE& rc);
    Bytes updateBinary(void* handle, const Bytes& command, bool& readerGone, RESPONSECODE& rc);
    // A card call failed: the status word, or the failure for pcscd in `rc`.
    Bytes failure(int result, const unsigned char* refused, bool& readerGone, RESPONSECODE& rc);
    bool blockOnCard(unsigned int block) const;

    std::optional<Card> card_;
    bool powered_ = false;
    // Woken for a program's pseudo-APDU while pcscd counts the card unpowered.
    bool poweredOnDemand_ = false;
    // pcscd powered this card since it came: a program may hold it.
    bool poweredBefore_ = false;
    // A card was activated and not halted since.
    bool active_ = false;
    bool activeTypeB_ = false;
    // The card pcscd knew left (another one answered, or the reader was
    // reopened): the next poll reports the field empty once.
    bool gone_ = false;
    Bytes atr_;
    std::array<std::optional<Key>, kKeyLocations> keys_;
    std::optional<Authentication> authenticated_;
};

}  // namespace pcsc
}  // namespace qk

#endif

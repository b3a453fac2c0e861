#include "pcsc/FieldSlot.h"

#include <qkreader.h>

#include <algorithm>

#include "pcsc/LibraryResult.h"
#include "util/Bytes.h"
#include "util/ErrorCodes.h"
#include "util/MifareLayout.h"

namespace qk {
namespace pcsc {

namespace {

// Request mode 1: every card in the field, halted ones too (WUPA).
constexpr uint32_t kWakeEveryCard = 1;
constexpr size_t kUidRoom = 20;
constexpr size_t kAtsRoom = 254;
// SAK bit 6: the card speaks ISO 14443-4 and has an ATS.
constexpr uint8_t kSakIsoDep = 0x20;
// Type B: WUPB's three bytes, and the ATQB's length and first byte.
constexpr uint32_t kApf = 0x05;
constexpr uint32_t kAfiAll = 0x00;
constexpr uint32_t kParamWakeUp = 0x08;
constexpr size_t kTypeBRoom = 256;
constexpr size_t kAtqbLength = 12;
constexpr unsigned char kAtqbFirst = 0x50;
constexpr size_t kPupiLength = 4;

// The pseudo-APDUs, class FF.
constexpr unsigned char kClassPseudo = 0xFF;
constexpr unsigned char kInsGetData = 0xCA;
constexpr unsigned char kInsLoadKeys = 0x82;
constexpr unsigned char kInsGeneralAuthenticate = 0x86;
constexpr unsigned char kInsAuthenticateShort = 0x88;  // the older form, no data field
constexpr unsigned char kInsReadBinary = 0xB0;
constexpr unsigned char kInsUpdateBinary = 0xD6;
constexpr unsigned char kGetDataUid = 0x00;
constexpr unsigned char kGetDataHistorical = 0x01;
constexpr unsigned char kKeyStructureVolatile = 0x00;
constexpr unsigned char kKeyStructureNonVolatile = 0x20;
constexpr unsigned char kAuthenticateVersion = 0x01;
constexpr unsigned char kKeyTypeA = 0x60;
constexpr unsigned char kKeyTypeB = 0x61;

// Where the fields sit: CLA INS P1 P2 Lc data, or CLA INS P1 P2 Le.
constexpr size_t kHeader = 4;
constexpr size_t kCase2 = 5;
constexpr size_t kBlockBytes = util::kBlockBytes;
constexpr size_t kKeyAAt = 0;
constexpr size_t kKeyBAt = 10;

// Status words.
constexpr unsigned char kSwOk[] = {0x90, 0x00};
constexpr unsigned char kSwShorter[] = {0x62, 0x82};  // less data than Le asked for
constexpr unsigned char kSwAuthFailed[] = {0x63, 0x00};
constexpr unsigned char kSwMemory[] = {0x65, 0x81};
constexpr unsigned char kSwWrongLength[] = {0x67, 0x00};
constexpr unsigned char kSwNotAuthenticated[] = {0x69, 0x82};
constexpr unsigned char kSwNotAllowed[] = {0x69, 0x86};
constexpr unsigned char kSwWrongData[] = {0x6A, 0x80};
constexpr unsigned char kSwNotSupported[] = {0x6A, 0x81};
constexpr unsigned char kSwWrongParameters[] = {0x6B, 0x00};
constexpr unsigned char kSwClass[] = {0x6E, 0x00};

Bytes sw(const unsigned char (&word)[2]) {
    return Bytes(word, word + 2);
}

Bytes withSw(Bytes data, const unsigned char (&word)[2]) {
    data.insert(data.end(), word, word + 2);
    return data;
}

}  // namespace

int FieldSlot::activate(void* handle, Card& card) {
    unsigned char uid[kUidRoom];
    uint16_t atqa = 0;
    unsigned char sak = 0;
    const int length = qkOpenCard_EXT(handle, kWakeEveryCard, uid, &atqa, &sak);
    if (length >= 0) {
        card.uid.assign(uid, uid + std::min<size_t>(static_cast<size_t>(length), kUidRoom));
        card.sak = sak;
        card.storage = (sak & kSakIsoDep) ? StorageCard::kNone : storageCardOf(sak);
        return length;
    }
    const Outcome outcome = outcomeOf(length);
    if (outcome == Outcome::kGone || outcome == Outcome::kTimeout) {
        return length;
    }
    return activateTypeB(handle, card);
}

int FieldSlot::activateTypeB(void* handle, Card& card) {
    // WUPB for every application family: APf, AFI 00, PARAM with the wake-up bit.
    unsigned char atqb[kTypeBRoom];
    const int length = qkRequestTypeB(handle, kApf, kAfiAll, kParamWakeUp, atqb);
    if (length < 0) {
        return length;
    }
    if (static_cast<size_t>(length) < kAtqbLength || atqb[0] != kAtqbFirst) {
        return qk::util::kNoCard;
    }
    // ATQB: 50, the PUPI, application data, protocol info.
    const unsigned char* pupi = atqb + 1;
    unsigned char answer[kTypeBRoom];
    const int attrib = qkTypeBAttrib(handle, pupi, answer);
    if (attrib < 0) {
        return attrib;
    }
    card.typeB = true;
    card.uid.assign(pupi, pupi + kPupiLength);
    card.atqb.assign(atqb, atqb + kAtqbLength);
    card.attrib = attrib > 0 ? answer[0] : 0;
    card.storage = StorageCard::kNone;
    return static_cast<int>(kPupiLength);
}

int FieldSlot::wake(void* handle, Card& card) {
    // An active card answers no wake-up: it is halted first.
    if (active_) {
        if (activeTypeB_) {
            qkHaltTypeB(handle);
        } else {
            qkHalt(handle);
        }
    }
    const int result = activate(handle, card);
    active_ = result >= 0;
    activeTypeB_ = active_ && card.typeB;
    return result;
}

Bytes FieldSlot::atrOf(void* handle, Card& card, bool& readerGone) {
    if (card.typeB) {
        return typeBAtr(card.atqb, card.attrib);
    }
    if (card.storage != StorageCard::kNone) {
        return storageCardAtr(card.storage);
    }
    if (card.sak & kSakIsoDep) {
        unsigned char ats[kAtsRoom + 1];
        const int length = qkRats(handle, ats);
        if (outcomeOf(length) == Outcome::kGone) {
            readerGone = true;
        }
        if (length > 0) {
            card.ats.assign(ats, ats + std::min<size_t>(static_cast<size_t>(length), kAtsRoom));
        }
    }
    return isoDepAtr(card.ats);
}

int FieldSlot::authenticate(void* handle, uint32_t keyType, unsigned int sector, const Key& key) {
    return qkMifareAuth(handle, keyType, sector, key.data());
}

void FieldSlot::forgetCard() {
    card_.reset();
    authenticated_.reset();
    powered_ = false;
    poweredOnDemand_ = false;
    poweredBefore_ = false;
    atr_.clear();
}

void FieldSlot::lose() {
    forgetCard();
    gone_ = true;
    // Whatever the card's state now, the next wake-up starts with a halt.
    active_ = true;
}

RESPONSECODE FieldSlot::presence(void* handle, bool& readerGone) {
    Card now;
    const int result = wake(handle, now);
    const Outcome outcome = outcomeOf(result);
    if (outcome == Outcome::kGone) {
        readerGone = true;
        return IFD_NO_SUCH_DEVICE;
    }
    if (outcome == Outcome::kTimeout) {
        return IFD_COMMUNICATION_ERROR;  // asked again at the next poll
    }
    if (result < 0) {
        forgetCard();
        gone_ = false;
        return IFD_ICC_NOT_PRESENT;
    }
    // The card pcscd knew left, or another one took its place: the field
    // reads empty once, so that pcscd ends the handles of the first.
    if (gone_ || (card_ && !card_->same(now))) {
        forgetCard();
        gone_ = false;
        return IFD_ICC_NOT_PRESENT;
    }
    if (card_) {
        restoreAuthentication(handle, readerGone);
        return readerGone ? IFD_NO_SUCH_DEVICE : IFD_ICC_PRESENT;
    }
    atr_ = atrOf(handle, now, readerGone);
    if (readerGone) {
        return IFD_NO_SUCH_DEVICE;
    }
    card_ = std::move(now);
    return IFD_ICC_PRESENT;
}

void FieldSlot::restoreAuthentication(void* handle, bool& readerGone) {
    if (!authenticated_) {
        return;
    }
    Authentication& held = *authenticated_;
    int result = authenticate(handle, held.keyType, held.sector, held.key);
    if (result < 0 && outcomeOf(result) != Outcome::kGone && held.formerKey) {
        // A failed authentication leaves the card mute until it is woken again.
        Card again;
        if (wake(handle, again) >= 0) {
            result = authenticate(handle, held.keyType, held.sector, *held.formerKey);
            if (result >= 0) {
                held.key = *held.formerKey;
            }
        }
    }
    if (outcomeOf(result) == Outcome::kGone) {
        readerGone = true;
        return;
    }
    if (result < 0) {
        authenticated_.reset();
        Card again;
        wake(handle, again);
        return;
    }
    held.formerKey.reset();
}

RESPONSECODE FieldSlot::powerOnDemand(void* handle, bool& readerGone) {
    Card now;
    const int result = wake(handle, now);
    if (outcomeOf(result) == Outcome::kGone) {
        readerGone = true;
        return IFD_NO_SUCH_DEVICE;
    }
    if (outcomeOf(result) == Outcome::kTimeout) {
        return IFD_RESPONSE_TIMEOUT;
    }
    if (result < 0 || !card_->same(now)) {
        // The handle's card left the field: pcscd learns it at the next poll.
        lose();
        return IFD_ICC_NOT_PRESENT;
    }
    powered_ = true;
    poweredOnDemand_ = true;
    return IFD_SUCCESS;
}

RESPONSECODE FieldSlot::power(void* handle, DWORD action, Bytes& atr, bool& readerGone) {
    atr.clear();
    // pcscd powers up a card it counts unpowered which the driver already
    // woke for a program's APDU: waking it again would end that program's
    // authentication unseen.
    if (action == IFD_POWER_UP && poweredOnDemand_ && powered_ && card_) {
        poweredOnDemand_ = false;
        atr = atr_;
        return IFD_SUCCESS;
    }
    poweredOnDemand_ = false;
    authenticated_.reset();
    if (action == IFD_POWER_DOWN) {
        // The card is halted; it stays in the field, and the next poll wakes it.
        const bool typeB = activeTypeB_;
        active_ = false;
        activeTypeB_ = false;
        if (outcomeOf(typeB ? qkHaltTypeB(handle) : qkHalt(handle)) == Outcome::kGone) {
            readerGone = true;
            return IFD_NO_SUCH_DEVICE;
        }
        powered_ = false;
        return IFD_SUCCESS;
    }
    Card now;
    const int result = wake(handle, now);
    if (outcomeOf(result) == Outcome::kGone) {
        readerGone = true;
        return IFD_NO_SUCH_DEVICE;
    }
    if (result < 0) {
        gone_ = gone_ || powered_;
        forgetCard();
        return IFD_ERROR_POWER_ACTION;
    }
    if (!card_ || !card_->same(now)) {
        // Another card than the one the last poll saw: pcscd learns at the next.
        gone_ = gone_ || (card_ && powered_);
        atr_ = atrOf(handle, now, readerGone);
        if (readerGone) {
            return IFD_NO_SUCH_DEVICE;
        }
        card_ = std::move(now);
    }
    powered_ = true;
    poweredBefore_ = true;
    atr = atr_;
    return IFD_SUCCESS;
}

RESPONSECODE FieldSlot::transmit(void* handle, const Bytes& command, Bytes& response,
                                 bool& readerGone) {
    response.clear();
    if (!card_ || (!powered_ && !poweredBefore_)) {
        return IFD_COMMUNICATION_ERROR;
    }
    if (!powered_) {
        const RESPONSECODE woken = powerOnDemand(handle, readerGone);
        if (woken != IFD_SUCCESS) {
            return woken;
        }
    }
    RESPONSECODE rc = IFD_SUCCESS;
    if (command.size() < kHeader) {
        response = sw(kSwWrongLength);
        return rc;
    }
    if (command[0] != kClassPseudo) {
        // No APDU reaches a card in the field: the reader speaks to it only
        // through the calls the pseudo-APDUs stand for.
        response = sw(kSwClass);
        return rc;
    }
    switch (command[1]) {
        case kInsGetData:
            response = getData(command);
            break;
        case kInsLoadKeys:
            response = loadKeys(command);
            break;
        case kInsGeneralAuthenticate:
            // FF 86 00 00 05 | 01 00 block keytype location
            if (command.size() != kCase2 + 5 || command[4] != 5) {
                response = sw(kSwWrongLength);
            } else if (command[2] != 0 || command[3] != 0 || command[5] != kAuthenticateVersion ||
                       command[6] != 0) {
                response = sw(kSwWrongParameters);
            } else {
                response =
                    generalAuthenticate(handle, command[7], command[8], command[9], readerGone, rc);
            }
            break;
        case kInsAuthenticateShort:
            // FF 88 00 block keytype location
            if (command.size() != kHeader + 2) {
                response = sw(kSwWrongLength);
            } else if (command[2] != 0) {
                response = sw(kSwWrongParameters);
            } else {
                response =
                    generalAuthenticate(handle, command[3], command[4], command[5], readerGone, rc);
            }
            break;
        case kInsReadBinary:
            response = readBinary(handle, command, readerGone, rc);
            break;
        case kInsUpdateBinary:
            response = updateBinary(handle, command, readerGone, rc);
            break;
        default:
            response = sw(kSwNotSupported);
            break;
    }
    return rc;
}

Bytes FieldSlot::getData(const Bytes& command) const {
    // FF CA P1 00 Le
    if (command.size() != kCase2) {
        return sw(kSwWrongLength);
    }
    if (command[3] != 0) {
        return sw(kSwWrongParameters);
    }
    Bytes data;
    if (command[2] == kGetDataUid) {
        data = card_->uid;
    } else if (command[2] == kGetDataHistorical) {
        data = historicalBytesOfAtr(atr_);
    } else {
        return sw(kSwNotSupported);
    }
    // Le 00: all of it; a shorter Le is told the length, a longer one gets
    // what there is with a warning.
    const size_t le = command[4];
    if (le != 0 && le < data.size()) {
        return {0x6C, static_cast<unsigned char>(data.size())};
    }
    return withSw(data, le == 0 || le == data.size() ? kSwOk : kSwShorter);
}

Bytes FieldSlot::loadKeys(const Bytes& command) {
    // FF 82 structure location 06 key
    if (command.size() != kCase2 + kKeySize || command[4] != kKeySize) {
        return sw(kSwWrongLength);
    }
    if (command[2] & kKeyStructureNonVolatile) {
        return sw(kSwNotAllowed);  // the driver keeps keys in memory only
    }
    if (command[2] != kKeyStructureVolatile || command[3] >= kKeyLocations) {
        return sw(kSwWrongParameters);
    }
    Key key;
    std::copy(command.begin() + kCase2, command.end(), key.begin());
    keys_[command[3]] = key;
    return sw(kSwOk);
}

bool FieldSlot::blockOnCard(unsigned int block) const {
    return block < blocksOf(card_->storage);
}

Bytes FieldSlot::failure(int result, const unsigned char* refused, bool& readerGone,
                         RESPONSECODE& rc) {
    switch (outcomeOf(result)) {
        case Outcome::kGone:
            readerGone = true;
            rc = IFD_NO_SUCH_DEVICE;
            return Bytes();
        case Outcome::kTimeout:
            rc = IFD_RESPONSE_TIMEOUT;
            return Bytes();
        default:
            break;
    }
    if (result == qk::util::kNoCard) {
        // The card left the field: pcscd learns at its next poll.
        lose();
        rc = IFD_ICC_NOT_PRESENT;
        return Bytes();
    }
    if (result == qk::util::kNotAuthenticated) {
        authenticated_.reset();
        return sw(kSwNotAuthenticated);
    }
    return Bytes(refused, refused + 2);
}

Bytes FieldSlot::generalAuthenticate(void* handle, unsigned int block, uint8_t keyType,
                                     uint8_t location, bool& readerGone, RESPONSECODE& rc) {
    if (card_->storage == StorageCard::kNone) {
        return sw(kSwNotSupported);
    }
    if ((keyType != kKeyTypeA && keyType != kKeyTypeB) || location >= kKeyLocations ||
        !blockOnCard(block)) {
        return sw(kSwWrongParameters);
    }
    if (!keys_[location]) {
        return sw(kSwNotAllowed);  // no key loaded there
    }
    const uint32_t type = keyType == kKeyTypeA ? util::kKeyA : util::kKeyB;
    const unsigned int sector = util::sectorOfBlock(block);
    authenticated_.reset();
    const int result = authenticate(handle, type, sector, *keys_[location]);
    if (result >= 0) {
        authenticated_ = Authentication{sector, type, *keys_[location], std::nullopt};
        return sw(kSwOk);
    }
    if (outcomeOf(result) == Outcome::kGone || outcomeOf(result) == Outcome::kTimeout ||
        result == qk::util::kNoCard) {
        return failure(result, kSwAuthFailed, readerGone, rc);
    }
    // A card that refused a key stays mute until woken: it is woken now, so
    // that the next authentication finds it.
    Card again;
    const int woken = wake(handle, again);
    if (outcomeOf(woken) == Outcome::kGone) {
        readerGone = true;
        rc = IFD_NO_SUCH_DEVICE;
        return Bytes();
    }
    return sw(kSwAuthFailed);
}

Bytes FieldSlot::readBinary(void* handle, const Bytes& command, bool& readerGone,
                            RESPONSECODE& rc) {
    // FF B0 00 block 10 (Le 00 reads the block too)
    if (card_->storage == StorageCard::kNone) {
        return sw(kSwNotSupported);
    }
    if (command.size() != kCase2 || (command[4] != kBlockBytes && command[4] != 0)) {
        return sw(kSwWrongLength);
    }
    const unsigned int block = util::readBe16(&command[2]);
    if (!blockOnCard(block)) {
        return sw(kSwWrongParameters);
    }
    if (!authenticated_ || authenticated_->sector != util::sectorOfBlock(block)) {
        return sw(kSwNotAuthenticated);
    }
    unsigned char data[kBlockBytes];
    const int result = qkMifareRead(handle, block, data);
    if (result < 0) {
        return failure(result, kSwNotAuthenticated, readerGone, rc);
    }
    if (static_cast<size_t>(result) != kBlockBytes) {
        return sw(kSwMemory);
    }
    return withSw(Bytes(data, data + kBlockBytes), kSwOk);
}

Bytes FieldSlot::updateBinary(void* handle, const Bytes& command, bool& readerGone,
                              RESPONSECODE& rc) {
    // FF D6 00 block 10 data
    if (card_->storage == StorageCard::kNone) {
        return sw(kSwNotSupported);
    }
    if (command.size() != kCase2 + kBlockBytes || command[4] != kBlockBytes) {
        return sw(kSwWrongLength);
    }
    const unsigned int block = util::readBe16(&command[2]);
    if (!blockOnCard(block)) {
        return sw(kSwWrongParameters);
    }
    if (!authenticated_ || authenticated_->sector != util::sectorOfBlock(block)) {
        return sw(kSwNotAuthenticated);
    }
    const unsigned char* data = command.data() + kCase2;
    const bool trailer = util::isSectorTrailer(block);
    // A trailer whose access bits contradict themselves blocks its sector for good.
    if (trailer && !util::trailerAccessBitsConsistent(data)) {
        return sw(kSwWrongData);
    }
    const int result = qkMifareWrite(handle, block, data);
    if (result < 0) {
        return failure(result, kSwNotAuthenticated, readerGone, rc);
    }
    if (trailer) {
        // The key that authenticated may have changed with the trailer, or
        // kept its value where the access bits protect it.
        Authentication& held = *authenticated_;
        const size_t at = held.keyType == util::kKeyA ? kKeyAAt : kKeyBAt;
        Key written;
        std::copy(data + at, data + at + kKeySize, written.begin());
        if (written != held.key) {
            held.formerKey = held.key;
            held.key = written;
        }
    }
    return sw(kSwOk);
}

}  // namespace pcsc
}  // namespace qk

#include <qkemu/Emulator.h>

#include <algorithm>

namespace qkemu {

namespace {

Bytes textBytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

}  // namespace

// ATRs of T=0 cards with eight historical bytes naming the card.
const Bytes kDemoCpuAtr = {0x3B, 0x68, 0x00, 0x00, 'Q', 'K', 'E', 'M', 'U', 'C', 'P', 'U'};
const Bytes kDemoSamAtr = {0x3B, 0x68, 0x00, 0x00, 'Q', 'K', 'E', 'M', 'U', 'S', 'A', 'M'};
// T0 88: TD1 and 8 historical bytes; TD1 01: T=1 alone; TCK, as T=1 needs.
const Bytes kDemoT1Atr = {0x3B, 0x88, 0x01, 'Q', 'K', 'E', 'M', 'U', 'T', '=', '1', 0x96};

std::unique_ptr<CpuCard> makeDemoT1Card() {
    auto card = std::make_unique<CpuCard>(kDemoT1Atr, CpuCard::Protocol::kT1);
    card->addFile(kDemoFileId, kDemoFileContent);
    return card;
}
const Bytes kDemoFileContent = textBytes("QKEMU CPU CARD FILE 0015 DATA.01");
const Bytes kDemoSamFileContent = textBytes("QKEMU SAM FILE16");
const Bytes kDemoMifareUid = {0xC0, 0xFF, 0xEE, 0x01};
const Bytes kDemoMifareText = textBytes("QKEMU MIFARE 1K ");
const Bytes kDemoSle4442Code = {0xFF, 0xFF, 0xFF};
const Bytes kDemoSle4428Code = {0xFF, 0xFF};
const std::string kDemoTrack2 = "6222020200000001=30121010000000000";
const std::string kDemoPinKeys = "1234E";

void loadDemoCards(ReaderState& state) {
    // Held to the end of the function, so other holders of this mutex do not see a half-loaded
    // set.
    std::lock_guard<std::recursive_mutex> hold(state.mutex);

    auto cpu = std::make_unique<CpuCard>(kDemoCpuAtr);
    cpu->addFile(kDemoFileId, kDemoFileContent);
    state.contactSlots[0] = std::move(cpu);
    auto sam = std::make_unique<CpuCard>(kDemoSamAtr);
    sam->addFile(kDemoSamFileId, kDemoSamFileContent);
    state.contactSlots[1] = std::move(sam);

    TypeAIdentity identity;
    identity.atqa = 0x0004;
    identity.uid = kDemoMifareUid;
    identity.sak = 0x08;
    auto mifare = std::make_unique<MifareClassic>(MifareClassic::Size::k1K, identity);
    mifare->block(1) = kDemoMifareText;
    mifare->block(kDemoValueBlock) =
        MifareClassic::makeValueBlock(kDemoValue, static_cast<uint8_t>(kDemoValueBlock));
    state.mifare = std::move(mifare);
    state.typeA.reset();

    // ATQB: 50, PUPI, application data, protocol info; ATTRIB answer: MBLI/CID.
    TypeBCard typeB;
    typeB.atqb = {0x50, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00, 0x00, 0x00, 0x71, 0x71};
    typeB.attribAnswer = {0x00};
    state.typeB = typeB;

    auto sle4442 = std::make_unique<Sle4442>();
    sle4442->setCode(kDemoSle4442Code);
    const Bytes text4442 = textBytes("QKEMU SLE4442");
    // The 13 characters land at offsets 32 to 44; the first 32 bytes stay as the card's
    // constructor left them.
    std::copy(text4442.begin(), text4442.end(), sle4442->memory().begin() + 32);
    state.sle4442 = std::move(sle4442);

    auto sle4428 = std::make_unique<Sle4428>();
    sle4428->setCode(kDemoSle4428Code);
    const Bytes text4428 = textBytes("QKEMU SLE4428");
    std::copy(text4428.begin(), text4428.end(), sle4428->memory().begin() + 32);
    state.sle4428 = std::move(sle4428);

    auto eeprom = std::make_unique<Eeprom24c>(Eeprom24c::sizeOfType(6));  // 24C64
    const Bytes text24c = textBytes("QKEMU 24C64");
    std::copy(text24c.begin(), text24c.end(), eeprom->memory().begin());
    state.eeprom24c = std::move(eeprom);

    MagSwipe swipe;
    swipe.track1 = "B6222020200000001^QKEMU/DEMO^3012101";
    swipe.track2 = kDemoTrack2;
    swipe.track3 = "996222020200000001=1561560500050006001013777777000000000000000";
    swipe.afterMs = 300;
    state.swipe = swipe;

    // Without this, loading twice would queue the keys twice.
    state.keys.clear();
    for (const char key : kDemoPinKeys) {
        state.keys.push_back(KeyPress{key, 100});
    }
}

}  // namespace qkemu

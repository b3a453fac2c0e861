#ifndef QKEMU_CARDS_H
#define QKEMU_CARDS_H

// Virtual cards of the reader emulator. They behave as the real cards do
// (datasheet rules), independently of how a reader firmware reaches them.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qkemu {

using Bytes = std::vector<uint8_t>;

// A contact microprocessor card or SAM: a small file system (SELECT by file
// identifier, READ BINARY) and GET CHALLENGE. Speaking T=0 it has the T=0
// follow-ups: 61xx when response data waits for GET RESPONSE, 6Cxx when Le
// was wrong. Speaking T=1 it returns response data at once, and a shorter
// answer than Le asked for ends with 62 82.
class CpuCard {
  public:
    enum class Protocol { kT0, kT1 };
    explicit CpuCard(Bytes atr, Protocol protocol = Protocol::kT0);
    const Bytes& atr() const { return atr_; }
    Protocol protocol() const { return protocol_; }
    bool powered() const { return powered_; }
    // Power-up returns the ATR.
    const Bytes& powerOn();
    void powerOff();
    void addFile(uint16_t fid, Bytes content);
    // One command APDU in, one response APDU (data, SW1, SW2) out, exactly as
    // a T=0 card answers at the interface. A card that is not powered answers
    // nothing (an empty vector).
    Bytes transmit(const Bytes& apdu);
    // How many command APDUs the card has carried out since it was made, so
    // that a test can tell a command run once from one run twice.
    size_t commandsRun() const { return commandsRun_; }

    // The cardholder's PIN for VERIFY (00 20) and CHANGE REFERENCE DATA
    // (00 24): its digits, how many wrong tries block it, and the tries left
    // (0: blocked). Without one both commands answer 6A 88.
    struct Pin {
        std::string digits;
        int tries = 3;
        int left = 3;
    };
    void setPin(const Pin& pin);
    // An application SELECT by DF name (P1 04) finds, answered 90 00.
    void addApplication(Bytes aid) { applications_.push_back(std::move(aid)); }
    const std::optional<Pin>& pin() const { return pin_; }

  private:
    Bytes select(const Bytes& apdu);
    Bytes verify(const Bytes& apdu);
    Bytes changeReferenceData(const Bytes& apdu);
    // A wrong PIN costs a try: 63 Cx with the tries left, 69 83 once none are.
    Bytes wrongPin();
    Bytes readBinary(const Bytes& apdu);
    Bytes getChallenge(const Bytes& apdu);
    Bytes getResponse(const Bytes& apdu);

    Bytes atr_;
    Protocol protocol_;
    bool powered_ = false;
    std::map<uint16_t, Bytes> files_;
    std::optional<uint16_t> selected_;
    Bytes pending_;  // response data waiting for GET RESPONSE
    size_t commandsRun_ = 0;
    std::optional<Pin> pin_;
    std::vector<Bytes> applications_;
    bool verified_ = false;  // until the card is reset or powered down
};

// The digits a VERIFY or CHANGE REFERENCE DATA field carries, as readers and
// host programs format them: ASCII digits, one binary digit a byte, BCD, or
// an ISO 9564 format 2 block (2N, BCD digits, F filler); trailing filler
// bytes (FF, 20, and 00 after ASCII digits) are dropped. None when the field
// holds no digits in any of these forms.
std::optional<std::string> pinDigitsOf(const Bytes& field);

// An ISO 14443 type A card: the answers of activation.
struct TypeAIdentity {
    uint16_t atqa = 0x0004;
    Bytes uid;  // 4 or 7 bytes
    uint8_t sak = 0x08;
    Bytes ats;  // empty unless the card is of type 4
};

// Mifare Classic 1K or 4K: sector trailers with keys A and B and access bits,
// authentication state per sector, value blocks, and the value register that
// increment / decrement / restore load and transfer stores.
class MifareClassic {
  public:
    enum class Size { k1K, k4K };
    enum class Status {
        kOk,
        kAuthFailed,
        kNotAuthenticated,
        kDenied,
        kNotValueBlock,
        kBadBlock,
        kValueOverflow,
        kNoValueLoaded,
        kBadLength
    };

    MifareClassic(Size size, TypeAIdentity identity);
    const TypeAIdentity& identity() const { return identity_; }
    int blockCount() const;   // 64 or 256
    int sectorCount() const;  // 16 or 40
    static int sectorOf(int block);
    static int trailerOf(int sector);
    static int firstBlockOf(int sector);

    // The transport configuration of a new card: FF 07 80 69.
    static constexpr uint8_t kTransportAccess[4] = {0xFF, 0x07, 0x80, 0x69};
    // A sector trailer: key A, access bytes 6-9, key B.
    static Bytes makeTrailer(const Bytes& keyA, const uint8_t access[4], const Bytes& keyB);
    // The access bytes 6-8 for the condition bits C1 C2 C3 (each 0-7, bit
    // 2 = C1) of blocks 0, 1, 2 and the trailer, and byte 9 (user data).
    static std::array<uint8_t, 4> accessBytes(int block0, int block1, int block2, int trailer,
                                              uint8_t userByte = 0x69);
    // The 16-byte value format: value, ~value, value, addr, ~addr, addr, ~addr.
    static Bytes makeValueBlock(int32_t value, uint8_t address);

    // keyType 0 = key A, 1 = key B. Authentication holds for one sector until
    // another authentication, a halt or a failed authentication.
    Status authenticate(int keyType, int block, const Bytes& key);
    void reset();  // halt / field off: authentication lost
    Status read(int block, Bytes& out16);
    Status write(int block, const Bytes& in16);
    Status increment(int block, uint32_t value);  // into the value register
    Status decrement(int block, uint32_t value);
    Status restore(int block);
    Status transfer(int block);  // value register to block

    // Raw access for tests and for setting a card up.
    Bytes& block(int index) { return blocks_.at(index); }
    int authenticatedSector() const { return authSector_; }
    // A sector whose trailer was written with inconsistent access bits is
    // blocked for good, as on the real card.
    bool blocked(int sector) const;

  private:
    enum class Op { kRead, kWrite, kIncrement, kDecrement };
    Status checkAccess(int block, Op op) const;
    Status readValue(int block, uint32_t& value) const;
    Status loadValue(int block, Op op, int64_t delta);
    Bytes readTrailer(int trailer) const;
    Status writeTrailer(int trailer, const Bytes& in16);
    int conditionsOf(int block) const;  // C1 C2 C3 of the block's group, -1 when malformed
    bool keyBReadable(int sector) const;

    Size size_;
    TypeAIdentity identity_;
    std::vector<Bytes> blocks_;
    int authSector_ = -1;
    int authKeyType_ = -1;
    std::optional<uint32_t> valueRegister_;
    Bytes registerBlock_;  // the value block the register was loaded from
};

// An ISO 14443 type B card.
struct TypeBCard {
    Bytes atqb;
    Bytes attribAnswer;
};

// SLE4442: 256 bytes of main memory, 32 protection bits over the first 32
// bytes, a 3-byte programmable security code and an error counter of 3.
// Writes are refused until the code is verified; the card locks at 0.
class Sle4442 {
  public:
    // kMismatch: a protection write whose data differs from the memory byte.
    enum class Status {
        kOk,
        kBadAddress,
        kBadPassword,
        kLocked,
        kNotVerified,
        kProtected,
        kMismatch
    };
    Sle4442();
    Status read(int address, int length, Bytes& out) const;
    Status write(int address, const Bytes& data);
    // 4 bytes, bit set = still writable; bit 7 of byte 0 is memory byte 0.
    Bytes readProtection() const;
    Status writeProtection(int address, const Bytes& data);  // clears protection bits
    Status verify(const Bytes& code3);
    Status changeCode(const Bytes& code3);
    Status readCode(Bytes& out3) const;  // only once verified
    int errorCounter() const { return counter_; }
    bool verified() const { return verified_; }
    // Power off or card reset: the verification is lost.
    void reset() { verified_ = false; }
    Bytes& memory() { return memory_; }
    void setCode(const Bytes& code3) { code_ = code3; }
    void setErrorCounter(int count) { counter_ = count; }

  private:
    Bytes memory_;
    std::array<bool, 32> writable_;
    Bytes code_;
    int counter_ = 3;
    bool verified_ = false;
};

// SLE4428: 1024 bytes with a protection bit per byte, a 2-byte code and an
// error counter of 8. As on the card, address 1021 holds the error counter
// (one bit per attempt left) and 1022-1023 the code: they read as the counter
// bits and, once verified, the code (00 00 before); a verified write at 1022
// changes the code, and 1021 cannot be written.
class Sle4428 {
  public:
    using Status = Sle4442::Status;
    Sle4428();
    Status read(int address, int length, Bytes& out) const;
    // Data and, per byte, whether it is protected.
    Status readWithProtection(int address, int length, Bytes& data, Bytes& protectedFlags) const;
    Status write(int address, const Bytes& data);
    Status writeAndProtect(int address, const Bytes& data);
    Status protect(int address, const Bytes& data);  // protects bytes that match data
    Status verify(const Bytes& code2);
    Status changeCode(const Bytes& code2);
    Status readCode(Bytes& out2) const;
    int errorCounter() const { return counter_; }
    bool verified() const { return verified_; }
    bool isProtected(int address) const { return protected_.at(address); }
    void reset() { verified_ = false; }
    Bytes& memory() { return memory_; }
    void setCode(const Bytes& code2) { code_ = code2; }
    void setErrorCounter(int count) { counter_ = count; }

    static constexpr int kSize = 1024;
    static constexpr int kCounterAddress = 1021;
    static constexpr int kCodeAddress = 1022;

  private:
    uint8_t byteAt(int address) const;  // memory as the card shows it
    Status checkWrite(int address, const Bytes& data) const;
    void store(int address, const Bytes& data);

    Bytes memory_;
    std::vector<bool> protected_;
    Bytes code_;
    int counter_ = 8;
    bool verified_ = false;
};

// A 24Cxx serial EEPROM card of `size` bytes. A new card holds 0xFF.
class Eeprom24c {
  public:
    explicit Eeprom24c(int size);
    // The capacity of the card a library card type names: 1 24C01A (128),
    // 2 24C02, 3 24C04, 4 24C08, 5 24C16, 6 24C64, 11 24C32; 0 for others.
    static int sizeOfType(int cardType);
    // False (nothing read or written) when the range leaves the memory.
    int size() const { return static_cast<int>(memory_.size()); }
    bool read(int address, int length, Bytes& out) const;
    bool write(int address, const Bytes& data);
    Bytes& memory() { return memory_; }

  private:
    Bytes memory_;
};

// One magnetic-stripe swipe: the three decoded tracks.
struct MagSwipe {
    std::string track1, track2, track3;
    int afterMs = 0;  // when the cardholder swipes, from the start of the wait
};

// The cardholder at the PIN pad: key presses with their timing. '0'-'9' are
// digits, 'C' cancel, 'E' enter, 'B' backspace.
struct KeyPress {
    char key;
    int afterMs;  // since the previous key (or the start of entry)
};

// The reader's LCD: a monochrome dot matrix, `width` columns of `height` dots.
class Lcd {
  public:
    Lcd(int width = 128, int height = 64);
    void clear();
    // Places a strip of columns with its top at dot row `row` and its left at
    // column `column`: each column takes (height + 7) / 8 bytes, the first for
    // its top 8 dots, bit 0 topmost. Dots off the screen are dropped.
    void drawColumns(int row, int column, const Bytes& strip, int height = 16);
    void setDot(int x, int y, bool on);
    bool dot(int x, int y) const;
    int width() const { return width_; }
    int height() const { return height_; }
    std::string art() const;  // '#' and '.' lines, for tests and previews

  private:
    int width_, height_;
    std::vector<uint8_t> dots_;
};

}  // namespace qkemu

#endif

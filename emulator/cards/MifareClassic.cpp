/*
 * Emulates a Mifare Classic card in memory, with its sector keys, access conditions and value
 * blocks. authenticate() opens one sector with one key, and later operations go through
 * checkAccess(), which decodes the access bits in that sector's trailer and looks the rights up in
 * the tables. Value operations take two steps: increment(), decrement() or restore() load a
 * register, and transfer() writes it to a block. An authentication, read or write in between
 * empties the register, so the two steps must follow each other within one sector.
 */
#include <qkemu/Cards.h>

#include <algorithm>
#include <limits>

namespace qkemu {

namespace {

// Blocks 0 to 127 lie in these small sectors; larger sectors begin at block 128.
constexpr int kSmallSectors = 32;  // sectors of 4 blocks; the 4K card's last 8 hold 16
constexpr int kSmallSectorBlocks = 4;
constexpr int kLargeSectorBlocks = 16;
constexpr int kBlockSize = 16;
constexpr size_t kKeySize = 6;
// Access bits come in four groups per sector: 0 to 2 for data blocks and this one for the trailer.
constexpr int kTrailerGroup = 3;

// Byte offsets inside a sector trailer.
constexpr int kKeyAAt = 0;
constexpr int kAccessAt = 6;
constexpr int kUserByteAt = 9;
constexpr int kKeyBAt = 10;

// Which keys may do something: a mask of these.
constexpr int kNever = 0;
// Single bits, so that a table entry can be tested against the authenticated key with one AND.
constexpr int kA = 1;
constexpr int kB = 2;
constexpr int kAB = kA | kB;

// Data blocks by access condition C1 C2 C3 (index 0b C1 C2 C3), from the
// Mifare Classic datasheet: read, write, increment, decrement/transfer/restore.
struct DataRights {
    int read, write, increment, decrement;
};
constexpr DataRights kDataRights[8] = {
    {kAB, kAB, kAB, kAB},              // 000 transport configuration
    {kAB, kNever, kNever, kAB},        // 001 value block, decrement only
    {kAB, kNever, kNever, kNever},     // 010 read only
    {kB, kB, kNever, kNever},          // 011
    {kAB, kB, kNever, kNever},         // 100
    {kB, kNever, kNever, kNever},      // 101
    {kAB, kB, kB, kAB},                // 110 value block, recharged with key B
    {kNever, kNever, kNever, kNever},  // 111
};

// Sector trailers by access condition: key A write (key A is never
// readable), access bits read and write, key B read and write.
struct TrailerRights {
    int keyAWrite, accessRead, accessWrite, keyBRead, keyBWrite;
};
constexpr TrailerRights kTrailerRights[8] = {
    {kA, kA, kNever, kA, kA},               // 000
    {kA, kA, kA, kA, kA},                   // 001 transport configuration
    {kNever, kA, kNever, kA, kNever},       // 010
    {kB, kAB, kB, kNever, kB},              // 011
    {kB, kAB, kNever, kNever, kB},          // 100
    {kNever, kAB, kB, kNever, kNever},      // 101
    {kNever, kAB, kNever, kNever, kNever},  // 110
    {kNever, kAB, kNever, kNever, kNever},  // 111
};

int bit(uint8_t byte, int position) {
    return (byte >> position) & 1;
}

int keyMask(int keyType) {
    return keyType == 0 ? kA : kB;
}

// Copies between equal offsets of two blocks; both must hold at least at + count bytes.
void copyRange(const Bytes& from, Bytes& to, int at, int count) {
    std::copy(from.begin() + at, from.begin() + at + count, to.begin() + at);
}

}  // namespace

MifareClassic::MifareClassic(Size size, TypeAIdentity identity)
    : size_(size), identity_(std::move(identity)) {
    blocks_.assign(blockCount(), Bytes(kBlockSize, 0x00));
    const Bytes transportKey(kKeySize, 0xFF);
    for (int sector = 0; sector < sectorCount(); ++sector) {
        blocks_[trailerOf(sector)] = makeTrailer(transportKey, kTransportAccess, transportKey);
    }
    // Manufacturer block: UID (with its check byte when 4 bytes long), SAK,
    // ATQA, then manufacturer data.
    Bytes& maker = blocks_[0];
    size_t at = 0;
    for (const uint8_t b : identity_.uid) {
        // At most 10 UID bytes are taken, which leaves room in the 16-byte block for SAK and ATQA.
        if (at < 10) {
            maker[at++] = b;
        }
    }
    if (identity_.uid.size() == 4) {
        // The check byte is the XOR of the UID bytes: C0 FF EE 01 gives D0.
        maker[at++] = static_cast<uint8_t>(identity_.uid[0] ^ identity_.uid[1] ^ identity_.uid[2] ^
                                           identity_.uid[3]);
    }
    maker[at++] = identity_.sak;
    maker[at++] = static_cast<uint8_t>(identity_.atqa);
    maker[at++] = static_cast<uint8_t>(identity_.atqa >> 8);
    // After a 4-byte UID, its check byte, SAK and ATQA, 8 bytes remain and are filled with 0x61 to
    // 0x68.
    for (uint8_t fill = 0x61; at < maker.size(); ++fill) {
        maker[at++] = fill;
    }
}

int MifareClassic::blockCount() const {
    return size_ == Size::k1K ? 64 : 256;
}

int MifareClassic::sectorCount() const {
    return size_ == Size::k1K ? 16 : 40;
}

// Block 127 is in sector 31, blocks 128 to 143 are in sector 32, and block 144 starts sector 33.
// The range of the block number is left to the caller.
int MifareClassic::sectorOf(int block) {
    const int smallBlocks = kSmallSectors * kSmallSectorBlocks;
    if (block < smallBlocks) {
        return block / kSmallSectorBlocks;
    }
    return kSmallSectors + (block - smallBlocks) / kLargeSectorBlocks;
}

int MifareClassic::firstBlockOf(int sector) {
    if (sector < kSmallSectors) {
        return sector * kSmallSectorBlocks;
    }
    return kSmallSectors * kSmallSectorBlocks + (sector - kSmallSectors) * kLargeSectorBlocks;
}

// The trailer is the sector's last block: 3 for sector 0, 143 for sector 32.
int MifareClassic::trailerOf(int sector) {
    return firstBlockOf(sector) +
           (sector < kSmallSectors ? kSmallSectorBlocks : kLargeSectorBlocks) - 1;
}

// Keys longer than 6 bytes are cut and shorter ones are padded with zeros. The access pointer must
// give 4 bytes, the user byte included.
Bytes MifareClassic::makeTrailer(const Bytes& keyA, const uint8_t access[4], const Bytes& keyB) {
    Bytes trailer(kBlockSize, 0x00);
    std::copy_n(keyA.begin(), std::min(keyA.size(), kKeySize), trailer.begin() + kKeyAAt);
    std::copy_n(access, 4, trailer.begin() + kAccessAt);
    std::copy_n(keyB.begin(), std::min(keyB.size(), kKeySize), trailer.begin() + kKeyBAt);
    return trailer;
}

// Each condition is a number 0 to 7 read as C1 C2 C3, and its bits are spread over three bytes,
// with group g at bit g of each nibble. Conditions 0, 0, 0 and 1 give c3 = 8 and c1 = c2 = 0,
// hence the bytes FF 07 80.
std::array<uint8_t, 4> MifareClassic::accessBytes(int block0, int block1, int block2, int trailer,
                                                  uint8_t userByte) {
    const int groups[4] = {block0, block1, block2, trailer};
    uint8_t c1 = 0, c2 = 0, c3 = 0;
    for (int g = 0; g < 4; ++g) {
        c1 |= static_cast<uint8_t>(bit(static_cast<uint8_t>(groups[g]), 2) << g);
        c2 |= static_cast<uint8_t>(bit(static_cast<uint8_t>(groups[g]), 1) << g);
        c3 |= static_cast<uint8_t>(bit(static_cast<uint8_t>(groups[g]), 0) << g);
    }
    const uint8_t nc1 = static_cast<uint8_t>(~c1 & 0x0F);
    const uint8_t nc2 = static_cast<uint8_t>(~c2 & 0x0F);
    const uint8_t nc3 = static_cast<uint8_t>(~c3 & 0x0F);
    // Byte 6: ~C2 | ~C1; byte 7: C1 | ~C3; byte 8: C3 | C2 (high nibble first).
    return {static_cast<uint8_t>(nc2 << 4 | nc1), static_cast<uint8_t>(c1 << 4 | nc3),
            static_cast<uint8_t>(c3 << 4 | c2), userByte};
}

// The value is stored low byte first, then complemented, then plain again, which is the redundancy
// readValue() checks. For 100 the first 12 bytes are 64 00 00 00, 9B FF FF FF, 64 00 00 00.
Bytes MifareClassic::makeValueBlock(int32_t value, uint8_t address) {
    const uint32_t v = static_cast<uint32_t>(value);
    Bytes block(kBlockSize);
    for (int i = 0; i < 4; ++i) {
        block[i] = static_cast<uint8_t>(v >> (8 * i));
        block[i + 4] = static_cast<uint8_t>(~block[i]);
        block[i + 8] = block[i];
    }
    block[12] = address;
    block[13] = static_cast<uint8_t>(~address);
    block[14] = address;
    block[15] = static_cast<uint8_t>(~address);
    return block;
}

// Returns the condition 0 to 7 that governs the block, or -1 when the sector's access bits are
// inconsistent. Callers must rule out -1 before using the result as a table index.
int MifareClassic::conditionsOf(int block) const {
    const int sector = sectorOf(block);
    const Bytes& trailer = blocks_[trailerOf(sector)];
    // Every group's bits must stand beside their complements, or the card
    // takes the sector as blocked.
    for (int g = 0; g < 4; ++g) {
        const uint8_t b6 = trailer[kAccessAt], b7 = trailer[kAccessAt + 1],
                      b8 = trailer[kAccessAt + 2];
        // A bit equal to its complement is the error. One bad group blocks the whole sector,
        // whichever block was asked about.
        if (bit(b7, 4 + g) == bit(b6, g) || bit(b8, g) == bit(b6, 4 + g) ||
            bit(b8, 4 + g) == bit(b7, g)) {
            return -1;
        }
    }
    const int offset = block - firstBlockOf(sector);
    int group = offset;
    if (sector >= kSmallSectors) {
        // In a 16-block sector five data blocks share a group: offsets 0 to 4 use group 0, 5 to 9
        // group 1 and 10 to 14 group 2.
        group = offset == kLargeSectorBlocks - 1 ? kTrailerGroup : offset / 5;
    }
    const uint8_t b7 = trailer[kAccessAt + 1], b8 = trailer[kAccessAt + 2];
    // Puts C1 C2 C3 back together as a table index. For the trailer group, FF 07 80 gives 0, 0, 1
    // and so condition 1.
    return bit(b7, 4 + group) << 2 | bit(b8, group) << 1 | bit(b8, 4 + group);
}

bool MifareClassic::blocked(int sector) const {
    return conditionsOf(trailerOf(sector)) < 0;
}

// A blocked sector answers false, because its condition is no valid index.
bool MifareClassic::keyBReadable(int sector) const {
    const int c = conditionsOf(trailerOf(sector));
    return c >= 0 && kTrailerRights[c].keyBRead != kNever;
}

// The old session and the value register are dropped before anything is checked, so a failed
// attempt also ends access to the sector that was open.
MifareClassic::Status MifareClassic::authenticate(int keyType, int block, const Bytes& key) {
    authSector_ = -1;
    authKeyType_ = -1;
    valueRegister_.reset();
    if (block < 0 || block >= blockCount()) {
        return Status::kBadBlock;
    }
    if ((keyType != 0 && keyType != 1) || key.size() != kKeySize) {
        return Status::kAuthFailed;
    }
    const int sector = sectorOf(block);
    const Bytes& trailer = blocks_[trailerOf(sector)];
    const int at = keyType == 0 ? kKeyAAt : kKeyBAt;
    if (!std::equal(key.begin(), key.end(), trailer.begin() + at)) {
        return Status::kAuthFailed;
    }
    authSector_ = sector;
    authKeyType_ = keyType;
    return Status::kOk;
}

void MifareClassic::reset() {
    authSector_ = -1;
    authKeyType_ = -1;
    valueRegister_.reset();
}

// The order decides which status the caller sees: a bad block number first, then a missing
// authentication, then rights. With no session authSector_ is -1, which matches no sector.
MifareClassic::Status MifareClassic::checkAccess(int block, Op op) const {
    if (block < 0 || block >= blockCount()) {
        return Status::kBadBlock;
    }
    const int sector = sectorOf(block);
    if (authSector_ != sector) {
        return Status::kNotAuthenticated;
    }
    const int c = conditionsOf(block);
    // A key B that can be read is data, not a key: the card refuses what
    // follows an authentication with it.
    if (c < 0 || (authKeyType_ == 1 && keyBReadable(sector))) {
        return Status::kDenied;
    }
    const int key = keyMask(authKeyType_);
    if (block == trailerOf(sector)) {
        // Reading a trailer is always possible (what may not be read reads
        // as zeros); writing is decided per field; value operations never.
        return op == Op::kRead || op == Op::kWrite ? Status::kOk : Status::kDenied;
    }
    // This holds whatever the access bits of sector 0 allow.
    if (block == 0 && op != Op::kRead) {
        return Status::kDenied;  // the manufacturer block is read-only
    }
    // c is 0 to 7 here, since a blocked sector has already been refused.
    const DataRights& rights = kDataRights[c];
    int allowed = kNever;
    switch (op) {
        case Op::kRead:
            allowed = rights.read;
            break;
        case Op::kWrite:
            allowed = rights.write;
            break;
        case Op::kIncrement:
            allowed = rights.increment;
            break;
        case Op::kDecrement:
            allowed = rights.decrement;
            break;
    }
    return (allowed & key) ? Status::kOk : Status::kDenied;
}

// Even a refused read empties the value register. out16 is left alone unless the read succeeds.
MifareClassic::Status MifareClassic::read(int block, Bytes& out16) {
    valueRegister_.reset();
    const Status status = checkAccess(block, Op::kRead);
    if (status != Status::kOk) {
        return status;
    }
    out16 = block == trailerOf(sectorOf(block)) ? readTrailer(block) : blocks_[block];
    return Status::kOk;
}

// Expects checkAccess() to have passed, so the sector is not blocked and a key type is set. Fields
// the key may not read stay zero.
Bytes MifareClassic::readTrailer(int trailer) const {
    const Bytes& stored = blocks_[trailer];
    const TrailerRights& rights = kTrailerRights[conditionsOf(trailer)];
    const int key = keyMask(authKeyType_);
    Bytes out(kBlockSize, 0x00);  // key A is never readable
    if (rights.accessRead & key) {
        // Bytes 6 to 9: the user byte is read under the same right as the access bits.
        copyRange(stored, out, kAccessAt, kUserByteAt - kAccessAt + 1);
    }
    if (rights.keyBRead & key) {
        copyRange(stored, out, kKeyBAt, static_cast<int>(kKeySize));
    }
    return out;
}

MifareClassic::Status MifareClassic::write(int block, const Bytes& in16) {
    valueRegister_.reset();
    // The length is checked before access, so a wrong size is reported even without
    // authentication; it also keeps stored blocks at 16 bytes.
    if (in16.size() != kBlockSize) {
        return Status::kBadLength;
    }
    const Status status = checkAccess(block, Op::kWrite);
    if (status != Status::kOk) {
        return status;
    }
    if (block == trailerOf(sectorOf(block))) {
        return writeTrailer(block, in16);
    }
    blocks_[block] = in16;
    return Status::kOk;
}

MifareClassic::Status MifareClassic::writeTrailer(int trailer, const Bytes& in16) {
    // The rights come from the access bits as they stand before the write and hold for all three
    // fields, even when new access bits are stored midway. Under condition 5, for example, key B
    // changes only bytes 6 to 9 and the rest of the input is ignored.
    const TrailerRights& rights = kTrailerRights[conditionsOf(trailer)];
    const int key = keyMask(authKeyType_);
    if (!((rights.keyAWrite | rights.accessWrite | rights.keyBWrite) & key)) {
        return Status::kDenied;
    }
    // Fields the key may not change keep their content. Access bits written
    // inconsistent block the sector for good, as on the card.
    Bytes& stored = blocks_[trailer];
    if (rights.keyAWrite & key) {
        copyRange(in16, stored, kKeyAAt, static_cast<int>(kKeySize));
    }
    if (rights.accessWrite & key) {
        copyRange(in16, stored, kAccessAt, kUserByteAt - kAccessAt + 1);
    }
    if (rights.keyBWrite & key) {
        copyRange(in16, stored, kKeyBAt, static_cast<int>(kKeySize));
    }
    return Status::kOk;
}

// Does not check the block number, so callers go through checkAccess() first. Only the three
// copies of the value are compared; the address bytes 12 to 15 are not.
MifareClassic::Status MifareClassic::readValue(int block, uint32_t& value) const {
    const Bytes& d = blocks_[block];
    for (int i = 0; i < 4; ++i) {
        if (d[i] != d[i + 8] || d[i] != static_cast<uint8_t>(~d[i + 4])) {
            return Status::kNotValueBlock;
        }
    }
    value = static_cast<uint32_t>(d[0]) | static_cast<uint32_t>(d[1]) << 8 |
            static_cast<uint32_t>(d[2]) << 16 | static_cast<uint32_t>(d[3]) << 24;
    return Status::kOk;
}

// Shared first step of the value operations: the result goes into the register and the block
// itself does not change until transfer(). On failure the register stays empty.
MifareClassic::Status MifareClassic::loadValue(int block, Op op, int64_t delta) {
    valueRegister_.reset();
    Status status = checkAccess(block, op);
    if (status != Status::kOk) {
        return status;
    }
    if (block == trailerOf(sectorOf(block))) {
        return Status::kDenied;
    }
    uint32_t stored = 0;
    status = readValue(block, stored);
    if (status != Status::kOk) {
        return status;
    }
    // Values are signed 32-bit; a result outside that range is refused.
    const int64_t result = static_cast<int64_t>(static_cast<int32_t>(stored)) + delta;
    // The sum is made in 64 bits so that it cannot wrap before this test: 2147483647 plus 1 is
    // refused, not stored as a negative value.
    if (result < std::numeric_limits<int32_t>::min() ||
        result > std::numeric_limits<int32_t>::max()) {
        return Status::kValueOverflow;
    }
    valueRegister_ = static_cast<uint32_t>(static_cast<int32_t>(result));
    // Kept because transfer() takes the address byte from the source block, which may differ from
    // its target.
    registerBlock_ = blocks_[block];
    return Status::kOk;
}

MifareClassic::Status MifareClassic::increment(int block, uint32_t value) {
    return loadValue(block, Op::kIncrement, static_cast<int64_t>(value));
}

MifareClassic::Status MifareClassic::decrement(int block, uint32_t value) {
    // Widened before it is negated: 5 becomes -5, whereas negating the unsigned 32-bit value would
    // wrap to 4294967291.
    return loadValue(block, Op::kDecrement, -static_cast<int64_t>(value));
}

MifareClassic::Status MifareClassic::restore(int block) {
    // A delta of 0 loads the value unchanged, so restore() followed by transfer() copies a value
    // block within the sector.
    return loadValue(block, Op::kDecrement, 0);
}

MifareClassic::Status MifareClassic::transfer(int block) {
    if (!valueRegister_) {
        return Status::kNoValueLoaded;
    }
    // Transfer has the rights of decrement.
    Status status = checkAccess(block, Op::kDecrement);
    if (status == Status::kOk && block == trailerOf(sectorOf(block))) {
        status = Status::kDenied;
    }
    if (status != Status::kOk) {
        // A refused transfer also uses up the loaded value, so the caller has to load it again.
        valueRegister_.reset();
        return status;
    }
    // The register holds the source block's address byte too: a value moved
    // to another block keeps the address it came from, as on the card.
    blocks_[block] = makeValueBlock(static_cast<int32_t>(*valueRegister_), registerBlock_[12]);
    // One load serves one transfer; a second call returns kNoValueLoaded.
    valueRegister_.reset();
    return Status::kOk;
}

}  // namespace qkemu

// DES in the classic table-driven form: the initial and final permutations
// as a short network of bit-group swaps, and each round as eight lookups in
// combined S-box/P tables, so a block costs a few dozen word operations
// instead of hundreds of single-bit moves.

#include "util/Des.h"

#include <exception>

#include "util/DesTables.h"

namespace qk {
namespace util {

namespace {

constexpr int kRounds = 16;

std::uint32_t loadBigEndian(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

void storeBigEndian(std::uint32_t value, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>(value >> 24);
    p[1] = static_cast<std::uint8_t>(value >> 16);
    p[2] = static_cast<std::uint8_t>(value >> 8);
    p[3] = static_cast<std::uint8_t>(value);
}

// Exchanges the bits of `a` selected by mask << shift with the bits of `b`
// selected by mask. Each exchange is its own inverse.
inline void swapBits(std::uint32_t& a, std::uint32_t& b, unsigned shift, std::uint32_t mask) {
    const std::uint32_t t = ((a >> shift) ^ b) & mask;
    b ^= t;
    a ^= t << shift;
}

// The initial permutation; leaves both halves rotated left by one bit, the
// form the rounds work in.
inline void initialPermutation(std::uint32_t& left, std::uint32_t& right) {
    swapBits(left, right, 4, 0x0F0F0F0Fu);
    swapBits(left, right, 16, 0x0000FFFFu);
    swapBits(right, left, 2, 0x33333333u);
    swapBits(right, left, 8, 0x00FF00FFu);
    right = rotateLeft(right, 1);
    const std::uint32_t t = (left ^ right) & 0xAAAAAAAAu;
    left ^= t;
    right ^= t;
    left = rotateLeft(left, 1);
}

// The exact inverse of initialPermutation, step by step in reverse order.
inline void finalPermutation(std::uint32_t& left, std::uint32_t& right) {
    left = rotateLeft(left, 31);
    const std::uint32_t t = (left ^ right) & 0xAAAAAAAAu;
    left ^= t;
    right ^= t;
    right = rotateLeft(right, 31);
    swapBits(right, left, 8, 0x00FF00FFu);
    swapBits(right, left, 2, 0x33333333u);
    swapBits(left, right, 16, 0x0000FFFFu);
    swapBits(left, right, 4, 0x0F0F0F0Fu);
}

// The cipher function f of one half (rotated form) under one subkey pair.
// Rotating the half right by four more bits brings the expansion groups of
// S-boxes 1, 3, 5, 7 onto byte boundaries; the half as it is carries those
// of S-boxes 2, 4, 6, 8.
inline std::uint32_t feistel(std::uint32_t half, const std::uint32_t* subkey) {
    std::uint32_t w = rotateLeft(half, 28) ^ subkey[0];
    std::uint32_t f = kSpBoxes[6][w & 0x3F] | kSpBoxes[4][(w >> 8) & 0x3F] |
                      kSpBoxes[2][(w >> 16) & 0x3F] | kSpBoxes[0][(w >> 24) & 0x3F];
    w = half ^ subkey[1];
    f |= kSpBoxes[7][w & 0x3F] | kSpBoxes[5][(w >> 8) & 0x3F] | kSpBoxes[3][(w >> 16) & 0x3F] |
         kSpBoxes[1][(w >> 24) & 0x3F];
    return f;
}

// Sixteen rounds, two per step so the halves never need swapping. The output
// pair is the preoutput (R16, L16), which is also exactly the input another
// DES stage expects after its initial permutation, so chained stages skip the
// final/initial permutation pair between them.
inline void rounds(std::uint32_t& left, std::uint32_t& right, const DesSchedule::Subkeys& subkeys) {
    for (int round = 0; round < kRounds; round += 2) {
        left ^= feistel(right, &subkeys[2 * round]);
        right ^= feistel(left, &subkeys[2 * round + 2]);
    }
    const std::uint32_t t = left;
    left = right;
    right = t;
}

// One or three DES stages per block; the stage count is a template argument
// so that the stage loop has a fixed trip count the compiler can unroll.
template <int Stages>
void cryptBlocks(const DesSchedule::Subkeys* const (&stages)[Stages], const std::uint8_t* in,
                 std::size_t length, std::uint8_t* out) {
    for (std::size_t offset = 0; offset < length; offset += kDesBlockSize) {
        std::uint32_t left = loadBigEndian(in + offset);
        std::uint32_t right = loadBigEndian(in + offset + 4);
        initialPermutation(left, right);
        for (const DesSchedule::Subkeys* subkeys : stages) {
            rounds(left, right, *subkeys);
        }
        finalPermutation(left, right);
        storeBigEndian(left, out + offset);
        storeBigEndian(right, out + offset + 4);
    }
}

template <std::size_t Bytes>
std::uint64_t permuteByBytes(std::uint64_t value,
                             const std::array<std::array<std::uint64_t, 256>, Bytes>& lookups) {
    std::uint64_t result = 0;
    for (std::size_t byte = 0; byte < Bytes; ++byte) {
        result |= lookups[byte][(value >> (8 * (Bytes - 1 - byte))) & 0xFF];
    }
    return result;
}

std::uint32_t rotateLeft28(std::uint32_t value, unsigned count) {
    return ((value << count) | (value >> (28 - count))) & 0x0FFFFFFFu;
}

// The packed subkey (packSubkey) of the register pair C, D.
inline std::uint64_t packedSubkey(std::uint32_t c, std::uint32_t d) {
    const auto& t = kSubkeyLookups;
    return t[0][c >> 21] | t[1][(c >> 14) & 0x7F] | t[2][(c >> 7) & 0x7F] | t[3][c & 0x7F] |
           t[4][d >> 21] | t[5][(d >> 14) & 0x7F] | t[6][(d >> 7) & 0x7F] | t[7][d & 0x7F];
}

// The standard schedule (PC-1, the left shifts, PC-2), each 48-bit subkey
// split into the two words that feistel() XORs. Fills the encryption order
// and, from the same subkeys, the decryption order (last round first).
void expandKey(const std::uint8_t* key, DesSchedule::Subkeys& encrypt,
               DesSchedule::Subkeys& decrypt) {
    const std::uint64_t bits =
        (std::uint64_t{loadBigEndian(key)} << 32) | std::uint64_t{loadBigEndian(key + 4)};
    const std::uint64_t cd = permuteByBytes(bits, kPc1Lookups);
    std::uint32_t c = static_cast<std::uint32_t>(cd >> 28) & 0x0FFFFFFFu;
    std::uint32_t d = static_cast<std::uint32_t>(cd) & 0x0FFFFFFFu;

    for (int round = 0; round < kRounds; ++round) {
        c = rotateLeft28(c, kLeftShifts[round]);
        d = rotateLeft28(d, kLeftShifts[round]);
        const std::uint64_t packed = packedSubkey(c, d);
        const std::uint32_t first = static_cast<std::uint32_t>(packed >> 32);
        const std::uint32_t second = static_cast<std::uint32_t>(packed);
        encrypt[2 * round] = first;
        encrypt[2 * round + 1] = second;
        decrypt[2 * (kRounds - 1 - round)] = first;
        decrypt[2 * (kRounds - 1 - round) + 1] = second;
    }
}

bool isWholeBlocks(std::size_t length) {
    return length % kDesBlockSize == 0;
}

bool isSlot(int index) {
    return index >= 0 && index < kDesKeySlots;
}

// Grows `out` by `length` bytes and fills them, or leaves it as it was. The
// caller has already checked everything that could make `transform` fail.
template <typename Transform>
bool appendTransformed(std::vector<std::uint8_t>& out, std::size_t length, Transform transform) {
    const std::size_t start = out.size();
    try {
        out.resize(start + length);
    } catch (const std::exception&) {
        return false;
    }
    transform(out.data() + start);
    return true;
}

}  // namespace

bool DesSchedule::loadKey(const std::uint8_t* key, std::size_t length, int index) {
    if (key == nullptr || length != kDesKeySize || !isSlot(index)) {
        return false;
    }
    expandKey(key, encryptKeys_[index], decryptKeys_[index]);
    loaded_[index] = true;
    return true;
}

bool DesSchedule::isLoaded(int index) const {
    return isSlot(index) && loaded_[index];
}

const DesSchedule::Subkeys* DesSchedule::keys(int index, Direction direction) const {
    if (!isLoaded(index)) {
        return nullptr;
    }
    return direction == Direction::kEncrypt ? &encryptKeys_[index] : &decryptKeys_[index];
}

const DesSchedule::Subkeys* DesSchedule::thirdKey(Direction direction) const {
    return keys(isLoaded(2) ? 2 : 0, direction);
}

bool DesSchedule::canRun(int index, const std::uint8_t* in, std::size_t length) const {
    return isLoaded(index) && isWholeBlocks(length) && (in != nullptr || length == 0);
}

bool DesSchedule::canRunTriple(const std::uint8_t* in, std::size_t length) const {
    return canRun(0, in, length) && isLoaded(1);
}

void DesSchedule::runSingle(int index, Direction direction, const std::uint8_t* in,
                            std::size_t length, std::uint8_t* out) const {
    const Subkeys* const stages[] = {keys(index, direction)};
    cryptBlocks(stages, in, length, out);
}

void DesSchedule::runTriple(Direction direction, const std::uint8_t* in, std::size_t length,
                            std::uint8_t* out) const {
    // Encryption is E(K1), D(K2), E(K3); decryption undoes it in reverse order.
    // Running all three stages on one block before the next gives the same
    // bytes as three passes over the data, without the two permutation pairs
    // between the stages.
    const Direction inverse =
        direction == Direction::kEncrypt ? Direction::kDecrypt : Direction::kEncrypt;
    const Subkeys* const encryptStages[] = {keys(0, direction), keys(1, inverse),
                                            thirdKey(direction)};
    const Subkeys* const decryptStages[] = {thirdKey(direction), keys(1, inverse),
                                            keys(0, direction)};
    cryptBlocks(direction == Direction::kEncrypt ? encryptStages : decryptStages, in, length, out);
}

bool DesSchedule::encrypt(int index, const std::uint8_t* in, std::size_t length,
                          std::uint8_t* out) const {
    if (!canRun(index, in, length) || (out == nullptr && length != 0)) {
        return false;
    }
    runSingle(index, Direction::kEncrypt, in, length, out);
    return true;
}

bool DesSchedule::decrypt(int index, const std::uint8_t* in, std::size_t length,
                          std::uint8_t* out) const {
    if (!canRun(index, in, length) || (out == nullptr && length != 0)) {
        return false;
    }
    runSingle(index, Direction::kDecrypt, in, length, out);
    return true;
}

bool DesSchedule::encrypt(int index, const std::uint8_t* in, std::size_t length,
                          std::vector<std::uint8_t>& out) const {
    if (!canRun(index, in, length)) {
        return false;
    }
    return appendTransformed(out, length, [&](std::uint8_t* dest) {
        runSingle(index, Direction::kEncrypt, in, length, dest);
    });
}

bool DesSchedule::decrypt(int index, const std::uint8_t* in, std::size_t length,
                          std::vector<std::uint8_t>& out) const {
    if (!canRun(index, in, length)) {
        return false;
    }
    return appendTransformed(out, length, [&](std::uint8_t* dest) {
        runSingle(index, Direction::kDecrypt, in, length, dest);
    });
}

bool DesSchedule::encrypt3(const std::uint8_t* in, std::size_t length, std::uint8_t* out) const {
    if (!canRunTriple(in, length) || (out == nullptr && length != 0)) {
        return false;
    }
    runTriple(Direction::kEncrypt, in, length, out);
    return true;
}

bool DesSchedule::decrypt3(const std::uint8_t* in, std::size_t length, std::uint8_t* out) const {
    if (!canRunTriple(in, length) || (out == nullptr && length != 0)) {
        return false;
    }
    runTriple(Direction::kDecrypt, in, length, out);
    return true;
}

bool DesSchedule::encrypt3(const std::uint8_t* in, std::size_t length,
                           std::vector<std::uint8_t>& out) const {
    if (!canRunTriple(in, length)) {
        return false;
    }
    return appendTransformed(
        out, length, [&](std::uint8_t* dest) { runTriple(Direction::kEncrypt, in, length, dest); });
}

bool DesSchedule::decrypt3(const std::uint8_t* in, std::size_t length,
                           std::vector<std::uint8_t>& out) const {
    if (!canRunTriple(in, length)) {
        return false;
    }
    return appendTransformed(
        out, length, [&](std::uint8_t* dest) { runTriple(Direction::kDecrypt, in, length, dest); });
}

}  // namespace util
}  // namespace qk

#ifndef QK_UTIL_DES_H
#define QK_UTIL_DES_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qk {
namespace util {

constexpr std::size_t kDesBlockSize = 8;
constexpr std::size_t kDesKeySize = 8;
constexpr int kDesKeySlots = 3;

// Up to three expanded DES keys, loaded one slot at a time, and the ECB
// operations over them. Every caller builds its own schedule; an instance is
// not shared between threads while it is being loaded. Nothing here throws.
//
// Buffer forms write exactly `length` bytes to `out`, which may be `in`
// itself. Vector forms append the transformed blocks to `out`. Every
// operation fails (returns false, writes nothing) when `length` is not a
// multiple of 8 or a slot it needs is not loaded. For the vector forms `in`
// must not point into `out`, which may be reallocated.
class DesSchedule {
  public:
    // Expands an 8-byte key into slot `index` (0 to 2). All 64 key bits go in;
    // the parity bits are ignored by the key permutation, not checked.
    bool loadKey(const std::uint8_t* key, std::size_t length, int index);
    bool isLoaded(int index) const;

    bool encrypt(int index, const std::uint8_t* in, std::size_t length, std::uint8_t* out) const;
    bool decrypt(int index, const std::uint8_t* in, std::size_t length, std::uint8_t* out) const;
    bool encrypt(int index, const std::uint8_t* in, std::size_t length,
                 std::vector<std::uint8_t>& out) const;
    bool decrypt(int index, const std::uint8_t* in, std::size_t length,
                 std::vector<std::uint8_t>& out) const;

    // Triple DES, EDE: K1 is slot 0, K2 slot 1, K3 slot 2 when it is loaded
    // and K1 again otherwise (the two-key form).
    bool encrypt3(const std::uint8_t* in, std::size_t length, std::uint8_t* out) const;
    bool decrypt3(const std::uint8_t* in, std::size_t length, std::uint8_t* out) const;
    bool encrypt3(const std::uint8_t* in, std::size_t length, std::vector<std::uint8_t>& out) const;
    bool decrypt3(const std::uint8_t* in, std::size_t length, std::vector<std::uint8_t>& out) const;

    // Each round's 48-bit subkey as two words laid out for the S-box lookups
    // (public only so that the engine's helpers can name it).
    using Subkeys = std::array<std::uint32_t, 32>;

  private:
    enum class Direction { kEncrypt, kDecrypt };

    const Subkeys* keys(int index, Direction direction) const;
    const Subkeys* thirdKey(Direction direction) const;
    bool canRun(int index, const std::uint8_t* in, std::size_t length) const;
    bool canRunTriple(const std::uint8_t* in, std::size_t length) const;
    void runSingle(int index, Direction direction, const std::uint8_t* in, std::size_t length,
                   std::uint8_t* out) const;
    void runTriple(Direction direction, const std::uint8_t* in, std::size_t length,
                   std::uint8_t* out) const;

    std::array<Subkeys, kDesKeySlots> encryptKeys_{};
    std::array<Subkeys, kDesKeySlots> decryptKeys_{};  // the same subkeys, last round first
    std::array<bool, kDesKeySlots> loaded_{};
};

}  // namespace util
}  // namespace qk

#endif

// Cross-check against OpenSSL's DES over many random keys and messages: any
// slip in the permutation network, the S-box tables or the key schedule shows
// up within a handful of blocks.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include <qkreader/Reader.h>

#include "util/Des.h"

namespace qk {
namespace test {

namespace {

using qk::reader::Reader;
using qk::util::DesSchedule;
using Bytes = std::vector<std::uint8_t>;

// Both engine tests below run this many key and message pairs each; the type-byte test has its own
// count of 20 per case.
constexpr int kTrials = 300;
// Counted in 8-byte blocks, so the longest message is 320 bytes.
constexpr std::size_t kMaxBlocks = 40;

// GoogleTest builds a new fixture object for each test, so each one starts again from the same
// seed and its data doesn't depend on which other tests ran before it. Within a test the order of
// the draws matters: adding or moving one changes all keys and messages after it.
class DesAgainstOpenSsl : public ::testing::Test {
  protected:
    Bytes randomBytes(std::size_t n) {
        Bytes bytes(n);
        for (auto& b : bytes) {
            b = static_cast<std::uint8_t>(byte_(rng_));
        }
        return bytes;
    }
    // Draws a block count from 1 to 40 and scales it by 8, so a message is never empty and has no
    // partial block. The OpenSSL helpers below rely on that, because they step through the data 8
    // bytes at a time.
    Bytes randomMessage() {
        std::uniform_int_distribution<std::size_t> blocks(1, kMaxBlocks);
        return randomBytes(8 * blocks(rng_));
    }

    // The fixed seed makes a failure repeatable: with the same standard library, the trial number
    // in the message leads back to the same key and data.
    std::mt19937 rng_{0x51EDu};
    // Drawn as int because the standard doesn't allow character types for
    // uniform_int_distribution; randomBytes narrows each value, which already lies within 0 to
    // 255.
    std::uniform_int_distribution<int> byte_{0, 255};
};

// OpenSSL declares its input blocks non-const although it only reads them.
const_DES_cblock* inputBlock(const std::uint8_t* p) {
    return reinterpret_cast<const_DES_cblock*>(const_cast<std::uint8_t*>(p));
}

// The unchecked variant is needed because random keys rarely have the odd parity that a checking
// call insists on. The cipher itself ignores the parity bits, so such keys are still good for
// comparison.
DES_key_schedule openSslSchedule(const std::uint8_t* key) {
    DES_key_schedule schedule;
    DES_set_key_unchecked(inputBlock(key), &schedule);
    return schedule;
}

// Plain ECB: each block is converted alone, with nothing carried to the next. The data length must
// be a multiple of 8, or the last step would read and write past the buffers.
Bytes openSslSingle(const Bytes& key, const Bytes& data, int enc) {
    DES_key_schedule ks = openSslSchedule(key.data());
    Bytes out(data.size());
    for (std::size_t i = 0; i < data.size(); i += 8) {
        DES_ecb_encrypt(inputBlock(data.data() + i), reinterpret_cast<DES_cblock*>(out.data() + i),
                        &ks, enc);
    }
    return out;
}

// OpenSSL takes three schedules; a 16-byte key passes K1 again as the third.
Bytes openSslTriple(const Bytes& key, const Bytes& data, int enc) {
    DES_key_schedule k1 = openSslSchedule(key.data());
    DES_key_schedule k2 = openSslSchedule(key.data() + 8);
    // A 24-byte key supplies its third part from offset 16. A 16-byte key has nothing there, so
    // the schedule is built from offset 0 again.
    DES_key_schedule k3 = openSslSchedule(key.size() == 24 ? key.data() + 16 : key.data());
    Bytes out(data.size());
    for (std::size_t i = 0; i < data.size(); i += 8) {
        // The schedules are passed in the same order for both directions. With DES_ENCRYPT this
        // call encrypts with k1, decrypts with k2 and encrypts with k3; with DES_DECRYPT it
        // reverses the sequence itself.
        DES_ecb3_encrypt(inputBlock(data.data() + i), reinterpret_cast<DES_cblock*>(out.data() + i),
                         &k1, &k2, &k3, enc);
    }
    return out;
}

TEST_F(DesAgainstOpenSsl, SingleDesEncryptAndDecrypt) {
    for (int trial = 0; trial < kTrials; ++trial) {
        const Bytes key = randomBytes(8);
        const Bytes data = randomMessage();
        DesSchedule schedule;
        ASSERT_TRUE(schedule.loadKey(key.data(), 8, 0));
        Bytes encrypted(data.size());
        Bytes decrypted(data.size());
        ASSERT_TRUE(schedule.encrypt(0, data.data(), data.size(), encrypted.data()));
        // Decrypts the random data, not the ciphertext from the line above. A round trip would
        // also pass for a cipher that is wrong in the same way in both directions, while this
        // compares each direction with OpenSSL on its own.
        ASSERT_TRUE(schedule.decrypt(0, data.data(), data.size(), decrypted.data()));
        ASSERT_EQ(encrypted, openSslSingle(key, data, DES_ENCRYPT)) << "trial " << trial;
        ASSERT_EQ(decrypted, openSslSingle(key, data, DES_DECRYPT)) << "trial " << trial;
    }
}

TEST_F(DesAgainstOpenSsl, TripleDesWithTwoAndThreeKeys) {
    for (int trial = 0; trial < kTrials; ++trial) {
        // Even trials use two keys and odd trials three, 150 of each.
        const Bytes key = randomBytes(trial % 2 == 0 ? 16 : 24);
        const Bytes data = randomMessage();
        DesSchedule schedule;
        // A 16-byte key fills slots 0 and 1 and leaves slot 2 empty; a 24-byte key fills all
        // three. The schedule has to be new in each trial, or a two-key trial would find the third
        // key of the trial before it still loaded.
        for (std::size_t slot = 0; slot * 8 < key.size(); ++slot) {
            ASSERT_TRUE(schedule.loadKey(key.data() + 8 * slot, 8, static_cast<int>(slot)));
        }
        Bytes encrypted(data.size());
        Bytes decrypted(data.size());
        ASSERT_TRUE(schedule.encrypt3(data.data(), data.size(), encrypted.data()));
        ASSERT_TRUE(schedule.decrypt3(data.data(), data.size(), decrypted.data()));
        ASSERT_EQ(encrypted, openSslTriple(key, data, DES_ENCRYPT))
            << "trial " << trial << ", key " << key.size();
        ASSERT_EQ(decrypted, openSslTriple(key, data, DES_DECRYPT))
            << "trial " << trial << ", key " << key.size();
    }
}

// The class interface picks the operation from its type byte.
TEST_F(DesAgainstOpenSsl, ReaderDesTypesMapToTheRightOperation) {
    struct Case {
        unsigned char type;
        std::size_t keyLength;
        bool triple;
        int enc;
    };
    // Type 0x10 appears with both 16 and 24 key bytes, and so does 0x11: the type byte selects
    // single or triple and the direction, while the key length alone tells two keys from three.
    const Case cases[] = {
        {0x00, 8, false, DES_DECRYPT}, {0x01, 8, false, DES_ENCRYPT}, {0x10, 16, true, DES_DECRYPT},
        {0x11, 16, true, DES_ENCRYPT}, {0x10, 24, true, DES_DECRYPT}, {0x11, 24, true, DES_ENCRYPT},
    };
    for (const Case& c : cases) {
        for (int trial = 0; trial < 20; ++trial) {
            const Bytes key = randomBytes(c.keyLength);
            const Bytes data = randomMessage();
            Bytes result;
            ASSERT_EQ(Reader::des(c.type, key, data, result), 0);
            const Bytes expected =
                c.triple ? openSslTriple(key, data, c.enc) : openSslSingle(key, data, c.enc);
            ASSERT_EQ(result, expected) << "type " << int{c.type} << ", key " << c.keyLength;
        }
    }
}

}  // namespace

}  // namespace test
}  // namespace qk

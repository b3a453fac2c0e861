/*
 * Models a 24C-series memory card as a flat byte array whose reads and writes either fit entirely
 * or fail without changing anything.
 */
#include <qkemu/Cards.h>

#include <algorithm>

namespace qkemu {

namespace {

// Library card type and the capacity of the card it names.
struct TypeSize {
    int cardType;
    int bytes;
};
constexpr TypeSize kTypeSizes[] = {
    {1, 128},    // 24C01A
    {2, 256},    // 24C02
    {3, 512},    // 24C04
    {4, 1024},   // 24C08
    {5, 2048},   // 24C16
    {6, 8192},   // 24C64
    {11, 4096},  // 24C32
};

}  // namespace

// Fresh memory reads as 0xFF, and a negative size gives an empty card.
Eeprom24c::Eeprom24c(int size) : memory_(static_cast<size_t>(std::max(size, 0)), 0xFF) {}

int Eeprom24c::sizeOfType(int cardType) {
    for (const TypeSize& entry : kTypeSizes) {
        if (entry.cardType == cardType) {
            return entry.bytes;
        }
    }
    return 0;
}

bool Eeprom24c::read(int address, int length, Bytes& out) const {
    // Comparing with the space left avoids overflow in address + length. With 128 bytes, address
    // 120 takes length 8 but not 9.
    if (address < 0 || length < 0 || address > size() || length > size() - address) {
        return false;
    }
    out.assign(memory_.begin() + address, memory_.begin() + address + length);
    return true;
}

bool Eeprom24c::write(int address, const Bytes& data) {
    if (address < 0 || address > size() || data.size() > static_cast<size_t>(size() - address)) {
        return false;
    }
    std::copy(data.begin(), data.end(), memory_.begin() + address);
    return true;
}

}  // namespace qkemu

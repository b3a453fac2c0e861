#include <qkreader/Command.h>

namespace qk {
namespace reader {
namespace command {

namespace {

constexpr unsigned char kSlotClassBase = 0xC0;
constexpr unsigned char kHighestSlot = 5;

}  // namespace

Command::Command() : Command(0) {}

Command::Command(unsigned int cmd) : cmd_(cmd), status_(0) {}

Command::Command(unsigned int cmd, const std::vector<unsigned char>& data)
    : cmd_(cmd), status_(0), data_(data) {}

Command::Command(const Command& other) = default;

Command& Command::operator=(const Command& other) = default;

Command::~Command() = default;

unsigned char Command::getSlotType(unsigned char slot) {
    // Readers have six contact slots; anything beyond them addresses slot 0.
    if (slot > kHighestSlot) {
        return kSlotClassBase;
    }
    return static_cast<unsigned char>(kSlotClassBase | slot);
}

}  // namespace command
}  // namespace reader
}  // namespace qk

#include <qkreader/MagCard.h>

namespace qk {
namespace reader {

// Defined out of line so that the exported class has one definition of each
// special member inside the library, whatever compiler the host program uses.
MagCard::MagCard() = default;

MagCard::MagCard(const MagCard& other) = default;

MagCard& MagCard::operator=(const MagCard& other) = default;

MagCard::~MagCard() = default;

}  // namespace reader
}  // namespace qk

#ifndef QKREADER_MAGCARD_H
#define QKREADER_MAGCARD_H

#include <vector>

#include <qkreader/Export.h>

namespace qk {
namespace reader {

/// The three tracks of one magnetic-stripe swipe; an empty track carried no data.
class QK_CLASS_API MagCard {
public:
    MagCard();
    MagCard(const MagCard& other);
    MagCard& operator=(const MagCard& other);
    ~MagCard();

    std::vector<unsigned char> track1;  // at most 79 characters
    std::vector<unsigned char> track2;  // at most 40 characters
    std::vector<unsigned char> track3;  // at most 107 characters
};

}  // namespace reader
}  // namespace qk

#endif

#ifndef QK_PROTOCOL_PROTOCOL_H
#define QK_PROTOCOL_PROTOCOL_H

#include <qkreader/Command.h>

#include "readerimpl/ReaderBase.h"

namespace qk {
namespace reader {
namespace protocol {

// A framing protocol: turns one Command into a request frame, exchanges it
// over a transport and writes the checked reply back into the Command.
class Protocol {
  public:
    virtual ~Protocol() = default;
    virtual int execute(command::Command& cmd, readerimpl::ReaderBase& transport) = 0;
    // The generation tag a USB device must carry for this protocol.
    virtual int deviceGeneration() { return 0; }
    // Bytes a frame adds around the command data.
    virtual int frameOverhead() = 0;
    virtual int mapStatus(int status) = 0;
};

}  // namespace protocol
}  // namespace reader
}  // namespace qk

#endif

#ifndef QK_PROTOCOL_PROTOCOL_H
#define QK_PROTOCOL_PROTOCOL_H

#include <cstddef>
#include <vector>

#include <qkreader/Command.h>

#include "protocol/Generation.h"
#include "protocol/Transport.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace protocol {

// A framing protocol: turns one Command into a request frame, exchanges it
// over a transport and writes the checked reply back into the Command.
class Protocol {
  public:
    virtual ~Protocol() = default;
    virtual int execute(reader::command::Command& cmd, protocol::Transport& transport) = 0;
    // The generation this protocol speaks for.
    virtual const Generation& generation() const = 0;
    // Bytes a frame adds around the command data.
    virtual int frameOverhead() = 0;
    virtual int mapStatus(int status) = 0;
    // The transport was just opened: what its line carries may be another
    // program's leftovers, and nothing sent before counts any more.
    virtual void lineOpened() {}

  protected:
    // Hands a checked reply's data to the Command. A device status other than
    // 0 also marks the Command failed with the code it maps to, which is then
    // the exchange's result.
    int deliverReply(reader::command::Command& cmd, unsigned int status, const unsigned char* data,
                     size_t size) {
        cmd.setResult(std::vector<unsigned char>(data, data + size));
        if (status == 0) {
            return util::kOk;
        }
        const int mapped = mapStatus(static_cast<int>(status));
        cmd.setStatus(mapped);
        return mapped;
    }
};

}  // namespace protocol
}  // namespace qk

#endif

#ifndef QK_TESTS_FUZZ_PROTOCOLCHECKS_H
#define QK_TESTS_FUZZ_PROTOCOLCHECKS_H

// What both protocol targets hold execute to, whatever the reply.

#include <qkreader/Command.h>

#include "FuzzSupport.h"
#include "support/ScriptedTransport.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace reader {
namespace fuzz {

// The request is never altered, the transport's lock is always given back,
// and the Command's status and result agree with the code returned. The
// Command must have been given sentinelBytes() as its result beforehand.
inline void checkCommandOutcome(const command::Command& cmd, int rc, unsigned int code,
                                const Bytes& data, const testing::ScriptedTransport& transport) {
    FUZZ_CHECK(cmd.getCmd() == code && cmd.getData() == data);
    FUZZ_CHECK(transport.locks == transport.unlocks);
    if (rc == kOk) {
        FUZZ_CHECK(cmd.getStatus() == 0);
    } else if (cmd.getStatus() != 0) {
        FUZZ_CHECK(cmd.getStatus() == rc);
    } else {
        // A failed exchange leaves the Command as it was built.
        FUZZ_CHECK(cmd.getResult() == sentinelBytes());
    }
}

}  // namespace fuzz
}  // namespace reader
}  // namespace qk

#endif

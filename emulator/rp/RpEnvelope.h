#ifndef QKEMU_RP_RPENVELOPE_H
#define QKEMU_RP_RPENVELOPE_H

// The RP encrypted transfer mode on the reader's side.

#include <functional>

#include "RpCommands.h"

namespace qkemu {

constexpr uint16_t kRpCmdSessionKey = 0x63;
constexpr uint16_t kRpCmdEnvelope = 0x64;

// The link key the firmware was built with (the build's QK_RP_LINK_KEY).
Bytes rpLinkKey();

// 0x63: a fresh random session key for the next envelope.
RpReply rpSessionKey(RpContext& ctx);

// 0x64: decrypts the enveloped request, runs it with `runInner` and returns
// the encrypted inner reply. The session key serves this one envelope.
RpReply rpEnvelope(RpContext& ctx, const Bytes& data,
                   const std::function<RpReply(uint16_t code, const Bytes& data)>& runInner);

}  // namespace qkemu

#endif

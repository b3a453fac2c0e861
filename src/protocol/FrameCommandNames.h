#ifndef QK_PROTOCOL_FRAMECOMMANDNAMES_H
#define QK_PROTOCOL_FRAMECOMMANDNAMES_H

// The name of a command code in a trace line, so that a support engineer
// reads "pin-poll" rather than looking up 000D.

namespace qk {
namespace protocol {

// The command's name for the generation (0 RP, 256 DP), or null for a code
// this library does not send.
const char* frameCommandName(int generation, unsigned int command);

}  // namespace protocol
}  // namespace qk

#endif

#include "protocol/FrameCommandNames.h"

#include "protocol/CommandTable.h"
#include "protocol/Generation.h"

namespace qk {
namespace protocol {

// The names come from the generation's command table (RpCommands.h,
// DpCommands.h); a tag other than DP's reads the RP table.
const char* frameCommandName(int generation, unsigned int command) {
    const Generation& entry = generation == kGenerationDp ? kDp : kRp;
    const CommandRow* const row = findCommand(entry.commands, entry.commandRows, command);
    return row != nullptr ? row->name : nullptr;
}

}  // namespace protocol
}  // namespace qk

// The emulator serves its readers on pseudo-terminals and the kernel's USB
// services, which Windows does not have: on Windows the tool has no `emulate`
// and no `demo` command, and drives real readers only.

#include "Tool.h"

namespace qktool {

void addEmulatorCommands(std::vector<CommandInfo>&) {}

}  // namespace qktool

#ifndef QK_PCSC_SLOTCHOICE_H
#define QK_PCSC_SLOTCHOICE_H

// The slots a DEVICENAME asks for. pcscd serves 16 slots in all, and an RP
// reader has seven (user, five SAMs, the RF field), so a reader.conf entry
// may name the ones it wants after an '@':
//   COM1:115200@user.field            the user slot and the field
//   /dev/ttyUSB0:115200@user.sam1     the user slot and the first SAM
// Names: user, sam1 to sam5, field, joined by '.' (characters pcscd's
// reader.conf takes unquoted). No suffix: every slot of the reader. pcscd
// takes a DEVICENAME without a colon for a file that must exist, so a
// device path with a suffix names its rate as well.

#include <string>
#include <vector>

namespace qk {
namespace pcsc {

// Splits `deviceName` into the name before the suffix and the reader's own
// slot numbers it names (0 user, 1-5 the SAMs, kFieldSlot), in the reader's
// order without repeats; `slots` is left empty when there is no suffix.
// False for a suffix with an empty or unknown name.
bool splitSlotChoice(const std::string& deviceName, std::string& base, std::vector<int>& slots);

}  // namespace pcsc
}  // namespace qk

#endif

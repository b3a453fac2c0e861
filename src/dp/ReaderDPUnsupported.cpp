// The reader operations the DP firmware does not offer. Each answers -23 at
// once, open or closed, without looking at its arguments or the device, so a
// host program learns the reader's generation rather than a port state.

#include <qkreader/ReaderDP.h>

#include "core/FixedAnswer.h"

namespace qk {
namespace reader {

QK_NOT_SUPPORTED(ReaderDP, controlRfid, (unsigned char))
QK_NOT_SUPPORTED(ReaderDP, controlBackLight, (unsigned char))
QK_NOT_SUPPORTED(ReaderDP, getRemark, (std::string&))
QK_NOT_SUPPORTED(ReaderDP, setBaud, (int))
QK_NOT_SUPPORTED(ReaderDP, downLoadMasterKey, (unsigned char, const Bytes&))
QK_NOT_SUPPORTED(ReaderDP, downLoadMasterKey, (unsigned char, const std::string&))
QK_NOT_SUPPORTED(ReaderDP, downLoadWorkkey, (unsigned char, unsigned char, const Bytes&))
QK_NOT_SUPPORTED(ReaderDP, downLoadWorkkey, (unsigned char, unsigned char, const std::string&))
QK_NOT_SUPPORTED(ReaderDP, activeKey, (unsigned char, unsigned char))
QK_NOT_SUPPORTED(ReaderDP, enterPassGet, (unsigned char, unsigned char, unsigned char))
QK_NOT_SUPPORTED(ReaderDP, passGet, (std::string&))
QK_NOT_SUPPORTED(ReaderDP, quitPassGet, ())
QK_NOT_SUPPORTED(ReaderDP, led, (unsigned char, unsigned char, unsigned char, unsigned char))
QK_NOT_SUPPORTED(ReaderDP, readConfig, (unsigned int, unsigned int, Bytes&))
QK_NOT_SUPPORTED(ReaderDP, writeConfig, (unsigned int, const Bytes&))
QK_NOT_SUPPORTED(ReaderDP, setTransMode, (unsigned char))
QK_NOT_SUPPORTED(ReaderDP, readMagCard, (unsigned char, MagCard&))
QK_NOT_SUPPORTED(ReaderDP, smartCardResetExt, (unsigned char, std::string&))
QK_NOT_SUPPORTED(ReaderDP, smartCardResetExt, (unsigned char, Bytes&))
QK_NOT_SUPPORTED(ReaderDP, requestTypeB, (unsigned char, unsigned char, unsigned char, Bytes&))
QK_NOT_SUPPORTED(ReaderDP, getTypeBAttrib, (const Bytes&, Bytes&))
QK_NOT_SUPPORTED(ReaderDP, haltTypeB, ())
QK_NOT_SUPPORTED(ReaderDP, openCard, (unsigned char, Bytes&, unsigned short&, unsigned char&))
QK_NOT_SUPPORTED(ReaderDP, openCard, (unsigned char, Bytes&))
QK_NOT_SUPPORTED(ReaderDP, halt, ())
QK_NOT_SUPPORTED(ReaderDP, request, (unsigned char, unsigned short&))
QK_NOT_SUPPORTED(ReaderDP, anticoll, (Bytes&))
QK_NOT_SUPPORTED(ReaderDP, select, (const Bytes&, unsigned char&))
QK_NOT_SUPPORTED(ReaderDP, rats, (Bytes&))
QK_NOT_SUPPORTED(ReaderDP, mifareAuth, (unsigned char, unsigned int, const std::string&))
QK_NOT_SUPPORTED(ReaderDP, mifareAuth, (unsigned char, unsigned int, const Bytes&))
QK_NOT_SUPPORTED(ReaderDP, mifareRead, (unsigned int, Bytes&))
QK_NOT_SUPPORTED(ReaderDP, mifareWrite, (unsigned int, const Bytes&))
QK_NOT_SUPPORTED(ReaderDP, mifareInitVal, (unsigned int, unsigned int))
QK_NOT_SUPPORTED(ReaderDP, mifareReadVal, (unsigned int, unsigned int&))
QK_NOT_SUPPORTED(ReaderDP, mifareIncrement, (unsigned int, unsigned int))
QK_NOT_SUPPORTED(ReaderDP, mifareDecrement, (unsigned int, unsigned int))
QK_NOT_SUPPORTED(ReaderDP, mifareRestore, (unsigned int))
QK_NOT_SUPPORTED(ReaderDP, mifareTransfer, (unsigned int))
QK_NOT_SUPPORTED(ReaderDP, mifareLoadKey, (unsigned char, unsigned int, const std::string&))
QK_NOT_SUPPORTED(ReaderDP, mifareLoadKey, (unsigned char, unsigned int, const Bytes&))
QK_NOT_SUPPORTED(ReaderDP, mifareAuthLoad, (unsigned char, unsigned int))
QK_NOT_SUPPORTED(ReaderDP, selectMemoryCard, (unsigned char))

}  // namespace reader
}  // namespace qk

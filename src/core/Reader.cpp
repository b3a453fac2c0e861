#include <qkreader/Reader.h>

#include <mutex>

#include "core/FixedAnswer.h"
#include "core/ReaderImpl.h"
#include "util/ErrorCodes.h"
#include "util/Hex.h"
#include "util/OutOfMemory.h"

namespace qk {
namespace reader {

Reader::Reader() : impl_(new ReaderImpl()) {}

// Both strings are taken by value and moved on, so a caller that passes temporaries pays for no
// extra copy.
Reader::Reader(std::string port, std::string paras)
    : impl_(new ReaderImpl(std::move(port), std::move(paras))) {}

// The Reader is the sole owner of its ReaderImpl. The destructor stands here because delete needs
// the complete type, which ReaderImpl.h provides.
Reader::~Reader() {
    delete impl_;
}

// Returned by value, so the text stays valid after the reader is gone.
std::string Reader::getPort() const {
    return impl_->port();
}
std::string Reader::getParas() const {
    return impl_->paras();
}
// The pointer is only lent: the caller must not delete it or keep it beyond the life of this
// Reader.
ReaderImpl* Reader::getImpl() const {
    return impl_;
}

int Reader::isOpen() {
    const std::lock_guard<std::mutex> hold(impl_->readerLock());
    protocol::Transport* const transport = impl_->transport();
    if (transport == nullptr) {
        return util::kPortNotOpen;
    }
    return transport->isOpen() != 0 ? 1 : 0;
}

// Host programs may run Commands themselves, and every reader operation runs
// its Commands here: running out of memory in the protocol is mapped here.
int Reader::runCommand(command::Command* cmd) {
    return util::codeOnOutOfMemory([&] { return impl_->runCommand(cmd); });
}

int Reader::smartCardReset(unsigned char slot, std::string& atr) {
    // Through the virtual slot, so that a generation's byte form is the one used.
    return util::callWithHexOutput(atr,
                                   [&](Bytes& answer) { return smartCardReset(slot, answer); });
}

// Until a reader generation takes over, there is no device to talk to.
QK_NOT_CONNECTED(Reader, open, ())
QK_NOT_CONNECTED(Reader, close, ())
QK_NOT_CONNECTED(Reader, controlRfid, (unsigned char))
QK_NOT_CONNECTED(Reader, controlVoice, (unsigned char))
QK_NOT_CONNECTED(Reader, lcdDispInfo, (unsigned char, unsigned char, const std::string&))
QK_NOT_CONNECTED(Reader, lcdDispFixedInfo, (unsigned char, unsigned char, unsigned char))
QK_NOT_CONNECTED(Reader, lcdClear, (unsigned char))
QK_NOT_CONNECTED(Reader, controlBackLight, (unsigned char))
QK_NOT_CONNECTED(Reader, getHardwareVer, (std::string&))
QK_NOT_CONNECTED(Reader, getRemark, (std::string&))
QK_NOT_CONNECTED(Reader, getSerialNumber, (std::string&))
QK_NOT_CONNECTED(Reader, setBaud, (int))
QK_NOT_CONNECTED(Reader, downLoadMasterKey, (unsigned char, const Bytes&))
QK_NOT_CONNECTED(Reader, downLoadMasterKey, (unsigned char, const std::string&))
QK_NOT_CONNECTED(Reader, downLoadWorkkey, (unsigned char, unsigned char, const Bytes&))
QK_NOT_CONNECTED(Reader, downLoadWorkkey, (unsigned char, unsigned char, const std::string&))
QK_NOT_CONNECTED(Reader, activeKey, (unsigned char, unsigned char))
QK_NOT_CONNECTED(Reader, getInputPassExt,
                 (unsigned char, unsigned char, unsigned char, std::string&))
QK_NOT_CONNECTED(Reader, getInputPass, (unsigned char, unsigned char, unsigned char, std::string&))
QK_NOT_CONNECTED(Reader, enterPassGet, (unsigned char, unsigned char, unsigned char))
QK_NOT_CONNECTED(Reader, passGet, (std::string&))
QK_NOT_CONNECTED(Reader, quitPassGet, ())
QK_NOT_CONNECTED(Reader, getCardStatus, (unsigned char, int&))
QK_NOT_CONNECTED(Reader, beep, (unsigned char, unsigned char, unsigned char))
QK_NOT_CONNECTED(Reader, led, (unsigned char, unsigned char, unsigned char, unsigned char))
QK_NOT_CONNECTED(Reader, readConfig, (unsigned int, unsigned int, Bytes&))
QK_NOT_CONNECTED(Reader, writeConfig, (unsigned int, const Bytes&))
QK_NOT_CONNECTED(Reader, setTransMode, (unsigned char))
QK_NOT_CONNECTED(Reader, readMagCard, (unsigned char, MagCard&))
QK_NOT_CONNECTED(Reader, smartCardReset, (unsigned char, Bytes&))
QK_NOT_CONNECTED(Reader, smartCardResetExt, (unsigned char, std::string&))
QK_NOT_CONNECTED(Reader, smartCardResetExt, (unsigned char, Bytes&))
QK_NOT_CONNECTED(Reader, smartCardCommand, (unsigned char, const std::string&, std::string&))
QK_NOT_CONNECTED(Reader, smartCardCommand, (unsigned char, const Bytes&, Bytes&))
QK_NOT_CONNECTED(Reader, smartCardCommandExt, (unsigned char, const std::string&, std::string&))
QK_NOT_CONNECTED(Reader, smartCardCommandExt, (unsigned char, const Bytes&, Bytes&))
QK_NOT_CONNECTED(Reader, smartCardPowerDown, (unsigned char))
QK_NOT_CONNECTED(Reader, requestTypeB, (unsigned char, unsigned char, unsigned char, Bytes&))
QK_NOT_CONNECTED(Reader, getTypeBAttrib, (const Bytes&, Bytes&))
QK_NOT_CONNECTED(Reader, haltTypeB, ())
QK_NOT_CONNECTED(Reader, openCard, (unsigned char, Bytes&, unsigned short&, unsigned char&))
QK_NOT_CONNECTED(Reader, openCard, (unsigned char, Bytes&))
QK_NOT_CONNECTED(Reader, halt, ())
QK_NOT_CONNECTED(Reader, request, (unsigned char, unsigned short&))
QK_NOT_CONNECTED(Reader, anticoll, (Bytes&))
QK_NOT_CONNECTED(Reader, select, (const Bytes&, unsigned char&))
QK_NOT_CONNECTED(Reader, rats, (Bytes&))
QK_NOT_CONNECTED(Reader, mifareAuth, (unsigned char, unsigned int, const std::string&))
QK_NOT_CONNECTED(Reader, mifareAuth, (unsigned char, unsigned int, const Bytes&))
QK_NOT_CONNECTED(Reader, mifareRead, (unsigned int, Bytes&))
QK_NOT_CONNECTED(Reader, mifareWrite, (unsigned int, const Bytes&))
QK_NOT_CONNECTED(Reader, mifareInitVal, (unsigned int, unsigned int))
QK_NOT_CONNECTED(Reader, mifareReadVal, (unsigned int, unsigned int&))
QK_NOT_CONNECTED(Reader, mifareIncrement, (unsigned int, unsigned int))
QK_NOT_CONNECTED(Reader, mifareDecrement, (unsigned int, unsigned int))
QK_NOT_CONNECTED(Reader, mifareRestore, (unsigned int))
QK_NOT_CONNECTED(Reader, mifareTransfer, (unsigned int))
QK_NOT_CONNECTED(Reader, mifareLoadKey, (unsigned char, unsigned int, const std::string&))
QK_NOT_CONNECTED(Reader, mifareLoadKey, (unsigned char, unsigned int, const Bytes&))
QK_NOT_CONNECTED(Reader, mifareAuthLoad, (unsigned char, unsigned int))
QK_NOT_CONNECTED(Reader, selectMemoryCard, (unsigned char))
QK_NOT_CONNECTED(Reader, read4442, (unsigned int, unsigned int, Bytes&))
QK_NOT_CONNECTED(Reader, write4442, (unsigned int, const Bytes&))
QK_NOT_CONNECTED(Reader, pRead4442, (unsigned int, unsigned int, Bytes&))
QK_NOT_CONNECTED(Reader, pWrite4442, (unsigned int, const Bytes&))
QK_NOT_CONNECTED(Reader, verifyPassword4442, (const Bytes&))
QK_NOT_CONNECTED(Reader, readPassword4442, (Bytes&))
QK_NOT_CONNECTED(Reader, changePassword4442, (const Bytes&))
QK_NOT_CONNECTED(Reader, getErrorCounter4442, (int&))
QK_NOT_CONNECTED(Reader, read4428, (unsigned int, unsigned int, Bytes&))
QK_NOT_CONNECTED(Reader, write4428, (unsigned int, const Bytes&))
QK_NOT_CONNECTED(Reader, pReadData4428, (unsigned int, unsigned int, Bytes&))
QK_NOT_CONNECTED(Reader, pWrite4428, (unsigned int, const Bytes&))
QK_NOT_CONNECTED(Reader, pWriteData4428, (unsigned int, const Bytes&))
QK_NOT_CONNECTED(Reader, verifyPassword4428, (const Bytes&))
QK_NOT_CONNECTED(Reader, readPassword4428, (Bytes&))
QK_NOT_CONNECTED(Reader, changePassword4428, (const Bytes&))
QK_NOT_CONNECTED(Reader, getErrorCounter4428, (int&))
QK_NOT_CONNECTED(Reader, read24CXX, (unsigned int, unsigned int, Bytes&, unsigned char))
QK_NOT_CONNECTED(Reader, write24CXX, (unsigned int, const Bytes&, unsigned char))

}  // namespace reader
}  // namespace qk

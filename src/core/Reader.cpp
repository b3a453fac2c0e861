#include <qkreader/Reader.h>

#include <mutex>

#include "core/ReaderImpl.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace reader {

Reader::Reader() : impl_(new ReaderImpl()) {}

Reader::Reader(std::string port, std::string paras)
    : impl_(new ReaderImpl(std::move(port), std::move(paras))) {}

Reader::~Reader() {
    delete impl_;
}

std::string Reader::getPort() const {
    return impl_->port();
}
std::string Reader::getParas() const {
    return impl_->paras();
}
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

int Reader::runCommand(command::Command* cmd) {
    return impl_->runCommand(cmd);
}

int Reader::smartCardReset(unsigned char slot, std::string& atr) {
    Bytes answer;
    // Through the virtual slot, so that a generation's byte form is the one used.
    const int result = smartCardReset(slot, answer);
    if (result < 0) {
        return result;
    }
    // Converted aside so that a failed conversion leaves the caller's text alone.
    std::string hex;
    const int length = binToHex(answer, hex);
    if (length >= 0) {
        atr.swap(hex);
    }
    return length;
}

// Until a reader generation takes over, there is no device to talk to.
int Reader::open() {
    return util::kNotConnected;
}
int Reader::close() {
    return util::kNotConnected;
}
int Reader::controlRfid(unsigned char) {
    return util::kNotConnected;
}
int Reader::controlVoice(unsigned char) {
    return util::kNotConnected;
}
int Reader::lcdDispInfo(unsigned char, unsigned char, const std::string&) {
    return util::kNotConnected;
}
int Reader::lcdDispFixedInfo(unsigned char, unsigned char, unsigned char) {
    return util::kNotConnected;
}
int Reader::lcdClear(unsigned char) {
    return util::kNotConnected;
}
int Reader::controlBackLight(unsigned char) {
    return util::kNotConnected;
}
int Reader::getHardwareVer(std::string&) {
    return util::kNotConnected;
}
int Reader::getRemark(std::string&) {
    return util::kNotConnected;
}
int Reader::getSerialNumber(std::string&) {
    return util::kNotConnected;
}
int Reader::setBaud(int) {
    return util::kNotConnected;
}
int Reader::downLoadMasterKey(unsigned char, const Bytes&) {
    return util::kNotConnected;
}
int Reader::downLoadMasterKey(unsigned char, const std::string&) {
    return util::kNotConnected;
}
int Reader::downLoadWorkkey(unsigned char, unsigned char, const Bytes&) {
    return util::kNotConnected;
}
int Reader::downLoadWorkkey(unsigned char, unsigned char, const std::string&) {
    return util::kNotConnected;
}
int Reader::activeKey(unsigned char, unsigned char) {
    return util::kNotConnected;
}
int Reader::getInputPassExt(unsigned char, unsigned char, unsigned char, std::string&) {
    return util::kNotConnected;
}
int Reader::getInputPass(unsigned char, unsigned char, unsigned char, std::string&) {
    return util::kNotConnected;
}
int Reader::enterPassGet(unsigned char, unsigned char, unsigned char) {
    return util::kNotConnected;
}
int Reader::passGet(std::string&) {
    return util::kNotConnected;
}
int Reader::quitPassGet() {
    return util::kNotConnected;
}
int Reader::getCardStatus(unsigned char, int&) {
    return util::kNotConnected;
}
int Reader::beep(unsigned char, unsigned char, unsigned char) {
    return util::kNotConnected;
}
int Reader::led(unsigned char, unsigned char, unsigned char, unsigned char) {
    return util::kNotConnected;
}
int Reader::readConfig(unsigned int, unsigned int, Bytes&) {
    return util::kNotConnected;
}
int Reader::writeConfig(unsigned int, const Bytes&) {
    return util::kNotConnected;
}
int Reader::setTransMode(unsigned char) {
    return util::kNotConnected;
}
int Reader::readMagCard(unsigned char, MagCard&) {
    return util::kNotConnected;
}
int Reader::smartCardReset(unsigned char, Bytes&) {
    return util::kNotConnected;
}
int Reader::smartCardResetExt(unsigned char, std::string&) {
    return util::kNotConnected;
}
int Reader::smartCardResetExt(unsigned char, Bytes&) {
    return util::kNotConnected;
}
int Reader::smartCardCommand(unsigned char, const std::string&, std::string&) {
    return util::kNotConnected;
}
int Reader::smartCardCommand(unsigned char, const Bytes&, Bytes&) {
    return util::kNotConnected;
}
int Reader::smartCardCommandExt(unsigned char, const std::string&, std::string&) {
    return util::kNotConnected;
}
int Reader::smartCardCommandExt(unsigned char, const Bytes&, Bytes&) {
    return util::kNotConnected;
}
int Reader::smartCardPowerDown(unsigned char) {
    return util::kNotConnected;
}
int Reader::requestTypeB(unsigned char, unsigned char, unsigned char, Bytes&) {
    return util::kNotConnected;
}
int Reader::getTypeBAttrib(const Bytes&, Bytes&) {
    return util::kNotConnected;
}
int Reader::haltTypeB() {
    return util::kNotConnected;
}
int Reader::openCard(unsigned char, Bytes&, unsigned short&, unsigned char&) {
    return util::kNotConnected;
}
int Reader::openCard(unsigned char, Bytes&) {
    return util::kNotConnected;
}
int Reader::halt() {
    return util::kNotConnected;
}
int Reader::request(unsigned char, unsigned short&) {
    return util::kNotConnected;
}
int Reader::anticoll(Bytes&) {
    return util::kNotConnected;
}
int Reader::select(const Bytes&, unsigned char&) {
    return util::kNotConnected;
}
int Reader::rats(Bytes&) {
    return util::kNotConnected;
}
int Reader::mifareAuth(unsigned char, unsigned int, const std::string&) {
    return util::kNotConnected;
}
int Reader::mifareAuth(unsigned char, unsigned int, const Bytes&) {
    return util::kNotConnected;
}
int Reader::mifareRead(unsigned int, Bytes&) {
    return util::kNotConnected;
}
int Reader::mifareWrite(unsigned int, const Bytes&) {
    return util::kNotConnected;
}
int Reader::mifareInitVal(unsigned int, unsigned int) {
    return util::kNotConnected;
}
int Reader::mifareReadVal(unsigned int, unsigned int&) {
    return util::kNotConnected;
}
int Reader::mifareIncrement(unsigned int, unsigned int) {
    return util::kNotConnected;
}
int Reader::mifareDecrement(unsigned int, unsigned int) {
    return util::kNotConnected;
}
int Reader::mifareRestore(unsigned int) {
    return util::kNotConnected;
}
int Reader::mifareTransfer(unsigned int) {
    return util::kNotConnected;
}
int Reader::mifareLoadKey(unsigned char, unsigned int, const std::string&) {
    return util::kNotConnected;
}
int Reader::mifareLoadKey(unsigned char, unsigned int, const Bytes&) {
    return util::kNotConnected;
}
int Reader::mifareAuthLoad(unsigned char, unsigned int) {
    return util::kNotConnected;
}
int Reader::selectMemoryCard(unsigned char) {
    return util::kNotConnected;
}
int Reader::read4442(unsigned int, unsigned int, Bytes&) {
    return util::kNotConnected;
}
int Reader::write4442(unsigned int, const Bytes&) {
    return util::kNotConnected;
}
int Reader::pRead4442(unsigned int, unsigned int, Bytes&) {
    return util::kNotConnected;
}
int Reader::pWrite4442(unsigned int, const Bytes&) {
    return util::kNotConnected;
}
int Reader::verifyPassword4442(const Bytes&) {
    return util::kNotConnected;
}
int Reader::readPassword4442(Bytes&) {
    return util::kNotConnected;
}
int Reader::changePassword4442(const Bytes&) {
    return util::kNotConnected;
}
int Reader::getErrorCounter4442(int&) {
    return util::kNotConnected;
}
int Reader::read4428(unsigned int, unsigned int, Bytes&) {
    return util::kNotConnected;
}
int Reader::write4428(unsigned int, const Bytes&) {
    return util::kNotConnected;
}
int Reader::pReadData4428(unsigned int, unsigned int, Bytes&) {
    return util::kNotConnected;
}
int Reader::pWrite4428(unsigned int, const Bytes&) {
    return util::kNotConnected;
}
int Reader::pWriteData4428(unsigned int, const Bytes&) {
    return util::kNotConnected;
}
int Reader::verifyPassword4428(const Bytes&) {
    return util::kNotConnected;
}
int Reader::readPassword4428(Bytes&) {
    return util::kNotConnected;
}
int Reader::changePassword4428(const Bytes&) {
    return util::kNotConnected;
}
int Reader::getErrorCounter4428(int&) {
    return util::kNotConnected;
}
int Reader::read24CXX(unsigned int, unsigned int, Bytes&, unsigned char) {
    return util::kNotConnected;
}
int Reader::write24CXX(unsigned int, const Bytes&, unsigned char) {
    return util::kNotConnected;
}

}  // namespace reader
}  // namespace qk

/*
 * Holds the common base of all readers: it owns a ReaderImpl, forwards port, parameter and command
 * requests to it, and answers kNotConnected for device operations that no reader generation has
 * replaced. The text form of smartCardReset is the exception among the card operations, since it
 * calls the byte form and converts the answer to hex. State lives in the ReaderImpl, which exists
 * from construction to destruction, so the forwarding methods use it without a null check. Only
 * isOpen takes the reader lock here.
 */
#include <qkreader/Reader.h>

#include <mutex>

#include "core/ReaderImpl.h"
#include "util/ErrorCodes.h"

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
    // The lock is held across both the null test and the query, so code that takes the same lock
    // cannot replace the transport in between. A std::mutex is not recursive, so a thread already
    // holding this lock must not call isOpen.
    const std::lock_guard<std::mutex> hold(impl_->readerLock());
    protocol::Transport* const transport = impl_->transport();
    // Having no transport is reported as kPortNotOpen, apart from the 0 of a transport that exists
    // but is closed. Callers should compare with 1 instead of testing for any nonzero value.
    if (transport == nullptr) {
        return kPortNotOpen;
    }
    return transport->isOpen() != 0 ? 1 : 0;
}

// No lock is taken at this level, and the command's result is returned unchanged. The pointer is
// passed on without a null check.
int Reader::runCommand(command::Command* cmd) {
    return impl_->runCommand(cmd);
}

int Reader::smartCardReset(unsigned char slot, std::string& atr) {
    Bytes answer;
    // Through the virtual slot, so that a generation's byte form is the one used.
    const int result = smartCardReset(slot, answer);
    // A failed reset returns before the conversion, so atr keeps its old text.
    if (result < 0) {
        return result;
    }
    // Converted aside so that a failed conversion leaves the caller's text alone.
    std::string hex;
    const int length = binToHex(answer, hex);
    // Zero counts as success, so an empty answer replaces atr with an empty text. The swap itself
    // cannot fail halfway.
    if (length >= 0) {
        atr.swap(hex);
    }
    // On success the caller receives the result of the conversion, not the result of the reset.
    return length;
}

// Until a reader generation takes over, there is no device to talk to.
int Reader::open() {
    // The base versions ignore their arguments, which is why the parameters have no names. Output
    // parameters are not written either, so a caller must test the result before using them.
    return kNotConnected;
}
int Reader::close() {
    return kNotConnected;
}
int Reader::controlRfid(unsigned char) {
    return kNotConnected;
}
int Reader::controlVoice(unsigned char) {
    return kNotConnected;
}
int Reader::lcdDispInfo(unsigned char, unsigned char, const std::string&) {
    return kNotConnected;
}
int Reader::lcdDispFixedInfo(unsigned char, unsigned char, unsigned char) {
    return kNotConnected;
}
int Reader::lcdClear(unsigned char) {
    return kNotConnected;
}
int Reader::controlBackLight(unsigned char) {
    return kNotConnected;
}
int Reader::getHardwareVer(std::string&) {
    return kNotConnected;
}
int Reader::getRemark(std::string&) {
    return kNotConnected;
}
int Reader::getSerialNumber(std::string&) {
    return kNotConnected;
}
int Reader::setBaud(int) {
    return kNotConnected;
}
// The byte and text overloads are independent here, and neither converts for the other. The C
// calls use both, so a generation that replaces only one leaves the other answering kNotConnected.
// The same holds for the work key pair below.
int Reader::downLoadMasterKey(unsigned char, const Bytes&) {
    return kNotConnected;
}
int Reader::downLoadMasterKey(unsigned char, const std::string&) {
    return kNotConnected;
}
int Reader::downLoadWorkkey(unsigned char, unsigned char, const Bytes&) {
    return kNotConnected;
}
int Reader::downLoadWorkkey(unsigned char, unsigned char, const std::string&) {
    return kNotConnected;
}
int Reader::activeKey(unsigned char, unsigned char) {
    return kNotConnected;
}
int Reader::getInputPassExt(unsigned char, unsigned char, unsigned char, std::string&) {
    return kNotConnected;
}
int Reader::getInputPass(unsigned char, unsigned char, unsigned char, std::string&) {
    return kNotConnected;
}
int Reader::enterPassGet(unsigned char, unsigned char, unsigned char) {
    return kNotConnected;
}
// The text is not touched, so qkPassGet, which writes its text whatever the result, passes on an
// empty one before returning kNotConnected.
int Reader::passGet(std::string&) {
    return kNotConnected;
}
int Reader::quitPassGet() {
    return kNotConnected;
}
int Reader::getCardStatus(unsigned char, int&) {
    return kNotConnected;
}
// The antenna selection of the second C family also ends here, so a generation's beep has to
// accept those arguments too.
int Reader::beep(unsigned char, unsigned char, unsigned char) {
    return kNotConnected;
}
int Reader::led(unsigned char, unsigned char, unsigned char, unsigned char) {
    return kNotConnected;
}
int Reader::readConfig(unsigned int, unsigned int, Bytes&) {
    return kNotConnected;
}
int Reader::writeConfig(unsigned int, const Bytes&) {
    return kNotConnected;
}
int Reader::setTransMode(unsigned char) {
    return kNotConnected;
}
int Reader::readMagCard(unsigned char, MagCard&) {
    return kNotConnected;
}
// The text overload above calls this one. A generation that supplies only the byte form therefore
// gets hex output as well.
int Reader::smartCardReset(unsigned char, Bytes&) {
    return kNotConnected;
}
// Unlike smartCardReset, the extended reset has no shared conversion: the text and byte forms must
// each be supplied.
int Reader::smartCardResetExt(unsigned char, std::string&) {
    return kNotConnected;
}
int Reader::smartCardResetExt(unsigned char, Bytes&) {
    return kNotConnected;
}
int Reader::smartCardCommand(unsigned char, const std::string&, std::string&) {
    return kNotConnected;
}
int Reader::smartCardCommand(unsigned char, const Bytes&, Bytes&) {
    return kNotConnected;
}
int Reader::smartCardCommandExt(unsigned char, const std::string&, std::string&) {
    return kNotConnected;
}
int Reader::smartCardCommandExt(unsigned char, const Bytes&, Bytes&) {
    return kNotConnected;
}
int Reader::smartCardPowerDown(unsigned char) {
    return kNotConnected;
}
int Reader::requestTypeB(unsigned char, unsigned char, unsigned char, Bytes&) {
    return kNotConnected;
}
int Reader::getTypeBAttrib(const Bytes&, Bytes&) {
    return kNotConnected;
}
int Reader::haltTypeB() {
    return kNotConnected;
}
int Reader::openCard(unsigned char, Bytes&, unsigned short&, unsigned char&) {
    return kNotConnected;
}
// The shorter form returns only the UID and does not call the longer one. It is the form that
// qk_mifare_openCard uses.
int Reader::openCard(unsigned char, Bytes&) {
    return kNotConnected;
}
int Reader::halt() {
    return kNotConnected;
}
int Reader::request(unsigned char, unsigned short&) {
    return kNotConnected;
}
int Reader::anticoll(Bytes&) {
    return kNotConnected;
}
int Reader::select(const Bytes&, unsigned char&) {
    return kNotConnected;
}
int Reader::rats(Bytes&) {
    return kNotConnected;
}
// Text and byte keys are separate operations here as well, with no conversion between them.
int Reader::mifareAuth(unsigned char, unsigned int, const std::string&) {
    return kNotConnected;
}
int Reader::mifareAuth(unsigned char, unsigned int, const Bytes&) {
    return kNotConnected;
}
int Reader::mifareRead(unsigned int, Bytes&) {
    return kNotConnected;
}
int Reader::mifareWrite(unsigned int, const Bytes&) {
    return kNotConnected;
}
int Reader::mifareInitVal(unsigned int, unsigned int) {
    return kNotConnected;
}
int Reader::mifareReadVal(unsigned int, unsigned int&) {
    return kNotConnected;
}
int Reader::mifareIncrement(unsigned int, unsigned int) {
    return kNotConnected;
}
int Reader::mifareDecrement(unsigned int, unsigned int) {
    return kNotConnected;
}
int Reader::mifareRestore(unsigned int) {
    return kNotConnected;
}
int Reader::mifareTransfer(unsigned int) {
    return kNotConnected;
}
int Reader::mifareLoadKey(unsigned char, unsigned int, const std::string&) {
    return kNotConnected;
}
int Reader::mifareLoadKey(unsigned char, unsigned int, const Bytes&) {
    return kNotConnected;
}
int Reader::mifareAuthLoad(unsigned char, unsigned int) {
    return kNotConnected;
}
int Reader::selectMemoryCard(unsigned char) {
    return kNotConnected;
}
// The C layer passes this operation and the other offset-and-length reads of these cards as member
// pointers of one type. Changing the signature of one breaks its adapter at compile time.
int Reader::read4442(unsigned int, unsigned int, Bytes&) {
    return kNotConnected;
}
// The writes carry no length argument, because the size of the Bytes object gives it.
int Reader::write4442(unsigned int, const Bytes&) {
    return kNotConnected;
}
int Reader::pRead4442(unsigned int, unsigned int, Bytes&) {
    return kNotConnected;
}
int Reader::pWrite4442(unsigned int, const Bytes&) {
    return kNotConnected;
}
// Verification and change share one signature for both card types, so the password size is not
// visible in the type. The C adapters fix it at 3 bytes for the SLE4442 and 2 for the SLE4428.
int Reader::verifyPassword4442(const Bytes&) {
    return kNotConnected;
}
int Reader::readPassword4442(Bytes&) {
    return kNotConnected;
}
int Reader::changePassword4442(const Bytes&) {
    return kNotConnected;
}
// The count comes back through the reference, and the return value carries only the result code.
int Reader::getErrorCounter4442(int&) {
    return kNotConnected;
}
int Reader::read4428(unsigned int, unsigned int, Bytes&) {
    return kNotConnected;
}
int Reader::write4428(unsigned int, const Bytes&) {
    return kNotConnected;
}
int Reader::pReadData4428(unsigned int, unsigned int, Bytes&) {
    return kNotConnected;
}
int Reader::pWrite4428(unsigned int, const Bytes&) {
    return kNotConnected;
}
int Reader::pWriteData4428(unsigned int, const Bytes&) {
    return kNotConnected;
}
int Reader::verifyPassword4428(const Bytes&) {
    return kNotConnected;
}
int Reader::readPassword4428(Bytes&) {
    return kNotConnected;
}
int Reader::changePassword4428(const Bytes&) {
    return kNotConnected;
}
int Reader::getErrorCounter4428(int&) {
    return kNotConnected;
}
// The trailing card type sets this pair apart from the other memory card operations, so the C
// layer calls both by name instead of through its shared helpers.
int Reader::read24CXX(unsigned int, unsigned int, Bytes&, unsigned char) {
    return kNotConnected;
}
int Reader::write24CXX(unsigned int, const Bytes&, unsigned char) {
    return kNotConnected;
}

}  // namespace reader
}  // namespace qk

/*
 * Lets callers that hold only a Reader pointer, such as one returned by ReaderContainer::find,
 * drive a newer-generation reader through virtual dispatch. State lives in the inherited part, and
 * results come back through reference parameters while the return value carries a status. Contact
 * and contactless work follows an order: reset or activate the card, exchange data, then power
 * down or halt.
 */
#ifndef QKREADER_READERRP_H
#define QKREADER_READERRP_H

#include <string>

#include <qkreader/Export.h>
#include <qkreader/MagCard.h>
#include <qkreader/Reader.h>

namespace qk {
namespace reader {

/// The reader front end of the newer firmware generation (RP readers). It
/// overrides every operation of Reader except isOpen and runCommand, adds no
/// data members and no virtual operations, so its table of slots is Reader's.
/// Its constructors install the RP framing protocol in the implementation.
/// The operations keep the contracts documented on Reader.
class QK_CLASS_API ReaderRP : public Reader {
  public:
    ReaderRP();
    ReaderRP(std::string port, std::string paras);
    // Overriding ties this to a virtual base destructor, so deleting through a Reader pointer runs
    // it as well.
    ~ReaderRP() override;

    /// Lifecycle and device management.
    int open() override;
    // ReaderContainer keeps a closed reader allocated and may open the same object again, so
    // closing must leave it fit for another open().
    int close() override;
    int controlRfid(unsigned char mode) override;
    int getHardwareVer(std::string& version) override;
    int getRemark(std::string& remark) override;
    int getSerialNumber(std::string& serial) override;
    int setBaud(int baud) override;
    int getCardStatus(unsigned char slot, int& status) override;
    int beep(unsigned char first, unsigned char second, unsigned char third) override;
    int led(unsigned char a, unsigned char b, unsigned char c, unsigned char d) override;
    int readConfig(unsigned int address, unsigned int length, Bytes& data) override;
    int writeConfig(unsigned int address, const Bytes& data) override;
    int setTransMode(unsigned char mode) override;

    /// Display, voice and backlight.
    int controlVoice(unsigned char prompt) override;
    int lcdDispInfo(unsigned char line, unsigned char column, const std::string& text) override;
    int lcdDispFixedInfo(unsigned char line, unsigned char column, unsigned char message) override;
    int lcdClear(unsigned char area) override;
    int controlBackLight(unsigned char mode) override;

    /// Keypad and PIN entry.
    int downLoadMasterKey(unsigned char number, const Bytes& key) override;
    int downLoadMasterKey(unsigned char number, const std::string& key) override;
    int downLoadWorkkey(unsigned char first, unsigned char second, const Bytes& key) override;
    int downLoadWorkkey(unsigned char first, unsigned char second, const std::string& key) override;
    int activeKey(unsigned char first, unsigned char second) override;
    int getInputPassExt(unsigned char timeout, unsigned char prompt, unsigned char length,
                        std::string& pin) override;
    int getInputPass(unsigned char timeout, unsigned char mode, unsigned char length,
                     std::string& pin) override;
    // Split form of PIN entry: this call hands back no PIN, which comes out of passGet, while
    // getInputPass does it all in one call.
    int enterPassGet(unsigned char first, unsigned char second, unsigned char third) override;
    int passGet(std::string& pin) override;
    int quitPassGet() override;

    /// Magnetic stripe.
    int readMagCard(unsigned char seconds, MagCard& card) override;

    /// Contact CPU cards and SAMs.
    int smartCardReset(unsigned char slot, std::string& atr) override;
    // Both overloads are declared here, so neither hides the other. ReaderDP overrides only this
    // one and needs a using-declaration to keep the hex-text form visible.
    int smartCardReset(unsigned char slot, Bytes& atr) override;
    int smartCardResetExt(unsigned char slot, std::string& record) override;
    int smartCardResetExt(unsigned char slot, Bytes& record) override;
    int smartCardCommand(unsigned char slot, const std::string& apdu,
                         std::string& response) override;
    int smartCardCommand(unsigned char slot, const Bytes& apdu, Bytes& response) override;
    int smartCardCommandExt(unsigned char slot, const std::string& apdu,
                            std::string& response) override;
    int smartCardCommandExt(unsigned char slot, const Bytes& apdu, Bytes& response) override;
    int smartCardPowerDown(unsigned char slot) override;

    /// Contactless cards: type B and type A activation.
    int requestTypeB(unsigned char first, unsigned char second, unsigned char third,
                     Bytes& atqb) override;
    int getTypeBAttrib(const Bytes& attrib, Bytes& answer) override;
    int haltTypeB() override;
    // Yields in one call the three results that request, anticoll and select return separately.
    int openCard(unsigned char mode, Bytes& uid, unsigned short& atqa, unsigned char& sak) override;
    int openCard(unsigned char mode, Bytes& uid) override;
    // A halted type A card ignores REQA and answers only WUPA, so the mode of the next request
    // decides whether it is seen again.
    int halt() override;
    int request(unsigned char mode, unsigned short& atqa) override;
    int anticoll(Bytes& uid) override;
    int select(const Bytes& uid, unsigned char& sak) override;
    // Belongs after select, since a type A card accepts RATS only once it has been selected.
    int rats(Bytes& ats) override;

    /// Mifare Classic.
    int mifareAuth(unsigned char keyType, unsigned int sector, const std::string& key) override;
    int mifareAuth(unsigned char keyType, unsigned int sector, const Bytes& key) override;
    // Authentication names a sector but data access names a block. With four-block sectors and
    // blocks counted from the start of the card, block 6 needs sector 1 (6 / 4) authenticated
    // first.
    int mifareRead(unsigned int block, Bytes& data) override;
    int mifareWrite(unsigned int block, const Bytes& data) override;
    // A value block holds the number three times, the middle copy inverted: 5 is stored as 05 00
    // 00 00, FA FF FF FF, 05 00 00 00. Value operations fail on a block without this layout.
    int mifareInitVal(unsigned int block, unsigned int value) override;
    int mifareReadVal(unsigned int block, unsigned int& value) override;
    int mifareIncrement(unsigned int block, unsigned int value) override;
    int mifareDecrement(unsigned int block, unsigned int value) override;
    // Restore loads a value block into the card's internal register and transfer writes that
    // register out, so restoring block 4 and transferring to block 5 copies the value within
    // sector 1.
    int mifareRestore(unsigned int block) override;
    int mifareTransfer(unsigned int block) override;
    int mifareLoadKey(unsigned char keyType, unsigned int sector, const std::string& key) override;
    int mifareLoadKey(unsigned char keyType, unsigned int sector, const Bytes& key) override;
    // Takes no key, so mifareLoadKey must already have stored one for the same key type and
    // sector.
    int mifareAuthLoad(unsigned char keyType, unsigned int sector) override;

    /// Synchronous memory cards.
    int selectMemoryCard(unsigned char type) override;
    int read4442(unsigned int address, unsigned int length, Bytes& data) override;
    int write4442(unsigned int address, const Bytes& data) override;
    int pRead4442(unsigned int address, unsigned int length, Bytes& bits) override;
    // Protection on these cards is permanent: a protected byte can never be rewritten.
    int pWrite4442(unsigned int address, const Bytes& data) override;
    // Wrong codes use up the card's limited tries, and running out locks it against writing for
    // good, so read the error counter before retrying.
    int verifyPassword4442(const Bytes& password) override;
    int readPassword4442(Bytes& password) override;
    int changePassword4442(const Bytes& password) override;
    int getErrorCounter4442(int& counter) override;
    int read4428(unsigned int address, unsigned int length, Bytes& data) override;
    int write4428(unsigned int address, const Bytes& data) override;
    int pReadData4428(unsigned int address, unsigned int length, Bytes& data) override;
    int pWrite4428(unsigned int address, const Bytes& data) override;
    // Has the same signature as pWrite4428, so the compiler cannot catch one being called for the
    // other.
    int pWriteData4428(unsigned int address, const Bytes& data) override;
    int verifyPassword4428(const Bytes& password) override;
    int readPassword4428(Bytes& password) override;
    int changePassword4428(const Bytes& password) override;
    int getErrorCounter4428(int& counter) override;
    // Address and length share a type, so swapping them compiles silently; the card type comes
    // last, after the output.
    int read24CXX(unsigned int address, unsigned int length, Bytes& data,
                  unsigned char type) override;
    int write24CXX(unsigned int address, const Bytes& data, unsigned char type) override;
};

}  // namespace reader
}  // namespace qk

#endif

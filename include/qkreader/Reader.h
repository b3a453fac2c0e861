#ifndef QKREADER_READER_H
#define QKREADER_READER_H

#include <string>
#include <vector>

#include <qkreader/Command.h>
#include <qkreader/Export.h>
#include <qkreader/MagCard.h>

namespace qk {
namespace reader {

class ReaderImpl;

/// @brief The abstract front of one card reader: every operation a host program
/// can ask of a reader.
///
/// Host programs compiled against this class call the operations through
/// their virtual-table slots, so the order of the declarations below is part
/// of the binary interface: never reorder, insert or remove a virtual
/// operation.
///
/// Contract common to every operation:
/// - The result is 0 or a non-negative count on success (bytes of a reply,
///   characters of hex text, as each operation says) and a negative code on
///   failure; qkGetErrEnglish() and getErrDescription() give its text.
/// - On failure the outputs keep their previous content; on success byte and
///   text outputs are replaced.
/// - A plain Reader answers every device operation with -4 (device not
///   connected); ReaderRP and ReaderDP override them, and a generation answers
///   what it does not offer with -23 (command not supported).
/// - Codes every device operation can give: -3 (port not open), -5 (port
///   error), -6 (no response), -55 (malformed reply), -56 (serial time-out),
///   and the reader's statuses mapped to -24..-60 (a DP reader also reports
///   its own statuses below -60 as their negated value).
/// - Hex-text forms read two digits per byte in either case and skip other
///   characters (an empty text gives -12, one without digits -8); they write
///   upper-case hex and return the number of characters.
/// - Operations of one reader may be called from several threads: each reader
///   exchange holds the reader's lock. Operations that wait for the
///   cardholder (PIN entry, card swipe) hold it for the whole wait.
/// - Largest outputs (bytes): ATR 255, extended reset record 513, APDU
///   response 65535, UID 20, ATS 254, type B answers 256, Mifare block 16,
///   device texts and PINs 255 characters, memory-card reads the requested
///   length.
class QK_CLASS_API Reader {
public:
    typedef std::vector<unsigned char> Bytes;

    Reader();
    Reader(std::string port, std::string paras);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    /// Destroys the implementation; the transport closes without talking to the device.
    virtual ~Reader() = 0;                                                            // 0
    /// @name Lifecycle and device
    /// @{
    /// Opens the transport and identifies the reader. 0, or -1 (port cannot be
    /// opened), -7 (port settings), -4 (no reader answers), -60 (the device
    /// speaks the other generation's protocol).
    virtual int open();                                                               // 1
    /// Closes the transport; the reader can be opened again. 0, or -2.
    virtual int close();                                                              // 2
    /// 1 when the transport is open, 0 when closed, -3 when the reader has none.
    virtual int isOpen();                                                             // 3
    /// Switches the RF field; the mode is passed to the reader unchanged. 0 or a code.
    virtual int controlRfid(unsigned char mode);                                      // 4
    /// Plays a voice prompt by number. 0 or a code.
    virtual int controlVoice(unsigned char prompt);                                   // 5
    /// Shows text on the LCD at a line and column (RP: both from 1). The text is
    /// in the host's multibyte encoding (GBK on a Chinese Windows); the library
    /// draws the GB2312 glyphs. -46 for a character without a GB2312 form, -47
    /// when the host cannot convert, -48 when the text does not fit.
    virtual int lcdDispInfo(unsigned char line, unsigned char column,
                            const std::string& text);                                 // 6
    /// Shows one of the reader's fixed messages by number. 0 or a code.
    virtual int lcdDispFixedInfo(unsigned char line, unsigned char column,
                                 unsigned char message);                              // 7
    /// Clears an area of the LCD (0: all). 0 or a code.
    virtual int lcdClear(unsigned char area);                                         // 8
    /// Backlight mode, passed to the reader unchanged. 0 or a code.
    virtual int controlBackLight(unsigned char mode);                                 // 9
    /// Device texts: the output receives the text (at most 255 characters); the
    /// result is its length.
    virtual int getHardwareVer(std::string& version);                                 // 10
    virtual int getRemark(std::string& remark);                                       // 11
    virtual int getSerialNumber(std::string& serial);                                 // 12
    /// Sets the reader's serial rate (one of the eight supported rates, else
    /// -10); the host side of the line is not changed. 0 or a code.
    virtual int setBaud(int baud);                                                    // 13
    /// @}
    /// @name PIN pad
    /// Keys are 8 or 16 bytes (the text forms take them in hex); -12 for other
    /// lengths. PIN outputs hold at most 255 characters.
    /// @{
    /// Stores master key `number` in the PIN pad.
    virtual int downLoadMasterKey(unsigned char number, const Bytes& key);             // 14
    virtual int downLoadMasterKey(unsigned char number, const std::string& key);       // 15
    /// Stores a work key, encrypted under master key `first`, as work key `second`.
    virtual int downLoadWorkkey(unsigned char first, unsigned char second,
                                const Bytes& key);                                    // 16
    virtual int downLoadWorkkey(unsigned char first, unsigned char second,
                                const std::string& key);                              // 17
    /// Makes master key `first` / work key `second` the one that encrypts PINs.
    virtual int activeKey(unsigned char first, unsigned char second);                  // 18
    /// PIN entry on the pad, waiting up to `timeout` seconds with the reader's
    /// lock held. The output receives the PIN (encrypted under the active key
    /// as hex, or plain, as the reader sends it); the result is its length.
    /// -49 cancelled by the cardholder, -50 timed out.
    virtual int getInputPassExt(unsigned char timeout, unsigned char prompt, unsigned char length,
                                std::string& pin);                                    // 19
    virtual int getInputPass(unsigned char timeout, unsigned char mode, unsigned char length,
                             std::string& pin);                                       // 20
    /// Starts a PIN entry without waiting; poll it with passGet().
    virtual int enterPassGet(unsigned char first, unsigned char second, unsigned char third);      // 21
    /// Polls an entry started by enterPassGet(): the PIN and its length, or -52
    /// while it is still being typed, -51 when no entry runs, -49, -50.
    virtual int passGet(std::string& pin);                                            // 22
    /// Cancels a running PIN entry. 0 or a code.
    virtual int quitPassGet();                                                        // 23
    /// @}
    /// @name Reader state and configuration
    /// @{
    /// The status of a card slot into `status` (meaning per generation). 0 or a code.
    virtual int getCardStatus(unsigned char slot, int& status);                       // 24
    /// Sounds the buzzer; the three values are passed to the reader unchanged.
    virtual int beep(unsigned char first, unsigned char second, unsigned char third); // 25
    /// Sets the LEDs; the values are passed to the reader unchanged.
    virtual int led(unsigned char a, unsigned char b, unsigned char c,
                    unsigned char d);                                                 // 26
    /// Reads `length` bytes of the configuration area from `address`; `data`
    /// receives them. -21 beyond the area.
    virtual int readConfig(unsigned int address, unsigned int length, Bytes& data);   // 27
    /// Writes `data` at `address` in the configuration area. -21 beyond it, -53 refused.
    virtual int writeConfig(unsigned int address, const Bytes& data);                 // 28
    /// Encrypted transfer mode on (non-zero) or off. The result is the previous
    /// mode, or a code.
    virtual int setTransMode(unsigned char mode);                                     // 29
    /// Waits up to `seconds` for a swipe (the reader's lock is held) and fills
    /// `card` with its three tracks. -56 no swipe in time, -59 bad stripe data.
    virtual int readMagCard(unsigned char seconds, MagCard& card);                    // 30
    /// @}
    /// @name Contact CPU cards and SAMs
    /// Slots 0 to 5 (a larger number means slot 0). The card's status words are
    /// part of the response, not errors. -26 empty slot, -27 not powered, -24
    /// reset failed, -25 exchange failed.
    /// @{
    /// Resets the card; the ATR as hex text (at most 510 characters); the
    /// result is the number of characters.
    virtual int smartCardReset(unsigned char slot, std::string& atr);                 // 31
    /// Resets the card; `atr` receives the ATR (at most 255 bytes); the result is its length.
    virtual int smartCardReset(unsigned char slot, Bytes& atr);                       // 32
    /// The whole extended reset record (lead byte, L1, L1 bytes, L2, the ATR;
    /// at most 513 bytes, 1026 hex characters).
    virtual int smartCardResetExt(unsigned char slot, std::string& atr);              // 33
    virtual int smartCardResetExt(unsigned char slot, Bytes& atr);                    // 34
    /// One APDU exchange: the response with SW1 SW2 last (at most 65535 bytes);
    /// the result is its length (hex forms: the number of characters). An APDU
    /// over 65535 bytes gives -12 before anything is sent.
    virtual int smartCardCommand(unsigned char slot, const std::string& apdu,
                                 std::string& response);                              // 35
    virtual int smartCardCommand(unsigned char slot, const Bytes& apdu,
                                 Bytes& response);                                    // 36
    /// As smartCardCommand(), following 61xx with GET RESPONSE and 6Cxx by
    /// resending with the corrected length; the final response is returned.
    virtual int smartCardCommandExt(unsigned char slot, const std::string& apdu,
                                    std::string& response);                           // 37
    virtual int smartCardCommandExt(unsigned char slot, const Bytes& apdu,
                                    Bytes& response);                                 // 38
    /// Powers the card in a slot down. 0 or a code.
    virtual int smartCardPowerDown(unsigned char slot);                               // 39
    /// @}
    /// @name Contactless cards: type B, type A and Mifare Classic
    /// -28 no card (or field off), -39 anticollision failed, -40 select failed.
    /// @{
    /// Type B request; `atqb` receives the answer (at most 256 bytes).
    virtual int requestTypeB(unsigned char first, unsigned char second, unsigned char third,
                             Bytes& atqb);                                            // 40
    /// ATTRIB with the 4-byte card identifier; `answer` at most 256 bytes.
    virtual int getTypeBAttrib(const Bytes& attrib, Bytes& answer);                     // 41
    /// Halts the type B card.
    virtual int haltTypeB();                                                          // 42
    /// Activates a type A card (request, anticollision, select); `uid` receives
    /// the UID (at most 20 bytes), with its ATQA and SAK; the result is the UID
    /// length. The request mode is passed to the reader unchanged.
    virtual int openCard(unsigned char mode, Bytes& uid, unsigned short& atqa,
                         unsigned char& sak);                                         // 43
    virtual int openCard(unsigned char mode, Bytes& uid);                             // 44
    /// Halts the type A card.
    virtual int halt();                                                               // 45
    /// Type A request; the ATQA into `atqa`.
    virtual int request(unsigned char mode, unsigned short& atqa);                    // 46
    /// Anticollision; the UID (at most 20 bytes); the result is its length.
    virtual int anticoll(Bytes& uid);                                                 // 47
    /// Selects the card with `uid`; its SAK into `sak`.
    virtual int select(const Bytes& uid, unsigned char& sak);                         // 48
    /// RATS; `ats` receives the ATS (at most 254 bytes); the result is its length. -6 no ATS.
    virtual int rats(Bytes& ats);                                                     // 49
    /// Authenticates a sector (0..39) with key A (0) or B (1) and a 6-byte key
    /// (hex text: exactly 12 characters); checked in that order: -19 sector,
    /// -14 key type, -12 key length. -29 authentication failed.
    virtual int mifareAuth(unsigned char keyType, unsigned int sector,
                           const std::string& key);                                   // 50
    virtual int mifareAuth(unsigned char keyType, unsigned int sector,
                           const Bytes& key);                                         // 51
    /// Reads a block into `data` (16 bytes); the result is 16. -30 not authenticated, -34 refused.
    virtual int mifareRead(unsigned int block, Bytes& data);                          // 52
    /// Writes `data` to a block as given (16 bytes for Mifare Classic; the C
    /// function qkMifareWrite always sends 16). -35 refused.
    virtual int mifareWrite(unsigned int block, const Bytes& data);                   // 53
    /// Formats a block as a value block holding `value`.
    virtual int mifareInitVal(unsigned int block, unsigned int value);                // 54
    /// Reads a value block's value. -20 not a value block.
    virtual int mifareReadVal(unsigned int block, unsigned int& value);               // 55
    /// Value operations on a block: increment, decrement, restore into the reader's
    virtual int mifareIncrement(unsigned int block, unsigned int value);              // 56
    /// register, transfer the register to a block. -31 overflow, -32, -33, -36, -37, -57.
    virtual int mifareDecrement(unsigned int block, unsigned int value);              // 57
    virtual int mifareRestore(unsigned int block);                                    // 58
    virtual int mifareTransfer(unsigned int block);                                   // 59
    /// Stores a 6-byte key in the reader for a sector, for mifareAuthLoad(). -38 refused.
    virtual int mifareLoadKey(unsigned char keyType, unsigned int sector,
                              const std::string& key);                                // 60
    virtual int mifareLoadKey(unsigned char keyType, unsigned int sector,
                              const Bytes& key);                                      // 61
    /// Authenticates a sector with the key stored by mifareLoadKey(). -58 no key.
    virtual int mifareAuthLoad(unsigned char keyType, unsigned int sector);            // 62
    /// @}
    /// @name Memory cards: SLE4442, SLE4428, 24Cxx
    /// Reads return the requested length in `data`; -21 or -45 beyond the card,
    /// -42 wrong code, -41 card locked (error counter 0), -43 / -44 refused.
    /// @{
    /// Selects the memory-card type in the reader.
    virtual int selectMemoryCard(unsigned char type);                                 // 63
    /// SLE4442 main memory: read `length` bytes at `address`, write `data` there.
    virtual int read4442(unsigned int address, unsigned int length, Bytes& data);     // 64
    virtual int write4442(unsigned int address, const Bytes& data);                   // 65
    /// SLE4442 protection bits (the first 32 bytes): read (at most 32) and protect.
    virtual int pRead4442(unsigned int address, unsigned int length, Bytes& data);    // 66
    virtual int pWrite4442(unsigned int address, const Bytes& data);                  // 67
    /// SLE4442 security code: 3 bytes (-12 otherwise); read, change, error counter.
    virtual int verifyPassword4442(const Bytes& password);                            // 68
    virtual int readPassword4442(Bytes& password);                                    // 69
    virtual int changePassword4442(const Bytes& password);                            // 70
    virtual int getErrorCounter4442(int& counter);                                    // 71
    /// SLE4428 memory: read `length` bytes at `address`, write `data` there.
    virtual int read4428(unsigned int address, unsigned int length, Bytes& data);     // 72
    virtual int write4428(unsigned int address, const Bytes& data);                   // 73
    /// SLE4428 data with protection bits: 2 x `length` bytes (data and bit per byte).
    virtual int pReadData4428(unsigned int address, unsigned int length,
                              Bytes& data);                                           // 74
    /// SLE4428: protect bytes, or write and protect them.
    virtual int pWrite4428(unsigned int address, const Bytes& data);                  // 75
    virtual int pWriteData4428(unsigned int address, const Bytes& data);              // 76
    /// SLE4428 security code: 2 bytes (-12 otherwise); read, change, error counter.
    virtual int verifyPassword4428(const Bytes& password);                            // 77
    virtual int readPassword4428(Bytes& password);                                    // 78
    virtual int changePassword4428(const Bytes& password);                            // 79
    virtual int getErrorCounter4428(int& counter);                                    // 80
    /// 24Cxx serial EEPROM of the given type: read `length` bytes, write `data`.
    virtual int read24CXX(unsigned int address, unsigned int length, Bytes& data,
                          unsigned char type);                                        // 81
    virtual int write24CXX(unsigned int address, const Bytes& data,
                           unsigned char type);                                       // 82
    /// @}
    /// Runs one Command through the reader's protocol and transport under the
    /// reader's lock; the reply is stored in the Command. -3 without an open
    /// transport, otherwise the protocol's result.
    virtual int runCommand(command::Command* cmd);                                    // 83

    /// The port and parameter texts the reader was made with.
    std::string getPort() const;
    std::string getParas() const;
    /// The implementation, for the generations; not for host programs.
    ReaderImpl* getImpl() const;

    // Serial numbers of the attached USB readers, in enumeration order.
    static std::vector<std::wstring> getUsbDevicesList();
    // Serial ports are not enumerated: always empty.
    static std::vector<std::wstring> getComDevicesList();
    static std::vector<std::wstring> getDevices();

    /// DES over whole 8-byte blocks: type 1 encrypts and 0 decrypts with an
    /// 8-byte key, 17 and 16 the same with triple DES (16- or 24-byte key).
    /// `result` has the data's length; 0 (hex form: the number of characters).
    /// -12 empty key or data, data not whole blocks, wrong key length; -8 other
    /// types; -13 failure.
    static int des(unsigned char type, const Bytes& key, const Bytes& data, Bytes& result);
    static int des(unsigned char type, const std::string& key, const std::string& data,
                   std::string& result);
    /// Bytes to upper-case hex text; the result is the number of characters, -12 for no bytes.
    static int binToHex(const Bytes& bin, std::string& hex);
    /// Hex text to bytes (either case, other characters skipped); -12 empty, -8 no digits.
    static int hexToBin(const std::string& hex, Bytes& bin);
    /// The text of a code: table 0 the Chinese (GBK, space-padded, at most 37
    /// bytes) text; any other table the historical English table, empty for
    /// the defined codes and "unknown" outside them. Always 0.
    static int getErrDescription(int code, unsigned int table, std::string& text);
    /// The number of a Mifare sector's first block (sectors 32..39 of a 4K card
    /// hold 16 blocks); -19 for a sector above 39.
    static int mifareBlockAbs(unsigned int block);

private:
    ReaderImpl* impl_;  // owned; destroyed by the destructor
};

}  // namespace reader
}  // namespace qk

#endif

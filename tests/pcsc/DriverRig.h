#ifndef QK_TESTS_PCSC_DRIVERRIG_H
#define QK_TESTS_PCSC_DRIVERRIG_H

// The driver as pcscd sees it: loaded with dlopen, called through its ten
// entry points, against emulated readers served on pseudo-terminals.

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <qkemu/Emulator.h>

#include "pcsc/Ifd.h"
#include "support/TestEnv.h"

namespace qk {
namespace test {

using Bytes = std::vector<unsigned char>;

class Driver {
  public:
    // RTLD_LOCAL keeps the driver's symbols from resolving references in libraries loaded later.
    // If loading fails the function pointers stay null and ok() stays false.
    Driver() : lib_(::dlopen(QK_PCSC_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL)) {
        if (lib_ == nullptr) {
            return;
        }
        // The chain stops at the first name that can't be found, leaving the later pointers null,
        // so none may be called unless ok() is true.
        ok_ = bind(createByName, "IFDHCreateChannelByName") && bind(create, "IFDHCreateChannel") &&
              bind(close, "IFDHCloseChannel") && bind(getCapabilities, "IFDHGetCapabilities") &&
              bind(setCapabilities, "IFDHSetCapabilities") &&
              bind(setProtocol, "IFDHSetProtocolParameters") && bind(powerIcc, "IFDHPowerICC") &&
              bind(transmitToIcc, "IFDHTransmitToICC") && bind(presence, "IFDHICCPresence") &&
              bind(control, "IFDHControl");
    }
    ~Driver() {
        if (lib_ != nullptr) {
            ::dlclose(lib_);
        }
    }
    // A copy would close the same library handle a second time.
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    bool ok() const { return ok_; }

    // The cast is needed because LPSTR is not const.
    RESPONSECODE open(DWORD lun, const std::string& name) {
        return createByName(lun, const_cast<char*>(name.c_str()));
    }
    // Power action; the ATR lands in `atr`.
    RESPONSECODE power(DWORD lun, DWORD action, Bytes& atr) {
        // Offers exactly MAX_ATR_SIZE bytes and cuts the result to the reported length, whatever
        // the return code. A refused or powered-down card thus shows as an empty ATR only if the
        // driver sets the length to 0, which tests check.
        atr.assign(MAX_ATR_SIZE, 0);
        DWORD length = MAX_ATR_SIZE;
        const RESPONSECODE rc = powerIcc(lun, action, atr.data(), &length);
        atr.resize(length);
        return rc;
    }
    // One APDU with `room` bytes for the answer; the answer lands in `response`.
    RESPONSECODE transmit(DWORD lun, const Bytes& apdu, Bytes& response, DWORD room = 65538,
                          DWORD protocol = 0) {
        SCARD_IO_HEADER send{protocol, sizeof(SCARD_IO_HEADER)};
        SCARD_IO_HEADER receive{99, 0};
        response.assign(room, 0);
        DWORD length = room;
        const RESPONSECODE rc =
            transmitToIcc(lun, send, const_cast<UCHAR*>(apdu.data()),
                          static_cast<DWORD>(apdu.size()), response.data(), &length, &receive);
        // Done for errors as well, so a test can see that a failed call reported no bytes.
        response.resize(length);
        return rc;
    }
    // A capability as bytes, read with `room` bytes of space.
    RESPONSECODE capability(DWORD lun, DWORD tag, Bytes& value, DWORD room = 64) {
        value.assign(room, 0);
        DWORD length = room;
        const RESPONSECODE rc = getCapabilities(lun, tag, &length, value.data());
        value.resize(rc == IFD_SUCCESS ? length : 0);
        return rc;
    }

    // dlsym returns an untyped address, so these signatures must agree with the driver's own; a
    // mismatch would go unnoticed until the call.
    RESPONSECODE (*createByName)(DWORD, LPSTR) = nullptr;
    RESPONSECODE (*create)(DWORD, DWORD) = nullptr;
    RESPONSECODE (*close)(DWORD) = nullptr;
    RESPONSECODE (*getCapabilities)(DWORD, DWORD, PDWORD, PUCHAR) = nullptr;
    RESPONSECODE (*setCapabilities)(DWORD, DWORD, DWORD, PUCHAR) = nullptr;
    RESPONSECODE (*setProtocol)(DWORD, DWORD, UCHAR, UCHAR, UCHAR, UCHAR) = nullptr;
    RESPONSECODE (*powerIcc)(DWORD, DWORD, PUCHAR, PDWORD) = nullptr;
    RESPONSECODE(*transmitToIcc)
    (DWORD, SCARD_IO_HEADER, PUCHAR, DWORD, PUCHAR, PDWORD, PSCARD_IO_HEADER) = nullptr;
    RESPONSECODE (*presence)(DWORD) = nullptr;
    RESPONSECODE (*control)(DWORD, DWORD, PUCHAR, DWORD, PUCHAR, DWORD, LPDWORD) = nullptr;

  private:
    // Fn is deduced from the pointer passed in, which keeps the cast in step with the member's
    // declaration.
    template <typename Fn>
    bool bind(Fn& fn, const char* name) {
        fn = reinterpret_cast<Fn>(::dlsym(lib_, name));
        return fn != nullptr;
    }

    void* lib_;
    bool ok_ = false;
};

// An emulated reader with the demo cards on COM<port> of a private port directory.
class EmulatedReader {
  public:
    // The slots are filled and trimmed before servePty opens the port. Later changes go through
    // the methods below, which take the state's mutex.
    EmulatedReader(qkemu::Generation generation, const std::string& dir, int port)
        : emulator_(generation), dir_(dir), port_(port) {
        qkemu::loadDemoCards(emulator_.state());
        // The demo memory cards sit in the user slot too, where the readers
        // report them as a card; these tests pull and put back the CPU card alone.
        emulator_.state().sle4442.reset();
        emulator_.state().sle4428.reset();
        emulator_.state().eeprom24c.reset();
        ok_ = emulator_.servePty(dir_, port_);
    }
    bool ok() const { return ok_; }
    qkemu::Emulator& emulator() { return emulator_; }
    std::string deviceName() const { return "COM" + std::to_string(port_) + ":115200"; }
    std::string comPort() const { return "COM" + std::to_string(port_); }

    // Pulls the card from a contact slot, or puts it back.
    void pull(int slot) {
        std::lock_guard<std::recursive_mutex> hold(emulator_.state().mutex);
        pulled_ = std::move(emulator_.state().contactSlots[static_cast<size_t>(slot)]);
        if (pulled_) {
            pulled_->powerOff();  // a card out of the slot has no power
        }
    }
    void putBack(int slot) {
        std::lock_guard<std::recursive_mutex> hold(emulator_.state().mutex);
        emulator_.state().contactSlots[static_cast<size_t>(slot)] = std::move(pulled_);
    }
    void insert(int slot, std::unique_ptr<qkemu::CpuCard> card) {
        std::lock_guard<std::recursive_mutex> hold(emulator_.state().mutex);
        emulator_.state().contactSlots[static_cast<size_t>(slot)] = std::move(card);
    }
    // A new card; `powered` as a reader that powers what it finds would leave it.
    void insert(int slot, Bytes atr, bool powered = false) {
        std::lock_guard<std::recursive_mutex> hold(emulator_.state().mutex);
        auto card = std::make_unique<qkemu::CpuCard>(std::move(atr));
        if (powered) {
            card->powerOn();
        }
        emulator_.state().contactSlots[static_cast<size_t>(slot)] = std::move(card);
    }
    // A memory card in the user slot (the reader reports it occupied, but
    // its reset finds no microprocessor card), or taken out again.
    void insertMemoryCard() {
        std::lock_guard<std::recursive_mutex> hold(emulator_.state().mutex);
        emulator_.state().sle4442 = std::make_unique<qkemu::Sle4442>();
    }
    void removeMemoryCard() {
        std::lock_guard<std::recursive_mutex> hold(emulator_.state().mutex);
        emulator_.state().sle4442.reset();
    }
    // The card in the RF field: taken out, or a Mifare Classic card put in.
    void clearField() {
        std::lock_guard<std::recursive_mutex> hold(emulator_.state().mutex);
        emulator_.state().mifare.reset();
        emulator_.state().typeA.reset();
        emulator_.state().typeB.reset();
    }
    void putInField(std::unique_ptr<qkemu::MifareClassic> card) {
        std::lock_guard<std::recursive_mutex> hold(emulator_.state().mutex);
        emulator_.state().mifare = std::move(card);
    }
    void putInField(const qkemu::TypeAIdentity& identity) {
        std::lock_guard<std::recursive_mutex> hold(emulator_.state().mutex);
        emulator_.state().mifare.reset();
        emulator_.state().typeA = identity;
    }
    void putInField(const qkemu::TypeBCard& card) {
        std::lock_guard<std::recursive_mutex> hold(emulator_.state().mutex);
        emulator_.state().mifare.reset();
        emulator_.state().typeA.reset();
        emulator_.state().typeB = card;
    }
    // The field card's block as the emulated card holds it.
    Bytes fieldBlock(int block) {
        std::lock_guard<std::recursive_mutex> hold(emulator_.state().mutex);
        return emulator_.state().mifare->block(block);
    }
    bool powered(int slot) {
        std::lock_guard<std::recursive_mutex> hold(emulator_.state().mutex);
        const auto& card = emulator_.state().contactSlots[static_cast<size_t>(slot)];
        return card && card->powered();
    }
    template <typename Change>
    void faults(Change change) {
        std::lock_guard<std::recursive_mutex> hold(emulator_.state().mutex);
        change(emulator_.state().faults);
    }
    void unplug() { emulator_.detach(); }
    bool replug() { return emulator_.servePty(dir_, port_); }

  private:
    qkemu::Emulator emulator_;
    std::string dir_;
    int port_;
    bool ok_ = false;
    std::unique_ptr<qkemu::CpuCard> pulled_;
};

}  // namespace test
}  // namespace qk

#endif

#ifndef QKEMU_READERSTATE_H
#define QKEMU_READERSTATE_H

// Everything an emulated reader holds besides its firmware: the cards in its
// slots and field, its peripherals, its settings, and the faults a test asks
// for. Both firmware generations work on the same state.

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <qkemu/Cards.h>

namespace qkemu {

enum class Generation { kRP, kDP };

// Faults on demand. `remaining` counts the replies still to be spoiled; -1
// spoils every reply until the test clears it.
struct Faults {
    int remaining = 0;
    bool silent = false;  // no reply at all
    int delayMs = 0;      // reply sent this late
    int splitEvery = 0;   // reply sent in pieces of this many bytes...
    int splitGapMs = 0;   // ...with this pause between pieces
    bool badStart = false;
    bool badEnd = false;
    bool badCheck = false;
    bool badSequence = false;
    Bytes garbageBefore;        // bytes sent before the frame
    std::optional<int> status;  // status word (RP) or byte (DP) replacing the real one
    bool disconnect = false;    // the device goes away instead of answering
};

struct ReaderState {
    std::recursive_mutex mutex;  // held by the firmware while it works on the state

    // Identity.
    std::string hardwareVersion = "QKRP-EMU V1.00";
    std::string dpVersion = "DP-EMU V1.00";  // what a DP reader answers to 0xB0
    bool dpPinByB4 = false;  // DP: 0x40 answered 0x82, the PIN taken by the 0xB4 form only
    // DP: the reader answers a T=1 block the card refused for its number
    // with its own block-error status (0x87) rather than passing on the
    // card's R-block.
    bool dpBlockErrorByStatus = false;
    std::string remark = "qkreader emulator";
    std::string serialNumber = "QKEMU00000000001";  // 16 characters
    // Device-parameter block of command 0x97; empty = answered "not supported".
    Bytes deviceParameters = {0x15, 0x7C, 0x04, 0x00, 0x08, 0x00, 0x00, 0x00,
                              0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    Bytes config = Bytes(2048, 0x00);  // configuration area

    // Cards.
    std::array<std::unique_ptr<CpuCard>, 6> contactSlots;  // slot 0 user card, others SAMs
    std::unique_ptr<MifareClassic> mifare;                 // in the RF field
    std::optional<TypeAIdentity> typeA;                    // a type A card that is not Mifare
    std::optional<TypeBCard> typeB;
    std::unique_ptr<Sle4442> sle4442;
    std::unique_ptr<Sle4428> sle4428;
    std::unique_ptr<Eeprom24c> eeprom24c;
    std::optional<MagSwipe> swipe;  // the next swipe, consumed by one read
    std::vector<KeyPress> keys;     // the next PIN entry, consumed by one entry
    // The entries after it, in order: each entry takes the next one along
    // (a PIN change asks for the current PIN, the new one and the new one again).
    std::vector<std::vector<KeyPress>> laterKeys;

    // Peripherals, as last set by the host.
    Lcd lcd;
    uint8_t leds = 0;
    bool rfField = true;
    uint8_t backlight = 0;
    int baud = 115200;
    std::vector<Bytes> beeps;         // payload of every beep command
    std::vector<int> voicePrompts;    // every prompt played
    std::vector<std::string> lcdLog;  // readable log of display commands
    Bytes dpOptions[256];             // DP option settings by option code
    Bytes masterKeys[16];             // keypad keys downloaded by the host
    Bytes workKeys[16][16];

    Faults faults;

    // Waits as a cardholder would (PIN entry, swipe) end early when the
    // emulator stops, so that its endpoints can shut down without hanging.
    // Sleeps for `ms`; false when woken because the emulator stops.
    bool pause(int ms) {
        std::unique_lock<std::mutex> hold(stopMutex_);
        return !stopCv_.wait_for(hold, std::chrono::milliseconds(ms < 0 ? 0 : ms),
                                 [this] { return stop_; });
    }
    bool stopping() {
        std::lock_guard<std::mutex> hold(stopMutex_);
        return stop_;
    }
    // Set by the emulator while it stops its endpoints, cleared afterwards.
    void setStopping(bool stop) {
        {
            std::lock_guard<std::mutex> hold(stopMutex_);
            stop_ = stop;
        }
        stopCv_.notify_all();
    }

  private:
    std::mutex stopMutex_;
    std::condition_variable stopCv_;
    bool stop_ = false;
};

}  // namespace qkemu

#endif

#ifndef QKEMU_CONTROL_H
#define QKEMU_CONTROL_H

// The emulator's control channel: one text line in, one text line out, so
// that a test or a person can pull cards, unplug ports and spoil replies of a
// running emulator. The parser is a pure function; the controller applies a
// command to the served readers; the server carries lines over a Unix socket.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <qkemu/Cards.h>

namespace qkemu {

class Emulator;

enum class ControlVerb {
    kStatus,
    kRemove,
    kInsert,
    kUnplug,
    kReplug,
    kFault,
    kFaultClear,
    kHelp,
    kKeys,     // the cardholder's next PIN entries
    kSwipe,    // the next magnetic-stripe swipe
    kCardPin,  // a CPU card's PIN and retry counter
};

// Where a card sits. The memory cards live in the user slot beside its CPU
// card; `kMemory` names them alone.
enum class CardSlot { kUser, kSam1, kSam2, kSam3, kSam4, kSam5, kRf, kMemory };

enum class CardKind {
    kDemo,  // what the demo set has in the slot
    kCpu,
    kCpuT1,  // a CPU card speaking T=1 only
    kSam,
    kMifare1k,
    kMifare4k,
    kTypeA,
    kTypeB,
    kSle4442,
    kSle4428,
    kEeprom24c,
    kNone
};

enum class FaultKind {
    kSilent,
    kDelay,
    kSplit,
    kBadStart,
    kBadEnd,
    kBadCheck,
    kBadSequence,
    kGarbage,
    kStatus,
    kDisconnect
};

struct FaultRequest {
    FaultKind kind = FaultKind::kSilent;
    int value = 0;  // delay and split: ms / bytes; status: the status word or byte
    int gapMs = 0;  // split only
    Bytes garbage;  // garbage only
    int count = 1;  // replies to spoil; -1 for every reply until cleared
};

// The PIN a CPU card is given: its digits, the tries that block it and the
// tries left (0: blocked).
struct CardPinRequest {
    std::string digits;
    int tries = 3;
    int left = 3;
    Bytes application;  // an application the card then also answers SELECT by name for
};

struct ControlCommand {
    ControlVerb verb = ControlVerb::kHelp;
    std::string port;  // "COM1", "USB2"; empty: the one reader served
    CardSlot slot = CardSlot::kUser;
    CardKind card = CardKind::kDemo;
    FaultRequest fault;
    std::vector<std::vector<KeyPress>> keyEntries;  // keys: one list per entry; none clears
    MagSwipe swipe;  // swipe: the tracks (all three empty: a swipe the head cannot read)
    CardPinRequest pin;
};

struct ParsedControl {
    std::optional<ControlCommand> command;
    std::string error;  // why the line is not a command, when `command` is empty
};

// Reads one line (without its line end). Pure: looks at nothing but the text.
ParsedControl parseControlLine(const std::string& line);

// The names the channel uses, for status and for error texts.
const char* slotName(CardSlot slot);
const char* cardName(CardKind card);

// One served reader as the channel sees it: a name, the emulator behind it,
// and a way to take its link away and bring it back. Each endpoint kind (a
// pseudo-terminal, a kernel HID device) gives its own.
class ReaderPort {
  public:
    virtual ~ReaderPort() = default;
    virtual std::string name() const = 0;  // as status shows it: COM1, USB1
    virtual Emulator& emulator() = 0;
    virtual bool plugged() const = 0;
    // The host loses the device. Unplugging an unplugged port does nothing.
    virtual bool unplug(std::string& error) = 0;
    // A fresh device under the same name, whether it was unplugged or not.
    virtual bool replug(std::string& error) = 0;
};

// A reader served on a pseudo-terminal published as <dir>/com<n>: unplug
// hangs the line up and removes the link, replug publishes a fresh pty there.
class PtyPort : public ReaderPort {
  public:
    PtyPort(Emulator& emulator, std::string dir, int number);
    std::string name() const override;
    Emulator& emulator() override { return emulator_; }
    bool plugged() const override;
    bool unplug(std::string& error) override;
    bool replug(std::string& error) override;

  private:
    Emulator& emulator_;
    std::string dir_;
    int number_;
};

// A reader served as a device of the running kernel (uhid or USB/IP), named
// USBn: unplug takes the kernel device away, replug brings a fresh one.
class KernelHidPort : public ReaderPort {
  public:
    KernelHidPort(Emulator& emulator, int number) : emulator_(emulator), number_(number) {}
    std::string name() const override { return "USB" + std::to_string(number_); }
    Emulator& emulator() override { return emulator_; }
    bool plugged() const override;
    bool unplug(std::string& error) override;
    bool replug(std::string& error) override;

  private:
    Emulator& emulator_;
    int number_;
};

// Applies commands to the served readers and words the one-line answer:
// "ok", "ok <detail>" or "error <message>". The ports outlive it.
class Controller {
  public:
    explicit Controller(std::vector<ReaderPort*> ports) : ports_(std::move(ports)) {}
    std::string execute(const std::string& line);
    std::string execute(const ControlCommand& command);
    // {"readers":[...]} as the status command answers it.
    std::string statusJson();

  private:
    ReaderPort* find(const std::string& port, std::string& error);

    std::vector<ReaderPort*> ports_;
};

// Serves the channel on a Unix stream socket: any number of clients (up to a
// limit), each line answered by one line. At the limit a newcomer takes the
// place of the client idle the longest (nothing of a line pending, or a line
// stalled for ten seconds, and no answer waiting to go out), which is told so
// and closed; only when every client has a request in progress is the
// newcomer turned away. The handler runs on the server's own thread, one line
// at a time.
class ControlServer {
  public:
    using Handler = std::function<std::string(const std::string& line)>;
    explicit ControlServer(Handler handler);
    ~ControlServer();  // stop()
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Creates the socket at `path` (mode 0600). A stale socket there is
    // replaced; a live one, or anything that is not a socket, is refused.
    // False with the reason in `error`.
    bool start(const std::string& path, std::string& error);
    // Closes every connection and removes the socket.
    void stop();
    const std::string& path() const { return path_; }

    struct State;  // the socket and the connections, owned by the thread's loop

  private:
    void serve();

    Handler handler_;
    std::string path_;
    std::unique_ptr<State> state_;
    std::thread thread_;
};

}  // namespace qkemu

#endif

#ifndef QKREADER_TOOL_TOOL_H
#define QKREADER_TOOL_TOOL_H

// What every command of the tool works with: the run's options, its output,
// the reader it opens on demand, and the command table.

#include <memory>
#include <string>
#include <vector>

#include <qkreader.h>
#include <qkreader/Reader.h>

#include "Args.h"
#include "Output.h"
#include "protocol/Generation.h"

namespace qktool {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;  // the reader or the library reported an error
constexpr int kExitUsage = 2;    // the command line was wrong

struct GlobalOptions {
    std::string port = "USB";
    std::string param;
    bool json = false;
    bool trace = false;
    bool encrypt = false;
};

// The options every command accepts besides its own.
const std::vector<OptionSpec>& globalOptionSpecs();
// Applies the global options found by a parse.
void applyGlobalOptions(const ParsedArgs& args, GlobalOptions& options);

// The reader of a run: opened on first use through the registry (RP first,
// DP as fallback), closed when the run ends.
class Session {
  public:
    Session() = default;
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // 0 or the code of the failed open.
    int open(const GlobalOptions& options);
    void close();
    bool isOpen() const { return reader_ != nullptr; }
    qk::reader::Reader& reader() { return *reader_; }
    // The reader's generation, as the library told it at the open; it stays
    // known once the reader is closed.
    bool isDp() const { return generation_ == QK_GENERATION_DP; }
    // The slots as people count them, on both generations: 0 the user card,
    // 1 to highestSlot() the SAMs.
    int highestSlot() const { return plan_.highestSlot; }
    // The library's slot number for reset, APDU and power-down (the DP
    // reader's count from 1: the library's DP slots 0 and 1 both reach the
    // user card, so a SAM is one further up there).
    unsigned char cardSlot(int slot) const {
        return static_cast<unsigned char>(slot + plan_.cardSlotBase);
    }
    // The library's slot number for the card status.
    unsigned char statusSlot(int slot) const {
        return static_cast<unsigned char>(slot + plan_.statusSlotBase);
    }
    const char* generationName() const { return plan_.name; }
    // Whether the reader's generation lacks a feature (its calls answer -23).
    bool lacks(qk::protocol::Lack what) const {
        const qk::protocol::Generation* const entry = qk::protocol::generationByTag(generation_);
        return entry != nullptr && entry->lacks(what);
    }
    // The longest command APDU one exchange of this generation carries.
    int maxApdu() const { return plan_.maxApdu; }
    const std::string& port() const { return port_; }
    // What a failed open was doing when it failed.
    const std::string& failedStep() const { return failedStep_; }

  private:
    void* handle_ = nullptr;
    qk::reader::Reader* reader_ = nullptr;
    int generation_ = QK_GENERATION_RP;
    QkGenerationInfo plan_{};
    std::string port_;
    std::string failedStep_;
};

struct Context {
    explicit Context(const GlobalOptions& global) : options(global), out(global.json) {}
    GlobalOptions options;
    Output out;
    Session session;
    std::string command;  // as shown in messages: "mifare read"
    bool errorReported = false;
    bool usageFailed = false;  // the run's status is a usage error whatever the command returned
    Record error;              // the run's "error" object, when it failed

    // Opens the reader if needed; on failure reports it and returns false.
    bool reader();
    // Prints what the library tried during the failed open and adds it to
    // the error object.
    void reportOpenDetail();
    // Reports a library code (negative, or a DP device status) for what was
    // being done; returns kExitFailure.
    int fail(const std::string& what, int code);
    // The same with what to do in this command's own words.
    int fail(const std::string& what, int code, const std::string& advice);
    // A contactless card that did not answer: the field may be off, which
    // the contact card's hint (insert it chip first) would not say.
    int failContactless(const std::string& what, int code);
    // A failed APDU exchange: an APDU longer than the generation carries is
    // named with the limit.
    int failApdu(const std::string& what, int code, size_t apduLength);
    // Reports a wrong command line; returns kExitUsage.
    int usage(const std::string& message);
    // Whether the open reader has the slot (as people count it); a usage
    // error naming the reader's range when it has not.
    bool slotExists(long long slot);
    // Reports a failure that has no library code; returns kExitFailure.
    int failText(const std::string& message);
    // Reports a wait ended by Ctrl-C; returns kExitInterrupted.
    int interrupted(const std::string& message);
    // The same report prepared in advance, for a wait that the interrupt
    // ends by leaving the process: the message line and, in JSON mode, the
    // run's JSON object.
    std::string interruptMessage(const std::string& message) const;
    std::string interruptJson(const std::string& message) const;
};

// The "error" object of a run's JSON: code, the library's text, its English
// meaning, the command and what it was doing.
Record errorRecord(int code, const std::string& command, const std::string& message);
// The same for a wrong command line: the parameter error, marked "usage".
Record usageRecord(const std::string& command, const std::string& message);
// The two lines of a usage error on standard error.
void printUsage(const std::string& command, const std::string& message);

constexpr long long kHighestComPort = 256;
constexpr long long kHighestUsbReader = 0x7FFFFFFF;
// What is wrong with a port and its parameter, or empty when they are well
// formed (USB, USBn, COMn with an optional known baud rate).
std::string portProblem(const std::string& port, const std::string& param);

// One command of the tool.
struct CommandInfo {
    const char* name;
    const char* summary;
    const char* usage;   // synopsis lines after "qkreader "
    const char* detail;  // further help text, may be empty
    std::vector<OptionSpec> options;
    int (*run)(Context& ctx, const ParsedArgs& args);
};

// The command groups, each in its own file.
void addDeviceCommands(std::vector<CommandInfo>& table);
void addContactCommands(std::vector<CommandInfo>& table);
void addContactlessCommands(std::vector<CommandInfo>& table);
void addMifareCommands(std::vector<CommandInfo>& table);
void addMemoryCommands(std::vector<CommandInfo>& table);
void addCardholderCommands(std::vector<CommandInfo>& table);
void addDisplayCommands(std::vector<CommandInfo>& table);
void addUtilityCommands(std::vector<CommandInfo>& table);
void addEmulatorCommands(std::vector<CommandInfo>& table);
void addScriptCommands(std::vector<CommandInfo>& table);
void addCardWaitCommands(std::vector<CommandInfo>& table);
// The demo, in Demo.cpp.
int runDemo(Context& ctx, const ParsedArgs& args);
// The --generation option of emulate and demo, by the table's names (default
// the newer generation); null after a usage error that names them.
const qk::protocol::Generation* generationArg(Context& ctx, const ParsedArgs& args);

const std::vector<CommandInfo>& commandTable();
const CommandInfo* findCommand(const std::string& name);
std::string commandHelp(const CommandInfo& info);

// Shared helpers of the command files.
// The sub-command word (positional 0), or empty.
std::string subcommand(const ParsedArgs& args);
// A numeric option or positional; reports a usage error through ctx on a bad value.
bool numberArg(Context& ctx, const std::string& text, const char* what, long long min,
               long long max, long long& out);
bool hexArg(Context& ctx, const std::string& text, const char* what, Bytes& out);
// hexArg for a key or a security code: a bad value is not repeated in the
// error, since whatever was typed may be most of the secret.
bool secretHexArg(Context& ctx, const std::string& text, const char* what, Bytes& out);
// The help text of a --slot option, with the numbering of both generations.
const char* slotHelp();
// A generation's SAM slots as people count them ("1 to " its highest slot,
// or the one slot alone), and the noun that goes with them ("SAMs", "SAM").
std::string samSlots(const qk::protocol::Generation& generation);
const char* samNoun(const qk::protocol::Generation& generation);
// A --slot option: 0 unless given; a usage error when it is not a number.
// Whether the reader has the slot is checked once it is open (slotExists).
bool slotOption(Context& ctx, const ParsedArgs& args, long long& slot);
// One APDU exchange as the apdu command does it, in the library's slot: the
// library's extended exchange, which follows 61xx with GET RESPONSE and 6Cxx
// with the corrected Le on both generations, or none of that with `plain`.
int exchangeApdu(qk::reader::Reader& reader, unsigned char slot, const Bytes& apdu, bool plain,
                 Bytes& response);
// The status word at the end of a response, or -1 when it is too short.
int statusWord(const Bytes& response);
// The "data", "sw" and "meaning" fields of a response.
void addResponse(Record& row, const Bytes& response);
// The request mode of the contactless commands (--mode, default 1: every card).
bool requestModeArg(Context& ctx, const ParsedArgs& args, unsigned char& mode);

}  // namespace qktool

#endif

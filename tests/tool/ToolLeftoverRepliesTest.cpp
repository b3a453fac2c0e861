// Replies that outlive their request, against qkreader-emu run as a process
// of its own and real host programs on the library: a program killed while
// its reply is on the way, and replies that come after their caller gave up,
// some carrying card data that looks like frames. Whatever the timing, every
// call either fails or gets its own reply's data.
//
// By default the kill is tried at 4 moments and every other case runs once.
// QK_HOSTILE_ROUNDS=N runs each case N times, the kills spread over 0 to 60 ms
// before the reply is due (every 4 ms once N reaches 16).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MiniJson.h"
#include "ToolRunner.h"
#include "emulator/ControlSocket.h"

extern char** environ;

namespace qk {
namespace test {

// Built only where the emulator program is (tests/tool/CMakeLists.txt).
#if defined(QK_EMU_PATH) && defined(QK_LEFTOVER_PROGRAM)

namespace {

using qk::test::Json;
using qk::test::ToolResult;
using qkemu::Generation;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kPort = "COM2";
constexpr const char* kSerial = "QKEMU00000000001";
constexpr const char* kDemoAtr = "3B680000514B454D55435055";  // the demo CPU card's
constexpr int kTimeout = -56;

// The killed program's reply comes this late. The other cases make replies
// 6 s late, past the 5.5 s a host waits for one.
constexpr int kKillDelayMs = 500;
constexpr int kKillSteps = 16;  // 0 to 60 ms before the reply, 4 ms apart
constexpr int kKillStepMs = 4;
// Long enough for any single step of a host program, the late ones included.
constexpr int kStepLimitMs = 60000;

// Where the forged frames go on the SLE4442: the bytes the card leaves free.
constexpr int kForgedAt = 64;
constexpr size_t kForgedSize = 192;

std::string versionOf(Generation generation) {
    return generation == Generation::kRP ? "QKRP-EMU V1.00" : "DP-EMU V1.00";
}

const char* nameOf(Generation generation) {
    return generation == Generation::kRP ? "rp" : "dp";
}

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const unsigned char b : bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0x0F]);
    }
    return text;
}

int rounds(int byDefault) {
    const char* value = std::getenv("QK_HOSTILE_ROUNDS");
    const int asked = value != nullptr ? std::atoi(value) : 0;
    return asked > 0 ? asked : byDefault;
}

// Spreads `count` kills over the offsets, each offset once when there are
// enough rounds, and round after round through them beyond that.
int killOffsetMs(int round, int count) {
    const int step = count <= kKillSteps ? round * (kKillSteps - 1) / std::max(1, count - 1)
                                         : round % kKillSteps;
    return step * kKillStepMs;
}

// A program started with its standard input and output on pipes and the
// given variables added to the environment; stopped by its pid.
class Child {
  public:
    Child(std::vector<std::string> argv, const std::vector<std::string>& env,
          const std::string& outputFile = "") {
        std::vector<std::string> envp(env);
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('=') + 1);
            if (std::none_of(env.begin(), env.end(),
                             [&](const std::string& mine) { return mine.rfind(name, 0) == 0; })) {
                envp.push_back(entry);
            }
        }
        std::vector<char*> cargv, cenv;
        for (std::string& a : argv)
            cargv.push_back(&a[0]);
        cargv.push_back(nullptr);
        for (std::string& e : envp)
            cenv.push_back(&e[0]);
        cenv.push_back(nullptr);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            if (outputFile.empty()) {
                ::dup2(out[1], STDOUT_FILENO);
            } else {
                const int file = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
                ::dup2(file, STDOUT_FILENO);
                ::dup2(file, STDERR_FILENO);
            }
            ::execve(cargv[0], cargv.data(), cenv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~Child() {
        stop(SIGKILL);
        for (const int fd : {in_, out_})
            if (fd >= 0)
                ::close(fd);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void writeLine(const std::string& line) {
        const std::string text = line + "\n";
        if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            ADD_FAILURE() << "the program's input is closed";
    }
    // The next output line; "<none>" when none comes in time, "<closed>" at
    // the end of the output.
    std::string readLine(int timeoutMs = kStepLimitMs) {
        const auto until = Clock::now() + milliseconds(timeoutMs);
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
            pollfd fd{out_, POLLIN, 0};
            if (left <= 0 || ::poll(&fd, 1, static_cast<int>(left)) <= 0)
                return "<none>";
            char chunk[4096];
            const ssize_t got = ::read(out_, chunk, sizeof chunk);
            if (got <= 0)
                return "<closed>";
            buffer_.append(chunk, static_cast<size_t>(got));
        }
    }
    // Sends `signal` unless the program has ended, then waits for it.
    int stop(int signal) {
        if (pid_ > 0)
            ::kill(pid_, signal);
        return finish();
    }
    // Waits for the program to end: its exit status, or 128 and the signal's
    // number.
    int finish() {
        if (pid_ <= 0)
            return status_;
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
        pid_ = -1;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return status_;
    }

  private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    int status_ = -1;
    std::string buffer_;
};

// One result line of the host program: its step, result and bytes in hex.
struct Step {
    std::string name;
    int result = 0;
    std::string bytes;
};

Step stepOf(const std::string& line) {
    Step step;
    std::istringstream words(line);
    if (!(words >> step.name >> step.result))
        step.name = "<not a result: " + line + ">";
    words >> step.bytes;
    return step;
}

// qkreader-emu with one reader of `generation` on COM2 of a private port
// directory and its control channel, as a process of its own.
class ServedReader {
  public:
    explicit ServedReader(Generation generation)
        : emulator_({QK_EMU_PATH, "--dir", dir_.path(), "--port", kPort, "--generation",
                     nameOf(generation), "--control", dir_.path() + "/control"},
                    {}, dir_.path() + "/emulator.log") {
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < until) {
            auto client = std::make_unique<qk::test::ControlClient>(dir_.path() + "/control");
            if (client->connected() && client->ask("status").rfind("ok ", 0) == 0) {
                control_ = std::move(client);
                return;
            }
            std::this_thread::sleep_for(milliseconds(20));
        }
    }
    ~ServedReader() { emulator_.stop(SIGTERM); }

    bool ready() const { return control_ != nullptr; }
    std::string ask(const std::string& line) { return control_->ask(line); }
    std::vector<std::string> env() const {
        return {"QK_PORT_DIR=" + dir_.path(), "LC_ALL=C.UTF-8"};
    }
    ToolResult info() { return qk::test::runTool({"--port", kPort, "--json", "info"}, env()); }
    std::unique_ptr<Child> program(const std::vector<std::string>& steps) {
        std::vector<std::string> argv = {QK_LEFTOVER_PROGRAM, kPort};
        argv.insert(argv.end(), steps.begin(), steps.end());
        return std::make_unique<Child>(argv, env());
    }

  private:
    qk::test::TempDir dir_;
    Child emulator_;
    std::unique_ptr<qk::test::ControlClient> control_;
};

// Runs a host program to its end. Its prompts ("wait", "data") are answered
// by `answer`, which sees the results so far; the results come back in order.
std::vector<Step> runProgram(
    ServedReader& reader, const std::vector<std::string>& steps,
    const std::function<std::string(const std::string& prompt, const std::vector<Step>&)>& answer) {
    std::vector<Step> results;
    const std::unique_ptr<Child> program = reader.program(steps);
    for (;;) {
        const std::string line = program->readLine();
        if (line == "<closed>")
            break;
        if (line == "<none>") {
            ADD_FAILURE() << "the host program hung after " << results.size() << " results";
            break;
        }
        if (line == "wait" || line == "data") {
            program->writeLine(answer(line, results));
            continue;
        }
        results.push_back(stepOf(line));
    }
    EXPECT_EQ(program->finish(), 0);
    return results;
}

// A run of info either fails, saying so, or shows exactly what it shows on a
// clean line: never another reply's data.
void expectOwnOrFailed(const ToolResult& run, const std::string& clean) {
    EXPECT_FALSE(run.timedOut);
    if (run.status == 0) {
        EXPECT_EQ(run.out, clean) << "info succeeded with data of another reply";
        return;
    }
    Json parsed;
    ASSERT_TRUE(qk::test::parseJson(run.out, parsed)) << run.out << run.err;
    EXPECT_FALSE(parsed["ok"].flag) << run.out;
}

std::string faultLine(const std::string& rest) {
    return std::string("fault ") + kPort + " " + rest;
}

class KilledProgram : public ::testing::TestWithParam<Generation> {};

// A program dies while its SLE4442 read is answered late; the next program's
// open and its calls meet that reply on the line.
TEST_P(KilledProgram, LeavesNoReplyThatTheNextProgramTakesForItsOwn) {
    ServedReader reader(GetParam());
    ASSERT_TRUE(reader.ready());
    const ToolResult clean = reader.info();
    ASSERT_EQ(clean.status, 0) << clean.err;
    Json parsed;
    ASSERT_TRUE(qk::test::parseJson(clean.out, parsed)) << clean.out;
    ASSERT_EQ(parsed["version"].text, versionOf(GetParam()));

    const int count = rounds(4);
    for (int round = 0; round < count; ++round) {
        const int offset = killOffsetMs(round, count);
        SCOPED_TRACE("killed " + std::to_string(offset) + " ms before its reply was due");
        {
            const std::unique_ptr<Child> program =
                reader.program({"select4442", "wait", "read4442:32:16"});
            ASSERT_EQ(program->readLine(), "open 0");
            EXPECT_EQ(stepOf(program->readLine()).name, "select4442");
            ASSERT_EQ(program->readLine(), "wait");
            ASSERT_EQ(reader.ask(faultLine("delay " + std::to_string(kKillDelayMs) + " 2")), "ok");
            program->writeLine("");  // the read's request goes out now
            std::this_thread::sleep_until(Clock::now() + milliseconds(kKillDelayMs - offset));
            program->stop(SIGKILL);
        }
        expectOwnOrFailed(reader.info(), clean.out);

        // Once both late replies are out and the faults are used up, the line
        // is clean again.
        std::this_thread::sleep_for(milliseconds(2 * kKillDelayMs));
        const std::string status = reader.ask("status");
        const ToolResult after = reader.info();
        EXPECT_EQ(after.status, 0) << after.err << "\nemulator: " << status;
        EXPECT_EQ(after.out, clean.out) << "emulator: " << status;
        EXPECT_EQ(reader.ask(faultLine("clear")), "ok");
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, KilledProgram,
                         ::testing::Values(Generation::kRP, Generation::kDP), [](const auto& info) {
                             return info.param == Generation::kRP ? "Rp" : "Dp";
                         });

// Three DP replies 6 s late: the version and the reset time out, and the
// serial number that follows is never the answer to reset.
TEST(LateDpReplies, AnswerToResetIsNoSerialNumber) {
    for (int round = 0; round < rounds(1); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ServedReader reader(Generation::kDP);
        ASSERT_TRUE(reader.ready());
        const std::vector<Step> results =
            runProgram(reader, {"wait", "version", "reset", "serial"},
                       [&](const std::string&, const std::vector<Step>&) {
                           EXPECT_EQ(reader.ask(faultLine("delay 6000 3")), "ok");
                           return std::string();
                       });
        ASSERT_EQ(results.size(), 4u);
        EXPECT_EQ(results[1].result, kTimeout) << "version " << results[1].bytes;
        EXPECT_EQ(results[2].result, kTimeout) << "reset " << results[2].bytes;
        // The text of a serial number ends at its first NUL: an answer to
        // reset taken for one shows as 3B68 and zeros.
        const Step& serial = results[3];
        EXPECT_TRUE(serial.result < 0 || serial.bytes == hex(kSerial))
            << "serial " << serial.result << " " << serial.bytes << "; the answer to reset is "
            << kDemoAtr;
    }
}

// 192 bytes of card data made of frames: RP replies that carry "EVIL" under
// the sequence numbers the host uses next, after the last it sent.
std::string forgedRpFrames(int lastSequence) {
    std::string data;
    int sequence = lastSequence;
    while (data.size() + 12 <= kForgedSize) {
        sequence = sequence == 0xFF ? 1 : sequence + 1;  // the host never numbers with 0
        const std::string body = std::string("\x00\x00", 2) + static_cast<char>(sequence) + "EVIL";
        char check = 0;
        for (const char b : body)
            check ^= b;
        data += std::string("\x02\x00\x07", 3) + body + check + '\x03';
    }
    return data.append(kForgedSize - data.size(), '\0');
}

// The same for DP: the version reply the host may wait for to know where it
// stands, then a reply that carries "EVIL", again and again.
std::string forgedDpFrames(int) {
    const auto frame = [](const std::string& data) {
        std::string bytes = std::string("\xAA\x00\x00", 3) + static_cast<char>(data.size()) + data;
        char check = 0;
        for (const char b : bytes)
            check ^= b;
        return bytes + check;
    };
    const std::string pair = frame(versionOf(Generation::kDP)) + frame("EVIL");
    std::string data;
    while (data.size() + pair.size() <= kForgedSize)
        data += pair;
    return data.append(kForgedSize - data.size(), '\0');
}

struct ForgedCase {
    const char* name;
    Generation generation;
    const char* fault;  // spoils the read of the forged frames
    std::string (*card)(int lastSequence);
};

void PrintTo(const ForgedCase& forged, std::ostream* out) {
    *out << forged.name;
}

const ForgedCase kForgedCases[] = {
    {"RpLateRead", Generation::kRP, "delay 6000 1", forgedRpFrames},
    {"DpReadInPieces", Generation::kDP, "split 64 6000 1", forgedDpFrames},
};

class ForgedFrames : public ::testing::TestWithParam<ForgedCase> {};

// A read of card data that looks like frames fails; what comes of it later is
// never taken for the reply to the serial-number read after it.
TEST_P(ForgedFrames, InAReadThatFailedAreNoReplyToTheNextCall) {
    const ForgedCase& forged = GetParam();
    const std::string at = std::to_string(kForgedAt);
    const std::string range = at + ":" + std::to_string(kForgedSize);
    for (int round = 0; round < rounds(1); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ServedReader reader(forged.generation);
        ASSERT_TRUE(reader.ready());
        std::string card;
        const std::vector<Step> results = runProgram(
            reader,
            {"select4442", "verify4442:FFFFFF", "sequence", "write4442:" + at + ":-",
             "read4442:" + range, "wait", "read4442:" + range, "serial"},
            [&](const std::string& prompt, const std::vector<Step>& sofar) {
                if (prompt == "data") {
                    const Step& sequence = sofar.back();
                    card = forged.card(sequence.result == 0 ? std::stoi(sequence.bytes, nullptr, 16)
                                                            : 0);
                    return hex(card);
                }
                EXPECT_EQ(reader.ask(faultLine(forged.fault)), "ok");
                return std::string();
            });
        ASSERT_EQ(results.size(), 8u);
        EXPECT_EQ(results[2].result, 0) << "verify4442";
        EXPECT_EQ(results[4].result, 0) << "write4442";
        ASSERT_EQ(results[5].bytes, hex(card)) << "the card holds the forged frames";
        EXPECT_LT(results[6].result, 0) << "the spoiled read " << results[6].bytes;
        const Step& serial = results[7];
        EXPECT_EQ(serial.bytes.find(hex("EVIL")), std::string::npos)
            << "a forged frame came back as the serial number";
        EXPECT_TRUE(serial.result < 0 || serial.bytes == hex(kSerial))
            << "serial " << serial.result << " " << serial.bytes;
    }
}

INSTANTIATE_TEST_SUITE_P(Cards, ForgedFrames, ::testing::ValuesIn(kForgedCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace test
}  // namespace qk
#endif

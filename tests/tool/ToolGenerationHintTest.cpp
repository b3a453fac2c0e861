// Programs that start, open a serial reader, work and exit: a DP reader
// found by one is asked as DP first by the next, through the user's hint
// file, and a reader swapped on the port between two of them is still found
// as what it is, both ways. A planted hint file costs nothing but the hint.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qkemu/Emulator.h>

#include "MiniJson.h"
#include "ToolRunner.h"
#include "support/TestEnv.h"

namespace qk {
namespace test {
namespace {

constexpr unsigned char kRpStart = 0x02;
constexpr unsigned char kDpStart = 0xAA;

// The reader behind one pseudo-terminal, swapped between an RP and a DP
// firmware as a reader is swapped on a serial line: the line, and so the
// device the hint names, stays the same. Keeps the first byte each run sent.
struct Swap {
    std::atomic<bool> dp{false};
    std::mutex mutex;
    std::vector<unsigned char> heard;

    int first() {
        std::lock_guard<std::mutex> hold(mutex);
        return heard.empty() ? -1 : heard.front();
    }
    void clear() {
        std::lock_guard<std::mutex> hold(mutex);
        heard.clear();
    }
};

class SwappableFirmware : public qkemu::Firmware {
  public:
    SwappableFirmware(std::shared_ptr<Swap> swap, qkemu::ReaderState& state, qkemu::Link link)
        : swap_(std::move(swap)),
          rp_(qkemu::makeRpFirmware(state, link)),
          dp_(qkemu::makeDpFirmware(state, link)) {}
    void receive(const qkemu::Bytes& bytes, qkemu::ReplySink& sink) override {
        {
            std::lock_guard<std::mutex> hold(swap_->mutex);
            swap_->heard.insert(swap_->heard.end(), bytes.begin(), bytes.end());
        }
        (swap_->dp ? dp_ : rp_)->receive(bytes, sink);
    }

  private:
    std::shared_ptr<Swap> swap_;
    std::unique_ptr<qkemu::Firmware> rp_;
    std::unique_ptr<qkemu::Firmware> dp_;
};

class GenerationHint : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(ports_.path().empty());
        ASSERT_FALSE(runtime_.path().empty());
        ASSERT_TRUE(emulator_.servePty(ports_.path(), 1));
    }

    // A new process opens COM1 and reads the reader's information: the
    // generation it found, and the first byte it sent.
    std::string generationOfANewProcess(int& firstByte) {
        swap_->clear();
        const ToolResult r = runTool({"--json", "--port", "COM1", "info"}, env());
        firstByte = swap_->first();
        EXPECT_EQ(r.status, 0) << r.err;
        Json parsed;
        if (!parseJson(r.out, parsed)) {
            return "not JSON: " + r.out;
        }
        return parsed["generation"].text;
    }
    std::vector<std::string> env() const {
        return {"QK_PORT_DIR=" + ports_.path(), "XDG_RUNTIME_DIR=" + runtime_.path(),
                "LC_ALL=C.UTF-8"};
    }
    std::string hintPath() const { return runtime_.path() + "/qkreader/generation-hints"; }

    TempDir ports_;
    TempDir runtime_;
    std::shared_ptr<Swap> swap_ = std::make_shared<Swap>();
    qkemu::Emulator emulator_{qkemu::Generation::kRP,
                              [swap = swap_](qkemu::ReaderState& state, qkemu::Link link) {
                                  return std::make_unique<SwappableFirmware>(swap, state, link);
                              }};
};

TEST_F(GenerationHint, ASwappedReaderIsFoundAsWhatItIsBothWaysWithTheHintPresent) {
    struct Step {
        const char* what;
        bool dp;                   // the reader on the line for this process
        unsigned char askedFirst;  // whose handshake the process sends first
    };
    const Step steps[] = {
        {"DP, found after the RP probe", true, kRpStart},
        {"DP again, asked as DP first", true, kDpStart},
        {"swapped for RP under the DP hint", false, kDpStart},
        {"RP again, the hint forgotten", false, kRpStart},
        {"swapped back for DP", true, kRpStart},
        {"DP again, asked as DP first", true, kDpStart},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        swap_->dp = step.dp;
        int first = -1;
        EXPECT_EQ(generationOfANewProcess(first), step.dp ? "DP" : "RP");
        EXPECT_EQ(first, step.askedFirst);
        EXPECT_EQ(fileContents(hintPath()).find("DP\t") == 0, step.dp)
            << "the hint names DP exactly while a DP reader was found last";
    }
}

// Whatever is planted at the hint's place, a new process opens the reader
// as it would without a hint, and the DP reader it finds rewrites nothing
// the plant points to.
TEST_F(GenerationHint, APlantedHintFileIsIgnored) {
    swap_->dp = true;
    const std::string dir = runtime_.path() + "/qkreader";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    const std::string victim = runtime_.path() + "/victim";
    std::ofstream(victim) << "precious\n";
    struct Plant {
        const char* what;
        int (*make)(const std::string& path, const std::string& victim);
    };
    const Plant plants[] = {
        {"a symbolic link",
         [](const std::string& path, const std::string& to) {
             return ::symlink(to.c_str(), path.c_str());
         }},
        {"a hard link", [](const std::string& path,
                           const std::string& to) { return ::link(to.c_str(), path.c_str()); }},
        {"a FIFO, which would block",
         [](const std::string& path, const std::string&) { return ::mkfifo(path.c_str(), 0600); }},
        {"a directory",
         [](const std::string& path, const std::string&) { return ::mkdir(path.c_str(), 0700); }},
    };
    for (const Plant& plant : plants) {
        SCOPED_TRACE(plant.what);
        ::unlink(hintPath().c_str());
        ::rmdir(hintPath().c_str());
        ASSERT_EQ(plant.make(hintPath(), victim), 0);
        int first = -1;
        EXPECT_EQ(generationOfANewProcess(first), "DP");
        EXPECT_EQ(first, kRpStart) << "no hint taken from it";
        EXPECT_EQ(fileContents(victim), "precious\n");
    }
}

}  // namespace
}  // namespace test
}  // namespace qk

// QKREADER_TRACE: the masked frame trace of a program that never asked for
// one in code, here the tool without --trace.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "ToolRunner.h"
#include "support/TestEnv.h"

namespace qk {
namespace test {

namespace {

using qk::test::ToolResult;

// GoogleTest builds a new fixture object for each test, so a test starts with its own emulated RP
// reader and an empty directory, and no trace file carries over.
class EnvironmentTrace : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(port.serving()); }

    // The variable goes behind the port's own environment and the port option in front of the
    // arguments, so callers pass just global options and the command. Both vectors are changed
    // here, which is why they are copies.
    ToolResult run(const std::string& trace, std::vector<std::string> args) {
        std::vector<std::string> env = port.env();
        env.push_back("QKREADER_TRACE=" + trace);
        args.insert(args.begin(), {"--port", "COM1"});
        return qk::test::runTool(args, env);
    }

    qk::test::EmulatedPort port{qkemu::Generation::kRP};
    qk::test::TempDir dir;
};

TEST_F(EnvironmentTrace, AFileGetsTheMaskedLinesWithNamesAndIsPrivate) {
    const std::string path = dir.path() + "/trace.log";
    ASSERT_EQ(run(path, {"key", "master", "1", "0011223344556677"}).status, 0);
    const std::string trace = fileContents(path);
    EXPECT_NE(trace.find(">> RP 0097 device-parameters  02 |"), std::string::npos) << trace;
    EXPECT_NE(trace.find(">> RP 0095 master-key  02 | 00 0D | 00 95 |"), std::string::npos)
        << trace;
    // The count 08 stays readable while the eight key bytes after it are masked, and so is the
    // one-byte field before the closing 03.
    EXPECT_NE(trace.find("01 08 ** ** ** ** ** ** ** ** | ** | 03"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("00 11 22 33"), std::string::npos) << trace;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second program appends; --trace and the file both get every line.
    const ToolResult both = run(path, {"--trace", "pin", "--blocking", "-T", "5", "--show"});
    ASSERT_EQ(both.status, 0) << both.err;
    const std::string more = fileContents(path);
    // The old text must still be the exact start of the file, which fails if the second program
    // truncates or rewrites it.
    EXPECT_EQ(more.compare(0, trace.size(), trace), 0);
    EXPECT_NE(more.find("<< RP 000B pin-entry"), std::string::npos) << more;
    EXPECT_NE(both.err.find("<< RP 000B pin-entry"), std::string::npos) << both.err;
    // These bytes are the ASCII digits 1234 as a trace line would print them.
    EXPECT_EQ(more.find("31 32 33 34"), std::string::npos) << more;
}

TEST_F(EnvironmentTrace, ASymbolicLinkAtThePathIsNotFollowed) {
    const std::string aim = dir.path() + "/aimed-at";
    const std::string link = dir.path() + "/trace.log";
    // The link dangles, so an open that followed it and created files would make the target, which
    // the last check would see.
    ASSERT_EQ(::symlink(aim.c_str(), link.c_str()), 0);
    const ToolResult r = run(link, {"beep"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("QKREADER_TRACE=" + link + ": no trace: it is a symbolic link"),
              std::string::npos)
        << r.err;
    struct stat info {};
    EXPECT_NE(::stat(aim.c_str(), &info), 0);  // nothing was created through the link
}

TEST_F(EnvironmentTrace, StderrTakesTheLines) {
    const ToolResult r = run("stderr", {"beep"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(">> RP 0002 beep  02 | 00 06 | 00 02 |"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("<< RP 0002 beep"), std::string::npos) << r.err;
}

// Runs the children in `dir` and goes back when done.
class InDirectory {
  public:
    // With a null buffer getcwd allocates the string itself, so it is copied and freed here. If it
    // fails, back_ stays empty and the destructor has nowhere to return to.
    explicit InDirectory(const std::string& dir) {
        char* const here = ::getcwd(nullptr, 0);
        if (here != nullptr) {
            back_ = here;
            std::free(here);
        }
        moved_ = ::chdir(dir.c_str()) == 0;
    }
    // The working directory belongs to the whole test process, so later tests would inherit it.
    // The object lives in the test body and is destroyed before the fixture's directory, so the
    // process has left that directory by then.
    ~InDirectory() {
        if (moved_ && !back_.empty() && ::chdir(back_.c_str()) != 0) {
            ADD_FAILURE() << "cannot go back to " << back_;
        }
    }
    bool moved() const { return moved_; }

  private:
    std::string back_;
    bool moved_ = false;
};

// The words people guess for "on" trace to standard error and those for
// "off" trace nowhere; neither makes a file of that name where the program
// runs. A file called 1 is still reached as ./1.
TEST_F(EnvironmentTrace, SwitchWordsAreNotFileNames) {
    const struct {
        const char* value;
        bool traced;
    } cases[] = {
        {"1", true},   {"true", true}, {"yes", true},  {"on", true},
        {"ON", true},  {"True", true}, {"0", false},   {"false", false},
        {"no", false}, {"off", false}, {"Off", false},
    };
    InDirectory here(dir.path());
    ASSERT_TRUE(here.moved());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const ToolResult r = run(c.value, {"beep"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find(">> RP 0002 beep") != std::string::npos, c.traced) << r.err;
        EXPECT_EQ(r.err.find("no trace"), std::string::npos) << r.err;
        struct stat info {};
        // lstat also sees a dangling link, so no entry of that name may exist in any form.
        EXPECT_NE(::lstat((dir.path() + "/" + c.value).c_str(), &info), 0) << "a file was made";
    }
    // The slash makes this a path and not the switch word 1, so the lines go to a file.
    const ToolResult file = run("./1", {"beep"});
    ASSERT_EQ(file.status, 0) << file.err;
    EXPECT_NE(fileContents(dir.path() + "/1").find(">> RP 0002 beep"), std::string::npos);
}

TEST_F(EnvironmentTrace, AFifoIsRefusedWithOneMessageAndTheProgramGoesOn) {
    const std::string fifo = dir.path() + "/trace.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<std::string> env = port.env();
    env.push_back("QKREADER_TRACE=" + fifo);
    // The open does not wait for a reader of the FIFO, and says why once.
    const ToolResult beep = qk::test::runTool({"--port", "COM1", "beep"}, env, 10000);
    // Opening a FIFO for writing normally blocks until someone reads it; the limit given to
    // runTool turns such a hang into timedOut.
    EXPECT_FALSE(beep.timedOut);
    EXPECT_EQ(beep.status, 0) << beep.err;
    const std::string message = "QKREADER_TRACE=" + fifo + ": no trace: it is not a regular file";
    const size_t at = beep.err.find(message);
    EXPECT_NE(at, std::string::npos) << beep.err;
    // The search resumes one character past the first hit, so a second copy of the message would
    // be found.
    EXPECT_EQ(beep.err.find(message, at + 1), std::string::npos) << beep.err;
}

TEST_F(EnvironmentTrace, AFilePlantedByAnotherUserInASharedDirectoryIsRefused) {
    // Giving a file to another user needs root, so the test cannot be set up otherwise.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to make a file of another user (nobody)";
    }
    const std::string shared = dir.path() + "/shared";
    ASSERT_EQ(::mkdir(shared.c_str(), 01777), 0);
    // The umask can take bits from the mode given to mkdir; chmod sets the sticky, world-writable
    // mode exactly.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string planted = shared + "/trace.log";
    std::ofstream(planted) << "";
    ASSERT_EQ(::chown(planted.c_str(), 65534, 65534), 0);
    // Everyone may write to the file, so its owner is the reason left for refusing it.
    ASSERT_EQ(::chmod(planted.c_str(), 0666), 0);
    const ToolResult r = run(planted, {"beep"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("QKREADER_TRACE=" + planted + ": no trace: it belongs to user 65534"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(fileContents(planted), "");
}

}  // namespace

}  // namespace test
}  // namespace qk

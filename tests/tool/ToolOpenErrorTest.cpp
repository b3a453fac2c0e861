// What a failed open tells: the library's per-thread report of the paths
// tried and why each failed, as the tool prints it, and port texts the tool
// refuses before anything is opened.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <qkreader.h>

#include "MiniJson.h"
#include "ToolRunner.h"

namespace qk {
namespace test {

namespace {

using qk::test::Json;
using qk::test::ToolResult;

// Makes opens fail in known ways and checks the explanation left behind, once through the library
// in this process and otherwise through the tool's error output and JSON. lastOpenError reads the
// report of the thread it runs on, so it has to be called on the thread that made the open. Port
// and lock directories are temporary ones, handed to the library by ScopedEnv and to the tool in
// its list of variables. Well-formed ports that fail to open end with status 1, malformed ones
// with status 2.
std::string lastOpenError() {
    std::vector<char> text(QK_OPEN_ERROR_SIZE);
    const int length = qkGetLastOpenError(text.data(), static_cast<int>(text.size()));
    // Zero and negative results both become an empty string, so a caller cannot tell a missing
    // report from a refused read.
    return length > 0 ? std::string(text.data(), static_cast<size_t>(length)) : std::string();
}

TEST(OpenReport, TheCallingThreadKeepsTheDetailOfItsLastFailedOpen) {
    qk::test::TempDir ports;
    // Declared after the directory and so destroyed before it: the variable is set only while the
    // directory exists.
    const qk::test::ScopedEnv portDir("QK_PORT_DIR", ports.path());
    void* handle = nullptr;
    ASSERT_NE(qkDevOpen("COM200", "115200", &handle), 0);
    const std::string report = lastOpenError();
    EXPECT_NE(report.find("port 'COM200', parameter '115200'"), std::string::npos) << report;
    // COM200 is looked up under two names, com200 in the port directory and then the serial device
    // numbered one lower, /dev/ttyS199. Both must appear in the one report.
    EXPECT_NE(report.find(ports.path() + "/com200: ENOENT"), std::string::npos) << report;
    EXPECT_NE(report.find("/dev/ttyS199: ENOENT"), std::string::npos) << report;
    EXPECT_NE(report.find("result -1"), std::string::npos) << report;

    // Another thread has a report of its own.
    std::string other = "unset";
    // Joined before the comparison, so the string is not read while the thread writes it. Its
    // start value "unset" shows that the empty result really came from the thread's own call.
    std::thread([&other] { other = lastOpenError(); }).join();
    EXPECT_EQ(other, "");

    ASSERT_NE(qkDevOpen("/nonexistent/ttyUSB0", "115200", &handle), 0);
    EXPECT_NE(lastOpenError().find("/nonexistent/ttyUSB0: ENOENT"), std::string::npos)
        << lastOpenError();

    // This text matches no kind of port, so the report gives that reason instead of a path.
    ASSERT_NE(qkDevOpen("LPT1", "", &handle), 0);
    EXPECT_NE(lastOpenError().find("the port names no transport"), std::string::npos);

    // Eight bytes cannot hold the report left by the LPT1 open, which gives -22. A null buffer or
    // a size of 0 is a bad argument and gives -8, although a report exists.
    char small[8];
    EXPECT_EQ(qkGetLastOpenError(small, sizeof small), -22);
    EXPECT_EQ(qkGetLastOpenError(nullptr, 100), -8);
    EXPECT_EQ(qkGetLastOpenError(small, 0), -8);
}

// A null entry leaves the directory empty, "link" makes a symbolic link to target, and another
// non-null entry makes a plain file. The expected text must turn up in both the error output and
// the JSON detail.
struct PortCase {
    const char* name;
    const char* entry;   // what com<port> is in the port directory
    const char* target;  // a link's target, or the kind of entry
    const char* said;
};

TEST(OpenReport, TheToolNamesEachPathTriedAndWhyItFailed) {
    const PortCase cases[] = {
        {"nothing there", nullptr, nullptr, "/com200: ENOENT, No such file or directory"},
        {"a dangling link", "link", "/nonexistent/pty", "a dangling link to /nonexistent/pty"},
        {"a plain file", "file", nullptr, "/com200: not a terminal device"},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.name);
        qk::test::TempDir ports;
        const std::string entry = ports.path() + "/com200";
        // The null test comes first because a std::string must not be built from a null pointer.
        if (c.entry != nullptr && std::string(c.entry) == "link") {
            ASSERT_EQ(::symlink(c.target, entry.c_str()), 0);
        } else if (c.entry != nullptr) {
            // The temporary stream closes at the end of this statement, so the file is complete
            // before the tool runs.
            std::ofstream(entry) << "not a line";
        }
        const ToolResult r = qk::test::runTool({"--json", "--port", "COM200", "info"},
                                               {"QK_PORT_DIR=" + ports.path()});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("what the open tried"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        Json run;
        ASSERT_TRUE(qk::test::parseJson(r.out, run)) << r.out;
        EXPECT_NE(run["error"]["detail"].text.find(c.said), std::string::npos);
    }
}

TEST(OpenReport, APortAnotherProgramHoldsIsBusy) {
    qk::test::EmulatedPort port(qkemu::Generation::kRP);
    ASSERT_TRUE(port.serving());
    const std::vector<std::string> env = port.env();
    // Takes the directory out of the first "NAME=value" entry, so that the library in this process
    // opens the very port the tool is given.
    const qk::test::ScopedEnv portDir("QK_PORT_DIR", env[0].substr(env[0].find('=') + 1));
    void* handle = nullptr;
    ASSERT_EQ(qkDevOpen("COM1", "115200", &handle), 0);
    const ToolResult r = port.run({"info"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("busy, another program"), std::string::npos) << r.err;
    qkDevClose(handle);
    // The same command succeeds once the handle is closed, which ties the earlier refusal to the
    // open handle.
    EXPECT_EQ(port.run({"info"}).status, 0);
}

struct LockDirCase {
    const char* name;
    const char* said;
};

TEST(OpenReport, ARefusedLockDirectoryIsNamedWithTheReason) {
    const LockDirCase cases[] = {
        {"symlink", "refused: it is a symbolic link"},
        {"open", "refused: group or others may write to it (mode 0777)"},
        {"foreign", "refused: it belongs to user 4321"},
    };
    for (const LockDirCase& c : cases) {
        SCOPED_TRACE(c.name);
        qk::test::TempDir runtime;
        const std::string dir = runtime.path() + "/qkreader";
        const std::string kind = c.name;
        if (kind == "symlink") {
            // The link leads to a directory that exists, so the refusal can only be about the link
            // itself.
            ASSERT_EQ(::symlink(runtime.path().c_str(), dir.c_str()), 0);
        } else {
            ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
            if (kind == "open") {
                // mkdir's mode is cut by the umask and chmod's is not, so the directory has
                // exactly the 0777 that the message quotes.
                ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
            } else if (::geteuid() != 0 || ::chown(dir.c_str(), 4321, 4321) != 0) {
                continue;  // only root can hand a directory to someone else
            }
        }
        const ToolResult r =
            qk::test::runTool({"--port", "USB1", "info"}, {"XDG_RUNTIME_DIR=" + runtime.path()});
        EXPECT_EQ(r.status, 1);
        // Status 1 is also what a missing port gives, so the text naming the directory and the
        // reason is what proves the case.
        EXPECT_NE(r.err.find("lock directory " + dir + " " + c.said), std::string::npos) << r.err;
    }
}

// COM0 and COM257 lie just outside the range on either side. COM01 and USB01 are refused for the
// leading zero, although the number itself would fit. A bad rate is refused for a device path and
// a COM port alike.
TEST(OpenReport, MalformedPortsAndRatesAreUsageErrors) {
    const struct {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        {{"--port", "COMX"}, "the port 'COMX' is not COM1 to COM256"},
        {{"--port", "COM0"}, "is not COM1 to COM256"},
        {{"--port", "COM257"}, "is not COM1 to COM256"},
        {{"--port", "COM01"}, "is not COM1 to COM256"},
        {{"--port", "USB01"}, "is not USB, USBn, COMn or a serial device's absolute path"},
        {{"--port", "LPT1"}, "is not USB, USBn, COMn"},
        {{"--port", "/dev/ttyUSB0", "--param", "9601"}, "the baud rate '9601' is not"},
        {{"--port", "COM1", "--param", "9601"}, "the baud rate '9601' is not"},
        {{"--port", "COM1", "--param", "fast"}, "the baud rate 'fast' is not"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The command goes last, after the options under test; info itself is valid, so the error
        // must come from the port or the rate.
        args.push_back("info");
        const ToolResult r = qk::test::runTool(args, {});
        EXPECT_EQ(r.status, 2) << c.said;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        Json run;
        ASSERT_TRUE(qk::test::parseJson(r.out, run)) << r.out;
        EXPECT_EQ(run["error"]["code"].number, -8);
        EXPECT_TRUE(run["error"]["usage"].flag);
    }
}

}  // namespace

}  // namespace test
}  // namespace qk

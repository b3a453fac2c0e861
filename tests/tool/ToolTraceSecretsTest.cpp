// Every operation that carries a code, key or PIN, on both reader
// generations, before all four consumers of the frame trace: the C
// interface's byte hook and text hook in this process, and the tool's
// --trace and QKREADER_TRACE in a child. The secret never reaches any.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <qkemu/Cards.h>
#include <qkemu/Emulator.h>
#include <qkreader.h>

#include "ToolRunner.h"
#include "support/CapiTraceHooks.h"
#include "support/TestEnv.h"

namespace qk {
namespace test {

namespace {

using Bytes = std::vector<unsigned char>;
using qkemu::Generation;

// Codes no other frame of these runs holds, set on the emulated cards.
const Bytes kCode4428 = {0x9D, 0x8E};
const Bytes kCode4442 = {0x9D, 0x8E, 0x7C};
const Bytes kMasterKey = {0x5B, 0x3C, 0x7A, 0x69, 0x58, 0x47, 0x36, 0x25};
// As ASCII these are the bytes 31 32 33 34, the form the hex searches look for.
const Bytes kPin = {'1', '2', '3', '4'};  // the emulator's keypad script
// The parentheses matter: they make six bytes of FF, where braces would make the two bytes 06 FF.
const Bytes kMifareKeyA(6, 0xFF);         // the demo card's transport key

constexpr uint32_t kSelect4442 = 1;
constexpr uint32_t kSelect4428 = 2;
constexpr int kNotSupported = -23;

// Upper-case digits with one space between bytes, so {0x9D, 0x8E} gives "9D 8E". This has to match
// how the trace prints bytes, because the test searches the trace text for it; with another format
// the search would find nothing and prove nothing.
std::string hexText(const Bytes& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (const unsigned char b : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

// The form the tool takes on its command line: {0x9D, 0x8E} gives "9D8E".
std::string joined(const Bytes& bytes) {
    std::string text = hexText(bytes);
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

// True when `part` occurs as one unbroken run. An empty part would match in any frame that has
// bytes, so a case needs a secret that is not empty.
bool contains(const Bytes& frame, const Bytes& part) {
    return std::search(frame.begin(), frame.end(), part.begin(), part.end()) != frame.end();
}

// The older generation has no select: its commands name the card themselves.
int select(void* handle, uint32_t type) {
    // Not supported counts as success here, so the same case runs on both generations; other
    // errors pass through and end the case.
    const int rc = qkSelectMemoryCard(handle, type);
    return rc == kNotSupported ? 0 : rc;
}

// Selects, then presents the code. A negative result from either step comes back to the caller,
// and the cases below then skip their own operation and return it.
int verified4428(void* handle) {
    const int rc = select(handle, kSelect4428);
    return rc < 0 ? rc : qkVerifyPassword4428(handle, kCode4428.data());
}

int verified4442(void* handle) {
    const int rc = select(handle, kSelect4442);
    return rc < 0 ? rc : qkVerifyPassword4442(handle, kCode4442.data());
}

// One operation in two forms that should put the same secret on the wire. `rp` and `dp` say on
// which generations it runs, and `secret` holds the bytes in the order they would have in a frame,
// which may differ from the order the caller typed.
struct SecretCase {
    const char* name;
    bool rp;
    bool dp;
    std::vector<std::string> tool;     // the operation through the tool
    std::function<int(void*)> direct;  // the same through the C interface
    Bytes secret;
};

// Built on the first call and kept, so the references handed out stay valid for the whole run.
const std::vector<SecretCase>& cases() {
    static const std::vector<SecretCase> table = {
        {"4428 verify",
         true,
         true,
         {"mem4428", "verify", joined(kCode4428)},
         verified4428,
         kCode4428},
        {"4428 code read back",
         true,
         true,
         {"mem4428", "code", "--code", joined(kCode4428)},
         [](void* h) {
             unsigned char code[2];
             const int rc = verified4428(h);
             return rc < 0 ? rc : qkReadPassword4428(h, code);
         },
         kCode4428},
        {"4428 code changed",
         true,
         true,
         {"mem4428", "change", joined(kCode4428), "--code", joined(kCode4428)},
         [](void* h) {
             // The new code equals the old one, so one secret covers both the presenting frame and
             // the changing frame.
             const int rc = verified4428(h);
             return rc < 0 ? rc : qkChangePassword4428(h, kCode4428.data());
         },
         kCode4428},
        {"4428 read over the code",
         true,
         true,
         {"mem4428", "read", "1020", "4"},
         [](void* h) {
             // Four bytes from 1020 cover addresses 1020 to 1023, and the code lies in the last
             // two, 1022 and 1023.
             unsigned char data[4];
             const int rc = verified4428(h);
             return rc < 0 ? rc : qkRead4428(h, 1020, 4, data);
         },
         kCode4428},
        {"4428 read with protection over the code",
         true,
         true,
         {"mem4428", "read", "1021", "3", "--protection"},
         [](void* h) {
             // Three addresses give six bytes, a data byte and a flag for each. The code then
             // appears as 9D 00 8E, so a search for 9D 8E would miss it; the secret of this case
             // is therefore written with the flag between.
             unsigned char data[6];
             const int rc = verified4428(h);
             return rc < 0 ? rc : qkPReadData4428(h, 1021, 3, data);
         },
         {kCode4428[0], 0x00, kCode4428[1]}},  // each byte followed by its flag
        {"4428 write at the code",
         true,
         true,
         {"mem4428", "write", "1022", joined(kCode4428), "--code", joined(kCode4428)},
         [](void* h) {
             // Here the code travels as plain write data, so masking the verify command alone
             // would not pass this case.
             const int rc = verified4428(h);
             return rc < 0 ? rc : qkWrite4428(h, 1022, 2, kCode4428.data());
         },
         kCode4428},
        {"4428 write and protect at the code",
         true,
         true,
         {"mem4428", "write", "1022", joined(kCode4428), "--protect", "--code", joined(kCode4428)},
         [](void* h) {
             const int rc = verified4428(h);
             return rc < 0 ? rc : qkPWriteData4428(h, 1022, 2, kCode4428.data());
         },
         kCode4428},
        {"4428 protect the code",
         true,
         true,
         {"mem4428", "protect", "1022", joined(kCode4428), "--code", joined(kCode4428)},
         [](void* h) {
             const int rc = verified4428(h);
             return rc < 0 ? rc : qkPWrite4428(h, 1022, 2, kCode4428.data());
         },
         kCode4428},
        {"4442 verify",
         true,
         true,
         {"mem4442", "verify", joined(kCode4442)},
         verified4442,
         kCode4442},
        {"4442 code read back",
         true,
         true,
         {"mem4442", "code", "--code", joined(kCode4442)},
         [](void* h) {
             unsigned char code[3];
             const int rc = verified4442(h);
             return rc < 0 ? rc : qkReadPassword4442(h, code);
         },
         kCode4442},
        {"4442 code changed",
         true,
         true,
         {"mem4442", "change", joined(kCode4442), "--code", joined(kCode4442)},
         [](void* h) {
             const int rc = verified4442(h);
             return rc < 0 ? rc : qkChangePassword4442(h, kCode4442.data());
         },
         kCode4442},
        {"keypad master key",
         true,
         false,
         {"key", "master", "1", joined(kMasterKey)},
         [](void* h) {
             // The keypad master key goes out in a command of its own, with no card involved.
             return qkKeyPadDownLoadMasterKeyAsc(h, 1, static_cast<uint32_t>(kMasterKey.size()),
                                                 kMasterKey.data());
         },
         kMasterKey},
        {"PIN entry",
         true,
         true,
         {"pin", "--blocking", "--timeout", "5", "--show"},
         [](void* h) {
             // The secret comes from the reader here, not from the caller: the emulator types it
             // and it returns in a reply, so incoming frames need masking as well.
             char pin[64] = {};
             return qkPassGetInput(h, 5, 0, 4, pin);
         },
         kPin},
        {"Mifare authentication",
         true,
         false,
         {"mifare", "read", "4", "--key", joined(kMifareKeyA)},
         [](void* h) {
             // The card is opened first, and a failure there is returned before the key is sent.
             unsigned char uid[20];
             const int rc = qkOpenCard(h, 0x52, uid);
             return rc < 0 ? rc : qkMifareAuth(h, 0, 1, kMifareKeyA.data());
         },
         kMifareKeyA},
    };
    return table;
}

using qk::test::Heard;
using qk::test::onFrame;
using qk::test::onLine;

// An emulator whose cards hold the codes above, on a port of its own: each
// case opens a fresh reader, so no open reader carries over between cases.
class CodedReader {
  public:
    // The order counts: the codes are set first, then the 4428 code is presented against the new
    // value, and the port is served last, so no client meets a card with its old code.
    CodedReader(Generation generation, int port) : emulator_(generation), port_(port) {
        qkemu::loadDemoCards(emulator_.state());
        emulator_.state().sle4428->setCode(kCode4428);
        emulator_.state().sle4442->setCode(kCode4442);
        // Presented already, as by an earlier program: a plain read over
        // the code's address then shows the code itself.
        emulator_.state().sle4428->verify(kCode4428);
        serving_ = emulator_.servePty(dir_.path(), port);
    }
    bool serving() const { return serving_; }
    const std::string& dir() const { return dir_.path(); }
    std::string port() const { return "COM" + std::to_string(port_); }

  private:
    // Destroyed after the emulator, because members go in reverse order of declaration.
    qk::test::TempDir dir_;
    qkemu::Emulator emulator_;
    int port_;
    bool serving_ = false;
};

// A file that cannot be opened gives an empty string, which the test's search for ">> " then
// reports.
std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(ToolTraceSecrets, NoSecretReachesAnyConsumerOnEitherGeneration) {
    // Raised before each use, so the first port is COM21. RP runs 14 cases and DP 12, each with
    // two readers, which makes 52 ports and ends at COM72. A new case takes two more for each
    // generation it runs on.
    int port = 20;
    for (const Generation generation : {Generation::kRP, Generation::kDP}) {
        const bool rp = generation == Generation::kRP;
        for (const SecretCase& c : cases()) {
            if (!(rp ? c.rp : c.dp)) {
                continue;
            }
            const std::string label = std::string(rp ? "RP " : "DP ") + c.name;
            SCOPED_TRACE(label);
            const std::string secretText = hexText(c.secret);

            // The byte hook and the text hook of a host program.
            {
                CodedReader reader(generation, ++port);
                ASSERT_TRUE(reader.serving());
                // The library runs in this process and looks for COMn through this variable, so it
                // must be set before qkDevOpen.
                const qk::test::ScopedEnv ports("QK_PORT_DIR", reader.dir());
                void* handle = nullptr;
                ASSERT_EQ(qkDevOpen(reader.port().c_str(), "115200", &handle), 0);
                Heard heard;
                // Both hooks get the address of `heard`, a local of this block. They are removed
                // before any check can leave the block, since a frame traced later would write to
                // an object that no longer exists.
                qkSetFrameTrace(&onFrame, &heard);
                qkSetFrameTraceText(&onLine, &heard);
                const int rc = c.direct(handle);
                qkSetFrameTrace(nullptr, nullptr);
                qkSetFrameTraceText(nullptr, nullptr);
                // A failed operation might never have sent the secret, so success is required
                // before its absence means anything.
                EXPECT_GE(rc, 0);
                EXPECT_EQ(qkDevClose(handle), 0);
                // Without this, an empty list would let the loop below pass without a look at a
                // single frame.
                EXPECT_FALSE(heard.frames.empty());
                for (const Bytes& frame : heard.frames) {
                    EXPECT_FALSE(contains(frame, c.secret)) << hexText(frame);
                }
                for (const std::string& line : heard.lines) {
                    EXPECT_EQ(line.find(secretText), std::string::npos) << line;
                }
            }

            // The tool's --trace and QKREADER_TRACE, both in one run.
            {
                // A second fresh reader, so a card the direct call changed, such as one with its
                // code protected, cannot affect the tool's run.
                CodedReader reader(generation, ++port);
                ASSERT_TRUE(reader.serving());
                qk::test::TempDir dir;
                const std::string file = dir.path() + "/trace.log";
                // The options for the whole tool come first and the operation with its own options
                // follows.
                std::vector<std::string> args = {"--port", reader.port(), "--trace"};
                args.insert(args.end(), c.tool.begin(), c.tool.end());
                const qk::test::ToolResult r = qk::test::runTool(
                    args,
                    {"QK_PORT_DIR=" + reader.dir(), "LC_ALL=C.UTF-8", "QKREADER_TRACE=" + file});
                ASSERT_EQ(r.status, 0) << r.err;
                const std::string written = fileText(file);
                // An outgoing frame must show in both places; otherwise a trace that was never
                // switched on would pass the two searches after it. Standard output is left out of
                // the checks, because some cases print the secret there on request.
                EXPECT_NE(r.err.find(">> "), std::string::npos) << r.err;
                EXPECT_NE(written.find(">> "), std::string::npos) << written;
                EXPECT_EQ(r.err.find(secretText), std::string::npos) << r.err;
                EXPECT_EQ(written.find(secretText), std::string::npos) << written;
            }
        }
    }
}

}  // namespace

}  // namespace test
}  // namespace qk

// The control channel driving a served emulator from outside: cards out and
// in as the host's card status sees them, faults the host runs into, the
// port unplugged and back; and the socket's own rules.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <qkemu/Control.h>

#include "ControlSocket.h"
#include "EmuTestSupport.h"
#include "core/ReaderImpl.h"
#include "protocol/ProtocolQKDP.h"
#include "protocol/ProtocolQKRP.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {

namespace {

using qk::reader::ReaderImpl;
using qk::reader::command::Command;
using qk::test::ControlClient;
using qk::test::hex;
using qkemu::Emulator;
using qkemu::Generation;

// The tests work at three levels. ControlChannel runs the whole chain: a command line goes through
// the control socket to the controller, which changes the emulator, and a real reader stack on the
// emulated serial port observes the effect. ControlSocketRules replaces the controller with an
// echo handler to test connections, line splitting and client limits alone. The Controller tests
// call execute directly on FakePort readers and mostly judge the outcome by the status text. Port
// number 4 has to agree with the COM4 used by Host and in the commands.
constexpr int kPort = 4;
// This bounds each exchange of the host. The silent-fault test also uses it as the least time a
// call without an answer must take.
constexpr int kHostTimeoutMs = 400;

// The host's view of one emulated reader over the serial transport.
class Host {
  public:
    Host(Generation generation) : generation_(generation), impl_("COM4", "115200") {}
    // Closing here lets a test end a connection by scope, which the unplug test relies on before
    // it replugs.
    ~Host() {
        if (impl_.transport())
            impl_.transport()->close();
    }
    // A failed open is returned before the time-out and protocol are set, so a test can check for
    // a port that is gone. The protocol must match the emulator's generation, or the two sides
    // would not understand each other's frames.
    int open() {
        const int result = impl_.transport()->open();
        if (result != qk::util::kOk)
            return result;
        impl_.transport()->setTimeout(kHostTimeoutMs);
        if (generation_ == Generation::kRP)
            impl_.setProtocol(std::make_unique<qk::protocol::ProtocolQKRP>());
        else
            impl_.setProtocol(std::make_unique<qk::protocol::ProtocolQKDP>());
        return result;
    }
    // Whether the firmware's card-status answer shows a card in contact slot
    // 0 or 1; -1 when the exchange failed.
    int cardIn(int slot) {
        // An RP reader is asked about one slot and answers with one byte, non-zero for a card. A
        // DP reader reports both slots in one byte: 0x02, for example, means slot 0 is empty and
        // slot 1 is filled.
        if (generation_ == Generation::kRP) {
            Command cmd(0x10, {static_cast<unsigned char>(slot)});
            if (impl_.runCommand(&cmd) < 0 || cmd.getResult().size() != 1)
                return -1;
            return cmd.getResult()[0] != 0 ? 1 : 0;
        }
        // The DP status byte comes back with the no-card and not-powered
        // statuses as well.
        Command cmd(0xB9, hex("80 00 00 00 00"));
        const int result = impl_.runCommand(&cmd);
        // Results -0x86 and -0x89 still carry a usable status byte, so only other negative results
        // count as a failed exchange. Without this exception an empty slot could be reported as -1
        // instead of 0.
        if ((result < 0 && result != -0x86 && result != -0x89) || cmd.getResult().size() != 1)
            return -1;
        return (cmd.getResult()[0] & (slot == 0 ? 0x01 : 0x02)) != 0 ? 1 : 0;
    }

  private:
    Generation generation_;
    ReaderImpl impl_;
};

// Members are built in the order declared and destroyed in reverse. The port refers to the
// emulator, the controller to the port and the server's handler to the controller, so moving a
// declaration could leave one of them using an object that no longer exists.
class ControlChannel : public ::testing::TestWithParam<Generation> {
  protected:
    void SetUp() override {
        // The cards go in before the port is served, so the first status a host reads already
        // shows them.
        qkemu::loadDemoCards(emulator_.state());
        ASSERT_TRUE(emulator_.servePty(ports_.path(), kPort));
        std::string error;
        ASSERT_TRUE(server_.start(socket_, error)) << error;
    }

    qk::test::PortDir ports_;
    qk::test::TempDir dir_;
    const std::string socket_ = dir_.path() + "/control";
    Emulator emulator_{GetParam()};
    qkemu::PtyPort port_{emulator_, ports_.path(), kPort};
    qkemu::Controller controller_{{&port_}};
    qkemu::ControlServer server_{
        [this](const std::string& line) { return controller_.execute(line); }};
};

// One host connection stays open throughout, so the changes must show up without reopening the
// port. A bare remove empties the user slot and leaves SAM 1 alone, and a bare insert fills the
// user slot again. With a single reader the port name may be given or left out.
TEST_P(ControlChannel, CardsGoOutAndInAsTheCardStatusShows) {
    ControlClient client(socket_);
    ASSERT_TRUE(client.connected());
    Host host(GetParam());
    ASSERT_EQ(host.open(), qk::util::kOk);
    EXPECT_EQ(host.cardIn(0), 1);
    EXPECT_EQ(host.cardIn(1), 1);

    EXPECT_EQ(client.ask("remove"), "ok");
    EXPECT_EQ(host.cardIn(0), 0) << "the memory cards left the user slot too";
    EXPECT_EQ(host.cardIn(1), 1);
    EXPECT_EQ(client.ask("remove COM4 sam1"), "ok");
    EXPECT_EQ(host.cardIn(1), 0);
    const std::string status = client.ask("status");
    EXPECT_NE(status.find("\"user\":null"), std::string::npos) << status;
    EXPECT_NE(status.find("\"sam1\":null"), std::string::npos) << status;

    EXPECT_EQ(client.ask("insert"), "ok");
    EXPECT_EQ(host.cardIn(0), 1);
    EXPECT_EQ(client.ask("insert sam1 cpu"), "ok");
    EXPECT_EQ(host.cardIn(1), 1);
    EXPECT_NE(client.ask("status").find("\"sam1\":\"cpu\""), std::string::npos);
}

// Asking for the status over the socket does not use up the fault: its count is still 1
// afterwards, and the next host exchange is the one that goes unanswered. The call after that
// succeeds on the same connection, so the port itself was not lost.
TEST_P(ControlChannel, ASilentFaultTimesOneCallOutThenTheReaderAnswers) {
    ControlClient client(socket_);
    Host host(GetParam());
    ASSERT_EQ(host.open(), qk::util::kOk);
    EXPECT_EQ(client.ask("fault silent 1"), "ok");
    EXPECT_NE(client.ask("status").find("\"fault\":{\"remaining\":1,\"silent\":true}"),
              std::string::npos);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(host.cardIn(0), -1);
    // The lower bound shows that the call failed by waiting out its time-out and not through an
    // immediate error.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kHostTimeoutMs));
    EXPECT_EQ(host.cardIn(0), 1);
    EXPECT_NE(client.ask("status").find("\"fault\":null"), std::string::npos);
}

TEST_P(ControlChannel, UnplugTakesThePortAwayAndReplugBringsItBack) {
    ControlClient client(socket_);
    {
        // The scope closes this host's side of the old line before the port is opened again below.
        Host before(GetParam());
        ASSERT_EQ(before.open(), qk::util::kOk);
        EXPECT_EQ(client.ask("unplug"), "ok");
        EXPECT_EQ(before.cardIn(0), -1) << "the line hung up";
    }
    EXPECT_NE(client.ask("status").find("\"plugged\":false"), std::string::npos);
    // A temporary host is enough here: it tries to open the missing port and is gone at the end of
    // the statement.
    EXPECT_NE(Host(GetParam()).open(), qk::util::kOk);
    EXPECT_EQ(client.ask("unplug"), "ok") << "unplugging twice is no error";

    EXPECT_EQ(client.ask("replug COM4"), "ok");
    EXPECT_NE(client.ask("status").find("\"plugged\":true"), std::string::npos);
    Host after(GetParam());
    ASSERT_EQ(after.open(), qk::util::kOk);
    EXPECT_EQ(after.cardIn(0), 1);
}

// The command itself only answers ok; the test reads the port as unplugged after an exchange has
// failed. The port does not come back by itself, so a replug and a newly opened host are needed.
TEST_P(ControlChannel, ADisconnectFaultUnplugsUntilReplugged) {
    ControlClient client(socket_);
    Host host(GetParam());
    ASSERT_EQ(host.open(), qk::util::kOk);
    EXPECT_EQ(client.ask("fault disconnect"), "ok");
    EXPECT_EQ(host.cardIn(0), -1);
    EXPECT_NE(client.ask("status").find("\"plugged\":false"), std::string::npos);
    EXPECT_EQ(client.ask("replug"), "ok");
    Host again(GetParam());
    ASSERT_EQ(again.open(), qk::util::kOk);
    EXPECT_EQ(again.cardIn(0), 1);
}

// Each ControlChannel test runs once for either generation, with Rp or Dp at the end of its name.
INSTANTIATE_TEST_SUITE_P(Generations, ControlChannel,
                         ::testing::Values(Generation::kRP, Generation::kDP), [](const auto& info) {
                             return info.param == Generation::kRP ? "Rp" : "Dp";
                         });

// The channel's socket, with a handler that echoes.
class ControlSocketRules : public ::testing::Test {
  protected:
    // The directory must be declared before the path, which is built from it during construction.
    qk::test::TempDir dir_;
    const std::string path_ = dir_.path() + "/control";
    qkemu::ControlServer server_{[](const std::string& line) { return "ok " + line; }};
};

// lstat looks at the path itself and would not follow a link. The mask 0777 strips the file type,
// leaving 0600: read and write for the owner and nothing for anyone else. After stop the path must
// be gone.
TEST_F(ControlSocketRules, IsPrivateAndGoesAwayWhenStopped) {
    std::string error;
    ASSERT_TRUE(server_.start(path_, error)) << error;
    struct stat info {};
    ASSERT_EQ(::lstat(path_.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    server_.stop();
    EXPECT_NE(::lstat(path_.c_str(), &info), 0);
}

// Starting may remove an old socket file, so these cases mark where that ends: an ordinary file
// must survive, and a socket with a running server behind it must not be taken over.
TEST_F(ControlSocketRules, RefusesAPathThatIsNotAStaleSocket) {
    std::string error;
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the server looks at it.
    std::ofstream(path_) << "keep me";
    EXPECT_FALSE(server_.start(path_, error));
    EXPECT_NE(error.find("not a socket"), std::string::npos) << error;
    EXPECT_TRUE(std::filesystem::exists(path_)) << "the file stays";

    const std::string live = dir_.path() + "/live";
    qkemu::ControlServer first([](const std::string&) { return std::string("ok"); });
    ASSERT_TRUE(first.start(live, error)) << error;
    EXPECT_FALSE(server_.start(live, error));
    EXPECT_NE(error.find("another server"), std::string::npos) << error;

    // The 120 characters alone exceed the 108 bytes that Linux allows for a socket path, whatever
    // the length of the directory name.
    EXPECT_FALSE(server_.start(dir_.path() + "/" + std::string(120, 'x'), error));
    EXPECT_NE(error.find("longer than"), std::string::npos) << error;
}

TEST_F(ControlSocketRules, ReplacesASocketLeftByAServerThatIsGone) {
    const std::string stale = dir_.path() + "/stale";
    {
        // Binding creates the socket file and closing the descriptor does not remove it, which is
        // the state a killed server leaves behind.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and the copy stops one byte short of the array, so the path stays
        // terminated.
        std::strncpy(address.sun_path, stale.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);  // the socket file stays, with nobody behind it
    }
    std::string error;
    ASSERT_TRUE(server_.start(stale, error)) << error;
    ControlClient client(stale);
    EXPECT_EQ(client.ask("status"), "ok status");
}

// Unfinished input is kept for each client separately: the second client is answered while "thr"
// still waits for the first one's "ee" and line end.
TEST_F(ControlSocketRules, AnswersEveryLineOfEveryClientAndOutlivesBadOnes) {
    std::string error;
    ASSERT_TRUE(server_.start(path_, error)) << error;
    ControlClient first(path_), second(path_);
    ASSERT_TRUE(first.connected() && second.connected());
    first.send("one\r\ntwo\nthr");
    EXPECT_EQ(first.readLine(), "ok one") << "a CR before the line end is dropped";
    EXPECT_EQ(first.readLine(), "ok two");
    EXPECT_EQ(second.ask("other"), "ok other");
    first.send("ee\n");
    EXPECT_EQ(first.readLine(), "ok three") << "a line may arrive in pieces";

    // An overlong line costs one error answer. The rest of it is discarded up to its line end, so
    // "after" is read as a line of its own and the connection survives.
    second.send(std::string(10000, 'x') + "\nafter\n");
    EXPECT_NE(second.readLine().find("error line longer than"), std::string::npos);
    EXPECT_EQ(second.readLine(), "ok after");
    {
        ControlClient leaving(path_);
        leaving.send("half a line");
    }  // gone without reading
    first.send("last");
    // Only the sending side is closed, so the answer to the unfinished last line can still be read
    // before the server closes the connection.
    first.endSending();
    EXPECT_EQ(first.readLine(), "ok last") << "the line end may be the end of the stream";
    EXPECT_EQ(first.readLine(), "<closed>");
    EXPECT_EQ(second.ask("still"), "ok still");
}

// A client in the middle of a line may not be pushed out, so with 32 of them the newcomer is the
// one refused. This is the counterpart of the idle-client test below.
TEST_F(ControlSocketRules, TurnsAwayClientsPastItsLimitWhenEachHasARequestInProgress) {
    std::string error;
    ASSERT_TRUE(server_.start(path_, error)) << error;
    std::vector<std::unique_ptr<ControlClient>> clients;
    for (int i = 0; i < 32; ++i) {
        clients.push_back(std::make_unique<ControlClient>(path_));
        // The answer proves that the server has accepted this client before the next one connects,
        // so the count is exact when the extra client arrives.
        ASSERT_EQ(clients.back()->ask("hello"), "ok hello");
        clients.back()->send("half a li");  // a request begun, not yet finished
    }
    ControlClient extra(path_);
    EXPECT_EQ(extra.readLine(), "error too many clients");
    EXPECT_EQ(extra.readLine(), "<closed>");
    clients.front()->send("ne\n");
    EXPECT_EQ(clients.front()->readLine(), "ok half a line") << "a turned-away client costs none";
    // Destroying one client closes its connection, and the place it held goes to the next
    // newcomer.
    clients.pop_back();
    ControlClient next(path_);
    EXPECT_EQ(next.ask("again"), "ok again") << "a place freed is taken again";
}

// These 32 clients have sent nothing, so unlike clients with a half-sent line they may be dropped
// when the places run out.
TEST_F(ControlSocketRules, IdleClientsNeverLockTheOwnerOut) {
    std::string error;
    ASSERT_TRUE(server_.start(path_, error)) << error;
    std::vector<std::unique_ptr<ControlClient>> idle;
    for (int i = 0; i < 32; ++i) {
        idle.push_back(std::make_unique<ControlClient>(path_));
        ASSERT_TRUE(idle.back()->connected());
    }
    // Each newcomer is answered at once: the client idle the longest makes room.
    for (int i = 0; i < 3; ++i) {
        const auto before = std::chrono::steady_clock::now();
        // Each newcomer disconnects at the end of its round, so later rounds may find its place
        // already free. The checks below therefore look only at the oldest and the newest idle
        // client.
        ControlClient owner(path_);
        owner.send("status\n");
        EXPECT_EQ(owner.readLine(3000), "ok status");
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    }
    EXPECT_EQ(idle.front()->readLine(),
              "error idle connection closed to make room for another client");
    EXPECT_EQ(idle.front()->readLine(), "<closed>");
    EXPECT_EQ(idle.back()->ask("still here"), "ok still here") << "the newest idle ones stay";
}

// The controller on readers with no line behind them.
class FakePort : public qkemu::ReaderPort {
  public:
    FakePort(Generation generation, std::string name)
        : emulator_(generation), name_(std::move(name)) {}
    std::string name() const override { return name_; }
    Emulator& emulator() override { return emulator_; }
    bool plugged() const override { return plugged_; }
    // The assignment yields false, so the negation makes the call return true: unplugging succeeds
    // and plugged_ is cleared.
    bool unplug(std::string&) override { return !(plugged_ = false); }
    // The refusal leaves plugged_ as it was, so a port unplugged earlier still reads as unplugged
    // after the failed attempt.
    bool replug(std::string& error) override {
        error = "the test refuses";
        return false;
    }

  private:
    Emulator emulator_;
    std::string name_;
    bool plugged_ = true;
};

TEST(Controller, PutsTheNamedCardsInTheirSlots) {
    FakePort rp(Generation::kRP, "COM1");
    qkemu::Controller controller({&rp});
    // The steps build on each other, so their order matters. After "insert memory 4428" the user
    // slot still holds the sam card, while "insert user 4442" empties it, and the following status
    // shows the 4442 under memory instead.
    const std::pair<const char*, const char*> steps[] = {
        {"insert", "\"user\":\"cpu\",\"sam1\":null"},
        {"insert sam", "\"user\":\"sam\""},
        {"insert sam5 cpu", "\"sam5\":\"cpu\""},
        {"insert sam1", "\"sam1\":\"sam\""},
        {"insert memory 4428", "\"user\":\"sam\""},
        {"insert user 4442", "\"user\":null"},
        {"status", "\"memory\":\"4442\""},
        {"insert memory", "\"memory\":\"4442+4428+24c\""},
        {"insert user demo", "\"user\":\"cpu\""},
        {"remove memory", "\"user\":\"cpu\""},
        {"insert rf", "\"rf\":\"mifare1k+typeb\""},
        {"insert rf mifare4k", "\"rf\":\"mifare4k\""},
        {"insert rf typea", "\"rf\":\"typea\""},
        {"insert rf none", "\"rf\":null"},
        {"insert typeb", "error a typeb card does not go in user"},
        {"insert sam3", "error the demo set has no card in sam3"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.first);
        std::string answer = controller.execute(step.first);
        // A successful command says only ok, so its effect is looked up in the status; an error
        // answer is compared directly.
        if (answer == "ok")
            answer = controller.execute("status");
        EXPECT_NE(answer.find(step.second), std::string::npos) << answer;
    }
    // The test reads the emulator's state directly here, without going through the controller, so
    // it holds the state's mutex while doing so.
    std::lock_guard<std::recursive_mutex> hold(rp.emulator().state().mutex);
    // Contact slot 0 is the user slot. It still holds the card from "insert user demo", since
    // removing the memory card did not touch it.
    const auto& user = rp.emulator().state().contactSlots[0];
    ASSERT_TRUE(user);
    EXPECT_FALSE(user->powered()) << "a card put in starts without power";
    EXPECT_EQ(user->atr(), qkemu::kDemoCpuAtr);
}

// status lists the slots the reader's generation has, and only those.
TEST(Controller, StatusListsTheSlotsOfEachGeneration) {
    FakePort rp(Generation::kRP, "COM1"), dp(Generation::kDP, "COM2");
    qkemu::Controller controller({&rp, &dp});
    ASSERT_EQ(controller.execute("insert COM1 sam5 cpu"), "ok");
    ASSERT_EQ(controller.execute("insert COM2 sam1 sam"), "ok");
    // A card goes only where the reader has a slot: a DP reader has one SAM and no field.
    for (const char* line :
         {"insert COM2 sam2 sam", "insert COM2 sam5 cpu", "insert COM2 rf mifare1k"}) {
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix and leaves the rest of the message free.
        EXPECT_EQ(controller.execute(line).rfind("error a dp reader has no slot", 0), 0u) << line;
    }
    const std::string status = controller.execute("status");
    const std::pair<const char*, const char*> readers[] = {
        {"{\"port\":\"COM1\"",
         "\"slots\":{\"user\":null,\"sam1\":null,\"sam2\":null,\"sam3\":null,\"sam4\":null,"
         "\"sam5\":\"cpu\",\"rf\":null,\"memory\":null}"},
        {"{\"port\":\"COM2\"", "\"slots\":{\"user\":null,\"sam1\":\"sam\",\"memory\":null}"},
    };
    for (const auto& reader : readers) {
        SCOPED_TRACE(reader.first);
        const size_t at = status.find(reader.first);
        ASSERT_NE(at, std::string::npos) << status;
        // The expected text must begin at the first slots entry after this reader's port. A plain
        // search could skip past a wrong entry and match the next reader's. Because the text runs
        // to the closing brace, an extra slot would fail too.
        EXPECT_EQ(status.find(reader.second, at), status.find("\"slots\"", at)) << status;
    }
}

TEST(Controller, SetsEachFaultForItsCount) {
    FakePort rp(Generation::kRP, "COM1");
    qkemu::Controller controller({&rp});
    // The reference follows the live state, so the checks at the end see the effect of the
    // commands run after it was taken.
    const qkemu::Faults& faults = rp.emulator().state().faults;
    // The last argument is the number of exchanges and defaults to 1, while "all" is stored as -1.
    // In "fault split 8 20 3" the 8 is the piece size, 20 the gap in milliseconds and 3 the count.
    const std::pair<const char*, const char*> steps[] = {
        {"fault delay 300", "{\"remaining\":1,\"delay_ms\":300}"},
        {"fault split 8 20 3", "{\"remaining\":3,\"split_every\":8,\"split_gap_ms\":20}"},
        {"fault garbage 1234 all", "{\"remaining\":-1,\"garbage\":\"1234\"}"},
        {"fault status 1004 2", "{\"remaining\":2,\"status\":\"1004\"}"},
        {"fault badstart", "{\"remaining\":1,\"bad_start\":true}"},
        {"fault badend", "{\"remaining\":1,\"bad_end\":true}"},
        {"fault badcheck", "{\"remaining\":1,\"bad_check\":true}"},
        {"fault badsequence", "{\"remaining\":1,\"bad_sequence\":true}"},
        {"fault disconnect", "{\"remaining\":1,\"disconnect\":true}"},
        {"fault clear", "\"fault\":null"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.first);
        EXPECT_EQ(controller.execute(step.first), "ok");
        const std::string status = controller.execute("status");
        EXPECT_NE(status.find(step.second), std::string::npos) << status;
    }
    EXPECT_EQ(controller.execute("fault delay 5"), "ok");
    EXPECT_EQ(controller.execute("fault silent"), "ok");
    EXPECT_TRUE(faults.silent);
    EXPECT_EQ(faults.delayMs, 0) << "a fault replaces the one before";
}

TEST(Controller, NamesThePortWhenItMustAndRefusesWhatAGenerationLacks) {
    FakePort rp(Generation::kRP, "COM1"), dp(Generation::kDP, "USB1");
    qkemu::Controller controller({&rp, &dp});
    // With two readers a command without a port is refused, and the port name is accepted in lower
    // case. The status value 100 needs more than one byte, so the DP reader rejects it and the RP
    // reader takes it.
    const std::pair<const char*, const char*> steps[] = {
        {"remove", "error name a port: COM1 USB1"},
        {"remove COM2", "error no reader on COM2"},
        {"remove usb1", "ok"},
        {"fault USB1 badsequence", "error a dp reader has no sequence byte"},
        {"fault USB1 status 100", "error a dp status is one byte"},
        {"fault USB1 status 86", "ok"},
        {"fault COM1 status 100", "ok"},
        {"unplug COM1", "ok"},
        {"replug COM1", "error the test refuses"},
        {"insert USB1 rf banana", "error unknown slot or card 'banana'"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.first);
        // The streamed text runs the command a second time, but only when the check has failed, so
        // passing steps are executed once.
        EXPECT_EQ(controller.execute(step.first).rfind(step.second, 0), 0u)
            << controller.execute(step.first);
    }
    // COM1 stays unplugged because its replug was refused, and the state of USB1 must not have
    // changed with it.
    const std::string status = controller.execute("status");
    EXPECT_NE(status.find("{\"port\":\"COM1\",\"generation\":\"rp\",\"plugged\":false"),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("{\"port\":\"USB1\",\"generation\":\"dp\",\"plugged\":true"),
              std::string::npos)
        << status;
    EXPECT_NE(status.find("\"fault\":{\"remaining\":1,\"status\":\"86\"}"), std::string::npos)
        << "a dp status is one byte";
    EXPECT_EQ(controller.execute("help").rfind("ok commands: status", 0), 0u);
}

}  // namespace

}  // namespace test
}  // namespace qk

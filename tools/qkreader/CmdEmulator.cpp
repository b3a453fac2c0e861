// emulate: an emulated reader as a COM port for other programs; and the
// entry of the demo.

#include <signal.h>

#include <cstdio>
#include <ctime>

#include <qkemu/Control.h>

#include "Emulated.h"
#include "EmulatorGeneration.h"
#include "Tool.h"

namespace qktool {

namespace {

// The usage text in runEmulate spells out COM256 itself, so the two have to be changed together.
constexpr long long kMaxComPort = 256;

}  // namespace

// Looks up --generation, or the default generation's name in lower case when the option is absent.
// Null means that the usage error has already been reported, so the caller only has to return
// kExitUsage.
const Generation* generationArg(Context& ctx, const ParsedArgs& args) {
    const std::string name = args.value("generation", lowerName(defaultGeneration()));
    const Generation* const generation = qk::protocol::generationByName(name.c_str());
    if (generation == nullptr) {
        ctx.usage("the generation is " + generationChoices(", ", " or ") + ", not '" + name + "'");
    }
    return generation;
}

namespace {

// Checks the arguments, sets up the stop signals, starts the emulated reader and, if asked, its
// control channel, tells the user how to connect, and then sleeps until a signal or the time
// limit. The cleanup is left to the destructors, so each way out after the start has to be a
// normal return.
int runEmulate(Context& ctx, const ParsedArgs& args) {
    const Generation* const generation = generationArg(ctx, args);
    if (generation == nullptr) {
        return kExitUsage;
    }
    // COM1 is used when no port is typed.
    long long port = 1;
    if (args.positional.size() > 1) {
        return ctx.usage("emulate takes at most one port, COMn");
    }
    if (!args.positional.empty()) {
        const std::string& word = args.positional[0];
        // Four characters are the least that can hold COM and a digit. The length is tested first,
        // so substr(3) has something to read: COM12 gives "12".
        if (word.size() < 4 || (word.compare(0, 3, "COM") != 0 && word.compare(0, 3, "com") != 0) ||
            !numberArg(ctx, word.substr(3), "the COM port number", 1, kMaxComPort, port)) {
            return word.size() < 4 ? ctx.usage("the port is COM1 to COM256") : kExitUsage;
        }
    }
    // --card as well, the emulator's first spelling.
    const std::string cards = args.value("cards", args.value("card", "demo"));
    // --cards wins when both spellings are given. The word becomes a yes or no for EmulatedReader
    // below: demo passes true, none passes false.
    if (cards != "demo" && cards != "none") {
        return ctx.usage("the card set is demo or none");
    }
    // Zero means no time limit. A typed value cannot be mistaken for that, since the bounds start
    // at 1; they end at 86400, one day.
    long long seconds = 0;
    if (args.has("seconds") &&
        !numberArg(ctx, args.value("seconds"), "the run time", 1, 86400, seconds)) {
        return kExitUsage;
    }

    // Blocked before the emulator starts its threads, so that they inherit
    // the mask and the stop signals reach only the wait below.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    // A shell starts background jobs with SIGINT ignored, and an ignored
    // signal is dropped instead of waiting for sigwait: take the defaults
    // back (the mask keeps them from acting).
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        ::signal(signal, SIG_DFL);
    }
    // sigwait and sigtimedwait need these signals blocked in the calling thread. Left unblocked,
    // Ctrl-C would end the process by its default action, and the destructors that clean up after
    // the emulator would not run.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    EmulatedReader reader(firmwareOf(*generation), cards == "demo", args.value("dir"),
                          static_cast<int>(port));
    if (!reader.ok()) {
        return ctx.failText(reader.error());
    }
    // The same control channel as qkreader-emu's, over this one reader.
    qkemu::PtyPort controlled(reader.emulator(), reader.dir(), static_cast<int>(port));
    // The order of these locals matters. The server's callback refers to controller, which holds a
    // pointer to controlled, which is built on reader. They are destroyed in reverse, so the
    // server goes first and nothing it uses disappears before it.
    qkemu::Controller controller({&controlled});
    qkemu::ControlServer control(
        [&controller](const std::string& line) { return controller.execute(line); });
    // Without --control the server object exists but is not started.
    const std::string controlPath = args.value("control");
    if (!controlPath.empty()) {
        std::string error;
        // A control channel that cannot start ends the whole run, even though the emulated reader
        // is already up; returning here takes that down again.
        if (!control.start(controlPath, error)) {
            return ctx.failText(error);
        }
    }
    const char* name = generation->name;
    ctx.out.note(std::string(name) + " reader emulated on COM" + std::to_string(port) + ": " +
                 reader.emulator().ptyPath() + " -> " + reader.emulator().ptyDevice());
    ctx.out.note("Use it from another terminal:  QK_PORT_DIR=" + reader.dir() +
                 " qkreader --port COM" + std::to_string(port) + " info");
    if (!controlPath.empty()) {
        ctx.out.note("Control channel: " + controlPath + " (qkreader-emu ctl " + controlPath +
                     " help lists its commands)");
    }
    ctx.out.note(seconds > 0 ? "Stops after " + std::to_string(seconds) + " s or on Ctrl-C."
                             : "Ctrl-C stops.");
    if (ctx.out.json()) {
        // A script needs the port before the run ends: one line up front.
        Record ready;
        // Tells a script where to connect: the port name, the directory for QK_PORT_DIR and the
        // terminal device. The control key is added only when there is a channel.
        ready.flag("ok", true)
            .text("generation", name)
            .text("port", "COM" + std::to_string(port))
            .text("port_dir", reader.dir())
            .text("pty", reader.emulator().ptyDevice());
        if (!controlPath.empty()) {
            ready.text("control", controlPath);
        }
        std::printf("%s\n", toJson(ready).c_str());
        // Output to a pipe is buffered in blocks, so without the flush a waiting script would not
        // see the line until the emulator had ended.
        std::fflush(stdout);
    }
    if (seconds > 0) {
        // Whole seconds, with no nanoseconds. The call returns on a stop signal or when the time
        // is up, and its result is ignored because both end the run in the same way.
        const struct timespec limit = {static_cast<time_t>(seconds), 0};
        sigtimedwait(&stop, nullptr, &limit);
    } else {
        int received = 0;
        // Which of the three signals came is not looked at; each is an ordinary stop and leads to
        // a successful exit.
        sigwait(&stop, &received);
    }
    ctx.out.note("Emulator stopped.");
    return kExitOk;
}

}  // namespace

// The table rows below take c_str() pointers, so the strings they point into are static. As plain
// locals they would be gone when this function returns, while the table lives on.
void addEmulatorCommands(std::vector<CommandInfo>& table) {
    // The generations' names, and the default (the newer one), from the table.
    static const std::string choices = generationChoices("|", "|");
    static const std::string help =
        "reader generation (default " + lowerName(defaultGeneration()) + ", the newer one)";
    static const std::string emulateUsage = "emulate [COMn] [--dir DIR] [--generation " + choices +
                                            "] [--cards demo|none] [--control PATH] [--seconds N]";
    static const std::string demoUsage = "demo [--generation " + choices + "] [--show]";
    // Shared by emulate and demo, so both offer the same names and the same default.
    const OptionSpec generation = {"generation", 'g', choices.c_str(), help.c_str()};
    table.push_back(
        {"emulate",
         "serve an emulated reader as a COM port for other programs",
         emulateUsage.c_str(),
         "The reader is published as DIR/comN (a link to a pseudo-terminal); programs\n"
         "using the library reach it with QK_PORT_DIR=DIR and port COMn. Without --dir a\n"
         "private temporary directory is used and removed at the end. --control serves\n"
         "qkreader-emu's control channel (cards out and in, unplug, faults).",
         {{"dir", 'd', "DIR", "port directory"},
          generation,
          {"cards", 'c', "demo|none", "demo (default): the demo cards; none: an empty reader"},
          {"card", 0, "demo|none", "the same as --cards"},
          {"control", 0, "PATH",
           "serve the emulator's control channel on the Unix socket PATH (qkreader-emu ctl)"},
          {"seconds", 0, "N", "stop after N seconds"}},
         runEmulate});
    table.push_back({"demo",
                     "a tour of the library on an emulated reader (no hardware needed)",
                     demoUsage.c_str(),
                     "Starts an emulated reader in this process and walks through the main\n"
                     "capabilities one step at a time.",
                     {generation, {"show", 0, nullptr, "print the PIN the keypad script types"}},
                     runDemo});
}

}  // namespace qktool

#!/usr/bin/env python3
"""Runs the commands that README.md, docs/ and emulator/README.md show, against the emulator,
and checks what the documents say they print. The Markdown is the source: the commands and
their output are taken from its code blocks, so the documents and the code cannot drift apart.

What is read (docs/development.md, "Commands in the documents", says the same for writers):
- ```sh blocks: every line is a command (a trailing "# ..." is prose); it must succeed.
- ```console blocks: "$ COMMAND" lines are commands; the lines after one, up to the next "$ "
  or the block's end, are what it prints: each must appear in its output, in that order, where
  "..." stands for any text. "(exit N)" as a shown line says the command ends with status N.
- ```python blocks: run as one program each; it must succeed.
- an indented block (four spaces, after a blank line) whose first word is a program (PROGRAMS)
  counts as a ```sh block; other indented blocks (udev rules, reader.conf entries) are not run.
- <!-- docs-test: dp --> (or rp) on the line before a block runs it on that generation only;
  otherwise a block runs once on each generation, an RP reader and a DP reader on COM1.
The tool's commands shown on its default port (USB, the first reader) run on COM1 of the
emulator: "--port COM1" is put before them, so the commands a reader needs on USB are checked too.
Commands that need hardware, root, a build of the tree or a long run are skipped: SKIPS below
lists them with the reason, and the run prints each skipped command and why.
"""

import argparse
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

DOCUMENTS = ["README.md", "emulator/README.md"]  # and every docs/*.md

# Commands not run, by a regular expression on the command, with the reason.
SKIPS = [
    (r"^scripts/(demo|test)\b", "installs packages and builds the tree into build/: the "
     "demo itself is run by the tool's tests, the test script is this run"),
    (r"^scripts/(windows|packages|usb-test)\b", "long builds in a root file system or a "
     "Windows cross-build (CI stages of their own)"),
    (r"^tests/fuzz/run-short\b", "a run of an hour per target"),
    (r"^(sudo|modprobe)\b", "needs root"),
    (r"^qkreader-emu --usbip\b", "needs root and the vhci-hcd module"),
    (r"^(pcsc_scan|opensc-tool)\b", "needs pcscd with the driver installed (root)"),
    (r"^cmake\b", "builds or installs the tree (the install is checked by install_prefix)"),
    (r"^cc app\.c\b", "needs the library installed (install_prefix builds a consumer)"),
    (r"^qkreader list\b|--port USB", "lists or opens USB readers: needs a reader on USB"),
    (r"^qkreader monitor\b", "runs until Ctrl-C"),
    (r"^qkreader pin\b", "waits for a cardholder at the keypad (the emulator's keypad script is "
     "set in-process only)"),
    (r"\[|\bDIR\b|\bPATH\b|\bSOCKET\b", "a synopsis, not a command"),
]

# Commands of the contactless and magnetic-stripe kind, which DP readers lack.
RP_ONLY = r"^qkreader (--\S+ )*(mifare|mag|typea|typeb|rf|key)\b"

# Files that shown commands read; the documents name them without their content.
FIXTURES = {
    "select.apdu": "00A4000002:00:15 = 9000\n00B0000010 = 9000\n",
    "sector.keys": "0 A FFFFFFFFFFFF\n",
}

# Commands that serve until stopped: started in the background for the commands after them.
SERVERS = r"^(qkreader emulate|qkreader-emu --dir)\b"

# The first words that make an indented block a shell block.
PROGRAMS = re.compile(r"^(qkreader|qkreader-emu|scripts/|tests/|examples/|python3|venv/|sudo|"
                      r"cmake|cc|modprobe|pcsc_scan|opensc-tool|QK_PORT_DIR=|echo)\b")

FENCE = re.compile(r"^```(\w*)\s*$")
MARK = re.compile(r"^<!--\s*docs-test:\s*(.*?)\s*-->\s*$")


def blocks(path):
    """(line number, language, lines, marker) of each fenced block."""
    found = []
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        if lines[i].startswith("    ") and (i == 0 or not lines[i - 1].strip()) and \
                PROGRAMS.match(lines[i][4:]):
            start, body = i + 1, []
            while i < len(lines) and lines[i].startswith("    "):
                body.append(lines[i][4:])
                i += 1
            found.append((start, "sh", body, ""))
            continue
        m = FENCE.match(lines[i])
        if not m or not m.group(1):
            i += 1
            continue
        marker = ""
        if i > 0:
            mark = MARK.match(lines[i - 1])
            marker = mark.group(1) if mark else ""
        start, body = i + 1, []
        i += 1
        while i < len(lines) and not lines[i].startswith("```"):
            body.append(lines[i])
            i += 1
        found.append((start, m.group(1), body, marker))
        i += 1
    return found


def commands_of(language, body):
    """(command, shown output lines) of a block."""
    result = []
    if language == "sh":
        for line in body:
            text = re.sub(r"\s+#\s.*$", "", line).strip()
            if text and not text.startswith("#"):
                result.append((text, []))
    elif language == "console":
        for line in body:
            if line.startswith("$ "):
                result.append((re.sub(r"\s+#\s.*$", "", line[2:]).strip(), []))
            elif result and line.strip():
                result[-1][1].append(line.rstrip())
    return result


def python_can_install():
    """Whether this Python has what the documents' venv and pip commands need."""
    try:
        import ensurepip, setuptools, wheel  # noqa: F401
    except ImportError:
        return False
    return True


def skip_reason(command, generation):
    if re.search(r"^(python3 -m venv|venv/bin/pip)\b", command) and not python_can_install():
        return "needs python3-venv, python3-setuptools and python3-wheel"
    for pattern, reason in SKIPS:
        if re.search(pattern, command):
            return reason
    if generation == "dp" and re.search(RP_ONLY, command):
        return "RP only (DP readers lack it)"
    return None


def shown_matches(shown, output):
    """Empty when every shown line appears in order; else the first missing line."""
    position = 0
    for line in shown:
        if re.fullmatch(r"\(exit \d+\)", line.strip()):
            continue
        pattern = r"[\s\S]*?".join(
            r"\s+".join(re.escape(word) for word in part.split()) for part in line.split("..."))
        found = re.compile(pattern).search(output, position)
        if not found:
            return line
        position = found.end()
    return ""


class Run:
    def __init__(self, options):
        self.options = options
        self.failures = []
        self.skipped = []
        self.ran = 0

    def env(self, scratch, port_dir):
        env = dict(os.environ)
        tools = os.path.dirname(self.options.tool)
        # The Python that runs this is the documents' python3.
        env["PATH"] = os.pathsep.join([tools, os.path.dirname(self.options.emu),
                                       os.path.dirname(sys.executable), env.get("PATH", "")])
        env["QK_PORT_DIR"] = port_dir
        env["LC_ALL"] = "C.UTF-8"
        env["PYTHONPATH"] = os.path.join(self.options.source, "python")
        env["QKREADER_LIBRARY"] = self.options.library
        env["HOME"] = scratch  # a busy mark or an install stays in the scratch directory
        return env

    def serve(self, generation, port_dir):
        """A qkreader-emu with the demo cards on COM1 of port_dir."""
        process = subprocess.Popen(
            [self.options.emu, "--dir", port_dir, "--port", "COM1", "--generation", generation,
             "--control", os.path.join(port_dir, "ctl")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_for(os.path.join(port_dir, "com1")):
            process.kill()
            raise SystemExit("docs_commands: the emulator did not serve COM1")
        return process

    def run_block(self, where, generation, language, body, scratch, env):
        servers = []
        try:
            if language == "python":
                self.check(where, generation, "python3 <block>", [],
                           [sys.executable, "-c", "\n".join(body)], scratch, env)
                return
            for command, shown in commands_of(language, body):
                command = command.replace("/tmp/qk", os.path.join(scratch, "qk"))
                reason = skip_reason(command, generation)
                if reason:
                    self.skipped.append("%s [%s] %s: %s" % (where, generation, command, reason))
                    continue
                if command.startswith("qkreader ") and "--port" not in command and \
                        not re.search(SERVERS, command):
                    command = "qkreader --port COM1 " + command[len("qkreader "):]
                if re.search(SERVERS, command):
                    servers.append(self.background(where, generation, command, scratch, env))
                    continue
                self.check(where, generation, command, shown, ["/bin/sh", "-c", command],
                           scratch, env)
        finally:
            for server in servers:
                if server:
                    server.send_signal(signal.SIGINT)
                    server.wait(10)

    def background(self, where, generation, command, scratch, env):
        words = shlex.split(command)
        directory = words[words.index("--dir") + 1] if "--dir" in words else None
        if "--generation" not in words:
            command += " --generation " + generation
        process = subprocess.Popen(["/bin/sh", "-c", "exec " + command], cwd=scratch, env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if directory and not wait_for(os.path.join(directory, "com1")):
            process.kill()
            self.failures.append("%s [%s] %s: served no COM1 (%s)" % (
                where, generation, command, process.stderr.read().decode(errors="replace")))
            return None
        self.ran += 1
        return process

    def check(self, where, generation, command, shown, argv, scratch, env):
        self.ran += 1
        expected_status = 0
        for line in shown:
            m = re.fullmatch(r"\(exit (\d+)\)", line.strip())
            if m:
                expected_status = int(m.group(1))
        try:
            done = subprocess.run(argv, cwd=scratch, env=env, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=60)
        except subprocess.TimeoutExpired:
            self.failures.append("%s [%s] %s: did not end within 60 s" % (where, generation,
                                                                          command))
            return
        output = done.stdout.decode(errors="replace") + done.stderr.decode(errors="replace")
        problem = ""
        if done.returncode != expected_status:
            problem = "exit status %d, the document says %d" % (done.returncode, expected_status)
        else:
            missing = shown_matches(shown, output)
            if missing:
                problem = "the document shows %r, which it does not print" % missing
        if problem:
            self.failures.append("%s [%s] %s: %s\n--- it printed:\n%s" % (
                where, generation, command, problem, output))


def wait_for(path, seconds=10):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if os.path.exists(path):
            return True
        time.sleep(0.02)
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--emu", required=True)
    parser.add_argument("--library", required=True)
    options = parser.parse_args()

    documents = list(DOCUMENTS) + sorted(
        os.path.join("docs", name) for name in os.listdir(os.path.join(options.source, "docs"))
        if name.endswith(".md"))
    run = Run(options)
    for generation in ("rp", "dp"):
        scratch = tempfile.mkdtemp(prefix="qk-docs-")
        try:
            for name, content in FIXTURES.items():
                with open(os.path.join(scratch, name), "w", encoding="utf-8") as f:
                    f.write(content)
            shutil.copytree(os.path.join(options.source, "python"),
                            os.path.join(scratch, "python"),
                            ignore=shutil.ignore_patterns("__pycache__", "tests"))
            # The tree's examples and the build's library where the documents name them.
            os.symlink(os.path.join(options.source, "examples"),
                       os.path.join(scratch, "examples"))
            os.makedirs(os.path.join(scratch, "build", "src"))
            os.symlink(options.library, os.path.join(scratch, "build", "src", "libqkreader.so"))
            port_dir = os.path.join(scratch, "ports")
            os.mkdir(port_dir)
            emulator = run.serve(generation, port_dir)
            env = run.env(scratch, port_dir)
            try:
                for document in documents:
                    for line, language, body, marker in blocks(
                            os.path.join(options.source, document)):
                        if language not in ("sh", "console", "python"):
                            continue
                        if marker in ("rp", "dp") and marker != generation:
                            continue
                        run.run_block("%s:%d" % (document, line), generation, language, body,
                                      scratch, env)
            finally:
                emulator.send_signal(signal.SIGINT)
                emulator.wait(10)
        finally:
            shutil.rmtree(scratch, ignore_errors=True)

    for entry in run.skipped:
        print("skipped " + entry)
    for entry in run.failures:
        print("FAILED " + entry)
    print("%d commands run, %d skipped, %d failed" % (run.ran, len(run.skipped),
                                                       len(run.failures)))
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())

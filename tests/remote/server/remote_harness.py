"""Starting TavolinRemote.exe and its helpers under Wine for the tests and the measuring script.

Every wait is bounded: a program that does not answer in time is killed and the caller fails.
Programs run in the tests' Wine prefix through scripts/wine-run.sh, on the caller's X display
or on a private Xvfb started here.
"""
import argparse
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run.sh")
HOLD_PREFIX = os.path.join(ROOT, "scripts", "hold-wineprefix.sh")
START_SECONDS = 60        # a cold Wine prefix takes a while to come up
STOP_SECONDS = 20


def in_own_network_namespace():
    """A fresh namespace has the loopback interface alone (this process's view, /proc/net)."""
    with open("/proc/net/dev") as f:
        names = [line.split(":")[0].strip() for line in f.readlines()[2:]]
    return names == ["lo"]


def enter_own_network_namespace():
    """Ends the script unless it runs in a network namespace of its own; brings loopback up."""
    if not in_own_network_namespace():
        sys.exit("run me inside a network namespace of my own: unshare -n %s ..." % sys.argv[0])
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def parse_programs(argv):
    parser = argparse.ArgumentParser()
    for name in ("--remote", "--recorder", "--virtual-module", "--watch", "--work"):
        parser.add_argument(name, required=True)
    parser.add_argument("--echo")
    return parser.parse_known_args(argv)


def wine_path(path):
    """A Unix path as Wine's Z: drive sees it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Display:
    """The caller's DISPLAY, or a private Xvfb for the run."""

    def __init__(self):
        self.process = None

    def __enter__(self):
        if os.environ.get("DISPLAY"):
            return self
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        os.environ["DISPLAY"] = ":" + number
        return self

    def __exit__(self, *exc):
        if self.process is not None:
            os.environ.pop("DISPLAY", None)
            self.process.terminate()
            self.process.wait(timeout=10)


class HeldPrefix:
    """The tests' Wine prefix kept up while the suite runs, so that a program starts in a quarter
    of a second rather than three; whatever is left running in it is stopped at the end."""

    def __enter__(self):
        self.process = subprocess.Popen([HOLD_PREFIX], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self.process.stdout.readline().decode(errors="replace").strip()
        if line != "held":
            self.process.kill()
            raise RuntimeError("the tests' Wine prefix could not be held: %r" % line)
        return self

    def __exit__(self, *exc):
        self.process.stdin.close()
        self.process.wait(timeout=STOP_SECONDS)


class WineProgram:
    """A Windows program under Wine with its stdout and stderr read line by line."""

    def __init__(self, exe, args=(), env=None, stdin=False):
        full_env = os.environ.copy()
        full_env.update(env or {})
        self.process = subprocess.Popen(
            [WINE_RUN, exe, *args], cwd=os.path.dirname(exe), env=full_env,
            stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.lines = queue.Queue()
        self.stdout = []
        self.stderr = []
        threading.Thread(target=self._read, args=(self.process.stdout, self.stdout, True), daemon=True).start()
        threading.Thread(target=self._read, args=(self.process.stderr, self.stderr, False), daemon=True).start()

    def _read(self, stream, store, queued):
        for raw in stream:
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            store.append(line)
            if queued:
                self.lines.put(line)
        stream.close()

    def next_line(self, seconds=START_SECONDS):
        """The next stdout line, or None when none came in time or the program ended."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                return self.lines.get(timeout=0.2)
            except queue.Empty:
                if self.process.poll() is not None and self.lines.empty():
                    time.sleep(0.2)   # let the readers finish
                    if self.lines.empty():
                        return None
        return None

    def wait(self, seconds=STOP_SECONDS):
        """The exit code, or None (and the program killed) when it did not end in time."""
        try:
            code = self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.kill()
            return None
        self._close_input()
        return code

    def _close_input(self):
        if self.process.stdin is not None and not self.process.stdin.closed:
            try:
                self.process.stdin.close()
            except OSError:
                pass

    def interrupt(self):
        """Ctrl+C: Wine turns SIGINT into the console's CTRL_C_EVENT."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)

    def kill(self):
        """Ends the program: SIGTERM first, which wine-run.sh passes on and cleans up after."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=STOP_SECONDS)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=STOP_SECONDS)
        self._close_input()


START_LINE = re.compile(r"TavolinRemote listening on ([0-9.]+):(\d+), (.*)$")


class RemoteServer(WineProgram):
    """TavolinRemote.exe on a free port; `port` and `start_line` once it listens.

    VXI-11 is off unless the arguments say otherwise: its port mapper takes port 111, which only
    a network namespace of the test's own may give it (see vxi11_test.py). So is the web page,
    whose default port 8080 tests running side by side would share (see web_test.py)."""

    def __init__(self, exe, args=("--port", "0"), env=None):
        if "--vxi11" not in args:
            args = [*args, "--vxi11", "off"]
        if "--http" not in args:
            args = [*args, "--http", "off"]
        super().__init__(exe, args, env)
        self.start_line = None
        self.port = None
        self.warnings = []
        while True:
            line = self.next_line()
            if line is None:
                break
            match = START_LINE.match(line)
            if match:
                self.start_line = line
                self.port = int(match.group(2))
                break
            self.warnings.append(line)

    def resource(self):
        return "TCPIP::127.0.0.1::%d::SOCKET" % self.port

    def stop(self):
        """Ctrl+C, then the exit code (None when it had to be killed)."""
        self.interrupt()
        return self.wait()


def stage(folder, files):
    """A fresh folder holding copies of the given files."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for path in files:
        shutil.copy2(path, folder)
    return folder


def open_session(rm, server, timeout_ms=5000):
    session = rm.open_resource(server.resource(), read_termination="\n", write_termination="\n")
    session.timeout = timeout_ms
    return session

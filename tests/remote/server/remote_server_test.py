#!/usr/bin/python3
"""TavolinRemote.exe under Wine, driven by PyVISA as a user scripts it.

Beside the recording Ortelix.dll: the exact module calls for FUNC, FREQ, OUTP and *RST, a
failing call (-240), a refused open (-241), the status registers, two clients at once, clients that vanish mid-line
or flood, the command line and the clean end on Ctrl+C. Without any Ortelix.dll: -241. End to
end: our Ortelix.dll and VirtualModule.exe, the module's state read back by module_watch.exe,
and examples/status_sweep.py run against them.

Run by ctest (windows preset) with Debian's /usr/bin/python3 and the programs' paths.
"""
import os
import socket
import subprocess
import sys
import threading
import time
import unittest

import pyvisa

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from program_texts import ProgramTexts  # noqa: E402
from product_version import VERSION  # noqa: E402
from remote_harness import (Display, HeldPrefix, RemoteServer, WineProgram, open_session, parse_programs,  # noqa: E402
                            stage, wine_path)

PROGRAMS = None
REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
HANDLE = "81"   # the recorder's handle, 0x51
BUFFER = {0: "16768800", 1: "16768700"}       # 0xFFDF20, 0xFFDEBC
LEVEL = {0: "16777116", 1: "16777117"}        # 0xFFFF9C, 0xFFFF9D
SQUARE = " ".join(["00"] * 50 + ["ff"] * 50)


def start_calls(channel, count_minus_one, select):
    mask = str(1 << channel)
    return [
        "ORTX_DASetCycle %s %d %d %d" % (HANDLE, channel, count_minus_one, select),
        "ORTX_DAStop %s %s" % (HANDLE, mask),
        "ORTX_PortBWrite %s %s 100 1 0" % (HANDLE, BUFFER[channel]),
        "ORTX_DASetParm %s %d %s 100 1" % (HANDLE, channel, BUFFER[channel]),
        "ORTX_DAStart %s %s" % (HANDLE, mask),
    ]


def stop_calls(channel):
    return ["ORTX_DAStop %s %d" % (HANDLE, 1 << channel), "ORTX_PortWrite8 %s %s 0" % (HANDLE, LEVEL[channel])]


class RecordedServerTest(unittest.TestCase):
    """TavolinRemote.exe beside the recording Ortelix.dll."""

    @classmethod
    def setUpClass(cls):
        cls.folder = stage(os.path.join(PROGRAMS.work, "recorded"), [PROGRAMS.remote, PROGRAMS.recorder])
        cls.exe = os.path.join(cls.folder, os.path.basename(PROGRAMS.remote))
        cls.rm = pyvisa.ResourceManager("@py")

    @classmethod
    def tearDownClass(cls):
        cls.rm.close()

    def setUp(self):
        self.log = os.path.join(self.folder, self.id().rsplit(".", 1)[-1] + ".log")
        if os.path.exists(self.log):
            os.remove(self.log)
        self.server = None
        self.sessions = []

    def tearDown(self):
        for session in self.sessions:
            try:
                session.close()
            except Exception:
                pass
        if self.server is not None:
            self.server.kill()

    def start(self, fail="", args=("--port", "0")):
        self.server = RemoteServer(self.exe, args, env={"TAVOLIN_ORTX_LOG": wine_path(self.log),
                                                        "TAVOLIN_ORTX_FAIL": fail})
        self.assertIsNotNone(self.server.port, "no start line: %r %r" % (self.server.stdout, self.server.stderr))
        return self.server

    def session(self):
        session = open_session(self.rm, self.server)
        self.sessions.append(session)
        return session

    def calls(self, with_data=False):
        """The module calls logged so far; PortBWrite's bytes only when asked."""
        with open(self.log, encoding="ascii") as log:
            lines = [line.rstrip("\n") for line in log if not line.startswith("#")]
        self.assertFalse([line for line in lines if line.startswith("!")], "recorder problems")
        return lines if with_data else [line.split(" : ")[0] for line in lines]

    def new_calls(self, before):
        return self.calls()[len(before):]

    def stop_cleanly(self):
        code = self.server.stop()
        self.assertEqual(code, 0, "exit after Ctrl+C: %r %r" % (self.server.stdout, self.server.stderr))
        self.assertEqual(self.server.stdout[-1], "TavolinRemote stopped")
        self.server = None

    def test_exact_module_calls_for_func_freq_outp_and_reset(self):
        self.start()
        self.assertTrue(self.server.start_line.endswith(", module open"), self.server.start_line)
        self.assertEqual(self.calls(), ["ORTX_Open 0", "ORTX_Initialize 81"], "opened as the panel opens it")
        gen = self.session()
        self.assertEqual(gen.query("*IDN?"), "Tavolin,TavolinRemote,0," + VERSION)

        before = self.calls()
        gen.write("SOURce2:FUNCtion SQUare")
        gen.write("SOUR2:FREQ 2 kHz")
        self.assertEqual(gen.query("*OPC?"), "1")
        self.assertEqual(self.new_calls(before), [], "stored while the output is off")

        gen.write("OUTPut2 ON")
        self.assertEqual(gen.query("OUTP2?"), "1")
        self.assertEqual(self.new_calls(before), start_calls(1, 124, 0))
        self.assertIn("ORTX_PortBWrite 81 16768700 100 1 0 : " + SQUARE, self.calls(with_data=True))

        before = self.calls()
        gen.write("SOUR2:FREQ 7777")
        self.assertEqual(gen.query("SOUR2:FREQ?"), "7813", "the frequency the timer gives")
        gen.write("SOUR2:FREQ 7813")
        self.assertEqual(gen.query("SOUR2:FREQ?"), "7813", "the frequency read back, set again, stays")
        gen.write("SOUR2:FUNC RAMP")
        self.assertEqual(gen.query("SOUR2:FUNC?"), "RAMP")
        self.assertEqual(self.new_calls(before), start_calls(1, 31, 0) * 3)

        before = self.calls()
        gen.write("OUTP2 OFF")
        self.assertEqual(gen.query("OUTP2?"), "0")
        self.assertEqual(self.new_calls(before), stop_calls(1))

        gen.write("FREQ 10;OUTP 1")
        self.assertEqual(gen.query("*OPC?"), "1")
        before = self.calls()
        gen.write("*RST")
        self.assertEqual(gen.query("OUTP?;FUNC?;FREQ?;:SOUR2:FUNC?;FREQ?"), "0;SIN;1000;SIN;1000")
        self.assertEqual(self.new_calls(before), stop_calls(0) + stop_calls(1))
        self.assertEqual(gen.query("SYST:ERR?"), '0,"No error"')

        self.stop_cleanly()
        self.assertEqual(self.calls().count("ORTX_Close 81"), 1)
        self.assertEqual(self.calls()[-1], "ORTX_Close 81")

    def test_failing_module_call_gives_hardware_error(self):
        self.start(fail="ORTX_DASetParm=7")
        gen = self.session()
        gen.write("FUNC TRI;OUTP ON")
        self.assertEqual(gen.query("SYST:ERR?"), '-240,"Hardware error; module status 7"')
        self.assertEqual(gen.query("OUTP?;FUNC?"), "0;TRI", "the module never started playing")
        self.assertEqual(gen.query("SYST:ERR?"), '0,"No error"')
        self.stop_cleanly()

    def test_refused_open_gives_hardware_missing_and_is_tried_again(self):
        self.start(fail="ORTX_Open=0")
        self.assertIn("module not open", self.server.start_line)
        gen = self.session()
        self.assertEqual(gen.query("*TST?"), "1")
        gen.write("FREQ 250")
        self.assertEqual(gen.query("SYST:ERR?"), '0,"No error"', "a stored setting needs no module")
        gen.write("OUTP ON")
        self.assertEqual(gen.query("SYST:ERR?;ERR?"), '-241,"Hardware missing";0,"No error"')
        self.assertEqual(gen.query("OUTP?;FREQ?"), "0;250")
        self.assertEqual(self.calls(), ["ORTX_Open 0"] * 3, "start, *TST? and OUTP ON each try to open")
        self.stop_cleanly()
        self.assertNotIn("ORTX_Close 81", self.calls())

    def test_two_clients_share_one_instrument_and_get_their_own_answers(self):
        self.start()
        first, second = self.session(), self.session()
        first.write("SOUR1:FREQ 100")
        second.write("SOUR2:FREQ 200;*OPC?")
        self.assertEqual(second.read(), "1")
        self.assertEqual(first.query("SOUR2:FREQ?"), "200")
        self.assertEqual(second.query("SOUR1:FREQ?"), "100")
        first.write("BOGUS")
        self.assertEqual(first.query("*OPC?"), "1")
        self.assertEqual(second.query("SYST:ERR?"), '-113,"Undefined header"', "one error queue")

        # Both ask before either reads: each answer goes to the client that asked.
        for i in range(20):
            first.write("SOUR1:FREQ %d;FREQ?" % (300 + i))
            second.write("*IDN?")
            self.assertEqual(second.read(), "Tavolin,TavolinRemote,0," + VERSION)
            self.assertEqual(first.read(), str(300 + i))
        self.stop_cleanly()

    def test_status_registers_as_a_driver_reads_them(self):
        self.start()
        gen, other = self.session(), self.session()
        self.assertEqual(gen.query("*ESR?"), "128", "power on")
        gen.write("*CLS;*ESE 61;*SRE 0")
        self.assertEqual(gen.query("*ESR?"), "0")
        self.assertEqual(gen.query("*ESE?;*SRE?"), "61;0")
        self.assertEqual(gen.query("*STB?"), "0")

        # A failing command: each query is answered, none waits for the time-out.
        gen.write("FREQ 0")
        self.assertEqual(gen.query("*STB?"), "36", "EAV and ESB")
        self.assertEqual(other.query("*ESR?"), "16", "every client reads the same registers")
        self.assertEqual(gen.query("*ESR?"), "0")
        self.assertEqual(gen.query("*STB?"), "4", "the error is still queued")
        gen.write("FREQ 1 V;FREQ 9")
        self.assertEqual(gen.query("*ESR?"), "32", "a suffix FREQ does not take is a command error")
        self.assertEqual(gen.query("FREQ?"), "1000", "and ends its line")
        self.assertEqual(other.query("SYST:ERR:COUN?"), "2")
        self.assertEqual(gen.query("SYST:ERR:ALL?"), '-222,"Data out of range",-131,"Invalid suffix"')
        self.assertEqual(gen.query("*STB?;SYST:ERR:COUN?"), "0;0", "nothing waited when *STB? ran")

        # The outputs in STATus:OPERation, its summary enabled into the status byte.
        before = self.calls()
        gen.write("STAT:PRES;:STAT:OPER:ENAB 512;:SOUR2:FREQ #H3E8;:OUTP2 2")
        self.assertEqual(gen.query("STAT:OPER:COND?"), "512")
        self.assertEqual(gen.query("*STB?"), "128")
        self.assertEqual(gen.query("STAT:OPER?"), "512")
        self.assertEqual(gen.query("*STB?"), "0", "reading the event register clears the summary")
        self.assertEqual(self.new_calls(before), start_calls(1, 249, 0), "1000 Hz given in hexadecimal")
        self.assertEqual(gen.query("*OPC;*ESR?"), "1")
        self.stop_cleanly()

    def raw_client(self):
        client = socket.create_connection(("127.0.0.1", self.server.port), timeout=10)
        self.addCleanup(client.close)
        return client

    def test_vanishing_clients_and_floods_harm_nobody_else(self):
        self.start()
        gen = self.session()

        # A client gone mid-line: its unfinished command never runs.
        client = self.raw_client()
        client.sendall(b"FREQ 12")
        time.sleep(0.2)
        client.close()
        # One gone without reading its answers, with a reset.
        client = self.raw_client()
        client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        client.sendall(b"*IDN?\n" * 100 + b"FREQ 13")
        client.close()
        self.assertEqual(gen.query("FREQ?"), "1000")

        # Garbage, NUL bytes and an unterminated flood from one client...
        flood = self.raw_client()
        flood.sendall(bytes(range(256)) + b"\n\x00\x00FR\x00EQ 5\n\xff\xfe;;;\n")
        chunk = b"A" * 65536
        done = threading.Event()

        def pour():
            try:
                for _ in range(64):    # 4 MiB without a newline
                    flood.sendall(chunk)
            finally:
                done.set()
        threading.Thread(target=pour, daemon=True).start()
        # ...while another is served all along.
        answered = 0
        while not done.is_set() and answered < 1000:
            self.assertEqual(gen.query("*OPC?"), "1")
            answered += 1
        self.assertTrue(done.wait(60), "the server stopped reading the flood")
        flood.sendall(b"\n*OPC?\n")
        flood.settimeout(10)
        self.assertEqual(flood.recv(100), b"1\n")
        errors = gen.query("SYST:ERR?;ERR?;ERR?;ERR?;ERR?").split(";")
        self.assertIn('-223,"Too much data"', errors)
        self.assertEqual(errors[-1], '0,"No error"')
        self.assertEqual(gen.query("FREQ?"), "1000")

        # A client that floods queries and never reads is no longer read from; others go on.
        greedy = self.raw_client()
        greedy.settimeout(2)
        sent = 0
        try:
            while sent < 64 * 1024 * 1024:
                sent += greedy.send(b"*IDN?\n" * 4096)
        except socket.timeout:
            pass
        self.assertLess(sent, 64 * 1024 * 1024, "the server kept reading a client that never reads")
        self.assertEqual(gen.query("*OPC?"), "1")
        greedy.close()
        self.assertEqual(gen.query("*OPC?"), "1")
        self.stop_cleanly()

    def test_command_line(self):
        bad = [["--port", "70000"], ["--port", "x"], ["--port"], ["--listen", "1.2.3"],
               ["--listen", "256.0.0.1"], ["--bogus"], ["5025"], ["--vxi11", "maybe"], ["--vxi11"]]
        for args in bad:
            program = WineProgram(self.exe, args)
            self.assertEqual(program.wait(), 2, args)
            self.assertTrue(program.stderr and program.stderr[0].startswith("TavolinRemote: "), (args, program.stderr))

        self.start()
        taken = self.server.port
        second = WineProgram(self.exe, ["--port", str(taken)])
        self.assertEqual(second.wait(), 1)
        self.assertIn("TavolinRemote: port %d on 127.0.0.1 is in use" % taken, second.stderr)
        self.stop_cleanly()

        self.start(args=["--listen", "0.0.0.0", "--port", "0"])
        self.assertEqual(len(self.server.warnings), 1)
        self.assertIn("anyone who can reach this address can drive the generator's outputs",
                      self.server.warnings[0])
        self.assertIn("listening on 0.0.0.0:", self.server.start_line)
        self.stop_cleanly()
        self.start()
        self.assertEqual(self.server.warnings, [], "no warning for this computer only")
        self.stop_cleanly()


class NoLibraryTest(unittest.TestCase):
    """TavolinRemote.exe with no Ortelix.dll beside it."""

    def test_no_library_gives_hardware_missing(self):
        folder = stage(os.path.join(PROGRAMS.work, "no_library"), [PROGRAMS.remote])
        server = RemoteServer(os.path.join(folder, os.path.basename(PROGRAMS.remote)))
        self.addCleanup(server.kill)
        self.assertIsNotNone(server.port, "no start line: %r %r" % (server.stdout, server.stderr))
        self.assertIn("module not open", server.start_line)
        texts = ProgramTexts(PROGRAMS.remote, os.path.join(REPOSITORY, "device", "bind_failure_ids.h"))
        self.assertRegex(server.start_line, texts.pattern("IDS_BIND_NOT_FOUND"), "the binding's reason, in its words")
        rm = pyvisa.ResourceManager("@py")
        self.addCleanup(rm.close)
        gen = open_session(rm, server)
        self.addCleanup(gen.close)
        gen.write("OUTP ON")
        self.assertEqual(gen.query("SYST:ERR?").split(";")[0].split(",")[0], "-241")
        self.assertEqual(gen.query("*TST?"), "1")
        gen.close()
        self.assertEqual(server.stop(), 0)


class VirtualModuleTest(unittest.TestCase):
    """TavolinRemote.exe and our Ortelix.dll against VirtualModule.exe."""

    def query_module(self, watch):
        watch.process.stdin.write(b"query\n")
        watch.process.stdin.flush()
        state = {}
        for _ in range(2):
            line = watch.next_line(20)
            self.assertIsNotNone(line, "module_watch did not answer")
            words = line.split()
            fields = dict(zip(words[0::2], words[1::2]))
            state[int(fields["channel"])] = fields
        return state

    def test_end_to_end(self):
        watch = WineProgram(PROGRAMS.watch, [wine_path(PROGRAMS.virtual_module)], stdin=True)
        self.addCleanup(watch.kill)
        self.assertEqual(watch.next_line(), "ready", watch.stderr)
        server = RemoteServer(PROGRAMS.remote)   # in the shipped folder, beside our Ortelix.dll
        self.addCleanup(server.kill)
        self.assertIsNotNone(server.port, server.stderr)
        self.assertTrue(server.start_line.endswith("module open"), server.start_line)

        # The status-checking example: a clean sweep, then one past the module's range.
        example = os.path.join(REPOSITORY, "examples", "status_sweep.py")
        done = subprocess.run([sys.executable, example, "--resource", server.resource(), "--steps", "5"],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("sweep done, no errors", done.stdout)
        self.assertEqual(len([line for line in done.stdout.splitlines() if line.endswith("Hz  0")]), 5, done.stdout)
        done = subprocess.run([sys.executable, example, "--resource", server.resource(), "--steps", "3",
                               "--start", "5000", "--stop", "20000"], capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn('step 3, 20000 Hz: *ESR? 16 (EXE execution error); errors: -222,"Data out of range"',
                      done.stderr)

        rm = pyvisa.ResourceManager("@py")
        self.addCleanup(rm.close)
        gen = open_session(rm, server)
        self.assertEqual(gen.query("OUTP?;FREQ?"), "0;10000", "the example switched off; the refused step not taken")
        gen.write("*RST;FUNC SQU;FREQ 7777;OUTP ON;:SOUR2:FUNC RAMP;FREQ 10;:OUTP2 ON")
        self.assertEqual(gen.query("FREQ?;:SOUR2:FREQ?;:OUTP?;OUTP2?"), "7813;10;1;1")
        state = self.query_module(watch)
        for channel, answer in ((0, 7813), (1, 10)):
            self.assertEqual(state[channel]["status"], "0")
            self.assertEqual(state[channel]["running"], "1")
            self.assertEqual(int(float(state[channel]["frequency"]) + 0.5), answer, state[channel])
        self.assertEqual(state[0]["count"], "32")
        self.assertEqual(bytes.fromhex(state[0]["buffer"]), bytes([0] * 50 + [255] * 50))
        ramp = bytes.fromhex(state[1]["buffer"])
        self.assertEqual((ramp[0], ramp[90], ramp[91], ramp[99]), (25, 254, 1, 21), "the rising sawtooth")

        gen.write("OUTP2 OFF")
        self.assertEqual(gen.query("OUTP2?;SYST:ERR?"), '0;0,"No error"')
        state = self.query_module(watch)
        self.assertEqual((state[0]["running"], state[1]["running"], state[1]["level"]), ("1", "0", "0"))
        gen.close()

        self.assertEqual(server.stop(), 0, server.stderr)
        # Closing the module leaves the running channel as it is.
        self.assertEqual(self.query_module(watch)[0]["running"], "1")
        watch.process.stdin.write(b"quit\n")
        watch.process.stdin.flush()
        self.assertEqual(watch.wait(), 0)

    def test_killed_module_answers_241_and_is_opened_again(self):
        watch = WineProgram(PROGRAMS.watch, [wine_path(PROGRAMS.virtual_module)], stdin=True)
        self.addCleanup(watch.kill)
        self.assertEqual(watch.next_line(), "ready", watch.stderr)
        server = RemoteServer(PROGRAMS.remote)
        self.addCleanup(server.kill)
        self.assertTrue(server.start_line.endswith("module open"), server.start_line)
        rm = pyvisa.ResourceManager("@py")
        self.addCleanup(rm.close)
        gen = open_session(rm, server)
        self.assertEqual(gen.query("FREQ 500;OUTP ON;:SYST:ERR?;*TST?"), '0,"No error";0')

        # The module program crashes: the link is gone, the handle let go, bit 8 set.
        watch.process.stdin.write(b"kill\n")
        watch.process.stdin.flush()
        self.assertEqual(watch.next_line(), "killed")
        self.assertEqual(gen.query("FREQ 600;:SYST:ERR?;*TST?;:STAT:QUES:COND?"), '-241,"Hardware missing";1;256')
        # Still gone: each command that needs it tries to open it again.
        self.assertEqual(gen.query("FREQ 650;:SYST:ERR?;*TST?"), '-241,"Hardware missing";1')

        # A new module program: the next command opens it and goes ahead.
        watch.process.stdin.write(b"start\n")
        watch.process.stdin.flush()
        self.assertEqual(watch.next_line(), "ready")
        self.assertEqual(gen.query("FREQ 700;:SYST:ERR?;*TST?;:STAT:QUES:COND?"), '0,"No error";0;0')
        state = self.query_module(watch)
        self.assertEqual(state[0]["running"], "1")
        self.assertAlmostEqual(float(state[0]["frequency"]), 700.0, delta=0.5)
        gen.close()
        self.assertEqual(server.stop(), 0, server.stderr)
        watch.process.stdin.write(b"quit\n")
        watch.process.stdin.flush()
        self.assertEqual(watch.wait(), 0)


if __name__ == "__main__":
    PROGRAMS, rest = parse_programs(sys.argv[1:])
    os.makedirs(PROGRAMS.work, exist_ok=True)
    with Display(), HeldPrefix():
        unittest.main(argv=[sys.argv[0], "-v", *rest])

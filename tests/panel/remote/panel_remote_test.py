#!/usr/bin/python3
"""Tavolin.exe /remote under Wine: PyVISA scripts the panel while panel_driver.exe works it.

Beside the recording Ortelix.dll: the caption and *IDN?, -241 and QUEStionable bit 8 while the
panel is not connected, remote settings on the panel's radios and digit fields, clicks in the
next query, the exact module calls of each, typed digits of the other channel kept, *RST, two
clients and clicks at once, a user table playing with no radio checked until a click plays a
waveform, sweeps stepped on the panel's timer and one ended by a click, a message box that
stays up while scripts run, bad command lines and a taken port, and the end: sockets and module
closed once. With our Ortelix.dll and VirtualModule.exe: a script sweeps channel 1 while the
user plays a sine on channel 0, read back from the module by module_watch.exe. With --vxi11
(inside `unshare -n`): the same panel reached as TCPIP::127.0.0.1::INSTR.

Run by ctest (windows preset) with Debian's /usr/bin/python3 and the programs' paths.
"""
import argparse
import os
import re
import shutil
import socket
import sys
import threading
import time
import unittest

import pyvisa

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
sys.path.insert(0, os.path.join(REPOSITORY, "tests", "remote", "server"))
sys.path.insert(0, os.path.join(REPOSITORY, "tests", "scripts"))
from remote_harness import Display, HeldPrefix, WineProgram, enter_own_network_namespace, stage, wine_path  # noqa: E402
from program_texts import ProgramTexts  # noqa: E402
from product_version import VERSION  # noqa: E402

PROGRAMS = None
TEXTS = None    # the panel's string table (ProgramTexts)
WAIT_SECONDS = 10
HANDLE = "81"   # the recorder's handle
BUFFER = {0: "16768800", 1: "16768700"}
LEVEL = {0: "16777116", 1: "16777117"}
IDC_CONNECT, IDCANCEL = 1000, 2
IDC_SET = {0: 1023, 1: 1024}
FIRST_FIELD = {0: 1001, 1: 1007}
FIRST_RADIO = {0: 1013, 1: 1018}
STOP, SQUARE, SAWTOOTH, TRIANGLE, SINE = range(5)
# Frequency -> (timer count - 1, clock select, achieved frequency), from the 25 MHz clock.
TIMER = {500: (499, 0, 500), 1000: (249, 0, 1000), 1234: (201, 0, 1238), 2000: (124, 0, 2000), 2500: (99, 0, 2500),
         7777: (31, 0, 7813)}


def parse_programs(argv):
    parser = argparse.ArgumentParser()
    for name in ("--driver", "--panel", "--remote", "--recorder", "--ortelix", "--virtual-module", "--watch", "--work"):
        parser.add_argument(name, required=True)
    parser.add_argument("--vxi11", action="store_true")
    return parser.parse_known_args(argv)


def start_calls(channel, frequency):
    count, select, _ = TIMER[frequency]
    mask = str(1 << channel)
    return ["ORTX_DASetCycle %s %d %d %d" % (HANDLE, channel, count, select),
            "ORTX_DAStop %s %s" % (HANDLE, mask),
            "ORTX_PortBWrite %s %s 100 1 0" % (HANDLE, BUFFER[channel]),
            "ORTX_DASetParm %s %d %s 100 1" % (HANDLE, channel, BUFFER[channel]),
            "ORTX_DAStart %s %s" % (HANDLE, mask)]


def stop_calls(channel, frequency=None):
    """A remote OUTP OFF (no timer), or the panel's 停止 with a frequency in its fields."""
    cycle = []
    if frequency is not None:
        count, select, _ = TIMER[frequency]
        cycle = ["ORTX_DASetCycle %s %d %d %d" % (HANDLE, channel, count, select)]
    return cycle + ["ORTX_DAStop %s %d" % (HANDLE, 1 << channel), "ORTX_PortWrite8 %s %s 0" % (HANDLE, LEVEL[channel])]


def achieved(frequency):
    """What the module's timer gives for a request of 382..10000 Hz (clock select 0): the count at
    or above the asked rate, unless only the count one slower shows the request exactly."""
    def shown(count):
        return int(25_000_000 // count * 0.01 + 0.5)
    count = 25_000_000 // (frequency * 100)
    return frequency if frequency in (shown(count), shown(count + 1)) else shown(count)


def digits(frequency):
    return "|".join("%05d" % frequency)


class Panel:
    """Tavolin.exe started and worked by panel_driver.exe, in a staged folder of its own."""

    def __init__(self, folder, args, failures="-"):
        self.folder = folder
        self.log = os.path.join(folder, "logs", "outside-test.log")
        driver = os.path.join(folder, os.path.basename(PROGRAMS.driver))
        panel = os.path.join(folder, os.path.basename(PROGRAMS.panel))
        self.program = WineProgram(driver, [wine_path(panel), failures, *args], stdin=True)
        self.caption = None
        first = self.answer(60)
        self.startup = (first, self.program.stdout, self.program.stderr)
        if first is not None and first.startswith("panel "):
            self.caption = first[len("panel "):]
        self.port = None
        match = TEXTS.pattern("IDS_REMOTE_CAPTION", "Tavolin", re.compile(r"127\.0\.0\.1:(\d+)(?: http://\S+)?")).fullmatch(
            self.caption or "")
        if match:
            self.port = int(match.group(1))

    def answer(self, seconds=WAIT_SECONDS):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            line = self.program.next_line(max(0.1, deadline - time.monotonic()))
            if line is None:
                return None
            if line.startswith("= "):
                return line[2:]
        return None

    def ask(self, command, seconds=WAIT_SECONDS):
        self.program.process.stdin.write((command + "\n").encode("utf-8"))
        self.program.process.stdin.flush()
        return self.answer(seconds)

    def wave(self, channel):
        return int(self.ask("wave %d" % channel))

    def fields(self, channel):
        return self.ask("fields %d" % channel)

    def shown(self, channel):
        return self.wave(channel), self.fields(channel)

    def wait_shown(self, channel, wave, fields):
        """The channel's radio and fields once they show this (remote changes show within 40 ms)."""
        deadline = time.monotonic() + WAIT_SECONDS
        seen = self.shown(channel)
        while seen != (wave, fields) and time.monotonic() < deadline:
            time.sleep(0.05)
            seen = self.shown(channel)
        return seen

    def set_fields(self, channel, five):
        for i, digit in enumerate(five):
            assert self.ask("set %d %s" % (FIRST_FIELD[channel] + i, digit)) == "ok"

    def click(self, control):
        assert self.ask("click %d" % control) == "ok", control

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log, encoding="ascii") as log:
            lines = [line.rstrip("\n") for line in log if not line.startswith("#")]
        assert not [line for line in lines if line.startswith("!")], lines
        return [line.split(" : ")[0] for line in lines]

    def close(self):
        """Asks the panel to end as 終了 does; its exit code, or None when it kept running."""
        answer = self.ask("close", 20)
        self.ask("quit")
        self.program.wait()
        return int(answer.split()[1]) if answer and answer.startswith("exit ") else None

    def kill(self):
        if self.program.process.poll() is None:
            try:
                self.ask("quit", 20)
            except OSError:
                pass
            self.program.wait()


class PanelTestCase(unittest.TestCase):
    resource_kind = "SOCKET"

    @classmethod
    def setUpClass(cls):
        cls.rm = pyvisa.ResourceManager("@py")

    @classmethod
    def tearDownClass(cls):
        cls.rm.close()

    def stage_panel(self, files):
        folder = stage(os.path.join(PROGRAMS.work, self.id().rsplit(".", 1)[-1]), [PROGRAMS.driver, PROGRAMS.panel, *files])
        return folder

    def start(self, args=("/remote:0", "/vxi11:off", "/http:off"), failures="-", files=None):
        folder = self.stage_panel([PROGRAMS.recorder] if files is None else files)
        panel = Panel(folder, list(args), failures)
        self.addCleanup(panel.kill)
        return panel

    def session(self, panel, timeout_ms=5000):
        if self.resource_kind == "INSTR":
            resource = "TCPIP::127.0.0.1::INSTR"
        else:
            resource = "TCPIP::127.0.0.1::%d::SOCKET" % panel.port
        session = self.rm.open_resource(resource, read_termination="\n", write_termination="\n")
        session.timeout = timeout_ms
        self.addCleanup(session.close)
        return session

    def connect(self, panel):
        panel.click(IDC_CONNECT)
        self.assertEqual(panel.ask("text %d" % IDC_CONNECT), TEXTS("IDS_DISCONNECT"))


class RecordedPanelTest(PanelTestCase):
    """Tavolin.exe /remote beside the recording Ortelix.dll."""

    def test_caption_identity_and_fields_at_start(self):
        panel = self.start()
        self.assertIsNotNone(panel.port, panel.startup)
        self.assertGreater(panel.port, 0)
        visa = self.session(panel)
        self.assertEqual(visa.query("*IDN?"), "Tavolin,Tavolin,0," + VERSION)
        # The fields hold the frequency a script's next start uses; nothing plays.
        for channel in (0, 1):
            self.assertEqual(panel.shown(channel), (STOP, digits(1000)))
        self.assertEqual(visa.query("FUNC?;FREQ?;OUTP?;SOUR2:FUNC?;FREQ?;:OUTP2?"), "SIN;1000;0;SIN;1000;0")
        self.assertEqual(panel.calls(), [])

    def test_not_connected_answers_241_and_never_connects(self):
        panel = self.start()
        visa = self.session(panel)
        for line in ("OUTP ON", "OUTP2 OFF", "*RST"):
            visa.write(line)
            self.assertEqual(visa.query("SYST:ERR?"), '-241,"Hardware missing"', line)
        self.assertEqual(visa.query("STAT:QUES:COND?"), "256")
        self.assertEqual(visa.query("*TST?"), "1")
        self.assertEqual(panel.calls(), [], "remote never opens the module")
        self.assertEqual(panel.ask("text %d" % IDC_CONNECT), TEXTS("IDS_CONNECT"))

        self.connect(panel)
        self.assertEqual(visa.query("STAT:QUES:COND?;*TST?"), "0;0")
        visa.write("OUTP ON")
        self.assertEqual(visa.query("SYST:ERR?;:OUTP?"), '0,"No error";1')
        panel.click(IDC_CONNECT)   # 切断
        visa.write("FREQ 2500")
        self.assertEqual(visa.query("SYST:ERR?;:STAT:QUES:COND?"), '-241,"Hardware missing";256')
        self.assertEqual(panel.calls(), ["ORTX_Open 0", "ORTX_Initialize 81", *start_calls(0, 1000), "ORTX_Close 81"])

    def test_remote_settings_show_as_a_person_would_set_them(self):
        panel = self.start()
        visa = self.session(panel)
        self.connect(panel)
        before = panel.calls()
        # (line, channel, radio shown, fields shown, module calls)
        rows = [
            ("FREQ 1234", 0, STOP, digits(1234), []),                      # off: stored, into the fields
            ("FUNC SQU", 0, STOP, digits(1234), []),                       # off: stored, radio stays 停止
            ("OUTP ON", 0, SQUARE, digits(1238), start_calls(0, 1234)),    # plays: achieved frequency
            ("FREQ 7777", 0, SQUARE, digits(7813), start_calls(0, 7777)),
            ("FUNC TRI", 0, TRIANGLE, digits(7813), start_calls(0, 7777)),
            ("SOUR2:FUNC RAMP;:OUTP2 ON", 1, SAWTOOTH, digits(1000), start_calls(1, 1000)),
            ("OUTP OFF", 0, STOP, digits(7777), stop_calls(0)),            # off again: the set value
            ("SOUR2:FREQ 500", 1, SAWTOOTH, digits(500), start_calls(1, 500)),
        ]
        for line, channel, wave, fields, calls in rows:
            visa.write(line)
            self.assertEqual(visa.query("SYST:ERR?"), '0,"No error"', line)
            self.assertEqual(panel.wait_shown(channel, wave, fields), (wave, fields), line)
            now = panel.calls()
            self.assertEqual(now[len(before):], calls, line)
            before = now
        self.assertEqual(panel.shown(0), (STOP, digits(7777)))
        self.assertEqual(visa.query("FREQ?;:STAT:OPER:COND?"), "7813;%d" % (1 << 9))

    def test_clicks_show_in_the_next_query(self):
        panel = self.start()
        visa = self.session(panel)
        self.connect(panel)
        panel.set_fields(0, "02500")
        panel.click(FIRST_RADIO[0] + SINE)
        self.assertEqual(visa.query("FUNC?;FREQ?;OUTP?;:STAT:OPER:COND?"), "SIN;2500;1;256")
        panel.set_fields(1, "07777")
        panel.click(FIRST_RADIO[1] + SQUARE)
        self.assertEqual(panel.fields(1), digits(7813))
        self.assertEqual(visa.query("SOUR2:FUNC?;FREQ?;:OUTP2?;:STAT:OPER:COND?"), "SQU;7813;1;768")
        panel.set_fields(0, "00500")
        panel.click(IDC_SET[0])
        self.assertEqual(visa.query("FREQ?"), "500")
        panel.click(FIRST_RADIO[0] + STOP)
        self.assertEqual(visa.query("FUNC?;FREQ?;OUTP?;:STAT:OPER:COND?"), "SIN;500;0;512")
        self.assertEqual(panel.calls()[2:], [*start_calls(0, 2500), *start_calls(1, 7777), *start_calls(0, 500),
                                             *stop_calls(0, 500)])
        # A start and a stop between two queries still leave their event.
        self.assertEqual(visa.query("*CLS;*OPC?"), "1")
        panel.click(FIRST_RADIO[0] + SQUARE)
        panel.click(FIRST_RADIO[0] + STOP)
        panel.click(IDC_CONNECT)   # 切断, then 接続 again
        self.connect(panel)
        self.assertEqual(visa.query("STAT:OPER:EVEN?;:STAT:QUES:EVEN?;COND?"), "256;256;0")

    def test_remote_change_keeps_what_is_typed_in_the_other_channel(self):
        panel = self.start()
        visa = self.session(panel)
        self.connect(panel)
        typed = ["4", "", "x", "12", "7"]
        for i, text in enumerate(typed):
            self.assertEqual(panel.ask("set %d %s" % (FIRST_FIELD[1] + i, text)), "ok")
        visa.write("FREQ 2500;OUTP ON")
        self.assertEqual(panel.wait_shown(0, SINE, digits(2500)), (SINE, digits(2500)))
        self.assertEqual(panel.fields(1), "|".join(typed))
        self.assertEqual(panel.wave(1), STOP)

    def test_reset_leaves_both_radios_stopped_and_digits_01000(self):
        panel = self.start()
        visa = self.session(panel)
        self.connect(panel)
        panel.set_fields(1, "07777")
        panel.click(FIRST_RADIO[1] + TRIANGLE)
        visa.write("FREQ 2500;OUTP ON")
        self.assertEqual(visa.query("*OPC?"), "1")
        before = panel.calls()
        visa.write("*RST")
        for channel in (0, 1):
            self.assertEqual(panel.wait_shown(channel, STOP, digits(1000)), (STOP, digits(1000)))
        self.assertEqual(panel.calls()[len(before):], stop_calls(0) + stop_calls(1))
        self.assertEqual(visa.query("FUNC?;FREQ?;OUTP?;:OUTP2?;:STAT:OPER:COND?"), "SIN;1000;0;0;0")

    def test_message_box_keeps_serving_scripts(self):
        # The module refuses DASetParm: the panel's click shows its failure box; meanwhile a
        # script's queries and settings are answered and shown.
        panel = self.start(failures="ORTX_DASetParm=7")
        visa = self.session(panel)
        self.connect(panel)
        panel.set_fields(0, "01000")
        self.assertEqual(panel.ask("post %d" % (FIRST_RADIO[0] + SINE)), "ok")
        box = panel.ask("dialog 5000")
        self.assertIn(TEXTS("IDS_DEVICE_FAILED"), box)
        self.assertEqual(visa.query("*IDN?"), "Tavolin,Tavolin,0," + VERSION)
        self.assertEqual(visa.query("OUTP?"), "0", "a refused start is not taken")
        visa.write("SOUR2:FREQ 2500")
        self.assertEqual(visa.query("SOUR2:FREQ?"), "2500")
        self.assertEqual(panel.ask("closedialog"), "ok")
        self.assertEqual(panel.wait_shown(1, STOP, digits(2500)), (STOP, digits(2500)))

    def test_two_clients_and_clicks_keep_one_state(self):
        panel = self.start()
        first, second = self.session(panel), self.session(panel)
        self.connect(panel)
        first.write("OUTP ON")
        errors = []

        # A click re-applies what the fields show, which may be an achieved frequency; that one
        # stays (7777 gives 7813, and a click on 7813 keeps it).
        possible = set(TIMER) | {achieved(value) for value in TIMER}

        def sweep(session, channel, values):
            try:
                for value in values:
                    session.write("SOUR%d:FREQ %d" % (channel + 1, value))
                    answer = session.query("SOUR%d:FREQ?" % (channel + 1))
                    if int(answer) not in possible:
                        errors.append((channel, value, answer))
            except Exception as error:   # a failed client fails the test below
                errors.append(error)

        frequencies = [500, 1000, 1234, 2500, 7777] * 8
        workers = [threading.Thread(target=sweep, args=(first, 0, frequencies)),
                   threading.Thread(target=sweep, args=(second, 1, frequencies[::-1]))]
        for worker in workers:
            worker.start()
        for kind in [SQUARE, STOP, TRIANGLE, SINE] * 3:   # the user on channel 1 meanwhile
            panel.click(FIRST_RADIO[1] + kind)
        for worker in workers:
            worker.join(60)
        self.assertFalse([worker for worker in workers if worker.is_alive()])
        self.assertEqual(errors, [])

        # Panel, queries and the module's last calls agree for both channels, once the panel has
        # redrawn the last remote changes (within 40 ms).
        names = {SQUARE: "SQU", SAWTOOTH: "RAMP", TRIANGLE: "TRI", SINE: "SIN"}
        time.sleep(0.3)
        calls = panel.calls()
        for channel in (0, 1):
            sour = ":SOUR%d:" % (channel + 1)
            function, frequency, output = visa_state = first.query(
                "%sFUNC?;%sFREQ?;:OUTP%d?" % (sour, sour, channel + 1)).split(";")
            shown_frequency = int(frequency)
            wave = [k for k, n in names.items() if n == function][0] if output == "1" else STOP
            fields = panel.shown(channel)
            if output == "0":   # off: the fields hold the set value, whose achieved FREQ? answers
                self.assertEqual(fields[0], STOP, visa_state)
                shown_frequency = achieved(int(fields[1].replace("|", "")))
            else:
                self.assertEqual(fields, (wave, digits(shown_frequency)), visa_state)
            self.assertEqual(shown_frequency, int(frequency), visa_state)
            mine = [call for call in calls if call.split()[0] in ("ORTX_DAStart", "ORTX_DAStop", "ORTX_DASetCycle")
                    and (call.split()[2] == str(channel) if call.startswith("ORTX_DASetCycle") else call.split()[2] == str(1 << channel))]
            last_start_or_stop = [call for call in mine if not call.startswith("ORTX_DASetCycle")][-1]
            self.assertEqual(last_start_or_stop.startswith("ORTX_DAStart"), output == "1", (channel, mine[-6:]))
            if output == "1":
                last_cycle = [call for call in mine if call.startswith("ORTX_DASetCycle")][-1]
                count = int(last_cycle.split()[3]) + 1
                self.assertEqual(int(25_000_000 // count * 0.01 + 0.5), int(frequency), (channel, last_cycle))

    def test_a_user_table_checks_no_radio_and_a_click_plays_the_waveform(self):
        panel = self.start()
        visa = self.session(panel)
        self.connect(panel)
        visa.write("DATA:ARB:DAC T," + ",".join(str(i * 2) for i in range(100)) + ";:FUNC:ARB T;:FUNC ARB;:OUTP ON")
        self.assertEqual(visa.query("SYST:ERR?;:FUNC?"), '0,"No error";ARB')
        self.assertEqual(panel.wait_shown(0, -1, digits(1000)), (-1, digits(1000)), "no waveform radio checked")
        before = len(panel.calls())
        panel.click(FIRST_RADIO[0] + SQUARE)
        self.assertEqual(panel.shown(0), (SQUARE, digits(1000)))
        self.assertEqual(visa.query("FUNC?;OUTP?"), "SQU;1")
        self.assertEqual(panel.calls()[before:], start_calls(0, 1000))

    def test_sweeps_step_on_the_panels_timer_and_a_click_ends_one(self):
        panel = self.start()
        visa = self.session(panel)
        self.connect(panel)
        visa.write("FREQ:STAR 100;STOP 1000;:SWE:TIME 0.5;STAT ON;:OUTP ON;"
                   ":SOUR2:FREQ:STAR 200;STOP 400;:SOUR2:SWE:TIME 0.5;STAT ON;:OUTP2 ON")
        self.assertEqual(visa.query("SYST:ERR?;:STAT:OPER:COND?"), '0,"No error";%d' % (8 + 256 + 512))
        before = len(panel.calls())
        time.sleep(1.0)

        def steps(calls, channel):
            return [call for call in calls if call.startswith("ORTX_DASetCycle %s %d " % (HANDLE, channel))]

        calls = panel.calls()[before:]
        # A step is one timer setting for its channel alone: the tables play on.
        self.assertEqual({call.split()[0] for call in calls}, {"ORTX_DASetCycle"}, calls[:10])
        for channel in (0, 1):
            self.assertGreater(len(steps(calls, channel)), 20, "channel %d stepped on the panel's timer" % channel)

        # The user plays a sine on channel 0: its sweep ends, channel 1's goes on.
        panel.click(FIRST_RADIO[0] + SINE)
        self.assertEqual(visa.query("SWE:STAT?;:SOUR2:SWE:STAT?;:FUNC?;OUTP?"), "0;1;SIN;1")
        clicked = len(panel.calls())
        time.sleep(0.5)
        calls = panel.calls()[clicked:]
        self.assertEqual(steps(calls, 0), [], "no step after the click")
        self.assertGreater(len(steps(calls, 1)), 10)
        self.assertEqual(int(visa.query("STAT:OPER:COND?")) & 8, 8, "channel 1 still sweeps")
        visa.write("*RST")
        self.assertEqual(visa.query("STAT:OPER:COND?"), "0")

    def test_closing_the_panel_closes_sockets_and_module_once(self):
        panel = self.start()
        visa = self.session(panel)
        raw = socket.create_connection(("127.0.0.1", panel.port), timeout=WAIT_SECONDS)
        self.addCleanup(raw.close)
        self.connect(panel)
        visa.write("OUTP ON")
        self.assertEqual(visa.query("OUTP?"), "1")
        raw.sendall(b"*IDN?\n")
        self.assertEqual(raw.recv(100), ("Tavolin,Tavolin,0," + VERSION + "\n").encode())
        # A client keeps asking while the panel closes: it gets its answers or a closed socket.
        stop = threading.Event()
        outcome = []

        def keep_asking():
            try:
                while not stop.is_set():
                    visa.query("FREQ?")
            except Exception as error:
                outcome.append(type(error).__name__)

        asker = threading.Thread(target=keep_asking)
        asker.start()
        time.sleep(0.3)
        began = time.monotonic()
        self.assertEqual(panel.close(), 0)
        # Bound, not speed: the serving thread waiting on the panel is released, not waited out.
        self.assertLess(time.monotonic() - began, 4.0)
        stop.set()
        asker.join(WAIT_SECONDS)
        self.assertFalse(asker.is_alive())
        calls = panel.calls()
        self.assertEqual(calls.count("ORTX_Close 81"), 1)
        self.assertEqual(calls[-1], "ORTX_Close 81")
        self.assertEqual(raw.recv(100), b"", "the open socket is closed")
        with self.assertRaises(OSError):
            socket.create_connection(("127.0.0.1", panel.port), timeout=WAIT_SECONDS).close()

    def test_command_lines_the_panel_refuses_or_cannot_serve(self):
        for args in (["/remote:x"], ["--remote=70000"], ["/listen:1.2.3"], ["/vxi11:maybe", "/remote"]):
            panel = self.start(args=args)
            self.assertEqual(panel.caption, "Tavolin", args)   # the box, not the panel
            self.assertIn(TEXTS.lead("IDS_BAD_ARGUMENT"), panel.ask("statics"), args)
            self.assertIn(args[0], panel.ask("statics"), args)
            self.assertEqual(panel.close(), 0, args)
        # The port is taken: the panel says so and runs without serving.
        holder = socket.socket()
        self.addCleanup(holder.close)
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        taken = holder.getsockname()[1]
        panel = self.start(args=["/remote:%d" % taken, "/vxi11:off", "/http:off"])
        self.assertIn(TEXTS.lead("IDS_REMOTE_FAILED"), panel.ask("statics"))
        self.assertIn("port %d on 127.0.0.1 is in use" % taken, panel.ask("statics"))
        self.assertEqual(panel.ask("close", 20), "running", "once told, the panel runs on without serving")

    def test_without_the_option_nothing_changes(self):
        panel = self.start(args=["/unknown", "other"])
        self.assertEqual(panel.caption, "Tavolin")
        for channel in (0, 1):
            self.assertEqual(panel.shown(channel), (STOP, "||||"))
        self.connect(panel)
        panel.set_fields(0, "01000")
        panel.click(FIRST_RADIO[0] + SINE)
        self.assertEqual(panel.close(), 0)
        self.assertEqual(panel.calls(), ["ORTX_Open 0", "ORTX_Initialize 81", *start_calls(0, 1000), "ORTX_Close 81"])


class VirtualModulePanelTest(PanelTestCase):
    """Our Ortelix.dll and VirtualModule.exe: the user plays channel 0, a script sweeps channel 1."""

    def test_script_sweeps_channel_1_while_the_user_plays_a_sine(self):
        folder = self.stage_panel([PROGRAMS.ortelix, PROGRAMS.virtual_module, PROGRAMS.watch])
        watch = WineProgram(os.path.join(folder, os.path.basename(PROGRAMS.watch)),
                            [wine_path(os.path.join(folder, os.path.basename(PROGRAMS.virtual_module)))], stdin=True)
        self.addCleanup(watch.kill)
        self.assertEqual(watch.next_line(), "ready")
        panel = Panel(folder, ["/remote:0", "/vxi11:off", "/http:off"])
        self.addCleanup(panel.kill)
        self.assertIsNotNone(panel.port, panel.caption)
        self.connect(panel)
        panel.set_fields(0, "01000")
        panel.click(FIRST_RADIO[0] + SINE)
        visa = self.session(panel)
        visa.write("SOUR2:FUNC SQU;:OUTP2 ON")

        def module():
            watch.process.stdin.write(b"query\n")
            watch.process.stdin.flush()
            lines = [watch.next_line(WAIT_SECONDS) for _ in range(2)]
            state = {}
            for line in lines:
                words = line.split()
                state[int(words[1])] = dict(zip(words[2::2], words[3::2]))
            return state

        for frequency in (500, 1234, 2500, 7777):
            visa.write("SOUR2:FREQ %d" % frequency)
            answer = int(visa.query("SOUR2:FREQ?"))
            state = module()
            self.assertEqual(state[1]["running"], "1", frequency)
            self.assertAlmostEqual(float(state[1]["frequency"]), answer, delta=0.5)
            self.assertEqual(state[1]["buffer"], "00" * 50 + "ff" * 50)
            self.assertEqual(state[0]["running"], "1", "channel 0 plays on")
            self.assertAlmostEqual(float(state[0]["frequency"]), 1000.0, delta=0.01)
            self.assertEqual(panel.wait_shown(1, SQUARE, digits(answer)), (SQUARE, digits(answer)))
        self.assertEqual(panel.shown(0), (SINE, digits(1000)))
        self.assertEqual(visa.query("FUNC?;FREQ?;OUTP?;:STAT:OPER:COND?"), "SIN;1000;1;768")
        shot = panel.ask("screenshot panel-remote.png", 30)
        self.assertTrue(shot.endswith("panel-remote.png"), shot)

        # The module program crashes and comes back: the panel's handle is of no use any more,
        # the script is told as for a module never opened, until the user's 切断 and 接続.
        watch.process.stdin.write(b"kill\n")
        watch.process.stdin.flush()
        self.assertEqual(watch.next_line(WAIT_SECONDS), "killed")
        self.assertEqual(visa.query("SOUR2:FREQ 600;:SYST:ERR?;*TST?;:STAT:QUES:COND?"),
                         '-241,"Hardware missing";1;256')
        watch.process.stdin.write(b"start\n")
        watch.process.stdin.flush()
        self.assertEqual(watch.next_line(WAIT_SECONDS), "ready")
        self.assertEqual(visa.query("SOUR2:FREQ 650;:SYST:ERR?;*TST?"), '-241,"Hardware missing";1')
        panel.click(IDC_CONNECT)   # 切断
        self.connect(panel)
        self.assertEqual(visa.query("SOUR2:FREQ 700;:SYST:ERR?;*TST?;:STAT:QUES:COND?"), '0,"No error";0;0')
        self.assertEqual(module()[1]["running"], "1")
        self.assertEqual(panel.close(), 0)
        watch.process.stdin.write(b"quit\n")
        watch.process.stdin.flush()
        self.assertEqual(watch.wait(), 0)


class Vxi11PanelTest(PanelTestCase):
    """The panel reached as TCPIP::127.0.0.1::INSTR, in a network namespace of this run's own."""
    resource_kind = "INSTR"

    def test_vxi11_settings_show_on_the_panel_and_status_byte(self):
        panel = self.start(args=["/remote:0", "/http:off"])
        self.assertIsNotNone(panel.port, panel.caption)
        instr = self.session(panel)
        self.assertEqual(instr.query("*IDN?"), "Tavolin,Tavolin,0," + VERSION)
        instr.write("OUTP ON")
        self.assertEqual(instr.query("SYST:ERR?"), '-241,"Hardware missing"')
        self.assertEqual(instr.query("STAT:QUES:COND?"), "256")
        instr.write("STAT:QUES:ENAB 256")
        self.assertEqual(instr.read_stb(), 0)
        # The user connects and disconnects: the module's loss is a QUEStionable event, which the
        # status byte summarises.
        self.connect(panel)
        self.assertEqual(instr.read_stb(), 0)
        panel.click(IDC_CONNECT)
        self.assertEqual(instr.read_stb(), 0x08)
        self.connect(panel)
        instr.write("*CLS;STAT:PRES;:FREQ 2500;:OUTP ON")
        self.assertEqual(panel.wait_shown(0, SINE, digits(2500)), (SINE, digits(2500)))
        self.assertEqual(instr.read_stb(), 0, "module open, no error, nothing enabled")
        self.assertEqual(panel.calls(), ["ORTX_Open 0", "ORTX_Initialize 81", "ORTX_Close 81", "ORTX_Open 0",
                                         "ORTX_Initialize 81", *start_calls(0, 2500)])
        panel.click(FIRST_RADIO[0] + STOP)
        self.assertEqual(instr.query("OUTP?"), "0")
        self.assertEqual(panel.close(), 0)


class WebPanelTest(PanelTestCase):
    """The panel's web page in Chromium, in the network namespace of this run's own (port 8080)."""

    def test_the_page_plays_the_panels_channels(self):
        from web_browser import Browser, curl
        panel = self.start(args=["/remote:0", "/vxi11:off"])
        self.assertIsNotNone(panel.port, panel.startup)
        page = "http://127.0.0.1:8080/"
        self.assertEqual(panel.caption, TEXTS("IDS_REMOTE_CAPTION", "Tavolin", "127.0.0.1:%d %s" % (panel.port, page)))
        visa = self.session(panel)
        self.connect(panel)
        with Browser(os.path.join(PROGRAMS.work, "web"), language="ja") as browser:
            browser.open(page)
            text = browser.text()
            self.assertIn("TCPIP::127.0.0.1::%d::SOCKET" % panel.port, text)
            self.assertNotIn("::INSTR", text, "VXI-11 is off")
            self.assertIn("Tavolin", text)

            # The page's clicks make the panel's calls, and its radios and fields follow.
            steps = [
                (lambda: browser.choose("チャンネル0", "正弦波"), SINE, digits(1000), start_calls(0, 1000)),
                (lambda: browser.set_frequency("チャンネル0", "2000", "設定"), SINE, digits(2000), start_calls(0, 2000)),
                (lambda: browser.choose("チャンネル0", "停止"), STOP, digits(2000), stop_calls(0)),
            ]
            for act, wave, fields, calls in steps:
                before = panel.calls()
                act()
                self.assertEqual(panel.wait_shown(0, wave, fields), (wave, fields))
                self.assertEqual(panel.calls()[len(before):], calls)

            # A click on the panel shows on the page.
            panel.click(FIRST_RADIO[1] + SQUARE)
            browser.wait_checked("チャンネル1", "方形波", 2.0)
            self.assertEqual(browser.command("*IDN?", "送信"), visa.query("*IDN?"))
        self.assertEqual(panel.close(), 0)

        # The web page's port taken: the panel says so once and serves scripts.
        holder = socket.socket()
        self.addCleanup(holder.close)
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        taken = holder.getsockname()[1]
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            free = probe.getsockname()[1]
        panel = self.start(args=["/remote:%d" % free, "/vxi11:off", "/http:%d" % taken])
        self.assertIn(TEXTS.lead("IDS_WEB_FAILED"), panel.ask("statics"))
        self.assertIn("port %d on 127.0.0.1 is in use" % taken, panel.ask("statics"))
        panel.port = free   # the box is up; scripts are served meanwhile
        self.assertEqual(self.session(panel).query("*IDN?"), "Tavolin,Tavolin,0," + VERSION)
        self.assertEqual(curl("http://127.0.0.1:8080/").status, 0, "nothing else serves a page")


def load(programs):
    """Sets the programs the tests run and the panel's string table they expect texts from."""
    global PROGRAMS, TEXTS
    PROGRAMS = programs
    TEXTS = ProgramTexts(programs.panel, os.path.join(REPOSITORY, "panel", "resources", "resource.h"))


if __name__ == "__main__":
    programs, rest = parse_programs(sys.argv[1:])
    programs.work = os.path.abspath(programs.work)
    os.makedirs(programs.work, exist_ok=True)
    load(programs)
    if PROGRAMS.vxi11:
        enter_own_network_namespace()
        selected = ["Vxi11PanelTest", "WebPanelTest"]
    else:
        selected = ["RecordedPanelTest", "VirtualModulePanelTest"]
    with Display(), HeldPrefix():
        unittest.main(argv=[sys.argv[0], "-v", *(rest or selected)])

#!/usr/bin/python3
"""TavolinRemote.exe as a two-channel arbitrary generator, driven by PyVISA over the raw socket.

Beside the recording Ortelix.dll: uploads as ASCII and as blocks (write_binary_values, both byte
orders, and bytes), the exact 100 bytes PortBWrite receives, every refusal, phase and coupling
call sequences, sweeps whose DASetCycle steps are checked against the formula by the time each
call was made, a sweep that outlives its client, *RST, and messages up to 1 MiB.

Against VirtualModule.exe recording with --audio off, read from the file: the examples
quadrature.py (two sines 90 degrees apart for as long as they play) and arbitrary.py (the table it
uploads, as heard), and a log sweep whose frequency follows the formula and whose phase runs on
across the steps.

Run by ctest (windows preset) with Debian's /usr/bin/python3 and the programs' paths.
"""
import math
import os
import struct
import subprocess
import sys
import time
import unittest

import numpy as np
import pyvisa

HERE = os.path.dirname(os.path.abspath(__file__))
REPOSITORY = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(REPOSITORY, "tests", "module", "audio"))
from recording_analysis import (SweepBounds, lead_degrees, phase_jumps_in_rising_frequency,  # noqa: E402
                                timer, windowed_frequency)
from remote_harness import (Display, HeldPrefix, RemoteServer, WineProgram, open_session,  # noqa: E402
                            parse_programs, stage, wine_path)
from sound_harness import frequency, read_wav  # noqa: E402

PROGRAMS = None
HANDLE = "81"
BUFFER = {0: "16768800", 1: "16768700"}
MIB = 1024 * 1024


def expected_bytes(points, codes=False):
    """The 100 bytes a table becomes, from the README's rule."""
    n = len(points)
    out = []
    for i in range(100):
        j, r = divmod(i * n, 100)
        v = points[j] if r == 0 else (points[j] * (100 - r) + points[(j + 1) % n] * r) / 100
        out.append(math.floor(v + 0.5) if codes else math.floor((v + 1) * 127.5 + 0.5))
    return bytes(out)


def sine_bytes():
    return bytes(int(math.sin(i * 0.06283185307) * 127 + 128) for i in range(100))


class ArbitraryServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = stage(os.path.join(PROGRAMS.work, "arbitrary"), [PROGRAMS.remote, PROGRAMS.recorder])
        cls.exe = os.path.join(cls.folder, os.path.basename(PROGRAMS.remote))
        cls.log = os.path.join(cls.folder, "calls.log")
        cls.server = RemoteServer(cls.exe, ["--port", "0"], env={"TAVOLIN_ORTX_LOG": wine_path(cls.log),
                                                                 "TAVOLIN_ORTX_TIMES": "1"})
        cls.rm = pyvisa.ResourceManager("@py")

    @classmethod
    def tearDownClass(cls):
        cls.rm.close()
        code = cls.server.stop()
        assert code == 0, (code, cls.server.stdout, cls.server.stderr)

    def setUp(self):
        self.assertIsNotNone(self.server.port, (self.server.stdout, self.server.stderr))
        self.gen = open_session(self.rm, self.server)
        self.addCleanup(self.gen.close)
        self.gen.write("*RST;*CLS;:DATA:DEL:ALL")
        self.assertEqual(self.gen.query("SYST:ERR?"), '0,"No error"')

    def entries(self):
        """(microseconds, call line with its bytes) for every logged call."""
        with open(self.log, encoding="ascii") as log:
            lines = [line.rstrip("\n") for line in log]
        self.assertFalse([line for line in lines if line.startswith("!")], "recorder problems")
        out = []
        for before, line in zip(lines, lines[1:]):
            if before.startswith("# at ") and not line.startswith("#"):
                out.append((int(before[5:]), line))
        return out

    def calls_after(self, count):
        return [line.split(" : ")[0] for _, line in self.entries()[count:]]

    def sync(self):
        self.assertEqual(self.gen.query("*OPC?"), "1")
        return len(self.entries())

    def played_bytes(self, count):
        """The bytes of the one PortBWrite after `count` calls."""
        writes = [line for _, line in self.entries()[count:] if line.startswith("ORTX_PortBWrite")]
        self.assertEqual(len(writes), 1, writes)
        return bytes.fromhex(writes[0].split(" : ")[1].replace(" ", ""))

    def errors(self):
        return self.gen.query("SYST:ERR:ALL?")

    def test_uploads_as_ascii_and_blocks_reach_the_module_as_the_rule_says(self):
        gen = self.gen
        gen.write("DATA:ARB T,0,0;:FUNC:ARB T;:FUNC ARB;:OUTP ON")
        quarter = [math.sin(2 * math.pi * i / 37) * 0.9 for i in range(37)]
        as_float32 = [struct.unpack("f", struct.pack("f", v))[0] for v in quarter]
        cases = [
            ("ascii", lambda: gen.write("DATA:ARB T," + ",".join("%.9g" % v for v in quarter)), expected_bytes(quarter)),
            ("big-endian block", lambda: gen.write_binary_values("DATA:ARB T,", quarter, datatype="f",
                                                                   is_big_endian=True), expected_bytes(as_float32)),
            ("little-endian block", lambda: (gen.write("FORM:BORD SWAP"), gen.write_binary_values(
                "DATA:ARB T,", quarter, datatype="f", is_big_endian=False)), expected_bytes(as_float32)),
            ("byte block", lambda: gen.write_binary_values("DATA:ARB:DAC T,", list(range(0, 250, 10)), datatype="B"),
             expected_bytes(list(range(0, 250, 10)), codes=True)),
            ("100 codes as given", lambda: gen.write("DATA:ARB:DAC T," + ",".join(str((i * 37) % 256) for i in range(100))),
             bytes((i * 37) % 256 for i in range(100))),
        ]
        for name, upload, expected in cases:
            before = self.sync()
            upload()
            self.sync()
            self.assertEqual(self.calls_after(before), [
                "ORTX_DASetCycle 81 0 249 0", "ORTX_DAStop 81 1", "ORTX_PortBWrite 81 %s 100 1 0" % BUFFER[0],
                "ORTX_DASetParm 81 0 %s 100 1" % BUFFER[0], "ORTX_DAStart 81 1"], name)
            self.assertEqual(self.played_bytes(before), expected, name)
        self.assertEqual(gen.query("DATA:CAT?;:FUNC?;FUNC:ARB?"), '"SIN","SQU","RAMP","TRI","T";ARB;"T"')
        # A 16,384-point upload, the most a table takes.
        many = [math.sin(2 * math.pi * i / 16384) for i in range(16384)]
        before = self.sync()
        gen.write("DATA:ARB T," + ",".join("%.6f" % v for v in many))
        self.sync()
        self.assertEqual(self.played_bytes(before), expected_bytes([float("%.6f" % v) for v in many]))
        self.assertEqual(self.errors(), '0,"No error"')

    def test_every_refusal_stores_nothing(self):
        gen = self.gen
        cases = [
            ("DATA:ARB BAD,0,1.5", -222), ("DATA:ARB:DAC BAD,0,300", -222), ("DATA:ARB BAD,0", -109),
            ("DATA:ARB BAD," + ",".join(["0"] * 16385), -223), ("DATA:ARB 9X,0,1", -224),
            ("DATA:ARB SIN,0,1", -224), ("DATA:ARB ABCDEFGHIJKLM,0,1", -224),
        ]
        for line, code in cases:
            gen.write(line)
            self.assertTrue(self.errors().startswith("%d," % code), line[:30])
        gen.write_binary_values("DATA:ARB BAD,", [1, 2, 3], datatype="B")   # 3 bytes: no whole float32
        self.assertTrue(self.errors().startswith("-161,"))
        for i in range(16):
            gen.write("DATA:ARB T%d,0,1" % i)
        gen.write("DATA:ARB T16,0,1")
        self.assertTrue(self.errors().startswith("-225,"))
        gen.write("SOUR2:FUNC:ARB T3;:SOUR2:FUNC ARB;:DATA:DEL T3")
        self.assertTrue(self.errors().startswith("-221,"))
        self.assertEqual(gen.query("DATA:CAT?").count(","), 4 + 16 - 1)
        gen.write("*RST")
        self.assertEqual(gen.query("DATA:CAT?").count(","), 4 + 16 - 1, "*RST keeps the tables")

    def test_phase_sync_and_coupling_call_sequences(self):
        gen = self.gen
        gen.write("FREQ:COUP ON;:FREQ 1000;:SOUR2:FUNC SQU;PHAS 90;:OUTP ON;:OUTP2 ON")
        self.assertEqual(gen.query("SOUR2:PHAS?;:FREQ:COUP?"), "90;1")
        before = self.sync()
        gen.write("PHAS:SYNC")
        self.sync()
        self.assertEqual(self.calls_after(before), [
            "ORTX_DAStop 81 3",
            "ORTX_DASetCycle 81 0 249 0", "ORTX_PortBWrite 81 %s 100 1 0" % BUFFER[0], "ORTX_DASetParm 81 0 %s 100 1" % BUFFER[0],
            "ORTX_DASetCycle 81 1 249 0", "ORTX_PortBWrite 81 %s 100 1 0" % BUFFER[1], "ORTX_DASetParm 81 1 %s 100 1" % BUFFER[1],
            "ORTX_DAStart 81 3"])
        square = bytes([0] * 50 + [255] * 50)
        writes = [bytes.fromhex(line.split(" : ")[1].replace(" ", "")) for _, line in self.entries()[before:]
                  if line.startswith("ORTX_PortBWrite")]
        self.assertEqual(writes, [sine_bytes(), square[25:] + square[:25]])
        before = self.sync()
        gen.write("SOUR2:FREQ 250")
        self.sync()
        self.assertEqual(self.calls_after(before), ["ORTX_DAStop 81 3", "ORTX_DASetCycle 81 0 999 0",
                                                    "ORTX_DASetCycle 81 1 999 0", "ORTX_DAStart 81 3"])
        self.assertEqual(gen.query("FREQ?;:SOUR2:FREQ?"), "250;250")
        gen.write("*RST")
        self.assertEqual(gen.query("FREQ:COUP?;:SOUR2:PHAS?;:SWE:STAT?"), "0;0;0")

    def check_sweep(self, spacing, seconds, watch, formula):
        """Runs a sweep of channel 1 for `watch` seconds; each step checked against the formula."""
        gen = self.gen
        gen.write("*RST")
        gen.write("FREQ:STAR 100;STOP 10000;:SWE:TIME %g;SPAC %s;STAT ON" % (seconds, spacing))
        before = self.sync()
        gen.write("OUTP ON")
        time.sleep(watch)
        self.assertEqual(int(gen.query("STAT:OPER:COND?")) & 8, 8, "SWEeping")
        gen.write("SWE:STAT OFF")
        self.sync()
        calls = [(at, line) for at, line in self.entries()[before:]]
        names = [line.split(" ")[0] for _, line in calls]
        self.assertEqual(names[:5], ["ORTX_DASetCycle", "ORTX_DAStop", "ORTX_PortBWrite", "ORTX_DASetParm", "ORTX_DAStart"])
        steps = [(at, tuple(int(word) for word in line.split(" ")[3:5])) for at, line in calls[5:]]
        self.assertTrue(all(name == "ORTX_DASetCycle" for name in names[5:]), set(names[5:]))
        self.assertEqual(steps[-1][1], timer(1000), "SWE:STAT OFF returns to FREQ, 1000 Hz")
        steps = steps[:-1]
        self.assertEqual(steps[0][1], timer(100), "the sweep starts at f0")
        start = steps[0][0]
        value = lambda t: timer(formula((t % seconds) / seconds))  # noqa: E731
        late = []
        for (at, held), (following, _) in zip(steps, steps[1:] + [(steps[-1][0], None)]):
            # Each value is the formula's for a moment at most 10 ms before the call (the stepping
            # thread reads the clock, then calls; a busy machine can come between): within a pass
            # the count falls as the frequency rises, so it lies between the counts of those ends.
            # Times count from the first call's stamp, made a little after the server read its
            # clock to start the sweep; steps come right as the value changes: 2 ms allowed.
            t = (at - start) / 1e6
            pass_end = (math.floor(t / seconds) + 1) * seconds
            if 0.010 <= t % seconds <= seconds - 0.002:
                self.assertTrue(value(t + 0.002)[0] <= held[0] <= value(t - 0.010)[0],
                                "%s %gs: step %s at %.4f s, formula %s" % (spacing, seconds, held, t, value(t)))
            # Until the next call, the held value is the formula's for a moment no more than 20 ms
            # old: the last moment whose count is not below it.
            last = t
            following_t = (following - start) / 1e6
            while last + 0.0001 < min(following_t, pass_end) and value(last + 0.0001)[0] >= held[0]:
                last += 0.0001
            if following_t - last > 0.021:
                late.append(round(t, 4))
        # Steps come as the value changes, at least 10 ms apart; a machine busy with other work
        # can hold them up for longer now and then (gaps of 100 ms and more seen at a load of 20
        # on 2 cores), so a few late steps are allowed, not a sweep counted in steps.
        self.assertLessEqual(len(late), len(steps) // 20,
                             "%s %gs: the timer was stale more than 20 ms after %s s" % (spacing, seconds, late[:10]))
        self.assertFalse([i for i in range(1, len(steps)) if steps[i][1] == steps[i - 1][1]], "only changes are sent")
        self.assertGreater(len(steps), 50)
        gen.write("OUTP OFF")

    def test_sweeps_follow_the_formula_in_time(self):
        for spacing, seconds, watch in (("LIN", 1, 2.5), ("LOG", 1, 2.5), ("LIN", 10, 2.0), ("LOG", 10, 2.0)):
            if spacing == "LIN":
                formula = lambda x: 100 + (10000 - 100) * x  # noqa: E731
            else:
                formula = lambda x: 100 * 100 ** x  # noqa: E731
            with self.subTest(spacing=spacing, seconds=seconds):
                self.check_sweep(spacing, seconds, watch, formula)

    def test_a_sweep_outlives_its_client(self):
        self.gen.write("SWE:TIME 0.5;STAT ON;:OUTP ON")
        self.gen.close()
        count = len(self.entries())
        time.sleep(1.0)
        self.assertGreater(len(self.entries()) - count, 20, "steps go on with no client")
        gen = open_session(self.rm, self.server)
        self.addCleanup(gen.close)
        self.assertEqual(gen.query("SWE:STAT?;:STAT:OPER:COND?"), "1;264")
        gen.write("*RST")
        self.assertEqual(gen.query("SWE:STAT?;:STAT:OPER:COND?"), "0;0")

    def test_messages_up_to_one_mebibyte(self):
        gen = self.gen
        head = "DATA:ARB LONG,1,0"
        gen.write(head + " " * (MIB - len(head)))   # exactly the limit, before the terminator
        self.assertEqual(gen.query("SYST:ERR?;:DATA:CAT?"), '0,"No error";"SIN","SQU","RAMP","TRI","LONG"')
        gen.write("DATA:ARB OVER,1,0" + " " * (MIB - len(head) + 1))
        self.assertEqual(gen.query("SYST:ERR?;:DATA:CAT?"), '-223,"Too much data";"SIN","SQU","RAMP","TRI","LONG"')
        gen.write_binary_values("DATA:ARB:DAC BIG,", [7] * (MIB - 30), datatype="B")
        self.assertEqual(gen.query("SYST:ERR?"), '-223,"Too much data"', "too many points, read whole")
        self.assertEqual(gen.query("*IDN?").split(",")[0], "Tavolin", "the connection goes on")


class RecordingTest(unittest.TestCase):
    """TavolinRemote.exe and our Ortelix.dll against VirtualModule.exe, whose outputs are read back
    from its recording (channel 1 left, channel 2 right)."""

    @classmethod
    def setUpClass(cls):
        cls.folder = os.path.join(PROGRAMS.work, "recording")
        os.makedirs(cls.folder, exist_ok=True)
        cls.record = os.path.join(cls.folder, "outputs.wav")
        if os.path.exists(cls.record):
            os.remove(cls.record)
        cls.module = WineProgram(PROGRAMS.virtual_module, ["--record", wine_path(cls.record), "--audio", "off"])
        cls.server = RemoteServer(PROGRAMS.remote)   # in the shipped folder, beside our Ortelix.dll
        cls.rm = pyvisa.ResourceManager("@py")

    @classmethod
    def tearDownClass(cls):
        cls.rm.close()
        cls.server.kill()
        cls.module.kill()

    def setUp(self):
        self.assertIsNotNone(self.server.port, (self.server.stdout, self.server.stderr))
        self.gen = open_session(self.rm, self.server)
        self.addCleanup(self.gen.close)
        deadline = time.monotonic() + 60
        while self.gen.query("*TST?") != "0":   # the module program may still be starting
            self.assertLess(time.monotonic(), deadline, "the module did not answer: %r" % self.module.stderr)
            time.sleep(0.2)
        self.gen.write("*RST;*CLS;:DATA:DEL:ALL")

    def recorded_tail(self, seconds):
        """The last `seconds` both outputs played, once what was set has played that long: the
        recording is rendered by a thread of the module's, which a busy machine holds up (then it
        catches up), and its sizes lag a quarter second."""
        time.sleep(seconds + 1.5)
        rate, frames = read_wav(self.record)
        self.assertEqual(rate, 48000)
        self.assertGreaterEqual(len(frames), int(seconds * rate))
        return rate, frames[-int(seconds * rate):].astype(float)

    def run_example(self, name, *args):
        done = subprocess.run([sys.executable, os.path.join(REPOSITORY, "examples", name),
                               "--resource", self.server.resource(), *args],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout.splitlines()

    def test_quadrature_example_plays_two_sines_a_quarter_period_apart(self):
        out = self.run_example("quadrature.py")
        self.assertEqual(out[1:], ["channel 1 1000 Hz, channel 2 1000 Hz, 90 degrees ahead"])
        rate, frames = self.recorded_tail(4.0)
        left, right = frames[:, 0], frames[:, 1]
        for name, channel in (("left", left), ("right", right)):
            self.assertAlmostEqual(frequency(channel, rate), 1000.0, delta=0.01, msg=name)
        # In every tenth of a second (100 whole periods) right leads left by 90 degrees, within
        # one table sample.
        lead = lead_degrees(left, right, 1000.0, rate, rate // 10)
        self.assertGreaterEqual(len(lead), 37)
        print("quadrature: right leads left by %.2f..%.2f degrees" % (lead.min(), lead.max()))
        self.assertLess(np.abs(lead - 90).max(), 3.6, np.round(lead, 2))

    def test_arbitrary_example_plays_its_table(self):
        out = self.run_example("arbitrary.py")
        self.assertEqual(out[1:], ["playing ARB \"FLATTOP\" at 1000 Hz",
                                   'tables: "SIN","SQU","RAMP","TRI","FLATTOP"'])
        rate, frames = self.recorded_tail(1.0)
        left = frames[:rate, 0]                     # 1,000 whole periods
        spectrum = np.fft.rfft(left)
        first, third = spectrum[1000], spectrum[3000]
        # sin(x) + sin(3x)/3: the third harmonic a third of the first, in the phase that
        # flattens the top (a sawtooth's or a peaked wave's would differ).
        print("arbitrary: third harmonic / first %.4f" % (abs(third) / abs(first)))
        self.assertAlmostEqual(abs(third) / abs(first), 1 / 3, delta=0.01)
        relation = np.degrees(np.angle(third / first ** 3 * abs(first) ** 3))
        self.assertLess(abs(abs(relation) - 180), 5, relation)
        self.assertLess(np.abs(frames[:, 1]).max(), 0.01, "channel 2 stays silent")

    def test_log_sweep_follows_its_formula_with_no_phase_jump(self):
        gen = self.gen
        gen.write("FREQ:STAR 100;STOP 10000;:SWE:TIME 1;SPAC LOG;STAT ON;:OUTP ON")
        self.assertEqual(gen.query("SYST:ERR?"), '0,"No error"')
        formula = lambda x: 100 * 100 ** x  # noqa: E731
        # Any moment of the timer's steps no more than 20 ms late, within 1 % of its frequency
        # (what a 2 ms window of a rising frequency reads).
        bounds = SweepBounds(formula, 1.0, 0.020, 0.01)
        # The stepping thread can be held up by a machine busy with other work (see
        # check_sweep): a few late windows are allowed. Beside the other Windows tests it was
        # held up for 100 to 450 ms now and then, the server of before as well: such a stretch
        # is measured again, up to three times. A sweep off its formula, or a jump of its phase
        # at the steps, shows in every stretch.
        # The check sees a jump: the same sound with 3 frames cut from the middle of the second
        # pass (22 degrees at 1 kHz, 6 table samples) shows one there; a stretch the stepping
        # thread was held up in can hide it, and is measured again too. The cut is tried at five
        # places 2 ms apart, across one 10 ms step of the timer: a cut just before a step can hide
        # in the step's own rise of the frequency (46 Hz there), one between steps cannot.
        for attempt in range(3):
            rate, frames = self.recorded_tail(3.2)
            window = rate // 500                     # 2 ms
            starts, hertz = windowed_frequency(frames[:, 0], rate, window)
            begun = bounds.best_start(starts, hertz, window, rate, rate)
            late = bounds.violations(starts, hertz, window, rate, begun)
            jumps = self.sweep_phase_jumps(starts, hertz, rate, window)
            cuts, finds = [begun + rate + rate // 2 + k * window for k in range(5)], []
            for cut in cuts:
                damaged = np.concatenate([frames[:cut, 0], frames[cut + 3:, 0]])
                damaged_starts, damaged_hertz = windowed_frequency(damaged, rate, window)
                finds.append(self.sweep_phase_jumps(damaged_starts, damaged_hertz, rate, window))
            # At least one cut is found, and nothing elsewhere than at its cut.
            at_cuts = [all(abs(at - cut / rate) < 0.01 for at in found) for cut, found in zip(cuts, finds)]
            seen = any(finds) and all(at_cuts)
            print("sweep: passes begin %.4f s into the stretch; %d of %d windows off the formula, at %s; jumps at %s;"
                  " cuts from %.3f s 2 ms apart found: %s"
                  % (begun / rate, len(late), len(starts), np.round(late / rate, 3)[:20], jumps[:10], cuts[0] / rate,
                     ", ".join(str(found[:3]) for found in finds)))
            if len(late) <= len(starts) // 20 and not jumps and seen:
                break
        gen.write("OUTP OFF")
        self.assertLessEqual(len(late), len(starts) // 20)
        self.assertEqual(jumps, [], "phase jumps at (s)")
        self.assertTrue(seen, ([cut / rate for cut in cuts], finds))

    def sweep_phase_jumps(self, starts, hertz, rate, window):
        """Where (seconds) a whole pass of the sweep, after its wrap's ringing, jumps in phase.
        Passes are told by their wraps as heard (a step held up moves its wrap too)."""
        drops = [i for i in range(3, len(hertz)) if hertz[i] < 0.5 * hertz[i - 3:i].max()]
        wraps = [i for n, i in enumerate(drops) if n == 0 or i - drops[n - 1] > 3]
        if len(wraps) < 3:
            return ["fewer than two whole passes"]
        jumps = []
        for first, last in zip(wraps, wraps[1:]):
            inside = slice(first + rate // 50 // window, last - 2)
            found = phase_jumps_in_rising_frequency(hertz[inside], 5.0, 0.005)
            jumps += [round(starts[inside][i] / rate, 4) for i in found]
        return jumps


if __name__ == "__main__":
    PROGRAMS, rest = parse_programs(sys.argv[1:])
    os.makedirs(PROGRAMS.work, exist_ok=True)
    with Display(), HeldPrefix():
        unittest.main(argv=[sys.argv[0], "-v", *rest])

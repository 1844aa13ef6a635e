"""A private audio server, recordings of its sinks and the analysis the sound tests use.

The server is Debian's pulseaudio, started by scripts/pulse-server.sh in a runtime folder of our
own with two null sinks, "cap" (the default) and "ref"; Wine programs reach it through
XDG_RUNTIME_DIR. Each sink is kept busy by a stream of zeros, so its monitor delivers audio
steadily and a sample's place in a recording is a clock. Every wait is bounded.
"""
import os
import queue
import struct
import subprocess
import threading
import time

import numpy as np

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
PULSE_SCRIPT = os.path.join(ROOT, "scripts", "pulse-server.sh")
RATE = 48000
FRAME_BYTES = 8      # float32 stereo


class PulseServer:
    """pulseaudio in `folder`; stop() ends only the server this started."""

    def __init__(self, folder):
        self.folder = folder
        self.pid = None
        self.keepers = []

    def start(self):
        out = subprocess.run([PULSE_SCRIPT, "start", self.folder], capture_output=True, text=True, timeout=30)
        if out.returncode != 0:
            raise RuntimeError("audio server did not start: " + out.stderr)
        self.pid = int(out.stdout.split()[-1])
        for sink in ("cap", "ref"):
            with open("/dev/zero", "rb") as zeros:
                self.keepers.append(subprocess.Popen(
                    ["pacat", "--raw", "-d", sink, "--latency-msec=20", "--format=float32le", "--rate=48000",
                     "--channels=2"], stdin=zeros, env=self.env(), stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL))
        return self

    def env(self):
        env = os.environ.copy()
        env["XDG_RUNTIME_DIR"] = self.folder
        env.pop("PULSE_SERVER", None)
        env.pop("PULSE_SINK", None)
        return env

    def stop(self):
        for keeper in self.keepers:
            keeper.terminate()
            try:
                keeper.wait(timeout=5)
            except subprocess.TimeoutExpired:
                keeper.kill()
                keeper.wait(timeout=5)
        self.keepers = []
        subprocess.run([PULSE_SCRIPT, "stop", self.folder], timeout=30)
        self.pid = None


class Capture:
    """parec on a sink's monitor, low latency, float32 stereo at 48 kHz, read as it arrives.

    Each chunk's arrival time is kept, so that a frame's time can be bounded from above: frame n
    was in the sink no later than t0 + n / RATE, where t0 is the least of (arrival - frames so far
    / RATE) over all chunks.
    """

    def __init__(self, server, sink="cap"):
        self.process = subprocess.Popen(
            ["parec", "--raw", "--latency-msec=20", "-d", sink + ".monitor", "--format=float32le",
             "--rate=%d" % RATE, "--channels=2"],
            env=server.env(), stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.chunks = []
        self.arrivals = []      # (monotonic time, frames received up to then)
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        received = 0
        pending = b""
        while True:
            data = os.read(self.process.stdout.fileno(), 65536)
            if not data:
                break
            now = time.monotonic()
            pending += data
            whole = len(pending) // FRAME_BYTES * FRAME_BYTES
            if whole:
                block = np.frombuffer(pending[:whole], dtype="<f4").reshape(-1, 2).copy()
                pending = pending[whole:]
                received += len(block)
                with self.lock:
                    self.chunks.append(block)
                    self.arrivals.append((now, received))

    def frames(self):
        with self.lock:
            return len(self.chunks) and sum(len(c) for c in self.chunks)

    def wait_frames(self, count, seconds=30):
        deadline = time.monotonic() + seconds
        while self.frames() < count and time.monotonic() < deadline:
            time.sleep(0.02)
        return self.frames() >= count

    def mark(self):
        """Frames received so far: a point in the recording no later than now."""
        return self.frames()

    def samples(self):
        with self.lock:
            return np.concatenate(self.chunks) if self.chunks else np.zeros((0, 2), dtype=np.float32)

    def frame_time(self, frame):
        """An upper bound of the monotonic time at which `frame` was in the sink."""
        with self.lock:
            t0 = min(t - n / RATE for t, n in self.arrivals)
        return t0 + frame / RATE

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=5)
        self.thread.join(timeout=5)
        self.process.stdout.close()


# ---- analysis ----

def read_wav(path):
    """(rate, frames as an (n, 2) float array) of our float WAV, read by its chunks; the data
    chunk's size may be older than the file's end (a killed writer): only what it names counts."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("not a RIFF WAVE file")
    at = 12
    rate = None
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + size]
        if cid == b"fmt ":
            tag, channels, rate, _, align, bits = struct.unpack("<HHIIHH", body[:16])
            if tag == 0xFFFE:
                sub = body[24:40]
                if sub[:2] != b"\x03\x00":
                    raise ValueError("not IEEE float")
            elif tag != 3:
                raise ValueError("format tag %d" % tag)
            if channels != 2 or bits != 32:
                raise ValueError("%d channels of %d bits" % (channels, bits))
        elif cid == b"data":
            if len(body) < size:
                raise ValueError("data chunk names %d bytes, the file holds %d" % (size, len(body)))
            return rate, np.frombuffer(body, dtype="<f4").reshape(-1, 2)
        at += 8 + size + (size & 1)
    raise ValueError("no data chunk")


def frequency(signal, rate=RATE):
    """The main frequency of a steady signal: the FFT peak, then refined by the phase's slope."""
    n = len(signal)
    spectrum = np.fft.rfft(signal * np.hanning(n))
    k = int(np.argmax(np.abs(spectrum[1:]))) + 1
    a, b, c = np.abs(spectrum[k - 1:k + 2])
    coarse = (k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / n
    # Phase of quarters of the signal against the coarse estimate: its slope is the error.
    quarters = 8
    size = n // quarters
    t = np.arange(size) / rate
    phases = []
    for q in range(quarters):
        part = signal[q * size:(q + 1) * size]
        z = np.sum(part * np.hanning(size) * np.exp(-2j * np.pi * coarse * (t + q * size / rate)))
        phases.append(np.angle(z))
    slope = np.polyfit(np.arange(quarters) * size / rate, np.unwrap(phases), 1)[0]
    return coarse + slope / (2 * np.pi)


def alias_margin(signal, fundamental, rate=RATE, top=20000.0):
    """dB between the fundamental and the strongest line below `top` that is not a harmonic of it
    (Blackman-Harris window; a harmonic's own bins are left out)."""
    n = len(signal)
    w = np.blackman(n) ** 2      # sidelobes far below what is measured here
    spectrum = np.abs(np.fft.rfft(signal * w))
    freqs = np.arange(len(spectrum)) * rate / n
    guard = 12 * rate / n
    peak = spectrum[np.abs(freqs - fundamental) < guard].max()
    keep = (freqs < top) & (freqs > 20.0)
    for h in np.arange(1, int(top / fundamental) + 2) * fundamental:
        keep &= np.abs(freqs - h) >= guard
        # Harmonics above half the rate fold back to where the staircase itself puts them.
    worst = spectrum[keep].max() if keep.any() else 0.0
    return 20 * np.log10(peak / max(worst, 1e-30)), freqs[keep][np.argmax(spectrum[keep])] if keep.any() else 0.0


def phase_jumps(signal, hz, rate=RATE, block=480, threshold_deg=3.0):
    """Places (frame numbers) where a steady sine's phase or level jumps: lost or repeated audio.

    The sine is demodulated in Hann-windowed blocks; between neighbours its phase must advance by
    the same amount and its level stay put. A lost or repeated stretch of k frames moves the phase
    by 360 * hz * k / rate degrees (not a whole turn when the period is not a whole number of
    frames), a silent stretch drops the level.
    """
    count = len(signal) // block
    if count < 3:
        return []
    n = np.arange(block)
    window = np.hanning(block)
    z = np.empty(count, dtype=complex)
    for b in range(count):
        part = signal[b * block:(b + 1) * block]
        z[b] = np.sum(part * window * np.exp(-2j * np.pi * hz * (n + b * block) / rate))
    level = np.abs(z)
    typical = np.median(level)
    step = np.angle(z[1:] * np.conj(z[:-1]))
    drift = np.median(step)
    off = np.degrees(np.abs(np.angle(np.exp(1j * (step - drift)))))
    bad = (off > threshold_deg) | (level[1:] < 0.9 * typical) | (level[1:] > 1.1 * typical)
    places = []
    for b in np.nonzero(bad)[0]:
        frame = int((b + 1) * block)
        if not places or frame - places[-1] > 2 * block:
            places.append(frame)
    return places


def onset(signal, after=0, threshold=0.02):
    """The first frame at or after `after` whose level passes threshold, or None."""
    hits = np.nonzero(np.abs(signal[after:]) > threshold)[0]
    return int(hits[0]) + after if len(hits) else None


def staircase_faults(signal, table, filter_half_width=16, rise_frames=9, tolerance=0.6):
    """(places of faults, whole cycles seen) in a slow staircase playing `table` (codes) whose
    one large step (the wrap) marks each cycle, each step far enough from the next (over
    filter_half_width + 2 * rise_frames frames) to stand alone through the band-limiting filter,
    whose ringing lasts filter_half_width frames either side of a step.

    Steps are found as peaks of the signal's rise over rise_frames frames (which holds nearly all
    of a step), their heights in codes as the wraps scale them. Between two wraps the steps must
    be the table's, in its order, each within tolerance codes (the coupling's slow drift moves a
    height by less than half a code): a repeated sample leaves one out, a skipped one merges two,
    a jump of the table's phase puts in another. A fault's place is the step's, or the wrap that
    ends a cycle with the wrong number of steps.
    """
    table = np.asarray(table, dtype=float)
    heights = np.roll(table, -1) - table                  # heights[i]: from sample i to i + 1
    wrap = int(np.argmax(np.abs(heights)))
    expected = np.roll(heights, -(wrap + 1))[:-1]         # the steps from one wrap to the next
    rise = np.convolve(np.diff(signal), np.ones(rise_frames), mode="same")

    def peaks(where):
        runs = np.split(np.arange(len(rise)), np.nonzero(np.diff(where.astype(int)))[0] + 1)
        return [int(run[np.argmax(np.abs(rise[run]))]) for run in runs if where[run[0]]]

    wraps_at = peaks(np.abs(rise) > 0.5 * np.abs(rise).max())
    if len(wraps_at) < 2:
        return [0], 0
    code = float(np.median([rise[w] for w in wraps_at])) / heights[wrap]
    ringing = np.zeros(len(rise), dtype=bool)
    for w in wraps_at:
        ringing[max(0, w - filter_half_width - rise_frames):w + filter_half_width + rise_frames + 1] = True
    steps = np.array(peaks((np.abs(rise) > 0.5 * code) & ~ringing))
    faults = []
    for first, second in zip(wraps_at, wraps_at[1:]):
        inside = steps[(steps > first) & (steps < second)]
        if len(inside) != len(expected):
            faults.append(second)
            continue
        faults += [int(p) for p, h in zip(inside, expected) if abs(rise[p] / code - h) > tolerance]
    return sorted(faults), len(wraps_at) - 1

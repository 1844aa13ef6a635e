"""What the tests read from VirtualModule.exe's recordings: two sines' phase relation, and a
sweep's instantaneous frequency against its formula and the continuity of its phase.

The module's timer plays a table of 100 samples at (25 MHz >> select) / count samples a second;
`achieved(hertz)` is the frequency the instrument's timer gives for a requested one.
"""
import math

import numpy as np

CLOCK_HZ = 25000000


def timer(hertz):
    """DASetCycle's countMinusOne and clock select for a frequency, as the module's divider has it."""
    rate = min(int(math.floor(hertz * 100 + 0.5)), 1000000)
    for select in range(3):
        count = (CLOCK_HZ >> select) // rate
        if count <= 65536:
            return count - 1, select
    return min((CLOCK_HZ >> 3) // rate, 65536) - 1, 3


def achieved(hertz):
    count_minus_one, select = timer(hertz)
    return (CLOCK_HZ >> select) / (count_minus_one + 1) / 100


def block_phases(signal, hz, rate, block):
    """The phase (radians) of a steady sine at `hz` in each whole block of `block` frames."""
    count = len(signal) // block
    n = np.arange(count * block)
    z = (signal[:count * block] * np.exp(-2j * np.pi * hz * n / rate)).reshape(count, block)
    return np.angle(z.sum(axis=1))


def lead_degrees(left, right, hz, rate, block):
    """For each block: how many degrees the right sine leads the left one, in -180..180."""
    difference = block_phases(right, hz, rate, block) - block_phases(left, hz, rate, block)
    return np.degrees(np.angle(np.exp(1j * difference)))


def instantaneous_phase(signal, rate, top_hz):
    """The unwrapped phase (radians) of the analytic signal, from the spectrum between 20 Hz and
    top_hz: a table's images (99 and 101 times its frequency) stay out of it."""
    spectrum = np.fft.rfft(signal)
    freqs = np.fft.rfftfreq(len(signal), 1.0 / rate)
    # Smooth edges (a raised cosine over the top fifth) ring less at the steps than a brick wall.
    edge = np.clip((top_hz - freqs) / (0.2 * top_hz), 0.0, 1.0)
    spectrum *= 0.5 - 0.5 * np.cos(np.pi * edge)
    spectrum[freqs < 20.0] = 0
    full = np.zeros(len(signal), dtype=complex)
    full[:len(spectrum)] = spectrum
    full[1:len(spectrum)] *= 2       # the positive frequencies of the analytic signal
    return np.unwrap(np.angle(np.fft.ifft(full)))


def windowed_frequency(signal, rate, window, split_hz=2000.0):
    """(start frames, mean frequency in hertz) over consecutive windows of `window` frames of a
    sine below 12 kHz. Below split_hz it is read from the spectrum below 1.5 split_hz, where the
    images of a low frequency's table do not reach."""
    starts = np.arange(0, len(signal) - window, window)
    hertz = []
    for top in (12000.0, 1.5 * split_hz):
        phase = instantaneous_phase(signal, rate, top)
        hertz.append((phase[starts + window] - phase[starts]) * rate / (2 * np.pi * window))
    return starts, np.where(hertz[0] < split_hz, hertz[1], hertz[0])


class SweepBounds:
    """What a sweep's timer may hold at any moment of a pass of `seconds`, at most stale_s late:
    the achieved frequency of the formula at a moment of the last stale_s. The steps rise within
    a pass, so a window from t_a to t_b holds a mean between the achieved frequencies of the
    formula at t_a - stale_s and at t_b, widened here by the relative tolerance."""

    STEP_S = 0.0001

    def __init__(self, formula, seconds, stale_s, tolerance):
        self.seconds = seconds
        self.stale_s = stale_s
        self.tolerance = tolerance
        moments = np.arange(0, seconds + self.STEP_S, self.STEP_S)
        self.hertz = np.array([achieved(formula(min(m / seconds, 1.0))) for m in moments])

    def violations(self, starts, hertz, window, rate, sweep_from):
        """Windows whose mean no moment of the timer's steps explains, for a sweep that began
        `sweep_from` frames into the signal; windows that hold a pass's wrap are left out."""
        t_a = (starts - sweep_from) / rate - self.stale_s
        t_b = (starts + window - sweep_from) / rate
        usable = (t_a >= 0) & (np.floor(t_a / self.seconds) == np.floor(t_b / self.seconds))
        low = self.hertz[np.floor((t_a % self.seconds) / self.STEP_S).astype(int)]
        high = self.hertz[np.ceil((t_b % self.seconds) / self.STEP_S).astype(int)]
        bad = usable & ((hertz < low * (1 - self.tolerance)) | (hertz > high * (1 + self.tolerance)))
        return starts[bad]

    def best_start(self, starts, hertz, window, rate, search_frames):
        """The sweep's start within the first search_frames that leaves the fewest violations."""
        candidates = range(0, search_frames, int(rate * 0.0005))
        return min(candidates, key=lambda c: len(self.violations(starts, hertz, window, rate, c)))


def phase_jumps_in_rising_frequency(hertz, slack_hz, slack_relative):
    """Windows (indexes) where a rising frequency leaves the range its neighbours allow.

    Between steps the timer's rate is constant and each step only raises it, so the phase is
    continuous and its slope rises. A jump of the phase shows in the mean frequency of the one or
    two windows that hold it as an excursion whose area is the jump: each window's mean must lie
    between those of the windows two before and two after it (the filter's ringing spreads a
    step over less than two windows), and never under an earlier one's or over a later one's.
    """
    hertz = np.asarray(hertz)
    slack = slack_hz + slack_relative * hertz
    before, after = np.empty_like(hertz), np.empty_like(hertz)
    before[:2], after[-2:] = hertz[:2], hertz[-2:]
    before[2:], after[:-2] = hertz[:-2], hertz[2:]
    local = (hertz < before - slack) | (hertz > after + slack)
    rising = (np.maximum.accumulate(hertz) - hertz > slack) | (hertz - np.minimum.accumulate(hertz[::-1])[::-1] > slack)
    return [int(i) for i in np.nonzero(local | rising)[0]]

#!/usr/bin/python3
"""The spectrogram of a logarithmic sweep recorded by VirtualModule.exe --record, with the
frequency its formula asks for drawn over it, as a PNG for the README.

    /usr/bin/python3 docs/sweep.py RECORDING.wav OUT.png [START STOP SECONDS]

RECORDING.wav ends with channel 0 sweeping (100 Hz to 10 kHz in 1 s unless told) for at least
2.6 s. When a pass begins is read from the recording. Needs Debian's python3-numpy and python3-matplotlib.
"""
import os
import sys

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from spectrum import read_wav  # noqa: E402


def main():
    path, out = sys.argv[1], sys.argv[2]
    start, stop, seconds = (float(v) for v in sys.argv[3:6]) if len(sys.argv) > 5 else (100.0, 10000.0, 1.0)
    rate, frames = read_wav(path)
    signal = frames[-int(2.6 * rate):-int(0.1 * rate), 0].astype(float)
    size, hop = 2048, 128
    window = np.hanning(size)
    columns = np.array([np.abs(np.fft.rfft(signal[i:i + size] * window))
                        for i in range(0, len(signal) - size, hop)])
    level = 20 * np.log10(np.maximum(columns / columns.max(), 1e-7))
    times = (np.arange(len(columns)) * hop + size / 2) / rate
    freqs = np.fft.rfftfreq(size, 1 / rate)
    # Where a pass begins: each column's strongest line, well inside the range, tells how far
    # into its pass the column is; the median over the columns, taken as an angle, says when.
    peak = freqs[np.argmax(columns[:, 1:], axis=1) + 1]
    inside = (peak > 2 * start) & (peak < stop / 2)
    into = seconds * np.log(peak[inside] / start) / np.log(stop / start)
    turns = np.exp(2j * np.pi * (times[inside] - into) / seconds)
    begun = seconds * np.angle(np.median(turns.real) + 1j * np.median(turns.imag)) / (2 * np.pi)

    fig, ax = plt.subplots(figsize=(9, 4.2), dpi=100)
    mesh = ax.pcolormesh(times, freqs[1:] / 1000, level[:, 1:].T, shading="auto", cmap="magma", vmin=-100, vmax=0)
    t = np.linspace(times[0], times[-1], 2000)
    asked = start * (stop / start) ** (((t - begun) % seconds) / seconds)
    asked[np.abs(np.diff(asked, prepend=asked[0])) > 0.5 * stop] = np.nan   # no line across a wrap
    ax.plot(t, asked / 1000, color="#40c0ff", lw=0.8, ls="--", label="f0 (f1/f0)^(t/T)")
    ax.set_yscale("log")
    ax.set_ylim(0.05, rate / 2000)
    ax.set_xlim(times[0], times[-1])
    ax.set_xlabel("s")
    ax.set_ylabel("kHz")
    ax.set_title("Channel 1 sweeping %g Hz to %g Hz in %g s, logarithmic; %d Hz recording" % (start, stop, seconds, rate))
    ax.legend(loc="lower right", fontsize=8)
    fig.colorbar(mesh, ax=ax, label="dB")
    fig.tight_layout()
    fig.savefig(out)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The spectrum of a square recorded by VirtualModule.exe --record, beside what plain sampling of
the same staircase at the same rate would give, as a PNG for the README.

    /usr/bin/python3 docs/spectrum.py RECORDING.wav OUT.png

RECORDING.wav ends with channel 0 playing a square for at least 1.5 s; its frequency is read
from the recording. The plain sampling is computed here from the module's square table (50 codes
0, 50 codes 255, 100 timer ticks per period). Needs Debian's python3-numpy and python3-matplotlib.
"""
import struct
import sys

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    at, rate = 12, None
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if cid == b"fmt ":
            rate = struct.unpack("<I", data[at + 12:at + 16])[0]
        elif cid == b"data":
            return rate, np.frombuffer(data[at + 8:at + 8 + size], dtype="<f4").reshape(-1, 2)
        at += 8 + size + (size & 1)
    raise ValueError("no data chunk in " + path)


def spectrum_db(signal):
    window = np.blackman(len(signal)) ** 2
    magnitude = np.abs(np.fft.rfft(signal * window))
    return 20 * np.log10(np.maximum(magnitude / magnitude.max(), 1e-12))


def main():
    path, out = sys.argv[1], sys.argv[2]
    rate, frames = read_wav(path)
    # One second from the middle of what the file holds after the square began.
    signal = frames[-int(1.5 * rate):-int(0.5 * rate), 0].astype(float)
    freqs = np.arange(len(signal) // 2 + 1) * rate / len(signal)
    recorded = spectrum_db(signal)
    # The fundamental: the strongest line, placed between its bins.
    k = int(np.argmax(recorded[1:])) + 1
    a, b, c = recorded[k - 1:k + 2]
    hertz = (k + 0.5 * (a - c) / (a - 2 * b + c)) * rate / len(signal)
    # Plain sampling: the staircase's level at each output sample, no filter, same level mapping.
    t = np.arange(len(signal)) / rate
    step = np.floor(t * hertz * 100).astype(np.int64) % 100
    naive = spectrum_db(np.where(step < 50, -0.5, 127 / 256))

    fig, ax = plt.subplots(figsize=(9, 4.2), dpi=100)
    ax.plot(freqs / 1000, naive, color="#d08080", lw=0.8, label="plain sampling at %d Hz (aliases)" % rate)
    ax.plot(freqs / 1000, recorded, color="#1060c0", lw=1.0, label="recorded (band-limited)")
    for k in range(1, int(rate / 2 / hertz) + 1):
        ax.axvline(k * hertz / 1000, color="#999999", lw=0.5, ls=":")
    ax.axhline(-60, color="#40a040", lw=0.8, ls="--", label="-60 dB")
    ax.set_xlim(0, rate / 2000)
    ax.set_ylim(-140, 5)
    ax.set_xlabel("kHz")
    ax.set_ylabel("dB (fundamental = 0)")
    ax.set_title("Channel 0: %.2f Hz square, %d Hz recording; dotted: its harmonics" % (hertz, rate))
    ax.legend(loc="lower left", fontsize=8)
    ax.grid(alpha=0.3)
    fig.tight_layout()
    fig.savefig(out)


if __name__ == "__main__":
    main()

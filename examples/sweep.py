#!/usr/bin/env python3
"""Logarithmic frequency sweep on channel 1 of a Tavolin generator through TavolinRemote.exe.

Steps channel 1 from 10 Hz to 10 kHz in equal ratios and prints, for each step, the frequency
asked for, the frequency the module really gives (its sample timer cannot reach every value)
and the difference in percent, with a progress bar. The output is switched off at the end.

    python3 sweep.py                                   # TavolinRemote on this computer, port 5025
    python3 sweep.py --resource TCPIP::192.168.1.20::5025::SOCKET --steps 61 --dwell 0.5

Needs PyVISA and a backend for raw sockets (pip install pyvisa pyvisa-py, or Debian's
python3-pyvisa and python3-pyvisa-py).
"""
import argparse
import sys
import time

import pyvisa

START_HZ = 10
STOP_HZ = 10000
BAR_WIDTH = 30


def sweep_points(steps):
    """Whole-hertz frequencies from START_HZ to STOP_HZ in equal ratios, without repeats."""
    points = []
    for i in range(steps):
        hertz = round(START_HZ * (STOP_HZ / START_HZ) ** (i / (steps - 1)))
        if not points or hertz != points[-1]:
            points.append(hertz)
    return points


def check_errors(gen):
    """Raises with every entry of the instrument's error queue, if any."""
    errors = []
    while True:
        entry = gen.query("SYSTem:ERRor?")
        if entry.startswith("0,"):
            break
        errors.append(entry)
    if errors:
        raise RuntimeError("instrument reported: " + "; ".join(errors))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--resource", default="TCPIP::127.0.0.1::5025::SOCKET", help="VISA resource of the server")
    parser.add_argument("--steps", type=int, default=31, help="number of steps (at least 2)")
    parser.add_argument("--function", default="SIN", choices=["SIN", "SQU", "RAMP", "TRI"])
    parser.add_argument("--dwell", type=float, default=0.0, help="seconds to stay on each step")
    args = parser.parse_args()
    if args.steps < 2:
        parser.error("--steps must be at least 2")

    rm = pyvisa.ResourceManager("@py")
    gen = rm.open_resource(args.resource, read_termination="\n", write_termination="\n")
    gen.timeout = 5000
    try:
        print(gen.query("*IDN?"))
        gen.write("*CLS")
        if gen.query("*TST?") != "0":
            print("the module is not open: start the module (or the virtual module) first", file=sys.stderr)
            return 1
        points = sweep_points(args.steps)
        gen.write("SOURce1:FUNCtion %s;FREQuency %d;:OUTPut1 ON" % (args.function, points[0]))
        check_errors(gen)
        print("%10s %10s %9s" % ("requested", "achieved", "error"))
        worst = 0.0
        for n, requested in enumerate(points, 1):
            achieved = int(gen.query("SOURce1:FREQuency %d;FREQuency?" % requested))
            error = (achieved - requested) / requested * 100.0
            worst = max(worst, abs(error))
            filled = BAR_WIDTH * n // len(points)
            print("%7d Hz %7d Hz %+8.3f %%  [%s%s] %d/%d" % (requested, achieved, error, "#" * filled,
                                                         "." * (BAR_WIDTH - filled), n, len(points)))
            sys.stdout.flush()
            if args.dwell > 0:
                time.sleep(args.dwell)
        check_errors(gen)
        print("largest error %.3f %%" % worst)
        return 0
    finally:
        try:
            gen.write("OUTPut1 OFF")
            gen.query("*OPC?")
        finally:
            gen.close()
            rm.close()


if __name__ == "__main__":
    sys.exit(main())

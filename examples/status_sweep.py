#!/usr/bin/env python3
"""Frequency sweep on channel 1 that checks the instrument's status after every step.

Starts as instrument drivers do (*CLS;*ESE 61;*SRE 0), then for each step sends the frequency,
reads back what the module gives and reads the Standard Event Status Register (*ESR?) in the
same line. As soon as the register shows an error, the sweep stops, prints which bits were set
and every entry of the error queue, switches the output off and exits with 1.

    python3 status_sweep.py                              # 100 Hz .. 10 kHz, 11 steps
    python3 status_sweep.py --stop 20000                 # past the module's 10 kHz: stops at -222
    python3 status_sweep.py --resource TCPIP::192.168.1.20::5025::SOCKET --steps 21

Needs PyVISA and a backend for raw sockets (pip install pyvisa pyvisa-py, or Debian's
python3-pyvisa and python3-pyvisa-py).
"""
import argparse
import sys

import pyvisa

# Standard Event Status Register bits, as *ESR? reports them.
ESR_BITS = [(0, "OPC operation complete"), (2, "QYE query error"), (3, "DDE device error"),
            (4, "EXE execution error"), (5, "CME command error"), (7, "PON power on")]
ESR_ERRORS = 0b00111100   # QYE, DDE, EXE, CME


def describe(esr):
    return ", ".join(name for bit, name in ESR_BITS if esr & (1 << bit)) or "none"


def check(gen, esr, what):
    """Raises when the event register shows an error, with the queue's entries."""
    if esr & ESR_ERRORS:
        raise RuntimeError("%s: *ESR? %d (%s); errors: %s" % (what, esr, describe(esr), gen.query("SYSTem:ERRor:ALL?")))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--resource", default="TCPIP::127.0.0.1::5025::SOCKET", help="VISA resource of the server")
    parser.add_argument("--start", type=float, default=100.0, help="first frequency in hertz")
    parser.add_argument("--stop", type=float, default=10000.0, help="last frequency in hertz")
    parser.add_argument("--steps", type=int, default=11, help="number of steps (at least 2)")
    args = parser.parse_args()
    if args.steps < 2 or args.start <= 0 or args.stop <= 0:
        parser.error("--steps must be at least 2, --start and --stop above 0")

    rm = pyvisa.ResourceManager("@py")
    # Responses end with a newline: without read_termination a SOCKET read waits for its time-out.
    gen = rm.open_resource(args.resource, read_termination="\n", write_termination="\n")
    gen.timeout = 5000
    try:
        print(gen.query("*IDN?"))
        gen.write("*CLS;*ESE 61;*SRE 0")
        if gen.query("*TST?") != "0":
            print("the module is not open: start the module (or the virtual module) first", file=sys.stderr)
            return 1
        esr = int(gen.query("SOURce1:FUNCtion SIN;:OUTPut1 ON;*ESR?"))
        check(gen, esr, "switching channel 1 on")
        print("%12s %12s  %s" % ("requested", "achieved", "*ESR?"))
        ratio = (args.stop / args.start) ** (1.0 / (args.steps - 1))
        for n in range(args.steps):
            requested = args.start * ratio ** n
            # The setting, its read-back and the event register in one line, one round trip.
            achieved, esr = gen.query("SOURce1:FREQuency %.6g HZ;FREQuency?;*ESR?" % requested).split(";")
            print("%9.1f Hz %9s Hz  %s" % (requested, achieved, esr))
            check(gen, int(esr), "step %d, %.6g Hz" % (n + 1, requested))
        print("sweep done, no errors")
        return 0
    except RuntimeError as error:
        print("stopped: %s" % error, file=sys.stderr)
        return 1
    finally:
        try:
            gen.write("OUTPut1 OFF")
            gen.query("*OPC?")
        finally:
            gen.close()
            rm.close()


if __name__ == "__main__":
    sys.exit(main())

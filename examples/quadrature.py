#!/usr/bin/env python3
"""Two sines 90 degrees apart on a Tavolin generator through TavolinRemote.exe: channel 2 leads
channel 1 by a quarter period, for as long as they play.

Both channels run on one timer value (FREQuency:COUPle ON), channel 2's table is played a quarter
period ahead (PHASe 90), and PHASe:SYNChronize starts both at the same tick.

    python3 quadrature.py                                      # 1 kHz, TavolinRemote on this computer
    python3 quadrature.py --frequency 440 --resource TCPIP::127.0.0.1::INSTR

Needs PyVISA with a backend (Debian: python3-pyvisa, python3-pyvisa-py).
"""
import argparse
import sys

import pyvisa


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--resource", default="TCPIP::127.0.0.1::5025::SOCKET", help="VISA resource of the server")
    parser.add_argument("--frequency", type=float, default=1000, help="hertz, 1..10000")
    parser.add_argument("--phase", type=float, default=90, help="degrees channel 2 leads channel 1")
    args = parser.parse_args()

    rm = pyvisa.ResourceManager("@py")
    gen = rm.open_resource(args.resource, read_termination="\n", write_termination="\n")
    gen.timeout = 5000
    try:
        print(gen.query("*IDN?"))
        gen.write("*CLS;:FREQuency:COUPle ON;:SOURce1:FUNCtion SIN;:SOURce2:FUNCtion SIN;:SOURce1:FREQuency %g"
                  % args.frequency)
        gen.write("SOURce2:PHASe %g;:OUTPut1 ON;:OUTPut2 ON;:PHASe:SYNChronize" % args.phase)
        answer = gen.query("SOURce1:FREQuency?;:SOURce2:FREQuency?;PHASe?;:SYSTem:ERRor:ALL?")
        first, second, phase, errors = answer.split(";", 3)
        print("channel 1 %s Hz, channel 2 %s Hz, %s degrees ahead" % (first, second, phase))
        if not errors.startswith("0,"):
            print("errors: %s" % errors, file=sys.stderr)
            return 1
        return 0
    finally:
        gen.close()
        rm.close()


if __name__ == "__main__":
    sys.exit(main())

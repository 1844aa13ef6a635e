#!/usr/bin/env python3
"""A user table on a Tavolin generator through TavolinRemote.exe: made with numpy, uploaded as a
block of float32, played on channel 1, and read back in the instrument's catalogue.

The table is a sine with its third harmonic (a flattened top), 1,000 points; the instrument
resamples it to the 100 bytes the module plays. Little-endian floats, as numpy holds them on a
PC, are sent after FORMat:BORDer SWAPped.

    python3 arbitrary.py                                        # TavolinRemote on this computer
    python3 arbitrary.py --resource TCPIP::127.0.0.1::INSTR --frequency 250

Needs PyVISA with a backend (Debian: python3-pyvisa, python3-pyvisa-py) and numpy.
"""
import argparse
import sys

import numpy
import pyvisa


def table(points):
    """One period of sin(x) + sin(3x)/3, scaled into -1..+1."""
    x = numpy.linspace(0, 2 * numpy.pi, points, endpoint=False)
    wave = numpy.sin(x) + numpy.sin(3 * x) / 3
    return (wave / numpy.abs(wave).max()).astype(numpy.float32)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--resource", default="TCPIP::127.0.0.1::5025::SOCKET", help="VISA resource of the server")
    parser.add_argument("--name", default="FLATTOP", help="the table's name (1 to 12 characters)")
    parser.add_argument("--points", type=int, default=1000, help="points in the table, 2..16384")
    parser.add_argument("--frequency", type=float, default=1000, help="hertz, 1..10000")
    args = parser.parse_args()

    rm = pyvisa.ResourceManager("@py")
    gen = rm.open_resource(args.resource, read_termination="\n", write_termination="\n")
    gen.timeout = 10000
    try:
        print(gen.query("*IDN?"))
        gen.write("*CLS;:FORMat:BORDer SWAPped")
        gen.write_binary_values("SOURce1:DATA:ARBitrary %s," % args.name, table(args.points),
                                datatype="f", is_big_endian=False)
        gen.write("SOURce1:FUNCtion:ARBitrary %s;:SOURce1:FUNCtion ARBitrary;:SOURce1:FREQuency %g;:OUTPut1 ON"
                  % (args.name, args.frequency))
        answer = gen.query("SOURce1:FUNCtion?;FUNCtion:ARBitrary?;:SOURce1:FREQuency?;:DATA:CATalog?;:SYSTem:ERRor:ALL?")
        function, chosen, achieved, catalogue = answer.split(";", 3)
        catalogue, errors = catalogue.rsplit(";", 1)
        print("playing %s %s at %s Hz" % (function, chosen, achieved))
        print("tables: %s" % catalogue)
        if not errors.startswith("0,"):
            print("errors: %s" % errors, file=sys.stderr)
            return 1
        return 0
    finally:
        gen.close()
        rm.close()


if __name__ == "__main__":
    sys.exit(main())

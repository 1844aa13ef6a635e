#!/usr/bin/python3
"""Measures (not a test) a "FREQ <f>;FREQ?" round trip from PyVISA (pyvisa-py) to TavolinRemote.exe
under Wine over VXI-11 (TCPIP::127.0.0.1::INSTR), beside the same over the raw socket, in the
same run, against the same server.

    cmake --build --preset windows
    /usr/bin/python3 tests/remote/measure/vxi11_round_trip.py [build/windows] [--count N]

VXI-11 needs port 111: the script runs itself again under `unshare -n` (as root) with the
loopback interface up, in the Wine prefix build/wineprefix-vxi11, whose wineserver starts inside
that namespace. TavolinRemote runs beside the recording Ortelix.dll with channel 1's output on,
so each FREQ goes to the module (whose calls cost nothing here). Prints median and 90th
percentile of each kind of trip, interleaved in rounds:
  raw      the line over the raw socket (TCPIP::127.0.0.1::<port>::SOCKET)
  vxi11    the line as one device_write, its answer as one device_read
  lean     the same two calls from a bare RPC client (struct and socket): the server's share,
           without pyvisa-py's own cost per call
"""
import argparse
import os
import socket
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "server"))
from remote_harness import (Display, RemoteServer, enter_own_network_namespace, in_own_network_namespace,  # noqa: E402
                            parse_programs, stage)
from trips import frequency, show, timed  # noqa: E402
from vxi11_test import call_record, frame, receive_record, xdr  # noqa: E402


class LeanLink:
    """device_write and device_read with nothing but struct and a socket."""

    def __init__(self):
        mapper = socket.create_connection(("127.0.0.1", 111), timeout=5)
        mapper.sendall(frame(call_record(1, 100000, 2, 3, struct.pack(">4I", 395183, 1, 6, 0))))
        port = struct.unpack(">I", receive_record(mapper)[-4:])[0]
        mapper.close()
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.xid = 1
        reply = self.rpc(10, struct.pack(">3I", 1, 0, 0) + xdr(b"inst0"))
        self.lid = struct.unpack(">i", reply[4:8])[0]

    def rpc(self, procedure, arguments):
        self.xid += 1
        self.sock.sendall(frame(call_record(self.xid, 395183, 1, procedure, arguments)))
        return receive_record(self.sock)[24:]   # past the accepted reply's header

    def query(self, line):
        self.rpc(11, struct.pack(">iIII", self.lid, 5000, 0, 8) + xdr(line.encode() + b"\n"))
        reply = self.rpc(12, struct.pack(">iIIIII", self.lid, 4096, 5000, 0, 0x80, 10))
        size = struct.unpack(">I", reply[8:12])[0]
        return reply[12:12 + size].decode().rstrip("\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "..", "..", "build", "windows"))
    parser.add_argument("--count", type=int, default=2000)
    args = parser.parse_args()
    if not in_own_network_namespace():
        os.environ["TAVOLIN_TEST_WINEPREFIX"] = os.path.abspath(os.path.join(args.build, "..", "wineprefix-vxi11"))
        sys.exit(subprocess.call(["unshare", "-n", sys.executable, *sys.argv]))
    enter_own_network_namespace()

    import pyvisa

    listing = os.path.join(args.build, "tests", "remote", "server", "programs.txt")
    with open(listing) as f:
        programs, _ = parse_programs([line.strip() for line in f if line.strip()])
    folder = stage(os.path.join(args.build, "tests", "remote", "measure-vxi11"), [programs.remote, programs.recorder])
    rm = pyvisa.ResourceManager("@py")
    with Display():
        server = RemoteServer(os.path.join(folder, os.path.basename(programs.remote)), ["--port", "0", "--vxi11", "on"])
        try:
            if server.port is None or "VXI-11 on" not in server.start_line:
                raise SystemExit("TavolinRemote did not serve VXI-11: %r %r" % (server.stdout, server.stderr))
            raw = rm.open_resource(server.resource(), read_termination="\n", write_termination="\n")
            instr = rm.open_resource("TCPIP::127.0.0.1::INSTR", read_termination="\n", write_termination="\n")
            raw.timeout = instr.timeout = 5000
            raw.write("*RST;FUNC SIN;OUTP ON")
            if raw.query("OUTP?;SYST:ERR?") != '1;0,"No error"':
                raise SystemExit("the output did not go on")
            achieved = {f: raw.query("SOUR2:FREQ %d;FREQ?" % f) for f in (frequency(0), frequency(1))}

            def trip(session):
                def run(i):
                    answer = session.query("FREQ %d;FREQ?" % frequency(i))
                    if answer != achieved[frequency(i)]:
                        raise SystemExit("answer %r for %d Hz" % (answer, frequency(i)))
                return run

            print("%d trips each, PyVISA %s, %s" % (args.count, pyvisa.__version__, time.strftime("%Y-%m-%d %H:%M")))
            kinds = (("raw", trip(raw)), ("vxi11", trip(instr)), ("lean", trip(LeanLink())))
            results = {name: [] for name, _ in kinds}
            rounds = 4
            for _ in range(rounds):
                for name, run in kinds:
                    results[name] += timed(args.count // rounds, run)
            medians = {name: show(name, samples, width=8) for name, samples in results.items()}
            for name in ("vxi11", "lean"):
                print("%-8s %.2f x raw" % (name, medians[name] / medians["raw"]))
            if raw.query("SYST:ERR?") != '0,"No error"':
                raise SystemExit("the instrument reported an error")
            raw.write("OUTP OFF")
            raw.query("*OPC?")
            raw.close()
            instr.close()
        finally:
            server.stop()
            rm.close()


if __name__ == "__main__":
    main()

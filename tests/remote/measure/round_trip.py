#!/usr/bin/python3
"""Measures (not a test) a FREQ <f> + FREQ? round trip from PyVISA to TavolinRemote.exe under
Wine, against a bare TCP echo round trip to tcp_echo.exe under the same Wine, in the same run.

    cmake --build --preset windows
    /usr/bin/python3 tests/remote/measure/round_trip.py [build/windows] [--count N]

TavolinRemote runs beside our Ortelix.dll with VirtualModule.exe, channel 1's output on, so
every FREQ reprograms the module; a second copy runs beside the recording Ortelix.dll, whose
calls cost nothing. Prints the median and 90th percentile of each kind of trip:
  echo             one line of the same length, sent and read back
  line             "FREQ <f>;FREQ?" as one line, its answer read (virtual module)
  line, recorder   the same beside the recording Ortelix.dll
  stored           "FREQ <f>;FREQ?" on channel 2, whose output is off (no module call)
  write + query    "FREQ <f>" written, then "FREQ?" asked, as two messages (virtual module)
  ... nodelay      the same with TCP_NODELAY on the client's socket
"""
import argparse
import os
import socket
import sys
import time

import pyvisa

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "server"))
from remote_harness import Display, RemoteServer, WineProgram, parse_programs, stage, wine_path  # noqa: E402
from trips import frequency, show, timed  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "..", "..", "build", "windows"))
    parser.add_argument("--count", type=int, default=2000)
    args = parser.parse_args()
    listing = os.path.join(args.build, "tests", "remote", "server", "programs.txt")
    with open(listing) as f:
        programs, _ = parse_programs([line.strip() for line in f if line.strip()])

    rm = pyvisa.ResourceManager("@py")
    with Display():
        echo = WineProgram(programs.echo, ["0"])
        watch = WineProgram(programs.watch, [wine_path(programs.virtual_module)], stdin=True)
        server = None
        recorded = None
        try:
            echo_port = int(echo.next_line().rsplit(":", 1)[1])
            if watch.next_line() != "ready":
                raise SystemExit("VirtualModule.exe did not start: %r" % watch.stderr)
            server = RemoteServer(programs.remote)
            if server.port is None or not server.start_line.endswith("module open"):
                raise SystemExit("TavolinRemote did not start with the module: %r" % server.stdout)

            folder = stage(os.path.join(args.build, "tests", "remote", "measure-work"), [programs.remote, programs.recorder])
            recorded = RemoteServer(os.path.join(folder, os.path.basename(programs.remote)))
            if recorded.port is None:
                raise SystemExit("TavolinRemote beside the recorder did not start: %r" % recorded.stdout)
            echo_session = rm.open_resource("TCPIP::127.0.0.1::%d::SOCKET" % echo_port,
                                            read_termination="\n", write_termination="\n")
            gen = rm.open_resource(server.resource(), read_termination="\n", write_termination="\n")
            fast = rm.open_resource(server.resource(), read_termination="\n", write_termination="\n")
            # pyvisa-py 0.5.1 refuses VI_ATTR_TCPIP_NODELAY; its socket takes the option directly.
            fast.visalib.sessions[fast.session].interface.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            rec = rm.open_resource(recorded.resource(), read_termination="\n", write_termination="\n")
            echo_session.timeout = gen.timeout = fast.timeout = rec.timeout = 5000
            for session in (gen, rec):
                session.write("*RST;FUNC SIN;OUTP ON")
                if session.query("OUTP?;SYST:ERR?") != '1;0,"No error"':
                    raise SystemExit("the output did not go on")

            # What the timer gives for each frequency, as a stored setting tells it.
            achieved = {f: gen.query("SOUR2:FREQ %d;FREQ?" % f) for f in (frequency(0), frequency(1))}

            def check(answer, f):
                if answer != achieved[f]:
                    raise SystemExit("answer %r for %d Hz, expected %r" % (answer, f, achieved[f]))

            def echo_trip(i):
                line = "FREQ %d;FREQ?" % frequency(i)
                if echo_session.query(line) != line:
                    raise SystemExit("echo answered wrongly")

            def line_trip(i):
                check(gen.query("FREQ %d;FREQ?" % frequency(i)), frequency(i))

            def write_query_trip(i):
                gen.write("FREQ %d" % frequency(i))
                check(gen.query("FREQ?"), frequency(i))

            def recorder_trip(i):
                check(rec.query("FREQ %d;FREQ?" % frequency(i)), frequency(i))

            def nodelay_trip(i):
                fast.write("FREQ %d" % frequency(i))
                check(fast.query("FREQ?"), frequency(i))

            def stored_trip(i):
                check(gen.query("SOUR2:FREQ %d;FREQ?" % frequency(i)), frequency(i))

            print("%d trips each, PyVISA %s, %s" % (args.count, pyvisa.__version__, time.strftime("%Y-%m-%d %H:%M")))
            sys.stdout.flush()
            kinds = (("echo", echo_trip), ("line", line_trip), ("line, recorder", recorder_trip),
                     ("stored", stored_trip), ("write + query", write_query_trip), ("... nodelay", nodelay_trip))
            results = {name: [] for name, _ in kinds}
            # Interleaved rounds, so a change in the machine's load touches every kind alike.
            rounds = 4
            for _ in range(rounds):
                for name, trip in kinds:
                    results[name] += timed(args.count // rounds, trip)
            medians = {name: show(name, samples) for name, samples in results.items()}
            if gen.query("SYST:ERR?") != '0,"No error"':
                raise SystemExit("the instrument reported an error")
            for name, _ in kinds[1:]:
                print("%-16s %.2f x echo" % (name, medians[name] / medians["echo"]))
            gen.write("OUTP OFF")
            gen.query("*OPC?")
            for session in (gen, fast, rec, echo_session):
                session.close()
        finally:
            for program in (server, recorded):
                if program is not None:
                    program.stop()
            echo.kill()
            if watch.process.poll() is None:
                watch.process.stdin.write(b"quit\n")
                watch.process.stdin.flush()
                watch.wait()
            rm.close()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Measures (not a test) TavolinRemote.exe under Wine beside the recording Ortelix.dll:

  upload   a 16,384-point ASCII table (DATA:ARB, about 150 KB) from PyVISA's write until the
           module's PortBWrite shows in the recorder's log (polled); channel 1 plays the table,
           so each upload reaches the module
  sweep    the server's CPU (user + system time of its process, from /proc) over a window while
           channel 1 sweeps at about 100 steps a second (its timer's value changes more often
           than the 10 ms the steps are apart), beside the same window idle

    cmake --build --preset windows
    /usr/bin/python3 tests/remote/measure/arbitrary_measure.py [build/windows] [--uploads N] [--seconds S]
"""
import argparse
import math
import os
import statistics
import sys
import time

import pyvisa

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "server"))
from remote_harness import Display, RemoteServer, parse_programs, stage, wine_path  # noqa: E402


def server_pid():
    """The Linux process that runs TavolinRemote.exe under Wine: the newest whose first argument
    is this script's copy of the program."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                command = f.read()
            with open("/proc/%s/stat" % pid) as f:
                start = int(f.read().rsplit(")", 1)[1].split()[19])
        except OSError:
            continue
        first = command.split(b"\0")[0]
        if first.endswith(b"TavolinRemote.exe") and b"measure-arbitrary" in first:   # ours, under Wine
            found.append((start, int(pid)))
    return max(found)[1]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def log_lines(path):
    with open(path, encoding="ascii") as f:
        return sum(1 for _ in f)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(HERE, "..", "..", "..", "build", "windows"))
    parser.add_argument("--uploads", type=int, default=20)
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()
    with open(os.path.join(args.build, "tests", "remote", "server", "programs.txt")) as f:
        programs, _ = parse_programs([line.strip() for line in f if line.strip()])

    folder = stage(os.path.join(args.build, "tests", "remote", "measure-arbitrary"), [programs.remote, programs.recorder])
    log = os.path.join(folder, "calls.log")
    rm = pyvisa.ResourceManager("@py")
    with Display():
        server = RemoteServer(os.path.join(folder, os.path.basename(programs.remote)), env={"TAVOLIN_ORTX_LOG": wine_path(log)})
        try:
            if server.port is None:
                raise SystemExit("TavolinRemote did not start: %r" % server.stdout)
            gen = rm.open_resource(server.resource(), read_termination="\n", write_termination="\n")
            gen.timeout = 10000
            gen.write("DATA:ARB T,0,0;:FUNC:ARB T;:FUNC ARB;:OUTP ON")
            gen.query("*OPC?")
            times = []
            for trial in range(args.uploads):
                line = "DATA:ARB T," + ",".join("%.6f" % math.sin(2 * math.pi * (i + trial) / 16384) for i in range(16384))
                with open(log, encoding="ascii") as f:
                    f.seek(0, os.SEEK_END)
                    begun = time.perf_counter()
                    gen.write(line)
                    while "ORTX_PortBWrite" not in f.read():
                        if time.perf_counter() - begun > 5:
                            raise SystemExit("no PortBWrite within 5 s")
                    times.append(time.perf_counter() - begun)
            print("upload of 16,384 ASCII points (%d bytes): median %.1f ms, min %.1f ms, max %.1f ms over %d"
                  % (len(line), 1000 * statistics.median(times), 1000 * min(times), 1000 * max(times), len(times)))

            pid = server_pid()
            gen.write("*RST")
            gen.query("*OPC?")
            before = cpu_seconds(pid)
            time.sleep(args.seconds)
            idle = (cpu_seconds(pid) - before) / args.seconds
            # 100 Hz to 200 Hz in 1 s, logarithmic: the timer's count changes 860 to 1,730 times a
            # second, so the server steps as often as it may; counted from the log.
            gen.write("FREQ:STAR 100;STOP 200;:SWE:TIME 1;SPAC LOG;STAT ON;:OUTP ON")
            gen.query("*OPC?")
            lines = log_lines(log)
            before = cpu_seconds(pid)
            time.sleep(args.seconds)
            busy = (cpu_seconds(pid) - before) / args.seconds
            steps = (log_lines(log) - lines) / args.seconds
            gen.write("*RST")
            print("server CPU: idle %.2f %% of a core, sweeping %.2f %% of a core at %.0f steps a second"
                  % (100 * idle, 100 * busy, steps))
            gen.close()
        finally:
            server.kill()
            rm.close()


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Measures (not a test) a FREQ <f>;FREQ? round trip from PyVISA to Tavolin.exe /remote under
Wine, beside the same against TavolinRemote.exe, in one run, interleaved.

    cmake --build --preset windows
    /usr/bin/python3 tests/remote/measure/panel_round_trip.py [build/windows] [--count N] [--rounds R]

Both programs run beside the recording Ortelix.dll (its calls cost nothing), each in a folder of
its own; the panel is connected through its 接続 button (panel_driver.exe). Two cases each:
  off   channel 1's output off: FREQ is stored, and on the panel it goes into the digit fields
  on    channel 1 playing: every FREQ reprograms the module, and the panel shows the achieved one
  query "SOUR2:FREQ?" alone: nothing changes, so it is the hand-off to the panel's thread alone
The panel answers a remote call on its own thread and redraws the changed fields at most every
40 ms, so the repaint is not in each trip. Prints the median and 90th percentile per case and the
panel's median over TavolinRemote's.
"""
import argparse
import os
import statistics
import sys

import pyvisa

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "remote", "server"))
sys.path.insert(0, os.path.join(ROOT, "tests", "panel", "remote"))
from remote_harness import Display, RemoteServer, stage  # noqa: E402
import panel_remote_test  # noqa: E402
from trips import frequency, timed  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default=os.path.join(ROOT, "build", "windows"))
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    listing = os.path.join(args.build, "tests", "panel", "remote", "programs.txt")
    with open(listing) as f:
        programs, _ = panel_remote_test.parse_programs([line.strip() for line in f if line.strip()] + ["--work", "-"])
    panel_remote_test.load(programs)
    work = os.path.join(args.build, "tests", "remote", "measure-panel")

    rm = pyvisa.ResourceManager("@py")
    with Display():
        panel_folder = stage(os.path.join(work, "panel"), [programs.driver, programs.panel, programs.recorder])
        remote_folder = stage(os.path.join(work, "remote"), [programs.remote, programs.recorder])
        panel = panel_remote_test.Panel(panel_folder, ["/remote:0", "/vxi11:off"])
        server = None
        try:
            if panel.port is None:
                raise SystemExit("the panel did not serve: %r" % (panel.startup,))
            if panel.ask("click %d" % panel_remote_test.IDC_CONNECT) != "ok":
                raise SystemExit("the panel did not connect")
            server = RemoteServer(os.path.join(remote_folder, os.path.basename(programs.remote)))
            if server.port is None:
                raise SystemExit("TavolinRemote did not start: %r" % server.stdout)
            sessions = {}
            for name, port in (("Tavolin.exe /remote", panel.port), ("TavolinRemote.exe", server.port)):
                session = rm.open_resource("TCPIP::127.0.0.1::%d::SOCKET" % port,
                                           read_termination="\n", write_termination="\n")
                session.timeout = 5000
                sessions[name] = session
            results = {}
            for state in ("OFF", "ON", "QUERY"):
                for session in sessions.values():
                    if state == "QUERY":
                        continue
                    session.write("OUTP2 %s" % state)
                    session.query("*OPC?")
                for _ in range(args.rounds):
                    for name, session in sessions.items():
                        if state == "QUERY":
                            samples = timed(args.count, lambda i, s=session: s.query("SOUR2:FREQ?"))
                        else:
                            samples = timed(args.count, lambda i, s=session: s.query("SOUR2:FREQ %d;FREQ?" % frequency(i)))
                        results.setdefault((state, name), []).extend(samples)
            for session in sessions.values():
                session.close()
            for state in ("OFF", "ON", "QUERY"):
                medians = {}
                for name in sessions:
                    samples = sorted(results[(state, name)])
                    medians[name] = statistics.median(samples)
                    print("output %-3s %-20s median %8.1f us   p90 %8.1f us   (%d trips)" % (
                        state.lower(), name, medians[name] * 1e6, samples[int(len(samples) * 0.9)] * 1e6, len(samples)))
                print("output %-3s panel / TavolinRemote: %.2f" % (
                    state.lower(), medians["Tavolin.exe /remote"] / medians["TavolinRemote.exe"]))
        finally:
            if server is not None:
                server.stop()
            panel.close()
        rm.close()


if __name__ == "__main__":
    main()

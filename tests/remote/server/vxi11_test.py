#!/usr/bin/python3
"""TavolinRemote.exe's VXI-11 under Wine, driven by PyVISA (pyvisa-py) and lxi-tools.

VXI-11 clients find the instrument through the port mapper on port 111, so this suite runs in a
network namespace of its own (ctest starts it under `unshare -n`; loopback only), with a Wine
prefix of its own whose wineserver starts inside the namespace: Wine makes sockets in the
wineserver, so a server outside would put port 111 on the machine's network.

Besides the real clients, a small RPC client here sends what they never send: bad records, an
abort on the abort channel, a socket closed while holding the lock.
"""
import math
import os
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

import pyvisa
from pyvisa import constants
from pyvisa.errors import VisaIOError

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from product_version import VERSION  # noqa: E402
from remote_harness import (Display, HeldPrefix, RemoteServer, enter_own_network_namespace, parse_programs,  # noqa: E402
                            stage, wine_path)

PROGRAMS = None
CORE, ABORT, PORTMAP = 395183, 395184, 100000
IDN = "Tavolin,TavolinRemote,0," + VERSION
WAIT_SECONDS = 10


# --- a minimal RPC client: call records, replies taken apart ---

def xdr(*items):
    out = b""
    for item in items:
        if isinstance(item, bytes):
            out += struct.pack(">I", len(item)) + item + b"\0" * (-len(item) % 4)
        else:
            out += struct.pack(">I", item & 0xFFFFFFFF)
    return out


def call_record(xid, program, version, procedure, arguments=b"", rpc_version=2):
    return xdr(xid, 0, rpc_version, program, version, procedure, 0, 0, 0, 0) + arguments


def frame(record):
    return struct.pack(">I", 0x80000000 | len(record)) + record


def receive_record(sock):
    record = b""
    while True:
        mark = receive_exactly(sock, 4)
        (word,) = struct.unpack(">I", mark)
        record += receive_exactly(sock, word & 0x7FFFFFFF)
        if word & 0x80000000:
            return record


def receive_exactly(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    return data


def reply_words(reply):
    """(xid, denied, status, words after the status)."""
    words = [struct.unpack(">I", reply[i:i + 4])[0] for i in range(0, len(reply) - len(reply) % 4, 4)]
    xid, _, stat = words[:3]
    if stat == 1:
        return xid, True, words[3], words[4:]
    return xid, False, words[5], words[6:]


class RpcConnection:
    def __init__(self, port, timeout=WAIT_SECONDS):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.xid = 1000

    def call(self, program, version, procedure, arguments=b""):
        self.xid += 1
        self.sock.sendall(frame(call_record(self.xid, program, version, procedure, arguments)))
        xid, denied, status, words = reply_words(receive_record(self.sock))
        assert xid == self.xid and not denied and status == 0, (xid, denied, status)
        return words

    def close(self):
        self.sock.close()


def get_port(program, version=1):
    with socket.create_connection(("127.0.0.1", 111), timeout=WAIT_SECONDS) as sock:
        sock.sendall(frame(call_record(1, PORTMAP, 2, 3, xdr(program, version, 6, 0))))
        return reply_words(receive_record(sock))[3][0]


class Vxi11Test(unittest.TestCase):
    """One TavolinRemote.exe beside the recording Ortelix.dll, VXI-11 on."""

    @classmethod
    def setUpClass(cls):
        cls.folder = stage(os.path.join(PROGRAMS.work, "vxi11"), [PROGRAMS.remote, PROGRAMS.recorder])
        cls.exe = os.path.join(cls.folder, os.path.basename(PROGRAMS.remote))
        cls.log = os.path.join(cls.folder, "calls.log")
        cls.server = RemoteServer(cls.exe, ["--port", "0", "--vxi11", "on"],
                                  env={"TAVOLIN_ORTX_LOG": wine_path(cls.log)})
        cls.rm = pyvisa.ResourceManager("@py")

    @classmethod
    def tearDownClass(cls):
        cls.rm.close()
        code = cls.server.stop()
        assert code == 0, (code, cls.server.stdout, cls.server.stderr)

    def setUp(self):
        self.assertIsNotNone(self.server.port, (self.server.stdout, self.server.stderr))
        self.assertIn("VXI-11 on 127.0.0.1:111 (core channel port ", self.server.start_line)
        self.assertTrue(self.server.start_line.endswith(", module open"), self.server.start_line)

    def instr(self, resource="TCPIP::127.0.0.1::INSTR", timeout_ms=5000):
        session = self.rm.open_resource(resource, read_termination="\n", write_termination="\n")
        session.timeout = timeout_ms
        self.addCleanup(session.close)
        return session

    def raw(self):
        session = self.rm.open_resource(self.server.resource(), read_termination="\n", write_termination="\n")
        session.timeout = 5000
        self.addCleanup(session.close)
        return session

    def rpc(self, port):
        connection = RpcConnection(port)
        self.addCleanup(connection.close)
        return connection

    def calls(self):
        with open(self.log, encoding="ascii") as log:
            return [line.split(" : ")[0].rstrip("\n") for line in log if not line.startswith("#")]

    def test_both_resource_strings_drive_the_one_instrument(self):
        for resource in ("TCPIP::127.0.0.1::INSTR", "TCPIP::127.0.0.1::inst0::INSTR"):
            gen = self.instr(resource)
            self.assertEqual(gen.query("*IDN?"), IDN)
            gen.write("*RST;*CLS")
            before = len(self.calls())
            gen.write("SOUR2:FUNC SQU;FREQ 2 kHz;:OUTP2 ON")
            self.assertEqual(gen.query("SOUR2:FREQ?;FUNC?;:OUTP2?"), "2000;SQU;1")
            self.assertIn("ORTX_DAStart 81 2", self.calls()[before:], "the module was told")
            self.assertEqual(self.raw().query("SOUR2:FREQ?"), "2000", "the raw socket sees the same channels")
            gen.write("FREQ 99999")
            self.assertEqual(int(gen.query("*ESR?")) & 0x10, 0x10, "EXE after an out-of-range value")
            self.assertEqual(gen.query("*ESR?"), "0", "read and cleared")
            self.assertEqual(gen.query("SYST:ERR?"), '-222,"Data out of range"')
            gen.write("*RST")

    def test_status_byte_and_device_clear(self):
        gen = self.instr()
        gen.write("*RST;*CLS")
        self.assertEqual(gen.read_stb() & 0x14, 0)
        gen.write("BOGUS")
        self.assertEqual(gen.read_stb() & 0x04, 0x04, "EAV: an error waits")
        gen.write("*CLS")
        gen.write("*IDN?")
        self.assertEqual(gen.read_stb() & 0x14, 0x10, "MAV: the answer waits")
        gen.clear()
        self.assertEqual(gen.read_stb() & 0x10, 0, "device clear dropped it")
        self.assertEqual(gen.query("FREQ?"), "1000", "and the next answer is the next query's")

    def test_time_out_puts_query_unterminated_and_blocks_nobody(self):
        gen = self.instr(timeout_ms=3000)
        gen.write("*CLS")
        raw = self.raw()
        outcome = {}

        def read_nothing():
            start = time.monotonic()
            try:
                gen.read()
                outcome["error"] = None
            except VisaIOError as error:
                outcome["error"] = error.error_code
            outcome["seconds"] = time.monotonic() - start

        reader = threading.Thread(target=read_nothing)
        reader.start()
        time.sleep(0.3)
        served = 0
        while reader.is_alive() and served < 500:
            start = time.monotonic()
            self.assertEqual(raw.query("*OPC?"), "1")
            self.assertLess(time.monotonic() - start, 1.0, "the raw socket waited for the VXI-11 read")
            served += 1
        reader.join(WAIT_SECONDS)
        self.assertFalse(reader.is_alive())
        self.assertGreater(served, 3)
        self.assertEqual(outcome["error"], constants.StatusCode.error_timeout)
        self.assertGreater(outcome["seconds"], 2.5)
        self.assertLess(outcome["seconds"], 6)
        self.assertEqual(gen.query("SYST:ERR?"), '-420,"Query UNTERMINATED"')
        self.assertEqual(gen.query("SYST:ERR?"), '0,"No error"')

    def test_lock_keeps_other_links_out_and_a_closed_socket_frees_it(self):
        first, second = self.instr(), self.instr(timeout_ms=2000)
        first.lock_excl()
        with self.assertRaises(VisaIOError) as refused:
            second.lock_excl()
        self.assertEqual(refused.exception.error_code, constants.StatusCode.error_resource_locked)
        with self.assertRaises(VisaIOError):
            second.write("FREQ 500")
        self.assertEqual(first.query("FREQ?"), "1000", "the holder goes on; the other's write never ran")
        first.unlock()
        second.write("FREQ 500")
        self.assertEqual(second.query("FREQ?"), "500")

        # A client holding the lock vanishes: the lock goes with its socket.
        holder = RpcConnection(get_port(CORE))
        error, lid, _, _ = holder.call(CORE, 1, 10, xdr(1, 1, 0, b"inst0"))
        self.assertEqual((error, lid != 0), (0, True))
        with self.assertRaises(VisaIOError):
            second.write("FREQ 250")
        holder.close()
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            try:
                second.write("FREQ 250")
                break
            except VisaIOError:
                self.assertLess(time.monotonic(), deadline, "the lock outlived its socket")
                time.sleep(0.1)
        self.assertEqual(second.query("FREQ?;SYST:ERR?"), '250;0,"No error"')
        second.write("*RST")

        # The same while its read waits a minute for an answer: its going is seen at once.
        holder = RpcConnection(get_port(CORE))
        error, lid, _, _ = holder.call(CORE, 1, 10, xdr(1, 1, 0, b"inst0"))
        holder.sock.sendall(frame(call_record(5, CORE, 1, 12, xdr(lid, 100, 60000, 0, 0, 0))))
        time.sleep(0.3)
        with self.assertRaises(VisaIOError):
            second.lock_excl()
        holder.close()
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            try:
                second.lock_excl()
                break
            except VisaIOError:
                self.assertLess(time.monotonic(), deadline, "the lock outlived its socket")
                time.sleep(0.1)
        second.unlock()

        # A waiting lock request is served when the holder lets go.
        first.lock_excl()
        waiter = self.rpc(get_port(CORE))
        error, lid, _, _ = waiter.call(CORE, 1, 10, xdr(2, 0, 0, b"inst0"))
        threading.Timer(0.5, first.unlock).start()
        start = time.monotonic()
        self.assertEqual(waiter.call(CORE, 1, 18, xdr(lid, 1, 5000)), [0])
        self.assertLess(time.monotonic() - start, 4)
        self.assertEqual(waiter.call(CORE, 1, 19, xdr(lid)), [0])

    def test_abort_channel_ends_a_waiting_read(self):
        core = self.rpc(get_port(CORE))
        error, lid, abort_port, max_receive = core.call(CORE, 1, 10, xdr(3, 0, 0, b"inst0"))
        self.assertEqual(error, 0)
        self.assertEqual(abort_port, get_port(ABORT))
        self.assertGreaterEqual(max_receive, 1024)
        core.xid += 1
        core.sock.sendall(frame(call_record(core.xid, CORE, 1, 12, xdr(lid, 100, 60000, 0, 0, 0))))
        time.sleep(0.3)
        aborter = self.rpc(abort_port)
        start = time.monotonic()
        self.assertEqual(aborter.call(ABORT, 1, 1, xdr(lid)), [0])
        _, _, _, words = reply_words(receive_record(core.sock))
        self.assertEqual(words[0], 23, "device_read ended by the abort")
        self.assertLess(time.monotonic() - start, 3)
        self.assertEqual(aborter.call(ABORT, 1, 1, xdr(lid + 1000)), [4])
        self.assertEqual(core.call(CORE, 1, 23, xdr(lid)), [0])

    def test_not_supported_operations(self):
        core = self.rpc(get_port(CORE))
        self.assertEqual(core.call(CORE, 1, 10, xdr(4, 0, 0, b"gpib0,7"))[0], 3)
        _, lid, _, _ = core.call(CORE, 1, 10, xdr(4, 0, 0, b"inst0"))
        self.assertEqual(core.call(CORE, 1, 14, xdr(lid, 0, 0, 0)), [8], "device_trigger")
        self.assertEqual(core.call(CORE, 1, 20, xdr(lid, 1, b"h"))[0], 8, "device_enable_srq")
        self.assertEqual(core.call(CORE, 1, 25, xdr(0x7F000001, 1234, 395185, 1, 0)), [8], "create_intr_chan")
        self.assertEqual(core.call(CORE, 1, 16, xdr(lid, 0, 0, 0)), [0], "device_remote")
        self.assertEqual(core.call(CORE, 1, 17, xdr(lid, 0, 0, 0)), [0], "device_local")

    def test_bad_input_gets_rpc_errors_and_oversized_records_are_refused(self):
        core_port = get_port(CORE)
        cases = [  # (port, record, denied, status)
            (111, call_record(7, PORTMAP, 2, 3, xdr(1, 2)), False, 4),            # GARBAGE_ARGS
            (111, call_record(7, 123456, 1, 0), False, 1),                         # PROG_UNAVAIL
            (111, call_record(7, PORTMAP, 9, 0), False, 2),                        # PROG_MISMATCH
            (core_port, call_record(7, CORE, 1, 99), False, 3),                    # PROC_UNAVAIL
            (core_port, call_record(7, CORE, 1, 0, rpc_version=1), True, 0),       # RPC_MISMATCH
        ]
        for port, record, denied, status in cases:
            with socket.create_connection(("127.0.0.1", port), timeout=WAIT_SECONDS) as sock:
                sock.sendall(frame(record))
                xid, got_denied, got_status, _ = reply_words(receive_record(sock))
                self.assertEqual((xid, got_denied, got_status), (7, denied, status), record)

        for port in (111, core_port):
            with socket.create_connection(("127.0.0.1", port), timeout=WAIT_SECONDS) as sock:
                sock.sendall(struct.pack(">I", 0xFFFFFFF0) + b"x" * 1000)
                self.assertEqual(sock.recv(100), b"", "a record claiming 2 GiB closes the connection")
        self.assertEqual(self.instr().query("*IDN?"), IDN, "and the server goes on")

    def test_port_mapper_over_udp_and_rpcbind_versions(self):
        core_port = get_port(CORE)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
            udp.settimeout(WAIT_SECONDS)
            udp.sendto(call_record(9, PORTMAP, 2, 3, xdr(CORE, 1, 6, 0)), ("127.0.0.1", 111))
            self.assertEqual(reply_words(udp.recv(1000))[3], [core_port])
        for version in (3, 4):
            mapper = self.rpc(111)
            words = mapper.call(PORTMAP, version, 3, xdr(CORE, 1, b"tcp", b"", b""))
            address = struct.pack(">" + "I" * len(words[1:]), *words[1:])[:words[0]].decode()
            self.assertEqual(address, "127.0.0.1.%d.%d" % (core_port >> 8, core_port & 0xFF))

    def test_table_uploads_and_long_messages_over_instr(self):
        """pyvisa-py splits a large write into device_write calls without END but the last; the
        server joins them: blocks in both byte orders and a message of 1 MiB."""
        gen = self.instr()
        points = [math.sin(2 * math.pi * i / 4000) for i in range(4000)]
        as_float32 = [struct.unpack("f", struct.pack("f", v))[0] for v in points]
        expected = []
        for i in range(100):
            j, r = divmod(i * len(points), 100)
            v = as_float32[j] if r == 0 else (as_float32[j] * (100 - r) + as_float32[(j + 1) % 4000] * r) / 100
            expected.append(math.floor((v + 1) * 127.5 + 0.5))
        gen.write("*RST;:DATA:DEL:ALL;:DATA:ARB V,0,0;:FUNC:ARB V;:FUNC ARB;:OUTP ON")
        for big_endian in (True, False):
            gen.write("FORM:BORD %s" % ("NORM" if big_endian else "SWAP"))
            before = len(self.calls())
            gen.write_binary_values("DATA:ARB V,", points, datatype="f", is_big_endian=big_endian)
            self.assertEqual(gen.query("SYST:ERR?"), '0,"No error"')
            with open(self.log, encoding="ascii") as log:
                writes = [line for line in log if line.startswith("ORTX_PortBWrite")]
            self.assertEqual(bytes.fromhex(writes[-1].split(" : ")[1].replace(" ", "")), bytes(expected))
            self.assertEqual(len(self.calls()) - before, 5)
        head = "DATA:ARB LONG,1,0"
        gen.write(head + " " * (1024 * 1024 - len(head)))
        self.assertEqual(gen.query("SYST:ERR?;:DATA:CAT?"), '0,"No error";"SIN","SQU","RAMP","TRI","V","LONG"')
        gen.write(head.replace("LONG", "OVER") + " " * (1024 * 1024))
        self.assertEqual(gen.query("SYST:ERR?;:DATA:CAT?"), '-223,"Too much data";"SIN","SQU","RAMP","TRI","V","LONG"')
        gen.write("*RST;:DATA:DEL:ALL")

    def test_lxi_tools(self):
        for args in (["lxi", "scpi", "-a", "127.0.0.1", "*IDN?"],
                     ["lxi", "scpi", "-a", "127.0.0.1", "-r", "-p", str(self.server.port), "*IDN?"]):
            result = subprocess.run(args, capture_output=True, text=True, timeout=30)
            self.assertEqual(result.returncode, 0, (args, result.stdout, result.stderr))
            self.assertEqual(result.stdout.strip(), IDN, args)


class Port111Test(unittest.TestCase):
    """Port 111 taken, and VXI-11 turned off: the raw socket serves alone. --listen for both."""

    def serve_raw_only(self, args, expected):
        folder = stage(os.path.join(PROGRAMS.work, "vxi11-raw"), [PROGRAMS.remote])
        server = RemoteServer(os.path.join(folder, os.path.basename(PROGRAMS.remote)), ["--port", "0", *args])
        self.addCleanup(server.kill)
        self.assertIsNotNone(server.port, (server.stdout, server.stderr))
        self.assertRegex(server.start_line, expected)
        rm = pyvisa.ResourceManager("@py")
        self.addCleanup(rm.close)
        gen = rm.open_resource(server.resource(), read_termination="\n", write_termination="\n")
        gen.timeout = 5000
        self.assertEqual(gen.query("*IDN?"), IDN)
        gen.close()
        self.assertEqual(server.stop(), 0)

    def test_port_111_taken(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 111))
            taken.listen()
            self.serve_raw_only(["--vxi11", "on"], r"listening on 127\.0\.0\.1:\d+, VXI-11 not served \(port 111 on 127\.0\.0\.1 "
                                    r"is in use\), module not open")

    def test_listen_applies_to_vxi11_too(self):
        folder = stage(os.path.join(PROGRAMS.work, "vxi11-listen"), [PROGRAMS.remote])
        server = RemoteServer(os.path.join(folder, os.path.basename(PROGRAMS.remote)),
                              ["--port", "0", "--listen", "127.0.0.2", "--vxi11", "on"])
        self.addCleanup(server.kill)
        self.assertIsNotNone(server.port, (server.stdout, server.stderr))
        self.assertIn("VXI-11 on 127.0.0.2:111 (core channel port ", server.start_line)
        rm = pyvisa.ResourceManager("@py")
        self.addCleanup(rm.close)
        for resource in ("TCPIP::127.0.0.2::INSTR", "TCPIP::127.0.0.2::%d::SOCKET" % server.port):
            gen = rm.open_resource(resource, read_termination="\n", write_termination="\n")
            gen.timeout = 5000
            self.assertEqual(gen.query("*IDN?"), IDN, resource)
            gen.close()
        for port in (111, server.port):
            with self.assertRaises(ConnectionRefusedError):
                socket.create_connection(("127.0.0.1", port), timeout=WAIT_SECONDS).close()
        self.assertEqual(server.stop(), 0)

    def test_vxi11_off(self):
        self.serve_raw_only(["--vxi11", "off"], r"listening on 127\.0\.0\.1:\d+, module not open")
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 111))   # nothing left on it


if __name__ == "__main__":
    PROGRAMS, rest = parse_programs(sys.argv[1:])
    enter_own_network_namespace()
    os.makedirs(PROGRAMS.work, exist_ok=True)
    with Display(), HeldPrefix():
        unittest.main(argv=[sys.argv[0], "-v", *rest])

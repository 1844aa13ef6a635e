#!/usr/bin/python3
"""TavolinRemote.exe's web page under Wine, beside the recording Ortelix.dll: curl for every rule
of who may ask and what a request may be, and Debian's Chromium (headless, through Selenium) for
the page as a person uses it.

Runs in a network namespace of its own (ctest starts it under `unshare -n`; loopback only), with
a Wine prefix of its own whose wineserver starts inside it, so the default ports (8080, and 111
for VXI-11) are free and the browser reaches nothing else. One server and one browser session
serve every check, in order.
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import xml.etree.ElementTree as ElementTree

import pyvisa

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from remote_harness import (Display, HeldPrefix, RemoteServer, enter_own_network_namespace, open_session,  # noqa: E402
                            parse_programs, stage, wine_path)
from web_browser import Browser, curl  # noqa: E402

PROGRAMS = None
HTTP_PORT = 8080
BASE = "http://127.0.0.1:%d" % HTTP_PORT
LXI_NAMESPACE = "{http://lxistandard.org/InstrumentIdentification/2.0}"
SHOW_SECONDS = 2.0   # the page reads the state every 250 ms


class WebPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = stage(os.path.join(PROGRAMS.work, "web"), [PROGRAMS.remote, PROGRAMS.recorder])
        cls.exe = os.path.join(cls.folder, os.path.basename(PROGRAMS.remote))
        cls.log = os.path.join(cls.folder, "calls.log")
        cls.server = RemoteServer(cls.exe, ["--port", "0", "--vxi11", "on", "--http", str(HTTP_PORT)],
                                  env={"TAVOLIN_ORTX_LOG": wine_path(cls.log)})
        cls.rm = pyvisa.ResourceManager("@py")
        cls.script = open_session(cls.rm, cls.server) if cls.server.port else None

    @classmethod
    def tearDownClass(cls):
        if cls.script is not None:
            cls.script.close()
        cls.rm.close()
        cls.server.kill()

    def setUp(self):
        self.assertIsNotNone(self.server.port, (self.server.stdout, self.server.stderr))

    def calls(self):
        with open(self.log, encoding="ascii") as log:
            return [line.rstrip("\n") for line in log if not line.startswith("#")]

    def state(self):
        return json.loads(curl(BASE + "/api/state").body)

    def assert_nothing_changed(self, calls_before):
        self.assertEqual(self.calls(), calls_before)
        self.assertEqual(self.script.query("OUTP1?;:OUTP2?;:SYST:ERR:COUN?"), "0;0;0")

    def test_1_start_line_names_the_page(self):
        self.assertIn("web page http://127.0.0.1:%d/" % HTTP_PORT, self.server.start_line)

    def test_2_requests_from_elsewhere_change_nothing(self):
        self.script.query("*RST;*CLS;*OPC?")
        before = self.calls()
        change = ["-X", "POST", "-H", "Content-Type: application/json", "--data", '{"line":"OUTP1 ON"}']
        cases = [
            ("another site's name (DNS rebinding)", ["-H", "Host: attacker.example:%d" % HTTP_PORT, *change], 421),
            ("a page on another site", ["-H", "Origin: http://attacker.example", *change], 403),
            ("origin null", ["-H", "Origin: null", *change], 403),
            ("another port of this computer", ["-H", "Origin: http://127.0.0.1:9999", *change], 403),
            ("a change by GET", [], 405),
        ]
        for what, args, status in cases:
            with self.subTest(what):
                target = BASE + ("/api/scpi?line=OUTP1%20ON" if not args else "/api/scpi")
                self.assertEqual(curl(target, *args).status, status)
        self.assertEqual(curl(BASE + "/", "-H", "Host: attacker.example").status, 421)
        self.assert_nothing_changed(before)

    def test_3_bad_requests_get_a_status(self):
        before = self.calls()
        with tempfile.NamedTemporaryFile(suffix=".json") as big:
            big.write(b'{"line":"' + b" " * (2 * 1024 * 1024) + b'"}')
            big.flush()
            cases = [
                ("malformed request line", [BASE + "/", "-X", "G(T"], 400),
                ("headers over 16 KiB", [BASE + "/", "-H", "X-Filler: " + "a" * (17 * 1024)], 431),
                ("body over 1 MiB", [BASE + "/api/scpi", "-H", "Content-Type: application/json",
                                     "--data-binary", "@" + big.name], 413),
                ("outside the built-in files", [BASE + "/../TavolinRemote.exe", "--path-as-is"], 404),
                ("not JSON", [BASE + "/api/scpi", "-H", "Content-Type: application/json", "--data", "OUTP1 ON"], 400),
            ]
            for what, args, status in cases:
                with self.subTest(what):
                    self.assertEqual(curl(*args).status, status)
        self.assert_nothing_changed(before)

    def test_4_slow_and_held_connections_hold_up_nobody(self):
        held = []
        stop = threading.Event()

        def trickle():
            with socket.create_connection(("127.0.0.1", HTTP_PORT)) as slow:
                for byte in b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n":
                    if stop.wait(1.0):
                        return
                    try:
                        slow.send(bytes([byte]))
                    except OSError:
                        return
        slow = threading.Thread(target=trickle, daemon=True)
        slow.start()
        try:
            for _ in range(100):
                connection = socket.create_connection(("127.0.0.1", HTTP_PORT))
                connection.send(b"GET / HTTP/1.1\r\n")
                held.append(connection)
            started = time.monotonic()
            # Served while they wait (measured 1.2 s on a quiet machine; a loaded one takes longer).
            page = curl(BASE + "/", "--max-time", "10")
            elapsed = time.monotonic() - started
            self.assertEqual(page.status, 200)
            self.assertIn("TCPIP::127.0.0.1::INSTR", page.body)
            print("page with a slow client and 100 held connections: %.3f s" % elapsed, file=sys.stderr)
        finally:
            stop.set()
            for connection in held:
                connection.close()
            slow.join(5)

    def test_5_identification_and_api(self):
        xml = curl(BASE + "/lxi/identification")
        self.assertEqual(xml.status, 200)
        root = ElementTree.fromstring(xml.body)
        self.assertEqual(root.tag, LXI_NAMESPACE + "LXIDevice")
        self.assertEqual(root.findtext(LXI_NAMESPACE + "Manufacturer"), "Tavolin")
        self.assertEqual(root.findtext(LXI_NAMESPACE + "Model"), "TavolinRemote")
        self.assertEqual(root.findtext(LXI_NAMESPACE + "SerialNumber"), "0")
        interface = root.find(LXI_NAMESPACE + "Interface")
        self.assertEqual([e.text for e in interface.findall(LXI_NAMESPACE + "InstrumentAddressString")],
                         ["TCPIP::127.0.0.1::INSTR", "TCPIP::127.0.0.1::inst0::INSTR",
                          "TCPIP::127.0.0.1::%d::SOCKET" % self.server.port])
        self.assertEqual(interface.findtext(LXI_NAMESPACE + "IPAddress"), "127.0.0.1")
        self.assertTrue(interface.findtext(LXI_NAMESPACE + "Hostname"))

        idn = self.script.query("*IDN?")
        answer = curl(BASE + "/api/scpi", "-H", "Content-Type: application/json", "--data", '{"line":"*IDN?"}')
        self.assertEqual(json.loads(answer.body), {"answered": True, "response": idn})
        self.assertEqual(root.findtext(LXI_NAMESPACE + "FirmwareRevision"), idn.split(",")[3])
        # The API's address strings are the ones a script connects with.
        vxi11 = self.rm.open_resource("TCPIP::127.0.0.1::inst0::INSTR")
        self.assertEqual(vxi11.query("*IDN?").strip(), idn)
        vxi11.close()

    def module_calls_of(self, line, setup):
        """The module calls a script's line makes, from the state setup leaves."""
        self.script.query("*RST;%s*OPC?" % (setup + ";" if setup else ""))
        before = len(self.calls())
        self.script.query(line + ";*OPC?")
        return self.calls()[before:]

    def test_6_the_page_plays_the_channels(self):
        with Browser(os.path.join(PROGRAMS.work, "web"), language="ja") as browser:
            browser.open(BASE + "/")
            page = browser.text()
            for resource in ("TCPIP::127.0.0.1::INSTR", "TCPIP::127.0.0.1::inst0::INSTR",
                             "TCPIP::127.0.0.1::%d::SOCKET" % self.server.port):
                self.assertIn(resource, page)

            # As on the panel: a waveform plays it, 設定 sets the frequency, 停止 stops.
            steps = [
                ("正弦波", lambda: browser.choose("チャンネル0", "正弦波"), "FUNC SIN;OUTP ON", ""),
                ("2000 設定", lambda: browser.set_frequency("チャンネル0", "2000", "設定"), "FREQ 2000", "FUNC SIN;OUTP ON"),
                ("停止", lambda: browser.choose("チャンネル0", "停止"), "OUTP OFF", "FUNC SIN;OUTP ON;FREQ 2000"),
            ]
            setup = ""
            for what, act, line, setup in steps:
                with self.subTest(what):
                    self.script.query("*RST;%s*OPC?" % (setup + ";" if setup else ""))
                    browser.wait_checked("チャンネル0", "停止" if "OUTP ON" not in setup else "正弦波")
                    before = len(self.calls())
                    act()
                    browser.wait_for(lambda: len(self.calls()) > before, SHOW_SECONDS)
                    time.sleep(0.3)
                    by_page = self.calls()[before:]
                    self.assertEqual(by_page, self.module_calls_of(line, setup))
                    self.assertTrue(by_page)

            # A script's change shows without reloading.
            self.script.write("*RST")
            browser.wait_checked("チャンネル1", "停止")
            started = time.monotonic()
            self.script.write("SOUR2:FUNC SQU;:OUTP2 ON")
            browser.wait_checked("チャンネル1", "方形波", SHOW_SECONDS)
            print("a script's change on the page after %.3f s" % (time.monotonic() - started), file=sys.stderr)

            # The command box.
            self.assertEqual(browser.command("*IDN?", "送信"), self.script.query("*IDN?"))
            browser.screenshot(os.path.join(PROGRAMS.work, "artifacts", "web-page.png"))


if __name__ == "__main__":
    PROGRAMS, rest = parse_programs(sys.argv[1:])
    enter_own_network_namespace()
    os.makedirs(PROGRAMS.work, exist_ok=True)
    with Display(), HeldPrefix():
        unittest.main(argv=[sys.argv[0], "-v", *rest])

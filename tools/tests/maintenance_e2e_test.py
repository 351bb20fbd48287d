#!/usr/bin/env python3
"""End-to-end scenarios of the maintenance service through the command-line
test host and the built runtime, each in a temporary data directory on free
ports, with the raw client of maintenance_client.py.

    maintenance_e2e_test.py <path of vanrix_testhost>
"""

import ipaddress
import json
import os
import queue
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import maintenance_client as mc  # noqa: E402

HOST_PATH = None

# Literal fixtures: a K2 station file with CR LF, a name, two TCP lines, a
# value holding "=" and the byte 0xE4.
K2_FILE = (
    b"[Identifikation]\r\n"
    b"Version=QOX-PROJECT  V2.0  Build 0002\r\n"
    b"Ident=K2\r\n"
    b"[Station]\r\n"
    b"Name=Press 7\r\n"
    b"IpAddr=192.168.0.10\r\n"
    b"IpMask=255.255.255.0\r\n"
    b"[DNS]\r\n"
    b"DomainName=S\xe4gewerk.lan\r\n"
    b"[TCP-Connections]\r\n"
    # The runtime starts these lines: they stay on loopback and ephemeral ports.
    b"C1=TCP\x7fLine 1\x7f1\x7fPassive\x7fSend/Receive\x7fSOCKET\x7f0\x7f0\x7f0.0.0.0\x7f10\x7f0\x7f0\x7f30\x7f3\x7f10\x7f200\x7f0\x7f\r\n"
    b"C2=TCP\x7fLine 2\x7f3\x7fActive\x7fSend/Receive\x7fSOCKET\x7f0\x7f9\x7f127.0.0.1\x7f10\x7f0\x7f0\x7f30\x7f3\x7f10\x7f200\x7f0\x7f\r\n"
    b"[EMail-Connections]\r\n"
    b"C1=Mail\x7f31\x7fplant.lan\x7fplc@plant.lan\x7fops@plant.lan\x7fLevel = high\x7fText...\x7f\x7f\r\n"
    b"[Lokal]\r\n"
    b"AnzahlTcp=2\r\n"
    b"AnzahlEMail=1\r\n"
)
SHORT_FILE = b"[Identifikation]\r\nIdent=K2\r\n[Station]\r\nName=P\r\n"
NAMELESS_FILE = b"[Identifikation]\r\nIdent=K2\r\n[Station]\r\nName=\r\n"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("0.0.0.0", 0))
        return s.getsockname()[1]


def expected_adapter():
    """MAC, address and mask of the first interface in index order that is
    up, not loopback and has IPv4, as `ip -j addr` lists them; zeros when
    there is none."""
    zeros = (b"\0" * 6, b"\0" * 4, b"\0" * 4)
    try:
        out = subprocess.run(["ip", "-j", "addr"], check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return zeros
    for link in sorted(json.loads(out), key=lambda l: l["ifindex"]):
        flags = link.get("flags", [])
        v4 = [a for a in link.get("addr_info", []) if a.get("family") == "inet"]
        if "UP" not in flags or "LOOPBACK" in flags or not v4:
            continue
        mac = b"\0" * 6
        parts = link.get("address", "").split(":")
        if len(parts) == 6:
            mac = bytes(int(p, 16) for p in parts)
        net = ipaddress.ip_network("0.0.0.0/%d" % v4[0]["prefixlen"])
        return mac, ipaddress.ip_address(v4[0]["local"]).packed, net.netmask.packed
    return zeros


class Host:
    """The test host with the runtime, on free ports in `data_dir`."""

    def __init__(self, data_dir):
        self.port = free_port()
        env = {k: v for k, v in os.environ.items() if not k.startswith("VANRIX_")}
        env.update({
            "VANRIX_DATA_DIR": data_dir,
            "VANRIX_MAINT_PORT": str(self.port),
            "VANRIX_S7_PORT": str(free_port()),
            "VANRIX_GATEWAY_PORT": str(free_port()),
            "VANRIX_REALTIME": "0",
        })
        self.proc = subprocess.Popen([HOST_PATH], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.lines = queue.Queue()
        self.output = []
        threading.Thread(target=self._read, daemon=True).start()
        self.version = self.value_of("host: version: ").encode("latin-1")
        self.value_of("host: fncStartup returned ")

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("latin-1").rstrip("\n")
            self.output.append(line)
            self.lines.put(line)
        self.lines.put(None)

    def value_of(self, prefix, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                line = None
            if line is None:
                raise AssertionError("no line %r; output:\n%s" % (prefix, "\n".join(self.output)))
            if line.startswith(prefix):
                return line[len(prefix):]

    def client(self):
        return mc.Client(self.port)

    def quit(self):
        self.proc.stdin.write(b"quit\n")
        self.proc.stdin.flush()
        return self.proc.wait(timeout=20)

    def terminate_timed(self):
        """Exit code and the milliseconds the host measured for the
        runtime's shut-down (process teardown under a sanitizer is not
        the runtime's)."""
        self.proc.send_signal(signal.SIGTERM)
        took = float(self.value_of("host: shutdown took ").split()[0])
        return self.proc.wait(timeout=20), took

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()


class Scenario(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vanrix-maint-e2e-")
        self.hosts = []

    def tearDown(self):
        for h in self.hosts:
            h.kill()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self):
        # A free port can be taken by someone else before the host binds
        # it; such a host is replaced by one on other ports.
        for _ in range(3):
            h = Host(self.dir)
            self.hosts.append(h)
            try:
                mc.Client(h.port, retry_for=5.0).close()
                return h
            except OSError:
                if not any("cannot listen" in line for line in h.output):
                    raise
                h.quit()
        self.fail("no free maintenance port")

    def station_file(self):
        return os.path.join(self.dir, "STATION@ST.PRJ")

    def disk(self):
        with open(self.station_file(), "rb") as f:
            return f.read()

    def assertHeader(self, reply, text):
        self.assertEqual(mc.hexbytes(reply.raw), text)

    def test_a_fresh_station(self):
        h = self.start()
        with h.client() as c:
            self.assertHeader(c.state(), "60 01 01 01 00 00 00 00 00 00")
        self.assertEqual(os.path.getsize(self.station_file()), 0)

        ss = subprocess.run(["ss", "-ltnH", "sport = :%d" % h.port], capture_output=True, text=True).stdout.split()
        # State Recv-Q Send-Q Local Peer: a listener's Send-Q is its backlog.
        self.assertEqual(ss[0], "LISTEN")
        self.assertEqual(ss[2], "1")
        self.assertEqual(ss[3], "0.0.0.0:%d" % h.port)

        with h.client() as c:
            self.assertHeader(c.upload(), "61 01 01 01 00 00 00 00 00 00")
            # A fresh station lists the five S7 server sessions (kind 10) and
            # the five partner couplings (kind 21), closed until configured.
            sessions = c.connection_list()
            self.assertHeader(sessions, "62 05 01 01 00 00 50 00 00 00")
            self.assertEqual(sessions.data, b"".join(struct.pack("<II", 10, 225 + 2 * k) for k in range(5)) +
                             b"".join(struct.pack("<II", 21, 235 + 2 * k) for k in range(5)))
            ident = c.identification()
            self.assertHeader(ident, "62 02 01 01 00 00 4E 01 00 00")
            self.assertEqual(ident.data[:64], b"\0" + b" " * 63)
            self.assertEqual(ident.data[64:320], h.version + b"\0" + b" " * (255 - len(h.version)))
            mac, ip, mask = expected_adapter()
            self.assertEqual(ident.data[320:326], mac)
            self.assertEqual(ident.data[326:330], ip)
            self.assertEqual(ident.data[330:334], mask)
        self.assertEqual(h.quit(), 0)

    def test_b_round_trip_then_c_clear(self):
        h = self.start()
        with h.client() as c:
            self.assertHeader(c.download(K2_FILE), "61 01 02 01 00 00 00 00 00 00")
            self.assertHeader(c.state(), "60 01 01 02 00 00 00 00 00 00")
            up = c.upload()
            self.assertHeader(up, "61 01 01 02 00 00 %s" % mc.hexbytes(len(K2_FILE).to_bytes(4, "little")))
            self.assertEqual(up.data, K2_FILE)
            self.assertEqual(self.disk(), K2_FILE)
            name, _, _, _, _ = mc.parse_identification(c.identification().data)
            self.assertEqual(name, b"Press 7")
        self.assertEqual(h.quit(), 0)

        h = self.start()
        with h.client() as c:
            self.assertEqual(c.state().state, mc.SERVICE_RUN)
            self.assertEqual(c.upload().data, K2_FILE)
            self.assertHeader(c.download(SHORT_FILE), "61 01 02 02 00 00 00 00 00 00")
            self.assertEqual(os.path.getsize(self.station_file()), len(SHORT_FILE))
            self.assertEqual(self.disk(), SHORT_FILE)
            self.assertHeader(c.download(NAMELESS_FILE), "61 01 02 02 00 00 00 00 00 00")
            self.assertEqual(c.state().state, mc.SERVICE_IDLE)

            # C: clear a station with a name.
            c.download(K2_FILE)
            self.assertHeader(c.clear(), "61 01 03 02 00 00 00 00 00 00")
            self.assertFalse(os.path.exists(self.station_file()))
            self.assertEqual(c.state().state, mc.SERVICE_IDLE)
            # A cleared station's text: 100 zero bytes.
            up = c.upload()
            self.assertHeader(up, "61 01 01 01 00 00 64 00 00 00")
            self.assertEqual(up.data, b"\0" * 100)
        self.assertEqual(h.quit(), 0)

    def test_d_bad_clients(self):
        h = self.start()
        with h.client() as c:
            c.download(K2_FILE)
            for b in mc.request(mc.GROUP_STATE, 1, 1):
                c.send(bytes([b]))
                time.sleep(0.002)
            self.assertHeader(c.reply(), "60 01 01 02 00 00 00 00 00 00")
            c.send(mc.request(0x60, 7, 1) + mc.request(0x62, 6, 3, b"zz") + mc.request(0x60, 1, 2)
                   + mc.request(0x60, 1, 3))
            self.assertHeader(c.reply(), "60 07 01 02 00 00 00 00 00 00")
            self.assertHeader(c.reply(), "60 01 02 03 00 00 00 00 00 00")
            self.assertHeader(c.reply(), "60 01 03 02 00 00 00 00 00 00")
            self.assertHeader(c.transact(0x62, 2, 1, b"\1\2\3\4"), "62 02 01 02 FC FF 00 00 00 00")
            c.send(mc.request(0x62, 6, 3))
            self.assertTrue(c.quiet_for(0.1))
            self.assertHeader(c.state(), "60 01 01 02 00 00 00 00 00 00")
            c.send(mc.header(0x63, 1, 1))
            self.assertTrue(c.closed_within(5))
        with h.client() as c:
            c.send(mc.header(0x60, 1, 1, 0xFFFFFFFF))
            self.assertHeader(c.reply(), "60 01 01 02 FC FF 00 00 00 00")
            self.assertTrue(c.closed_within(5))
        with h.client() as c:
            c.send(mc.header(0x61, 1, 2, 100) + b"x" * 50)
            c.sock.shutdown(socket.SHUT_WR)
            self.assertTrue(c.closed_within(5))
        with h.client() as first:
            first.state()
            with h.client() as second:
                second.send(mc.request(0x60, 1, 1))
                self.assertTrue(second.quiet_for(0.1))
                first.close()
                self.assertHeader(second.reply(), "60 01 01 02 00 00 00 00 00 00")
                self.assertEqual(second.upload().data, K2_FILE)
        self.assertEqual(self.disk(), K2_FILE)
        self.assertEqual(h.quit(), 0)

        for mid_header in (False, True):
            h = self.start()
            c = h.client()
            c.state()
            if mid_header:
                c.send(b"\x60\x01\x01")
            code, took_ms = h.terminate_timed()
            self.assertEqual(code, 0, "\n".join(h.output))
            self.assertLess(took_ms, 2000.0)
            c.close()

    def test_e_no_network(self):
        if os.environ.get("VANRIX_E2E_INNER") == "E":
            # Inside the namespace: loopback only, brought up for the client.
            subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
            h = self.start()
            with h.client() as c:
                _, _, mac, ip, mask = mc.parse_identification(c.identification().data)
            self.assertEqual((mac, ip, mask), (b"\0" * 6, b"\0" * 4, b"\0" * 4))
            self.assertEqual(h.quit(), 0)
            return
        if not shutil.which("unshare") or subprocess.run(["unshare", "-rn", "true"]).returncode != 0:
            self.skipTest("unshare -rn is refused here: no network namespace for scenario E")
        env = dict(os.environ, VANRIX_E2E_INNER="E")
        r = subprocess.run(["unshare", "-rn", sys.executable, os.path.abspath(__file__), HOST_PATH,
                            "Scenario.test_e_no_network"], env=env, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)


if __name__ == "__main__":
    HOST_PATH = os.path.abspath(sys.argv[1])
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)

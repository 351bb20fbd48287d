#!/usr/bin/env python3
"""End-to-end scenarios of the fieldbus gateway, driven with the raw client
of gateway_client.py: once against a station of simulated boards behind the
gateway (its buffer pool visible), once against the runtime itself in the
test host with cifsim boards in shared memory.

    gateway_e2e_test.py <gateway_station> [<vanrix_testhost> <cifsim>]
"""

import os
import queue
import random
import tempfile
import threading
import shutil
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gateway_client as gc  # noqa: E402

STATION_PATH = None
HOST_PATH = None
CIFSIM_PATH = None
COLLECT_MS = 2000
FRAME_MS = 1000
# The runtime's own: a collect and a started frame each get 10 s.
HOST_COLLECT_MS = 10000
HOST_FRAME_MS = 10000


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Station:
    # The station shows its buffer pool; the test host does not.
    sees_pool = True
    collect_ms = COLLECT_MS
    frame_ms = FRAME_MS

    def __init__(self, boards=1):
        self.port = free_port()
        self.proc = subprocess.Popen(
            [STATION_PATH, str(self.port), str(boards), str(COLLECT_MS), str(FRAME_MS)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().strip()
        if line != "ready":
            raise RuntimeError("station: %r" % line)

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        while True:
            reply = self.proc.stdout.readline().strip()
            if not reply.startswith("log "):
                return reply

    def client(self):
        end = time.monotonic() + 20
        while True:
            try:
                return gc.GatewayClient(self.port)
            except ConnectionRefusedError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.05)

    def queued_now(self):
        return int(self.command("pool").split()[3])

    def late_mark(self):
        return self.queued_now()

    def late_answer_arrived(self, mark):
        return self.queued(mark + 1)

    def queued(self, count):
        """Until `count` messages wait in the receive queues."""
        end = time.monotonic() + 60
        while time.monotonic() < end:
            if self.queued_now() == count:
                return True
            time.sleep(0.05)
        return False

    def board_quiet(self):
        """The board has handed over every message it had to send."""
        end = time.monotonic() + 60
        while time.monotonic() < end:
            if self.command("msg counters").endswith(" queued 0"):
                return True
            time.sleep(0.05)
        return False

    def pool_whole(self):
        """Every buffer is free or queued, once the board is quiet."""
        end = time.monotonic() + 20
        while True:
            words = self.command("pool").split()
            free, queued = int(words[1]), int(words[3])
            if free + queued == 100 or time.monotonic() > end:
                return free + queued == 100

    def quit(self):
        self.proc.stdin.write("quit\n")
        self.proc.stdin.flush()
        self.proc.wait(timeout=30)
        self.close_pipes()
        return self.proc.returncode

    def close_pipes(self):
        self.proc.stdin.close()
        self.proc.stdout.close()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if not self.proc.stdin.closed:
            self.close_pipes()


class Cifsim:
    """One simulated board: cifsim with a shared-memory object of its own."""

    def __init__(self, name):
        self.name = name
        self.proc = subprocess.Popen([CIFSIM_PATH, name, "--size", "2", "--mode", "3"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().strip()
        if line != "ready " + name:
            raise RuntimeError("cifsim: %r" % line)

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        while True:
            reply = self.proc.stdout.readline().strip()
            if not reply.startswith("watchdog "):
                return reply

    def kill(self):
        # SIGTERM, so that the simulator unlinks its object.
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=30)
        if not self.proc.stdin.closed:
            self.proc.stdin.close()
            self.proc.stdout.close()


class HostStation:
    """The runtime in the test host, its boards played by cifsim."""

    sees_pool = False
    collect_ms = HOST_COLLECT_MS
    frame_ms = HOST_FRAME_MS
    boards_made = 0

    def __init__(self, boards=1):
        self.dir = tempfile.mkdtemp(prefix="vanrix-gateway-e2e-")
        self.boards = []
        for _ in range(boards):
            HostStation.boards_made += 1
            self.boards.append(Cifsim("vanrix_%d_gateway_%d" % (os.getpid(), HostStation.boards_made)))
        self.port = free_port()
        env = {k: v for k, v in os.environ.items() if not k.startswith("VANRIX_")}
        env.update({
            "VANRIX_DATA_DIR": self.dir,
            "VANRIX_GATEWAY_PORT": str(self.port),
            "VANRIX_MAINT_PORT": str(free_port()),
            "VANRIX_S7_PORT": str(free_port()),
            "VANRIX_REALTIME": "0",
            "TZ": "UTC",
        })
        if self.boards:
            env["VANRIX_CIF_DRIVER"] = "sim:" + ",".join(b.name for b in self.boards)
        self.proc = subprocess.Popen([HOST_PATH], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.lines = queue.Queue()
        self.output = []
        threading.Thread(target=self._read, daemon=True).start()
        self.start_lines = self.lines_until("host: fncStartup returned ")

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode("latin-1").rstrip("\n")
            self.output.append(line)
            self.lines.put(line)
        self.lines.put(None)

    def lines_until(self, prefix, timeout=60):
        """The lines up to and with the first that starts with `prefix`."""
        seen = []
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                line = None
            if line is None:
                raise AssertionError("no line %r; output:\n%s" % (prefix, "\n".join(self.output)))
            seen.append(line)
            if line.startswith(prefix):
                return seen

    def value_of(self, prefix):
        return self.lines_until(prefix)[-1][len(prefix):]

    def send(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()

    def step(self, name, lines=None):
        """The result of a start-up step's log line."""
        for line in self.start_lines if lines is None else lines:
            at = line.find(name)
            if at >= 0:
                return line[at + len(name):].strip()
        return None

    def command(self, line):
        board = 0
        if line.startswith("board "):
            _, n, line = line.split(" ", 2)
            board = int(n)
        return self.boards[board].ask(line)

    def client(self):
        # The gateway's thread listens a moment after the start returns.
        end = time.monotonic() + 20
        while True:
            try:
                return gc.GatewayClient(self.port)
            except ConnectionRefusedError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.05)

    def answered(self):
        return int(self.command("msg counters").split()[3])

    def late_mark(self):
        return self.answered()

    def late_answer_arrived(self, mark):
        end = time.monotonic() + 60
        while self.answered() < mark + 1:
            if time.monotonic() > end:
                return False
            time.sleep(0.05)
        # The runtime takes it from the board's mailbox within its 10 ms
        # poll; the next request must not be answered with it.
        time.sleep(1)
        return True

    def board_quiet(self):
        end = time.monotonic() + 60
        while time.monotonic() < end:
            if self.command("msg counters").endswith(" queued 0"):
                return True
            time.sleep(0.05)
        return False

    def quit(self):
        self.send("quit")
        code = self.proc.wait(timeout=60)
        for b in self.boards:
            if b.ask("quit") != "bye" or b.proc.wait(timeout=30) != 0:
                return "cifsim %s did not quit" % b.name
        return code

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if not self.proc.stdin.closed:
            self.proc.stdin.close()
            self.proc.stdout.close()
        for b in self.boards:
            b.kill()
        shutil.rmtree(self.dir, ignore_errors=True)


class Scenarios:
    """The gateway's scenarios over either station."""

    def setUp(self):
        self.station = None

    def tearDown(self):
        if self.station:
            self.station.kill()

    def test_a_information_and_messages(self):
        st = self.start()
        if shutil.which("ss"):
            # One client is served, one more may wait.
            end = time.monotonic() + 20
            out = []
            while not out and time.monotonic() < end:
                out = subprocess.run(["ss", "-ltnH", "sport = :%d" % st.port],
                                     capture_output=True, text=True, check=True).stdout.split()
                time.sleep(0.05)
            self.assertEqual(out[0], "LISTEN")
            self.assertEqual(out[2], "1")
        with st.client() as c:
            info = c.board_info()
            self.assertEqual(info.tag, b"ODM\x01")
            self.assertEqual(info.driver, gc.DRIVER_NAME)
            self.assertEqual(info.results, [0, -1, -1, -1])
            self.assertEqual(info.dpm_address(0), 0xD0000000)
            self.assertEqual(info.entry(1), bytes(gc.ENTRY))

            msg = gc.message(0x11, 0x22, b"\x05\x06\x07")
            answer = c.exchange(msg)
            self.assertEqual(answer, msg + bytes(gc.ANSWER - len(msg)))

            # Answers the tool never asked for, for queue A[7]: the next
            # request still gets its own answer.
            # Without the queue bounds they would hold every buffer.
            self.assertEqual(st.command("msg push 1 1 1 0x81 0 7 200"), "ok")
            self.assertTrue(st.board_quiet())
            msg = gc.message(0x33, 0x44, b"\x01")
            self.assertEqual(c.exchange(msg)[:len(msg)], msg)

            # An answer that comes after its request timed out: zeros, and
            # the next request gets its own answer, not that one.
            self.assertEqual(st.command("msg delay %d" % (st.collect_ms + 1500)), "ok")
            mark = st.late_mark()
            self.assertEqual(c.exchange(gc.message(0x55, 0x55, b"\x01"), timeout=st.collect_ms / 1000 + 15),
                             bytes(gc.ANSWER))
            self.assertTrue(st.late_answer_arrived(mark), "the late answer came in")
            self.assertEqual(st.command("msg delay 0"), "ok")
            msg = gc.message(0x66, 0x66, b"\x02")
            self.assertEqual(c.exchange(msg)[:len(msg)], msg)
        if st.sees_pool:
            self.assertTrue(st.pool_whole())
        self.assertEqual(st.quit(), 0)

    def test_b_selection(self):
        st = self.start(boards=2)
        self.assertEqual(st.command("board 1 msg answer 1 0 0 0x42"), "ok")
        with st.client() as c:
            self.assertEqual(c.board_info().results, [0, 0, -1, -1])
            c.select(1)
            c.send(b"ODM\x09")
            self.assertTrue(c.nothing_within(0.3))
            answer = c.exchange(gc.message(1, 2, b"\x01"))
            self.assertEqual(answer[8], 0x42)
            # A board that is not there ends the connection.
            c.select(3)
            c.send(gc.message(1, 2, b"\x01"))
            self.assertTrue(c.closed_within(10))
        with st.client() as c:
            self.assertEqual(len(c.board_info().raw), gc.INFO_REPLY)
        self.assertEqual(st.quit(), 0)

    def test_c_bad_input(self):
        st = self.start()
        # Half a frame: closed at the deadline.
        with st.client() as c:
            c.send(b"\x01\x02\x40")
            started = time.monotonic()
            self.assertTrue(c.closed_within(st.frame_ms / 1000 + 10))
            self.assertGreaterEqual(time.monotonic() - started, st.frame_ms / 1000 - 0.05)
        # Byte by byte.
        with st.client() as c:
            for b in gc.info_request():
                c.send(bytes([b]))
                time.sleep(0.01)
            self.assertEqual(len(c.receive(gc.INFO_REPLY)), gc.INFO_REPLY)
        # Garbage: served as board messages, each answered (echoes or zeros).
        rnd = random.Random(7)
        with st.client() as c:
            for _ in range(20):
                body = bytes(rnd.randrange(256) for _ in range(rnd.randrange(0, 40)))
                frame = bytes([rnd.randrange(1, 256), rnd.randrange(256), len(body)]) + bytes(5) + body
                if frame[:3] == b"ODM":
                    continue
                self.assertEqual(len(c.exchange(frame)), gc.ANSWER)
        # A burst past 2048 bytes of whole frames: every reply, in order.
        with st.client() as c:
            frames = [gc.message(i + 1, 1, bytes(200)) for i in range(12)]
            c.send(b"".join(frames))
            replies = c.receive(gc.ANSWER * len(frames), timeout=60)
            self.assertEqual(len(replies), gc.ANSWER * len(frames))
            for i in range(len(frames)):
                self.assertEqual(replies[i * gc.ANSWER], i + 1)
        # Truncated: the client goes away mid-frame.
        with st.client() as c:
            c.send(gc.message(9, 9, bytes(100))[:50])
        # The next client is served, and nothing was lost.
        with st.client() as c:
            self.assertEqual(c.board_info().results, [0, -1, -1, -1])
            msg = gc.message(0x77, 0x77, b"\x07")
            self.assertEqual(c.exchange(msg)[:len(msg)], msg)
        if st.sees_pool:
            self.assertTrue(st.pool_whole())
        self.assertEqual(st.quit(), 0)


class StationScenario(Scenarios, unittest.TestCase):
    def start(self, boards=1):
        self.station = Station(boards)
        return self.station


class HostScenario(Scenarios, unittest.TestCase):
    def setUp(self):
        if not HOST_PATH:
            self.skipTest("needs vanrix_testhost and cifsim")
        super().setUp()

    def start(self, boards=1):
        self.station = HostStation(boards)
        return self.station

    def test_d_start_up_shut_down_and_reload(self):
        st = self.start()
        self.assertEqual(st.step("Driver Hilscher CIFPCI..."), "ok, available 1", "\n".join(st.output))
        # A collect that waits for an answer which never comes.
        self.assertEqual(st.command("msg silent"), "ok")
        with st.client() as c:
            self.assertEqual(c.board_info().results, [0, -1, -1, -1])
            c.send(gc.message(0x21, 0x21, b"\x01"))
            self.assertTrue(c.nothing_within(0.5))
            st.send("shutdown")
            self.assertLess(float(st.value_of("host: shutdown took ").split()[0]), 2000.0)
            self.assertTrue(c.closed_within(10))
        # A reload opens the board again, and the gateway serves it.
        self.assertEqual(st.command("msg echo"), "ok")
        st.send("reload")
        again = st.lines_until("host: fncStartup returned ")
        self.assertEqual(st.step("Driver Hilscher CIFPCI...", again), "ok, available 1", "\n".join(st.output))
        with st.client() as c:
            msg = gc.message(0x22, 0x22, b"\x02")
            self.assertEqual(c.exchange(msg)[:len(msg)], msg)
        self.assertEqual(st.quit(), 0)

    def test_e_no_boards(self):
        st = self.start()
        with_board = st.step("Initialize Threads...")
        self.assertIsNotNone(with_board, "\n".join(st.output))
        self.assertEqual(st.quit(), 0)
        st.kill()
        st = self.start(boards=0)
        self.assertEqual(st.step("Driver Hilscher CIFPCI..."), "ok, available 0", "\n".join(st.output))
        self.assertEqual(st.step("Initialize Threads..."), with_board, "\n".join(st.output))
        # The gateway listens all the same: information without boards, and
        # a board message that no board takes ends the connection.
        with st.client() as c:
            info = c.board_info()
            self.assertEqual(info.tag, b"ODM\x01")
            self.assertEqual(info.raw[4:504], bytes(500))
            self.assertEqual(info.results, [-1, -1, -1, -1])
            c.select(2)
            c.send(b"ODM\x09")
            self.assertTrue(c.nothing_within(0.3))
            self.assertEqual(c.board_info().results, [-1, -1, -1, -1])
            c.send(gc.message(0x21, 0x21, b"\x01"))
            self.assertTrue(c.closed_within(10))
        self.assertEqual(st.quit(), 0)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: gateway_e2e_test.py <gateway_station>")
    STATION_PATH = sys.argv[1]
    rest = sys.argv[2:]
    if len(rest) >= 2 and not rest[0].startswith("-"):
        HOST_PATH, CIFSIM_PATH = rest[0], rest[1]
        rest = rest[2:]
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)

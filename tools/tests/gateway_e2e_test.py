#!/usr/bin/env python3
"""End-to-end scenarios of the fieldbus gateway: a station of simulated
boards behind the gateway on a free port, driven with the raw client of
gateway_client.py.

    gateway_e2e_test.py <path of gateway_station>
"""

import os
import random
import shutil
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gateway_client as gc  # noqa: E402

STATION_PATH = None
COLLECT_MS = 2000
FRAME_MS = 1000


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Station:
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


class Scenario(unittest.TestCase):
    def setUp(self):
        self.station = None

    def tearDown(self):
        if self.station and self.station.proc.poll() is None:
            self.station.proc.kill()
            self.station.proc.wait()
        if self.station and not self.station.proc.stdin.closed:
            self.station.close_pipes()

    def start(self, boards=1):
        self.station = Station(boards)
        return self.station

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
            self.assertEqual(st.command("msg delay %d" % (COLLECT_MS + 1500)), "ok")
            waiting = st.queued_now()
            self.assertEqual(c.exchange(gc.message(0x55, 0x55, b"\x01")), bytes(gc.ANSWER))
            self.assertTrue(st.queued(waiting + 1), "the late answer waits in its queue")
            self.assertEqual(st.command("msg delay 0"), "ok")
            msg = gc.message(0x66, 0x66, b"\x02")
            self.assertEqual(c.exchange(msg)[:len(msg)], msg)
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
            self.assertTrue(c.closed_within(FRAME_MS / 1000 + 10))
            self.assertGreaterEqual(time.monotonic() - started, FRAME_MS / 1000 - 0.05)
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
        self.assertTrue(st.pool_whole())
        self.assertEqual(st.quit(), 0)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: gateway_e2e_test.py <gateway_station>")
    STATION_PATH = sys.argv[1]
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)

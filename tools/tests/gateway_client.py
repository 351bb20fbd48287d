"""A raw client of the fieldbus gateway (TCP, default port 1099).

Written from the protocol alone. A tool sends frames without a length
field:
  "ODM" 0        board information: a 512-byte reply, "ODM" 1, 500 bytes of
                 driver information ("CIFDriver V1.002" and one 121-byte entry
                 per board), then four 16-bit little-endian results (0 for an
                 opened board, -1 otherwise)
  "ODM" 1 n      select board n for later messages; no reply
  "ODM" other    ignored; no reply
  anything else  one board message: an 8-byte header whose byte 2 counts the
                 data bytes that follow; the reply is the 288-byte message
                 area of the board's answer (zeros when none came in time)
Standard library only; nothing of the project is imported.
"""

import socket
import struct
import time

INFO_REPLY = 512
ANSWER = 288
DRIVER_NAME = b"CIFDriver V1.002"
ENTRY = 121


def message(b0, b1, data=b"", b4=0, b6=0):
    """A board message: header bytes 0, 1, 4 and 6 as given, byte 2 the data
    count, then the data (its first byte is message byte 8)."""
    header = bytearray(8)
    header[0], header[1], header[2], header[4], header[6] = b0, b1, len(data), b4, b6
    return bytes(header) + bytes(data)


def info_request():
    return b"ODM\x00"


def select_request(board):
    return b"ODM\x01" + bytes([board])


class BoardInfo:
    def __init__(self, raw):
        self.raw = raw
        self.tag = raw[0:4]
        self.driver = raw[4:20]
        self.results = list(struct.unpack("<4h", raw[504:512]))

    def entry(self, board):
        start = 4 + 16 + ENTRY * board
        return self.raw[start:start + ENTRY]

    def dpm_address(self, board):
        return struct.unpack("<I", self.entry(board)[4:8])[0]


class GatewayClient:
    def __init__(self, port, host="127.0.0.1", timeout=15.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send(self, data):
        self.sock.sendall(data)

    def receive(self, count, timeout=15.0):
        """Exactly `count` bytes, or fewer when the connection ended or the
        time ran out."""
        out = b""
        end = time.monotonic() + timeout
        while len(out) < count:
            left = end - time.monotonic()
            if left <= 0:
                break
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(count - len(out))
            except socket.timeout:
                break
            except ConnectionResetError:
                break
            if not chunk:
                break
            out += chunk
        return out

    def nothing_within(self, seconds):
        """True when no byte comes within `seconds` (and the connection stays)."""
        self.sock.settimeout(seconds)
        try:
            self.sock.recv(1, socket.MSG_PEEK)
            return False
        except socket.timeout:
            return True
        except OSError:
            return False

    def closed_within(self, seconds):
        """True when the gateway ends the connection within `seconds`."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.sock.settimeout(max(0.01, end - time.monotonic()))
            try:
                if not self.sock.recv(4096):
                    return True
            except socket.timeout:
                return False
            except OSError:
                return True
        return False

    def board_info(self):
        self.send(info_request())
        raw = self.receive(INFO_REPLY)
        if len(raw) != INFO_REPLY:
            raise IOError("board information: %d bytes" % len(raw))
        return BoardInfo(raw)

    def select(self, board):
        self.send(select_request(board))

    def exchange(self, msg, timeout=15.0):
        self.send(msg)
        return self.receive(ANSWER, timeout)

"""A raw client of the maintenance protocol (TCP, default port 7777).

Written from the protocol alone: a 10-byte little-endian header
(group, command, function, state, result, length) before every request and
reply, then `length` data bytes. Standard library only; nothing of the
project is imported.
"""

import socket
import struct
import time

HEADER = struct.Struct("<BBBBhI")
HEADER_SIZE = 10

GROUP_STATE = 0x60
GROUP_FILE = 0x61
GROUP_QUERY = 0x62

SERVICE_IDLE = 1
SERVICE_RUN = 2
SERVICE_STOPPED = 3

RESULT_OK = 0
RESULT_PARAMETER_ERROR = -4  # 0xFFFC
RESULT_STORE_ERROR = -5  # 0xFFFB
RESULT_NOT_DECODED = -6  # 0xFFFA

IDENT_SIZE = 334
IDENT_NAME = 64
IDENT_VERSION = 256


def header(group, command, function, length=0, state=0, result=0):
    return HEADER.pack(group, command, function, state, result, length)


def request(group, command, function, data=b"", result=0):
    return header(group, command, function, len(data), 0, result) + data


def hexbytes(data):
    return " ".join("%02X" % b for b in data)


class Reply:
    def __init__(self, raw_header, data):
        self.raw = raw_header
        (self.group, self.command, self.function, self.state, self.result,
         self.length) = HEADER.unpack(raw_header)
        self.data = data

    def __repr__(self):
        return "Reply(%s + %d bytes)" % (hexbytes(self.raw), len(self.data))


class Closed(Exception):
    """The station ended the connection."""


class Client:
    def __init__(self, port, host="127.0.0.1", timeout=5.0, retry_for=10.0):
        deadline = time.monotonic() + retry_for
        while True:
            try:
                self.sock = socket.create_connection((host, port), timeout=timeout)
                break
            except (ConnectionRefusedError, OSError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.02)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.settimeout(timeout)

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def send(self, raw):
        self.sock.sendall(raw)

    def read_exact(self, n):
        out = b""
        while len(out) < n:
            try:
                chunk = self.sock.recv(n - len(out))
            except ConnectionResetError:
                raise Closed()
            if not chunk:
                raise Closed()
            out += chunk
        return out

    def reply(self):
        raw = self.read_exact(HEADER_SIZE)
        length = HEADER.unpack(raw)[5]
        return Reply(raw, self.read_exact(length))

    def transact(self, group, command, function, data=b"", result=0):
        self.send(request(group, command, function, data, result))
        return self.reply()

    def closed_within(self, seconds):
        """True when the station closes the connection without sending."""
        self.sock.settimeout(seconds)
        try:
            data = self.sock.recv(256)
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False
        return data == b""

    def quiet_for(self, seconds):
        self.sock.settimeout(seconds)
        try:
            data = self.sock.recv(1, socket.MSG_PEEK)
        except socket.timeout:
            return True
        finally:
            self.sock.settimeout(5.0)
        return False

    # The requests of the configuration program.
    def state(self):
        return self.transact(GROUP_STATE, 1, 1)

    def upload(self):
        return self.transact(GROUP_FILE, 1, 1)

    def download(self, data):
        return self.transact(GROUP_FILE, 1, 2, data)

    def clear(self):
        return self.transact(GROUP_FILE, 1, 3)

    def identification(self):
        return self.transact(GROUP_QUERY, 2, 1)

    def connection_list(self):
        return self.transact(GROUP_QUERY, 5, 1)


def parse_identification(data):
    """Name (raw bytes, up to its NUL, at most 64), version, MAC, IP, mask."""
    if len(data) != IDENT_SIZE:
        raise ValueError("identification of %d bytes" % len(data))
    name = data[:IDENT_NAME].split(b"\0", 1)[0]
    version = data[IDENT_NAME:IDENT_NAME + IDENT_VERSION].split(b"\0", 1)[0]
    rest = data[IDENT_NAME + IDENT_VERSION:]
    return name, version, rest[0:6], rest[6:10], rest[10:14]

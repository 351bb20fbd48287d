#!/usr/bin/env python3
"""A raw FETCH/WRITE partner written from the frames alone (standard library
only): 16-byte request headers over TCP or as one RFC 1006 message of DTs.

    fetch_write_peer.py tcp PORT FLAVOUR
    fetch_write_peer.py rfc PORT FLAVOUR CALLING_HEX CALLED_TEXT

Prints one "RESULT key=value" line per check; exit status 0 when the script
ran to its end (the checks themselves are the caller's).
"""
import socket
import struct
import sys


def request(op, area, db, start, length):
    return bytes([0x53, 0x35, 0x10, 0x01, 0x03, op, 0x03, 0x08, area, db]) + struct.pack(">HH", start, length) + b"\xff\x02"


class Tcp:
    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=10)

    def send(self, frame):
        self.s.sendall(frame)

    def read(self, n):
        out = b""
        while len(out) < n:
            got = self.s.recv(n - len(out))
            if not got:
                raise ConnectionError("closed")
            out += got
        return out

    def answer(self, data_bytes):
        head = self.read(16)
        data = self.read(data_bytes) if head[5] == 0x06 and head[8] == 0 else b""
        return head, data


class Rfc(Tcp):
    def __init__(self, port, calling, called):
        super().__init__(port)
        params = b"\xc0\x01\x09" + bytes([0xC1, len(calling)]) + calling + bytes([0xC2, len(called)]) + called
        cotp = bytes([6 + len(params), 0xE0, 0, 0, 0x00, 0x01, 0]) + params
        self.s.sendall(struct.pack(">BBH", 3, 0, 4 + len(cotp)) + cotp)
        tpkt = self.read(4)
        cc = self.read(struct.unpack(">H", tpkt[2:4])[0] - 4)
        if cc[1] & 0xF0 != 0xD0:
            raise ConnectionError("no confirm")

    def send(self, frame, split=None):
        parts = [frame[:split], frame[split:]] if split else [frame]
        for i, p in enumerate(parts):
            last = 0x80 if i == len(parts) - 1 else 0
            self.s.sendall(struct.pack(">BBH", 3, 0, 7 + len(p)) + bytes([2, 0xF0, last]) + p)

    def message(self):
        out = b""
        while True:
            head = self.read(7)
            out += self.read(struct.unpack(">H", head[2:4])[0] - 7)
            if head[6] & 0x80:
                return out

    def answer(self, data_bytes):
        m = self.message()
        return m[:16], m[16:]


def result(key, value):
    print("RESULT %s=%s" % (key, value), flush=True)


def main():
    kind, port, flavour = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    peer = Tcp(port) if kind == "tcp" else Rfc(port, bytes.fromhex(sys.argv[4]), sys.argv[5].encode())
    # WRITE 4 bytes to M 10, FETCH them back.
    peer.send(request(0x03, 2, 0, 10, 4) + b"\x11\x22\x33\x44")
    head, _ = peer.answer(0)
    result("write_m", "%02x/%02x" % (head[5], head[8]))
    peer.send(request(0x05, 2, 0, 10, 4))
    head, data = peer.answer(4)
    result("fetch_m", "%02x/%02x/%s" % (head[5], head[8], data.hex()))
    # A DB this station does not hold: error 6, no data; the next request is served.
    peer.send(request(0x05, 1, 99, 0, 2))
    head, data = peer.answer(0)
    result("fetch_db99", "%02x/%s" % (head[8], data.hex()))
    # DB 3 bytes 4 to 7 and DB 5 bytes 0 to 3: the S5 flavour counts DB
    # start and length in words, the S7 flavour in bytes (and adds the
    # station's DB offset on its side).
    words = flavour == "S5"
    peer.send(request(0x03, 1, 3, 2 if words else 4, 2 if words else 4) + b"\xa1\xa2\xa3\xa4")
    head, _ = peer.answer(0)
    result("write_db3", "%02x/%02x" % (head[5], head[8]))
    peer.send(request(0x05, 1, 5, 0, 2 if words else 4))
    head, data = peer.answer(4)
    result("fetch_db5", "%02x/%s" % (head[8], data.hex()))
    # C 0 x 3: six bytes; a 1000-byte WRITE and FETCH of M 1000.
    peer.send(request(0x05, 6, 0, 0, 3))
    head, data = peer.answer(6)
    result("fetch_c", "%02x/%d" % (head[8], len(data)))
    block = bytes((i * 7) & 0xFF for i in range(1000))
    frame = request(0x03, 2, 0, 1000, 1000) + block
    if kind == "rfc":
        peer.send(frame, split=512)
    else:
        peer.send(frame)
    head, _ = peer.answer(0)
    peer.send(request(0x05, 2, 0, 1000, 1000))
    head, data = peer.answer(1000)
    result("round_trip_1000", "%02x/%s" % (head[8], "equal" if data == block else "differs"))
    # A header without the S5 mark: over TCP the link ends; over RFC 1006 it is dropped.
    peer.send(b"\x53\x36" + request(0x05, 2, 0, 0, 1)[2:])
    try:
        peer.send(request(0x05, 2, 0, 10, 1))
        head, data = peer.answer(1)
        result("after_bad_mark", "served/%s" % data.hex())
    except (ConnectionError, OSError) as e:
        result("after_bad_mark", "closed/%s" % type(e).__name__)
    if kind == "tcp":
        # A WRITE "to the end" has no bound on a stream: the link ends.
        peer = Tcp(port)
        peer.send(request(0x03, 2, 0, 0, 0xFFFF) + bytes(8))
        try:
            peer.read(1)
            result("write_to_the_end", "answered")
        except socket.timeout:
            result("write_to_the_end", "silent")
        except (ConnectionError, OSError) as e:
            result("write_to_the_end", "closed/%s" % type(e).__name__)


if __name__ == "__main__":
    main()

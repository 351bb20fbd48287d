#!/usr/bin/env python3
"""Downloads a station's own file again while one of its lines is linked,
as the configuration program does, and times what follows (standard
library plus tools/tests/maintenance_client.py):

    redownload_peer.py CLIENT_DIR MAINT_PORT STATION_FILE LINE_PORT S7_PORT

Links to the passive TCP line on LINE_PORT and reads the connection list
(62 05 01); downloads STATION_FILE; at once sends a connection request for
the S7 server to S7_PORT and times its confirm; waits for the old link's
reset and for the connection list to equal the first; then links to the line
again and sends 100 bytes (i + 40) mod 256. Prints "RESULT key=value" lines;
exit status 0 when the script ran to its end.
"""
import socket
import struct
import sys
import time


def result(key, value):
    print("RESULT %s=%s" % (key, value), flush=True)


def read_exact(s, n):
    out = b""
    while len(out) < n:
        got = s.recv(n - len(out))
        if not got:
            raise ConnectionError("closed")
        out += got
    return out


def confirm_ms(port):
    """Milliseconds from a CR (calling 0100, called 0102) to its CC."""
    params = b"\xc0\x01\x0a\xc1\x02\x01\x00\xc2\x02\x01\x02"
    cotp = bytes([6 + len(params), 0xE0, 0, 0, 0x00, 0x01, 0]) + params
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        t0 = time.monotonic()
        s.sendall(struct.pack(">BBH", 3, 0, 4 + len(cotp)) + cotp)
        tpkt = read_exact(s, 4)
        cc = read_exact(s, struct.unpack(">H", tpkt[2:4])[0] - 4)
        took = (time.monotonic() - t0) * 1000.0
        return took if cc[1] & 0xF0 == 0xD0 else -1.0


def main():
    sys.path.insert(0, sys.argv[1])
    import maintenance_client as mc

    maint, line, s7 = int(sys.argv[2]), int(sys.argv[4]), int(sys.argv[5])
    with open(sys.argv[3], "rb") as f:
        station = f.read()
    old = socket.create_connection(("127.0.0.1", line), timeout=10)
    time.sleep(0.5)
    with mc.Client(maint) as c:
        before = c.connection_list().data
        result("ids", " ".join("%d/%d" % struct.unpack_from("<II", before, i) for i in range(0, len(before), 8)))
        reply = c.download(station)
        t0 = time.monotonic()
        result("download", reply.result)
        result("cc_ms", "%.1f" % confirm_ms(s7))
        # The re-read ends the old link with a reset.
        old.settimeout(10)
        try:
            got = old.recv(1)
            result("old_link", "eof" if not got else "data")
        except ConnectionResetError:
            result("old_link", "reset")
        except socket.timeout:
            result("old_link", "silent")
        old.close()
        back = None
        while time.monotonic() - t0 < 20:
            if c.connection_list().data == before:
                back = (time.monotonic() - t0) * 1000.0
                break
            time.sleep(0.01)
        result("ids_back_ms", "%.1f" % back if back is not None else "never")
    # The line takes a partner again and its waiting RECEIVE completes.
    deadline = time.monotonic() + 20
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", line), timeout=10)
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)
    s.sendall(bytes((i + 40) & 0xFF for i in range(100)))
    time.sleep(0.5)
    s.close()
    result("resent", 100)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A serial partner for the end-to-end tests: 3964/3964R and RK512 from the
procedure's own rules, on one end of a pty pair.

    serial_partner.py DEVICE [--r] [--log FILE] STEP...

Steps run in order; each prints one line of results on stdout:
  expect            wait for a block: STX -> DLE, data up to DLE ETX [BCC],
                    DLE; prints "block <hex data> raw <hex line bytes>"
  expect-late:MS    as expect, but answer the first STX after MS ms (the
                    sender repeats its STX); prints "stx <count>" then the block
  silent:MS         answer nothing for MS ms; prints "stx <count>"
  send:HEX          send a block: STX, wait DLE, data, DLE ETX [BCC], wait
                    DLE; prints "sent ack" or "sent nak"
  send-bad:HEX      as send with a wrong BCC
  garbage:HEX       write the bytes as they are; prints "garbage"
  read:MS           collect what arrives for MS ms; prints "read <hex>"
  rk-serve:N:E      answer N RK512 SEND or FETCH telegrams with reactions,
                    the last one with error number E; prints each telegram
  rk-fetch-serve:HEX  answer one RK512 FETCH with the data HEX in pieces
  sleep:MS          wait
"""
import os
import select
import sys
import termios
import time
import tty

STX, ETX, DLE, NAK = 0x02, 0x03, 0x10, 0x15


class Line:
    def __init__(self, path, bcc):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        attrs = termios.tcgetattr(self.fd)
        attrs[3] &= ~termios.ECHO
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)
        self.bcc = bcc
        self.pending = bytearray()

    def read(self, timeout):
        """One byte within timeout seconds, or None."""
        if self.pending:
            return self.pending.pop(0)
        end = time.monotonic() + timeout
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return None
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                data = os.read(self.fd, 4096)
                if data:
                    self.pending.extend(data)
                    return self.pending.pop(0)

    def write(self, data):
        os.write(self.fd, bytes(data))


def check_char(data):
    """The block check character over the data as the line carries them."""
    b = 0
    for d in data:
        b ^= d
        if d == DLE:
            b ^= DLE
    return b ^ DLE ^ ETX


def doubled(data):
    out = bytearray()
    for d in data:
        out.append(d)
        if d == DLE:
            out.append(DLE)
    return out


def wait_stx(line, timeout=20.0):
    while True:
        c = line.read(timeout)
        if c is None or c == STX:
            return c


def receive_block(line):
    """After our DLE: the data up to DLE ETX [BCC]; (data, raw, ok)."""
    data, raw = bytearray(), bytearray()
    while True:
        c = line.read(2.0)
        if c is None:
            return data, raw, False
        raw.append(c)
        if c != DLE:
            data.append(c)
            continue
        c = line.read(2.0)
        if c is None:
            return data, raw, False
        raw.append(c)
        if c == DLE:
            data.append(DLE)
        elif c == ETX:
            break
        else:
            return data, raw, False
    if line.bcc:
        c = line.read(2.0)
        if c is None:
            return data, raw, False
        raw.append(c)
        return data, raw, c == check_char(data)
    return data, raw, True


def expect(line, late_ms=0):
    stx = 0
    if wait_stx(line) is None:
        print("timeout", flush=True)
        return None
    stx += 1
    if late_ms:
        end = time.monotonic() + late_ms / 1000.0
        while time.monotonic() < end:
            c = line.read(max(0.0, end - time.monotonic()))
            if c == STX:
                stx += 1
        print("stx %d" % stx, flush=True)
        if wait_stx(line) is None:
            print("timeout", flush=True)
            return None
    line.write([DLE])
    data, raw, ok = receive_block(line)
    line.write([DLE] if ok else [NAK])
    print("block %s raw %s%s" % (data.hex(), raw.hex(), "" if ok else " bad"), flush=True)
    return data


def send_block(line, data, bad=False):
    line.write([STX])
    if line.read(5.0) != DLE:
        print("sent no-dle", flush=True)
        return False
    trailer = bytearray([DLE, ETX])
    if line.bcc:
        trailer.append(check_char(data) ^ (0xFF if bad else 0))
    line.write(doubled(data) + trailer)
    c = line.read(5.0)
    print("sent %s" % ("ack" if c == DLE else "nak" if c == NAK else "none"), flush=True)
    return c == DLE


def rk_serve(line, count, error):
    """Answers telegrams: a reaction 00/FF 00 00 E per SEND piece."""
    for i in range(count):
        data = expect(line)
        if data is None:
            return
        first = 0x00 if data[0] == 0x00 else 0xFF
        e = error if i == count - 1 else 0
        send_block(line, bytes([first, 0, 0, e]))


def rk_fetch_serve(line, payload):
    data = expect(line)
    if data is None:
        return
    sent = 0
    first = True
    while True:
        piece = payload[sent:sent + 128]
        send_block(line, bytes([0x00 if first else 0xFF, 0, 0, 0]) + piece)
        sent += len(piece)
        first = False
        if sent >= len(payload):
            return
        if expect(line) is None:
            return


def main():
    args = sys.argv[1:]
    path = args.pop(0)
    bcc = False
    if args and args[0] == "--r":
        bcc = True
        args.pop(0)
    line = Line(path, bcc)
    print("ready", flush=True)
    for step in args:
        name, _, arg = step.partition(":")
        if name == "expect":
            expect(line)
        elif name == "expect-late":
            expect(line, int(arg))
        elif name == "silent":
            stx = 0
            end = time.monotonic() + int(arg) / 1000.0
            while time.monotonic() < end:
                if line.read(max(0.0, end - time.monotonic())) == STX:
                    stx += 1
            print("stx %d" % stx, flush=True)
        elif name == "send":
            send_block(line, bytes.fromhex(arg))
        elif name == "send-bad":
            send_block(line, bytes.fromhex(arg), bad=True)
        elif name == "read":
            got = bytearray()
            end = time.monotonic() + int(arg) / 1000.0
            while time.monotonic() < end:
                c = line.read(max(0.0, end - time.monotonic()))
                if c is not None:
                    got.append(c)
            print("read %s" % got.hex(), flush=True)
        elif name == "garbage":
            line.write(bytes.fromhex(arg))
            print("garbage", flush=True)
        elif name == "rk-serve":
            n, _, e = arg.partition(":")
            rk_serve(line, int(n), int(e))
        elif name == "rk-fetch-serve":
            rk_fetch_serve(line, bytes.fromhex(arg))
        elif name == "sleep":
            time.sleep(int(arg) / 1000.0)
    print("done", flush=True)


if __name__ == "__main__":
    main()

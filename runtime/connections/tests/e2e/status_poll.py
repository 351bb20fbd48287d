#!/usr/bin/env python3
"""Reads the connection status of a station as the configuration program
does, with tools/tests/maintenance_client.py:

    status_poll.py CLIENT_DIR PORT GO_DIR

starts the status session (62 06 02, for every listed connection) and
prints "STARTED"; then, each time GO_DIR/poll1, poll2, ... appears, polls
(62 01 01) and prints "POLL id=status id=status ..."; ends when GO_DIR/end
appears. Exit status 0 when every reply came with result 0.
"""
import os
import struct
import sys
import time


def records(data):
    return [struct.unpack_from("<iii", data, i) for i in range(0, len(data), 12)]


def main():
    sys.path.insert(0, sys.argv[1])
    import maintenance_client as mc

    port, go = int(sys.argv[2]), sys.argv[3]
    deadline = time.monotonic() + 120
    with mc.Client(port) as c:
        started = c.transact(mc.GROUP_QUERY, 6, 2)
        if started.result != mc.RESULT_OK:
            print("START result %d" % started.result, flush=True)
            return 1
        print("STARTED", flush=True)
        k = 1
        while time.monotonic() < deadline:
            if os.path.exists(os.path.join(go, "end")):
                return 0
            if not os.path.exists(os.path.join(go, "poll%d" % k)):
                time.sleep(0.01)
                continue
            k += 1
            r = c.transact(mc.GROUP_QUERY, 1, 1)
            if r.result != mc.RESULT_OK:
                print("POLL result %d" % r.result, flush=True)
                return 1
            print("POLL " + " ".join("%d=%d" % (i, s) for _, i, s in records(r.data)), flush=True)
    print("TIMEOUT", flush=True)
    return 1


if __name__ == "__main__":
    sys.exit(main())

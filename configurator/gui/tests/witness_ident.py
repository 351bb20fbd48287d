#!/usr/bin/env python3
"""The independent witness of the end-to-end test: reads the station's
identification with the maintenance service's raw client and prints its
fields, one per line: name and version as hexadecimal bytes, then MAC, IP
address and mask as hexadecimal; then the number of registered connections
the station lists.

    witness_ident.py <directory of maintenance_client.py> <port>
"""

import sys

sys.path.insert(0, sys.argv[1])
import maintenance_client as mc  # noqa: E402

with mc.Client(int(sys.argv[2])) as client:
    reply = client.identification()
    name, version, mac, ip, mask = mc.parse_identification(reply.data)
    for field in (name, version, mac, ip, mask):
        print(field.hex().upper())
    print(len(client.connection_list().data) // 8)

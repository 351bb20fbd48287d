"""Decodes one mail file with Python's email package: key<TAB>value lines,
byte fields in hex."""

import email
import re
import sys
from email.header import decode_header

raw = open(sys.argv[1], "rb").read()
m = email.message_from_bytes(raw)


def out(key, value):
    print(key + "\t" + value)


def header(name):
    return re.sub(r"\r?\n(?=[ \t])", "", m[name] or "")


subject = b""
for text, charset in decode_header(header("Subject")):
    subject += text if isinstance(text, bytes) else text.encode("ascii")
out("from", header("From"))
out("to", header("To"))
out("subject", subject.hex())
out("type", m.get_content_type())
parts = m.get_payload() if m.is_multipart() else [m]
defects = len(m.defects)
for i, p in enumerate(parts):
    defects += len(p.defects)
    out("part%d.type" % i, p.get_content_type())
    out("part%d.file" % i, str(p.get_filename()))
    out("part%d.bytes" % i, p.get_payload(decode=True).hex())
out("defects", str(defects))

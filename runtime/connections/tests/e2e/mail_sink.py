"""A mail sink for the e-mail end-to-end tests, on Debian's aiosmtpd.

As a handler class for the aiosmtpd command line
    python3 -m aiosmtpd -n -l 127.0.0.1:PORT -c mail_sink.Recorder DIR
it keeps every mail. Run as a script
    python3 mail_sink.py PORT DIR MODE
it serves a Controller whose handler refuses a stage (MODE rcpt550 or
data451) or keeps mails as above (MODE accept).

Each mail becomes DIR/mailN.eml (the bytes as received) and DIR/mailN.env
(MAIL FROM, then one RCPT TO a line); the .env appears last.
"""

import os
import sys
import time


class Recorder:
    def __init__(self, directory, mode="accept"):
        self.directory = directory
        self.mode = mode
        self.count = 0

    @classmethod
    def from_cli(cls, parser, *args):
        return cls(*args)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.mode == "rcpt550":
            return "550 no such user"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if self.mode == "data451":
            return "451 try later"
        self.count += 1
        base = os.path.join(self.directory, "mail%d" % self.count)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".env.tmp", "w") as f:
            f.write("\n".join([envelope.mail_from] + list(envelope.rcpt_tos)) + "\n")
        os.rename(base + ".env.tmp", base + ".env")
        return "250 OK"


def main():
    from aiosmtpd.controller import Controller

    port, directory, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    controller = Controller(Recorder(directory, mode), hostname="127.0.0.1", port=port)
    controller.start()
    print("ready", flush=True)
    try:
        while True:
            time.sleep(1)
    finally:
        controller.stop()


if __name__ == "__main__":
    main()

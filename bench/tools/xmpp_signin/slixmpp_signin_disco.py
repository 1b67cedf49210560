#!/usr/bin/python3
"""The floor of the connection-sequence benchmark: a bare slixmpp sign-in
(STARTTLS, SASL, bind) plus one disco#items query of the server, on
loopback. Prints the milliseconds from the start of the connection to the
disco#items answer, or "failed"."""

import asyncio
import ssl
import sys
import time

import slixmpp


class Client(slixmpp.ClientXMPP):
    def __init__(self, jid, password, done):
        super().__init__(jid, password)
        self.done = done
        self.register_plugin("xep_0030")
        self.add_event_handler("session_start", self.started)
        self.add_event_handler("failed_auth", lambda *_: self.finish(None))
        self.add_event_handler("disconnected", lambda *_: self.finish(None))

    def finish(self, value):
        if not self.done.done():
            self.done.set_result(value)

    async def started(self, _):
        await self["xep_0030"].get_items(jid=self.boundjid.domain, timeout=10)
        self.finish(time.monotonic())


def main():
    jid, password, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    done = loop.create_future()
    client = Client(jid, password, done)
    # The kit's certificate is self-signed.
    client.ssl_context.check_hostname = False
    client.ssl_context.verify_mode = ssl.CERT_NONE
    start = time.monotonic()
    client.connect(address=("127.0.0.1", port))
    try:
        end = loop.run_until_complete(asyncio.wait_for(done, 20))
    except asyncio.TimeoutError:
        end = None
    if end is None:
        print("failed")
        return 1
    print("%.3f" % ((end - start) * 1000.0))
    client.disconnect()
    return 0


if __name__ == "__main__":
    sys.exit(main())

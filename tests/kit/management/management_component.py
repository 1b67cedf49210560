#!/usr/bin/env python3
"""A scripted management component for tests: an external XMPP component
(XEP-0114) that plays the service's management server on a test XMPP server.

It connects to the server's component port as NAME, answers the IQ requests
it receives from the scenario a test gives it, and records everything it
receives. The test drives it over a Unix socket with one JSON object per
line (each command gets one JSON line back):

  {"op": "ping"}                       -> {"ok": true, "ready": <handshake done>}
  {"op": "rule", "element": E, "action": "result"|"error"|"silence",
   "payload": XML, "condition": C, "times": N,
   "then": [{"payload": XML, "delay_ms": D, "type": "set"}]}
        IQ requests whose payload element has the local name E are answered
        with a result carrying XML (or none), an error of condition C, or not
        at all; each "then" entry is sent later as an IQ request of its own
        to the requester's full JID. The newest rule for E wins; with "times"
        a rule is used N times and then dropped. Without a rule the answer is
        service-unavailable.
  {"op": "send", "to": JID, "type": "set"|"get", "payload": XML}
                                       -> {"ok": true, "id": ID}
  {"op": "message", "to": JID, "payload": XML}
                                       -> {"ok": true}
        sends a message stanza carrying XML (for example a forged
        publish-subscribe event) from the component to JID.
  {"op": "records"}                    -> {"ok": true, "records": [...]}
        every stanza received, oldest first: kind ("iq", "message",
        "presence"), from, to, type, id, element, ns, attributes, text (the
        payload element's text), condition (of an error), xml.
  {"op": "clear"}                      -> forgets rules and records

Only loopback is used. It ends on SIGTERM, when the server closes the stream,
or when the process that started it ends (--parent-pid).
"""

import argparse
import hashlib
import json
import os
import signal
import socket
import sys
import threading
import time
import xml.etree.ElementTree as ET
from xml.sax.saxutils import quoteattr

STREAM_NS = "http://etherx.jabber.org/streams"
COMPONENT_NS = "jabber:component:accept"
STANZAS_NS = "urn:ietf:params:xml:ns:xmpp-stanzas"

ERROR_TYPES = {
    "bad-request": "modify", "conflict": "cancel", "feature-not-implemented": "cancel",
    "forbidden": "auth", "gone": "cancel", "internal-server-error": "wait",
    "item-not-found": "cancel", "jid-malformed": "modify", "not-acceptable": "modify",
    "not-allowed": "cancel", "not-authorized": "auth", "policy-violation": "modify",
    "recipient-unavailable": "wait", "redirect": "modify", "registration-required": "auth",
    "remote-server-not-found": "cancel", "remote-server-timeout": "wait",
    "resource-constraint": "wait", "service-unavailable": "cancel",
    "subscription-required": "auth", "undefined-condition": "cancel",
    "unexpected-request": "wait",
}


def local_name(tag):
    return tag.split("}", 1)[1] if tag.startswith("{") else tag


def namespace(tag):
    return tag[1:].split("}", 1)[0] if tag.startswith("{") else ""


class Component:
    def __init__(self, name, secret):
        self.name = name
        self.secret = secret
        self.sock = None
        self.send_lock = threading.Lock()
        self.lock = threading.Lock()
        self.rules = {}
        self.records = []
        self.ready = False
        self.closed = False
        self.next_id = 0

    # --- the XMPP side ---------------------------------------------------

    def send(self, text):
        with self.send_lock:
            self.sock.sendall(text.encode("utf-8"))

    def connect(self, host, port):
        self.sock = socket.create_connection((host, port))
        self.send("<?xml version='1.0'?><stream:stream xmlns='%s' xmlns:stream='%s' to=%s>"
                  % (COMPONENT_NS, STREAM_NS, quoteattr(self.name)))

    def run(self):
        parser = ET.XMLPullParser(events=("start", "end"))
        depth = 0
        while True:
            data = self.sock.recv(65536)
            if not data:
                break
            parser.feed(data)
            for event, element in parser.read_events():
                if event == "start":
                    depth += 1
                    if depth == 1:
                        stream_id = element.get("id", "")
                        digest = hashlib.sha1((stream_id + self.secret).encode("utf-8")).hexdigest()
                        self.send("<handshake>%s</handshake>" % digest)
                    continue
                depth -= 1
                if depth == 0:
                    self.closed = True
                    return
                if depth == 1:
                    self.stanza(element)
                    element.clear()
        self.closed = True

    def stanza(self, element):
        kind = local_name(element.tag)
        if kind == "handshake":
            self.ready = True
            return
        if kind == "error":
            sys.stderr.write("stream error: %s\n" % ET.tostring(element, encoding="unicode"))
            return
        children = [child for child in element if local_name(child.tag) != "error"]
        payload = children[0] if children else None
        condition = ""
        for child in element:
            if local_name(child.tag) == "error":
                for cond in child:
                    if namespace(cond.tag) == STANZAS_NS and local_name(cond.tag) != "text":
                        condition = local_name(cond.tag)
        record = {
            "kind": kind,
            "from": element.get("from", ""),
            "to": element.get("to", ""),
            "type": element.get("type", ""),
            "id": element.get("id", ""),
            "element": local_name(payload.tag) if payload is not None else "",
            "ns": namespace(payload.tag) if payload is not None else "",
            "attributes": dict(payload.attrib) if payload is not None else {},
            "text": (payload.text or "") if payload is not None else "",
            "condition": condition,
            "xml": ET.tostring(element, encoding="unicode"),
        }
        with self.lock:
            self.records.append(record)
        if kind == "iq" and record["type"] in ("get", "set"):
            self.answer(record)

    def answer(self, request):
        with self.lock:
            rule = self.rules.get(request["element"])
            if rule is not None and "times" in rule:
                rule["times"] -= 1
                if rule["times"] <= 0:
                    del self.rules[request["element"]]
        head = "<iq from=%s to=%s id=%s" % (quoteattr(self.name), quoteattr(request["from"]),
                                            quoteattr(request["id"]))
        if rule is None:
            self.send(head + " type='error'>" + self.error_element("service-unavailable") + "</iq>")
            return
        action = rule.get("action", "result")
        if action == "silence":
            pass
        elif action == "error":
            self.send(head + " type='error'>" + self.error_element(rule.get("condition", "bad-request")) + "</iq>")
        else:
            self.send(head + " type='result'>" + rule.get("payload", "") + "</iq>")
        for step in rule.get("then", []):
            timer = threading.Timer(step.get("delay_ms", 0) / 1000.0, self.request,
                                    args=(request["from"], step.get("type", "set"), step.get("payload", "")))
            timer.daemon = True
            timer.start()

    @staticmethod
    def error_element(condition):
        return "<error type='%s'><%s xmlns='%s'/></error>" % (ERROR_TYPES.get(condition, "cancel"), condition,
                                                              STANZAS_NS)

    def request(self, to, iq_type, payload):
        with self.lock:
            self.next_id += 1
            stanza_id = "management%d" % self.next_id
        self.send("<iq from=%s to=%s id=%s type=%s>%s</iq>" % (quoteattr(self.name), quoteattr(to),
                                                              quoteattr(stanza_id), quoteattr(iq_type), payload))
        return stanza_id

    # --- the test side ---------------------------------------------------

    def command(self, message):
        op = message.get("op")
        if op == "ping":
            return {"ok": True, "ready": self.ready and not self.closed}
        if op == "rule":
            with self.lock:
                self.rules[message["element"]] = dict(message)
            return {"ok": True}
        if op == "send":
            return {"ok": True, "id": self.request(message["to"], message.get("type", "set"),
                                                   message.get("payload", ""))}
        if op == "message":
            # A component may send from any address of its own domain.
            sender = message.get("from") or self.name
            self.send("<message from=%s to=%s>%s</message>" % (quoteattr(sender), quoteattr(message["to"]),
                                                                message.get("payload", "")))
            return {"ok": True}
        if op == "records":
            with self.lock:
                return {"ok": True, "records": list(self.records)}
        if op == "clear":
            with self.lock:
                self.rules.clear()
                self.records.clear()
            return {"ok": True}
        return {"ok": False, "error": "unknown op %r" % op}


def serve_control(component, path):
    if os.path.exists(path):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(4)

    def client(connection):
        with connection, connection.makefile("rwb") as stream:
            for line in stream:
                try:
                    reply = component.command(json.loads(line))
                except Exception as error:  # a bad command must not end the component
                    reply = {"ok": False, "error": str(error)}
                stream.write((json.dumps(reply) + "\n").encode("utf-8"))
                stream.flush()

    while True:
        connection, _ = server.accept()
        threading.Thread(target=client, args=(connection,), daemon=True).start()


def watch_parent(parent):
    while True:
        if os.getppid() != parent:
            os._exit(0)
        time.sleep(0.5)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--name", required=True)
    parser.add_argument("--secret", required=True)
    parser.add_argument("--control", required=True, help="path of the Unix control socket")
    parser.add_argument("--parent-pid", type=int, default=0)
    parser.add_argument("--scenario", help="a JSON file with a list of rule commands to start with")
    arguments = parser.parse_args()
    if arguments.host not in ("127.0.0.1", "::1", "localhost"):
        sys.exit("only loopback servers are allowed")

    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    if arguments.parent_pid:
        threading.Thread(target=watch_parent, args=(arguments.parent_pid,), daemon=True).start()
    component = Component(arguments.name, arguments.secret)
    if arguments.scenario:
        with open(arguments.scenario) as scenario:
            for rule in json.load(scenario):
                component.command(dict(rule, op="rule"))
    threading.Thread(target=serve_control, args=(component, arguments.control), daemon=True).start()
    component.connect(arguments.host, arguments.port)
    component.run()
    sys.stderr.write("stream closed\n")


if __name__ == "__main__":
    main()

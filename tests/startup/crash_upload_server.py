"""HTTPS test peer of the crash upload: records each multipart POST as one
JSON line (request line, headers, parts) and answers with the given status.

usage: crash_upload_server.py <certificate> <key> <status> <record file>
Prints the port it listens on (127.0.0.1) on its first line.
"""
import http.server
import json
import ssl
import sys

certificate, key, status, record = sys.argv[1:5]
status = int(status)


def parse_multipart(content_type, body):
    boundary = content_type.split("boundary=", 1)[1].strip().encode()
    delimiter = b"--" + boundary
    closing = delimiter + b"--\r\n"
    if not body.startswith(delimiter) or not body.endswith(closing):
        return None
    rest = body[len(delimiter):-len(b"--\r\n")]
    parts = []
    # rest is ("\r\n" part "\r\n" delimiter)*; walk it piece by piece.
    pieces = rest.split(b"\r\n" + delimiter)
    if pieces[-1] != b"":
        return None
    for piece in pieces[:-1]:
        if not piece.startswith(b"\r\n"):
            return None
        head, _, data = piece[2:].partition(b"\r\n\r\n")
        headers = {}
        for line in head.split(b"\r\n"):
            name, _, value = line.decode("latin-1").partition(":")
            headers[name.strip().lower()] = value.strip()
        disposition = headers.get("content-disposition", "")
        fields = dict(
            item.strip().split("=", 1) for item in disposition.split(";")[1:] if "=" in item
        )
        parts.append({
            "name": fields.get("name", "").strip('"'),
            "filename": fields.get("filename", "").strip('"'),
            "type": headers.get("content-type", ""),
            "data": data.hex(),
        })
    return parts


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        length = int(self.headers["Content-Length"])
        body = self.rfile.read(length)
        content_type = self.headers["Content-Type"]
        entry = {
            "requestLine": self.raw_requestline.decode("latin-1"),
            "host": self.headers["Host"],
            "contentType": content_type,
            "lengthMatches": len(body) == length,
            "parts": parse_multipart(content_type, body),
        }
        with open(record, "a") as out:
            out.write(json.dumps(entry) + "\n")
        reason = "OK" if status == 200 else "Internal Server Error"
        self.send_response(status, reason)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()

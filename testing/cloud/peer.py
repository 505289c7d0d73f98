"""Shared start-up of the loopback test servers that the C++ tests run (cloud/testing/python_server.h).

A server built on this module listens on 127.0.0.1 on a port the system picks, prints that port
alone on its first line of standard output, appends one JSON object per request to the file named
by --log (method, raw target, header fields in the order received, body), and serves until it is
terminated. With --tls-cert and --tls-key it speaks HTTPS; --client-ca then asks for a client
certificate signed by that CA (required with --require-client-cert).

    class Handler(peer.RecordingHandler):
        def answer(self, body):          # body: the request body as bytes
            self.reply(200, b"hello", [("Content-Type", "text/plain")])

    if __name__ == "__main__":
        peer.serve(Handler)
"""

import argparse
import base64
import http.server
import json
import signal
import socketserver
import ssl
import sys
import threading

_log_lock = threading.Lock()
_log_path = None


def record(entry):
    """Appends one JSON line to the request log."""
    if _log_path is None:
        return
    with _log_lock:
        with open(_log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry, sort_keys=True) + "\n")


class RecordingHandler(http.server.BaseHTTPRequestHandler):
    """Reads each request whole, records it, then calls answer(body)."""

    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):  # keep the test's output clean
        pass

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def handle_one(self):
        body = self.read_body()
        record({
            "method": self.command,
            "target": self.path,
            "version": self.request_version,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("latin-1"),
            "body_base64": base64.b64encode(body).decode("ascii"),
            "client_port": self.client_address[1],
        })
        self.answer(body)

    def answer(self, body):
        self.reply(200, b"", [])

    def reply(self, status, body, headers, close=False):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_or_report(self):
        # A fault of the server itself (a folder it saves into gone, a script error) is answered
        # 500 with its text and ends the connection, so the test reads why instead of seeing
        # the connection dropped under its request.
        try:
            self.handle_one()
        except Exception as e:  # noqa: BLE001: every fault of the handler is reported alike
            text = "test server %s: %s: %s" % (type(self).__name__, type(e).__name__, e)
            sys.stderr.write(text + "\n")
            try:
                self.reply(500, text.encode("utf-8", "replace"), [("Content-Type", "text/plain")], close=True)
            except OSError:
                self.close_connection = True

    def __getattr__(self, name):
        # Every method (do_GET, do_CONNECT, do_BREW, ...) is recorded and answered the same way.
        if name.startswith("do_"):
            return self.handle_or_report
        raise AttributeError(name)


class _Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = False


def serve(handler_cls, argv=None):
    global _log_path
    p = argparse.ArgumentParser()
    p.add_argument("--log")
    p.add_argument("--tls-cert")
    p.add_argument("--tls-key")
    p.add_argument("--client-ca")
    p.add_argument("--require-client-cert", action="store_true")
    args, _ = p.parse_known_args(argv)
    _log_path = args.log
    server = _Server(("127.0.0.1", 0), handler_cls)
    if args.tls_cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls_cert, args.tls_key)
        if args.client_ca:
            ctx.load_verify_locations(args.client_ca)
            ctx.verify_mode = ssl.CERT_REQUIRED if args.require_client_cert else ssl.CERT_OPTIONAL
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(server.server_address[1], flush=True)
    server.serve_forever()

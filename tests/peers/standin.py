"""What the stand-ins of the outside peers share: a threaded HTTP server on a loopback port, a log of every
request received (method, path, headers, body) for tests to assert on, fault switches, and the control
routes under /_control/ (JSON) that tests use to seed data and flip switches.

A stand-in prints "listening on http://127.0.0.1:PORT" (flushed) once it is ready, and stops on SIGTERM."""

import argparse
import json
import signal
import socket
import socketserver
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Faults:
    """Fault switches: {key: {"fault": name, "times": n or None, ...}}; key None applies to every caller."""

    def __init__(self):
        self._lock = threading.Lock()
        self._by_key = {}

    def set(self, key, spec):
        with self._lock:
            if spec.get("fault", "none") == "none":
                self._by_key.pop(key, None)
            else:
                self._by_key[key] = dict(spec)

    def take(self, key):
        """The fault that applies to this request (counting down a limited one), or None."""
        with self._lock:
            for k in (key, None):
                spec = self._by_key.get(k)
                if spec is None:
                    continue
                times = spec.get("times")
                if times is not None:
                    if times <= 0:
                        continue
                    spec["times"] = times - 1
                return dict(spec)
            return None


class StandIn:
    def __init__(self):
        self.lock = threading.Lock()
        self.log = []
        self.faults = Faults()

    # Peers override these two.
    def handle(self, req):
        req.reply(404, {"message": "not found"})

    def control(self, req, name, body):
        req.reply(404, {"message": "unknown control route"})

    def record(self, req, body):
        with self.lock:
            self.log.append({"method": req.command, "path": req.path, "headers": dict(req.headers.items()),
                             "body": body.decode("utf-8", "replace")})


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    standin = None

    def log_message(self, fmt, *args):  # the request log is the stand-in's own, not stderr noise
        pass

    def reply(self, status, value, headers=None, raw=None):
        data = raw if raw is not None else json.dumps(value, ensure_ascii=False).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        for name, v in (headers or {}).items():
            self.send_header(name, str(v))
        try:
            self.end_headers()
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up waiting (a stall longer than its timeout): nothing to answer to
        self.close_connection = True

    def stream(self, prefix, unit, total, interval):
        """A 200 answer without a length, ended by closing: `prefix`, then `unit` repeated up to `total` bytes in
        all, `interval` seconds between writes, until the client stops reading."""
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Connection", "close")
        self.close_connection = True
        try:
            self.end_headers()
            self.wfile.write(prefix)
            sent = len(prefix)
            while sent < total:
                self.wfile.write(unit)
                self.wfile.flush()
                sent += len(unit)
                if interval:
                    pause(interval)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def reset(self):
        """Ends the connection with a TCP reset instead of an answer."""
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True

    def close_silently(self):
        """Reads the request and closes the connection without a byte of answer."""
        self.connection.shutdown(socket.SHUT_RDWR)
        self.connection.close()
        self.close_connection = True

    def _read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def _dispatch(self):
        body = self._read_body()
        self.body = body
        if self.path.startswith("/_control/"):
            try:
                value = json.loads(body) if body else {}
            except ValueError:
                return self.reply(400, {"message": "control body is not JSON"})
            name = self.path[len("/_control/"):]
            if name == "log":
                if self.command == "DELETE":
                    with self.standin.lock:
                        self.standin.log.clear()
                    return self.reply(200, {"ok": True})
                with self.standin.lock:
                    return self.reply(200, list(self.standin.log))
            if name == "fault":
                self.standin.faults.set(value.get("key"), value)
                return self.reply(200, {"ok": True})
            return self.standin.control(self, name, value)
        self.standin.record(self, body)
        self.standin.handle(self)

    do_GET = _dispatch
    do_POST = _dispatch
    do_PUT = _dispatch
    do_DELETE = _dispatch


class LoopbackServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A connection closed or reset on purpose by a fault switch is not an error of the stand-in.
        if not isinstance(sys.exc_info()[1], (OSError, ValueError)):
            super().handle_error(request, client_address)

    def server_bind(self):
        # HTTPServer.server_bind looks up the host's full name, which can wait on a resolver; not needed here.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


def serve(standin, description):
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--port", type=int, default=0, help="TCP port on 127.0.0.1 (0: a free one)")
    args = parser.parse_args()
    handler = type("BoundHandler", (Handler,), {"standin": standin})
    server = LoopbackServer(("127.0.0.1", args.port), handler)
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown, daemon=True).start())
    print("listening on http://127.0.0.1:%d" % server.server_address[1], flush=True)
    server.serve_forever(poll_interval=0.2)


def pause(seconds):
    time.sleep(max(0.0, min(float(seconds), 600.0)))


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(2)

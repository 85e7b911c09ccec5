"""A pass-through in front of the pilot service on a loopback port, for window runs that need one route to be
slow or to fail: every call goes to the service unchanged (the service's own headers, CORS included, come
back as they are), except that a held path waits until it is released, and a failing path answers with the
given status and JSON body in place of the service's.

    gate = GateProxy(service.url)
    gate.hold("/audit")        # answers wait ...
    gate.waiting("/audit")     # (how many wait now)
    gate.release("/audit")     # ... until now
    gate.fail("/audit", 503, {"error": "unavailable", "message": "Журнал недоступен"})
    gate.clear("/audit")
"""

import json
import threading
import urllib.error
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
_HOP = {"connection", "keep-alive", "transfer-encoding", "content-length", "host", "proxy-connection", "upgrade"}


class GateProxy:
    def __init__(self, upstream):
        self.upstream = upstream.rstrip("/")
        self._lock = threading.Lock()
        self._held = {}
        self._failing = {}
        self._waiting = {}
        gate = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *_args):
                pass

            def _relay(self):
                path = urlsplit(self.path).path
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else None
                held = gate._hold_of(path) if self.command != "OPTIONS" else None
                if held is not None:
                    gate._count(path, 1)
                    try:
                        held.wait(120)
                    finally:
                        gate._count(path, -1)
                headers = {k: v for k, v in self.headers.items() if k.lower() not in _HOP}
                req = urllib.request.Request(gate.upstream + self.path, data=body, method=self.command,
                                             headers=headers)
                try:
                    with _opener.open(req, timeout=60) as resp:
                        status, answer_headers, answer = resp.status, resp.getheaders(), resp.read()
                except urllib.error.HTTPError as e:
                    status, answer_headers, answer = e.code, e.headers.items(), e.read()
                failing = gate._failure_of(path) if self.command != "OPTIONS" else None
                if failing is not None:
                    status, answer = failing[0], json.dumps(failing[1]).encode("utf-8")
                self.send_response(status)
                for name, value in answer_headers:
                    if name.lower() not in _HOP:
                        self.send_header(name, value)
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

            do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_OPTIONS = _relay

        self._server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self.port = self._server.server_address[1]
        self.url = "http://127.0.0.1:%d" % self.port
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def _hold_of(self, path):
        with self._lock:
            return self._held.get(path)

    def _count(self, path, step):
        with self._lock:
            self._waiting[path] = self._waiting.get(path, 0) + step

    def waiting(self, path):
        """How many calls of the path wait on its hold now."""
        with self._lock:
            return self._waiting.get(path, 0)

    def _failure_of(self, path):
        with self._lock:
            return self._failing.get(path)

    def hold(self, path):
        with self._lock:
            self._held[path] = threading.Event()

    def release(self, path):
        with self._lock:
            event = self._held.pop(path, None)
        if event is not None:
            event.set()

    def fail(self, path, status, body):
        with self._lock:
            self._failing[path] = (status, body)

    def clear(self, path):
        with self._lock:
            self._failing.pop(path, None)
        self.release(path)

    def stop(self):
        with self._lock:
            held, self._held = list(self._held.values()), {}
        for event in held:
            event.set()
        self._server.shutdown()
        self._server.server_close()

"""Pieces of the host's end-to-end tests: the policies and the shim the page runs under, and a loopback
HTTP service that records what reaches it. The window itself is tests/support/window.py."""

import http.server
import json
import os
import threading

from binaries import ROOT


def content_policies():
    """The policies the host is built with: {"production": ..., "development": ...}."""
    with open(os.path.join(ROOT, "ui", "content-policy.json"), encoding="utf-8") as f:
        return json.load(f)


def bridge_shim_source(updater_enabled=False):
    """The page-side shim exactly as the host injects it (its hash belongs in the policy), with the
    update-enabled flag of a build without update settings written in."""
    with open(os.path.join(ROOT, "src", "lib", "bridge.h"), encoding="utf-8") as f:
        text = f.read()
    start = text.index('R"JS(') + len('R"JS(')
    shim = text[start:text.index(')JS"', start)]
    return shim.replace("/*UPDATER_ENABLED*/false", "true" if updater_enabled else "false", 1)


class LoopbackService:
    """An HTTP service on a free 127.0.0.1 port. Records (method, path, Origin) of every request.
    GET /health answers JSON with a CORS header for the asking origin; /foreign.js is a script that
    sets window.__foreignRan; anything else is a small page."""

    def __init__(self, port=0, index_page=None):
        self.requests = []
        self.index_page = index_page
        self._lock = threading.Lock()
        service = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _record(self):
                with service._lock:
                    service.requests.append((self.command, self.path, self.headers.get("Origin")))

            def _answer(self, status, ctype, body):
                data = body.encode("utf-8")
                self.send_response(status)
                self.send_header("Content-Type", ctype)
                self.send_header("Content-Length", str(len(data)))
                origin = self.headers.get("Origin")
                if origin:
                    self.send_header("Access-Control-Allow-Origin", origin)
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                self._record()
                if self.path == "/health":
                    self._answer(200, "application/json", json.dumps({"status": "ok"}))
                elif self.path == "/" and service.index_page is not None:
                    self._answer(200, "text/html; charset=utf-8", service.index_page)
                elif self.path == "/foreign.js":
                    self._answer(200, "text/javascript", "window.__foreignRan = true;")
                else:
                    self._answer(200, "text/html", "<!doctype html><title>elsewhere</title>")

            def do_POST(self):
                self._record()
                self._answer(200, "text/plain", "received")

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.port = self._server.server_address[1]
        self.url = "http://127.0.0.1:%d" % self.port
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def paths(self):
        with self._lock:
            return [p for _, p, _ in self.requests]

    def origins(self, path):
        with self._lock:
            return [o for _, p, o in self.requests if p == path]

    def close(self):
        self._server.shutdown()
        self._server.server_close()

"""Shared pieces of the host's end-to-end tests: the binary, a loopback HTTP service that records
what reaches it, and the environment the window runs in."""

import http.server
import json
import os
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def host_binary():
    path = os.environ.get("ILVARA_CONTROL") or os.path.join(ROOT, "build", "src", "lib", "ilvara-control")
    if not os.path.exists(path):
        raise RuntimeError("ilvara-control not found at %s (set ILVARA_CONTROL)" % path)
    return path


def host_env(tmpdir, base=None):
    """Environment for WebKitWebDriver and the window it starts: private data directories, no
    accessibility bus, software rendering (the tests run under Xvfb)."""
    env = dict(os.environ if base is None else base)
    env.update({
        "XDG_DATA_HOME": os.path.join(tmpdir, "data"),
        "XDG_CACHE_HOME": os.path.join(tmpdir, "cache"),
        "XDG_CONFIG_HOME": os.path.join(tmpdir, "config"),
        "NO_AT_BRIDGE": "1",
        "ILVARA_SOFTWARE_RENDERING": "1",
    })
    install_recording_browser(tmpdir)
    if os.geteuid() == 0:
        # Containers running as root cannot set up WebKit's sandbox namespaces.
        env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
    return env


def install_recording_browser(tmpdir):
    """Makes a script that records the addresses it is given the user's default web browser
    (for http and https) within tmpdir's XDG directories; opened_urls() reads them."""
    apps = os.path.join(tmpdir, "data", "applications")
    config = os.path.join(tmpdir, "config")
    os.makedirs(apps, exist_ok=True)
    os.makedirs(config, exist_ok=True)
    script = os.path.join(tmpdir, "record-url")
    with open(script, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % os.path.join(tmpdir, "opened-urls"))
    os.chmod(script, 0o755)
    with open(os.path.join(apps, "ilvara-e2e-browser.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Recording browser\nExec=%s %%u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n" % script)
    with open(os.path.join(config, "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=ilvara-e2e-browser.desktop\n"
                "x-scheme-handler/https=ilvara-e2e-browser.desktop\n")


def opened_urls(tmpdir):
    try:
        with open(os.path.join(tmpdir, "opened-urls")) as f:
            return f.read().split()
    except FileNotFoundError:
        return []


def bridge_shim_source():
    """The page-side shim exactly as the host injects it (its hash belongs in the policy)."""
    with open(os.path.join(ROOT, "src", "lib", "bridge.h"), encoding="utf-8") as f:
        text = f.read()
    start = text.index('R"JS(') + len('R"JS(')
    return text[start:text.index(')JS"', start)]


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

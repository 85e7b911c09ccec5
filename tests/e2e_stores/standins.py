"""The stand-ins of the service's outside peers (tests/peers) as processes of a whole-program run: each on a
port the kernel picks on 127.0.0.1, seeded and switched through its control routes."""

import json
import os
import re
import signal
import subprocess
import sys
import threading
import urllib.request

PEERS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "peers")

# Only loopback traffic: never through a proxy, whatever the environment says.
_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class StandIn:
    """tests/peers/<script> on a free loopback port; its standard error goes to `log_path`."""

    def __init__(self, script, log_path):
        self._log = open(log_path, "ab")
        self._proc = subprocess.Popen([sys.executable, os.path.join(PEERS, script), "--port", "0"],
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self._log)
        found = {}

        def read():
            for raw in self._proc.stdout:
                match = re.match(r"listening on (http://127\.0\.0\.1:\d+)", raw.decode("utf-8", "replace"))
                if match and "url" not in found:
                    found["url"] = match.group(1)
                    ready.set()
            ready.set()

        ready = threading.Event()
        self._reader = threading.Thread(target=read, daemon=True)
        self._reader.start()
        ready.wait(20)
        if "url" not in found:
            self.stop()
            raise RuntimeError("%s did not start (see %s)" % (script, log_path))
        self.url = found["url"]

    def control(self, route, body=None, method=None):
        data = None if body is None else json.dumps(body).encode("utf-8")
        req = urllib.request.Request(self.url + "/_control/" + route, data=data,
                                     method=method or ("POST" if body is not None else "GET"))
        with _opener.open(req, timeout=20) as resp:
            return json.loads(resp.read().decode("utf-8"))

    def log(self):
        """Every request the stand-in received, oldest first: {method, path, headers, body}."""
        return self.control("log")

    def stop(self):
        if self._proc.poll() is None:
            self._proc.send_signal(signal.SIGTERM)
            try:
                self._proc.wait(10)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
        self._reader.join(5)
        self._proc.stdout.close()
        self._log.close()

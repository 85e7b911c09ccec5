"""The stand-ins of the service's outside peers (tests/peers) as processes of a whole-program run: each on a
port the kernel picks on 127.0.0.1, seeded and switched through its control routes."""

import json
import os
import sys
import urllib.request

from listening import ListeningProcess

PEERS = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "peers")

# Only loopback traffic: never through a proxy, whatever the environment says.
_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


class StandIn:
    """tests/peers/<script> on a free loopback port; its standard error goes to `log_path`."""

    def __init__(self, script, log_path):
        self._process = ListeningProcess([sys.executable, os.path.join(PEERS, script), "--port", "0"], log_path,
                                         script, start_timeout=20, stop_timeout=10)
        self.url = self._process.url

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
        self._process.stop()

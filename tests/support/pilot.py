"""The pilot service for whole-program runs: ilvara-server on a port the kernel picks on 127.0.0.1,
with a data directory of its own, its JSON calls and the letters it writes to its outbox."""

import glob
import hashlib
import json
import os
import time
import urllib.error
import urllib.request

from binaries import built
from listening import ListeningProcess

# Only loopback traffic: never through a proxy, whatever the environment says.
_opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))


def server_binary():
    return built("ILVARA_SERVER", "build/server/ilvara-server")


class ApiError(Exception):
    def __init__(self, status, body):
        super().__init__("%s %s" % (status, body))
        self.status = status
        self.body = body


class PilotService:
    """ilvara-server on a free loopback port with `data_dir` as its data directory; its standard error
    goes to <data_dir>.log. `extra_args` are further options of the service (peer addresses and the like)."""

    def __init__(self, data_dir, extra_args=()):
        self.data_dir = data_dir
        self.outbox = os.path.join(data_dir, "outbox")
        self._process = ListeningProcess(
            [server_binary(), "--host", "127.0.0.1", "--port", "0", "--data-dir", data_dir, *extra_args],
            os.path.join(os.path.dirname(data_dir), os.path.basename(data_dir) + ".log"), "ilvara-server")
        self.port = self._process.port
        self.url = self._process.url

    def running(self):
        return self._process.running()

    def stop(self):
        self._process.stop()

    def call(self, method, path, body=None, token=None):
        """One JSON call of the service; returns the parsed answer or raises ApiError."""
        data = None if body is None else json.dumps(body).encode("utf-8")
        headers = {"Content-Type": "application/json"} if body is not None else {}
        if token:
            headers["Authorization"] = "Bearer " + token
        req = urllib.request.Request(self.url + path, data=data, method=method, headers=headers)
        try:
            with _opener.open(req, timeout=60) as resp:
                return json.loads(resp.read().decode("utf-8"))
        except urllib.error.HTTPError as e:
            text = e.read().decode("utf-8", "replace")
            try:
                raise ApiError(e.code, json.loads(text)) from None
            except ValueError:
                raise ApiError(e.code, text) from None

    def register(self, email, password, company):
        return self.call("POST", "/auth/register", {"email": email, "password": password, "companyName": company})

    def login(self, email, password, code=None):
        body = {"email": email, "password": password}
        if code is not None:
            body["code"] = code
        return self.call("POST", "/auth/login", body)["token"]

    def letters(self, kind, email):
        """Letters of one kind to one address, oldest first, each as {header: value} plus "text"."""
        # Letters are named after a digest of the address (server/README.md, "Letters in the outbox").
        who = hashlib.sha256(email.lower().encode("utf-8")).hexdigest()[:16]
        out = []
        for path in sorted(glob.glob(os.path.join(self.outbox, "*-%s-%s.txt" % (kind, who)))):
            with open(path, encoding="utf-8") as f:
                text = f.read()
            head, _, _ = text.partition("\n\n")
            letter = dict(line.split(": ", 1) for line in head.splitlines() if ": " in line)
            letter["text"] = text
            out.append(letter)
        return out

    def wait_letter(self, kind, email, count, timeout=20):
        deadline = time.monotonic() + timeout
        while True:
            letters = self.letters(kind, email)
            if len(letters) >= count:
                return letters[count - 1]
            if time.monotonic() > deadline:
                raise TimeoutError("no %s letter to %s in %s" % (kind, email, self.outbox))
            time.sleep(0.1)

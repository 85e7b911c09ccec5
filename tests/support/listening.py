"""A child process of a whole-program run that prints "listening on http://127.0.0.1:PORT" once it serves:
started with its standard error in a log file, its standard output drained for as long as it runs."""

import re
import signal
import subprocess
import threading

_LISTENING = re.compile(r"listening on (http://127\.0\.0\.1:(\d+))")


class ListeningProcess:
    """`argv` started; `url` and `port` are those it announced. Raises RuntimeError naming `what` and the log
    when it announces nothing within `start_timeout` seconds."""

    def __init__(self, argv, log_path, what, start_timeout=30, stop_timeout=20):
        self._stop_timeout = stop_timeout
        self._log = open(log_path, "ab")
        self._proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=self._log)
        found = {}
        ready = threading.Event()

        def read():
            for raw in self._proc.stdout:
                match = _LISTENING.match(raw.decode("utf-8", "replace"))
                if match and "url" not in found:
                    found["url"], found["port"] = match.group(1), int(match.group(2))
                    ready.set()
            ready.set()

        # The reader keeps draining standard output so the child never blocks on a full pipe.
        self._reader = threading.Thread(target=read, daemon=True)
        self._reader.start()
        ready.wait(start_timeout)
        if "url" not in found:
            self.stop()
            raise RuntimeError("%s did not start (see %s)" % (what, log_path))
        self.url, self.port = found["url"], found["port"]

    @property
    def log_name(self):
        return self._log.name

    def running(self):
        return self._proc.poll() is None

    def stop(self):
        if self._proc.poll() is None:
            self._proc.send_signal(signal.SIGTERM)
            try:
                self._proc.wait(self._stop_timeout)
            except subprocess.TimeoutExpired:
                self._proc.kill()
                self._proc.wait()
        self._reader.join(5)
        self._proc.stdout.close()
        self._log.close()

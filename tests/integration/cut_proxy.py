"""A loopback TCP proxy in front of a cupsd that can stop a document part-way, as a print process
that dies while sending it would.

The first request that the proxy sees sent with chunked transfer coding (how a job's document is
sent) is passed on up to `cut` bytes of its body and no further; `cut_reached` is set then. When the
client's end closes (the process was killed), the server's end is closed too, mid-document. Every
other request, before and after, passes unchanged.
"""

import socket
import threading


class CutProxy:
    def __init__(self, target_port, cut):
        self.target_port = target_port
        self.cut = cut
        self.cut_reached = threading.Event()
        self._armed = True
        self._lock = threading.Lock()
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(64)
        self.port = self._listener.getsockname()[1]
        self.server = "127.0.0.1:%d" % self.port
        self._closed = False
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self._closed = True
        self._listener.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _accept(self):
        while not self._closed:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            try:
                upstream = socket.create_connection(("127.0.0.1", self.target_port))
            except OSError:
                client.close()
                continue
            threading.Thread(target=self._pump_up, args=(client, upstream), daemon=True).start()
            threading.Thread(target=self._pump_down, args=(upstream, client), daemon=True).start()

    def _take_arm(self):
        with self._lock:
            armed, self._armed = self._armed, False
            return armed

    def _pump_up(self, client, upstream):
        seen = b""  # the stream so far, until the document's body is found
        body_at = None  # where the cut document's body starts in the stream
        sent = 0  # bytes of the stream passed on
        cutting = False
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    break
                if body_at is None and not cutting and self._armed:
                    seen += data
                    at = seen.lower().find(b"transfer-encoding: chunked")
                    end = seen.find(b"\r\n\r\n", at) if at >= 0 else -1
                    if end >= 0 and self._take_arm():
                        body_at = end + 4
                        cutting = True
                if cutting:
                    limit = body_at + self.cut
                    part = data[:max(0, limit - sent)]
                    if part:
                        upstream.sendall(part)
                    sent += len(data)
                    if sent >= limit:
                        self.cut_reached.set()
                        # Everything after the cut is swallowed until the client goes away.
                    continue
                upstream.sendall(data)
                sent += len(data)
        except OSError:
            pass
        finally:
            _close(upstream)
            _close(client)

    def _pump_down(self, upstream, client):
        try:
            while True:
                data = upstream.recv(65536)
                if not data:
                    break
                client.sendall(data)
        except OSError:
            pass
        finally:
            _close(client)


def _close(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    sock.close()

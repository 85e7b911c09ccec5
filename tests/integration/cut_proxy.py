"""A loopback TCP proxy in front of a cupsd that can stop a document part-way, as a print process
that dies while sending it would.

The first request that the proxy sees sent with chunked transfer coding (how a job's document is
sent) is passed on up to `cut` bytes of its body and no further; `cut_reached` is set then. With
`at_chunk_end`, the cut falls instead at the end of the first whole chunk that reaches `cut` bytes of
data (or just before the closing chunk): the server then sees the stream end where a chunk could
start, and nothing tells it that the document was cut short. When the client's end closes (the
process was killed), the server's end is closed too. Every other request passes unchanged.
"""

import socket
import threading


class CutProxy:
    def __init__(self, target_port, cut, at_chunk_end=False):
        self.target_port = target_port
        self.cut = cut
        self.at_chunk_end = at_chunk_end
        self.chunks = []  # data sizes of the cut document's chunks, as far as they were passed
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
        stream = b""  # what the client sent, while the document is looked for and cut
        passed = 0  # bytes of `stream` passed on
        body_at = None  # where the document's body starts in the stream
        cut_at = None  # where passing stopped
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    break
                if cut_at is not None:
                    continue  # after the cut everything is swallowed until the client goes away
                if body_at is None and not self._armed:
                    upstream.sendall(data)
                    continue
                stream += data
                if body_at is None:
                    at = stream.lower().find(b"transfer-encoding: chunked")
                    end = stream.find(b"\r\n\r\n", at) if at >= 0 else -1
                    if end >= 0 and self._take_arm():
                        body_at = end + 4
                upto = len(stream)
                if body_at is not None:
                    cut_at, upto = self._cut(stream, body_at)
                upstream.sendall(stream[passed:upto])
                passed = upto
                if cut_at is not None:
                    self.cut_reached.set()
        except OSError:
            pass
        finally:
            _close(upstream)
            _close(client)

    def _cut(self, stream, body_at):
        """(where to cut or None, how far the stream may be passed on now)."""
        if not self.at_chunk_end:
            at = body_at + self.cut
            return (at, at) if len(stream) >= at else (None, len(stream))
        pos, data, self.chunks = body_at, 0, []
        while True:
            line_end = stream.find(b"\r\n", pos)
            if line_end < 0:
                return None, pos
            size = int(stream[pos:line_end].split(b";")[0], 16)
            if size == 0:
                return pos, pos  # the closing chunk never arrives
            after = line_end + 2 + size + 2
            if len(stream) < after:
                return None, pos
            self.chunks.append(size)
            data += size
            pos = after
            if data >= self.cut:
                return pos, pos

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

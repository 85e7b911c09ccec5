#!/usr/bin/env python3
"""A loopback HTTPS update server for the updater's tests.

Started like the pilot service (`--port 0 --data-dir DIR`, prints its "listening on" line), with the
certificate and key files named by --cert and --key inside DIR. Serves:
  /files/NAME        the file DIR/NAME
  /slow/NAME         the same, in 8 KiB pieces 0.1 s apart (so that a window shows its progress)
  /redirect-http     a redirect to the same manifest over plain http
  /stall             announces a large body, sends a little, then goes quiet (at most 30 s)
  /huge              a body of --huge-bytes without a length (chunked)
  /huge-announced    the same with its length announced
"""
import argparse
import http.server
import os
import ssl
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--data-dir", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--huge-bytes", type=int, default=4 * 1024 * 1024)
    args = parser.parse_args()
    root = os.path.realpath(args.data_dir)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *_):
            pass

        def send_body(self, body, content_type="application/octet-stream"):
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def file_bytes(self, name):
            path = os.path.realpath(os.path.join(root, name))
            if os.path.dirname(path) != root or not os.path.isfile(path):
                return None
            with open(path, "rb") as f:
                return f.read()

        def do_GET(self):
            if self.path.startswith("/files/") or self.path.startswith("/slow/"):
                body = self.file_bytes(self.path.split("/", 2)[2])
                if body is None:
                    self.send_error(404)
                elif self.path.startswith("/files/"):
                    self.send_body(body)
                else:
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    for at in range(0, len(body), 8192):
                        self.wfile.write(body[at:at + 8192])
                        self.wfile.flush()
                        time.sleep(0.1)
            elif self.path == "/redirect-http":
                self.send_response(302)
                self.send_header("Location", "http://127.0.0.1:%d/files/manifest.json" % self.server.server_port)
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif self.path == "/stall":
                self.send_response(200)
                self.send_header("Content-Length", str(1024 * 1024))
                self.end_headers()
                self.wfile.write(b"x" * 1000)
                self.wfile.flush()
                time.sleep(30)
            elif self.path in ("/huge", "/huge-announced"):
                self.send_response(200)
                chunk = b"y" * 65536
                if self.path == "/huge":
                    self.send_header("Transfer-Encoding", "chunked")
                else:
                    self.send_header("Content-Length", str(args.huge_bytes))
                self.end_headers()
                sent = 0
                try:
                    while sent < args.huge_bytes:
                        if self.path == "/huge":
                            self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                        else:
                            self.wfile.write(chunk)
                        sent += len(chunk)
                    if self.path == "/huge":
                        self.wfile.write(b"0\r\n\r\n")
                except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                    pass
            else:
                self.send_error(404)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(root, args.cert), os.path.join(root, args.key))
    server.socket = context.wrap_socket(server.socket, server_side=True)
    # The launcher's marker; the server speaks TLS on this port.
    print("listening on http://127.0.0.1:%d" % server.server_port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())

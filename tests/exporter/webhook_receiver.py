#!/usr/bin/env python3
"""A webhook receiver for the script tests, on 127.0.0.1 only.

Usage: webhook_receiver.py FILE [--silent]
Listens on a free port and prints "port N" on stdout. Each POST is appended
to FILE as one JSON line {"path", "content_type", "body"} (the body as text)
and answered 204. With --silent it accepts connections and never answers,
as a receiver that hangs. Ends on SIGTERM.
"""
import http.server
import json
import signal
import socket
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        record = {"path": self.path, "content_type": self.headers.get("Content-Type"), "body": body}
        # One line per record, whole, even from two requests at once.
        with self.server.lock, open(self.server.out_path, "a", encoding="utf-8") as out:
            out.write(json.dumps(record) + "\n")
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


def main():
    if len(sys.argv) not in (2, 3) or (len(sys.argv) == 3 and sys.argv[2] != "--silent"):
        sys.exit(__doc__)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    if len(sys.argv) == 3:
        sock = socket.socket()
        sock.bind(("127.0.0.1", 0))
        sock.listen(16)
        print("port", sock.getsockname()[1], flush=True)
        held = []
        while True:
            held.append(sock.accept()[0])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.out_path = sys.argv[1]
    server.lock = threading.Lock()
    print("port", server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Loopback HTTP server for the transfer tests and the HTTP benchmark.

  server.py start --port-file FILE [--idle-timeout SECONDS]   start in the background
  server.py stop --port-file FILE                             stop it
  server.py serve --port-file FILE                            run in the foreground

The port file holds "PORT CLOSED_PORT": the server's port on 127.0.0.1, and a port that is bound
but never listens there, so connecting to it is refused. The server stops itself after
--idle-timeout seconds without a request (default 600).

Routes (query values are decimal unless said otherwise):
  GET  /status/CODE?len=N        status CODE with N body bytes (none for 204 and 304)
  GET  /bytes?n=N&offset=K       N bytes: byte i is (i + K) % 251
  GET  /slow?n=N&pieces=K&ms=D   the same N bytes in K pieces, D ms apart, under a Content-Length
  GET  /chunked?n=N              the same N bytes with chunked transfer coding
  GET  /cut?n=N&sent=K&then=T   announces N bytes (any decimal text), sends K of them, then
                                 T: "close" (the default), "reset" (an RST) or "stall" (silence
                                 for at most 20 s, then close)
  ANY  /redirect?to=PATH&code=C&hops=H
                                 redirect (302 by default) to PATH, after H more redirects to
                                 itself; the request's body is read and dropped
  GET  /text?charset=NAME&say=T&bom=B&type=TYPE
                                 the text T (UTF-8; a short non-ASCII one by default) encoded in
                                 NAME (UTF-8 when Python has no such codec), after a byte-order
                                 mark when B is 1, labelled "text/plain; charset=NAME" or with the
                                 Content-Type TYPE when given
  ANY  /echo                     JSON of the request: request line, method, path, headers in order,
                                 body length, body SHA-256 and, up to 64 KiB, the body in hex
  ANY  /sink                     reads and drops the body; answers {"received": N}
  GET  /endless?id=NAME&rate=R   a body that never ends (no length; the i % 251 pattern) at R
                                 bytes a second (as fast as it can go when absent), until the
                                 client closes the connection or 512 MiB have gone out
  GET  /endless-state?id=NAME    JSON of that body's sending: {"open", "sent", "ended"}, where
                                 "ended" is "peer" (the client closed), "limit" or null; 404
                                 before it started
  GET  /shutdown                 stops the server
"""
import argparse
import hashlib
import http.server
import json
import os
import socket
import struct
import sys
import threading
import time
import urllib.parse

PERIOD = 251
PATTERN = bytes(i % PERIOD for i in range(PERIOD * 4177))  # about 1 MiB, whole periods
TEXT = "h\u00e9llo \u2713 w\u00f6rld"
ENDLESS_LIMIT = 512 << 20


def pattern_bytes(start, length):
    """Bytes start..start+length of the i % 251 pattern."""
    offset = start % PERIOD
    out = bytearray()
    while len(out) < length:
        take = min(length - len(out), len(PATTERN) - offset)
        out += PATTERN[offset:offset + take]
        offset = 0
    return bytes(out)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "HalvotraTestServer"

    def log_message(self, format, *args):  # keep the test output clean
        pass

    def query(self):
        parts = urllib.parse.urlsplit(self.path)
        return parts.path, dict(urllib.parse.parse_qsl(parts.query, keep_blank_values=True))

    def read_body(self, sink=None):
        """The request body (Content-Length or chunked); fed to sink in pieces when given."""
        chunks = []
        total = 0

        def take(data):
            nonlocal total
            total += len(data)
            if sink:
                sink(data)
            else:
                chunks.append(data)

        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    break
                take(self.rfile.read(size))
                self.rfile.readline()
        else:
            remaining = int(self.headers.get("Content-Length") or 0)
            while remaining > 0:
                data = self.rfile.read(min(remaining, 1 << 20))
                if not data:
                    break
                remaining -= len(data)
                take(data)
        return b"".join(chunks), total

    def send_body(self, status, body, content_type="application/octet-stream", extra=()):
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        if status not in (204, 304):
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status not in (204, 304) and self.command != "HEAD":
            self.wfile.write(body)

    def send_pattern(self, length, pieces=1, delay_ms=0, start=0):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(length))
        self.end_headers()
        piece = max(1, -(-length // max(1, pieces)))
        sent = 0
        while sent < length:
            if delay_ms and sent:
                self.wfile.flush()
                time.sleep(delay_ms / 1000.0)
            take = min(piece, length - sent)
            # Whole 1 MiB slices of the pattern go out without copying.
            while take > 0:
                offset = (sent + start) % PERIOD
                step = min(take, len(PATTERN) - offset)
                self.wfile.write(memoryview(PATTERN)[offset:offset + step])
                sent += step
                take -= step

    def send_cut(self, announced, sent, then):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", announced)
        self.end_headers()
        self.wfile.write(pattern_bytes(0, sent))
        self.wfile.flush()
        if then == "stall":
            # Bounded, so a client that never gives up does not hold the server's thread.
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline and not self.server.stopping:
                time.sleep(0.1)
        elif then == "reset":
            # Closed at once with no lingering: the peer gets an RST, not the end of the stream.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            os.close(self.connection.detach())
        self.close_connection = True

    def send_endless(self, name, rate):
        state = {"open": True, "sent": 0, "ended": None}
        with self.server.endless_lock:
            self.server.endless[name] = state
        self.send_response(200)
        self.send_header("Content-Type", "audio/mp4")
        self.send_header("Connection", "close")
        self.end_headers()
        piece = len(PATTERN) if rate <= 0 else max(1, min(len(PATTERN), rate // 20))
        began = time.monotonic()
        try:
            while state["sent"] < ENDLESS_LIMIT and not self.server.stopping:
                if rate > 0:
                    # Paced from the start, so a client held up never gets a burst.
                    due = began + state["sent"] / rate
                    if due > time.monotonic():
                        time.sleep(due - time.monotonic())
                self.wfile.write(memoryview(PATTERN)[:piece])
                state["sent"] += piece
                self.server.touch()
            state["ended"] = "limit"
        except OSError:
            state["ended"] = "peer"
        state["open"] = False
        self.close_connection = True

    def handle_any(self):
        self.server.touch()
        path, query = self.query()
        if path not in ("/echo", "/sink"):
            # Whatever body came with the request must go, or it would prefix the next request
            # on this connection.
            self.read_body(sink=lambda data: None)
        if path == "/shutdown":
            self.send_body(200, b"bye", "text/plain")
            threading.Thread(target=self.server.shutdown, daemon=True).start()
        elif path.startswith("/status/"):
            code = int(path[len("/status/"):])
            length = int(query.get("len", "0"))
            self.send_body(code, pattern_bytes(0, length))
        elif path == "/bytes":
            self.send_pattern(int(query.get("n", "0")), start=int(query.get("offset", "0")))
        elif path == "/slow":
            self.send_pattern(int(query.get("n", "0")), int(query.get("pieces", "4")),
                              int(query.get("ms", "200")))
        elif path == "/chunked":
            length = int(query.get("n", "0"))
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            sent = 0
            while sent < length:
                data = pattern_bytes(sent, min(65536, length - sent))
                self.wfile.write(b"%x\r\n" % len(data) + data + b"\r\n")
                sent += len(data)
            self.wfile.write(b"0\r\n\r\n")
        elif path == "/endless":
            self.send_endless(query.get("id", ""), int(query.get("rate", "0")))
        elif path == "/endless-state":
            with self.server.endless_lock:
                state = self.server.endless.get(query.get("id", ""))
                body = json.dumps(state).encode() if state else None
            if body:
                self.send_body(200, body, "application/json")
            else:
                self.send_body(404, b"no such body", "text/plain")
        elif path == "/cut":
            self.send_cut(query.get("n", "0"), int(query.get("sent", "0")),
                          query.get("then", "close"))
        elif path == "/redirect":
            hops = int(query.get("hops", "0"))
            target = query.get("to", "/")
            if hops > 0:
                target = "/redirect?" + urllib.parse.urlencode(
                    {"to": target, "code": query.get("code", "302"), "hops": hops - 1})
            self.send_body(int(query.get("code", "302")), b"moved", "text/plain",
                           [("Location", target)])
        elif path == "/text":
            charset = query.get("charset", "utf-8")
            text = query.get("say", TEXT)
            if query.get("bom") == "1":
                text = "\ufeff" + text
            try:
                body = text.encode(charset)
            except LookupError:
                body = text.encode("utf-8")
            self.send_body(200, body, query.get("type", "text/plain; charset=" + charset))
        elif path == "/echo":
            body, length = self.read_body()
            headers = [[name, value.encode("latin-1").decode("utf-8", "replace")]
                       for name, value in self.headers.items()]
            answer = {
                "requestLine": self.requestline,
                "method": self.command,
                "path": self.path,
                "headers": headers,
                "bodyLength": length,
                "bodySha256": hashlib.sha256(body).hexdigest(),
            }
            if length <= 65536:
                answer["bodyHex"] = body.hex()
            self.send_body(200, json.dumps(answer).encode(), "application/json")
        elif path == "/sink":
            _, length = self.read_body(sink=lambda data: None)
            self.send_body(200, json.dumps({"received": length}).encode(), "application/json")
        else:
            self.send_body(404, b"no such route", "text/plain")

    do_GET = do_PUT = do_POST = do_PATCH = do_DELETE = do_HEAD = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def __init__(self, idle_timeout):
        super().__init__(("127.0.0.1", 0), Handler)
        self.last_request = time.monotonic()
        self.idle_timeout = idle_timeout
        self.stopping = False
        self.endless = {}
        self.endless_lock = threading.Lock()
        # Bound but never listening: a connection to this port is refused.
        self.closed_socket = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.closed_socket.bind(("127.0.0.1", 0))
        threading.Thread(target=self.watch_idle, daemon=True).start()

    def shutdown(self):
        self.stopping = True
        super().shutdown()

    def touch(self):
        self.last_request = time.monotonic()

    def watch_idle(self):
        while time.monotonic() - self.last_request < self.idle_timeout:
            time.sleep(1)
        self.shutdown()


def serve(port_file, idle_timeout):
    server = Server(idle_timeout)
    temp = port_file + ".tmp"
    with open(temp, "w") as f:
        f.write("%d %d\n" % (server.server_address[1], server.closed_socket.getsockname()[1]))
    os.replace(temp, port_file)
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        try:
            os.remove(port_file)
        except OSError:
            pass


def start(port_file, idle_timeout):
    os.makedirs(os.path.dirname(os.path.abspath(port_file)), exist_ok=True)
    try:
        os.remove(port_file)
    except OSError:
        pass
    if os.fork() == 0:
        os.setsid()
        if os.fork() != 0:
            os._exit(0)
        devnull = os.open(os.devnull, os.O_RDWR)
        log = os.open(port_file + ".log", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        os.dup2(devnull, 0)
        os.dup2(log, 1)
        os.dup2(log, 2)
        try:
            serve(port_file, idle_timeout)
        finally:
            os._exit(0)
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if os.path.exists(port_file):
            print("server: " + open(port_file).read().strip())
            return 0
        time.sleep(0.05)
    print("server: did not start", file=sys.stderr)
    return 1


def stop(port_file):
    try:
        port = int(open(port_file).read().split()[0])
    except (OSError, ValueError, IndexError):
        return 0
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
            s.sendall(b"GET /shutdown HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            s.recv(1024)
    except OSError:
        pass
    deadline = time.monotonic() + 10
    while os.path.exists(port_file) and time.monotonic() < deadline:
        time.sleep(0.05)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=["start", "stop", "serve"])
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--idle-timeout", type=float, default=600)
    args = parser.parse_args()
    if args.action == "start":
        return start(args.port_file, args.idle_timeout)
    if args.action == "stop":
        return stop(args.port_file)
    serve(args.port_file, args.idle_timeout)
    return 0


if __name__ == "__main__":
    sys.exit(main())

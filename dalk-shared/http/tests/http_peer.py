#!/usr/bin/env python3
"""A loopback HTTP server for client tests.

Usage: http_peer.py ROOT PORTFILE [PEM]. With PEM (a certificate and its
key) it speaks TLS. Serves files of ROOT under /files/, and:
a query's page_cursor=C picks the file "NAME@C" when there is one, and
chunked=1 sends it in chunks without announcing its length, with
stall_after=N only its first N bytes before a minute of silence, and with
pace=N at N bytes a second (in pieces of at most N bytes); answer_after=MS
answers only after MS milliseconds;
/redirect?to=URL (302), /status/N (status N, body "status N"),
/stall (one byte, then silence), /silent (no answer at all), /big?n=BYTES, /slow?n=BYTES (in 1 KiB
pieces, 20 ms apart), /echo (the method, the content type and the body,
one a line); a POST to /redirect?code=N&to=URL answers status N, a POST
under /files/ answers like the GET. Writes its port to PORTFILE once listening.
"""
import http.server
import os
import ssl
import sys
import time
import urllib.parse

ROOT = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body(self, status, data, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            self.wfile.write(data)
        except OSError:
            pass  # the client stopped reading: it refused the body

    def do_GET(self):
        url = urllib.parse.urlparse(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path.startswith("/files/"):
            path = os.path.join(ROOT, url.path[len("/files/"):])
            cursor = query.get("page_cursor")
            if cursor and os.path.exists(path + "@" + cursor[0]):
                path = path + "@" + cursor[0]
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                return self.body(404, b"<html>not found</html>")
            time.sleep(int(query.get("answer_after", ["0"])[0]) / 1000)
            if "chunked" not in query:
                return self.body(200, data)
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            stall_after = int(query.get("stall_after", ["-1"])[0])
            if stall_after >= 0:
                data = data[:stall_after]
            pace = int(query.get("pace", ["0"])[0])
            step = min(16384, pace) if pace else 65536
            started = time.monotonic()
            try:
                for at in range(0, len(data), step):
                    piece = data[at:at + step]
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                    if pace:
                        self.wfile.flush()
                        time.sleep(max(0.0, started + (at + len(piece)) / pace - time.monotonic()))
                if stall_after >= 0:
                    self.wfile.flush()
                    time.sleep(60)
                    return
                self.wfile.write(b"0\r\n\r\n")
            except OSError:
                pass
        elif url.path == "/redirect":
            self.body(302, b"", [("Location", query["to"][0])])
        elif url.path == "/echo":
            self.body(200, b"GET\n\n")
        elif url.path.startswith("/status/"):
            code = int(url.path[len("/status/"):])
            self.body(code, ("status %d" % code).encode())
        elif url.path == "/headers":
            self.body(200, str(self.headers).encode())
        elif url.path == "/silent":
            time.sleep(30)
        elif url.path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x")
            self.wfile.flush()
            time.sleep(30)
        elif url.path in ("/big", "/slow"):
            n = int(query["n"][0])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            sent = 0
            while sent < n:
                piece = min(1024, n - sent)
                self.wfile.write(b"a" * piece)
                sent += piece
                if url.path == "/slow":
                    self.wfile.flush()
                    time.sleep(0.02)
        else:
            self.body(404, b"unknown")

    def do_POST(self):
        url = urllib.parse.urlparse(self.path)
        query = urllib.parse.parse_qs(url.query)
        data = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if url.path.startswith("/files/"):
            self.do_GET()
        elif url.path == "/echo":
            kind = self.headers.get("Content-Type", "")
            self.body(200, b"POST\n" + kind.encode() + b"\n" + data)
        elif url.path == "/redirect":
            self.body(int(query["code"][0]), b"", [("Location", query["to"][0])])
        else:
            self.body(404, b"unknown")


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if len(sys.argv) > 3:
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(sys.argv[3])
    server.socket = tls.wrap_socket(server.socket, server_side=True)
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()

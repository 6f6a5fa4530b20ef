#!/usr/bin/env python3
"""A local stand-in for the pool's user API and for remote widget servers.

Prints its port, then answers:
  /<status>/user/hashrate/current  that status
  /check/user/hashrate/current     200 with X-API-Key "good-key", else 401
  /<name>/metadata, /metadata      a metadata document by name (404 if unknown)
  /hold/user/hashrate/current      200, once /release has been asked for
  /held                            "yes" while a /hold request waits
  /last                            the path and query of the previous request
"""
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DOCS = {
    "clock": {"name": "Clock", "description": "A clock", "assets": {"icon": "icon.png"},
              "params": {"size": 2, "tags": ["a", None], "deep": {"on": True}}},
    "array": {"name": "Array", "description": "", "assets": {"icon": "/i.png"}, "params": [1, 2]},
    "abs": {"name": "Abs", "description": "", "assets": {"icon": "https://example.com/x.png"}, "params": None},
    "noparams": {"name": "NoParams", "description": "", "assets": {"icon": "i.png"}},
}
last = {"path": ""}
released = threading.Event()
holding = threading.Event()


class Handler(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body=b""):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path
        if path == "/last":
            return self.answer(200, last["path"].encode())
        if path == "/release":
            released.set()
            return self.answer(200)
        if path == "/held":
            return self.answer(200, b"yes" if holding.is_set() else b"no")
        last["path"] = path
        bare = path.split("?")[0]
        if bare.endswith("/user/hashrate/current"):
            first = bare.split("/")[1]
            if first == "hold":
                holding.set()
                released.wait(30)
                holding.clear()
                return self.answer(200)
            if first == "check":
                return self.answer(200 if self.headers.get("X-API-Key") == "good-key" else 401)
            return self.answer(int(first))
        if bare.endswith("/metadata"):
            name = bare[: -len("/metadata")].strip("/").split("/")[0] or "clock"
            if name in DOCS:
                return self.answer(200, json.dumps(DOCS[name]).encode())
        return self.answer(404)


def serve(server):
    server.serve_forever()


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
# The test program holds our standard input: when it goes, so do we.
threading.Thread(target=serve, args=(server,), daemon=True).start()
sys.stdin.read()

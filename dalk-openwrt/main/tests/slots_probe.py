#!/usr/bin/python3
"""Runs inside the device sandbox: who keeps a connection slot when they
run short, as real clients see it. Prints one JSON report on standard output.

  slots_probe.py DAEMON SCENARIO

Scenarios:
  arrival   the logged-in owner downloads a large web-root file on two
            HTTP/2 connections at 20 kB/s; in their first seconds 128
            addresses arrive, each holding one HTTP/2 connection that reads
            the same file at 600 B/s, renewed as they are closed: how far
            each download got, and whether it is still open once it has
            taken what 80 s at its pace bring
  browsers  twelve browser profiles (headless Chromium) behind one
            address, each fetching 12 web-root files of 0.1 to 8 MB at once
            over HTTP/1.1 as soon as all of them are ready: what each fetch
            gave
  session   the logged-in owner downloads a large web-root file over
            HTTP/1.1 at 300 kB/s (curl), its session cookie on the request
            (the session confirmed by a call moments before, on another
            connection); meanwhile 130 addresses without a session fetch
            another large file over and over at full speed, renewed as they
            are closed: how far the download got, and how often the owner's
            connection was judged to give nothing
  unread    127 addresses each hold an HTTP/2 connection and make a call;
            then a client asks for a web-root file and leaves the answer
            unread in its socket, as a client short of processor time does;
            the 127 call again at once, and 8 newcomers arrive, each needing
            a slot: whether the client, reading at last, finds its whole
            answer without a goodbye in the same read (curl drops the
            trailers of an answer that comes with one), and how many
            connections were closed to make room
"""
import concurrent.futures
import http.server
import json
import os
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_probe  # noqa: E402
from daemon_probe import AUTH, log_text, page_results, scaled, wait_for  # noqa: E402
from hostile_probe import CONNECTION_SLOTS, CRAWL_TICK, Crawler, Holders, PacedDownload, error_lines, \
    logged_in_user  # noqa: E402
from raw_h2 import DATA, END_STREAM, H2, HEADERS, split_frames  # noqa: E402

ARRIVAL_FILE = "arrival-large.bin"
ARRIVAL_SIZE = 4 * 1024 * 1024
OWNER_RATE = 20000
CRAWL_RATE = 600
# What the owner's downloads take in 80 s at their pace: the span in which
# they used to be closed.
OWNER_WATCHED = 80 * OWNER_RATE


def arrival(proc, report):
    with open("/www/dalk/" + ARRIVAL_FILE, "wb") as f:
        f.write(os.urandom(ARRIVAL_SIZE))
    channel, authenticated, _ = logged_in_user()
    report["owner_before"] = authenticated()
    downloads = [PacedDownload("/" + ARRIVAL_FILE, OWNER_RATE) for _ in range(2)]
    for d in downloads:
        d.start()
    # The crawlers come once both downloads are under way, in their first
    # seconds.
    report["downloads_started"] = wait_for(lambda: all(d.received > 0 for d in downloads), scaled(30))
    addresses = ["127.0.%d.%d" % (60 + n // 200, 1 + n % 200) for n in range(CONNECTION_SLOTS)]
    holders = Holders(addresses, lambda a: Crawler(a, "h2", CRAWL_RATE), CRAWL_TICK)
    holders.start()
    holders.ready.wait(scaled(60))
    report["held"] = len(holders.held)
    wait_for(lambda: all(d.received >= OWNER_WATCHED or not d.is_alive() for d in downloads), scaled(400))
    report["owner_downloads"] = ["open" if d.is_alive() and d.received >= OWNER_WATCHED else d.result or
                                 "at %d" % d.received for d in downloads]
    report["owner_open"] = "%d of 2" % report["owner_downloads"].count("open")
    # The slots were contested: crawlers were closed to make room.
    report["renewed"] = holders.closed_by_daemon
    holders.stop.set()
    holders.join(scaled(30))
    report["owner_after"] = authenticated()
    report["error_lines"] = error_lines(log_text())[:5]
    channel.close()


PROFILES = 12
# The files each profile fetches, in bytes.
BROWSER_FILES = [int(mb * 1000 * 1000) for mb in (0.1, 0.2, 0.3, 0.5, 0.8, 1, 1.5, 2, 3, 4, 6, 8)]
GATE_PORT = 8099
PAGE = """<!doctype html><html><body>waiting<script>
const files = %s;
// Every profile starts at once: the gate answers when all of them ask.
fetch("http://127.0.0.1:%d/go").then(() => Promise.allSettled(files.map(name =>
  fetch(name, {cache: "no-store"}).then(r => r.ok ? r.arrayBuffer().then(b => b.byteLength) : "status " + r.status))))
  .then(results => { document.body.textContent = "results " + JSON.stringify(results.map(r =>
    r.status === "fulfilled" ? r.value : String(r.reason))); });
</script></body></html>"""


class Gate(http.server.ThreadingHTTPServer):
    """Answers /go to everyone once `waiting` browsers have asked for it."""

    def __init__(self, waiting):
        self.waiting, self.asked, self.open = waiting, 0, threading.Event()
        self.lock = threading.Lock()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                with server.lock:
                    server.asked += 1
                    if server.asked >= server.waiting:
                        server.open.set()
                server.open.wait(scaled(120))
                self.send_response(200)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"go")

            def log_message(self, *args):
                pass
        super().__init__(("127.0.0.1", GATE_PORT), Handler)


def browser(profile):
    return page_results("http://127.0.0.1/slots-fetch.html", "/tmp/slots-profile-%d" % profile, scaled(240))


def browsers(proc, report):
    names = []
    for size in BROWSER_FILES:
        name = "slots-%d.bin" % size
        with open("/www/dalk/" + name, "wb") as f:
            f.write(os.urandom(size))
        names.append("/" + name)
    with open("/www/dalk/slots-fetch.html", "w") as f:
        f.write(PAGE % (json.dumps(names), GATE_PORT))
    gate = Gate(PROFILES)
    threading.Thread(target=gate.serve_forever, daemon=True).start()
    seen = [None] * PROFILES

    def run(profile):
        seen[profile] = browser(profile)
    threads = [threading.Thread(target=run, args=(p,)) for p in range(PROFILES)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(scaled(300))
    gate.shutdown()
    report["gate_opened"] = gate.open.is_set()
    failed, fetched = [], 0
    for profile, outcome in enumerate(seen):
        results = (outcome or {}).get("results")
        if results is None:
            failed.append({"profile": profile, "outcome": outcome})
            continue
        for size, got in zip(BROWSER_FILES, results):
            if got == size:
                fetched += 1
            else:
                failed.append({"profile": profile, "size": size, "got": got})
    report["fetched"] = "%d of %d" % (fetched, PROFILES * len(BROWSER_FILES))
    report["failed"] = failed[:12]
    closes = [line for line in log_text().splitlines() if "closed to make room" in line]
    report["closed_for_room"] = len(closes)
    report["closed_for_room_unused"] = sum(1 for line in closes if "busy=false given=0" in line)
    report["error_lines"] = error_lines(log_text())[:5]


SESSION_FILE = "session-owner.bin"
SESSION_SIZE = 12 * 1000 * 1000      # 40 s at the owner's pace
SESSION_RATE = 300 * 1000
FLOOD_FILE = "session-flood.bin"
FLOOD_SIZE = 4 * 1024 * 1024
FLOOD_ADDRESSES = ["127.0.%d.%d" % (70 + n // 200, 1 + n % 200) for n in range(130)]


def read_head(sock):
    """The header fields of an HTTP/1.1 answer, and the body bytes read past
    them."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise OSError("closed before the head")
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    lines = head.decode(errors="replace").split("\r\n")
    fields = dict((k.lower(), v) for k, v in (line.split(": ", 1) for line in lines[1:] if ": " in line))
    return fields, rest


class FullSpeedFetcher(threading.Thread):
    """One address fetching `path` over HTTP/1.1 again and again as fast as
    it can, on one connection while the daemon keeps it open, then on a new
    one: `fetched` whole answers, `renewed` connections the daemon closed."""

    def __init__(self, address, path, stop):
        super().__init__(daemon=True)
        self.address, self.path, self.stop = address, path, stop
        self.fetched, self.renewed = 0, 0

    def fetch_on(self, sock, buffer):
        sock.sendall(("GET %s HTTP/1.1\r\nHost: device\r\n\r\n" % self.path).encode())
        fields, rest = read_head(sock)
        left = int(fields["content-length"]) - len(rest)
        while left > 0 and not self.stop.is_set():
            n = sock.recv_into(buffer, min(left, len(buffer)))
            if n == 0:
                raise OSError("closed")
            left -= n
        return left == 0

    def run(self):
        buffer = bytearray(1024 * 1024)
        while not self.stop.is_set():
            sock = socket.socket()
            try:
                sock.settimeout(scaled(30))
                sock.bind((self.address, 0))
                sock.connect(("127.0.0.1", 80))
                while not self.stop.is_set() and self.fetch_on(sock, buffer):
                    self.fetched += 1
            except (OSError, KeyError, ValueError):
                pass
            finally:
                sock.close()
            if not self.stop.is_set():
                self.renewed += 1
                time.sleep(0.05)


def owner_room_lines(text):
    """The daemon's lines of connections of the owner's address closed to
    make room, and those of them judged to have given nothing."""
    lines = [line for line in text.splitlines() if "closed to make room" in line and 'peer="127.0.0.1"' in line]
    return len(lines), sum(1 for line in lines if "given=0" in line)


def session(proc, report):
    for name, size in ((SESSION_FILE, SESSION_SIZE), (FLOOD_FILE, FLOOD_SIZE)):
        with open("/www/dalk/" + name, "wb") as f:
            f.write(os.urandom(size))
    channel, authenticated, cookie = logged_in_user()
    # The session is confirmed by a call moments before the download asks.
    report["owner_before"] = authenticated()
    # curl's limit reads in bursts: its kernel takes seconds of the file at
    # once, and acknowledges nothing while curl reads them.
    download = subprocess.Popen(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download}",
                                 "--limit-rate", str(SESSION_RATE), "--max-time",
                                 str(scaled(SESSION_SIZE // SESSION_RATE * 4)), "-H", "cookie: " + cookie,
                                 "http://127.0.0.1/" + SESSION_FILE], stdout=subprocess.PIPE, text=True)
    report["download_started"] = wait_for(lambda: "GET /%s HTTP/1.1 200" % SESSION_FILE in log_text(), scaled(30))
    stop = threading.Event()
    fetchers = [FullSpeedFetcher(address, "/" + FLOOD_FILE, stop) for address in FLOOD_ADDRESSES]
    for fetcher in fetchers:
        fetcher.start()
    report["owner_download"] = download.communicate(timeout=scaled(SESSION_SIZE // SESSION_RATE * 4 + 30))[0]
    report["kept"] = report["owner_download"] == "200 %d" % SESSION_SIZE
    report["flood_fetched"] = sum(f.fetched for f in fetchers)
    # The slots were contested: fetchers were closed to make room.
    report["flood_renewed"] = sum(f.renewed for f in fetchers)
    stop.set()
    for fetcher in fetchers:
        fetcher.join(scaled(30))
    report["owner_closed_for_room"], report["owner_judged_giving_nothing"] = owner_room_lines(log_text())
    report["owner_after"] = authenticated()
    report["error_lines"] = error_lines(log_text())[:5]
    channel.close()


UNREAD_OTHERS = ["127.0.%d.%d" % (70 + n // 200, 1 + n % 200) for n in range(CONNECTION_SLOTS - 1)]
UNREAD_CLIENT = "127.0.9.9"
UNREAD_FILE = "unread.bin"   # within the first window and a socket's buffer
UNREAD_SIZE = 16 * 1024
UNREAD_NEWCOMERS = ["127.0.11.%d" % n for n in range(1, 9)]


def ask(c):
    """An IsAuthenticated call on `c` (no session: answered at once), its
    answer read; whether it came."""
    sid = c.request(AUTH + "IsAuthenticated")
    c.data(sid, b"\0\0\0\0\0", end=True)
    deadline = time.monotonic() + scaled(30)
    while sid not in c.ended and time.monotonic() < deadline and c.read(0.2):
        pass
    return c.ended.get(sid) == "answered"


def whole_answer_waits(sock, sid):
    """Whether the last frame of stream `sid`'s answer waits unread in `sock`."""
    try:
        frames, _ = split_frames(sock.recv(65536, socket.MSG_PEEK | socket.MSG_DONTWAIT))
    except BlockingIOError:
        return False
    return any(kind in (HEADERS, DATA) and flags & END_STREAM and stream == sid for kind, flags, stream, _ in frames)


def unread(proc, report):
    with open("/www/dalk/" + UNREAD_FILE, "wb") as f:
        f.write(os.urandom(UNREAD_SIZE))
    with concurrent.futures.ThreadPoolExecutor(32) as pool:
        others = list(pool.map(lambda address: H2(source=address), UNREAD_OTHERS))
        report["others_answered"] = sum(pool.map(ask, others))
        client = H2(source=UNREAD_CLIENT)
        sid = client.request("/" + UNREAD_FILE, method="GET", end=True, grpc=False)
        report["answer_waits"] = wait_for(lambda: whole_answer_waits(client.sock, sid), scaled(30))
        # Called again, the others' connections are idle for less long than
        # the client's.
        report["others_again"] = sum(pool.map(ask, others))
        newcomers = list(pool.map(lambda address: H2(source=address), UNREAD_NEWCOMERS))
        report["newcomers_answered"] = sum(pool.map(ask, newcomers))
    client.read(scaled(5))
    report["client_read"] = {"answer": client.ended.get(sid) == "answered", "goodbye": client.goaway}
    # Each newcomer made room.
    closed = lambda: log_text().count("closed to make room")  # noqa: E731
    wait_for(lambda: closed() >= len(UNREAD_NEWCOMERS), scaled(10))
    report["closed_for_room"] = closed()
    for c in others + newcomers + [client]:
        c.close()
    report["error_lines"] = error_lines(log_text())[:5]


# Each scenario with whether the root password is set.
SCENARIOS = {"arrival": (arrival, True), "browsers": (browsers, False), "session": (session, True),
             "unread": (unread, True)}


def main():
    # The lines of the connections closed to make room, which the reports count.
    os.environ.setdefault("DALK_LOG", "info,dalk::web::server=debug")
    hostile_probe.main(SCENARIOS)


if __name__ == "__main__":
    main()

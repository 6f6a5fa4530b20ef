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
  browsers16, browsers24, browsers24x2
            the same with 16 and 24 profiles behind one address, and 24
            over two addresses
  churn     the daemon and every client held to one processor, as on a
            device whose processor is busy: 4 addresses x 32 threads open
            connection after connection, each fetching a 20-byte web-root
            file with "Connection: close"; every 2 s the owner, from an
            address of its own, fetches the start page, makes a gRPC-Web
            GetMetadata call with its confirmed session cookie and logs in
            on a new gRPC channel, each on a new connection: what each call
            got, before the churn and during it
  session   the logged-in owner downloads a large web-root file over
            HTTP/1.1 at 300 kB/s (curl), its session cookie on the request
            (the session confirmed by a call moments before, on another
            connection); meanwhile 130 addresses without a session fetch
            another large file over and over at full speed, renewed as they
            are closed: how far the download got, and how often the owner's
            connection was judged to give nothing
  bursts    with the daemon and its clients held to one CPU, 126 addresses
            each ask for a large web-root file over HTTP/1.1, read 1.25 MB
            of it at full speed (a second's worth on a busy device), then
            stop reading and keep the connection;
            the logged-in owner then reads the file twice over HTTP/1.1 at
            300 kB/s, one download with its session cookie and one without,
            while more such readers come, one every half second: whether
            both downloads are still open once they have taken what 30 s at
            their pace bring, and how many of the stalled connections were
            closed to make room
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
import http.client
import http.server
import json
import multiprocessing
import os
import re
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_probe  # noqa: E402
from daemon_probe import AUTH, log_text, login_request, page_results, scaled, wait_for  # noqa: E402
from hostile_probe import CONNECTION_SLOTS, CRAWL_TICK, SLOTS_PER_ADDRESS, Crawler, DaemonGauge, Holders, \
    PacedDownload, curl_status, descriptors_of, error_lines, grpc_web_call, logged_in_user  # noqa: E402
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


def own_address(address):
    """Makes `address` a loopback address of its own, so that connections to
    it come from it: a browser cannot choose the address it connects from."""
    if address != "127.0.0.1":
        subprocess.run(["ip", "addr", "add", address + "/32", "dev", "lo"], check=False, capture_output=True)


def browsers_behind(profiles, addresses):
    """`profiles` browser profiles, spread over `addresses` in turn, each
    fetching BROWSER_FILES from the device at once."""
    def scenario(proc, report):
        names = []
        for size in BROWSER_FILES:
            name = "slots-%d.bin" % size
            with open("/www/dalk/" + name, "wb") as f:
                f.write(os.urandom(size))
            names.append("/" + name)
        with open("/www/dalk/slots-fetch.html", "w") as f:
            f.write(PAGE % (json.dumps(names), GATE_PORT))
        for address in addresses:
            own_address(address)
        gate = Gate(profiles)
        threading.Thread(target=gate.serve_forever, daemon=True).start()
        seen = [None] * profiles

        def run(profile):
            seen[profile] = page_results("http://%s/slots-fetch.html" % addresses[profile % len(addresses)],
                                         "/tmp/slots-profile-%d" % profile, scaled(240))
        threads = [threading.Thread(target=run, args=(p,)) for p in range(profiles)]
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
        report["fetched"] = "%d of %d" % (fetched, profiles * len(BROWSER_FILES))
        report["failed"] = failed[:12]
        closes = [line for line in log_text().splitlines() if "closed to make room" in line]
        report["closed_for_room"] = len(closes)
        report["closed_for_room_unused"] = sum(1 for line in closes if "busy=false given=0" in line)
        report["error_lines"] = error_lines(log_text())[:5]
    return scenario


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


def line_peer(line):
    """The peer a daemon's log line names, or None."""
    found = re.search(r'peer="([^"]*)"', line)
    return found.group(1) if found else None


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


BURST_FILE = "bursts.bin"
BURST_SIZE = 40 * 1000 * 1000
# What each reads before it stops: a second's worth on a busy device.
BURST_READ = 1250 * 1000
BURST_PEERS = ["127.0.%d.%d" % (80 + n // 200, 1 + n % 200) for n in range(CONNECTION_SLOTS - 2 + 100)]
# The first take every slot but the owner's two; the rest come while the
# owner downloads.
BURST_HOLDERS, BURST_ARRIVALS = BURST_PEERS[:CONNECTION_SLOTS - 2], BURST_PEERS[CONNECTION_SLOTS - 2:]
BURST_OWNER_RATE = 300 * 1000
# What the owner's downloads take in 30 s at their pace: the stalled
# connections used to keep their slots for a minute.
BURST_WATCHED = 30 * BURST_OWNER_RATE


class BurstThenStop(threading.Thread):
    """One address asking for `path` over HTTP/1.1, reading BURST_READ of it
    at full speed (for a second at most), then reading no more while it
    keeps the connection until `stop`: `burst` the bytes it read, `done` set
    once it has stopped."""

    def __init__(self, address, path, stop):
        super().__init__(daemon=True)
        self.address, self.path, self.stop = address, path, stop
        self.burst, self.done = 0, threading.Event()

    def run(self):
        sock = socket.socket()
        try:
            sock.settimeout(scaled(30))
            sock.bind((self.address, 0))
            sock.connect(("127.0.0.1", 80))
            sock.sendall(("GET %s HTTP/1.1\r\nHost: device\r\n\r\n" % self.path).encode())
            _, rest = read_head(sock)
            self.burst = len(rest)
            until = time.monotonic() + 1
            while time.monotonic() < until and self.burst < BURST_READ:
                chunk = sock.recv(min(65536, BURST_READ - self.burst))
                if not chunk:
                    break
                self.burst += len(chunk)
        except OSError:
            pass
        self.done.set()
        self.stop.wait(scaled(300))
        sock.close()


class PacedHttp1Download(threading.Thread):
    """`path` read over HTTP/1.1 at `rate` bytes a second, a tenth of a
    second's worth at a time, as a client on a slow link reads, until it has
    `enough`; `extra` header lines go with the request. `result`: "open" once
    it has them, else how far it got and when."""

    def __init__(self, path, rate, enough, extra=""):
        super().__init__(daemon=True)
        self.path, self.rate, self.enough, self.extra = path, rate, enough, extra
        self.received, self.result = 0, None

    def run(self):
        sock = socket.socket()
        start = time.monotonic()
        try:
            sock.settimeout(scaled(30))
            sock.connect(("127.0.0.1", 80))
            sock.sendall(("GET %s HTTP/1.1\r\nHost: device\r\n%s\r\n" % (self.path, self.extra)).encode())
            _, rest = read_head(sock)
            self.received = len(rest)
            start = time.monotonic()
            while self.received < self.enough:
                chunk = sock.recv(int(self.rate / 10))
                if not chunk:
                    raise OSError("closed")
                self.received += len(chunk)
                ahead = start + self.received / self.rate - time.monotonic()
                if ahead > 0:
                    time.sleep(ahead)
            self.result = "open"
        except OSError as e:
            self.result = "cut at %d after %.1f s (%s)" % (self.received, time.monotonic() - start, e)
        finally:
            sock.close()


def bursts(proc, report):
    with open("/www/dalk/" + BURST_FILE, "wb") as f:
        f.write(os.urandom(BURST_SIZE))
    release = threading.Event()
    holders = [BurstThenStop(address, "/" + BURST_FILE, release) for address in BURST_HOLDERS]
    for holder in holders:
        holder.start()
    report["holders_stopped"] = wait_for(lambda: all(h.done.is_set() for h in holders), scaled(60))
    bursts_read = sorted(h.burst for h in holders)
    report["holders_burst"] = [bursts_read[0], bursts_read[len(bursts_read) // 2], bursts_read[-1]]
    channel, authenticated, cookie = logged_in_user()
    # The session is confirmed by a call moments before the download asks.
    report["owner_before"] = authenticated()
    downloads = [PacedHttp1Download("/" + BURST_FILE, BURST_OWNER_RATE, BURST_WATCHED, extra)
                 for extra in ("cookie: %s\r\n" % cookie, "")]
    for d in downloads:
        d.start()
    # More come the same way, one every half second, each needing a slot.
    arrived = 0
    while any(d.is_alive() for d in downloads) and arrived < len(BURST_ARRIVALS):
        holder = BurstThenStop(BURST_ARRIVALS[arrived], "/" + BURST_FILE, release)
        holder.start()
        holders.append(holder)
        arrived += 1
        time.sleep(0.5)
    for d in downloads:
        d.join(scaled(120))
    report["arrived"] = arrived
    report["owner_downloads"] = [d.result for d in downloads]
    closes = [line for line in log_text().splitlines() if "closed to make room" in line]
    peers = set(BURST_PEERS)
    report["holders_closed_for_room"] = sum(1 for line in closes if line_peer(line) in peers)
    report["owner_closed_for_room"], _ = owner_room_lines(log_text())
    release.set()
    for holder in holders:
        holder.join(scaled(30))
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


CHURN_FILE = "churn.txt"
CHURN_ADDRESSES = ["127.0.80.%d" % n for n in range(1, 5)]
CHURN_OWNER = "127.0.0.9"
METADATA = "/orvane.dalk.web.MetadataService/GetMetadata"
OWNER_ROUNDS = 20
OWNER_PERIOD = 2
# How long the owner's gRPC-Web call and Login may take: far beyond what an
# answered one takes under the churn.
OWNER_CALL_LIMIT = scaled(20)


def churn_from(address, until, stop, fetched):
    """SLOTS_PER_ADDRESS threads at `address` each opening connection after
    connection until `stop` is set or `until` (monotonic) has come, each
    fetching CHURN_FILE with "Connection: close" and reading to the end;
    `fetched` counts the whole answers."""
    request = ("GET /%s HTTP/1.1\r\nHost: device\r\nConnection: close\r\n\r\n" % CHURN_FILE).encode()
    count = [0]
    lock = threading.Lock()

    def loop():
        done = 0
        while time.monotonic() < until and not stop.is_set():
            sock = socket.socket()
            try:
                sock.setsockopt(socket.IPPROTO_IP, getattr(socket, "IP_BIND_ADDRESS_NO_PORT", 24), 1)
                sock.settimeout(5)
                sock.bind((address, 0))
                sock.connect(("127.0.0.1", 80))
                sock.sendall(request)
                answer = b""
                while True:
                    chunk = sock.recv(4096)
                    if not chunk:
                        break
                    answer += chunk
                if answer.startswith(b"HTTP/1.1 200") and answer.endswith(b"churn-20-bytes-file\n"):
                    done += 1
            except OSError:
                time.sleep(0.01)
            finally:
                sock.close()
        with lock:
            count[0] += done
    threads = [threading.Thread(target=loop) for _ in range(SLOTS_PER_ADDRESS)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    fetched.value = count[0]


def owner_calls(cookie):
    """The owner's three calls, each on a new connection from its own
    address: True for each answered, else what it got."""
    import grpc
    outcome = {"page": curl_status(CHURN_OWNER) == "200"}
    conn = http.client.HTTPConnection(CHURN_OWNER, 80, timeout=OWNER_CALL_LIMIT)
    answer = grpc_web_call(conn, METADATA, cookie)
    conn.close()
    if answer is None:
        outcome["metadata"] = "no answer"
    else:
        status = answer.getheader("grpc-status")
        outcome["metadata"] = answer.status == 200 and status in (None, "0") or "%d %s" % (answer.status, status)
    channel = grpc.insecure_channel(CHURN_OWNER + ":80", options=[("grpc.use_local_subchannel_pool", 1)])
    login = channel.unary_unary(AUTH + "Login", request_serializer=lambda m: m, response_deserializer=lambda m: m)
    try:
        outcome["login"] = len(login(login_request(hostile_probe.PASSWORD), timeout=OWNER_CALL_LIMIT)) > 32
    except grpc.RpcError as e:
        outcome["login"] = e.code().name
    finally:
        channel.close()
    return outcome


def owner_rounds(cookie, rounds, confirm):
    """`rounds` rounds of the owner's calls, one every OWNER_PERIOD seconds,
    its session confirmed before each: how many of each were answered, and
    what the others got."""
    answered, seen = {}, []
    for _ in range(rounds):
        started = time.monotonic()
        confirm()
        for name, ok in owner_calls(cookie).items():
            answered[name] = answered.get(name, 0) + (ok is True)
            if ok is not True:
                seen.append("%s: %s" % (name, ok))
        time.sleep(max(0, started + OWNER_PERIOD - time.monotonic()))
    return {name: "%d of %d" % (n, rounds) for name, n in answered.items()}, seen[:6]


def churn(proc, report):
    with open("/www/dalk/" + CHURN_FILE, "wb") as f:
        f.write(b"churn-20-bytes-file\n")
    own_address(CHURN_OWNER)
    # Held to one processor, as on a device whose processor is busy: the
    # daemon's threads (as many as the processors it started with), and
    # this probe with every client it starts.
    cpu = {min(os.sched_getaffinity(0))}
    for thread in os.listdir("/proc/%d/task" % proc.pid):
        os.sched_setaffinity(int(thread), cpu)
    os.sched_setaffinity(0, cpu)
    channel, authenticated, cookie = logged_in_user()
    report["owner_before"], _ = owner_rounds(cookie, 2, authenticated)
    log_before = len(log_text())
    report["fds_before"] = descriptors_of(proc.pid)
    gauge = DaemonGauge(proc.pid)
    gauge.start()
    # One process per address, so that the clients' own interpreter lock
    # does not slow the churn more than the one processor does.
    context = multiprocessing.get_context("fork")
    started = time.monotonic()
    stop = context.Event()
    counts = [context.Value("l", 0) for _ in CHURN_ADDRESSES]
    until = started + scaled(OWNER_ROUNDS * OWNER_PERIOD * 3)
    churners = [context.Process(target=churn_from, args=(address, until, stop, count))
                for address, count in zip(CHURN_ADDRESSES, counts)]
    for churner in churners:
        churner.start()
    # The owner's rounds begin once the churn has filled every slot.
    report["slots_full"] = wait_for(lambda: "closed to make room" in log_text()[log_before:], scaled(30))
    report["owner_during"], report["owner_failures"] = owner_rounds(cookie, OWNER_ROUNDS, authenticated)
    stop.set()
    churn_seconds = time.monotonic() - started
    gauge.stop.set()
    for churner in churners:
        churner.join(scaled(30))
    report["churn_per_second"] = round(sum(c.value for c in counts) / churn_seconds)
    report["fds_peak"] = gauge.fds_peak
    text = log_text()[log_before:]
    report["closed_for_room"] = text.count("closed to make room")
    report["owner_closed_for_room"] = sum(1 for line in text.splitlines()
                                          if "closed to make room" in line and 'peer="%s"' % CHURN_OWNER in line)
    report["owner_after"] = authenticated()
    report["error_lines"] = error_lines(log_text())[:5]
    channel.close()


# Each scenario with whether the root password is set.
SCENARIOS = {"arrival": (arrival, True), "browsers": (browsers_behind(PROFILES, ["127.0.0.1"]), False),
             "browsers16": (browsers_behind(16, ["127.0.0.1"]), False),
             "browsers24": (browsers_behind(24, ["127.0.0.1"]), False),
             "browsers24x2": (browsers_behind(24, ["127.0.0.1", "127.0.0.2"]), False),
             "session": (session, True), "unread": (unread, True), "bursts": (bursts, True),
             "churn": (churn, True)}
# Scenarios run with the daemon and the clients held to one CPU from the
# start, as on a device whose processor is busy ("churn" holds the running
# daemon's threads itself).
ONE_CPU = {"bursts"}


def main():
    # The lines of the connections closed to make room, which the reports count.
    os.environ.setdefault("DALK_LOG", "info,dalk::web::server=debug")
    if len(sys.argv) > 2 and sys.argv[2] in ONE_CPU:
        os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:1])
    hostile_probe.main(SCENARIOS)


if __name__ == "__main__":
    main()

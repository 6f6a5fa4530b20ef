#!/usr/bin/python3
"""Runs inside the device sandbox: one hostile client on the local network
(loopback addresses here) against the daemon, and what others see meanwhile.
Prints one JSON report on standard output.

  hostile_probe.py DAEMON SCENARIO

Scenarios:
  descriptors  descriptors run out for a moment while clients connect; then a
               fresh client is served and SIGTERM ends the daemon in time
  stalled      128 HTTP/2 connections that each hold a stream the client never
               moves on, and HTTP/1.1 bodies that never come, renewed; a fresh
               client and a logged-in user are served meanwhile
  uploads      anonymous uploads of messages just under the size limit on 64
               streams of two connections, never finished; peak memory
  abandoned    calls with made-up session cookies reset while they wait, and a
               burst of streams opened and reset at once; nothing is logged as
               an error or as a finished call
  autologin    no root password: 4 addresses x 32 connections, each holding the
               session the automatic login gave it and calling now and then,
               renewed as they are closed; fresh clients from other addresses
               are sampled
  trickle      127 addresses each holding one request (HTTP/2 stream or
               HTTP/1.1 body) that trickles a byte now and then, renewed as
               they are closed; fresh clients and the owner's new connections
               are sampled
  crawl        128 addresses, each holding one connection whose client moves
               it at 600 B/s or 2 kB/s: reading a large static file over
               HTTP/2, then over HTTP/1.1 beside sending Login bodies, then
               both protocols mixed, renewed as they are closed; the owner
               downloads a file at 20 kB/s on two connections meanwhile, and
               fresh clients and the owner's new connections are sampled
  lookups      six HTTP/2 connections from one address, each keeping 64
               IsAuthenticated calls in flight with a new made-up session id
               every time, never resetting; the logged-in owner (another
               address) makes protected calls, logs in and changes the
               password meanwhile; then the same flood from 8 addresses x 2
               connections and from 64 addresses x 1, while the owner logs
               in and makes protected calls
  busy         127 addresses, each holding one HTTP/2 connection that keeps 64
               IsAuthenticated calls with made-up session ids in flight (the
               handler always at work, most calls told the device is busy);
               the owner downloads a file at 20 kB/s on two HTTP/2
               connections meanwhile and a fresh client comes every 2 s
  logins       the spread floods of lookups made of Login calls with wrong
               passwords instead, kept in flight and then reset right after
               sending, while the owner logs in and makes protected calls;
               the daemon's memory
  smuggling    HTTP/1.1 requests whose body framing the daemon does not read
               (transfer codings other than a last chunked, chunk lines
               ending in a bare LF), each with a request pipelined behind
               its body: the answer each got and whether a second followed
  oversize     calls whose body is over the size limit, or whose message is
               over its own limit within a body that fits, with a length and
               chunked over HTTP/1.1 and with and without a length over
               HTTP/2, gRPC-Web (binary and text) and native gRPC: the status
               each got, whether the connection closed after it, and what the
               daemon read meanwhile
  streams      20 HTTP/2 connections from one address, each with 64 streams
               of a web-root file above what the daemon keeps in memory whose
               answers it never reads (half with a window of 0, half with the
               default one); how many streams the daemon took and refused,
               its descriptors and memory, and the owner's page, bundle,
               gRPC-Web call and Login from other addresses
  strangers    a user who mistypes the password once, then logs in a few
               seconds later; then wrong-password Logins kept in flight from
               64 addresses x 2 connections and from 128 x 1, while the owner
               logs in once a second, each time from an address the daemon
               has never seen; how many platform logins each flood cost
"""
import base64
import concurrent.futures
import http.client
import json
import os
import re
import resource
import secrets
import select
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from raw_h2 import H2, WINDOW_UPDATE  # noqa: E402
from daemon_probe import AUTH, device_limits, log_in, log_text, login_request, scaled, set_root_password, start_daemon, \
    stop_daemon, wait_for, wait_for_server  # noqa: E402

PASSWORD = "hostile test"
SETUP_DEVICE = "/orvane.dalk.web.InitialSetupService/SetupDevice"
DISPLAY_SETTINGS = "/orvane.dalk.web.ConfigurationService/GetDisplaySettings"
CHANGE_PASSWORD = "/orvane.dalk.web.SystemService/ChangePassword"
MESSAGE_LIMIT = 4 * 1024 * 1024
ATTACKER = "127.0.0.66"
LOOKUP_CONNECTIONS = 6
LOOKUPS_IN_FLIGHT = 64     # the daemon's stream limit per connection
OWNER_ROUNDS = 11
# Floods from many addresses, as any host of the LAN can take: (name, the
# addresses (a prefix every log line of theirs holds), connections each).
SPREAD_FLOODS = [("8x2", ["127.0.8.%d" % i for i in range(1, 9)], 2),
                 ("64x1", ["127.0.64.%d" % i for i in range(1, 65)], 1)]
SPREAD_ROUNDS = 8
# The owner of the login floods: an address of its own, neither the first
# nor the last to show up.
OWNER_ELSEWHERE = "127.0.5.5"
# How long a person waits for a page or a login during an attack before
# calling the device broken: the hang guard of the calls the report times,
# not what an idle machine takes.
PATIENCE = scaled(60)

def proc_status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def steady_rss(pid, limit=scaled(30)):
    """The resident memory of `pid` (KiB) once it holds still: two readings
    half a second apart within 1 MiB of each other (the last one after
    `limit`)."""
    deadline = time.monotonic() + limit
    last = proc_status(pid, "VmRSS")
    while time.monotonic() < deadline:
        time.sleep(0.5)
        now = proc_status(pid, "VmRSS")
        if abs(now - last) <= 1024:
            return now
        last = now
    return last


def daemon_children(pid):
    """The processes `pid` has started that still run."""
    found = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                found += f.read().split()
        except OSError:
            pass
    return found


def logged_call_from(source, log_before):
    """Makes a call from `source` and waits for its line in the log."""
    caller = Owner.__new__(Owner)
    caller.source = source
    caller.authenticated()
    return wait_for(lambda: "client_ip=%s:" % source in log_text()[log_before:], PATIENCE)


def curl_status(source, path="/", http2=False):
    argv = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", str(PATIENCE),
            "--interface", source]
    if http2:
        argv.append("--http2-prior-knowledge")
    out = subprocess.run(argv + ["http://127.0.0.1" + path], capture_output=True, text=True)
    return out.stdout.strip()


def error_lines(text):
    return [line for line in text.splitlines() if " ERROR " in line]


# ------------------------------------------------------------- scenarios

def descriptors(proc, report):
    in_use = len(os.listdir("/proc/%d/fd" % proc.pid))
    # Not one descriptor to spare: every accept fails until they are back.
    resource.prlimit(proc.pid, resource.RLIMIT_NOFILE, (in_use, 1024))
    clients = []
    for i in range(60):
        try:
            s = socket.socket()
            s.bind(("127.0.0.%d" % (10 + i % 20), 0))
            s.settimeout(2)
            s.connect(("127.0.0.1", 80))
            s.sendall(b"GET / HTTP/1.1\r\nHost: device\r\n\r\n")
            clients.append(s)
        except OSError:
            pass
    # The shortage lasts until the daemon has met it.
    report["shortage_met"] = wait_for(lambda: "accept failed" in log_text() or "descriptors run short" in log_text(),
                                      scaled(30))
    for s in clients:
        s.close()
    resource.prlimit(proc.pid, resource.RLIMIT_NOFILE, (1024, 1024))
    report["fresh_status"] = ""
    deadline = time.monotonic() + scaled(10)
    while time.monotonic() < deadline and report["fresh_status"] != "200":
        report["fresh_status"] = curl_status("127.0.0.2")
    report["accept_failed_lines"] = log_text().count("accept failed")
    started = time.monotonic()
    stop_daemon(proc, report)
    report["stop_seconds"] = round(time.monotonic() - started, 1)


def logged_in_user():
    import grpc
    channel = grpc.insecure_channel("127.0.0.1:80")
    cookie = log_in(channel, PASSWORD)
    check = channel.unary_unary(AUTH + "IsAuthenticated", request_serializer=lambda m: m,
                                response_deserializer=lambda m: m)

    def authenticated():
        try:
            return check(b"", timeout=PATIENCE, metadata=[("cookie", cookie)]) == b"\x08\x01"
        except grpc.RpcError as e:
            return e.code().name
    return channel, authenticated, cookie


def stalled(proc, report):
    channel, authenticated, _ = logged_in_user()
    report["user_before"] = authenticated()

    stalls = []
    for i in range(128):
        try:
            if i % 2:
                # Asks for the start page with a window of nothing: the answer can never go out.
                c = H2(initial_window=0)
                c.request("/", method="GET", end=True, grpc=False)
            else:
                # Opens a call and never sends its message.
                c = H2()
                c.request(SETUP_DEVICE)
            stalls.append(c)
        except OSError:
            pass
    stop = threading.Event()
    bodies = {"opened": 0}

    def slow_bodies():
        """HTTP/1.1 heads announcing a body that never comes, renewed as they are closed."""
        held = []
        while not stop.is_set():
            held = [s for s in held if s.fileno() >= 0]
            while len(held) < 40 and not stop.is_set():
                try:
                    s = socket.create_connection(("127.0.0.1", 80), timeout=2)
                    s.sendall(b"POST /orvane.dalk.web.AuthenticationService/Login HTTP/1.1\r\nHost: d\r\n"
                              b"Content-Type: application/grpc-web+proto\r\nContent-Length: 100000\r\n\r\n")
                    held.append(s)
                    bodies["opened"] += 1
                except OSError:
                    break
            for s in list(held):
                s.setblocking(False)
                try:
                    if s.recv(1) == b"":
                        s.close()
                except BlockingIOError:
                    pass
                except OSError:
                    s.close()
            stop.wait(0.5)
        for s in held:
            s.close()

    renewer = threading.Thread(target=slow_bodies, daemon=True)
    renewer.start()
    report["slow_bodies_held"] = wait_for(lambda: bodies["opened"] >= 40, scaled(30))
    report["fresh_http1"] = curl_status("127.0.0.2")
    report["fresh_http2"] = curl_status("127.0.0.3", http2=True)
    user = [authenticated() for _ in range(5)]
    report["user_during"] = [u for u in user if u is not True] or True
    alive = 0
    for c in stalls:
        try:
            alive += 1 if c.read(0.01) else 0
        except OSError:
            pass  # closed by the daemon while the probe answered its settings
    report["stalled_still_open"] = alive
    report["slow_bodies_opened"] = bodies["opened"]
    stop.set()
    renewer.join(scaled(10))
    for c in stalls:
        c.close()
    report["error_lines"] = error_lines(log_text())[:5]
    channel.close()


def upload_streams(source, streams, results):
    """Opens `streams` calls and sends each a message announced at the limit,
    all but its last byte, as fast as the windows allow; then holds."""
    try:
        c = H2(source=source)
    except OSError as e:
        results.append({"error": str(e)})
        return None
    chunk = b"x" * 16384
    pending = {}
    for _ in range(streams):
        sid = c.request(SETUP_DEVICE)
        c.data(sid, struct.pack(">BI", 0, MESSAGE_LIMIT))
        pending[sid] = MESSAGE_LIMIT - 1
    deadline = time.monotonic() + scaled(30)
    while pending and time.monotonic() < deadline:
        sent = False
        for sid in list(pending):
            if sid in c.ended:
                del pending[sid]
                continue
            size = min(len(chunk), pending[sid], c.windows.get(sid, 0), c.conn_window)
            if size <= 0:
                continue
            try:
                c.data(sid, chunk[:size])
            except OSError:
                pending.clear()
                break
            pending[sid] -= size
            sent = True
            if pending[sid] == 0:
                del pending[sid]
        if not c.read(0 if sent else 0.2):
            break
    c.read(0.5)
    results.append({"answered": sum(1 for v in c.ended.values() if v == "answered"),
                    "reset": sum(1 for v in c.ended.values() if v == "reset"),
                    "still_sending": len(pending)})
    return c


def descriptors_of(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def uploads(proc, report):
    report["rss_before_kib"] = steady_rss(proc.pid)
    descriptors_before = descriptors_of(proc.pid)
    results = []
    holders = []
    threads = [threading.Thread(target=lambda: holders.append(upload_streams("127.0.0.1", 64, results)))
               for _ in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(scaled(60))
    report["rss_held_kib"] = proc_status(proc.pid, "VmRSS")
    report["rss_peak_kib"] = proc_status(proc.pid, "VmHWM")
    report["connections"] = results
    for c in holders:
        if c is not None:
            c.close()
    # Gone once the daemon has closed their connections.
    report["uploads_gone"] = wait_for(lambda: descriptors_of(proc.pid) <= descriptors_before, scaled(30))
    report["rss_after_kib"] = steady_rss(proc.pid)
    report["fresh_status"] = curl_status("127.0.0.2")
    report["error_lines"] = error_lines(log_text())[:5]


def abandoned(proc, report):
    log_before = len(log_text())
    c = H2()
    sids = []
    # Calls that wait on the platform for their made-up session, reset meanwhile.
    for _ in range(20):
        cookie = ("cookie", "session_id=" + secrets.token_hex(16))
        sid = c.request(DISPLAY_SETTINGS, extra=[cookie])
        sids.append(sid)
        c.data(sid, b"\0\0\0\0\0", end=True)
        c.read(0.05)
        c.reset(sid)
    # A burst: streams opened and reset at once. The server may end a
    # connection that resets this fast; what counts is what it logged.
    try:
        for _ in range(1000):
            cookie = ("cookie", "session_id=" + secrets.token_hex(16))
            sid = c.request(DISPLAY_SETTINGS, extra=[cookie])
            sids.append(sid)
            c.reset(sid)
            if sid % 100 == 1:
                c.read(0)
    except OSError:
        report["closed_during_burst"] = True
    # The calls have ended once the platform tools they asked for have; all
    # they logged is written once a later call's line is.
    report["calls_ended"] = wait_for(lambda: not daemon_children(proc.pid), scaled(30)) and \
        logged_call_from("127.0.0.9", log_before)
    report["connection_open"] = c.read(0.1)
    c.close()
    text = log_text()[log_before:]
    report["error_lines"] = error_lines(text)[:5]
    report["error_count"] = len(error_lines(text))
    report["logged_calls"] = sum(1 for line in text.splitlines() if "GetDisplaySettings" in line)
    # A call the platform answered before its reset reached the daemon
    # (a quick lookup on an idle machine) finished: it is logged once.
    report["answered_before_reset"] = sum(1 for sid in sids if c.ended.get(sid) == "answered")
    report["fresh_status"] = curl_status("127.0.0.2")


CONNECTION_SLOTS = 128
SLOTS_PER_ADDRESS = 32
SAMPLES = 10


class Holders(threading.Thread):
    """Keeps one connection open for each entry of `addresses` (an address
    may come more than once) with `open_one(address)`, which returns an
    object with poke() and close() or raises OSError; calls poke() on each
    every `period` seconds and opens a new one for each the daemon closed
    (poke() is False), as an attacker would."""

    def __init__(self, addresses, open_one, period):
        super().__init__(daemon=True)
        self.addresses, self.open_one, self.period = addresses, open_one, period
        self.held = {}
        self.closed_by_daemon = 0
        self.stop = threading.Event()
        self.ready = threading.Event()
        self.pool = concurrent.futures.ThreadPoolExecutor(8)

    def open_missing(self):
        def open_at(index):
            try:
                return index, self.open_one(self.addresses[index])
            except OSError:
                return index, None
        missing = [i for i in range(len(self.addresses)) if i not in self.held]
        for index, holder in self.pool.map(open_at, missing):
            if holder is not None:
                self.held[index] = holder

    def run(self):
        self.open_missing()
        self.ready.set()
        while not self.stop.wait(self.period):
            items = list(self.held.items())
            for (index, holder), alive in zip(items, self.pool.map(lambda item: item[1].poke(), items)):
                if not alive:
                    holder.close()
                    del self.held[index]
                    self.closed_by_daemon += 1
            self.open_missing()
        for holder in self.held.values():
            holder.close()


def sample_fresh_clients(report, prefix, extra=None):
    """SAMPLES fresh clients, one a second, each from an address of its own
    (prefix + n): how many got an answer (200 from the start page); `extra`
    is sampled alongside and reported the same way under its own name."""
    served, codes = 0, []
    extra_ok, extra_seen = 0, []
    for n in range(SAMPLES):
        code = curl_status("%s%d" % (prefix, n + 1))
        codes.append(code)
        served += 1 if code == "200" else 0
        if extra is not None:
            seen = extra()
            extra_seen.append(seen)
            extra_ok += 1 if seen is True else 0
        time.sleep(1)
    report["fresh_served"] = "%d of %d" % (served, SAMPLES)
    report["fresh_codes"] = codes
    if extra is not None:
        report["owner_served"] = "%d of %d" % (extra_ok, SAMPLES)
        report["owner_seen"] = [s for s in extra_seen if s is not True][:5]


def grpc_web_call(conn, path, cookie=None):
    """A gRPC-Web call with an empty message on a keep-alive HTTP/1.1
    connection: the answer (read whole), or None when the connection failed."""
    headers = {"Content-Type": "application/grpc-web+proto", "X-Grpc-Web": "1"}
    if cookie:
        headers["Cookie"] = cookie
    try:
        conn.request("POST", path, body=b"\0\0\0\0\0", headers=headers)
        answer = conn.getresponse()
        answer.read()
        return answer
    except (OSError, http.client.HTTPException):
        return None


class AutoLoginHolder:
    """A keep-alive HTTP/1.1 connection that shows the session the automatic
    login gave its address (gRPC-Web IsAuthenticated), now and then."""

    cookies = {}

    def __init__(self, address):
        self.conn = http.client.HTTPConnection("127.0.0.1", 80, timeout=scaled(20), source_address=(address, 0))
        self.cookie = AutoLoginHolder.cookies.get(address)
        if self.cookie is None:
            # The address's first call: the automatic login answers with a session.
            answer = grpc_web_call(self.conn, AUTH + "IsAuthenticated")
            cookie = answer.getheader("set-cookie", "") if answer is not None else ""
            self.cookie = AutoLoginHolder.cookies[address] = cookie.split(";")[0] or None
        if self.cookie is None or not self.poke():
            self.close()
            raise OSError("no session from the automatic login")

    def poke(self):
        answer = grpc_web_call(self.conn, AUTH + "IsAuthenticated", self.cookie)
        return answer is not None and answer.status == 200

    def close(self):
        self.conn.close()


def autologin(proc, report):
    addresses = ["127.0.1.%d" % (1 + n // SLOTS_PER_ADDRESS) for n in range(CONNECTION_SLOTS)]
    # Each address takes its session first (its connections share it).
    for address in sorted(set(addresses)):
        AutoLoginHolder(address).close()
    # Each connection calls every 20 s, within the daemon's idle timeout.
    started = time.monotonic()
    holders = Holders(addresses, AutoLoginHolder, 20)
    holders.start()
    holders.ready.wait(scaled(120))
    report["held_sessions"] = len(holders.held)
    report["open_seconds"] = round(time.monotonic() - started, 1)
    sample_fresh_clients(report, "127.0.2.")
    holders.stop.set()
    holders.join(scaled(60))
    report["error_lines"] = error_lines(log_text())[:5]


class TrickledRequest:
    """One request whose client sends a byte of it now and then: an HTTP/2
    stream (SetupDevice) or an HTTP/1.1 body (gRPC-Web Login)."""

    def __init__(self, address, http2):
        self.http2 = http2
        if http2:
            self.h2 = H2(source=address)
            self.sid = self.h2.request(SETUP_DEVICE)
            self.h2.data(self.sid, struct.pack(">BI", 0, 1000))
        else:
            self.sock = socket.socket()
            self.sock.bind((address, 0))
            self.sock.settimeout(5)
            self.sock.connect(("127.0.0.1", 80))
            self.sock.sendall(b"POST " + AUTH.encode() + b"Login HTTP/1.1\r\nHost: d\r\n"
                              b"Content-Type: application/grpc-web+proto\r\nContent-Length: 1000\r\n\r\n")

    def poke(self):
        try:
            if self.http2:
                if not self.h2.read(0) or self.h2.goaway or self.sid in self.h2.ended:
                    return False
                self.h2.data(self.sid, b"x")
            else:
                self.sock.setblocking(False)
                try:
                    if self.sock.recv(1) == b"":
                        return False
                except BlockingIOError:
                    pass
                self.sock.sendall(b"x")
            return True
        except OSError:
            return False

    def close(self):
        (self.h2 if self.http2 else self.sock).close()


def owner_new_connection(cookie):
    """IsAuthenticated with the owner's cookie on a connection of its own,
    not one shared with another channel: True, or what went wrong."""
    import grpc
    owner = grpc.insecure_channel("127.0.0.1:80", options=[("grpc.use_local_subchannel_pool", 1)])
    check = owner.unary_unary(AUTH + "IsAuthenticated", request_serializer=lambda m: m,
                              response_deserializer=lambda m: m)
    try:
        return check(b"", timeout=PATIENCE, metadata=[("cookie", cookie)]) == b"\x08\x01"
    except grpc.RpcError as e:
        return e.code().name
    finally:
        owner.close()


def trickle(proc, report):
    # The owner's open connection, shown its login, holds one slot; 127
    # addresses take every other one.
    channel, authenticated, cookie = logged_in_user()
    report["owner_before"] = authenticated()
    addresses = ["127.0.%d.%d" % (3 + n // 200, 1 + n % 200) for n in range(CONNECTION_SLOTS - 1)]
    holders = Holders(addresses, lambda a: TrickledRequest(a, int(a.split(".")[-1]) % 2 == 1), scaled(5))
    holders.start()
    holders.ready.wait(scaled(60))
    report["held_requests"] = len(holders.held)
    # The samples begin once the held requests have waited on their clients
    # long enough to count as crawling: when a first fresh client is served.
    report["first_served"] = wait_for(lambda: curl_status("127.0.4.250") == "200", scaled(30))
    sample_fresh_clients(report, "127.0.4.", lambda: owner_new_connection(cookie))
    report["held_at_end"] = len(holders.held)
    report["renewed"] = holders.closed_by_daemon
    holders.stop.set()
    holders.join(scaled(30))
    report["error_lines"] = error_lines(log_text())[:5]
    channel.close()


CRAWL_FILE = "crawl-large.bin"   # read slowly by the crawling clients
OWNER_FILE = "crawl-owner.bin"   # 10 s at the owner's 20 kB/s
OWNER_SIZE = 200 * 1024
CRAWL_TICK = 0.1


class Crawler:
    """One connection whose client moves it on by `rate` bytes a second,
    a tick's worth at a time: a large static file read over HTTP/2 (the
    client opens the windows by that much) or HTTP/1.1 (it reads that much),
    or a Login body sent over HTTP/1.1."""

    def __init__(self, address, kind, rate):
        self.kind, self.step = kind, max(1, int(rate * CRAWL_TICK))
        if kind == "h2":
            self.h2 = H2(source=address, initial_window=0)
            self.sid = self.h2.request("/" + CRAWL_FILE, method="GET", end=True, grpc=False)
            return
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        self.sock.bind((address, 0))
        self.sock.settimeout(5)
        self.sock.connect(("127.0.0.1", 80))
        if kind == "read":
            self.sock.sendall(b"GET /" + CRAWL_FILE.encode() + b" HTTP/1.1\r\nHost: d\r\n\r\n")
        else:
            self.sock.sendall(b"POST " + AUTH.encode() + b"Login HTTP/1.1\r\nHost: d\r\n"
                              b"Content-Type: application/grpc-web+proto\r\nContent-Length: 200000\r\n\r\n")

    def poke(self):
        try:
            if self.kind == "h2":
                if not self.h2.read(0) or self.h2.goaway or self.sid in self.h2.ended:
                    return False
                self.h2.sock.sendall(self.h2.frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", self.step)) +
                                     self.h2.frame(WINDOW_UPDATE, 0, self.sid, struct.pack(">I", self.step)))
                return True
            self.sock.setblocking(False)
            try:
                data = self.sock.recv(self.step)
                if data == b"" or (self.kind == "login" and data):
                    return False  # closed, or answered: no longer crawling
            except BlockingIOError:
                pass
            if self.kind == "login":
                self.sock.send(b"x" * self.step)
            return True
        except OSError:
            return False

    def close(self):
        (self.h2 if self.kind == "h2" else self.sock).close()


def owner_download(http2):
    argv = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download}", "--limit-rate", "20k",
            "--max-time", str(scaled(60)), "--interface", "127.0.0.1"]
    if http2:
        argv.append("--http2-prior-knowledge")
    return subprocess.Popen(argv + ["http://127.0.0.1/" + OWNER_FILE], stdout=subprocess.PIPE, text=True)


class PacedDownload(threading.Thread):
    """A file read over HTTP/2 at `rate` bytes a second, as a client that
    reads no faster does: it opens the windows by that much, a tenth of a
    second's worth at a time. `result`: "200 <bytes>" once whole, else how
    far it got."""

    def __init__(self, path, rate):
        super().__init__(daemon=True)
        self.path, self.step = path, int(rate / 10)
        self.received, self.result = 0, None

    def run(self):
        h2 = H2(initial_window=0, hold_preface=True)
        status = []
        on_frame = h2.on_frame

        def count(kind, flags, sid, payload):
            if kind == 0:
                self.received += len(payload)
            elif kind == 1 and not status:
                status.append(payload)
            on_frame(kind, flags, sid, payload)
        h2.on_frame = count
        sid = h2.request(self.path, method="GET", end=True, grpc=False)
        deadline = time.monotonic() + scaled(300)
        tick = time.monotonic()
        why = "timeout"
        try:
            while sid not in h2.ended and not h2.goaway and time.monotonic() < deadline:
                h2.sock.sendall(h2.frame(WINDOW_UPDATE, 0, 0, struct.pack(">I", self.step)) +
                                h2.frame(WINDOW_UPDATE, 0, sid, struct.pack(">I", self.step)))
                tick += 0.1
                # Reads what comes until the next tick, and no faster.
                while time.monotonic() < tick and h2.read(tick - time.monotonic()):
                    pass
                if not h2.read(0):
                    why = "closed"
                    break
        except OSError:
            why = "closed"
        why = h2.ended.get(sid) or ("goaway" if h2.goaway else why)
        # The answer's head begins with the status from the static table:
        # 0x88 is 200.
        code = "200" if status and status[0][:1] == b"\x88" else "status %r" % (status[0][:4] if status else b"")
        self.result = ("%s %d" % (code, self.received)) if why == "answered" else \
            ("cut at %d (%s)" % (self.received, why))
        h2.close()


def start_owner_download(http2):
    """The owner's download of OWNER_FILE at 20 kB/s, started; returns what
    waits for its end and gives its result. Over HTTP/2 the windows pace it:
    curl's rate limit does not hold an HTTP/2 transfer back (a 1 MiB file
    came in under 8 s)."""
    if http2:
        paced = PacedDownload("/" + OWNER_FILE, 20000)
        paced.start()
        return lambda: paced.join(scaled(90)) or paced.result
    process = owner_download(False)
    return lambda: process.communicate(timeout=scaled(90))[0]


def crawl(proc, report):
    with open("/www/dalk/" + CRAWL_FILE, "wb") as f:
        f.write(os.urandom(4 * 1024 * 1024))
    with open("/www/dalk/" + OWNER_FILE, "wb") as f:
        f.write(os.urandom(OWNER_SIZE))
    channel, authenticated, cookie = logged_in_user()
    report["owner_before"] = authenticated()
    # Each phase: the kinds of crawler taken in turn, and the protocols of
    # the owner's two downloads.
    phases = [("http2", ["h2"], (True, True)),
              ("http1", ["read", "login"], (False, False)),
              ("mixed", ["h2", "read", "login"], (True, False))]
    for number, (name, kinds, owner_http2) in enumerate(phases):
        addresses = ["127.0.%d.%d" % (10 + number, 1 + n) for n in range(CONNECTION_SLOTS)]

        def open_crawler(address):
            n = int(address.split(".")[-1])
            return Crawler(address, kinds[n % len(kinds)], 600 if n // len(kinds) % 2 else 2000)
        holders = Holders(addresses, open_crawler, CRAWL_TICK)
        holders.start()
        holders.ready.wait(scaled(60))
        phase = {"held": len(holders.held)}
        # Every crawler has waited on its client long enough to be measured.
        time.sleep(2)
        downloads = [start_owner_download(h) for h in owner_http2]
        sample_fresh_clients(phase, "127.0.%d." % (20 + number), lambda: owner_new_connection(cookie))
        phase["owner_downloads"] = [result() for result in downloads]
        phase["renewed"] = holders.closed_by_daemon
        holders.stop.set()
        holders.join(scaled(30))
        report[name] = phase
    report["owner_after"] = authenticated()
    report["error_lines"] = error_lines(log_text())[:5]
    channel.close()


def made_up_lookup(c):
    """IsAuthenticated with a new made-up session id: a session query each."""
    cookie = ("cookie", "session_id=" + secrets.token_hex(16))
    sid = c.request(AUTH + "IsAuthenticated", extra=[cookie])
    c.data(sid, b"\0\0\0\0\0", end=True)
    return sid


def wrong_login(c):
    """Login with a wrong password: a platform login each."""
    message = login_request("wrong " + secrets.token_hex(4))
    sid = c.request(AUTH + "Login")
    c.data(sid, struct.pack(">BI", 0, len(message)) + message, end=True)
    return sid


def call_flood(stop, tally, lock, source, send_call, reset):
    """One connection from `source` keeping LOOKUPS_IN_FLIGHT calls made by
    `send_call` in flight, never reset, or (`reset`) resetting each right
    after sending it; a new connection whenever the daemon ends one."""
    while not stop.is_set():
        try:
            c = H2(source=source, replenish=True)
        except OSError:
            stop.wait(0.2)
            continue
        in_flight = set()
        with lock:
            tally["connections"] += 1
        try:
            while not stop.is_set():
                for _ in range(LOOKUPS_IN_FLIGHT - len(in_flight)):
                    sid = send_call(c)
                    if reset:
                        c.reset(sid)
                    else:
                        in_flight.add(sid)
                if reset:
                    with lock:
                        tally["reset"] += LOOKUPS_IN_FLIGHT
                if not c.read(0.05) or c.goaway:
                    break
                done = {sid for sid in in_flight if sid in c.ended}
                in_flight -= done
                with lock:
                    tally["answered"] += len(done)
        except OSError:
            pass
        c.close()


class Flood:
    """`connections` call floods from each of `sources`, until stopped."""

    def __init__(self, sources, connections, send_call=made_up_lookup, reset=False):
        self.stop, self.lock, self.tally = threading.Event(), threading.Lock(), \
            {"answered": 0, "reset": 0, "connections": 0}
        self.threads = [threading.Thread(target=call_flood,
                                         args=(self.stop, self.tally, self.lock, source, send_call, reset),
                                         daemon=True)
                        for source in sources for _ in range(connections)]
        for t in self.threads:
            t.start()

    def end(self):
        self.stop.set()
        for t in self.threads:
            t.join(scaled(30))


def attacker_lines(text, status, source=ATTACKER, method="IsAuthenticated"):
    return sum(1 for line in text.splitlines()
               if source in line and method in line and "status=" + status in line)


def proto_strings(*values):
    """A message of string fields 1, 2, ... (short ones)."""
    out = b""
    for number, value in enumerate(values, 1):
        data = value.encode()
        out += bytes([number << 3 | 2, len(data)]) + data
    return out


class Owner:
    """The owner at `source`, logged in once: its calls (curl, a connection
    each) with the cookie of that login, each True or what went wrong."""

    def __init__(self, password, source="127.0.0.1"):
        self.source = source
        reply = self.call(AUTH + "Login", login_request(password), scaled(60))
        self.cookie = "session_id=" + reply[2:2 + reply[1]].decode() if isinstance(reply, bytes) else None

    def call(self, path, message, limit):
        """The reply's message (bytes), or the failure's status and details."""
        with tempfile.NamedTemporaryFile() as out:
            argv = ["curl", "-s", "--http2-prior-knowledge", "--interface", self.source, "--max-time", str(limit),
                    "-D", "-", "-o", out.name, "-H", "content-type: application/grpc", "-H", "te: trailers",
                    "--data-binary", "@-"]
            if getattr(self, "cookie", None):
                argv += ["-H", "cookie: " + self.cookie]
            done = subprocess.run(argv + ["http://127.0.0.1" + path], input=struct.pack(">BI", 0, len(message)) + message,
                                  capture_output=True)
            body = out.read()
        head = done.stdout
        fields = dict(line.split(": ", 1) for line in head.decode(errors="replace").splitlines() if ": " in line)
        answer = head.decode(errors="replace").split("\r\n", 1)[0]
        status = fields.get("grpc-status", "none (curl %d, %r)" % (done.returncode, answer))
        return body[5:] if status == "0" else "grpc-status %s: %s" % (status, fields.get("grpc-message", ""))

    def outcome(self, path, request, good, limit=PATIENCE):
        reply = self.call(path, request, limit)
        if not isinstance(reply, bytes):
            return reply
        return True if good(reply) else "reply %r" % reply

    def login(self, password, limit=PATIENCE):
        return self.outcome(AUTH + "Login", login_request(password), lambda reply: len(reply) > 32, limit)

    def protected(self, limit=PATIENCE):
        return self.outcome(DISPLAY_SETTINGS, b"", lambda reply: True, limit)

    def authenticated(self):
        return self.outcome(AUTH + "IsAuthenticated", b"", lambda reply: reply == b"\x08\x01")


def owner_through_flood(proc, owner, password, sources, connections, send_call=made_up_lookup, reset=False,
                        method="IsAuthenticated"):
    """A flood of `send_call` calls from `sources` while the owner logs in
    and calls with the session of its first login, older than any answer
    the daemon keeps, so that every protected call's session is asked about
    again: what the owner and the attacker saw, and the daemon's memory."""
    log_before = len(log_text())
    rss_before = proc_status(proc.pid, "VmRSS")
    flood = Flood(sources, connections, send_call, reset)
    prefix = sources[0].rsplit(".", 1)[0] + "."
    # Wrong passwords are refused before the line once their address has
    # failed: a flood of them is at full pressure when refused either way.
    refusals = ("UNAVAILABLE", "RESOURCE_EXHAUSTED") if method == "Login" else ("UNAVAILABLE",)
    busy = lambda: any(attacker_lines(log_text()[log_before:], status, prefix, method) > 0  # noqa: E731
                       for status in refusals)
    # Calls reset at once are mostly gone before they could be refused.
    phase = {"line_filled": wait_for(busy, scaled(5 if reset else 30))}
    logins, calls, login_seconds, call_seconds = [], [], [], []
    for _ in range(SPREAD_ROUNDS):
        started = time.monotonic()
        logins.append(owner.login(password))
        login_seconds.append(time.monotonic() - started)
        started = time.monotonic()
        calls.append(owner.protected())
        call_seconds.append(time.monotonic() - started)
    rss_during = proc_status(proc.pid, "VmRSS")
    flood.end()
    text = log_text()[log_before:]
    phase["login"] = "%d/%d" % (logins.count(True), len(logins))
    phase["protected"] = "%d/%d" % (calls.count(True), len(calls))
    # How long each took.
    phase["login_seconds"] = [round(seconds, 1) for seconds in login_seconds]
    phase["protected_seconds"] = [round(seconds, 1) for seconds in call_seconds]
    phase["failures"] = sorted({r for r in logins + calls if r is not True})[:10]
    phase["attacker_answered"] = flood.tally["answered"]
    if reset:
        phase["attacker_reset"] = flood.tally["reset"]
    phase["attacker_refused_busy"] = attacker_lines(text, "UNAVAILABLE", prefix, method)
    if method == "Login":
        phase["attacker_refused_penalty"] = attacker_lines(text, "RESOURCE_EXHAUSTED", prefix, method)
    phase["rss_kib"] = [rss_before, rss_during]
    phase["error_lines"] = error_lines(text)[:3]
    return phase


BUSY_FILE = "busy-owner.bin"   # about 50 s at the owner's 20 kB/s
BUSY_SIZE = 1024 * 1024
BUSY_ADDRESSES = ["127.0.%d.%d" % (40 + n // 200, 1 + n % 200) for n in range(CONNECTION_SLOTS - 1)]


def busy(proc, report):
    with open("/www/dalk/" + BUSY_FILE, "wb") as f:
        f.write(os.urandom(BUSY_SIZE))
    owner = Owner(PASSWORD)
    report["owner_before"] = owner.authenticated()
    log_before = len(log_text())
    flood = Flood(BUSY_ADDRESSES, 1)
    # Every address holds its connection and the line is full: its calls
    # are told the device is busy.
    report["line_filled"] = wait_for(
        lambda: attacker_lines(log_text()[log_before:], "UNAVAILABLE", "127.0.4", "IsAuthenticated") > 0, scaled(60)) \
        and wait_for(lambda: flood.tally["connections"] >= len(BUSY_ADDRESSES), PATIENCE)
    report["flood_connections"] = flood.tally["connections"]
    downloads = [PacedDownload("/" + BUSY_FILE, 20000) for _ in range(2)]
    for d in downloads:
        d.start()
    # A fresh client 2 s after the last one was served, while the downloads
    # run, and at least SAMPLES of them however long each one takes on a
    # loaded machine (the flood goes on meanwhile).
    codes = []
    started = time.monotonic()
    while any(d.is_alive() for d in downloads) or len(codes) < SAMPLES:
        codes.append(curl_status("127.0.50.%d" % (1 + len(codes) % 250)))
        next((d for d in downloads if d.is_alive()), downloads[0]).join(2)
    report["owner_downloads"] = [d.result for d in downloads]
    report["sampled_seconds"] = round(time.monotonic() - started, 1)
    report["fresh_ok"], report["fresh_total"] = codes.count("200"), len(codes)
    report["fresh_codes"] = sorted(set(codes))
    report["owner_during"] = owner.authenticated()
    flood.end()
    text = log_text()[log_before:]
    report["attacker_answered"] = flood.tally["answered"]
    report["attacker_refused_busy"] = attacker_lines(text, "UNAVAILABLE", "127.0.4", "IsAuthenticated")
    report["attacker_connections"] = flood.tally["connections"]
    report["owner_after"] = owner.authenticated()
    report["error_lines"] = error_lines(log_text())[:5]


def lookups(proc, report):
    owner = Owner(PASSWORD)
    log_before = len(log_text())
    flood = Flood([ATTACKER], LOOKUP_CONNECTIONS)
    # The line is full once the attacker's lookups are refused for it.
    report["line_filled"] = wait_for(lambda: attacker_lines(log_text()[log_before:], "UNAVAILABLE") > 0, scaled(20))

    seen = {"protected": [], "is_authenticated": [], "login": [], "change_password": []}
    slowest = dict.fromkeys(seen, 0.0)

    def timed(kind, call, *args):
        started = time.monotonic()
        seen[kind].append(call(*args))
        slowest[kind] = max(slowest[kind], round(time.monotonic() - started, 1))
    passwords = [PASSWORD, PASSWORD + " 2"]
    for i in range(OWNER_ROUNDS):
        timed("protected", owner.protected)
        timed("is_authenticated", owner.authenticated)
        timed("login", owner.login, passwords[i % 2])
        timed("change_password", owner.outcome, CHANGE_PASSWORD,
              proto_strings(passwords[i % 2], passwords[(i + 1) % 2]), lambda reply: True)
    report["owner"] = {kind: "%d/%d" % (results.count(True), len(results)) for kind, results in seen.items()}
    report["owner_slowest_seconds"] = slowest
    report["owner_failures"] = sorted({r for results in seen.values() for r in results if r is not True})[:10]
    flood.end()
    text = log_text()[log_before:]
    report["attacker_answered"] = flood.tally["answered"]
    report["attacker_refused_busy"] = attacker_lines(text, "UNAVAILABLE")
    report["attacker_looked_up"] = attacker_lines(text, "OK")
    password = passwords[OWNER_ROUNDS % 2]

    # The same flood spread over many addresses.
    report["spread"] = {name: owner_through_flood(proc, owner, password, sources, connections)
                        for name, sources, connections in SPREAD_FLOODS}
    report["owner_after"] = owner.authenticated()
    report["error_lines"] = error_lines(log_text())[:5]


def logins(proc, report):
    owner = Owner(PASSWORD, OWNER_ELSEWHERE)
    # As the web page does once logged in.
    report["owner_before"] = owner.authenticated()
    report["rss_before_kib"] = proc_status(proc.pid, "VmRSS")
    report["spread"] = {}
    for reset in (False, True):
        for name, sources, connections in SPREAD_FLOODS:
            key = name + (" reset" if reset else "")
            report["spread"][key] = owner_through_flood(proc, owner, PASSWORD, sources, connections, wrong_login,
                                                        reset, "Login")
    report["rss_peak_kib"] = proc_status(proc.pid, "VmHWM")
    report["rss_after_kib"] = steady_rss(proc.pid)
    report["owner_after"] = owner.authenticated()
    report["error_lines"] = error_lines(log_text())[:5]


def read_to_close(s):
    """What `s` receives until the daemon closes it (or its time limit
    passes), and whether it closed."""
    reply = b""
    try:
        while True:
            data = s.recv(65536)
            if not data:
                return reply, True
            reply += data
    except ConnectionResetError:
        return reply, True
    except OSError:
        return reply, False


def raw_http1(request):
    """Sends `request` on a connection of its own and reads until the daemon
    closes it (or a limit passes): the status lines seen, and whether it
    closed."""
    s = socket.create_connection(("127.0.0.1", 80), timeout=scaled(10))
    s.sendall(request)
    reply, closed = read_to_close(s)
    s.close()
    # A status line may follow a body that does not end its last line.
    statuses = [m.decode() for m in re.findall(rb"HTTP/1\.1 (\d{3}) ", reply)]
    return {"statuses": statuses, "closed": closed}


def smuggling(proc, report):
    login = b"POST " + AUTH.encode() + b"Login HTTP/1.1\r\nHost: device\r\nContent-Type: application/grpc-web+proto\r\n"
    chunked = login + b"Transfer-Encoding: chunked\r\n\r\n"
    # The pipelined request a front reading the body otherwise would serve.
    behind = b"GET /index.html HTTP/1.1\r\nHost: device\r\nConnection: close\r\n\r\n"
    body = b"\x00\x00\x00\x00\x02\x0a\x00"
    cases = {"xchunked": login + b"Transfer-Encoding: xchunked\r\n\r\n" + behind,
             "chunked_then_identity": login + b"Transfer-Encoding: chunked, identity\r\n\r\n7\r\n" + body +
             b"\r\n0\r\n\r\n" + behind,
             "coding_beside_length": login + b"Transfer-Encoding: xchunked\r\nContent-Length: 7\r\n\r\n" + body + behind,
             "bare_lf_chunk_lines": chunked + b"7\n" + body + b"\n0\n\n" + behind,
             # The control: chunked to the letter, then the pipelined request.
             "chunked": b"GET / HTTP/1.1\r\nHost: device\r\nTransfer-Encoding: chunked\r\n\r\n"
                        b"3;x=y\r\nabc\r\n0\r\nX-Trailer: 1\r\n\r\n" + behind}
    report["answers"] = {name: raw_http1(request) for name, request in cases.items()}
    report["fresh_status"] = curl_status("127.0.0.2")
    report["error_lines"] = error_lines(log_text())[:5]


BODY_LIMIT = 8 * 1024 * 1024  # the daemon's bound on a request body
FRAMINGS = ("length", "chunked", "h2 length", "h2 open")


def call_with_body(path, body_file, content_type, framing):
    """One call with its body from `body_file`: framing "length"
    (Content-Length) or "chunked" over HTTP/1.1 by curl, "h2 length" or
    "h2 open" (no length) over HTTP/2 by nghttp. The status it got
    (grpc-status, else the HTTP status), whether the answer ended the
    connection, the client's exit code and how long it took."""
    if framing.startswith("h2"):
        argv = ["nghttp", "-v", "-t", str(scaled(60)), "-H", "content-type: " + content_type, "-d", body_file]
        if framing == "h2 open":
            argv.append("--no-content-length")
    else:
        argv = ["curl", "-s", "-o", "/dev/null", "-D", "-", "--max-time", str(scaled(60)),
                "-H", "Content-Type: " + content_type, "--data-binary", "@" + body_file]
        if framing == "chunked":
            argv += ["-H", "Transfer-Encoding: chunked"]
    started = time.monotonic()
    out = subprocess.run(argv + ["http://127.0.0.1" + path], capture_output=True, text=True)
    head = out.stdout.lower()
    status = re.findall(r"grpc-status: *(\d+)", head)
    code = re.findall(r"(?:^http/[\d.]+ |:status: )(\d{3})", head, re.M)
    return {"status": status[-1] if status else (code[-1] if code else ""), "closed": "connection: close" in head,
            "client_exit": out.returncode, "seconds": round(time.monotonic() - started, 1)}


def grpcio_call(path, message):
    """Native gRPC over HTTP/2 from python gRPC (its bodies carry no length):
    the status code."""
    import grpc
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        call = channel.unary_unary(path, request_serializer=lambda m: m, response_deserializer=lambda m: m)
        try:
            call(message, timeout=scaled(60))
            return {"status": "0"}
        except grpc.RpcError as e:
            return {"status": str(e.code().value[0])}


def raw_upload(head, pieces):
    """Sends `head`, then the body piece by piece, taking what comes back
    meanwhile, until the daemon ends the connection or stops taking bytes:
    the statuses seen, whether it closed, and how much of the body it took
    (with what the sockets hold: the client's send buffer is kept small)."""
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 64 * 1024)
    s.settimeout(scaled(10))
    s.connect(("127.0.0.1", 80))
    s.sendall(head)
    reply, sent, closed = b"", 0, False
    try:
        for piece in pieces:
            s.sendall(piece)
            sent += len(piece)
            if select.select([s], [], [], 0)[0]:
                data = s.recv(65536)
                if not data:
                    closed = True
                    break
                reply += data
    except (BrokenPipeError, ConnectionResetError):
        closed = True
    except socket.timeout:
        pass  # taken no more
    if not closed:
        rest, closed = read_to_close(s)
        reply += rest
    s.close()
    statuses = re.findall(rb"^grpc-status: *(\d+)", reply, re.M | re.I)
    return {"status": statuses[-1].decode() if statuses else reply[:40].decode(errors="replace"), "closed": closed,
            "taken_mib": round(sent / 2**20, 1)}


def oversize(proc, report):
    # One message per body: the message limit is 4 MiB and the body limit
    # 8 MiB, of the body as sent (the text form's base64 counts).
    sizes = {"over_body_limit": BODY_LIMIT + 2**20, "over_message_limit": MESSAGE_LIMIT + 2**20,
             "text_over_body_limit": BODY_LIMIT * 3 // 4 + 2**19}
    files = {}
    for name, size in sizes.items():
        frame = struct.pack(">BI", 0, size) + bytes(size)
        files[name] = os.path.join(tempfile.gettempdir(), name)
        with open(files[name], "wb") as f:
            f.write(base64.b64encode(frame) if name.startswith("text") else frame)
    calls = report["calls"] = {}
    for name in sizes:
        content_type = "application/grpc-web-text" if name.startswith("text") else "application/grpc-web+proto"
        for framing in FRAMINGS:
            calls["%s, %s" % (name, framing)] = call_with_body(SETUP_DEVICE, files[name], content_type, framing)
    for framing in FRAMINGS:
        calls["native %s" % framing] = call_with_body(SETUP_DEVICE, files["over_body_limit"], "application/grpc", framing)
    for name in ("over_body_limit", "over_message_limit"):
        calls["native %s, grpcio" % name] = grpcio_call(SETUP_DEVICE, bytes(sizes[name]))
    for path in files.values():
        os.remove(path)
    # A client that goes on sending a body far over the limit after its
    # answer: how much of it the daemon takes before it ends the connection.
    size = 4 * BODY_LIMIT
    frame_head = struct.pack(">BI", 0, size)
    piece = bytes(64 * 1024)
    head = (b"POST " + SETUP_DEVICE.encode() + b" HTTP/1.1\r\nHost: device\r\n"
            b"Content-Type: application/grpc-web+proto\r\n")
    report["uploads"] = {
        "length": raw_upload(head + b"Content-Length: %d\r\n\r\n" % (size + 5) + frame_head,
                             (piece for _ in range(size // len(piece)))),
        "chunked": raw_upload(head + b"Transfer-Encoding: chunked\r\n\r\n" + b"5\r\n" + frame_head + b"\r\n",
                              (b"%x\r\n" % len(piece) + piece + b"\r\n" for _ in range(size // len(piece))))}
    report["fresh_status"] = curl_status("127.0.0.2")
    report["error_lines"] = error_lines(log_text())[:5]

CALLS_FILE = os.path.join(os.environ.get("FAKE_OPENWRT_STATE", "/run/fake-openwrt"), "calls.jsonl")
# Floods of wrong passwords from as many addresses as a LAN holds, each
# address on its own prefix so that what one flood cost is not carried into
# the next: (name, addresses, connections each, the owner's prefix).
STRANGER_FLOODS = [("64x2", ["127.0.65.%d" % i for i in range(1, 65)], 2, "127.0.165."),
                   ("128x1", ["127.0.128.%d" % i for i in range(1, 129)], 1, "127.0.228.")]
STRANGER_TRIES = 20


def calls_size():
    try:
        return os.path.getsize(CALLS_FILE)
    except OSError:
        return 0


def platform_logins(since):
    """The "ubus call session login" runs recorded after byte `since`."""
    with open(CALLS_FILE, "rb") as f:
        f.seek(since)
        text = f.read().decode(errors="replace")
    return sum(1 for line in text.splitlines() if '"session", "login"' in line)


def login_once(source, password, limit=PATIENCE):
    """One Login from `source` with no cookie: True, or what went wrong."""
    stranger = Owner.__new__(Owner)
    stranger.source = source
    seen = stranger.login(password, limit)
    return seen if seen is True else urllib.parse.unquote(seen)


def strangers(proc, report):
    # A person who mistypes once: told so, and let in when retyping at once
    # (after the address's second of penalty) or a few seconds later.
    for typo, pause, key in (("127.0.7.7", 0, "retyped_at_once"), ("127.0.7.8", 3, "retyped")):
        report["mistyped"] = login_once(typo, PASSWORD + " typo")
        time.sleep(pause)
        report[key] = login_once(typo, PASSWORD)
    report["floods"] = {}
    for name, sources, connections, owner_prefix in STRANGER_FLOODS:
        log_before = len(log_text())
        calls_before = calls_size()
        flood = Flood(sources, connections, wrong_login)
        prefix = sources[0].rsplit(".", 1)[0] + "."
        # The flood has reached the platform once its wrong passwords are answered.
        phase = {"flood_answered": wait_for(lambda: attacker_lines(log_text()[log_before:], "UNAUTHENTICATED",
                                                                   prefix, "Login") > 0, scaled(30))}
        flood_began = time.monotonic()
        logins, seconds = [], []
        for i in range(STRANGER_TRIES):
            # Once a second, each time from an address never seen before.
            started = time.monotonic()
            # A hang guard, not a bound: the figures say how long it took.
            logins.append(login_once(owner_prefix + str(i + 1), PASSWORD))
            seconds.append(time.monotonic() - started)
            time.sleep(max(0.0, 1.0 - (time.monotonic() - started)))
        flood_seconds = time.monotonic() - flood_began
        flood.end()
        text = log_text()[log_before:]
        phase["login"] = "%d/%d" % (logins.count(True), len(logins))
        phase["login_seconds"] = [round(min(seconds), 2), round(sorted(seconds)[len(seconds) // 2], 2),
                                  round(max(seconds), 2)]
        phase["failures"] = sorted({r for r in logins if r is not True})[:10]
        # What the daemon logged of the owner's failed tries, to tell why.
        failed = [owner_prefix + str(i + 1) for i, seen in enumerate(logins) if seen is not True]
        phase["failure_lines"] = [line for line in text.splitlines()
                                  if any(source + ":" in line or source + " " in line for source in failed)][:10]
        phase["flood_seconds"] = round(flood_seconds, 1)
        phase["attacker_answered"] = flood.tally["answered"]
        phase["attacker_status"] = {status: attacker_lines(text, status, prefix, "Login")
                                    for status in ("UNAUTHENTICATED", "UNAVAILABLE", "RESOURCE_EXHAUSTED")}
        # Every platform login of the phase but the owner's.
        phase["platform_logins"] = platform_logins(calls_before) - len(logins)
        phase["error_lines"] = error_lines(text)[:3]
        report["floods"][name] = phase
    report["rss_peak_kib"] = proc_status(proc.pid, "VmHWM")
    report["error_lines"] = error_lines(log_text())[:5]


STREAM_FILE = "streams-bundle.js"   # a script bundle above what the daemon keeps in memory
STREAM_FILE_SIZE = 200 * 1000
STREAM_CONNECTIONS = 20
STREAMS_EACH = 64                    # the daemon's stream limit per connection
STREAM_ROUNDS = 5


class DaemonGauge(threading.Thread):
    """The daemon's open descriptors and resident memory (KiB), the highest
    seen, read ten times a second until stopped."""

    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.stop = pid, threading.Event()
        self.fds_peak, self.rss_peak, self.threads_peak = 0, 0, 0

    def run(self):
        while not self.stop.is_set():
            try:
                self.fds_peak = max(self.fds_peak, descriptors_of(self.pid))
                self.rss_peak = max(self.rss_peak, proc_status(self.pid, "VmRSS"))
                self.threads_peak = max(self.threads_peak, proc_status(self.pid, "Threads"))
            except OSError:
                pass
            self.stop.wait(0.1)


def held_streams(window):
    """One HTTP/2 connection of the attacker with STREAMS_EACH requests of
    STREAM_FILE whose answers it never reads."""
    c = H2(source=ATTACKER, initial_window=window)
    for _ in range(STREAMS_EACH):
        c.request("/" + STREAM_FILE, method="GET", end=True, grpc=False)
    return c


def owner_round(cookie, report):
    """The owner from addresses of its own: a fresh start page and the bundle
    (HTTP/1.1 and HTTP/2), a gRPC-Web call on its session and a Login."""
    outcome = {"page": curl_status("127.0.0.2") == "200",
               "bundle_h2": curl_status("127.0.0.3", "/" + STREAM_FILE, http2=True) == "200"}
    conn = http.client.HTTPConnection("127.0.0.1", 80, timeout=PATIENCE, source_address=("127.0.0.4", 0))
    answer = grpc_web_call(conn, AUTH + "IsAuthenticated", cookie)
    outcome["grpc_web"] = answer is not None and answer.status == 200 and answer.getheader("grpc-status") in (None, "0")
    conn.close()
    outcome["login"] = login_once("127.0.0.5", PASSWORD) is True
    for name, ok in outcome.items():
        report.setdefault(name, []).append(ok)


def streams(proc, report):
    with open("/www/dalk/" + STREAM_FILE, "wb") as f:
        f.write(os.urandom(STREAM_FILE_SIZE))
    channel, authenticated, cookie = logged_in_user()
    report["owner_before"] = authenticated()
    report["fds_before"] = descriptors_of(proc.pid)
    report["rss_before_kib"] = steady_rss(proc.pid)
    gauge = DaemonGauge(proc.pid)
    gauge.start()
    log_before = len(log_text())
    # Half the connections give no window, half the default one: neither
    # ever reads.
    holders = [held_streams(0 if n % 2 else 65535) for n in range(STREAM_CONNECTIONS)]
    wanted = STREAM_CONNECTIONS * STREAMS_EACH
    # Each stream the daemon took is in its access log (its head went out),
    # or was refused. Reading what came opens no window.
    line = re.compile(re.escape(ATTACKER) + r":\d+ GET \S+/" + re.escape(STREAM_FILE) + r" HTTP/2\.0 200 ")

    def taken():
        for c in holders:
            try:
                c.read(0)
            except OSError:
                pass
        return len(line.findall(log_text()[log_before:])) + sum(len(c.ended) for c in holders) >= wanted
    report["streams_taken"] = wait_for(taken, scaled(60))
    report["streams_refused"] = sum(1 for c in holders for v in c.ended.values() if v == "reset")
    report["streams_answered"] = len(line.findall(log_text()[log_before:]))
    report["rss_held_kib"] = steady_rss(proc.pid)
    rounds = {}
    for _ in range(STREAM_ROUNDS):
        owner_round(cookie, rounds)
    report["owner"] = {name: "%d of %d" % (sum(1 for ok in oks if ok), len(oks)) for name, oks in rounds.items()}
    report["owner_during"] = authenticated()
    alive = 0
    for c in holders:
        try:
            alive += 1 if c.read(0) and not c.goaway else 0
        except OSError:
            pass
    report["held_connections"] = alive
    gauge.stop.set()
    gauge.join()
    report["fds_peak"] = gauge.fds_peak
    report["rss_peak_kib"] = gauge.rss_peak
    report["threads_peak"] = gauge.threads_peak
    report["limit"] = resource.prlimit(proc.pid, resource.RLIMIT_NOFILE)[0]
    report["accept_failed_lines"] = log_text()[log_before:].count("accept failed")
    for c in holders:
        c.close()
    report["owner_after"] = authenticated()
    report["error_lines"] = error_lines(log_text())[:5]
    channel.close()


# Each scenario with whether the root password is set: then anonymous calls
# reach their method without a session query (uploads are read as fast as
# they arrive), and a made-up session cookie costs one query each.
SCENARIOS = {"descriptors": (descriptors, False), "stalled": (stalled, True), "uploads": (uploads, True),
             "abandoned": (abandoned, True), "autologin": (autologin, False), "trickle": (trickle, True),
             "crawl": (crawl, True), "busy": (busy, True),
             "lookups": (lookups, True), "logins": (logins, True), "smuggling": (smuggling, True),
             "oversize": (oversize, False),
             "strangers": (strangers, True), "streams": (streams, True)}


def main(scenarios=None, salt=b"$6$hostile$", after=None):
    """Runs the scenario the command line names, of `scenarios` (these by
    default), against the daemon under the device's limits, and prints its
    report; `after(scenario, report)` adds to it while the daemon still runs."""
    daemon, scenario = sys.argv[1], sys.argv[2]
    resource.setrlimit(resource.RLIMIT_NOFILE, (8192, 8192))
    run, password = (scenarios or SCENARIOS)[scenario]
    if password:
        set_root_password(PASSWORD, salt)
    report = {"scenario": scenario}
    proc = start_daemon(daemon, preexec_fn=device_limits)
    report["server_line"] = wait_for_server(proc, 30)
    if report["server_line"]:
        run(proc, report)
        if after is not None:
            after(scenario, report)
    if "exit_status" not in report:
        stop_daemon(proc, report)
    print(json.dumps(report))


if __name__ == "__main__":
    main()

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
"""
import json
import os
import resource
import secrets
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from daemon_probe import AUTH, log_in, log_text, scaled, set_root_password, start_daemon, stop_daemon, wait_for_server  # noqa: E402

PASSWORD = "hostile test"
SETUP_DEVICE = "/orvane.dalk.web.InitialSetupService/SetupDevice"
DISPLAY_SETTINGS = "/orvane.dalk.web.ConfigurationService/GetDisplaySettings"
MESSAGE_LIMIT = 4 * 1024 * 1024

DATA, HEADERS, RST_STREAM, SETTINGS, PING, GOAWAY, WINDOW_UPDATE = 0, 1, 3, 4, 6, 7, 8
END_STREAM, END_HEADERS, ACK = 0x1, 0x4, 0x1


def device_limits():
    resource.setrlimit(resource.RLIMIT_NOFILE, (1024, 1024))


def proc_status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def hpack_int(value, prefix_bits, first=0):
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([first | value])
    out = bytearray([first | limit])
    value -= limit
    while value >= 128:
        out.append((value & 0x7F) | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def header_block(fields):
    """HPACK literals without indexing and without Huffman coding."""
    out = bytearray()
    for name, value in fields:
        name, value = name.encode(), value.encode()
        out += b"\x00" + hpack_int(len(name), 7) + name + hpack_int(len(value), 7) + value
    return bytes(out)


class H2:
    """A raw HTTP/2 client: frames written by hand, so that it can do what
    no well-behaved client does. Keeps the send windows the server gives."""

    def __init__(self, source="127.0.0.1", initial_window=65535, timeout=5):
        self.sock = socket.socket()
        self.sock.bind((source, 0))
        self.sock.settimeout(timeout)
        self.sock.connect(("127.0.0.1", 80))
        self.next_id = 1
        self.buffer = b""
        self.conn_window = 65535
        self.stream_initial = 65535
        self.windows = {}
        self.ended = {}  # stream -> "headers" (answered) or "reset"
        self.goaway = False
        settings = struct.pack(">HI", 0x4, initial_window)
        self.sock.sendall(b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + self.frame(SETTINGS, 0, 0, settings))

    @staticmethod
    def frame(kind, flags, stream, payload=b""):
        return struct.pack(">I", len(payload))[1:] + bytes([kind, flags]) + struct.pack(">I", stream) + payload

    def request(self, path, method="POST", extra=(), end=False, grpc=True):
        sid = self.next_id
        self.next_id += 2
        fields = [(":method", method), (":scheme", "http"), (":path", path), (":authority", "device")]
        if grpc:
            fields += [("content-type", "application/grpc"), ("te", "trailers")]
        fields += list(extra)
        flags = END_HEADERS | (END_STREAM if end else 0)
        self.windows[sid] = self.stream_initial
        self.sock.sendall(self.frame(HEADERS, flags, sid, header_block(fields)))
        return sid

    def data(self, sid, payload, end=False):
        self.conn_window -= len(payload)
        self.windows[sid] = self.windows.get(sid, self.stream_initial) - len(payload)
        self.sock.sendall(self.frame(DATA, END_STREAM if end else 0, sid, payload))

    def reset(self, sid, code=8):
        self.sock.sendall(self.frame(RST_STREAM, 0, sid, struct.pack(">I", code)))

    def read(self, timeout):
        """Reads what arrives within `timeout`; False once the server has closed."""
        self.sock.settimeout(max(timeout, 0.001))
        try:
            chunk = self.sock.recv(65536)
        except (socket.timeout, BlockingIOError):
            return True
        except OSError:
            return False
        if not chunk:
            return False
        self.buffer += chunk
        while len(self.buffer) >= 9:
            length = int.from_bytes(self.buffer[:3], "big")
            if len(self.buffer) < 9 + length:
                break
            kind, flags = self.buffer[3], self.buffer[4]
            sid = int.from_bytes(self.buffer[5:9], "big") & 0x7FFFFFFF
            payload = self.buffer[9:9 + length]
            self.buffer = self.buffer[9 + length:]
            self.on_frame(kind, flags, sid, payload)
        return True

    def on_frame(self, kind, flags, sid, payload):
        if kind == SETTINGS and not flags & ACK:
            for at in range(0, len(payload), 6):
                key, value = struct.unpack(">HI", payload[at:at + 6])
                if key == 0x4:
                    for s in self.windows:
                        self.windows[s] += value - self.stream_initial
                    self.stream_initial = value
            self.sock.sendall(self.frame(SETTINGS, ACK, 0))
        elif kind == WINDOW_UPDATE:
            increment = int.from_bytes(payload[:4], "big") & 0x7FFFFFFF
            if sid == 0:
                self.conn_window += increment
            else:
                self.windows[sid] = self.windows.get(sid, self.stream_initial) + increment
        elif kind == HEADERS and flags & END_STREAM:
            self.ended[sid] = "answered"
        elif kind == DATA and flags & END_STREAM:
            self.ended[sid] = "answered"
        elif kind == RST_STREAM:
            self.ended[sid] = "reset"
        elif kind == GOAWAY:
            self.goaway = True
        elif kind == PING and not flags & ACK:
            self.sock.sendall(self.frame(PING, ACK, 0, payload))

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def curl_status(source, path="/", http2=False):
    argv = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", str(scaled(10)),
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
    time.sleep(1)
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
            return check(b"", timeout=scaled(10), metadata=[("cookie", cookie)]) == b"\x08\x01"
        except grpc.RpcError as e:
            return e.code().name
    return channel, authenticated


def stalled(proc, report):
    channel, authenticated = logged_in_user()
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
    time.sleep(2)
    report["fresh_http1"] = curl_status("127.0.0.2")
    report["fresh_http2"] = curl_status("127.0.0.3", http2=True)
    user = [authenticated() for _ in range(5)]
    report["user_during"] = [u for u in user if u is not True] or True
    alive = 0
    for c in stalls:
        alive += 1 if c.read(0.01) else 0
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


def uploads(proc, report):
    time.sleep(1)
    report["rss_before_kib"] = proc_status(proc.pid, "VmRSS")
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
    time.sleep(2)
    report["rss_after_kib"] = proc_status(proc.pid, "VmRSS")
    report["fresh_status"] = curl_status("127.0.0.2")
    report["error_lines"] = error_lines(log_text())[:5]


def abandoned(proc, report):
    log_before = len(log_text())
    c = H2()
    # Calls that wait on the platform for their made-up session, reset meanwhile.
    for _ in range(20):
        cookie = ("cookie", "session_id=" + secrets.token_hex(16))
        sid = c.request(DISPLAY_SETTINGS, extra=[cookie])
        c.data(sid, b"\0\0\0\0\0", end=True)
        c.read(0.05)
        c.reset(sid)
    # A burst: streams opened and reset at once.
    for _ in range(1000):
        cookie = ("cookie", "session_id=" + secrets.token_hex(16))
        sid = c.request(DISPLAY_SETTINGS, extra=[cookie])
        c.reset(sid)
        if sid % 100 == 1:
            c.read(0)
    time.sleep(scaled(5))
    report["connection_open"] = c.read(0.1)
    c.close()
    text = log_text()[log_before:]
    report["error_lines"] = error_lines(text)[:5]
    report["error_count"] = len(error_lines(text))
    report["logged_calls"] = sum(1 for line in text.splitlines() if "GetDisplaySettings" in line)
    report["fresh_status"] = curl_status("127.0.0.2")


# Each scenario with whether the root password is set: then anonymous calls
# reach their method without a session query (uploads are read as fast as
# they arrive), and a made-up session cookie costs one query each.
SCENARIOS = {"descriptors": (descriptors, False), "stalled": (stalled, True), "uploads": (uploads, True),
             "abandoned": (abandoned, True)}


def main():
    daemon, scenario = sys.argv[1], sys.argv[2]
    resource.setrlimit(resource.RLIMIT_NOFILE, (8192, 8192))
    run, password = SCENARIOS[scenario]
    if password:
        set_root_password(PASSWORD, b"$6$hostile$")
    report = {"scenario": scenario}
    proc = start_daemon(daemon, preexec_fn=device_limits)
    report["server_line"] = wait_for_server(proc, 30)
    if report["server_line"]:
        run(proc, report)
    if "exit_status" not in report:
        stop_daemon(proc, report)
    print(json.dumps(report))


if __name__ == "__main__":
    main()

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
from raw_h2 import H2  # noqa: E402
from daemon_probe import AUTH, device_limits, log_in, log_text, scaled, set_root_password, start_daemon, stop_daemon, wait_for_server  # noqa: E402

PASSWORD = "hostile test"
SETUP_DEVICE = "/orvane.dalk.web.InitialSetupService/SetupDevice"
DISPLAY_SETTINGS = "/orvane.dalk.web.ConfigurationService/GetDisplaySettings"
MESSAGE_LIMIT = 4 * 1024 * 1024

def proc_status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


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
    # A burst: streams opened and reset at once. The server may end a
    # connection that resets this fast; what counts is what it logged.
    try:
        for _ in range(1000):
            cookie = ("cookie", "session_id=" + secrets.token_hex(16))
            sid = c.request(DISPLAY_SETTINGS, extra=[cookie])
            c.reset(sid)
            if sid % 100 == 1:
                c.read(0)
    except OSError:
        report["closed_during_burst"] = True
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

#!/usr/bin/python3
"""Runs inside the device sandbox: floods the daemon from loopback while a
logged-in user keeps calling the API, and reports what the user saw.

  flood_probe.py DAEMON

Floods, bounded in count and time: idle connections that never send a byte,
clients that send their head or body a byte at a time, and a stream of
cookie-less API calls. The daemon runs with a 1024-descriptor limit, as on
the device. Prints one JSON report on standard output.
"""
import json
import os
import resource
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from daemon_probe import AUTH, device_limits, log_in_with_check, log_text, scaled, set_root_password, start_daemon, wait_for_server  # noqa: E402

PASSWORD = "flood test"
IDLE_CONNECTIONS = 2000
SLOW_CLIENTS = 40
ANONYMOUS_CALLS = 2500     # about 500 a second for five seconds
FLOOD_SECONDS = 8


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def idle_connections(count, holder):
    for _ in range(count):
        try:
            s = socket.create_connection(("127.0.0.1", 80), timeout=2)
            holder.append(s)
        except OSError:
            holder.append(None)


def slow_client(index, stop):
    """Sends a head (even index) or a body (odd index) a byte at a time."""
    try:
        s = socket.create_connection(("127.0.0.1", 80), timeout=5)
        if index % 2:
            s.sendall(b"POST /orvane.dalk.web.AuthenticationService/Login HTTP/1.1\r\nHost: d\r\n"
                      b"Content-Type: application/grpc-web+proto\r\nContent-Length: 100000\r\n\r\n")
        payload = b"GET / HTTP/1.1\r\nHost: device\r\nX-Slow: " + b"a" * 10000
        for byte in payload:
            if stop.is_set():
                break
            s.send(bytes([byte]))
            time.sleep(0.2)
    except OSError:
        pass


def main():
    daemon = sys.argv[1]
    resource.setrlimit(resource.RLIMIT_NOFILE, (8192, 8192))
    set_root_password(PASSWORD, b"$6$flood$")
    import grpc
    report = {}
    proc = start_daemon(daemon, preexec_fn=device_limits)
    report["server_line"] = wait_for_server(proc, 30)
    if not report["server_line"]:
        print(json.dumps(report))
        return

    cookie, check = log_in_with_check(PASSWORD)
    report["rss_before_kib"] = peak_rss_kib(proc.pid)
    log_before = len(log_text())

    stop = threading.Event()
    idle = []
    flooders = [threading.Thread(target=idle_connections, args=(IDLE_CONNECTIONS // 4, idle)) for _ in range(4)]
    flooders += [threading.Thread(target=slow_client, args=(i, stop)) for i in range(SLOW_CLIENTS)]
    for t in flooders:
        t.daemon = True
        t.start()

    anonymous = grpc.insecure_channel("127.0.0.1:80")
    anonymous_call = anonymous.unary_unary(AUTH + "IsAuthenticated", request_serializer=lambda m: m,
                                           response_deserializer=lambda m: m)
    anonymous_codes = {}

    def anonymous_flood():
        per_batch = 50
        for _ in range(ANONYMOUS_CALLS // per_batch):
            futures = [anonymous_call.future(b"", timeout=scaled(10)) for _ in range(per_batch)]
            for f in futures:
                try:
                    f.result()
                    code = "OK"
                except grpc.RpcError as e:
                    code = e.code().name
                anonymous_codes[code] = anonymous_codes.get(code, 0) + 1
            time.sleep(0.1)

    anon = threading.Thread(target=anonymous_flood, daemon=True)
    anon.start()

    user_ok = 0
    user_failed = []
    end = time.monotonic() + FLOOD_SECONDS
    while time.monotonic() < end:
        try:
            reply = check(b"", timeout=scaled(60), metadata=[("cookie", cookie)])
            # BoolValue true: the session is still recognised.
            if reply == b"\x08\x01":
                user_ok += 1
            else:
                user_failed.append("not authenticated")
        except grpc.RpcError as e:
            user_failed.append(e.code().name + ": " + str(e.details()))
        time.sleep(0.25)
    anon.join(scaled(60))
    stop.set()
    report["user_ok"] = user_ok
    report["user_failed"] = user_failed[:10]
    report["anonymous"] = anonymous_codes
    report["idle_opened"] = sum(1 for s in idle if s is not None)
    report["rss_peak_kib"] = peak_rss_kib(proc.pid)
    flood_log = log_text()[log_before:]
    report["accept_failed_lines"] = flood_log.count("accept failed")
    report["refused_lines"] = flood_log.count("connection refused")
    report["error_lines"] = flood_log.count(" ERROR ")
    report["first_errors"] = [line for line in flood_log.splitlines() if " ERROR " in line][:5]
    for s in idle:
        if s is not None:
            s.close()
    # After the flood, a fresh user call still works (each one asks the
    # platform's session service, a child process, several times).
    try:
        reply = check(b"", timeout=scaled(60), metadata=[("cookie", cookie)])
        report["after_flood"] = reply == b"\x08\x01"
    except grpc.RpcError as e:
        report["after_flood"] = e.code().name
    proc.send_signal(signal.SIGTERM)
    try:
        report["exit"] = proc.wait(scaled(30))
    except subprocess.TimeoutExpired:
        proc.kill()
        report["exit"] = "killed"
    print(json.dumps(report))


if __name__ == "__main__":
    main()

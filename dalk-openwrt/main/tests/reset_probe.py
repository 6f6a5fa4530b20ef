#!/usr/bin/python3
"""Runs inside the device sandbox: HTTP/2 API calls with made-up session
cookies, each reset by the client right after its head, while a logged-in
user keeps calling; reports the daemon's children and descriptors at their
peak and what the user saw.

  reset_probe.py DAEMON

Two bursts on plain HTTP/2 connections (a new one whenever the daemon ends
one): the same made-up id over and over, then a new made-up id every call.
The daemon runs with a 1024-descriptor limit, as on the device. Prints one
JSON report on standard output.
"""
import json
import os
import resource
import secrets
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from raw_h2 import END_HEADERS, END_STREAM, HEADERS, PREFACE, RST_STREAM, SETTINGS, frame, header_block  # noqa: E402
from daemon_probe import AUTH, device_limits, log_in_with_check, log_text, scaled, set_root_password, start_daemon, stop_daemon, \
    wait_for_server  # noqa: E402

PASSWORD = "reset test"
CALLS_PER_BURST = 3000
# The bursts come from an address of their own, as another machine on the
# network would: one address gets only a share of the platform's line.
ATTACKER = "127.0.0.66"
CALLS_FILE = os.path.join(os.environ.get("FAKE_OPENWRT_STATE", "/run/fake-openwrt"), "calls.jsonl")


def reset_call(stream, session_id):
    block = header_block([(":method", "POST"), (":scheme", "http"), (":path", AUTH + "IsAuthenticated"),
                          (":authority", "127.0.0.1"), ("content-type", "application/grpc"), ("te", "trailers"),
                          ("cookie", "session_id=" + session_id)])
    headers = frame(HEADERS, END_HEADERS | END_STREAM, stream, block)
    reset = frame(RST_STREAM, 0, stream, struct.pack(">I", 0x8))  # CANCEL
    return headers + reset


def drain(sock):
    try:
        while sock.recv(65536):
            pass
    except OSError:
        pass


def burst(next_id, count):
    """`count` reset calls; the number of connections it took."""
    sent = 0
    connections = 0
    while sent < count:
        sock = socket.create_connection(("127.0.0.1", 80), timeout=scaled(10), source_address=(ATTACKER, 0))
        connections += 1
        threading.Thread(target=drain, args=(sock,), daemon=True).start()
        stream = 1
        try:
            sock.sendall(PREFACE + frame(SETTINGS, 0, 0))
            while sent < count and stream < 2 ** 31 - 200:
                batch = b"".join(reset_call(stream + 2 * i, next_id()) for i in range(50))
                sock.sendall(batch)
                stream += 100
                sent += 50
        except OSError:
            pass
        finally:
            sock.close()
    return connections


def children_of(pid):
    count = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            if int(fields[1]) == pid:
                count += 1
        except (OSError, IndexError, ValueError):
            pass
    return count


def descriptors_of(pid):
    try:
        return len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return 0


def session_queries(session_id):
    """How often the session service was asked about `session_id`."""
    try:
        with open(CALLS_FILE) as f:
            return sum(1 for line in f if line.startswith('["ubus"') and '"list"' in line and session_id in line)
    except OSError:
        return 0


def main():
    daemon = sys.argv[1]
    set_root_password(PASSWORD, b"$6$reset$")
    import grpc
    report = {}
    proc = start_daemon(daemon, preexec_fn=device_limits)
    report["server_line"] = wait_for_server(proc, 30)
    if not report["server_line"]:
        print(json.dumps(report))
        return

    cookie, check = log_in_with_check(PASSWORD)
    report["descriptors_before"] = descriptors_of(proc.pid)

    peaks = {"children": 0, "descriptors": 0}
    stop = threading.Event()

    def sample():
        while not stop.is_set():
            peaks["children"] = max(peaks["children"], children_of(proc.pid))
            peaks["descriptors"] = max(peaks["descriptors"], descriptors_of(proc.pid))
            time.sleep(0.002)

    user = {"ok": 0, "failed": []}

    def user_calls():
        while not stop.is_set():
            try:
                reply = check(b"", timeout=scaled(30), metadata=[("cookie", cookie)])
                # BoolValue true: the session is still recognised.
                if reply == b"\x08\x01":
                    user["ok"] += 1
                else:
                    user["failed"].append("not authenticated")
            except grpc.RpcError as e:
                user["failed"].append(e.code().name + ": " + str(e.details()))
            time.sleep(0.1)

    threads = [threading.Thread(target=sample, daemon=True), threading.Thread(target=user_calls, daemon=True)]
    for t in threads:
        t.start()
    log_before = len(log_text())
    made_up = secrets.token_hex(16)
    report["same_id_connections"] = burst(lambda: made_up, CALLS_PER_BURST)
    time.sleep(1)
    report["new_id_connections"] = burst(lambda: secrets.token_hex(16), CALLS_PER_BURST)
    time.sleep(2)
    stop.set()
    for t in threads:
        t.join(scaled(60))
    report["children_peak"] = peaks["children"]
    report["descriptors_peak"] = peaks["descriptors"]
    report["user_ok"] = user["ok"]
    report["user_failed"] = user["failed"][:10]
    try:
        reply = check(b"", timeout=scaled(30), metadata=[("cookie", cookie)])
        report["after_bursts"] = reply == b"\x08\x01"
    except grpc.RpcError as e:
        report["after_bursts"] = e.code().name
    report["error_lines"] = log_text()[log_before:].count(" ERROR ")
    stop_daemon(proc, report)
    report["same_id_session_queries"] = session_queries(made_up)
    print(json.dumps(report))


if __name__ == "__main__":
    main()

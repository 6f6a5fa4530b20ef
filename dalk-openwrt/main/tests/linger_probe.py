#!/usr/bin/python3
"""Runs inside the device sandbox: how the daemon's connections end when
their client may still be sending. Prints one JSON report on standard
output.

  linger_probe.py DAEMON SCENARIO

Scenarios:
  room   rounds of 32 connections from one address that never finish a
         request head, each closed to make room for one of 32 that do (from the
         same address); once closed, each victim sends a byte and falls
         silent (three rounds), or keeps sending (a fourth); then HTTP/2
         connections that never open a stream, the same two ways: whether
         the daemon's descriptors of the victims' connections come back
         within a bound after each round, and its descriptors then
  early  a 9 MiB gRPC-Web body over HTTP/1.1 with its length, over the body
         limit, from headless Chromium and from Python's http.client, both
         of which send the whole body before they read, then the same body
         chunked from http.client three times: what each read, and a next
         call
"""
import http.client
import json
import os
import re
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_probe  # noqa: E402
from daemon_probe import AUTH, log_text, page_results, scaled, wait_for  # noqa: E402
from raw_h2 import PREFACE, SETTINGS, frame  # noqa: E402
from hostile_probe import SETUP_DEVICE, SLOTS_PER_ADDRESS, curl_status, descriptors_of, error_lines  # noqa: E402

VICTIMS_FROM = "127.0.9.1"
# What each round's victims are (their protocol) and do after the close.
ROUNDS = [("http/1.1", "silent")] * 3 + [("http/1.1", "sending"), ("h2", "silent"), ("h2", "sending")]
# How long the daemon's descriptors may take to come back after a round:
# far more than a lingering close lasts, far less than for good.
SETTLE_LIMIT = 20


def daemon_sockets_from(pid, address):
    """The daemon's descriptors of connections from `address` (its own side
    of them, as /proc/net/tcp lists them by inode)."""
    wanted = "%08X" % struct.unpack("<I", socket.inet_aton(address))[0]
    inodes = set()
    with open("/proc/net/tcp") as f:
        for line in f.readlines()[1:]:
            fields = line.split()
            if fields[1].endswith(":0050") and fields[2].startswith(wanted + ":"):
                inodes.add(fields[9])
    held = 0
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            link = os.readlink("/proc/%d/fd/%s" % (pid, fd))
        except OSError:
            continue
        if link.startswith("socket:[") and link[8:-1] in inodes:
            held += 1
    return held


def connect_from(address):
    s = socket.socket()
    s.bind((address, 0))
    s.settimeout(scaled(10))
    s.connect(("127.0.0.1", 80))
    return s


def wait_closed(victims, limit):
    """Reads each victim until the daemon ends its sending side (end of
    file, or a reset); the victims so closed, within `limit` seconds."""
    import select
    closed, deadline = set(), time.monotonic() + limit
    while len(closed) < len(victims) and time.monotonic() < deadline:
        waiting = [s for s in victims if s not in closed]
        for s in select.select(waiting, [], [], 0.2)[0]:
            try:
                if not s.recv(65536):
                    closed.add(s)
            except OSError:
                closed.add(s)
    return closed


def keep_sending(s, ended):
    """Sends until the daemon ends the connection; counts the end in `ended`."""
    piece = bytes(4096)
    try:
        while True:
            s.sendall(piece)
    except OSError:
        ended.append(s)


def room_round(protocol, kind, pid):
    victims = [connect_from(VICTIMS_FROM) for _ in range(SLOTS_PER_ADDRESS)]
    # The start of a head, never finished (an HTTP/1.1 connection never
    # served), or an HTTP/2 connection's preface with no stream.
    start = PREFACE + frame(SETTINGS, 0, 0) if protocol == "h2" else b"GET / HTTP/1.1\r\nHost: device\r\n"
    for v in victims:
        v.sendall(start)
    # Served connections of the same address: each takes a victim's place.
    pushers = []
    for _ in range(SLOTS_PER_ADDRESS):
        p = connect_from(VICTIMS_FROM)
        p.sendall(b"GET / HTTP/1.1\r\nHost: device\r\n\r\n")
        pushers.append(p)
    closed = wait_closed(victims, scaled(60))
    ended, senders = [], []
    for s in closed:
        try:
            s.sendall(b"x")
        except OSError:
            pass
        if kind == "sending":
            senders.append(threading.Thread(target=keep_sending, args=(s, ended), daemon=True))
            senders[-1].start()
    started = time.monotonic()
    for p in pushers:
        p.close()
    settled = wait_for(lambda: daemon_sockets_from(pid, VICTIMS_FROM) == 0, scaled(SETTLE_LIMIT))
    outcome = {"protocol": protocol, "kind": kind, "closed_for_room": len(closed), "settled": settled,
               "settle_seconds": round(time.monotonic() - started, 1), "fds": descriptors_of(pid),
               "held_for_victims": daemon_sockets_from(pid, VICTIMS_FROM)}
    if kind == "sending":
        for t in senders:
            t.join(scaled(SETTLE_LIMIT))
        outcome["senders_ended"] = len(ended)
    # The silent victims stay open on this side: the daemon ends its own.
    return outcome, victims


def room(proc, report):
    report["fds_before"] = descriptors_of(proc.pid)
    held, rounds = [], []
    for protocol, kind in ROUNDS:
        outcome, victims = room_round(protocol, kind, proc.pid)
        rounds.append(outcome)
        held += victims
    report["rounds"] = rounds
    report["fresh_status"] = curl_status("127.0.0.2")
    report["error_lines"] = error_lines(log_text())[:5]
    for s in held:
        s.close()


BODY_LIMIT = 8 * 1024 * 1024
EARLY_BODY = 9 * 1024 * 1024
PAGE = """<!doctype html><html><body>waiting<script>
const body = new Uint8Array(%d);
const length = body.length - 5;
body.set([0, length >>> 24, (length >>> 16) & 255, (length >>> 8) & 255, length & 255]);
fetch("%s", {method: "POST", headers: {"content-type": "application/grpc-web+proto", "x-grpc-web": "1"}, body})
  .then(r => r.arrayBuffer().then(() => "status " + r.status + " grpc-status " + r.headers.get("grpc-status")))
  .catch(e => "failed: " + e.message)
  .then(first => fetch("/", {cache: "no-store"}).then(r => "status " + r.status).catch(e => "failed: " + e.message)
    .then(next => { document.body.textContent = "results " + JSON.stringify([first, next]); }));
</script></body></html>"""


def chromium_upload():
    seen = page_results("http://127.0.0.1/linger-upload.html", "/tmp/linger-profile", scaled(180))
    if seen.get("results") is None:
        return {"exit": seen["exit"], "stderr": seen.get("stderr")}
    first, following = seen["results"]
    return {"answer": first, "next": following}


def http_client_upload(chunked=False):
    """Python's http.client sends the whole body, then reads the answer:
    with its length, or chunked (a bytes body goes in one chunk)."""
    frame = struct.pack(">BI", 0, EARLY_BODY - 5) + bytes(EARLY_BODY - 5)
    headers = {"Content-Type": "application/grpc-web+proto"}
    if chunked:
        headers["Transfer-Encoding"] = "chunked"
    started = time.monotonic()
    conn = http.client.HTTPConnection("127.0.0.1", 80, timeout=scaled(60))
    try:
        conn.request("POST", SETUP_DEVICE, body=frame, headers=headers, encode_chunked=chunked)
        response = conn.getresponse()
        response.read()
        answer = "status %d grpc-status %s" % (response.status, response.getheader("grpc-status"))
    except OSError as e:
        answer = type(e).__name__
    finally:
        conn.close()
    return {"answer": answer, "seconds": round(time.monotonic() - started, 1)}


def next_call():
    """A gRPC-Web call after the uploads, on a connection of its own: its
    status, from the head or else from the trailers frame (flag 0x80)."""
    conn = http.client.HTTPConnection("127.0.0.1", 80, timeout=scaled(20))
    try:
        conn.request("POST", AUTH + "IsAuthenticated", body=b"\0\0\0\0\0",
                     headers={"Content-Type": "application/grpc-web+proto", "X-Grpc-Web": "1"})
        answer = conn.getresponse()
        data = answer.read()
    except (OSError, http.client.HTTPException) as e:
        return type(e).__name__
    finally:
        conn.close()
    status = answer.getheader("grpc-status")
    while status is None and len(data) >= 5:
        flag, length = data[0], int.from_bytes(data[1:5], "big")
        payload, data = data[5:5 + length], data[5 + length:]
        if flag & 0x80:
            status = re.search(rb"grpc-status: *(\d+)", payload, re.I)
            status = status and status.group(1).decode()
    return "status %d grpc-status %s" % (answer.status, status)


def early(proc, report):
    with open("/www/dalk/linger-upload.html", "w") as f:
        f.write(PAGE % (EARLY_BODY, SETUP_DEVICE))
    if os.path.exists("/usr/bin/chromium"):
        report["chromium"] = chromium_upload()
    report["http_client"] = http_client_upload()
    report["http_client_chunked"] = [http_client_upload(chunked=True) for _ in range(3)]
    report["next_call"] = next_call()
    report["next_status"] = curl_status("127.0.0.3")
    report["error_lines"] = error_lines(log_text())[:5]


# Each scenario with whether the root password is set.
SCENARIOS = {"room": (room, True), "early": (early, False)}


def main():
    hostile_probe.main(SCENARIOS)


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Runs inside the device sandbox: the daemon's memory before a burst of
clients on loopback and once they are gone. Prints one JSON report on
standard output.

  burst_probe.py DAEMON

The burst, bounded in requests: a static file over HTTP/2 and over
HTTP/1.1, unary gRPC calls, then messages of 4 MiB; every answer is
counted. Memory is the kernel's total over every mapping (resident and
anonymous, /proc/PID/smaps_rollup), taken once the daemon has settled, right
after the burst, and then until it is back near where it was (or a limit
passes: the test judges the memory, not the time).
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from daemon_probe import device_limits, scaled, set_root_password, start_daemon, stop_daemon, \
    wait_for_server  # noqa: E402

PASSWORD = "burst test"
STATIC_PATH = "/assets/burst-16k.bin"
METADATA = "/orvane.dalk.web.MetadataService/GetMetadata"
SETUP_DEVICE = "/orvane.dalk.web.InitialSetupService/SetupDevice"
MESSAGE_LIMIT = 4 * 1024 * 1024
# Start-up gives back what it freed 30 s after the start; the display has
# drawn its scenes by then.
SETTLE_SECONDS = 40
# Memory is back within this of its figure before the burst (the test's
# bound: what stays are live blocks the burst left here and there).
BACK_WITHIN_KIB = 16 * 1024


def memory_kib(pid):
    found = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name in ("Rss", "Anonymous"):
                found[name.lower()] = int(rest.split()[0])
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                found["peak_rss"] = int(line.split()[1])
    return found


def cpu_percent(pid, seconds):
    """The daemon's CPU use over the next `seconds`, in percent of one core."""
    def used():
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    start, at = used(), time.monotonic()
    time.sleep(seconds)
    return round(100 * (used() - start) / (time.monotonic() - at), 2)


def h2load(args, requests):
    """Runs h2load for `requests` requests; how many were answered 2xx."""
    try:
        out = subprocess.run(["h2load", "-n", str(requests)] + args, capture_output=True, text=True,
                             timeout=scaled(240)).stdout
    except subprocess.TimeoutExpired:
        return 0
    for line in out.splitlines():
        words = line.split()
        if words[:2] == ["status", "codes:"]:
            return int(words[2])
    return 0


def grpc_args(body_file):
    return ["-d", body_file, "-H", "content-type: application/grpc", "-H", "te: trailers"]


def burst(report):
    with open("/www/dalk" + STATIC_PATH, "wb") as f:
        f.write(os.urandom(16384))
    with open("/tmp/empty.grpc", "wb") as f:
        f.write(b"\0\0\0\0\0")
    # A message just under the limit: one field the method does not know.
    size = MESSAGE_LIMIT - 16
    length = size - 6  # after the field's tag (2 bytes) and length (4)
    field = b"\xfa\x07" + bytes([0x80 | (length & 0x7f), 0x80 | ((length >> 7) & 0x7f),
                                 0x80 | ((length >> 14) & 0x7f), length >> 21])
    message = field + b"x" * length
    with open("/tmp/large.grpc", "wb") as f:
        f.write(b"\0" + len(message).to_bytes(4, "big") + message)
    url = "http://127.0.0.1"
    runs = [("static_http2", ["-c", "32", "-t", "2", "-m", "8", url + STATIC_PATH], 400000),
            ("static_http1", ["--h1", "-c", "32", "-t", "2", url + STATIC_PATH], 200000),
            ("unary_grpc", ["-c", "16", "-t", "2", "-m", "16"] + grpc_args("/tmp/empty.grpc") + [url + METADATA],
             400000),
            ("large_messages", ["-c", "8", "-t", "2", "-m", "2"] + grpc_args("/tmp/large.grpc") +
             [url + SETUP_DEVICE], 400)]
    report["answered"] = {}
    for name, args, requests in runs:
        report["answered"][name] = "%d/%d" % (h2load(args, requests), requests)


def main():
    daemon = sys.argv[1]
    set_root_password(PASSWORD, b"$6$burst$")
    report = {}
    proc = start_daemon(daemon, preexec_fn=device_limits)
    report["server_line"] = wait_for_server(proc, 30)
    if report["server_line"]:
        time.sleep(scaled(SETTLE_SECONDS))
        report["before"] = memory_kib(proc.pid)
        report["idle_cpu_before"] = cpu_percent(proc.pid, 15)
        burst(report)
        report["right_after"] = memory_kib(proc.pid)
        before = report["before"]
        deadline = time.monotonic() + scaled(30)
        while True:
            now = memory_kib(proc.pid)
            back = now["anonymous"] - before["anonymous"] <= BACK_WITHIN_KIB and \
                now["rss"] - before["rss"] <= BACK_WITHIN_KIB
            if back or time.monotonic() > deadline:
                break
            time.sleep(0.5)
        report["after"] = now
        # For the record: what the heap's settings after a give-back cost.
        report["idle_cpu_after"] = cpu_percent(proc.pid, 15)
        report["back_within_kib"] = BACK_WITHIN_KIB
    stop_daemon(proc, report)
    print(json.dumps(report))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Runs inside the device sandbox: what HTTP/2 clients that take their
answers slowly, or not at all, make the daemon hold and do, and what others
see meanwhile. Prints one JSON report on standard output.

  h2_answers_probe.py DAEMON SCENARIO

Scenarios:
  kept     window-0 streams of a kept web-root file (127 KiB), never read:
           4 connections x 64 streams from one address, then the same from
           four addresses; the daemon's memory each time
  trickle  4 connections x 64 streams of a 2 MB file whose windows the
           client opens one byte at a time; the daemon's CPU and read calls
           meanwhile, beside a full-speed download and the owner's Login in
           the same run, and what a normal download costs
  unread   a 200 KB file asked for on a connection whose two 120 KiB answers
           before it wait on their shut windows, with a 15 MB connection
           window, then with 64 KiB that the client gives back as it reads
  pipe     curl over h2c sending a call body from a pipe, answered early:
           9 MiB (over the size limit), a 7 MiB Login (over its message
           limit), and 40 MiB: how curl ends and when (its bound, 45 s, is
           below the daemon's 60 s idle close); PIPE_RUNS runs of the first
           two (5)
  node     Node's own http2 client: on one session, two such calls, each
           body handed over whole, then a small call; gRPC and gRPC-Web
  rewrite  a 40 MB file rewritten in place at the same size with its
           modification time put back while it downloads, over HTTP/2 and
           HTTP/1.1: what each download got
  speed    h2load, 4 connections x 16 streams of a 4 MB file: GB/s
  windows  web-root files read from disk (300 kB, 1 MB, 8 MB) asked for by
           clients whose windows are small or given back only once used up:
           windows of 16 KiB, 65,535 bytes and 1 MiB given back once used
           up; a 2^31-1 window then lowered to 4,095 and 16,383; nghttp and
           h2load with 1,023-byte windows. What each got within its bound.
           Then 4 connections x 64 streams of the 8 MB file, each given one
           byte of window and no more: what the daemon holds meanwhile
"""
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
from raw_h2 import DATA, H2, WINDOW_UPDATE  # noqa: E402
from daemon_probe import log_text, scaled, wait_for  # noqa: E402
import hostile_probe  # noqa: E402
from hostile_probe import (PASSWORD, PATIENCE, descriptors_of, error_lines, login_once, proc_status,  # noqa: E402
                           steady_rss)

WWW = "/www/dalk/"
ATTACKER = "127.0.0.66"
CONNECTIONS = 4
STREAMS_EACH = 64


def cpu_seconds(pid):
    """User and system time of `pid` so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def read_calls(pid):
    """Read system calls `pid` has made so far (file and socket alike)."""
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            if line.startswith("syscr:"):
                return int(line.split()[1])
    return 0


def write_file(name, size):
    with open(WWW + name, "wb") as f:
        f.write(os.urandom(size))


class CountingH2(H2):
    """A raw client that counts the answer bytes of each stream."""

    def __init__(self, *args, **kwargs):
        self.got, self.heads = {}, set()
        super().__init__(*args, **kwargs)

    def on_frame(self, kind, flags, sid, payload):
        if kind == DATA:
            self.got[sid] = self.got.get(sid, 0) + len(payload)
        if kind == 1:
            self.heads.add(sid)
        super().on_frame(kind, flags, sid, payload)

    def grant(self, sid, n):
        self.sock.sendall(self.frame(WINDOW_UPDATE, 0, sid, struct.pack(">I", n)))

    def read_all(self):
        try:
            return self.read(0)
        except OSError:
            return False


def curl_get(source, path, http2=True, extra=()):
    """Downloads `path` to nowhere: (status, bytes, seconds) as curl saw them."""
    argv = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{size_download} %{time_total}",
            "--interface", source, "--max-time", str(PATIENCE)] + list(extra)
    if http2:
        argv.append("--http2-prior-knowledge")
    out = subprocess.run(argv + ["http://127.0.0.1/" + path], capture_output=True, text=True).stdout.split()
    return (out[0], int(out[1]), float(out[2])) if len(out) == 3 else ("failed", 0, 0.0)


def answered_lines(address, name, since):
    line = re.compile(re.escape(address) + r":\d+ GET \S*/" + re.escape(name) + r" HTTP/2\.0 200 ")
    return len(line.findall(log_text()[since:]))


def open_streams(address, name, initial_window, connection_window=None):
    """CONNECTIONS connections from `address`, each asking for `name` on
    STREAMS_EACH streams whose window is `initial_window` (the connection's
    opened to `connection_window` when given)."""
    holders = []
    for _ in range(CONNECTIONS):
        c = CountingH2(source=address, initial_window=initial_window)
        if connection_window is not None:
            c.grant(0, connection_window)
        for _ in range(STREAMS_EACH):
            c.request("/" + name, method="GET", end=True, grpc=False)
        holders.append(c)
    return holders


def hold_window0_streams(addresses, name):
    """CONNECTIONS x STREAMS_EACH streams of `name` from each address, each
    with a window of 0; returns the connections once the daemon has taken
    (answered or refused) every stream."""
    since = len(log_text())
    holders = [c for address in addresses for c in open_streams(address, name, 0)]

    def taken():
        for c in holders:
            c.read_all()
        answered = sum(answered_lines(a, name, since) for a in addresses)
        return answered + sum(len(c.ended) for c in holders) >= len(addresses) * CONNECTIONS * STREAMS_EACH
    return holders, wait_for(taken, scaled(60))


def kept(proc, report):
    name = "kept-bundle.js"
    write_file(name, 127 * 1024)
    report["warm"] = curl_get("127.0.0.2", name)[0]
    report["rss_before_kib"] = steady_rss(proc.pid)
    for label, addresses in (("one", [ATTACKER]), ("four", ["127.0.0.%d" % n for n in range(71, 75)])):
        holders, taken = hold_window0_streams(addresses, name)
        report[label] = {"taken": taken, "rss_kib": steady_rss(proc.pid),
                         "refused": sum(1 for c in holders for v in c.ended.values() if v == "reset"),
                         "bytes_sent": sum(sum(c.got.values()) for c in holders)}
        report[label]["owner"] = curl_get("127.0.0.3", name)[0]
        for c in holders:
            c.close()
        # The daemon has let go of them before the next round comes.
        wait_for(lambda: proc_status(proc.pid, "VmRSS") - report["rss_before_kib"] < 4096, scaled(10))


class Trickler(threading.Thread):
    """One connection of the attacker: STREAMS_EACH streams of `name`, each
    given a window of one byte and then one more byte at a time, round
    after round, until stopped."""

    def __init__(self, name, stop):
        super().__init__(daemon=True)
        self.c = CountingH2(source=ATTACKER, initial_window=1)
        self.stop = stop
        self.c.grant(0, 15000000)
        self.sids = [self.c.request("/" + name, method="GET", end=True, grpc=False) for _ in range(STREAMS_EACH)]

    def run(self):
        one_each = b"".join(self.c.frame(WINDOW_UPDATE, 0, sid, struct.pack(">I", 1)) for sid in self.sids)
        while not self.stop.is_set():
            try:
                self.c.sock.sendall(one_each)
                self.c.read(0.001)
            except OSError:
                return


def trickle(proc, report):
    name = "trickle.bin"
    write_file(name, 2 * 1000 * 1000)
    # What normal downloads cost: read calls per byte taken.
    calls, cpu = read_calls(proc.pid), cpu_seconds(proc.pid)
    normal = [curl_get("127.0.0.2", name) for _ in range(5)]
    taken = sum(n for _, n, _ in normal)
    report["normal"] = {"bytes": taken, "read_calls": read_calls(proc.pid) - calls,
                        "cpu_s": round(cpu_seconds(proc.pid) - cpu, 3),
                        "seconds": [t for _, _, t in normal]}
    report["login_before_s"] = timed_login("127.0.0.5")
    stop = threading.Event()
    tricklers = [Trickler(name, stop) for _ in range(CONNECTIONS)]
    calls, cpu, start = read_calls(proc.pid), cpu_seconds(proc.pid), time.monotonic()
    for t in tricklers:
        t.start()
    time.sleep(scaled(5))
    # Beside it, in the same run: a full-speed download and a Login.
    report["download_during"] = curl_get("127.0.0.3", name)
    report["login_during_s"] = timed_login("127.0.0.5")
    time.sleep(max(0.0, start + scaled(15) - time.monotonic()))
    elapsed = time.monotonic() - start
    report["attack"] = {"seconds": round(elapsed, 1), "read_calls": read_calls(proc.pid) - calls,
                        "cpu": round((cpu_seconds(proc.pid) - cpu) / elapsed, 3),
                        "bytes": sum(sum(t.c.got.values()) for t in tricklers),
                        "rss_kib": proc_status(proc.pid, "VmRSS")}
    stop.set()
    for t in tricklers:
        t.join()
        t.c.close()


def timed_login(source):
    start = time.monotonic()
    ok = login_once(source, PASSWORD) is True
    return round(time.monotonic() - start, 3) if ok else "failed"


def unread(proc, report):
    write_file("unread-kept.js", 120 * 1024)
    write_file("unread-large.bin", 200 * 1000)
    report["warm"] = curl_get("127.0.0.2", "unread-kept.js")[0]
    for label, connection_window in (("15MB", 15000000), ("64KiB", None)):
        c = CountingH2(source=ATTACKER, initial_window=0, replenish=connection_window is None)
        if connection_window:
            c.grant(0, connection_window)
        first = [c.request("/unread-kept.js", method="GET", end=True, grpc=False) for _ in range(2)]
        wait_for(lambda: c.read_all() and set(first) <= c.heads, scaled(20))
        sid = c.request("/unread-large.bin", method="GET", end=True, grpc=False)
        c.grant(sid, 300000)
        wait_for(lambda: not c.read_all() or sid in c.ended, scaled(30))
        report[label] = {"large_bytes": c.got.get(sid, 0), "unread_bytes": [c.got.get(s, 0) for s in first],
                         "ended": c.ended.get(sid, "")}
        c.close()


# Calls answered early while their body still comes: over the size limit
# (RESOURCE_EXHAUSTED), and a message over its method's own limit within a
# body that fits (OUT_OF_RANGE).
EARLY_ANSWERS = (("body", "/orvane.dalk.web.SceneManagementService/GetScene", 9 * 1024 * 1024),
                 ("message", "/orvane.dalk.web.AuthenticationService/Login", 7 * 1024 * 1024))


def pipe_once(path, body_size):
    """curl sending a call body of `body_size` from a pipe: how it ended."""
    argv = ["curl", "-s", "-o", "/dev/null", "-D", "-", "-T", "-", "--http2-prior-knowledge",
            "--max-time", "45", "-H", "content-type: application/grpc", "-H", "te: trailers",
            "http://127.0.0.1" + path]
    start = time.monotonic()
    curl = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def feed():
        try:
            curl.stdin.write(b"\x00" + struct.pack(">I", body_size - 5))
            chunk = bytes(64 * 1024)
            for _ in range(body_size // len(chunk)):
                curl.stdin.write(chunk)
            curl.stdin.close()
        except (BrokenPipeError, ValueError, OSError):
            pass
    writer = threading.Thread(target=feed, daemon=True)
    writer.start()
    # Not communicate(): it would close the pipe before the body is written.
    out = curl.stdout.read().decode(errors="replace")
    curl.wait()
    status = re.search(r"grpc-status: *(\d+)", out)
    return {"exit": curl.returncode, "seconds": round(time.monotonic() - start, 2),
            "grpc_status": status.group(1) if status else ""}


def pipe(proc, report):
    runs = int(os.environ.get("PIPE_RUNS", "5"))
    for label, path, size in EARLY_ANSWERS:
        report[label] = [pipe_once(path, size) for _ in range(runs)]
    # Far past what the daemon takes of an upload behind its answer.
    report["beyond"] = [pipe_once(EARLY_ANSWERS[0][1], 40 * 1024 * 1024) for _ in range(2)]


NODE_CALLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "node_h2_calls.js")


def node(proc, report):
    # Two calls answered early, each body handed to Node whole, then a small
    # call on the same session, over gRPC and gRPC-Web.
    small = {"path": "/orvane.dalk.web.AuthenticationService/IsAuthenticated", "size": 0}
    for label, path, size in EARLY_ANSWERS:
        for web in (False, True):
            calls = [{"path": path, "size": size, "web": web}] * 2 + [dict(small, web=web)]
            out = subprocess.run(["node", NODE_CALLS, "127.0.0.2", json.dumps(calls)],
                                 capture_output=True, text=True, timeout=scaled(120))
            try:
                seen = json.loads(out.stdout)
            except ValueError:
                seen = {"stdout": out.stdout[-500:], "stderr": out.stderr[-500:]}
            report[label + ("_web" if web else "")] = seen


def rewrite(proc, report):
    name = "rewrite.bin"
    size = 40 * 1000 * 1000
    path = WWW + name
    for label, http2 in (("h2", True), ("http1", False)):
        write_file(name, size)
        before = os.stat(path)
        out = "/tmp/rewrite-download"
        argv = ["curl", "-s", "-o", out, "-w", "%{http_code} %{size_download}", "--limit-rate", "4M",
                "--max-time", str(PATIENCE)] + (["--http2-prior-knowledge"] if http2 else [])
        curl = subprocess.Popen(argv + ["http://127.0.0.1/" + name], stdout=subprocess.PIPE, text=True)
        wait_for(lambda: os.path.exists(out) and os.path.getsize(out) >= 4 * 1000 * 1000, scaled(20))
        # In place, the same size, the modification time put back (cp -p).
        with open(path, "r+b") as f:
            for _ in range(size // (1000 * 1000)):
                f.write(os.urandom(1000 * 1000))
        os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
        after = os.stat(path)
        result = curl.communicate()[0].split()
        report[label] = {"exit": curl.returncode, "status": result[0] if result else "",
                         "bytes": int(result[1]) if len(result) > 1 else -1, "size": size,
                         "same_size_and_mtime": after.st_size == size and after.st_mtime_ns == before.st_mtime_ns}
        os.remove(out)


def speed(proc, report):
    name = "speed.bin"
    write_file(name, 4 * 1000 * 1000)
    runs = []
    for _ in range(3):
        out = subprocess.run(["h2load", "-c", "4", "-m", "16", "-n", "512", "http://127.0.0.1/" + name],
                             capture_output=True, text=True).stdout
        seen = re.search(r"finished in [\d.]+m?s, [\d.]+ req/s, ([\d.]+)([KMG]B)/s", out)
        done = re.search(r"requests: \d+ total, \d+ started, (\d+) done, (\d+) succeeded", out)
        scale = {"KB": 1e-6, "MB": 1e-3, "GB": 1.0}
        runs.append({"gb_s": round(float(seen.group(1)) * scale[seen.group(2)], 3) if seen else 0,
                     "succeeded": int(done.group(2)) if done else 0})
    report["runs"] = runs


WINDOW_FILES = {"window-300k.bin": 300 * 1000, "window-1m.bin": 1000 * 1000, "window-8m.bin": 8 * 1000 * 1000}


class UsedUpClient(CountingH2):
    """A client whose windows are a fixed size, each given back whole only
    once the server has used it up, as RFC 9113 allows a receiver: the
    stream's at its current initial size, the connection's at
    `connection_window`."""

    def __init__(self, stream_window, connection_window, **kwargs):
        self.stream_size, self.connection_size = stream_window, connection_window
        self.unreturned, self.connection_unreturned = {}, 0
        super().__init__(initial_window=stream_window, **kwargs)
        # Each window given back at once, as HTTP/2 clients send.
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if connection_window > 65535:
            self.grant(0, connection_window - 65535)

    def lower(self, stream_window, connection_window):
        """Sends SETTINGS_INITIAL_WINDOW_SIZE anew: the streams' windows
        are that size from now on; the connection's grows to
        `connection_window`."""
        self.stream_size = stream_window
        self.sock.sendall(self.frame(4, 0, 0, struct.pack(">HI", 0x4, stream_window)))
        self.grant(0, connection_window - self.connection_size + self.connection_unreturned)
        self.connection_size, self.connection_unreturned = connection_window, 0
        for sid, n in self.unreturned.items():
            self.give_back(sid, n)

    def give_back(self, sid, n):
        if n >= self.stream_size and sid not in self.ended:
            self.grant(sid, n)
            self.unreturned[sid] = 0

    def on_frame(self, kind, flags, sid, payload):
        super().on_frame(kind, flags, sid, payload)
        if kind != DATA or not payload:
            return
        self.unreturned[sid] = self.unreturned.get(sid, 0) + len(payload)
        self.give_back(sid, self.unreturned[sid])
        self.connection_unreturned += len(payload)
        if self.connection_unreturned >= self.connection_size:
            self.grant(0, self.connection_unreturned)
            self.connection_unreturned = 0


def fetch_all(client, names, limit, after_first_bytes=None):
    """Every one of `names` asked for on `client` at once: the names, the
    bytes each stream got once all ended or `limit` passed, and the time
    that took. `after_first_bytes(client)` runs once the first bytes are
    in."""
    start = time.monotonic()
    sids = [client.request("/" + name, method="GET", end=True, grpc=False) for name in names]
    deadline = start + limit
    while not set(sids) <= set(client.ended) and time.monotonic() < deadline:
        if after_first_bytes and client.got:
            after_first_bytes(client)
            after_first_bytes = None
        try:
            if not client.read(0.2):
                break
        except OSError:
            break
    got = {"names": list(names), "bytes": [client.got.get(sid, 0) for sid in sids],
           "seconds": round(time.monotonic() - start, 2)}
    client.close()
    return got


def nghttp_get(name, window_bits, limit):
    """nghttp with windows of 2^bits - 1 bytes (the stream's and the
    connection's): the bytes it wrote out."""
    out = subprocess.run(["timeout", str(limit), "nghttp", "-w", str(window_bits), "-W", str(window_bits),
                          "http://127.0.0.1/" + name], capture_output=True)
    return len(out.stdout)


def h2load_small_windows(name, requests, limit):
    """h2load, 2 connections x 8 streams with 1,023-byte stream windows:
    requests that succeeded."""
    out = subprocess.run(["timeout", str(limit), "h2load", "-c", "2", "-m", "8", "-n", str(requests), "-w", "10",
                          "http://127.0.0.1/" + name], capture_output=True, text=True).stdout
    done = re.search(r"requests: \d+ total, \d+ started, \d+ done, (\d+) succeeded", out)
    return int(done.group(1)) if done else 0


def windows(proc, report):
    for name, size in WINDOW_FILES.items():
        write_file(name, size)
    report["sizes"] = WINDOW_FILES
    limit = scaled(30)
    for label, stream_window, connection_window in (("used_up_16KiB", 16384, 65535),
                                                    ("used_up_65535", 65535, 65535),
                                                    ("used_up_1MiB", 1 << 20, 1 << 20)):
        report[label] = fetch_all(UsedUpClient(stream_window, connection_window), WINDOW_FILES, limit)
    # The streams' windows lowered once the daemon has seen them large and
    # used the connection's 65,535 bytes.
    for lowered in (4095, 16383):
        client = UsedUpClient((1 << 31) - 1, 65535)
        report["lowered_%d" % lowered] = fetch_all(client, ["window-8m.bin"] * 4, limit,
                                                   after_first_bytes=lambda c, n=lowered: c.lower(n, 1 << 30))
    start = time.monotonic()
    report["nghttp_1023"] = {name: nghttp_get(name, 10, limit) for name in WINDOW_FILES}
    report["nghttp_1023"]["seconds"] = round(time.monotonic() - start, 2)
    start = time.monotonic()
    report["h2load_1023"] = {"requests": 64, "succeeded": h2load_small_windows("window-300k.bin", 64, limit),
                             "seconds": round(time.monotonic() - start, 2)}
    report["one_byte_each"] = one_byte_then_shut(proc, "window-8m.bin")


def one_byte_then_shut(proc, name):
    """CONNECTIONS x STREAMS_EACH streams of `name`, each given a window of
    one byte, never more: once every stream has its byte (or was refused),
    what the daemon holds for them (memory, descriptors) beyond what it
    held before."""
    rss, descriptors = steady_rss(proc.pid), descriptors_of(proc.pid)
    holders = open_streams(ATTACKER, name, 1, connection_window=15000000)

    def each_has_its_byte():
        for c in holders:
            c.read_all()
        return sum(len(set(c.got) | set(c.ended)) for c in holders) >= CONNECTIONS * STREAMS_EACH
    held = {"streams": CONNECTIONS * STREAMS_EACH, "all_got_a_byte": wait_for(each_has_its_byte, scaled(30)),
            "bytes_sent": sum(sum(c.got.values()) for c in holders),
            "refused": sum(1 for c in holders for v in c.ended.values() if v == "reset"),
            "rss_kib": steady_rss(proc.pid) - rss,
            "descriptors": descriptors_of(proc.pid) - descriptors - CONNECTIONS}
    for c in holders:
        c.close()
    return held


# Each scenario with whether the root password is set (the owner's Login);
# without one, calls reach their method through the automatic login.
SCENARIOS = {"kept": (kept, False), "trickle": (trickle, True), "unread": (unread, False), "pipe": (pipe, False),
             "node": (node, False),
             "rewrite": (rewrite, False), "speed": (speed, False), "windows": (windows, False)}


def note_errors(scenario, report):
    # A download whose file changed under it ends as a failed read.
    report["error_lines"] = [line for line in error_lines(log_text())
                             if "Stale file handle" not in line or scenario != "rewrite"][:5]


def main():
    hostile_probe.main(SCENARIOS, b"$6$answers$", after=note_errors)


if __name__ == "__main__":
    main()

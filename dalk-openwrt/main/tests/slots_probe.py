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
  browsers  six browser profiles (headless Chromium) behind one address,
            each fetching 10 web-root files of 0.3 to 8 MB at once over
            HTTP/1.1 as soon as all six are ready: what each fetch gave
"""
import http.server
import json
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import hostile_probe  # noqa: E402
from daemon_probe import log_text, scaled, wait_for  # noqa: E402
from hostile_probe import CONNECTION_SLOTS, CRAWL_TICK, Crawler, Holders, PacedDownload, error_lines, \
    logged_in_user  # noqa: E402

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


PROFILES = 6
# The files each profile fetches, in bytes.
BROWSER_FILES = [int(mb * 1000 * 1000) for mb in (0.3, 0.5, 0.8, 1, 1.5, 2, 3, 4, 6, 8)]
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
    argv = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
            "--user-data-dir=/tmp/slots-profile-%d" % profile, "--virtual-time-budget=60000", "--dump-dom",
            "http://127.0.0.1/slots-fetch.html"]
    try:
        done = subprocess.run(argv, capture_output=True, text=True, timeout=scaled(240))
    except subprocess.TimeoutExpired:
        return {"exit": "timeout"}
    text = done.stdout
    start = text.find("results ")
    results = json.loads(text[start + len("results "):text.find("<", start)]) if start >= 0 else None
    return {"exit": done.returncode, "results": results,
            "stderr": [line for line in done.stderr.splitlines() if "ERROR" in line][:3]}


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
    report["error_lines"] = error_lines(log_text())[:5]


# Each scenario with whether the root password is set.
SCENARIOS = {"arrival": (arrival, True), "browsers": (browsers, False)}


def main():
    hostile_probe.main(SCENARIOS)


if __name__ == "__main__":
    main()

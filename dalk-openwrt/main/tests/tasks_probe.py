#!/usr/bin/python3
"""Runs inside the device sandbox: seeds a configuration, plays the outside
services the daemon's tasks talk to, records what the LED strip is sent,
runs the daemon and prints one JSON report on standard output.

  tasks_probe.py DAEMON leds     an alarm a minute ahead: the strip while
                                 the daemon idles, then while it rings
  tasks_probe.py DAEMON widgets  a remote widget and a pool widget against
                                 local services

The strip's device is a pipe laid out by the sandbox at /dev/spidev0.0; one
frame is 49 bytes (4 zero bytes, 4 per LED: 0xE0 | brightness, blue, green,
red, then 5 zero bytes).
"""
import datetime
import http.server
import json
import os
import ssl
import struct
import subprocess
import sys
import threading
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from daemon_probe import (CONFIG, LOG, ScreenWatcher, log_text, scaled, start_daemon, stop_daemon, wait_for,  # noqa: E402
                          wait_for_server)

STRIP = "/dev/spidev0.0"
FRAME_BYTES = 49


class StripRecorder(threading.Thread):
    """Reads frames from the strip's pipe: consecutive equal frames are kept
    once with their count, so a still picture is one entry."""

    def __init__(self):
        super().__init__(daemon=True)
        self.lock = threading.Lock()
        self.runs = []  # [leds as hex, count, monotonic time of the first]
        self.total = 0

    def run(self):
        fd = os.open(STRIP, os.O_RDONLY)
        pending = b""
        while True:
            data = os.read(fd, 65536)
            if not data:
                time.sleep(0.01)
                continue
            pending += data
            while len(pending) >= FRAME_BYTES:
                frame, pending = pending[:FRAME_BYTES], pending[FRAME_BYTES:]
                leds = frame[4:44].hex()
                with self.lock:
                    self.total += 1
                    if self.runs and self.runs[-1][0] == leds:
                        self.runs[-1][1] += 1
                    elif len(self.runs) < 20000:
                        self.runs.append([leds, 1, time.monotonic()])

    def snapshot(self):
        with self.lock:
            return self.total, [list(r) for r in self.runs]


# --- leds ------------------------------------------------------------------

def leds(daemon):
    # An alarm at the next whole minute at least 50 s away (the sandbox's
    # zone is UTC), silent, so that only its LED effect shows. The sandbox
    # has no WiFi: the connection screen looks for an address for some 25 s
    # and shows the problem before the scenes, and a nearer alarm could ring
    # over it before the scenes were ever seen.
    now = datetime.datetime.utcnow()
    at = (now + datetime.timedelta(seconds=50 + 60)).replace(second=0, microsecond=0)
    config = {"scenes": [], "accounts": [],
              "alarms": [{"id": "alarm-led", "enabled": True, "name": "LED", "time": at.strftime("%H:%M:%S"),
                          "repeat": []}]}
    with open(CONFIG, "w") as f:
        json.dump(config, f)
    report = {"alarm_time": at.strftime("%H:%M:%S")}
    recorder = StripRecorder()
    recorder.start()
    watcher = ScreenWatcher()
    watcher.start()
    proc = start_daemon(daemon, "info,dalk_led=debug,dalk_openwrt::led_driver=debug")
    report["server_line"] = wait_for_server(proc, 30)
    ready = lambda: "Received LED event: DeviceReady" in log_text()
    report["device_ready"] = wait_for(ready, scaled(10))
    # Idle until a few seconds before the alarm.
    idle_end = time.monotonic() + max(0.0, (at - datetime.datetime.utcnow()).total_seconds() - 3)
    while time.monotonic() < idle_end and proc.poll() is None:
        time.sleep(0.2)
    report["idle_frames"], report["idle_runs"] = recorder.snapshot()
    ringing = lambda: "Received LED event: ClockAlarm" in log_text()
    report["rang"] = wait_for(ringing, scaled(20))
    wait_for(lambda: watcher.now() == "alarm LED", scaled(5))
    time.sleep(3)
    report["screens"] = watcher.screens()
    report["frames"], runs = recorder.snapshot()
    # The ringing part: every run after the idle ones, the brightest first.
    ring_runs = runs[len(report["idle_runs"]):]
    report["ring_distinct"] = len(ring_runs)
    report["ring_samples"] = sorted({r[0] for r in ring_runs}, key=lambda h: -sum(bytes.fromhex(h)))[:5]
    stop_daemon(proc, report)
    report["log"] = log_text()
    return report


# --- widgets ---------------------------------------------------------------

REMOTE_PORT = 8081
POOL_KEY = "pool-key-123"


def png(width, height, rgb):
    raw = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


class Recorded(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    requests = []
    lock = threading.Lock()

    def log_message(self, *args):
        pass

    def reply(self, status, body, kind="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def record(self, body=b""):
        with Recorded.lock:
            Recorded.requests.append({"server": self.server.name, "method": self.command, "path": self.path,
                                      "api_key": self.headers.get("X-API-Key"),
                                      "content_type": self.headers.get("Content-Type"),
                                      "body": body.decode("utf-8", "replace")})


class RemoteWidgetService(Recorded):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.record(body)
        if self.path == "/w/invoke":
            answer = {"image_url": "http://127.0.0.1:%d/picture.png" % REMOTE_PORT, "next_trigger_secs": 2}
            self.reply(200, json.dumps(answer).encode())
        else:
            self.reply(404, b"{}")

    def do_GET(self):
        self.record()
        if self.path == "/picture.png":
            self.reply(200, png(1280, 480, (255, 0, 0)), "image/png")
        else:
            self.reply(404, b"{}")


def pool_reply(path):
    window = {"from_timestamp": None, "to_timestamp": None,
              "pagination": {"has_next": False, "next_cursor": None}}
    stamp = datetime.datetime.utcnow().replace(microsecond=0).isoformat() + "Z"
    if path == "/pool/v2/user/hashrate/current":
        return {"hashrate_th_per_sec": 123.5}
    if path == "/pool/v2/user/rewards/latest":
        return {"todays_reward_estimate_btc": 0.0012, "todays_reward_estimate_usd": 80.5}
    if path == "/pool/v2/user/hashrate/history":
        return dict(window, slots=[{"slot_start": stamp, "hashrate_th_per_sec": 120.0}])
    if path == "/pool/v2/user/workers/current":
        return {"active_workers": 3, "low_workers": 1, "offline_workers": 0}
    if path == "/pool/v2/user/workers/history":
        return dict(window, slots=[{"slot_start": stamp, "active_workers": 3}])
    if path == "/pool/v2/user/financials":
        return {"financial_accounts": [{"next_payout_at_estimate": stamp}]}
    if path == "/pool/v2/user/payouts/recent":
        return dict(window, payouts=[{"occurred_at": stamp, "amount_btc": 0.01, "type": "ONCHAIN",
                                      "status": "COMPLETED"}])
    return None


class PoolService(Recorded):
    def do_GET(self):
        self.record()
        answer = pool_reply(self.path.split("?", 1)[0])
        self.reply(200 if answer is not None else 404, json.dumps(answer or {}).encode())


def serve(handler, port, name, context=None):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
    server.daemon_threads = True
    server.name = name
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def pool_certificate():
    """A CA the sandbox trusts and a certificate of the pool host signed by it."""
    d = "/tmp/pool-tls"
    os.makedirs(d, exist_ok=True)
    run = lambda *argv: subprocess.run(argv, check=True, capture_output=True, cwd=d)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=sandbox CA",
        "-keyout", "ca.key", "-out", "ca.pem")
    run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=pool.orvane.io",
        "-keyout", "pool.key", "-out", "pool.csr")
    with open(d + "/ext", "w") as f:
        f.write("subjectAltName=DNS:pool.orvane.io\n")
    run("openssl", "x509", "-req", "-in", "pool.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-days", "2", "-extfile", "ext", "-out", "pool.pem")
    with open(d + "/ca.pem") as f, open("/etc/ssl/certs/ca-certificates.crt", "a") as bundle:
        bundle.write(f.read())
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(d + "/pool.pem", d + "/pool.key")
    return context


def widgets(daemon):
    # The pool service under its own name, through the hosts file.
    with open("/etc/hosts", "a") as f:
        f.write("\n127.0.0.1 pool.orvane.io\n")
    serve(PoolService, 443, "pool", pool_certificate())
    serve(RemoteWidgetService, REMOTE_PORT, "remote")
    remote = {"id": "w-remote", "row": 0, "col": 0, "size": "full", "kind": "remote_widget",
              "params": {"name": "Probe", "description": "", "widget_url": "http://127.0.0.1:%d/w" % REMOTE_PORT,
                         "icon_url": "", "params": {"b": 1, "a": "x"}}}
    pool = {"id": "w-pool", "row": 0, "col": 0, "size": "full", "kind": "orvane_pool",
            "params": {"pool_style": "overview", "chart_frame": "hours4", "account_id": "acc-1"}}
    config = {
        "scenes": [{"id": "s-remote", "enabled": True, "kind": "fullscreen", "widgets": [remote]},
                   {"id": "s-pool", "enabled": True, "kind": "fullscreen", "widgets": [pool]}],
        "scene_cycling": {"automatic_cycling_enabled": False, "automatic_cycling_default_duration": "30s",
                          "transition": "fade"},
        "accounts": [{"id": "acc-1", "type": "orvane_pool", "name": "Main",
                      "authentication": {"api_key": POOL_KEY}, "created_at": "2024-02-29T23:59:59Z"}],
    }
    with open(CONFIG, "w") as f:
        json.dump(config, f)
    report = {}
    proc = start_daemon(daemon, "info,dalk::widget_tasks=debug")
    report["server_line"] = wait_for_server(proc, 30)

    def requests(server, path=None):
        with Recorded.lock:
            return [r for r in Recorded.requests if r["server"] == server and (path is None or r["path"] == path)]
    # Two invoke calls: the second comes next_trigger_secs after the first.
    report["invoked_twice"] = wait_for(lambda: len(requests("remote", "/w/invoke")) >= 2, scaled(30))
    wait_for(lambda: len(requests("remote", "/picture.png")) >= 2, scaled(10))
    wait_for(lambda: len(requests("pool")) >= 7, scaled(20))
    stop_daemon(proc, report)
    report["requests"] = list(Recorded.requests)
    report["log"] = log_text()
    return report


def main():
    daemon, mode = sys.argv[1], sys.argv[2]
    report = leds(daemon) if mode == "leds" else widgets(daemon)
    print(json.dumps(report))


if __name__ == "__main__":
    main()

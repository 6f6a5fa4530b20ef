#!/usr/bin/python3
"""Inside the sandbox: starts the daemon with frames discarded (the device's
scan-out aside, no picture is encoded) and measures the time from process
start to its first presented frame, its resident memory and CPU use while
idle (only the clock changing), its resident memory during and after a
load of static-file requests, and, started again with an alarm due, its CPU
use while the alarm rings. Prints the figures."""
import datetime
import http.client
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time

LOG = "/var/log/measure-daemon.out"
RING_LOG = "/var/log/measure-daemon-ring.out"
CONFIG = "/etc/dalk_config.json"
STATIC_FILE = "/www/dalk/assets/measure-4k.txt"
STATIC_PATH = "/assets/measure-4k.txt"
TICKS = os.sysconf("SC_CLK_TCK")
# The line's time stamp (UTC, microseconds) against the launch time: exact
# however late the line reaches the file.
FIRST_FRAME = re.compile(r"^(\S+)Z DEBUG dalk_openwrt::startup: First frame presented", re.M)
ALARM_STARTED = re.compile(r"Starting alarm", re.M)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS  # utime + stime


def status_kib(pid, field="VmRSS"):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def smaps_rollup_kib(pid, fields=("Rss", "Pss", "Private_Clean", "Private_Dirty", "Anonymous")):
    """The process's memory as the kernel totals it over every mapping:
    unique (private) memory is Private_Clean + Private_Dirty."""
    found = {}
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name in fields:
                found[name] = int(rest.split()[0])
    return found


def start_daemon(daemon, log):
    # Frames go to the in-memory sink: the frame directory's PNG encoding
    # is a cost of this machine, not of the device.
    env = dict(os.environ, NO_COLOR="1", DALK_LOG="info,dalk_openwrt::startup=debug")
    env.pop("DALK_FRAME_DIR", None)
    with open(log, "wb") as out:
        return subprocess.Popen([daemon], stdout=out, stderr=subprocess.STDOUT, env=env)


def stop_daemon(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=30)


def first_frame_ms(proc, log, launched, limit=60):
    """Milliseconds from `launched` (wall clock) to the time stamp of the
    daemon's first-frame line; None if none came."""
    start = time.monotonic()
    while proc.poll() is None and time.monotonic() - start < limit:
        with open(log, errors="replace") as f:
            found = FIRST_FRAME.search(f.read())
        if found:
            stamp = datetime.datetime.fromisoformat(found.group(1)).replace(tzinfo=datetime.timezone.utc)
            return (stamp.timestamp() - launched) * 1000
        time.sleep(0.02)
    return None


def sample_idle(proc, seconds, every=10):
    """Resident memory every `every` seconds; returns the samples (s, KiB)."""
    start, samples = time.monotonic(), []
    while time.monotonic() - start < seconds:
        time.sleep(every)
        samples.append((time.monotonic() - start, status_kib(proc.pid)))
    return samples


def static_load(seconds, clients=8):
    """`clients` keep-alive connections asking for the static file; returns
    (requests answered 200, failures)."""
    deadline = time.monotonic() + seconds
    counts = [[0, 0] for _ in range(clients)]

    def client(count):
        conn = None
        while time.monotonic() < deadline:
            try:
                if conn is None:
                    conn = http.client.HTTPConnection("127.0.0.1", 80, timeout=10)
                conn.request("GET", STATIC_PATH)
                response = conn.getresponse()
                response.read()
                count[0 if response.status == 200 else 1] += 1
            except (OSError, http.client.HTTPException):
                count[1] += 1
                conn = None
                time.sleep(0.01)

    threads = [threading.Thread(target=client, args=(c,)) for c in counts]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sum(c[0] for c in counts), sum(c[1] for c in counts)


def wait_for_line(proc, log, pattern, limit):
    start = time.monotonic()
    while proc.poll() is None and time.monotonic() - start < limit:
        with open(log, errors="replace") as f:
            if pattern.search(f.read()):
                return True
        time.sleep(0.1)
    return False


def ringing_cpu(daemon, seconds):
    """Starts the daemon with an alarm due at the next whole minute at least
    15 s away (the sandbox's zone is UTC) and measures its CPU over `seconds`
    while the alarm rings (an alarm rings for up to 10 minutes). Returns
    (CPU seconds, wall seconds), or None if the alarm did not start."""
    had_config = os.path.exists(CONFIG)
    if had_config:
        os.rename(CONFIG, CONFIG + ".measure")
    try:
        now = datetime.datetime.utcnow()
        at = (now + datetime.timedelta(seconds=15 + 60)).replace(second=0, microsecond=0)
        alarm = {"id": "measure", "enabled": True, "name": "Wake up", "time": at.strftime("%H:%M:%S"), "repeat": []}
        with open(CONFIG, "w") as f:
            json.dump({"scenes": [], "accounts": [], "alarms": [alarm]}, f)
        os.chmod(CONFIG, 0o600)
        proc = start_daemon(daemon, RING_LOG)
        try:
            wait = (at - datetime.datetime.utcnow()).total_seconds() + 30
            if not wait_for_line(proc, RING_LOG, ALARM_STARTED, wait):
                return None
            time.sleep(2)  # the alarm screen is up and its first frames are drawn
            cpu_before, wall_before = cpu_seconds(proc.pid), time.monotonic()
            time.sleep(seconds)
            return cpu_seconds(proc.pid) - cpu_before, time.monotonic() - wall_before
        finally:
            stop_daemon(proc)
    finally:
        os.remove(CONFIG)
        if had_config:
            os.rename(CONFIG + ".measure", CONFIG)


def main():
    daemon, idle = sys.argv[1], float(sys.argv[2])
    load_seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 30
    ring_seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 30
    os.makedirs(os.path.dirname(STATIC_FILE), exist_ok=True)
    with open(STATIC_FILE, "w") as f:
        f.write(("0123456789abcdef" * 4 + "\n") * 63 + "x" * 63 + "\n")  # 4096 bytes
    launched = time.time()
    proc = start_daemon(daemon, LOG)
    frame_ms = first_frame_ms(proc, LOG, launched)
    idle_samples = sample_idle(proc, idle)
    cpu_before, wall_before = cpu_seconds(proc.pid), time.monotonic()
    idle_samples += [(s + idle, kib) for s, kib in sample_idle(proc, idle)]
    cpu_used = cpu_seconds(proc.pid) - cpu_before
    wall = time.monotonic() - wall_before
    peak_idle = status_kib(proc.pid, "VmHWM")
    idle_smaps = smaps_rollup_kib(proc.pid)
    answered, failed = static_load(load_seconds)
    peak_load = status_kib(proc.pid, "VmHWM")
    rss_after_load = status_kib(proc.pid)
    time.sleep(10)
    rss_settled = status_kib(proc.pid)
    stop_daemon(proc)
    ringing = ringing_cpu(daemon, ring_seconds) if ring_seconds > 0 else None
    if frame_ms is None:
        print("time to first presented frame: none logged (daemon log: %s)" % LOG)
    else:
        print("time to first presented frame: %.3f s" % (frame_ms / 1000))
    for s, kib in idle_samples:
        print("  idle %5.0f s  rss %6.1f MiB" % (s, kib / 1024))
    print("resident memory after %.0f s idle: %.1f MiB (peak so far %.1f MiB)" %
          (2 * idle, idle_samples[-1][1] / 1024, peak_idle / 1024))
    print("memory at idle (smaps_rollup): " + ", ".join(
        "%s %.1f MiB" % (name, kib / 1024) for name, kib in idle_smaps.items()) +
        "; unique %.1f MiB" % ((idle_smaps.get("Private_Clean", 0) + idle_smaps.get("Private_Dirty", 0)) / 1024))
    print("CPU over %.0f s idle: %.2f s = %.2f %% of one core" % (wall, cpu_used, 100 * cpu_used / wall))
    print("static-file load %.0f s: %d answered (%.0f/s), %d failed" %
          (load_seconds, answered, answered / load_seconds, failed))
    print("resident memory: peak %.1f MiB, after the load %.1f MiB, 10 s later %.1f MiB" %
          (peak_load / 1024, rss_after_load / 1024, rss_settled / 1024))
    if ring_seconds > 0 and ringing is None:
        print("CPU while an alarm rings: the alarm did not start (daemon log: %s)" % RING_LOG)
    elif ringing is not None:
        print("CPU over %.0f s while an alarm rings: %.2f s = %.2f %% of one core" %
              (ringing[1], ringing[0], 100 * ringing[0] / ringing[1]))


if __name__ == "__main__":
    main()

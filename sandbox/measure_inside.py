#!/usr/bin/python3
"""Inside the sandbox: starts the daemon and measures the time to its first
rendered frame, its resident memory after IDLE seconds and its CPU use over
the following IDLE seconds. Prints the figures."""
import os
import signal
import subprocess
import sys
import time

FRAME = "/run/dalk/display/frame.png"
TICKS = os.sysconf("SC_CLK_TCK")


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


def start_daemon(daemon, log):
    env = dict(os.environ, NO_COLOR="1")
    with open(log, "wb") as out:
        return subprocess.Popen([daemon], stdout=out, stderr=subprocess.STDOUT, env=env)


def stop_daemon(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=30)


def main():
    daemon, idle = sys.argv[1], float(sys.argv[2])
    start = time.monotonic()
    proc = start_daemon(daemon, "/var/log/measure-daemon.out")
    while not os.path.exists(FRAME) and proc.poll() is None and time.monotonic() - start < 60:
        time.sleep(0.005)
    first_frame = time.monotonic() - start
    time.sleep(idle)
    rss = status_kib(proc.pid)
    cpu_before, wall_before = cpu_seconds(proc.pid), time.monotonic()
    time.sleep(idle)
    cpu_used = cpu_seconds(proc.pid) - cpu_before
    wall = time.monotonic() - wall_before
    stop_daemon(proc)
    print("time to first rendered frame: %.3f s" % first_frame)
    print("resident memory after %.0f s idle: %.1f MiB" % (idle, rss / 1024))
    print("CPU over %.0f s idle: %.2f s = %.2f %% of one core" % (wall, cpu_used, 100 * cpu_used / wall))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Inside the sandbox: starts the daemon, samples its resident memory every
INTERVAL seconds for MINUTES minutes and prints the curve and the change
from the sample at one minute to the last one."""
import signal
import sys
import time

from measure_inside import start_daemon, status_kib, stop_daemon


def main():
    daemon, minutes, interval = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
    start = time.monotonic()
    proc = start_daemon(daemon, "/var/log/measure-memory.out")
    samples = []
    try:
        while time.monotonic() - start < minutes * 60 and proc.poll() is None:
            time.sleep(interval)
            t = time.monotonic() - start
            samples.append((t, status_kib(proc.pid)))
            print("%6.0f s  rss %7.1f MiB" % (t, samples[-1][1] / 1024), flush=True)
    finally:
        stop_daemon(proc)
    if proc.returncode not in (0, -signal.SIGTERM):
        print("daemon ended with %s" % proc.returncode)
    after_minute = [s for s in samples if s[0] >= 60]
    if after_minute:
        first, last = after_minute[0], samples[-1]
        print("rss at %.0f s: %.1f MiB; at %.0f s: %.1f MiB; change %+.1f MiB" %
              (first[0], first[1] / 1024, last[0], last[1] / 1024, (last[1] - first[1]) / 1024))


if __name__ == "__main__":
    main()

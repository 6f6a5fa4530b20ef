#!/usr/bin/python3
"""Inside the sandbox: starts the daemon with frames discarded and, at each
of the given seconds after its start, prints its memory broken down by
mapping from /proc/PID/smaps: the totals, then the anonymous memory by kind
(main heap, threads' malloc arenas, thread stacks, large blocks mapped on
their own, the libraries' and the binary's relocated data, the JS heap) and
the resident pages of every file mapped (code, read-only data), largest
first. Then the CPU used between the first and the last moment."""
import collections
import os
import re
import sys
import time

from measure_inside import cpu_seconds, start_daemon, stop_daemon

MAPPING = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$")
# A thread's malloc arena is reserved 64 MiB-aligned; its used part starts
# at the reservation.
ARENA_ALIGN = 64 << 20
# Thread stacks sit right above a guard page (64 KiB at most) of no access.
GUARD_MAX = 64 << 10


def read_smaps(pid):
    mappings, current = [], None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            found = MAPPING.match(line)
            if found:
                current = {"start": int(found.group(1), 16), "end": int(found.group(2), 16),
                           "perms": found.group(3), "name": found.group(4).strip()}
                mappings.append(current)
                continue
            name, _, rest = line.partition(":")
            value = rest.split()
            if value and value[0].isdigit():
                current[name] = int(value[0])
    return mappings


def anonymous_kind(mappings, i):
    m = mappings[i]
    name = m["name"]
    if name == "[heap]":
        return "main heap"
    if name.startswith("/memfd:JSGCHeap") or name.startswith("[anon:JS"):
        return "JS heap"
    if name.startswith("/"):
        return "relocated data of " + os.path.basename(name)
    if name:
        return name
    before = mappings[i - 1] if i > 0 else None
    if before and before["perms"].startswith("---") and before["end"] == m["start"] \
            and before["end"] - before["start"] <= GUARD_MAX:
        return "thread stacks"
    if m["start"] % ARENA_ALIGN == 0:
        return "thread malloc arenas"
    if before and before["name"].startswith("/") and before["perms"][1] == "w" and before["end"] == m["start"]:
        return "relocated data of " + os.path.basename(before["name"])  # its .bss
    size = (m["end"] - m["start"]) >> 10
    return "own mapping of %d KiB" % size if m.get("Rss", 0) >= 128 else "small anonymous mappings"


def report(pid, label):
    mappings = read_smaps(pid)
    totals = collections.Counter()
    anonymous = collections.Counter()
    files = collections.defaultdict(collections.Counter)
    for i, m in enumerate(mappings):
        for field in ("Rss", "Pss", "Anonymous", "Private_Clean", "Private_Dirty"):
            totals[field] += m.get(field, 0)
        if m.get("Anonymous", 0):
            kind = anonymous_kind(mappings, i)
            # The libraries' relocated data are many small rows: one line.
            anonymous["relocated data of libraries" if kind.startswith("relocated data of lib") else kind] += \
                m["Anonymous"]
        file_pages = m.get("Rss", 0) - m.get("Anonymous", 0)
        if m["name"].startswith("/") and file_pages > 0:
            part = "code" if "x" in m["perms"] else "data"
            files[os.path.basename(m["name"])][part] += file_pages
    mib = lambda kib: kib / 1024  # noqa: E731
    print("== %s: RSS %.1f MiB, anonymous %.1f MiB, private %.1f MiB, PSS %.1f MiB" % (
        label, mib(totals["Rss"]), mib(totals["Anonymous"]),
        mib(totals["Private_Clean"] + totals["Private_Dirty"]), mib(totals["Pss"])))
    print("  anonymous by kind:")
    for kind, kib in anonymous.most_common():
        if kib >= 64:
            print("    %-44s %6.2f MiB" % (kind, mib(kib)))
    rest = sum(kib for kib in anonymous.values() if kib < 64)
    print("    %-44s %6.2f MiB" % ("the rest", mib(rest)))
    print("  resident file pages (code / data):")
    shown = sorted(files.items(), key=lambda item: -sum(item[1].values()))
    for name, parts in shown:
        if sum(parts.values()) >= 256:
            print("    %-44s %6.2f / %5.2f MiB" % (name[:44], mib(parts["code"]), mib(parts["data"])))
    small = [parts for _, parts in shown if sum(parts.values()) < 256]
    print("    %-44s %6.2f / %5.2f MiB" % ("%d other files" % len(small), mib(sum(p["code"] for p in small)),
                                          mib(sum(p["data"] for p in small))))
    sys.stdout.flush()


def main():
    daemon = sys.argv[1]
    moments = [float(s) for s in (sys.argv[2] if len(sys.argv) > 2 else "60,120").split(",")]
    proc = start_daemon(daemon, "/var/log/measure-mappings.out")
    start = time.monotonic()
    cpu = []
    try:
        for moment in moments:
            time.sleep(max(0.0, moment - (time.monotonic() - start)))
            cpu.append((time.monotonic(), cpu_seconds(proc.pid)))
            report(proc.pid, "at %.0f s" % moment)
    finally:
        stop_daemon(proc)
    if len(cpu) > 1:
        (wall0, cpu0), (wall1, cpu1) = cpu[0], cpu[-1]
        print("CPU from %.0f to %.0f s: %.2f %% of one core" % (moments[0], moments[-1],
                                                                100 * (cpu1 - cpu0) / (wall1 - wall0)))


if __name__ == "__main__":
    main()

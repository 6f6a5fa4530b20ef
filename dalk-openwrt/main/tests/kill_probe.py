#!/usr/bin/python3
"""Runs inside the device sandbox: starts the daemon, streams configuration
edits at it over gRPC, kills it (SIGKILL) at a random moment, starts it again,
and checks each time that the configuration document is whole and holds the
last acknowledged edit (or the one in flight), with no temporary file left.

  kill_probe.py DAEMON KILLS [SEED [SECONDS]]

With SECONDS, no round starts after that many seconds (a long run on a
busy machine ends in time and reports the kills it made).

Prints one JSON report on standard output.
"""
import json
import os
import random
import re
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from daemon_probe import CONFIG, LOG, SERVER_LINE, daemon_env, scaled, wait_for_answer  # noqa: E402

SET_CYCLING = "/orvane.dalk.web.SceneManagementService/SetSceneCycling"


def varint(n):
    out = b""
    while True:
        byte = n & 0x7F
        n >>= 7
        if n:
            out += bytes([byte | 0x80])
        else:
            return out + bytes([byte])


def cycling_request(seconds):
    # SceneCycling{automatic_cycling_enabled: true, default duration, transition: fade}
    inner = b"\x08\x01" + b"\x10" + varint(seconds) + b"\x18\x02"
    return b"\x0a" + varint(len(inner)) + inner


def log_size():
    try:
        return os.path.getsize(LOG)
    except OSError:
        return 0


def wait_for_server(since, proc, limit=30):
    """Whether this start's server line (in the log after `since`) appeared
    and the daemon answered on its port, before it ended or the limit."""
    deadline = time.monotonic() + scaled(limit)
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        with open(LOG, "rb") as f:
            f.seek(since)
            if SERVER_LINE.encode() in f.read():
                return wait_for_answer(proc, deadline - time.monotonic())
        time.sleep(0.02)
    return False


def stored_duration():
    """The stored default cycle duration in whole seconds, or an error text."""
    try:
        with open(CONFIG, encoding="utf-8") as f:
            document = json.load(f)
    except (OSError, ValueError) as e:
        return None, "config unreadable: %s" % e
    cycling = document.get("scene_cycling")
    if not cycling:
        return 0, None
    return duration_seconds(str(cycling.get("automatic_cycling_default_duration", ""))), None


def duration_seconds(text):
    """Whole seconds of a duration as the document writes it ("16m 40s")."""
    units = {"ms": 0.001, "s": 1, "m": 60, "h": 3600, "d": 86400}
    total = 0.0
    for number, unit in re.findall(r"(\d+)\s*(ms|s|m|h|d)", text):
        total += int(number) * units[unit]
    return int(total)


class Editor(threading.Thread):
    """Sends edits one after another; remembers the last acknowledged one.

    The session cookie of the first answer is kept (in `session`, shared by
    every round: the platform keeps sessions across restarts), as a browser
    would: a call without one logs in again, which costs several platform
    tool runs and leaves only a small part of each edit to the save."""

    def __init__(self, first, session):
        super().__init__(daemon=True)
        self.next = first
        self.acked = None
        self.stop = False
        self.session = session

    def run(self):
        import grpc
        with grpc.insecure_channel("127.0.0.1:80") as channel:
            call = channel.unary_unary(SET_CYCLING, request_serializer=lambda m: m,
                                       response_deserializer=lambda m: m)
            while not self.stop:
                cookie = self.session.get("cookie")
                try:
                    _, state = call.with_call(cycling_request(self.next), timeout=scaled(30),
                                              metadata=[("cookie", cookie)] if cookie else None)
                except Exception:
                    return
                for key, value in state.initial_metadata():
                    if key == "set-cookie" and value.startswith("session_id="):
                        self.session["cookie"] = value.split(";")[0]
                self.acked = self.next
                self.next += 1


def main():
    daemon, kills = sys.argv[1], int(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    budget = float(sys.argv[4]) if len(sys.argv) > 4 else 0
    started = time.monotonic()
    done = 0
    env = daemon_env()
    failures = []
    edits = 0
    value = 1000
    session = {}
    unedited = 0
    for round_number in range(kills):
        if budget and time.monotonic() - started > budget:
            break
        done += 1
        since = log_size()
        with open(LOG, "ab") as out:
            proc = subprocess.Popen([daemon], stdout=out, stderr=subprocess.STDOUT, env=env)
        if not wait_for_server(since, proc):
            failures.append("round %d: the daemon did not come up" % round_number)
            proc.kill()
            proc.wait()
            break
        before, error = stored_duration()
        if error:
            failures.append("round %d: %s at start" % (round_number, error))
        editor = Editor(value, session)
        editor.start()
        # The first edit needs a connection and a session (several runs of
        # the platform's tools, slow on a loaded machine): kill only once
        # edits are flowing, at a random moment among them.
        deadline = time.monotonic() + 120
        while editor.acked is None and editor.is_alive() and time.monotonic() < deadline:
            time.sleep(0.01)
        if editor.acked is None:
            unedited += 1
        time.sleep(rng.uniform(0.0, 0.3))
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        editor.stop = True
        editor.join(10)
        stored, error = stored_duration()
        if error:
            failures.append("round %d: %s" % (round_number, error))
        else:
            allowed = {editor.next} if editor.acked is None else {editor.acked, editor.acked + 1}
            if editor.acked is None:
                allowed.add(before)
            if stored not in allowed:
                failures.append("round %d: stored %s, acknowledged %s" % (round_number, stored, editor.acked))
        if editor.acked is not None:
            edits += editor.acked - value + 1
        value = editor.next + 1
        if os.path.exists(CONFIG + ".bad"):
            failures.append("round %d: the document was set aside as bad" % round_number)
            break
    # One more start: it must take the document as it is and clean up.
    since = log_size()
    with open(LOG, "ab") as out:
        proc = subprocess.Popen([daemon], stdout=out, stderr=subprocess.STDOUT, env=env)
    came_up = wait_for_server(since, proc)
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(scaled(20))
    except subprocess.TimeoutExpired:
        proc.kill()
    leftovers = sorted(name for name in os.listdir("/etc")
                       if name.startswith("dalk_config") and name != "dalk_config.json")
    print(json.dumps({"kills": done, "edits": edits, "kills_before_any_edit": unedited, "failures": failures[:20],
                      "failure_count": len(failures), "final_start": came_up, "leftovers": leftovers}))


if __name__ == "__main__":
    main()

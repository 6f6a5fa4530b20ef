"""Shared plumbing of the fake OpenWrt tools.

Every tool keeps its state under one directory, named by the environment
variable FAKE_OPENWRT_STATE (default /var/lib/fake-openwrt):

  calls.jsonl      one JSON array per call: the tool's name and its arguments
  exit/<key>       makes a call fail or warn, see outcome()
  flags/<name>     set-up stage flags read by the shell library
  config/          UCI configuration files (or FAKE_UCI_CONFIG_DIR)
  ubus/            ubus session state and canned replies
"""

import fcntl
import json
import os
import signal
import sys
import time

SECRET_KEYS = ("password", "key")


def state_dir():
    path = os.environ.get("FAKE_OPENWRT_STATE", "/var/lib/fake-openwrt")
    os.makedirs(path, exist_ok=True)
    return path


def state_path(*parts):
    return os.path.join(state_dir(), *parts)


class Locked:
    """An exclusive lock on a file in the state directory, so that
    concurrent calls of the fakes see each other's changes whole."""

    def __init__(self, name):
        self.path = state_path(name)

    def __enter__(self):
        self.fd = os.open(self.path, os.O_RDWR | os.O_CREAT, 0o600)
        fcntl.flock(self.fd, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        fcntl.flock(self.fd, fcntl.LOCK_UN)
        os.close(self.fd)


def _redact(arg):
    # Passwords inside JSON parameters never reach the call log.
    try:
        value = json.loads(arg)
    except (ValueError, TypeError):
        return arg
    if not isinstance(value, dict):
        return arg

    def scrub(v):
        if isinstance(v, dict):
            return {k: ("***" if k in SECRET_KEYS else scrub(x)) for k, x in v.items()}
        return v

    return json.dumps(scrub(value), separators=(",", ":"))


def record(tool, args):
    line = json.dumps([tool] + [_redact(a) for a in args]) + "\n"
    with Locked(".calls.lock"):
        with open(state_path("calls.jsonl"), "a", encoding="utf-8") as f:
            f.write(line)


def outcome(*keys):
    """Applies the first of exit/<key> that exists.

    The file's first line is an exit code or "signal N"; the other lines are
    written to standard error. A non-zero code or a signal ends the call
    before it does anything; code 0 only adds the text and lets it go on.
    "hold" keeps the call waiting until the file is gone (the call goes on)
    or names another outcome, which then applies. "delay MS" makes the call
    wait that many milliseconds and go on.
    """
    for key in keys:
        path = state_path("exit", key)
        while True:
            try:
                with open(path, encoding="utf-8") as f:
                    first, _, rest = f.read().partition("\n")
            except FileNotFoundError:
                first = None
                break
            if first.strip() != "hold":
                break
            time.sleep(0.01)
        if first is None:
            continue
        if rest:
            sys.stderr.write(rest)
            sys.stderr.flush()
        first = first.strip()
        if first.startswith("delay"):
            time.sleep(int(first.split()[1]) / 1000.0)
            return
        if first.startswith("signal"):
            os.kill(os.getpid(), int(first.split()[1]))
            signal.pause()
        code = int(first or "0")
        if code != 0:
            sys.exit(code)
        return


def run_simple(tool, args, keys=None, effect=None):
    """The whole life of a tool that records, answers by outcome and, when
    the call goes ahead, does `effect` (no arguments) before it succeeds."""
    record(tool, args)
    outcome(*(keys or []), tool)
    if effect is not None:
        effect()
    sys.exit(0)

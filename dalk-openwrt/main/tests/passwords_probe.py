#!/usr/bin/python3
"""Runs inside the device sandbox: what a holder of a session can do with
the password checks, and a password set or changed while many sessions
exist. Prints one JSON report on standard output.

  passwords_probe.py DAEMON SCENARIO

Scenarios:
  checks    from one address and its session, 4 callers at full speed for a
            while, each sending wrong current passwords: ChangePassword,
            then (another address) RemovePassword, and for comparison wrong
            Logins from a third; for each, how many checks were made (told
            the password is wrong) and refused (for the address's failures)
            per second, and the answer to the address's next Login with the
            right password; then a Login from an address that failed nothing
  sessions  no password: 400 calls without a cookie (each given a session by
            the automatic login), then CreatePassword from the first one:
            the time to answer, how many of the others the daemon accepts
            right after it, and how long the platform holds them; then 150
            sessions logged in with that password and ChangePassword from
            the first: the same figures
  restart   no password: 100 automatic sessions, CreatePassword while the
            session service cannot end any of them (its "destroy" held), then
            SIGKILL (a power loss during the ending); the next start: how
            many old sessions the daemon accepts at once, the caller's own,
            and how long until the session service holds none of the others
"""
import http.client
import json
import os
import secrets
import signal
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from daemon_probe import AUTH, login_request, log_text, scaled, set_root_password, start_daemon, stop_daemon, \
    wait_for, wait_for_server  # noqa: E402
from hostile_probe import proto_strings as text_fields  # noqa: E402

STATE = os.environ.get("FAKE_OPENWRT_STATE", "/run/fake-openwrt")
SESSIONS_FILE = os.path.join(STATE, "ubus", "sessions.json")
HELD_DESTROY = os.path.join(STATE, "exit", "ubus.session.destroy")
SYSTEM = "/orvane.dalk.web.SystemService/"
PASSWORD = "probe secret"
CALLERS = 4
CHECK_SECONDS = 10
# gRPC status codes by name, as the probe reports them.
CODES = {0: "OK", 3: "INVALID_ARGUMENT", 8: "RESOURCE_EXHAUSTED", 10: "ABORTED", 13: "INTERNAL", 14: "UNAVAILABLE",
         16: "UNAUTHENTICATED"}


class Client:
    """gRPC-Web calls on one keep-alive HTTP/1.1 connection from `address`."""

    def __init__(self, address="127.0.0.1", cookie=None, limit=60):
        self.address, self.cookie, self.limit = address, cookie, limit
        self.conn = None

    def call(self, path, message=b""):
        """(status name, reply message, the session cookie the answer set)."""
        headers = {"Content-Type": "application/grpc-web+proto", "X-Grpc-Web": "1"}
        if self.cookie:
            headers["Cookie"] = self.cookie
        body = b"\0" + len(message).to_bytes(4, "big") + message
        for attempt in (0, 1):
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", 80, timeout=scaled(self.limit),
                                                       source_address=(self.address, 0))
            try:
                self.conn.request("POST", path, body=body, headers=headers)
                answer = self.conn.getresponse()
                data = answer.read()
                break
            except (OSError, http.client.HTTPException) as e:
                self.close()
                if attempt or isinstance(e, TimeoutError):
                    return "no answer (%s)" % type(e).__name__, b"", None
        cookie = answer.getheader("set-cookie", "")
        cookie = cookie.split(";")[0] if cookie.startswith("session_id=") else None
        status, reply = answer.getheader("grpc-status"), b""
        # Frames: a message (flag 0), then the trailers (flag 0x80).
        while len(data) >= 5:
            flag, length = data[0], int.from_bytes(data[1:5], "big")
            payload, data = data[5:5 + length], data[5 + length:]
            if flag & 0x80:
                for line in payload.decode(errors="replace").split("\r\n"):
                    if line.lower().startswith("grpc-status:"):
                        status = line.split(":", 1)[1].strip()
            else:
                reply = payload
        code = int(status) if status is not None and status.isdigit() else None
        return CODES.get(code, "status %s" % status), reply, cookie

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None


def log_in(address, password):
    status, _, cookie = Client(address).call(AUTH + "Login", login_request(password))
    return cookie if status == "OK" else None


def accepted(cookie, address="127.0.0.1"):
    client = Client(address, cookie)
    status, reply, _ = client.call(AUTH + "IsAuthenticated")
    client.close()
    return status == "OK" and reply == b"\x08\x01"


def count_accepted(cookies):
    """How many of the sessions the daemon accepts, asked 8 at a time from
    addresses of their own."""
    def one(item):
        n, cookie = item
        return accepted(cookie, "127.0.90.%d" % (1 + n % 200))
    with ThreadPoolExecutor(8) as pool:
        return sum(pool.map(one, enumerate(cookies)))


def platform_sessions():
    try:
        with open(SESSIONS_FILE, encoding="utf-8") as f:
            sessions = json.load(f)
    except (OSError, ValueError):
        return None
    return {"session_id=" + sid for sid, s in sessions.items() if s["deadline"] >= time.time()}


# --------------------------------------------------------------- checks

def flood_checks(address, cookie, path, message_of):
    """CALLERS callers from `address` sending `message_of()` at full speed
    for CHECK_SECONDS: the statuses counted."""
    tally, lock, stop = {}, threading.Lock(), threading.Event()

    def caller():
        client = Client(address, cookie, limit=30)
        while not stop.is_set():
            status, _, _ = client.call(path, message_of())
            with lock:
                tally[status] = tally.get(status, 0) + 1
        client.close()

    threads = [threading.Thread(target=caller, daemon=True) for _ in range(CALLERS)]
    started = time.monotonic()
    for t in threads:
        t.start()
    time.sleep(CHECK_SECONDS)
    stop.set()
    for t in threads:
        t.join(scaled(60))
    return tally, time.monotonic() - started


def wrong():
    return "wrong " + secrets.token_hex(4)


def checks(proc, report):
    phases = {
        "change_password": ("127.0.21.1", SYSTEM + "ChangePassword",
                            lambda: text_fields(wrong(), "never set"), "INVALID_ARGUMENT"),
        "remove_password": ("127.0.22.1", SYSTEM + "RemovePassword", lambda: text_fields(wrong()),
                            "INVALID_ARGUMENT"),
        "login": ("127.0.23.1", AUTH + "Login", lambda: login_request(wrong()), "UNAUTHENTICATED"),
    }
    report["phases"] = {}
    for name, (address, path, message_of, wrong_status) in phases.items():
        cookie = log_in(address, PASSWORD) if name != "login" else None
        phase = {"logged_in": name == "login" or cookie is not None}
        tally, seconds = flood_checks(address, cookie, path, message_of)
        phase["statuses"] = tally
        phase["seconds"] = round(seconds, 1)
        # A wrong password is only ever told after it was checked.
        phase["checked_per_second"] = round(tally.get(wrong_status, 0) / seconds, 1)
        phase["refused_per_second"] = round(tally.get("RESOURCE_EXHAUSTED", 0) / seconds, 1)
        status, _, _ = Client(address).call(AUTH + "Login", login_request(PASSWORD))
        phase["next_login"] = status
        report["phases"][name] = phase
    status, _, _ = Client("127.0.24.1").call(AUTH + "Login", login_request(PASSWORD))
    report["clean_login"] = status
    report["password_kept"] = log_in("127.0.25.1", PASSWORD) is not None


# ------------------------------------------------------------- sessions

def automatic_sessions(count):
    """Session cookies the automatic login hands calls without a cookie."""
    def one(n):
        client = Client("127.0.80.%d" % (1 + n % 200))
        _, _, cookie = client.call(AUTH + "IsAuthenticated")
        client.close()
        return cookie
    with ThreadPoolExecutor(8) as pool:
        return [c for c in pool.map(one, range(count)) if c]


def logged_in_sessions(password, count):
    with ThreadPoolExecutor(8) as pool:
        return [c for c in pool.map(lambda n: log_in("127.0.81.%d" % (1 + n % 200), password), range(count)) if c]


def password_round(path, message, cookies):
    """The change from the first session, with the time its answer took,
    the others accepted right after it and how long the platform held them."""
    caller = Client("127.0.0.1", cookies[0], limit=300)
    started = time.monotonic()
    status, _, _ = caller.call(path, message)
    answer_seconds = time.monotonic() - started
    caller.close()
    started = time.monotonic()
    others_accepted = count_accepted(cookies[1:])
    round_report = {"sessions": len(cookies), "status": status, "answer_seconds": round(answer_seconds, 1),
                    "others_accepted": others_accepted,
                    "accepted_checked_in_seconds": round(time.monotonic() - started, 1),
                    "caller_accepted": accepted(cookies[0])}
    others = set(cookies[1:])
    ended = wait_for(lambda: not (platform_sessions() or set()) & others, scaled(300))
    round_report["platform_ended_others"] = ended
    round_report["platform_ended_seconds"] = round(time.monotonic() - started + answer_seconds, 1)
    round_report["platform_left"] = len((platform_sessions() or set()) & others)
    return round_report


def sessions(proc, report):
    cookies = automatic_sessions(400)
    report["create"] = password_round(SYSTEM + "CreatePassword", text_fields(PASSWORD), cookies)
    cookies = [cookies[0]] + logged_in_sessions(PASSWORD, 149)
    report["change"] = password_round(SYSTEM + "ChangePassword", text_fields(PASSWORD, PASSWORD + " 2"), cookies)


# -------------------------------------------------------------- restart

def hold_destroys(held):
    if held:
        os.makedirs(os.path.dirname(HELD_DESTROY), exist_ok=True)
        with open(HELD_DESTROY, "w") as f:
            f.write("hold\n")
    elif os.path.exists(HELD_DESTROY):
        os.remove(HELD_DESTROY)


def restart(proc, report, daemon):
    cookies = automatic_sessions(100)
    report["sessions"] = len(cookies)
    hold_destroys(True)
    caller = Client("127.0.0.1", cookies[0], limit=60)
    started = time.monotonic()
    report["status"], _, _ = caller.call(SYSTEM + "CreatePassword", text_fields(PASSWORD))
    report["answer_seconds"] = round(time.monotonic() - started, 1)
    caller.close()
    report["others_accepted_before_kill"] = count_accepted(cookies[1:])
    proc.send_signal(signal.SIGKILL)
    proc.wait()
    others = set(cookies[1:])
    report["platform_held_at_kill"] = len((platform_sessions() or set()) & others)
    hold_destroys(False)
    proc = start_daemon(daemon)
    report["next_start_server"] = wait_for_server(proc, 30)
    if report["next_start_server"]:
        started = time.monotonic()
        report["others_accepted_after_start"] = count_accepted(cookies[1:])
        report["caller_accepted_after_start"] = accepted(cookies[0])
        report["platform_ended_others"] = wait_for(lambda: not (platform_sessions() or set()) & others, scaled(300))
        report["platform_ended_seconds"] = round(time.monotonic() - started, 1)
        report["platform_left"] = len((platform_sessions() or set()) & others)
    return proc


def main():
    daemon, scenario = sys.argv[1], sys.argv[2]
    if scenario == "checks":
        set_root_password(PASSWORD)
    else:
        with open("/etc/shadow", "w") as f:
            f.write("root::19000:0:99999:7:::\n")
    report = {"scenario": scenario}
    proc = start_daemon(daemon)
    report["server_line"] = wait_for_server(proc, 30)
    if report["server_line"]:
        if scenario == "restart":
            proc = restart(proc, report, daemon)
        else:
            {"checks": checks, "sessions": sessions}[scenario](proc, report)
    report["error_lines"] = [line for line in log_text().splitlines() if " ERROR " in line][:5]
    stop_daemon(proc, report)
    print(json.dumps(report))


if __name__ == "__main__":
    main()

"""What every probe script does with the daemon inside the device sandbox:
start it with its log in one file, wait until it serves, stop it with
SIGTERM, and set the root password it checks logins against."""
import json
import os
import signal
import socket
import subprocess
import threading
import time

from raw_h2 import ACK, PING, PREFACE, SETTINGS, frame, split_frames

LOG = "/var/log/daemon.out"
# Where a daemon built with sanitizers writes its reports (one file per
# process, ".PID" appended): the test reads them from the sandbox's log
# directory, so a report is seen even when the probe does not look at the
# daemon's exit status (a SIGKILL, a report during a run the probe ends).
SANITIZER_LOG = "/var/log/sanitizer"
FRAME = "/run/dalk/display/frame.png"
UI_STATE = "/run/dalk/display/ui-state.json"
CONFIG = "/etc/dalk_config.json"
SERVER_LINE = "Starting server on http://0.0.0.0:80"
AUTH = "/orvane.dalk.web.AuthenticationService/"


def scaled(seconds):
    """`seconds` stretched for a daemon built with sanitizers, which runs
    several times slower (its test run sets DALK_TEST_TIME_SCALE)."""
    try:
        scale = max(1, int(os.environ.get("DALK_TEST_TIME_SCALE", "1")))
    except ValueError:
        scale = 1
    return seconds * scale


def screen_of(state):
    """The full-screen layer a person sees in a ui-state.json snapshot, the
    topmost first: its step ("setup 3"), the ringing alarm's label, the
    download's status line; "scenes" once the device is ready, "start-up"
    before."""
    found = state.get("globals", {})
    screen = found.get("ScreenState", {})
    if screen.get("setup_state"):
        return "setup %d" % screen["setup_state"]
    if screen.get("alarm_visible"):
        return "alarm " + found.get("AlarmScreenState", {}).get("ringing_label", "")
    if screen.get("connection_state"):
        return "connection %d" % screen["connection_state"]
    upgrade = screen.get("upgrade_state")
    if upgrade == 1:
        return "upgrade 1 " + found.get("DownloadProgressState", {}).get("status_text", "")
    if upgrade:
        return "upgrade %d" % upgrade
    return "scenes" if screen.get("ready") else "start-up"


class ScreenWatcher(threading.Thread):
    """The screens a person saw, in order, each change once, from
    ui-state.json (which the daemon rewrites within a second of a change)."""

    def __init__(self):
        super().__init__(daemon=True)
        self.lock = threading.Lock()
        self.seen = []
        # The snapshot in which each screen was first seen.
        self.first = {}
        self.latest = None

    def run(self):
        last_text = None
        while True:
            try:
                with open(UI_STATE, encoding="utf-8") as f:
                    text = f.read()
                if text != last_text:
                    last_text = text
                    state = json.loads(text)
                    screen = screen_of(state)
                    with self.lock:
                        self.latest = state
                        if not self.seen or self.seen[-1] != screen:
                            self.seen.append(screen)
                        self.first.setdefault(screen, state)
            except (OSError, ValueError):
                pass
            time.sleep(0.1)

    def first_state(self, screen):
        """The snapshot in which `screen` was first seen, or None."""
        with self.lock:
            return self.first.get(screen)

    def latest_state(self):
        with self.lock:
            return self.latest

    def screens(self):
        with self.lock:
            return list(self.seen)

    def now(self):
        with self.lock:
            return self.seen[-1] if self.seen else None


def wait_for(predicate, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return False


def page_results(url, profile_dir, timeout):
    """What headless Chromium's page at `url` wrote into its body as
    "results JSON" once its scripts ran (None when it wrote none), with
    Chromium's exit and its first error lines; {"exit": "timeout"} when it
    did not end within `timeout` seconds."""
    argv = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
            "--user-data-dir=" + profile_dir, "--virtual-time-budget=60000", "--dump-dom", url]
    try:
        done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"exit": "timeout"}
    text = done.stdout
    start = text.find("results ")
    results = json.loads(text[start + len("results "):text.find("<", start)]) if start >= 0 else None
    return {"exit": done.returncode, "results": results,
            "stderr": [line for line in done.stderr.splitlines() if "ERROR" in line][:3]}


def log_text():
    try:
        with open(LOG, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def with_sanitizer_log(options):
    """`options` (a sanitizer's option string, maybe empty) with the reports
    sent to SANITIZER_LOG."""
    return (options + ":" if options else "") + "log_path=" + SANITIZER_LOG


def daemon_env():
    """The daemon's environment: plain log lines, sanitizer reports to
    SANITIZER_LOG (ignored by a build without sanitizers)."""
    env = dict(os.environ, NO_COLOR="1")
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        env[name] = with_sanitizer_log(env.get(name, ""))
    return env


def device_limits():
    """The descriptor limit of the device, for a daemon started under attack."""
    import resource
    resource.setrlimit(resource.RLIMIT_NOFILE, (1024, 1024))


def start_daemon(daemon, log_filter=None, preexec_fn=None):
    """The daemon with plain log lines (DALK_LOG=log_filter when given) going
    to LOG, which starts empty."""
    env = daemon_env()
    if log_filter is not None:
        env["DALK_LOG"] = log_filter
    with open(LOG, "wb") as out:
        return subprocess.Popen([daemon], stdout=out, stderr=subprocess.STDOUT, env=env, preexec_fn=preexec_fn)


def answers_ping(timeout):
    """Whether a connection to the daemon's port is accepted and its HTTP/2
    side acknowledges a PING within `timeout`: a request that asks nothing of
    the device (no platform call, no log line)."""
    deadline = time.monotonic() + timeout
    try:
        with socket.create_connection(("127.0.0.1", 80), timeout=timeout) as s:
            s.sendall(PREFACE + frame(SETTINGS, 0, 0) + frame(PING, 0, 0, b"probe up"))
            received = b""
            while time.monotonic() < deadline:
                s.settimeout(max(deadline - time.monotonic(), 0.001))
                chunk = s.recv(65536)
                if not chunk:
                    return False
                frames, received = split_frames(received + chunk)
                if any(kind == PING and flags & ACK for kind, flags, _, _ in frames):
                    return True
    except OSError:
        pass
    return False


def wait_for_answer(proc, limit):
    """Whether the daemon, its server line written, accepts a connection and
    answers on it before it ends or `limit` seconds pass. A probe whose calls
    are not about the start begins once this is true, so that its first call
    meets a daemon that is listening and serving."""
    deadline = time.monotonic() + limit
    while proc.poll() is None:
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        if answers_ping(min(left, scaled(5))):
            return True
        time.sleep(0.05)
    return False


def wait_for_server(proc, limit):
    """Whether the daemon came up before it ended or the limit: its server
    line appeared, then it answered on its port (wait_for_answer)."""
    deadline = time.monotonic() + scaled(limit)
    return wait_for(lambda: SERVER_LINE in log_text() or proc.poll() is not None, deadline - time.monotonic()) \
        and SERVER_LINE in log_text() and wait_for_answer(proc, deadline - time.monotonic())


def stop_daemon(proc, report):
    """SIGTERM, then SIGKILL after 30 s; report["exit_status"] says which."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            report["exit_status"] = proc.wait(timeout=scaled(30))
        except subprocess.TimeoutExpired:
            proc.kill()
            report["exit_status"] = "killed"
    else:
        report["exit_status"] = proc.returncode


def login_request(password):
    data = password.encode()
    return b"\x0a" + bytes([len(data)]) + data


def log_in(channel, password):
    """Logs in over a python gRPC channel; the session cookie ("session_id=...")."""
    login = channel.unary_unary(AUTH + "Login", request_serializer=lambda m: m, response_deserializer=lambda m: m)
    # A login asks the platform's fake tools several times: slow on a busy machine.
    _, info = login.with_call(login_request(password), timeout=scaled(60))
    return next(v.split(";")[0] for k, v in info.initial_metadata()
                if k == "set-cookie" and v.startswith("session_id="))


def set_root_password(password, salt=b"$6$probe$"):
    import ctypes
    libcrypt = ctypes.CDLL("libcrypt.so.1")
    libcrypt.crypt.restype = ctypes.c_char_p
    libcrypt.crypt.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    hashed = libcrypt.crypt(password.encode(), salt).decode()
    with open("/etc/shadow", "w") as f:
        f.write("root:%s:19000:0:99999:7:::\n" % hashed)


def log_in_with_check(password):
    """Logs in over gRPC: the session cookie and the IsAuthenticated call
    (its reply b"\\x08\\x01", BoolValue true, when the session is recognised)."""
    import grpc
    channel = grpc.insecure_channel("127.0.0.1:80")
    cookie = log_in(channel, password)
    check = channel.unary_unary(AUTH + "IsAuthenticated", request_serializer=lambda m: m,
                                response_deserializer=lambda m: m)
    return cookie, check

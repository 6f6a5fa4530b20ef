#!/usr/bin/python3
"""Runs inside the device sandbox: starts the daemon, talks to it like a
browser and an API client would, stops it with SIGTERM, and prints one JSON
report on standard output for the test to check.

  e2e_probe.py DAEMON [--quick | --frame SECONDS | --scenes]

--quick only waits for the server line, then stops the daemon.
--frame waits for the server line and the first frame, lets the daemon run
SECONDS more (the frame stays in the sandbox's display directory), then
stops it.
--scenes waits for the server line, then for the scenes to show (once the
start-up connection screen has given way) and a frame drawn after them, then
stops the daemon.
"""
import json
import os
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from daemon_probe import (AUTH, CONFIG, FRAME, LOG, SERVER_LINE, UI_STATE, log_text, login_request,  # noqa: E402,F401
                          scaled, screen_of, set_root_password, start_daemon, wait_for, wait_for_server)

# curl's limit on one transfer.
MAX_TIME = str(scaled(30))


def run(argv, timeout=40, data=None):
    try:
        r = subprocess.run(argv, capture_output=True, timeout=scaled(timeout), input=data)
        return {"status": r.returncode, "out": r.stdout.decode("utf-8", "replace"),
                "err": r.stderr.decode("utf-8", "replace")}
    except subprocess.TimeoutExpired:
        return {"status": -1, "out": "", "err": "timed out"}


def curl(*args):
    return run(["curl", "-sS", "--max-time", MAX_TIME, "-w", "\n%{http_code} %{http_version}", *args])


def grpc_metadata():
    import grpc
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        call = channel.unary_unary("/orvane.dalk.web.MetadataService/GetMetadata",
                                   request_serializer=lambda m: m, response_deserializer=lambda m: m)
        try:
            reply = call(b"", timeout=scaled(30))
            return {"code": "OK", "reply_hex": reply.hex()}
        except grpc.RpcError as e:
            return {"code": e.code().name, "details": e.details()}


PASSWORD = "correct horse"


def platform_calls():
    """What the daemon asked of the fake platform so far, oldest first."""
    path = os.path.join(os.environ.get("FAKE_OPENWRT_STATE", "/run/fake-openwrt"), "calls.jsonl")
    try:
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except OSError:
        return []


def static_burst(clients=4, per_client=40):
    """Page requests from a few keep-alive clients at once: the calls they
    cost the platform."""
    before = len(platform_calls())
    started = time.monotonic()
    urls = ["http://127.0.0.1/index.html"] * per_client
    procs = [subprocess.Popen(["curl", "-s", "--max-time", MAX_TIME, "-o", "/dev/null", *urls])
             for _ in range(clients)]
    codes = [p.wait(timeout=scaled(60)) for p in procs]
    return {"requests": clients * per_client, "curl_status": codes,
            "seconds": round(time.monotonic() - started, 3),
            "platform_calls": [c[0] for c in platform_calls()[before:]]}


def grpc_session_flow():
    """Login, check and logout over native gRPC; each step's outcome."""
    import grpc
    steps = {}
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        def call(method, body, cookie=None):
            stub = channel.unary_unary(AUTH + method, request_serializer=lambda m: m,
                                       response_deserializer=lambda m: m)
            metadata = [("cookie", cookie)] if cookie else None
            try:
                reply, info = stub.with_call(body, timeout=scaled(30), metadata=metadata)
                cookies = [v for k, v in info.initial_metadata() if k == "set-cookie"]
                return {"code": "OK", "reply_hex": reply.hex(), "set_cookie": cookies}
            except grpc.RpcError as e:
                return {"code": e.code().name, "details": e.details()}

        def ubus_calls_of(step):
            before = len(platform_calls())
            result = step()
            return result, [c for c in platform_calls()[before:] if c[0] == "ubus"]

        steps["no_password"] = call("IsAuthenticated", b"")
        set_root_password(PASSWORD)
        # A password set by another program is seen within a second: the
        # daemon looks at the shadow file at most that often.
        time.sleep(1.5)
        steps["anonymous"], steps["anonymous_ubus"] = ubus_calls_of(lambda: call("IsAuthenticated", b""))
        steps["wrong_login"] = call("Login", login_request("wrong"))
        steps["login"] = call("Login", login_request(PASSWORD))
        cookie = ""
        for value in steps["login"].get("set_cookie", []):
            if value.startswith("session_id="):
                cookie = value.split(";")[0]
        steps["with_cookie"], steps["with_cookie_ubus"] = ubus_calls_of(
            lambda: call("IsAuthenticated", b"", cookie))
        steps["logout"] = call("Logout", b"", cookie)
        steps["after_logout"] = call("IsAuthenticated", b"", cookie)
    return steps


def grpc_web(method, message, cookie=None):
    frame = b"\x00" + len(message).to_bytes(4, "big") + message
    argv = ["curl", "-sS", "--max-time", MAX_TIME, "-X", "POST", "--data-binary", "@-", "-D", "/tmp/grpc-web.head",
            "-H", "content-type: application/grpc-web+proto", "-H", "x-grpc-web: 1",
            "-o", "/tmp/grpc-web.out", "-w", "%{http_code}"]
    if cookie:
        argv += ["-H", "cookie: " + cookie]
    r = run(argv + ["http://127.0.0.1" + method], data=frame)
    with open("/tmp/grpc-web.out", "rb") as f:
        r["body_hex"] = f.read().hex()
    with open("/tmp/grpc-web.head", encoding="latin-1") as f:
        r["set_cookie"] = [line.split(":", 1)[1].strip() for line in f if line.lower().startswith("set-cookie:")]
    return r


def grpc_web_session_flow():
    steps = {"login": grpc_web(AUTH + "Login", login_request(PASSWORD))}
    cookie = ""
    for value in steps["login"]["set_cookie"]:
        if value.startswith("session_id="):
            cookie = value.split(";")[0]
    steps["with_cookie"] = grpc_web(AUTH + "IsAuthenticated", b"", cookie)
    steps["anonymous"] = grpc_web(AUTH + "IsAuthenticated", b"")
    return steps


def grpc_web_metadata():
    frame = b"\x00\x00\x00\x00\x00"  # an empty request message
    r = run(["curl", "-sS", "--max-time", MAX_TIME, "-X", "POST", "--data-binary", "@-",
             "-H", "content-type: application/grpc-web+proto", "-H", "x-grpc-web: 1",
             "-o", "/tmp/grpc-web.out", "-w", "%{http_code}",
             "http://127.0.0.1/orvane.dalk.web.MetadataService/GetMetadata"], data=frame)
    try:
        with open("/tmp/grpc-web.out", "rb") as f:
            r["body_hex"] = f.read().hex()
    except OSError:
        r["body_hex"] = ""
    return r


def descriptors_without_cloexec(pid):
    """The daemon's descriptors above the three standard streams that a
    program it starts would inherit: "fd -> target" for each without
    O_CLOEXEC in its flags."""
    found = []
    for name in os.listdir("/proc/%d/fdinfo" % pid):
        if int(name) <= 2:
            continue
        try:
            with open("/proc/%d/fdinfo/%s" % (pid, name)) as f:
                flags = next(int(line.split()[1], 8) for line in f if line.startswith("flags:"))
            target = os.readlink("/proc/%d/fd/%s" % (pid, name))
        except (OSError, StopIteration):
            continue  # closed meanwhile
        if not flags & os.O_CLOEXEC:
            found.append("%s -> %s" % (name, target))
    return sorted(found)


def port_taken(daemon):
    """The daemon started while another program holds port 80: its whole
    output (log and error report, in the order written) and its status."""
    holder = socket.socket()
    holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    holder.bind(("0.0.0.0", 80))
    holder.listen()
    proc = start_daemon(daemon)
    try:
        status = proc.wait(timeout=scaled(30))
    except subprocess.TimeoutExpired:
        proc.kill()
        status = "killed"
    holder.close()
    return {"exit_status": status, "log": log_text()}


def screen_now():
    try:
        with open(UI_STATE, encoding="utf-8") as f:
            return screen_of(json.load(f))
    except (OSError, ValueError):
        return None


def frame_written_at():
    try:
        return os.stat(FRAME).st_mtime
    except OSError:
        return 0.0


def wait_for_scenes_frame():
    """Whether the scenes showed (the connection screen gives up without a
    WiFi interface, after its address retries) and a frame of them was
    written: the first one written a while after they showed, or the last
    one when the screen stood still since."""
    if not wait_for(lambda: screen_now() == "scenes", scaled(60)):
        return False
    shown = time.time()
    wait_for(lambda: frame_written_at() >= shown + 2, scaled(10))
    return frame_written_at() > 0


def main():
    daemon = sys.argv[1]
    if "--port-taken" in sys.argv[2:]:
        print(json.dumps(port_taken(daemon)))
        return
    quick = "--quick" in sys.argv[2:]
    frame_seconds = float(sys.argv[sys.argv.index("--frame") + 1]) if "--frame" in sys.argv else None
    report = {}
    started = time.monotonic()
    proc = start_daemon(daemon)
    report["server_line"] = wait_for_server(proc, 30)
    if report["server_line"] and "--scenes" in sys.argv[2:]:
        report["frame"] = wait_for_scenes_frame()
        quick = True
    elif report["server_line"] and frame_seconds is not None:
        report["frame"] = wait_for(lambda: os.path.exists(FRAME), scaled(20))
        time.sleep(frame_seconds)
        quick = True
    elif report["server_line"] and not quick:
        report["http1"] = curl("--http1.1", "http://127.0.0.1/")
        report["http2"] = curl("--http2-prior-knowledge", "http://127.0.0.1/")
        report["static_burst"] = static_burst()
        # The page's head as a browser gets it, plain and compressed.
        for name, accept in (("page_head", []), ("page_head_br", ["-H", "Accept-Encoding: gzip, deflate, br"])):
            report[name] = run(["curl", "-sS", "--max-time", MAX_TIME, "-D", "-", "-o", "/dev/null", *accept,
                                "http://127.0.0.1/"])
        report["grpc"] = grpc_metadata()
        report["grpc_web"] = grpc_web_metadata()
        report["session"] = grpc_session_flow()
        report["web_session"] = grpc_web_session_flow()
        report["backlight"] = {}
        for name in ("bl_power", "brightness"):
            with open("/sys/class/backlight/display-bl/" + name) as f:
                report["backlight"][name] = f.read().strip()
        report["frame"] = wait_for(lambda: os.path.exists(FRAME), scaled(20))
        report["frame_seconds"] = round(time.monotonic() - started, 3)
        if report["frame"]:
            with open(FRAME, "rb") as f:
                report["frame_is_png"] = f.read(8) == b"\x89PNG\r\n\x1a\n"
    try:
        with open(CONFIG, encoding="utf-8") as f:
            report["config"] = json.load(f)
    except (OSError, ValueError) as e:
        report["config_error"] = str(e)
    try:
        with open(CONFIG + ".bad", encoding="utf-8", errors="replace") as f:
            report["bad_copy"] = f.read()
    except OSError:
        pass
    stuck = None
    if not quick and proc.poll() is None:
        # A request whose body never arrives: the drain after the grace
        # period must not wait for it forever.
        stuck = socket.create_connection(("127.0.0.1", 80), timeout=5)
        stuck.sendall(b"POST /upload HTTP/1.1\r\nHost: device\r\nContent-Length: 100000\r\n\r\nabc")
        # With a client's connection accepted and held: no descriptor of the
        # daemon would pass to a program it starts.
        time.sleep(scaled(0.5))
        report["fds_without_cloexec"] = descriptors_without_cloexec(proc.pid)
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        stopping = time.monotonic()
        try:
            report["exit_status"] = proc.wait(timeout=scaled(30))
        except subprocess.TimeoutExpired:
            proc.kill()
            report["exit_status"] = "killed"
        report["stop_seconds"] = round(time.monotonic() - stopping, 3)
    else:
        report["exit_status"] = proc.returncode
    if stuck:
        stuck.close()
    report["log"] = log_text()
    print(json.dumps(report))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Runs inside the device sandbox: changes that take the daemon several
steps, each given up by its caller midway (stream reset, deadline, closed
connection); once the daemon's work has ended, reports what the device
holds. Prints one JSON report on standard output.

  changes_probe.py DAEMON SCENARIO [STOPS]

Scenarios:
  passwords  sessions taken by LAN clients while there is no password, then
             CreatePassword given up midway; new sessions, then
             ChangePassword given up midway, twice. For each round: whether
             the password changed and how many other sessions the daemon
             still accepts.
  wifi       a network joined with the right key, then SetWifi with a
             mistyped key given up while its settings are staged and once
             they are committed. For each round: the station settings
             committed afterwards, whether they were loaded after their last
             commit, and whether changes were left uncommitted.
  wifi-stops a network joined with the right key, then SetWifi with a
             mistyped key and the daemon stopped 2 s after the typo is
             committed, by SIGTERM and in a second round by SIGKILL (a
             power loss), then started again in the same sandbox (its /etc
             kept). For each round: what the device held at the stop, and
             the station settings once the next start's WiFi work has ended,
             as for "wifi", plus whether the put-back record is left.
             A round "SIG:right" changes the home network's key and cuts
             SetWifi with the new key 1 s after its commit; its link comes
             while the daemon is down.
             STOPS: the rounds' signals, "SIGTERM,SIGKILL,SIGKILL:right"
             unless given.
  wifi-stops-late  "wifi-stops" with the fakes' radio following 3 s after
             each commit or reload answers: the stop comes while the link
             from before the typo still holds its address.
  settings   SetBrightness, SetSoundVolume, SetLedEnabled and SetTimeFormat,
             each given up at several moments (before it is sent, once the
             file holds it, by a short deadline). For each round: the value
             asked for and the value the saved file, the API's getter and the
             running device (backlight, applied volume, LED state, the
             screen's clock) hold once the work has ended.
  preview    PreviewScene of a disabled scene given up at several moments
             (at once, after a short delay, by a deadline, after the first
             streamed message), each time just after a preview that streamed
             had ended. For each round: how the calls ended, whether a new
             preview of the scene is accepted afterwards and how many of the
             scene's widget tasks still run once that one has ended.
  zones      two SetTimezone at once (Europe/Berlin, Asia/Tokyo), 12
             rounds; then a first choice given up after 40 ms and a second
             awaited, 16 rounds. For each round: the answers, the committed
             zonename and timezone, whether they belong to one zone and
             whether GetTimezone names it.
  abandoned  one session holder sends SetTimezone and resets each call
             after 20 ms for 20 s while the owner, from another address,
             changes the zone once a second: the answers of both, the
             changes that failed half way, how long the platform's tools ran
             on after the holder stopped, and what the device holds after.
  wifi-late  the fakes' radio following each commit and reload 3 s after it
             answers, the home network's address staying until then: a
             network joined with the right key, SetWifi with a mistyped key
             awaited, then the right key again. The answers, and the station
             settings and wlan0's address once the put-back has ended. Then
             rounds of a right key, the home network's key changed before
             each, at the paces of RIGHT_KEY_PACES: the answer, its time,
             whether the key is kept and wlan0's address.
  wifi-blips the fakes' radio following each commit and reload 5 s after it
             answers, and the station's link dropping and coming back on the
             settings from before 1.5 s after the request: a network joined
             with the right key while the wireless status answers slowly
             (0.8 s a call), then SetWifi with a mistyped key with the link
             dropped at the request, and once more with it down already
             before the request. For each: the answer, its time, when the
             radio's link last gave wlan0 the home network's address, and
             for the mistyped keys the station settings once the put-back
             has ended.
  setup-late the same radio, in the set-up stage, with the home network's
             address on wlan0 while the set-up network runs: the set-up's
             SetWifi with a mistyped key, then with the right one at the
             paces of SETUP_RIGHT_PACES, the daemon started again in the
             set-up stage between them. How each join's first try ended,
             when, and the set-up stage after it.
  wififlood  100 SetWifi, each given up once the daemon has taken its change
             (one every 50 ms at most), then the owner's own SetWifi: its
             answer and how long it took.
  vouched    ChangePassword, then a Login from the caller's address and one
             from an address the device never saw: the platform line's lane
             each login waited in.
  stop       SetTimezone held at its last step (the zone's service
             restart), then SIGTERM: once with the step let go during the
             grace, once never let go. For each: the held change's answer, a
             change asked during the stop, the stop's log lines, the
             committed zone and the exit status.
"""
import json
import os
import re
import signal
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from daemon_probe import AUTH, UI_STATE, log_in, log_text, scaled, set_root_password, start_daemon, stop_daemon, \
    wait_for, wait_for_server  # noqa: E402
from api_probe import BACKLIGHT, PACKAGE, Schema, config, read  # noqa: E402

import grpc  # noqa: E402

STATE = os.environ.get("FAKE_OPENWRT_STATE", "/run/fake-openwrt")
CALLS_FILE = os.path.join(STATE, "calls.jsonl")
STAGED_WIRELESS = os.path.join(STATE, "uci-staged", "wireless.json")
WIRELESS = "/etc/config/wireless"
SYSTEM = "/orvane.dalk.web.SystemService/"
NETWORK = "/orvane.dalk.web.NetworkService/"
RIGHT_KEY = "swordfish1"


def text_field(number, text):
    data = text.encode()
    return bytes([number << 3 | 2, len(data)]) + data


def identity(data):
    return data


def unary(channel, path):
    return channel.unary_unary(path, request_serializer=identity, response_deserializer=identity)


def calls():
    try:
        with open(CALLS_FILE, encoding="utf-8") as f:
            return f.read().splitlines()
    except OSError:
        return []


def destroys():
    return sum(1 for line in calls() if line.startswith('["ubus"') and '"destroy"' in line)


def shadow():
    with open("/etc/shadow", encoding="utf-8") as f:
        return f.read()


def wifi_calls():
    return sum(1 for line in calls() if "wireless" in line or line.startswith('["wifi"'))


def settled(count, limit=60):
    """Waits until `count()` (calls of the platform's tools) has not grown for 2 s."""
    deadline = time.monotonic() + scaled(limit)
    last, since = count(), time.monotonic()
    while time.monotonic() < deadline and time.monotonic() - since < 2:
        time.sleep(0.1)
        now = count()
        if now != last:
            last, since = now, time.monotonic()


def outcome(future):
    """The status a call's future ended with: OK, CANCELLED or its code."""
    try:
        future.result()
        return "OK"
    except grpc.FutureCancelledError:
        return "CANCELLED"
    except grpc.RpcError as e:
        return e.code().name


def give_up(channel_factory, path, request, metadata, how, moment):
    """Sends one call and gives it up once `moment()` holds: "reset" cancels
    the stream, "close" closes the connection, "deadline:S" lets a deadline
    of S seconds end it. The status the caller saw."""
    channel = channel_factory()
    call = unary(channel, path)
    timeout = float(how.split(":")[1]) if how.startswith("deadline:") else scaled(120)
    future = call.future(request, timeout=timeout, metadata=metadata)
    if not how.startswith("deadline:"):
        wait_for(lambda: moment() or future.done(), scaled(60))
        if how == "reset":
            future.cancel()
        else:
            channel.close()
    status = outcome(future)
    channel.close()
    return status


# ------------------------------------------------------------ passwords

def automatic_sessions(count):
    """Session cookies the automatic login hands LAN clients while no password is set."""
    def one(_):
        with grpc.insecure_channel("127.0.0.1:80") as channel:
            _, state = unary(channel, AUTH + "IsAuthenticated").with_call(b"", timeout=scaled(60))
            return next(v.split(";")[0] for k, v in state.initial_metadata()
                        if k == "set-cookie" and v.startswith("session_id="))
    with ThreadPoolExecutor(8) as pool:
        return list(pool.map(one, range(count)))


def logged_in_sessions(password, count):
    def one(_):
        with grpc.insecure_channel("127.0.0.1:80") as channel:
            return log_in(channel, password)
    with ThreadPoolExecutor(8) as pool:
        return list(pool.map(one, range(count)))


def accepted(cookies):
    """How many of the sessions the daemon still accepts."""
    def one(cookie):
        with grpc.insecure_channel("127.0.0.1:80") as channel:
            reply = unary(channel, AUTH + "IsAuthenticated")(b"", timeout=scaled(60), metadata=[("cookie", cookie)])
            return reply == b"\x08\x01"
    with ThreadPoolExecutor(8) as pool:
        return sum(pool.map(one, cookies))


def password_round(path, request, cookies, how, after_destroys):
    """One password change given up after `after_destroys` sessions ended;
    then, past the daemon's 5 s memory of sessions, what holds."""
    before_shadow, before_destroys = shadow(), destroys()
    status = give_up(lambda: grpc.insecure_channel("127.0.0.1:80"), path, request, [("cookie", cookies[0])], how,
                     lambda: destroys() - before_destroys >= after_destroys)
    settled(destroys)
    time.sleep(6)
    return {"how": how, "status": status, "password_changed": shadow() != before_shadow,
            "destroyed": destroys() - before_destroys, "others": len(cookies) - 1,
            "others_accepted": accepted(cookies[1:])}


def passwords_scenario(report):
    rounds = []
    cookies = automatic_sessions(100)
    rounds.append(password_round(SYSTEM + "CreatePassword", text_field(1, "first secret"), cookies, "reset", 20))
    cookies = logged_in_sessions("first secret", 30)
    rounds.append(password_round(SYSTEM + "ChangePassword",
                                 text_field(1, "first secret") + text_field(2, "second secret"), cookies, "close", 10))
    cookies = logged_in_sessions("second secret", 30)
    rounds.append(password_round(SYSTEM + "ChangePassword",
                                 text_field(1, "second secret") + text_field(2, "third secret"), cookies,
                                 "deadline:" + str(scaled(1.5)), 0))
    report["rounds"] = rounds


# ----------------------------------------------------------------- wifi

def stations():
    # The fakes' own reading of the committed file, as the device's launchers set them up.
    os.environ.setdefault("FAKE_UCI_CONFIG_DIR", "/etc/config")
    sys.path.insert(0, "/usr/lib/fake-openwrt")
    import ucistore
    return [s["options"] for s in ucistore.committed("wireless")
            if s["type"] == "wifi-iface" and s["options"].get("mode") == "sta"]


def enabled_station():
    on = [s for s in stations() if s.get("disabled", "0") != "1"]
    return on[0] if len(on) == 1 else None


HOME_ADDRESS = "192.168.8.20/24"


def home_network(apply_delay_ms=None, key=RIGHT_KEY):
    """The home network as the device's adapter meets it: the fakes' radio
    gives wlan0 its address only while the committed settings enable a
    station with the right key, and follows each commit or reload
    `apply_delay_ms` after it answers, the link from before staying until then."""
    wifi = os.path.join(STATE, "wifi")
    os.makedirs(wifi, exist_ok=True)
    with open(os.path.join(wifi, "home_network"), "w", encoding="utf-8") as f:
        json.dump({"ssid": "Home", "key": key}, f)
    if apply_delay_ms is not None:
        with open(os.path.join(wifi, "apply_delay_ms"), "w", encoding="utf-8") as f:
            f.write(str(apply_delay_ms))


# The platform's pace that a round sets: the station's lease after the radio
# is up, how long each wireless status call and each commit takes to answer.
PACE_FILES = {"lease_ms": os.path.join(STATE, "wifi", "lease_ms"),
              "status_ms": os.path.join(STATE, "exit", "ubus.network.wireless.status"),
              "commit_ms": os.path.join(STATE, "exit", "ubus.uci.commit")}


def set_pace(**pace):
    """Sets the round's pace (PACE_FILES' names; apply_ms: the radio follows
    that long after each commit or reload answers); the others are the
    fakes' own."""
    for name, path in PACE_FILES.items():
        if name not in pace:
            if os.path.exists(path):
                os.remove(path)
            continue
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(str(pace[name]) if name == "lease_ms" else "delay %d\n" % pace[name])
    if "apply_ms" in pace:
        with open(os.path.join(STATE, "wifi", "apply_delay_ms"), "w", encoding="utf-8") as f:
            f.write(str(pace["apply_ms"]))


def enabled_key_is(key):
    station = enabled_station()
    return station is not None and station.get("key") == key


# A right key in use at each pace, each round a real change: the home
# network's key changes first, as its owner changes it.
RIGHT_KEY_PACES = (
    {"lease_ms": 0, "apply_ms": 0},
    {"lease_ms": 150, "apply_ms": 0},
    {"lease_ms": 400, "status_ms": 800, "apply_ms": 0},
    # The radio follows the first commit before the daemon's reload: the
    # lease is there when the first status after the reload is asked.
    {"lease_ms": 150, "commit_ms": 2000, "apply_ms": 0},
)


def right_key_rounds():
    rounds = []
    for number, pace in enumerate(RIGHT_KEY_PACES):
        key = "new home key %d" % number
        home_network(pace["apply_ms"], key)
        set_pace(**pace)
        answer = timed_set_wifi(key)
        set_pace()
        settled(wifi_calls)
        rounds.append(dict(answer, pace=pace, kept=enabled_key_is(key), wlan0=wlan0_addresses()))
    return rounds


def wlan0_addresses():
    shown = subprocess.run(["ip", "-4", "-o", "addr", "show", "dev", "wlan0"], capture_output=True, text=True).stdout
    return [line.split()[3] for line in shown.splitlines()]


def set_wifi_request(key):
    return text_field(1, "Home") + text_field(2, key) + bytes([3 << 3, 6])  # WPA2


def wifi_state():
    station = enabled_station()
    lines = calls()
    last_commit = max((i for i, line in enumerate(lines) if "commit" in line and "wireless" in line), default=-1)
    last_load = max((i for i, line in enumerate(lines) if line.startswith('["wifi"') and '"config"' not in line),
                    default=-1)
    return {"stations": [{"ssid": s.get("ssid"), "disabled": s.get("disabled", "0"),
                          "key": "right" if s.get("key") == RIGHT_KEY else "mistyped"} for s in stations()],
            "enabled_stations": sum(1 for s in stations() if s.get("disabled", "0") != "1"),
            "enabled_key_right": station is not None and station.get("key") == RIGHT_KEY,
            "loaded_after_commit": last_load > last_commit,
            "uncommitted": os.path.exists(STAGED_WIRELESS)}


def wifi_round(how, moment):
    log_before = len(log_text())
    status = give_up(lambda: grpc.insecure_channel("127.0.0.1:80"), NETWORK + "SetWifi", set_wifi_request("swordfihs1"),
                     None, how, moment)
    # The daemon waits up to 30 s for an address, then puts the previous
    # settings back: on a loaded machine the commit of those takes a while
    # longer, so wait as long as a person would before calling it lost.
    back = wait_for(lambda: "The previous WiFi settings are back" in log_text()[log_before:], scaled(150))
    settled(wifi_calls)
    return dict(wifi_state(), how=how, status=status, put_back_line=bool(back))


def typo_committed():
    station = enabled_station()
    return station is not None and station.get("key") not in (None, RIGHT_KEY)


def join_with_the_right_key(report):
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        try:
            unary(channel, NETWORK + "SetWifi")(set_wifi_request(RIGHT_KEY), timeout=scaled(60))
            report["joined"] = "OK"
        except grpc.RpcError as e:
            report["joined"] = e.code().name
    report["before"] = wifi_state()


def timed_set_wifi(key):
    """SetWifi awaited: its code, the failure's text and how long it took."""
    asked = time.monotonic()
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        try:
            unary(channel, NETWORK + "SetWifi")(set_wifi_request(key), timeout=scaled(180))
            answer = {"code": "OK"}
        except grpc.RpcError as e:
            answer = {"code": e.code().name, "details": e.details()}
    return dict(answer, seconds=round(time.monotonic() - asked, 1))


def wifi_late_scenario(report):
    report["join"] = timed_set_wifi(RIGHT_KEY)
    log_before = len(log_text())
    report["typo"] = timed_set_wifi("swordfihs1")
    report["put_back_line"] = bool(wait_for(
        lambda: "The previous WiFi settings are back" in log_text()[log_before:], scaled(150)))
    report["back_in_use"] = "The previous WiFi settings are back in use" in log_text()[log_before:]
    settled(wifi_calls)
    report["after_typo"] = dict(wifi_state(), wlan0=wlan0_addresses())
    report["again"] = timed_set_wifi(RIGHT_KEY)
    report["right_keys"] = right_key_rounds()


def fakes_module(name):
    """One of the fake tools' modules, as the device's launchers install them."""
    os.environ.setdefault("FAKE_UCI_CONFIG_DIR", "/etc/config")
    if "/usr/lib/fake-openwrt" not in sys.path:
        sys.path.insert(0, "/usr/lib/fake-openwrt")
    return __import__(name)


def drop_link():
    subprocess.run(["ip", "addr", "del", HOME_ADDRESS, "dev", "wlan0"], check=False, capture_output=True)
    fakes_module("netifd").link_gone()


def link_back_on_the_old_settings():
    """The link from before comes back (a roam, the access point restarted):
    the address again, and netifd's interface up only since now."""
    subprocess.run(["ip", "addr", "replace", HOME_ADDRESS, "dev", "wlan0"], check=False, capture_output=True)
    fakes_module("netifd").link_up("wlan0")


def link_since():
    """When the fakes' radio last gave wlan0 the home network's address, on
    this machine's monotonic clock (the fakes' netifd keeps it)."""
    try:
        with open(os.path.join(STATE, "wifi", "link.json"), encoding="utf-8") as f:
            return json.load(f)["since"]
    except (OSError, ValueError, KeyError):
        return None


BLIP_SECONDS = 1.5


def blinking_set_wifi(key, down_before):
    """SetWifi awaited (timed_set_wifi) while the station's link drops, at
    the request or already before it, and comes back on the settings from
    before BLIP_SECONDS later, well before the radio follows. Also how long
    after the request the radio's link last gave wlan0 the home network's
    address."""
    if down_before:
        drop_link()

    def blip():
        if not down_before:
            drop_link()
        time.sleep(BLIP_SECONDS)
        link_back_on_the_old_settings()

    asked = time.monotonic()
    blipping = threading.Thread(target=blip)
    blipping.start()
    answer = timed_set_wifi(key)
    blipping.join()
    home = wait_for(lambda: wlan0_addresses() == [HOME_ADDRESS], scaled(120))
    since = link_since()
    return dict(answer, home_again_seconds=round(since - asked, 1) if home and since is not None else None)


def wifi_blips_scenario(report):
    # The first join, from the settings the sandbox started with, while the
    # platform answers its wireless status slowly. The join sees the link new
    # only when an answer shows the radio set up before the lease comes: a
    # lease slower than the answers (as a DHCP exchange after association is).
    set_pace(lease_ms=3000, status_ms=800)
    report["right"] = blinking_set_wifi(RIGHT_KEY, down_before=False)
    set_pace()
    settled(wifi_calls)
    for name, down_before in (("typo_gone_at_request", False), ("typo_down_before", True)):
        log_before = len(log_text())
        round_report = blinking_set_wifi("swordfihs1", down_before)
        round_report["back_in_use"] = bool(wait_for(
            lambda: "The previous WiFi settings are back in use" in log_text()[log_before:], scaled(150)))
        settled(wifi_calls)
        round_report["after"] = dict(wifi_state(), wlan0=wlan0_addresses())
        report[name] = round_report


SETUP = "/orvane.dalk.web.InitialSetupService/"
SETUP_ENDS = ("WiFi initial setup completed successfully", "Failed to connect to WiFi")


def setup_join(key):
    """The set-up's SetWifi (answered at once; the join runs on): how its
    first try ended, and how long after the request."""
    log_before = len(log_text())
    asked = time.monotonic()
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        try:
            unary(channel, SETUP + "SetWifi")(set_wifi_request(key), timeout=scaled(60))
            taken = "OK"
        except grpc.RpcError as e:
            taken = e.code().name
    wait_for(lambda: any(end in log_text()[log_before:] for end in SETUP_ENDS), scaled(150))
    seconds = round(time.monotonic() - asked, 1)
    log = log_text()[log_before:]
    ended = sorted((log.find(end), end) for end in SETUP_ENDS if end in log)
    return {"taken": taken, "ended": ended[0][1] if ended else None, "seconds": seconds}


def running_plan():
    try:
        with open(os.path.join(STATE, "wifi", "applied.json"), encoding="utf-8") as f:
            return json.load(f).get("plan") or {}
    except (OSError, ValueError):
        return {}


# The set-up's joins with the right key: a quick lease, and the radio
# following the first commit before the daemon's reload.
SETUP_RIGHT_PACES = (
    {"lease_ms": 100},
    {"lease_ms": 100, "commit_ms": 2000, "apply_ms": 0},
)


def set_up_stage():
    flags = os.path.join(STATE, "flags")
    os.makedirs(flags, exist_ok=True)
    for flag in ("factory_default", "setup_pending", "captive_portal"):
        open(os.path.join(flags, flag), "w").close()


def setup_late_scenario(report, daemon, proc):
    # The set-up network runs; then an address the home network once gave
    # is on wlan0, which the set-up's joins must not take for their own.
    report["setup_ap"] = bool(wait_for(lambda: running_plan().get("mode") == "ap", scaled(60)))
    subprocess.run(["ip", "addr", "add", HOME_ADDRESS, "dev", "wlan0"], check=False, capture_output=True)
    report["mistyped"] = setup_join("swordfihs1")
    rounds = []
    for pace in SETUP_RIGHT_PACES:
        if rounds:
            # The set-up again after a factory reset: the next start builds its network.
            stopped(proc, "SIGTERM")
            set_up_stage()
            proc = start_daemon(daemon)
            if not wait_for_server(proc, 30):
                break
        # The set-up network back before the next try, as a person waits for it.
        wait_for(lambda: running_plan().get("mode") == "ap", scaled(60))
        set_pace(**pace)
        joined = setup_join(RIGHT_KEY)
        set_pace()
        rounds.append(dict(joined, pace=pace, flags=sorted(os.listdir(os.path.join(STATE, "flags")))))
    report["right"] = rounds
    return proc


def wifi_scenario(report):
    join_with_the_right_key(report)
    rounds = [wifi_round("reset", lambda: os.path.exists(STAGED_WIRELESS)), wifi_round("reset", typo_committed)]
    report["rounds"] = rounds


# ----------------------------------------------------------- wifi stops

PUT_BACK_RECORD = "/etc/dalk/wifi_put_back.json"
# What the next start logs once its WiFi work has ended.
RECOVERY_ENDS = ("The previous WiFi settings are back", "The cut WiFi change has its address",
                 "Failed to put the previous WiFi settings back", "Failed to finish the cut WiFi change")


def stopped(proc, how):
    """Stops the daemon by SIGTERM or SIGKILL: its exit status, "killed"
    when SIGTERM left it running after 30 s."""
    proc.send_signal(getattr(signal, how))
    try:
        return proc.wait(timeout=scaled(30))
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return "killed"


NEW_HOME_KEY = "the home network's new key"


def stop_round(daemon, proc, entry):
    """SetWifi cut by a signal after its key is committed, then the next
    start. `entry` is the signal: a mistyped key, cut 2 s after its commit;
    or the signal and ":right": the home network's key changes, and the new
    key is cut 1 s after its commit and gets its link while the daemon is
    down. The round's report and the daemon now running."""
    how, _, kind = entry.partition(":")
    key = "swordfihs1"
    if kind == "right":
        key = NEW_HOME_KEY
        home_network(key=key)
    right_before = wifi_state()["enabled_key_right"]
    channel = grpc.insecure_channel("127.0.0.1:80")
    # Held until the stop: a call dropped by its caller would be cancelled.
    call = unary(channel, NETWORK + "SetWifi").future(set_wifi_request(key), timeout=scaled(120))
    committed = wait_for(lambda: enabled_key_is(key), scaled(60))
    asked = time.monotonic()
    time.sleep(1 if kind == "right" else 2)
    exit_status = stopped(proc, how)
    at_stop = {"typo_enabled": typo_committed(), "record": os.path.exists(PUT_BACK_RECORD)}
    call.cancel()
    channel.close()
    if kind == "right":
        # The new key's link comes while the daemon is down.
        at_stop["link_while_down"] = bool(wait_for(
            lambda: (link_since() or 0) > asked and wlan0_addresses() == [HOME_ADDRESS], scaled(60)))
    proc = start_daemon(daemon)
    server = wait_for_server(proc, 30)
    # A start that finds the cut change waits up to 30 s for an address
    # under the committed settings, then puts the recorded ones back.
    ended = wait_for(lambda: any(line in log_text() for line in RECOVERY_ENDS), scaled(60))
    settled(wifi_calls)
    log = [line.split("dalk_openwrt::manager: ", 1)[1] for line in log_text().splitlines()
           if "dalk_openwrt::manager: " in line and "WiFi" in line]
    return dict(wifi_state(), how=entry, right_before=right_before, key_committed=committed, exit_status=exit_status,
                at_stop=at_stop, kept=enabled_key_is(key), wlan0=wlan0_addresses(),
                next_start_server=server, next_start_ended=ended, next_start_log=log,
                record_left=os.path.exists(PUT_BACK_RECORD),
                record_set_aside=os.path.exists(PUT_BACK_RECORD + ".bad")), proc


def wifi_stops_scenario(report, daemon, proc, stops):
    join_with_the_right_key(report)
    rounds = []
    for how in stops:
        found, proc = stop_round(daemon, proc, how)
        rounds.append(found)
    report["rounds"] = rounds
    return proc


# ------------------------------------------------------------- settings

CONFIGURATION = PACKAGE + "ConfigurationService"


def backlight_pct():
    """The backlight's level as the percentage the daemon set it for."""
    raw, most = int(read(BACKLIGHT + "brightness", "0")), int(read(BACKLIGHT + "max_brightness", "0"))
    return next((pct for pct in range(101) if most * pct // 100 == raw), None)


def last_logged(pattern):
    found = re.findall(pattern, log_text())
    return found[-1] if found else None


def clock_is_24_hour():
    """What the clock widget of the first scene (the default document's clock)
    shows, which its task redraws every second."""
    try:
        scenes = json.loads(read(UI_STATE, "{}")).get("scenes") or [{}]
    except ValueError:
        return None
    clocks = [w["clock"].get("time", {}) for w in scenes[0].get("widgets", []) if "clock" in w]
    return clocks[0].get("is_24_hour") if clocks else None


def varint_request(value):
    """A message whose field 1 is `value` (the wrappers, the time format)."""
    return bytes([1 << 3, int(value)]) if value else b""


# name: (the values asked for in turn, the saved file's value, the getter and
# its answer's value, what the running device shows)
SETTERS = {
    "SetBrightness": ([30, 70], lambda c: c.get("brightness_pct"),
                      ("GetDisplaySettings", lambda r: r["brightness"].get("value", 0)), backlight_pct),
    "SetSoundVolume": ([20, 60], lambda c: c.get("sound_volume_pct"),
                       ("GetSoundVolumeSettings", lambda r: r["volume"].get("value", 0)),
                       lambda: int(last_logged(r"Audio sound volume applied volume_pct=(\d+)") or -1)),
    "SetLedEnabled": ([False, True], lambda c: c.get("led_enabled", True),
                      ("GetLedSettings", lambda r: r.get("led_enabled", False)),
                      lambda: last_logged(r"Received LED event: (Enable|Disable)\b") == "Enable"),
    "SetTimeFormat": ([1, 2], lambda c: {"Hour12": 1, "Hour24": 2}.get(c.get("localization", {}).get("time_system")),
                      ("GetGeneralSettingsData", lambda r: {"TIME_FORMAT_12_HOUR": 1}.get(r.get("time_format"), 2)),
                      lambda: {True: 2, False: 1}.get(clock_is_24_hour())),
}

# how the caller gives up, and the moment: "sent" at once, "saved" once the
# file holds the change, none for a deadline.
MOMENTS = [("reset", "sent"), ("reset", "saved"), ("close", "saved"), ("deadline:0.005", None)]


def settings_views(schema, method):
    _, saved, (getter, answer), shown = SETTERS[method]
    code, reply = schema.call(CONFIGURATION, getter)
    return {"file": saved(config() or {}), "getter": answer(reply) if code == "OK" else code,
            "device": shown()}


def settings_round(schema, method, value, how, moment):
    before = settings_views(schema, method)["file"]
    saved = SETTERS[method][1]
    moments = {"sent": lambda: True, "saved": lambda: saved(config() or {}) != before}
    status = give_up(lambda: grpc.insecure_channel("127.0.0.1:80"), "/%s/%s" % (CONFIGURATION, method),
                     varint_request(value), schema.metadata(), how, moments.get(moment, lambda: True))
    agree = lambda v: v["file"] == v["getter"] == v["device"]  # noqa: E731
    # The screen's state file is rewritten once a second.
    wait_for(lambda: agree(settings_views(schema, method)), scaled(5))
    views = settings_views(schema, method)
    return dict(views, method=method, how=how, moment=moment, status=status, asked=value, agree=agree(views))


def settings_scenario(report):
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        schema = Schema(channel)
        rounds = []
        for method, (values, *_) in SETTERS.items():
            # A change seen through first, so that every view holds a value.
            unary(channel, "/%s/%s" % (CONFIGURATION, method))(varint_request(values[1]), timeout=scaled(60),
                                                                 metadata=schema.metadata())
            for i, (how, moment) in enumerate(MOMENTS):
                rounds.append(settings_round(schema, method, values[i % 2], how, moment))
        report["rounds"] = rounds


# ------------------------------------------------------------- preview

SCENES = PACKAGE + "SceneManagementService"
PREVIEW = "/%s/PreviewScene" % SCENES
# how the caller gives up, and when: "sent" at once, seconds after sending,
# "first" once the first streamed message came, none for a deadline.
PREVIEW_MOMENTS = [("reset", "sent"), ("close", "sent"), ("reset", 0.002), ("deadline:0.002", None),
                   ("reset", "first"), ("close", "first")]
# Tries per moment: the moment the tasks start is short.
PREVIEW_TRIES = 40


def widget_task_lines():
    return [line for line in log_text().splitlines() if "Widget task spawned" in line or "Widget task aborted" in line]


def scene_tasks(scene_id):
    """The scene's widget tasks running, by the log: spawned less aborted."""
    tag = 'scene_id="%s"' % scene_id
    lines = [line for line in widget_task_lines() if tag in line]
    return sum(1 if "spawned" in line else -1 for line in lines)


def preview(scene_id, cookie, how, moment, channel=None):
    """One PreviewScene given up as `how` at `moment` (on `channel`, or a
    connection of its own); the status it ended with."""
    own = channel is None or how == "close"
    if own:
        channel = grpc.insecure_channel("127.0.0.1:80")
    call = channel.unary_stream(PREVIEW, request_serializer=identity, response_deserializer=identity)
    timeout = float(how.split(":")[1]) if how.startswith("deadline:") else scaled(60)
    stream = call(text_field(1, scene_id), timeout=timeout, metadata=[("cookie", cookie)])
    try:
        if moment == "first":
            next(stream)
        elif isinstance(moment, float):
            time.sleep(moment)
        if how == "reset":
            stream.cancel()
        elif how == "close":
            channel.close()
        for _ in stream:
            pass
        status = "OK"
    except grpc.RpcError as e:
        status = e.code().name if e.code() != grpc.StatusCode.RESOURCE_EXHAUSTED else e.details()
    if own:
        channel.close()
    return status


def preview_accepted(scene_id, cookie):
    """Whether a new preview of the scene streams (retried while an ended
    one may still be clearing up): "OK" or the last refusal."""
    answer = None
    deadline = time.monotonic() + scaled(5)
    while answer != "OK" and time.monotonic() < deadline:
        answer = preview(scene_id, cookie, "reset", "first")
        if answer == "CANCELLED":
            answer = "OK"
        elif answer != "OK":
            time.sleep(0.2)
    return answer


def preview_round(scene_id, cookie, how, moment):
    statuses = {}
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        for _ in range(PREVIEW_TRIES):
            # The preview before has just ended, on the same connection: its
            # clean-up still stops its tasks while the next one begins.
            preview(scene_id, cookie, "reset", "first", channel)
            status = preview(scene_id, cookie, how, moment, channel)
            statuses[status] = statuses.get(status, 0) + 1
    settled(lambda: len(widget_task_lines()))
    tasks_after_giving_up = scene_tasks(scene_id)
    accepted = preview_accepted(scene_id, cookie)
    wait_for(lambda: scene_tasks(scene_id) == 0, scaled(5))
    return {"how": how, "moment": moment, "statuses": statuses, "tasks_after_giving_up": tasks_after_giving_up,
            "next_preview": accepted, "tasks_left": scene_tasks(scene_id)}


def preview_scenario(report):
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        schema = Schema(channel)
        code, scenes = schema.call(SCENES, "GetScenes")
        if code != "OK":
            report["scenes"] = code
            return
        # The combined scene of the default document: several widgets.
        scene = next(s for s in scenes.get("scenes", []) if "combined" in s)
        code, _ = schema.call(SCENES, "UpdateScene", {"id": scene["id"], "enabled": False})
        report["disabled"] = code
        wait_for(lambda: scene_tasks(scene["id"]) == 0, scaled(5))
        cookie = schema.cookie
    report["widgets"] = len(scene["combined"].get("widgets", []))
    report["rounds"] = [preview_round(scene["id"], cookie, how, moment) for how, moment in PREVIEW_MOMENTS]
    report["tasks_spawned"] = sum(1 for line in widget_task_lines()
                                  if "spawned" in line and 'scene_id="%s"' % scene["id"] in line)


# ------------------------------------------------------------ time zones

ZONES = ("Europe/Berlin", "Asia/Tokyo")
# An address of the sandbox's own, so that the owner's calls come from
# another client than the other caller's (127.0.0.1).
OWNER_ADDRESS = "127.0.0.5"


def own_address():
    subprocess.run(["ip", "addr", "add", OWNER_ADDRESS + "/32", "dev", "lo"], check=False, capture_output=True)


def committed_zone():
    os.environ.setdefault("FAKE_UCI_CONFIG_DIR", "/etc/config")
    sys.path.insert(0, "/usr/lib/fake-openwrt")
    import ucistore
    systems = [s["options"] for s in ucistore.committed("system") if s["type"] == "system"]
    first = systems[0] if systems else {}
    return first.get("zonename"), first.get("timezone")


def timezone_calls():
    return sum(1 for line in calls() if "system" in line)


class Zones:
    """The posix rule each zone commits, learnt from one change of each
    seen through alone."""

    def __init__(self, schema):
        self.schema = schema
        self.rule = {}
        for zone in ZONES:
            self.set(zone)
            self.rule[zone] = committed_zone()[1]

    def set(self, zone, timeout=60):
        return self.schema.call(SYSTEM[1:-1], "SetTimezone", {"id": zone}, timeout=timeout)[0]

    def state(self):
        settled(timezone_calls)
        zonename, rule = committed_zone()
        code, reply = self.schema.call(SYSTEM[1:-1], "GetTimezone")
        named = reply.get("timezone", {}).get("id") if code == "OK" else code
        return {"zonename": zonename, "timezone": rule, "get_timezone": named,
                "one_zone": zonename in self.rule and self.rule[zonename] == rule and named == zonename}


def zones_scenario(report):
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        schema = Schema(channel)
        zones = Zones(schema)
        report["rules"] = zones.rule
        together = []
        for i in range(12):
            with ThreadPoolExecutor(2) as pool:
                answers = list(pool.map(zones.set, ZONES if i % 2 == 0 else ZONES[::-1]))
            together.append(dict(zones.state(), answers=answers))
        report["together"] = together
        second_wins = []
        for i in range(16):
            first, second = ZONES[i % 2], ZONES[1 - i % 2]
            given_up = give_up(lambda: grpc.insecure_channel("127.0.0.1:80"), SYSTEM + "SetTimezone",
                               text_field(1, first), schema.metadata(), "deadline:0.04", None)
            answer = zones.set(second)
            state = zones.state()
            second_wins.append(dict(state, first=first, second=second, given_up=given_up, answer=answer,
                                    on_second=state["one_zone"] and state["zonename"] == second))
        report["second_wins"] = second_wins


def abandoning_holder(cookie, until, tally):
    """Sends SetTimezone and resets each call after 20 ms until `until`."""
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        call = unary(channel, SYSTEM + "SetTimezone")
        i = 0
        while time.monotonic() < until:
            future = call.future(text_field(1, ZONES[i % 2]), timeout=scaled(60), metadata=[("cookie", cookie)])
            i += 1
            time.sleep(0.02)
            future.cancel()
            status = outcome(future)
            with tally["lock"]:
                tally[status] = tally.get(status, 0) + 1


def owner_changes(until, answers):
    """The owner, from an address of its own, changes the zone once a
    second until `until`; the last zone asked."""
    with grpc.insecure_channel(OWNER_ADDRESS + ":80") as channel:
        owner = Schema(channel)
        i = 0
        while time.monotonic() < until:
            asked = time.monotonic()
            code = owner.call(SYSTEM[1:-1], "SetTimezone", {"id": ZONES[i % 2]}, timeout=60)[0]
            answers.append({"answer": code, "seconds": round(time.monotonic() - asked, 2)})
            i += 1
            time.sleep(max(0.0, 1 - (time.monotonic() - asked)))


def abandoned_scenario(report):
    own_address()
    with grpc.insecure_channel("127.0.0.1:80") as holder_channel:
        holder = Schema(holder_channel)
        zones = Zones(holder)  # a session, and one change of each zone seen through
        cookie = holder.cookie
        log_before = len(log_text())
        until = time.monotonic() + 20
        tally, answers = {"lock": threading.Lock()}, []
        threads = [threading.Thread(target=abandoning_holder, args=(cookie, until, tally)) for _ in range(4)]
        owner = threading.Thread(target=owner_changes, args=(until, answers))
        for t in threads + [owner]:
            t.start()
        for t in threads:
            t.join()
        stopped = time.monotonic()
        # How long the platform's tools ran on after the holder stopped.
        last, last_seen = timezone_calls(), stopped
        while time.monotonic() - last_seen < 3 and time.monotonic() - stopped < scaled(60):
            time.sleep(0.05)
            now = timezone_calls()
            if now != last:
                last, last_seen = now, time.monotonic()
        report["tools_ran_on_s"] = round(last_seen - stopped, 2)
        owner.join()
        # Whoever asks last is what the device ends on.
        report["last"] = zones.set(ZONES[0])
        report["final"] = dict(zones.state(), asked=ZONES[0])
    tally.pop("lock")
    log = log_text()[log_before:]
    report["holder"] = dict(tally, calls=sum(tally.values()))
    report["owner"] = answers
    report["busy_lines"] = log.count("Too many platform commands waiting")
    report["failed_changes"] = log.count("Failed to set timezone")
    report["replaced"] = log.count("Change replaced by a newer one")


def wifi_flood_scenario(report):
    join_with_the_right_key(report)
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        call = unary(channel, NETWORK + "SetWifi")
        metadata = Schema(channel).metadata()
        log_before = len(log_text())
        admitted = lambda: log_text()[log_before:].count('Change admitted change="set wifi"')  # noqa: E731
        began = time.monotonic()
        for i in range(100):
            # Each given up once the daemon has taken its change, however
            # long that takes on this machine.
            future = call.future(set_wifi_request(RIGHT_KEY), timeout=scaled(60), metadata=metadata)
            wait_for(lambda: admitted() > i or future.done(), scaled(10))
            time.sleep(max(0.0, began + (i + 1) * 0.05 - time.monotonic()))
            future.cancel()
        report["flood_s"] = round(time.monotonic() - began, 2)
        report["admitted"] = admitted()
        asked = time.monotonic()
        try:
            call(set_wifi_request(RIGHT_KEY), timeout=scaled(120))
            report["owner"] = "OK"
        except grpc.RpcError as e:
            report["owner"] = e.code().name
        report["owner_s"] = round(time.monotonic() - asked, 2)
    settled(wifi_calls)
    log = log_text()[log_before:]
    report["went_on"] = log.count('Change went on after its caller left change="set wifi"')
    report["replaced"] = log.count('Change replaced by a newer one before it began change="set wifi"')
    report["after"] = wifi_state()


def login_lanes():
    return re.findall(r"Login waits in the platform line lane=\"?(\w+)", log_text())


def vouched_scenario(report):
    own_address()
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        cookie = log_in(channel, "first secret")
        # A call on the session: the platform vouches for this address.
        report["checked"] = unary(channel, AUTH + "IsAuthenticated")(b"", timeout=scaled(60),
                                                                    metadata=[("cookie", cookie)]) == b"\x08\x01"
        try:
            unary(channel, SYSTEM + "ChangePassword")(text_field(1, "first secret") + text_field(2, "second secret"),
                                                      timeout=scaled(60), metadata=[("cookie", cookie)])
            report["changed"] = "OK"
        except grpc.RpcError as e:
            report["changed"] = e.code().name
    before = len(login_lanes())
    # No cookie: nothing but the memory of the address can vouch for it.
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        log_in(channel, "second secret")
    with grpc.insecure_channel(OWNER_ADDRESS + ":80") as channel:
        log_in(channel, "second secret")
    wait_for(lambda: len(login_lanes()) >= before + 2, scaled(10))
    lanes = login_lanes()[before:]
    report["caller_lane"] = lanes[0] if lanes else None
    report["stranger_lane"] = lanes[1] if len(lanes) > 1 else None


HELD_STEP = os.path.join(STATE, "exit", "init.d.system.restart")


def zone_restarts():
    return sum(1 for line in calls() if line.startswith('["init.d/system", "restart"'))


def held_zone_stop_round(proc, let_go):
    """SetTimezone to Tokyo held at its service restart, then SIGTERM; the
    step let go after 1 s when `let_go`. What the caller and the log saw."""
    os.makedirs(os.path.dirname(HELD_STEP), exist_ok=True)
    with open(HELD_STEP, "w") as f:
        f.write("hold\n")
    log_before = len(log_text())
    restarts = zone_restarts()
    round_report = {"let_go": let_go}
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        schema = Schema(channel)
        held = unary(channel, SYSTEM + "SetTimezone").future(text_field(1, "Asia/Tokyo"), timeout=scaled(60),
                                                              metadata=schema.metadata())
        round_report["held"] = wait_for(lambda: zone_restarts() > restarts, scaled(30))
        signalled = time.monotonic()
        proc.send_signal(signal.SIGTERM)
        wait_for(lambda: "signal received" in log_text()[log_before:], scaled(10))
        round_report["during_stop"] = schema.call(SYSTEM[1:-1], "SetTimezone", {"id": "Europe/Berlin"},
                                                  timeout=10)[0]
        if let_go:
            time.sleep(1)
            os.remove(HELD_STEP)
        try:
            held.result()
            round_report["answer"] = "OK"
        except grpc.RpcError as e:
            round_report["answer"] = e.code().name
    try:
        round_report["exit_status"] = proc.wait(timeout=scaled(60))
    except subprocess.TimeoutExpired:
        proc.kill()
        round_report["exit_status"] = "killed"
    round_report["exit_s"] = round(time.monotonic() - signalled, 1)
    if os.path.exists(HELD_STEP):
        os.remove(HELD_STEP)
    log = log_text()[log_before:]
    round_report["cut"] = re.findall(r'Change cut by the stop change="([^"]*)"', log)
    round_report["updated"] = "System timezone updated" in log
    round_report["zonename"] = committed_zone()[0]
    return round_report


def stop_scenario(report, daemon, proc):
    rounds = [held_zone_stop_round(proc, True)]
    proc = start_daemon(daemon)
    if wait_for_server(proc, 30):
        rounds.append(held_zone_stop_round(proc, False))
    else:
        stop_daemon(proc, {})
    report["rounds"] = rounds
    return proc


def prepare_wifi(apply_delay_ms=0, setup_stage=False):
    home_network(apply_delay_ms)
    subprocess.run(["/sbin/wifi", "config"], check=False)
    subprocess.run(["ip", "link", "add", "wlan0", "type", "veth", "peer", "name", "vsta0"], check=False)
    if not setup_stage:
        subprocess.run(["ip", "addr", "add", HOME_ADDRESS, "dev", "wlan0"], check=False)
    for name in ("wlan0", "vsta0"):
        subprocess.run(["ip", "link", "set", name, "up"], check=False)
    if setup_stage:
        set_up_stage()


def main():
    daemon, scenario = sys.argv[1], sys.argv[2]
    report = {}
    if scenario in ("wifi", "wifi-stops", "wififlood"):
        prepare_wifi()
    elif scenario in ("wifi-late", "wifi-stops-late", "setup-late"):
        prepare_wifi(3000, scenario == "setup-late")
    elif scenario == "wifi-blips":
        prepare_wifi(5000)
    elif scenario == "vouched":
        set_root_password("first secret")
    else:
        with open("/etc/shadow", "w") as f:
            f.write("root::19000:0:99999:7:::\n")
    # The LED driver tells of the events it gets at debug level, the widget
    # tasks of their start and end.
    filters = {"settings": "info,dalk_led=debug", "preview": "info,dalk::widget_tasks=debug",
               "vouched": "info,dalk_openwrt::manager=debug", "wififlood": "info,dalk::changes=debug"}
    proc = start_daemon(daemon, filters.get(scenario))
    report["server_line"] = wait_for_server(proc, 30)
    if report["server_line"] and scenario.startswith("wifi-stops"):
        stops = sys.argv[3].split(",") if len(sys.argv) > 3 else ["SIGTERM", "SIGKILL", "SIGKILL:right"]
        proc = wifi_stops_scenario(report, daemon, proc, stops)
    elif report["server_line"] and scenario == "stop":
        proc = stop_scenario(report, daemon, proc)
    elif report["server_line"] and scenario == "setup-late":
        proc = setup_late_scenario(report, daemon, proc)
    elif report["server_line"]:
        {"wifi": wifi_scenario, "settings": settings_scenario, "preview": preview_scenario,
         "zones": zones_scenario, "abandoned": abandoned_scenario, "wififlood": wifi_flood_scenario,
         "vouched": vouched_scenario, "wifi-late": wifi_late_scenario,
         "wifi-blips": wifi_blips_scenario}.get(scenario, passwords_scenario)(report)
    report["error_lines"] = log_text().count(" ERROR ")
    stop_daemon(proc, report)
    print(json.dumps(report))


if __name__ == "__main__":
    main()

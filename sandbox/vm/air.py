#!/usr/bin/python3
"""The air around the device in the test machine, and a phone's hands.

mac80211_hwsim's first radio is the device's WiFi adapter (wlan0); the second
one goes into the network namespace "air", where it plays the home network's
access point (hostapd, WPA2) and, on an interface of its own, the phone that
looks for the device's set-up access point. Each command prints one JSON
line.

  air.py serve            the commands below, one a line on standard input,
                          each answered by its line: a Python start, and the
                          API learnt by reflection, cost an emulated guest
                          many seconds each, so the machine keeps one helper

  air.py start            the namespace, the phone's interface, the home network up
  air.py home up|down     the home network's access point
  air.py phone-scan       what the phone's scan finds
  air.py device           the kernel's view of the device's interface
  air.py api SERVICE METHOD [JSON]   one call of the daemon's API (a session
                          cookie it sets is kept for the next call)
  air.py api-home SERVICE METHOD [JSON]   the same call from the home
                          network's side: a client in the air reaching the
                          device at its address over the simulated radio;
                          the answer says how long it took ("seconds")
  air.py alarm-soon PASSWORD   logs in and adds an alarm for the next whole
                          minute at least 5 s away (the device keeps UTC)
"""
import json
import os
import re
import shlex
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
DEVICE = "wlan0"
HOME = "wlan1"
PHONE = "phone0"
HOME_SSID = "Birchwood 7"
HOME_KEY = "swordfish42"
HOME_ADDRESS = "192.168.77.1/24"
# What the home network hands the device (the fakes' wifilive.py).
DEVICE_ADDRESS = "192.168.77.20"
WORK = "/run/air"
# What a person waits for a step of the air in an emulated guest on a loaded
# machine, many times what it takes.
STEP_TIMEOUT = 120


def run(*argv, check=True):
    result = subprocess.run(argv, capture_output=True, text=True, check=False)
    if check and result.returncode != 0:
        # Flushed: in the helper (serve) the answer goes down a pipe that is
        # read a line at a time, and nothing else would send it.
        print(json.dumps({"error": "%s: %s" % (" ".join(argv), (result.stdout + result.stderr).strip()[-600:])}),
              flush=True)
        sys.exit(1)
    return result


def in_air(*argv, check=True):
    return run("ip", "netns", "exec", "air", *argv, check=check)


def start():
    os.makedirs(WORK, exist_ok=True)
    phy = os.path.basename(os.readlink("/sys/class/net/%s/phy80211" % HOME))
    run("ip", "netns", "add", "air")
    run("iw", "phy", phy, "set", "netns", "name", "air")
    in_air("ip", "link", "set", "lo", "up")
    # The phone's own interface on the same radio, with an address of its own.
    in_air("iw", "phy", phy, "interface", "add", PHONE, "type", "managed")
    in_air("ip", "link", "set", PHONE, "address", "02:00:00:00:0f:01")
    in_air("ip", "link", "set", PHONE, "up")
    with open(os.path.join(WORK, "home.conf"), "w") as f:
        f.write("interface=%s\ndriver=nl80211\nssid=%s\nhw_mode=g\nchannel=6\n"
                "wpa=2\nwpa_passphrase=%s\nwpa_key_mgmt=WPA-PSK\nrsn_pairwise=CCMP\n" % (HOME, HOME_SSID, HOME_KEY))
    # A recognisable address for the device's adapter: the set-up network is
    # named after its last three digits.
    run("ip", "link", "set", DEVICE, "address", "02:00:00:a0:ab:ff")
    home("up")
    return {"phy": phy, "home": HOME_SSID}


def home(state):
    pid_file = os.path.join(WORK, "home.pid")
    if state == "up":
        in_air("hostapd", "-B", "-P", pid_file, os.path.join(WORK, "home.conf"))
        in_air("ip", "addr", "replace", HOME_ADDRESS, "dev", HOME)
        return {"home": "up"}
    with open(pid_file) as f:
        pid = int(f.read())
    os.kill(pid, 15)
    deadline = time.monotonic() + STEP_TIMEOUT
    while os.path.exists("/proc/%d" % pid):
        if time.monotonic() > deadline:
            return {"error": "the home network's access point did not stop in %d s" % STEP_TIMEOUT}
        time.sleep(0.05)
    return {"home": "down"}


def scan_ssids(text):
    found = []
    for block in text.split("\nBSS ")[0:]:
        ssid = re.search(r"^\tSSID: (.*)$", block, re.M)
        if ssid:
            found.append({"ssid": ssid.group(1), "privacy": bool(re.search(r"^\tcapability:.*\bPrivacy\b", block, re.M))})
    return found


def phone_scan():
    # A scan is refused while another one of the radio's runs.
    deadline = time.monotonic() + STEP_TIMEOUT
    while True:
        result = in_air("iw", "dev", PHONE, "scan", check=False)
        if result.returncode == 0:
            return {"networks": scan_ssids(result.stdout)}
        if time.monotonic() > deadline:
            return {"error": result.stderr.strip()}
        time.sleep(0.5)


def device():
    # While the radio changes mode its interface may be gone a moment: then
    # it is no kind of interface, with no link and no address.
    info = run("iw", "dev", DEVICE, "info", check=False).stdout
    link = run("iw", "dev", DEVICE, "link", check=False).stdout
    addresses = run("ip", "-4", "-o", "addr", "show", "dev", DEVICE, check=False).stdout
    view = {"type": (re.search(r"^\s*type (\S+)", info, re.M) or [None, None])[1],
            "ssid": (re.search(r"^\s*ssid (.*)$", info, re.M) or [None, None])[1],
            "connected": link.startswith("Connected to"),
            "ipv4": re.findall(r"inet (\S+)", addresses)}
    if view["connected"]:
        view["link_ssid"] = re.search(r"^\s*SSID: (.*)$", link, re.M)[1]
        view["signal"] = int(re.search(r"^\s*signal: (-?\d+)", link, re.M)[1])
    return view


def call(schema, service, method, body=None):
    from api_probe import PACKAGE
    code, reply = schema.call(PACKAGE + service, method, json.loads(body) if body else None, timeout=540)
    return {"code": code, "reply": reply}


# The API as learnt from each target, with its channel: once a process.
SCHEMAS = {}


def with_schema(work, target="127.0.0.1:80"):
    """work(schema) with the daemon's API learnt, the session cookie of the
    last call (of any process: the home network's side too) kept for the
    next."""
    sys.path.insert(0, os.path.join(TOP, "dalk-openwrt", "main", "tests"))
    import grpc
    from api_probe import Schema
    os.makedirs(WORK, exist_ok=True)
    cookie_file = os.path.join(WORK, "cookie")
    if target not in SCHEMAS:
        SCHEMAS[target] = Schema(grpc.insecure_channel(target))
    schema = SCHEMAS[target]
    schema.cookie = None
    if os.path.exists(cookie_file):
        with open(cookie_file) as f:
            schema.cookie = f.read().strip() or None
    answer = work(schema)
    if schema.cookie:
        with open(cookie_file, "w") as f:
            f.write(schema.cookie)
    return answer


def api(service, method, body=None):
    return with_schema(lambda schema: call(schema, service, method, body))


def api_from_home(service, method, body=None):
    started = time.monotonic()
    argv = [sys.executable, os.path.abspath(__file__), "api-to", DEVICE_ADDRESS, service, method]
    result = in_air(*(argv + ([body] if body else [])), check=False)
    try:
        answer = json.loads(result.stdout.strip().splitlines()[-1])
    except (ValueError, IndexError):
        answer = {"error": (result.stdout + result.stderr).strip()[-600:]}
    answer["seconds"] = round(time.monotonic() - started, 1)
    return answer


def alarm_soon(password):
    def work(schema):
        login = call(schema, "AuthenticationService", "Login", json.dumps({"password": password}))
        if login["code"] != "OK":
            return {"login": login}
        # Taken once logged in: the machine may be slow.
        at = time.gmtime(time.time() + 65)
        text = "%02d:%02d" % (at.tm_hour, at.tm_min)
        answer = call(schema, "AlarmService", "AddAlarm", json.dumps({
            "name": "Wake", "time": text, "enabled": True,
            "sound_id": "GreenCandleMorning", "snooze_options": {"off": {}}}))
        answer["time"] = text
        return answer
    return with_schema(work)


def answer_to(words):
    command, args = words[0], words[1:]
    if command == "start":
        answer = start()
    elif command == "home":
        answer = home(args[0])
    elif command == "phone-scan":
        answer = phone_scan()
    elif command == "device":
        answer = device()
    elif command == "api":
        answer = api(*args)
    elif command == "api-home":
        answer = api_from_home(*args)
    elif command == "api-to":
        answer = with_schema(lambda schema: call(schema, *args[1:]), args[0] + ":80")
    elif command == "alarm-soon":
        answer = alarm_soon(*args)
    else:
        answer = {"error": "unknown command " + command}
    return answer


def serve():
    for line in sys.stdin:
        try:
            answer = answer_to(shlex.split(line))
        except SystemExit:
            continue  # its error line is out
        except Exception as error:  # noqa: BLE001 - the helper outlives a failed command
            answer = {"error": "%s: %s" % (type(error).__name__, error)}
        print(json.dumps(answer), flush=True)


def main():
    # The test machine's console hands the whole command over as one line.
    words = shlex.split(sys.argv[1]) if len(sys.argv) == 2 else sys.argv[1:]
    if words == ["serve"]:
        serve()
    else:
        print(json.dumps(answer_to(words)))


if __name__ == "__main__":
    main()

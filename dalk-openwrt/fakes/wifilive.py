#!/usr/bin/python3
"""The fakes on a real radio: the virtual machine's simulated WiFi.

When $FAKE_OPENWRT_STATE/wifi/live names a network interface, the fakes do
to it what OpenWrt does to its radio: `wifi reload` (or `up`) and a commit of
the wireless configuration apply the committed configuration, an enabled
access point with hostapd, an enabled station with wpa_supplicant, nothing
while the radio or every interface is disabled, after they have answered
(and after wifi/apply_delay_ms); `wifi down` stops them. A station gets its
address wifi/lease_ms (default 3000) after it is associated and loses it
with the link, as its DHCP client would; netifd.py tells since when, and
what the radio runs: the settings from before while it changes, "pending",
then "up" once the daemons are started. `ubus call iwinfo scan` answers with the kernel's scan of
the interface.

Without that file none of this runs: the fakes only record.

  wifilive.py IFACE CONNECTED|DISCONNECTED    wpa_cli's action on a link change
"""
import hashlib
import json
import os
import re
import signal
import subprocess
import sys
import time

_here = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, _here)
import fakelib  # noqa: E402
import netifd  # noqa: E402
import ucistore  # noqa: E402

# The address the home network hands the device (its side is .1).
STATION_ADDRESS = "192.168.77.20/24"
# How long a station's DHCP lease takes once its link is up (a real client
# takes a few seconds), unless wifi/lease_ms says.
LEASE_MS = 3000
# The daemons' control sockets: a directory of this machine's own, since the
# state directory may be a shared folder where sockets cannot live.
CONTROL = "/run/fake-openwrt-wifi"


class ScanError(Exception):
    pass


def interface():
    """The live interface's name, or None when the radio is the fakes' own."""
    try:
        with open(fakelib.state_path("wifi", "live"), encoding="utf-8") as f:
            return f.read().strip() or None
    except FileNotFoundError:
        return None


def log(text):
    with open(fakelib.state_path("wifi", "live.log"), "a", encoding="utf-8") as f:
        f.write(time.strftime("%H:%M:%S ") + text + "\n")


def committed_plan():
    """What the committed configuration asks of the radio: the first enabled
    interface of an enabled radio, or None."""
    sections = ucistore.committed("wireless")
    if not sections:
        return None
    radios = {s["name"]: s["options"] for s in sections if s["type"] == "wifi-device"}
    for section in sections:
        options = section["options"]
        radio = radios.get(options.get("device"))
        if section["type"] != "wifi-iface" or radio is None:
            continue
        if ucistore.boolean(radio.get("disabled")) or ucistore.boolean(options.get("disabled")):
            continue
        return {"mode": options.get("mode", ""), "ssid": options.get("ssid", ""), "network": options.get("network", ""),
                "encryption": options.get("encryption", "none"), "key": options.get("key", ""),
                "channel": radio.get("channel", "1"), "beacon_int": radio.get("beacon_int", "100")}
    return None


def wpa_versions(encryption):
    """The WPA versions of a UCI encryption text ("psk2+ccmp" reads as
    "psk2"), empty for an open network, None for a kind not served here."""
    kind = encryption.split("+")[0]
    return {"none": [], "psk": [1], "psk2": [2], "psk-mixed": [1, 2]}.get(kind)


def passphrase_psk(ssid, key):
    """The 256-bit key of a WPA passphrase, so that neither the SSID nor the
    key is ever written into a configuration line as text."""
    return hashlib.pbkdf2_hmac("sha1", key.encode(), ssid.encode(), 4096, 32).hex()


def hostapd_config(iface, plan, control):
    lines = ["interface=" + iface, "driver=nl80211", "ctrl_interface=" + control,
             "ssid2=" + plan["ssid"].encode().hex(), "hw_mode=g",
             "channel=%d" % int(plan["channel"]), "beacon_int=%d" % int(plan["beacon_int"])]
    versions = wpa_versions(plan["encryption"])
    if versions:
        lines += ["wpa=%d" % sum(versions), "wpa_psk=" + passphrase_psk(plan["ssid"], plan["key"]),
                  "wpa_key_mgmt=WPA-PSK", "wpa_pairwise=CCMP", "rsn_pairwise=CCMP"]
    return "\n".join(lines) + "\n"


def supplicant_config(plan, control):
    network = ["ssid=" + plan["ssid"].encode().hex(), "scan_ssid=1"]
    if wpa_versions(plan["encryption"]):
        network += ["key_mgmt=WPA-PSK", "psk=" + passphrase_psk(plan["ssid"], plan["key"])]
    else:
        network += ["key_mgmt=NONE"]
    return "ctrl_interface=%s\nnetwork={\n%s}\n" % (control, "".join("\t%s\n" % line for line in network))


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False


def read_pid(path):
    for _ in range(50):
        try:
            with open(path, encoding="utf-8") as f:
                return int(f.read().strip())
        except (FileNotFoundError, ValueError):
            time.sleep(0.1)
    return None


PID_FILES = ("hostapd.pid", "wpa_supplicant.pid", "wpa_cli.pid")


def started_pids(state, recorded):
    """The programs a run of ours started: those it recorded, and those whose
    pid files a run cut short (its caller's time limit) left unrecorded,
    which would otherwise keep the radio and its control socket."""
    pids = set(recorded)
    for name in PID_FILES:
        try:
            with open(os.path.join(state, name), encoding="utf-8") as f:
                pid = int(f.read().strip())
            # A pid file outlives its program: never stop another that took its number.
            with open("/proc/%d/comm" % pid, encoding="utf-8") as f:
                if f.read().strip() == name[:-len(".pid")]:
                    pids.add(pid)
        except (OSError, ValueError):
            pass
    return [pid for pid in pids if alive(pid)]


def stop(pids):
    for pid in pids:
        if alive(pid):
            os.kill(pid, signal.SIGTERM)
    deadline = time.monotonic() + 5
    while any(alive(pid) for pid in pids) and time.monotonic() < deadline:
        time.sleep(0.05)
    for pid in pids:
        if alive(pid):
            os.kill(pid, signal.SIGKILL)


def start(argv, pid_file):
    """Starts a program that goes into the background by itself and answers
    its process id; its output goes to the live log, never to our caller."""
    if os.path.exists(pid_file):
        os.remove(pid_file)
    with open(fakelib.state_path("wifi", "live.log"), "a") as out:
        result = subprocess.run(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=out, check=False)
    pid = read_pid(pid_file) if result.returncode == 0 else None
    if pid is None:
        log("%s did not start (exit %d)" % (argv[0], result.returncode))
    return pid


def run(argv):
    return subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, text=True, check=False)


def apply(iface):
    """Brings the radio to the committed configuration; a configuration
    already running is left alone."""
    state = fakelib.state_path("wifi")
    os.makedirs(state, exist_ok=True)
    applied_path = os.path.join(state, "applied.json")
    with fakelib.Locked(".wifi-live.lock"):
        plan = committed_plan()
        radios = netifd.committed_radios()
        try:
            with open(applied_path, encoding="utf-8") as f:
                applied = json.load(f)
        except (FileNotFoundError, ValueError):
            applied = {"plan": None, "pids": []}
        if applied["plan"] == plan and all(alive(pid) for pid in applied["pids"]) and \
                netifd.running_radios() == radios:
            return
        netifd.radio_changing(radios)
        stop(started_pids(state, applied["pids"]))
        run(["ip", "-4", "addr", "flush", "dev", iface])
        netifd.link_gone()
        pids = []
        control = CONTROL
        os.makedirs(control, exist_ok=True)
        if plan is None:
            run(["ip", "link", "set", iface, "down"])
            log("%s: radio off" % iface)
        elif wpa_versions(plan["encryption"]) is None:
            log("%s: encryption %r is not served here" % (iface, plan["encryption"]))
        elif plan["mode"] == "ap":
            path = os.path.join(state, "hostapd.conf")
            with open(path, "w", encoding="utf-8") as f:
                f.write(hostapd_config(iface, plan, control))
            pid = start(["hostapd", "-B", "-P", os.path.join(state, "hostapd.pid"), path],
                        os.path.join(state, "hostapd.pid"))
            pids = [pid] if pid else []
            log("%s: access point %r" % (iface, plan["ssid"]))
        else:
            path = os.path.join(state, "wpa_supplicant.conf")
            with open(path, "w", encoding="utf-8") as f:
                f.write(supplicant_config(plan, control))
            pids = [start(["wpa_supplicant", "-B", "-D", "nl80211", "-i", iface, "-c", path,
                           "-P", os.path.join(state, "wpa_supplicant.pid")],
                          os.path.join(state, "wpa_supplicant.pid")),
                    start(["wpa_cli", "-B", "-i", iface, "-p", control, "-a", os.path.realpath(__file__),
                           "-P", os.path.join(state, "wpa_cli.pid")],
                          os.path.join(state, "wpa_cli.pid"))]
            pids = [pid for pid in pids if pid]
            log("%s: station for %r" % (iface, plan["ssid"]))
        with open(applied_path, "w", encoding="utf-8") as f:
            json.dump({"plan": plan, "pids": pids}, f)
        netifd.radio_settled(radios)


def timing(name, default_ms=0):
    """Seconds of the milliseconds in wifi/NAME, a test's setting."""
    try:
        with open(fakelib.state_path("wifi", name), encoding="utf-8") as f:
            return max(0, int(f.read().strip() or "0")) / 1000.0
    except (FileNotFoundError, ValueError):
        return default_ms / 1000.0


def apply_delay():
    """How long the radio takes to follow a request: wifi/apply_delay_ms."""
    return timing("apply_delay_ms")


def in_background(work):
    """work(), with the caller answered at once: as on the platform, where a
    commit or `wifi reload` only asks for the reload and the radio follows
    (after apply_delay(); starting hostapd or wpa_supplicant may take longer
    than a caller waits). Each runs to what is committed by then."""
    delay = apply_delay()
    state = fakelib.state_dir()
    child = os.fork()
    if child:
        os.waitpid(child, 0)
        return
    # A process of its own that outlives the caller and holds none of its
    # pipes: whoever waits for the caller's output is not kept waiting.
    try:
        os.setsid()
        if os.fork() == 0:
            devnull = os.open(os.devnull, os.O_RDWR)
            for fd in (0, 1, 2):
                os.dup2(devnull, fd)
            time.sleep(delay)
            # A test that has ended and removed its state gets nothing done.
            if os.path.isdir(state):
                try:
                    work()
                except Exception as error:  # no caller is left to tell
                    log("applying the configuration failed: %r" % (error,))
    finally:
        os._exit(0)


def apply_in_background(iface):
    """apply() once the caller is answered; applies run one at a time."""
    in_background(lambda: apply(iface))


def radio_off(iface):
    with fakelib.Locked(".wifi-live.lock"):
        path = fakelib.state_path("wifi", "applied.json")
        try:
            with open(path, encoding="utf-8") as f:
                recorded = json.load(f)["pids"]
        except (FileNotFoundError, ValueError):
            recorded = []
        stop(started_pids(fakelib.state_path("wifi"), recorded))
        run(["ip", "-4", "addr", "flush", "dev", iface])
        netifd.link_gone()
        run(["ip", "link", "set", iface, "down"])
        with open(path, "w", encoding="utf-8") as f:
            json.dump({"plan": None, "pids": []}, f)
        radios = netifd.committed_radios()
        for radio in radios.values():
            radio["disabled"] = True
        netifd.radio_settled(radios)


def link_changed(iface, event):
    if event == "CONNECTED":
        # wpa_cli waits for this before it tells of the next change; a
        # wpa_cli stopped meanwhile (the radio set up anew) gets no lease.
        parent = os.getppid()
        time.sleep(timing("lease_ms", LEASE_MS))
        if os.getppid() != parent:
            log("%s: CONNECTED, but the link ended before its lease" % iface)
            return
        run(["ip", "addr", "replace", STATION_ADDRESS, "dev", iface])
        netifd.link_up(iface)
    elif event == "DISCONNECTED":
        run(["ip", "-4", "addr", "flush", "dev", iface])
        netifd.link_gone()
    log("%s: %s" % (iface, event))


def decode_ssid(text):
    """iw writes bytes that are not printable (and edge spaces) as \\xNN."""
    raw = re.sub(rb"\\x([0-9a-fA-F]{2})", lambda m: bytes([int(m.group(1), 16)]), text.encode())
    return raw.decode("utf-8", errors="replace")


def scan_results(text):
    """iwinfo's scan records from `iw dev IFACE scan`: every station the
    kernel heard, with its SSID (none when hidden), signal and security."""
    results = []
    entry = None
    block = None
    for line in text.splitlines():
        if line.startswith("BSS "):
            entry = {"signal": 0, "privacy": False, "suites": {}}
            results.append(entry)
            continue
        if entry is None:
            continue
        depth = len(line) - len(line.lstrip("\t"))
        key, _, value = line.strip().partition(":")
        if depth == 1:
            block = None
            if key in ("RSN", "WPA"):
                block = entry["suites"].setdefault(key, [])
                key, _, value = value.strip().lstrip("* ").partition(":")
            elif key == "signal":
                entry["signal"] = int(round(float(value.split()[0])))
            elif key == "SSID":
                entry["ssid"] = decode_ssid(value.strip())
            elif key == "capability":
                entry["privacy"] = "Privacy" in value.split()
        if block is not None and key.lstrip("* ") == "Authentication suites":
            block.extend(value.split())
    return [record(entry) for entry in results]


def record(entry):
    versions = set()
    if "WPA" in entry["suites"]:
        versions.add(1)
    rsn = entry["suites"].get("RSN")
    if rsn is not None:
        if any(suite != "SAE" for suite in rsn) or not rsn:
            versions.add(2)
        if "SAE" in rsn:
            versions.add(3)
    if versions:
        encryption = {"enabled": True, "wpa": sorted(versions)}
    elif entry["privacy"]:
        encryption = {"enabled": True, "wep": ["open", "shared"]}
    else:
        encryption = {"enabled": False}
    result = {"mode": "Master", "signal": entry["signal"], "encryption": encryption}
    if entry.get("ssid", "").strip("\0"):
        result["ssid"] = entry["ssid"]
    return result


def scan(iface):
    """The kernel's scan of the interface; an access point scans on its own
    channel's behalf (ap-force), as the radio keeps serving meanwhile."""
    run(["ip", "link", "set", iface, "up"])
    info = run(["iw", "dev", iface, "info"]).stdout
    argv = ["iw", "dev", iface, "scan"] + (["ap-force"] if re.search(r"^\s*type AP$", info, re.M) else [])
    for _ in range(20):
        result = run(argv)
        if result.returncode == 0:
            return {"results": scan_results(result.stdout)}
        # The station's own scan may be running: wait for it to end.
        if "busy" not in result.stderr.lower():
            break
        time.sleep(0.5)
    raise ScanError(result.stderr.strip())


if __name__ == "__main__":
    if len(sys.argv) == 3:
        link_changed(sys.argv[1], sys.argv[2])

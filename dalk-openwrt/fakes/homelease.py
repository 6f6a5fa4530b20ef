"""The home network's address on the fakes' own radio (no real one, see
wifilive.py for that): in the sandbox a person or a test gives wlan0 the
address the home network would hand out, and the device holds it only while
its radio is a station there. When the committed configuration makes the
radio an access point (the set-up network, at a start in the factory stage,
after a factory reset or a failed join) the address leaves wlan0, so the
device's address is again the one its set-up clients reach; the next
committed station gets it back, as its DHCP client would.

As on the platform, a commit or a reload only asks: the radio follows after
the caller has its answer, and after the milliseconds in
$FAKE_OPENWRT_STATE/wifi/apply_delay_ms when a test sets them. Until then
the link from before stays, with its address. Settings that change nothing
leave the link alone; new ones end it (the address leaves) and bring up
their own: the radio is pending for wifi/setup_ms (default 500) and the
station's lease comes wifi/lease_ms (default 3000) after the radio is up. With wifi/home_network ({"ssid": ..., "key": ...}) only a station
for that network with that key gets the address, as a mistyped key gets
none; without it any station does.

Only in a sandbox whose network is its own (FAKE_OWN_NETWORK=1, set by
run-in-sandbox with --net or --veth): a sandbox that shares this machine's
network would otherwise take the machine's own wlan0 off its network.
"""
import json
import os
import subprocess
import time

import fakelib
import netifd
import wifilive

IFACE = netifd.STATION_DEVICE
# How long the radio is pending while it is set up again, unless
# wifi/setup_ms says.
SETUP_MS = 500
# In the sandbox's own /run: a new sandbox starts with nothing set aside.
HELD = os.path.join(wifilive.CONTROL, "home-addresses.json")


def read_held():
    try:
        with open(HELD, encoding="utf-8") as f:
            return json.load(f)
    except (FileNotFoundError, ValueError):
        return []


def write_held(addresses):
    os.makedirs(os.path.dirname(HELD), exist_ok=True)
    with open(HELD + ".tmp", "w", encoding="utf-8") as f:
        json.dump(addresses, f)
    os.replace(HELD + ".tmp", HELD)


def home_accepts(plan):
    """Whether the home network lets this station in."""
    try:
        with open(fakelib.state_path("wifi", "home_network"), encoding="utf-8") as f:
            home = json.load(f)
    except (FileNotFoundError, ValueError):
        return True
    key = plan["key"] if wifilive.wpa_versions(plan["encryption"]) else ""
    return plan["ssid"] == home.get("ssid") and key == home.get("key", "")


def set_applied(plan):
    path = fakelib.state_path("wifi", "applied.json")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        json.dump({"plan": plan, "pids": []}, f)
    os.replace(path + ".tmp", path)


def apply():
    """Puts wlan0's home address where the committed configuration has the
    radio: set aside while it is an access point or a station the home
    network refuses, back once it is a station there. The radio is pending
    while it is set up again (wifi/setup_ms), and a station's lease comes a
    while after it is up (wifi/lease_ms), as a DHCP client's would. A radio
    that is off leaves the address as it is."""
    plan = wifilive.committed_plan()
    radios = netifd.committed_radios()
    with fakelib.Locked(".wifi-home-address.lock"):
        if plan is None:
            netifd.radio_settled(radios)
            return
        if netifd.applied_plan() == plan and netifd.running_radios() == radios:
            return
        # The link before ends with its address.
        netifd.radio_changing(radios)
        held = read_held()
        present = netifd.ipv4_addresses(IFACE)
        held += [a for a in present if a not in held]
        if present:
            write_held(held)
        for address in present:
            subprocess.run(["ip", "addr", "del", address, "dev", IFACE], capture_output=True, check=False)
        netifd.link_gone()
        set_applied(plan)
        time.sleep(wifilive.timing("setup_ms", SETUP_MS))
        netifd.radio_settled(radios)
        if plan["mode"] == "sta" and held and home_accepts(plan):
            time.sleep(wifilive.timing("lease_ms", wifilive.LEASE_MS))
            for address in held:
                subprocess.run(["ip", "addr", "replace", address, "dev", IFACE], capture_output=True, check=False)
            os.remove(HELD)
            netifd.link_up(IFACE)


def boot():
    """The radio as netifd brings it up at boot, before the daemon starts:
    running the committed configuration, so that a later request for the
    same settings changes nothing. The boot is over by the time the daemon
    asks, so the address is where that configuration puts it at once: kept
    (or given back) for a station the home network takes, set aside
    otherwise."""
    if os.environ.get("FAKE_OWN_NETWORK") != "1" or wifilive.interface():
        return
    plan = wifilive.committed_plan()
    radios = netifd.committed_radios()
    with fakelib.Locked(".wifi-home-address.lock"):
        netifd.radio_settled(radios)
        if plan is None:
            return
        held = read_held()
        present = netifd.ipv4_addresses(IFACE)
        netifd.link_gone()
        if plan["mode"] == "sta" and home_accepts(plan):
            for address in held:
                subprocess.run(["ip", "addr", "replace", address, "dev", IFACE], capture_output=True, check=False)
            if held:
                os.remove(HELD)
            if held or present:
                netifd.link_up(IFACE)
        elif present:
            write_held(held + [a for a in present if a not in held])
            for address in present:
                subprocess.run(["ip", "addr", "del", address, "dev", IFACE], capture_output=True, check=False)
        set_applied(plan)


def follow_configuration():
    """Has the radio follow the committed configuration once the caller is
    answered (wifilive.apply_in_background's way)."""
    if os.environ.get("FAKE_OWN_NETWORK") != "1" or wifilive.interface():
        return
    wifilive.in_background(apply)

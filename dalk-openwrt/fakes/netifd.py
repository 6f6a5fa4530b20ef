"""What netifd tells of its interfaces, `ubus call network.interface.NAME
status`, from what the fakes' radio runs (its applied configuration, in
$FAKE_OPENWRT_STATE/wifi/applied.json, written by wifilive.py and
homelease.py) and the addresses the kernel holds: the interface of the
running WiFi interface's network is up while its device has an IPv4
address, and its uptime counts from when the radio's link brought that
address (wifi/link.json). An address the fakes did not bring (given by hand
before the radio ran anything) has been up as long as can be told: the
machine's uptime.
"""
import json
import os
import subprocess
import time

import fakelib
import ucistore

STATION_DEVICE = "wlan0"


def applied_plan():
    """What the radio runs now (wifilive.committed_plan's form), or None."""
    try:
        with open(fakelib.state_path("wifi", "applied.json"), encoding="utf-8") as f:
            return json.load(f).get("plan")
    except (FileNotFoundError, ValueError):
        return None


def _link_path():
    return fakelib.state_path("wifi", "link.json")


def link_up(device):
    """The radio's link has just brought `device` its address."""
    os.makedirs(fakelib.state_path("wifi"), exist_ok=True)
    with open(_link_path() + ".tmp", "w", encoding="utf-8") as f:
        json.dump({"device": device, "since": time.monotonic()}, f)
    os.replace(_link_path() + ".tmp", _link_path())


def link_gone():
    try:
        os.remove(_link_path())
    except FileNotFoundError:
        pass


def _link_since(device):
    try:
        with open(_link_path(), encoding="utf-8") as f:
            link = json.load(f)
    except (FileNotFoundError, ValueError):
        return None
    return link.get("since") if link.get("device") == device else None


def ipv4_addresses(device):
    """The device's IPv4 addresses with their prefix length ("a.b.c.d/n")."""
    shown = subprocess.run(["ip", "-4", "-o", "addr", "show", "dev", device], capture_output=True, text=True,
                           check=False).stdout
    found = []
    for line in shown.splitlines():
        fields = line.split()
        if "inet" in fields:
            found.append(fields[fields.index("inet") + 1])
    return found


def interface_status(name, device):
    """The status of netifd's interface `name` whose WiFi device is
    `device`; None when the network configuration has no such interface."""
    sections = [s for s in ucistore.committed("network") if s["type"] == "interface" and s["name"] == name]
    if not sections:
        return None
    plan = applied_plan()
    addresses = ipv4_addresses(device) if plan is not None and plan.get("network") == name else []
    status = {"up": bool(addresses), "pending": False, "available": plan is not None, "autostart": True,
              "proto": sections[0]["options"].get("proto", "none")}
    if addresses:
        since = _link_since(device)
        status["uptime"] = int(time.monotonic() - since) if since is not None else int(time.monotonic())
        status["l3_device"] = status["device"] = device
        status["ipv4-address"] = [{"address": a.split("/")[0], "mask": int(a.split("/")[1])} for a in addresses]
    return status

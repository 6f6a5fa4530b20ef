"""What netifd tells of its interfaces, `ubus call network.interface.NAME
status`, and of its radios, `ubus call network.wireless status`, from what
the fakes' radio runs (its applied configuration, in
$FAKE_OPENWRT_STATE/wifi/applied.json, written by wifilive.py and
homelease.py) and the addresses the kernel holds: the interface of the
running WiFi interface's network is up while its device has an IPv4
address, and its uptime counts from when the radio's link brought that
address (wifi/link.json). An address the fakes did not bring (given by hand
before the radio ran anything) has been up as long as can be told: the
machine's uptime.

The radios' status is what the radio was last set up with (wifi/radio.json,
written by wifilive.py and homelease.py as it follows a request): the
settings from before until it follows, "pending" while it changes, then
"up". A radio the fakes never set up is shown down, running nothing.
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


def _radio_path():
    return fakelib.state_path("wifi", "radio.json")


def committed_radios():
    """The radios as netifd takes them from the committed wireless
    configuration: each one's switch and its enabled interfaces."""
    sections = ucistore.committed("wireless") or []
    radios = {s["name"]: {"disabled": ucistore.boolean(s["options"].get("disabled")), "interfaces": []}
              for s in sections if s["type"] == "wifi-device"}
    for section in sections:
        options = section["options"]
        if section["type"] != "wifi-iface" or options.get("device") not in radios or \
                ucistore.boolean(options.get("disabled")):
            continue
        config = {"mode": options.get("mode", "ap"), "ssid": options.get("ssid", ""),
                  "encryption": options.get("encryption", "none"), "network": options.get("network", "").split()}
        if "key" in options:
            config["key"] = options["key"]
        radios[options["device"]]["interfaces"].append({"section": section["name"], "config": config})
    return radios


def _write_radios(radios, pending):
    os.makedirs(fakelib.state_path("wifi"), exist_ok=True)
    with open(_radio_path() + ".tmp", "w", encoding="utf-8") as f:
        json.dump({"radios": radios, "pending": pending}, f)
    os.replace(_radio_path() + ".tmp", _radio_path())


def radio_changing(radios):
    """The radio has begun to follow a request for `radios`."""
    _write_radios(radios, True)


def radio_settled(radios):
    """The radio runs `radios`: up where a radio is on and has interfaces."""
    _write_radios(radios, False)


def running_radios():
    """What the radio was last set up with (committed_radios' form), or None."""
    try:
        with open(_radio_path(), encoding="utf-8") as f:
            return json.load(f).get("radios")
    except (FileNotFoundError, ValueError):
        return None


def wireless_status(device):
    """`ubus call network.wireless status`: each radio with "up", "pending"
    and the interfaces it runs, `device` being their network device."""
    try:
        with open(_radio_path(), encoding="utf-8") as f:
            record = json.load(f)
    except (FileNotFoundError, ValueError):
        record = {"radios": {name: {"disabled": radio["disabled"], "interfaces": []}
                             for name, radio in committed_radios().items()}, "pending": False}
    status = {}
    for name, radio in record["radios"].items():
        up = not record["pending"] and not radio["disabled"] and bool(radio["interfaces"])
        status[name] = {"up": up, "pending": record["pending"], "autostart": True, "disabled": radio["disabled"],
                        "retry_setup_failed": False, "config": {},
                        "interfaces": [dict(iface, **({"ifname": device} if up else {}))
                                       for iface in radio["interfaces"]]}
    return status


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

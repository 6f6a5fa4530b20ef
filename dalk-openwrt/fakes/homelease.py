"""The home network's address on the fakes' own radio (no real one, see
wifilive.py for that): in the sandbox a person or a test gives wlan0 the
address the home network would hand out, and the device holds it only while
its radio is a station there. When the committed configuration makes the
radio an access point (the set-up network, at a start in the factory stage,
after a factory reset or a failed join) the address leaves wlan0, so the
device's address is again the one its set-up clients reach; the next
committed station gets it back, as its DHCP client would.

Only in a sandbox whose network is its own (FAKE_OWN_NETWORK=1, set by
run-in-sandbox with --net or --veth): a sandbox that shares this machine's
network would otherwise take the machine's own wlan0 off its network.
"""
import json
import os
import subprocess

import fakelib
import wifilive

IFACE = "wlan0"
# In the sandbox's own /run: a new sandbox starts with nothing set aside.
HELD = os.path.join(wifilive.CONTROL, "home-addresses.json")


def ipv4_addresses(iface):
    """The interface's IPv4 addresses with their prefix, as `ip` takes them."""
    shown = subprocess.run(["ip", "-4", "-o", "addr", "show", "dev", iface], capture_output=True, text=True,
                           check=False).stdout
    found = []
    for line in shown.splitlines():
        fields = line.split()
        if "inet" in fields:
            found.append(fields[fields.index("inet") + 1])
    return found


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


def follow_configuration():
    """Puts wlan0's home address where the committed configuration has the
    radio: set aside while it is an access point, back once it is a station.
    A radio that is off leaves the address as it is."""
    if os.environ.get("FAKE_OWN_NETWORK") != "1" or wifilive.interface():
        return
    plan = wifilive.committed_plan()
    if plan is None:
        return
    with fakelib.Locked(".wifi-home-address.lock"):
        held = read_held()
        if plan["mode"] == "ap":
            present = ipv4_addresses(IFACE)
            if not present:
                return
            write_held(held + [a for a in present if a not in held])
            for address in present:
                subprocess.run(["ip", "addr", "del", address, "dev", IFACE], capture_output=True, check=False)
        elif plan["mode"] == "sta" and held:
            for address in held:
                subprocess.run(["ip", "addr", "replace", address, "dev", IFACE], capture_output=True, check=False)
            os.remove(HELD)

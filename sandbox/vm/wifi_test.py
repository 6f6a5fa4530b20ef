#!/usr/bin/python3
"""The daemon's WiFi on a real kernel's wireless stack, in the display test
machine (sandbox/vm/machine.py) with two simulated radios (sandbox/vm/air.py):
the first-time set-up of a device fresh from the factory, as a person with a
phone walks it, then the home network going away and coming back.

  - the device offers its open set-up network on its own radio, named after
    its adapter's address, and the phone sees it;
  - ScanWifi lists the home network from the kernel's scan;
  - SetWifi with a wrong key: no association, the set-up's connection
    problem, the set-up network back, the daemon still serving;
  - SetWifi with the home network's key: the kernel reports the station
    connected; SetupDevice: the scenes, no OFFLINE badge, the panel's signal
    and address, and GetWifiStatus give the network and the signal the
    kernel reports;
  - in use, a SetWifi with a mistyped key from a client on the home
    network's side (over the simulated radio, to the device's address): the
    client gets the failure, and the device has its previous settings back
    and answers at its address;
  - the home network stops: the link, the signal and the panel's address
    go (the panel shows no address and a black QR square, not the
    link-local address the adapter keeps), the OFFLINE badge comes; it
    starts again: the device joins again by itself, the badge goes and the
    address comes back.

hwsim reports every signal as -30 dBm, so the signal class met here is only
ever the strongest: the whole dBm-to-class table is in the unit tests (the
panel's levels in the display tasks' tests, the API's classes in the network
service's).

  wifi_test.py --build BUILD_DIR --out DIR
Exits 77 (skipped) when not root.
"""
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from machine import arguments, Machine, changed_pixels, fail  # noqa: E402

HOME_SSID = "Birchwood 7"
HOME_KEY = "swordfish42"
# What the home network hands the device (air.py, the fakes' wifilive.py).
DEVICE_ADDRESS = "192.168.77.20"
# The product's name and the last three digits of the adapter's address
# (air.py gives it 02:00:00:a0:ab:ff).
SETUP_SSID = "Orvane Tavlo bff"
WPA2 = "ENCRYPTION_TYPE_WPA2"
PASSWORD = "correct horse"
# The set-up steps as the screen state numbers them.
JOIN_WIFI, CONNECTING, CONNECTED, PROBLEM, READY, ACCESS_INFO = 1, 2, 3, 4, 5, 7


class ScreenLog:
    """Every change of what the panel shows, as the daemon's UI state file
    tells it (written once a second when something changed)."""

    KEYS = (("ScreenState", "setup_state"), ("ScreenState", "connection_state"),
            ("ConnectivityState", "offline"), ("WifiInfo", "ssid"), ("WifiInfo", "signal_level"),
            ("DeviceAddress", "url_text"))

    def __init__(self, machine):
        self.machine = machine
        self.changes = []
        self.running = True
        threading.Thread(target=self._follow, daemon=True).start()

    def now(self):
        globals_ = self.machine.ui_state().get("globals", {})
        return {key: globals_.get(owner, {}).get(key) for owner, key in self.KEYS}

    def _follow(self):
        while self.running:
            state = self.now()
            if state["setup_state"] is not None and (not self.changes or self.changes[-1][1] != state):
                self.changes.append((round(self.machine.elapsed(), 1), state))
                print("  screen at %.1f s: %s" % self.changes[-1], flush=True)
            time.sleep(0.25)

    def values(self, key, since=0):
        """The values key took since change number `since`; the newest may
        not be there yet (a wait that reads the file itself sees it first)."""
        out = []
        for _, state in self.changes[since:]:
            if not out or out[-1] != state[key]:
                out.append(state[key])
        return out


def signal_strength(dbm):
    """The API's class of a signal in dBm."""
    if dbm > -61:
        return "SIGNAL_STRENGTH_STRONG"
    return "SIGNAL_STRENGTH_MODERATE" if dbm >= -75 else "SIGNAL_STRENGTH_WEAK"


def wait_for(what, check, timeout, pause=0.5):
    # Generous: the machine is emulated, on a host that may be busy, and the
    # platform tools the daemon runs there are slow to start.
    timeout *= 4
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = check()
        if value:
            return value
        time.sleep(pause)
    fail("waited %d s for %s" % (timeout, what))


def in_order(seen, wanted):
    """Whether wanted occurs in seen in this order (other values between)."""
    it = iter(seen)
    return all(any(v == w for v in it) for w in wanted)


def main():
    args = arguments()

    machine = Machine(args.build, args.out, "dalk_wifi=1")
    screens = ScreenLog(machine)
    try:
        machine.start()
        machine.shot("join-wifi")

        def air(*words):
            answer = machine.air(*words)
            machine.shot()
            print("  air %s: %s" % (" ".join(words[:2]), json.dumps(answer)), flush=True)
            return answer

        def device_is(kind, ssid=None):
            view = air("device")
            return view if view["type"] == kind and (ssid is None or view.get("ssid") == ssid) else None

        # The set-up network on the device's own radio, open, seen by a phone.
        wait_for("the set-up access point", lambda: device_is("AP", SETUP_SSID), 90, 5)
        # The phone's scan finds an access point once it has sent its first beacons.
        def phone_sees_setup():
            phone = air("phone-scan")
            return phone if {"ssid": SETUP_SSID, "privacy": False} in phone.get("networks", []) else None
        wait_for("the phone to see the open set-up network", phone_sees_setup, 30, 2)
        if screens.now()["setup_state"] != JOIN_WIFI or screens.now()["ssid"] != SETUP_SSID:
            fail("the panel does not ask to join %r: %s" % (SETUP_SSID, screens.now()))

        # The kernel's scan, through the daemon.
        scan = air("api", "InitialSetupService", "ScanWifi")
        home = [n for n in scan["reply"].get("networks", []) if n.get("ssid") == HOME_SSID] \
            if scan["code"] == "OK" else []
        if not home or home[0].get("encryption_type") != WPA2 or not home[0].get("signal_strength"):
            fail("ScanWifi does not list the home network: %s" % scan)

        # A wrong key: no association; the set-up shows the problem and
        # offers its own network again.
        mark = len(screens.changes)
        wrong = air("api", "InitialSetupService", "SetWifi",
                    json.dumps({"ssid": HOME_SSID, "password": "not the key", "encryption_type": WPA2}))
        if wrong["code"] != "OK":
            fail("SetWifi with a wrong key was not taken: %s" % wrong)
        wait_for("the failed connection", lambda: "Failed to connect to WiFi" in machine.daemon_log(), 120)
        wait_for("the set-up network back", lambda: device_is("AP", SETUP_SSID), 90, 5)
        wait_for("the set-up asking again", lambda: screens.now()["setup_state"] == JOIN_WIFI, 30)
        machine.look("wrong-key-join-again")
        if not in_order(screens.values("setup_state", mark), [CONNECTING, PROBLEM]):
            fail("set-up steps after a wrong key: %s" % screens.values("setup_state", mark))
        again = air("api", "InitialSetupService", "ScanWifi")
        if again["code"] != "OK" or HOME_SSID not in [n.get("ssid") for n in again["reply"].get("networks", [])]:
            fail("the daemon does not serve a new scan after a wrong key: %s" % again)

        # The home network's key: the kernel's station joins it.
        mark = len(screens.changes)
        right = air("api", "InitialSetupService", "SetWifi",
                    json.dumps({"ssid": HOME_SSID, "password": HOME_KEY, "encryption_type": WPA2}))
        if right["code"] != "OK":
            fail("SetWifi was not taken: %s" % right)
        wait_for("the set-up's WiFi success",
                 lambda: "WiFi initial setup completed successfully" in machine.daemon_log(), 120)
        link = wait_for("the station link", lambda: device_is("managed"), 30, 5)
        if not link["connected"] or link.get("link_ssid") != HOME_SSID:
            fail("the kernel does not report the station on the home network: %s" % link)
        wait_for("the device's address", lambda: screens.now()["setup_state"] == ACCESS_INFO, 60)
        machine.look("access-info")
        setup = air("api", "InitialSetupService", "SetupDevice", json.dumps({
            "time_format": "TIME_FORMAT_24_HOUR", "timezone_id": "Europe/Prague",
            "date_format": "DATE_FORMAT_DD_MM_YYYY_DOT", "number_format": "NUMBER_FORMAT_SPACE_GROUP_COMMA_DECIMAL",
            "password": PASSWORD, "data_collection": False}))
        if setup["code"] != "OK":
            fail("SetupDevice: %s" % setup)
        wait_for("the scenes", lambda: screens.now()["setup_state"] == 0 and screens.now()["connection_state"] == 0, 60)
        if not in_order(screens.values("setup_state", mark), [CONNECTING, CONNECTED, ACCESS_INFO, READY]):
            fail("set-up steps: %s" % screens.values("setup_state", mark))
        wait_for("OFFLINE gone and the signal shown",
                 lambda: not screens.now()["offline"] and screens.now()["signal_level"], 60)
        scenes = machine.look("scenes")

        # What the API reports is the kernel's link.
        link = device_is("managed")
        login = air("api", "AuthenticationService", "Login", json.dumps({"password": PASSWORD}))
        status = air("api", "NetworkService", "GetWifiStatus")
        print("  wifi status: %s, kernel: %s" % (status, link), flush=True)
        network = status.get("reply", {}).get("status", {}).get("network", {}) if status["code"] == "OK" else {}
        if login["code"] != "OK" or network.get("ssid") != HOME_SSID or \
                network.get("signal_strength") != signal_strength(link["signal"]):
            fail("GetWifiStatus %s does not report the kernel's link %s" % (status, link))

        if screens.now()["url_text"] != DEVICE_ADDRESS:
            fail("the panel does not show the device's address: %s" % screens.now())

        # In use, a mistyped key from the home network's side: the client
        # gets the failure, and the device is back on the home network with
        # its address, where the same client reaches it.
        typo = air("api-home", "NetworkService", "SetWifi",
                   json.dumps({"ssid": HOME_SSID, "password": "swordfish24", "encryption_type": WPA2}))
        print("  SetWifi with a mistyped key answered after %s s: %s" % (typo.get("seconds"), typo), flush=True)
        if typo.get("code") != "INTERNAL" or "IP cannot be assigned" not in str(typo.get("reply")):
            fail("SetWifi with a mistyped key did not answer its failure: %s" % typo)
        back = wait_for("the device back on the home network",
                        lambda: device_is("managed", HOME_SSID) or None, 30, 2)
        if not back["connected"] or back["ipv4"] != [DEVICE_ADDRESS + "/24"]:
            fail("the device is not back on the home network at its address: %s" % back)
        reached = air("api-home", "NetworkService", "GetWifiStatus")
        if reached.get("code") != "OK" or reached["reply"].get("status", {}).get("network", {}).get("ssid") != HOME_SSID:
            fail("the device does not answer at its address after the mistyped key: %s" % reached)
        if "The previous WiFi settings are back in use" not in machine.daemon_log():
            fail("the daemon does not say it put the previous settings back")

        # The home network goes away and comes back.
        mark = len(screens.changes)
        air("home", "down")
        wait_for("the link lost", lambda: not (device_is("managed") or {"connected": True})["connected"], 30, 5)
        wait_for("OFFLINE and no signal", lambda: screens.now()["offline"] and not screens.now()["signal_level"], 90)
        gone = wait_for("the address gone from the panel",
                        lambda: screens.now()["url_text"] != DEVICE_ADDRESS and screens.now(), 30)
        qr = machine.ui_state().get("globals", {}).get("DeviceAddress", {}).get("qr_image", {})
        print("  the panel's address without the network: %r, QR %s" % (gone["url_text"], qr), flush=True)
        # Only the adapter's link-local address is left, which no phone can
        # open: the panel shows no address rather than that one.
        if gone["url_text"] != "" or not qr.get("blank"):
            fail("the panel shows an address the device cannot be reached at: %r, QR %s" % (gone["url_text"], qr))
        lost = machine.look("link-lost")
        count, box = changed_pixels(scenes, lost, (1180, 430, 1280, 480))
        print("  OFFLINE badge corner: %d pixels changed (box %s)" % (count, box), flush=True)
        if count < 100:
            fail("the OFFLINE badge is not on the panel")
        air("home", "up")
        wait_for("the link back", lambda: (device_is("managed") or {}).get("connected"), 120, 5)
        wait_for("OFFLINE gone", lambda: not screens.now()["offline"] and screens.now()["signal_level"], 90)
        wait_for("the address back on the panel", lambda: screens.now()["url_text"] == DEVICE_ADDRESS, 30)
        returned = machine.look("link-back")
        count, box = changed_pixels(scenes, returned, (1180, 430, 1280, 480))
        print("  OFFLINE badge corner after the link returned: %d pixels differ from the scenes (box %s)"
              % (count, box), flush=True)
        if count >= 100:
            fail("the OFFLINE badge is still on the panel")
        if screens.values("connection_state", mark) != [0] or screens.values("setup_state", mark) != [0]:
            fail("a lost link changed the layers: %s" % screens.changes[mark:])
        if not in_order(screens.values("url_text", mark), [gone["url_text"], DEVICE_ADDRESS]) or \
                any(":" in (text or "") for text in screens.values("url_text", mark)):
            fail("the panel's address did not follow the network: %s" % screens.values("url_text", mark))

        status = machine.stop()
    finally:
        screens.running = False
        machine.kill()
    if status != "0":
        fail("the daemon ended with %s" % status)
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Where the fakes' own radio puts wlan0's home address, committed as the
daemon commits the wireless configuration, and what the fake netifd tells
of the station's interface; in a network and a /run of the test's own
(root), so this machine's interfaces are never touched."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

FAKES = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
UBUS = os.path.join(FAKES, "bin", "ubus")
NETWORK_SERVICE = os.path.join(FAKES, "etc", "init.d", "network")
HOME = "192.168.8.20/24"

RADIO = "config wifi-device 'radio0'\n\toption type 'mac80211'\n\toption disabled '0'\n"
AP = RADIO + ("config wifi-iface 'ap'\n\toption device 'radio0'\n\toption mode 'ap'\n"
              "\toption ssid 'Orvane Tavlo 2a5'\n\toption encryption 'none'\n")
STATION = RADIO + ("config wifi-iface 'sta'\n\toption device 'radio0'\n\toption mode 'sta'\n"
                   "\toption network 'wifi_sta'\n"
                   "\toption ssid 'Birchwood 7'\n\toption encryption 'psk2'\n\toption key 'swordfish1'\n")
TYPO = STATION.replace("swordfish1", "swordfihs1")


def fakes_at_work(state):
    """The processes of the fakes still acting for the state directory
    `state`: the radio follows a request after its caller is answered."""
    mark = ("FAKE_OPENWRT_STATE=" + state).encode()
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as f:
                if mark in f.read().split(b"\0"):
                    found.append(int(name))
        except OSError:
            pass
    return found


def addresses():
    shown = subprocess.run(["ip", "-4", "-o", "addr", "show", "dev", "wlan0"], capture_output=True, text=True).stdout
    return [line.split()[3] for line in shown.splitlines()]


class HomeAddress(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.config = os.path.join(self.dir.name, "config")
        os.makedirs(self.config)
        self.env = dict(os.environ, FAKE_OPENWRT_STATE=os.path.join(self.dir.name, "state"),
                        FAKE_UCI_CONFIG_DIR=self.config, FAKE_OWN_NETWORK="1")
        subprocess.run(["ip", "link", "add", "wlan0", "type", "veth", "peer", "name", "vsta0"], check=True)
        subprocess.run(["ip", "addr", "add", HOME, "dev", "wlan0"], check=True)
        os.makedirs(os.path.join(self.dir.name, "state", "wifi"))
        for timing in ("setup_ms", "lease_ms"):
            self.set_wifi(timing, "0")
        with open(os.path.join(self.config, "network"), "w", encoding="utf-8") as f:
            f.write("config interface 'wifi_sta'\n\toption proto 'dhcp'\n")

    def set_wifi(self, name, text):
        with open(os.path.join(self.env["FAKE_OPENWRT_STATE"], "wifi", name), "w", encoding="utf-8") as f:
            f.write(text)

    def tearDown(self):
        # What the radio still does for this test (a lease that comes after
        # the last check, a request it has not followed yet) would otherwise
        # land on the next test's wlan0.
        state = self.env["FAKE_OPENWRT_STATE"]
        deadline = time.monotonic() + 30
        while fakes_at_work(state) and time.monotonic() < deadline:
            for pid in fakes_at_work(state):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.02)
        left = fakes_at_work(state)
        subprocess.run(["ip", "link", "del", "wlan0"], check=False)
        subprocess.run(["rm", "-rf", "/run/fake-openwrt-wifi"], check=False)
        self.dir.cleanup()
        self.assertEqual(left, [])

    def commit(self, text, **env):
        with open(os.path.join(self.config, "wireless"), "w", encoding="utf-8") as f:
            f.write(text)
        self.committed_ssid = "Birchwood 7" if "sta" in text else "Orvane Tavlo 2a5"
        self.committed_key = "swordfish1" if "swordfish1" in text else ("swordfihs1" if "sta" in text else "")
        subprocess.run([UBUS, "call", "uci", "commit", '{"config":"wireless"}'], env=dict(self.env, **env),
                       check=True, capture_output=True)

    def wireless(self):
        shown = subprocess.run([UBUS, "call", "network.wireless", "status"], env=self.env, capture_output=True,
                               text=True, check=True)
        return json.loads(shown.stdout)["radio0"]

    def applied(self, holding=None):
        """Waits (bounded) until netifd shows the radio running what is
        committed, settled, and wlan0 `holding` these addresses."""
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            radio = self.wireless()
            running = [i["config"] for i in radio["interfaces"]]
            if not radio["pending"] and len(running) == 1 and running[0]["ssid"] == self.committed_ssid and \
                    running[0].get("key", "") == self.committed_key and (holding is None or addresses() == holding):
                return
            time.sleep(0.02)
        self.fail("the radio did not follow the commit")

    def station_interface(self):
        shown = subprocess.run([UBUS, "call", "network.interface.wifi_sta", "status"], env=self.env,
                               capture_output=True, text=True)
        return json.loads(shown.stdout) if shown.returncode == 0 else shown.returncode

    def test_the_access_point_sets_it_aside_and_the_next_station_gets_it_back(self):
        self.commit(AP)
        self.applied()
        self.assertEqual(addresses(), [])
        # Raised again (a second start in the factory stage): still aside.
        self.commit(AP)
        self.applied()
        self.assertEqual(addresses(), [])
        self.assertFalse(self.station_interface()["up"])
        self.commit(STATION)
        self.applied([HOME])
        self.assertTrue(self.station_interface()["up"])
        # A station again with nothing set aside leaves the address alone.
        self.commit(STATION)
        self.applied([HOME])

    def test_the_link_before_stays_until_the_radio_follows_and_a_mistyped_key_gets_none(self):
        self.commit(STATION)
        self.applied([HOME])
        state = self.env["FAKE_OPENWRT_STATE"]
        with open(os.path.join(state, "wifi", "home_network"), "w") as f:
            json.dump({"ssid": "Birchwood 7", "key": "swordfish1"}, f)
        # A radio that would take long: answered at once, the old link stays.
        with open(os.path.join(state, "wifi", "apply_delay_ms"), "w") as f:
            f.write("60000")
        self.commit(TYPO)
        self.assertEqual(addresses(), [HOME])
        self.assertTrue(self.station_interface()["up"])
        os.remove(os.path.join(state, "wifi", "apply_delay_ms"))
        self.commit(TYPO)
        self.applied()
        self.assertEqual(addresses(), [])
        self.assertFalse(self.station_interface()["up"])
        self.commit(STATION)
        self.applied([HOME])
        up = self.station_interface()
        self.assertTrue(up["up"])
        self.assertLess(up["uptime"], 60)  # since the link came, not since the machine started
        # No such interface in the network configuration.
        os.remove(os.path.join(self.config, "network"))
        self.assertEqual(self.station_interface(), 4)

    def test_netifd_shows_the_settings_from_before_until_the_radio_follows_then_pending_then_up(self):
        self.commit(STATION)
        self.applied([HOME])
        # Each phase lasts longer than a status call takes on a busy machine.
        self.set_wifi("apply_delay_ms", "2000")
        self.set_wifi("setup_ms", "2000")
        self.set_wifi("lease_ms", "600")
        self.commit(TYPO.replace("Birchwood 7", "Elsewhere"))
        seen = []
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and (not seen or seen[-1][:2] != ("Elsewhere", "up")):
            radio = self.wireless()
            config = radio["interfaces"][0]["config"]
            phase = "pending" if radio["pending"] else ("up" if radio["up"] else "down")
            step = (config["ssid"], phase, config.get("key"), config["encryption"], config["network"])
            if not seen or seen[-1] != step:
                seen.append(step)
            time.sleep(0.02)
        self.assertEqual([s[:2] for s in seen], [("Birchwood 7", "up"), ("Elsewhere", "pending"), ("Elsewhere", "up")])
        self.assertEqual(seen[-1][2:], ("swordfihs1", "psk2", ["wifi_sta"]))

    def boot(self, text):
        """The device starts with `text` committed: netifd brings the radio
        up with it before the daemon runs."""
        with open(os.path.join(self.config, "wireless"), "w", encoding="utf-8") as f:
            f.write(text)
        self.committed_ssid = "Birchwood 7" if "sta" in text else "Orvane Tavlo 2a5"
        self.committed_key = "swordfish1" if "swordfish1" in text else ""
        subprocess.run([NETWORK_SERVICE, "boot"], env=self.env, check=True, capture_output=True)

    def link_since(self):
        with open(os.path.join(self.env["FAKE_OPENWRT_STATE"], "wifi", "link.json"), encoding="utf-8") as f:
            return json.load(f)["since"]

    def settled(self):
        """Waits (bounded) until the radio has nothing left to follow."""
        deadline = time.monotonic() + 30
        while fakes_at_work(self.env["FAKE_OPENWRT_STATE"]) and time.monotonic() < deadline:
            time.sleep(0.02)

    def test_at_boot_the_radio_runs_what_is_committed_and_the_same_settings_again_change_nothing(self):
        # Slow enough that a link taken down for them could not be missed.
        self.set_wifi("setup_ms", "2000")
        self.set_wifi("lease_ms", "2000")
        self.boot(STATION)
        self.applied([HOME])
        self.assertTrue(self.station_interface()["up"])
        link = self.link_since()
        self.commit(STATION)
        self.settled()
        self.applied([HOME])
        self.assertEqual(self.link_since(), link)
        # A start in the factory stage: its access point's network is the
        # one the address leaves for, before the daemon raises it again.
        self.boot(AP)
        self.applied([])
        self.commit(AP)
        self.settled()
        self.assertEqual(addresses(), [])
        # The next start as a station has it back at once.
        self.boot(STATION)
        self.applied([HOME])

    def test_without_a_network_of_its_own_nothing_moves(self):
        # There wlan0 would be this machine's.
        self.commit(AP, FAKE_OWN_NETWORK="0")
        self.assertEqual(addresses(), [HOME])


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("skipped: needs root (a network namespace of its own)")
        sys.exit(0)
    if os.environ.get("HOMELEASE_TEST_INSIDE") != "1":
        # A network and a /run of the test's own, gone when it ends.
        os.execvp("unshare", ["unshare", "--net", "--mount", "sh", "-c",
                              'mount -t tmpfs tmpfs /run && ip link set lo up && exec "$@"', "-",
                              "env", "HOMELEASE_TEST_INSIDE=1", sys.executable, os.path.abspath(__file__)])
    unittest.main()

#!/usr/bin/python3
"""What the fakes work out for a radio: the iwinfo scan records of the
kernel's scan on a real one, its daemons' configuration, and what the
committed configuration asks it to run."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import netifd  # noqa: E402
import wifilive  # noqa: E402

# `iw dev wlan0 scan` as it prints a WPA2 network, a WPA/WPA2 one, an open
# one, a WEP one, a WPA2/WPA3 one, a hidden one and one whose name has bytes
# iw escapes.
SCAN = """BSS 02:00:00:00:01:00(on wlan0)
\tlast seen: 1536.540s [boottime]
\tTSF: 1702800000000 usec (19d, 17:20:00)
\tfreq: 2437
\tbeacon interval: 100 TUs
\tcapability: ESS Privacy ShortSlotTime (0x0411)
\tsignal: -30.00 dBm
\tlast seen: 0 ms ago
\tSSID: Birchwood 7
\tSupported rates: 1.0* 2.0* 5.5* 11.0* 6.0 9.0 12.0 18.0 
\tDS Parameter set: channel 6
\tRSN:\t * Version: 1
\t\t * Group cipher: CCMP
\t\t * Pairwise ciphers: CCMP
\t\t * Authentication suites: PSK
\t\t * Capabilities: 1-PTKSA-RC 1-GTKSA-RC (0x0000)
BSS 02:00:00:00:02:00(on wlan0)
\tcapability: ESS Privacy (0x0011)
\tsignal: -71.40 dBm
\tSSID: Cafe
\tRSN:\t * Version: 1
\t\t * Group cipher: TKIP
\t\t * Pairwise ciphers: CCMP TKIP
\t\t * Authentication suites: PSK
\tWPA:\t * Version: 1
\t\t * Group cipher: TKIP
\t\t * Pairwise ciphers: CCMP TKIP
\t\t * Authentication suites: PSK
BSS 02:00:00:00:03:00(on wlan0)
\tcapability: ESS ShortSlotTime (0x0401)
\tsignal: -55.00 dBm
\tSSID: Orvane Tavlo bff
BSS 02:00:00:00:04:00(on wlan0)
\tcapability: ESS Privacy (0x0011)
\tsignal: -80.00 dBm
\tSSID: Old
BSS 02:00:00:00:05:00(on wlan0)
\tcapability: ESS Privacy (0x0011)
\tsignal: -60.00 dBm
\tSSID: Both
\tRSN:\t * Version: 1
\t\t * Authentication suites: PSK SAE
BSS 02:00:00:00:06:00(on wlan0)
\tcapability: ESS Privacy (0x0011)
\tsignal: -66.00 dBm
\tSSID: \\x00\\x00\\x00
\tRSN:\t * Version: 1
\t\t * Authentication suites: PSK
BSS 02:00:00:00:07:00(on wlan0)
\tcapability: ESS (0x0001)
\tsignal: -50.00 dBm
\tSSID: \\x20caf\\xc3\\xa9\\x5c
"""


class ScanRecords(unittest.TestCase):
    def test_every_network_the_kernel_heard(self):
        self.assertEqual(wifilive.scan_results(SCAN), [
            {"ssid": "Birchwood 7", "mode": "Master", "signal": -30, "encryption": {"enabled": True, "wpa": [2]}},
            {"ssid": "Cafe", "mode": "Master", "signal": -71, "encryption": {"enabled": True, "wpa": [1, 2]}},
            {"ssid": "Orvane Tavlo bff", "mode": "Master", "signal": -55, "encryption": {"enabled": False}},
            {"ssid": "Old", "mode": "Master", "signal": -80,
             "encryption": {"enabled": True, "wep": ["open", "shared"]}},
            {"ssid": "Both", "mode": "Master", "signal": -60, "encryption": {"enabled": True, "wpa": [2, 3]}},
            # Hidden: no name.
            {"mode": "Master", "signal": -66, "encryption": {"enabled": True, "wpa": [2]}},
            {"ssid": " caf\u00e9\\", "mode": "Master", "signal": -50, "encryption": {"enabled": False}},
        ])

    def test_nothing_heard(self):
        self.assertEqual(wifilive.scan_results(""), [])


class RadioConfiguration(unittest.TestCase):
    PLAN = {"mode": "sta", "ssid": 'a"b\nnetwork={', "encryption": "psk2", "key": "k\"ey\n}x",
            "channel": "1", "beacon_int": "100"}

    def test_names_and_keys_never_reach_a_line_as_text(self):
        # A name or key with quotes or line breaks cannot add settings.
        for text in (wifilive.supplicant_config(self.PLAN, "/run/c"),
                     wifilive.hostapd_config("wlan0", dict(self.PLAN, mode="ap"), "/run/c")):
            self.assertEqual(text.count("network={"), 1 if "network" in text else 0)
            self.assertNotIn('a"b', text)
            self.assertNotIn('k"ey', text)
            self.assertIn(self.PLAN["ssid"].encode().hex(), text)
            self.assertIn(wifilive.passphrase_psk(self.PLAN["ssid"], self.PLAN["key"]), text)

    def test_open_network(self):
        text = wifilive.supplicant_config(dict(self.PLAN, encryption="none"), "/run/c")
        self.assertIn("key_mgmt=NONE", text)
        self.assertNotIn("psk=", text)
        self.assertNotIn("wpa=", wifilive.hostapd_config("wlan0", dict(self.PLAN, encryption="none"), "/run/c"))


class Switches(unittest.TestCase):
    """What the radio is asked to run when a switch is spelled as any UCI
    boolean; a text that is no boolean leaves the switch on."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.saved = os.environ.get("FAKE_UCI_CONFIG_DIR")
        os.environ["FAKE_UCI_CONFIG_DIR"] = self.dir.name

    def tearDown(self):
        if self.saved is None:
            del os.environ["FAKE_UCI_CONFIG_DIR"]
        else:
            os.environ["FAKE_UCI_CONFIG_DIR"] = self.saved
        self.dir.cleanup()

    def commit(self, radio_off, ap_off):
        with open(os.path.join(self.dir.name, "wireless"), "w", encoding="utf-8") as f:
            f.write("config wifi-device 'radio0'\n\toption disabled '%s'\n"
                    "config wifi-iface 'ap'\n\toption device 'radio0'\n\toption mode 'ap'\n"
                    "\toption ssid 'Setup'\n\toption disabled '%s'\n"
                    "config wifi-iface 'sta'\n\toption device 'radio0'\n\toption mode 'sta'\n"
                    "\toption ssid 'Home'\n\toption disabled 'no'\n" % (radio_off, ap_off))

    def test_an_interface_or_radio_switched_off_in_any_spelling_runs_nothing(self):
        for text, off in (("1", True), ("true", True), ("yes", True), ("on", True), ("enabled", True),
                          ("0", False), ("false", False), ("no", False), ("off", False), ("disabled", False),
                          ("", False), ("TRUE", False)):
            with self.subTest(disabled=text):
                self.commit("0", text)
                radio = netifd.committed_radios()["radio0"]
                self.assertFalse(radio["disabled"])
                self.assertEqual([i["section"] for i in radio["interfaces"]], ["sta"] if off else ["ap", "sta"])
                self.assertEqual(wifilive.committed_plan()["mode"], "sta" if off else "ap")
                self.commit(text, "0")
                self.assertEqual(netifd.committed_radios()["radio0"]["disabled"], off)
                self.assertEqual(wifilive.committed_plan() is None, off)


if __name__ == "__main__":
    unittest.main()

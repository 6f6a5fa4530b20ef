#!/usr/bin/python3
"""Runs inside the device sandbox: the daemon under the sandbox's boot loop
(sandbox/boot), as `scripts/run` runs it, through restarts of the device
that a client asks for; then stops the loop with SIGTERM, as Ctrl-C does,
and prints one JSON report on standard output.

  boot_probe.py DAEMON SCENARIO

Scenarios:
  zone     sets a time zone, reboots the device over the API and asks for
           the zone once the daemon is back
  upgrade  installs the sample services' newer release over the API and
           follows the screens until the device is back with its scenes
  reset    sets a password, resets the device to its factory settings over
           the API once it shows its scenes, follows it back to its first
           set-up step, walks the set-up without a password and calls the
           API
  reset-online
           the reset with the sample services: once the device is back in
           its first set-up step, its widgets reach the outside services as
           before the reset
  browser-reset
           a phone's browser (headless Chromium, one profile kept
           throughout) on this machine's side of the sandbox, as with
           `run-in-sandbox --veth`, opens both set-up pages while the device
           is in use, then after a factory reset follows the portal from the
           device's address and opens each page in its step of the set-up
"""
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from api_probe import (HOME_SSID, PACKAGE, SANDBOX_ADDRESS, STATE, Schema, calls,  # noqa: E402
                       give_the_browser_a_network_of_its_own, give_wlan0_an_address, on_the_browser_side,
                       portal_check, read)
from daemon_probe import (LOG, SERVER_LINE, UI_STATE, ScreenWatcher, daemon_env, log_text, scaled,  # noqa: E402
                          stop_daemon, wait_for, wait_for_answer)
from e2e_probe import MAX_TIME, curl, run  # noqa: E402
from outside_services_probe import upgrade_flow  # noqa: E402

import grpc  # noqa: E402

BOOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "sandbox", "boot")
SYSTEM = PACKAGE + "SystemService"


def starts():
    return log_text().count(SERVER_LINE)


def start_boot_loop(daemon):
    env = daemon_env()
    env["DALK_LOG"] = "info"
    with open(LOG, "wb") as out:
        return subprocess.Popen([BOOT, daemon], stdout=out, stderr=subprocess.STDOUT, env=env)


def wait_for_start(loop, count, limit):
    """Whether the daemon's server line has appeared `count` times and that
    start answers on its port, before the boot loop ended or the limit."""
    deadline = time.monotonic() + scaled(limit)
    return wait_for(lambda: starts() >= count or loop.poll() is not None, deadline - time.monotonic()) \
        and starts() >= count and wait_for_answer(loop, deadline - time.monotonic())


def zone_files():
    try:
        link = os.readlink("/etc/localtime")
    except OSError:
        link = None
    return {"localtime": link, "timezone": read("/etc/timezone").strip()}


def zone_scenario(report, loop):
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        schema = Schema(channel)
        report["set"] = schema.call(SYSTEM, "SetTimezone", {"id": "America/New_York"})
        report["before_reboot"] = schema.call(SYSTEM, "GetTimezone")
        report["files_before_reboot"] = zone_files()
        report["reboot"] = schema.call(SYSTEM, "Reboot")
    report["back"] = wait_for_start(loop, 2, 120)
    # A new channel, as a browser reconnects after the device restarted.
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        report["after_reboot"] = Schema(channel).call(SYSTEM, "GetTimezone")
    report["files_after_reboot"] = zone_files()


def upgrade_scenario(report, loop, watcher):
    # The update screen lies beneath the start-up's connection screens: the
    # phone comes once the scenes show.
    wait_for(lambda: watcher.now() == "scenes", scaled(60))
    report["version_before"] = read("/etc/kelo_version").strip()
    report["upgrade"] = upgrade_flow(lambda: None)
    report["back"] = wait_for_start(loop, 2, 120)
    # Back: the marker's screen, the connection screens, then the scenes.
    wait_for(lambda: watcher.now() == "scenes" and "upgrade 3" in watcher.screens(), scaled(90))
    report["screens"] = watcher.screens()
    report["version_after"] = read("/etc/kelo_version").strip()
    report["marker_left"] = os.path.exists("/etc/upgrade_result")
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        report["check_after"] = Schema(channel).call(PACKAGE + "UpgradeService", "CheckForUpgrade")


def fetched_since_last_boot():
    """Whether the remote picture arrived since the device last booted."""
    return "Response received successfully" in log_text().rsplit("boot: the device starts again", 1)[-1]


def reset_scenario(report, loop, watcher, online=False):
    wait_for(lambda: watcher.now() == "scenes", scaled(60))
    # The first owner protects the device with a password, then resets it.
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        schema = Schema(channel)
        report["password"] = schema.call(SYSTEM, "CreatePassword", {"password": "first owner"})
        report["reset"] = schema.call(SYSTEM, "FactoryReset")
    report["back"] = wait_for_start(loop, 2, 120)
    # Back in the factory stage: the screen asks to join the device's own
    # network, and a phone there is sent to the WiFi page.
    wait_for(lambda: watcher.now() == "setup 1", scaled(60))
    report["screens"] = watcher.screens()
    report["portal"] = portal_check()
    report["connect_page"] = curl("http://127.0.0.1/init_connect")
    report["flags"] = sorted(os.listdir(os.path.join(STATE, "flags")))
    report["shadow_after_reset"] = read("/etc/shadow").split(":")[1:2]
    if online:
        # The reset gives the device back its firmware's files, not a world
        # without the internet.
        report["fetched_after_reset"] = wait_for(fetched_since_last_boot, scaled(60))
        return
    # The new owner walks the set-up and leaves the password empty; then
    # the settings open to them without one.
    give_wlan0_an_address()
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        schema = Schema(channel)
        setup = PACKAGE + "InitialSetupService"
        report["set_wifi"] = schema.call(setup, "SetWifi", {
            "ssid": HOME_SSID, "password": "swordfish1", "encryption_type": "ENCRYPTION_TYPE_WPA2"})
        report["joined"] = wait_for(lambda: "WiFi initial setup completed successfully" in log_text(), scaled(400))
        report["setup_device"] = schema.call(setup, "SetupDevice", {
            "time_format": "TIME_FORMAT_24_HOUR", "timezone_id": "Europe/Prague",
            "date_format": "DATE_FORMAT_DD_MM_YYYY_DOT", "number_format": "NUMBER_FORMAT_SPACE_GROUP_COMMA_DECIMAL",
            "data_collection": False})
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        schema = Schema(channel)
        report["after_setup"] = [schema.call(SYSTEM, "HasPassword")[0], schema.call(SYSTEM, "GetTimezone")[0],
                                 schema.call(PACKAGE + "AlarmService", "ListAlarms")[0]]


# One browser profile for the whole scenario: what it kept of one visit
# (the HTTP cache, redirects included) is there at the next.
BROWSER_PROFILE = "/tmp/browser-profile"


def browse(url):
    """What a phone's browser on this machine's side of the sandbox shows for
    `url`: the page's DOM once loaded, cut short, and the errors of a load
    that failed."""
    argv = on_the_browser_side(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                "--user-data-dir=" + BROWSER_PROFILE, "--virtual-time-budget=5000", "--dump-dom",
                                url])
    try:
        done = subprocess.run(argv, capture_output=True, text=True, timeout=scaled(120))
    except subprocess.TimeoutExpired:
        return {"url": url, "dom": "", "exit": "timeout", "load_failures": ["timeout"]}
    # A failed load leaves the DOM empty and names the error on stderr
    # ("Page load failed: net::ERR_TOO_MANY_REDIRECTS").
    failures = [line.split("Page load failed: ", 1)[1].strip() for line in done.stderr.splitlines()
                if "Page load failed: " in line]
    return {"url": url, "exit": done.returncode, "dom": done.stdout[:4000], "load_failures": failures}


def browser_curl(*args):
    return run(on_the_browser_side(["curl", "-sS", "--max-time", MAX_TIME, "-w", "\n%{http_code} %{http_version}",
                                    *args]))


def portal_redirects(device):
    """Where the portal sends the browser for the device's address, the
    other step's page and a phone's connectivity check, and what the browser
    gets there."""
    asked = {"/": [device + "/"], "/init_setup": [device + "/init_setup"],
             "connectivity check": ["-H", "Host: connectivitycheck.gstatic.com", device + "/generate_204"]}
    found = {}
    for what, args in asked.items():
        head = browser_curl("-o", "/dev/null", "-D", "-", *args)["out"]
        location = next((line.split(":", 1)[1].strip() for line in head.splitlines()
                         if line.lower().startswith("location:")), "")
        found[what] = {"location": location, "there": browser_curl(location) if location else {}}
    return found


def browser_reset_scenario(report, loop, watcher):
    visits = {}
    report["visits"] = visits
    # The sandbox as the set-up's walk lays it out: its own address on the
    # browser's side, and a wlan0 with the home network's address, which the
    # browser cannot reach. The browser speaks to the address it can, at
    # every step: what it keeps is kept for that host.
    give_the_browser_a_network_of_its_own()
    give_wlan0_an_address()
    device = "http://" + SANDBOX_ADDRESS
    wait_for(lambda: watcher.now() == "scenes", scaled(60))
    # In use: both set-up pages send the browser home.
    visits["connect_in_use"] = browse(device + "/init_connect")
    visits["setup_in_use"] = browse(device + "/init_setup")
    report["answers_in_use"] = {page: browser_curl("-o", "/dev/null", "-D", "-", device + page)
                                for page in ("/init_connect", "/init_setup")}
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        report["reset"] = Schema(channel).call(SYSTEM, "FactoryReset")
    report["back"] = wait_for_start(loop, 2, 120)
    # Back in the factory stage, the WiFi page, reached from the device's
    # address through the portal; once the device joined the home network,
    # the settings page.
    wait_for(lambda: watcher.now() == "setup 1", scaled(60))
    report["redirects_after_reset"] = portal_redirects(device)
    visits["connect_after_reset"] = browse(device + "/")
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        report["set_wifi"] = Schema(channel).call(PACKAGE + "InitialSetupService", "SetWifi", {
            "ssid": HOME_SSID, "password": "swordfish1", "encryption_type": "ENCRYPTION_TYPE_WPA2"})
    report["joined"] = wait_for(lambda: "WiFi initial setup completed successfully" in log_text(), scaled(400))
    wait_for(lambda: watcher.now() == "setup 7", scaled(60))
    visits["setup_after_reset"] = browse(device + "/init_setup")
    report["screens"] = watcher.screens()


def main():
    daemon, scenario = sys.argv[1], sys.argv[2]
    report = {}
    try:
        os.remove(UI_STATE)
    except OSError:
        pass
    watcher = ScreenWatcher()
    watcher.start()
    loop = start_boot_loop(daemon)
    report["server_line"] = wait_for_start(loop, 1, 300)
    if report["server_line"]:
        if scenario == "zone":
            zone_scenario(report, loop)
        elif scenario == "upgrade":
            upgrade_scenario(report, loop, watcher)
        elif scenario in ("reset", "reset-online"):
            reset_scenario(report, loop, watcher, online=scenario == "reset-online")
        elif scenario == "browser-reset":
            browser_reset_scenario(report, loop, watcher)
    report["starts"] = starts()
    stop_daemon(loop, report)
    report["daemon_left"] = subprocess.run(["pgrep", "-x", os.path.basename(daemon)[:15]], capture_output=True,
                                           text=True).stdout.split()
    report["log"] = log_text()
    report["calls"] = calls()
    print(json.dumps(report))


if __name__ == "__main__":
    main()

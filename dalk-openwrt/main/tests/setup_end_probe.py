#!/usr/bin/python3
"""Runs inside the device sandbox: the end of the first-time set-up as the
other clients of the device see it. Prints one JSON report on standard
output.

  setup_end_probe.py DAEMON SCENARIO

Scenarios:
  sessions  in the set-up's second step, root without a password: a LAN
            client takes a session from the automatic login, so does the
            phone that walks the set-up; the phone finishes it with a
            password; then what the daemon makes of the LAN client's
            session (at once and once the session service ended it), of a
            client without a cookie and of the phone's own session
  browser   a phone's browser (headless Chromium, one profile kept
            throughout) on this machine's side of the sandbox opens the WiFi
            page in the factory stage and the settings page in the second
            step (the daemon restarted in between, as the join would move
            it on), the web root dating from long before as on a device;
            the phone finishes the set-up, and the browser opens both pages
            again
"""
import json
import os
import subprocess
import sys
import time

import grpc

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from api_probe import PACKAGE, SANDBOX_ADDRESS, STATE, Schema, give_the_browser_a_network_of_its_own  # noqa: E402
from boot_probe import browse, browser_curl  # noqa: E402
from daemon_probe import AUTH, log_text, scaled, start_daemon, stop_daemon, wait_for, wait_for_server  # noqa: E402
from passwords_probe import Client, accepted, platform_sessions  # noqa: E402

SETUP = PACKAGE + "InitialSetupService"
SYSTEM = "/" + PACKAGE + "SystemService/"
PASSWORD = "phone secret"
WEB_ROOT = "/www/dalk"
LAN_CLIENT = "127.0.41.1"
# The web root as the firmware laid it, long before the set-up: what a
# browser counts fresh without asking grows with the files' age.
WEB_ROOT_AGE_SECONDS = 30 * 24 * 3600


def set_flags(*names):
    flags = os.path.join(STATE, "flags")
    os.makedirs(flags, exist_ok=True)
    for name in ("factory_default", "setup_pending", "captive_portal"):
        path = os.path.join(flags, name)
        if name in names:
            open(path, "w").close()
        elif os.path.exists(path):
            os.remove(path)


def setup_request(password):
    request = {"time_format": "TIME_FORMAT_24_HOUR", "timezone_id": "Europe/Prague",
               "date_format": "DATE_FORMAT_DD_MM_YYYY_DOT", "number_format": "NUMBER_FORMAT_SPACE_GROUP_COMMA_DECIMAL",
               "data_collection": False}
    if password:
        request["password"] = password
    return request


def lan_call(cookie, path, message=b""):
    client = Client(LAN_CLIENT, cookie)
    status, reply, _ = client.call(path, message)
    client.close()
    return status, reply


def lan_view(cookie):
    """What the LAN client's session still opens: IsAuthenticated, and a
    protected change (SetTimezone, "Europe/Prague")."""
    status, reply = lan_call(cookie, AUTH + "IsAuthenticated")
    zone = b"Europe/Prague"
    return {"is_authenticated": status == "OK" and reply == b"\x08\x01",
            "set_timezone": lan_call(cookie, SYSTEM + "SetTimezone", b"\x0a" + bytes([len(zone)]) + zone)[0]}


def sessions(report, daemon):
    set_flags("setup_pending", "captive_portal")
    proc = start_daemon(daemon)
    report["server_line"] = wait_for_server(proc, 30)
    if not report["server_line"]:
        return proc
    _, _, lan_cookie = Client(LAN_CLIENT).call(AUTH + "IsAuthenticated")
    report["lan_session"] = lan_cookie is not None
    report["lan_before"] = lan_view(lan_cookie)
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        phone = Schema(channel)
        # The settings step's page loads the choices first: the automatic
        # login hands the phone its session there.
        report["get_settings"] = phone.call(SETUP, "GetSettingsData")[0]
        report["phone_session"] = phone.cookie is not None
        started = time.monotonic()
        report["setup_device"] = phone.call(SETUP, "SetupDevice", setup_request(PASSWORD))
        report["setup_seconds"] = round(time.monotonic() - started, 2)
        phone_cookie = phone.cookie
    report["lan_after"] = lan_view(lan_cookie)
    _, reply = lan_call(None, AUTH + "IsAuthenticated")
    report["no_cookie_authenticated"] = reply == b"\x08\x01"
    report["phone_accepted"] = phone_cookie is not None and accepted(phone_cookie)
    # Once the session service let go of it too, it stays refused.
    report["platform_ended_lan"] = wait_for(lambda: lan_cookie not in (platform_sessions() or set()), scaled(60))
    report["lan_after_platform"] = lan_view(lan_cookie)
    report["phone_accepted_after_platform"] = phone_cookie is not None and accepted(phone_cookie)
    return proc


def age_web_root():
    then = time.time() - WEB_ROOT_AGE_SECONDS
    for name in ("index.html", "index-connect.html"):
        os.utime(os.path.join(WEB_ROOT, name), (then, then))


def page_head(url):
    """The status line and headers of the page, as the browser's side gets them."""
    return browser_curl("-o", "/dev/null", "-D", "-", url)["out"]


def restart(proc, daemon, report, key):
    stop_daemon(proc, {})
    proc = start_daemon(daemon)
    report[key] = wait_for_server(proc, 30)
    return proc


def browser(report, daemon):
    give_the_browser_a_network_of_its_own()
    age_web_root()
    device = "http://" + SANDBOX_ADDRESS
    visits, heads = {}, {}
    report["visits"], report["heads"] = visits, heads
    set_flags("factory_default", "setup_pending", "captive_portal")
    proc = start_daemon(daemon)
    report["server_line"] = wait_for_server(proc, 30)
    if not report["server_line"]:
        return proc
    visits["connect_in_setup"] = browse(device + "/init_connect")
    heads["connect_in_setup"] = page_head(device + "/init_connect")
    # The join ends the factory stage; the daemon reads the stage again as
    # it starts.
    set_flags("setup_pending", "captive_portal")
    proc = restart(proc, daemon, report, "second_step_server_line")
    if not report["second_step_server_line"]:
        return proc
    visits["setup_in_setup"] = browse(device + "/init_setup")
    heads["setup_in_setup"] = page_head(device + "/init_setup")
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        report["setup_device"] = Schema(channel).call(SETUP, "SetupDevice", setup_request(None))
    visits["connect_after_setup"] = browse(device + "/init_connect")
    visits["setup_after_setup"] = browse(device + "/init_setup")
    return proc


def main():
    daemon, scenario = sys.argv[1], sys.argv[2]
    report = {"scenario": scenario}
    proc = {"sessions": sessions, "browser": browser}[scenario](report, daemon)
    # The automatic upgrade the set-up schedules checks shortly after it, for
    # an index the sandbox without its sample services cannot reach.
    report["error_lines"] = [line for line in log_text().splitlines()
                             if " ERROR " in line and "Failed to check for firmware upgrade" not in line][:5]
    stop_daemon(proc, report)
    print(json.dumps(report))


if __name__ == "__main__":
    main()

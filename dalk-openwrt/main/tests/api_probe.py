#!/usr/bin/python3
"""Runs inside the device sandbox: starts the daemon and uses its API the way
a browser or a phone would, learning the schema through server reflection,
then stops it with SIGTERM and prints one JSON report on standard output.

  api_probe.py DAEMON SCENARIO

Scenarios:
  services  calls every method of every service with an empty request, then
            one real change per service
  setup     the first-time set-up of a factory-fresh device
  seeded    waits for the jobs of a seeded configuration (alarm, night mode,
            automatic upgrade) to run
  wifi      joins a network through the network service and asks for the
            WiFi status and the saved networks right after
  zones     adds a daily alarm, then changes the time zone several times in
            a row, reading after each change the next alarm the daemon
            recomputed
  archive   downloads the support archive twice with one of its commands
            hanging: a client that gives up, then one that waits; decrypts
            the second with the device's key and lists it
"""
import concurrent.futures
import datetime
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from daemon_probe import (CONFIG, UI_STATE, ScreenWatcher, log_text, scaled, start_daemon, stop_daemon,  # noqa: E402
                          wait_for, wait_for_server)
from e2e_probe import curl  # noqa: E402

import grpc  # noqa: E402
from google.protobuf import descriptor_pb2, descriptor_pool, json_format, message_factory  # noqa: E402

STATE = os.environ.get("FAKE_OPENWRT_STATE", "/run/fake-openwrt")
# The sample home network the sandbox's radio hears (sandbox/air).
HOME_SSID = "Birchwood 7"
BACKLIGHT = "/sys/class/backlight/display-bl/"
REFLECTION = "/grpc.reflection.v1alpha.ServerReflection/ServerReflectionInfo"
PACKAGE = "orvane.dalk.web."


# ----------------------------------------------------------- wire helpers

def varint(buf, i):
    shift = value = 0
    while True:
        b = buf[i]
        i += 1
        value |= (b & 0x7F) << shift
        shift += 7
        if b < 0x80:
            return value, i


def fields(buf):
    """(field number, bytes) of the length-delimited fields of a message."""
    i = 0
    while i < len(buf):
        key, i = varint(buf, i)
        number, wire = key >> 3, key & 7
        if wire == 0:
            _, i = varint(buf, i)
        elif wire == 2:
            size, i = varint(buf, i)
            yield number, buf[i:i + size]
            i += size
        elif wire == 5:
            i += 4
        elif wire == 1:
            i += 8
        else:
            raise ValueError("unexpected wire type %d" % wire)


def string_field(number, text):
    data = text.encode()
    return bytes([number << 3 | 2]) + bytes([len(data)]) + data


def identity(data):
    return data


# ------------------------------------------------------------- reflection

class Schema:
    """The API's services and message classes, learnt through reflection."""

    def __init__(self, channel):
        self.channel = channel
        self.cookie = None
        self.pool = descriptor_pool.DescriptorPool()
        self.factory = message_factory.MessageFactory(self.pool)
        self.loaded = set()
        self.services = [name for name in self._list_services() if name.startswith(PACKAGE)]
        # One stream for every service: each call passes the session layers,
        # and the server sends every file once per stream.
        protos = []
        for reply in self._ask([string_field(4, name) for name in self.services]):
            protos += self._files(reply)
        self._add(protos)

    def _ask(self, requests):
        call = self.channel.stream_stream(REFLECTION, request_serializer=identity,
                                          response_deserializer=identity)
        return list(call(iter(requests), timeout=scaled(120), wait_for_ready=True))

    def _list_services(self):
        names = []
        for number, listing in fields(self._ask([string_field(7, "")])[0]):
            if number == 6:
                for _, service in fields(listing):
                    names += [value.decode() for n, value in fields(service) if n == 1]
        return names

    @staticmethod
    def _files(reply):
        protos = []
        for number, body in fields(reply):
            if number == 4:
                for _, raw in fields(body):
                    proto = descriptor_pb2.FileDescriptorProto()
                    proto.ParseFromString(raw)
                    protos.append(proto)
        return protos

    def _add(self, protos):
        """Adds the files to the pool, each after the files it imports."""
        pending = [p for p in protos if p.name not in self.loaded]
        while pending:
            ready = [p for p in pending if all(d in self.loaded for d in p.dependency)]
            if not ready:
                raise RuntimeError("unresolvable descriptors: %s" % [p.name for p in pending])
            for proto in ready:
                self.pool.Add(proto)
                self.loaded.add(proto.name)
                pending.remove(proto)

    def message(self, full_name):
        descriptor = self.pool.FindMessageTypeByName(full_name)
        if hasattr(message_factory, "GetMessageClass"):
            return message_factory.GetMessageClass(descriptor)()
        return self.factory.GetPrototype(descriptor)()

    def methods(self):
        for service in self.services:
            for method in self.pool.FindServiceByName(service).methods:
                yield service, method

    def metadata(self):
        return [("cookie", self.cookie)] if self.cookie else None

    def keep_cookie(self, headers):
        for key, value in headers or ():
            if key == "set-cookie" and value.startswith("session_id="):
                self.cookie = value.split(";")[0]

    def call(self, service, method_name, request=None, timeout=120):
        timeout = scaled(timeout)
        """(status code name, details or reply as a dict)."""
        method = self.pool.FindServiceByName(service).methods_by_name[method_name]
        if request is None:
            request = self.message(method.input_type.full_name)
        elif not hasattr(request, "SerializeToString"):
            request = json_format.ParseDict(request, self.message(method.input_type.full_name))
        path = "/%s/%s" % (service, method_name)
        reply_type = method.output_type.full_name
        if method.server_streaming:
            stub = self.channel.unary_stream(path, request_serializer=lambda m: m.SerializeToString(),
                                             response_deserializer=identity)
            stream = stub(request, timeout=timeout, metadata=self.metadata(), wait_for_ready=True)
            items = []
            try:
                for raw in stream:
                    items.append(self._as_dict(reply_type, raw))
                    if len(items) == 3:
                        stream.cancel()
                        break
                return "OK", items
            except grpc.RpcError as e:
                if e.code() == grpc.StatusCode.CANCELLED and items:
                    return "OK", items
                return e.code().name, e.details()
        stub = self.channel.unary_unary(path, request_serializer=lambda m: m.SerializeToString(),
                                        response_deserializer=identity)
        try:
            reply, state = stub.with_call(request, timeout=timeout, metadata=self.metadata(), wait_for_ready=True)
            self.keep_cookie(state.initial_metadata())
            return "OK", self._as_dict(reply_type, reply)
        except grpc.RpcError as e:
            self.keep_cookie(e.initial_metadata())
            return e.code().name, e.details()

    def _as_dict(self, type_name, raw):
        reply = self.message(type_name)
        reply.ParseFromString(raw)
        return json_format.MessageToDict(reply, preserving_proto_field_name=True)


# ------------------------------------------------------------ the device

def read(path, default=""):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return default


def calls():
    """What the fake platform tools were asked, in order."""
    out = []
    for line in read(os.path.join(STATE, "calls.jsonl")).splitlines():
        try:
            out.append(json.loads(line))
        except ValueError:
            pass
    return out


def config():
    try:
        return json.loads(read(CONFIG, "null"))
    except ValueError:
        return None


def backlight():
    return read(BACKLIGHT + "brightness").strip()


def start(daemon):
    proc = start_daemon(daemon)
    return proc, wait_for_server(proc, 300)


def stop(proc, report):
    stop_daemon(proc, report)
    report["log"] = log_text()
    report["calls"] = calls()
    report["madplay"] = read(os.path.join(STATE, "madplay.log")).splitlines()
    report["config"] = config()


# -------------------------------------------------------------- scenarios

def services_scenario(schema, report):
    # Methods that would end the session, the device's settings or the run
    # itself go last, so the others see a working device.
    last = ("FactoryReset", "Reboot", "Logout")
    every = [(s, m.name) for s, m in schema.methods()]
    first = [(s, m) for s, m in every if m not in last]
    answers = {}

    def ask(service_method):
        service, method = service_method
        code, details = schema.call(service, method)
        answers[service.rsplit(".", 1)[1] + "/" + method] = {"code": code, "details": str(details)[:300]}

    # The platform's tools are slow child processes: ask several at once.
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(ask, first))
    for name in last:
        for service, method in every:
            if method == name:
                ask((service, method))
    report["answers"] = answers


def effects_scenario(schema, report):
    """One real change per service, each checked by its effect."""
    svc = lambda name: PACKAGE + name  # noqa: E731
    wanted = {
        "auth": ("AuthenticationService", "IsAuthenticated", None),
        "metadata": ("MetadataService", "GetMetadata", None),
        "brightness": ("ConfigurationService", "SetBrightness", 40),
        "play_sound": ("ConfigurationService", "PlaySound", {"sound_id": "PriceUp"}),
        "led": ("ConfigurationService", "SetLedEnabled", False),
        "scene": ("SceneManagementService", "AddCombinedScene", None),
        "account": ("AccountManagementService", "AddAccount", None),
        "timezone": ("SystemService", "SetTimezone", {"id": "Europe/Prague"}),
        "network": ("NetworkService", "GetNetworkConfig", None),
        "auto_upgrade": ("UpgradeService", "SetAutoUpgrade",
                         {"enabled": True, "frequency": "AUTO_UPGRADE_FREQUENCY_DAILY", "hour": 3, "minute": 30}),
        "check": ("UpgradeService", "CheckForUpgrade", None),
        "setup_data": ("InitialSetupService", "GetSettingsData", None),
        "alarm": ("AlarmService", "AddAlarm", {"name": "Probe", "enabled": True, "time": "07:15",
                                                "sound_id": "GreenCandleMorning", "snooze_options": {"off": {}}}),
    }
    effects = {}

    def ask(key):
        service, method, request = wanted[key]
        effects[key] = svc(service) and schema.call(svc(service), method, request)

    # The platform's tools are slow child processes: ask several at once.
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        list(pool.map(ask, wanted))
    effects["alarms"] = schema.call(svc("AlarmService"), "ListAlarms")
    wait_for(lambda: backlight() == "102", scaled(10))
    effects["backlight_after"] = backlight()
    # The pass over every method that follows changes the settings again.
    report["config_after_effects"] = config()
    report["effects"] = effects
    report["crontab"] = read("/etc/crontabs/root")


def portal_check():
    """A phone's connectivity check, as it asks right after joining a network."""
    return curl("-o", "/dev/null", "-D", "-", "-H", "Host: connectivitycheck.gstatic.com",
                "http://127.0.0.1/generate_204")


def setup_scenario(schema, report, watcher):
    svc = lambda name: PACKAGE + name  # noqa: E731
    steps = {}
    # A person reads the set-up network's name off the screen before the
    # phone joins it.
    steps["join_screen_shown"] = wait_for(lambda: watcher.now() == "setup 1", scaled(120))
    join_screen = watcher.first_state("setup 1") or {}
    steps["join_screen_ssid"] = join_screen.get("globals", {}).get("WifiInfo", {}).get("ssid")
    # The phone joins the set-up access point; its captive-portal check is
    # answered with the set-up page.
    steps["portal"] = portal_check()
    # The page it is sent to.
    steps["connect_page"] = curl("http://127.0.0.1/init_connect")
    steps["get_settings_early"] = schema.call(svc("InitialSetupService"), "GetSettingsData")
    steps["scan"] = schema.call(svc("InitialSetupService"), "ScanWifi")
    steps["set_wifi"] = schema.call(svc("InitialSetupService"), "SetWifi", {
        "ssid": HOME_SSID, "password": "swordfish1", "encryption_type": "ENCRYPTION_TYPE_WPA2"})
    steps["joined"] = wait_for(lambda: "WiFi initial setup completed successfully" in log_text(), scaled(400))
    # The screen then tells where the set-up goes on; the person looks
    # before opening it.
    steps["access_screen_shown"] = wait_for(lambda: watcher.now() == "setup 7", scaled(120))
    steps["figures_during_setup"] = shown_figures(watcher.latest_state())
    steps["rows_during_setup"] = shown_rows(watcher.latest_state())
    steps["portal_after_wifi"] = portal_check()
    # The page it is sent to now, and the script both set-up pages load.
    steps["setup_page"] = curl("http://127.0.0.1/init_setup")
    steps["setup_script"] = curl("http://127.0.0.1/assets/setup-api.js")
    steps["get_settings"] = schema.call(svc("InitialSetupService"), "GetSettingsData")
    # Other formats than the device's own, so that the scenes show which
    # ones they follow.
    steps["setup_device"] = schema.call(svc("InitialSetupService"), "SetupDevice", {
        "time_format": "TIME_FORMAT_12_HOUR", "timezone_id": "Asia/Tokyo",
        "date_format": "DATE_FORMAT_YYYY_MM_DD_DASH", "number_format": "NUMBER_FORMAT_COMMA_GROUP_DOT_DECIMAL",
        "password": "correct horse", "data_collection": True})
    steps["setup_done_utc"] = time.time()
    steps["again"] = schema.call(svc("InitialSetupService"), "SetupDevice", {"timezone_id": "Europe/Prague"})
    steps["portal_after_setup"] = portal_check()
    # The set-up's last page stays 5 s, then the scenes come.
    wait_for(lambda: watcher.now() == "scenes", scaled(60))
    report["screens"] = watcher.screens()
    # What the first frame of the scenes shows.
    steps["first_scenes_figures"] = shown_figures(watcher.first_state("scenes"))
    steps["first_scenes_rows"] = shown_rows(watcher.first_state("scenes"))
    chart_times = ((steps["first_scenes_rows"] or {}).get("w-chart") or {}).get("time_axis_labels") or [None]
    steps["chart_end_behind_tokyo_minutes"] = minutes_behind_tokyo(chart_times[-1], steps["setup_done_utc"])
    steps["shadow_root_has_hash"] = read("/etc/shadow").startswith("root:$")
    steps["flags"] = sorted(os.listdir(os.path.join(STATE, "flags"))) if os.path.isdir(
        os.path.join(STATE, "flags")) else []
    report["steps"] = steps
    report["crontab"] = read("/etc/crontabs/root")


def shown_figures(state):
    """The status area's figures in a ui-state.json snapshot (None: none)."""
    if not state:
        return None
    found = state.get("globals", {})
    block_time = found.get("BlockHeightInfo", {}).get("timestamp_text")
    return {"price": found.get("BtcPriceInfo", {}).get("price_text"),
            "height": found.get("BlockHeightInfo", {}).get("height_text"),
            "block_time": block_time,
            "block_time_read_as_tokyo_12_hour": tokyo_12_hour_instant(block_time)}


# The widgets of the set-up's device that show figures in the number
# format (and the pool chart's times in the zone and the time format),
# by id, with the part of their row that holds them.
FIGURE_WIDGETS = {"w-overview": "pool", "w-chart": "pool", "w-chain": "blockchain_data"}


def setup_config():
    """Scenes with the pool's overview (rewards, payouts) and big chart (time
    axis, workers) and the blockchain data beside them, fed by the sample
    services."""
    def widget(widget_id, row, col, size, kind, params=None):
        found = {"id": widget_id, "row": row, "col": col, "size": size, "kind": kind}
        if params:
            found["params"] = params
        return found
    account = "sample-account"
    pool = {"chart_frame": "hours24", "account_id": account}
    return {
        "scenes": [
            {"id": "s-figures", "enabled": True, "kind": "combined", "widgets": [
                widget("w-overview", 0, 0, "large", "orvane_pool", dict(pool, pool_style="overview")),
                widget("w-chain", 0, 2, "large", "blockchain_data")]},
            {"id": "s-chart", "enabled": True, "kind": "fullscreen", "widgets": [
                widget("w-chart", 0, 0, "full", "orvane_pool", dict(pool, pool_style="big_chart"))]},
        ],
        "accounts": [{"id": account, "type": "orvane_pool", "name": "Sample farm",
                      "authentication": {"api_key": "sample-services-key"},
                      "created_at": "2025-01-01T00:00:00Z"}],
    }


def shown_rows(state):
    """The figures of FIGURE_WIDGETS in a ui-state.json snapshot: their
    texts and scale labels by widget id (None: no snapshot)."""
    if not state:
        return None
    rows = {}
    for scene in state.get("scenes", []):
        for widget in scene.get("widgets", []):
            part = FIGURE_WIDGETS.get(widget.get("id"))
            if part:
                rows[widget["id"]] = {key: value for key, value in widget.get(part, {}).items()
                                      if key.endswith("_text") or key.endswith("_labels") or key == "worker_texts"}
    return rows


def tokyo_12_hour_instant(text):
    """The instant (seconds since the epoch) that a "YYYY-MM-DD, hh:mm AM"
    text names in Tokyo (UTC+9 all year), or None in any other form."""
    try:
        local = datetime.datetime.strptime(text or "", "%Y-%m-%d, %I:%M %p")
    except ValueError:
        return None
    return local.replace(tzinfo=datetime.timezone(datetime.timedelta(hours=9))).timestamp()


def minutes_behind_tokyo(text, at):
    """How many minutes an "hh:mm AM" time of day is behind the time of day
    in Tokyo (UTC+9 all year) at `at` (seconds since the epoch), from 0 to a
    day; None for a text in any other form."""
    try:
        shown = datetime.datetime.strptime(text or "", "%I:%M %p")
    except ValueError:
        return None
    tokyo = datetime.datetime.fromtimestamp(at, datetime.timezone(datetime.timedelta(hours=9)))
    return ((tokyo.hour * 60 + tokyo.minute) - (shown.hour * 60 + shown.minute)) % (24 * 60)


# The link-layer address of the sandbox's WiFi adapter (sandbox/prepare-root).
ADAPTER_MAC = "00:e0:4c:81:92:a5"
# What a joined network hands out.
WLAN0_ADDRESS = "192.168.8.20"


def give_wlan0_an_address():
    """The WiFi interface, with the adapter's link-layer address and the
    address a joined network would give it."""
    subprocess.run(["ip", "link", "add", "wlan0", "address", ADAPTER_MAC, "type", "veth", "peer", "name", "vsta0"],
                   check=False)
    subprocess.run(["ip", "addr", "add", WLAN0_ADDRESS + "/24", "dev", "wlan0"], check=False)


# The layout of `run-in-sandbox --veth`: the browser on this machine's side of
# a veth pair, the device at its other end; the browser has no route to the
# address wlan0 got from the home network.
BROWSER_NETNS = "browser-side"
SANDBOX_ADDRESS = "10.213.0.2"


def give_the_browser_a_network_of_its_own():
    """The browser's side of the sandbox, as a namespace of this sandbox's
    own network (it goes when the sandbox ends)."""
    for argv in (["ip", "netns", "add", BROWSER_NETNS],
                 ["ip", "link", "add", "eth0", "type", "veth", "peer", "name", "host0", "netns", BROWSER_NETNS],
                 ["ip", "addr", "add", SANDBOX_ADDRESS + "/30", "dev", "eth0"],
                 ["ip", "link", "set", "eth0", "up"],
                 ["ip", "-n", BROWSER_NETNS, "addr", "add", "10.213.0.1/30", "dev", "host0"],
                 ["ip", "-n", BROWSER_NETNS, "link", "set", "host0", "up"],
                 ["ip", "-n", BROWSER_NETNS, "link", "set", "lo", "up"]):
        subprocess.run(argv, check=True)


def on_the_browser_side(argv):
    return ["ip", "netns", "exec", BROWSER_NETNS] + argv


def prepare_factory_fresh():
    """A device fresh from the factory: both set-up flags and a WiFi
    interface that gets an address once joined. The networks in the scan
    are those the sandbox's radio hears."""
    flags = os.path.join(STATE, "flags")
    os.makedirs(flags, exist_ok=True)
    for name in ("factory_default", "setup_pending", "captive_portal"):
        open(os.path.join(flags, name), "w").close()
    give_wlan0_an_address()


def seeded_scenario(report, seconds):
    marks = {}
    levels = []
    deadline = time.monotonic() + seconds
    wanted = ("Starting alarm", "Cancelled active alarm", "Checking for firmware upgrade",
              "Failed to check for firmware upgrade", "Night mode activated by schedule",
              "Night mode deactivated by schedule")
    while time.monotonic() < deadline:
        level = backlight()
        if not levels or levels[-1] != level:
            levels.append(level)
        text = log_text()
        for line in wanted:
            if line in text and line not in marks:
                marks[line] = True
        if len(marks) == len(wanted) and len(levels) >= 3:
            break
        time.sleep(0.2)
    report["marks"] = sorted(marks)
    report["backlight_levels"] = levels


def prepare_wifi():
    """An operational device with the radio's default configuration (its
    access point enabled) and a WiFi interface that has an address."""
    subprocess.run(["/sbin/wifi", "config"], check=False)
    subprocess.run(["ip", "link", "add", "wlan0", "type", "veth", "peer", "name", "vsta0"], check=False)
    subprocess.run(["ip", "addr", "add", "192.168.8.20/24", "dev", "wlan0"], check=False)
    for name in ("wlan0", "vsta0"):
        subprocess.run(["ip", "link", "set", name, "up"], check=False)


def wifi_scenario(schema, report):
    svc = lambda name: PACKAGE + name  # noqa: E731
    steps = {}
    # The status before the join is cached for a while.
    steps["status_before"] = schema.call(svc("NetworkService"), "GetWifiStatus")
    steps["set_wifi"] = schema.call(svc("NetworkService"), "SetWifi",
                                    {"ssid": "Home", "password": "swordfish1", "encryption_type": "ENCRYPTION_TYPE_WPA2"})
    steps["status_after"] = schema.call(svc("NetworkService"), "GetWifiStatus")
    steps["saved_after"] = schema.call(svc("NetworkService"), "GetWifiSavedNetworks")
    report["steps"] = steps


RECOMPUTED = "Recomputed next alarm time"


def shown_next_alarm():
    """The next alarm on screen as "HH:MM ZONE", or None."""
    try:
        with open(UI_STATE, encoding="utf-8") as f:
            state = json.load(f)["globals"]["AlarmScreenState"]
    except (OSError, ValueError, KeyError):
        return None
    alarm = state.get("next_alarm", {})
    return "%s %s" % (alarm.get("short_time_24"), alarm.get("time_zone")) if state.get("has_next_alarm") else None


def zones_scenario(schema, report):
    svc = lambda name: PACKAGE + name  # noqa: E731
    report["alarm"] = schema.call(svc("AlarmService"), "AddAlarm", {
        "name": "Daily", "enabled": True, "time": "14:26", "sound_id": "GreenCandleMorning",
        "snooze_options": {"off": {}}})
    changes = []
    for zone in ("Europe/Berlin", "Europe/Lisbon", "Asia/Tokyo", "America/New_York"):
        before = log_text().count(RECOMPUTED)
        answer = schema.call(svc("SystemService"), "SetTimezone", {"id": zone})
        wait_for(lambda: log_text().count(RECOMPUTED) > before, scaled(30))
        # As a person changes the zone a second time after a glance at the
        # screen: what the daemon and the screen hold then.
        time.sleep(6)
        lines = [line for line in log_text().splitlines() if RECOMPUTED in line]
        changes.append({"zone": zone, "answer": answer[0], "recomputed": lines[before:], "shown": shown_next_alarm()})
    report["changes"] = changes


ARCHIVE_URL = "http://127.0.0.1/api/get_support_archive"
KEYS = "/etc/dalk/support_archive.keys"


def prepare_hanging_command():
    """An fw_printenv that never ends (exec: killing it ends it whole)."""
    path = "/usr/local/sbin/fw_printenv"
    with open(path, "w") as f:
        f.write("#!/bin/sh\nexec sleep 600\n")
    os.chmod(path, 0o755)


def archive_scenario(report):
    # The first client gives up long before the hung command's limit.
    given_up = subprocess.run(["curl", "-s", "-o", "/dev/null", "--max-time", "2", "-w", "%{http_code}",
                               ARCHIVE_URL], capture_output=True, text=True, timeout=scaled(30))
    report["given_up"] = given_up.stdout
    # The next one is served once the abandoned build has wound down.
    statuses = []
    deadline = time.monotonic() + scaled(120)
    while time.monotonic() < deadline:
        answer = subprocess.run(["curl", "-s", "-o", "/tmp/archive.enc", "--max-time", str(scaled(120)),
                                 "-w", "%{http_code}", ARCHIVE_URL], capture_output=True, text=True,
                                timeout=scaled(150))
        statuses.append(answer.stdout)
        if answer.stdout != "429":
            break
        time.sleep(0.5)
    report["statuses"] = statuses
    settings = dict(line.split("=", 1) for line in read(KEYS).split())
    decrypted = subprocess.run(["openssl", "enc", "-d", "-aes-128-cbc", "-K", settings.get("support_archive_key", ""),
                                "-iv", settings.get("support_archive_iv", ""), "-in", "/tmp/archive.enc",
                                "-out", "/tmp/archive.zip"], capture_output=True, text=True)
    report["decrypt_error"] = decrypted.stderr
    try:
        import zipfile
        with zipfile.ZipFile("/tmp/archive.zip") as z:
            report["entries"] = z.namelist()
    except (OSError, zipfile.BadZipFile) as e:
        report["entries"] = []
        report["zip_error"] = str(e)


def main():
    daemon, scenario = sys.argv[1], sys.argv[2]
    report = {}
    watcher = ScreenWatcher()
    if scenario == "setup":
        prepare_factory_fresh()
        with open(CONFIG, "w", encoding="utf-8") as f:
            json.dump(setup_config(), f)
        watcher.start()
    if scenario == "archive":
        prepare_hanging_command()
    if scenario == "wifi":
        prepare_wifi()
    proc, report["server_line"] = start(daemon)
    if report["server_line"]:
        if scenario == "archive":
            archive_scenario(report)
        elif scenario == "seeded":
            seeded_scenario(report, float(sys.argv[3]) if len(sys.argv) > 3 else 150)
        else:
            with grpc.insecure_channel("127.0.0.1:80") as channel:
                schema = Schema(channel)
                report["services"] = schema.services
                report["method_count"] = sum(1 for _ in schema.methods())
                if scenario == "services":
                    effects_scenario(schema, report)
                    services_scenario(schema, report)
                elif scenario == "setup":
                    setup_scenario(schema, report, watcher)
                elif scenario == "wifi":
                    wifi_scenario(schema, report)
                elif scenario == "zones":
                    zones_scenario(schema, report)
    stop(proc, report)
    print(json.dumps(report))


if __name__ == "__main__":
    main()

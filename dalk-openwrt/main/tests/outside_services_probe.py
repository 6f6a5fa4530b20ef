#!/usr/bin/python3
"""Runs inside the device sandbox with the sample outside services: starts
the daemon, lets it fetch, and prints one JSON report for the test.

  outside_services_probe.py DAEMON rows       one widget of every kind at every size
  outside_services_probe.py DAEMON bad-peers  every service misbehaving in its own way
  outside_services_probe.py DAEMON demo       the configuration given to the sandbox
  outside_services_probe.py DAEMON pool-chart a big-chart pool widget alone at full size
  outside_services_probe.py DAEMON pictures PATH [then-plain]  remote image and remote widget showing PATH
                                              ("picture", "huge", "svg", "svgz", "text-chunks", "frames" or
                                              "icon.ico"), with the daemon's peak memory; "then-plain": then
                                              the service serves a plain picture there and the report says
                                              whether both widgets showed it
  outside_services_probe.py DAEMON animations  100-frame animated GIFs and PNGs of the slot's size in small and
                                              large remote images and remote widgets (announced to images,
                                              in chunks to widgets), beside a small image whose GIF's one
                                              frame is larger than its slot allows, with the peak memory
  outside_services_probe.py DAEMON two-images STEM  two large remote images showing the JPEG at STEM
                                              ("comments" or "stray-byte"), with the daemon's peak memory
  outside_services_probe.py DAEMON many-pictures VARIANT  16 large remote images and 4 large remote widgets
                                              fetching at once at 1 MB/s ("padded": pictures of 31 MB that no
                                              decoder reads whole; "plain": real photos), beside two real
                                              pictures, with the daemon's peak memory once all have settled;
                                              "trickle": 10 large images and 2 full-size widgets whose servers
                                              send 31 MB slowly, beside 16 large images and 2 large widgets of
                                              real photos from a server at full speed, with the daemon's peak
                                              memory once every real picture shows; "pace": 10 large images
                                              whose server sends 3.3 MB at full speed, then 2 bytes a second,
                                              beside 10 real pictures (6 of 1.2-2.5 MB) from a server at
                                              500 kB/s, with when each real picture first showed;
                                              "slow-answer": the same beside two large images of camera
                                              photos whose server answers after 7 s
  outside_services_probe.py DAEMON costly      on two CPUs, two remote images whose picture costs a minute of CPU
                                              to decode, beside a clock: the API's answers and the clock on
                                              screen meanwhile, then how SIGTERM ends the daemon
  outside_services_probe.py DAEMON pool-outage  two pool widgets while every pool request fails (no
                                              answer, an error status, a page that is no JSON), then
                                              after the service answers again
  outside_services_probe.py DAEMON firmware   the update index and image as a client sees them
  outside_services_probe.py DAEMON upgrade    CheckForUpgrade, DownloadFirmware, Upgrade over gRPC

The report holds the daemon's log, the last ui-state.json (globals and
widget rows) and, for "demo", how many colours each grid cell of the frame
shows.
"""
import hashlib
import json
import os
import re
import subprocess
import sys
import time
import urllib.parse
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from daemon_probe import (CONFIG, FRAME, UI_STATE, ScreenWatcher, log_text, scaled, start_daemon, stop_daemon,  # noqa: E402
                          wait_for, wait_for_server)
from e2e_probe import curl, run  # noqa: E402

KINDS = ["clock", "ticker_btc", "block_height", "orvane_pool", "remote_image", "blockchain_data", "remote_widget"]
SIZES = {"small": (1, 1), "medium": (1, 2), "large": (2, 2), "full": (2, 4)}
ACCOUNT = "sample-account"
STATS = "https://stats.orvane.io"


def params(kind, size, n):
    if kind == "clock":
        return {"clock_style": ["analog_round", "analog_rect", "digital"][n % 3], "numbers_font_style": "medium",
                "show_date": True, "show_seconds": True, "show_timezone": True}
    if kind == "ticker_btc":
        return {"time_frame": ["day1", "week1", "month3", "all"][n % 4]}
    if kind == "block_height":
        return {"show_timestamp": True, "numbers_font_style": "bold"}
    if kind == "orvane_pool":
        return {"pool_style": ["overview", "big_chart"][n % 2], "chart_frame": "hours24", "account_id": ACCOUNT}
    if kind == "remote_image":
        return {"url": "https://pictures.orvane.example/picture-%s.png?n=%d" % (size, n), "refresh_duration": "1m"}
    if kind == "remote_widget":
        return {"name": "Sample bands", "description": "", "widget_url": "https://widgets.orvane.example/bands",
                "icon_url": "https://widgets.orvane.example/bands/icon.png", "params": {"palette": "dusk"}}
    return None


def every_kind_at_every_size():
    """Scenes filled left to right, top to bottom, one size per run of scenes."""
    scenes = []
    n = 0
    for size, (rows, cols) in SIZES.items():
        places = [(r, c) for r in range(0, 2, rows) for c in range(0, 4, cols)]
        widgets = []
        for kind in KINDS:
            r, c = places[len(widgets)]
            widget = {"id": "w-%s-%s" % (kind, size), "row": r, "col": c, "size": size, "kind": kind}
            p = params(kind, size, n)
            if p is not None:
                widget["params"] = p
            widgets.append(widget)
            n += 1
            if len(widgets) == len(places) or kind == KINDS[-1]:
                scenes.append({"id": "s-%s-%d" % (size, len(scenes)), "enabled": True,
                               "kind": "fullscreen" if size == "full" else "combined", "widgets": widgets})
                widgets = []
    return {"scenes": scenes,
            "accounts": [{"id": ACCOUNT, "type": "orvane_pool", "name": "Sample farm",
                          "authentication": {"api_key": "sample-services-key"},
                          "created_at": "2025-01-01T00:00:00Z"}]}


def pool_chart_alone():
    """One full-size big-chart pool widget: its scene is the one on screen."""
    widget = {"id": "w-pool-chart", "row": 0, "col": 0, "size": "full", "kind": "orvane_pool",
              "params": {"pool_style": "big_chart", "chart_frame": "hours24", "account_id": ACCOUNT}}
    config = every_kind_at_every_size()
    config["scenes"] = [{"id": "s-pool-chart", "enabled": True, "kind": "fullscreen", "widgets": [widget]}]
    return config


def pool_pair():
    """An overview and a big-chart pool widget, both large, side by side."""
    def pool(widget_id, col, style):
        return {"id": widget_id, "row": 0, "col": col, "size": "large", "kind": "orvane_pool",
                "params": {"pool_style": style, "chart_frame": "hours24", "account_id": ACCOUNT}}
    config = every_kind_at_every_size()
    config["scenes"] = [{"id": "s-pool", "enabled": True, "kind": "combined",
                         "widgets": [pool("w-overview", 0, "overview"), pool("w-chart", 2, "big_chart")]}]
    return config


# Every way the pool service can fail a request.
POOL_OUTAGE_RULES = [
    {"prefix": "/pool/v2/user/hashrate/current", "mode": "drop"},
    {"prefix": "/pool/v2/user/hashrate/history", "mode": "http-error", "status": "503"},
    {"prefix": "/pool/v2/user/workers", "mode": "http-error", "status": "503"},
    {"prefix": "/pool/v2/user/rewards", "mode": "wrong-type"},
    {"prefix": "/pool/v2/user/financials", "mode": "wrong-type"},
    {"prefix": "/pool/v2/user/payouts", "mode": "drop"},
]


def pool_rows():
    rows = rows_of_state()
    return {key: rows.get(key, {}) for key in ("w-overview", "w-chart")}


def pool_shows_no_data(rows):
    overview, chart = rows["w-overview"].get("pool", {}), rows["w-chart"].get("pool", {})
    return (overview.get("current_hashrate_text") == "--" and overview.get("reward_btc_text") == "--" and
            overview.get("next_payout_text") == " --" and chart.get("current_hashrate_text") == "--" and
            chart.get("worker_texts", {}).get("active") == "--")


def pool_shows_data(rows):
    """Figures only an answered cycle gives: the sample account's payouts
    and its fifteen workers."""
    overview, chart = rows["w-overview"].get("pool", {}), rows["w-chart"].get("pool", {})
    return (re.match(r"^ \d+ (Minute|Minutes|Hour|Hours)$", overview.get("next_payout_text", "")) is not None and
            overview.get("last_payout_text", "").endswith(" BTC") and
            chart.get("worker_texts", {}).get("total") == "15")


def drawn_pixels(path, area):
    """Pixels that are not black inside (x, y, width, height): the chart's
    lines and the scale's labels."""
    width, height, channels, rows = png_pixels(path)
    x0, y0, w, h = area
    return sum(1 for y in range(y0, min(height, y0 + h)) for x in range(x0, min(width, x0 + w))
               if max(rows[y][x * channels:x * channels + 3]) > 24)


# Where each large widget's chart and its scales stand.
POOL_CHART_AREAS = {"w-overview": (0, 345, 638, 125), "w-chart": (650, 110, 600, 330)}


def pool_frame(watcher, expected):
    """The chart areas' drawn pixels in the frame on screen, once they meet
    `expected` (or what the last look found)."""
    found = {}

    def look():
        if watcher.now() != "scenes":
            return False
        try:
            found.update({key: drawn_pixels(FRAME, area) for key, area in POOL_CHART_AREAS.items()})
        except (OSError, ValueError, KeyError, IndexError, zlib.error, TypeError):
            return False
        return expected(found)
    # The scenes show once the start-up's connection screen has gone.
    wait_for(lambda: watcher.now() == "scenes", scaled(60))
    wait_for(look, scaled(20))
    return found or None


def remote_pictures(path):
    """A remote image and a remote widget, both large, whose pictures are the
    sample services' `path` pictures (a PNG unless `path` names its file),
    sent in chunks without their length where the service can (so that what
    their bytes show refuses them, not their length)."""
    config = every_kind_at_every_size()
    stem, dot, extension = path.partition(".")
    widgets = [{"id": "w-image", "row": 0, "col": 0, "size": "large", "kind": "remote_image",
                "params": {"url": "https://pictures.orvane.example/%s.%s?chunked=1" % (
                    stem, extension if dot else "png"), "refresh_duration": "1m"}},
               {"id": "w-widget", "row": 0, "col": 2, "size": "large", "kind": "remote_widget",
                "params": {"name": "Sample", "description": "",
                           "widget_url": "https://widgets.orvane.example/%s?chunked=1" % stem,
                           "icon_url": "https://widgets.orvane.example/icon.png", "params": {}}}]
    config["scenes"] = [{"id": "s-pictures", "enabled": True, "kind": "combined", "widgets": widgets}]
    return config


# The widgets of `animations`, by id: kind, size, the picture's path, and
# whether it should be shown.
ANIMATION_WIDGETS = {
    "w-gif-large": ("remote_image", "large", "animated-gif", True),
    "w-png-large": ("remote_image", "large", "animated-png", True),
    "w-widget-gif-large": ("remote_widget", "large", "animated-gif", True),
    "w-widget-png-large": ("remote_widget", "large", "animated-png", True),
    "w-gif-small": ("remote_image", "small", "animated-gif", True),
    "w-png-small": ("remote_image", "small", "animated-png", True),
    "w-widget-gif-small": ("remote_widget", "small", "animated-gif", True),
    "w-widget-png-small": ("remote_widget", "small", "animated-png", True),
    "w-large-frame": ("remote_image", "small", "large-frame-gif", False),
}


def animations():
    """Three scenes holding the ANIMATION_WIDGETS: two large ones each in
    the first two, the small ones along the third."""
    places = [(0, 0), (0, 2)] * 2 + [(0, 0), (0, 1), (0, 2), (0, 3), (1, 0)]
    scenes = [[], [], []]
    for n, (widget_id, (kind, size, path, _)) in enumerate(ANIMATION_WIDGETS.items()):
        if kind == "remote_image":
            params = {"url": "https://pictures.orvane.example/%s.img?n=%d" % (path, n), "refresh_duration": "1m"}
        else:
            params = {"name": "Sample", "description": "", "icon_url": "https://widgets.orvane.example/icon.png",
                      "widget_url": "https://widgets.orvane.example/%s?chunked=1" % path, "params": {}}
        row, col = places[n]
        scenes[min(n // 2, 2)].append({"id": widget_id, "row": row, "col": col, "size": size, "kind": kind,
                                       "params": params})
    config = every_kind_at_every_size()
    config["scenes"] = [{"id": "s-animations-%d" % n, "enabled": True, "kind": "combined", "widgets": widgets}
                        for n, widgets in enumerate(scenes)]
    return config


def animation_pictures():
    """Each widget of `animations` by id: its state and its picture."""
    rows = rows_of_state()
    out = {}
    for widget_id, (kind, _, _, _) in ANIMATION_WIDGETS.items():
        row = rows.get(widget_id, {})
        picture = "remote_image" if kind == "remote_image" else "remote_widget_image"
        out[widget_id] = {"state": row.get(kind, {}).get("state"), "picture": row.get("pictures", {}).get(picture)}
    return out


def two_images(stem):
    """Two large remote images whose picture is the sample services' `stem`
    JPEG, sent in chunks without its length (so that what its bytes show
    refuses it, not its length)."""
    config = every_kind_at_every_size()
    widgets = [{"id": "w-image-%d" % col, "row": 0, "col": col, "size": "large", "kind": "remote_image",
                "params": {"url": "https://pictures.orvane.example/%s.jpg?chunked=1" % stem, "refresh_duration": "1m"}}
               for col in (0, 2)]
    config["scenes"] = [{"id": "s-two-images", "enabled": True, "kind": "combined", "widgets": widgets}]
    return config


# Many large widgets fetching at once, at 1 MB/s: each remote image's
# address and whether its picture is a real one.
PACE = "pace=1000000"
MANY_IMAGES = 16
MANY_WIDGETS = 4
PADDED_IMAGES = [("padded.jpg?" + PACE, False), ("padded.jpg?chunked=1&" + PACE, False),
                 ("trailing.jpg?chunked=1&" + PACE, False), ("trailing.jpg?" + PACE, False)]
PADDED_WIDGETS = [("padded?chunked=1&" + PACE, False), ("photo?" + PACE, True)]


# Servers that send a large body slowly: a real picture followed by 31 MB,
# at 2 kB/s to a large image (one that all but stalls) and at 100 kB/s to
# a full-size widget; beside them real photos from a server at full speed.
TRICKLE_IMAGES = 10
TRICKLE_WIDGETS = 2
HEALTHY_IMAGES = 16
HEALTHY_WIDGETS = 2


def trickling_pictures(place, scenes, shows):
    """The "trickle" variant of `many_pictures`."""
    for n in range(TRICKLE_IMAGES):
        place("w-many-image-slow-%d" % n, "remote_image",
              {"url": "https://pictures.orvane.example/trailing.jpg?chunked=1&pace=2000&n=%d" % n,
               "refresh_duration": "1m"}, False)
    for n in range(HEALTHY_IMAGES):
        place("w-many-image-%d" % n, "remote_image",
              {"url": "https://pictures.orvane.example/photo.jpg?n=%d" % n, "refresh_duration": "1m"}, True)
    for n in range(HEALTHY_WIDGETS):
        place("w-many-widget-%d" % n, "remote_widget",
              {"name": "Sample", "description": "", "widget_url": "https://widgets.orvane.example/photo?n=%d" % n,
               "icon_url": "https://widgets.orvane.example/icon.png", "params": {}}, True)
    for n in range(TRICKLE_WIDGETS):
        widget_id = "w-many-widget-full-%d" % n
        scenes.append({"id": "s-many-full-%d" % n, "enabled": True, "kind": "fullscreen", "widgets": [
            {"id": widget_id, "row": 0, "col": 0, "size": "full", "kind": "remote_widget",
             "params": {"name": "Sample", "description": "",
                        "widget_url": "https://widgets.orvane.example/trailing?chunked=1&pace=100000&n=%d" % n,
                        "icon_url": "https://widgets.orvane.example/icon.png", "params": {}}}]})
        shows[widget_id] = False


# Servers that send a real picture and junk after it, 3.3 MB at full speed
# (within a large image's bound), then 2 bytes a second; beside them real
# pictures from a home server at 500 kB/s: noise of 1.2 MB for large
# images and widgets and 2.5 MB for full-size images, and camera photos.
HOSTILE_IMAGES = 10
HOME = "pace=500000"


def paced_pictures(place, scenes, shows):
    """The "pace" variant of `many_pictures`."""
    for n in range(HOSTILE_IMAGES):
        place("w-many-image-slow-%d" % n, "remote_image",
              {"url": "https://pictures.orvane.example/trailing.jpg?chunked=1&burst=3300000&pace=2&n=%d" % n,
               "refresh_duration": "1m"}, False)
    for n in range(2):
        place("w-many-image-noise-%d" % n, "remote_image",
              {"url": "https://pictures.orvane.example/noise.png?%s&n=%d" % (HOME, n), "refresh_duration": "1m"}, True)
        place("w-many-widget-noise-%d" % n, "remote_widget",
              {"name": "Sample", "description": "",
               "widget_url": "https://widgets.orvane.example/noise?%s&n=%d" % (HOME, n),
               "icon_url": "https://widgets.orvane.example/icon.png", "params": {}}, True)
        widget_id = "w-many-image-full-%d" % n
        scenes.append({"id": "s-many-full-%d" % n, "enabled": True, "kind": "fullscreen", "widgets": [
            {"id": widget_id, "row": 0, "col": 0, "size": "full", "kind": "remote_image",
             "params": {"url": "https://pictures.orvane.example/noise.png?%s&n=%d" % (HOME, n),
                        "refresh_duration": "1m"}}]})
        shows[widget_id] = True
    for n in range(4):
        place("w-many-image-photo-%d" % n, "remote_image",
              {"url": "https://pictures.orvane.example/photo.jpg?%s&n=%d" % (HOME, n), "refresh_duration": "1m"}, True)


# Real pictures whose server takes longer than a body's grace to answer.
SLOW_ANSWER_IMAGES = 2


def slow_answer_pictures(place, scenes, shows):
    """The "slow-answer" variant of `many_pictures`: the "pace" one beside
    SLOW_ANSWER_IMAGES camera photos that their server begins to send after
    7 s of silence, then at full speed."""
    paced_pictures(place, scenes, shows)
    for n in range(SLOW_ANSWER_IMAGES):
        place("w-many-image-late-%d" % n, "remote_image",
              {"url": "https://pictures.orvane.example/photo.jpg?answer_after=7&n=%d" % n,
               "refresh_duration": "1m"}, True)


def many_pictures(variant):
    """MANY_IMAGES large remote images and MANY_WIDGETS large remote widgets,
    two a scene, all fetching at once at 1 MB/s, beside two large remote
    images showing real pictures ("w-real-photo" a camera's photo at 1 MB/s,
    "w-real-png" the sample PNG). "padded": the images' pictures are the
    real 638 x 480 JPEG behind 31 MB of APP3 segments or followed by 31 MB
    after its end (length announced or not), half the widgets' the first
    and half a camera's photo. "plain": every one a camera's photo. Returns
    the configuration and, by widget id, whether it should show a picture."""
    config = every_kind_at_every_size()
    shows, scenes, widgets = {}, [], []

    def place(widget_id, kind, params, real):
        widgets.append({"id": widget_id, "row": 0, "col": 2 * (len(widgets) % 2), "size": "large", "kind": kind,
                        "params": params})
        shows[widget_id] = real
        if len(widgets) == 2:
            scenes.append({"id": "s-many-%d" % len(scenes), "enabled": True, "kind": "combined",
                           "widgets": list(widgets)})
            widgets.clear()
    if variant == "trickle":
        trickling_pictures(place, scenes, shows)
    if variant in ("pace", "slow-answer"):
        (paced_pictures if variant == "pace" else slow_answer_pictures)(place, scenes, shows)
        config["scenes"] = scenes
        return config, shows
    for n in range(MANY_IMAGES if variant != "trickle" else 0):
        path, real = PADDED_IMAGES[n % len(PADDED_IMAGES)] if variant == "padded" else ("photo.jpg?" + PACE, True)
        place("w-many-image-%d" % n, "remote_image",
              {"url": "https://pictures.orvane.example/%s&n=%d" % (path, n), "refresh_duration": "1m"}, real)
    for n in range(MANY_WIDGETS if variant != "trickle" else 0):
        path, real = PADDED_WIDGETS[n % len(PADDED_WIDGETS)] if variant == "padded" else ("photo?" + PACE, True)
        place("w-many-widget-%d" % n, "remote_widget",
              {"name": "Sample", "description": "", "widget_url": "https://widgets.orvane.example/%s&n=%d" % (path, n),
               "icon_url": "https://widgets.orvane.example/icon.png", "params": {}}, real)
    place("w-real-photo", "remote_image",
          {"url": "https://pictures.orvane.example/photo.jpg?" + PACE, "refresh_duration": "1m"}, True)
    place("w-real-png", "remote_image",
          {"url": "https://pictures.orvane.example/picture.png", "refresh_duration": "1m"}, True)
    config["scenes"] = scenes
    return config, shows


def many_picture_field(widget_id):
    """The row field of a widget of `many_pictures`."""
    return "remote_widget" if widget_id.startswith("w-many-widget-") else "remote_image"


def costly_pictures():
    """Two remote images whose picture is the sample services' JPEG of two
    million scans, beside a clock that shows seconds."""
    config = every_kind_at_every_size()
    widgets = [{"id": "w-costly-%d" % row, "row": row, "col": 0, "size": "medium", "kind": "remote_image",
                "params": {"url": "https://pictures.orvane.example/many-scans.jpg", "refresh_duration": "1m"}}
               for row in (0, 1)]
    widgets.append({"id": "w-clock", "row": 0, "col": 2, "size": "small", "kind": "clock",
                    "params": params("clock", "small", 2)})
    config["scenes"] = [{"id": "s-costly", "enabled": True, "kind": "combined", "widgets": widgets}]
    return config


def two_cpus():
    """The daemon on two CPUs, as on the device."""
    os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:2])


def clock_lag():
    """How many seconds the clock widget's time on screen trails this
    machine's clock (compared within the hour), or None before it shows."""
    shown = rows_of_state().get("w-clock", {}).get("clock", {}).get("time", {})
    if not shown.get("year"):
        return None
    now = time.time()
    return ((int(now) % 3600) - (shown.get("minute", 0) * 60 + shown.get("second", 0))) % 3600


def cpu_seconds(pid):
    """User and system CPU time the process has used."""
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, ValueError, IndexError):
        return None


def api_call():
    """One unary API call over gRPC-Web: whether it answered, and in how
    many seconds (curl gives up after 10)."""
    started = time.monotonic()
    frame = b"\x00\x00\x00\x00\x00"
    r = run(["curl", "-sS", "--max-time", "10", "-X", "POST", "--data-binary", "@-", "-o", "/dev/null",
             "-H", "content-type: application/grpc-web+proto", "-H", "x-grpc-web: 1", "-w", "%{http_code}",
             "http://127.0.0.1/orvane.dalk.web.MetadataService/GetMetadata"], timeout=15, data=frame)
    return {"answered": r["out"] == "200", "seconds": round(time.monotonic() - started, 3)}


def watch_costly_decodes(proc, seconds):
    """From the moment both pictures have arrived (or been refused while
    arriving): the API called and the clock read every half second for
    `seconds`, the CPU the daemon used meanwhile; then SIGTERM."""
    out = {}

    def first_cycle_ended(widget):
        return any('widget_id="%s"' % widget in line and ("Response received successfully" in line or "err=" in line)
                   for line in log_text().splitlines())
    arrived = lambda: all(first_cycle_ended("w-costly-%d" % row) for row in (0, 1))  # noqa: E731
    out["arrived"] = wait_for(lambda: proc.poll() is not None or arrived(), scaled(60)) and arrived()
    cpu_before, started = cpu_seconds(proc.pid), time.monotonic()
    calls, lags = [], []
    while time.monotonic() - started < seconds and proc.poll() is None:
        calls.append(api_call())
        lags.append(clock_lag())
        time.sleep(0.5)
    out["watched_seconds"] = round(time.monotonic() - started, 1)
    cpu_after = cpu_seconds(proc.pid)
    out["cpu_seconds"] = round(cpu_after - cpu_before, 2) if None not in (cpu_before, cpu_after) else None
    out["calls"] = calls
    out["clock_lags"] = lags
    out["rows"] = rows_of_state()
    stopping = time.monotonic()
    stop_daemon(proc, out)
    out["stop_seconds"] = round(time.monotonic() - stopping, 1)
    return out


def rows_of_state():
    state = read_json(UI_STATE) or {}
    return {w.get("id"): w for s in state.get("scenes", []) for w in s.get("widgets", [])}


def peak_resident_kb(pid):
    try:
        with open("/proc/%d/status" % pid, encoding="utf-8") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except (OSError, ValueError, IndexError):
        pass
    return None


def pool_chart_row():
    state = read_json(UI_STATE) or {}
    rows = {w.get("id"): w for s in state.get("scenes", []) for w in s.get("widgets", [])}
    return rows.get("w-pool-chart", {}).get("pool", {})


def light_pixels(path, area):
    """How many pixels inside (x, y, width, height) are lighter than the
    black background (texts, lines, icons)."""
    width, height, channels, rows = png_pixels(path)
    x0, y0, w, h = area
    return sum(1 for y in range(y0, min(height, y0 + h)) for x in range(x0, min(width, x0 + w))
               if max(rows[y][x * channels:x * channels + 3]) > 96)


def sample_control(path, **query):
    r = run(["curl", "-sS", "--max-time", "5", "%s/_sample/%s?%s" % (STATS, path, urllib.parse.urlencode(query))])
    try:
        return json.loads(r["out"])
    except ValueError:
        return {"error": r["err"] or r["out"]}


BAD_RULES = [
    {"prefix": "/v1/price-stats", "mode": "http-error", "status": "503"},
    {"prefix": "/v2/blocks", "mode": "truncated"},
    {"prefix": "/v2/hashrate-stats", "mode": "wrong-type"},
    {"prefix": "/v1/difficulty-stats", "mode": "drop"},
    {"prefix": "/v1/price-history", "mode": "oversized"},
    {"prefix": "/v1/hashrate-and-difficulty-history", "mode": "slow", "delay": "12"},
    {"prefix": "/picture-small", "mode": "http-error", "status": "404"},
    {"prefix": "/picture-medium", "mode": "wrong-type"},
    {"prefix": "/picture-large", "mode": "truncated"},
    {"prefix": "/render", "mode": "wrong-type"},
    {"prefix": "/pool/v2/user/hashrate/current", "mode": "wrong-type"},
    {"prefix": "/pool/v2/user/hashrate/history", "mode": "cycling-cursor"},
    {"prefix": "/pool/v2/user/workers/history", "mode": "repeated-cursor"},
]


def read_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def demo_rows_filled():
    state = read_json(UI_STATE) or {}
    rows = {w.get("id"): w for s in state.get("scenes", []) for w in s.get("widgets", [])}
    ticker = rows.get("sample-ticker", {}).get("pictures", {}).get("chart", {})
    image = rows.get("sample-image", {}).get("remote_image", {})
    return not ticker.get("blank", True) and image.get("state") == 3


def png_pixels(path):
    """Width, height and rows of RGB(A) bytes of an 8-bit PNG."""
    with open(path, "rb") as f:
        data = f.read()
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length = int.from_bytes(data[pos:pos + 4], "big")
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height = int.from_bytes(header[0:4], "big"), int.from_bytes(header[4:8], "big")
    channels = {2: 3, 6: 4}[header[9]]
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, channels, rows


def cell_colours(path):
    """How many colours each of the 2 x 4 grid cells shows (inset by 8 px)."""
    width, height, channels, rows = png_pixels(path)
    cells = {}
    for r in range(2):
        for c in range(4):
            seen = set()
            for y in range(r * height // 2 + 8, (r + 1) * height // 2 - 8, 2):
                line = rows[y]
                for x in range(c * width // 4 + 8, (c + 1) * width // 4 - 8, 2):
                    seen.add(line[x * channels:x * channels + 3])
            cells["%d,%d" % (r, c)] = len(seen)
    return cells


def firmware():
    index = run(["curl", "-sS", "--max-time", "10", "https://download.orvane.example/orvane-tavlo/index.v1.json"])
    report = {"index_status": index["status"]}
    try:
        doc = json.loads(index["out"])
    except ValueError:
        report["index_error"] = index["err"]
        return report
    report["index"] = doc
    newest = doc["releases"][-1]["metadata"]["assets"]["sysupgrade_emmc_stm32mp157c_uvo3_dalk1"]
    image = subprocess.run(["curl", "-sS", "--max-time", "30", newest["url"]], capture_output=True)
    report["image_status"] = image.returncode
    report["image_sha256"] = hashlib.sha256(image.stdout).hexdigest()
    report["image_size"] = len(image.stdout)
    with open("/etc/kelo_version", encoding="utf-8") as f:
        report["running_version"] = f.read().strip()
    return report


UPGRADE = "/orvane.dalk.web.UpgradeService/"


def proto_fields(data):
    """The fields of a protobuf message: {number: [value, ...]}, values as
    ints (varint), bytes (length-delimited) or floats (32-bit)."""
    import struct
    fields, pos = {}, 0

    def varint():
        nonlocal pos
        value = shift = 0
        while True:
            b = data[pos]
            pos += 1
            value |= (b & 0x7F) << shift
            shift += 7
            if b < 0x80:
                return value

    while pos < len(data):
        key = varint()
        number, wire = key >> 3, key & 7
        if wire == 0:
            value = varint()
        elif wire == 2:
            length = varint()
            value, pos = data[pos:pos + length], pos + length
        elif wire == 5:
            value, pos = struct.unpack("<f", data[pos:pos + 4])[0], pos + 4
        else:
            value, pos = data[pos:pos + 8], pos + 8
        fields.setdefault(number, []).append(value)
    return fields


def hash_request(digest):
    data = digest.encode()
    return b"\x0a" + bytes([len(data)]) + data


def upgrade_flow(before_install):
    """What a phone does to update the device: check, download, install
    (after `before_install` returns)."""
    import grpc
    steps = {}
    with grpc.insecure_channel("127.0.0.1:80") as channel:
        def unary(method, body, timeout=30):
            call = channel.unary_unary(UPGRADE + method, request_serializer=lambda m: m,
                                       response_deserializer=lambda m: m)
            try:
                return {"code": "OK", "reply": call(body, timeout=scaled(timeout))}
            except grpc.RpcError as e:
                return {"code": e.code().name, "details": e.details()}

        check = unary("CheckForUpgrade", b"")
        steps["check"] = {k: v for k, v in check.items() if k != "reply"}
        if check["code"] != "OK":
            return steps
        latest = proto_fields(proto_fields(check["reply"]).get(1, [b""])[0])
        digest = latest.get(1, [b""])[0].decode()
        steps["check"].update(hash=digest, version=latest.get(2, [b""])[0].decode())

        stream = channel.unary_stream(UPGRADE + "DownloadFirmware", request_serializer=lambda m: m,
                                      response_deserializer=lambda m: m)
        progress, finished = [], None
        try:
            for message in stream(hash_request(digest), timeout=scaled(60)):
                fields = proto_fields(message)
                if 1 in fields:
                    p = proto_fields(fields[1][0])
                    progress.append([p.get(1, [0.0])[0], p.get(2, [0.0])[0]])
                if 2 in fields:
                    finished = proto_fields(fields[2][0]).get(1, [b""])[0].decode()
            steps["download"] = {"code": "OK", "progress": progress, "finished": finished}
        except grpc.RpcError as e:
            steps["download"] = {"code": e.code().name, "details": e.details(), "progress": progress}

        before_install()
        upgrade = unary("Upgrade", hash_request(digest))
        steps["upgrade"] = {k: v for k, v in upgrade.items() if k != "reply"}
    return steps


def platform_calls():
    try:
        with open("/run/fake-openwrt/calls.jsonl", encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]
    except (OSError, ValueError):
        return []


def main():
    daemon, scenario = sys.argv[1], sys.argv[2]
    report = {}
    if scenario == "firmware":
        print(json.dumps(firmware()))
        return
    if scenario in ("rows", "bad-peers"):
        with open(CONFIG, "w", encoding="utf-8") as f:
            json.dump(every_kind_at_every_size(), f)
    if scenario == "pool-chart":
        with open(CONFIG, "w", encoding="utf-8") as f:
            json.dump(pool_chart_alone(), f)
    if scenario == "pictures":
        with open(CONFIG, "w", encoding="utf-8") as f:
            json.dump(remote_pictures(sys.argv[3]), f)
    if scenario == "animations":
        with open(CONFIG, "w", encoding="utf-8") as f:
            json.dump(animations(), f)
    if scenario == "two-images":
        with open(CONFIG, "w", encoding="utf-8") as f:
            json.dump(two_images(sys.argv[3]), f)
    if scenario == "costly":
        with open(CONFIG, "w", encoding="utf-8") as f:
            json.dump(costly_pictures(), f)
    if scenario == "many-pictures":
        many_config, report["shows"] = many_pictures(sys.argv[3])
        with open(CONFIG, "w", encoding="utf-8") as f:
            json.dump(many_config, f)
    if scenario == "pool-outage":
        with open(CONFIG, "w", encoding="utf-8") as f:
            json.dump(pool_pair(), f)
        report["rules"] = [sample_control("mode", add="1", **rule) for rule in POOL_OUTAGE_RULES]
    if scenario == "bad-peers":
        report["rules"] = [sample_control("mode", add="1", **rule) for rule in BAD_RULES]
    # A state file or frame left by an earlier run in the same directory
    # must not pass for this daemon's.
    for stale in (UI_STATE, FRAME):
        try:
            os.remove(stale)
        except OSError:
            pass
    watcher = ScreenWatcher()
    watcher.start()
    proc = start_daemon(daemon, "debug", two_cpus if scenario == "costly" else None)
    report["server_line"] = wait_for_server(proc, 30)
    if scenario == "costly":
        report.update(watch_costly_decodes(proc, 15))
        report["log"] = log_text()
        print(json.dumps(report))
        return

    if scenario == "upgrade" and report["server_line"]:
        # The update screen lies beneath the start-up's connection screens:
        # the phone comes once the scenes show.
        wait_for(lambda: watcher.now() == "scenes", scaled(60))

        def downloaded_screen_goes():
            # A phone that waits before it installs: the full bar shows,
            # then goes back to the scenes.
            full = lambda: "upgrade 1 Downloading firmware 100%..." in watcher.screens()  # noqa: E731
            wait_for(lambda: full() and watcher.now() == "scenes", scaled(20))
        report["upgrade"] = upgrade_flow(downloaded_screen_goes)
        wait_for(lambda: watcher.now() == "upgrade 2", scaled(10))
        report["screens"] = watcher.screens()
        report["calls"] = platform_calls()
        try:
            report["firmware_file_sha256"] = hashlib.sha256(open("/tmp/firmware.tar", "rb").read()).hexdigest()
        except OSError:
            pass
    elif scenario == "bad-peers":
        # The slowest bad peer answers after 12 s; every feed has had its
        # first cycle by then.
        wait_for(lambda: proc.poll() is not None, scaled(25))
        report["alive"] = proc.poll() is None
        report["http"] = curl("http://127.0.0.1/")
    elif scenario == "demo":
        # Within a minute of the start: rows filled and a frame that shows
        # them (rewritten at most once a second).
        def frame_filled():
            if not demo_rows_filled() or not os.path.exists(FRAME):
                return False
            try:
                report["cells"] = cell_colours(FRAME)
            except (OSError, ValueError, KeyError, zlib.error, TypeError):
                return False
            return all(report["cells"][c] > 1 for c in ("0,0", "0,1", "0,2", "0,3", "1,0", "1,1"))
        wait_for(lambda: proc.poll() is not None or frame_filled(), scaled(60))
        report["alive"] = proc.poll() is None
    elif scenario == "pictures":
        # Both tasks' first cycles ended: a picture (3) or a failure (4).
        def settled():
            rows = rows_of_state()
            return (rows.get("w-image", {}).get("remote_image", {}).get("state") in (3, 4) and
                    rows.get("w-widget", {}).get("remote_widget", {}).get("state") in (3, 4))
        wait_for(lambda: proc.poll() is not None or settled(), scaled(30))
        report["alive"] = proc.poll() is None
        report["rows"] = rows_of_state()
        report["peak_resident_kb"] = peak_resident_kb(proc.pid)
        if sys.argv[4:] == ["then-plain"]:
            # The service now serves a plain picture: both widgets show it
            # after their next cycle (ten seconds after a failure).
            report["plain"] = sample_control("mode", mode="plain-picture", prefix="/" + sys.argv[3].partition(".")[0])

            def shown():
                rows = rows_of_state()
                return (rows.get("w-image", {}).get("remote_image", {}).get("state") == 3 and
                        rows.get("w-widget", {}).get("remote_widget", {}).get("state") == 3)
            report["shown_after"] = wait_for(lambda: proc.poll() is not None or shown(), scaled(40)) and shown()
            report["alive"] = proc.poll() is None
    elif scenario == "animations":
        # Every widget's first cycle ended: a picture (3) or a failure (4).
        def all_settled():
            return all(w["state"] in (3, 4) for w in animation_pictures().values())
        # The services build each animation at its first request.
        wait_for(lambda: proc.poll() is not None or all_settled(), scaled(90))
        report["alive"] = proc.poll() is None
        report["peak_resident_kb"] = peak_resident_kb(proc.pid)
        report["widgets"] = animation_pictures()
    elif scenario == "two-images":
        # Both tasks' first cycles ended: a picture (3) or a failure (4).
        def both_settled():
            rows = rows_of_state()
            return all(rows.get("w-image-%d" % col, {}).get("remote_image", {}).get("state") in (3, 4)
                       for col in (0, 2))
        wait_for(lambda: proc.poll() is not None or both_settled(), scaled(60))
        # A picture that is shown reaches the screen's state within a second or so.
        time.sleep(2)
        report["alive"] = proc.poll() is None
        report["rows"] = rows_of_state()
        report["peak_resident_kb"] = peak_resident_kb(proc.pid)
    elif scenario == "many-pictures":
        # Every widget's first cycle ended: a picture (3) or a failure (4).
        def all_settled():
            rows = rows_of_state()
            return all(rows.get(widget, {}).get(many_picture_field(widget), {}).get("state") in (3, 4)
                       for widget in report["shows"])
        # "trickle": every real picture shown, while the slow ones go on.
        def real_shown():
            rows = rows_of_state()
            return all(rows.get(widget, {}).get(many_picture_field(widget), {}).get("state") == 3
                       for widget, real in report["shows"].items() if real)
        done = real_shown if sys.argv[3] in ("trickle", "pace", "slow-answer") else all_settled
        started = time.monotonic()
        first_shown = {}

        def note_shown():
            # When each real picture first shows: a refused one retries on its own.
            rows = rows_of_state()
            for widget, real in report["shows"].items():
                if real and widget not in first_shown and \
                        rows.get(widget, {}).get(many_picture_field(widget), {}).get("state") == 3:
                    first_shown[widget] = round(time.monotonic() - started, 1)
            return done()
        bound = scaled(60) if sys.argv[3] in ("pace", "slow-answer") else scaled(150)
        report["settled"] = wait_for(lambda: proc.poll() is not None or note_shown(), bound) and done()
        report["settled_seconds"] = round(time.monotonic() - started, 1)
        report["first_shown_seconds"] = first_shown
        report["alive"] = proc.poll() is None
        report["peak_resident_kb"] = peak_resident_kb(proc.pid)
        report["rows"] = rows_of_state()
    elif scenario == "pool-outage":
        # The first cycle fails whole; the service then answers again and the
        # next cycle (a minute on) must show its figures.
        report["outage_seen"] = wait_for(lambda: proc.poll() is not None or pool_shows_no_data(pool_rows()), scaled(40))
        report["outage"] = pool_rows()
        report["outage_frame"] = pool_frame(watcher, lambda found: not any(found.values()))
        report["cleared"] = sample_control("mode", mode="normal")
        report["recovered"] = wait_for(lambda: proc.poll() is not None or pool_shows_data(pool_rows()), scaled(100))
        report["after"] = pool_rows()
        report["after_frame"] = pool_frame(watcher, lambda found: all(n > 100 for n in found.values()))
        report["alive"] = proc.poll() is None
    elif scenario == "pool-chart":
        # The first cycle's labels and markers in the row, then a frame that
        # shows them under the chart (frames follow within a second or so).
        def row_filled():
            row = pool_chart_row()
            return len(row.get("time_axis_labels") or []) >= 5 and bool(row.get("payout_markers"))

        def drawn():
            try:
                # The band under the chart where the time labels stand.
                report["time_row_light"] = light_pixels(FRAME, (130, 440, 1060, 40))
            except (OSError, ValueError, KeyError, IndexError, zlib.error, TypeError):
                return False
            return report["time_row_light"] > 0
        # The scenes show once the start-up's connection screen has gone.
        wait_for(lambda: proc.poll() is not None or (row_filled() and drawn()), scaled(60))
        report["alive"] = proc.poll() is None
        report["pool"] = pool_chart_row()
    else:
        # Long enough for every first fetch; the state file follows within a second.
        wait_for(lambda: proc.poll() is not None, scaled(25))
        report["alive"] = proc.poll() is None
    report["ui_state"] = read_json(UI_STATE) if scenario != "upgrade" else None
    report["requests"] = sample_control("requests")

    stop_daemon(proc, report)
    report["log"] = log_text()
    print(json.dumps(report))


if __name__ == "__main__":
    main()

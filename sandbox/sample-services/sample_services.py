#!/usr/bin/python3
"""Sample outside services for the device sandbox: the statistics service,
the pool's user API, the firmware download server (update index and image),
a remote image server and a remote widget server, all on one HTTPS
listener. The sandbox maps every service host name to this listener, so the
daemon reaches its usual addresses unchanged. Routing is by path; the host
name plays no part.

  sample_services.py --bind ADDR --cert CERT --key KEY --state DIR
                     [--port 443] [--running-version TEXT]

Figures move with the clock: the price walks, a block arrives every
`BLOCK_SECONDS`, pictures change every minute. Bad peers on demand (for
tests and to watch the daemon cope) through the control path on any host:

  GET /_sample/mode?mode=MODE[&prefix=/v1/price-stats][&add=1][&status=N][&delay=S][&bytes=N]
  GET /_sample/requests      what was asked so far (method, path, query, headers)

The odd pictures ("padded", "trailing", "photo", "noise", "comments", "frames", "svg", ...) take `pace`
(bytes a second, after the first `burst` bytes sent at full speed), `chunked=1` (no length announced) and `answer_after`
(seconds before the answer begins) in their query; a remote widget's address passes its query on to the picture it
names.

MODE: normal, slow (headers at once, body after `delay` s), stall (no
answer for `delay` s), truncated (half the announced body, then close),
wrong-type (an HTML page with status 200), http-error (status `status`,
HTML body), oversized (`bytes` of body announced and sent), drop (close
without an answer), repeated-cursor and cycling-cursor (paged pool replies
that hand out the same cursor again, or two cursors by turns). A rule
applies to paths starting with `prefix` (every path without one); `add=1`
adds it before the rules in force, otherwise it replaces them; mode=normal
without `add` clears every rule.
"""
import argparse
import base64
import datetime as dt
import hashlib
import http.server
import io
import json
import math
import os
import re
import socket
import ssl
import struct
import sys
import tarfile
import threading
import time
import urllib.parse
import zlib

UTC = dt.timezone.utc
BLOCK_SECONDS = 600  # the network's pace: about 144 blocks a day
GENESIS_HEIGHT = 870000
GENESIS_TIME = dt.datetime(2024, 11, 20, tzinfo=UTC)
WIDGET_SIZES = {"small": (317, 238), "medium": (638, 238), "large": (638, 480), "full": (1280, 480)}
BOARD_ASSET = "sysupgrade_emmc_stm32mp157c_uvo3_dalk1"
PAGE_SIZE = 50  # the sample pool pages long histories, whatever page_limit asks
MODES = {"normal", "slow", "stall", "truncated", "wrong-type", "http-error", "oversized", "drop",
         "repeated-cursor", "cycling-cursor", "plain-picture"}
VERSION_RE = re.compile(r"^(\d{4})-(\d{2})-(\d{2})-(\d+)-([0-9A-Fa-f]{8})-(\d+)\.(\d+)(?:\.(\d+))?(-plus)?(?:-(\w+))?$")


def now():
    return dt.datetime.now(UTC)


def iso(t):
    return t.strftime("%Y-%m-%dT%H:%M:%S")


def rfc3339(t):
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


def parse_rfc3339(text):
    try:
        return dt.datetime.strptime(text, "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=UTC)
    except (TypeError, ValueError):
        return None


def wave(t, period, phase=0.0):
    """A smooth value in -1..1 that moves with time."""
    return math.sin(2 * math.pi * (t / period) + phase)


# ---------------------------------------------------------------- statistics

def price_at(ts):
    # Periods that do not divide a day, so the 24-hour change moves too.
    return 96000 + 2500 * wave(ts, 5.3 * 86400) + 900 * wave(ts, 11017, 1.0) + 150 * wave(ts, 317, 2.0)


def hashrate_at(ts):
    return 760 + 40 * wave(ts, 14 * 86400) + 15 * wave(ts, 86400, 0.5)


def difficulty_at(ts):
    return 1.08e14 + 5e12 * wave(ts, 60 * 86400)


def height_at(t):
    return GENESIS_HEIGHT + int((t - GENESIS_TIME).total_seconds()) // BLOCK_SECONDS


def block_time(height):
    return GENESIS_TIME + dt.timedelta(seconds=(height - GENESIS_HEIGHT) * BLOCK_SECONDS)


TIMEFRAMES = {"1d": 86400, "1w": 7 * 86400, "2w": 14 * 86400, "1m": 30 * 86400, "3m": 91 * 86400,
              "6m": 182 * 86400, "1y": 365 * 86400, "2y": 730 * 86400, "5y": 1826 * 86400,
              "all": 15 * 365 * 86400}


def series(query, value_at, points=96):
    span = TIMEFRAMES.get(query.get("timeframe", "1d"), 86400)
    end = now().timestamp()
    step = span / (points - 1)
    return [{"x": iso(dt.datetime.fromtimestamp(end - (points - 1 - i) * step, UTC)),
             "y": round(value_at(end - (points - 1 - i) * step), 2)} for i in range(points)]


def price_stats(query):
    ts = now().timestamp()
    p = price_at(ts)
    return {"price": round(p, 2), "percent_change_24h": round((p / price_at(ts - 86400) - 1) * 100, 2),
            "timestamp": iso(now())}


def blocks(query):
    limit = max(1, min(int(query.get("limit", "10") or 10), 1000))
    top = height_at(now())
    return [{"height": h, "timestamp": iso(block_time(h)), "tx_count": 2500 + h % 1700,
             "fees_btc": round(0.02 + (h % 37) / 400, 3)} for h in range(top, top - limit, -1)]


def hashrate_stats(query):
    ts = now().timestamp()
    return {"avg_fees_per_block": round(0.031 + 0.01 * wave(ts, 7200), 4),
            "current_hashrate": round(hashrate_at(ts), 1),
            "fees_percent": round(1.0 + 0.3 * wave(ts, 7200), 2),
            "hash_price_currency": round(0.049 + 0.003 * wave(ts, 86400), 4),
            "rev_currency": round(45_000_000 + 2_000_000 * wave(ts, 86400)),
            "currency": query.get("currency", "usd")}


def difficulty_stats(query):
    t = now()
    ts = t.timestamp()
    height = height_at(t)
    epoch = height % 2016
    return {"difficulty": difficulty_at(ts),
            # Fractions, as the service sends them: 0.018 is +1.8 %.
            "estimated_adjustment": round(0.018 + 0.006 * wave(ts, 86400), 4),
            "estimated_adjustment_date": (t + dt.timedelta(seconds=(2016 - epoch) * BLOCK_SECONDS)).strftime(
                "%Y-%m-%dT%H:%M:%S.%f"),
            "previous_adjustment": -0.0087,
            "block_epoch": epoch,
            "epoch_block_time": 583 + int(10 * wave(ts, 3600))}


def price_history(query):
    return {"price": series(query, price_at)}


def hashrate_difficulty_history(query):
    return {"difficulty": series(query, difficulty_at, 60),
            "hashrate": {"global": series(query, lambda ts: hashrate_at(ts) * 1e18, 60)}}


STATS = {"/v1/price-stats": price_stats, "/v2/blocks": blocks, "/v2/hashrate-stats": hashrate_stats,
         "/v1/difficulty-stats": difficulty_stats, "/v1/price-history": price_history,
         "/v1/hashrate-and-difficulty-history": hashrate_difficulty_history}


# ---------------------------------------------------------------- pool

def pool_window(query):
    end = parse_rfc3339(query.get("to_timestamp")) or now()
    start = parse_rfc3339(query.get("from_timestamp")) or end - dt.timedelta(days=1)
    return start, end


def slot_length(start, end):
    return 3600 if (end - start).total_seconds() > 2 * 86400 else 600


def account_hashrate(ts):
    return 480 + 60 * wave(ts, 86400) + 25 * wave(ts, 3600, 0.7)


def account_workers(ts):
    return 12 + int(round(2 * wave(ts, 5400)))


def cursor_of(offset):
    return base64.urlsafe_b64encode(f"offset:{offset}".encode()).decode()


def offset_of(cursor):
    try:
        return int(base64.urlsafe_b64decode(cursor.encode()).decode().split(":", 1)[1])
    except (ValueError, IndexError, UnicodeDecodeError):
        return 0


def paged(query, items, key, cursor_mode):
    start, end = pool_window(query)
    offset = offset_of(query["page_cursor"]) if query.get("page_cursor") else 0
    page = items[offset:offset + PAGE_SIZE]
    more = offset + PAGE_SIZE < len(items)
    next_cursor = cursor_of(offset + PAGE_SIZE) if more else None
    if cursor_mode == "repeated-cursor":
        more, next_cursor = True, query.get("page_cursor") or cursor_of(0)
    elif cursor_mode == "cycling-cursor":
        more, next_cursor = True, cursor_of(PAGE_SIZE if offset == 0 else 0)
    return {"from_timestamp": rfc3339(start), "to_timestamp": rfc3339(end), key: page,
            "pagination": {"has_next": more, "next_cursor": next_cursor, "page_limit": PAGE_SIZE}}


def slots(query, value):
    start, end = pool_window(query)
    step = slot_length(start, end)
    first = int(start.timestamp()) // step * step + step
    return [(dt.datetime.fromtimestamp(ts, UTC), value(ts)) for ts in range(first, int(end.timestamp()) + 1, step)]


def hashrate_history(query, mode):
    items = [{"slot_start": rfc3339(t), "hashrate_th_per_sec": round(v, 3)}
             for t, v in slots(query, account_hashrate)]
    return paged(query, items, "slots", mode)


def worker_history(query, mode):
    items = [{"slot_start": rfc3339(t), "active_workers": v} for t, v in slots(query, account_workers)]
    return paged(query, items, "slots", mode)


def payouts(query, mode):
    # A payout every six hours, on-chain at midnight, lightning otherwise.
    end = now()
    in_frame = "from_timestamp" in query
    start, end = pool_window(query) if in_frame else (end - dt.timedelta(days=14), end)
    step = 6 * 3600
    first = int(start.timestamp()) // step * step + step
    items = [{"occurred_at": rfc3339(dt.datetime.fromtimestamp(ts, UTC)),
              "amount_btc": round(0.0021 + (ts // step % 5) * 0.0001, 5),
              "type": "ONCHAIN" if ts % 86400 == 0 else "LIGHTNING", "status": "COMPLETED"}
             for ts in range(first, int(end.timestamp()) + 1, step)]
    items.reverse()
    if not in_frame:
        return {"payouts": items[:1000], "pagination": {"has_next": False, "next_cursor": None}}
    return paged(query, items, "payouts", mode)


def current_hashrate(query, mode):
    return {"hashrate_th_per_sec": round(account_hashrate(now().timestamp()), 3)}


def latest_rewards(query, mode):
    t = now()
    day_part = (t.hour * 3600 + t.minute * 60 + t.second) / 86400
    btc = round(0.0085 * day_part, 6)
    return {"todays_reward_estimate_btc": btc, "todays_reward_estimate_usd": round(btc * price_at(t.timestamp()), 2)}


def current_workers(query, mode):
    active = account_workers(now().timestamp())
    return {"active_workers": active, "low_workers": 1, "offline_workers": 14 - active}


def financials(query, mode):
    t = now()
    step = 6 * 3600
    nxt = dt.datetime.fromtimestamp((int(t.timestamp()) // step + 1) * step, UTC)
    return {"financial_accounts": [{"next_payout_at_estimate": rfc3339(nxt), "currency": "BTC"}]}


POOL = {"/user/hashrate/current": current_hashrate, "/user/rewards/latest": latest_rewards,
        "/user/hashrate/history": hashrate_history, "/user/workers/current": current_workers,
        "/user/workers/history": worker_history, "/user/financials": financials,
        "/user/payouts/recent": payouts}


# ---------------------------------------------------------------- pictures

def png(width, height, rows):
    """An 8-bit RGB PNG from `rows`, a function giving each row's bytes."""
    raw = b"".join(b"\x00" + rows(y) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


_noise_pictures = {}


def noise_png(width, height):
    """An RGBA PNG of random pixels, stored without compression (none would
    shrink it): a real picture of about four bytes a pixel, 1.2 MB for a
    large widget, 2.5 MB for a full-size one. Built once per size."""
    key = (width, height)
    if key not in _noise_pictures:
        raw = b"".join(b"\x00" + os.urandom(width * 4) for _ in range(height))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
        _noise_pictures[key] = (b"\x89PNG\r\n\x1a\n" +
                                chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
                                chunk(b"IDAT", zlib.compress(raw, 0)) + chunk(b"IEND", b""))
    return _noise_pictures[key]


def sample_picture(width, height, hue_shift):
    """Bands of colour with a bar whose place follows the clock: the picture
    changes every minute, so a refresh is seen on the display."""
    width = max(1, min(width, 4096))
    height = max(1, min(height, 4096))
    t = now()
    bar = (t.minute * 60 + t.second) * width // 3600
    bar_width = max(4, width // 40)

    def colour(y):
        f = y / max(1, height - 1)
        return (int(40 + 180 * f) ^ hue_shift) & 0xFF, int(90 + 100 * (1 - f)), int(160 + 80 * abs(0.5 - f))

    def row(y):
        r, g, b = colour(y)
        band = bytes((r, g, b)) if (y // max(1, height // 8)) % 2 == 0 else bytes((r // 2, g // 2, b // 2))
        left = min(bar, width)
        right = max(0, width - left - bar_width)
        return band * left + b"\xf0\xf0\xf0" * (width - left - right) + band * right

    return png(width, height, row)


def icon_holding(picture, width, height):
    """An ICO whose one entry holds `picture`, a PNG of `width` x `height`, as
    icons store their larger pictures (the directory lists 0 for a side of
    256 or more)."""
    listed = [side if side < 256 else 0 for side in (width, height)]
    entry = struct.pack("<BBBBHHII", listed[0], listed[1], 0, 0, 1, 32, len(picture), 6 + 16)
    return struct.pack("<HHH", 0, 1, 1) + entry + picture


HUGE_SIDE = 5700
_huge_png = []


def huge_png():
    """A transparent picture of HUGE_SIDE x HUGE_SIDE pixels in about 250 KB:
    what a careless or hostile picture service may send. Built once, row by
    row, so the server never holds its pixels."""
    if not _huge_png:
        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
        packer = zlib.compressobj(9)
        row = b"\x00" * (1 + 4 * HUGE_SIDE)
        data = b"".join(packer.compress(row) for _ in range(HUGE_SIDE)) + packer.flush()
        _huge_png.append(b"\x89PNG\r\n\x1a\n" +
                         chunk(b"IHDR", struct.pack(">IIBBBBB", HUGE_SIDE, HUGE_SIDE, 8, 6, 0, 0, 0)) +
                         chunk(b"IDAT", data) + chunk(b"IEND", b""))
    return _huge_png[0]


MANY_SCANS = 100_000
_many_scan_jpegs = {}


def many_scan_jpeg(width, height):
    """A progressive colour JPEG of `width` x `height` whose DC scan comes
    MANY_SCANS times (1.4 MB, within what a body for the picture's size may
    hold): each scan is a few bytes with no data, yet costs a decoder a pass
    over every block of the picture (a real picture has about ten scans).
    Built once per size."""
    key = (width, height)
    if key not in _many_scan_jpegs:
        def segment(marker, body):
            return b"\xff" + bytes([marker]) + struct.pack(">H", len(body) + 2) + body
        frame = struct.pack(">BHHB", 8, height, width, 3) + bytes([1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0])
        # One DC code, "0", for a difference of zero: what missing data reads as.
        dc_table = b"\x00\x01" + b"\x00" * 15 + b"\x00"
        scan = segment(0xDA, bytes([3, 1, 0, 2, 0, 3, 0, 0, 0, 0]))
        _many_scan_jpegs[key] = (b"\xff\xd8" + segment(0xDB, b"\x00" + b"\x01" * 64) + segment(0xC2, frame) +
                                 segment(0xC4, dc_table) + scan * MANY_SCANS + b"\xff\xd9")
    return _many_scan_jpegs[key]


def jpeg_segment(marker, body):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(body) + 2) + body


def progressive_bands_jpeg(width, height):
    """A real progressive colour JPEG of `width` x `height`: grey bands of
    eight rows, light and dark by turns, in one scan of each block's
    average (the finer detail is all zero)."""
    frame = struct.pack(">BHHB", 8, height, width, 3) + bytes([1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0])
    # DC codes: "0" no change, "10" a change of 16..31, "110" one of 32..63.
    dc_table = b"\x00" + bytes([1, 1, 1] + [0] * 13) + bytes([0, 5, 6])
    # Every component from the one DC table, coefficients scaled by 8.
    scan = jpeg_segment(0xDA, bytes([3, 1, 0, 2, 0, 3, 0, 0, 0, 3]))
    bits = []

    def put(value, count):
        bits.extend((value >> (count - 1 - i)) & 1 for i in range(count))
    columns, rows = (width + 7) // 8, (height + 7) // 8
    level = 0
    for row in range(rows):
        target = 28 if row % 2 == 0 else -28
        change, level = target - level, target
        category = abs(change).bit_length()
        put(0b10, 2) if category == 5 else put(0b110, 3)
        put(change if change > 0 else change + (1 << category) - 1, category)
        put(0, 2)  # the two colour blocks of the first column
        put(0, 3 * (columns - 1))  # every further block: no change
    bits.extend([1] * (-len(bits) % 8))
    data = bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))
    data = data.replace(b"\xff", b"\xff\x00")
    return (b"\xff\xd8" + jpeg_segment(0xDB, b"\x00" + b"\x01" * 64) + jpeg_segment(0xC2, frame) +
            jpeg_segment(0xC4, dc_table) + scan + data + b"\xff\xd9")


COMMENT_SEGMENTS = 480
_comment_jpegs = {}


def comments_jpeg(width, height, kind):
    """`progressive_bands_jpeg` behind COMMENT_SEGMENTS comment segments of
    64 KiB (31.5 MB): the decoder keeps every comment. "stray-byte": one
    zero byte after the first segment, which a JPEG decoder skips with a
    warning and reads on. "cut-short": the picture alone without its end
    marker, which a decoder shows with a warning. Built once per size."""
    key = (width, height, kind)
    if key not in _comment_jpegs:
        segment = jpeg_segment(0xFE, b"c" * 65533)
        picture = progressive_bands_jpeg(width, height)
        if kind == "cut-short":
            _comment_jpegs[key] = picture[:-2]
        else:
            _comment_jpegs[key] = (b"\xff\xd8" + segment + (b"\x00" if kind == "stray-byte" else b"") +
                                   segment * (COMMENT_SEGMENTS - 1) + picture[2:])
    return _comment_jpegs[key]


PADDED_SEGMENTS = 474
PADDED_BYTES = PADDED_SEGMENTS * (65535 + 2)  # about 31 MB
_padded_jpegs = {}


def padded_jpeg(width, height, kind):
    """`progressive_bands_jpeg` grown to about 31 MB by what no decoder
    reads. "padded": behind PADDED_SEGMENTS APP3 segments of 64 KiB, which
    the decoder skips. "trailing": followed by as many bytes after its end.
    Built once per size."""
    key = (width, height, kind)
    if key not in _padded_jpegs:
        picture = progressive_bands_jpeg(width, height)
        if kind == "padded":
            _padded_jpegs[key] = b"\xff\xd8" + jpeg_segment(0xE3, b"p" * 65533) * PADDED_SEGMENTS + picture[2:]
        else:
            _padded_jpegs[key] = picture + b"\x00" * PADDED_BYTES
    return _padded_jpegs[key]


_camera_photos = {}


def camera_photo(width, height):
    """A real picture as a camera or phone writes it: Exif of almost 64
    KiB (where its thumbnail goes), XMP, a colour profile and MPF's index
    after its start, and after its end its preview, MPF's second picture."""
    key = (width, height)
    if key not in _camera_photos:
        picture = progressive_bands_jpeg(width, height)
        preview = progressive_bands_jpeg(max(1, width // 4), max(1, height // 4))
        metadata = (jpeg_segment(0xE1, b"Exif\x00\x00" + b"e" * 65000) +
                    jpeg_segment(0xE1, b"http://ns.adobe.com/xap/1.0/\x00" + b"x" * 9000) +
                    jpeg_segment(0xE2, b"ICC_PROFILE\x00\x01\x01" + b"c" * 3144) +
                    jpeg_segment(0xE2, b"MPF\x00" + b"m" * 90))
        _camera_photos[key] = picture[:2] + metadata + picture[2:] + preview
    return _camera_photos[key]


SVG_BYTES = 30 << 20  # what the plain vector picture weighs
_svg_pictures = {}


def svg_picture(width, height, packed):
    """A vector picture that claims exactly `width` x `height` pixels and
    holds tiny squares: 30 MiB of them, or (`packed`) a gzipped body of
    about 20 KB that unpacks to 7 MiB. Either passes any check of the
    size its header claims; drawing it costs what its shapes add up to.
    Built once per size."""
    key = (width, height, packed)
    if key not in _svg_pictures:
        head = ('<?xml version="1.0"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d">\n'
                % (width, height)).encode()
        square = b'<rect x="1" y="1" width="1" height="1" fill="#3a6"/>\n'
        count = 130000 if packed else SVG_BYTES // len(square)
        body = head + square * count + b"</svg>\n"
        if packed:
            import gzip
            body = gzip.compress(body, 9)
        _svg_pictures[key] = body
    return _svg_pictures[key]


TEXT_CHUNKS = 10
TEXT_CHUNK_BYTES = 7_900_000  # just below what a PNG decoder takes from one chunk
_text_chunks = []


def with_text_chunks(picture):
    """`picture`, a PNG, with TEXT_CHUNKS compressed text chunks after its
    header, each of a few kilobytes that inflate to TEXT_CHUNK_BYTES: a
    real picture of the widget's size whose metadata costs the decoder
    a hundred times its pixels."""
    if not _text_chunks:
        data = b"Comment\x00\x00" + zlib.compress(b"a" * TEXT_CHUNK_BYTES, 9)
        chunk = struct.pack(">I", len(data)) + b"zTXt" + data + struct.pack(">I", zlib.crc32(b"zTXt" + data))
        _text_chunks.append(chunk * TEXT_CHUNKS)
    past_header = 8 + 8 + 13 + 4
    return picture[:past_header] + _text_chunks[0] + picture[past_header:]


# One green pixel, losslessly coded: the bitstream of every frame below.
ONE_PIXEL_FRAME = bytes.fromhex("5650384c11000000" "2f000000000750d0a254abff8188e87f00" "00")
WEBP_FRAMES = 640_000
_webp_frames = {}


def webp_of_frames(width, height):
    """An animated WebP on a `width` x `height` canvas of WEBP_FRAMES
    one-pixel frames (32 MB): the decoder indexes every frame when it opens
    the picture. Built once per size."""
    key = (width, height)
    if key not in _webp_frames:
        canvas = struct.pack("<I", 0x02)[:4] + (width - 1).to_bytes(3, "little") + (height - 1).to_bytes(3, "little")
        frame_data = bytes(6) + bytes(6) + (100).to_bytes(3, "little") + b"\x00" + ONE_PIXEL_FRAME
        frame = b"ANMF" + struct.pack("<I", len(frame_data)) + frame_data
        chunks = (b"VP8X" + struct.pack("<I", len(canvas)) + canvas +
                  b"ANIM" + struct.pack("<I", 6) + bytes(6) + frame * WEBP_FRAMES)
        _webp_frames[key] = b"RIFF" + struct.pack("<I", len(chunks) + 4) + b"WEBP" + chunks
    return _webp_frames[key]


ANIMATION_FRAMES = 100
PAN_STEP = 2  # pixels the view moves from frame to frame
_animations = {}
_animations_lock = threading.Lock()


def panned_photo_rows(width, height):
    """Rows of colour indices (below 128) of a textured photo as wide as
    the view panning over it in ANIMATION_FRAMES steps."""
    wide = width + PAN_STEP * ANIMATION_FRAMES
    return [bytes((x * 7 + y * 3 + ((x * y) >> 6) + ((x * 2654435761 ^ y * 40503) >> 13 & 7)) & 0x7F
                  for x in range(wide)) for y in range(height)]


PAN_PALETTE = [bytes((2 * i, 255 - 2 * i, (i * 5) & 0xFF)) for i in range(128)]


def panning_gif(width, height, padding):
    """An animated GIF of ANIMATION_FRAMES frames of `width` x `height`
    panning over a photo. Its codes are written as any decoder reads them
    but without compression (each pixel an 8-bit code, a clear code before
    every 125), about a byte a pixel: 7.6 MB for a small slot, 31 MB for a
    large one. `padding` more bytes in its first frame's data make that
    frame alone larger than its pixels need."""
    rows = panned_photo_rows(width, height)
    out = [b"GIF89a", struct.pack("<HHBBB", width, height, 0xF6, 0, 0), b"".join(PAN_PALETTE),
           b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"]
    frames = 1 if padding else ANIMATION_FRAMES
    for f in range(frames):
        pixels = b"".join(row[PAN_STEP * f:PAN_STEP * f + width] for row in rows)
        codes = b"".join(b"\x80" + pixels[at:at + 125] for at in range(0, len(pixels), 125)) + b"\x81"
        codes += b"\x00" * padding
        data = b"".join(bytes((len(codes[at:at + 255]),)) + codes[at:at + 255] for at in range(0, len(codes), 255))
        out += [b"\x21\xf9\x04\x04\x04\x00\x00\x00", b",", struct.pack("<HHHHB", 0, 0, width, height, 0), b"\x07", data,
                b"\x00"]
    out.append(b";")
    return b"".join(out)


def panning_png(width, height):
    """The same animation as an animated PNG, its frames deflated quickly
    (6 MB for a small slot, 23 MB for a large one)."""
    rows = [b"".join(PAN_PALETTE[v] for v in row) for row in panned_photo_rows(width, height)]

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    out = [b"\x89PNG\r\n\x1a\n", chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)),
           chunk(b"acTL", struct.pack(">II", ANIMATION_FRAMES, 0))]
    sequence = 0
    for f in range(ANIMATION_FRAMES):
        raw = b"".join(b"\x00" + row[3 * PAN_STEP * f:3 * (PAN_STEP * f + width)] for row in rows)
        out.append(chunk(b"fcTL", struct.pack(">IIIIIHHBB", sequence, width, height, 0, 0, 4, 100, 0, 0)))
        sequence += 1
        if f == 0:
            out.append(chunk(b"IDAT", zlib.compress(raw, 1)))
        else:
            out.append(chunk(b"fdAT", struct.pack(">I", sequence) + zlib.compress(raw, 1)))
            sequence += 1
    out.append(chunk(b"IEND", b""))
    return b"".join(out)


def animation(kind, width, height):
    """The picture under /animated-gif, /animated-png or /large-frame-gif
    of that size, built once per size (two requests at once build it once)."""
    key = (kind, width, height)
    with _animations_lock:
        if key not in _animations:
            if kind == "animated-png":
                _animations[key] = panning_png(width, height)
            else:
                # The padding takes the one frame past what a body for a
                # picture of the widget's size may hold, whatever its slot.
                padding = 32 * width * height + (1 << 20) if kind == "large-frame-gif" else 0
                _animations[key] = panning_gif(width, height, padding)
        return _animations[key]


ANIMATIONS = ("animated-gif", "animated-png", "large-frame-gif")


# Pictures that a widget under one of these paths names instead of its
# rendered one ("/huge/invoke" names "/huge.png").
ODD_PICTURES = ("huge", "svgz", "svg", "text-chunks", "frames", "comments", "stray-byte", "cut-short", "padded",
                "trailing", "photo", "noise") + ANIMATIONS


# The remote widget server describes itself beside its invoke endpoint.
WIDGET_METADATA = {"name": "Sample bands", "description": "Colour bands with a bar that follows the clock.",
                   "assets": {"icon": "icon.png"}, "params": {"palette": "dusk", "show_bar": True}}


# ---------------------------------------------------------------- firmware

def parse_version(text):
    m = VERSION_RE.match(text or "")
    if not m:
        return None
    return {"major": int(m.group(6)), "minor": int(m.group(7))}


class Firmware:
    """The update index of this sandbox: the running release and a newer
    major release whose image is a real file with its digest."""

    def __init__(self, state_dir, running_version):
        self.running = running_version if parse_version(running_version) else "2025-01-15-0-1a2b3c4d-25.01"
        v = parse_version(self.running)
        major, minor = (v["major"], v["minor"] + 1) if v["minor"] < 99 else (v["major"] + 1, 1)
        today = now().date()
        self.newer = f"{today:%Y-%m-%d}-0-5e6f7a8b-{major:02d}.{minor:02d}"
        self.newer_major = major
        self.image_name = f"dalk-{major:02d}.{minor:02d}-sysupgrade.tar"
        self.image = self._build_image()
        self.digest = hashlib.sha256(self.image).hexdigest()
        with open(os.path.join(state_dir, self.image_name), "wb") as f:
            f.write(self.image)

    def _build_image(self):
        out = io.BytesIO()
        with tarfile.open(fileobj=out, mode="w", format=tarfile.USTAR_FORMAT) as tar:
            # The fake installer takes the new release's identity from CONTROL.
            control = f"BOARD={BOARD_ASSET}\nVERSION={self.newer}\nMAJOR={self.newer_major}\n"
            for name, data in (("sysupgrade-dalk/CONTROL", control.encode()),
                               ("sysupgrade-dalk/kernel", os.urandom(1 << 20)),
                               ("sysupgrade-dalk/root", os.urandom(3 << 20))):
                info = tarfile.TarInfo(name)
                info.size = len(data)
                info.mtime = int(time.time())
                tar.addfile(info, io.BytesIO(data))
        return out.getvalue()

    def index(self, base):
        def release(version, is_major, date, description, asset):
            return {"uuid": hashlib.md5(version.encode()).hexdigest(), "metadata_version": "v1",
                    "metadata": {"dalk_version": version, "is_major": is_major, "release_date": date,
                                 "description": description, "assets": {BOARD_ASSET: asset}}}

        running_asset = {"url": f"{base}/images/running.tar",
                         "integrity": {"checksum": "0" * 64, "size_bytes": 0}}
        newer_asset = {"url": f"{base}/images/{self.image_name}",
                       "integrity": {"checksum": self.digest, "size_bytes": len(self.image),
                                     "file_type": "tar", "mime_type": "application/x-tar"}}
        return {"type": "dalk", "status": "Active", "title": "Orvane Tavlo firmware", "version": "v1",
                "releases": [release(self.running, False, "2025-01-15", "The installed firmware.", running_asset),
                             release(self.newer, True, now().date().isoformat(),
                                     "Sample release: faster widgets and a brighter night mode.", newer_asset)]}


# ---------------------------------------------------------------- server

class Rules:
    def __init__(self):
        self.lock = threading.Lock()
        self.rules = []
        self.requests = []
        self.widget_calls = 0

    def set(self, query):
        mode = query.get("mode", "normal")
        if mode not in MODES:
            return None
        rule = {"mode": mode, "prefix": query.get("prefix", ""), "status": int(query.get("status", "503")),
                "delay": float(query.get("delay", "15")), "bytes": int(query.get("bytes", str(20 << 20)))}
        with self.lock:
            if query.get("add") == "1":
                self.rules.insert(0, rule)
            elif mode == "normal" and not rule["prefix"]:
                self.rules = []
            else:
                self.rules = [rule]
            return list(self.rules)

    def match(self, path):
        with self.lock:
            for rule in self.rules:
                if path.startswith(rule["prefix"]):
                    return rule
        return {"mode": "normal"}

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)
            del self.requests[:-500]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "sample-services/1"

    def log_message(self, fmt, *args):
        self.server.log.write("%s %s\n" % (time.strftime("%H:%M:%S"), fmt % args))
        self.server.log.flush()

    # -- replies

    def reply(self, status, body, content_type="application/json"):
        rule = self.rule
        mode = rule["mode"]
        if mode == "drop":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if mode == "stall":
            time.sleep(rule["delay"])
        if mode == "wrong-type":
            status, content_type = 200, "text/html; charset=utf-8"
            body = b"<!doctype html><html><body><h1>Welcome</h1><p>Sample page.</p></body></html>"
        elif mode == "http-error":
            status, content_type = rule["status"], "text/html; charset=utf-8"
            body = f"<html><body><h1>{rule['status']} Error</h1></body></html>".encode()
        if mode == "oversized":
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(rule["bytes"]))
            self.end_headers()
            chunk = b" " * 65536
            try:
                for _ in range(rule["bytes"] // len(chunk)):
                    self.wfile.write(chunk)
            except OSError:
                pass
            self.close_connection = True
            return
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if mode == "slow":
            self.wfile.flush()
            time.sleep(rule["delay"])
        if mode == "truncated":
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        try:
            self.wfile.write(body)
        except OSError:
            self.close_connection = True

    def reply_paced(self, body, content_type):
        """`body` at the query's `pace` bytes a second (as fast as it goes
        without one), its length announced, or in chunks without it for
        `chunked=1`, after `answer_after` seconds of silence."""
        time.sleep(float(self.query.get("answer_after") or 0))
        pace = int(self.query.get("pace") or 0)
        # The first `burst` bytes as fast as they go, the pace after them.
        burst = int(self.query.get("burst") or 0)
        chunked = self.query.get("chunked") == "1"
        if not pace and not chunked:
            return self.reply(200, body, content_type)
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        piece = 64 * 1024
        started = time.monotonic()
        try:
            at = 0
            while at < len(body):
                # Paced pieces are at most a second's worth; the burst ends where it says.
                size = piece if at < burst or not pace else min(piece, max(1, pace))
                part = body[at:min(at + size, burst) if at < burst else at + size]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part) if chunked else part)
                self.wfile.flush()
                at += len(part)
                if pace and at > burst:
                    ahead = started + (at - burst) / pace - time.monotonic()
                    if ahead > 0:
                        time.sleep(ahead)
                elif at == burst:
                    started = time.monotonic()
            if chunked:
                self.wfile.write(b"0\r\n\r\n")
        except OSError:
            self.close_connection = True

    def reply_json(self, value, status=200):
        self.reply(status, json.dumps(value).encode())

    def not_found(self):
        self.reply_json({"error": "not found", "path": self.path_only}, 404)

    # -- dispatch

    def parse(self):
        parts = urllib.parse.urlsplit(self.path)
        self.path_only = parts.path
        self.query = dict(urllib.parse.parse_qsl(parts.query, keep_blank_values=True))
        self.rule = {"mode": "normal"}
        length = int(self.headers.get("Content-Length") or 0)
        self.body = self.rfile.read(min(length, 1 << 20)) if length else b""
        self.server.rules.record({"time": iso(now()), "method": self.command, "host": self.headers.get("Host", ""),
                                  "path": self.path_only, "query": self.query,
                                  "api_key": self.headers.get("X-API-Key") is not None,
                                  "content_type": self.headers.get("Content-Type", ""),
                                  "body": self.body.decode("utf-8", "replace")[:2000]})

    def do_GET(self):
        self.parse()
        path = self.path_only
        if path.startswith("/_sample/"):
            return self.control(path)
        self.rule = self.server.rules.match(path)
        if path in STATS:
            return self.reply_json(STATS[path](self.query))
        user = path.find("/user/")
        if user >= 0 and path[user:] in POOL:
            key = self.headers.get("X-API-Key", "")
            if not key:
                return self.reply_json({"error": "Unauthorized", "message": "missing API key"}, 401)
            mode = self.rule["mode"] if self.rule["mode"].endswith("cursor") else "normal"
            return self.reply_json(POOL[path[user:]](self.query, mode))
        if path.endswith("/index.v1.json"):
            base = "https://%s%s" % (self.headers.get("Host", "download.orvane.example"), path[:-len("/index.v1.json")])
            return self.reply_json(self.server.firmware.index(base))
        if "/images/" in path and path.endswith(self.server.firmware.image_name):
            return self.reply(200, self.server.firmware.image, "application/x-tar")
        if path.endswith("/metadata"):
            return self.reply_json(WIDGET_METADATA)
        if path.endswith("/icon.png"):
            return self.reply(200, sample_picture(48, 48, 0x33), "image/png")
        size = WIDGET_SIZES.get(self.query.get("size", ""))
        width = int(self.query.get("tavlo_image_width") or (size or (640, 240))[0])
        height = int(self.query.get("tavlo_image_height") or (size or (640, 240))[1])
        if self.rule["mode"] == "plain-picture":
            return self.reply(200, sample_picture(width, height, 0), "image/png")
        if path.startswith("/huge"):
            return self.reply(200, huge_png(), "image/png")
        if path.startswith("/text-chunks"):
            return self.reply(200, with_text_chunks(sample_picture(width, height, 0)), "image/png")
        if path.startswith("/frames"):
            return self.reply_paced(webp_of_frames(max(1, min(width, 4096)), max(1, min(height, 4096))), "image/webp")
        if path.startswith("/svg"):
            packed = path.startswith("/svgz")
            return self.reply_paced(svg_picture(max(1, min(width, 4096)), max(1, min(height, 4096)), packed),
                                    "image/svg+xml")
        side = lambda n: max(1, min(n, 4096))  # noqa: E731
        padded = [kind for kind in ("padded", "trailing") if path.startswith("/" + kind)]
        if padded:
            return self.reply_paced(padded_jpeg(side(width), side(height), padded[0]), "image/jpeg")
        if path.startswith("/noise"):
            return self.reply_paced(noise_png(side(width), side(height)), "image/png")
        animated = [kind for kind in ANIMATIONS if path.startswith("/" + kind)]
        if animated:
            content_type = "image/png" if animated[0] == "animated-png" else "image/gif"
            return self.reply_paced(animation(animated[0], side(width), side(height)), content_type)
        if path.startswith("/photo"):
            return self.reply_paced(camera_photo(side(width), side(height)), "image/jpeg")
        comments = [kind for kind in ("comments", "stray-byte", "cut-short") if path.startswith("/" + kind)]
        if comments:
            return self.reply_paced(comments_jpeg(side(width), side(height), comments[0]), "image/jpeg")
        if path.startswith("/many-scans"):
            return self.reply(200, many_scan_jpeg(max(1, min(width, 4096)), max(1, min(height, 4096))), "image/jpeg")
        if path.endswith(".ico"):
            return self.reply(200, icon_holding(sample_picture(width, height, 0), width, height), "image/x-icon")
        if path.startswith("/picture") or path.startswith("/render"):
            shift = 0x5A if path.startswith("/render") else 0
            return self.reply(200, sample_picture(width, height, shift), "image/png")
        self.not_found()

    def do_POST(self):
        self.parse()
        path = self.path_only
        self.rule = self.server.rules.match(path)
        if path.endswith("/invoke"):
            try:
                request = json.loads(self.body or b"{}")
            except ValueError:
                return self.reply_json({"error": "invalid JSON"}, 400)
            size = request.get("size") if isinstance(request, dict) else None
            if size not in WIDGET_SIZES:
                return self.reply_json({"error": "unknown size"}, 400)
            with self.server.rules.lock:
                self.server.rules.widget_calls += 1
                n = self.server.rules.widget_calls
            host = self.headers.get("Host", "widgets.orvane.example")
            odd = [name for name in ODD_PICTURES if path.startswith("/%s/" % name)]
            picture = "%s.png?size=%s&" % (odd[0] if odd else "render", size)
            # The widget address's own query (a pace, chunks) goes on to its picture.
            passed = "".join("&%s=%s" % item for item in sorted(self.query.items()))
            return self.reply_json({"image_url": f"https://{host}/{picture}n={n}{passed}", "next_trigger_secs": 30})
        self.not_found()

    def control(self, path):
        if path == "/_sample/mode":
            rules = self.server.rules.set(self.query)
            if rules is None:
                return self.reply_json({"error": "unknown mode", "modes": sorted(MODES)}, 400)
            return self.reply_json({"rules": rules})
        if path == "/_sample/requests":
            with self.server.rules.lock:
                return self.reply_json(list(self.server.rules.requests))
        self.not_found()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bind", required=True)
    ap.add_argument("--port", type=int, default=443)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--state", required=True, help="directory for the log, the image and the ready mark")
    ap.add_argument("--running-version", default="")
    args = ap.parse_args()

    os.makedirs(args.state, exist_ok=True)
    server = Server((args.bind, args.port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    # The handshake runs on the first read, in the connection's own thread, so
    # a client that never speaks TLS cannot hold up the listener.
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    server.log = open(os.path.join(args.state, "sample-services.log"), "a", encoding="utf-8")
    server.rules = Rules()
    server.firmware = Firmware(args.state, args.running_version.strip())
    with open(os.path.join(args.state, "sample-services.ready"), "w", encoding="utf-8") as f:
        json.dump({"address": args.bind, "port": args.port, "firmware": server.firmware.newer,
                   "sha256": server.firmware.digest}, f)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())

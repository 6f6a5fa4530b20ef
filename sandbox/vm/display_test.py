#!/usr/bin/python3
"""The daemon on the device's display and touch path, against a real kernel.

Boots the display test machine (sandbox/vm/machine.py), runs the daemon there
on the DRM/KMS platform and checks through the monitor's screendump:
  - the panel shows the daemon's own frame, turned by 270 degrees;
  - gestures on a uinput touchscreen reach the window, each changing the part
    of the screen it names: a swipe up opens the control panel, a tap on
    volume-up raises the saved volume, the close cross closes the panel;
  - while an alarm rings, a swipe up leaves its name and "Stop Alarm" as
    they were and does not open the panel beneath it, and a tap on "Stop
    Alarm" stops it;
  - the touchscreen unplugged and plugged back: a tap on the offline badge
    opens the offline help, black but for its picture, text and close button;
  - SIGTERM tears the display down and the daemon exits 0.

  display_test.py --build BUILD_DIR --out DIR
Exits 77 (skipped) when not root.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from machine import arguments, HEIGHT, STEP_TIMEOUT, WIDTH, Machine, changed_pixels, colour_counts, fail  # noqa: E402

FULL = (0, 0, WIDTH, HEIGHT)
# Places on the landscape screen (x, y), from the control panel's and the
# alarm screen's layouts.
SWIPE_UP = "swipe 640 470 640 120 12"
VOLUME_UP = "tap 334 295"
VOLUME_VALUE = (150, 370, 400, 412)
# The open panel's four groups of buttons with their values and labels.
CONTROLS = (150, 239, 1140, 445)
# Its six round buttons alone cover about 59,000 pixels there.
PANEL_SHOWN = 30000
# The share of the screen the alarm's rings may change between two frames.
RINGS = 0.1
CLOSE_PANEL = "tap 1230 49"
STOP_ALARM = "tap 640 390"
# The rings keep outside a circle of radius 350 around the screen's centre:
# the alarm's name and its "Stop Alarm" button, above and below the time
# (which may turn to the next minute), lie inside it.
ALARM_NAME = (400, 50, 880, 120)
ALARM_BUTTONS = (400, 340, 880, 430)
# A leak: a little of a ring's edge or the button's, never a layer drawn over it.
ALARM_STILL = 200
OFFLINE_BADGE = "tap 1222 462"
# The offline help covers the whole screen in black, the offline badge too,
# but for its picture and text in a centred column and its close button.
HELP_CONTENT = (207, 67, 1073, 413)
HELP_CLOSE = (1236, 0, 1280, 44)
BLACK = (0, 0, 0)
# The picture's device body alone fills some 36,000 pixels in its grey.
HELP_BODY = (0x16, 0x16, 0x16)
HELP_BODY_SHOWN = 20000
# The offline badge, which every other screen shows while the device is
# offline, lights about 490 pixels outside the column.
HELP_OUTSIDE = 100
# The sandbox's root account has no password: any password logs in.
PASSWORD = "any"


def area(region):
    return (region[2] - region[0]) * (region[3] - region[1])


def main():
    args = arguments()

    machine = Machine(args.build, args.out)
    try:
        machine.start()
        shots = {"start": machine.shot("start")}

        def gesture(name, command, region=FULL, least=None, most=None, against=None, moving=0.01, shown=None):
            """Sends a gesture; at least `least` (or at most `most`) pixels
            of `region` change from the shot `against` (default: the last),
            and shown(shot) holds when given. A change to see is waited for,
            shot after shot; a gesture that must change nothing is shot once
            the daemon has drawn twice after it."""
            before = shots[against] if against else machine.last
            machine.send(command)
            deadline = time.monotonic() + STEP_TIMEOUT
            after = machine.shot(name, moving)
            if most is not None:
                machine.send("settle")
                after = machine.shot(name, moving)
            while True:
                count, box = changed_pixels(before, after, region)
                print("after %s (%r): %d pixels changed in %s (box %s)" % (name, command, count, region, box),
                      flush=True)
                if most is not None and count > most:
                    fail("%s: %r changed %d pixels in %s, more than %d" % (name, command, count, region, most))
                if (least is None or count >= least) and (shown is None or shown(after)):
                    break
                if time.monotonic() > deadline:
                    if least is not None and count < least:
                        fail("%s: %r changed %d pixels in %s, fewer than %d, in %d s"
                             % (name, command, count, region, least, STEP_TIMEOUT))
                    break
                after = machine.look(name, moving)
            shots[name] = after
            return after

        def saved(key):
            machine.send("saved " + key)
            value = json.loads(machine.expect("SAVED")[len("VM-SAVED "):])
            machine.shot()
            return value

        def wait_for(what, check):
            deadline = time.monotonic() + STEP_TIMEOUT
            while not check():
                if time.monotonic() > deadline:
                    fail("waited %d s for %s" % (STEP_TIMEOUT, what))
                time.sleep(0.5)

        def ui(owner, key):
            return machine.ui_state().get("globals", {}).get(owner, {}).get(key)

        # The control panel: opened by a swipe, the volume raised and saved,
        # closed by its cross.
        gesture("panel-open", SWIPE_UP, CONTROLS, least=PANEL_SHOWN)
        # A configuration that never changed the volume holds none: the
        # panel shows the default.
        volume = ui("VolumeControl", "volume")
        gesture("volume-up", VOLUME_UP, VOLUME_VALUE, least=50)
        wait_for("the saved volume raised from %s by a tap on volume-up" % volume,
                 lambda: (saved("sound_volume_pct") or 0) > volume)
        gesture("panel-closed", CLOSE_PANEL, CONTROLS, least=PANEL_SHOWN)

        # An alarm rings over the scenes: a swipe up must not open the panel
        # beneath it, and "Stop Alarm" brings the scenes back, not the panel.
        alarm = machine.air("alarm-soon", PASSWORD)
        # On a slow guest the alarm may begin to ring while this shot is
        # taken, and its rings pulse.
        machine.shot(moving=RINGS)
        if alarm.get("code") != "OK":
            fail("no alarm could be set: %s" % alarm)
        wait_for("the alarm for %s to ring" % alarm["time"], lambda: ui("ScreenState", "alarm_visible"))
        # The rings pulse: the panel and the frame file differ there.
        shots["alarm"] = machine.look("alarm", RINGS)
        # The alarm layer lies over the panel, so a panel opened beneath it
        # shows only once the alarm is gone: then the screen would be the
        # open panel's again. The swipe runs through the alarm's button row:
        # there and over its name nothing may change, as no layer may come
        # over the alarm.
        gesture("alarm-swipe", SWIPE_UP, ALARM_BUTTONS, most=ALARM_STILL, moving=RINGS)
        count, box = changed_pixels(shots["alarm"], shots["alarm-swipe"], ALARM_NAME)
        if count > ALARM_STILL:
            fail("alarm-swipe: the alarm's name changed in %d pixels (box %s)" % (count, box))
        if not ui("ScreenState", "alarm_visible"):
            fail("a swipe up stopped the alarm")
        gesture("alarm-stopped", STOP_ALARM, CONTROLS, least=PANEL_SHOWN, against="volume-up")
        wait_for("the alarm to stop after a tap on Stop Alarm", lambda: not ui("ScreenState", "alarm_visible"))

        # The touchscreen goes away and comes back: a tap on the offline
        # badge opens the offline help.
        machine.send("unplug")
        machine.shot()
        machine.send("plug")
        shots["replugged"] = machine.shot("replugged")
        if not ui("ConnectivityState", "offline"):
            fail("no offline badge to tap: the device is not offline")

        def help_pixels(shot):
            """The help picture's body in its column, and the pixels lit
            outside it and the close button."""
            def lit(region):
                return area(region) - colour_counts(shot, region).get(BLACK, 0)
            return (colour_counts(shot, HELP_CONTENT).get(HELP_BODY, 0),
                    lit(FULL) - lit(HELP_CONTENT) - lit(HELP_CLOSE))

        def help_shown(shot):
            body, outside = help_pixels(shot)
            return body >= HELP_BODY_SHOWN and outside <= HELP_OUTSIDE

        body, outside = help_pixels(gesture("offline-help", OFFLINE_BADGE, shown=help_shown))
        print("offline help: %d pixels of the device picture's body in its column, %d lit outside it and its "
              "close button" % (body, outside), flush=True)
        if body < HELP_BODY_SHOWN or outside > HELP_OUTSIDE:
            fail("offline-help: a tap on the offline badge did not open the offline help (%d pixels of the "
                 "picture's body, fewer than %d, or %d lit outside it, more than %d)"
                 % (body, HELP_BODY_SHOWN, outside, HELP_OUTSIDE))

        status = machine.stop()
    finally:
        machine.kill()
    if status != "0":
        fail("the daemon ended with %s" % status)
    with open(os.path.join(machine.share, "daemon.log")) as f:
        log = f.read()
    for text in ["Creating linux framebuffer platform", "Running linux DRM platform event loop",
                 "Display up", "XRGB8888", "Display torn down"]:
        if text not in log:
            fail("%r missing from the daemon's log (%s)" % (text, os.path.join(machine.share, "daemon.log")))
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""The daemon on the device's display and touch path, against a real kernel.

Boots Debian's kernel under QEMU (TCG) with a bochs VGA card whose preferred
mode is the panel's 480x1280, runs the daemon there on the DRM/KMS platform
(sandbox/vm/guest-run) and checks through the monitor's screendump:
  - the panel shows the daemon's own frame, turned by 270 degrees;
  - a gesture on a uinput touchscreen reaches the window and changes what
    is shown;
  - SIGTERM tears the display down and the daemon exits 0.

  display_test.py --build BUILD_DIR --out DIR [--gesture "tap X Y"]
Exits 77 (skipped) when not root.
"""
import argparse
import os
import queue
import shutil
import socket
import subprocess
import sys
import threading
import time

from PIL import Image, ImageChops

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
CACHE = os.path.join(os.environ.get("DALK_VM_CACHE", "/var/cache/orvane-vm"), "current")
BOOT_TIMEOUT = 120
STEP_TIMEOUT = 60
SHOT_ATTEMPTS = 5


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def kernel_image():
    boot = os.path.join(CACHE, "boot")
    if not os.path.isdir(boot):
        fail("no kernel in %s: run scripts/install-deps" % CACHE)
    return os.path.join(boot, next(f for f in os.listdir(boot) if f.startswith("vmlinuz-")))


def monitor(path, command):
    with socket.socket(socket.AF_UNIX) as s:
        s.connect(path)
        s.settimeout(10)
        s.recv(4096)  # banner and prompt
        s.sendall((command + "\n").encode())
        time.sleep(0.2)
        s.recv(4096)


def screendump(monitor_path, path):
    if os.path.exists(path):
        os.unlink(path)
    monitor(monitor_path, "screendump " + path)
    expected = 480 * 1280 * 3
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if os.path.exists(path) and os.path.getsize(path) >= expected:
            time.sleep(0.2)
            return Image.open(path).convert("RGB")
        time.sleep(0.1)
    fail("no screendump at " + path)


def changed_pixels(a, b):
    """Count and bounding box of the pixels that differ."""
    diff = ImageChops.difference(a, b).convert("L").point(lambda v: 255 if v else 0)
    return diff.histogram()[255], diff.getbbox()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--gesture", action="append", default=[])
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("skipped: needs root")
        return 77
    # The offline badge in the bottom-right corner opens the offline help.
    gestures = args.gesture or ["tap 1222 462"]

    out = os.path.abspath(args.out)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(os.path.join(out, "share"))
    share = os.path.join(out, "share")
    initrd = os.path.join(out, "initrd.gz")
    subprocess.run([os.path.join(HERE, "make-initramfs"), initrd], check=True)
    monitor_path = os.path.join(out, "monitor.sock")
    command = [
        "qemu-system-x86_64", "-accel", "tcg", "-m", "1024", "-smp", "2", "-cpu", "max",
        "-nodefaults", "-no-reboot", "-display", "none", "-serial", "stdio",
        "-monitor", "unix:%s,server,nowait" % monitor_path,
        "-device", "VGA,xres=480,yres=1280",
        "-kernel", kernel_image(), "-initrd", initrd,
        "-append", "console=ttyS0 quiet loglevel=3 panic=-1 dalk_stage=%s dalk_build=%s"
        % (os.path.join(HERE, "guest-run"), os.path.abspath(args.build)),
        "-virtfs", "local,path=/,mount_tag=hostroot,readonly=on,security_model=none,multidevs=remap",
        "-virtfs", "local,path=%s,mount_tag=out,security_model=none" % share,
    ]
    started = time.monotonic()
    vm = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    lines = queue.Queue()

    def pump():
        with open(os.path.join(out, "console.log"), "w") as log:
            for raw in vm.stdout:
                line = raw.decode(errors="replace").rstrip("\r\n")
                log.write(line + "\n")
                log.flush()
                lines.put(line)
        lines.put(None)

    threading.Thread(target=pump, daemon=True).start()

    def expect(prefix, timeout):
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                line = ""
            if line is None or time.monotonic() > deadline:
                vm.kill()
                fail("waiting for %s; see %s" % (prefix, os.path.join(out, "console.log")))
            if "VM-FAIL" in line:
                vm.kill()
                fail(line)
            at = line.find("VM-" + prefix)
            if at >= 0:
                return line[at:]

    def send(text):
        vm.stdin.write((text + "\n").encode())
        vm.stdin.flush()

    try:
        print(expect("STARTED", BOOT_TIMEOUT), "after %.1f s" % (time.monotonic() - started), flush=True)
        idle = expect("IDLE", STEP_TIMEOUT)
        fields = dict(f.split("=") for f in idle.split()[1:])
        cpu = 100.0 * int(fields["ticks"]) / int(fields["hz"]) / int(fields["seconds"])
        print("idle daemon CPU in the VM: %s ticks in %s s = %.2f %% of one CPU" % (fields["ticks"], fields["seconds"], cpu))

        shots = []
        for n in range(1, len(gestures) + 2):
            # The frame file lags the panel by up to a second: only the clock
            # may differ. A slow guest may show a screen still settling (a
            # widget drawing its data): then the same shot is taken again.
            for attempt in range(SHOT_ATTEMPTS):
                expect("SHOT %d" % n, STEP_TIMEOUT)
                panel = screendump(monitor_path, os.path.join(out, "panel-%d.ppm" % n))
                if panel.size != (480, 1280):
                    fail("the panel is %dx%d, not 480x1280" % panel.size)
                # The buffer holds the landscape frame turned by 270 degrees:
                # a quarter turn clockwise brings it back.
                upright = panel.transpose(Image.Transpose.ROTATE_270)
                upright.save(os.path.join(out, "panel-%d-upright.png" % n))
                frame = Image.open(os.path.join(share, "frame-%d.png" % n)).convert("RGB")
                count, box = changed_pixels(upright, frame)
                print("shot %d: %d pixels differ from the daemon's frame (box %s)" % (n, count, box), flush=True)
                if count <= 0.01 * 1280 * 480:
                    break
                if attempt + 1 == SHOT_ATTEMPTS:
                    fail("shot %d: the panel is not the daemon's frame (%d pixels differ in %s)" % (n, count, box))
                send("again")
            shots.append(upright)
            send(gestures[n - 1] if n <= len(gestures) else "stop")

        for n in range(1, len(shots)):
            count, box = changed_pixels(shots[n - 1], shots[n])
            print("after %r: %d pixels changed (box %s)" % (gestures[n - 1], count, box), flush=True)
            if count < 0.02 * 1280 * 480:
                fail("%r did not change what is shown" % gestures[n - 1])

        status = expect("EXIT", STEP_TIMEOUT)
        vm.wait(timeout=30)
    finally:
        if vm.poll() is None:
            vm.kill()
    print("VM run took %.1f s" % (time.monotonic() - started))
    if status.split()[1] != "0":
        fail("the daemon ended with %s" % status)
    with open(os.path.join(share, "daemon.log")) as f:
        log = f.read()
    for text in ["Creating linux framebuffer platform", "Running linux DRM platform event loop",
                 "Display up", "XRGB8888", "Display torn down"]:
        if text not in log:
            fail("%r missing from the daemon's log (%s)" % (text, os.path.join(share, "daemon.log")))
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())

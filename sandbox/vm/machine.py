"""The display test machine from the host's side: boots Debian's kernel under
QEMU (TCG) with a bochs VGA card in the panel's 480x1280 mode, runs
sandbox/vm/guest-run in it and talks to it over the console (the protocol is
described there); takes screendumps through the monitor.
"""
import argparse
import glob
import json
import os
import queue
import shlex
import shutil
import socket
import subprocess
import sys
import threading
import time

from PIL import Image, ImageChops

HERE = os.path.dirname(os.path.abspath(__file__))
CACHE = os.path.join(os.environ.get("DALK_VM_CACHE", "/var/cache/orvane-vm"), "current")
BOOT_TIMEOUT = 300
STEP_TIMEOUT = 180
# A WiFi change that fails and is put back runs dozens of platform tools, each
# a Python start in an emulated guest: minutes on a slow or loaded machine.
# This only guards against a hang.
AIR_TIMEOUT = 600
SHOT_ATTEMPTS = 5
WIDTH, HEIGHT = 1280, 480


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def arguments():
    """--build and --out of a test's command line; exits 77 (skipped) when
    not root."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("skipped: needs root")
        sys.exit(77)
    return args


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
    """The scan-out as QEMU writes it: a binary PPM of the 480x1280 buffer,
    read once the whole file (header and pixels) is there."""
    if os.path.exists(path):
        os.unlink(path)
    monitor(monitor_path, "screendump " + path)
    header = b"P6\n%d %d\n255\n" % (HEIGHT, WIDTH)
    expected = len(header) + HEIGHT * WIDTH * 3
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        if os.path.exists(path) and os.path.getsize(path) >= expected:
            return Image.open(path).convert("RGB")
        time.sleep(0.1)
    fail("no screendump at " + path)


def readable_frame(path):
    """The daemon's frame kept at `path`, or None when it cannot be read whole:
    that frame is passed over like a missing one, and the shot is taken again."""
    try:
        return Image.open(path).convert("RGB")
    except (OSError, SyntaxError) as error:
        print("frame %s cannot be read: %s" % (os.path.basename(path), error), flush=True)
        return None


def changed_pixels(a, b, region=None):
    """Count and bounding box of the pixels that differ, within region
    (left, top, right, bottom) when given."""
    if region:
        a, b = a.crop(region), b.crop(region)
    diff = ImageChops.difference(a, b).convert("L").point(lambda v: 255 if v else 0)
    box = diff.getbbox()
    if box and region:
        box = (box[0] + region[0], box[1] + region[1], box[2] + region[0], box[3] + region[1])
    return diff.histogram()[255], box


def colour_counts(image, region=None):
    """How many pixels have each colour, within region when given."""
    if region:
        image = image.crop(region)
    return {colour: count for count, colour in image.getcolors(image.width * image.height)}


class Machine:
    def __init__(self, build, out, kernel_arguments=""):
        self.out = os.path.abspath(out)
        shutil.rmtree(self.out, ignore_errors=True)
        self.share = os.path.join(self.out, "share")
        os.makedirs(self.share)
        initrd = os.path.join(self.out, "initrd.gz")
        subprocess.run([os.path.join(HERE, "make-initramfs"), initrd], check=True)
        self.monitor_path = os.path.join(self.out, "monitor.sock")
        # A CPU model from before AVX: the emulator's masked loads (vpmaskmovd)
        # fault on masked-off lanes, which a real CPU never touches, and the
        # toolkit's AVX2 drawing loads the tail of a row that way, the lanes
        # before a picture's first pixel masked off: a picture that began a
        # mapping of its own took the daemon down here and nowhere else. ("max"
        # with AVX2 turned off still reports VAES, whose 256-bit form the
        # toolkit's hashing then runs.)
        command = [
            "qemu-system-x86_64", "-accel", "tcg", "-m", "1024", "-smp", "2", "-cpu", "Westmere",
            "-nodefaults", "-no-reboot", "-display", "none", "-serial", "stdio",
            "-monitor", "unix:%s,server,nowait" % self.monitor_path,
            "-device", "VGA,xres=480,yres=1280",
            "-kernel", kernel_image(), "-initrd", initrd,
            "-append", "console=ttyS0 quiet loglevel=3 panic=-1 dalk_stage=%s dalk_build=%s %s"
            % (os.path.join(HERE, "guest-run"), os.path.abspath(build), kernel_arguments),
            "-virtfs", "local,path=/,mount_tag=hostroot,readonly=on,security_model=none,multidevs=remap",
            "-virtfs", "local,path=%s,mount_tag=out,security_model=none" % self.share,
        ]
        self.started = time.monotonic()
        self.vm = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT)
        self.lines = queue.Queue()
        self.shot_number = 0
        self.last = None
        threading.Thread(target=self._pump, daemon=True).start()

    def _pump(self):
        with open(os.path.join(self.out, "console.log"), "w") as log:
            for raw in self.vm.stdout:
                line = raw.decode(errors="replace").rstrip("\r\n")
                log.write(line + "\n")
                log.flush()
                self.lines.put(line)
        self.lines.put(None)

    def elapsed(self):
        return time.monotonic() - self.started

    def kill(self):
        if self.vm.poll() is None:
            self.vm.kill()

    def expect(self, prefix, timeout=STEP_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                line = ""
            if line is None or time.monotonic() > deadline:
                self.kill()
                fail("waiting for %s; see %s" % (prefix, os.path.join(self.out, "console.log")))
            if "VM-FAIL" in line:
                self.kill()
                fail(line)
            at = line.find("VM-" + prefix)
            if at >= 0:
                return line[at:]

    def send(self, text):
        self.vm.stdin.write((text + "\n").encode())
        self.vm.stdin.flush()

    def start(self):
        """Waits for the daemon's first frame; the idle cost in per cent of a CPU."""
        print(self.expect("STARTED", BOOT_TIMEOUT), "after %.1f s" % self.elapsed(), flush=True)
        idle = self.expect("IDLE")
        fields = dict(f.split("=") for f in idle.split()[1:])
        cpu = 100.0 * int(fields["ticks"]) / int(fields["hz"]) / int(fields["seconds"])
        print("idle daemon CPU in the VM: %s ticks in %s s = %.2f %% of one CPU"
              % (fields["ticks"], fields["seconds"], cpu), flush=True)
        return cpu

    def shot(self, name=None, moving=0.01):
        """The next shot, upright (the buffer holds the landscape frame turned
        by 270 degrees), checked against the daemon's own frame: they may
        differ in `moving` of the screen (the clock; an animation)."""
        self.shot_number += 1
        n = self.shot_number
        name = name or "panel-%d" % n
        dumps = []
        for attempt in range(SHOT_ATTEMPTS):
            self.expect("SHOT %d" % n)
            panel = screendump(self.monitor_path, os.path.join(self.out, name + ".ppm"))
            if panel.size != (HEIGHT, WIDTH):
                fail("the panel is %dx%d, not %dx%d" % (panel.size + (HEIGHT, WIDTH)))
            dumps.append(panel.transpose(Image.Transpose.ROTATE_270))
            # The frame file lags the panel (by a second or more on a slow
            # guest), and the clock's seconds move its whole time text: each
            # dump is held against the frame of the shot and every frame the
            # guest kept after an earlier dump, newest first. Only the clock
            # or an animation may differ; a screen still settling (a widget
            # drawing its data) gets the same shot again.
            frames = sorted(glob.glob(os.path.join(self.share, "frame-%d-*.png" % n)),
                            key=lambda path: int(path.rsplit("-", 1)[1][:-len(".png")]), reverse=True)
            frames.insert(0, os.path.join(self.share, "frame-%d.png" % n))
            now = None
            for path in filter(os.path.exists, frames):
                frame = readable_frame(path)
                if frame is None:
                    continue
                for upright in reversed(dumps):
                    count, box = changed_pixels(upright, frame)
                    now = now or (count, box)
                    if count <= moving * WIDTH * HEIGHT:
                        print("shot %s: %d pixels differ from the daemon's frame (box %s)%s"
                              % (name, count, box, "" if attempt == 0 else " after %d tries" % attempt), flush=True)
                        upright.save(os.path.join(self.out, name + "-upright.png"))
                        self.last = upright
                        return upright
            count, box = now or (WIDTH * HEIGHT, "no frame of the daemon's")
            print("shot %s: %d pixels differ from the daemon's frame (box %s)" % (name, count, box), flush=True)
            if attempt + 1 == SHOT_ATTEMPTS:
                fail("shot %s: the panel is not the daemon's frame (%d pixels differ in %s)" % (name, count, box))
            self.send("again")

    def look(self, name=None, moving=0.01):
        """A shot of the panel as it is now."""
        self.send("look")
        return self.shot(name, moving)

    def air(self, *words):
        """One command of sandbox/vm/air.py in the machine; its JSON answer.
        The shot that follows it is taken by the caller."""
        self.send("air " + " ".join(shlex.quote(w) for w in words))
        line = self.expect("AIR", AIR_TIMEOUT)
        try:
            return json.loads(line[len("VM-AIR "):])
        except ValueError:
            fail("air %s answered %r" % (" ".join(words), line))

    def ui_state(self):
        try:
            with open(os.path.join(self.share, "sandbox", "display", "ui-state.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def daemon_log(self):
        try:
            with open(os.path.join(self.share, "daemon.log"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        """SIGTERM to the daemon; its exit status."""
        self.send("stop")
        status = self.expect("EXIT")
        self.vm.wait(timeout=30)
        print("VM run took %.1f s" % self.elapsed(), flush=True)
        return status.split()[1]

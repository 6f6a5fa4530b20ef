"""The display test machine from the host's side: boots Debian's kernel under
QEMU with a bochs VGA card in the panel's 480x1280 mode, runs
sandbox/vm/guest-run in it and talks to it over the console (the protocol is
described there); takes screendumps through the monitor.

The machine runs on the kernel's virtualisation (KVM) where it can run a
stock kernel, on the emulator (TCG) otherwise; DALK_VM_ACCEL=tcg or kvm
asks for one (kvm still falls back to the emulator when its guest does not
come up).
"""
import argparse
import fcntl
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
# The bounds guard against a hang: they are what a person would wait for an
# emulated guest on a loaded two-core machine, many times what it takes.
BOOT_TIMEOUT = 300
# The daemon's start in the device sandbox, which lays out its root and
# starts its sample services, a Python start each: minutes on an emulated
# guest that shares its cores.
START_TIMEOUT = 900
STEP_TIMEOUT = 180
# A WiFi change that fails and is put back runs dozens of platform tools, each
# a Python start in an emulated guest: minutes on a slow or loaded machine.
AIR_TIMEOUT = 600
# A panel that keeps differing from the daemon's frames this long is not
# showing them.
SHOT_TIMEOUT = 120
# The kernel's first words on the console: a guest that says nothing this
# long under KVM is hung there, and the emulator takes over.
KVM_BOOT_TIMEOUT = 120
WIDTH, HEIGHT = 1280, 480
KVM_GET_API_VERSION = 0xAE00
KVM_API_VERSION = 12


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
    """Runs one command of the monitor; its answer, once the monitor is
    ready for the next (screendump writes its file before that)."""
    prompt = b"(qemu) "

    def until_prompt(s):
        text = b""
        while not text.endswith(prompt):
            chunk = s.recv(4096)
            if not chunk:
                fail("the monitor closed while answering %r" % command)
            text += chunk
        return text

    with socket.socket(socket.AF_UNIX) as s:
        s.connect(path)
        s.settimeout(STEP_TIMEOUT)
        until_prompt(s)  # banner
        s.sendall((command + "\n").encode())
        return until_prompt(s).decode(errors="replace")


def screendump(monitor_path, path):
    """The scan-out as QEMU writes it: a binary PPM of the 480x1280 buffer,
    read once the whole file (header and pixels) is there."""
    if os.path.exists(path):
        os.unlink(path)
    monitor(monitor_path, "screendump " + path)
    header = b"P6\n%d %d\n255\n" % (HEIGHT, WIDTH)
    expected = len(header) + HEIGHT * WIDTH * 3
    deadline = time.monotonic() + STEP_TIMEOUT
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


def kvm_unusable():
    """Why this machine's KVM cannot run the test machine's stock kernel, or
    None when it can. A /dev/kvm without the CPU's virtualisation extensions
    (a software hypervisor nested in another machine) runs a stock kernel
    by emulating it instruction by instruction: a boot takes many minutes
    and stops at the first instruction its emulator lacks."""
    try:
        fd = os.open("/dev/kvm", os.O_RDWR | os.O_CLOEXEC)
    except OSError as error:
        return "/dev/kvm: %s" % error.strerror
    try:
        version = fcntl.ioctl(fd, KVM_GET_API_VERSION)
    except OSError as error:
        return "/dev/kvm: KVM_GET_API_VERSION: %s" % error.strerror
    finally:
        os.close(fd)
    if version != KVM_API_VERSION:
        return "/dev/kvm: API version %d, not %d" % (version, KVM_API_VERSION)
    with open("/proc/cpuinfo") as f:
        flags = next((line.split(":", 1)[1].split() for line in f if line.startswith("flags")), [])
    if "vmx" not in flags and "svm" not in flags:
        return "the CPU offers no hardware virtualisation (vmx, svm)"
    return None


def accelerator():
    """kvm or tcg, and why not kvm when tcg."""
    asked = os.environ.get("DALK_VM_ACCEL", "auto")
    if asked == "tcg":
        return "tcg", "DALK_VM_ACCEL=tcg"
    if asked == "kvm":
        return "kvm", None
    if asked != "auto":
        fail("DALK_VM_ACCEL is %r: auto, kvm or tcg" % asked)
    why = kvm_unusable()
    return ("tcg", why) if why else ("kvm", None)


def cpu_model(accel):
    # The guest's own CPU under KVM. The emulator gets a CPU model from
    # before AVX: its masked loads (vpmaskmovd) fault on masked-off lanes,
    # which a real CPU never touches, and the toolkit's AVX2 drawing loads
    # the tail of a row that way, the lanes before a picture's first pixel
    # masked off: a picture that began a mapping of its own took the daemon
    # down there and nowhere else. ("max" with AVX2 turned off still reports
    # VAES, whose 256-bit form the toolkit's hashing then runs.)
    return "host" if accel == "kvm" else "Westmere"


class Machine:
    def __init__(self, build, out, kernel_arguments=""):
        self.out = os.path.abspath(out)
        shutil.rmtree(self.out, ignore_errors=True)
        self.share = os.path.join(self.out, "share")
        os.makedirs(self.share)
        initrd = os.path.join(self.out, "initrd.gz")
        subprocess.run([os.path.join(HERE, "make-initramfs"), initrd], check=True)
        self.monitor_path = os.path.join(self.out, "monitor.sock")
        self.command = [
            "-m", "1024", "-smp", "2",
            "-nodefaults", "-no-reboot", "-display", "none", "-serial", "stdio",
            "-monitor", "unix:%s,server,nowait" % self.monitor_path,
            "-device", "VGA,xres=480,yres=1280",
            "-kernel", kernel_image(), "-initrd", initrd,
            "-append", "console=ttyS0 quiet loglevel=3 panic=-1 dalk_stage=%s dalk_build=%s %s"
            % (os.path.join(HERE, "guest-run"), os.path.abspath(build), kernel_arguments),
            "-virtfs", "local,path=/,mount_tag=hostroot,readonly=on,security_model=none,multidevs=remap",
            "-virtfs", "local,path=%s,mount_tag=out,security_model=none" % self.share,
        ]
        self.shot_number = 0
        self.last = None
        self.started = time.monotonic()
        self.accel, why = accelerator()
        if self.accel == "kvm" and not self._boot("kvm", KVM_BOOT_TIMEOUT):
            why = "the KVM guest did not come up (%s)" % self.boot_failure
        if self.accel != "kvm" or why:
            self.accel = "tcg"
            self._boot("tcg", BOOT_TIMEOUT)
        print("VM accelerator: %s, CPU %s%s" % (self.accel, cpu_model(self.accel), "; not kvm: " + why if why else ""),
              flush=True)
        if self.boot_failure:
            self.kill()
            fail("the machine did not boot on %s (%s); see %s"
                 % (self.accel, self.boot_failure, os.path.join(self.out, "console-%s.log" % self.accel)))

    def _boot(self, accel, timeout):
        """Starts QEMU on accel; whether the guest's first stage came up
        within timeout (else self.boot_failure says why, the machine is
        stopped and its console kept as console-<accel>.log)."""
        log_path = os.path.join(self.out, "console.log")
        self.vm = subprocess.Popen(["qemu-system-x86_64", "-accel", accel, "-cpu", cpu_model(accel)] + self.command,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.lines = queue.Queue()
        threading.Thread(target=self._pump, args=(self.vm, self.lines, log_path, self.started), daemon=True).start()
        self.boot_failure = None
        deadline = time.monotonic() + timeout
        while True:
            line = self._next_line(deadline)
            if line is None:
                self.boot_failure = "QEMU ended with status %s" % self.vm.wait()
            elif time.monotonic() > deadline:
                self.boot_failure = "no word from its first stage in %d s" % timeout
            elif "VM-BOOTED" in line:
                print("booted on %s in %.1f s" % (accel, self.elapsed()), flush=True)
                return True
            else:
                continue
            self.kill()
            self.vm.wait()
            os.replace(log_path, os.path.join(self.out, "console-%s.log" % accel))
            return False

    @staticmethod
    def _pump(vm, lines, log_path, started):
        """The console's lines into `lines`, and into the log with the
        seconds since the start."""
        with open(log_path, "w") as log:
            for raw in vm.stdout:
                line = raw.decode(errors="replace").rstrip("\r\n")
                log.write("%7.1f %s\n" % (time.monotonic() - started, line))
                log.flush()
                lines.put(line)
        lines.put(None)

    def _next_line(self, deadline):
        """The console's next line; "" when none came by the deadline, None
        once the console ended."""
        try:
            return self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
        except queue.Empty:
            return ""

    def elapsed(self):
        return time.monotonic() - self.started

    def kill(self):
        if self.vm.poll() is None:
            self.vm.kill()

    def expect(self, prefix, timeout=STEP_TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            line = self._next_line(deadline)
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
        print(self.expect("STARTED", START_TIMEOUT), "after %.1f s" % self.elapsed(), flush=True)
        idle = self.expect("IDLE", START_TIMEOUT)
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
        deadline = time.monotonic() + SHOT_TIMEOUT
        attempt = 0
        while True:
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
            if time.monotonic() > deadline:
                fail("shot %s: the panel is not the daemon's frame after %d tries in %d s (%d pixels differ in %s)"
                     % (name, attempt + 1, SHOT_TIMEOUT, count, box))
            attempt += 1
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
        self.vm.wait(timeout=STEP_TIMEOUT)
        print("VM run took %.1f s" % self.elapsed(), flush=True)
        return status.split()[1]

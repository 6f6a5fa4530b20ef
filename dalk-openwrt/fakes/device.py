"""What the platform's tools do to the device itself, beyond their answers:
the system service puts the configured time zone into the zone files, the
installer leaves the new firmware's identity and the upgrade marker, the
factory reset puts /etc back to what the firmware ships (its copy under
/rom/etc), and a reboot (the installer's and the reset's too) starts the
device again.

The device's files are changed only below FAKE_DEVICE_ROOT (the sandbox's
launchers set it to "/"); without it the tools change none, so tests on this
machine only see their calls recorded. A reboot is asked of the process
named by FAKE_BOOT_PID (the sandbox's boot loop, sandbox/boot) with SIGUSR1;
without it a reboot is only recorded.
"""

import os
import shutil
import signal
import tarfile

import ucistore

ZONEINFO = "/usr/share/zoneinfo/"
DEFAULT_ZONE = "Etc/GMT"


def device_path(relative):
    """The device file `relative` (e.g. "etc/localtime") below
    FAKE_DEVICE_ROOT, or None when the fakes keep off the device's files."""
    root = os.environ.get("FAKE_DEVICE_ROOT")
    return os.path.join(root, relative) if root else None


def replace_file(path, text):
    with open(path + ".fake-tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".fake-tmp", path)


def configured_zone():
    """The zone name of the committed system configuration (its first
    "system" section's zonename); Etc/GMT when it names none or names a
    path that leaves the zone directory."""
    for section in ucistore.committed("system"):
        if section["type"] == "system":
            name = section["options"].get("zonename", "")
            if isinstance(name, str) and name and not name.startswith("/") and ".." not in name.split("/"):
                return name
            break
    return DEFAULT_ZONE


def apply_timezone():
    """Links /etc/localtime to the configured zone and names it in
    /etc/timezone, where the daemon reads its zone at start. Returns the
    zone, or None when the device's files are out of reach."""
    localtime = device_path("etc/localtime")
    if localtime is None:
        return None
    zone = configured_zone()
    os.makedirs(os.path.dirname(localtime), exist_ok=True)
    link = localtime + ".fake-tmp"
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(ZONEINFO + zone, link)
    os.replace(link, localtime)
    replace_file(device_path("etc/timezone"), zone + "\n")
    return zone


def image_control(image):
    """The KEY=VALUE lines of the image's sysupgrade-*/CONTROL file; empty
    when the image is no tar file or has none."""
    try:
        with tarfile.open(image) as tar:
            for member in tar:
                if member.isfile() and member.name.count("/") == 1 and member.name.endswith("/CONTROL"):
                    text = tar.extractfile(member).read().decode("utf-8", "replace")
                    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)
    except (OSError, tarfile.TarError):
        pass
    return {}


def install_image(image):
    """What the new firmware brings: its version (and major number) where
    the daemon reads the firmware's identity, and the upgrade marker the
    daemon shows once after the reboot."""
    marker = device_path("etc/upgrade_result")
    if marker is None:
        return
    control = image_control(image)
    for key, name in (("VERSION", "etc/kelo_version"), ("MAJOR", "etc/kelo_major")):
        value = control.get(key, "").strip()
        if value:
            replace_file(device_path(name), value + "\n")
            # The new image is what a later factory reset goes back to.
            if os.path.isdir(device_path("rom/etc")):
                replace_file(device_path("rom/" + name), value + "\n")
    replace_file(marker, "")


def restore_tree(shipped, live):
    """Makes the directory `live` hold what `shipped` holds: what the device
    added goes, what it changed or removed comes back. Each file is
    replaced whole, so programs that run meanwhile read the old or the
    shipped file, never a missing one."""
    wanted = set(os.listdir(shipped))
    for name in os.listdir(live):
        if name not in wanted:
            path = os.path.join(live, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
    for name in sorted(wanted):
        source, target = os.path.join(shipped, name), os.path.join(live, name)
        if os.path.isdir(source) and not os.path.islink(source):
            if os.path.lexists(target) and (os.path.islink(target) or not os.path.isdir(target)):
                os.remove(target)
            if not os.path.isdir(target):
                os.mkdir(target)
            shutil.copystat(source, target)
            restore_tree(source, target)
            continue
        if os.path.isdir(target) and not os.path.islink(target):
            shutil.rmtree(target)
        staged = target + ".fake-tmp"
        if os.path.lexists(staged):
            os.remove(staged)
        if os.path.islink(source):
            os.symlink(os.readlink(source), staged)
        else:
            shutil.copy2(source, staged)
        os.replace(staged, target)


def wipe_overlay():
    """The factory reset's wipe of the writable overlay: /etc back to what
    the firmware ships (configuration, UCI, root's empty password, time
    zone, crontab). Returns False when there is no firmware copy to go back
    to, or the device's files are out of reach."""
    shipped, live = device_path("rom/etc"), device_path("etc")
    if shipped is None or not os.path.isdir(shipped):
        return False
    restore_tree(shipped, live)
    return True


def request_reboot():
    """Asks the boot loop to end the daemon and start it again, as the
    device would boot; True when there is one to ask."""
    pid = os.environ.get("FAKE_BOOT_PID", "")
    if not pid.isdigit():
        return False
    try:
        os.kill(int(pid), signal.SIGUSR1)
    except ProcessLookupError:
        return False
    return True

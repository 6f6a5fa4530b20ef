#!/usr/bin/python3
"""What the fake system service, installer, reboot and factory reset do to the device's
files and to the sandbox's boot loop, run as the daemon runs them."""
import io
import json
import os
import shutil
import signal
import subprocess
import tarfile
import tempfile
import unittest

FAKES = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SYSTEM = os.path.join(FAKES, "etc", "init.d", "system")
SYSUPGRADE = os.path.join(FAKES, "sbin", "sysupgrade")
REBOOT = os.path.join(FAKES, "bin", "reboot")
KELO = os.path.join(FAKES, "bin", "kelo")


class DeviceFilesTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.root = os.path.join(self.dir.name, "root")
        self.config = os.path.join(self.root, "etc", "config")
        os.makedirs(self.config)
        self.state = os.path.join(self.dir.name, "state")
        self.env = dict(os.environ, FAKE_OPENWRT_STATE=self.state, FAKE_UCI_CONFIG_DIR=self.config,
                        FAKE_DEVICE_ROOT=self.root)
        self.env.pop("FAKE_BOOT_PID", None)
        self.usr1 = 0
        self.previous = signal.signal(signal.SIGUSR1, self.count_usr1)

    def tearDown(self):
        signal.signal(signal.SIGUSR1, self.previous)
        self.dir.cleanup()

    def count_usr1(self, *_):
        self.usr1 += 1

    def run_tool(self, tool, *args, **env):
        return subprocess.run([tool, *args], env=dict(self.env, **env), capture_output=True, text=True,
                              timeout=60)

    def device_file(self, relative):
        path = os.path.join(self.root, relative)
        if os.path.islink(path):
            return os.readlink(path)
        with open(path, encoding="utf-8") as f:
            return f.read()

    def calls(self):
        with open(os.path.join(self.state, "calls.jsonl"), encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def set_zone_option(self, line):
        with open(os.path.join(self.config, "system"), "w", encoding="utf-8") as f:
            f.write("config system\n\toption hostname 'OrvaneTavlo'\n" + line + "\toption timezone 'X'\n")

    def image(self, control):
        path = os.path.join(self.dir.name, "firmware.tar")
        with tarfile.open(path, "w") as tar:
            for name, data in (("sysupgrade-dalk/CONTROL", control.encode()), ("sysupgrade-dalk/root", b"\0" * 64)):
                info = tarfile.TarInfo(name)
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
        return path

    def test_the_system_service_puts_the_committed_zone_into_the_zone_files(self):
        cases = [  # (zonename line, zone the files name)
            ("\toption zonename 'Europe/Prague'\n", "Europe/Prague"),
            ("\toption zonename 'America/Argentina/Buenos_Aires'\n", "America/Argentina/Buenos_Aires"),
            ("", "Etc/GMT"),
            ("\toption zonename '../../etc/shadow'\n", "Etc/GMT"),
            ("\toption zonename '/etc/shadow'\n", "Etc/GMT"),
        ]
        for line, zone in cases:
            with self.subTest(line=line):
                self.set_zone_option(line)
                for command in ("restart", "boot"):
                    os.makedirs(os.path.join(self.root, "etc"), exist_ok=True)
                    for name in ("localtime", "timezone"):
                        if os.path.lexists(os.path.join(self.root, "etc", name)):
                            os.remove(os.path.join(self.root, "etc", name))
                    self.assertEqual(self.run_tool(SYSTEM, command).returncode, 0)
                    self.assertEqual(self.device_file("etc/localtime"), "/usr/share/zoneinfo/" + zone)
                    self.assertEqual(self.device_file("etc/timezone"), zone + "\n")

    def test_staged_changes_are_not_applied_and_a_failing_or_stopping_service_changes_nothing(self):
        self.set_zone_option("\toption zonename 'Europe/Prague'\n")
        subprocess.run([os.path.join(FAKES, "bin", "uci"), "set", "system.@system[0].zonename=Asia/Tokyo"],
                       env=self.env, check=True, timeout=60)
        self.run_tool(SYSTEM, "restart")
        self.assertEqual(self.device_file("etc/timezone"), "Europe/Prague\n")
        os.remove(os.path.join(self.root, "etc", "timezone"))
        self.run_tool(SYSTEM, "stop")
        os.makedirs(os.path.join(self.state, "exit"))
        with open(os.path.join(self.state, "exit", "init.d.system.restart"), "w") as f:
            f.write("1\nbusy\n")
        self.assertEqual(self.run_tool(SYSTEM, "restart").returncode, 1)
        self.assertFalse(os.path.exists(os.path.join(self.root, "etc", "timezone")))
        self.assertEqual(self.calls()[-2:], [["init.d/system", "stop"], ["init.d/system", "restart"]])

    def test_without_a_device_root_the_tools_only_record(self):
        self.set_zone_option("\toption zonename 'Europe/Prague'\n")
        env = {"FAKE_DEVICE_ROOT": "", "FAKE_BOOT_PID": str(os.getpid())}
        self.assertEqual(self.run_tool(SYSTEM, "restart", **env).returncode, 0)
        self.assertEqual(self.run_tool(SYSUPGRADE, self.image("VERSION=2\n"), FAKE_DEVICE_ROOT="").returncode, 0)
        self.assertEqual(os.listdir(os.path.join(self.root, "etc")), ["config"])
        self.assertEqual([c[0] for c in self.calls()], ["init.d/system", "sysupgrade"])

    def test_an_installation_leaves_the_new_identity_and_the_marker_then_reboots(self):
        image = self.image("BOARD=sysupgrade_emmc_stm32mp157c_uvo3_dalk1\nVERSION=2026-12-18-0-5e6f7a8b-26.02\n"
                           "MAJOR=26\n")
        answer = self.run_tool(SYSUPGRADE, image, FAKE_BOOT_PID=str(os.getpid()))
        self.assertEqual(answer.returncode, 0, answer.stderr)
        self.assertEqual(self.device_file("etc/kelo_version"), "2026-12-18-0-5e6f7a8b-26.02\n")
        self.assertEqual(self.device_file("etc/kelo_major"), "26\n")
        self.assertEqual(self.device_file("etc/upgrade_result"), "")
        self.assertEqual(self.usr1, 1)
        self.assertEqual(self.calls(), [["sysupgrade", image]])

    def test_an_image_without_identity_still_marks_and_reboots(self):
        for image in (self.image("BOARD=x\n"), os.path.join(self.dir.name, "missing.tar")):
            with self.subTest(image=image):
                self.assertEqual(self.run_tool(SYSUPGRADE, image, FAKE_BOOT_PID=str(os.getpid())).returncode, 0)
                self.assertFalse(os.path.exists(os.path.join(self.root, "etc", "kelo_version")))
                self.assertTrue(os.path.exists(os.path.join(self.root, "etc", "upgrade_result")))
        self.assertEqual(self.usr1, 2)

    def test_a_refused_installation_changes_nothing_and_does_not_reboot(self):
        os.makedirs(os.path.join(self.state, "exit"))
        with open(os.path.join(self.state, "exit", "sysupgrade"), "w") as f:
            f.write("1\nImage check failed\n")
        answer = self.run_tool(SYSUPGRADE, self.image("VERSION=2\n"), FAKE_BOOT_PID=str(os.getpid()))
        self.assertEqual((answer.returncode, answer.stderr), (1, "Image check failed\n"))
        self.assertEqual(os.listdir(os.path.join(self.root, "etc")), ["config"])
        self.assertEqual(self.usr1, 0)

    def test_reboot_asks_the_boot_loop_when_there_is_one(self):
        self.assertEqual(self.run_tool(REBOOT).returncode, 0)
        self.assertEqual(self.usr1, 0)
        self.assertEqual(self.run_tool(REBOOT, FAKE_BOOT_PID=str(os.getpid())).returncode, 0)
        self.assertEqual(self.usr1, 1)
        # A boot loop that has gone: the call still succeeds.
        gone = subprocess.Popen(["true"])
        gone.wait()
        self.assertEqual(self.run_tool(REBOOT, FAKE_BOOT_PID=str(gone.pid)).returncode, 0)
        self.assertEqual(self.calls(), [["reboot"]] * 3)

    def test_a_factory_reset_brings_the_device_back_in_its_factory_stage(self):
        flags = os.path.join(self.state, "flags")
        for args in (["factory_reset"], ["factory_reset", "--hard"]):
            with self.subTest(args=args):
                self.usr1 = 0
                answer = self.run_tool(KELO, *args, FAKE_BOOT_PID=str(os.getpid()))
                self.assertEqual(answer.returncode, 0, answer.stderr)
                self.assertEqual(sorted(os.listdir(flags)), ["captive_portal", "factory_default", "setup_pending"])
                self.assertEqual(self.usr1, 1)
                for name in os.listdir(flags):
                    os.remove(os.path.join(flags, name))
        # Without a boot loop nothing goes down; a refused reset neither
        # reboots nor changes the stage.
        self.usr1 = 0
        self.assertEqual(self.run_tool(KELO, "factory_reset").returncode, 0)
        os.makedirs(os.path.join(self.state, "exit"))
        with open(os.path.join(self.state, "exit", "kelo.factory_reset"), "w") as f:
            f.write("1\nbusy\n")
        os.remove(os.path.join(flags, "factory_default"))
        answer = self.run_tool(KELO, "factory_reset", FAKE_BOOT_PID=str(os.getpid()))
        self.assertEqual((answer.returncode, answer.stderr), (1, "busy\n"))
        self.assertEqual(sorted(os.listdir(flags)), ["captive_portal", "setup_pending"])
        self.assertEqual(self.usr1, 0)

    def test_a_factory_reset_puts_etc_back_to_what_the_firmware_ships(self):
        def write(relative, text):
            path = os.path.join(self.root, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        write("etc/shadow", "root::19000:0:99999:7:::\n")
        write("etc/crontabs/root", "")
        write("etc/kelo_version", "1\n")
        os.symlink("/usr/share/zoneinfo/Etc/GMT", os.path.join(self.root, "etc", "localtime"))
        shutil.copytree(os.path.join(self.root, "etc"), os.path.join(self.root, "rom", "etc"), symlinks=True)
        # The owner's changes: a password, a zone, a new file and directory,
        # a removed one; and a newer firmware installed.
        write("etc/shadow", "root:$6$old$hash:19000:0:99999:7:::\n")
        os.remove(os.path.join(self.root, "etc", "localtime"))
        os.symlink("/usr/share/zoneinfo/Europe/Prague", os.path.join(self.root, "etc", "localtime"))
        write("etc/dalk_config.json", "{}")
        write("etc/dalk/support_archive.keys", "k")
        os.remove(os.path.join(self.root, "etc", "crontabs", "root"))
        self.assertEqual(self.run_tool(SYSUPGRADE, self.image("VERSION=2\n")).returncode, 0)

        self.assertEqual(self.run_tool(KELO, "factory_reset").returncode, 0)
        self.assertEqual(self.device_file("etc/shadow"), "root::19000:0:99999:7:::\n")
        self.assertEqual(self.device_file("etc/localtime"), "/usr/share/zoneinfo/Etc/GMT")
        self.assertEqual(self.device_file("etc/crontabs/root"), "")
        self.assertEqual(self.device_file("etc/kelo_version"), "2\n")
        self.assertEqual(sorted(os.listdir(os.path.join(self.root, "etc"))),
                         ["config", "crontabs", "kelo_version", "localtime", "shadow"])


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""The main window as a screen reader meets it: read through AT-SPI on the
X server, with Qt's Linux accessibility on, as Orca reads it, in both
languages.

    accessibility.py PROGRAM ECHO_HELPER

The window is a frame named after the open ROM; every control has its
name (no mnemonic marks) and role, the latency list is labelled by its
label; the bar is busy while a latency test runs; each message box is an
alert whose text a screen reader reads.

Run by root, it runs in a network namespace of its own, where loopback
ignores echo requests (a host that never answers, so that a test lasts
long enough to be seen busy), under a D-Bus session of its own.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

PROGRAM, HELPER = (os.path.abspath(a) for a in sys.argv[1:3])
del sys.argv[1:3]

INSIDE = "SETTINGTOOL_A11Y_INSIDE"

if __name__ == "__main__" and not os.environ.get(INSIDE):
    if not os.environ.get("DISPLAY"):
        print("needs an X server (DISPLAY)")
        sys.exit(77)
    if not shutil.which("dbus-run-session") or not os.path.exists("/usr/libexec/at-spi-bus-launcher"):
        print("needs dbus-run-session and at-spi2-core")
        sys.exit(77)
    env = dict(os.environ, **{INSIDE: "1"})
    inner = ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), PROGRAM, HELPER] + sys.argv[1:]
    if os.geteuid() == 0:
        setup = ("ip link set lo up && echo 1 > /proc/sys/net/ipv4/icmp_echo_ignore_all && "
                 "echo 1 > /proc/sys/net/ipv6/icmp/echo_ignore_all && exec \"$@\"")
        env["SETTINGTOOL_A11Y_SILENT"] = "1"
        inner = ["unshare", "--net", "sh", "-c", setup, "sh"] + inner
    sys.exit(subprocess.call(inner, env=env))

import pyatspi  # noqa: E402  (only inside the session it makes)

warnings.filterwarnings("ignore", category=DeprecationWarning)

SILENT = os.environ.get("SETTINGTOOL_A11Y_SILENT") == "1"
MNEMONIC = re.compile(r"&|\([A-Z]\)")

EXPECTED = {
    0: {
        "title": "t5.nds — Mirandol Network setting tool",
        "controls": [
            ("label", "Server name"), ("label", "Port number"), ("label", "Net latency"),
            ("text", "Server name"), ("text", "Port number"), ("combo box", "2. under 158msec"),
            ("push button", "Auto detect"), ("push button", "Apply"), ("push button", "Cancel"),
            ("progress bar", "Latency measurement"),
        ],
        "ping error": "Ping error! Please confirm the server setting.\n"
                      "No echo reply came, and port 5000 refused the connection.",
        "port error": "Port number error. (not a whole number from 1 to 2147483647)",
    },
    1: {
        "title": "t5.nds — Mirandol ネットワーク設定ツール",
        "controls": [
            ("label", "サーバ名"), ("label", "ポート番号"), ("label", "ネット遅延時間"),
            ("text", "サーバ名"), ("text", "ポート番号"), ("combo box", "2. 158ミリ秒以下"),
            ("push button", "自動設定"), ("push button", "適用"), ("push button", "キャンセル"),
            ("progress bar", "遅延時間の測定"),
        ],
        "ping error": "Ping error! サーバ設定を確認してください。\n"
                      "エコー応答がなく、ポート5000は接続を拒否しました。",
        "port error": "ポート番号が異常です。 (1〜2147483647の整数ではありません)",
    },
}


def rom():
    block = bytearray(176)
    block[0:16] = b"NetworkSetting\xa5\x5a"
    block[16:25] = b"127.0.0.1"
    block[144:152] = struct.pack("<II", 5000, 2)
    return bytes(1000) + bytes(block) + bytes(1000)


def wait_for(what, timeout=15.0):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            got = what()
        except Exception:  # the tree changes under the reader meanwhile
            got = None
        if got:
            return got
        time.sleep(0.05)
    return None


def has(node, state):
    return node.getState().contains(state)


def children(node):
    return [c for c in node if c is not None]


def find(node, role):
    for c in children(node):
        if c.getRole() == role:
            return c
        inner = find(c, role)
        if inner is not None:
            return inner
    return None


def labels_text(node):
    """What a screen reader reads of a box: its labels' names, in order."""
    texts = []
    for c in children(node):
        if c.getRole() == pyatspi.ROLE_LABEL and c.name:
            texts.append(c.name)
        texts.extend(labels_text(c))
    return texts


class Accessibility(unittest.TestCase):
    bus = None

    @classmethod
    def setUpClass(cls):
        cls.bus = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)

    @classmethod
    def tearDownClass(cls):
        cls.bus.terminate()
        cls.bus.wait()

    def start(self, language):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        for f in (PROGRAM, HELPER):
            shutil.copy2(f, folder)
        with open(os.path.join(folder, "SettingTool.ini"), "w") as f:
            f.write("[system]\nisJP=%d\n" % language)
        with open(os.path.join(folder, "t5.nds"), "wb") as f:
            f.write(rom())
        env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb")
        app = subprocess.Popen([os.path.join(folder, "SettingTool"), "t5.nds"], cwd=folder, env=env,
                               stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: app.poll() is None and (app.kill(), app.wait()))

        def frame():
            for a in children(pyatspi.Registry.getDesktop(0)):
                if a.name == "SettingTool" and a.get_process_id() == app.pid:
                    windows = [w for w in children(a) if w.name.startswith("t5.nds")]
                    return (a, windows[0]) if windows else None
        found = wait_for(frame)
        self.assertIsNotNone(found, "the program's window never reached the accessibility bus")
        return app, found[0], found[1]

    def alert(self, application):
        return wait_for(lambda: next((w for w in children(application) if w.getRole() == pyatspi.ROLE_ALERT), None))

    def press(self, node):
        action = node.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        action.doAction(names.index("Press") if "Press" in names else 0)

    def check(self, language):
        expected = EXPECTED[language]
        app, application, window = self.start(language)
        self.assertEqual(window.getRoleName(), "frame")
        self.assertEqual(window.name, expected["title"])
        controls = children(window)
        self.assertEqual([(c.getRoleName(), c.name) for c in controls], expected["controls"])
        for c in controls:
            self.assertIsNone(MNEMONIC.search(c.name), c.name)
        by_name = {(c.getRoleName(), c.name): c for c in controls}
        # The list is named by its value on Linux; its label says what it is.
        combo = controls[5]
        labelled = [r.getTarget(0).name for r in combo.getRelationSet()
                    if r.getRelationType() == pyatspi.RELATION_LABELLED_BY]
        self.assertEqual(labelled, [expected["controls"][2][1]])
        bar = controls[9]
        self.assertFalse(has(bar, pyatspi.STATE_BUSY))
        # A bar shows; a screen reader must not offer to change it.
        self.assertTrue(has(bar, pyatspi.STATE_READ_ONLY))
        # Its value and range as Qt's own bar tells them.
        value = bar.queryValue()
        self.assertEqual((value.currentValue, value.minimumValue, value.maximumValue, value.minimumIncrement),
                         (0.0, 0.0, 100.0, 0.0))

        self.press(by_name[expected["controls"][6]])
        if SILENT:
            self.assertTrue(wait_for(lambda: has(bar, pyatspi.STATE_BUSY), 5), "the bar was never busy during the test")
        box = self.alert(application)
        self.assertIsNotNone(box, "no alert after the test")
        self.assertFalse(has(bar, pyatspi.STATE_BUSY))
        self.assertEqual((value.currentValue, value.minimumValue, value.maximumValue), (0.0, 0.0, 1.0))
        if SILENT:
            self.assertEqual(labels_text(box), [expected["ping error"]])
        self.press(find(box, pyatspi.ROLE_PUSH_BUTTON))
        self.assertTrue(wait_for(lambda: self.alert_gone(application)))

        # A refused port, as typed into the field, by Apply.
        port = controls[4]
        port.queryEditableText().setTextContents("x")
        self.press(by_name[expected["controls"][7]])
        box = self.alert(application)
        self.assertIsNotNone(box, "no alert for the refused port")
        self.assertEqual(labels_text(box), [expected["port error"]])
        self.press(find(box, pyatspi.ROLE_PUSH_BUTTON))
        self.assertTrue(wait_for(lambda: self.alert_gone(application)))
        self.press(by_name[expected["controls"][8]])
        self.assertEqual(app.wait(15), 0)

    def alert_gone(self, application):
        return not any(w.getRole() == pyatspi.ROLE_ALERT for w in children(application))

    def test_english(self):
        self.check(0)

    def test_japanese(self):
        self.check(1)


if __name__ == "__main__":
    if not SILENT:
        print("not root: no namespace of its own, so the busy bar is not seen")
    unittest.main(verbosity=2)

#!/usr/bin/python3
"""The web page in a real headless Chromium, served from 127.0.0.1.

    web_page.py SITE_FOLDER

Opens ROMs through the file input, edits, applies and compares the download
byte for byte; a link's values; a file without the block; a bad port;
Japanese; what goes over the network (nothing beyond the origin); offline;
zipped ROMs; several ROMs at once. InPlaceTest, on a display only (ctest's
web_page_in_place), writes into the ROM opened.
"""
import functools
import http.server
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import zipfile
import zlib

from selenium import webdriver
from selenium.common.exceptions import NoAlertPresentException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

SITE = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else "build-web/site")
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "CMakeLists.txt"), encoding="utf-8") as _f:
    VERSION = next(line.split("VERSION ")[1].split()[0] for line in _f if line.startswith("project("))


def block(name, port, latency, tail=b""):
    b = bytearray(176)
    b[0:16] = b"NetworkSetting\xa5\x5a"
    b[16:16 + len(name)] = name
    b[144:152] = struct.pack("<II", port, latency)
    b[152:176] = bytes(range(152, 176))
    return bytes(b)


def case_block(fields):
    """A block as the case table gives it: its bytes in hexadecimal, field by field."""
    return bytes.fromhex("".join(fields))


def rom(offset, size, name=b"127.0.0.1", port=5000, latency=2):
    filler = bytes((i * 7 + 3) & 0xFF for i in range(4096))
    data = bytearray((filler * (size // 4096 + 1))[:size])
    data[offset:offset + 176] = block(name, port, latency)
    return bytes(data)


def zipped(members, method=zipfile.ZIP_STORED):
    """A zip of (name, bytes) members, each stored or deflated."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", method) as z:
        for name, data in members:
            z.writestr(name, data)
    return out.getvalue()


def lying(data, crc=None, size=None):
    """A one-member zip whose CRC-32 or size, in its local header and its directory alike, is not the member's."""
    b = bytearray(data)
    central = struct.unpack_from("<I", b, len(b) - 22 + 16)[0]
    for field, value in ((14, crc), (22, size)):
        if value is not None:
            struct.pack_into("<I", b, field, value)
            struct.pack_into("<I", b, central + field + 2, value)
    return bytes(b)


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Server:
    """The site on 127.0.0.1, on a port of its own; stop() takes it away."""

    def __init__(self, port=0, directory=None, handler_class=QuietHandler):
        handler = functools.partial(handler_class, directory=directory or SITE)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
        self.origin = "http://127.0.0.1:%d" % self.httpd.server_port
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def chromium(language, headless=True):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    if headless:
        options.add_argument("--headless=new")
    for arg in ("--lang=" + language, "--disable-gpu", "--no-first-run", "--window-size=900,900"):
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses root
    options.add_experimental_option("prefs", {"intl.accept_languages": language})
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    return webdriver.Chrome(options=options)


class PageTest(unittest.TestCase):
    NO_BYOB = ("ReadableStream.prototype.getReader = ((get) => function (options) {"
               " if (options && options.mode === 'byob') throw new TypeError('no BYOB here');"
               " return get.call(this, options); })(ReadableStream.prototype.getReader);")

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.server = Server()
        cls.driver = chromium("en-US")
        cls.downloads = 0

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.stop()
        cls.tmp.cleanup()

    # Helpers.
    def write(self, name, data):
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def load(self, query=""):
        self.driver.get(self.server.origin + "/" + query)
        WebDriverWait(self.driver, 20).until(lambda d: d.execute_script("return document.body.dataset.ready === 'true'"))

    def el(self, id_):
        return self.driver.find_element(By.ID, id_)

    def open_rom(self, path):
        self.driver.execute_script("document.getElementById('status').textContent = ''; document.getElementById('fault').textContent = ''")
        self.el("rom").send_keys(path)
        WebDriverWait(self.driver, 60).until(lambda d: self.el("status").text.strip() and "…" not in self.el("status").text
                                             or self.el("fault").text.strip())

    def new_download_dir(self):
        PageTest.downloads += 1
        folder = os.path.join(self.tmp.name, "dl%d" % self.downloads)
        os.mkdir(folder)
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": folder})
        return folder

    def downloaded(self, folder, name):
        path = os.path.join(folder, name)
        WebDriverWait(self.driver, 30).until(lambda d: os.path.exists(path) and not any(
            f.endswith(".crdownload") for f in os.listdir(folder)))
        with open(path, "rb") as f:
            return f.read()

    def type_into(self, id_, text):
        field = self.el(id_)
        field.clear()
        field.send_keys(text)

    def paste_into(self, id_, text):
        self.driver.execute_script("const f = document.getElementById(arguments[0]); f.value = arguments[1];"
                                   " f.dispatchEvent(new InputEvent('input', {bubbles: true, inputType: 'insertFromPaste'}));",
                                   id_, text)

    def focused(self):
        return self.driver.execute_script("const a = document.activeElement; return a === document.body ? 'body' : a.id")

    def assert_no_alert(self):
        with self.assertRaises(NoAlertPresentException):
            self.driver.switch_to.alert.text

    # The tests.
    def test_1_edit_apply_download(self):
        """A ROM whose block straddles the end of the first read: read, edited, applied.

        Twice: by the stream read into the page's own memory, and where the
        browser offers no such read, by slices."""
        # The stream's fills are 2 MiB apart, the slices 8 MiB: each place is
        # cut by the one read and not by the other, and the core's search
        # carries the marker's start from the read before.
        for byob, offset in ((True, (2 << 20) - 13), (False, (8 << 20) - 13)):
            with self.subTest(byob=byob):
                original = rom(offset, (9 << 20) + 123)
                path = self.write("game.nds", original)
                script = None
                if not byob:
                    script = self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": self.NO_BYOB})
                try:
                    self.edit_apply_download(path, original, offset)
                finally:
                    if script:
                        self.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                                                    {"identifier": script["identifier"]})

    def edit_apply_download(self, path, original, offset):
        self.load()
        self.assertEqual(self.el("server-label").text, "Server name")
        self.assertEqual(self.el("port-label").text, "Port number")
        self.assertEqual(self.el("latency-label").text, "Net latency")
        self.assertEqual(self.el("apply").text, "Apply")
        # The labels name the fields for a screen reader.
        self.assertEqual(self.driver.execute_script("return document.getElementById('server').labels[0].textContent"), "Server name")
        self.open_rom(path)
        self.assertEqual(self.el("fault").text, "")
        self.assertIn("offset %d" % offset, self.el("status").text)
        self.assertEqual(self.el("server").get_attribute("value"), "127.0.0.1")
        self.assertEqual(self.el("port").get_attribute("value"), "5000")
        levels = Select(self.el("latency"))
        self.assertEqual([o.text for o in levels.options],
                         ["1. under 79msec", "2. under 158msec", "3. under 238msec", "4. under 317msec"])
        self.assertEqual(levels.first_selected_option.text, "2. under 158msec")
        self.type_into("server", "ds.example.org")
        self.type_into("port", "10020")
        levels.select_by_index(2)
        folder = self.new_download_dir()
        self.el("apply").click()
        got = self.downloaded(folder, "game.nds")
        want = bytearray(original)
        want[offset:offset + 176] = block(b"ds.example.org", 10020, 3)
        self.assertEqual(len(got), len(want))
        self.assertTrue(got == bytes(want), "the download differs from the ROM with the new block")
        self.assertIn("game.nds", self.el("status").text)
        self.assert_no_alert()

    def test_2_faults_in_the_page(self):
        """A file without the block, then a bad port: said in the page; the page goes on."""
        self.load()
        self.open_rom(self.write("notes.nds", b"q" * 5000))
        self.assertEqual(self.el("fault").text, "Fatal error! can not found NetworkSettingID.")
        self.assertFalse(self.el("apply").is_enabled())
        self.assert_no_alert()
        self.open_rom(self.write("empty.nds", b""))
        self.assertEqual(self.el("fault").text, 'Cannot scan file "empty.nds". The file is empty.')
        # Another ROM opens after the faults.
        path = self.write("second.nds", rom(100, 9000))
        self.open_rom(path)
        self.assertEqual(self.el("fault").text, "")
        self.assertEqual(self.el("server").get_attribute("value"), "127.0.0.1")
        folder = self.new_download_dir()
        rule = "Port number error. (not a whole number from 1 to 2147483647)"
        for port, said in (("70000x", rule), ("0", rule),
                           ("-5", "Range check error: -5 does not fit an unsigned 32-bit value")):
            self.type_into("port", port)
            self.el("apply").click()
            WebDriverWait(self.driver, 10).until(lambda d: self.el("fault").text)
            self.assertEqual(self.el("fault").text, said)
            self.assertEqual(self.driver.switch_to.active_element, self.el("port"))
        self.type_into("port", "5000")
        self.type_into("server", "x" * 127)
        self.el("apply").click()
        WebDriverWait(self.driver, 10).until(lambda d: self.el("fault").text)
        self.assertEqual(self.el("fault").text, "Port server name. (127 bytes; it must be under 127)")
        self.assert_no_alert()
        # The block changed since it was read (by a program that kept the
        # file's time, so that the browser still reads it): no copy is made.
        self.type_into("server", "h")
        before = os.stat(path)
        with open(path, "r+b") as f:
            f.seek(100 + 16)
            f.write(b"changed.example")
        os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
        self.el("apply").click()
        WebDriverWait(self.driver, 10).until(lambda d: "second.nds" in self.el("fault").text)
        self.assertEqual(self.el("fault").text, 'The network setting of "second.nds" was changed by another program'
                                                " since it was read; nothing was written. Open the file again.")
        time.sleep(0.5)
        self.assertEqual(os.listdir(folder), [], "a refused Apply wrote nothing")

    def test_3_link_values(self):
        """A link's values fill the fields as text, marked; nothing is written before Apply."""
        offset = 4096
        original = rom(offset, 20000)
        path = self.write("linked.nds", original)
        folder = self.new_download_dir()
        self.load("?server=%3Cb%3Eds%3C%2Fb%3E.example&port=6000&latency=4")
        self.open_rom(path)
        self.assertEqual(self.el("server").get_attribute("value"), "<b>ds</b>.example")
        self.assertEqual(self.driver.execute_script("return document.querySelectorAll('b').length"), 0)
        self.assertEqual(self.el("port").get_attribute("value"), "6000")
        self.assertEqual(Select(self.el("latency")).first_selected_option.text, "4. under 317msec")
        note = self.el("link-note")
        self.assertTrue(note.is_displayed())
        self.assertIn("Set by the link: Server name, Port number, Net latency", note.text)
        for id_ in ("server", "port", "latency"):
            self.assertIn("from-link", self.el(id_).get_attribute("class"))
        time.sleep(0.5)
        self.assertEqual(os.listdir(folder), [], "nothing is written before Apply")
        self.el("apply").click()
        got = self.downloaded(folder, "linked.nds")
        want = bytearray(original)
        want[offset:offset + 176] = block(b"<b>ds</b>.example", 6000, 4)
        self.assertTrue(got == bytes(want))
        # A level the link gets wrong is said, as text, and the ROM's kept.
        self.load("?latency=%3Cb%3E9%3C%2Fb%3E")
        self.open_rom(path)
        self.assertEqual(Select(self.el("latency")).first_selected_option.text, "2. under 158msec")
        self.assertIn('"<b>9</b>" is none of 1 to 4', self.el("link-note").text)
        self.assertEqual(self.driver.execute_script("return document.querySelectorAll('b').length"), 0)
        # The levels' edges: 1 and 4 are taken; what lies outside, or is no
        # whole number, is said and the ROM's level kept.
        for level, taken in (("1", "1. under 79msec"), ("4", "4. under 317msec"), ("0", None), ("5", None),
                             ("9", None), ("1.5", None), ("01", "1. under 79msec")):
            with self.subTest(latency=level):
                self.load("?latency=" + level)
                self.open_rom(path)
                chosen = Select(self.el("latency")).first_selected_option.text
                if taken:
                    self.assertEqual(chosen, taken)
                    self.assertIn("from-link", self.el("latency").get_attribute("class"))
                    self.assertNotIn("none of 1 to 4", self.el("link-note").text)
                else:
                    self.assertEqual(chosen, "2. under 158msec")
                    self.assertNotIn("from-link", self.el("latency").get_attribute("class"))
                    self.assertIn('"%s" is none of 1 to 4' % level, self.el("link-note").text)
        # A control character in the link's name or port, which a text field
        # would drop or hold unseen and no value may hold: never in the field
        # (a player could type its mark, or delete around it), which keeps the
        # ROM's; the note names it in sight. Apply writes the rest as linked.
        for query, field, kept, note, other, want in (
                ("?server=127.0.0.1%0A5&port=6000", "server", "127.0.0.1",
                 'The link\'s server name "127.0.0.1<LF>5" holds a control character (LF), which no name may hold; '
                 'the ROM\'s is kept.', "port", block(b"127.0.0.1", 6000, 2)),
                ("?server=a%01b%0D%0Ac&latency=3", "server", "127.0.0.1",
                 'The link\'s server name "a<U+0001>b<CR><LF>c" holds a control character (U+0001, CR, LF)', "latency",
                 block(b"127.0.0.1", 5000, 3)),
                ("?port=50%0D00&server=ds.example", "port", "5000",
                 'The link\'s port number "50<CR>00" holds a control character (CR), which no port number may hold; '
                 'the ROM\'s is kept.', "server", block(b"ds.example", 5000, 2))):
            with self.subTest(query=query):
                folder = self.new_download_dir()
                self.load(query)
                self.open_rom(path)
                self.assertEqual(self.el(field).get_attribute("value"), kept)
                self.assertNotIn("from-link", self.el(field).get_attribute("class"))
                self.assertIn("from-link", self.el(other).get_attribute("class"))
                self.assertIn(note, self.el("link-note").text)
                self.assertEqual(self.el("fault").text, "")
                self.el("apply").click()
                got = self.downloaded(folder, "linked.nds")
                self.assertEqual(self.el("fault").text, "")
                want_rom = bytearray(original)
                want_rom[offset:offset + 176] = want
                self.assertTrue(got == bytes(want_rom))
        self.load("?server=127.0.0.1%0A5")
        self.open_rom(path)
        self.el("lang-ja").click()
        self.assertIn('リンクのサーバ名"127.0.0.1<LF>5"には名前に使えない制御文字(LF)があるため、ROMのサーバ名のままです。',
                      self.el("link-note").text)
        self.el("lang-en").click()
        folder = self.new_download_dir()
        self.load("?server=127.0.0.1%0A5")
        self.open_rom(path)
        # Once the player types the name, it is the player's.
        self.type_into("server", "127.0.0.15")
        self.el("apply").click()
        got = self.downloaded(folder, "linked.nds")
        want = bytearray(original)
        want[offset:offset + 176] = block(b"127.0.0.15", 5000, 2)
        self.assertTrue(got == bytes(want))

    def test_3c_stored_name_the_field_cannot_show(self):
        """A stored name with CR and LF: the page says the field cannot show them; retyped, it is the player's name,
        written as typed, alone or with another field changed."""
        original = rom(64, 3000, name=b"127.0.\r\n0.1")
        path = self.write("crlf.nds", original)
        for port in (None, "5001"):
            with self.subTest(port=port):
                self.load()
                self.open_rom(path)
                self.assertEqual(self.el("server").get_attribute("value"), "127.0.0.1")
                note = self.el("name-note")
                self.assertTrue(note.is_displayed())
                self.assertIn("cannot show (CR, LF)", note.text)
                self.type_into("server", "127.0.0.1")
                if port:
                    self.type_into("port", port)
                folder = self.new_download_dir()
                self.el("apply").click()
                got = self.downloaded(folder, "crlf.nds")
                want = bytearray(original)
                want[64:64 + 176] = block(b"127.0.0.1", int(port or 5000), 2)
                self.assertTrue(got == bytes(want), "the download holds the name as typed")
                self.wait_status("The change was preserved in a download")
        # DEL and C1 the field holds unseen: said by their numbers.
        self.open_rom(self.write("unseen.nds", rom(64, 3000, name=b"a\x7fb\x85c\x1fd")))
        self.assertIn("cannot show (U+007F, U+0085, U+001F)", self.el("name-note").text)
        # A name the field shows whole, a space and all: no such note.
        self.open_rom(self.write("plain.nds", rom(64, 3000, name=b"my server.example")))
        self.assertFalse(self.el("name-note").is_displayed())

    def test_4_japanese(self):
        """The switch gives Japanese texts and the core's Japanese messages."""
        self.load()
        self.el("lang-ja").click()
        self.assertEqual(self.driver.execute_script("return document.documentElement.lang"), "ja")
        self.assertEqual(self.el("server-label").text, "サーバ名")
        self.assertEqual(self.el("port-label").text, "ポート番号")
        self.assertEqual(self.el("latency-label").text, "ネット遅延時間")
        self.assertEqual(self.el("apply").text, "適用")
        self.open_rom(self.write("ja.nds", rom(10, 500)))
        self.assertEqual(Select(self.el("latency")).first_selected_option.text, "2. 158ミリ秒以下")
        self.type_into("port", "abc")
        self.el("apply").click()
        WebDriverWait(self.driver, 10).until(lambda d: self.el("fault").text)
        self.assertEqual(self.el("fault").text, "ポート番号が異常です。 (1〜2147483647の整数ではありません)")
        self.open_rom(self.write("none.nds", b"z" * 100))
        self.assertEqual(self.el("fault").text, "致命的なエラー! NetworkSettingIDが見つかりませんでした。")
        self.assertEqual(self.el("status").text, '"none.nds"は開いていません。')
        self.el("lang-en").click()
        self.assertEqual(self.el("fault").text, "Fatal error! can not found NetworkSettingID.")

    def test_4b_browser_language(self):
        """A browser whose language is Japanese gets the Japanese page at once."""
        driver = chromium("ja")
        try:
            driver.get(self.server.origin + "/")
            WebDriverWait(driver, 20).until(lambda d: d.execute_script("return document.body.dataset.ready === 'true'"))
            self.assertEqual(driver.find_element(By.ID, "server-label").text, "サーバ名")
            self.assertEqual(driver.find_element(By.ID, "apply").text, "適用")
        finally:
            driver.quit()

    def test_3b_case_table(self):
        """The faces' table of cases (cases/block-cases.json), through the page as a player uses it."""
        cases = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cases", "block-cases.json")
        with open(cases, encoding="utf-8") as f:
            rows = json.load(f)["rows"]
        # The core's texts of each row's fault in both languages, as the
        # page's module makes them (web_cases.mjs): the page shows them whole.
        texts_file = os.path.join(self.tmp.name, "fault-texts.json")
        module = os.path.join(SITE, "..", "tests", "settingtool-core-node.js")
        subprocess.run(["node", os.path.join(os.path.dirname(os.path.abspath(__file__)), "web_cases.mjs"), module, cases, texts_file],
                       check=True, stdout=subprocess.DEVNULL)
        with open(texts_file, encoding="utf-8") as f:
            texts = json.load(f)
        ran = 0
        for row in rows:
            face = row.get("faces", {}).get("page", {})
            if "skip" in face:
                continue
            expect = face.get("expect", row["expect"])
            edit = face.get("edit", row["edit"])
            with self.subTest(row=row["name"]):
                b = row["block"]
                before = b" " * 100
                read = case_block(b)
                original = before + read + b"w" * 50
                self.load()
                self.open_rom(self.write("case.nds", original))
                self.assertEqual(self.el("fault").text, "")
                if "server" in edit:
                    # What a keyboard cannot type comes as a paste does.
                    if edit["server"].isprintable():
                        self.type_into("server", edit["server"])
                    else:
                        self.paste_into("server", edit["server"])
                if "port" in edit:
                    self.type_into("port", edit["port"])
                if "level" in edit:
                    Select(self.el("latency")).select_by_index(edit["level"] - 1)
                folder = self.new_download_dir()
                self.el("apply").click()
                if "fault" in expect:
                    WebDriverWait(self.driver, 10).until(lambda d: self.el("fault").text)
                    self.assertEqual(self.el("fault").get_attribute("data-code"), expect["fault"])
                    self.assertEqual(self.el("fault").text, texts[row["name"]][0])
                    self.el("lang-ja").click()
                    self.assertEqual(self.el("fault").text, texts[row["name"]][1])
                    self.el("lang-en").click()
                elif expect.get("unchanged"):
                    WebDriverWait(self.driver, 10).until(lambda d: "Nothing needed writing" in self.el("status").text)
                    time.sleep(0.3)
                    self.assertEqual(os.listdir(folder), [])
                else:
                    got = self.downloaded(folder, "case.nds")
                    self.assertEqual(got.hex(), (before + case_block(expect["written"]) + b"w" * 50).hex())
                ran += 1
        self.assertEqual(ran, sum(1 for row in rows if "skip" not in row.get("faces", {}).get("page", {})))

    def test_5_nothing_leaves_the_origin(self):
        """Every request the page made went to its own origin (or a blob of its own)."""
        self.driver.get_log("performance")  # what earlier tests asked is not this page's
        self.driver.get_log("browser")
        self.load()
        self.open_rom(self.write("net.nds", rom(50, 3000)))
        self.el("apply").click()
        time.sleep(0.5)
        urls = set()
        for entry in self.driver.get_log("performance"):
            msg = json.loads(entry["message"])["message"]
            if msg["method"] == "Network.requestWillBeSent":
                urls.add(msg["params"]["request"]["url"])
        self.assertTrue(any(u.endswith("settingtool-core.wasm") for u in urls), urls)
        strangers = [u for u in urls if not (u.startswith(self.server.origin + "/") or u.startswith("blob:" + self.server.origin))]
        self.assertEqual(strangers, [])
        # The policy refused nothing the page needs (no inline script or style).
        complaints = [e["message"] for e in self.driver.get_log("browser") if "Content Security Policy" in e["message"]]
        self.assertEqual(complaints, [])

    def test_6_offline(self):
        """Once loaded, the page works with its server gone."""
        self.load()
        self.driver.execute_async_script(
            "const done = arguments[0]; navigator.serviceWorker.ready.then(() => done(true));")
        time.sleep(1)  # the worker keeps each file as it is fetched
        self.load()
        PageTest.server.stop()
        try:
            self.load()
            self.open_rom(self.write("offline.nds", rom(0, 1000)))
            self.assertEqual(self.el("server").get_attribute("value"), "127.0.0.1")
        finally:
            # The same port again, for any test after this one.
            PageTest.server = Server(int(self.server.origin.rsplit(":", 1)[1]))

    def big_rom(self, name, size, offset=None, server=b"big.example"):
        """A sparse image of size bytes, its block near the end: slow to search, quick to make."""
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as f:
            f.truncate(size)
            f.seek(size - 176 - 1000 if offset is None else offset)
            f.write(block(server, 7000, 3))
        return path

    def wait_status(self, text, timeout=60):
        try:
            WebDriverWait(self.driver, timeout).until(lambda d: text in self.el("status").text or self.el("fault").text)
        except Exception:
            self.fail("waited for %r; status %r, fault %r, progress %r" % (
                text, self.el("status").text, self.el("fault").text, self.el("progress-label").text))
        self.assertEqual(self.el("fault").text, "")
        self.assertIn(text, self.el("status").text)

    def test_7_last_choice_wins(self):
        """The last ROM chosen is the one shown, and the one Apply writes; an earlier search is abandoned."""
        big = self.big_rom("big.nds", 1 << 30)
        small_bytes = rom(100, 5000)
        small = self.write("small.nds", small_bytes)
        # A big one, then at once the right small one.
        self.load()
        self.el("rom").send_keys(big)
        self.el("rom").send_keys(small)
        self.wait_status('"small.nds": the network setting at offset 100.')
        self.type_into("server", "typed.example")
        time.sleep(6)  # far longer than the big one's search would have taken
        self.assertEqual(self.el("server").get_attribute("value"), "typed.example")
        self.assertIn('"small.nds"', self.el("status").text)
        self.assertTrue(self.el("progress").get_attribute("hidden"))
        folder = self.new_download_dir()
        self.el("apply").click()
        got = self.downloaded(folder, "small.nds")
        want = bytearray(small_bytes)
        want[100:276] = block(b"typed.example", 5000, 2)
        self.assertTrue(got == bytes(want))
        # A small one, then a bigger one: the bigger one shows.
        bigger = self.big_rom("bigger.nds", 64 << 20)
        self.load()
        self.el("rom").send_keys(small)
        self.el("rom").send_keys(bigger)
        self.wait_status('"bigger.nds": the network setting at offset %d.' % ((64 << 20) - 1176), timeout=120)
        self.assertEqual(self.el("server").get_attribute("value"), "big.example")

    def test_7b_choice_during_apply_check(self):
        """A ROM chosen during Apply's check of another wins: the first one's fields stay off while the second
        is searched, Apply does nothing until it shows, and then writes the second."""
        first = self.big_rom("first.nds", 1 << 30, offset=(1 << 30) - 2000)
        second = self.big_rom("second.nds", 1 << 30, server=b"second.example")
        self.load()
        self.open_rom(first)
        folder = self.new_download_dir()
        self.el("apply").click()
        WebDriverWait(self.driver, 10).until(lambda d: self.el("progress").is_displayed())
        # Every moment Apply or a field is on while the page searches the second.
        self.driver.execute_script("""
            window.onWhileSearching = [];
            const watch = () => {
              if (/second\.nds/.test(document.getElementById('status').textContent + document.getElementById('progress-label').textContent)
                  && !/: the network setting at offset/.test(document.getElementById('status').textContent))
                for (const id of ['server', 'port', 'latency', 'apply'])
                  if (!document.getElementById(id).disabled) window.onWhileSearching.push(id);
            };
            new MutationObserver(watch).observe(document.body, {attributes: true, childList: true, characterData: true, subtree: true});""")
        self.el("rom").send_keys(second)
        WebDriverWait(self.driver, 10).until(lambda d: self.el("progress-label").text.startswith('Searching "second.nds"'))
        # Apply pressed by the form (Enter) while the second is searched: nothing.
        self.driver.execute_script("document.getElementById('setting').requestSubmit()")
        self.wait_status('"second.nds": the network setting at offset %d.' % ((1 << 30) - 1176), timeout=120)
        self.assertEqual(self.driver.execute_script("return window.onWhileSearching"), [])
        self.assertEqual(self.el("server").get_attribute("value"), "second.example")
        self.assertEqual(os.listdir(folder), [], "nothing was downloaded while the second was searched")
        self.type_into("port", "7001")
        self.el("apply").click()
        self.wait_status("The change was preserved in a download", timeout=120)
        self.downloaded(folder, "second.nds")
        self.assertEqual(os.listdir(folder), ["second.nds"])

    def test_8_progress_and_cancel(self):
        """Past half a second a search shows its progress and a Cancel, which leaves the page as it was;
        by the stream read into the page's memory and by slices alike, for an open and for Apply's check."""
        big = self.big_rom("huge.nds", (2 << 30) - 1)
        for byob in (True, False):
            with self.subTest(byob=byob):
                script = None if byob else self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                                                      {"source": self.NO_BYOB})
                try:
                    self.load()
                    self.open_rom(self.write("kept.nds", rom(10, 3000)))
                    self.type_into("port", "6001")
                    self.el("rom").send_keys(big)
                    WebDriverWait(self.driver, 10).until(lambda d: self.el("progress").is_displayed())
                    WebDriverWait(self.driver, 10).until(lambda d: float(self.el("progress-bar").get_attribute("value")) > 0)
                    # The bar moves on as the search does.
                    first = float(self.el("progress-bar").get_attribute("value"))
                    WebDriverWait(self.driver, 10).until(lambda d: float(self.el("progress-bar").get_attribute("value")) > first)
                    self.assertGreater(float(self.el("progress-bar").get_attribute("max")), (2 << 30) - 1000)
                    self.assertRegex(self.el("progress-label").text,
                                     r'^Searching "huge.nds" for the network setting: [0-9.]+ of 2048 MiB$')
                    self.assertFalse(self.el("apply").is_enabled())
                    self.el("cancel").click()
                    WebDriverWait(self.driver, 10).until(lambda d: not self.el("progress").is_displayed())
                    self.assertEqual(self.el("status").text, 'Stopped: "huge.nds" was not opened.')
                    self.assertIn(self.focused(), ("port", "server"))
                    self.assertEqual(self.el("port").get_attribute("value"), "6001")
                    self.assertTrue(self.el("apply").is_enabled())
                    self.assertEqual(self.el("open-file").text, 'Open: "kept.nds"')
                    # The reads stopped: the page is idle, no search goes on behind it.
                    busy = self.driver.execute_async_script("""
                        const done = arguments[0];
                        const t0 = performance.now();
                        setTimeout(() => done(performance.now() - t0 - 200), 200);""")
                    self.assertLess(busy, 100)
                finally:
                    if script:
                        self.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": script["identifier"]})
        # Apply's check of a big ROM shows the same, and its Cancel downloads nothing.
        self.load()
        self.open_rom(self.big_rom("late.nds", 1 << 30, offset=(1 << 30) - 2000))
        folder = self.new_download_dir()
        self.el("apply").click()
        WebDriverWait(self.driver, 10).until(lambda d: self.el("progress").is_displayed())
        self.assertTrue(self.el("progress-label").text.startswith('Checking that "late.nds" still holds the setting as read'))
        self.assertFalse(self.el("server").is_enabled())
        self.el("cancel").click()
        WebDriverWait(self.driver, 10).until(lambda d: not self.el("progress").is_displayed())
        self.assertEqual(self.el("status").text, "Stopped: nothing was downloaded.")
        self.assertEqual(self.focused(), "apply")
        self.assertTrue(self.el("server").is_enabled())
        time.sleep(0.5)
        self.assertEqual(os.listdir(folder), [])
        # The first open of a fresh page, cancelled by the mouse: the focus
        # goes to a control, not to the page.
        self.load()
        self.el("rom").send_keys(big)
        WebDriverWait(self.driver, 10).until(lambda d: self.el("progress").is_displayed())
        self.el("cancel").click()
        WebDriverWait(self.driver, 10).until(lambda d: not self.el("progress").is_displayed())
        self.assertEqual(self.el("status").text, 'Stopped: "huge.nds" was not opened.')
        self.assertEqual(self.focused(), "choose")
        # By the keyboard, the Cancel focused before a second ROM was
        # chosen: Cancel hidden, the focus goes to a control that shows.
        self.el("rom").send_keys(big)
        WebDriverWait(self.driver, 10).until(lambda d: self.el("progress").is_displayed())
        self.driver.execute_script("document.getElementById('cancel').focus()")
        self.el("rom").send_keys(self.big_rom("huge2.nds", (2 << 30) - 1))
        WebDriverWait(self.driver, 10).until(lambda d: self.el("progress-label").text.startswith('Searching "huge2.nds"'))
        self.el("cancel").send_keys(Keys.ENTER)
        WebDriverWait(self.driver, 10).until(lambda d: not self.el("progress").is_displayed())
        self.assertEqual(self.el("status").text, 'Stopped: "huge2.nds" was not opened.')
        self.assertEqual(self.focused(), "choose")

    def drop(self, files, folders=(), wait=True):
        """Drops files (name, bytes) onto the page as a file manager would; folders: the names that are folders."""
        self.driver.execute_script("document.getElementById('status').textContent = ''; document.getElementById('fault').textContent = ''")
        self.driver.execute_script("""
            const [files, folders] = arguments;
            const dt = new DataTransfer();
            for (const [name, hex] of files)
              dt.items.add(new File([new Uint8Array(hex.match(/../g).map((h) => parseInt(h, 16)))], name));
            const entry = DataTransferItem.prototype.webkitGetAsEntry;
            DataTransferItem.prototype.webkitGetAsEntry = function () {
              const f = this.getAsFile();
              return {name: f.name, isDirectory: folders.includes(f.name)};
            };
            document.dispatchEvent(new DragEvent('drop', {dataTransfer: dt, bubbles: true, cancelable: true}));
            DataTransferItem.prototype.webkitGetAsEntry = entry;""", [[n, d.hex()] for n, d in files], list(folders))
        if not wait:
            return
        WebDriverWait(self.driver, 20).until(lambda d: (self.el("status").text.strip() and "…" not in self.el("status").text)
                                             or self.el("fault").text.strip())
        time.sleep(0.3)

    def test_8b_drops(self):
        """Several dropped ROMs are a batch, as several chosen ones are, other files passed over; a bad one
        alone, and a folder, tell one story in the fault and the status."""
        self.load()
        good, none = rom(10, 600), b"q" * 300
        self.drop([("notes.txt", b"x"), ("a.nds", good), ("b.nds", rom(20, 600, port=2222))])
        self.assertEqual(self.el("status").text, "ROMs listed: 2. Set the new values once, then press Apply to all.")
        self.assertEqual([li.text for li in self.driver.find_elements(By.CSS_SELECTOR, "#batch-list li")],
                         ['"a.nds": server 127.0.0.1, port 5000, level 2. under 158msec',
                          '"b.nds": server 127.0.0.1, port 2222, level 2. under 158msec'])
        self.assertEqual(self.el("open-file").text, "No ROM is open.")
        # Several chosen by the browser's picker: a batch too.
        self.driver.execute_script("""
            window.showOpenFilePicker = async () => ['p1.nds', 'p2.nds'].map((name) => ({
              kind: 'file', name, getFile: async () => new File([new Uint8Array(arguments[0].match(/../g).map((h) => parseInt(h, 16)))], name)}));""",
                                   good.hex())
        self.driver.execute_script("document.getElementById('status').textContent = ''")
        self.el("choose").click()
        self.wait_status("ROMs listed: 2.")
        self.assertEqual(len(self.driver.find_elements(By.CSS_SELECTOR, "#batch-list li")), 2)
        self.drop([("bad.nds", none), ("b.nds", good)])
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "#batch-list li")[0].text,
                         '"bad.nds"\nrefused: Fatal error! can not found NetworkSettingID.')
        self.drop([("bad.nds", none), ("notes.txt", b"x")])
        self.assertEqual(self.el("fault").text, "Fatal error! can not found NetworkSettingID.")
        self.assertEqual(self.el("status").text, '"bad.nds" was not opened.')
        # After that refusal, a drop whose first ROM is cancelled while it is
        # read (a read that never ends) says that it was cancelled, nothing else.
        self.driver.execute_script("""
            const slice = Blob.prototype.slice;
            Blob.prototype.slice = function (...args) {
              if (this.name !== 'huge.nds') return slice.apply(this, args);
              return {stream: () => new ReadableStream({type: 'bytes', pull() { return new Promise(() => {}); }}),
                      arrayBuffer: () => new Promise(() => {})};
            };""")
        self.drop([("huge.nds", good)], wait=False)
        WebDriverWait(self.driver, 10).until(lambda d: self.el("progress").is_displayed())
        self.el("cancel").click()
        WebDriverWait(self.driver, 10).until(lambda d: not self.el("progress").is_displayed())
        time.sleep(0.3)
        self.assertEqual(self.el("status").text, 'Stopped: "huge.nds" was not opened.')
        self.assertEqual(self.el("fault").text, "")
        self.assertNotEqual(self.focused(), "body")
        self.drop([("adir.nds", b"\0")], folders=["adir.nds"])
        self.assertEqual(self.el("fault").text, '"adir.nds" is a folder, not a ROM.')
        self.assertEqual(self.el("status").text, '"adir.nds" was not opened.')
        self.drop([("one.nds", good)])
        self.assertEqual(self.el("fault").text, "")
        self.assertIn('"one.nds": the network setting at offset 10.', self.el("status").text)

    def test_8c_focus_after_keyboard_apply(self):
        """After Apply by the keyboard (Enter in a field, Space on Apply) the focus is where it was."""
        path = self.write("keys.nds", rom(10, 2000))
        for id_, key in (("port", Keys.ENTER), ("server", Keys.ENTER), ("apply", Keys.SPACE)):
            with self.subTest(id=id_):
                self.load()  # a page makes one download unasked, the browser asks before more
                self.open_rom(path)
                folder = self.new_download_dir()
                self.type_into("port", "5001")
                self.driver.execute_script("document.getElementById(arguments[0]).focus()", id_)
                self.el(id_).send_keys(key)
                self.downloaded(folder, "keys.nds")
                self.wait_status("The change was preserved in a download")
                self.assertEqual(self.focused(), id_)

    def test_9_phone(self):
        """At 320, 360 and 412 px wide nothing scrolls sideways, with a long name and a long link value."""
        long_name = "a-rather-long-file-name-for-a-rom-image-0123456789.nds"
        path = self.write(long_name, rom(10, 2000))
        value = "x" * 60000  # Python's server takes a request line of 64 KiB at most
        try:
            for width in (320, 360, 412):
                with self.subTest(width=width):
                    self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                                {"width": width, "height": 740, "deviceScaleFactor": 3, "mobile": True})
                    self.load("?server=" + value)
                    self.el("batch-files").send_keys(path)
                    self.wait_status("ROMs listed: 1.")
                    self.open_rom(path)
                    overflow = self.driver.execute_script(
                        "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
                    self.assertLessEqual(overflow, 0)
                    for id_ in ("choose", "server", "port", "latency", "apply", "lang-en", "lang-ja", "batch-choose",
                                "batch-choose-folder", "batch-list", "batch-port", "batch-apply"):
                        r = self.driver.execute_script(
                            "const r = document.getElementById(arguments[0]).getBoundingClientRect();"
                            " return [r.left, r.right];", id_)
                        self.assertGreaterEqual(r[0], 0, id_)
                        self.assertLessEqual(r[1], width, id_)
                    self.assertIn(long_name, self.el("status").text)
                    if width == 360:
                        self.driver.save_screenshot(os.path.join(os.path.dirname(SITE), "web-360.png"))
        finally:
            self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def test_9a_texts(self):
        """The page's own file button in its language; the link's note gone after Apply; no claim of a saved name."""
        self.load("?port=6100")
        self.assertEqual(self.el("choose").text, "Choose a ROM…")
        self.assertEqual(self.el("open-file").text, "No ROM is open.")
        self.assertEqual(self.el("version").text, "Version " + VERSION)
        self.el("lang-ja").click()
        self.assertEqual(self.el("choose").text, "ROMを選ぶ…")
        self.assertEqual(self.el("version").text, "バージョン " + VERSION)
        self.el("lang-en").click()
        path = self.write("note.nds", rom(20, 900))
        self.open_rom(path)
        # The levels' bands as a measurement falls in them, as ndsnetset says them.
        self.assertIn("as ndsnetset says them: 1 (0-79msec), 2 (80-158msec), 3 (159-238msec), 4 (239msec or more);",
                      self.el("latency-note").text)
        self.el("lang-ja").click()
        self.assertIn("レベルになります: 1（0〜79ミリ秒）、2（80〜158ミリ秒）、3（159〜238ミリ秒）、4（239ミリ秒以上）。",
                      self.el("latency-note").text)
        self.el("lang-en").click()
        self.assertEqual(self.el("open-file").text, 'Open: "note.nds"')
        self.assertTrue(self.el("link-note").is_displayed())
        folder = self.new_download_dir()
        self.el("apply").click()
        self.downloaded(folder, "note.nds")
        self.wait_status("The change was preserved in a download")
        self.assertIn('offered to the browser as "note.nds"', self.el("status").text)
        self.assertFalse(self.el("link-note").is_displayed())
        self.assertNotIn("from-link", self.el("port").get_attribute("class"))
        # A refused Apply after a good one leaves no word of the good one.
        self.type_into("port", "0")
        self.el("apply").click()
        WebDriverWait(self.driver, 10).until(lambda d: self.el("fault").text)
        self.assertEqual(self.el("status").text, "")
        # Every refused name says why, not the bare "Port server name.".
        for name in ("a" * 100000, "a\u0000b", "a\u202eb", "a\U0001F600b"):
            with self.subTest(name=name[:8]):
                self.driver.execute_script("document.getElementById('server').value = arguments[0]", name)
                self.el("apply").click()
                WebDriverWait(self.driver, 10).until(lambda d: self.el("fault").text)
                self.assertTrue(self.el("fault").text.startswith("Port server name. ("), self.el("fault").text)
        # A name too long for the core's memory is refused in a sentence.
        self.driver.execute_script("document.getElementById('server').value = 'x'.repeat(20000000)")
        self.el("apply").click()
        WebDriverWait(self.driver, 20).until(lambda d: self.el("fault").text)
        self.assertEqual(self.el("fault").text, "Not enough memory for this: the name or value is too long.")
        self.assertEqual(self.driver.execute_script("return document.activeElement.id"), "server")
        # DEL in a name is refused, as ndsnetset refuses it.
        self.type_into("port", "5000")
        self.driver.execute_script("document.getElementById('server').value = 'a\u007fb'")
        self.el("apply").click()
        WebDriverWait(self.driver, 10).until(lambda d: self.el("fault").text)
        self.assertEqual(self.el("fault").get_attribute("data-code"), "server-name")
        self.assertIn("control", self.el("fault").text)

    def test_9b_refusals_say_why(self):
        """A file changed since it was opened, a module that cannot load, a page opened as a file, a name as markup."""
        self.load()
        path = self.write("touched.nds", rom(30, 4000))
        self.open_rom(path)
        time.sleep(1.1)
        self.write("touched.nds", rom(30, 4100))
        self.el("apply").click()
        WebDriverWait(self.driver, 10).until(lambda d: self.el("fault").text)
        gone = ('"%s" can no longer be read as it was opened: it was changed, renamed, moved or removed since.'
                ' Nothing was downloaded; choose the ROM where it now is.')
        self.assertEqual(self.el("fault").text, gone % "touched.nds")
        # Renamed or removed since it was opened: the same words, none that
        # send the player to open a file that is no longer there.
        for how in ("renamed", "removed"):
            with self.subTest(how=how):
                path = self.write("gone.nds", rom(30, 4000))
                self.open_rom(path)
                if how == "renamed":
                    os.rename(path, path + ".old")
                else:
                    os.remove(path)
                self.el("apply").click()
                WebDriverWait(self.driver, 10).until(lambda d: self.el("fault").text)
                self.assertEqual(self.el("fault").text, gone % "gone.nds")
        # A file the browser cannot read at its open: the core's words, with
        # the browser's reason (not "changed since it was opened").
        self.driver.execute_script("""
            const slice = Blob.prototype.slice;
            Blob.prototype.slice = function (...args) {
              if (this.name !== 'unreadable.nds') return slice.apply(this, args);
              const fail = () => new TypeError('network error');
              return {stream: () => new ReadableStream({type: 'bytes', start(c) { c.error(fail()); }}),
                      arrayBuffer: () => Promise.reject(fail())};
            };""")
        self.open_rom(self.write("unreadable.nds", rom(30, 4000)))
        self.assertEqual(self.el("fault").text, 'Cannot read "unreadable.nds": network error')
        # A file name is text, never markup.
        self.open_rom(self.write("<b>e.nds", rom(30, 4000)))
        self.assertIn('"<b>e.nds"', self.el("status").text)
        self.assertEqual(self.driver.execute_script("return document.querySelectorAll('b').length"), 0)
        # The policy refuses inline script.
        ran = self.driver.execute_script("""
            window.inlineRan = false;
            const s = document.createElement('script');
            s.textContent = 'window.inlineRan = true';
            document.body.append(s);
            return window.inlineRan;""")
        self.assertFalse(ran)
        # Opened as a file: it says that it must be served, and how.
        self.driver.get("file://" + os.path.join(SITE, "index.html"))
        WebDriverWait(self.driver, 10).until(lambda d: self.el("fault").text)
        self.assertIn("only when a web server serves it", self.el("fault").text)
        self.assertIn("python3 -m http.server", self.el("fault").text)
        # Without its module: a sentence, and no "Loading…" left.
        server = self.site_without_its_core()
        try:
            self.driver.get(server.origin + "/")
            WebDriverWait(self.driver, 20).until(lambda d: self.el("fault").text)
            self.assertTrue(self.el("fault").text.startswith("The page could not load its core"), self.el("fault").text)
            self.assertEqual(self.el("status").text, "")
        finally:
            server.stop()

    def site_without_its_core(self):
        """The page served without its module, which then never loads."""
        broken = tempfile.mkdtemp(dir=self.tmp.name)
        for f in os.listdir(SITE):
            if f != "settingtool-core.wasm":
                shutil.copy(os.path.join(SITE, f), broken)
        return Server(directory=broken)

    def test_9e_rom_before_the_core(self):
        """A ROM chosen where the core never loads leaves the page's explanation; one chosen while it loads
        opens once it is ready."""
        path = self.write("early.nds", rom(12, 2000))
        errors = "window.pageErrors = []; window.addEventListener('error', (e) => window.pageErrors.push(e.message));" \
                 " window.addEventListener('unhandledrejection', (e) => window.pageErrors.push(String(e.reason)));"
        script = self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": errors})
        server = self.site_without_its_core()
        try:
            for where, explanation in (("file://" + os.path.join(SITE, "index.html"), "only when a web server serves it"),
                                       (server.origin + "/", "The page could not load its core")):
                with self.subTest(where=where[:7]):
                    self.driver.get(where)
                    WebDriverWait(self.driver, 20).until(lambda d: self.el("fault").text)
                    said = self.el("fault").text
                    self.assertIn(explanation, said)
                    self.el("rom").send_keys(path)
                    time.sleep(0.5)
                    self.assertEqual(self.el("fault").text, said)
                    self.assertEqual(self.el("status").text, "")
                    self.assertEqual(self.driver.execute_script("return window.pageErrors"), [])
        finally:
            server.stop()
        # While the core loads (its WebAssembly held back), a ROM is chosen;
        # or several, dropped together.
        gate = threading.Event()

        class SlowCore(QuietHandler):
            def do_GET(self):
                if self.path.endswith(".wasm"):
                    gate.wait(30)
                super().do_GET()
        server = None
        try:
            for several in (False, True):
                with self.subTest(several=several):
                    gate.clear()
                    server = Server(handler_class=SlowCore)  # an origin of its own: no worker's copy of the core
                    self.driver.get(server.origin + "/")
                    WebDriverWait(self.driver, 10).until(lambda d: self.el("status").text == "Loading…")
                    if several:
                        self.drop([("e1.nds", rom(12, 2000)), ("e2.nds", rom(14, 2000))], wait=False)
                    else:
                        self.el("rom").send_keys(path)
                    time.sleep(0.3)
                    gate.set()
                    if several:
                        self.wait_status("ROMs listed: 2.")
                    else:
                        self.wait_status('"early.nds": the network setting at offset 12.')
                        self.assertEqual(self.el("server").get_attribute("value"), "127.0.0.1")
                    self.assertEqual(self.driver.execute_script("return window.pageErrors"), [])
                    server.stop()
                    server = None
        finally:
            gate.set()
            if server:
                server.stop()
            self.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": script["identifier"]})

    def test_9c_offline_claim_and_refresh(self):
        """The page says it works offline only with its worker active; online, the worker refreshes its copy."""
        site = tempfile.mkdtemp(dir=self.tmp.name)
        for f in os.listdir(SITE):
            shutil.copy(os.path.join(SITE, f), site)
        server = Server(directory=site)
        try:
            self.driver.get(server.origin + "/")
            self.driver.execute_async_script("const done = arguments[0]; navigator.serviceWorker.ready.then(() => done(true));")
            WebDriverWait(self.driver, 10).until(lambda d: self.el("offline").is_displayed())
            time.sleep(1)
            # A new version, fetched while online, is what is kept.
            with open(os.path.join(site, "style.css"), "a") as f:
                f.write("\n/* version two */\n")
            self.driver.get(server.origin + "/")
            WebDriverWait(self.driver, 20).until(lambda d: d.execute_script("return document.body.dataset.ready === 'true'"))
            time.sleep(1)
            port = int(server.origin.rsplit(":", 1)[1])
            server.stop()
            css = self.driver.execute_async_script(
                "const done = arguments[0]; fetch('style.css').then((r) => r.text()).then(done, () => done(''));")
            self.assertIn("version two", css)
            server = Server(port, directory=site)
        finally:
            server.stop()
        # No worker (as over plain HTTP from another host): no such claim.
        script = self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                             {"source": "delete Navigator.prototype.serviceWorker;"})
        try:
            other = Server()
            try:
                self.driver.get(other.origin + "/")
                WebDriverWait(self.driver, 20).until(lambda d: d.execute_script("return document.body.dataset.ready === 'true'"))
                time.sleep(0.5)
                self.assertFalse(self.el("offline").is_displayed())
            finally:
                other.stop()
        finally:
            self.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": script["identifier"]})

    def test_10_zipped_roms(self):
        """A ROM in a zip, stored and deflated: its block shown, Apply's download the patched .nds named after the
        member and the zip left as it was; several ROMs listed for the choice; crafted zips refused in a sentence."""
        offset = (2 << 20) - 5  # cut by the chunks of the file's stream (64 KiB) and of the inflater's
        original = rom(offset, (3 << 20) + 77)
        for method in (zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED):
            with self.subTest(method=method):
                data = zipped([("readme.txt", b"hi"), ("dir/game.nds", original)], method)
                path = self.write("game%d.zip" % method, data)
                self.load()
                self.open_rom(path)
                self.assertEqual(self.el("fault").text, "")
                self.assertEqual(self.el("status").text,
                                 '"game%d.zip:dir/game.nds": the network setting at offset %d.' % (method, offset))
                self.assertFalse(self.el("members").is_displayed())  # one ROM: no choice to make
                self.assertTrue(self.el("zip-note").is_displayed())  # said before Apply
                folder = self.new_download_dir()
                self.type_into("port", "10020")
                self.el("apply").click()
                got = self.downloaded(folder, "game.nds")
                self.wait_status("The change was preserved in a download")
                self.assertIn("The zip was not rewritten.", self.el("status").text)
                want = bytearray(original)
                want[offset:offset + 176] = block(b"127.0.0.1", 10020, 2)
                self.assertTrue(got == bytes(want), "the download differs from the member with the new block")
                with open(path, "rb") as f:
                    self.assertTrue(f.read() == data, "the zip was changed")
        # Several ROMs: each a button; the one chosen opens.
        data = zipped([("a.nds", rom(10, 900, port=1111)), ("b.nds", rom(20, 900, port=2222))], zipfile.ZIP_DEFLATED)
        self.load()
        self.open_rom(self.write("two.zip", data))
        self.assertEqual(self.el("status").text, '"two.zip" holds 2 ROMs: choose the one to open.')
        buttons = self.driver.find_elements(By.CSS_SELECTOR, "#member-list button")
        self.assertEqual([b.text for b in buttons], ["a.nds", "b.nds"])
        self.assertEqual(self.focused(), "")  # the first choice has the focus (a button without an id)
        self.el("lang-ja").click()
        self.assertEqual(self.el("status").text, '"two.zip"には2個のROMがあります。開くROMを選んでください。')
        self.el("lang-en").click()
        buttons[1].click()
        self.wait_status("the network setting at offset 20")
        self.assertEqual(self.el("port").get_attribute("value"), "2222")
        self.assertEqual(self.el("open-file").text, 'Open: "two.zip:b.nds"')
        self.assertFalse(self.el("members").is_displayed())
        # Crafted: a CRC-32 that is not the member's; a deflated member far
        # longer than it says (a bomb, stopped at its declared size).
        one = zipped([("game.nds", rom(10, 5000))], zipfile.ZIP_DEFLATED)
        bomb = zipped([("game.nds", rom(10, 64 << 20))], zipfile.ZIP_DEFLATED)
        for name, data, fault in (
                ("crc.zip", lying(one, crc=0x12345678),
                 'The member "game.nds" of the zip "crc.zip" is damaged: its CRC-32 does not match the one the zip declares.'),
                ("bomb.zip", lying(bomb, size=5000),
                 'The member "game.nds" of the zip "bomb.zip" unpacks to more than the 5000 bytes the zip declares;'
                 ' unpacking was stopped there.'),
                ("empty.zip", zipped([("notes.txt", b"x")]), 'The zip "empty.zip" holds no .nds file.')):
            with self.subTest(zip=name):
                self.load()
                self.open_rom(self.write(name, data))
                self.assertEqual(self.el("fault").text, fault)
                self.assertEqual(self.el("port").get_attribute("value"), "")
                self.assertFalse(self.el("apply").is_enabled())

    def renderers_rss_mib(self):
        """The resident size of this browser's renderer processes, summed."""
        below, grew = {self.driver.service.process.pid}, True
        parents = {}
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/stat" % pid) as f:
                    parents[int(pid)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
        while grew:
            more = {p for p, parent in parents.items() if parent in below} - below
            grew = bool(more)
            below |= more
        total = 0
        for pid in below:
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    if b"--type=renderer" not in f.read():
                        continue
                with open("/proc/%d/status" % pid) as f:
                    total += next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
            except (OSError, StopIteration):
                pass
        return total / 1024

    def stored_zeros_zip(self, name, size):
        """A zip of one stored member of size zeros, its data a hole in a sparse file."""
        crc, chunk = 0, bytes(1 << 20)
        for _ in range(size >> 20):
            crc = zlib.crc32(chunk, crc)
        member = b"zeros.nds"
        fields = struct.pack("<HHHHHIII", 20, 0, 0, 0, 0x21, crc, size, size)
        path = os.path.join(self.tmp.name, name)
        with open(path, "wb") as f:
            f.write(struct.pack("<I", 0x04034b50) + fields + struct.pack("<HH", len(member), 0) + member)
            at = f.tell() + size
            f.truncate(at)
            f.seek(at)
            central = struct.pack("<IH", 0x02014b50, 20) + fields + struct.pack("<HHHHHII", len(member), 0, 0, 0, 0, 0, 0) + member
            f.write(central + struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 1, 1, len(central), at, 0))
        return path

    def test_10b_zip_in_bounded_memory(self):
        """Zips of 1000 MiB of zeros, their sizes honest: deflated (1 MiB), inflated and searched in bounded memory;
        stored, read into one buffer; each ends as the CLI's does. A member declared past the ROMs' limit is refused
        before any inflating, in the CLI's words."""
        deflated = os.path.join(self.tmp.name, "zeros.zip")
        with zipfile.ZipFile(deflated, "w", zipfile.ZIP_DEFLATED) as z, z.open("zeros.nds", "w") as f:
            for _ in range(1000):
                f.write(bytes(1 << 20))
        # Held whole, the member alone is 1000 MiB; inflated a few chunks at
        # a time, what the collector has not yet taken back (1015 MiB when
        # fed as the file streams); stored, the one buffer (279 MiB when read
        # chunk by chunk).
        for path, most in ((deflated, 512), (self.stored_zeros_zip("stored.zip", 1000 << 20), 160)):
            with self.subTest(zip=os.path.basename(path)):
                self.load()
                time.sleep(0.5)
                before, peak, stop = self.renderers_rss_mib(), [0], threading.Event()

                def sample():
                    while not stop.is_set():
                        peak[0] = max(peak[0], self.renderers_rss_mib())
                        time.sleep(0.02)
                sampler = threading.Thread(target=sample)
                sampler.start()
                try:
                    self.open_rom(path)
                finally:
                    stop.set()
                    sampler.join()
                self.assertEqual(self.el("fault").text, "Fatal error! can not found NetworkSettingID.")
                self.assertLess(peak[0] - before, most, "the renderers grew from %d to %d MiB" % (before, peak[0]))
        large = lying(zipped([("game.nds", rom(10, 5000))], zipfile.ZIP_DEFLATED), size=0xF0000000)
        self.driver.execute_script("""
            window.inflated = 0;
            window.DecompressionStream = ((D) => function (f) { window.inflated++; return new D(f); })(DecompressionStream);""")
        self.open_rom(self.write("large.zip", large))
        self.assertEqual(self.el("fault").text, 'The member "game.nds" of the zip "large.zip" would be 4026531840 bytes'
                         ' long; ROMs of 2 GiB or more cannot be read, so it is not unpacked.')
        self.assertEqual(self.driver.execute_script("return window.inflated"), 0)

    def test_11c_drops_zips_and_names(self):
        """Dropped together, a folder and a ROM are one batch; a zip in the folder lists its ROMs, each applied
        into the download as a plain .nds, and a zip without any is refused on its line; a stored name's control
        characters are shown in sight on its one line."""
        top = os.path.join(self.tmp.name, "dropped")
        os.makedirs(top)
        a, inner = rom(10, 900, port=1111), rom((1 << 20) + 3, 3 << 20, port=4444)
        crlf = rom(30, 900, name=b"127.0.\r\n0.1", port=3333)
        self.write("dropped/a.nds", a)
        self.write("dropped/packed.zip", zipped([("readme.txt", b"hi"), ("d/in.nds", inner)], zipfile.ZIP_DEFLATED))
        self.write("dropped/empty.zip", zipped([("notes.txt", b"x")]))
        loose = self.write("crlf.nds", crlf)
        script = self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                             {"source": "delete window.showOpenFilePicker;"})
        try:
            self.load()
        finally:
            self.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": script["identifier"]})
        for kind in ("dragEnter", "dragOver", "drop"):
            self.driver.execute_cdp_cmd("Input.dispatchDragEvent", {
                "type": kind, "x": 100, "y": 100, "data": {"items": [], "files": [top, loose], "dragOperationsMask": 1}})
        self.wait_status("ROMs listed: 4.")
        self.assertEqual(sorted(li.text for li in self.driver.find_elements(By.CSS_SELECTOR, "#batch-list li")),
                         ['"crlf.nds": server 127.0.<CR><LF>0.1, port 3333, level 2. under 158msec',
                          '"dropped/a.nds": server 127.0.0.1, port 1111, level 2. under 158msec',
                          '"dropped/empty.zip"\nrefused: The zip "empty.zip" holds no .nds file.',
                          '"dropped/packed.zip:d/in.nds": server 127.0.0.1, port 4444, level 2. under 158msec'])
        self.type_into("batch-port", "5555")
        folder = self.new_download_dir()
        self.el("batch-apply").click()
        self.wait_status("written,")
        self.assertTrue(self.el("status").text.startswith("3 written, 0 unchanged, 1 refused."), self.el("status").text)
        name = self.el("status").text.split('offered to the browser as "')[1].split('"')[0]
        with zipfile.ZipFile(io.BytesIO(self.downloaded(folder, name))) as z:
            self.assertEqual(sorted(z.namelist()), ["crlf.nds", "dropped/a.nds", "dropped/in.nds"])
            for member, original, offset, stored in (("dropped/a.nds", a, 10, b"127.0.0.1"),
                                                      ("dropped/in.nds", inner, (1 << 20) + 3, b"127.0.0.1"),
                                                      ("crlf.nds", crlf, 30, b"127.0.\r\n0.1")):
                want = bytearray(original)
                want[offset:offset + 176] = block(stored, 5555, 2)
                self.assertTrue(z.read(member) == bytes(want), member)

    def test_11_several_roms(self):
        """Several ROMs: each listed with its server, port and level; one setting applied to all, each ROM its
        line (written, unchanged, refused and why); the written ones in one stored zip, each the ROM with the new
        block; a ROM changed since it was listed refused."""
        self.load()
        a, b = rom(100, 5000, port=1111), rom(200, 6000, port=2222)
        paths = [self.write("ba.nds", a), self.write("bb.nds", b), self.write("bc.nds", b"q" * 300)]
        self.el("batch-files").send_keys("\n".join(paths))
        self.wait_status("ROMs listed: 3.")
        lines = lambda: [li.text for li in self.driver.find_elements(By.CSS_SELECTOR, "#batch-list li")]
        self.assertEqual(lines(), ['"ba.nds": server 127.0.0.1, port 1111, level 2. under 158msec',
                                   '"bb.nds": server 127.0.0.1, port 2222, level 2. under 158msec',
                                   '"bc.nds"\nrefused: Fatal error! can not found NetworkSettingID.'])
        self.el("lang-ja").click()
        self.assertEqual(lines()[0], '"ba.nds": サーバ 127.0.0.1、ポート 1111、レベル 2. 158ミリ秒以下')
        self.el("lang-en").click()
        self.type_into("batch-port", "2222")
        Select(self.el("batch-latency")).select_by_index(3)  # the third level
        folder = self.new_download_dir()
        self.el("batch-apply").click()
        self.wait_status("written,")
        self.assertEqual(self.el("status").text, '2 written, 0 unchanged, 1 refused. The written ones are in one download,'
                         ' offered to the browser as "roms.zip" (stored, no compression).')
        got = self.downloaded(folder, "roms.zip")
        with zipfile.ZipFile(io.BytesIO(got)) as z:
            self.assertEqual(z.namelist(), ["ba.nds", "bb.nds"])
            for name, original, offset in (("ba.nds", a, 100), ("bb.nds", b, 200)):
                self.assertEqual(z.getinfo(name).compress_type, zipfile.ZIP_STORED)
                want = bytearray(original)
                want[offset:offset + 176] = block(b"127.0.0.1", 2222, 3)
                self.assertTrue(z.read(name) == bytes(want), name)  # zipfile checks each CRC-32 as it reads
        self.assertEqual(lines()[0].split("\n")[1], 'written: into the download as "ba.nds"')
        # The same again: nothing changes; a bad port: each refused by its rule.
        self.type_into("batch-port", "1111")
        Select(self.el("batch-latency")).select_by_index(0)  # each keeps its own
        self.el("batch-apply").click()
        self.wait_status("written,")
        self.assertEqual(lines()[0].split("\n")[1], "unchanged: the ROM already carries these values; not written")
        self.assertEqual(lines()[1].split("\n")[1], 'written: into the download as "bb.nds"')
        self.type_into("batch-port", "0")
        self.el("batch-apply").click()
        self.wait_status("written,")
        self.assertEqual(self.el("status").text, "0 written, 0 unchanged, 3 refused: nothing to download.")
        self.assertTrue(lines()[0].split("\n")[1].startswith("refused: Port number error."), lines()[0])
        # Changed on the disk since it was listed: refused, the others go on.
        time.sleep(1.1)
        self.write("ba.nds", rom(100, 5001, port=1111))
        self.type_into("batch-port", "3333")
        self.el("batch-apply").click()
        self.wait_status("written,")
        self.assertTrue(self.el("status").text.startswith("1 written, 0 unchanged, 2 refused."), self.el("status").text)
        self.assertEqual(lines()[0].split("\n")[1], 'refused: "ba.nds" can no longer be read as it was opened: it was'
                         ' changed, renamed, moved or removed since. Nothing was downloaded; choose the ROM where it now is.')

    def test_11d_one_name_twice(self):
        """Two ROMs a batch would put into its download under one name (a zip's ROM beside the zip, a ROM already
        there): the second is refused on its line, as ndsnetset refuses to replace its own copy; never two entries
        of one name, of which an unzip keeps one."""
        # A zip's ROM beside the zip, else in a folder named after it: refused
        # only when that is taken too.
        for refusals, files in (
                (0, (("coll/game.nds", rom(10, 900)), ("coll/stored.zip", zipped([("game.nds", rom(20, 900))])))),
                (1, (("coll/game.nds", rom(10, 900)), ("coll/stored.zip", zipped([("game.nds", rom(20, 900))])),
                     ("coll/stored/game.nds", rom(30, 900)))),
                (1, (("coll/a.zip", zipped([("x/game.nds", rom(40, 900))])), ("coll/game.nds", rom(10, 900))))):
            with self.subTest(files=[name for name, _ in files]):
                top = tempfile.mkdtemp(dir=self.tmp.name)
                roms = {}
                for name, data in files:
                    os.makedirs(os.path.dirname(os.path.join(top, name)), exist_ok=True)
                    with open(os.path.join(top, name), "wb") as f:
                        f.write(data)
                    if name.endswith(".zip"):
                        with zipfile.ZipFile(io.BytesIO(data)) as z:
                            roms.update({name + ":" + m: z.read(m) for m in z.namelist()})
                    else:
                        roms[name] = data
                script = self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                                     {"source": "delete window.showOpenFilePicker;"})
                try:
                    self.load()
                finally:
                    self.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                                                {"identifier": script["identifier"]})
                for kind in ("dragEnter", "dragOver", "drop"):
                    self.driver.execute_cdp_cmd("Input.dispatchDragEvent", {
                        "type": kind, "x": 100, "y": 100,
                        "data": {"items": [], "files": [os.path.join(top, "coll")], "dragOperationsMask": 1}})
                self.wait_status("ROMs listed: %d." % len(roms))
                self.type_into("batch-port", "5555")
                folder = self.new_download_dir()
                self.el("batch-apply").click()
                self.wait_status("written,")
                lines = [li.text for li in self.driver.find_elements(By.CSS_SELECTOR, "#batch-list li")]
                written, refused = {}, []
                for line in lines:
                    name = line.split('"')[1]
                    if "\nwritten: into the download as " in line:
                        written[name] = line.split('written: into the download as "')[1].split('"')[0]
                    else:
                        refused.append(line)
                self.assertEqual(len(set(written.values())), len(written), lines)
                self.assertEqual(len(refused), refusals, lines)
                for line in refused:
                    taken = line.split('refused: The copy "')[1].split('"')[0]
                    owner = next(name for name, entry in written.items() if entry == taken)
                    self.assertTrue(line.endswith('refused: The copy "%s" is where this run puts its copy of "%s"; '
                                                  'a run never replaces its own copies.' % (taken, owner)), line)
                self.assertTrue(self.el("status").text.startswith(
                    "%d written, 0 unchanged, %d refused." % (len(written), refusals)), self.el("status").text)
                with zipfile.ZipFile(io.BytesIO(self.downloaded(folder, "coll.zip"))) as z:
                    self.assertEqual(sorted(z.namelist()), sorted(written.values()))
                    for name, entry in written.items():
                        offset = next(o for o in (10, 20, 30, 40) if roms[name][o:o + 14] == b"NetworkSetting")
                        want = bytearray(roms[name])
                        want[offset:offset + 176] = block(b"127.0.0.1", 5555, 2)
                        self.assertTrue(z.read(entry) == bytes(want), entry)

    def test_11b_dropped_folder(self):
        """A folder dropped alone is a batch: its ROMs and its subfolders', by their paths in it, in one zip
        named after it; other files passed over."""
        top = os.path.join(self.tmp.name, "myroms")
        os.makedirs(os.path.join(top, "sub"))
        a, b = rom(10, 900, port=1111), rom(20, 900, port=2222)
        self.write("myroms/a.nds", a)
        self.write("myroms/sub/b.nds", b)
        self.write("myroms/notes.txt", b"x")
        # As a browser without the File System Access API has it: a download
        # (the write in place is InPlaceTest's).
        script = self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                             {"source": "delete window.showOpenFilePicker;"})
        try:
            self.load()
        finally:
            self.driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": script["identifier"]})
        for kind in ("dragEnter", "dragOver", "drop"):
            self.driver.execute_cdp_cmd("Input.dispatchDragEvent", {
                "type": kind, "x": 100, "y": 100, "data": {"items": [], "files": [top], "dragOperationsMask": 1}})
        self.wait_status("ROMs listed: 2.")
        self.assertIn("one download", self.el("batch-note").text)
        self.assertEqual([li.text for li in self.driver.find_elements(By.CSS_SELECTOR, "#batch-list li")],
                         ['"myroms/a.nds": server 127.0.0.1, port 1111, level 2. under 158msec',
                          '"myroms/sub/b.nds": server 127.0.0.1, port 2222, level 2. under 158msec'])
        self.type_into("batch-server", "ds.example.org")
        folder = self.new_download_dir()
        self.el("batch-apply").click()
        self.wait_status("written,")
        self.assertIn('"myroms.zip"', self.el("status").text)
        with zipfile.ZipFile(io.BytesIO(self.downloaded(folder, "myroms.zip"))) as z:
            self.assertEqual(z.namelist(), ["myroms/a.nds", "myroms/sub/b.nds"])
            for name, original, offset, port in (("myroms/a.nds", a, 10, 1111), ("myroms/sub/b.nds", b, 20, 2222)):
                want = bytearray(original)
                want[offset:offset + 176] = block(b"ds.example.org", port, 2)
                self.assertTrue(z.read(name) == bytes(want), name)

    def test_9d_accessibility(self):
        """axe-core finds no violation of its WCAG 2.2 AA rules, and measures every text's contrast: both languages,
        both schemes, a phone and a desktop, with a ROM open and with a refusal shown; the focus ring stands out 3:1
        from the page."""
        axe = os.path.join(os.path.dirname(SITE), "axe", "node_modules", "axe-core", "axe.min.js")
        if not os.path.exists(axe):
            self.skipTest("axe-core is not installed (./run test installs it): " + axe)
        with open(axe, encoding="utf-8") as f:
            engine = f.read()
        path = self.write("axe.nds", rom(40, 3000, name=b"127.0.\r\n0.1"))  # its note under the name shows too
        two = self.write("axe.zip", zipped([("a.nds", rom(10, 900)), ("b.nds", rom(20, 900))]))
        run = """
            const done = arguments[0];
            axe.run(document, {runOnly: {type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa']}})
              .then((r) => done({passes: r.passes.length,
                                 violations: r.violations.map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', ')),
                                 unmeasured: r.incomplete.filter((v) => v.id === 'color-contrast')
                                   .map((v) => v.id + ': ' + v.nodes.map((n) => n.target.join(' ')).join(', '))}),
                    (e) => done({passes: 0, violations: ['axe failed: ' + e]}));"""
        ring = """
            const parse = (c) => c.match(/[0-9.]+/g).slice(0, 3).map(Number);
            const lum = (rgb) => { const [r, g, b] = rgb.map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
                                   return 0.2126 * r + 0.7152 * g + 0.0722 * b; };
            const a = lum(parse(getComputedStyle(document.getElementById('apply')).outlineColor));
            let bg = getComputedStyle(document.body).backgroundColor;
            if (/rgba\(0, 0, 0, 0\)|transparent/.test(bg)) bg = getComputedStyle(document.documentElement).backgroundColor;
            if (/rgba\(0, 0, 0, 0\)|transparent/.test(bg)) bg = matchMedia('(prefers-color-scheme: dark)').matches ? 'rgb(18, 18, 18)' : 'rgb(255, 255, 255)';
            const b = lum(parse(bg));
            return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);"""
        try:
            for scheme in ("light", "dark"):
                self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia",
                                            {"features": [{"name": "prefers-color-scheme", "value": scheme}]})
                for width in (360, 1200):
                    self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                                {"width": width, "height": 800, "deviceScaleFactor": 1, "mobile": width < 600})
                    for language in ("en", "ja"):
                        self.load()
                        self.el("lang-" + language).click()
                        self.open_rom(path)
                        for state in ("open", "refused", "several"):
                            if state == "refused":
                                self.type_into("port", "x")
                                self.el("apply").click()
                                WebDriverWait(self.driver, 10).until(lambda d: self.el("fault").text)
                            if state == "several":  # a zip's ROMs to choose from, and a batch's lines
                                self.open_rom(two)
                                self.el("batch-files").send_keys("\n".join([path, two]))
                                WebDriverWait(self.driver, 20).until(lambda d: self.driver.find_elements(By.CSS_SELECTOR, "#batch-list li"))
                            with self.subTest(scheme=scheme, width=width, language=language, state=state):
                                self.driver.execute_script(engine)
                                result = self.driver.execute_async_script(run)
                                self.assertEqual(result["violations"], [])
                                # A contrast axe could not measure is no pass.
                                self.assertEqual(result["unmeasured"], [])
                                self.assertGreater(result["passes"], 10)  # the rules did run
                                self.driver.execute_script("document.getElementById('apply').focus({focusVisible: true})")
                                self.assertGreaterEqual(self.driver.execute_script(ring), 3)
        finally:
            self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": []})
            self.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})


class InPlaceTest(unittest.TestCase):
    """Apply into the ROM opened, through the File System Access API. Only a headful Chromium shows the
    browser's "Save changes?" prompt (headless, the write waits for it for ever): ctest runs this under
    tools/with-display, and xdotool answers the prompt."""

    @classmethod
    def setUpClass(cls):
        if not os.environ.get("DISPLAY") or not shutil.which("xdotool"):
            raise unittest.SkipTest("needs an X display and xdotool (ctest runs it under tools/with-display)")
        cls.tmp = tempfile.TemporaryDirectory()
        cls.server = Server()
        cls.driver = chromium("en-US", headless=False)
        cls.folder = os.path.join(cls.tmp.name, "downloads")
        os.mkdir(cls.folder)
        cls.driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": cls.folder})

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.stop()
        cls.tmp.cleanup()

    el = PageTest.el
    write = PageTest.write
    load = PageTest.load

    def drop_path(self, path):
        """A drop of a file on the disk, as a file manager makes it: the page gets its handle."""
        self.driver.execute_script("document.getElementById('status').textContent = ''")
        for kind in ("dragEnter", "dragOver", "drop"):
            self.driver.execute_cdp_cmd("Input.dispatchDragEvent", {
                "type": kind, "x": 100, "y": 100,
                "data": {"items": [], "files": [path], "dragOperationsMask": 1}})
        WebDriverWait(self.driver, 20).until(lambda d: "offset" in self.el("status").text or self.el("fault").text)

    def apply(self):
        """Apply, the browser's prompt answered "Save changes" where it shows."""
        self.driver.execute_script("document.getElementById('status').textContent = '';"
                                   " document.getElementById('fault').textContent = ''")
        self.el("apply").click()
        for _ in range(10):
            try:
                WebDriverWait(self.driver, 2).until(lambda d: self.el("status").text or self.el("fault").text)
                return
            except Exception:
                subprocess.run(["xdotool", "key", "Tab", "Return"], check=True)
        self.fail("Apply said nothing")

    def on_disk(self, path):
        with open(path, "rb") as f:
            return f.read()

    def test_folder_written_in_place(self):
        """A dropped folder's ROMs each written in place, after one leave for the folder: the 176 bytes alone;
        one changed on the disk since it was listed refused and left as the change made it."""
        top = os.path.join(self.tmp.name, "folder")
        os.makedirs(os.path.join(top, "sub"))
        a, b = rom(10, 900, port=1111), rom(20, 900, port=2222)
        pa, pb = self.write("folder/a.nds", a), self.write("folder/sub/b.nds", b)
        zip_bytes = zipped([("in.nds", rom(30, 900))])
        packed = self.write("folder/packed.zip", zip_bytes)
        gone = self.write("folder/sub/gone.nds", a)
        self.load()
        for kind in ("dragEnter", "dragOver", "drop"):
            self.driver.execute_cdp_cmd("Input.dispatchDragEvent", {
                "type": kind, "x": 100, "y": 100, "data": {"items": [], "files": [top], "dragOperationsMask": 1}})
        WebDriverWait(self.driver, 20).until(lambda d: "ROMs listed: 4." in self.el("status").text)
        os.remove(gone)
        self.assertIn('writes into each ROM of the folder "folder" itself', self.el("batch-note").text)
        time.sleep(1.1)
        changed = rom(20, 900, port=2223)
        self.write("folder/sub/b.nds", changed)
        PageTest.type_into(self, "batch-port", "4444")
        self.driver.execute_script("document.getElementById('status').textContent = ''")
        self.el("batch-apply").click()
        for _ in range(10):
            try:
                WebDriverWait(self.driver, 2).until(lambda d: "written in place" in self.el("status").text or self.el("fault").text)
                break
            except Exception:
                subprocess.run(["xdotool", "key", "Tab", "Return"], check=True)
        self.assertEqual(self.el("fault").text, "")
        self.assertEqual(self.el("status").text, "1 written in place, 0 unchanged, 3 refused.")
        lines = [li.text for li in self.driver.find_elements(By.CSS_SELECTOR, "#batch-list li")]
        self.assertIn('\nrefused: "folder/sub/gone.nds" is no longer there: it was renamed, moved or removed since it was'
                      ' opened (the browser: ', lines[3])
        self.assertTrue(lines[1].startswith('"folder/packed.zip:in.nds": server 127.0.0.1, port 5000, level 2.'
                                            ' under 158msec\nnot written: a ROM inside a zip is never written in place'), lines)
        self.assertTrue(self.on_disk(packed) == zip_bytes, "the zip was rewritten")
        want = bytearray(a)
        want[10:186] = block(b"127.0.0.1", 4444, 2)
        self.assertTrue(self.on_disk(pa) == bytes(want), "a.nds is not the ROM with the new block")
        self.assertTrue(self.on_disk(pb) == changed, "the changed ROM was written")
        self.assertEqual(os.listdir(self.folder), [])

    def test_written_in_place_or_refused(self):
        """The 176 bytes written into the file opened, and nothing else; refused, the file untouched, where the
        file's time, its size or its block is no longer as read; a ROM from the file field is downloaded."""
        offset = 3000
        original = rom(offset, 100000)
        path = self.write("inplace.nds", original)
        self.load()
        self.drop_path(path)
        self.assertIn('Apply writes the new setting into "inplace.nds" itself', self.el("save-note").text)
        self.el("lang-ja").click()
        self.assertIn('"inplace.nds"そのものに書き込みます', self.el("save-note").text)
        self.el("lang-en").click()
        PageTest.type_into(self, "port", "10020")
        self.apply()
        self.assertEqual(self.el("fault").text, "")
        self.assertEqual(self.el("status").text.split(" nothing else.")[0],
                         'Written into "inplace.nds" in place: the network setting\'s 176 bytes at offset %d,' % offset)
        want = bytearray(original)
        want[offset:offset + 176] = block(b"127.0.0.1", 10020, 2)
        self.assertTrue(self.on_disk(path) == bytes(want), "the file is not the ROM with the new block")
        self.assertEqual(os.listdir(self.folder), [])  # no download besides
        # A second Apply checks the file as written: it goes through.
        PageTest.type_into(self, "port", "10021")
        self.apply()
        self.assertEqual(self.el("fault").text, "")
        self.assertIn("Written into", self.el("status").text)
        want[offset:offset + 176] = block(b"127.0.0.1", 10021, 2)
        self.assertTrue(self.on_disk(path) == bytes(want))
        # Changed behind the page's back: its time alone, its block (its time
        # kept), its size. Each refused, the file as the change left it.
        stamp = os.stat(path).st_mtime
        other = bytearray(want)
        other[offset + 16:offset + 20] = b"evil"
        for change, data, mtime in (("time", bytes(want), stamp + 5), ("block", bytes(other), stamp),
                                    ("size", bytes(want) + b"x", stamp)):
            with self.subTest(change=change):
                self.load()
                self.write("inplace.nds", bytes(want))
                os.utime(path, (stamp, stamp))
                self.drop_path(path)
                self.write("inplace.nds", data)
                if mtime is not None:
                    os.utime(path, (mtime, mtime))
                PageTest.type_into(self, "port", "10022")
                self.apply()
                self.assertNotEqual(self.el("fault").text, "")
                self.assertNotIn("Written", self.el("status").text)
                self.assertTrue(self.on_disk(path) == data, "a refused Apply changed the file")
        self.assertEqual(os.listdir(self.folder), [])
        # Renamed or removed since it was dropped: said so, in the browser's
        # words, not "open it again"; nothing is written anywhere.
        for how in ("renamed", "removed"):
            with self.subTest(how=how):
                self.load()
                gone = self.write("gone.nds", original)
                self.drop_path(gone)
                if how == "renamed":
                    os.rename(gone, gone + ".old")
                else:
                    os.remove(gone)
                PageTest.type_into(self, "port", "10024")
                self.apply()
                self.assertTrue(self.el("fault").text.startswith(
                    '"gone.nds" is no longer there: it was renamed, moved or removed since it was opened (the browser: '),
                    self.el("fault").text)
                self.assertNotIn("open it again", self.el("fault").text)
                self.assertFalse(os.path.exists(gone))
                if how == "renamed":
                    self.assertTrue(self.on_disk(gone + ".old") == original)
        self.assertEqual(os.listdir(self.folder), [])
        # From the browser's own file field there is no handle: a download, said before.
        self.load()
        self.el("rom").send_keys(path)
        WebDriverWait(self.driver, 20).until(lambda d: "offset" in self.el("status").text)
        self.assertIn("gives the patched copy as a download", self.el("save-note").text)
        PageTest.type_into(self, "port", "10023")
        self.el("apply").click()
        PageTest.downloaded(self, self.folder, "inplace.nds")
        self.assertTrue(self.on_disk(path) == bytes(want) + b"x")


if __name__ == "__main__":
    unittest.main(verbosity=2)

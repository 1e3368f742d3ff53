#!/usr/bin/python3
"""Apply into a 512 MiB ROM in place (the File System Access API), against a
cp of the same file, side by side in one run.

    tools/with-display bench/web_in_place.py [ROUNDS]   (after ./run web)

A headful Chromium (only it shows the browser's prompt; xdotool answers it
in the first round). Prints each round's time from the press of Apply to
the status line, the browser's createWritable (its copy of the ROM into a
swap file) and close (the rename), and a cp of the same ROM; then their
medians with the lowest and highest, and the ratio Apply / cp.
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 5
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.argv = [sys.argv[0], os.path.join(ROOT, "build-web", "site")]
sys.path.insert(0, os.path.join(ROOT, "tests"))
import web_page as w  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

# The browser's two steps, timed in the tab.
HOOK = """
const create = FileSystemFileHandle.prototype.createWritable;
FileSystemFileHandle.prototype.createWritable = async function (options) {
  const t0 = performance.now();
  const writable = await create.call(this, options);
  window.benchOpen = performance.now() - t0;
  const close = writable.close;
  writable.close = async function () {
    const t1 = performance.now();
    await close.call(this);
    window.benchClose = performance.now() - t1;
  };
  return writable;
};"""


def main():
    tmp = tempfile.TemporaryDirectory()
    path = os.path.join(tmp.name, "big.nds")
    with open(path, "wb") as f:
        f.write(w.rom(4096, 1 << 20))
        chunk = os.urandom(1 << 20)  # no sparse file: every byte is copied
        for _ in range(511):
            f.write(chunk)
    server, driver = w.Server(), w.chromium("en-US", headless=False)

    class Page(w.InPlaceTest):
        pass

    Page.driver, Page.server = driver, server
    page = Page("test_written_in_place_or_refused")
    driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": HOOK})
    page.load()
    page.drop_path(path)
    rows = []
    try:
        for r in range(ROUNDS):
            w.PageTest.type_into(page, "port", str(6000 + r))
            driver.execute_script("document.getElementById('status').textContent = ''")
            t0 = time.monotonic()
            page.el("apply").click()
            if r == 0:
                time.sleep(1.5)
                subprocess.run(["xdotool", "key", "Tab", "Return"], check=True)
            WebDriverWait(driver, 300).until(lambda d: "Written" in page.el("status").text or page.el("fault").text)
            apply = time.monotonic() - t0
            if page.el("fault").text:
                sys.exit("refused: " + page.el("fault").text)
            opened, closed = driver.execute_script("return [window.benchOpen, window.benchClose]")
            t1 = time.monotonic()
            shutil.copyfile(path, path + ".cp")
            cp = time.monotonic() - t1
            os.remove(path + ".cp")
            rows.append((apply, opened / 1000, closed / 1000, cp))
            print("round %d: Apply %.2f s, createWritable %.2f s, close %.2f s, cp %.2f s" % ((r,) + rows[-1]), flush=True)
    finally:
        driver.quit()
        server.stop()
    for i, name in enumerate(("Apply", "createWritable", "close", "cp")):
        v = [row[i] for row in rows]
        print("%s: median %.2f s (%.2f to %.2f)" % (name, statistics.median(v), min(v), max(v)))
    ratio = [row[0] / row[3] for row in rows]
    print("Apply / cp: median %.1f (%.1f to %.1f)" % (statistics.median(ratio), min(ratio), max(ratio)))


main()

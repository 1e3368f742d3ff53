#!/usr/bin/python3
"""The web page on a 256 MiB image, against `ndsnetset show` of the same file.

    bench/web.py [RUNS]     (after ./run test or ./run web, and ./run build)

The block lies at the image's end (the whole image is searched). Prints,
side by side in one run: the median time until the fields show in a
headless Chromium (from handing the file to the page), the median time of
ndsnetset show, their ratio (the goal is 10 or less), and the tab's memory:
the JavaScript heap after the open and the highest resident size of the
page's renderer process while it opened.
"""
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import web_page  # noqa: E402  (the server and the browser as the page's test has them)

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 5
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
NDSNETSET = os.environ.get("NDSNETSET", os.path.join(ROOT, "build", "ndsnetset"))
web_page.SITE = os.path.join(ROOT, "build-web", "site")
SIZE = 256 * 1024 * 1024


def renderer_rss_kib(stop, peak):
    """Samples the resident size of Chromium's renderer processes."""
    while not stop.is_set():
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    cmd = f.read()
                if b"--type=renderer" not in cmd:
                    continue
                with open("/proc/%s/status" % pid) as f:
                    for line in f:
                        if line.startswith("VmRSS:"):
                            peak[pid] = max(peak.get(pid, 0), int(line.split()[1]))
            except OSError:
                pass
        time.sleep(0.02)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "big.nds")
        with open(path, "wb") as f:
            chunk = bytes((i * 13 + 1) & 0xFF for i in range(1 << 20))
            for _ in range(SIZE // len(chunk) - 1):
                f.write(chunk)
            f.write(chunk[:len(chunk) - 176])
            f.write(web_page.block(b"ds.example.org", 10020, 2))
        subprocess.run(["cat", path], stdout=subprocess.DEVNULL, check=True)  # the page cache warm for both

        server = web_page.Server()
        driver = web_page.chromium("en-US")
        page_ms, tool_ms, heap, rss = [], [], [], []
        try:
            for _ in range(RUNS):
                t0 = time.perf_counter()
                out = subprocess.run([NDSNETSET, "show", path], capture_output=True, check=True, text=True).stdout
                tool_ms.append((time.perf_counter() - t0) * 1000)
                assert "ds.example.org" in out

                driver.get(server.origin + "/")
                WebDriverWait(driver, 20).until(lambda d: d.execute_script("return document.body.dataset.ready === 'true'"))
                stop, peak = threading.Event(), {}
                sampler = threading.Thread(target=renderer_rss_kib, args=(stop, peak))
                sampler.start()
                t0 = time.perf_counter()
                driver.find_element(By.ID, "rom").send_keys(path)
                WebDriverWait(driver, 120, poll_frequency=0.01).until(
                    lambda d: d.find_element(By.ID, "server").get_attribute("value") == "ds.example.org")
                page_ms.append((time.perf_counter() - t0) * 1000)
                stop.set()
                sampler.join()
                heap.append(driver.execute_script("return performance.memory ? performance.memory.usedJSHeapSize : 0") / 2**20)
                rss.append(max(peak.values()) / 1024 if peak else 0)
        finally:
            driver.quit()
            server.stop()

    page, tool = statistics.median(page_ms), statistics.median(tool_ms)
    print("256 MiB image, block at the end, medians of %d runs, page cache warm" % RUNS)
    print("  page, until the fields show: %8.0f ms" % page)
    print("  ndsnetset show:              %8.0f ms" % tool)
    print("  ratio page / ndsnetset:      %8.1f   (goal: 10 or less)" % (page / tool))
    print("  tab: JavaScript heap %.1f MiB after the open; renderer's peak resident size %.0f MiB" %
          (statistics.median(heap), max(rss)))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The web page on a 256 MiB image, against a bare read of the same file in
the same tab and against `ndsnetset show` of it; and on a folder of eight
images of 32 MiB (several ROMs at once, listed), against bare reads of the
eight in turn in the same tab.

    bench/web.py [RUNS]     (after ./run test or ./run web, and ./run build)

The block lies at the image's end (the whole image is searched). RUNS
rounds (9 by default); each loads the page afresh and measures the page and
the bare read in turn, the one first in odd rounds and the other in even
ones, so that neither always finds the other's reads just done. Prints,
side by side in one run, medians with their quartiles: the page's time from
the file handed to it to the fields shown, measured in the tab; a bare
stream read of the same file in the same tab, to its end; ndsnetset show;
the ratio page / read of each round (the goal is 1.1 or less) and page /
ndsnetset; and the tab's memory: the JavaScript heap after the open and
the highest resident size of this browser's renderer processes (its own
only, not other users' or other browsers') while it opened, both from the
rounds where the page ran first. The folder's case is timed the same way,
from the files handed to the page to the last one's line (its goal: 1.25
or less of the bare reads' sum), in the same rounds, the page first in the
rounds where the bare read of the big image came first.
"""
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

RUNS = int(sys.argv[1]) if len(sys.argv) > 1 else 9
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
# The test module takes its first argument as the site's folder at import:
# it gets the site, and this script's own arguments stay read above.
sys.argv[1:] = [os.path.join(ROOT, "build-web", "site")]
sys.path.insert(0, os.path.join(ROOT, "tests"))
import web_page  # noqa: E402  (the server and the browser as the page's test has them)

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

NDSNETSET = os.environ.get("NDSNETSET", os.path.join(ROOT, "build", "ndsnetset"))
web_page.SITE = os.path.join(ROOT, "build-web", "site")
SIZE = 256 * 1024 * 1024
FOLDER = 8  # images of SIZE / FOLDER each


def descendants(root):
    """The processes below root (this run's browser), by their parents."""
    parents = {}
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open("/proc/%s/stat" % pid) as f:
                    parents[int(pid)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    below, grew = {root}, True
    while grew:
        more = {p for p, parent in parents.items() if parent in below} - below
        grew = bool(more)
        below |= more
    return below - {root}


def renderer_rss_kib(root, stop, peak):
    """Samples the resident size of this browser's renderer processes."""
    while not stop.is_set():
        for pid in descendants(root):
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    if b"--type=renderer" not in f.read():
                        continue
                with open("/proc/%d/status" % pid) as f:
                    for line in f:
                        if line.startswith("VmRSS:"):
                            peak[pid] = max(peak.get(pid, 0), int(line.split()[1]))
            except OSError:
                pass
        time.sleep(0.02)


# In the tab: the time from a file input's change to the page's fields
# showing the block, and a bare read of a file to its end by its stream.
WATCH = """
    window.benchStart = 0; window.benchShown = 0;
    document.addEventListener('change', () => { window.benchStart = performance.now(); }, true);
    new MutationObserver(() => {
      if (!window.benchShown && document.getElementById('server').value === 'ds.example.org')
        window.benchShown = performance.now();
    }).observe(document.getElementById('status'), {childList: true, characterData: true, subtree: true});
    window.benchListed = 0;
    new MutationObserver(() => {
      if (!window.benchListed && /ROMs listed: /.test(document.getElementById('status').textContent))
        window.benchListed = performance.now();
    }).observe(document.getElementById('status'), {childList: true, characterData: true, subtree: true});
    const all = document.createElement('input');
    all.type = 'file';
    all.multiple = true;
    all.id = 'bench-read-all';
    all.addEventListener('change', async () => {
      const t0 = performance.now();
      for (const file of all.files) {
        const reader = file.stream().getReader();
        while (!(await reader.read()).done) {}
      }
      window.benchReadAll = performance.now() - t0;
    });
    document.body.append(all);
    const bare = document.createElement('input');
    bare.type = 'file';
    bare.id = 'bench-read';
    bare.addEventListener('change', async () => {
      const t0 = performance.now();
      const reader = bare.files[0].stream().getReader();
      while (!(await reader.read()).done) {}
      window.benchRead = performance.now() - t0;
    });
    document.body.append(bare);
"""


def main():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "big.nds")
        with open(path, "wb") as f:
            chunk = bytes((i * 13 + 1) & 0xFF for i in range(1 << 20))
            for _ in range(SIZE // len(chunk) - 1):
                f.write(chunk)
            f.write(chunk[:len(chunk) - 176])
            f.write(web_page.block(b"ds.example.org", 10020, 2))
        folder = []
        for i in range(FOLDER):
            part = os.path.join(tmp, "f%d.nds" % i)
            with open(part, "wb") as f:
                for _ in range(SIZE // FOLDER // len(chunk) - 1):
                    f.write(chunk)
                f.write(chunk[:len(chunk) - 176])
                f.write(web_page.block(b"ds.example.org", 10020 + i, 2))
            folder.append(part)
        subprocess.run(["cat", path] + folder, stdout=subprocess.DEVNULL, check=True)  # the page cache warm for both

        server = web_page.Server()
        driver = web_page.chromium("en-US")
        browser = driver.service.process.pid
        page_ms, read_ms, tool_ms, heap, rss = [], [], [], [], []
        list_ms, read_all_ms = [], []

        def bare_read_all():
            driver.find_element(By.ID, "bench-read-all").send_keys("\n".join(folder))
            WebDriverWait(driver, 120, poll_frequency=0.01).until(lambda d: d.execute_script("return window.benchReadAll"))
            read_all_ms.append(driver.execute_script("return window.benchReadAll"))

        def page_list():
            driver.execute_script("window.benchStart = 0; window.benchListed = 0;")
            driver.find_element(By.ID, "batch-files").send_keys("\n".join(folder))
            WebDriverWait(driver, 120, poll_frequency=0.01).until(lambda d: d.execute_script("return window.benchListed"))
            list_ms.append(driver.execute_script("return window.benchListed - window.benchStart"))

        def bare_read():
            driver.find_element(By.ID, "bench-read").send_keys(path)
            WebDriverWait(driver, 120, poll_frequency=0.01).until(lambda d: d.execute_script("return window.benchRead"))
            read_ms.append(driver.execute_script("return window.benchRead"))

        def page_open(first):
            stop, peak = threading.Event(), {}
            sampler = threading.Thread(target=renderer_rss_kib, args=(browser, stop, peak))
            sampler.start()
            driver.find_element(By.ID, "rom").send_keys(path)
            WebDriverWait(driver, 120, poll_frequency=0.01).until(lambda d: d.execute_script("return window.benchShown"))
            page_ms.append(driver.execute_script("return window.benchShown - window.benchStart"))
            stop.set()
            sampler.join()
            # The tab's memory where the page ran first: else the bare read's
            # chunks, not yet collected, are counted as the page's.
            if first:
                heap.append(driver.execute_script("return performance.memory ? performance.memory.usedJSHeapSize : 0") / 2**20)
                rss.append(max(peak.values()) / 1024 if peak else 0)

        try:
            for round_ in range(RUNS):
                t0 = time.perf_counter()
                out = subprocess.run([NDSNETSET, "show", path], capture_output=True, check=True, text=True).stdout
                tool_ms.append((time.perf_counter() - t0) * 1000)
                assert "ds.example.org" in out

                driver.get(server.origin + "/")
                WebDriverWait(driver, 20).until(lambda d: d.execute_script("return document.body.dataset.ready === 'true'"))
                driver.execute_script(WATCH)
                if round_ % 2 == 0:
                    bare_read()
                    page_open(False)
                    page_list()
                    bare_read_all()
                else:
                    page_open(True)
                    bare_read()
                    bare_read_all()
                    page_list()
        finally:
            driver.quit()
            server.stop()

    def spread(values, unit="ms", digits=0):
        q = statistics.quantiles(values, n=4, method="inclusive") if len(values) > 1 else [values[0]] * 3
        return "%.*f %s (quartiles %.*f to %.*f)" % (digits, q[1], unit, digits, q[0], digits, q[2])

    ratios = [p / r for p, r in zip(page_ms, read_ms)]
    print("256 MiB image, block at the end, %d rounds in alternating order, page cache warm: medians (quartiles)" % RUNS)
    print("  page, until the fields show: %s" % spread(page_ms))
    print("  bare stream read, same tab:  %s" % spread(read_ms))
    print("  ndsnetset show:              %s" % spread(tool_ms))
    print("  ratio page / bare read, each round: %s   (goal: 1.1 or less)" % spread(ratios, "x", 2))
    print("    page first: %s; bare read first: %s" % (
        " ".join("%.2f" % r for r in ratios[1::2]), " ".join("%.2f" % r for r in ratios[0::2])))
    print("  ratio page / ndsnetset:      %.1f" % (statistics.median(page_ms) / statistics.median(tool_ms)))
    folder_ratios = [p / r for p, r in zip(list_ms, read_all_ms)]
    print("%d images of %d MiB, several at once, each block at its end:" % (FOLDER, SIZE // FOLDER >> 20))
    print("  page, until the last one's line: %s" % spread(list_ms))
    print("  bare stream reads, one by one:   %s" % spread(read_all_ms))
    print("  ratio page / bare reads' sum, each round: %s   (goal: 1.25 or less)" % spread(folder_ratios, "x", 2))
    print("    page first: %s; bare reads first: %s" % (
        " ".join("%.2f" % r for r in folder_ratios[0::2]), " ".join("%.2f" % r for r in folder_ratios[1::2])))
    print("  tab, rounds with the page first: JavaScript heap %.1f MiB after the open;"
          " this browser's renderers' peak resident size %.0f MiB" %
          (statistics.median(heap), max(rss)))


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""The page's batch over many ROMs: N (200 by default; N=20 in the
environment for fewer) sparse ROMs of 64 MiB listed, applied and saved as
one stored zip, in a headless Chromium (after ./run web). Prints the times,
the zip's size, the renderers' peak resident size and the JavaScript heap,
and checks the zip with Python's zipfile (every CRC-32). Needs disk room
for the zip (12.5 GiB for 200).
"""
import os, sys, time, zipfile, threading, tempfile
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.argv = [sys.argv[0], os.path.join(ROOT, "build-web", "site")]
sys.path.insert(0, os.path.join(ROOT, "tests"))
import web_page as w
from selenium.webdriver.support.ui import WebDriverWait
from selenium.webdriver.common.by import By
N, SIZE = int(os.environ.get("N", "200")), 64 << 20
work = tempfile.TemporaryDirectory(); src = os.path.join(work.name, "roms"); os.makedirs(src)
paths = []
for i in range(N):
    p = os.path.join(src, "r%03d.nds" % i); paths.append(p)
    if not os.path.exists(p):
        with open(p, "wb") as f: f.write(w.rom(100 + i, 4096, port=1000 + i)); f.truncate(SIZE)
srv = w.Server(); d = w.chromium("en-US")
dl = os.path.join(work.name, "dl"); os.makedirs(dl)
d.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": dl})
peak = [0]; stop = [False]
def sample():
    while not stop[0]:
        tot = 0
        for pid in os.listdir("/proc"):
            if not pid.isdigit(): continue
            try:
                cmd = open("/proc/%s/cmdline" % pid, "rb").read()
                if b"chromium" in cmd and b"--type=renderer" in cmd:
                    for line in open("/proc/%s/status" % pid):
                        if line.startswith("VmRSS"): tot += int(line.split()[1])
            except OSError: pass
        peak[0] = max(peak[0], tot); time.sleep(0.2)
threading.Thread(target=sample, daemon=True).start()
d.get(srv.origin + "/"); WebDriverWait(d, 20).until(lambda d: d.execute_script("return document.body.dataset.ready === 'true'"))
el = lambda i: d.find_element(By.ID, i)
t0 = time.time(); el("batch-files").send_keys("\n".join(paths))
WebDriverWait(d, 600).until(lambda _: "ROMs listed:" in el("status").text or el("fault").text)
t1 = time.time(); print("listed %d in %.1f s, status %r" % (N, t1 - t0, el("status").text), flush=True)
el("batch-port").send_keys("4242")
el("batch-apply").click()
WebDriverWait(d, 1800).until(lambda _: "written," in el("status").text)
t2 = time.time(); print("applied in %.1f s: %r" % (t2 - t1, el("status").text), flush=True)
out = os.path.join(dl, "roms.zip")
WebDriverWait(d, 1800, poll_frequency=1).until(lambda _: os.path.exists(out) and not any(f.endswith(".crdownload") for f in os.listdir(dl)))
t3 = time.time(); print("download done in %.1f s, %d bytes" % (t3 - t2, os.path.getsize(out)), flush=True)
heap = d.execute_script("return performance.memory ? performance.memory.usedJSHeapSize : 0")
stop[0] = True
print("renderers' peak RSS %d MiB, JS heap %d MiB" % (peak[0] // 1024, heap >> 20))
with zipfile.ZipFile(out) as z:
    names = z.namelist(); print("members", len(names))
    bad = z.testzip(); print("testzip (every CRC):", bad)
    with z.open("r%03d.nds" % (N - 1)) as f:
        head = f.read(4096)
    want = bytearray(w.rom(100 + N - 1, 4096, port=1000 + N - 1)); want[99 + N:275 + N] = w.block(b"127.0.0.1", 4242, 2)
    print("last ROM's block as set:", head == bytes(want))
d.quit(); srv.stop()

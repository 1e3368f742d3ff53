#!/usr/bin/python3
"""The web page's pictures (docs/web-*.png): a ROM opened through a link's
values, in English and in Japanese, in a headless Chromium.

    tools/web-shots.py SITE_FOLDER OUT_FOLDER
"""
import os
import sys
import tempfile
import time

site, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
sys.argv[1:] = [site]
import web_page  # noqa: E402  (the server, the browser and the ROM as the page's test has them)

from selenium.webdriver.common.by import By  # noqa: E402

with tempfile.TemporaryDirectory() as tmp:
    rom = os.path.join(tmp, "game.nds")
    with open(rom, "wb") as f:
        f.write(web_page.rom(4096, 8368))
    server = web_page.Server()
    driver = web_page.chromium("en-US")
    try:
        driver.set_window_size(760, 820)
        for japanese, name in ((False, "web-en.png"), (True, "web-ja.png")):
            driver.get(server.origin + "/?server=ds.example.org&port=10020&latency=2")
            time.sleep(1.5)
            if japanese:
                driver.find_element(By.ID, "lang-ja").click()
            driver.find_element(By.ID, "rom").send_keys(rom)
            time.sleep(1.5)
            driver.execute_script("document.activeElement.blur()")
            driver.save_screenshot(os.path.join(out, name))
    finally:
        driver.quit()
        server.stop()

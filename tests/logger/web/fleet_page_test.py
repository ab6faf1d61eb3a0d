#!/usr/bin/env python3
"""The fleet page in a real browser: headless Chromium driven by Selenium.

Two simulated controllers on private loopback ports, ats-logger serving the
page; one controller's input 1 fails: its tile must follow within a few
seconds, the transfer must show as its last event, its page must list the
events and draw the chart; the page must read in English and in Russian.
Every process it starts is stopped by its own pid; the whole run is bounded.

usage: fleet_page_test.py BIN_DIR [--screenshots DIR]
Exit 0 when it passed, 1 when it failed, 77 when a browser is missing.
"""
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

CHROMEDRIVER = "/usr/bin/chromedriver"
CHROMIUM = "/usr/bin/chromium"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, seconds, step=0.1):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = what()
        if value:
            return value
        time.sleep(step)
    return what()


class Processes:
    def __init__(self):
        self.started = []

    def start(self, args, **kw):
        p = subprocess.Popen(args, **kw)
        self.started.append(p)
        return p

    def stop_all(self):
        for p in reversed(self.started):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def browser(language):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    options.add_argument("--headless=new")
    options.add_argument("--window-size=1366,768")
    options.add_argument("--lang=" + language)
    options.add_argument("--disable-gpu")
    options.add_argument("--disable-dev-shm-usage")
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.add_experimental_option("prefs", {"intl.accept_languages": language})
    # The driver is named: Selenium's own manager would go online to find one.
    return webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)


# Text is read in the page itself: the tiles are drawn anew every second, so
# an element found one moment may be gone the next.
def text_of(driver, selector):
    return driver.execute_script(
        "const e = document.querySelector(arguments[0]); return e ? e.innerText : '';", selector)


def tile_text(driver, name):
    return text_of(driver, 'article.tile[data-name="%s"]' % name)


def main():
    bin_dir = sys.argv[1]
    shots = sys.argv[sys.argv.index("--screenshots") + 1] if "--screenshots" in sys.argv else None
    try:
        import selenium  # noqa: F401
    except ImportError:
        print("python3-selenium is not installed")
        return 77
    if not (os.access(CHROMEDRIVER, os.X_OK) and os.access(CHROMIUM, os.X_OK)):
        print("chromium and chromium-driver are not installed")
        return 77

    procs = Processes()
    work = tempfile.mkdtemp(prefix="ats-fleet-")
    failures = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what, flush=True)
        if not ok:
            failures.append(what)
        return ok

    try:
        sims = {}
        for name in ("boiler-room", "pump-house"):
            port = free_port()
            sim = procs.start([os.path.join(bin_dir, "ats-sim"), "--tcp", "127.0.0.1:%d" % port, "--duration", "300"],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, text=True)
            sims[name] = (sim, port)
        http = free_port()
        config = os.path.join(work, "logger.toml")
        with open(config, "w") as f:
            f.write('[http]\nlisten = "127.0.0.1:%d"\n\n' % http)
            for name, (_, port) in sims.items():
                f.write('[[controller]]\nname = "%s"\ntcp = "127.0.0.1:%d"\nlog_folder = "%s/%s"\n\n'
                        % (name, port, work, name))
        logger = procs.start([os.path.join(bin_dir, "ats-logger"), "--config", config],
                             stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "logger.err"), "w"))
        base = "http://127.0.0.1:%d" % http

        def online():
            try:
                data = json.load(urllib.request.urlopen(base + "/api/v1/controllers", timeout=2))
                return all(c["online"] for c in data["controllers"]) and len(data["controllers"]) == 2
            except OSError:
                return False

        if not check(wait_for(online, 20), "the logger serves both controllers"):
            return 1

        driver = browser("en-US,en")
        try:
            start = time.monotonic()
            driver.get(base + "/")
            check(wait_for(lambda: "online" in tile_text(driver, "pump-house"), 10), "both tiles drawn")
            print("first paint with both tiles: %.2f s" % (time.monotonic() - start))
            check(driver.title == "ATS fleet", "English title")
            check("Load on: Input 1" in tile_text(driver, "pump-house"), "the load on input 1")

            sims["pump-house"][0].stdin.write("input1-fail on\n")
            sims["pump-house"][0].stdin.flush()
            failed = time.monotonic()
            seen = wait_for(lambda: "lost" in tile_text(driver, "pump-house"), 10, 0.05)
            took = time.monotonic() - failed
            print("input 1 lost shown after %.2f s" % took)
            check(seen and took <= 3.0, "the failure reaches the tile within seconds")
            check("lost" not in tile_text(driver, "boiler-room"), "the other tile stays as it was")
            check(wait_for(lambda: "Transfer completed: Input 1 -> Input 2" in tile_text(driver, "pump-house"), 20),
                  "the transfer is the tile's last event")
            check(wait_for(lambda: "Load on: Input 2" in tile_text(driver, "pump-house"), 5), "the load on input 2")
            if shots:
                driver.save_screenshot(os.path.join(shots, "fleet-en.png"))

            # Only with alarms: the failed one stays.
            from selenium.webdriver.common.by import By
            driver.find_element(By.ID, "onlyAlarms").click()
            check(wait_for(lambda: tile_text(driver, "boiler-room") == "" and tile_text(driver, "pump-house") != "", 3),
                  "filter: only with alarms")

            driver.get(base + "/c/pump-house")
            check(wait_for(lambda: "Transfer completed" in text_of(driver, "#events"), 15),
                  "the controller's page lists today's events")
            drawn = wait_for(lambda: driver.execute_script(
                "const c = document.querySelector('canvas');"
                "const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;"
                "let n = 0; for (let i = 3; i < d.length; i += 4) if (d[i]) ++n; return n;"), 10)
            check(drawn and drawn > 1000, "the chart is drawn (%s pixels)" % drawn)
            check("Input 1: U L1" in text_of(driver, "#values"), "every value, named")
            if shots:
                driver.save_screenshot(os.path.join(shots, "fleet-controller-en.png"))
        finally:
            driver.quit()

        driver = browser("ru-RU,ru")
        try:
            driver.get(base + "/")
            check(wait_for(lambda: "на связи" in tile_text(driver, "boiler-room"), 10), "Russian tiles")
            check(driver.title == "Парк АВР", "Russian title")
            check("Переключение выполнено" in tile_text(driver, "pump-house"), "Russian event text")
            if shots:
                driver.save_screenshot(os.path.join(shots, "fleet-ru.png"))
        finally:
            driver.quit()
        check(logger.poll() is None, "the logger still runs")
    finally:
        procs.stop_all()
    if failures:
        print("failed: " + "; ".join(failures))
        with open(os.path.join(work, "logger.err")) as f:
            print(f.read())
        return 1
    return 0


if __name__ == "__main__":
    signal.alarm(240)
    sys.exit(main())

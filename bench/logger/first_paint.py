#!/usr/bin/env python3
"""Prints the seconds from navigation start until the fleet page has drawn
its tiles ("1.23 s"), in headless Chromium through Selenium.

usage: first_paint.py URL TILES
"""
import os
import sys
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def main():
    url, tiles = sys.argv[1], int(sys.argv[2])
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    options.add_argument("--headless=new")
    options.add_argument("--window-size=1366,768")
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    # The driver is named: Selenium's own manager would go online to find one.
    driver = webdriver.Chrome(service=Service(executable_path="/usr/bin/chromedriver"), options=options)
    try:
        driver.get("about:blank")  # the browser itself is up before the clock starts
        driver.get(url)
        end = time.monotonic() + 30
        while time.monotonic() < end:
            drawn = driver.execute_script(
                "const m = performance.getEntriesByName('ats-tiles-drawn');"
                "return m.length ? [m[0].startTime, document.querySelectorAll('article.tile').length] : null;")
            if drawn and drawn[1] >= tiles:
                print("%.2f s" % (drawn[0] / 1000.0))
                return 0
            time.sleep(0.05)
        print("not drawn in 30 s")
        return 1
    finally:
        driver.quit()


if __name__ == "__main__":
    sys.exit(main())

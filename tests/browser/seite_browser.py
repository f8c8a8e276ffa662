#!/usr/bin/python3
"""The settings page in a real browser: Debian's chromium, headless, driven
through Selenium and chromium-driver, with the N9's screen of 480x854.
Logs in against the loopback TLS instance (reading the QR code back from
the screen), changes a setting, meets a refusal, logs out and ends the
page. Leaves its screenshots in the folder given with --out, from which
scripts/seite-bild makes the README's picture.

Usage: seite_browser.py --konto BUILD/vandrell-konto --out FOLDER
A browser that cannot start is a failure, never a skip: label the test to
leave it out (ctest -LE browser).
"""
import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

HERE = pathlib.Path(__file__).resolve().parent
SERVER = HERE.parent / "servers" / "https_server.py"
CODE = "beispiel-code"
SECRETS = ("beispiel-zugangstoken", "beispiel-client-geheimnis", CODE)
WIDTH, HEIGHT = 480, 854


def start_instance():
    server = subprocess.Popen([sys.executable, str(SERVER)], stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline())
    return server, "127.0.0.1:%d" % port


def start_page(konto, home):
    env = dict(os.environ, HOME=str(home))
    env.pop("DBUS_SESSION_BUS_ADDRESS", None)
    page = subprocess.Popen([konto, "seite", "--kein-browser"], stdout=subprocess.PIPE, text=True,
                            env=env)
    return page, page.stdout.readline().strip()


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--disable-gpu", "--no-first-run",
                     "--window-size=%d,%d" % (WIDTH, HEIGHT)):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # chromium refuses its sandbox to root
    # The phone's screen: a mobile viewport of 480x854 at one pixel per pixel.
    options.add_experimental_option("mobileEmulation", {
        "deviceMetrics": {"width": WIDTH, "height": HEIGHT, "pixelRatio": 1.0}})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)


class Check:
    def __init__(self, driver, out):
        self.driver, self.out, self.failures, self.passed = driver, out, [], 0

    def expect(self, what, ok, detail=""):
        if ok:
            self.passed += 1
        else:
            self.failures.append("%s %s" % (what, detail))
            print("FAILED: %s %s" % (what, detail), flush=True)

    def message(self):
        found = self.driver.find_elements(By.ID, "meldung")
        return found[0].text if found else ""

    def submit(self, value):
        """Presses a button and waits for the next page (a marker on the old one is gone)."""
        button = self.driver.find_element(By.CSS_SELECTOR, 'input[type=submit][value="%s"]' % value)
        self.driver.execute_script("window.vorher = true; arguments[0].scrollIntoView(true);", button)
        button.click()

        def next_page(driver):
            try:
                return driver.execute_script(
                    "return window.vorher !== true && document.readyState === 'complete'")
            except Exception:  # the old page is going
                return False
        WebDriverWait(self.driver, 20).until(next_page)

    def shot(self, name, element_id=None):
        if element_id:
            element = self.driver.find_element(By.ID, element_id)
            self.driver.execute_script("arguments[0].scrollIntoView(true);", element)
        else:
            self.driver.execute_script("window.scrollTo(0, 0);")
        path = self.out / (name + ".png")
        self.driver.save_screenshot(str(path))
        return path

    def fits_the_phone(self, when):
        """Text about 24 px, controls at least 64 px high, nothing wider than the screen."""
        d = self.driver
        size = d.execute_script("return getComputedStyle(document.body).fontSize")
        self.expect(when + ": text 24px", size == "24px", size)
        width = d.execute_script("return document.documentElement.scrollWidth")
        self.expect(when + ": no sideways scrolling", width <= WIDTH, str(width))
        for element in d.find_elements(By.CSS_SELECTOR, "input[type=submit], input[type=text], label"):
            height = element.size["height"]
            self.expect(when + ": control 64px high", height >= 64,
                        "%s %s" % (element.get_attribute("outerHTML")[:80], height))

    def no_secrets(self, when):
        source = self.driver.page_source
        for secret in SECRETS:
            self.expect(when + ": no secret", secret not in source, secret)


def decode_qr(path):
    if shutil.which("zbarimg") is None:
        return None
    done = subprocess.run(["zbarimg", "--raw", "-q", str(path)], capture_output=True, text=True)
    return done.stdout.strip()


def run(konto, out):
    out.mkdir(parents=True, exist_ok=True)
    home = pathlib.Path(tempfile.mkdtemp(prefix="seite-browser-"))
    (home / ".config").mkdir()
    account = home / ".config" / "vandrell" / "account.json"
    server, instance = start_instance()
    page, address = start_page(konto, home)
    driver = None
    try:
        driver = browser()
        check = Check(driver, out)
        driver.get(address)
        check.expect("the page", "Dienstzustand unbekannt" in driver.page_source)
        check.fits_the_phone("start")
        check.shot("1-start")

        driver.find_element(By.ID, "instanz").send_keys(instance)
        check.submit("Anmelden")
        check.expect("the login began", driver.find_elements(By.ID, "link"), check.message() or driver.page_source[:300])
        link = driver.find_element(By.ID, "link")
        href = link.get_attribute("href")
        check.expect("the link", href.startswith("https://%s/oauth/authorize?" % instance), href)
        check.expect("the link without referrer", link.get_attribute("rel") == "noreferrer")
        check.fits_the_phone("login")
        qr = check.shot("2-anmelden", "link")
        decoded = decode_qr(qr)
        check.expect("zbarimg installed", decoded is not None)
        check.expect("the QR code holds the link", decoded == href, "%r %r" % (decoded, href))

        code = driver.find_element(By.ID, "code")
        check.expect("the code field", code.get_dom_attribute("autocapitalize") == "off" and
                     code.get_dom_attribute("autocorrect") == "off")
        # Spaces of a code copied by hand are dropped (a line break would
        # send the form in a one-line field).
        code.send_keys(" beispiel- code ")
        check.submit("Code senden")
        check.expect("logged in", check.message() == "angemeldet als @anna auf " + instance,
                     check.message())
        check.no_secrets("logged in")
        check.shot("3-angemeldet")

        driver.find_element(By.CSS_SELECTOR, 'input[name=home][value=nein]').click()
        check.submit("Speichern")
        check.expect("a setting", check.message() == "home = nein", check.message())
        check.expect("the file", json.loads(account.read_text()).get("home") is False)

        interval = driver.find_element(By.ID, "interval")
        interval.clear()
        interval.send_keys("60")
        check.submit("Speichern")
        check.expect("a refusal", check.message() == "setzen: interval: ganze Sekunden ab 120",
                     check.message())
        check.expect("the file unchanged", "interval" not in json.loads(account.read_text()))
        check.shot("4-abgelehnt")

        check.submit("Abmelden")
        check.expect("logged out", check.message() == "abgemeldet, Zugang widerrufen",
                     check.message())
        check.expect("no token", "token" not in json.loads(account.read_text()))
        check.no_secrets("logged out")

        check.submit("Fertig")
        check.expect("the end", "Fertig. Diese Seite kann geschlossen werden." in driver.page_source)
        check.shot("5-fertig")
        check.expect("the page ended with 0", page.wait(timeout=10) == 0)
        print("%d passed, %d failed" % (check.passed, len(check.failures)), flush=True)
        return 1 if check.failures else 0
    finally:
        if driver is not None:
            driver.quit()
        for process in (page, server):
            if process.poll() is None:
                process.terminate()
                process.wait(timeout=10)
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--konto", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    started = time.monotonic()
    status = run(args.konto, pathlib.Path(args.out))
    print("seite_browser: %.1f s, screenshots in %s" % (time.monotonic() - started, args.out))
    return status


if __name__ == "__main__":
    sys.exit(main())

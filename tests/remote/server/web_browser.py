"""Debian's Chromium, headless, driven through Selenium the way a person reads and works a page:
sections by their headings, controls by their visible labels; and curl for single requests."""
import os
import shutil
import subprocess
import tempfile
import time
from collections import namedtuple

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
WAIT_SECONDS = 10

Reply = namedtuple("Reply", "status body")


def curl(*args):
    """Status and body of one request (status 0: no answer)."""
    result = subprocess.run(["curl", "-s", "--max-time", "10", "-w", "\n%{http_code}", *args],
                            capture_output=True, timeout=30)
    text = result.stdout.decode("utf-8", "replace")
    body, _, status = text.rpartition("\n")
    return Reply(int(status or 0), body)


def literal(text):
    """An XPath string literal."""
    return "'%s'" % text if "'" not in text else '"%s"' % text


class Browser:
    """One headless Chromium with a fresh profile that prefers `language`."""

    def __init__(self, work, language):
        os.makedirs(work, exist_ok=True)
        self.profile = tempfile.mkdtemp(prefix="chromium-", dir=work)
        self.language = language

    def __enter__(self):
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for argument in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                         "--disable-component-update", "--disable-sync", "--no-first-run",
                         "--disable-dev-shm-usage", "--window-size=1100,1100",
                         "--user-data-dir=" + self.profile, "--lang=" + self.language):
            options.add_argument(argument)
        options.add_experimental_option("prefs", {"intl.accept_languages": self.language})
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        return self

    def __exit__(self, *exc):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def open(self, url):
        self.driver.get(url)

    def text(self):
        return self.driver.find_element(By.TAG_NAME, "body").text

    def section(self, heading):
        return self.driver.find_element(By.XPATH, "//section[h2[starts-with(normalize-space(.), %s)]]" % literal(heading))

    def radio(self, heading, label):
        return self.section(heading).find_element(By.XPATH, ".//label[normalize-space(.)=%s]/input" % literal(label))

    def button(self, within, label):
        return within.find_element(By.XPATH, ".//button[normalize-space(.)=%s]" % literal(label))

    def entry(self, within, label):
        name = within.find_element(By.XPATH, ".//label[normalize-space(.)=%s]" % literal(label)).get_attribute("for")
        return within.find_element(By.ID, name)

    def choose(self, heading, label):
        self.radio(heading, label).click()

    def set_frequency(self, heading, hertz, button):
        section = self.section(heading)
        entry = section.find_element(By.XPATH, ".//form//input[@type='text']")
        entry.click()
        entry.send_keys(Keys.CONTROL, "a")
        entry.send_keys(hertz)
        self.button(section, button).click()

    def wait_for(self, condition, seconds=WAIT_SECONDS):
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() > deadline:
                raise AssertionError("not within %.1f s" % seconds)
            time.sleep(0.02)

    def wait_checked(self, heading, label, seconds=WAIT_SECONDS):
        """Waits until the radio is the checked one of its section."""
        self.wait_for(lambda: self.radio(heading, label).is_selected(), seconds)

    def command(self, line, send):
        """Sends a line from the command box; returns the answer it shows."""
        section = self.driver.find_element(By.ID, "command")
        entry = section.find_element(By.XPATH, ".//input[@type='text']")
        entry.click()
        entry.send_keys(Keys.CONTROL, "a")
        entry.send_keys(line)
        answer = section.find_element(By.TAG_NAME, "output")
        before = answer.text
        self.button(section, send).click()
        self.wait_for(lambda: answer.text and answer.text != before)
        return answer.text

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        self.driver.save_screenshot(path)

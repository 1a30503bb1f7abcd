#!/usr/bin/python3
"""The web gateway in a real headless browser (Debian's chromium, driven by
Selenium): the main service stand-in, a project service and KestrWeb run as
programs over a fresh database of the private test server.

  browser_test.py BIN_DIR SCHEMA

Needs the KSL_TEST_DB_* variables (scripts/testdb.sh start ...; source env.sh).
"""
import hashlib
import os
import random
import shutil
import sys
import tempfile
import unittest
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as ec
from selenium.webdriver.support.ui import WebDriverWait

from web_suite import Suite

BIN, SCHEMA = sys.argv[1], sys.argv[2]


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1200,900", "--hide-scrollbars",
                 "--user-data-dir=" + tempfile.mkdtemp(prefix="ksl_chromium_")):
        options.add_argument(flag)
    service = webdriver.ChromeService(executable_path="/usr/bin/chromedriver") \
        if hasattr(webdriver, "ChromeService") else webdriver.chrome.service.Service("/usr/bin/chromedriver")
    return webdriver.Chrome(service=service, options=options)


class BrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.suite = Suite(BIN, SCHEMA)
        cls.driver = browser()
        # The page redraws lists as answers arrive: an element found just before a
        # redraw is looked up again on the next poll.
        cls.wait = WebDriverWait(cls.driver, 15, ignored_exceptions=[StaleElementReferenceException])
        cls.shots = os.environ.get("KSL_WEB_SCREENSHOTS")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.suite.close()

    def setUp(self):
        self.driver.set_window_size(1200, 900)
        self.driver.delete_all_cookies()
        self.driver.get(self.suite.url)

    def by_id(self, name):
        return self.wait.until(ec.visibility_of_element_located((By.ID, name)))

    def shot(self, name):
        if self.shots:
            self.driver.save_screenshot(os.path.join(self.shots, name + ".png"))

    def sign_in(self, password):
        self.by_id("user").clear()
        self.by_id("user").send_keys("ann")
        self.by_id("password").send_keys(password)
        self.shot("web_signin")
        self.by_id("signin").click()

    def error_text(self):
        return self.wait.until(lambda d: d.find_element(By.ID, "error").text)

    def test_a_day_from_sign_in_to_sign_out(self):
        d = self.driver
        self.sign_in("secret")
        self.wait.until(lambda _: "Ann Lee" in d.find_element(By.ID, "who").text)
        self.wait.until(lambda _: self.by_id("project-select").get_attribute("value") == "3")

        # Expand the tree and open the container below.
        self.wait.until(ec.element_to_be_clickable((By.CSS_SELECTOR, "#tree li[data-no='30'] .toggle"))).click()
        draft = self.wait.until(ec.element_to_be_clickable((By.CSS_SELECTOR, "#tree li[data-no='31'] .name")))
        draft.click()
        self.wait.until(lambda _: d.find_element(By.ID, "place").text == "Draft")

        # Post a log with an attachment through the file input.
        payload = bytes(random.Random(5).getrandbits(8) for _ in range(200 * 1024))
        folder = tempfile.mkdtemp(prefix="ksl_upload_")
        path = os.path.join(folder, "plan <b>1<i>.bin")
        with open(path, "wb") as f:
            f.write(payload)
        self.by_id("new-log").click()
        self.by_id("post-title").send_keys("Weekly <script>alert(1)</script>")
        self.by_id("post-body").send_keys("All on track.")
        d.find_element(By.ID, "post-files").send_keys(path)
        self.wait.until(lambda _: "plan <b>1<i>.bin" in d.find_element(By.ID, "post-list").text)
        self.shot("web_post")
        self.by_id("post-submit").click()

        # It is listed, opens, and shows the title as text.
        self.wait.until(lambda _: d.find_element(By.ID, "log-title").text == "Weekly <script>alert(1)</script>")
        self.assertIn("Weekly <script>", d.find_element(By.ID, "logs").text)
        self.assertEqual(d.find_element(By.ID, "log-body").text, "All on track.")
        self.shot("web_log")

        # The download link gives the same bytes, as an attachment.
        link = self.by_id("log-files").find_element(By.TAG_NAME, "a")
        cookie = "; ".join("%s=%s" % (c["name"], c["value"]) for c in d.get_cookies())
        with urllib.request.urlopen(urllib.request.Request(link.get_attribute("href"),
                                                           headers={"Cookie": cookie})) as res:
            self.assertTrue(res.headers["Content-Disposition"].startswith("attachment;"))
            self.assertEqual(hashlib.sha256(res.read()).hexdigest(), hashlib.sha256(payload).hexdigest())
        shutil.rmtree(folder)

        # Search finds the container.
        self.by_id("search-text").send_keys("Weekly")
        self.by_id("search-submit").click()
        hit = self.wait.until(ec.element_to_be_clickable((By.CSS_SELECTOR, "#search-results button")))
        self.assertEqual(hit.text, "Alpha/Plans/Draft")
        hit.click()

        # Mark read, then sign out.
        self.wait.until(ec.element_to_be_clickable((By.CSS_SELECTOR, "#logs[aria-busy='false'] button"))).click()
        self.by_id("mark-read").click()
        self.wait.until(lambda _: "unread" not in d.find_element(By.CSS_SELECTOR, "#logs button").get_attribute("class"))
        self.shot("web_main")
        self.by_id("signout").click()
        self.by_id("signin")
        d.get(self.suite.url)
        self.by_id("signin")  # the session is gone

    def test_a_phone_and_the_keyboard_alone(self):
        d = self.driver
        d.set_window_size(390, 844)
        d.get(self.suite.url)
        self.sign_in("secret")
        self.wait.until(lambda _: self.by_id("project-select").get_attribute("value") == "3")

        # Only the keyboard: Tab to the toggle of Plans, Enter expands it.
        toggle = self.wait.until(ec.element_to_be_clickable((By.CSS_SELECTOR, "#tree li[data-no='30'] .toggle")))
        body = d.find_element(By.TAG_NAME, "body")
        for _ in range(40):
            if d.switch_to.active_element == toggle:
                break
            body.send_keys(Keys.TAB) if d.switch_to.active_element == body else \
                d.switch_to.active_element.send_keys(Keys.TAB)
        self.assertEqual(d.switch_to.active_element, toggle, "the tree is reached with Tab")
        toggle.send_keys(Keys.ENTER)
        draft = self.wait.until(ec.visibility_of_element_located((By.CSS_SELECTOR, "#tree li[data-no='31'] .name")))
        draft.send_keys(Keys.ENTER)
        self.wait.until(lambda _: d.find_element(By.ID, "place").text == "Draft")

        # A category shows its containers; open Plans and read its log.
        self.wait.until(ec.element_to_be_clickable((By.CSS_SELECTOR, "#categories button.category"))).click()
        in_category = self.wait.until(ec.element_to_be_clickable((By.CSS_SELECTOR, ".in-category button")))
        self.assertEqual(in_category.text, "Alpha/Plans/Draft")
        self.wait.until(ec.element_to_be_clickable((By.CSS_SELECTOR, "#tree li[data-no='30'] .name"))).click()
        self.wait.until(lambda _: d.find_element(By.ID, "place").text == "Plans")
        self.wait.until(ec.element_to_be_clickable((By.CSS_SELECTOR, "#logs[aria-busy='false'] button"))).click()
        self.wait.until(lambda _: d.find_element(By.ID, "log-title").text == "Kick-off")
        self.shot("web_phone")
        # Nothing is wider than the phone's screen.
        self.assertLessEqual(d.execute_script("return document.documentElement.scrollWidth"),
                             d.execute_script("return window.innerWidth"))

    def test_refusals(self):
        d = self.driver
        # A wrong password.
        self.sign_in("wrong")
        self.assertEqual(self.error_text(), "Wrong user or password")

        # A change without the CSRF token, from the signed-in page.
        self.by_id("password").clear()
        self.sign_in("secret")
        self.by_id("new-log")
        status = d.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch('/api/v1/session', {method: 'DELETE', credentials: 'same-origin'}).then(r => done(r.status));""")
        self.assertEqual(status, 403)

        # A path as an attachment's name.
        status = d.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch('/api/v1/session').then(r => r.json()).then(s => {
              const form = new FormData();
              form.append('title', 'x');
              form.append('name', '../../etc/passwd');
              form.append('size', '1');
              form.append('file', new Blob(['x']), '../../etc/passwd');
              return fetch('/api/v1/projects/3/containers/31/logs',
                           {method: 'POST', body: form, headers: {'X-CSRF-Token': s.csrf}});
            }).then(r => done(r.status));""")
        self.assertEqual(status, 400)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])

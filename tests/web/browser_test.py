#!/usr/bin/python3
"""The web gateway in a real headless browser (Debian's chromium, driven by
Selenium): the main service stand-in, a project service and KestrWeb run as
programs over a fresh database of the private test server.

  browser_test.py BIN_DIR SCHEMA

Needs the KSL_TEST_DB_* variables (scripts/testdb.sh start ...; source env.sh).
A failing test prints the step it was at, the page's text, the browser's
console and the programs' output and logs.
"""
import functools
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
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--window-size=1200,900", "--hide-scrollbars",
                 "--user-data-dir=" + tempfile.mkdtemp(prefix="ksl_chromium_")):
        options.add_argument(flag)
    service = webdriver.ChromeService(executable_path="/usr/bin/chromedriver") \
        if hasattr(webdriver, "ChromeService") else webdriver.chrome.service.Service("/usr/bin/chromedriver")
    return webdriver.Chrome(service=service, options=options)


def diagnosed(test):
    """On failure, prints what a reader of the CI log needs to tell why."""
    @functools.wraps(test)
    def run(self):
        self.current_step = "start"
        try:
            test(self)
        except BaseException:
            sys.stderr.write(self.report())
            raise
    return run


class BrowserTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.suite = Suite(BIN, SCHEMA)
        try:
            cls.driver = browser()
        except BaseException:
            cls.suite.close()
            raise
        # The page redraws lists as answers arrive: an element found just before a
        # redraw is looked up again on the next poll. The bound only ends a wait
        # for something that will not come; on a loaded machine pages are slow.
        cls.wait = WebDriverWait(cls.driver, 60, ignored_exceptions=[StaleElementReferenceException])
        cls.shots = os.environ.get("KSL_WEB_SCREENSHOTS")

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.suite.close()

    def setUp(self):
        self.driver.set_window_size(1200, 900)
        self.driver.delete_all_cookies()
        self.driver.get(self.suite.url)

    def step(self, what):
        self.current_step = what

    def report(self):
        d = self.driver
        parts = ["\n===== %s failed at the step: %s" % (self.id(), self.current_step)]
        try:
            parts.append("page %s\n--- the page's text:\n%s" % (
                d.current_url, d.execute_script("return document.body.innerText")))
            parts.append("--- the error box: %r" % d.execute_script(
                "const e = document.getElementById('error'); return e ? (e.hidden ? '' : e.textContent) : null"))
            parts.append("--- the browser's console:\n" + "\n".join(
                "%s %s" % (e.get("level"), e.get("message")) for e in d.get_log("browser")))
        except Exception as e:  # the browser itself may be what failed
            parts.append("--- the browser could not be asked: %s" % e)
        parts.append(self.suite.diagnostics())
        return "\n".join(parts) + "\n=====\n"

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

    @diagnosed
    def test_a_day_from_sign_in_to_sign_out(self):
        d = self.driver
        self.step("sign in, the categories answering late as on a loaded machine")
        # The page must not take the user back to the project's own logs when
        # an answer of its start comes after they opened a container.
        self.by_id("user")
        d.execute_script("""
            const asked = window.fetch;
            window.fetch = (url, init) => String(url).includes('/categories')
              ? new Promise((done) => setTimeout(done, 1500)).then(() => asked(url, init))
              : asked(url, init);""")
        self.sign_in("secret")
        self.wait.until(lambda _: "Ann Lee" in d.find_element(By.ID, "who").text)
        self.wait.until(lambda _: self.by_id("project-select").get_attribute("value") == "3")

        self.step("expand the tree and open the container below")
        self.wait.until(ec.element_to_be_clickable((By.CSS_SELECTOR, "#tree li[data-no='30'] .toggle"))).click()
        draft = self.wait.until(ec.element_to_be_clickable((By.CSS_SELECTOR, "#tree li[data-no='31'] .name")))
        draft.click()
        self.wait.until(lambda _: d.find_element(By.ID, "place").text == "Draft")

        self.step("post a log with an attachment through the file input")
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

        self.step("see the new log listed and opened, its title as text")
        self.wait.until(lambda _: d.find_element(By.ID, "log-title").text == "Weekly <script>alert(1)</script>")
        self.assertIn("Weekly <script>", d.find_element(By.ID, "logs").text)
        self.assertEqual(d.find_element(By.ID, "log-body").text, "All on track.")
        self.shot("web_log")

        self.step("download the attachment: the same bytes, as an attachment")
        link = self.by_id("log-files").find_element(By.TAG_NAME, "a")
        cookie = "; ".join("%s=%s" % (c["name"], c["value"]) for c in d.get_cookies())
        with urllib.request.urlopen(urllib.request.Request(link.get_attribute("href"),
                                                           headers={"Cookie": cookie})) as res:
            self.assertTrue(res.headers["Content-Disposition"].startswith("attachment;"))
            self.assertEqual(hashlib.sha256(res.read()).hexdigest(), hashlib.sha256(payload).hexdigest())
        shutil.rmtree(folder)

        self.step("search: it finds the container")
        self.by_id("search-text").send_keys("Weekly")
        self.by_id("search-submit").click()
        hit = self.wait.until(ec.element_to_be_clickable((By.CSS_SELECTOR, "#search-results button")))
        self.assertEqual(hit.text, "Alpha/Plans/Draft")
        hit.click()

        self.step("open an unread log of Plans and mark it read")
        # The user's own new log is never unread: the seeded "Kick-off" is.
        self.wait.until(ec.element_to_be_clickable((By.CSS_SELECTOR, "#tree li[data-no='30'] .name"))).click()
        self.wait.until(lambda _: d.find_element(By.ID, "place").text == "Plans")
        kick_off = self.wait.until(ec.element_to_be_clickable((By.CSS_SELECTOR, "#logs[aria-busy='false'] button")))
        self.assertTrue(kick_off.text.startswith("Kick-off"))
        self.assertIn("unread", kick_off.get_attribute("class"))
        kick_off.click()
        self.wait.until(lambda _: d.find_element(By.ID, "log-title").text == "Kick-off")
        self.by_id("mark-read").click()
        self.wait.until(lambda _: "unread" not in d.find_element(By.CSS_SELECTOR, "#logs button").get_attribute("class"))
        self.shot("web_main")
        self.step("sign out: the session is gone")
        self.by_id("signout").click()
        self.by_id("signin")
        d.get(self.suite.url)
        self.by_id("signin")  # the session is gone

    @diagnosed
    def test_a_phone_and_the_keyboard_alone(self):
        d = self.driver
        d.set_window_size(390, 844)
        d.get(self.suite.url)
        self.step("sign in on a phone-sized screen")
        self.sign_in("secret")
        self.wait.until(lambda _: self.by_id("project-select").get_attribute("value") == "3")

        self.step("only the keyboard: Tab to the toggle of Plans, Enter expands it")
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

        self.step("a category shows its containers; open Plans and read its log")
        self.wait.until(ec.element_to_be_clickable((By.CSS_SELECTOR, "#categories button.category"))).click()
        in_category = self.wait.until(ec.element_to_be_clickable((By.CSS_SELECTOR, ".in-category button")))
        self.assertEqual(in_category.text, "Alpha/Plans/Draft")
        self.wait.until(ec.element_to_be_clickable((By.CSS_SELECTOR, "#tree li[data-no='30'] .name"))).click()
        self.wait.until(lambda _: d.find_element(By.ID, "place").text == "Plans")
        self.wait.until(ec.element_to_be_clickable((By.CSS_SELECTOR, "#logs[aria-busy='false'] button"))).click()
        self.wait.until(lambda _: d.find_element(By.ID, "log-title").text == "Kick-off")
        self.shot("web_phone")
        self.step("nothing is wider than the phone's screen")
        self.assertLessEqual(d.execute_script("return document.documentElement.scrollWidth"),
                             d.execute_script("return window.innerWidth"))

    @diagnosed
    def test_refusals(self):
        d = self.driver
        self.step("a wrong password")
        self.sign_in("wrong")
        self.assertEqual(self.error_text(), "Wrong user or password")

        self.step("a change without the CSRF token, from the signed-in page")
        self.by_id("password").clear()
        self.sign_in("secret")
        self.by_id("new-log")
        status = d.execute_async_script("""
            const done = arguments[arguments.length - 1];
            fetch('/api/v1/session', {method: 'DELETE', credentials: 'same-origin'}).then(r => done(r.status));""")
        self.assertEqual(status, 403)

        self.step("a path as an attachment's name")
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

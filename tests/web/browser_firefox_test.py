#!/usr/bin/python3
"""The web gateway's pages in headless Firefox (Debian's firefox-esr), driven
over WebDriver BiDi by bidi.py: a user's main path from sign-in to sign-out,
a phone-sized screen with the keyboard, answers that come late, and a wrong
password refused.

  browser_firefox_test.py BIN_DIR SCHEMA

Needs the KSL_TEST_DB_* variables (scripts/testdb.sh start ...; source env.sh).
A failing step prints the page's text, its console, the programs' output and logs,
and the path of a screenshot.
"""
import contextlib
import hashlib
import os
import random
import sys
import tempfile
import traceback
import unittest

import bidi
from web_suite import Suite

BIN, SCHEMA = sys.argv[1], sys.argv[2]


class FirefoxTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.suite = Suite(BIN, SCHEMA)
        try:
            cls.ff = bidi.Firefox()
        except BaseException:
            cls.suite.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.ff.close()
        cls.suite.close()

    def setUp(self):
        self.ff.end_holds()
        self.ff.set_viewport(1200, 900)
        self.ff.delete_cookies()
        self.ff.navigate(self.suite.url)

    @contextlib.contextmanager
    def step(self, name):
        try:
            yield
        except Exception:
            self.report(name)
            raise

    def report(self, name):
        out = ["", "=== Firefox: step failed: " + name]
        try:
            shot = os.path.abspath("firefox_%s_%s.png" % (self._testMethodName, name.replace(" ", "_")))
            self.ff.screenshot(shot)
            out += ["--- screenshot: " + shot, "--- page text:", str(self.ff.text())]
        except Exception:  # noqa: BLE001 - the report must not hide the failure
            out.append("--- the page could not be read: " + traceback.format_exc(limit=1))
        out += ["--- page console:"] + self.ff.console
        out += ["--- the programs' output and logs:", self.suite.diagnostics()]
        print("\n".join(out), file=sys.stderr)

    def wait_text(self, css, want):
        self.ff.wait_for("%s to read %r" % (css, want),
                         "(css, want) => { const e = document.querySelector(css); return !!e && e.innerText === want; }",
                         css, want)

    def wait_logs(self, what, condition):
        """Waits until the log list has settled and its text meets `condition` (JavaScript on `text`)."""
        self.ff.wait_for(what, """() => {
            const list = document.querySelector("#logs[aria-busy='false']");
            if (!list) return false;
            const text = list.innerText;
            return %s; }""" % condition)

    def sign_in(self, password):
        self.ff.type("#user", "ann", clear=True)
        self.ff.type("#password", password, clear=True)
        self.ff.click("#signin")

    def test_a_day_from_sign_in_to_sign_out(self):
        ff = self.ff
        with self.step("sign in"):
            self.sign_in("secret")
            ff.wait_for("the user's name", "() => document.getElementById('who').innerText.includes('Ann Lee')")
            ff.wait_for("the project", "() => document.getElementById('project-select').value === '3'")

        with self.step("expand the tree"):
            ff.click("#tree li[data-no='30'] .toggle")
            ff.click("#tree li[data-no='31'] .name")
            self.wait_text("#place", "Draft")

        payload = bytes(random.Random(5).getrandbits(8) for _ in range(200 * 1024))
        with tempfile.TemporaryDirectory(prefix="ksl_upload_") as folder:
            path = os.path.join(folder, "plan <b>1<i>.bin")
            with open(path, "wb") as f:
                f.write(payload)
            with self.step("post a log"):
                ff.click("#new-log")
                ff.type("#post-title", "Weekly <script>alert(1)</script>")
                ff.type("#post-body", "All on track.")
                ff.set_files("#post-files", [path])
                ff.wait_for("the chosen file", "() => document.getElementById('post-list').innerText"
                            ".includes('plan <b>1<i>.bin (204800 bytes)')")
                ff.click("#post-submit")
            # The folder stays until the post is in: the browser reads the file as it sends it.
            with self.step("open the log"):
                self.wait_text("#log-title", "Weekly <script>alert(1)</script>")
                self.assertIn("Weekly <script>", self.ff.text("#logs"))
                self.assertEqual(self.ff.text("#log-body"), "All on track.")

        with self.step("download the attachment"):
            ff.click("#log-files a")
            saved = self.downloaded(len(payload))
            self.assertEqual(hashlib.sha256(saved).hexdigest(), hashlib.sha256(payload).hexdigest())

        with self.step("search"):
            ff.type("#search-text", "Weekly")
            ff.click("#search-submit")
            self.wait_text("#search-results button", "Alpha/Plans/Draft")
            ff.click("#search-results button")
            self.wait_text("#place", "Draft")
            self.wait_logs("the log in the list", "text.includes('Weekly <script>')")

        # An author has read their own log; the seeded one in Plans is unread.
        with self.step("mark read"):
            ff.click("#tree li[data-no='30'] .name")
            self.wait_text("#place", "Plans")
            ff.click("#logs[aria-busy='false'] button.unread")
            self.wait_text("#log-title", "Kick-off")
            ff.click("#mark-read")
            ff.wait_for("the log to be read", """() => {
                const b = document.querySelector("#logs[aria-busy='false'] button");
                return !!b && b.innerText.startsWith('Kick-off') && !b.classList.contains('unread'); }""")

        with self.step("sign out"):
            ff.click("#signout")
            ff.usable("#signin")
            ff.navigate(self.suite.url)
            ff.usable("#signin")  # the session is gone

    def downloaded(self, size):
        """The bytes of the one finished download, once it is there."""
        def finished():
            names = os.listdir(self.ff.downloads)
            done = [n for n in names if not n.endswith(".part")]
            if len(names) == 1 and len(done) == 1:
                full = os.path.join(self.ff.downloads, done[0])
                return os.path.getsize(full) == size and full
            return False
        full = self.ff.poll("the download in " + self.ff.downloads, finished)
        with open(full, "rb") as f:
            return f.read()

    def test_a_container_picked_while_the_project_loads(self):
        ff = self.ff
        categories = "/api/v1/projects/3/categories"
        with self.step("pick a container before the project is loaded"):
            hold = ff.hold(categories)
            self.sign_in("secret")
            request = ff.held_request(categories)
            ff.click("#tree li[data-no='30'] .name")
            self.wait_text("#place", "Plans")
            self.wait_logs("the container's logs", "text.startsWith('Kick-off')")

        with self.step("the project finishes loading"):
            ff.release(hold, request)
            ff.usable("#categories button.category")
            self.assertEqual(self.ff.text("#place"), "Plans")
            self.assertTrue(self.ff.text("#logs").startswith("Kick-off"))

    def test_late_answers_are_not_drawn(self):
        ff = self.ff
        # What is asked for and held back, and the clicks that ask for it (the last one).
        cases = [
            ("a container's logs", "/api/v1/projects/3/containers/30/logs", ["#tree li[data-no='30'] .name"]),
            ("a log", "/api/v1/projects/3/containers/30/logs/1",
             ["#tree li[data-no='30'] .name", "#logs[aria-busy='false'] button"]),
        ]
        self.sign_in("secret")
        # Signed in before the first navigation, which would cancel the answer.
        ff.wait_for("the user's name", "() => document.getElementById('who').innerText.includes('Ann Lee')")
        for what, path, clicks in cases:
            with self.subTest(what), self.step("ask for %s, then for the root" % what):
                ff.navigate(self.suite.url)
                self.wait_text("#place", "Alpha")
                self.wait_logs("the root's logs", "text === 'No logs yet'")
                hold = ff.hold(path)
                for css in clicks:
                    ff.click(css)
                request = ff.held_request(path)
                ff.click("#tree li[data-no='0'] .name")
                self.wait_text("#place", "Alpha")
                self.wait_logs("the root's logs", "text === 'No logs yet'")

            # Once the late answer is in, the root is asked for again: its answer comes
            # after the late one, so whatever the late one drew was recorded by then.
            with self.subTest(what), self.step("%s comes last" % what):
                ff.call("""() => {
                    window.drawn = [];
                    const content = document.getElementById('content');
                    new MutationObserver(() => window.drawn.push(content.innerText)).observe(
                        content, {subtree: true, childList: true, characterData: true, attributes: true}); }""")
                ff.release(hold, request)
                ff.click("#tree li[data-no='0'] .name")
                self.wait_logs("the root's logs", "text === 'No logs yet'")
                self.assertEqual([t for t in ff.call("() => window.drawn") if "Kick-off" in t], [])

    def tab_to(self, css):
        """Presses Tab until the element `css` has the focus."""
        for _ in range(40):
            if self.ff.call("(css) => document.activeElement === document.querySelector(css)", css):
                return
            self.ff.keys(bidi.TAB)
        self.fail(css + " is not reached with Tab")

    def test_a_phone_and_the_keyboard_alone(self):
        ff = self.ff
        ff.set_viewport(390, 844)
        with self.step("sign in on a phone"):
            self.sign_in("secret")
            ff.wait_for("the project", "() => document.getElementById('project-select').value === '3'")

        with self.step("the tree by keyboard"):
            ff.usable("#tree li[data-no='30'] .toggle")
            self.tab_to("#tree li[data-no='30'] .toggle")
            ff.keys(bidi.ENTER)
            ff.usable("#tree li[data-no='31'] .name")
            self.tab_to("#tree li[data-no='31'] .name")
            ff.keys(bidi.ENTER)
            self.wait_text("#place", "Draft")

        with self.step("a category by keyboard"):
            ff.usable("#categories button.category")
            self.tab_to("#categories button.category")
            ff.keys(bidi.ENTER)
            self.wait_text(".in-category button", "Alpha/Plans/Draft")

        with self.step("read a log"):
            ff.click("#tree li[data-no='30'] .name")
            self.wait_text("#place", "Plans")
            ff.click("#logs[aria-busy='false'] button")
            self.wait_text("#log-title", "Kick-off")
            # Nothing is wider than the phone's screen.
            self.assertLessEqual(ff.call("() => document.documentElement.scrollWidth"),
                                 ff.call("() => window.innerWidth"))

    def test_a_wrong_password(self):
        with self.step("sign in wrongly"):
            self.sign_in("wrong")
            self.wait_text("#error", "Wrong user or password")
            self.ff.usable("#signin")
            self.assertEqual(self.ff.text("#who"), "")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]])

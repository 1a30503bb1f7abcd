"""A small WebDriver BiDi client for headless Firefox, so browser tests need
no separate driver program: Firefox is started with its own remote agent and
spoken to over one WebSocket (python3-websocket from Debian).

Pages are driven the way a user drives them: clicks and keys go through
input.performActions, so the page sees real pointer and key events; files
reach a file input through input.setFiles. Every wait polls a condition.
"""
import base64
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.parse

try:
    import websocket
except ImportError as missing:
    raise ImportError("python3-websocket is missing: scripts/deps.sh installs it") from missing

FIREFOX = "/usr/bin/firefox-esr"

# WebDriver key values of the keys the tests press.
ENTER = "\ue007"
TAB = "\ue004"
BACKSPACE = "\ue003"
CONTROL = "\ue009"

# Keeps the browser off the network and away from first-run pages.
PREFS = {
    "app.update.disabledForTesting": True,
    "app.normandy.enabled": False,
    "browser.shell.checkDefaultBrowser": False,
    "browser.startup.homepage_override.mstone": "ignore",
    "browser.startup.page": 0,
    "browser.newtabpage.enabled": False,
    "browser.safebrowsing.malware.enabled": False,
    "browser.safebrowsing.phishing.enabled": False,
    "browser.safebrowsing.downloads.enabled": False,
    "datareporting.policy.dataSubmissionEnabled": False,
    "datareporting.healthreport.uploadEnabled": False,
    "toolkit.telemetry.enabled": False,
    "extensions.update.enabled": False,
    "network.captive-portal-service.enabled": False,
    "network.connectivity-service.enabled": False,
    "services.settings.server": "http://127.0.0.1:9/",
    "messaging-system.rsexperimentloader.enabled": False,
    # A download must not open the downloads panel: it takes the focus from the page.
    "browser.download.alwaysOpenPanel": False,
}

# Errors that mean a node found a moment ago was redrawn away: look it up again.
GONE = ("no such node", "stale element reference", "no such element")


class BidiError(RuntimeError):
    def __init__(self, method, reply):
        super().__init__("%s: %s: %s" % (method, reply.get("error"), reply.get("message")))
        self.error = reply.get("error", "")


class TimedOut(AssertionError):
    pass


def decode(value):
    """A BiDi remote value as Python; nodes stay as their dicts (with sharedId)."""
    kind = value.get("type")
    if kind in ("undefined", "null"):
        return None
    if kind in ("string", "boolean"):
        return value["value"]
    if kind == "number":
        number = value["value"]
        return float(number) if isinstance(number, str) else number
    if kind in ("array", "set"):
        return [decode(v) for v in value.get("value", [])]
    if kind in ("object", "map"):
        return {k if isinstance(k, str) else decode(k): decode(v) for k, v in value.get("value", [])}
    return value


def encode(arg):
    """A Python value (or a node dict) as a BiDi local value."""
    if isinstance(arg, dict) and "sharedId" in arg:
        return {"sharedId": arg["sharedId"]}
    if arg is None:
        return {"type": "null"}
    if isinstance(arg, bool):
        return {"type": "boolean", "value": arg}
    if isinstance(arg, (int, float)):
        return {"type": "number", "value": arg}
    if isinstance(arg, str):
        return {"type": "string", "value": arg}
    if isinstance(arg, (list, tuple)):
        return {"type": "array", "value": [encode(a) for a in arg]}
    raise TypeError("cannot pass %r to the page" % (arg,))


class Firefox:
    """One headless Firefox with a fresh profile, one BiDi session, one tab."""

    def __init__(self, width=1200, height=900, timeout=15):
        if not os.access(FIREFOX, os.X_OK):
            raise RuntimeError(FIREFOX + " is missing: scripts/deps.sh installs firefox-esr")
        self.timeout = timeout
        self.folder = tempfile.mkdtemp(prefix="ksl_firefox_")
        self.profile = os.path.join(self.folder, "profile")
        self.downloads = os.path.join(self.folder, "downloads")
        os.makedirs(self.profile)
        os.makedirs(self.downloads)
        with open(os.path.join(self.profile, "user.js"), "w") as f:
            for name, value in PREFS.items():
                f.write("user_pref(%s, %s);\n" % (json.dumps(name), json.dumps(value)))
        self.output = os.path.join(self.folder, "firefox.txt")
        self.console = []
        self.holds = set()
        self.held = {}  # request id -> URL, of requests held back by hold()
        self.answered = set()  # request ids that got their answer or failed
        self.next_id = 0
        self.ws = None
        with open(self.output, "wb") as out:
            # Its own process group: the content processes go with it on kill.
            self.proc = subprocess.Popen([FIREFOX, "--headless", "--remote-debugging-port=0", "--profile", self.profile],
                                         stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                         start_new_session=True, env=dict(os.environ, MOZ_CRASHREPORTER_DISABLE="1"))
        try:
            self.ws = websocket.create_connection(self._address(), timeout=60, suppress_origin=True)
            self.command("session.new", {"capabilities": {"alwaysMatch": {
                "unhandledPromptBehavior": {"default": "dismiss"}}}})
            self.command("session.subscribe", {"events": ["log.entryAdded", "network.beforeRequestSent",
                                                          "network.responseCompleted", "network.fetchError"]})
            # A tab of our own: the first one Firefox opens headless never gets the
            # focus, and there keys reach the page without pressing its buttons.
            self.context = self.command("browsingContext.create", {"type": "tab"})["context"]
            # Downloads go to a folder of ours, without asking.
            self.command("browser.setDownloadBehavior", {"downloadBehavior": {
                "type": "allowed", "destinationFolder": self.downloads}})
            self.set_viewport(width, height)
        except BaseException:
            self.close()
            raise

    def _address(self):
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            with open(self.output, "rb") as f:
                found = re.search(rb"WebDriver BiDi listening on (ws://\S+)", f.read())
            if found:
                return found.group(1).decode() + "/session"
            if self.proc.poll() is not None:
                break
            time.sleep(0.1)
        raise RuntimeError("Firefox opened no BiDi port:\n" + self.output_tail())

    def output_tail(self, lines=20):
        with open(self.output, "rb") as f:
            return "\n".join(f.read().decode("utf-8", "replace").splitlines()[-lines:])

    def close(self):
        if self.ws is not None:
            try:
                self.command("browser.close", {})
            except Exception:  # noqa: BLE001 - closing whatever state it is in
                pass
            self.ws.close()
            self.ws = None
        try:
            self.proc.wait(20)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    # ------------------------------------------------------------ protocol

    def command(self, method, params):
        """Sends one command and returns its result; events that arrive meanwhile are kept."""
        self.next_id += 1
        self.ws.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = json.loads(self.ws.recv())
            if reply.get("type") == "event":
                self._event(reply["method"], reply["params"])
                continue
            if reply.get("id") != self.next_id:
                continue
            if reply.get("type") == "error":
                raise BidiError(method, reply)
            return reply["result"]

    def _event(self, method, params):
        if method == "log.entryAdded":
            self.console = (self.console + ["%s: %s" % (params.get("level"), params.get("text"))])[-30:]
        elif method == "network.beforeRequestSent" and params.get("isBlocked"):
            self.held[params["request"]["request"]] = params["request"]["url"]
        elif method in ("network.responseCompleted", "network.fetchError"):
            self.answered.add(params["request"]["request"])

    def pump(self):
        """Reads the events that arrived so far."""
        self.command("session.status", {})

    def call(self, function, *args):
        """Runs `function` (JavaScript source of a function) in the page with args; awaits a promise."""
        result = self.command("script.callFunction", {
            "functionDeclaration": function, "arguments": [encode(a) for a in args],
            "target": {"context": self.context}, "awaitPromise": True, "resultOwnership": "none",
            "serializationOptions": {"maxDomDepth": 0, "maxObjectDepth": 4}})
        if result["type"] == "exception":
            raise RuntimeError("script failed: " + result["exceptionDetails"]["text"])
        return decode(result["result"])

    def poll(self, what, condition, timeout=None):
        """Calls `condition` until it returns something truthy, and returns that."""
        deadline = time.monotonic() + (timeout or self.timeout)
        last = None
        while True:
            last = condition()
            if last:
                return last
            if time.monotonic() > deadline:
                raise TimedOut("timed out waiting for %s (last answer %r)" % (what, last))
            time.sleep(0.05)

    def wait_for(self, what, function, *args, timeout=None):
        """Polls `function` in the page until it returns something truthy, and returns that."""
        def answer():
            try:
                return self.call(function, *args)
            except BidiError as e:
                if any(g in e.error for g in GONE):
                    return None
                raise
        return self.poll(what, answer, timeout)

    # ------------------------------------------------------------ network

    def hold(self, path):
        """Holds back the page's requests to `path` (any query) until release(); returns the hold."""
        hold = self.command("network.addIntercept", {
            "phases": ["beforeRequestSent"], "contexts": [self.context],
            "urlPatterns": [{"type": "pattern", "pathname": path}]})["intercept"]
        self.holds.add(hold)
        return hold

    def held_request(self, path):
        """Waits until a request to `path` is held back, and returns its id."""
        def find():
            self.pump()
            return next((r for r, url in self.held.items() if urllib.parse.urlsplit(url).path == path), None)
        return self.poll("a request to %s to be held back" % path, find)

    def release(self, hold, request):
        """Ends a hold, lets its request go and waits for the answer."""
        self.command("network.removeIntercept", {"intercept": hold})
        self.holds.discard(hold)
        self.command("network.continueRequest", {"request": request})
        del self.held[request]

        def answered():
            self.pump()
            return request in self.answered
        self.poll("the answer to a released request", answered)

    def end_holds(self):
        """Ends every hold and lets every held request go (after a test that failed midway)."""
        for hold in list(self.holds):
            self.command("network.removeIntercept", {"intercept": hold})
        self.holds.clear()
        self.pump()
        for request in list(self.held):
            try:
                self.command("network.continueRequest", {"request": request})
            except BidiError:  # the page that sent it is gone
                pass
        self.held.clear()

    # ------------------------------------------------------------ pages

    def navigate(self, url):
        self.command("browsingContext.navigate", {"context": self.context, "url": url, "wait": "complete"})

    def set_viewport(self, width, height):
        self.command("browsingContext.setViewport", {"context": self.context,
                                                     "viewport": {"width": width, "height": height}})

    def delete_cookies(self):
        self.command("storage.deleteCookies", {})

    def screenshot(self, path):
        data = self.command("browsingContext.captureScreenshot", {"context": self.context})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(data))

    def text(self, css="body"):
        return self.call("(css) => { const e = document.querySelector(css); return e ? e.innerText : null; }", css)

    def usable(self, css):
        """Waits until `css` matches an element shown on screen and enabled; scrolls it into view."""
        return self.wait_for(css + " to be usable", """(css) => {
            const e = document.querySelector(css);
            if (!e || e.disabled || e.closest('[hidden]') || !e.getClientRects().length) return null;
            const style = getComputedStyle(e);
            if (style.visibility === 'hidden' || style.display === 'none') return null;
            e.scrollIntoView({block: 'center', inline: 'nearest'});
            return e;
        }""", css)

    def _act(self, css, actions):
        """Runs input actions against a freshly found element, again if it was redrawn meanwhile."""
        deadline = time.monotonic() + self.timeout
        while True:
            node = self.usable(css)
            try:
                self.command("input.performActions", {"context": self.context, "actions": actions(node)})
                return
            except BidiError as e:
                if not any(g in e.error for g in GONE) or time.monotonic() > deadline:
                    raise

    def click(self, css):
        self._act(css, lambda node: [{"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                                      "actions": [
                                          {"type": "pointerMove", "x": 0, "y": 0,
                                           "origin": {"type": "element", "element": {"sharedId": node["sharedId"]}}},
                                          {"type": "pointerDown", "button": 0},
                                          {"type": "pointerUp", "button": 0}]}])

    def keys(self, *presses):
        """Presses keys on whatever has the focus; each press is a key or a (modifier, key) pair."""
        actions = []
        for press in presses:
            chord = press if isinstance(press, tuple) else (press,)
            actions += [{"type": "keyDown", "value": k} for k in chord]
            actions += [{"type": "keyUp", "value": k} for k in reversed(chord)]
        self.command("input.performActions", {"context": self.context,
                                              "actions": [{"type": "key", "id": "keyboard", "actions": actions}]})

    def type(self, css, text, clear=False):
        """Clicks into a field and types into it, key by key."""
        self.click(css)
        if clear:
            self.keys((CONTROL, "a"), BACKSPACE)
        self.keys(*text)

    def set_files(self, css, paths):
        """Chooses files in a file input as the file chooser would."""
        node = self.wait_for(css + " to exist", "(css) => document.querySelector(css)", css)
        self.command("input.setFiles", {"context": self.context, "element": {"sharedId": node["sharedId"]},
                                        "files": list(paths)})

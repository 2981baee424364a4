#!/usr/bin/python3
"""The sign-in road end to end in the real launcher window: register with consent, confirm the
e-mailed code, choose a username, end the launcher and land signed in at the next start (the
sidebar's service status line whole in every language), sign out; and the sign-in screen while
the backend cannot be reached. Screenshots of every screen go to the artefacts folder.

The launcher is the e2e build (scripts/sandbox build --preset e2e): the fake backend's address
on 127.0.0.1 and its CA are built in, so the fake backend here (ql-fake-backend of any build)
listens on that port with the CA kept in the e2e sandbox folder. Runs under a private Secret
Service (testing/support/with-secret-service.sh) and a private X server.

    signin_e2e.py --launcher <e2e launcher> --backend <ql-fake-backend>
                  --sandbox-state <build/e2e-state> --artifacts <folder> [unittest arguments]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from importlib.machinery import SourceFileLoader

from selenium.common.exceptions import StaleElementReferenceException, WebDriverException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launcher_e2e  # noqa: E402  (the window helpers: Launcher, png_ink)

SANDBOX = SourceFileLoader(
    "sandbox", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                            "sandbox")).load_module()

# The launcher's languages, English first.
LANGUAGES = ("en", "de", "es", "fr", "it", "ja", "pt-BR", "ru")

BACKEND = ""
SANDBOX_STATE = ""
ARTIFACTS = ""


class FakeBackend:
    """ql-fake-backend on the e2e build's port with the e2e CA, a fresh account store per test;
    the codes it "mails" are read from its output."""

    def __init__(self):
        with open(os.path.join(SANDBOX_STATE, "sandbox.json")) as f:
            self.port = json.load(f)["backend"]
        self.folder = tempfile.TemporaryDirectory(prefix="ql-e2e-backend-")
        for name in ("ca.pem", "ca-key.pem"):
            shutil.copy(os.path.join(SANDBOX_STATE, name), self.folder.name)
        self.process = None
        self.lines = []
        self.changed = threading.Condition()

    def start(self, *accounts, extra=()):
        """Starts the backend with the accounts ("<email>:<password>:<name>") seeded, serving
        the runtime release signed with the e2e build's runtime key, and `extra` options."""
        seeded = [arg for account in accounts for arg in ("--account", account)]
        self.process = subprocess.Popen(
            [BACKEND, "--state-dir", self.folder.name, "--port", str(self.port),
             "--legal-versions", SANDBOX.legal_versions(),
             "--runtime-key", os.path.join(SANDBOX_STATE, "runtime-key.pem"), *seeded, *extra],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
            env={**os.environ, "ASAN_OPTIONS": "detect_leaks=0"})
        threading.Thread(target=self._read, daemon=True).start()
        self.wait_line("url=")
        return self

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()

    def wait_line(self, prefix, timeout=20):
        with self.changed:
            found = self.changed.wait_for(
                lambda: any(line.startswith(prefix) for line in self.lines), timeout)
            if not found:
                raise AssertionError("the backend printed no %r line: %s" % (prefix, self.lines))
            return [line for line in self.lines if line.startswith(prefix)][-1][len(prefix):]

    def refresh_tokens(self):
        """Every refresh token the backend issued, revoked or not: one more per refresh."""
        with open(os.path.join(self.folder.name, "accounts.json")) as f:
            return json.load(f)["refreshTokens"]

    def active_refresh_tokens(self):
        return [t["token"] for t in self.refresh_tokens() if not t["revoked"]]

    def stop(self):
        if self.process:
            self.process.stdin.close()
            self.process.wait(timeout=20)
            self.process.stdout.close()
            self.process = None

    def close(self):
        self.stop()
        self.folder.cleanup()


class Window:
    """The page of a started launcher, driven by what the player sees."""

    def __init__(self, launcher, prefix="signin"):
        self.launcher = launcher
        self.driver = launcher.driver
        self.prefix = prefix  # of the screenshots' file names

    def wait_text(self, text, timeout=30):
        """The first visible element whose own text is `text`."""
        path = "//*[normalize-space(text())=%s]" % xpath_literal(text)

        def visible(driver):
            for element in driver.find_elements(By.XPATH, path):
                try:
                    if element.is_displayed():
                        return element
                except StaleElementReferenceException:
                    pass
            return False

        try:
            return WebDriverWait(self.driver, timeout).until(visible)
        except WebDriverException:
            self.shot("failed-waiting", check=False)
            raise AssertionError("no visible %r; page text: %s" % (text, self.page_text()))

    def field(self, label):
        path = "//div[contains(@class,'field')][label[normalize-space()=%s]]//input" % (
            xpath_literal(label))
        return WebDriverWait(self.driver, 20).until(
            lambda d: d.find_element(By.XPATH, path))

    def fill(self, label, value):
        element = self.field(label)
        element.clear()
        element.send_keys(value)

    def button(self, text, exact=True):
        """The visible button whose text is `text` (or holds it)."""
        test = "normalize-space(.)=%s" if exact else "contains(normalize-space(.), %s)"
        path = "//button[%s]" % (test % xpath_literal(text))
        for element in self.driver.find_elements(By.XPATH, path):
            if element.is_displayed():
                return element
        raise StaleElementReferenceException("no visible button %r yet" % text)

    def click(self, text, exact=True):
        """Clicks the enabled button showing `text`, looked up again while the page re-renders."""

        def clicked(driver):
            try:
                button = self.button(text, exact)
                if not button.is_enabled():
                    return False
                # The driver's pointer clicks miss in this undecorated window; the element's own
                # click runs the same handlers (and submits its form).
                driver.execute_script("arguments[0].click()", button)
                return True
            except StaleElementReferenceException:
                return False

        try:
            WebDriverWait(self.driver, 20).until(clicked)
        except WebDriverException:
            self.shot("failed-clicking", check=False)
            raise AssertionError("no button %r to click; page text: %s" % (text, self.page_text()))

    def page_text(self):
        return self.driver.execute_script("return document.body.innerText")

    def shot(self, name, check=True):
        """Saves a screenshot once the page shows (the first frames after a change may still be
        blank) and the UI's transitions have settled. With `check`, fails when the picture stays
        almost one colour (black, blank): the player would see no page."""
        time.sleep(0.6)
        deadline = time.time() + 15
        png = self.driver.get_screenshot_as_png()
        share = launcher_e2e.png_one_colour_share(png) if check else 0
        while share > launcher_e2e.ONE_COLOUR_LIMIT and time.time() < deadline:
            time.sleep(0.25)
            png = self.driver.get_screenshot_as_png()
            share = launcher_e2e.png_one_colour_share(png)
        os.makedirs(ARTIFACTS, exist_ok=True)
        with open(os.path.join(ARTIFACTS, "%s-%s.png" % (self.prefix, name)), "wb") as f:
            f.write(png)
        if share > launcher_e2e.ONE_COLOUR_LIMIT:
            raise AssertionError("the %s-%s screenshot is %.1f%% one colour; page text: %s" % (
                self.prefix, name, share * 100, self.page_text()))
        return png

    def shot_of(self, element, name):
        """Saves a screenshot of one element (shown in the middle of the window first)."""
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", element)
        time.sleep(0.6)
        os.makedirs(ARTIFACTS, exist_ok=True)
        with open(os.path.join(ARTIFACTS, "%s-%s.png" % (self.prefix, name)), "wb") as f:
            f.write(element.screenshot_as_png)

    def service_line(self):
        """The sidebar's service status button: its dot's state, its title, its status line, and
        the parts of them the window does not show whole (cut by their box, out of the button,
        or the button out of the window)."""
        return self.driver.execute_script("""
          const b = document.querySelector('button.services');
          if (!b || b.offsetParent === null) return null;
          const box = b.getBoundingClientRect();
          const cut = [];
          for (const e of b.querySelectorAll('.services-title, .services-sub')) {
            const r = e.getBoundingClientRect();
            if (e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1)
              cut.push(`"${e.textContent}" overflows its box`);
            if (r.left < box.left || r.right > box.right || r.top < box.top || r.bottom > box.bottom)
              cut.push(`"${e.textContent}" leaves the button`);
          }
          if (box.bottom > window.innerHeight || box.right > window.innerWidth)
            cut.push('the button leaves the window');
          return {dot: b.querySelector('.status-dot').getAttribute('class'),
                  title: b.querySelector('.services-title').textContent,
                  sub: b.querySelector('.services-sub').textContent, cut};""")


def xpath_literal(text):
    if "'" not in text:
        return "'%s'" % text
    return "concat(%s)" % ", \"'\", ".join("'%s'" % part for part in text.split("'"))


class SignInTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory(prefix="ql-e2e-signin-", ignore_cleanup_errors=True)
        self.backend = FakeBackend()
        self.launcher = None

    def tearDown(self):
        if self.launcher:
            self.launcher.quit()
        self.backend.close()
        self.home.cleanup()

    def start_launcher(self):
        self.launcher = launcher_e2e.Launcher(self.home.name).start()
        return Window(self.launcher)

    def end_launcher(self):
        self.launcher.quit()
        self.launcher = None


class SignIn(SignInTest):
    def test_register_confirm_sign_in_restart_and_sign_out(self):
        self.backend.start()
        email, password, username = "newcomer@sandbox.test", "Sandbox-pass-42", "Newcomer"
        w = self.start_launcher()
        w.wait_text("Sign in")
        w.shot("1-sign-in")

        w.click("Create an account")
        w.wait_text("Create account")
        w.fill("Email", email)
        w.fill("Password", password)
        w.fill("Confirm password", password)
        boxes = w.driver.find_elements(By.CSS_SELECTOR, "label.check input[type=checkbox]")
        self.assertEqual(len(boxes), 2)  # the age and the terms
        for box in boxes:
            w.driver.execute_script("arguments[0].click()", box)
        w.shot("2-register")
        w.click("Create account")

        w.wait_text("Check your email")
        code = self.backend.wait_line("mail: verify code for %s: " % email)
        self.fill_code(w, code)
        w.shot("3-email-code")
        w.click("Verify")

        # A new account chooses its username before the signed-in layout shows.
        self.choose_username(w, username)
        self.wait_signed_in(w, username)
        w.shot("5-signed-in")

        # The saved session brings the player back signed in, without the sign-in screen, with
        # one refresh of the session (restored once, after the server list was read).
        self.end_launcher()
        issued = len(self.backend.refresh_tokens())
        w = self.start_launcher()
        self.wait_signed_in(w, username)
        self.assertEqual(len(self.backend.refresh_tokens()), issued + 1)
        self.assertNotIn("Create an account", w.page_text())
        w.shot("6-restarted-signed-in")
        self.check_service_line(w, username)

        self.sign_out(w)
        w.wait_text("Create an account")
        w.shot("8-signed-out")
        # The backend ended the session: none of its refresh tokens works any more.
        deadline = time.time() + 20
        while self.backend.active_refresh_tokens() and time.time() < deadline:
            time.sleep(0.2)
        self.assertEqual(self.backend.active_refresh_tokens(), [])
        # Signed out for good: the next start shows the sign-in screen again.
        self.end_launcher()
        w = self.start_launcher()
        w.wait_text("Create an account")

    def check_service_line(self, w, username):
        """The sidebar's service status line names the official server online with the time of
        the check, whole, in every language of the launcher (chosen in the page's storage)."""
        line = None

        def online(_):
            """The line once it says the server is online and when (not while refreshing)."""
            nonlocal line
            line = w.service_line()
            shown = line and line["dot"] == "status-dot online" and "\u00b7" in line["sub"]
            return line if shown else False
        WebDriverWait(w.driver, 40).until(online)
        self.assertEqual(line["title"], "Services online")
        self.assertRegex(line["sub"], r"^Official server online \u00b7 \d{1,2}:\d{2}")
        self.assertEqual(line["cut"], [])
        w.shot_of(w.driver.find_element(By.CSS_SELECTOR, ".sidebar-foot"), "service-status-en")
        for language in LANGUAGES[1:]:
            with self.subTest(language=language):
                w.driver.execute_script(
                    "localStorage.setItem('velmora.language.v1', arguments[0]); location.reload()",
                    language)
                WebDriverWait(w.driver, 40).until(lambda d: d.execute_script(
                    "return document.documentElement.lang") == language and online(d))
                self.assertNotIn("Services online", line["title"])
                self.assertEqual(line["cut"], [])
                w.shot_of(w.driver.find_element(By.CSS_SELECTOR, ".sidebar-foot"),
                          "service-status-%s" % language)
        w.driver.execute_script("localStorage.removeItem('velmora.language.v1'); location.reload()")
        self.wait_signed_in(w, username)

    def fill_code(self, w, code):
        inputs = w.driver.find_elements(By.CSS_SELECTOR, "input.code-input")
        self.assertEqual(len(inputs), 1, w.page_text())
        inputs[0].send_keys(code)

    def choose_username(self, w, username):
        w.wait_text("Save username")
        w.shot("4-username")
        inputs = [i for i in w.driver.find_elements(By.CSS_SELECTOR, "form input")
                  if i.is_displayed()]
        inputs[0].send_keys(username)
        w.click("Save username")

    def wait_signed_in(self, w, username):
        WebDriverWait(w.driver, 40).until(lambda d: username in w.page_text())

    def sign_out(self, w):
        # The account button at the foot of the sidebar opens the account page.
        w.click("Newcomer", exact=False)
        w.wait_text("Sign out")
        w.shot("7-account")
        w.click("Sign out")


class Unreachable(SignInTest):
    def test_the_sign_in_screen_says_the_backend_cannot_be_reached_and_a_retry_signs_in(self):
        # Nothing listens on the backend's port yet.
        w = self.start_launcher()
        w.wait_text("Create an account")
        w.fill("Email", "player@sandbox.test")
        w.fill("Password", "quellmark-sandbox")
        w.click("Sign in")
        w.wait_text("Can't reach the Velmora Games server right now.", timeout=40)
        self.assertNotIn("Something went wrong", w.page_text())
        w.shot("9-unreachable")

        # In the player's language (as chosen in the settings, kept in the page's storage).
        w.driver.execute_script("localStorage.setItem('velmora.language.v1', 'de'); location.reload()")
        w.wait_text("Konto erstellen")
        w.fill("E-Mail", "player@sandbox.test")
        w.fill("Passwort", "quellmark-sandbox")
        w.click("Anmelden")
        w.wait_text("Der Server von Velmora Games ist gerade nicht erreichbar.", timeout=40)
        self.assertNotIn("Etwas ist schiefgelaufen", w.page_text())
        w.shot("10-unreachable-de")

        # Once the backend answers, signing in again (the form keeps the e-mail) gets through.
        self.backend.start("player@sandbox.test:quellmark-sandbox:SandboxPlayer")
        w.fill("Passwort", "quellmark-sandbox")
        w.click("Anmelden")
        WebDriverWait(w.driver, 40).until(lambda d: "SandboxPlayer" in w.page_text())
        w.shot("11-retried-signed-in")


def main():
    """Runs the calling script's test classes against the fakes: --launcher, --backend,
    --sandbox-state and --artifacts, then unittest's own arguments."""
    global BACKEND, SANDBOX_STATE, ARTIFACTS
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--backend", required=True)
    parser.add_argument("--sandbox-state", required=True)
    parser.add_argument("--artifacts", required=True)
    known, rest = parser.parse_known_args()
    launcher_e2e.LAUNCHER = known.launcher
    launcher_e2e.ARTIFACTS = known.artifacts
    BACKEND, SANDBOX_STATE, ARTIFACTS = known.backend, known.sandbox_state, known.artifacts
    unittest.main(module="__main__", argv=[sys.argv[0], *rest])


if __name__ == "__main__":
    main()

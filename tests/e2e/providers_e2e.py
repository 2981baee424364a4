#!/usr/bin/python3
"""Discord linking and sign-in end to end in the real launcher: the browser's deep links reach the
running launcher through a real second start of the executable. The system opener is replaced by
a recording `xdg-open` on PATH, so no browser opens; the test plays the browser and Discord.

Uses the e2e build and the fake backend as signin_e2e.py does:

    providers_e2e.py --launcher <e2e launcher> --backend <ql-fake-backend>
                     --sandbox-state <build/e2e-state> --artifacts <folder> [unittest arguments]
"""
import html
import os
import re
import sys
import tempfile
import time
import unittest
import urllib.parse

from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launcher_e2e  # noqa: E402
import signin_e2e  # noqa: E402

RECORD_EVENTS = """
window.__providerEvents = [];
for (const name of ['discord-auth-complete', 'discord-auth-error', 'discord-link-done',
                    'discord-link-error']) {
  window.__QUELLMARK_IPC__.listen(name, (payload) => window.__providerEvents.push([name, payload]));
}
"""

EMAIL, PASSWORD, NAME, DISCORD = "ada@sandbox.test", "Sandbox-pass-42", "Ada", "ada_discord"


class DiscordSecondStart(signin_e2e.SignInTest):
    def setUp(self):
        super().setUp()
        # The opener: records each URL it is asked to open, one per line.
        self.opener = tempfile.TemporaryDirectory(prefix="ql-e2e-opener-")
        self.opened_file = os.path.join(self.opener.name, "opened.txt")
        script = os.path.join(self.opener.name, "xdg-open")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.opened_file)
        os.chmod(script, 0o755)

    def tearDown(self):
        super().tearDown()
        self.opener.cleanup()

    def start_launcher(self, home):
        self.launcher = launcher_e2e.Launcher(home)
        self.launcher.env["PATH"] = self.opener.name + os.pathsep + self.launcher.env["PATH"]
        self.launcher.start()
        self.launcher.driver.execute_script(RECORD_EVENTS)
        return signin_e2e.Window(self.launcher)

    def opened(self, count):
        deadline = time.time() + 20
        while time.time() < deadline:
            if os.path.exists(self.opened_file):
                with open(self.opened_file) as f:
                    lines = f.read().splitlines()
                if len(lines) >= count:
                    return self.forwarded_url(lines[count - 1])
            time.sleep(0.1)
        raise AssertionError("the launcher opened no browser")

    @staticmethod
    def forwarded_url(opened):
        """The launcher opens a private page that forwards the browser to the URL."""
        with open(opened) as f:
            page = f.read()
        match = re.search(r'http-equiv="refresh" content="0;url=([^"]*)"', page)
        if not match:
            raise AssertionError("the opened page forwards nowhere: %r" % page)
        return html.unescape(match.group(1))

    def events(self, count):
        driver = self.launcher.driver
        WebDriverWait(driver, 30).until(
            lambda d: len(d.execute_script("return window.__providerEvents")) >= count)
        return driver.execute_script("return window.__providerEvents")

    def test_link_then_sign_in_through_second_starts(self):
        self.backend.start("%s:%s:%s" % (EMAIL, PASSWORD, NAME))
        l_window = self.start_launcher(self.home.name)
        l = self.launcher

        # Linking: signed in with the password, the launcher opens Discord; the browser's
        # link completion reaches it through a second start and is completed by the launcher.
        signed_in = l.invoke("native_login", {"email": EMAIL, "password": PASSWORD})
        self.assertIn("ok", signed_in, signed_in)
        self.assertEqual(l.invoke("native_start_discord_link"), {"ok": None})
        url = urllib.parse.urlparse(self.opened(1))
        self.assertEqual((url.scheme, url.hostname), ("https", "discord.com"))
        # The fake Discord's code is bound to the challenge of the authorization it answers.
        link_code = urllib.parse.parse_qs(url.query)["code_challenge"][0] + "." + DISCORD
        second = l.second_start("velmora://link/complete?code=" + link_code)
        self.assertEqual(second.returncode, 0, second.stderr.decode())
        self.assertEqual(self.events(1), [["discord-link-done", None]])
        account = l.invoke("native_refresh_account")["ok"]
        self.assertEqual(account["discord"], {"linked": True, "username": DISCORD})
        l_window.shot("discord-1-linked")
        # Signed out, so the next launcher finds no saved session.
        self.assertEqual(l.invoke("native_logout"), {"ok": None})
        l.quit()

        # Sign-in on a fresh launcher: the sign-in screen's Discord button opens Discord; the
        # browser's sign-in link arrives by a second start and signs the player in.
        self.home2 = tempfile.TemporaryDirectory(prefix="ql-e2e-discord-",
                                                 ignore_cleanup_errors=True)
        self.addCleanup(self.home2.cleanup)
        w = self.start_launcher(self.home2.name)
        w.wait_text("Create an account")
        w.click("Continue with Discord")
        url = urllib.parse.urlparse(self.opened(2))
        self.assertEqual(url.hostname, "discord.com")
        challenge = urllib.parse.parse_qs(url.query)["code_challenge"][0]
        self.assertEqual(len(challenge), 43)
        code = challenge + "." + DISCORD
        second = self.launcher.second_start("velmora://auth/complete?code=" + code)
        self.assertEqual(second.returncode, 0, second.stderr.decode())
        self.assertEqual(self.events(1)[0], ["discord-auth-complete", code])
        WebDriverWait(w.driver, 40).until(lambda d: NAME in w.page_text())
        w.shot("discord-2-signed-in")
        # The link arrives again (the browser asked twice): nothing more happens.
        second = self.launcher.second_start("velmora://auth/complete?code=" + code)
        self.assertEqual(second.returncode, 0, second.stderr.decode())
        time.sleep(1)
        self.assertEqual(len(self.events(1)), 1)


if __name__ == "__main__":
    signin_e2e.main()

#!/usr/bin/python3
"""The co-op connection card of the settings page in the real launcher window, against the fake
backend of the e2e build with co-op hunts on in the account policy and, when the build has it, the
fake co-op transport module signed into the runtime release.

After sign-in the page's own call of native_get_p2p_host_settings answers the host settings view
in the real window; the card stands between the interface card and the logs card while co-op is
on for this launcher (and is absent while it is off), laid out inside its box, and the screenshot
is saved.

    coop_e2e.py --launcher <e2e launcher> --backend <ql-fake-backend>
                --sandbox-state <build/e2e-state> --artifacts <folder> [unittest arguments]
"""
import os
import sys
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launcher_e2e  # noqa: E402
import road_e2e  # noqa: E402  (card_layout_faults)
import signin_e2e  # noqa: E402  (FakeBackend, Window, the sandbox script)

SANDBOX = signin_e2e.SANDBOX
MEMORY_NOTICE = ("Hosting starts an additional headless Quellmark server on this PC. Expect "
                 "several GB of RAM, CPU, and upstream bandwidth while a hunt is active.")
CHECKED_AUTO = "The co-op connection is checked automatically."
VIEW_KEYS = {"available", "memoryNotice", "transportReady", "transportStatus",
             "transportStatusDetail", "transportCheckedAt"}
# The card asks every 15 seconds; a decision of the co-op switch shows within two rounds.
CARD_WAIT = 40

CARDS = """
return [...document.querySelectorAll('section.card')]
  .filter((card) => card.offsetParent !== null)
  .map((card) => card.getAttribute('aria-label'));
"""


class CoopCard(signin_e2e.SignInTest):
    def start_launcher(self):
        self.launcher = launcher_e2e.Launcher(self.home.name).start()
        return signin_e2e.Window(self.launcher, prefix="coop")

    def backend_args(self):
        """Co-op on in the policy; the e2e build's fake transport module in the runtime release
        when it has one."""
        box = SANDBOX.Sandbox("e2e", signin_e2e.SANDBOX_STATE)
        return box.coop_backend_args() or ["--coop"]

    def wait_cards(self, w, expected):
        try:
            WebDriverWait(w.driver, CARD_WAIT).until(
                lambda d: d.execute_script(CARDS) == expected)
        except Exception:
            w.shot("failed-cards", check=False)
            raise AssertionError("cards %s, not %s" % (w.driver.execute_script(CARDS), expected))

    def check_view(self, view):
        self.assertEqual(set(view), VIEW_KEYS, view)
        self.assertIsInstance(view["available"], bool)
        self.assertEqual(view["memoryNotice"], MEMORY_NOTICE)
        status, ready, checked = (view["transportStatus"], view["transportReady"],
                                  view["transportCheckedAt"])
        # READY exactly when the last check was ready; DETECTING until the first check.
        self.assertEqual(status == "READY", ready is True, view)
        if not ready:
            self.assertEqual(status, "DETECTING" if checked is None else "UNAVAILABLE", view)
        self.assertTrue(view["transportStatusDetail"].strip(), view)
        if checked is None:
            self.assertEqual(view["transportStatusDetail"], CHECKED_AUTO, view)

    def test_the_settings_page_shows_the_host_settings_view(self):
        self.backend.start("%s:%s:%s" % (SANDBOX.ACCOUNT_EMAIL, SANDBOX.ACCOUNT_PASSWORD,
                                         SANDBOX.ACCOUNT_NAME), extra=self.backend_args())
        w = self.start_launcher()
        w.wait_text("Create an account")
        w.fill("Email", SANDBOX.ACCOUNT_EMAIL)
        w.fill("Password", SANDBOX.ACCOUNT_PASSWORD)
        w.click("Sign in")
        WebDriverWait(w.driver, 40).until(lambda d: SANDBOX.ACCOUNT_NAME in w.page_text())

        w.click("Settings")
        w.wait_text("Diagnostics and logs")
        answer = self.launcher.invoke("native_get_p2p_host_settings")
        self.assertIn("ok", answer, answer)
        view = answer["ok"]
        self.check_view(view)

        if not view["available"]:
            # Co-op is off for this launcher until its switch decides otherwise: once the card has
            # its answer, it is gone.
            self.wait_cards(w, ["Interface", "Diagnostics and logs"])
            w.shot("settings-coop-off")
            return

        card = w.wait_text("Co-op connection", timeout=CARD_WAIT).find_element(
            By.XPATH, "ancestor::section[contains(@class, 'coop-card')]")
        self.wait_cards(w, ["Interface", "Co-op", "Diagnostics and logs"])
        w.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", card)
        # The card shows the view's own sentences.
        WebDriverWait(w.driver, CARD_WAIT).until(
            lambda d: MEMORY_NOTICE in card.text and "Hosting" in card.text)
        self.assertIn("Co-op hunts connect players through an encrypted relay", card.text)
        self.assertEqual(road_e2e.card_layout_faults(w, card), [])
        w.shot("settings-coop-card")
        w.shot_of(card, "card")


if __name__ == "__main__":
    signin_e2e.main()

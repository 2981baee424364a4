#!/usr/bin/python3
"""The servers road end to end in the real launcher window: a signed-in player adds a local
server on the servers page, reads and accepts its warning from the row's badge (remembered),
uses it, signs in to that server's own accounts, sees it in use (named by the sidebar's status
line), is offered Locate on the Play screen (busy while the folder dialog is open, unchanged
when it is closed), and finds it still in use and signed in after a restart of the launcher.
Screenshots of every step go to the artefacts folder.

The local server's address is the fake backend's own under the name localhost: the launcher
reaches it as a separate server (its own saved session, the local-server warning first), while
the official server is the same backend under 127.0.0.1 (an official address cannot be added).

    servers_e2e.py --launcher <e2e launcher> --backend <ql-fake-backend>
                   --sandbox-state <build/e2e-state> --artifacts <folder> [unittest arguments]
"""
import glob
import json
import os
import subprocess
import sys
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launcher_e2e  # noqa: E402
import road_e2e  # noqa: E402  (the Play button's look, the shell's folder dialog)
import signin_e2e  # noqa: E402  (FakeBackend, Window and the sign-in test's set-up)

EMAIL, PASSWORD, NAME = "player@sandbox.test", "quellmark-sandbox", "SandboxPlayer"
LOCAL_NAME = "Home LAN"
WARNING_DIALOG = "//*[@role='dialog'][.//h2[normalize-space()='Local server warning']]"
OFFICIAL_NAME = "Quellmark: The Velmora"  # the official row is named after the game


def content(element):
    """The element's text as the DOM holds it (the driver's visible text leaves out what a
    transition still fades in or an ellipsis cuts)."""
    return " ".join(element.get_attribute("textContent").split())


class Servers(signin_e2e.SignInTest):
    def start_launcher(self):
        self.launcher = launcher_e2e.Launcher(self.home.name)
        # The shell's own folder dialog, which the keyboard answers: never a desktop portal's.
        self.launcher.env["GTK_USE_PORTAL"] = "0"
        self.launcher.start()
        return signin_e2e.Window(self.launcher, "servers")

    def test_add_accept_use_a_local_server_and_keep_it_across_a_restart(self):
        self.backend.start("%s:%s:%s" % (EMAIL, PASSWORD, NAME))
        local_url = "https://localhost:%d" % self.backend.port
        w = self.start_launcher()
        self.sign_in(w)

        w.click("Servers & realms")
        w.wait_text("Game servers")
        self.wait_row(w, OFFICIAL_NAME, "In use")
        w.shot("1-list")

        form = w.driver.find_element(By.XPATH, "//section[@aria-label='Add a server']")
        w.click("Local server")
        w.fill("Name", LOCAL_NAME)
        w.fill("Server address", local_url)
        w.shot("2-add")
        w.click("Add server")
        row = self.wait_row(w, LOCAL_NAME, "LOCAL SERVER WARNING")
        self.assertIn(local_url, content(row))
        self.assertNotIn("In use", content(row))
        self.assertEqual(form.find_element(By.XPATH, ".//input").get_attribute("value"), "")

        # The row's badge opens the warning; accepting it for good (remembered across starts).
        w.driver.execute_script("arguments[0].click()", row.find_element(
            By.XPATH, ".//button[normalize-space(.)='LOCAL SERVER WARNING']"))
        w.wait_text("Local server warning")
        dialog = w.driver.find_element(By.XPATH, WARNING_DIALOG)
        self.assertIn("%s is a local server" % LOCAL_NAME, content(dialog))
        self.assertIn(local_url, content(dialog))
        remember = dialog.find_element(By.CSS_SELECTOR, "input[type=checkbox]")
        self.assertFalse(remember.is_selected())
        w.driver.execute_script("arguments[0].click()", remember)
        w.shot("3-warning")
        w.click("I agree")
        WebDriverWait(w.driver, 20).until(
            lambda d: not d.find_elements(By.XPATH, WARNING_DIALOG))

        # Using it signs in to that server's own accounts: it has no saved session yet.
        row = self.wait_row(w, LOCAL_NAME, "Use this server")
        w.driver.execute_script("arguments[0].click()", row.find_element(
            By.XPATH, ".//button[normalize-space(.)='Use this server']"))
        w.wait_text("Sign in to %s" % LOCAL_NAME)
        w.wait_text("Server")  # the server switcher, with the local server's address under it
        self.assertIn(local_url, w.page_text())
        w.shot("4-sign-in-local")
        self.sign_in(w)
        w.click("Servers & realms")
        self.show(w, self.wait_row(w, LOCAL_NAME, "In use"))
        self.assertNotIn("In use", content(self.row(w, OFFICIAL_NAME)))
        w.shot("5-in-use")
        selected, local_id = self.kept_selection()
        self.assertEqual(selected, local_id)
        self.assertEqual(self.launcher_file("local-server-consent.json")["remembered"], [local_id])
        # The sidebar's status line names the server in use (once not refreshing), whole.
        WebDriverWait(w.driver, 40).until(
            lambda d: (w.service_line() or {}).get("sub", "").startswith(LOCAL_NAME + " online"))
        line = w.service_line()
        self.assertRegex(line["sub"], r"^%s online \u00b7 " % LOCAL_NAME)
        self.assertEqual(line["cut"], [])
        self.check_locate_on_the_play_screen(w)

        # After a restart the choice, the accepted warning and the server's sign-in are kept; the
        # local server's saved session is restored once (one refresh).
        self.end_launcher()
        issued = len(self.backend.refresh_tokens())
        w = self.start_launcher()
        WebDriverWait(w.driver, 40).until(lambda d: NAME in w.page_text())
        self.assertEqual(len(self.backend.refresh_tokens()), issued + 1)
        self.assertNotIn("Local server warning", w.page_text())
        w.click("Servers & realms")
        self.show(w, self.wait_row(w, LOCAL_NAME, "In use"))
        self.assertNotIn("In use", content(self.row(w, OFFICIAL_NAME)))
        w.shot("6-restarted-in-use")

    def check_locate_on_the_play_screen(self, w):
        """The local server has no game folder yet: the Play screen offers Locate (the quieter
        button); pressing it shows the busy button while the folder dialog is open; closing the
        dialog without a choice brings Locate back and changes nothing."""
        w.click("Home")
        w.wait_text("Select your game folder", timeout=40)
        self.assertEqual(road_e2e.play_button_look(w), {
            "text": "Locate game", "state": "is-secondary", "enabled": True,
            "classes": "play is-secondary"})
        w.shot("5a-play-locate")

        w.click("Locate game")
        self.assertIsNotNone(road_e2e.folder_dialog(30), "the folder dialog did not open")
        w.wait_text("Selecting install path…")
        self.assertEqual(road_e2e.play_button_look(w), {
            "text": "Selecting install path…", "state": "is-busy", "enabled": False,
            "classes": "play is-busy"})
        self.assertTrue(w.driver.find_elements(
            By.CSS_SELECTOR, "[data-testid=play-card] .loader-bar"))
        w.shot("5b-play-busy")

        subprocess.run(["xdotool", "windowfocus", "--sync", road_e2e.folder_dialog(5)], check=True,
                       timeout=30)
        subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=30)
        self.assertTrue(road_e2e.folder_dialog_closed(10), "the folder dialog stayed open")
        WebDriverWait(w.driver, 20).until(
            lambda d: (road_e2e.play_button_look(w) or {}).get("state") == "is-secondary")
        self.assertEqual(road_e2e.play_button_look(w)["text"], "Locate game")
        self.assertFalse(w.driver.find_elements(
            By.CSS_SELECTOR, "[data-testid=play-card] [role=alert]"))
        self.assertEqual(glob.glob(os.path.join(self.home.name, "**", "install.json"),
                                   recursive=True), [])

    def sign_in(self, w):
        w.wait_text("Create an account")
        w.fill("Email", EMAIL)
        w.fill("Password", PASSWORD)
        w.click("Sign in")
        WebDriverWait(w.driver, 40).until(lambda d: NAME in w.page_text())

    @staticmethod
    def show(w, element):
        w.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", element)

    @staticmethod
    def row(w, name):
        return w.driver.find_element(
            By.XPATH, "//ul[@aria-label='Your servers']/li[@aria-label=%s]" % signin_e2e.xpath_literal(name))

    def wait_row(self, w, name, text):
        """The servers page's row of `name` once it shows `text`."""

        def shown(driver):
            rows = driver.find_elements(By.XPATH, "//ul[@aria-label='Your servers']/li[@aria-label=%s]" % (
                signin_e2e.xpath_literal(name)))
            return rows[0] if rows and text in content(rows[0]) else False

        try:
            return WebDriverWait(w.driver, 30).until(shown)
        except Exception:
            w.shot("failed-row", check=False)
            raise AssertionError("no row %r showing %r; page text: %s" % (name, text, w.page_text()))

    def launcher_file(self, name):
        found = glob.glob(os.path.join(self.home.name, "**", name), recursive=True)
        self.assertEqual(len(found), 1, found)
        with open(found[0]) as f:
            return json.load(f)

    def kept_selection(self):
        """The selected id of the launcher's servers.json and the id of the local server in it."""
        servers = self.launcher_file("servers.json")
        ids = [e["id"] for e in servers["servers"] if e["kind"] == "local" and e["name"] == LOCAL_NAME]
        self.assertEqual(len(ids), 1, servers)
        return servers["selectedId"], ids[0]

if __name__ == "__main__":
    signin_e2e.main()

#!/usr/bin/python3
"""The install road and the Play road end to end in the real launcher window, against the fake
backend and the fake CDN serving the e2e sandbox's generated game, whose executable is the fake
game (ql-fake-game).

Install: the install screen offers the default folder in the test's HOME, the install runs with
a live progress bar, speed and time left (the CDN is throttled so that it can be watched), is
paused, survives the launcher's end, continues at the next start and completes; the library's
"Game files" section verifies the files, and repairs one damaged on disk.
Play: after a quick install, Play starts the fake game, the Play screen shows it running, it
closes when told, and the session shows in the recent sessions; the settings' "Diagnostics and
logs" card then offers the session logs, laid out; an account deleted from its page makes the
Play button unavailable until it is restored.

    road_e2e.py --launcher <e2e launcher> --backend <ql-fake-backend>
                --sandbox-state <build/e2e-state> --artifacts <folder> [unittest arguments]
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launcher_e2e  # noqa: E402
import signin_e2e  # noqa: E402  (FakeBackend, Window, the sandbox script)

SANDBOX = signin_e2e.SANDBOX
# The throttled CDN of the watched install: the e2e game's download takes some ten seconds.
WATCHED_RATE = 768 * 1024
# The installs of the road take longer than a screen change under load.
INSTALL_TIMEOUT = 180
# Play's refusal while no signed runtime release is approved for the account's channel.


class RoadWindow(signin_e2e.Window):
    def wait_until(self, what, check, timeout=30):
        try:
            return WebDriverWait(self.driver, timeout, poll_frequency=0.2).until(
                lambda d: check())
        except Exception:
            self.shot("failed-waiting")
            raise AssertionError("%s did not happen; page text: %s" % (what, self.page_text()))

    def progress_value(self):
        bars = [b for b in self.driver.find_elements(By.CSS_SELECTOR, ".install-bar[aria-valuenow]")
                if b.is_displayed()]
        return int(bars[0].get_attribute("aria-valuenow")) if bars else None


def play_button_look(w):
    """The shown Play button's text, look (its state class) and whether it can be pressed."""
    return w.driver.execute_script("""
      const b = [...document.querySelectorAll('[data-testid=play-card] button.play')]
        .find((e) => e.offsetParent !== null);
      return b ? {text: b.innerText.trim(), state: b.dataset.state, enabled: !b.disabled,
                  classes: b.className} : null;""")


class FakeCdn:
    """ql-fake-cdn on the e2e build's CDN ports serving the e2e game's chunks."""

    def __init__(self, box):
        self.box = box
        self.process = None

    def start(self, rate=None):
        self.process = subprocess.Popen(
            self.box.cdn_command(rate), stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            env={**os.environ, "ASAN_OPTIONS": "detect_leaks=0"})
        SANDBOX.wait_for_ports(self.box.ports()["cdn"], [self.process])
        return self

    def stop(self):
        if self.process:
            self.process.stdin.close()
            self.process.wait(timeout=20)
            self.process = None


class RoadTest(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.TemporaryDirectory(prefix="ql-e2e-road-", ignore_cleanup_errors=True)
        self.box = SANDBOX.Sandbox("e2e", signin_e2e.SANDBOX_STATE)
        self.backend = signin_e2e.FakeBackend()
        self.backend.start("%s:%s:%s" % (SANDBOX.ACCOUNT_EMAIL, SANDBOX.ACCOUNT_PASSWORD,
                                         SANDBOX.ACCOUNT_NAME),
                           extra=("--game-manifest", self.box.manifest))
        self.cdn = FakeCdn(self.box)
        self.launcher = None
        # The fake game closes when this file appears.
        self.game_stop = os.path.join(self.home.name, "close-the-game")
        self.game_record = os.path.join(self.home.name, "game-started.json")

    def tearDown(self):
        if self.launcher:
            self.launcher.quit()
        open(self.game_stop, "w").close()  # a game still running closes
        self.cdn.stop()
        self.backend.close()
        self.home.cleanup()

    def start_launcher(self):
        self.launcher = launcher_e2e.Launcher(self.home.name)
        self.launcher.env["QL_FAKE_GAME_STOP_FILE"] = self.game_stop
        self.launcher.env["QL_FAKE_GAME_RECORD"] = self.game_record
        # The shell's own folder dialog, which the keyboard answers: never a desktop portal's.
        self.launcher.env["GTK_USE_PORTAL"] = "0"
        self.launcher.start()
        return RoadWindow(self.launcher, "road")

    def end_launcher(self):
        self.launcher.quit()
        self.launcher = None

    def sign_in(self, w):
        w.wait_text("Create an account")
        w.fill("Email", SANDBOX.ACCOUNT_EMAIL)
        w.fill("Password", SANDBOX.ACCOUNT_PASSWORD)
        w.click("Sign in")
        w.wait_until("signing in", lambda: SANDBOX.ACCOUNT_NAME in w.page_text(), 40)

    def game_folder(self):
        return os.path.join(self.home.name, "Games", "Quellmark")

    def check_offered_folder(self, w):
        """The setup view offers the default folder: in the test's HOME (the volume of the home
        folder, the only writable disk here, gets HOME/Games/Quellmark)."""
        w.wait_text("Install Quellmark", timeout=40)
        w.wait_until("the default folder", lambda: self.offered_folder(w) == self.game_folder())
        self.assertTrue(self.offered_folder(w).startswith(self.home.name + os.sep))

    def offered_folder(self, w):
        paths = [p.text for p in w.driver.find_elements(By.CSS_SELECTOR, ".install-path")
                 if p.is_displayed()]
        return paths[0] if paths else None

    def wait_installed(self, w):
        """The install panel gives way to the launch card with Play once the install is
        recorded."""
        w.wait_until("the end of the install", lambda: self.play_button(w) == "Play",
                     INSTALL_TIMEOUT)

    def play_button(self, w):
        buttons = [b.text for b in w.driver.find_elements(
            By.CSS_SELECTOR, "[data-testid=play-card] button.play") if b.is_displayed()]
        return buttons[0] if buttons else None

    def play_refusal(self, w):
        alerts = [a.text for a in w.driver.find_elements(
            By.CSS_SELECTOR, "[data-testid=play-card] [role=alert]") if a.is_displayed()]
        return alerts[0] if alerts else None

    def play_from(self, w, game_folder):
        """Presses Play; the game that starts is the fake game of `game_folder`, in its folder."""
        w.click("Play")
        w.wait_until("the game's start or a refusal", lambda: "Quellmark is running" in
                     w.page_text() or self.play_refusal(w), 90)
        self.assertIsNone(self.play_refusal(w))
        w.wait_until("the game's start record", lambda: os.path.exists(self.game_record))
        with open(self.game_record) as f:
            started = json.load(f)
        self.assertEqual(os.path.realpath(started["workingFolder"]), os.path.realpath(
            os.path.dirname(os.path.join(game_folder, SANDBOX.GAME_EXE_IN_FOLDER))))

    def quick_install(self, w):
        self.cdn.start()
        self.check_offered_folder(w)
        w.click("Install game")
        self.wait_installed(w)


class Install(RoadTest):
    def test_install_pause_restart_resume_verify_and_repair(self):
        self.cdn.start(rate=WATCHED_RATE)
        w = self.start_launcher()
        self.sign_in(w)
        self.check_offered_folder(w)
        w.shot("install-1-setup")

        w.click("Install game")
        w.wait_text("Installing Quellmark")
        # A live bar with the speed and the time left.
        w.wait_until("a download with speed and time left",
                     lambda: "/s" in w.page_text() and " left" in w.page_text()
                     and (w.progress_value() or 0) > 0, 60)
        first = w.progress_value()
        w.shot("install-2-running")
        w.wait_until("the bar moving on", lambda: (w.progress_value() or 0) > first, 60)

        w.click("Pause")
        w.wait_text("Installation paused", timeout=60)
        self.assertIn(self.game_folder(), w.page_text())
        w.shot("install-3-paused")
        # What it did is kept in the folder for the resume.
        self.assertTrue(os.path.exists(os.path.join(self.game_folder(), ".installer",
                                                    "state.json")))

        # The launcher ends; the next start shows the paused install with what it had done.
        self.end_launcher()
        self.cdn.stop()
        self.cdn.start()  # no longer throttled
        w = self.start_launcher()
        w.wait_text("Installation paused", timeout=60)
        self.assertRegex(w.page_text(), r"[1-9][\d.,]* [KM]B of [\d.,]+ MB downloaded")
        w.shot("install-4-after-restart")
        w.click("Continue")
        self.wait_installed(w)
        exe = os.path.join(self.game_folder(), SANDBOX.GAME_EXE_IN_FOLDER)
        self.assertTrue(os.access(exe, os.X_OK), "the game's executable can be started")
        self.assertFalse(os.path.exists(os.path.join(self.game_folder(), ".installer")))
        w.shot("install-5-installed")

        # The library's "Game files" section checks every file.
        w.click("Library")
        w.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})",
                                w.wait_text("Game files"))
        w.click("Verify and repair")
        w.wait_text("All game files are verified.", timeout=INSTALL_TIMEOUT)
        w.shot("install-6-verified")

        # A file damaged on disk is found and fetched again.
        damaged = self.largest_game_file()
        with open(damaged, "rb") as f:
            good = f.read()
        with open(damaged, "r+b") as f:
            f.seek(len(good) // 2)
            f.write(bytes([good[len(good) // 2] ^ 0x5A]))
        w.click("Verify and repair")

        def repaired():
            with open(damaged, "rb") as f:
                return f.read() == good
        w.wait_until("the damaged file's repair", repaired, INSTALL_TIMEOUT)
        w.wait_text("All game files are verified.", timeout=INSTALL_TIMEOUT)
        w.shot("install-7-repaired")

    def largest_game_file(self):
        files = [os.path.join(d, n) for d, _, names in os.walk(self.game_folder())
                 for n in names]
        return max(files, key=os.path.getsize)


class Play(RoadTest):
    def test_play_runs_the_game_until_it_closes_and_lists_the_session(self):
        w = self.start_launcher()
        self.sign_in(w)
        self.quick_install(w)
        w.wait_text("Recent sessions")
        # The backend supports the build it serves (the last number of the manifest's name).
        changelist = re.findall(r"\d+", os.path.basename(self.box.manifest))[-1]
        w.wait_text(f"CL {changelist} \u00b7 matches server")
        w.shot("play-1-ready")

        self.play_from(w, self.game_folder())
        # The hero says "Playing now" at once; the session's own row says it once listed.
        # The row's text as the page lays it out (WebDriver reads no text out of its grid cells).
        w.wait_until("the live session row", lambda: w.driver.execute_script(
            "return [...document.querySelectorAll('.session-row[data-tone=live]')]"
            ".some((r) => r.offsetParent !== null && r.innerText.includes('Playing now'));"))
        w.shot("play-2-running")

        open(self.game_stop, "w").close()
        w.wait_text("Closed normally", timeout=60)
        w.wait_until("Play again", lambda: self.play_button(w) == "Play")
        self.assertNotIn("Quellmark is running", w.page_text())
        w.shot("play-3-closed")

        # The settings' "Diagnostics and logs" card: the session logs' folder, its two buttons
        # and the recorded Play attempt, laid out inside the card.
        w.click("Settings")
        card = w.wait_text("Diagnostics and logs").find_element(
            By.XPATH, "ancestor::section[contains(@class, 'settings-logs')]")
        w.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", card)
        w.wait_text("A recorded Play attempt is ready to send to the team.")
        path = card.find_element(By.CSS_SELECTOR, ".log-path").text
        self.assertTrue(path.startswith(self.home.name + os.sep), path)
        self.assertEqual(card_layout_faults(w, card), [])
        w.shot("play-4-diagnostics")

        # An account deleted from its page is deactivated at once: the Play button is unavailable
        # and says why, until the account is restored from the banner.
        w.click(SANDBOX.ACCOUNT_NAME, exact=False)
        w.click("Delete account…")
        w.fill("Type %s to confirm" % SANDBOX.ACCOUNT_NAME, SANDBOX.ACCOUNT_NAME)
        w.click("Delete account")
        w.wait_until("the account's deactivation", lambda: "Restore account" in w.page_text(), 40)
        w.click("Home")
        w.wait_text("Play isn't available yet", timeout=40)
        self.assertRegex(w.page_text(), r"Your account is deactivated and will be deleted on ")
        self.assertEqual(play_button_look(w), {"text": "Unavailable", "state": "is-secondary",
                                               "enabled": False, "classes": "play is-secondary"})
        w.shot("play-5-unavailable")
        w.click("Restore account")
        w.wait_until("Play offered again", lambda: play_button_look(w) == {
            "text": "Play", "state": "is-ready", "enabled": True, "classes": "play is-ready"}, 40)


# The local server of the road: the fake backend under the name localhost (a server of its own,
# with its own accounts and the local-server warning), while the official server is the same
# backend under 127.0.0.1.
LOCAL_NAME = "Home LAN"
LOCAL_WARNING = "//*[@role='dialog'][.//h2[normalize-space()='Local server warning']]"
PICK_FOLDER_TITLE = "Select your Quellmark installation folder"


class LocalPlay(RoadTest):
    def test_a_local_server_gets_its_own_folder_and_plays_from_it(self):
        folder = self.local_game_folder()
        w = self.start_launcher()
        self.sign_in(w)
        local_url = "https://localhost:%d" % self.backend.port

        # Add the local server and accept its warning from the row's badge.
        w.click("Servers & realms")
        w.wait_text("Game servers")
        w.click("Local server")
        w.fill("Name", LOCAL_NAME)
        w.fill("Server address", local_url)
        w.click("Add server")
        row = self.wait_row(w, "LOCAL SERVER WARNING")
        w.driver.execute_script("arguments[0].click()", row.find_element(
            By.XPATH, ".//button[normalize-space(.)='LOCAL SERVER WARNING']"))
        w.wait_text("Local server warning")
        w.shot("local-1-warning")
        w.click("I agree")
        w.wait_until("the warning's close",
                     lambda: not w.driver.find_elements(By.XPATH, LOCAL_WARNING))

        # Its folder, picked in the shell's folder dialog: its own game, not the official one.
        row = self.wait_row(w, "Not selected yet")
        w.driver.execute_script("arguments[0].click()", row.find_element(
            By.XPATH, ".//button[normalize-space(.)='Choose folder']"))
        self.pick_in_folder_dialog(folder)
        row = self.wait_row(w, folder)
        self.assertNotIn("(the game file is missing)", launcher_e2e_text(row))
        self.assertIsNone(launcher_json(self.home.name, "install.json"))
        w.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", row)
        w.shot("local-3-folder")

        # Use it: its own accounts first.
        w.driver.execute_script("arguments[0].click()", row.find_element(
            By.XPATH, ".//button[normalize-space(.)='Use this server']"))
        w.wait_text("Sign in to %s" % LOCAL_NAME, timeout=40)
        self.sign_in(w)

        # The Play screen is about the local server and its folder, ready to launch.
        w.click("Home")
        w.wait_text("Ready to launch", timeout=40)
        card = w.driver.find_element(By.CSS_SELECTOR, "[data-testid=play-card]")
        self.assertIn(folder, launcher_e2e_text(card))
        # The server's kind stands on a line of its own (shown in capitals).
        lines = [line.strip().lower() for line in w.page_text().splitlines()]
        self.assertIn("local server", lines)
        self.assertIn(LOCAL_NAME.lower(), lines)
        self.assertEqual(self.play_button(w), "Play")
        w.shot("local-4-ready")

        self.play_from(w, folder)
        w.shot("local-5-running")
        open(self.game_stop, "w").close()
        w.wait_text("Closed normally", timeout=60)
        w.wait_until("Play again", lambda: self.play_button(w) == "Play")
        w.shot("local-6-closed")

    def local_game_folder(self):
        """The local server's own copy of the game: the fake game as its executable, with the
        server's own runtime files beside it."""
        folder = os.path.join(self.home.name, "LanGames", "Quellmark")
        exe = os.path.join(folder, SANDBOX.GAME_EXE_IN_FOLDER)
        os.makedirs(os.path.dirname(exe))
        shutil.copy(self.box.program("ql-fake-game"), exe)
        for name in ("Velmora.dll", "winmm.dll"):
            with open(os.path.join(os.path.dirname(exe), name), "wb") as f:
                f.write(b"the local server's own %s" % name.encode())
        return folder

    def wait_row(self, w, text):
        """The servers page's row of the local server once it shows `text`."""
        path = "//ul[@aria-label='Your servers']/li[@aria-label=%s]" % (
            signin_e2e.xpath_literal(LOCAL_NAME))

        def shown():
            rows = w.driver.find_elements(By.XPATH, path)
            return rows[0] if rows and text in launcher_e2e_text(rows[0]) else False
        return w.wait_until("the local server's row showing %r" % text, shown)

    def pick_in_folder_dialog(self, folder):
        """Answers the shell's folder dialog the way a player does with the keyboard. The dialog
        opens on its recent files, where the typed location is not read: Alt+Home browses the
        home folder first. Ctrl+L opens the location entry; the folder is typed with a closing
        "/" (the entry completes a folder's only subfolder inline, as selected text, which
        Delete drops); Return takes it. Should the dialog still show the folder, Alt+O is its
        Open button."""
        dialog = folder_dialog(30)
        self.assertIsNotNone(dialog, "the folder dialog did not open")
        subprocess.run(["xdotool", "windowfocus", "--sync", dialog], check=True, timeout=30)
        for keys in (["key", "alt+Home"], ["key", "ctrl+l"],
                     ["type", "--delay", "20", folder + "/"], ["key", "Delete"]):
            time.sleep(0.4)
            subprocess.run(["xdotool", *keys], check=True, timeout=30)
        time.sleep(0.4)
        self.screen_shot("local-2-folder-dialog")
        subprocess.run(["xdotool", "key", "Return"], check=True, timeout=30)
        if folder_dialog_closed(5):
            return
        subprocess.run(["xdotool", "key", "alt+o"], check=True, timeout=30)
        if not folder_dialog_closed(10):
            self.screen_shot("failed-folder-dialog")
            self.fail("the folder dialog did not take %s" % folder)

    @staticmethod
    def screen_shot(name):
        """The whole X screen (the shell's own dialogs are not in the web view's pictures)."""
        os.makedirs(signin_e2e.ARTIFACTS, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(
            signin_e2e.ARTIFACTS, "road-%s.png" % name)], check=True, timeout=30)


def card_layout_faults(w, card):
    """What breaks a card's layout: content closer than 12 px to the card's edges (or beyond
    them), and buttons touching or overlapping each other. Content is a heading's or a
    paragraph's text, or the box of a button or of a paragraph drawn as a box."""
    return w.driver.execute_script("""
      const card = arguments[0].getBoundingClientRect();
      const faults = [];
      const shown = [...arguments[0].querySelectorAll('h2, h3, h4, p, button')]
        .filter((e) => e.offsetParent !== null);
      const boxed = (e) => {
        const style = getComputedStyle(e);
        return e.tagName === 'BUTTON' || parseFloat(style.borderTopWidth) > 0 ||
          style.backgroundColor !== 'rgba(0, 0, 0, 0)';
      };
      for (const e of shown) {
        const text = document.createRange();
        text.selectNodeContents(e);
        const r = boxed(e) ? e.getBoundingClientRect() : text.getBoundingClientRect();
        const inset = Math.min(r.left - card.left, card.right - r.right, r.top - card.top,
                               card.bottom - r.bottom);
        if (inset < 12) faults.push(`${e.tagName} "${e.innerText}" ${inset}px from the edge`);
      }
      const buttons = shown.filter((e) => e.tagName === 'BUTTON').map((e) => [e, e.getBoundingClientRect()]);
      for (const [a, ra] of buttons)
        for (const [b, rb] of buttons)
          if (a !== b && ra.left < rb.right + 4 && rb.left < ra.right + 4 &&
              ra.top < rb.bottom + 4 && rb.top < ra.bottom + 4)
            faults.push(`"${a.innerText}" touches "${b.innerText}"`);
      return faults;""", card)


def folder_dialog(timeout):
    """The shell's folder dialog's window id once it shows, or None."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name",
                                PICK_FOLDER_TITLE], capture_output=True, text=True, timeout=30)
        if found.stdout.split():
            return found.stdout.split()[0]
        time.sleep(0.2)
    return None


def folder_dialog_closed(timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if folder_dialog(0.2) is None:
            return True
    return False


def launcher_e2e_text(element):
    """The element's text as the DOM holds it."""
    return " ".join(element.get_attribute("textContent").split())


def launcher_json(home, name):
    """A launcher data file of the test's HOME, or None when there is none."""
    for root, _, names in os.walk(home):
        if name in names:
            with open(os.path.join(root, name)) as f:
                return json.load(f)
    return None


if __name__ == "__main__":
    signin_e2e.main()

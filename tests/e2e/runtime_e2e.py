#!/usr/bin/python3
"""The launcher update toast in the real window against the fake backend of the e2e build.

The fake backend offers launcher 0.2.0 whose file carries no valid signature: the toast shows
the offer on the sign-in screen, installs by itself (nothing holds the update back), and the
launcher refuses the unsigned file; the toast says so and offers a new attempt, which is refused
the same way. The launcher's own executable is never replaced.

    runtime_e2e.py --launcher <build/e2e/src/quellmark-launcher> --backend <ql-fake-backend>
                   --sandbox-state <build/e2e-state> --artifacts <folder> [unittest arguments]
"""
import hashlib
import os
import sys
import unittest

from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import launcher_e2e  # noqa: E402
import signin_e2e  # noqa: E402  (FakeBackend, Window)

OFFERED = "0.2.0"
REFUSED = "The update signature is malformed."


def file_digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class RuntimeUpdate(signin_e2e.SignInTest):
    def start_launcher(self):
        self.launcher = launcher_e2e.Launcher(self.home.name).start()
        return signin_e2e.Window(self.launcher, prefix="runtime")

    def toast_text(self, w):
        return w.driver.execute_script(
            "const t = document.querySelector('aside.toast');"
            "return t ? t.innerText : null;")

    def test_the_toast_offers_the_update_and_the_unsigned_file_is_refused(self):
        self.backend.start(extra=("--launcher-update", OFFERED))
        before = file_digest(launcher_e2e.LAUNCHER)
        w = self.start_launcher()
        w.wait_text("Create an account")
        w.wait_text("Launcher %s is ready" % OFFERED)
        # Nothing holds the update back, so the toast installs by itself; the file is refused.
        w.wait_text(REFUSED, timeout=40)
        WebDriverWait(w.driver, 20).until(lambda d: w.button("Update now").is_enabled())
        w.shot("1-toast")
        toast = self.toast_text(w)
        self.assertIn("Launcher %s is ready" % OFFERED, toast)
        self.assertIn(REFUSED, toast)

        # A new attempt from the button is refused the same way, and the launcher stays as it was.
        downloads = self.backend_downloads()
        w.click("Update now")
        WebDriverWait(w.driver, 30).until(lambda d: self.backend_downloads() > downloads)
        w.wait_text(REFUSED, timeout=40)
        WebDriverWait(w.driver, 20).until(lambda d: w.button("Update now").is_enabled())
        self.assertEqual(file_digest(launcher_e2e.LAUNCHER), before)

    def backend_downloads(self):
        """How many times the fake backend served the update file."""
        with self.backend.changed:
            return sum(line.startswith("served: /launcher/v1/update-files/")
                       for line in self.backend.lines)


if __name__ == "__main__":
    signin_e2e.main()

#!/usr/bin/python3
"""The idle window in the real launcher under Xvfb: what keeps the background art from
repainting the window continuously.

    idle_e2e.py --launcher <path> --artifacts <folder> [unittest arguments]
"""
import argparse
import os
import subprocess
import sys
import unittest

from selenium.webdriver.support.ui import WebDriverWait

import launcher_e2e

ART_STATE = """
const root = document.documentElement;
const image = document.querySelector('.art-image');
const motes = [...document.querySelectorAll('.motes span')];
return {
  paint: root.dataset.paint ?? null,
  window: root.dataset.window ?? null,
  zoomTiming: image ? getComputedStyle(image).animationTimingFunction : null,
  zoomState: image ? getComputedStyle(image).animationPlayState : null,
  motes: [...new Set(motes.map((m) => getComputedStyle(m).animationPlayState))],
};
"""


def has_render_node():
    try:
        return any(name.startswith("renderD") for name in os.listdir("/dev/dri"))
    except OSError:
        return False


class IdleArt(launcher_e2e.LauncherTest):
    def art_state(self, l):
        WebDriverWait(l.driver, 20).until(
            lambda d: d.execute_script("return !!document.querySelector('.art-image')"))
        return l.driver.execute_script(ART_STATE)

    def test_without_a_gpu_the_zoom_steps_and_the_motes_rest(self):
        l = self.launcher.start()
        state = self.art_state(l)
        if has_render_node():
            self.assertIsNone(state["paint"], state)
            self.assertNotIn("steps", state["zoomTiming"], state)
            self.assertEqual(state["motes"], ["running"], state)
        else:
            self.assertEqual(state["paint"], "software", state)
            self.assertTrue(state["zoomTiming"].startswith("steps(88"), state)
            self.assertEqual(state["motes"], ["paused"], state)

    def test_the_art_rests_while_another_window_has_the_focus(self):
        l = self.launcher.start()
        env = self.launcher.env
        WebDriverWait(l.driver, 20).until(lambda d: d.execute_script(
            "return document.documentElement.dataset.window === 'active'"))
        self.assertEqual(self.art_state(l)["zoomState"], "running")
        ours = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                               "^Quellmark Launcher$"], env=env, capture_output=True, text=True,
                              timeout=60, check=True).stdout.split()[0]
        # Another X client's window (ImageMagick's viewer) takes the focus.
        other = subprocess.Popen(["display", "-title", "ql-idle-other", "-size", "40x40",
                                  "xc:black"], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        try:
            theirs = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                                     "ql-idle-other"], env=env, capture_output=True, text=True,
                                    timeout=60, check=True).stdout.split()[0]
            subprocess.run(["xdotool", "windowfocus", "--sync", theirs], env=env, timeout=30,
                           check=True)
            WebDriverWait(l.driver, 20).until(lambda d: d.execute_script(
                "return document.documentElement.dataset.window === 'inactive'"))
            self.assertEqual(self.art_state(l)["zoomState"], "paused")
            subprocess.run(["xdotool", "windowfocus", "--sync", ours], env=env, timeout=30,
                           check=True)
            WebDriverWait(l.driver, 20).until(lambda d: d.execute_script(
                "return document.documentElement.dataset.window === 'active'"))
            self.assertEqual(self.art_state(l)["zoomState"], "running")
        finally:
            other.terminate()
            other.wait(timeout=30)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--artifacts", required=True)
    known, rest = parser.parse_known_args()
    launcher_e2e.LAUNCHER = os.path.abspath(known.launcher)
    launcher_e2e.ARTIFACTS = known.artifacts
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)

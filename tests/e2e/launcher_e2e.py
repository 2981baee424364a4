#!/usr/bin/python3
"""End-to-end tests of the real launcher window under Xvfb, driven by WebKitWebDriver.

The launcher runs with --automation (only the driver starts it that way) and with HOME, the XDG
folders and the runtime folder of a temporary folder per test. Tests talk to the page's bridge
(window.__QUELLMARK_IPC__), never to the page's own elements.

    launcher_e2e.py --launcher <path> --artifacts <folder> [unittest arguments]
"""
import argparse
import collections
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib
from importlib.machinery import SourceFileLoader

from selenium import webdriver
from selenium.webdriver.support.ui import WebDriverWait
from selenium.webdriver.webkitgtk.options import Options

LAUNCHER = ""
ARTIFACTS = ""

INVOKE = """
const done = arguments[arguments.length - 1];
window.__QUELLMARK_IPC__.invoke(arguments[0], arguments[1])
  .then((value) => done({ok: value === undefined ? null : value}),
        (error) => done({error: String(error)}));
"""

FETCH = """
const done = arguments[arguments.length - 1];
Promise.all(arguments[0].map((path) => fetch(path).then(async (r) => ({
  path, status: r.status, type: r.headers.get('content-type'),
  csp: r.headers.get('content-security-policy'), body: await r.text(),
})))).then(done, (error) => done(String(error)));
"""


def png_rows(png):
    """The pixel rows of an 8-bit RGB(A) PNG: (width, height, channels, rows)."""
    width, height, depth, colour = struct.unpack(">IIBB", png[16:26])
    assert depth == 8 and colour in (2, 6), (depth, colour)
    channels = 4 if colour == 6 else 3
    data, pos = b"", 8
    while pos < len(png):
        length, kind = struct.unpack(">I4s", png[pos:pos + 8])
        if kind == b"IDAT":
            data += png[pos + 8:pos + 8 + length]
        pos += 12 + length
    raw, stride = zlib.decompress(data), width * channels
    prev, rows = bytearray(stride), []
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = prev[i], prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, channels, rows


def png_ink(png):
    """Share of pixels of an 8-bit RGB(A) PNG that differ from its first pixel."""
    width, height, channels, rows = png_rows(png)
    stride = width * channels
    first = rows[0][:channels]
    inked = sum(1 for row in rows for x in range(0, stride, channels) if row[x:x + channels] != first)
    return inked / (width * height)


# A drawn page never has this much of one colour; a black, blank or half-painted capture has.
ONE_COLOUR_LIMIT = 0.9


def png_one_colour_share(png):
    """Share of the pixels of an 8-bit RGB(A) PNG that have its most common colour."""
    width, height, channels, rows = png_rows(png)
    stride = width * channels
    counts = collections.Counter(row[x:x + channels] for row in rows for x in range(0, stride, channels))
    return counts.most_common(1)[0][1] / (width * height)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Launcher:
    """One launcher process under the driver, with its own folders."""

    def __init__(self, home, binary=None):
        self.home = home
        self.binary = binary or LAUNCHER
        self.env = dict(os.environ)
        for key, sub in (("HOME", ""), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                         ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
            path = os.path.join(home, sub)
            os.makedirs(path, mode=0o700, exist_ok=True)
            self.env[key] = path
        for key in ("APPDATA", "LOCALAPPDATA"):
            self.env.pop(key, None)
        self.env["ASAN_OPTIONS"] = "detect_leaks=0"
        self.driver = None

    def state_file(self):
        return os.path.join(self.env["XDG_CONFIG_HOME"], "games.velmora.launcher",
                            ".window-state.json")

    def start(self):
        options = Options()
        options.binary_location = self.binary
        options.add_argument("--automation")
        options.set_capability("browserName", "quellmark-launcher")
        # The driver starts the launcher with its own environment.
        os.environ.clear()
        os.environ.update(self.env)
        self.driver = webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver",
                                          port=free_port(), options=options)
        self.driver.set_script_timeout(20)
        self.driver.set_page_load_timeout(5)
        WebDriverWait(self.driver, 30).until(lambda d: d.execute_script(
            "return document.readyState === 'complete' && !!window.__QUELLMARK_IPC__"))
        return self

    def invoke(self, cmd, args=None):
        return self.driver.execute_async_script(INVOKE, cmd, args or {})

    def fetch(self, paths):
        return {r["path"]: r for r in self.driver.execute_async_script(FETCH, paths)}

    def second_start(self, *args):
        return subprocess.run([self.binary, *args], env=self.env, timeout=60,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def quit(self):
        if self.driver:
            self.driver.quit()
            self.driver = None


class LauncherTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="ql-e2e-", ignore_cleanup_errors=True)
        self.launcher = Launcher(self.folder.name)

    def tearDown(self):
        self.launcher.quit()
        self.folder.cleanup()


class WindowMain(LauncherTest):
    def test_opens_undecorated_at_its_size_and_shows_the_page(self):
        l = self.launcher.start()
        self.assertEqual(l.invoke("plugin:window|title"), {"ok": "Quellmark Launcher"})
        self.assertEqual(l.invoke("plugin:window|is_decorated"), {"ok": False})
        self.assertEqual(l.invoke("plugin:window|inner_size"), {"ok": {"width": 1120, "height": 700}})
        self.assertEqual(l.invoke("plugin:window|get_all_windows"), {"ok": ["main"]})
        self.assertEqual(l.driver.current_url, "app://localhost/index.html")
        # The web UI mounted into #root.
        WebDriverWait(l.driver, 20).until(lambda d: d.execute_script(
            "return document.getElementById('root').childElementCount > 0"))
        # The first frames may still be blank: wait until the page shows in a screenshot.
        deadline = time.time() + 20
        png = l.driver.get_screenshot_as_png()
        while png_ink(png) < 0.001 and time.time() < deadline:
            time.sleep(0.25)
            png = l.driver.get_screenshot_as_png()
        self.assertGreater(png_ink(png), 0.001)
        os.makedirs(ARTIFACTS, exist_ok=True)
        with open(os.path.join(ARTIFACTS, "window-main.png"), "wb") as f:
            f.write(png)
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        width, height = struct.unpack(">II", png[16:24])
        self.assertEqual((width, height), (1120, 700))

    def test_resizes_reach_the_page_and_stop_at_the_minimum_size(self):
        l = self.launcher.start()
        l.driver.execute_script("""
          window.__resizes = [];
          window.__QUELLMARK_IPC__.listen('window://resize', (p) => window.__resizes.push(p));
        """)
        l.driver.set_window_rect(width=1200, height=760)
        WebDriverWait(l.driver, 10).until(lambda d: d.execute_script("return window.__resizes.length > 0"))
        self.assertEqual(l.driver.execute_script("return window.__resizes[0]"), {"maximized": False})
        l.driver.set_window_rect(width=500, height=400)
        size = l.invoke("plugin:window|inner_size")["ok"]
        self.assertGreaterEqual(size["width"], 960)
        self.assertGreaterEqual(size["height"], 600)


class Bridge(LauncherTest):
    def test_commands_plugins_and_refusals(self):
        l = self.launcher.start()
        cases = [
            ("set_ui_locale", {"locale": "de"}, {"ok": None}),
            ("no_such_command", {}, {"error": "Command no_such_command not found"}),
            ("set_ui_locale", {}, None),  # an argument failure from the dispatcher
            ("plugin:window|set_title", {"title": "x"},
             {"error": "Command plugin:window|set_title not allowed by ACL"}),
            ("plugin:window|maximize", {}, {"error": "Command plugin:window|maximize not allowed by ACL"}),
            ("plugin:opener|open_path", {"path": "/"},
             {"error": "Command plugin:opener|open_path not allowed by ACL"}),
            ("plugin:window-state|save_window_state", {},
             {"error": "Command plugin:window-state|save_window_state not allowed by ACL"}),
            ("plugin:app|version", {}, {"ok": "0.1.79"}),
            ("plugin:app|name", {}, {"ok": "Quellmark Launcher"}),
            ("plugin:window|is_maximized", {}, {"ok": False}),
            ("plugin:webview|set_webview_zoom", {"value": 1.25}, {"ok": None}),
            ("plugin:opener|open_url", {"url": "file:///etc/passwd"},
             {"error": "Not allowed to open url file:///etc/passwd"}),
            ("plugin:deep-link|get_current", {}, {"ok": None}),
        ]
        for cmd, args, expected in cases:
            with self.subTest(cmd=cmd, args=args):
                got = l.invoke(cmd, args)
                if expected is None:
                    self.assertTrue(got["error"].startswith("invalid args `locale` for command `set_ui_locale`"), got)
                else:
                    self.assertEqual(got, expected)
        # The page zoom took effect: the layout viewport shrank by the factor.
        self.assertEqual(l.driver.execute_script("return window.innerWidth"), round(1120 / 1.25))

    def test_wrongly_typed_plugin_arguments_answer_an_argument_error(self):
        l = self.launcher.start()
        cases = [
            ("plugin:window|is_maximized", {"label": 5},
             "invalid args `label` for command `is_maximized`: invalid type: integer `5`, expected a string"),
            ("plugin:window|inner_size", {"label": ["main"]},
             "invalid args `label` for command `inner_size`: invalid type: sequence, expected a string"),
            ("plugin:dialog|message", {"message": "m", "title": 7},
             "invalid args `title` for command `message`: invalid type: integer `7`, expected a string"),
            ("plugin:dialog|open", {"directory": "yes"},
             "invalid args `directory` for command `open`: invalid type: string \"yes\", expected a boolean"),
            ("plugin:webview|set_webview_zoom", {"value": "2"},
             "invalid args `value` for command `set_webview_zoom`: invalid type: string \"2\", expected f64"),
            ("plugin:process|exit", {"code": "1"},
             "invalid args `code` for command `exit`: invalid type: string \"1\", expected i32"),
            ("plugin:event|emit", {"event": 1},
             "invalid args `event` for command `emit`: invalid type: integer `1`, expected a string"),
        ]
        for cmd, args, error in cases:
            with self.subTest(cmd=cmd, args=args):
                self.assertEqual(l.invoke(cmd, args), {"error": error})
        # The launcher is still there and answers.
        self.assertEqual(l.invoke("plugin:window|is_maximized", {"label": "main"}), {"ok": False})

    def test_every_call_answers_once_even_with_lone_surrogates(self):
        l = self.launcher.start()
        answers = l.driver.execute_async_script("""
          const done = arguments[arguments.length - 1];
          const ipc = window.__QUELLMARK_IPC__;
          const calls = [
            ['set_ui_locale\uD800', {}], ['set_ui_locale', {locale: 'de\uDC00'}],
            ['plugin:app|version\uDBFF', {}], ['plugin:app|version', {x: ['\uD800']}],
          ];
          Promise.all(calls.map(([cmd, args]) => ipc.invoke(cmd, args)
            .then((v) => ({ok: v}), (e) => ({error: String(e)})))).then(done);
        """)
        self.assertEqual(len(answers), 4)
        for answer in answers:
            self.assertIn("could not be read", answer.get("error", ""), answer)

    def test_only_the_main_frame_may_call(self):
        l = self.launcher.start()
        got = l.driver.execute_async_script("""
          const done = arguments[arguments.length - 1];
          const before = window.innerWidth;
          const frame = document.createElement('iframe');
          frame.src = 'about:blank';
          frame.onload = async () => {
            const webkit = frame.contentWindow.webkit;
            const handler = webkit && webkit.messageHandlers.quellmark;
            for (const id of [1, 2, 1000]) {
              if (handler) handler.postMessage(JSON.stringify({
                id, cmd: 'plugin:webview|set_webview_zoom', bytes: false, args: {value: 2}}));
            }
            // Calls are handled in order: once this one answers, the frame's were seen.
            await window.__QUELLMARK_IPC__.invoke('plugin:app|version', {});
            done([before, window.innerWidth]);
          };
          document.body.appendChild(frame);
        """)
        self.assertEqual(got[1], got[0])  # the frame's zoom request did nothing

    def test_zoom_is_clamped(self):
        l = self.launcher.start()
        self.assertEqual(l.invoke("plugin:webview|set_webview_zoom", {"value": 100}), {"ok": None})
        self.assertEqual(l.driver.execute_script("return window.innerWidth"), 560)
        self.assertEqual(l.invoke("plugin:webview|set_webview_zoom", {"value": 0.01}), {"ok": None})
        self.assertEqual(l.driver.execute_script("return window.innerWidth"), 2240)
        self.assertIn("error", l.invoke("plugin:webview|set_webview_zoom", {"value": -1}))

    def test_reveal_never_opens_a_file(self):
        l = self.launcher.start()
        for path in ("/etc/passwd/x", os.path.join(self.folder.name, "missing", "x"), "relative/x"):
            with self.subTest(path=path):
                self.assertIn("error", l.invoke("plugin:opener|reveal_item_in_dir", {"path": path}))

    def test_page_events_stay_in_the_page(self):
        l = self.launcher.start()
        got = l.driver.execute_async_script("""
          const done = arguments[arguments.length - 1];
          const ipc = window.__QUELLMARK_IPC__;
          const id = ipc.listen('deep-link://new-url', (payload) => { ipc.unlisten(id); done(payload); });
          ipc.invoke('plugin:event|emit', {event: 'deep-link://new-url', payload: ['velmora://x']});
        """)
        self.assertEqual(got, ["velmora://x"])
        # The bridge object cannot be replaced by the page.
        self.assertTrue(l.driver.execute_script(
            "try { window.__QUELLMARK_IPC__ = null; } catch (e) {} "
            "return typeof window.__QUELLMARK_IPC__.invoke === 'function' && "
            "Object.isFrozen(window.__QUELLMARK_IPC__)"))


class OpenLogFolder(LauncherTest):
    """"Open folder" of the session logs: the real window's call creates the sessions folder and
    hands it to the system's opener (a recording xdg-open on PATH stands in for the file
    manager); an opener that cannot start is the command's own sentence."""

    def setUp(self):
        super().setUp()
        self.opener = os.path.join(self.folder.name, "opener")
        os.makedirs(self.opener)
        self.opened_file = os.path.join(self.folder.name, "opened.txt")
        script = os.path.join(self.opener, "xdg-open")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.opened_file)
        os.chmod(script, 0o755)
        self.launcher.env["PATH"] = self.opener + os.pathsep + self.launcher.env["PATH"]

    def opened(self):
        deadline = time.time() + 20
        while time.time() < deadline:
            if os.path.exists(self.opened_file):
                with open(self.opened_file) as f:
                    lines = f.read().splitlines()
                if lines:
                    return lines
            time.sleep(0.1)
        return []

    def test_opens_the_sessions_folder_in_the_file_manager(self):
        l = self.launcher.start()
        sessions = os.path.join(l.env["XDG_DATA_HOME"], "Velmora", "Logs", "Sessions")
        self.assertFalse(os.path.exists(sessions))
        self.assertEqual(l.invoke("native_open_log_folder"), {"ok": None})
        self.assertTrue(os.path.isdir(sessions))
        self.assertEqual(self.opened(), [sessions])
        # The log paths the settings page shows name the same folder.
        self.assertEqual(l.invoke("native_get_log_paths"),
                         {"ok": {"sessionsRoot": sessions, "latestSessionDir": None}})

    def test_an_opener_that_cannot_start_is_the_commands_sentence(self):
        # Neither xdg-open nor gio on PATH.
        os.remove(os.path.join(self.opener, "xdg-open"))
        self.launcher.env["PATH"] = self.opener
        l = self.launcher.start()
        self.assertEqual(l.invoke("native_open_log_folder"),
                         {"error": "Couldn't open the log folder."})


class SignInLooks(LauncherTest):
    """What a person sees on the sign-in screen of a window painted without compositing (Xvfb):
    the picture meets the panel without a hard edge, and the server menu and a legal document
    dialog are opaque over the page (the web view draws no backdrop blur there). Screenshots of
    each are saved."""

    def shot(self, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        png = self.launcher.driver.get_screenshot_as_png()
        with open(os.path.join(ARTIFACTS, name + ".png"), "wb") as f:
            f.write(png)
        return png

    def background_alpha(self, selector):
        """The smallest alpha among the colours of the element's own background."""
        return self.launcher.driver.execute_script("""
          const style = getComputedStyle(document.querySelector(arguments[0]));
          const colours = (style.backgroundImage + ' ' + style.backgroundColor)
            .match(/rgba?\\([^)]*\\)/g) || [];
          const alphas = colours.map((c) => {
            const parts = c.slice(c.indexOf('(') + 1, -1).split(',').map(Number);
            return parts.length === 4 ? parts[3] : 1;
          }).filter((a, i) => colours[i] !== 'rgba(0, 0, 0, 0)');
          return alphas.length ? Math.min(...alphas) : 0;
        """, selector)

    def test_picture_seam_menus_and_dialogs(self):
        l = self.launcher.start()
        WebDriverWait(l.driver, 30).until(lambda d: d.execute_script(
            "return !!document.querySelector('.auth .auth-card')"))
        self.assertEqual(l.driver.execute_script("return document.documentElement.dataset.paint"),
                         "software")
        time.sleep(2)  # the card's entrance
        png = self.shot("signin-seam")
        # Across the edge where the picture's column meets the panel, neighbouring pixels differ
        # little on every row: a picture cut there (the moon sits on that edge) would jump.
        width, height, channels, rows = png_rows(png)
        # The page's pixels are CSS pixels after the interface zoom: scale to the screenshot's.
        edge = round(l.driver.execute_script(
            "return document.querySelector('.auth > .art').getBoundingClientRect().right"
            " / window.innerWidth") * width)
        jumps = []
        for row in rows:
            left = row[(edge - 3) * channels:(edge - 3) * channels + 3]
            right = row[(edge + 2) * channels:(edge + 2) * channels + 3]
            jumps.append(sum(abs(a - b) for a, b in zip(left, right)) / 3)
        self.assertLess(max(jumps), 12, "a hard edge where the picture meets the panel at x=%d, row %d" % (edge, jumps.index(max(jumps))))

        # The server menu is opaque over the form.
        l.driver.execute_script("document.querySelector('.auth-card .dropdown').click()")
        WebDriverWait(l.driver, 10).until(lambda d: d.execute_script(
            "return !!document.querySelector('.dropdown-menu')"))
        time.sleep(0.5)
        self.shot("signin-menu")
        self.assertEqual(self.background_alpha(".dropdown-menu"), 1)
        l.driver.execute_script("document.querySelector('.auth-card .dropdown').click()")
        WebDriverWait(l.driver, 10).until(lambda d: d.execute_script(
            "return !document.querySelector('.dropdown-menu')"))

        # A legal document's dialog is opaque over the sign-in card.
        l.driver.execute_script(
            "[...document.querySelectorAll('button.link')].find((b) => b.textContent.trim() === "
            "'Terms of Use').click()")
        WebDriverWait(l.driver, 10).until(lambda d: d.execute_script(
            "return !!document.querySelector('.modal')"))
        time.sleep(0.8)
        self.shot("signin-dialog")
        self.assertEqual(self.background_alpha(".modal"), 1)
        self.assertGreaterEqual(self.background_alpha(".modal-scrim"), 0.9)


class LocalOrigin(LauncherTest):
    def test_assets_fallback_and_policy_header(self):
        l = self.launcher.start()
        r = l.fetch(["/", "/index.html", "/library", "/assets/missing.js", "/favicon.png"])
        page = r["/index.html"]
        self.assertEqual(page["status"], 200)
        self.assertTrue(page["type"].startswith("text/html"))
        self.assertIn('<div id="root">', page["body"])
        csp = page["csp"]
        self.assertIsNotNone(csp)
        script_src = [d for d in csp.split("; ") if d.startswith("script-src ")][0].split(" ")
        self.assertEqual(script_src[1], "'self'")
        self.assertTrue(all(s.startswith("'sha256-") and len(s) == 53 for s in script_src[2:]))
        self.assertGreaterEqual(len(script_src), 3)
        for path in ("/", "/library", "/assets/missing.js"):
            with self.subTest(path=path):
                self.assertEqual(r[path]["body"], page["body"])
                self.assertEqual(r[path]["csp"], csp)
        self.assertTrue(r["/favicon.png"]["type"].startswith("image/png"))
        self.assertIsNone(r["/favicon.png"]["csp"])

    def test_inline_script_is_refused_by_the_policy(self):
        l = self.launcher.start()
        self.assertEqual(l.driver.execute_async_script("""
          const done = arguments[arguments.length - 1];
          window.addEventListener('securitypolicyviolation', (e) => done(e.violatedDirective));
          const s = document.createElement('script');
          s.textContent = 'window.__inline = 1';
          document.body.appendChild(s);
          setTimeout(() => done(window.__inline === 1 ? 'ran' : 'no event'), 3000);
        """), "script-src-elem")


class StartupFailure(LauncherTest):
    def test_no_display_ends_with_101_and_one_message(self):
        env = dict(self.launcher.env)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        result = subprocess.run([LAUNCHER], env=env, timeout=60, capture_output=True, text=True)
        self.assertEqual(result.returncode, 101)
        lines = [x for x in result.stderr.splitlines() if "could not be built" in x]
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertRegex(lines[0], r"run\.cpp:\d+: the application could not be built: ")


class SecondStart(LauncherTest):
    def test_a_second_start_hands_over_and_ends_with_zero(self):
        l = self.launcher.start()
        for args in (["velmora://auth/complete?code=x"], [], ["velmora://link/done", "word"]):
            with self.subTest(args=args):
                result = l.second_start(*args)
                self.assertEqual(result.returncode, 0, result.stderr.decode())
        # The running launcher still has its one window and answers.
        self.assertEqual(l.invoke("plugin:window|get_all_windows"), {"ok": ["main"]})

    def instance_socket(self):
        return os.path.join(self.launcher.env["XDG_RUNTIME_DIR"], "games.velmora.launcher",
                            "instance.sock")

    def test_silent_local_connections_hold_up_neither_the_window_nor_a_hand_over(self):
        l = self.launcher.start()
        silent = []
        for _ in range(4):
            s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            s.connect(self.instance_socket())
            s.send(b"{")
            silent.append(s)
        try:
            # The page is answered while they are connected, and a real second start goes
            # through (it waits at most 5 s for its acknowledgement).
            self.assertEqual(l.invoke("plugin:app|version"), {"ok": "0.1.79"})
            result = l.second_start("velmora://while/silent")
            self.assertEqual(result.returncode, 0, result.stderr.decode())
            self.assertEqual(l.invoke("plugin:window|get_all_windows"), {"ok": ["main"]})
        finally:
            for s in silent:
                s.close()

    def test_arguments_too_large_to_hand_over_are_refused(self):
        l = self.launcher.start()
        # A single argument may hold at most 128 KiB: ten of 120 KiB.
        result = l.second_start(*["velmora://" + "a" * (120 << 10)] * 10)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(b"too large to hand over", result.stderr)
        self.assertEqual(l.invoke("plugin:window|get_all_windows"), {"ok": ["main"]})


class WindowState(LauncherTest):
    def test_size_and_position_survive_two_starts_and_decorations_do_not(self):
        l = self.launcher.start()
        l.driver.set_window_rect(x=70, y=50, width=1180, height=740)
        self.assertEqual(l.invoke("plugin:window|inner_size"), {"ok": {"width": 1180, "height": 740}})
        l.quit()
        deadline = time.time() + 20
        while not os.path.exists(l.state_file()) and time.time() < deadline:
            time.sleep(0.1)
        with open(l.state_file()) as f:
            saved = json.load(f)["main"]
        self.assertEqual((saved["width"], saved["height"], saved["x"], saved["y"]), (1180, 740, 70, 50))
        self.assertNotIn("decorations", saved)
        # A decorated entry planted in the file is not restored.
        saved["decorations"] = True
        with open(l.state_file(), "w") as f:
            json.dump({"main": saved}, f)

        for _ in range(2):
            l.start()
            self.assertEqual(l.invoke("plugin:window|inner_size"), {"ok": {"width": 1180, "height": 740}})
            self.assertEqual(l.invoke("plugin:window|outer_position"), {"ok": {"x": 70, "y": 50}})
            self.assertEqual(l.invoke("plugin:window|is_decorated"), {"ok": False})
            l.quit()


class JapaneseText(LauncherTest):
    """The UI in Japanese draws real glyphs, not the empty boxes of a missing font: the page's
    Japanese title, drawn in the title's own font, must look different from the same number of
    characters no font has (which every system draws as its missing-glyph box)."""

    PROBE = """
      const [source, text] = arguments;
      let probe = document.getElementById('glyph-probe');
      if (!probe) {
        probe = document.createElement('div');
        probe.id = 'glyph-probe';
        const style = getComputedStyle(document.querySelector(source));
        Object.assign(probe.style, {position: 'fixed', left: '0', top: '0', zIndex: '2147483647',
          padding: '6px', background: '#000', color: '#fff', whiteSpace: 'pre',
          fontFamily: style.fontFamily, fontSize: style.fontSize, fontWeight: style.fontWeight});
        document.body.appendChild(probe);
      }
      probe.textContent = text;
      return probe;
    """

    def test_japanese_title_is_drawn_with_glyphs(self):
        l = self.launcher.start()
        l.driver.execute_script("localStorage.setItem('velmora.language.v1', 'ja')")
        l.driver.refresh()
        japanese = "return document.documentElement.lang === 'ja' && " \
                   "/[\\u3040-\\u30ff\\u4e00-\\u9fff]/.test(" \
                   "document.querySelector('.auth-title')?.textContent || '')"
        WebDriverWait(l.driver, 20).until(lambda d: d.execute_script(japanese))
        title = l.driver.execute_script("return document.querySelector('.auth-title').textContent")
        title = "".join(c for c in title if "\u3040" <= c <= "\u30ff" or "\u4e00" <= c <= "\u9fff")
        os.makedirs(ARTIFACTS, exist_ok=True)
        l.driver.save_screenshot(os.path.join(ARTIFACTS, "japanese.png"))

        drawn = self.probe(l, title)
        self.assertGreater(sum(1 for row in drawn for v in row if v > 128), 20)
        missing = self.probe(l, "\U0010fffd" * len(title))
        self.assertTrue(drawn != missing, f"{title!r} is drawn as missing-glyph boxes")

    def probe(self, l, text):
        """The window's pixels where the probe shows `text`, once two screenshots agree and show
        the probe's black corners (a screenshot of the window: an element's own screenshot comes
        out blank here)."""
        probe = l.driver.execute_script(self.PROBE, ".auth-title", text)
        width, height, css_width = l.driver.execute_script(
            "const r = arguments[0].getBoundingClientRect();"
            "return [r.width, r.height, window.innerWidth]", probe)
        shown, deadline = None, time.time() + 20
        while time.time() < deadline:
            shot_width, _, channels, rows = png_rows(l.driver.get_screenshot_as_png())
            scale = shot_width / css_width  # the page's zoom
            crop = [row[:int(width * scale) * channels] for row in rows[:int(height * scale)]]
            black = bytes(channels)
            if crop == shown and crop[0][:channels] == black and crop[-1][-channels:] == black:
                break
            shown = crop
            time.sleep(0.2)
        return shown


class FirstFrames(LauncherTest):
    """From the frame the window first shows, it has the page's dark background: never the
    toolkit's grey or the web view's white while the page is still loading. The launcher is
    started directly (as a player starts it) and the screen is grabbed as fast as it goes."""

    def test_the_window_is_never_light_while_the_page_loads(self):
        env = self.launcher.env
        process = subprocess.Popen([LAUNCHER], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        try:
            found = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                                    "^Quellmark Launcher$", "getwindowgeometry", "--shell"],
                                   env=env, capture_output=True, text=True, timeout=60, check=True)
            geometry = dict(line.split("=") for line in found.stdout.split() if "=" in line)
            area = "{WIDTH}x{HEIGHT}+{X}+{Y}".format(**geometry)
            frames = []
            for _ in range(12):
                shot = subprocess.run(["import", "-window", "root", "-crop", area, "PNG24:-"],
                                      env=env, capture_output=True, timeout=30, check=True)
                frames.append(self.light_share(shot.stdout))
        finally:
            process.terminate()
            process.wait(timeout=30)
        self.assertLess(max(frames), 0.2, frames)

    @staticmethod
    def light_share(png):
        """Share of light pixels (the page's own text and art are a few per cent at most)."""
        width, height, channels, rows = png_rows(png)
        light = sum(1 for row in rows for x in range(0, width * channels, channels)
                    if row[x] + row[x + 1] + row[x + 2] > 3 * 150)
        return light / (width * height)


class AttachedLauncherTest(LauncherTest):
    """The launcher is started by the test (the driver attaches to it) so that its process can
    be signalled and its exit code read."""

    def setUp(self):
        super().setUp()
        self.wm = None
        self.process = None
        self.webdriver = None

    def tearDown(self):
        self.launcher.quit()
        for proc in (self.process, self.webdriver, self.wm):
            if proc and proc.poll() is None:
                proc.kill()
                proc.wait()
        super().tearDown()

    def exit_stages(self):
        exit_log = os.path.join(self.launcher.env["XDG_DATA_HOME"], "Velmora", "Logs",
                                "launcher-exit.log")
        with open(exit_log) as f:
            return [line.split("shutdown stage=")[1].split(" ")[0]
                    for line in f if "shutdown stage=" in line]

    def attach(self):
        inspector, port = free_port(), free_port()
        env = dict(self.launcher.env, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{inspector}")
        self.process = subprocess.Popen([LAUNCHER, "--automation"], env=env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.webdriver = subprocess.Popen(
            ["/usr/bin/WebKitWebDriver", f"--port={port}", f"--target=127.0.0.1:{inspector}"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        options = Options()
        options.set_capability("browserName", "quellmark-launcher")
        deadline = time.time() + 30
        while True:
            try:
                self.launcher.driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}",
                                                        options=options)
                break
            except Exception:
                if time.time() > deadline:
                    raise
                time.sleep(0.25)
        d = self.launcher.driver
        d.set_script_timeout(20)
        WebDriverWait(d, 30).until(lambda drv: drv.execute_script(
            "return document.readyState === 'complete' && !!window.__QUELLMARK_IPC__"))
        return self.launcher


class TitleBar(AttachedLauncherTest):
    """The web UI's title bar in the real window, with a window manager on the X server so that
    minimising and maximising take effect."""

    def setUp(self):
        super().setUp()
        self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.launcher.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def click(self, label):
        # The title bar's buttons can be covered for a moment while the first screen enters.
        deadline = time.time() + 30
        while True:
            button = self.launcher.driver.execute_script(
                "return document.querySelector(`button[aria-label='${arguments[0]}']`)", label)
            try:
                if button is not None:
                    self.real_click(button)
                    return
            except Exception:
                if time.time() > deadline:
                    self.launcher.driver.save_screenshot(os.path.join(ARTIFACTS, "title-bar.png"))
                    raise
            if time.time() > deadline:
                self.fail(f"no button {label}")
            time.sleep(0.25)

    def settled_geometry(self):
        """The window's position and size once two readings in a row agree: after a maximise or
        a restore the window manager moves the window a moment later, and a click aimed with
        the old geometry misses on a loaded machine."""
        deadline = time.time() + 15
        last = None
        while True:
            now = (self.launcher.invoke("plugin:window|inner_position")["ok"],
                   self.launcher.invoke("plugin:window|inner_size")["ok"])
            if now == last or time.time() > deadline:
                return now
            last = now
            time.sleep(0.3)

    def real_click(self, element):
        """A pointer press and release on the X server at the element's centre, as a player's."""
        origin, size = self.settled_geometry()
        x, y, css_width = self.launcher.driver.execute_script(
            "const r = arguments[0].getBoundingClientRect();"
            "return [r.left + r.width / 2, r.top + r.height / 2, window.innerWidth];", element)
        scale = size["width"] / css_width
        subprocess.run(["xdotool", "mousemove", str(round(origin["x"] + x * scale)),
                        str(round(origin["y"] + y * scale)), "click", "1"],
                       env=self.launcher.env, check=True, timeout=10)

    def wait_for(self, query, expected):
        deadline = time.time() + 30
        while time.time() < deadline:
            if self.launcher.invoke(query) == {"ok": expected}:
                return
            time.sleep(0.1)
        self.fail(f"{query} never answered {expected}")

    def test_buttons_maximise_restore_and_minimise(self):
        self.attach()
        self.click("Maximize")
        self.wait_for("plugin:window|is_maximized", True)
        self.click("Restore")
        self.wait_for("plugin:window|is_maximized", False)
        self.click("Minimize")
        self.wait_for("plugin:window|is_minimized", True)

    def test_close_button_exits_with_code_zero_after_the_clean_up(self):
        l = self.attach()
        self.click("Close")
        self.assertEqual(self.process.wait(timeout=30), 0, self.process.stderr.read().decode())
        l.driver = None  # the session ended with the launcher
        stages = self.exit_stages()
        # Stages that begin and end write two lines; the order of the stages is what counts.
        stages = [s for i, s in enumerate(stages) if i == 0 or stages[i - 1] != s]
        self.assertEqual(stages[:8], ["exit", "control_loop_stop", "stop_sessions", "drain_sessions",
                                      "terminate_job", "drain_after_kill", "transport_shutdown",
                                      "complete"])

    def test_a_short_click_on_the_drag_area_leaves_the_window_in_place(self):
        l = self.attach()
        before = l.invoke("plugin:window|outer_position")["ok"]
        area, css_width = l.driver.execute_script(
            "const e = document.elementFromPoint(300, 12); return [e && e.className, innerWidth]")
        self.assertEqual(area, "titlebar-drag")
        scale = l.invoke("plugin:window|inner_size")["ok"]["width"] / css_width
        # A press and release at once inside the title bar's drag area.
        x, y = before["x"] + round(300 * scale), before["y"] + round(12 * scale)
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"],
                       env=l.env, check=True, timeout=10)
        l.invoke("plugin:app|version")  # the drag request was handled before this answer
        subprocess.run(["xdotool", "mousemove", str(x + 200), str(y + 150)],
                       env=l.env, check=True, timeout=10)
        for _ in range(10):
            time.sleep(0.1)
            self.assertEqual(l.invoke("plugin:window|outer_position")["ok"], before)


class Signals(AttachedLauncherTest):
    def test_sigterm_is_an_exit_with_code_zero_after_the_clean_up(self):
        l = self.attach()
        l.driver.set_window_rect(x=60, y=40, width=1150, height=720)
        self.assertEqual(l.invoke("plugin:window|inner_size"), {"ok": {"width": 1150, "height": 720}})
        self.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.process.wait(timeout=30), 0, self.process.stderr.read().decode())
        l.driver = None
        stages = self.exit_stages()
        self.assertEqual(stages.count("exit"), 1)
        self.assertIn("complete", stages)
        with open(l.state_file()) as f:
            saved = json.load(f)["main"]
        self.assertEqual((saved["width"], saved["height"]), (1150, 720))

    def test_a_restart_leaves_no_zombie_processes(self):
        l = self.attach()
        pid = self.process.pid

        def children():
            """The launcher's child processes, by id, with their state letter."""
            found = {}
            for task in os.listdir(f"/proc/{pid}/task"):
                try:
                    with open(f"/proc/{pid}/task/{task}/children") as f:
                        ids = f.read().split()
                except FileNotFoundError:
                    continue  # a thread that just ended
                for child in ids:
                    try:
                        with open(f"/proc/{child}/stat") as s:
                            found[child] = s.read().rsplit(")", 1)[1].split()[0]
                    except FileNotFoundError:
                        pass
            return found

        old = children()
        self.assertTrue(old)  # the web view's helper processes
        try:
            l.invoke("plugin:process|restart")
        except Exception:
            pass  # the session may end with the old program
        l.driver = None
        # The restart happened once the old helpers have ended and new ones run.
        deadline = time.time() + 60
        while time.time() < deadline:
            now = children()
            if set(now) - set(old) and all(now.get(c, "Z") == "Z" for c in old):
                break
            time.sleep(0.25)
        else:
            self.fail("the launcher did not restart")
        # The ended helpers of the old program are reaped, not left as zombies.
        deadline = time.time() + 30
        while set(children()) & set(old) and time.time() < deadline:
            time.sleep(0.25)
        self.assertIsNone(self.process.poll())
        self.assertEqual({c: s for c, s in children().items() if c in old}, {})


class StoppedFirstInstance(AttachedLauncherTest):
    def test_a_second_start_beside_a_stopped_launcher_ends_with_a_sentence(self):
        l = self.attach()
        os.kill(self.process.pid, signal.SIGSTOP)
        try:
            result = l.second_start("velmora://x")
        finally:
            os.kill(self.process.pid, signal.SIGCONT)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(b"Quellmark Launcher cannot start: the running launcher", result.stderr)
        self.assertEqual(l.invoke("plugin:window|get_all_windows"), {"ok": ["main"]})


class LongCheckout(unittest.TestCase):
    """The sandbox of a checkout at a path of 120 characters (scripts/sandbox and the launcher
    linked into it): everything it keeps lies below that path, yet the launcher it starts takes
    the first start and hands a second start over."""

    CLONE_LENGTH = 120

    def setUp(self):
        # Launcher.start gives the driver the launcher's environment through os.environ.
        self.environ = dict(os.environ)
        self.folder = tempfile.TemporaryDirectory(prefix="ql-e2e-clone-", ignore_cleanup_errors=True)
        self.clone = os.path.join(self.folder.name, "c" * (self.CLONE_LENGTH - len(self.folder.name) - 1))
        self.assertEqual(len(self.clone), self.CLONE_LENGTH)
        source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
        os.makedirs(os.path.join(self.clone, "scripts"))
        os.symlink(os.path.join(source, "scripts", "sandbox"),
                   os.path.join(self.clone, "scripts", "sandbox"))
        os.makedirs(os.path.join(self.clone, "build", "e2e", "src"))
        os.symlink(LAUNCHER, os.path.join(self.clone, "build", "e2e", "src", "quellmark-launcher"))
        self.sandbox = SourceFileLoader(
            "sandbox_of_the_long_checkout", os.path.join(self.clone, "scripts", "sandbox")).load_module()
        self.box = self.sandbox.Sandbox("e2e")
        self.assertTrue(self.box.state.startswith(self.clone + os.sep), self.box.state)
        self.launcher = None
        self.runtime = None

    def tearDown(self):
        if self.launcher:
            self.launcher.quit()
        if self.runtime:
            shutil.rmtree(self.runtime, ignore_errors=True)
        self.folder.cleanup()
        os.environ.clear()
        os.environ.update(self.environ)

    def start(self, env):
        binary = self.box.program("quellmark-launcher")
        self.assertTrue(binary.startswith(self.clone + os.sep), binary)
        self.launcher = Launcher(self.box.home, binary)
        self.launcher.env = dict(env, ASAN_OPTIONS="detect_leaks=0")
        self.launcher.start()
        self.assertEqual(self.launcher.invoke("plugin:window|get_all_windows"), {"ok": ["main"]})
        result = self.launcher.second_start("velmora://auth/complete?code=long-checkout")
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(self.launcher.invoke("plugin:window|get_all_windows"), {"ok": ["main"]})

    def test_the_sandbox_keeps_the_instance_socket_at_a_short_private_path(self):
        env = self.box.launcher_env()
        self.runtime = env["XDG_RUNTIME_DIR"]
        self.assertEqual(os.path.normpath(env["HOME"]), self.box.home)
        self.assertFalse(self.runtime.startswith(self.clone), self.runtime)
        self.assertEqual(os.stat(self.runtime).st_mode & 0o777, 0o700)
        self.assertEqual(self.box.launcher_env()["XDG_RUNTIME_DIR"], self.runtime)  # kept
        self.start(env)
        socket_path = os.path.join(self.runtime, "games.velmora.launcher", "instance.sock")
        self.assertTrue(os.path.exists(socket_path), socket_path)

    def test_the_launcher_falls_back_when_its_runtime_folder_is_too_deep(self):
        # The sandbox's old layout: the runtime folder below the checkout, the socket's path
        # far beyond what a Unix domain socket takes.
        env = self.box.launcher_env()
        shutil.rmtree(env["XDG_RUNTIME_DIR"], ignore_errors=True)
        env["XDG_RUNTIME_DIR"] = os.path.join(self.box.home, "runtime")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        self.runtime = tempfile.mkdtemp(prefix="ql-tmp-")
        env["TMPDIR"] = self.runtime
        self.start(env)
        socket_path = os.path.join(self.runtime, "games.velmora.launcher-%d" % os.getuid(),
                                   "instance.sock")
        self.assertTrue(os.path.exists(socket_path), socket_path)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--artifacts", required=True)
    known, rest = parser.parse_known_args()
    LAUNCHER = os.path.abspath(known.launcher)
    ARTIFACTS = known.artifacts
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)

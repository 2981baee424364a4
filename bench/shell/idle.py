#!/usr/bin/python3
"""CPU use of an idle launcher: the window shown on its first screen, nothing running.

Run under an X server (for example `xvfb-run -a -s "-screen 0 1600x1000x24" idle.py
--launcher build/release/src/quellmark-launcher`). Each run starts the launcher directly (as a
player starts it, with fresh temporary folders), waits for the start-up to settle, then adds up
the CPU time (user and system, from /proc) of the launcher and every process below it (WebKit's
web and network processes) over the measured span. Prints each run, per process kind, and the
median as CPU seconds and as a share of one core.

With --reference the plain WebKitGTK page of the start-up benchmark (plain_page.c) is measured
the same way, as the floor of what a shown web view costs on this machine.

With --show HTML the launcher is started under WebKitWebDriver instead, and the markup is added to
the page before the measured span: an indicator that the first screen does not show by itself,
for example `--show '<div class="loader-bar" style="position:fixed;left:80px;top:80px;width:300px">
</div>'` or `--show '<span class="spinner" style="position:fixed;left:80px;top:80px"></span>'`.
With --smooth as well the page's data-paint mark is removed (where the shell set it) and the art
is set to rest as in a background window, so that the shown markup animates as it would with a
GPU while the CPU still paints it: the cost that the styles' stepped and resting animations save.
"""
import argparse
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import startup  # noqa: E402  (process helpers and the plain page)
from selenium import webdriver  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402
from selenium.webdriver.webkitgtk.options import Options  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


def cpu_ticks(pid):
    """User plus system ticks of one process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except (FileNotFoundError, ProcessLookupError):
        return None


def process_kind(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def tree_ticks(root):
    ticks = {}
    for pid in (root, *startup.children(root)):
        value = cpu_ticks(pid)
        if value is not None:
            ticks[pid] = value
    return ticks


def idle_run(binary, settle, span):
    with tempfile.TemporaryDirectory(prefix="ql-bench-idle-", ignore_cleanup_errors=True) as home:
        proc = subprocess.Popen([binary], env=startup.folders_env(home),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            time.sleep(settle)
            before = tree_ticks(proc.pid)
            time.sleep(span)
            after = tree_ticks(proc.pid)
        finally:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        return tick_kinds(proc.pid, before, after)


def tick_kinds(root, before, after):
    """CPU seconds used between the two samples, added up per process kind."""
    kinds = {}
    for pid, value in after.items():
        # A process that started during the span counts from 0.
        used = (value - before.get(pid, 0)) / TICKS
        kind = process_kind(pid) if pid != root else "main"
        kinds[kind] = kinds.get(kind, 0.0) + used
    return kinds


def driven_run(binary, settle, span, html, smooth):
    """Like idle_run, with the launcher under the driver and `html` added to its page."""
    with tempfile.TemporaryDirectory(prefix="ql-bench-idle-", ignore_cleanup_errors=True) as home:
        options = Options()
        options.binary_location = binary
        options.add_argument("--automation")
        options.set_capability("browserName", "quellmark-launcher")
        env, saved = startup.folders_env(home), dict(os.environ)
        os.environ.clear()
        os.environ.update(env)  # the driver starts the launcher with its own environment
        try:
            driver = webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver",
                                         port=startup.launcher_e2e.free_port(), options=options)
        finally:
            os.environ.clear()
            os.environ.update(saved)
        try:
            WebDriverWait(driver, 30).until(lambda d: d.execute_script(
                "return document.getElementById('root')?.childElementCount > 0"))
            driver.execute_script(SHOW, html, smooth)
            launcher = [p for p in startup.children(driver.service.process.pid)
                        if os.path.realpath(f"/proc/{p}/exe") == os.path.realpath(binary)][0]
            time.sleep(settle)
            before = tree_ticks(launcher)
            time.sleep(span)
            after = tree_ticks(launcher)
        finally:
            driver.quit()
        return tick_kinds(launcher, before, after)


# Adds the markup at the end of the body; with `smooth`, removes the software painting mark and
# rests the art (the mark of a background window rests it whatever the painting).
SHOW = """
  const [html, smooth] = arguments;
  const host = document.createElement('div');
  host.innerHTML = html;
  document.body.append(host);
  if (smooth) {
    delete document.documentElement.dataset.paint;
    document.documentElement.dataset.window = 'inactive';
  }
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--settle", type=float, default=8.0,
                        help="seconds after the start before measuring")
    parser.add_argument("--span", type=float, default=20.0, help="measured seconds")
    parser.add_argument("--reference", action="store_true",
                        help="also measure the plain WebKitGTK page")
    parser.add_argument("--show", metavar="HTML",
                        help="markup added to the launcher's page (under WebKitWebDriver)")
    parser.add_argument("--smooth", action="store_true",
                        help="with --show: the shown markup animates as with a GPU")
    args = parser.parse_args()
    if args.smooth and not args.show:
        parser.error("--smooth needs --show")
    if args.show and args.reference:
        parser.error("--show measures the launcher only")
    programs = [("launcher", os.path.abspath(args.launcher))]
    with tempfile.TemporaryDirectory(prefix="ql-bench-plain-") as folder:
        if args.reference:
            programs.append(("plain page", startup.build_plain_page(folder).binary))
        print("load average before:", startup.load_average())
        results = {name: [] for name, _ in programs}
        for _ in range(args.runs):
            for name, binary in programs:
                if args.show:
                    results[name].append(driven_run(binary, args.settle, args.span, args.show,
                                                    args.smooth))
                else:
                    results[name].append(idle_run(binary, args.settle, args.span))
        print("load average after: ", startup.load_average())
    for name, runs in results.items():
        totals = [sum(r.values()) for r in runs]
        median = statistics.median(totals)
        print(f"{name}:")
        for r in runs:
            parts = ", ".join(f"{k} {v:.2f}" for k, v in sorted(r.items()))
            print(f"  run: {sum(r.values()):.2f} s ({parts})")
        print(f"  idle_cpu_seconds {median:.2f} over {args.span:.0f} s "
              f"= {100 * median / args.span:.1f} % of one core")


if __name__ == "__main__":
    main()

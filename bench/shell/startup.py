#!/usr/bin/python3
"""Start-up time to the page's first paint and memory of the launcher, beside a plain WebKitGTK
page started the same way in the same run.

Run under an X server (for example `xvfb-run -a -s "-screen 0 1600x1000x24" startup.py
--launcher build/release/src/quellmark-launcher --runs 5`). The reference program
(plain_page.c: one window, one web view, a static page with a background colour) is compiled
into a temporary folder at the start. Runs alternate between the two programs, each run with
fresh temporary folders. Two figures per run and program:

- first paint: from the process's start (its start time in /proc) to the page's first
  contentful paint (performance.timeOrigin + the paint entry), read through WebKitWebDriver,
  with the steps on the way (navigation start, page and resources received, page parsed);
- memory: the resident set (and proportional set) of the process and every process below it
  (the web and network processes), 5 s after start, with the program started directly (no
  driver, so with its persistent website data as a player runs it).
Prints the median of each, the launcher's medians as ratios to the plain page's, and the load
average before and after (the ratios are what holds on a busy machine).
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import launcher_e2e  # noqa: E402
from selenium import webdriver  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402
from selenium.webdriver.webkitgtk.options import Options  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
HERE = os.path.dirname(os.path.abspath(__file__))

FIRST_PAINT = """
  const done = arguments[arguments.length - 1];
  const look = () => {
    const p = performance.getEntriesByName('first-contentful-paint')[0]
           || performance.getEntriesByName('first-paint')[0];
    if (!p) return setTimeout(look, 50);
    const t = performance.timing, at = (v) => (v ? v - performance.timeOrigin : undefined);
    const phases = {'navigation start': 0, 'page received': at(t.responseEnd),
                    'page parsed': at(t.domInteractive)};
    for (const r of performance.getEntriesByType('resource'))
      phases[r.name.replace(/^.*\//, '') + ' received'] = r.responseEnd;
    for (const m of performance.getEntriesByType('mark')) phases['mark ' + m.name] = m.startTime;
    phases['first contentful paint'] = p.startTime;
    done({origin: performance.timeOrigin, phases});
  };
  look();
"""


@dataclass
class Program:
    name: str
    binary: str
    browser_name: str  # the application name it gives WebDriver


def boot_time():
    with open("/proc/stat") as f:
        for line in f:
            if line.startswith("btime "):
                return int(line.split()[1])
    raise RuntimeError("no btime")


def start_epoch(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return boot_time() + int(fields[19]) / TICKS


def children(pid):
    out = subprocess.run(["ps", "-o", "pid=", "--ppid", str(pid)], capture_output=True, text=True)
    kids = [int(p) for p in out.stdout.split()]
    return kids + [g for k in kids for g in children(k)]


def memory_kib(pids):
    rss = pss = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except FileNotFoundError:
            pass
    return rss, pss


def folders_env(home):
    return launcher_e2e.Launcher(home).env


def first_paint_steps(program):
    with tempfile.TemporaryDirectory(prefix="ql-bench-", ignore_cleanup_errors=True) as home:
        env = folders_env(home)
        options = Options()
        options.binary_location = program.binary
        options.add_argument("--automation")
        options.set_capability("browserName", program.browser_name)
        saved = dict(os.environ)
        os.environ.clear()
        os.environ.update(env)  # the driver starts the program with its own environment
        try:
            driver = webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver",
                                         port=launcher_e2e.free_port(), options=options)
        finally:
            os.environ.clear()
            os.environ.update(saved)
        try:
            driver.set_script_timeout(30)
            WebDriverWait(driver, 30).until(
                lambda d: d.execute_script("return document.readyState === 'complete'"))
            paint = driver.execute_async_script(FIRST_PAINT)
            pids = [p for p in children(driver.service.process.pid)
                    if os.path.realpath(f"/proc/{p}/exe") == os.path.realpath(program.binary)]
            started = start_epoch(pids[0]) * 1000
            # Milliseconds from the process's start to each step of the page's load.
            return {k: paint["origin"] + v - started for k, v in paint["phases"].items()
                    if v is not None}
        finally:
            driver.quit()


def resident_kib(program):
    with tempfile.TemporaryDirectory(prefix="ql-bench-", ignore_cleanup_errors=True) as home:
        proc = subprocess.Popen([program.binary], env=folders_env(home),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(5)
        result = memory_kib([proc.pid, *children(proc.pid)])
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        return result


def build_plain_page(folder):
    binary = os.path.join(folder, "plain-page")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"],
                           capture_output=True, text=True, check=True).stdout.split()
    subprocess.run([os.environ.get("CC", "cc"), "-O2", os.path.join(HERE, "plain_page.c"),
                    *flags, "-o", binary], check=True)
    return Program("plain page", binary, "plain-page")


def load_average():
    return " ".join(f"{x:.2f}" for x in os.getloadavg())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    if not shutil.which("WebKitWebDriver") and not os.path.exists("/usr/bin/WebKitWebDriver"):
        sys.exit("WebKitWebDriver is missing (package webkit2gtk-driver)")
    launcher = Program("launcher", os.path.abspath(args.launcher), "quellmark-launcher")
    with tempfile.TemporaryDirectory(prefix="ql-bench-plain-") as folder:
        plain = build_plain_page(folder)
        programs = (launcher, plain)
        figures = {p.name: {"paint": [], "rss": [], "pss": []} for p in programs}
        steps = {p.name: [] for p in programs}
        print("load average before:", load_average())
        for _ in range(args.runs):
            for program in programs:
                f = figures[program.name]
                steps[program.name].append(first_paint_steps(program))
                f["paint"].append(steps[program.name][-1]["first contentful paint"])
                rss, pss = resident_kib(program)
                f["rss"].append(rss / 1024)
                f["pss"].append(pss / 1024)
        print("load average after: ", load_average())

    medians = {}
    for program in programs:
        f = figures[program.name]
        medians[program.name] = {k: statistics.median(v) for k, v in f.items()}
        print(f"{program.name}:")
        print("  first paint ms:", [round(x) for x in f["paint"]], "median",
              round(medians[program.name]["paint"]))
        print("  RSS MiB:", [round(x) for x in f["rss"]], "median",
              round(medians[program.name]["rss"]))
        print("  PSS MiB:", [round(x) for x in f["pss"]], "median",
              round(medians[program.name]["pss"]))
        print("  steps from process start, median ms:")
        runs = steps[program.name]
        common = {k: statistics.median(r[k] for r in runs) for k in runs[0] if all(k in r for r in runs)}
        for name, at in sorted(common.items(), key=lambda kv: kv[1]):
            print(f"    {at:7.0f}  {name}")
    ours, ref = medians[launcher.name], medians[plain.name]
    # The part of the start-up the page itself takes, without the process and web process
    # start that both programs share (and that varies most on a busy machine).
    page = {name: statistics.median(r["first contentful paint"] - r["navigation start"] for r in runs)
            for name, runs in steps.items()}
    print(f"page_ms navigation start to first paint: launcher {page[launcher.name]:.0f}, "
          f"plain page {page[plain.name]:.0f}")
    print(f"first_paint_ratio {ours['paint'] / ref['paint']:.2f} (goal <= 1.2)")
    print(f"pss_ratio {ours['pss'] / ref['pss']:.2f}")
    print(f"first_paint_ms {ours['paint']:.0f} (goal <= 1000)")
    print(f"pss_mb {ours['pss'] * 1.048576:.0f} (goal <= 250)")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""Start-up time to the page's first paint and resident memory of the launcher under Xvfb.

Run under an X server (for example `xvfb-run -a -s "-screen 0 1600x1000x24" startup.py
--launcher build/release/src/quellmark-launcher --runs 7`). Each run uses fresh temporary
folders. Two figures per run:

- first paint: from the launcher process's start (its start time in /proc) to the page's first
  contentful paint (performance.timeOrigin + the paint entry), read through WebKitWebDriver;
- memory: the resident set (and proportional set) of the launcher and every process below it
  (the web and network processes), 5 s after start, with the launcher started directly (no
  driver, so with its persistent website data as a player runs it).
Prints the median of each.
"""
import argparse
import os
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e"))
import launcher_e2e  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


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


def first_paint_ms(launcher):
    with tempfile.TemporaryDirectory(prefix="ql-bench-", ignore_cleanup_errors=True) as home:
        l = launcher_e2e.Launcher(home).start()
        try:
            paint = l.driver.execute_async_script("""
              const done = arguments[arguments.length - 1];
              const look = () => {
                const p = performance.getEntriesByName('first-contentful-paint')[0]
                       || performance.getEntriesByName('first-paint')[0];
                if (p) done(performance.timeOrigin + p.startTime); else setTimeout(look, 50);
              };
              look();
            """)
            driver_pid = l.driver.service.process.pid
            pids = [p for p in children(driver_pid)
                    if os.path.realpath(f"/proc/{p}/exe") == os.path.realpath(launcher)]
            return paint - start_epoch(pids[0]) * 1000
        finally:
            l.quit()


def resident_kib(launcher):
    with tempfile.TemporaryDirectory(prefix="ql-bench-", ignore_cleanup_errors=True) as home:
        env = launcher_e2e.Launcher(home).env
        proc = subprocess.Popen([launcher], env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        time.sleep(5)
        result = memory_kib([proc.pid, *children(proc.pid)])
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=20)
        return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    launcher = os.path.abspath(args.launcher)
    launcher_e2e.LAUNCHER = launcher
    paints, rss, pss = [], [], []
    for _ in range(args.runs):
        paints.append(first_paint_ms(launcher))
        r, p = resident_kib(launcher)
        rss.append(r)
        pss.append(p)
    print("first paint ms:", [round(x) for x in paints], "median", round(statistics.median(paints)))
    print("RSS MiB:", [round(x / 1024) for x in rss], "median", round(statistics.median(rss) / 1024))
    print("PSS MiB:", [round(x / 1024) for x in pss], "median", round(statistics.median(pss) / 1024))


if __name__ == "__main__":
    main()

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
        kinds = {}
        for pid, value in after.items():
            # A process that started during the span counts from 0.
            used = (value - before.get(pid, 0)) / TICKS
            kind = process_kind(pid) if pid != proc.pid else "main"
            kinds[kind] = kinds.get(kind, 0.0) + used
        return kinds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--launcher", required=True)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--settle", type=float, default=8.0,
                        help="seconds after the start before measuring")
    parser.add_argument("--span", type=float, default=20.0, help="measured seconds")
    parser.add_argument("--reference", action="store_true",
                        help="also measure the plain WebKitGTK page")
    args = parser.parse_args()
    programs = [("launcher", os.path.abspath(args.launcher))]
    with tempfile.TemporaryDirectory(prefix="ql-bench-plain-") as folder:
        if args.reference:
            programs.append(("plain page", startup.build_plain_page(folder).binary))
        print("load average before:", startup.load_average())
        results = {name: [] for name, _ in programs}
        for _ in range(args.runs):
            for name, binary in programs:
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

#!/usr/bin/env python3
"""The demo update as scripts/run installs it, timed: device time against wall
time and host CPU time, and the heap's high-water mark against the heap. Run
by hand (not a test), from a release build:

  cmake --preset host-release && cmake --build --preset host-release --target yora-sim updater-boot updpkg sdimage demo-images
  bench/updater/update_demo_bench.py build/host-release [RUNS] [--no-screens]

By default each run is the whole image on yora-sim: both displays, the GUI and
the update executor's screens, with no terminal view and no snapshots
(`--display none`). --no-screens runs updater-boot instead: the worker, storage,
flash and co-processor stages alone, no GUI.

The card is made once (tools/demo/make-demo-card); each run installs it on a
fresh copy. Prints, over RUNS (default 5), the median and the best of device
time, the process's wall time (and the run's own wall time as yora-sim counts
it, from the device's start to its end), its host CPU time (user + system),
device / wall and device / CPU. Goals: device / wall at least 50, high-water at
most 25 % of the heap. The machine may be shared: device / CPU is the figure
that load does not move.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
HEAP = re.compile(r"heap total: (\d+), free: (\d+), watermark: (\d+)")
SIM_TIMES = re.compile(r"device time ([\d.]+) s, wall time ([\d.]+) s")


def run_once(command):
    """Runs the command to its end; returns (exit status, output, wall s, CPU s)."""
    with tempfile.TemporaryFile(mode="w+") as out:
        start = time.perf_counter()
        process = subprocess.Popen(command, stdout=out, stderr=out, text=True)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        out.seek(0)
        return process.returncode, out.read(), wall, usage.ru_utime + usage.ru_stime


def figures(output, screens):
    """(device s, the run's own wall s or None, heap total, heap high-water) from a run's output."""
    heap = HEAP.search(output)
    if not heap:
        sys.exit("update_demo_bench: no heap line in the output:\n" + output[-2000:])
    total, watermark = int(heap.group(1)), int(heap.group(3))
    if screens:
        times = SIM_TIMES.search(output)
        return float(times.group(1)), float(times.group(2)), total, total - watermark
    reports = [line.split() for line in output.splitlines() if line.startswith("report ")]
    return int(reports[-1][1]) / 1e9, None, total, total - watermark


def line(name, values, unit, fmt):
    return "  %-22s median %s %s, best %s %s" % (name, fmt % statistics.median(values), unit, fmt % values[0], unit)


def main():
    parser = argparse.ArgumentParser(description="Times the demo update (see the file's head).")
    parser.add_argument("build")
    parser.add_argument("runs", nargs="?", type=int, default=5)
    parser.add_argument("--no-screens", action="store_true", help="updater-boot: the stages alone, no GUI")
    args = parser.parse_args()
    screens = not args.no_screens
    if screens:
        program = os.path.join(args.build, "sim", "yora-sim")
    else:
        program = os.path.join(args.build, "tests", "support", "updater_boot", "updater-boot")
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([os.path.join(ROOT, "tools", "demo", "make-demo-card"), "--build", args.build, "--out", folder],
                       check=True, stdout=subprocess.DEVNULL)
        card, flash = os.path.join(folder, "run.img"), os.path.join(folder, "flash.bin")
        command = [program, "--card", card, "--flash", flash] + (["--display", "none"] if screens else [])
        runs = []
        for _ in range(args.runs):
            shutil.copyfile(os.path.join(folder, "card.img"), card)
            if os.path.exists(flash):
                os.remove(flash)
            status, output, wall, cpu = run_once(command)
            if status != 0:
                sys.exit("update_demo_bench: the update did not complete (status %d):\n%s" % (status, output[-2000:]))
            device, run_wall, total, high = figures(output, screens)
            runs.append({"device": device, "wall": wall, "run_wall": run_wall, "cpu": cpu, "total": total, "high": high})

    def series(key, best=min):
        """The runs' values of key, the best first."""
        return sorted((r[key] for r in runs), reverse=best is max)

    what = "yora-sim, both displays and the GUI" if screens else "updater-boot, no screens"
    print("demo update (%s), %d runs:" % (what, len(runs)))
    print(line("device time", series("device"), "s", "%.3f"))
    print(line("wall time (process)", series("wall"), "s", "%.3f"))
    if screens:
        print(line("wall time (run)", series("run_wall"), "s", "%.3f"))
    print(line("host CPU time", series("cpu"), "s", "%.3f"))
    for r in runs:
        r["per_wall"] = r["device"] / r["wall"]
        r["per_cpu"] = r["device"] / r["cpu"]
        if screens:
            r["per_run_wall"] = r["device"] / r["run_wall"]
    print(line("device / wall", series("per_wall", max), "", "%.1f") + "   (goal >= 50)")
    if screens:
        print(line("device / wall (run)", series("per_run_wall", max), "", "%.1f"))
    print(line("device / CPU", series("per_cpu", max), "", "%.1f"))
    high, total = max(r["high"] for r in runs), runs[0]["total"]
    print("  heap high-water       %d of %d bytes = %.1f %% (goal <= 25 %%)" % (high, total, 100.0 * high / total))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The demo update as scripts/run installs it, timed: device time against wall
time, and the heap's high-water mark against the heap. Run by hand (not a
test), from a release build:

  cmake --preset host-release && cmake --build --preset host-release --target updater-boot updpkg sdimage demo-images
  bench/updater/update_demo_bench.py build/host-release [RUNS]

The card is made once (tools/demo/make-demo-card); each run installs it on a
fresh copy. Prints the best wall time of RUNS (default 3). Goals: device ÷ wall
at least 50, high-water at most 25 % of the heap.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))


def main():
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    boot = os.path.join(build, "tests", "support", "updater_boot", "updater-boot")
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([os.path.join(ROOT, "tools", "demo", "make-demo-card"), "--build", build, "--out", folder],
                       check=True, stdout=subprocess.DEVNULL)
        best, output = None, ""
        for i in range(runs):
            card, flash = os.path.join(folder, "run.img"), os.path.join(folder, "flash.bin")
            shutil.copyfile(os.path.join(folder, "card.img"), card)
            if os.path.exists(flash):
                os.remove(flash)
            start = time.perf_counter()
            result = subprocess.run([boot, "--card", card, "--flash", flash], stdout=subprocess.PIPE, text=True)
            wall = time.perf_counter() - start
            if result.returncode != 0:
                sys.exit("update_demo_bench: the update did not complete:\n" + result.stdout[-2000:])
            if best is None or wall < best:
                best, output = wall, result.stdout
        reports = [line.split() for line in output.splitlines() if line.startswith("report ")]
        device = int(reports[-1][1]) / 1e9
        heap = re.search(r"heap total: (\d+), free: (\d+), watermark: (\d+)", output)
        total, watermark = int(heap.group(1)), int(heap.group(3))
        high = total - watermark
        print("demo update: device time %.3f s, wall time %.3f s (best of %d): device / wall = %.1f (goal >= 50)"
              % (device, best, runs, device / best))
        print("heap high-water: %d of %d bytes = %.1f %% (goal <= 25 %%)" % (high, total, 100.0 * high / total))


if __name__ == "__main__":
    main()

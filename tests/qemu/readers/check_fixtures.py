#!/usr/bin/env python3
"""What the QEMU readers image is given is judged by outside tools: dfu-util's
dfu-suffix and dfuse-pack read make_fixtures.py's DfuSe file as written (its
CRC, targets, elements), and the heatshrink encoder there gives the bytes
heatshrink's documentation shows for "this is a test". Exit 77 (skipped)
when dfu-util is missing.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True   # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import make_fixtures  # noqa: E402

SKIP = 77
PUBLISHED_SAMPLE = bytes.fromhex("ba5a2d37390008ac320ba596e774")


def main():
    failures = []
    if make_fixtures.heatshrink(b"this is a test", 8, 4) != PUBLISHED_SAMPLE:
        failures.append("the heatshrink encoder does not give the published sample")
    if not shutil.which("dfu-suffix") or not shutil.which("dfuse-pack"):
        print("skipped: needs dfu-suffix and dfuse-pack (dfu-util; scripts/setup installs it)")
        return SKIP
    targets = [[(0x08000000, bytes(range(256)) * 40), (0x08010000, b"x" * 100)], [(0x08020000, b"\1" * 8192)]]
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "a.dfu")
        with open(path, "wb") as f:
            f.write(make_fixtures.dfuse(targets))
        check = subprocess.run(["dfu-suffix", "-c", path], capture_output=True, text=True)
        if check.returncode != 0 or "0x0483" not in check.stdout or "0xDF11" not in check.stdout:
            failures.append("dfu-suffix refuses the suffix:\n" + check.stdout + check.stderr)
        dump = subprocess.run(["dfuse-pack", "-d", path], capture_output=True, text=True, cwd=work)
        elements = [(int(a, 16), int(n)) for a, n in re.findall(r"address: (0x[0-9a-fA-F]+), size: (\d+)", dump.stdout)]
        want = [(a, len(d)) for t in targets for a, d in t]
        if dump.returncode != 0 or elements != want or "targets: 2" not in dump.stdout:
            failures.append(f"dfuse-pack reads {elements}, wanted {want}:\n" + dump.stdout + dump.stderr)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

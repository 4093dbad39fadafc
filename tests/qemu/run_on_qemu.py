#!/usr/bin/env python3
"""Runs one test image on QEMU's mps2-an505 and passes its verdict on.

The image prints through semihosting and ends QEMU with exit status 0 when
every case passed. QEMU counts instructions (-icount shift=0: one instruction
per nanosecond of its clock, and idle time skipped), so runs are repeatable
and the image can measure instructions with SysTick. Exit 77 (skipped) when
qemu-system-arm or the image is missing.

usage: run_on_qemu.py IMAGE.elf [TIMEOUT_SECONDS]
"""
import os
import shutil
import subprocess
import sys
import time

SKIP = 77


def main():
    image = sys.argv[1]
    timeout = float(sys.argv[2]) if len(sys.argv) > 2 else 100
    qemu = shutil.which("qemu-system-arm")
    if not qemu:
        print("skipped: needs qemu-system-arm (scripts/setup installs it)")
        return SKIP
    if not os.path.exists(image):
        print(f"skipped: {image} is not built (cmake --preset target && cmake --build --preset target; "
              "scripts/test builds it before the tests)")
        return SKIP
    command = [qemu, "-M", "mps2-an505", "-nographic", "-monitor", "none", "-serial", "none",
               "-semihosting-config", "enable=on,target=native", "-icount", "shift=0,sleep=off",
               "-kernel", image]
    start = time.monotonic()
    try:
        run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        sys.stdout.write(e.stdout.decode() if isinstance(e.stdout, bytes) else (e.stdout or ""))
        print(f"QEMU still running after {timeout:.0f} s: the image hung")
        return 1
    # QEMU writes the image's semihosting output on its standard error.
    sys.stdout.write(run.stdout + run.stderr)
    sys.stdout.flush()
    print(f"QEMU exit status {run.returncode} after {time.monotonic() - start:.2f} s")
    return 0 if run.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The crash routine's halt on the Cortex-M33 puts r0-r11 back as they were at
the failing check. Builds the crash routine with a small bare-metal harness,
runs it on QEMU's mps2-an505 until it halts, and reads the registers through
the QEMU monitor. Exit 77 (skipped) when the cross compiler or QEMU is missing.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIP = 77
CPU = ["-mcpu=cortex-m33", "-mthumb", "-mfpu=fpv5-sp-d16", "-mfloat-abi=hard"]
INCLUDES = ["lib/yora/core", "lib", "platform/kernel/include", "platform/kernel/include/portable/cm33",
            "platform/chip/include", "board/yora_hal/memory", "board/yora_hal", "board/yora_hal/flash"]
EXPECTED = {f"R{i:02d}": 0xA0000000 | (i * 0x01111111) for i in range(12)}


def main():
    source = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    gxx, qemu = shutil.which("arm-none-eabi-g++"), shutil.which("qemu-system-arm")
    if not gxx or not qemu:
        print("skipped: needs arm-none-eabi-g++ and qemu-system-arm (scripts/setup installs both)")
        return SKIP
    with tempfile.TemporaryDirectory() as work:
        flags = CPU + ["-Os", "-std=c++20", "-fno-exceptions", "-fno-rtti", "-DYORA_TARGET=1"]
        flags += ["-I" + os.path.join(source, d) for d in INCLUDES]
        check_o, harness_o, elf = (os.path.join(work, n) for n in ("check.o", "harness.o", "halt.elf"))
        subprocess.run([gxx, *flags, "-c", os.path.join(source, "lib/yora/core/check.cpp"), "-o", check_o], check=True)
        subprocess.run([gxx, *flags, "-c", os.path.join(here, "halt_harness.cpp"), "-o", harness_o], check=True)
        subprocess.run([gxx, *CPU, "-nostartfiles", "-nostdlib", "-T", os.path.join(here, "an505.ld"),
                        harness_o, check_o, "-lgcc", "-o", elf], check=True)
        monitor = os.path.join(work, "monitor.sock")
        emulator = subprocess.Popen([qemu, "-M", "mps2-an505", "-nographic", "-serial", "null", "-kernel", elf,
                                     "-monitor", f"unix:{monitor},server,nowait"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            registers = read_registers_when_halted(monitor)
        finally:
            emulator.kill()
            emulator.wait()
    wrong = {r: v for r, v in EXPECTED.items() if registers.get(r) != v}
    for r, v in sorted(wrong.items()):
        got = registers.get(r)
        print(f"{r}: {'missing' if got is None else hex(got)}, wanted {hex(v)}")
    return 1 if wrong else 0


def read_registers_when_halted(monitor):
    """The halt loops for ever: once the PC stays put, read the registers."""
    deadline = time.time() + 20
    while not os.path.exists(monitor):
        if time.time() > deadline:
            raise SystemExit("QEMU did not open its monitor")
        time.sleep(0.05)
    connection = socket.socket(socket.AF_UNIX)
    connection.connect(monitor)
    connection.settimeout(2)
    last_pc, registers = None, {}
    while time.time() < deadline:
        registers = ask(connection, "info registers")
        pc = registers.get("R15")
        # The halt is a wait for interrupt and a branch back: the PC sits on
        # one of those two once the CPU got there.
        if pc is not None and last_pc is not None and abs(pc - last_pc) <= 4:
            break
        last_pc = pc
        time.sleep(0.2)
    connection.sendall(b"quit\n")
    return registers


def ask(connection, command):
    connection.sendall(command.encode() + b"\n")
    text, end = "", time.time() + 2
    while time.time() < end and "R15=" not in text:
        try:
            text += connection.recv(65536).decode(errors="replace")
        except socket.timeout:
            break
    return {m.group(1): int(m.group(2), 16) for m in re.finditer(r"(R\d\d)=([0-9a-f]{8})", text)}


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The crash routine's halt on the Cortex-M33 puts r0-r11 back as they were at
the failing check. Builds the crash routine with a small bare-metal harness,
runs it on QEMU's mps2-an505, and reads the registers through the QEMU
monitor once the PC is in the halt loop. A PC that merely stays put is no
sign of the halt: a CPU thread the host has not scheduled yet sits at the reset
handler too, and its registers are still zero. Exit 77 (skipped) when the
cross compiler or QEMU is missing.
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


# Only a hang ends the wait: QEMU gets there in well under a second when the
# host is idle, but a loaded host (a full parallel test run) can keep its CPU
# thread waiting for many seconds. What is judged never depends on how long
# it took: the registers are read only once the PC is in the halt loop.
HANG_LIMIT_S = 100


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
        halt_loop, trap = code_addresses(gxx, elf)
        monitor = os.path.join(work, "monitor.sock")
        emulator = subprocess.Popen([qemu, "-M", "mps2-an505", "-nographic", "-serial", "null", "-kernel", elf,
                                     "-monitor", f"unix:{monitor},server,nowait"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            registers = read_registers_when_halted(monitor, halt_loop, trap)
        finally:
            emulator.kill()
            emulator.wait()
    if registers is None:
        return 1
    wrong = {r: v for r, v in EXPECTED.items() if registers.get(r) != v}
    for r, v in sorted(wrong.items()):
        got = registers.get(r)
        print(f"{r}: {'missing' if got is None else hex(got)}, wanted {hex(v)}")
    return 1 if wrong else 0


def code_addresses(gxx, elf):
    """The halt loop's two instructions (the wait for interrupt of the branch
    without a debugger, and the branch back to it), and the harness's trap."""
    objdump = os.path.join(os.path.dirname(gxx), "arm-none-eabi-objdump")
    listing = subprocess.run([objdump, "-d", "-C", elf], check=True, capture_output=True, text=True).stdout
    routine = listing.split("restore_registers_and_halt(bool)>:")[1].split("\n\n")[0]
    instructions = re.findall(r"^\s*([0-9a-f]+):\s+(?:[0-9a-f]{4} ?){1,2}\s+(\S+)", routine, re.M)
    # The loop is the last wfi and what follows it; everything before it is
    # still putting the registers back.
    last_wfi = max(i for i, (_, op) in enumerate(instructions) if op == "wfi")
    halt_loop = {int(a, 16) for a, _ in instructions[last_wfi:last_wfi + 2]}
    trap = {int(a, 16) for a, _ in
            re.findall(r"^\s*([0-9a-f]+):\s+(?:[0-9a-f]{4} ?){1,2}\s+(\S+)",
                       listing.split("<trap>:")[1].split("\n\n")[0], re.M)}
    return halt_loop, trap


def read_registers_when_halted(monitor, halt_loop, trap):
    """Polls the monitor until the PC is in the halt loop; None, with the
    reason printed, when it ends in the harness's trap or never gets there."""
    deadline = time.monotonic() + HANG_LIMIT_S
    connection = None
    while connection is None:
        try:
            connection = socket.socket(socket.AF_UNIX)
            connection.connect(monitor)
        except (FileNotFoundError, ConnectionRefusedError):
            # QEMU has not opened its monitor yet.
            connection.close()
            connection = None
            if time.monotonic() > deadline:
                print("QEMU did not open its monitor")
                return None
            time.sleep(0.05)
    connection.settimeout(1)
    pending = ""
    try:
        while time.monotonic() < deadline:
            registers, pending = ask(connection, "info registers", pending, deadline)
            pc = registers.get("R15")
            if pc in halt_loop:
                return registers
            if pc in trap:
                print(f"the harness trapped before the halt (registers {registers})")
                return None
            time.sleep(0.1)
        print(f"the CPU was not in the halt loop within {HANG_LIMIT_S} s (last PC {registers.get('R15')})")
        return None
    finally:
        connection.sendall(b"quit\n")


def ask(connection, command, pending, deadline):
    """One whole reply of the monitor (up to its next prompt after the CPU's
    registers), so no reply's tail is taken for the next one's."""
    connection.sendall(command.encode() + b"\n")
    text = pending
    while time.monotonic() < deadline:
        reply = re.search(r"CPU#0(.*?)\(qemu\) ", text, re.S)
        if reply:
            registers = {m.group(1): int(m.group(2), 16)
                         for m in re.finditer(r"(R\d\d)=([0-9a-f]{8})", reply.group(1))}
            return registers, text[reply.end():]
        try:
            chunk = connection.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            break
        text += chunk.decode(errors="replace")
    return {}, ""


if __name__ == "__main__":
    sys.exit(main())

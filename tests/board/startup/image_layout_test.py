#!/usr/bin/env python3
"""The linked image's layout, judged by the toolchain's own nm and objcopy.

  image_layout_test.py layout SOURCE_DIR ELF
      vectors first at 0x20000000 with the initial stack and the reset handler,
      the main stack ending at 0x20270000, 1 KB below it, the heap of 0x1F8640
      bytes right under the stack, data run in place (_sdata = _sidata), the
      image ending below the heap.
  image_layout_test.py overlap SOURCE_DIR
      a program that does not fit below the heap fails to link, saying so.

Exit 77 (skipped) when the cross toolchain or the image is missing.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

SKIP = 77
CPU = ["-mcpu=cortex-m33", "-mthumb", "-mfpu=fpv5-sp-d16", "-mfloat-abi=hard"]


def tool(name):
    path = shutil.which("arm-none-eabi-" + name)
    if not path:
        print(f"skipped: needs arm-none-eabi-{name} (scripts/setup installs gcc-arm-none-eabi)")
        sys.exit(SKIP)
    return path


def symbols(elf):
    out = subprocess.run([tool("nm"), elf], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


def layout(elf):
    if not os.path.exists(elf):
        print(f"skipped: {elf} is not built (cmake --preset target && cmake --build --preset target; "
              "scripts/test builds it before the tests)")
        return SKIP
    s = symbols(elf)
    checks = [
        ("vector table at 0x20000000", s.get("yora_vector_table"), 0x20000000),
        ("image start", s.get("__image_start__"), 0x20000000),
        ("_estack", s.get("_estack"), 0x20270000),
        ("main stack 1 KB", s["_estack"] - s["__heap_end__"], 0x400),
        ("heap size", s["__heap_end__"] - s["__heap_start__"], 0x1F8640),
        ("_sidata = _sdata", s.get("_sidata"), s.get("_sdata")),
        ("heap 8-aligned", s["__heap_start__"] % 8, 0),
        ("image ends below the heap", s["__bss_end__"] <= s["__heap_start__"], True),
        ("data before bss", s["_edata"] <= s["__bss_start__"], True),
    ]
    with tempfile.TemporaryDirectory() as work:
        vectors = os.path.join(work, "vectors.bin")
        subprocess.run([tool("objcopy"), "-O", "binary", "-j", ".isr_vector", elf, vectors], check=True)
        with open(vectors, "rb") as f:
            initial_sp, reset = struct.unpack("<II", f.read(8))
    checks += [
        ("vector 0: initial stack", initial_sp, 0x20270000),
        ("vector 1: Reset_Handler (Thumb)", reset, s["Reset_Handler"] | 1),
    ]
    failed = 0
    for what, got, want in checks:
        ok = got == want
        failed += not ok
        show = (lambda v: hex(v) if isinstance(v, int) and not isinstance(v, bool) else str(v))
        print(f"{'ok  ' if ok else 'FAIL'} {what}: {show(got)}" + ("" if ok else f", wanted {show(want)}"))
    return 1 if failed else 0


def overlap(source):
    gxx = tool("g++")
    startup = os.path.join(source, "board", "startup")
    with tempfile.TemporaryDirectory() as work:
        program = os.path.join(work, "big.cpp")
        with open(program, "w") as f:
            # 480 KiB of zeroed data: more than the budget once the start-up code is in.
            f.write('extern "C" { unsigned char big[480 * 1024];\n'
                    'void Reset_Handler(void) { for(;;) big[0]++; } }\n'
                    '__attribute__((section(".isr_vector"), used)) const void* const v[2] = {nullptr, (void*)Reset_Handler};\n')
        r = subprocess.run([gxx, *CPU, "-Os", "-nostartfiles", "-nostdlib", "-T", os.path.join(startup, "stm32u5_sram.ld"),
                            "-L", startup, program, "-o", os.path.join(work, "big.elf")], capture_output=True, text=True)
        fits = program.replace("big.cpp", "fits.cpp")
        with open(fits, "w") as f:
            f.write('extern "C" { unsigned char big[400 * 1024];\n'
                    'void Reset_Handler(void) { for(;;) big[0]++; } }\n'
                    '__attribute__((section(".isr_vector"), used)) const void* const v[2] = {nullptr, (void*)Reset_Handler};\n')
        r2 = subprocess.run([gxx, *CPU, "-Os", "-nostartfiles", "-nostdlib", "-T", os.path.join(startup, "stm32u5_sram.ld"),
                             "-L", startup, fits, "-o", os.path.join(work, "fits.elf")], capture_output=True, text=True)
    print("480 KiB program:", "refused" if r.returncode else "linked", r.stderr.strip().splitlines()[-1:] if r.stderr else "")
    print("400 KiB program:", "refused" if r2.returncode else "linked", r2.stderr.strip())
    refused = r.returncode != 0 and "overlaps the heap" in r.stderr
    return 0 if refused and r2.returncode == 0 else 1


def main():
    if sys.argv[1] == "layout":
        return layout(sys.argv[3])
    return overlap(sys.argv[2])


if __name__ == "__main__":
    sys.exit(main())

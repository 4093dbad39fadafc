#!/usr/bin/env python3
"""Size report of the linked image, per module, from the linker's map file:
code, read-only data, data and bss of every archive (and of the objects linked
directly), then the whole image against its budget (the SRAM below the heap).

usage: image_size_report.py MAP --nm NM --elf ELF [--out FILE]
"""
import argparse
import collections
import os
import re
import subprocess
import sys

KINDS = ("code", "rodata", "data", "bss")


def kind_of(section):
    if section.startswith((".text", ".glue", ".vfp11", ".v4_bx", ".init", ".fini", ".isr_vector")) and \
            not section.startswith((".init_array", ".fini_array")):
        return "code"
    if section.startswith((".rodata", ".ARM.extab", ".ARM.exidx", ".init_array", ".fini_array", ".preinit_array")):
        return "rodata"
    if section.startswith(".data"):
        return "data"
    if section.startswith((".bss", "COMMON")):
        return "bss"
    return None


def module_of(path):
    """An archive's member counts for the archive; a plain object for itself."""
    m = re.match(r"(.*?)\(([^)]*)\)$", path)
    name = os.path.basename(m.group(1) if m else path)
    if name.startswith("lib") and name.endswith(".a"):
        name = name[3:-2]
    return name


def parse_map(text):
    sizes = collections.defaultdict(lambda: dict.fromkeys(KINDS, 0))
    in_memory_map = False
    pending = None   # an input section whose name filled its line
    for line in text.splitlines():
        if line.startswith("Linker script and memory map"):
            in_memory_map = True
            continue
        if not in_memory_map or line.startswith("OUTPUT("):
            continue
        if pending and re.match(r"^\s+0x[0-9a-f]+\s+0x[0-9a-f]+\s+\S", line):
            line = " " + pending + line
            pending = None
        m = re.match(r"^ (\.[\w.$-]+|COMMON)\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S.*)$", line)
        if m:
            section, address, size, path = m.groups()
            kind = kind_of(section)
            if kind and int(address, 16) and int(size, 16):
                sizes[module_of(path.strip())][kind] += int(size, 16)
            continue
        m = re.match(r"^ (\.[\w.$-]+|COMMON)\s*$", line)
        pending = m.group(1) if m else None
    return sizes


def symbols(nm, elf):
    out = subprocess.run([nm, elf], check=True, capture_output=True, text=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            table[parts[2]] = int(parts[0], 16)
    return table


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("map")
    ap.add_argument("--nm", required=True)
    ap.add_argument("--elf", required=True)
    ap.add_argument("--out")
    args = ap.parse_args()
    with open(args.map) as f:
        sizes = parse_map(f.read())
    sym = symbols(args.nm, args.elf)
    start = sym["__image_start__"]
    image_end, heap_start = sym["__bss_end__"], sym["__heap_start__"]
    budget, used = heap_start - start, image_end - start
    lines = [f"{'module':32} {'code':>8} {'rodata':>8} {'data':>8} {'bss':>8} {'total':>8}"]
    rows = sorted(sizes.items(), key=lambda kv: -sum(kv[1].values()))
    totals = dict.fromkeys(KINDS, 0)
    for name, s in rows:
        for k in KINDS:
            totals[k] += s[k]
        lines.append(f"{name:32} {s['code']:8} {s['rodata']:8} {s['data']:8} {s['bss']:8} {sum(s.values()):8}")
    lines.append(f"{'all modules':32} {totals['code']:8} {totals['rodata']:8} {totals['data']:8} {totals['bss']:8} "
                 f"{sum(totals.values()):8}")
    lines.append(f"image 0x{start:08x}..0x{image_end:08x}: {used} bytes ({used / 1024:.1f} KiB) of a budget of "
                 f"{budget} bytes ({budget / 1024:.1f} KiB) below the heap at 0x{heap_start:08x}; "
                 f"{budget - used} bytes ({100.0 * used / budget:.1f}% used)")
    report = "\n".join(lines) + "\n"
    if args.out:
        with open(args.out, "w") as f:
            f.write(report)
    sys.stdout.write(report)
    return 0 if used <= budget else 1


if __name__ == "__main__":
    sys.exit(main())

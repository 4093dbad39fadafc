#!/usr/bin/env python3
"""Stack report of the target build: each thread's worst known chain of stack
frames against the stack it is given.

The compiler's call graphs (-fcallgraph-info=su: one .ci file per object, each
function's own frame and its direct calls) give, from each thread's entry, the
deepest chain of frames through direct calls. Calls through a pointer and
recursion cannot be followed: the report marks a chain that meets one, so its
figure is a floor, not a bound. Each thread also needs room for one saved
context (a switch with FP state: 8 + 18 words stacked by the hardware, 9 + 16
by the switch) and the thread layer's own entry frame.

Threads come from the system's sources: the service table's rows, every
yora_thread_alloc_ex / yora_thread_alloc_service with its stack size, and the
kernel's idle and timer tasks with the stacks the system gives them.

usage: stack_usage_report.py BUILD_DIR SOURCE_DIR [--out FILE] [--top N]
exit status 1 when a thread's known chain does not fit its stack.
"""
import argparse
import os
import re
import sys

CONTEXT_BYTES = (8 + 18 + 9 + 16) * 4
SYSTEM_DIRS = ("lib", "applications", "board")
# The kernel's own tasks: entry and the stack the system hands over (thread.cpp).
KERNEL_TASKS = [("(-_-)", "idle_main", 128 * 4), ("TimersSrv", "timer_task_main", 256 * 4)]
THREAD_ENTRY = "yora_thread_body"   # every thread's task runs its callback from here

NODE = re.compile(r'node: \{ title: "([^"]+)" label: "([^"]*)"')
EDGE = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')


def parse_graphs(build_dir):
    frames, names, calls, by_symbol = {}, {}, {}, {}
    for root, _, files in os.walk(build_dir):
        if os.sep + "tests" + os.sep in root + os.sep:
            continue
        for f in files:
            if not f.endswith(".ci"):
                continue
            with open(os.path.join(root, f), errors="replace") as text:
                for line in text:
                    m = NODE.match(line)
                    if m:
                        title, label = m.groups()
                        size = re.search(r"\\n(\d+) bytes \((static|dynamic[^)]*)\)", label)
                        if size:
                            frames[title] = (int(size.group(1)), size.group(2))
                            head = label.split("\\n")[0]
                            # Some declarations (printf-like attributes) leave no name in the label.
                            names[title] = head if re.search(r"[A-Za-z_]", head) else title.split(":")[-1]
                            symbol = title.split(":")[-1]
                            by_symbol.setdefault(symbol, title)
                        continue
                    m = EDGE.match(line)
                    if m:
                        calls.setdefault(m.group(1), set()).add(m.group(2))
    return frames, names, calls, by_symbol


class Graph:
    def __init__(self, frames, names, calls, by_symbol):
        self.frames, self.names, self.calls, self.by_symbol = frames, names, calls, by_symbol
        self.memo = {}

    def resolve(self, target):
        if target in self.frames:
            return target
        return self.by_symbol.get(target.split(":")[-1])

    def worst(self, node, active=()):
        """(bytes, chain, open) of the deepest chain from node; open: an indirect call,
        recursion or a function without a frame figure lies on some path."""
        if node in self.memo:
            return self.memo[node]
        own = self.frames.get(node, (0, "static"))[0]
        best, best_chain, is_open = 0, [], self.frames.get(node, (0, ""))[1] != "static"
        for target in sorted(self.calls.get(node, ())):
            if target == "__indirect_call":
                is_open = True
                continue
            callee = self.resolve(target)
            if callee is None:
                continue   # the runtime library: no figures, leaf calls mostly
            if callee in active or callee == node:
                is_open = True
                continue
            size, chain, callee_open = self.worst(callee, active + (node,))
            is_open = is_open or callee_open
            if size > best:
                best, best_chain = size, chain
        result = (own + best, [node] + best_chain, is_open)
        if not active:
            self.memo[node] = result
        return result

    def find(self, function):
        for title, name in self.names.items():
            plain = short_name(name).split("::")[-1]
            if plain == function:
                return title
        return None


def short_name(label):
    """The function's qualified name without return type and parameters."""
    depth, end = 0, len(label)
    for i in range(len(label) - 1, -1, -1):   # the parameter list is the last balanced (...)
        if label[i] == ")":
            depth += 1
        elif label[i] == "(":
            depth -= 1
            if depth == 0:
                end = i
                break
    head = label[:end]
    return head.split(" ")[-1] if " " in head else head


def threads(source_dir):
    found = []
    constants = {}
    texts = {}
    for top in SYSTEM_DIRS:
        for root, _, files in os.walk(os.path.join(source_dir, top)):
            if os.sep + "host" in root or "third_party" in root:
                continue
            for f in files:
                if f.endswith((".cpp", ".h")):
                    path = os.path.join(root, f)
                    with open(path, errors="replace") as text:
                        texts[path] = text.read()
    for text in texts.values():
        for m in re.finditer(r"constexpr\s+\w+\s+(k\w+)\s*=\s*(\d+)\s*;", text):
            constants[m.group(1)] = int(m.group(2))

    def size_of(token):
        token = token.strip()
        return int(token, 0) if re.fullmatch(r"\d+|0x[0-9a-fA-F]+", token) else constants.get(token)

    for path, text in texts.items():
        where = os.path.relpath(path, source_dir)
        for m in re.finditer(r'yora_thread_alloc_(?:ex|service)\(\s*"([^"]+)"\s*,\s*([\w]+)\s*,\s*(\w+)', text):
            size = size_of(m.group(2))
            if size:
                found.append((m.group(1), m.group(3), size, where))
        for m in re.finditer(r'\{\s*(\w+)\s*,\s*"([^"]+)"\s*,\s*"[^"]*"\s*,\s*(\d+)\s*,\s*CorvaneInternalApplicationFlag', text):
            found.append((m.group(2), m.group(1), int(m.group(3)), where))
    for name, entry, size in KERNEL_TASKS:
        found.append((name, entry, size, "kernel"))
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir")
    ap.add_argument("source_dir")
    ap.add_argument("--out")
    ap.add_argument("--top", type=int, default=15)
    args = ap.parse_args()
    graph = Graph(*parse_graphs(args.build_dir))
    if not graph.frames:
        print("stack report: no call graphs (.ci) in", args.build_dir)
        return 1
    lines = ["Largest frames (bytes, function):"]
    for title, (size, kind) in sorted(graph.frames.items(), key=lambda kv: -kv[1][0])[:args.top]:
        lines.append(f"  {size:6}  {graph.names[title]}" + ("" if kind == "static" else f" [{kind}]"))
    lines.append("")
    lines.append(f"{'thread':22} {'stack':>6} {'needs':>6}  worst known chain (frames + {THREAD_ENTRY} + "
                 f"{CONTEXT_BYTES} bytes of saved context)")
    findings = 0
    entry_frame = 0
    entry_node = graph.find(THREAD_ENTRY)
    if entry_node:
        entry_frame = graph.frames[entry_node][0]
    for name, entry, size, where in threads(args.source_dir):
        node = graph.find(entry)
        if node is None:
            lines.append(f"{name:22} {size:6} {'?':>6}  {entry} is not in the build ({where})")
            continue
        used, chain, is_open = graph.worst(node)
        kernel_task = where == "kernel"
        needs = used + CONTEXT_BYTES + (0 if kernel_task else entry_frame)
        verdict = "EXCEEDS ITS STACK" if needs > size else ("fits (floor: indirect calls or recursion)" if is_open
                                                              else "fits")
        findings += needs > size
        path = " > ".join(short_name(graph.names[c]) for c in chain[:8])
        if len(chain) > 8:
            path += f" > ... ({len(chain)} frames)"
        lines.append(f"{name:22} {size:6} {needs:6}  {verdict}: {path}")
    report = "\n".join(lines) + "\n"
    if args.out:
        with open(args.out, "w") as f:
            f.write(report)
    sys.stdout.write(report)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())

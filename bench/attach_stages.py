#!/usr/bin/env python3
"""The stages of brimly_inspector's start, from the timing lines that BRIMLY_INSPECTOR_TIMING=1
turns on, beside the benchmark's own start time and node's "Debugger attached.".

Usage: attach_stages.py WORK_DIR NAME
Reads WORK_DIR/NAME.<round>.stamps ("t0 <epoch>", "attached <epoch>") and NAME.<round>.err (the
program's standard error) for every round but round 0, and prints each stage's median time after
the start, the spread over the rounds and the median step from the stage before."""
import glob
import os
import re
import statistics
import sys

LINE = re.compile(r"^brimly_inspector: timing (\d+\.\d+) (.*)$")


def stages_of(stamps_path, err_path):
    stamps = dict(line.split() for line in open(stamps_path) if line.strip())
    t0 = float(stamps["t0"])
    marks = []
    for line in open(err_path, errors="replace"):
        m = LINE.match(line.rstrip("\n"))
        if m:
            marks.append((float(m.group(1)) - t0, m.group(2)))
    out = {}

    def first(label, pred):
        for t, what in marks:
            if pred(what):
                out.setdefault(label, t)
                return

    for name in ("main", "discovered", "module loaded", "gtk ready", "window shown", "web context",
                 "web process starting", "webview loading"):
        first(name, lambda w, n=name: w == n)
    # The outside-request rule in place: loaded, or compiled on a first start.
    first("content filter", lambda w: w.startswith("content filter "))
    first("load started", lambda w: w == "load started")
    requests = [(t, w.split(" ", 3)) for t, w in marks if w.startswith("request ")]
    if requests:
        out["first request"] = requests[0][0]
    first("load committed", lambda w: w == "load committed")
    locale = next((t for t, r in requests if "/locales/" in r[3]), None)
    scripts = [t for t, r in requests if r[3].endswith(".js") and (locale is None or t < locale)]
    if scripts:
        out["modules fetched"] = scripts[-1]
    if locale is not None:
        out["locale table asked"] = locale
    first("load finished", lambda w: w == "load finished")
    if requests:
        out["last request"] = requests[-1][0]
    out["Debugger attached."] = float(stamps["attached"]) - t0
    totals = (len(requests), sum(int(r[2]) for _, r in requests))
    return out, totals


def main():
    work, name = sys.argv[1], sys.argv[2]
    runs = []
    for stamps in sorted(glob.glob(os.path.join(work, f"{name}.*.stamps"))):
        tag = stamps[len(os.path.join(work, name)) + 1:-len(".stamps")]
        if tag == "0" or not tag.isdigit():
            continue  # the dropped warm-up round, the idle run
        runs.append(stages_of(stamps, stamps[:-len(".stamps")] + ".err"))
    if not runs:
        print("  no rounds")
        return
    order = []
    for stages, _ in runs:
        for label in stages:
            if label not in order:
                order.append(label)
    order.sort(key=lambda label: statistics.median(s[label] for s, _ in runs if label in s))
    print(f"  {'stage':<22} {'median':>7} {'spread':>15} {'step':>7}")
    previous = 0.0
    for label in order:
        values = [s[label] for s, _ in runs if label in s]
        med = statistics.median(values)
        print(f"  {label:<22} {med:7.3f} {min(values):7.3f}-{max(values):.3f} {med - previous:+7.3f}")
        previous = med
    counts = statistics.median(t[0] for _, t in runs)
    sizes = statistics.median(t[1] for _, t in runs)
    print(f"  requests answered: {counts:.0f}, {sizes / 1e6:.2f} MB (medians)")


if __name__ == "__main__":
    main()

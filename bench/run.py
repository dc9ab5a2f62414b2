#!/usr/bin/env python3
"""Runs every benchmark program of a build and prints, for each pair of
benchmarks named ".../ours..." and ".../peer...", the ratio of their median
times. A ratio above 1 means ours is faster than the peer.

usage: bench/run.py [BUILD_DIR] [--filter REGEX] [--repetitions N] [--min-time S]
"""
import argparse
import glob
import json
import os
import subprocess
import sys


def run(prog, reps, min_time, bench_filter):
    cmd = [prog, "--benchmark_format=json", f"--benchmark_repetitions={reps}",
           "--benchmark_report_aggregates_only=true", f"--benchmark_min_time={min_time}"]
    if bench_filter:
        cmd.append(f"--benchmark_filter={bench_filter}")
    out = subprocess.run(cmd, capture_output=True, text=True)
    if out.returncode != 0:
        print(f"{os.path.basename(prog)}: failed (exit {out.returncode})\n{out.stderr[-2000:]}",
              file=sys.stderr)
        return None
    return json.loads(out.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--filter", default="")
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--min-time", default="0.2")
    a = ap.parse_args()
    progs = sorted(glob.glob(os.path.join(a.build, "bin", "bench_*")))
    if not progs:
        print(f"no benchmark programs in {a.build}/bin", file=sys.stderr)
        return 1
    failed = 0
    print(f"{'benchmark':58} {'ours (median)':>14} {'peer (median)':>14} {'ratio':>7}")
    for prog in progs:
        data = run(prog, a.repetitions, a.min_time, a.filter)
        if data is None:
            failed += 1
            continue
        medians = {}
        for b in data.get("benchmarks", []):
            if b.get("aggregate_name", "median") != "median":
                continue
            name = b.get("run_name", b["name"])
            medians[name] = (b["real_time"], b.get("time_unit", "ns"))
        for name, (t, unit) in sorted(medians.items()):
            parts = name.split("/")
            if "ours" not in parts:
                continue
            peer = "/".join("peer" if p == "ours" else p for p in parts)
            if peer not in medians:
                continue
            pt, _ = medians[peer]
            ratio = pt / t if t > 0 else float("inf")
            label = f"{os.path.basename(prog)[6:]}: {name}"
            print(f"{label[:58]:58} {t:11.1f} {unit:2} {pt:11.1f} {unit:2} {ratio:7.2f}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

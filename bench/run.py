#!/usr/bin/env python3
"""Runs every benchmark program of a build, pairs each of our cases with its
peer and prints the ratio of their median times (peer / ours: above 1 means
ours is faster), the spread of the repetitions, and the goal and verdict from
bench/goals.tsv beside each ratio.

A case is a pair of benchmarks whose names differ only in the role: a name
component "ours" or "peer", or one ending in "_ours" / "_peer"
("copy/ours/640/480" with "copy/peer/640/480", "bm_ours/q75/ours" with
"bm_peer/q75/peer"). The case's name is the benchmark name without its role
components ("copy/640/480", "q75").

Exit status: 0 when every program ran, every case paired and every goal was
met; 1 when a program crashed or failed, a case reported an error or had no
partner, or a goal could not be measured; 2 when everything ran but some goals
fell short (they are listed at the end with the table's note on why).

usage: bench/run.py [BUILD_DIR] [--filter REGEX] [--programs REGEX]
                    [--repetitions N] [--min-time S] [--cpu N] [--goals FILE]
                    [--time real|cpu]

--time cpu compares the processor time of each case instead of the time on
the clock (cases that ask for real time, named ".../real_time", keep it): on a
loaded machine a pinned program still loses the processor to others now and
then, which the clock counts and the processor time does not.
"""
import argparse
import csv
import fnmatch
import glob
import json
import os
import re
import statistics
import subprocess
import sys

ROLE = re.compile(r"^(?:.*_)?(ours|peer)$")
HERE = os.path.dirname(os.path.abspath(__file__))


def split_role(name):
    """Returns (case, role) or (None, None) when the name has no role."""
    parts = name.split("/")
    roles = set()
    rest = []
    for p in parts:
        m = ROLE.match(p)
        if m:
            roles.add(m.group(1))
        else:
            rest.append(p)
    if len(roles) != 1:
        return None, None
    return "/".join(rest), roles.pop()


def load_goals(path):
    goals = []
    with open(path, newline="") as f:
        rows = csv.reader((line for line in f if line.strip() and not line.startswith("#")),
                          delimiter="\t")
        for n, row in enumerate(rows, 1):
            row = [c.strip() for c in row]
            if len(row) < 5:
                raise SystemExit(f"{path}: row {n} has {len(row)} fields, wants at least 5: {row}")
            prog, case, measure, goal, direction = row[:5]
            if direction not in (">=", "<="):
                raise SystemExit(f"{path}: row {n}: direction must be >= or <=, not {direction!r}")
            if measure != "ratio" and not measure.startswith("counter:"):
                raise SystemExit(f"{path}: row {n}: measure must be ratio or counter:NAME")
            goals.append({"program": prog, "case": case, "measure": measure,
                          "goal": float(goal), "direction": direction,
                          "issue": row[5] if len(row) > 5 else "",
                          "note": row[6] if len(row) > 6 else "", "matched": 0})
    return goals


def run(prog, a):
    cmd = [prog, "--benchmark_format=json", f"--benchmark_repetitions={a.repetitions}",
           f"--benchmark_min_time={a.min_time}", "--benchmark_enable_random_interleaving=true"]
    if a.filter:
        cmd.append(f"--benchmark_filter={a.filter}")
    if a.cpu is not None:
        cmd = ["taskset", "-c", str(a.cpu)] + cmd
    out = subprocess.run(cmd, capture_output=True, text=True)
    name = os.path.basename(prog)
    if out.returncode != 0:
        how = (f"killed by signal {-out.returncode}" if out.returncode < 0
               else f"exit status {out.returncode}")
        return None, f"{name}: FAILED ({how})\n{out.stderr[-3000:]}"
    try:
        return json.loads(out.stdout), None
    except json.JSONDecodeError as e:
        return None, f"{name}: FAILED (output is not JSON: {e})\n{out.stderr[-2000:]}"


def collect(data, use_cpu=False):
    """Per benchmark name: list of repetitions (real time, unit, counters), and errors."""
    runs, errors = {}, {}
    for b in data.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        if b.get("error_occurred"):
            errors[name] = b.get("error_message", "error")
            continue
        if b.get("run_type", "iteration") != "iteration":
            continue
        skip = {"name", "run_name", "run_type", "repetitions", "repetition_index", "threads",
                "iterations", "real_time", "cpu_time", "time_unit", "family_index",
                "per_family_instance_index", "aggregate_name", "aggregate_unit", "label",
                "error_occurred", "error_message"}
        counters = {k: v for k, v in b.items() if k not in skip and isinstance(v, (int, float))}
        t = b["cpu_time"] if use_cpu and not name.endswith("/real_time") else b["real_time"]
        runs.setdefault(name, []).append((t, b.get("time_unit", "ns"), counters))
    return runs, errors


def summary(reps):
    times = [r[0] for r in reps]
    med = statistics.median(times)
    spread = (max(times) - min(times)) / med * 100 if med > 0 else 0.0
    counters = {}
    for k in reps[0][2]:
        vals = [r[2][k] for r in reps if k in r[2]]
        counters[k] = statistics.median(vals)
    return med, reps[0][1], spread, counters


UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def fmt_time(t, unit):
    ns = t * UNIT_NS[unit]
    for u in ("s", "ms", "us"):
        if ns >= UNIT_NS[u]:
            return f"{ns / UNIT_NS[u]:8.4g} {u:2}"
    return f"{ns:8.4g} ns"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default="build")
    ap.add_argument("--filter", default="", help="Google Benchmark filter for every program")
    ap.add_argument("--programs", default="", help="regex on program names (bench_ stripped)")
    ap.add_argument("--repetitions", type=int, default=5)
    ap.add_argument("--min-time", default="0.2")
    ap.add_argument("--cpu", type=int, default=None, help="pin every program to this processor")
    ap.add_argument("--goals", default=os.path.join(HERE, "goals.tsv"))
    ap.add_argument("--time", choices=("real", "cpu"), default="real")
    a = ap.parse_args()

    goals = load_goals(a.goals)
    progs = sorted(p for p in glob.glob(os.path.join(a.build, "bin", "bench_*"))
                   if os.access(p, os.X_OK) and not p.endswith((".pdb", ".ilk")))
    if a.programs:
        progs = [p for p in progs if re.search(a.programs, os.path.basename(p)[6:])]
    if not progs:
        print(f"no benchmark programs in {a.build}/bin", file=sys.stderr)
        return 1
    ran = set()
    failures = []   # programs or cases that did not give a measurement
    short = []      # goals measured and missed

    print(f"{'case':52} {'ours':>11} {'peer':>11} {'ratio':>6} {'spread':>11} {'goal':>8}  verdict")
    for prog in progs:
        pname = os.path.basename(prog)[6:]
        data, err = run(prog, a)
        if err:
            failures.append(err)
            print(err, file=sys.stderr)
            continue
        ran.add(pname)
        runs, errors = collect(data, a.time == "cpu")
        for name, msg in sorted(errors.items()):
            failures.append(f"{pname}: {name}: error: {msg}")
        cases = {}
        for name in list(runs) + list(errors):
            case, role = split_role(name)
            if case is None:
                continue
            cases.setdefault(case, {})[role] = name
        for case, sides in sorted(cases.items()):
            if any(n in errors for n in sides.values()):
                continue
            if "ours" not in sides or "peer" not in sides:
                have = next(iter(sides.values()))
                failures.append(f"{pname}: {have}: no partner ({'peer' if 'ours' in sides else 'ours'} missing)")
                continue
            om, ou, osp, oc = summary(runs[sides["ours"]])
            pm, pu, psp, pc = summary(runs[sides["peer"]])
            ratio = (pm * UNIT_NS[pu]) / (om * UNIT_NS[ou]) if om > 0 else float("inf")
            matched = [g for g in goals if g["program"] == pname and fnmatch.fnmatchcase(case, g["case"])]
            label = f"{pname}: {case}"
            cells = []
            for g in matched:
                g["matched"] += 1
                if g["measure"] == "ratio":
                    value, what = ratio, ""
                else:
                    cname = g["measure"].split(":", 2)
                    side = cname[2] if len(cname) > 2 else "ours"
                    counters = oc if side == "ours" else pc
                    if cname[1] not in counters:
                        failures.append(f"{label}: counter {cname[1]} ({side}) not reported")
                        continue
                    value, what = counters[cname[1]], f" {cname[1]}={counters[cname[1]]:.4g}"
                ok = value >= g["goal"] if g["direction"] == ">=" else value <= g["goal"]
                cells.append((f"{g['direction']}{g['goal']:g}", ("met" if ok else "SHORT") + what))
                if not ok:
                    short.append((label, g, value))
            if not cells:
                cells = [("", "")]
            for i, (goal, verdict) in enumerate(cells):
                if i == 0:
                    print(f"{label[:52]:52} {fmt_time(om, ou)} {fmt_time(pm, pu)} {ratio:6.2f}"
                          f" {osp:4.0f}%/{psp:4.0f}% {goal:>8}  {verdict}")
                else:
                    print(f"{'':52} {'':11} {'':11} {'':6} {'':11} {goal:>8}  {verdict}")
        sys.stdout.flush()

    unmeasured = []
    for g in goals:
        if g["matched"] or a.filter:
            continue
        if a.programs and not re.search(a.programs, g["program"]):
            continue
        why = "program did not run" if g["program"] not in ran else "no such case"
        unmeasured.append(f"{g['program']}: {g['case']} ({g['measure']} {g['direction']}{g['goal']:g},"
                          f" issue {g['issue']}): not measured, {why}")

    print()
    print(f"ratio = peer median / ours median ({a.time} time); spread = (max - min) / median of ours / peer"
          f" repetitions; {a.repetitions} repetitions" + (f", pinned to processor {a.cpu}" if a.cpu is not None else ""))
    if short:
        print(f"\n{len(short)} goal(s) fell short:")
        for label, g, value in short:
            note = f" - {g['note']}" if g["note"] else ""
            print(f"  {label}: {value:.3g}, goal {g['measure']} {g['direction']}{g['goal']:g}"
                  f" (issue {g['issue']}){note}")
    if unmeasured:
        print(f"\n{len(unmeasured)} goal(s) not measured:")
        for u in unmeasured:
            print("  " + u)
    if failures:
        print(f"\n{len(failures)} failure(s):")
        for f in failures:
            print("  " + f.splitlines()[0])
    if not short and not unmeasured and not failures:
        print("\nevery goal met")
    if failures or unmeasured:
        return 1
    return 2 if short else 0


if __name__ == "__main__":
    sys.exit(main())

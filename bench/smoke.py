#!/usr/bin/env python3
"""Runs one benchmark program once, briefly, as the test suite does:
bench/smoke.py PROGRAM [ARGUMENT...]. Every benchmark runs a single iteration
on small inputs (BRIDGE_BENCH_SMOKE is set), so that one that aborts or
reports an error fails the suite, long before its figures are wanted.

Exit status: 0 when every benchmark ran to its end; 77 (a skip) when the
program says it cannot run here, with its reason; 1 otherwise."""
import json
import os
import subprocess
import sys
import tempfile

SKIPPED = 77
command = sys.argv[1:]
if not command:
    sys.exit("usage: smoke.py PROGRAM [ARGUMENT...]")
environment = dict(os.environ, BRIDGE_BENCH_SMOKE="1")
with tempfile.TemporaryDirectory(prefix="bench-smoke-") as folder:
    # A program run as the desktop's own user writes its report here too.
    os.chmod(folder, 0o1777)
    report_path = os.path.join(folder, "report.json")
    done = subprocess.run(command + ["--benchmark_min_time=1e-9", f"--benchmark_out={report_path}",
                                     "--benchmark_out_format=json"],
                          env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          errors="replace")
    print(done.stdout, end="")
    for line in done.stdout.splitlines():
        if line.startswith("no private desktop:") or line.startswith("desktop: cannot start"):
            print(f"skipped: {line}")
            sys.exit(SKIPPED)
    if done.returncode < 0:
        sys.exit(f"{command[0]} was ended by signal {-done.returncode}")
    if done.returncode != 0:
        sys.exit(f"{command[0]} exited with status {done.returncode}")
    try:
        with open(report_path) as report_file:
            report = json.load(report_file)
    except (OSError, ValueError) as error:
        sys.exit(f"{command[0]} wrote no report: {error}")
benchmarks = report.get("benchmarks", [])
if not benchmarks:
    sys.exit(f"{command[0]} ran no benchmark")
failed = [entry for entry in benchmarks if entry.get("error_occurred")]
for entry in failed:
    print(f"{entry['name']}: {entry.get('error_message', 'an error')}")
sys.exit(1 if failed else 0)

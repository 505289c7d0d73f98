#!/usr/bin/python3
"""The in-house RPC beside gRPC, as paired ratios of rpc_stream_bench's or rpc_unary_bench's cases.

Runs the benchmark binary --processes times, each pinned with taskset to --cpus and repeating
every case --repetitions times in a random order (Google Benchmark's random interleaving), so
that the load of a shared machine falls on both stacks alike. Each in-house case is paired with
the gRPC case of the same name and arguments ("BM_InhouseEchoPingPong/size:100" with
"BM_GrpcEchoPingPong/size:100") and repetition, and the ratio of their rates (items per second,
in-house over gRPC: above 1 the in-house stack leads) is taken per pair. For each case it prints
the median ratio of each process, the median and range over all pairs, how many pairs the
in-house stack led, both stacks' median rates and, where the benchmark reports it, the median of
each stack's context switches per item. Ahead of the table it prints the machine's load.

Given --bench more than once (two builds of the same benchmark, before and after a change), it
runs their processes in turn, one of each per round, and prints a table for each.

  bench/rpc_paired.py [--bench build/bin/rpc_stream_bench ...] [--filter PingPong] [--cpus 2,3]
                      [--processes 3] [--repetitions 10] [--min-time 0.5]
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile

INHOUSE, GRPC = "Inhouse", "Grpc"


def run_once(opts, bench):
    """One process of `bench`; its JSON report's runs."""
    with tempfile.NamedTemporaryFile("r", suffix=".json") as out:
        command = ["taskset", "-c", opts.cpus, bench, f"--benchmark_filter={opts.filter}",
                   f"--benchmark_repetitions={opts.repetitions}", "--benchmark_enable_random_interleaving=true",
                   f"--benchmark_min_time={opts.min_time}", f"--benchmark_out={out.name}",
                   "--benchmark_out_format=json"]
        subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return json.load(out)["benchmarks"]


def case_of(name):
    """(stack, case) of a run's name, the stack's word taken out; None for another name."""
    m = re.match(rf"BM_({INHOUSE}|{GRPC})(.*?)(/real_time)?$", name)
    return (m.group(1), m.group(2)) if m else None


def switches(run):
    """The run's context switches per item, None when it reports none."""
    for key, value in run.items():
        if key.startswith("context_switches_per_"):
            return value
    return None


class Results:
    """The pairs and rates of one benchmark binary over its processes."""

    def __init__(self, processes):
        self.processes = processes
        self.ratios = {}    # case -> [[ratios of process 1], ...]
        self.rates = {}     # (stack, case) -> [rates]
        self.per_item = {}  # (stack, case) -> [context switches per item]

    def add(self, process, report):
        runs = {}
        for run in report:
            stack_case = case_of(run["name"])
            if run.get("run_type") != "iteration" or stack_case is None or "items_per_second" not in run:
                continue
            runs[stack_case + (run.get("repetition_index", 0),)] = run
            self.rates.setdefault(stack_case, []).append(run["items_per_second"])
            if switches(run) is not None:
                self.per_item.setdefault(stack_case, []).append(switches(run))
        for (stack, case, rep), run in sorted(runs.items()):
            peer = runs.get((GRPC, case, rep))
            if stack != INHOUSE or peer is None:
                continue
            self.ratios.setdefault(case, [[] for _ in range(self.processes)])[process].append(
                run["items_per_second"] / peer["items_per_second"])

    def print(self):
        if not self.ratios:
            print("no in-house case had a gRPC case to pair with")
            return
        print(f"{'case':<40} {'per process':>20} {'median':>7} {'range':>12} {'ahead':>7}"
              f" {'in-house/s':>11} {'gRPC/s':>9} {'cs/item':>13}")
        for case, by_process in sorted(self.ratios.items()):
            every = [r for p in by_process for r in p]
            cs = [self.per_item.get((stack, case)) for stack in (INHOUSE, GRPC)]
            cs_text = " / ".join(f"{statistics.median(c):.2f}" for c in cs) if all(cs) else "-"
            print(f"{case:<40} {' '.join(f'{statistics.median(p):.2f}' for p in by_process if p):>20}"
                  f" {statistics.median(every):>7.3f} {min(every):>5.2f}-{max(every):<5.2f}"
                  f" {sum(r > 1 for r in every):>3}/{len(every):<3}"
                  f" {statistics.median(self.rates[(INHOUSE, case)]):>11.0f}"
                  f" {statistics.median(self.rates[(GRPC, case)]):>9.0f} {cs_text:>13}")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", action="append",
                        help="the benchmark binary (default build/bin/rpc_stream_bench); may be repeated")
    parser.add_argument("--filter", default=".", help="regular expression of the cases (both stacks' names)")
    parser.add_argument("--cpus", default="2,3", help="the CPUs to pin to (taskset -c)")
    parser.add_argument("--processes", type=int, default=3)
    parser.add_argument("--repetitions", type=int, default=10)
    parser.add_argument("--min-time", type=float, default=0.5, help="seconds per repetition of a case")
    opts = parser.parse_args()
    benches = opts.bench or [os.path.join(here, "..", "build", "bin", "rpc_stream_bench")]

    loads = [os.getloadavg()[0]]
    results = {bench: Results(opts.processes) for bench in benches}
    for process in range(opts.processes):
        for bench in benches:
            results[bench].add(process, run_once(opts, bench))
            loads.append(os.getloadavg()[0])
            print(f"  {os.path.relpath(bench)}: process {process + 1} done; load {loads[-1]:.2f}", file=sys.stderr)
    print(f"{opts.processes} processes of {opts.repetitions} interleaved repetitions each, pinned to CPUs"
          f" {opts.cpus}; 1-minute load {min(loads):.2f}-{max(loads):.2f} over the runs")
    for bench in benches:
        print(os.path.relpath(bench))
        results[bench].print()


if __name__ == "__main__":
    main()

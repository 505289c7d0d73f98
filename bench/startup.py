#!/usr/bin/python3
"""Start-up cost of the ferrovault-attest binary.

Runs the binary repeatedly with -version and with -only_check_args (both end before any
connect) and reports the median wall time and the median and largest peak resident memory.

  bench/startup.py [--binary build/bin/ferrovault-attest] [--runs 50]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time


def measure(binary, args, runs):
    walls, peaks = [], []
    for _ in range(runs):
        start = time.perf_counter()
        proc = subprocess.Popen([binary] + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        walls.append(time.perf_counter() - start)
        peaks.append(usage.ru_maxrss)  # KiB on Linux
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            sys.exit(f"{binary} {' '.join(args)} ended with status {code}")
    return statistics.median(walls), statistics.median(peaks), max(peaks)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "bin", "ferrovault-attest"))
    parser.add_argument("--runs", type=int, default=50)
    opts = parser.parse_args()
    print(f"{'arguments':<18} {'median wall':>12} {'median peak RSS':>16} {'max peak RSS':>13}  ({opts.runs} runs)")
    for args in (["-version"], ["-only_check_args"]):
        wall, peak, worst = measure(opts.binary, args, opts.runs)
        print(f"{' '.join(args):<18} {wall * 1000:>9.2f} ms {peak / 1024:>13.1f} MiB {worst / 1024:>9.1f} MiB")


if __name__ == "__main__":
    main()

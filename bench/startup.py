#!/usr/bin/python3
"""Start-up cost of the ferrovault-attest binary, beside tpm2_eventlog --version.

Runs, interleaved, the tool with -version and with -only_check_args (both end before any
connect) and `tpm2_eventlog --version` as the reference, each through run_measured (which reads
a command's peak resident memory without the launching interpreter's pages), and prints for each
the median wall and CPU time and the median and largest peak resident memory, then the tool's
-version against the reference (goals: wall time at most the reference's, peak at most 10 MiB).

The tool runs from a fresh copy of the binary in a temporary folder. How many of a binary's pages
a start-up maps depends on how the file's pages sit in the page cache, which differs between the
file a linker just wrote and a copy of it (the same binary measured up to a MiB apart); a copy
made the same way each time measures alike.

  bench/startup.py [--bin build/bin] [--binary build/bin/ferrovault-attest] [--runs 50]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile


def measure_once(launcher, command):
    """Runs `command` once through `launcher`; returns (wall s, CPU s, peak RSS KiB)."""
    with tempfile.NamedTemporaryFile("r") as report:
        subprocess.run([launcher, "-o", report.name] + command, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        fields = dict(item.split("=") for item in report.read().split())
    if fields.get("status") != "0":
        sys.exit(f"{' '.join(command)} ended with status {fields.get('status')}")
    return int(fields["wall_us"]) / 1e6, int(fields["cpu_us"]) / 1e6, int(fields["maxrss_kib"])


def measure(opts, launcher, binary):
    """Runs the interleaved measurements of `binary` and prints the table."""
    commands = {
        "tool -version": [binary, "-version"],
        "tool -only_check_args": [binary, "-only_check_args"],
    }
    if shutil.which("tpm2_eventlog"):
        commands["tpm2_eventlog --version"] = ["tpm2_eventlog", "--version"]
    results = {name: [] for name in commands}
    measure_once(launcher, ["/bin/true"])  # warms the launcher
    floor = measure_once(launcher, ["/bin/true"])[2]
    for _ in range(opts.runs):
        for name, command in commands.items():
            results[name].append(measure_once(launcher, command))

    print(f"{'command':<26} {'median wall':>12} {'median CPU':>11} {'median peak':>12} {'max peak':>10}"
          f"  ({opts.runs} interleaved runs, {os.cpu_count()} CPUs)")
    medians = {}
    for name, runs in results.items():
        wall = statistics.median(r[0] for r in runs)
        cpu = statistics.median(r[1] for r in runs)
        peak = statistics.median(r[2] for r in runs)
        medians[name] = (wall, cpu, peak)
        print(f"{name:<26} {wall * 1e3:>9.2f} ms {cpu * 1e3:>8.2f} ms {peak / 1024:>8.1f} MiB"
              f" {max(r[2] for r in runs) / 1024:>6.1f} MiB")
    print(f"launcher floor (peak of /bin/true): {floor / 1024:.1f} MiB")
    tool = medians["tool -version"]
    if "tpm2_eventlog --version" in medians:
        ref = medians["tpm2_eventlog --version"]
        print(f"-version / tpm2_eventlog --version: wall {tool[0] / ref[0]:.2f}, CPU {tool[1] / ref[1]:.2f}"
              f" (goal <= 1)")
    print(f"-version peak {tool[2] / 1024:.1f} MiB (goal <= 10 MiB)")



def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"))
    parser.add_argument("--binary", help="the tool (default: ferrovault-attest in --bin)")
    parser.add_argument("--runs", type=int, default=50)
    opts = parser.parse_args()
    launcher = os.path.join(opts.bin, "run_measured")
    built = opts.binary or os.path.join(opts.bin, "ferrovault-attest")
    with tempfile.TemporaryDirectory(prefix="startup-") as folder:
        binary = os.path.join(folder, os.path.basename(built))
        shutil.copy2(built, binary)
        print(f"measuring a fresh copy of {os.path.relpath(built)}")
        measure(opts, launcher, binary)


if __name__ == "__main__":
    main()

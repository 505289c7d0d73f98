#!/usr/bin/python3
"""Whole-object read over loopback by the object-storage client, beside curl.

Starts storage_read_server (cpp-httplib) on a loopback address serving one object of --mib MiB
(1 GiB by default) and then runs, interleaved and --runs times each:
  - storage_read_client: NewClient with STORAGE_EMULATOR_HOST, NewRangeReader(0, -1), Read to the
    end through a 64 KiB buffer with the CRC-32C check;
  - `curl -s -o /dev/null` of the same URL.
Every command runs through run_measured, so its peak resident memory leaves out the launching
Python's pages. Prints every run, the medians, and whether the client's peak stays flat: below
64 MiB whatever the object's size.

  bench/storage_read.py [--bin build/bin] [--runs 3] [--mib 1024] [--address 127.0.0.190]

--smoke reads a small object once and checks the count; it prints no table.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

LAUNCHER = None  # run_measured, set from --bin
FLAT_PEAK = 64 << 20


def run(args, env=None):
    """Runs `args` to its end; returns (exit code, wall seconds, peak RSS in bytes, stdout)."""
    with tempfile.NamedTemporaryFile("r") as report:
        p = subprocess.run([LAUNCHER, "-o", report.name] + args, stdin=subprocess.DEVNULL, capture_output=True,
                           env=env, check=True)
        fields = dict(item.split("=") for item in report.read().split())
        if int(fields["status"]) != 0:
            sys.exit(f"{args[0]} ended with status {fields['status']}: {p.stderr.decode(errors='replace').strip()}")
        return int(fields["wall_us"]) / 1e6, int(fields["maxrss_kib"]) * 1024, p.stdout.decode().strip()


def main():
    global LAUNCHER
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build/bin")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--mib", type=int, default=1024)
    ap.add_argument("--address", default="127.0.0.190")
    ap.add_argument("--smoke", action="store_true")
    a = ap.parse_args()
    if a.smoke:
        a.mib, a.runs = 8, 1
    LAUNCHER = os.path.join(a.bin, "run_measured")
    server = subprocess.Popen([os.path.join(a.bin, "storage_read_server"), "--mib", str(a.mib), "--address", a.address],
                              stdout=subprocess.PIPE)
    try:
        port = int(server.stdout.readline())
        host = f"{a.address}:{port}"
        env = dict(os.environ, STORAGE_EMULATOR_HOST=host)
        size = a.mib << 20
        client, curl = [], []
        for _ in range(a.runs):
            wall, peak, out = run([os.path.join(a.bin, "storage_read_client")], env)
            if out != str(size):
                sys.exit(f"storage_read_client read {out} bytes, not {size}")
            client.append((wall, peak))
            curl.append(run(["curl", "-s", "-o", "/dev/null", f"http://{host}/b/o"])[:2])
        if a.smoke:
            return
        for name, rows in (("storage client", client), ("curl -o /dev/null", curl)):
            for wall, peak in rows:
                print(f"{name:20s} {wall:8.3f} s  {size / wall / 1e9:6.2f} GB/s  peak {peak / 2**20:7.1f} MiB")
        cw = statistics.median(w for w, _ in client)
        uw = statistics.median(w for w, _ in curl)
        cp = max(p for _, p in client)
        print(f"median: client {cw:.3f} s, curl {uw:.3f} s, ratio {cw / uw:.2f}; client peak {cp / 2**20:.1f} MiB "
              f"({'flat' if cp < FLAT_PEAK else 'NOT flat'}: below {FLAT_PEAK >> 20} MiB for a {a.mib} MiB object)")
    finally:
        server.kill()
        server.wait()


if __name__ == "__main__":
    main()

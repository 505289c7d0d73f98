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

  bench/storage_read.py [--bin build/bin] [--runs 3] [--mib 1024] [--address 127.0.0.190] [--tls] [--stall 60]

--tls serves HTTPS with a certificate for the address from a CA made for the run with the openssl
tool; the client trusts that CA alone (--ca) and curl gets it with --cacert.
--stall SECONDS has the client read under that read-stall time-out, as the tool does (60 s there).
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


def make_certificates(folder, address):
    """A CA and a server certificate for `address` in `folder`; returns (CA, cert, key) paths."""
    ca, ca_key = os.path.join(folder, "ca.pem"), os.path.join(folder, "ca.key")
    cert, key = os.path.join(folder, "server.pem"), os.path.join(folder, "server.key")
    csr, ext = os.path.join(folder, "server.csr"), os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        f.write(f"subjectAltName=IP:{address}\n")
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    for cmd in (["req", "-x509"] + ec + ["-keyout", ca_key, "-out", ca, "-days", "1", "-subj", "/CN=bench CA"],
                ["req"] + ec + ["-keyout", key, "-out", csr, "-subj", f"/CN={address}"],
                ["x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-out", cert,
                 "-days", "1", "-extfile", ext]):
        subprocess.run(["openssl"] + cmd, check=True, capture_output=True)
    return ca, cert, key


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
    ap.add_argument("--tls", action="store_true")
    ap.add_argument("--stall", type=int)
    ap.add_argument("--smoke", action="store_true")
    a = ap.parse_args()
    if a.smoke:
        a.mib, a.runs = 8, 1
    LAUNCHER = os.path.join(a.bin, "run_measured")
    with tempfile.TemporaryDirectory() as folder:
        measure(a, folder)


def measure(a, folder):
    server_args = [os.path.join(a.bin, "storage_read_server"), "--mib", str(a.mib), "--address", a.address]
    client_args, curl_args, scheme = [os.path.join(a.bin, "storage_read_client")], ["curl", "-s"], "http"
    if a.tls:
        ca, cert, key = make_certificates(folder, a.address)
        server_args += ["--cert", cert, "--key", key]
        client_args += ["--ca", ca]
        curl_args += ["--cacert", ca]
        scheme = "https"
    if a.stall is not None:
        client_args += ["--stall", str(a.stall)]
    server = subprocess.Popen(server_args, stdout=subprocess.PIPE)
    try:
        port = int(server.stdout.readline())
        host = f"{a.address}:{port}"
        env = dict(os.environ, STORAGE_EMULATOR_HOST=f"{scheme}://{host}" if a.tls else host)
        size = a.mib << 20
        client, curl = [], []
        for _ in range(a.runs):
            wall, peak, out = run(client_args, env)
            if out != str(size):
                sys.exit(f"storage_read_client read {out} bytes, not {size}")
            client.append((wall, peak))
            curl.append(run(curl_args + ["-o", "/dev/null", f"{scheme}://{host}/b/o"])[:2])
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

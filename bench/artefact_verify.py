#!/usr/bin/python3
"""Signed-artefact check of a large artefact received over loopback, beside openssl.

Makes a random artefact (512 MiB by default) and an RSA-2048 key in a temporary directory,
signs the artefact with `openssl dgst -sha256 -sign` (PSS, 32-byte salt), serves it as the
main-program artefact of SignatureData from artefact_verify_server on a loopback address of
its own, and then runs, interleaved and --runs times each:
  - artefact_verify_client (the tool's start-up, channel, stub and VerifySignature);
  - the floor of the unary call: artefact_verify_client --floor, the same call with the response
    received and dropped;
  - `openssl dgst -sha256 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32 -verify` on
    the same file, and `openssl dgst -sha256` alone (openssl's hashing time).
Every command runs through run_measured, so its peak resident memory leaves out the launching
Python's pages. Prints every run, the medians and the goals: the tool's wall time at most 2.0x
openssl's and at most 1.2x (floor + openssl's hashing); its peak at most 1.05x the artefact.

  bench/artefact_verify.py [--bin build/bin] [--runs 3] [--mib 512] [--address 127.0.0.188]

--smoke checks a small artefact once, and that another key is refused; it prints no table.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile

PSS = ["-sigopt", "rsa_padding_mode:pss", "-sigopt", "rsa_pss_saltlen:32"]
REFUSED = 'validating signature on file "FV binary": signature could not be verified'


LAUNCHER = None  # run_measured, set from --bin


def run(args):
    """Runs `args` to its end; returns (exit code, wall seconds, peak RSS in bytes, stderr)."""
    with tempfile.TemporaryFile() as err, tempfile.NamedTemporaryFile("r") as report:
        subprocess.run([LAUNCHER, "-o", report.name] + args, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=err, check=True)
        fields = dict(item.split("=") for item in report.read().split())
        err.seek(0)
        return (int(fields["status"]), int(fields["wall_us"]) / 1e6, int(fields["maxrss_kib"]) * 1024,
                err.read().decode(errors="replace"))


def must(args, what):
    code, wall, peak, err = run(args)
    if code != 0:
        sys.exit(f"{what} ended with status {code}: {err.strip()}")
    return wall, peak


def make_inputs(tmp, size):
    artefact = os.path.join(tmp, "artefact.bin")
    with open(artefact, "wb") as f:
        left = size
        while left > 0:
            n = min(left, 4 << 20)
            f.write(os.urandom(n))
            left -= n
    keys = {}
    for name in ("key", "other"):
        key, pub = os.path.join(tmp, name + ".pem"), os.path.join(tmp, name + "_pub.pem")
        must(["openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", key], "genpkey")
        must(["openssl", "pkey", "-in", key, "-pubout", "-out", pub], "pkey")
        keys[name] = (key, pub)
    sig = os.path.join(tmp, "artefact.sig")
    must(["openssl", "dgst", "-sha256", "-sign", keys["key"][0]] + PSS + ["-out", sig, artefact], "openssl sign")
    return artefact, sig, keys["key"][1], keys["other"][1]


def mib(n):
    return f"{n / (1 << 20):.1f} MiB"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--mib", type=float, default=512)
    parser.add_argument("--address", default="127.0.0.188")
    parser.add_argument("--smoke", action="store_true")
    opts = parser.parse_args()
    size = 65536 if opts.smoke else int(opts.mib * (1 << 20))
    global LAUNCHER
    LAUNCHER = os.path.join(opts.bin, "run_measured")
    server_bin = os.path.join(opts.bin, "artefact_verify_server")
    client_bin = os.path.join(opts.bin, "artefact_verify_client")

    with tempfile.TemporaryDirectory(prefix="artefact_verify.") as tmp:
        artefact, sig, pub, other_pub = make_inputs(tmp, size)
        server = subprocess.Popen([server_bin, opts.address, artefact, sig], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        try:
            line = server.stdout.readline()
            if not line.startswith("serving "):
                sys.exit(f"the server did not start (status {server.wait()})")
            client = [client_bin, opts.address]
            openssl = ["openssl", "dgst", "-sha256"] + PSS + ["-verify", pub, "-signature", sig, artefact]
            if opts.smoke:
                must(client + [pub], "client")
                must(client + ["--floor"], "floor client")
                must(openssl, "openssl")
                code, _, _, err = run(client + [other_pub])
                if code != 1 or err.strip() != REFUSED:
                    sys.exit(f"another key: status {code}, stderr {err.strip()!r}; want status 1, {REFUSED!r}")
                print("smoke: the right key verifies, another key is refused")
                return
            def prepare():  # the server copies its response ahead, outside the timed call
                server.stdin.write("\n")
                server.stdin.flush()
                if server.stdout.readline() != "ready\n":
                    sys.exit("the server did not prepare its response")

            tool, bare, ssl, digest = [], [], [], []
            _, launch = must(["/bin/true"], "/bin/true")
            for _ in range(opts.runs):
                prepare()
                tool.append(must(client + [pub], "client"))
                prepare()
                bare.append(must(client + ["--floor"], "floor client"))
                ssl.append(must(openssl, "openssl"))
                digest.append(must(["openssl", "dgst", "-sha256", artefact], "openssl hash"))
        finally:
            server.stdin.close()
            server.wait()

    print(f"artefact {mib(size)}, {opts.runs} interleaved runs, {os.cpu_count()} CPUs, "
          f"load {os.getloadavg()[0]:.1f}")
    print(f"{'run':<4} {'tool':>18} {'floor':>18} {'openssl verify':>18} {'openssl hash':>18}")
    for i, runs in enumerate(zip(tool, bare, ssl, digest), 1):
        print(f"{i:<4} " + " ".join(f"{w:>7.3f} s {mib(p):>9}" for w, p in runs))
    med = [statistics.median(w for w, _ in runs) for runs in (tool, bare, ssl, digest)]
    tw, fw, ow, hw = med
    peak = max(p for _, p in tool)
    print(f"launcher floor (peak RSS of /bin/true): {mib(launch)}")
    print(f"median wall: tool {tw:.3f} s, floor {fw:.3f} s, openssl verify {ow:.3f} s, openssl hash {hw:.3f} s")
    print(f"tool / openssl verify: {tw / ow:.2f} (goal <= 2.0)")
    print(f"tool / (floor + openssl hash): {tw / (fw + hw):.2f} (goal <= 1.2)")
    print(f"tool peak RSS {mib(peak)} = {peak / size:.3f} x the artefact (goal <= 1.05); "
          f"floor peak {mib(max(p for _, p in bare))}")


if __name__ == "__main__":
    main()

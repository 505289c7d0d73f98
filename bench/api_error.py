#!/usr/bin/python3
"""The API-error decoding on hostile error replies, one row per process.

Runs api_error_client for every row of cloud/testing/hostile_replies.h (a GetBucket answered by a
loopback server with 403 and the row's body), first as the storage client returns the error, then
with --apierror (the API error decoded from it as well), and prints the body size, the error
text's size, wall and CPU time, and the peak resident memory the call added.

  bench/api_error.py [--bin build/bin] [--size 1000000]

--smoke runs every row once on 64 KiB bodies and checks that each text stays within the limit.
"""
import argparse
import os
import subprocess
import sys

ROWS = ["deep arrays", "deep objects", "wide arrays", "long message", "long escaped detail", "deep details",
        "deep typed detail", "many items"]
MAX_TEXT = (64 << 10) + 64  # the text limit and its marker


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", default="build/bin")
    ap.add_argument("--size", type=int, default=1000000)
    ap.add_argument("--smoke", action="store_true")
    a = ap.parse_args()
    if a.smoke:
        a.size = 64 << 10
    client = os.path.join(a.bin, "api_error_client")
    if not a.smoke:
        print(f"{'row':<22}{'decoding':<10}{'body':>9}{'text':>8}{'wall ms':>9}{'cpu ms':>8}{'rss+ MiB':>10}")
    for row in ROWS:
        for mode in ([], ["--apierror"]):
            p = subprocess.run([client] + mode + [row, str(a.size)], capture_output=True, text=True, timeout=120)
            if p.returncode != 0:
                sys.exit(f"{row}: status {p.returncode}: {p.stderr.strip()}")
            f = dict(item.split("=") for item in p.stdout.split())
            if int(f["text"]) > MAX_TEXT:
                sys.exit(f"{row}: a text of {f['text']} bytes")
            if not a.smoke:
                print(f"{row:<22}{'apierror' if mode else 'storage':<10}{int(f['body']):>9}{int(f['text']):>8}"
                      f"{int(f['wall_us']) / 1000:>9.1f}{int(f['cpu_us']) / 1000:>8.1f}"
                      f"{int(f['rss_growth_kib']) / 1024:>10.1f}")


if __name__ == "__main__":
    main()

#!/usr/bin/python3
"""One whole validation against the test appliance, beside the raw TPM commands it needs.

Starts ferrovault-appliance (genuine, on a software TPM) on a loopback address of its own, and a
second software TPM with an endorsement key and an RSA attestation key made by tpm2-tools. Then
runs, interleaved and --runs times each:
  - `ferrovault-attest -ip=<address> -env=dev`: the whole validation (attestation data,
    credential challenge, quotes over the tool's nonce, state check, artefacts, passcode), which
    must end with status 0 and print the passcode the appliance recorded;
  - `tpm2_quote` of the SHA-256 PCRs 0 to 7 with a fresh nonce, and `tpm2_checkquote` of that
    quote: the raw TPM work of one validation's quote, made and checked by tpm2-tools.
Every command runs through run_measured. Prints the medians of wall and CPU time, and the CPU
time the appliance spent per validation (its own and its TPM tools'; swtpm's is not counted).
The tool's own share is its CPU time: its wall time is mostly waiting for the appliance's TPM.

  bench/validation.py [--bin build/bin] [--runs 20] [--address 127.0.0.N] [--event_log FILE]

--event_log makes the appliance serve (and replay into its TPM) a firmware log, such as
src/attestation/testdata/eventlogs/event-moklisttrusted.bin. --smoke runs each command once and
prints no table.
"""
import argparse
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile

LAUNCHER = None  # run_measured, set from --bin
TOOLS = ["swtpm", "swtpm_ioctl", "tpm2_createek", "tpm2_createak", "tpm2_quote", "tpm2_checkquote", "tpm2_flushcontext"]


def run(args, env=None, stdin_text=""):
    """Runs `args` to its end; returns (exit code, wall s, CPU s, stdout, stderr)."""
    with tempfile.NamedTemporaryFile("r") as report:
        done = subprocess.run([LAUNCHER, "-o", report.name] + args, input=stdin_text.encode(),
                              capture_output=True, env=env)
        fields = dict(item.split("=") for item in report.read().split())
    return (int(fields["status"]), int(fields["wall_us"]) / 1e6, int(fields["cpu_us"]) / 1e6,
            done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace"))


def must(args, what, env=None, stdin_text=""):
    code, wall, cpu, out, err = run(args, env, stdin_text)
    if code != 0:
        sys.exit(f"{what} ended with status {code}:\n{out[-2000:]}{err[-2000:]}")
    return wall, cpu, out


def listen_on_port_pair():
    """A listening loopback socket on a port whose predecessor was free: swtpm's control socket,
    handed to it already listening, and the server port it binds itself."""
    for _ in range(100):
        ctrl = socket.socket()
        try:
            ctrl.bind(("127.0.0.1", 0))
            port = ctrl.getsockname()[1] - 1
            with socket.socket() as probe:
                probe.bind(("127.0.0.1", port))
            ctrl.listen(8)
            return port, ctrl
        except OSError:
            ctrl.close()
    sys.exit("no free loopback port pair for swtpm")


class RawTpm:
    """A software TPM with an EK and an RSA AK, for tpm2_quote and tpm2_checkquote."""

    def __init__(self, tmp):
        self.dir = os.path.join(tmp, "raw-tpm")
        os.makedirs(os.path.join(self.dir, "state"))
        port, ctrl = listen_on_port_pair()
        self.env = dict(os.environ, TPM2TOOLS_TCTI=f"swtpm:host=127.0.0.1,port={port}")
        self.proc = subprocess.Popen(
            ["swtpm", "socket", "--tpm2", "--tpmstate", "dir=" + os.path.join(self.dir, "state"),
             "--server", f"type=tcp,port={port},bindaddr=127.0.0.1", "--ctrl", f"type=tcp,fd={ctrl.fileno()}",
             "--flags", "not-need-init,startup-clear"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, pass_fds=[ctrl.fileno()])
        ctrl.close()
        self.path = lambda name: os.path.join(self.dir, name)
        # Answered once swtpm serves its control channel, by which time its server port is bound.
        ready = subprocess.run(["swtpm_ioctl", "--tcp", f"127.0.0.1:{port + 1}", "-e"], capture_output=True)
        if ready.returncode != 0:
            self.stop()
            sys.exit(f"swtpm on port {port} did not start: " + ready.stderr.decode(errors="replace"))
        subprocess.run(["tpm2_createek", "-c", self.path("ek.ctx"), "-G", "rsa", "-u", self.path("ek.pub")],
                       env=self.env, capture_output=True, check=True)
        subprocess.run(["tpm2_createak", "-C", self.path("ek.ctx"), "-c", self.path("ak.ctx"), "-G", "rsa",
                        "-g", "sha256", "-s", "rsassa", "-u", self.path("ak.pem"), "-f", "pem",
                        "-n", self.path("ak.name")], env=self.env, capture_output=True, check=True)
        self.flush()

    def flush(self):
        """Flushes the transient objects the tools leave loaded (the TPM has only a few slots)."""
        subprocess.run(["tpm2_flushcontext", "-t"], env=self.env, capture_output=True, check=True)

    def quote(self, nonce):
        return ["tpm2_quote", "-Q", "-c", self.path("ak.ctx"), "-l", "sha256:0,1,2,3,4,5,6,7", "-q", nonce,
                "-m", self.path("q.msg"), "-s", self.path("q.sig"), "-o", self.path("q.pcrs"), "-g", "sha256"]

    def checkquote(self, nonce):
        return ["tpm2_checkquote", "-u", self.path("ak.pem"), "-m", self.path("q.msg"), "-s", self.path("q.sig"),
                "-f", self.path("q.pcrs"), "-g", "sha256", "-q", nonce]

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def free_loopback_address():
    """A random 127.x.y.z whose port 8081 is free, for the appliance."""
    for _ in range(20):
        address = "127.%d.%d.%d" % tuple(random.randrange(1, 255) for _ in range(3))
        with socket.socket() as probe:
            try:
                probe.bind((address, 8081))
            except OSError:
                continue
        return address
    sys.exit("no free loopback address")


def cpu_of(pid):
    """CPU seconds of process `pid` and of the children it has reaped (the TPM tools it runs)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return sum(int(v) for v in fields[11:15]) / os.sysconf("SC_CLK_TCK")


def start_appliance(binary, address, records, event_log):
    args = [binary, "-address=" + address, "-record_dir=" + records]
    if event_log:
        args.append("-event_log=" + event_log)
    proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                            text=True)
    line = proc.stdout.readline().strip()
    if line != f"ready {address}:8081":
        proc.terminate()
        proc.wait()
        sys.exit(f"the appliance said {line!r}")
    return proc


def main():
    global LAUNCHER
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"))
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--address", help="the appliance's loopback address (default: a free random one)")
    parser.add_argument("--event_log", default="")
    parser.add_argument("--smoke", action="store_true")
    opts = parser.parse_args()
    opts.address = opts.address or free_loopback_address()
    if not opts.address.startswith("127."):
        sys.exit("--address must be a loopback address")
    missing = [t for t in TOOLS if not shutil.which(t)]
    if missing:
        sys.exit("missing tools: " + ", ".join(missing))
    LAUNCHER = os.path.join(opts.bin, "run_measured")
    tool = os.path.join(opts.bin, "ferrovault-attest")
    runs = 1 if opts.smoke else opts.runs

    with tempfile.TemporaryDirectory() as tmp:
        records = os.path.join(tmp, "records")
        os.makedirs(records)
        appliance = start_appliance(os.path.join(opts.bin, "ferrovault-appliance"), opts.address, records,
                                    opts.event_log)
        raw = None
        try:
            raw = RawTpm(tmp)
            results = {"tool validation": [], "appliance (CPU only)": [], "tpm2_quote": [], "tpm2_checkquote": []}
            for _ in range(runs):
                before = cpu_of(appliance.pid)
                wall, cpu, out = must([tool, "-ip=" + opts.address, "-env=dev"], "ferrovault-attest",
                                      stdin_text="\n")
                with open(os.path.join(records, "validation_passcode")) as f:
                    passcode = f.read().strip()
                if not passcode or passcode not in out:
                    sys.exit("the validation did not print the appliance's passcode:\n" + out[-2000:])
                results["tool validation"].append((wall, cpu))
                results["appliance (CPU only)"].append((0, cpu_of(appliance.pid) - before))
                nonce = os.urandom(20).hex()
                results["tpm2_quote"].append(must(raw.quote(nonce), "tpm2_quote", raw.env)[:2])
                raw.flush()  # untimed
                results["tpm2_checkquote"].append(must(raw.checkquote(nonce), "tpm2_checkquote", raw.env)[:2])
        finally:
            if raw:
                raw.stop()
            appliance.terminate()
            appliance.wait()
    if opts.smoke:
        return

    print(f"{'command':<28} {'median wall':>12} {'median CPU':>11}  ({runs} interleaved runs, {os.cpu_count()} CPUs)")
    medians = {}
    for name, rows in results.items():
        medians[name] = (statistics.median(r[0] for r in rows), statistics.median(r[1] for r in rows))
        wall = f"{medians[name][0] * 1e3:>9.1f} ms" if name != "appliance (CPU only)" else f"{'':>12}"
        print(f"{name:<28} {wall} {medians[name][1] * 1e3:>8.1f} ms")
    raw_wall = medians["tpm2_quote"][0] + medians["tpm2_checkquote"][0]
    raw_cpu = medians["tpm2_quote"][1] + medians["tpm2_checkquote"][1]
    tool_wall, tool_cpu = medians["tool validation"]
    print(f"{'tpm2_quote + tpm2_checkquote':<28} {raw_wall * 1e3:>9.1f} ms {raw_cpu * 1e3:>8.1f} ms")
    print(f"the tool's own share (its CPU time): {tool_cpu * 1e3:.1f} ms, {tool_cpu / raw_cpu:.2f}x the raw commands'"
          f" CPU; its wall time is {tool_wall / raw_wall:.2f}x theirs, most of it waiting for the appliance")


if __name__ == "__main__":
    main()

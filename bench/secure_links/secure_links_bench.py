#!/usr/bin/python3
"""Store throughput over plain TCP, TLS and ISCL on loopback.

    secure_links_bench.py --zdicom TOOL --work DIR [--runs N]

zdicom store -> zdicom serve and DCMTK storescu -> storescp, plain and with
mutually authenticated TLS (RSA 2048 certificates under a throw-away CA),
and zdicom over ISCL, on the network benchmark's large and small images.
Each case runs N times (the best counts) into a fresh folder, and every run
must store all it sent. ISCL is DES in software: where one large image shows
that a case would pass LIMIT seconds, the case sends fewer large images and
the table says so; the ratios compare time per byte. DCMTK runs with Nagle's
algorithm off (TCP_NODELAY=1, its own switch): with it on, each small
instance waits some 40 ms for a delayed acknowledgement, which would hide
the cost of TLS.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "tests", "interop"))
from network_peers import Procs, free_port, start_serve, wait_port  # noqa: E402
from tls_peers import dcmtk_tls, make_pki, serve_tls, zdicom_tls  # noqa: E402

ISCL_KEYS = "auth 0123456789ABCDEF\nencrypt FEDCBA9876543210\n"
LIMIT = 120  # seconds a case may take on the large set
DCMTK_ENV = dict(os.environ, TCP_NODELAY="1")
CASES = [  # (name, sender, link)
    ("zdicom plain", "zdicom", "plain"),
    ("zdicom TLS", "zdicom", "tls"),
    ("zdicom ISCL", "zdicom", "iscl"),
    ("DCMTK plain", "dcmtk", "plain"),
    ("DCMTK TLS", "dcmtk", "tls"),
]


class Bench:
    def __init__(self, a):
        self.a, self.work, self.procs = a, a.work, Procs()
        pki_dir = os.path.join(a.work, "pki")
        os.mkdir(pki_dir)
        self.pki = make_pki(pki_dir)
        self.keys = os.path.join(a.work, "iscl-keys")
        with open(self.keys, "w") as f:
            f.write(ISCL_KEYS)

    def receiver(self, sender, link, out):
        """Starts the receiving end; returns (process, port)."""
        if sender == "zdicom" and link == "tls":
            return serve_tls(self.a, self.procs, self.pki, out)
        if sender == "zdicom":
            return start_serve(self.a.zdicom, self.procs, out, *(["--iscl", self.keys] if link == "iscl" else []))
        port = free_port()
        tls = dcmtk_tls(self.pki, "server.key", "server.pem") if link == "tls" else []
        scp = self.procs.start(["storescp", "--output-directory", out, *tls, str(port)], env=DCMTK_ENV)
        wait_port(port, scp)
        return scp, port

    def sender(self, sender, link, port, folder):
        if sender == "zdicom":
            extra = {"plain": [], "tls": zdicom_tls(self.pki), "iscl": ["--iscl", self.keys]}
            return [self.a.zdicom, "store", "127.0.0.1", str(port), folder, *extra[link]]
        tls = dcmtk_tls(self.pki) if link == "tls" else []
        return ["storescu", "--scan-directories", *tls, "127.0.0.1", str(port), folder]

    def once(self, sender, link, folder):
        """Wall seconds of one sending process; all it sent must be stored."""
        out = os.path.join(self.work, "out")
        os.mkdir(out)
        try:
            scp, port = self.receiver(sender, link, out)
            subprocess.run(["sync"], check=True)
            cmd = self.sender(sender, link, port, folder)
            start = time.perf_counter()
            r = subprocess.run(cmd, capture_output=True, text=True, timeout=LIMIT * 3,
                               env=DCMTK_ENV if sender == "dcmtk" else None)
            seconds = time.perf_counter() - start
            self.procs.stop(scp)
            sent, stored = len(os.listdir(folder)), len(os.listdir(out))
            if r.returncode != 0 or stored != sent:
                raise SystemExit(f"{' '.join(cmd)}: exit {r.returncode}, {stored} of {sent} stored\n"
                                 f"{r.stdout}{r.stderr}")
            return seconds
        finally:
            shutil.rmtree(out, ignore_errors=True)

    def subset(self, folder, count):
        """A folder with the first `count` files of `folder`."""
        part = f"{folder}-{count}"
        if not os.path.isdir(part):
            os.mkdir(part)
            for name in sorted(os.listdir(folder))[:count]:
                os.link(os.path.join(folder, name), os.path.join(part, name))
        return part

    def case(self, sender, link, folder, bounded):
        """(files sent, bytes sent, best seconds) of one case on one set."""
        names = os.listdir(folder)
        if bounded:
            one = self.once(sender, link, self.subset(folder, 1))
            if one * len(names) > LIMIT:
                folder = self.subset(folder, max(1, int(LIMIT / one)))
                names = os.listdir(folder)
        size = sum(os.path.getsize(os.path.join(folder, n)) for n in names)
        best = min(self.once(sender, link, folder) for _ in range(self.a.runs))
        return len(names), size, best


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zdicom", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runs", type=int, default=2)
    a = parser.parse_args()
    large, small = os.path.join(a.work, "large"), os.path.join(a.work, "small")
    subprocess.run(["/usr/bin/python3", os.path.join(here, "..", "network", "make_images.py"), large, small],
                   check=True)
    bench = Bench(a)
    try:
        results, notes = {}, []
        print(f"best of {a.runs} run(s); MB = 10^6 bytes; seconds are the sender's wall time; "
              "DCMTK with TCP_NODELAY=1")
        print(f"{'input':<6} {'case':<13} {'files':>5} {'MB':>7} {'seconds':>8} {'MB/s':>7}")
        for name, folder in (("large", large), ("small", small)):
            total = len(os.listdir(folder))
            for case, sender, link in CASES:
                files, size, seconds = bench.case(sender, link, folder, name == "large")
                results[name, case] = size / seconds
                print(f"{name:<6} {case:<13} {files:>5} {size / 1e6:>7.1f} {seconds:>8.3f} {size / 1e6 / seconds:>7.1f}",
                      flush=True)
                if files < total:
                    notes.append(f"{case} sent {files} of the {total} {name} images: "
                                 f"all {total} would take over {LIMIT} s")
        for note in notes:
            print("note: " + note)
        print()
        print("cost, as time per byte against plain TCP of the same sender:")
        print(f"{'input':<6} {'zdicom TLS/plain':>17} {'DCMTK TLS/plain':>16} {'zdicom ISCL/plain':>18}")
        for name in ("large", "small"):
            def ratio(case, plain):
                return results[name, plain] / results[name, case]
            print(f"{name:<6} {ratio('zdicom TLS', 'zdicom plain'):>17.2f} {ratio('DCMTK TLS', 'DCMTK plain'):>16.2f} "
                  f"{ratio('zdicom ISCL', 'zdicom plain'):>18.2f}")
    finally:
        bench.procs.stop_all()


if __name__ == "__main__":
    main()

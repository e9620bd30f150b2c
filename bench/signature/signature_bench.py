#!/usr/bin/env python3
"""Sign and verify with zdicom and with dcmsign on the same files.

Prints, per file and tool: wall time, throughput over the file size and
peak resident memory of the process; then OpenSSL's own digest speed for
the algorithm, the ceiling a signature over the whole file can reach.
"""
import argparse
import os
import subprocess
import time

import numpy as np
import pydicom
from pydicom.uid import ExplicitVRLittleEndian

MIB = 1024 * 1024


def make_file(source, path, rows, cols, frames):
    ds = pydicom.dcmread(source)
    ds.Rows, ds.Columns = rows, cols
    ds.BitsAllocated, ds.BitsStored, ds.HighBit, ds.PixelRepresentation = 16, 16, 15, 0
    ds.SamplesPerPixel = 1
    ds.PhotometricInterpretation = "MONOCHROME2"
    pixels = np.random.default_rng(1).integers(0, 4096, size=(frames, rows, cols), dtype=np.uint16)
    if frames > 1:
        ds.NumberOfFrames = frames
    ds.PixelData = pixels.tobytes()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path)


def timed(cmd):
    # Peak memory is read from /proc while the process runs (VmHWM of its own
    # image): wait4's figure would include this script's pages from before exec.
    start = time.perf_counter()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak = 0
    while proc.poll() is None:
        try:
            with open(f"/proc/{proc.pid}/status") as fh:
                for line in fh:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
        time.sleep(0.002)
    elapsed = time.perf_counter() - start
    return elapsed, peak / 1024, proc.returncode, ""


def openssl_speed(algorithm):
    out = subprocess.run(["openssl", "speed", "-seconds", "1", "-bytes", "16384", "-evp", algorithm],
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        if line.lower().startswith(algorithm):
            value = line.split()[-1]
            return float(value.rstrip("k")) * 1000 / MIB
    return float("nan")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zdicom", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    w = args.work
    key, cert = os.path.join(w, "key.pem"), os.path.join(w, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "2", "-subj", "/CN=bench"], check=True, capture_output=True)
    time.sleep(1.1)  # the certificate must be valid at the signing time
    source = os.path.join(args.fixtures, "pydicom", "test_files", "CT_small.dcm")
    files = [("CT 512x512 (0.5 MiB)", os.path.join(w, "ct.dcm"), 512, 512, 1),
             ("multi-frame 200x512x512 (100 MiB)", os.path.join(w, "mf.dcm"), 512, 512, 200)]
    print(f"{'file':36} {'tool':8} {'step':7} {'s':>8} {'MiB/s':>8} {'peak MiB':>9}")
    for label, path, rows, cols, frames in files:
        make_file(source, path, rows, cols, frames)
        size = os.path.getsize(path) / MIB
        ours, theirs = path + ".z.dcm", path + ".d.dcm"
        runs = [
            ("zdicom", "sign", [args.zdicom, "sign", "--key", key, "--cert", cert, "--mac", "sha256", path, ours]),
            ("dcmsign", "sign", ["dcmsign", "--sign", key, cert, "+m2", path, theirs]),
            ("zdicom", "verify", [args.zdicom, "verify", ours]),
            ("dcmsign", "verify", ["dcmsign", "--verify", "+cf", cert, theirs]),
            ("zdicom", "verify*", [args.zdicom, "verify", theirs]),
        ]
        for tool, step, cmd in runs:
            elapsed, peak, rc, err = timed(cmd)
            note = "" if rc == 0 else f"  (exit {rc}: {err.strip()[:60]})"
            print(f"{label:36} {tool:8} {step:7} {elapsed:8.3f} {size / elapsed:8.1f} {peak:9.1f}{note}")
    print(f"openssl speed sha256 (16 KiB blocks): {openssl_speed('sha256'):.1f} MiB/s")
    print("verify* is zdicom verifying dcmsign's file.")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Signatures made by `zdicom sign` verified by DCMTK's dcmsign, and by us.

Keys and self-signed certificates (RSA, DSA, EC) are made here with the
openssl tool; dcmsign trusts each certificate with +cf. Every case signs
with us, then expects `zdicom verify` and `dcmsign --verify` to pass; a
changed signed value must make both fail, a changed unsigned one neither.
Inputs cover explicit and implicit little endian, big endian, and a
signature inside a sequence item. `zdicom unsign` leaves no signature.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import pydicom


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, **kw)


def make_keys(folder):
    keys = {}
    subj = "/CN=zdicom test signer/O=zdicom tests"
    rsa = (os.path.join(folder, "rsa.pem"), os.path.join(folder, "rsa_cert.pem"))
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", rsa[0], "-out", rsa[1],
         "-days", "2", "-subj", subj], check=True)
    keys["rsa"] = rsa
    params = os.path.join(folder, "dsa_params.pem")
    run(["openssl", "dsaparam", "-out", params, "2048"], check=True)
    dsa = (os.path.join(folder, "dsa.pem"), os.path.join(folder, "dsa_cert.pem"))
    run(["openssl", "req", "-x509", "-newkey", "dsa:" + params, "-nodes", "-keyout", dsa[0], "-out", dsa[1],
         "-days", "2", "-subj", subj], check=True)
    keys["dsa"] = dsa
    ec = (os.path.join(folder, "ec.pem"), os.path.join(folder, "ec_cert.pem"))
    run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", ec[0], "-out", ec[1], "-days", "2", "-subj", subj], check=True)
    keys["ec"] = ec
    return keys


def dcmsign_ok(path, cert):
    r = run(["dcmsign", "--verify", "+cf", cert, path])
    return r.returncode == 0 and "Verification : OK" in r.stdout + r.stderr, r.stdout + r.stderr


def zdicom_ok(zdicom, path):
    r = run([zdicom, "verify", path])
    return r.returncode == 0, r.stdout + r.stderr


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zdicom", required=True)
    ap.add_argument("data")
    args = ap.parse_args()
    if shutil.which("dcmsign") is None or shutil.which("openssl") is None:
        print("dcmsign or openssl missing: skipped")
        return 0

    tf = os.path.join(args.data, "pydicom", "test_files")
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        # The certificates must already be valid at the signing time.
        keys = make_keys(tmp)
        import time
        time.sleep(1.1)

        cases = []
        for f in ("MR_small.dcm", "MR_small_implicit.dcm", "MR_small_bigendian.dcm"):
            for mac in ("ripemd160", "sha1", "md5", "sha256", "sha384", "sha512"):
                cases.append((f, "rsa", "none", mac, []))
            cases.append((f, "dsa", "none", "sha1", []))
            cases.append((f, "ec", "none", "sha256", []))
        for profile in ("base", "creator", "authorization"):
            cases.append(("CT_small.dcm", "rsa", profile, "sha256", []))
        cases.append(("MR_small.dcm", "dsa", "none", "sha256", ["--tag", "0010,0010", "--tag", "0008,0018"]))
        cases.append(("test-SR.dcm", "rsa", "none", "ripemd160", ["--item", "(0040,A730)[1]"]))
        cases.append(("test-SR.dcm", "ec", "none", "sha512", ["--item", "(0040,A730)[2]/(0040,A730)[1]"]))

        for n, (name, key, profile, mac, extra) in enumerate(cases):
            what = f"{name} {key} {profile} {mac} {' '.join(extra)}"
            src = os.path.join(tf, name)
            out = os.path.join(tmp, f"signed{n}.dcm")
            r = run([args.zdicom, "sign", "--key", keys[key][0], "--cert", keys[key][1], "--profile", profile,
                     "--mac", mac, *extra, src, out])
            if r.returncode != 0:
                failures.append(f"{what}: zdicom sign failed: {r.stderr.strip()}")
                continue
            ok, text = zdicom_ok(args.zdicom, out)
            if not ok:
                failures.append(f"{what}: zdicom verify failed:\n{text}")
            ok, text = dcmsign_ok(out, keys[key][1])
            if not ok:
                failures.append(f"{what}: dcmsign --verify failed:\n{text}")

            # A signed value changed: both must refuse. Patient's Name is
            # signed in every case with a top-level signature; inside an
            # item, the item's Value Type is.
            ds = pydicom.dcmread(out)
            if "--item" in extra:
                item = ds.ContentSequence[0]
                if "[2]" in extra[1]:
                    item = ds.ContentSequence[1].ContentSequence[0]
                item.ValueType = "TEXT" if item.ValueType != "TEXT" else "CODE"
            else:
                ds.PatientName = "Changed^Name"
            changed = os.path.join(tmp, f"changed{n}.dcm")
            ds.save_as(changed)
            if zdicom_ok(args.zdicom, changed)[0]:
                failures.append(f"{what}: zdicom verify passed a changed signed value")
            if dcmsign_ok(changed, keys[key][1])[0]:
                failures.append(f"{what}: dcmsign passed a changed signed value")

            # An unsigned value changed (only where a tag list leaves one out).
            if "--tag" in extra:
                ds = pydicom.dcmread(out)
                ds.PatientID = "unsigned change"
                ds.save_as(changed)
                if not zdicom_ok(args.zdicom, changed)[0]:
                    failures.append(f"{what}: zdicom verify failed after an unsigned change")
                if not dcmsign_ok(changed, keys[key][1])[0]:
                    failures.append(f"{what}: dcmsign failed after an unsigned change")

        # Removing the signatures.
        out = os.path.join(tmp, "signed0.dcm")
        bare = os.path.join(tmp, "unsigned.dcm")
        r = run([args.zdicom, "unsign", out, bare])
        if r.returncode != 0:
            failures.append(f"zdicom unsign failed: {r.stderr}")
        else:
            ds = pydicom.dcmread(bare)
            if (0xFFFA, 0xFFFA) in ds or (0x4FFE, 0x0001) in ds:
                failures.append("zdicom unsign left signature material")
            if run([args.zdicom, "verify", bare]).returncode != 1:
                failures.append("zdicom verify of an unsigned file did not exit 1")

        # A password never comes from the command line.
        r = run([args.zdicom, "sign", "--key", keys["rsa"][0], "--cert", keys["rsa"][1], "--password", "x",
                 os.path.join(tf, "MR_small.dcm"), os.path.join(tmp, "x.dcm")])
        if r.returncode != 2:
            failures.append("--password was accepted on the command line")

        # An encrypted PKCS#8 key with its password in a file.
        enc = os.path.join(tmp, "rsa_enc.pem")
        run(["openssl", "pkcs8", "-topk8", "-in", keys["rsa"][0], "-out", enc, "-passout", "pass:s3cret"], check=True)
        pw = os.path.join(tmp, "pw.txt")
        with open(pw, "w") as fh:
            fh.write("s3cret\n")
        out = os.path.join(tmp, "enc.dcm")
        r = run([args.zdicom, "sign", "--key", enc, "--cert", keys["rsa"][1], "--password-file", pw,
                 os.path.join(tf, "MR_small.dcm"), out])
        if r.returncode != 0 or not dcmsign_ok(out, keys["rsa"][1])[0]:
            failures.append(f"encrypted key with a password file: {r.stderr}")
        if "s3cret" in r.stdout + r.stderr:
            failures.append("the password was printed")

        print(f"{len(cases)} signing cases")
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""TLS peer tests: zdicom echo/store/serve --tls against DCMTK's echoscu,
storescu and storescp with +tls, with mutual authentication under a
throw-away CA made here; refused peers (untrusted certificates, TLS 1.0,
plain TCP to a TLS port) with the server serving others meanwhile; and 20
concurrent TLS associations beside a client stuck in its handshake.

Stored instances are read back with pydicom and compared with the sent ones.
"""
import argparse
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from network_peers import (WAIT, check_all_stored, client_batches, free_port, open_fds,  # noqa: E402
                           resident_kib, run, run_tests, start_serve, wait_port)

FIXTURES = [
    "pydicom/test_files/CT_small.dcm",
    "pydicom/test_files/MR_small.dcm",
    "nema-wg04/compsamples_jpeg/IMAGES/JPLL/CT1_JPLL",
]
PASSWORD = "tls-test-secret"


def make_pki(folder):
    """CA, an unrelated CA, server and client certificates (RSA, as the
    BCP 195 profile of DCMTK wants), an encrypted copy of the client key."""
    rsa = "-newkey rsa:2048 -nodes"
    steps = [
        f"openssl req -x509 {rsa} -keyout ca.key -out ca.pem -days 2 -subj /CN=zdicom-tls-ca",
        f"openssl req -x509 {rsa} -keyout other.key -out other.pem -days 2 -subj /CN=zdicom-other-ca",
        f"openssl req {rsa} -keyout server.key -out server.csr -subj /CN=localhost",
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out server.pem",
        f"openssl req {rsa} -keyout client.key -out client.csr -subj /CN=zdicom-client",
        "openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out client.pem",
        f"openssl req {rsa} -keyout rogue.key -out rogue.csr -subj /CN=rogue-client",
        "openssl x509 -req -in rogue.csr -CA other.pem -CAkey other.key -CAcreateserial -days 2 -out rogue.pem",
        f"openssl pkey -in client.key -aes256 -passout pass:{PASSWORD} -out client-enc.key",
    ]
    for step in steps:
        subprocess.run(step, shell=True, cwd=folder, check=True, capture_output=True)
    with open(os.path.join(folder, "password"), "w") as f:
        f.write(PASSWORD + "\n")
    return lambda name: os.path.join(folder, name)


def dcmtk_tls(pki, key="client.key", cert="client.pem"):
    return ["+tls", pki(key), pki(cert), "+cf", pki("ca.pem")]


def zdicom_tls(pki, ca="ca.pem"):
    return ["--tls", "--cert", pki("client.pem"), "--key", pki("client-enc.key"),
            "--password-file", pki("password"), "--ca", pki(ca)]


def serve_tls(a, procs, pki, out):
    return start_serve(a.zdicom, procs, out, "--tls", "--cert", pki("server.pem"), "--key", pki("server.key"),
                       "--ca", pki("ca.pem"))


def test_dcmtk_clients_against_serve_tls(a, work, procs, fixtures, pki):
    out = os.path.join(work, "served")
    os.mkdir(out)
    serve, port = serve_tls(a, procs, pki, out)
    run(["echoscu", "-to", str(WAIT), *dcmtk_tls(pki), "127.0.0.1", str(port)])
    run(["storescu", "-to", str(WAIT), *dcmtk_tls(pki), "127.0.0.1", str(port), *fixtures[:2]])
    # JPEG lossless, proposed as it is
    run(["storescu", "-to", str(WAIT), "-xs", *dcmtk_tls(pki), "127.0.0.1", str(port), fixtures[2]])
    check_all_stored(fixtures, out)
    procs.stop(serve)


def test_zdicom_clients_against_storescp_tls(a, work, procs, fixtures, pki):
    out = os.path.join(work, "storescp")
    os.mkdir(out)
    port = free_port()
    scp = procs.start(["storescp", "+xa", "-od", out, *dcmtk_tls(pki, "server.key", "server.pem"), str(port)])
    wait_port(port, scp)
    r = run([a.zdicom, "echo", "127.0.0.1", str(port), *zdicom_tls(pki)])
    assert "PASSWORD" not in r.stdout + r.stderr and PASSWORD not in r.stdout + r.stderr
    run([a.zdicom, "store", "127.0.0.1", str(port), *zdicom_tls(pki), *fixtures])
    check_all_stored(fixtures, out)
    # A server whose CA we do not trust: refused on our side, with a reason.
    r = run([a.zdicom, "echo", "127.0.0.1", str(port), *zdicom_tls(pki, ca="other.pem")], expect=1)
    assert "TLS" in r.stderr, r.stderr
    procs.stop(scp)


def test_refused_peers_while_serving_others(a, work, procs, fixtures, pki):
    out = os.path.join(work, "refusals")
    os.mkdir(out)
    serve, port = serve_tls(a, procs, pki, out)
    # A client certificate from a CA the server does not trust.
    r = run(["echoscu", "-to", "10", *dcmtk_tls(pki, "rogue.key", "rogue.pem"), "127.0.0.1", str(port)], expect=None)
    assert r.returncode != 0, r.stdout + r.stderr
    # A client without a certificate, when the server wants one.
    r = run(["echoscu", "-to", "10", "+tla", "+cf", pki("ca.pem"), "127.0.0.1", str(port)], expect=None)
    assert r.returncode != 0, r.stdout + r.stderr
    # A client that offers TLS 1.0 only.
    r = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}", "-tls1", "-cipher",
                        "DEFAULT@SECLEVEL=0", "-cert", pki("client.pem"), "-key", pki("client.key")],
                       input=b"", capture_output=True, timeout=WAIT)
    assert r.returncode != 0 and b"Cipher is (NONE)" in r.stdout + r.stderr or b"alert" in r.stdout + r.stderr, r
    # Plain TCP to the TLS port: our echo gives up with a clear error.
    r = run([a.zdicom, "echo", "127.0.0.1", str(port), "--timeout", "10"], expect=1)
    assert "127.0.0.1" in r.stderr, r.stderr
    # Meanwhile the server still serves a proper client.
    run(["storescu", "-to", str(WAIT), *dcmtk_tls(pki), "127.0.0.1", str(port), fixtures[0]])
    check_all_stored(fixtures[:1], out)
    procs.stop(serve)
    errors = serve.stderr.read() if serve.stderr else ""
    assert PASSWORD not in errors


def test_concurrent_tls_associations(a, work, procs, fixtures, pki):
    out = os.path.join(work, "many")
    os.mkdir(out)
    clients, per_client = 20, 20
    batches = client_batches(fixtures[:2], os.path.join(work, "copies"), clients, per_client)
    serve, port = serve_tls(a, procs, pki, out)
    fds_idle, rss_idle = open_fds(serve.pid), resident_kib(serve.pid)
    # A client that stops in the middle of its handshake (half a record).
    stuck = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    stuck.sendall(bytes.fromhex("16030100c8010000c40303") + b"\0" * 20)
    running = [procs.start([a.zdicom, "store", "127.0.0.1", str(port), *zdicom_tls(pki), *b]) for b in batches]
    for p in running:
        assert p.wait(timeout=WAIT * 3) == 0
    check_all_stored([f for b in batches for f in b], out)
    assert len(os.listdir(out)) == clients * per_client
    stuck.close()
    deadline = time.time() + WAIT
    while open_fds(serve.pid) != fds_idle and time.time() < deadline:
        time.sleep(0.1)
    assert open_fds(serve.pid) == fds_idle, (fds_idle, open_fds(serve.pid))
    grown = resident_kib(serve.pid) - rss_idle
    assert grown < 32 * 1024, f"serve grew by {grown} KiB"
    procs.stop(serve)


TESTS = [
    test_dcmtk_clients_against_serve_tls,
    test_zdicom_clients_against_storescp_tls,
    test_refused_peers_while_serving_others,
    test_concurrent_tls_associations,
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zdicom", required=True)
    parser.add_argument("data")
    parser.add_argument("-k", help="run only tests whose name contains this")
    a = parser.parse_args()
    fixtures = [os.path.join(a.data, f) for f in FIXTURES]
    chosen = [t for t in TESTS if not a.k or a.k in t.__name__]

    def one(test, work, procs):
        pki_dir = os.path.join(work, "pki")
        os.mkdir(pki_dir)
        test(a, work, procs, fixtures, make_pki(pki_dir))

    return run_tests(chosen, "zdicom-tls-", one)


if __name__ == "__main__":
    sys.exit(main())

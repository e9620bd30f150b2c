#!/usr/bin/python3
"""ISCL between two zdicom endpoints: zdicom echo and store --iscl against
zdicom serve --iscl, the stored instances compared with the sent ones by
pydicom; the wrong keys, a plain client, and packets tampered with on the
way (through a relay that flips bytes after the handshake) all refused, and
nothing of a refused transfer stored.
"""
import argparse
import os
import socket
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from network_peers import WAIT, check_all_stored, run, run_tests, start_serve  # noqa: E402

FIXTURES = [
    "pydicom/test_files/CT_small.dcm",
    "pydicom/test_files/MR_small.dcm",
    "dcm4che/NM-MONO2-16-13x-heart",
]
KEYS = "# shared by both ends\nauth 0123456789ABCDEF\nencrypt FEDCBA9876543210\n"
OTHER_KEYS = "auth 1122334455667788\nencrypt FEDCBA9876543210\n"


def key_file(work, name, text):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(text)
    return path


class Relay:
    """Forwards one connection to `port`, flipping one byte of every
    `every` client bytes once `after` bytes have passed."""

    def __init__(self, port, after, every):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.target, self.after, self.every = port, after, every
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        self.listener.settimeout(WAIT)
        client, _ = self.listener.accept()
        server = socket.create_connection(("127.0.0.1", self.target), timeout=WAIT)
        back = threading.Thread(target=self.pump, args=(server, client, False), daemon=True)
        back.start()
        self.pump(client, server, True)
        back.join(WAIT)

    def pump(self, src, dst, tamper):
        seen = 0
        try:
            while True:
                data = bytearray(src.recv(65536))
                if not data:
                    break
                if tamper:
                    for i in range(len(data)):
                        if seen + i >= self.after and (seen + i) % self.every == 0:
                            data[i] ^= 0x5A
                seen += len(data)
                dst.sendall(bytes(data))
        except OSError:
            pass
        finally:
            for s in (src, dst):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass


def test_echo_and_store_between_zdicom_endpoints(a, work, procs, fixtures):
    out = os.path.join(work, "served")
    os.mkdir(out)
    keys = key_file(work, "keys", KEYS)
    serve, port = start_serve(a.zdicom, procs, out, "--iscl", keys)
    run([a.zdicom, "echo", "127.0.0.1", str(port), "--iscl", keys])
    run([a.zdicom, "store", "127.0.0.1", str(port), "--iscl", keys, *fixtures])
    check_all_stored(fixtures, out)
    procs.stop(serve)


def test_refused_links(a, work, procs, fixtures):
    out = os.path.join(work, "refused")
    os.mkdir(out)
    keys = key_file(work, "keys", KEYS)
    serve, port = start_serve(a.zdicom, procs, out, "--iscl", keys)
    # The wrong keys: authentication fails on both sides.
    r = run([a.zdicom, "store", "127.0.0.1", str(port), "--iscl", key_file(work, "other", OTHER_KEYS),
             fixtures[0]], expect=1)
    assert "ISCL handshake failed" in r.stderr, r.stderr
    # A plain client gets nowhere.
    run([a.zdicom, "echo", "127.0.0.1", str(port), "--timeout", "10"], expect=1)
    # Bytes flipped after the handshake: the message fails its code (or its
    # framing) and is never stored.
    relay = Relay(port, after=2000, every=997)
    run([a.zdicom, "store", "127.0.0.1", str(relay.port), "--iscl", keys, fixtures[2]], expect=1)
    assert os.listdir(out) == [], os.listdir(out)
    # Meanwhile good clients are served.
    run([a.zdicom, "store", "127.0.0.1", str(port), "--iscl", keys, fixtures[0]])
    check_all_stored(fixtures[:1], out)
    procs.stop(serve)
    # Keys are never shown.
    assert "0123456789ABCDEF" not in r.stdout + r.stderr


def test_key_file_errors(a, work, procs, fixtures):
    for text in ["auth 0123\nencrypt FEDCBA9876543210\n", "encrypt FEDCBA9876543210\n",
                 "auth 0123456789ABCDEF\nsecret FEDCBA9876543210\n"]:
        r = run([a.zdicom, "echo", "127.0.0.1", "104", "--iscl", key_file(work, "bad", text)], expect=1)
        assert "0123456789ABCDEF" not in r.stderr and "FEDCBA9876543210" not in r.stderr, r.stderr
    r = run([a.zdicom, "echo", "127.0.0.1", "104", "--iscl", key_file(work, "k", KEYS), "--tls"], expect=2)


TESTS = [
    test_echo_and_store_between_zdicom_endpoints,
    test_refused_links,
    test_key_file_errors,
]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zdicom", required=True)
    parser.add_argument("data")
    parser.add_argument("-k", help="run only tests whose name contains this")
    a = parser.parse_args()
    fixtures = [os.path.join(a.data, f) for f in FIXTURES]
    chosen = [t for t in TESTS if not a.k or a.k in t.__name__]
    return run_tests(chosen, "zdicom-iscl-", lambda test, work, procs: test(a, work, procs, fixtures))


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/python3
"""Network peer tests: our echo, store, serve and find against DCMTK.

Every instance that crosses the wire is read back with pydicom and compared
with the file that was sent: every element value and the pixel data bytes.
Ports are chosen at run time, every wait is bounded, every process started
here is stopped by its PID and every temporary folder is removed.
"""
import argparse
import os
import random
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import warnings

import pydicom
from pydicom.uid import generate_uid

FIXTURES = [  # explicit LE, implicit LE, big endian, multi-frame, JPEG lossless, RLE
    "pydicom/test_files/CT_small.dcm",
    "debian/octave-dicom/simple-test.dcm",
    "pydicom/test_files/ExplVR_BigEnd.dcm",
    "dcm4che/NM-MONO2-16-13x-heart",
    "nema-wg04/compsamples_jpeg/IMAGES/JPLL/CT1_JPLL",
    "fo-dicom/D_CLUNIE_CT1_RLE_FRAGS.dcm",
]
COMPRESSED_TS = {"1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.5"}
WAIT = 60  # seconds: the bound of every wait on a peer


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, proc):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise AssertionError(f"peer exited early with {proc.returncode}")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise AssertionError(f"nothing listens on port {port}")


class Procs:
    """Processes started by a test, stopped by PID when it ends."""

    def __init__(self):
        self.procs = []

    def start(self, args, **kw):
        p = subprocess.Popen(args, stdout=kw.pop("stdout", subprocess.DEVNULL),
                             stderr=kw.pop("stderr", subprocess.DEVNULL), **kw)
        self.procs.append(p)
        return p

    def stop(self, p):
        if p.poll() is None:
            p.terminate()
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait(timeout=10)
        return p.returncode

    def stop_all(self):
        for p in self.procs:
            self.stop(p)


def run(args, expect=0):
    r = subprocess.run(args, capture_output=True, text=True, timeout=WAIT * 3)
    if expect is not None and r.returncode != expect:
        raise AssertionError(f"{' '.join(map(str, args))}: exit {r.returncode}\n{r.stdout}{r.stderr}")
    return r


def start_serve(zdicom, procs, out, *extra):
    p = procs.start([zdicom, "serve", "0", "--out", out, *extra], stdout=subprocess.PIPE, text=True)
    line = p.stdout.readline()  # "listening on port N", printed once the socket listens
    if not line.startswith("listening on port "):
        raise AssertionError(f"serve did not start: {line!r}")
    return p, int(line.split()[-1])


def pixel_values(ds):
    """Uncompressed pixel data as little endian bytes; fragments as they are."""
    if "PixelData" not in ds:
        return None
    if ds.file_meta.TransferSyntaxUID.is_compressed:
        return ds.PixelData
    if ds.file_meta.TransferSyntaxUID == "1.2.840.10008.1.2.2" and ds.BitsAllocated == 16:
        raw = ds.PixelData
        return b"".join(raw[i + 1:i + 2] + raw[i:i + 1] for i in range(0, len(raw), 2))
    return ds.PixelData


def elements(ds):
    """(tag, VR, value) of every element in tree order; pixel data, the meta
    group and group lengths (commands and data sets travel with them) aside."""
    return [(e.tag, e.VR, None if e.VR == "SQ" else e.value) if not e.tag.is_private else (e.tag, private_value(e))
            for e in ds.iterall()
            if e.tag != 0x7FE00010 and e.tag.group not in (0x0002, 0xFFFC) and e.tag.element != 0]


def private_value(e):
    """Implicit VR transfer loses the VR of private elements: compare their bytes."""
    if e.VR == "SQ":
        return None
    raw = e.value if isinstance(e.value, bytes) else str(e.value).encode("latin-1", "replace")
    return raw.rstrip(b" \0")


def assert_same_instance(sent_path, stored_path):
    a = pydicom.dcmread(sent_path)
    b = pydicom.dcmread(stored_path)
    ea, eb = elements(a), elements(b)
    if ea != eb:
        diff = [(x, y) for x, y in zip(ea, eb) if x != y][:3]
        raise AssertionError(f"{stored_path}: elements differ from {sent_path}: {diff or (len(ea), len(eb))}")
    if pixel_values(a) != pixel_values(b):
        raise AssertionError(f"{stored_path}: pixel data differs from {sent_path}")
    assert b.file_meta.MediaStorageSOPInstanceUID == a.SOPInstanceUID, stored_path
    assert b.file_meta.MediaStorageSOPClassUID == a.SOPClassUID, stored_path


def stored_by_uid(folder):
    """SOP Instance UID -> file, for every DICOM file under folder."""
    found = {}
    for root, _, files in os.walk(folder):
        for f in files:
            path = os.path.join(root, f)
            try:
                found[str(pydicom.dcmread(path, stop_before_pixels=True).SOPInstanceUID)] = path
            except Exception:
                pass
    return found


def check_all_stored(sent, folder):
    stored = stored_by_uid(folder)
    for path in sent:
        uid = str(pydicom.dcmread(path, stop_before_pixels=True).SOPInstanceUID)
        assert uid in stored, f"{path} ({uid}) was not stored"
        assert_same_instance(path, stored[uid])


# --- files with defects of the wild

def split_meta(raw):
    """The explicit VR little endian meta group of a Part 10 file as
    [(element, bytes)] without its group length, and the bytes after it."""
    assert raw[128:132] == b"DICM"
    at, elements = 132, []
    while struct.unpack("<H", raw[at:at + 2])[0] == 0x0002:
        element, vr = struct.unpack("<H", raw[at + 2:at + 4])[0], raw[at + 4:at + 6]
        if vr in (b"OB", b"OW", b"UN", b"SQ", b"UT"):
            end = at + 12 + struct.unpack("<I", raw[at + 8:at + 12])[0]
        else:
            end = at + 8 + struct.unpack("<H", raw[at + 6:at + 8])[0]
        if element != 0:
            elements.append((element, raw[at:end]))
        at = end
    return elements, raw[at:]


def meta_element(element, vr, value):
    value += b"\0" * (len(value) % 2)
    if vr == b"OB":
        return struct.pack("<HH2sHI", 2, element, vr, 0, len(value)) + value
    return struct.pack("<HH2sH", 2, element, vr, len(value)) + value


def meta_group(elements):
    body = b"".join(elements)
    return struct.pack("<HH2sHI", 2, 0, b"UL", 4, len(body)) + body


def with_two_meta_groups(src, dst, first_instance=None):
    """src with a second meta group right after its own (where the first
    group's length says the data set begins), as files of the wild have it:
    another writer's, with another (0002,0003) and explicit VR little endian
    as its syntax. first_instance replaces the first group's (0002,0003)."""
    raw = open(src, "rb").read()
    elements, rest = split_meta(raw)
    if first_instance is not None:
        elements = [(e, meta_element(3, b"UI", first_instance.encode()) if e == 3 else b) for e, b in elements]
    ds = pydicom.dcmread(src, stop_before_pixels=True)
    second = [meta_element(1, b"OB", b"\0\1"), meta_element(2, b"UI", ds.SOPClassUID.encode()),
              meta_element(3, b"UI", (ds.SOPInstanceUID + ".99").encode()),
              meta_element(0x10, b"UI", b"1.2.840.10008.1.2.1"), meta_element(0x12, b"UI", b"1.2.3.4.5"),
              meta_element(0x13, b"SH", b"OTHER WRITER")]
    with open(dst, "wb") as f:
        f.write(raw[:132] + meta_group([b for _, b in elements]) + meta_group(second) + rest)
    return dst


def with_instance_uid(src, dst, uid):
    """src with another SOP Instance UID, in its data set and meta group."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # pydicom warns of UIDs that are not digits and dots
        ds = pydicom.dcmread(src)
        ds.SOPInstanceUID = uid
        ds.file_meta.MediaStorageSOPInstanceUID = uid
        ds.save_as(dst, write_like_original=True)
    return dst


# --- hand-made PDUs for peers that misbehave

def pdu(kind, body):
    return struct.pack(">BBI", kind, 0, len(body)) + body


def item(kind, body):
    return struct.pack(">BBH", kind, 0, len(body)) + body


def associate_rq(contexts, called=b"ANY-SCP", calling=b"RAWPEER"):
    body = struct.pack(">HH", 1, 0) + called.ljust(16) + calling.ljust(16) + bytes(32)
    body += item(0x10, b"1.2.840.10008.3.1.1.1")
    for cid, abstract, syntax in contexts:
        body += item(0x20, bytes([cid, 0, 0, 0]) + item(0x30, abstract) + item(0x40, syntax))
    body += item(0x50, item(0x51, struct.pack(">I", 16384)) + item(0x52, b"1.2.3.4"))
    return pdu(0x01, body)


def p_data(cid, control, data):
    return pdu(0x04, struct.pack(">I", len(data) + 2) + bytes([cid, control]) + data)


def implicit_element(tag, value):
    if isinstance(value, int):
        value = struct.pack("<H", value)
    elif len(value) % 2:
        value += b"\0"
    return struct.pack("<HHI", tag >> 16, tag & 0xFFFF, len(value)) + value


def store_command(sop_class, instance):
    elems = (implicit_element(0x00000002, sop_class) + implicit_element(0x00000100, 0x0001) +
             implicit_element(0x00000110, 1) + implicit_element(0x00000700, 0) +
             implicit_element(0x00000800, 0x0000) + implicit_element(0x00001000, instance))
    return implicit_element(0x00000000, struct.pack("<I", len(elems))) + elems


def read_pdu(sock):
    sock.settimeout(WAIT)
    head = b""
    while len(head) < 6:
        chunk = sock.recv(6 - len(head))
        if not chunk:
            return None, b""
        head += chunk
    kind, _, length = struct.unpack(">BBI", head)
    body = b""
    while len(body) < length:
        chunk = sock.recv(length - len(body))
        if not chunk:
            break
        body += chunk
    return kind, body


# --- the tests

def test_dcmtk_clients_against_serve(a, work, procs, fixtures):
    out = os.path.join(work, "serve")
    os.mkdir(out)
    serve, port = start_serve(a.zdicom, procs, out)
    run(["echoscu", "-to", str(WAIT), "127.0.0.1", str(port)])
    plain = [f for f in fixtures if str(pydicom.dcmread(f, stop_before_pixels=True).file_meta.TransferSyntaxUID)
             not in COMPRESSED_TS]
    # The default proposal, big endian first, implicit only, and the
    # compressed syntaxes as stored.
    for option, files in (("-xe", plain), ("-xb", plain), ("-xi", plain),
                          ("-xs", [fixtures[4]]), ("-xr", [fixtures[5]])):
        shutil.rmtree(out)
        os.mkdir(out)
        run(["storescu", "-to", str(WAIT), option, "127.0.0.1", str(port), *files])
        check_all_stored(files, out)
        names = sorted(os.listdir(out))
        assert all(n.endswith(".dcm") for n in names), names
        stored = pydicom.dcmread(os.path.join(out, names[0]), stop_before_pixels=True)
        if option == "-xb":
            assert stored.file_meta.TransferSyntaxUID == "1.2.840.10008.1.2.2"
        if option == "-xi":
            assert stored.file_meta.TransferSyntaxUID == "1.2.840.10008.1.2"
    assert procs.stop(serve) == 0, "serve did not stop cleanly on SIGTERM"


def test_zdicom_clients_against_storescp(a, work, procs, fixtures):
    out = os.path.join(work, "storescp")
    os.mkdir(out)
    port = free_port()
    scp = procs.start(["storescp", "+xa", "-od", out, "-aet", "STORESCP", str(port)])
    wait_port(port, scp)
    r = run([a.zdicom, "echo", "127.0.0.1", str(port), "--call", "STORESCP"])
    assert "succeeded" in r.stdout
    r = run([a.zdicom, "store", "127.0.0.1", str(port), *fixtures, "--call", "STORESCP"])
    assert f"sent {len(fixtures)}, failed 0" in r.stdout, r.stdout
    check_all_stored(fixtures, out)
    # A meta group with (0002,0003) twice, neither the data set's: sent under
    # the data set's UID, which storescp checks the command against.
    shutil.rmtree(out)
    os.mkdir(out)
    ct = pydicom.dcmread(fixtures[0], stop_before_pixels=True)
    twice = with_two_meta_groups(fixtures[0], os.path.join(work, "two-meta.dcm"), ct.SOPInstanceUID + ".7 ")
    r = run([a.zdicom, "store", "127.0.0.1", str(port), twice, "--call", "STORESCP"])
    assert "sent 1, failed 0" in r.stdout, r.stdout + r.stderr
    check_all_stored([twice], out)
    r = run([a.zdicom, "dump", twice])
    assert f"[{ct.SOPInstanceUID}.7]" in r.stdout and f"[{ct.SOPInstanceUID}]" in r.stdout, r.stdout
    # A file that is not DICOM fails alone, and makes the exit code 1.
    junk = os.path.join(work, "junk.dcm")
    with open(junk, "wb") as f:
        f.write(b"not dicom at all" * 10)
    r = run([a.zdicom, "store", "127.0.0.1", str(port), fixtures[0], junk], expect=1)
    assert "sent 1, failed 1" in r.stdout and "junk.dcm" in r.stderr, r.stdout + r.stderr
    # Refused peers give a one-line error.
    procs.stop(scp)
    r = run([a.zdicom, "echo", "127.0.0.1", str(port), "--timeout", "5"], expect=1)
    assert r.stderr.count("\n") == 1 and "refused" in r.stderr, r.stderr


def test_find_against_dcmqrscp(a, work, procs, fixtures):
    db = os.path.join(work, "qrdb")
    os.mkdir(db)
    port = free_port()
    config = os.path.join(work, "dcmqrscp.cfg")
    with open(config, "w") as f:
        f.write(f"NetworkTCPPort = {port}\nMaxPDUSize = 16384\nMaxAssociations = 16\n\n"
                "HostTable BEGIN\nHostTable END\n\nVendorTable BEGIN\nVendorTable END\n\n"
                f"AETable BEGIN\nQRSCP {db} RW (100, 1024mb) ANY\nAETable END\n")
    qr = procs.start(["dcmqrscp", "-c", config])
    wait_port(port, qr)
    plain = [fixtures[0], fixtures[1], fixtures[3]]
    run(["storescu", "-aec", "QRSCP", "-to", str(WAIT), "127.0.0.1", str(port), *plain])
    patients = {str(pydicom.dcmread(f).get("PatientID", "")) for f in plain} - {""}
    ct = pydicom.dcmread(fixtures[0])
    # One study by its UID, every study, and no match at all.
    cases = [
        (["-k", f"0020,000D={ct.StudyInstanceUID}", "-k", "0010,0020="], 1, [str(ct.PatientID)]),
        (["-k", "0020,000D=", "-k", "0010,0020=*"], len(plain), sorted(patients)),
        (["-k", "0010,0020=NO-SUCH-PATIENT"], 0, []),
    ]
    for keys, matches, ids in cases:
        r = run([a.zdicom, "find", "127.0.0.1", str(port), "--call", "QRSCP", *keys])
        assert r.stdout.count("# match") == matches, r.stdout
        for pid in ids:
            assert f"[{pid}]" in r.stdout, (pid, r.stdout)
    r = run([a.zdicom, "find", "127.0.0.1", str(port), "--call", "QRSCP", "--level", "IMAGE",
             "--model", "patient", "-k", f"0010,0020={ct.PatientID}", "-k", f"0020,000D={ct.StudyInstanceUID}",
             "-k", f"0020,000E={ct.SeriesInstanceUID}", "-k", "0008,0018="])
    assert f"[{ct.SOPInstanceUID}]" in r.stdout, r.stdout
    r = run([a.zdicom, "find", "127.0.0.1", str(port), "--call", "WRONG", "-k", "0010,0020="], expect=1)
    assert "rejected" in r.stderr, r.stderr


def open_fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def client_batches(sources, src, clients, per_client):
    """`clients` lists of `per_client` copies of the sources, each copy an
    instance of its own (a new SOP Instance UID), written into src."""
    os.makedirs(src, exist_ok=True)
    batches = []
    for c in range(clients):
        batch = []
        for i in range(per_client):
            ds = pydicom.dcmread(sources[(c + i) % len(sources)])
            ds.SOPInstanceUID = generate_uid()
            ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
            path = os.path.join(src, f"{c}-{i}.dcm")
            ds.save_as(path, write_like_original=True)
            batch.append(path)
        batches.append(batch)
    return batches


def test_serve_under_concurrent_clients(a, work, procs, fixtures):
    out = os.path.join(work, "many")
    os.mkdir(out)
    clients, per_client = 20, 50
    batches = client_batches(fixtures[:4], os.path.join(work, "copies"), clients, per_client)  # the uncompressed ones
    serve, port = start_serve(a.zdicom, procs, out, "--sync")
    fds_idle, rss_idle = open_fds(serve.pid), resident_kib(serve.pid)
    running = [procs.start(["storescu", "-to", str(WAIT), "127.0.0.1", str(port), *b]) for b in batches]
    # One of them through a garbage-sending neighbour: the others must not notice.
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as bad:
        bad.sendall(bytes(random.Random(7).randrange(256) for _ in range(4096)))
    for p in running:
        assert p.wait(timeout=WAIT * 3) == 0
    check_all_stored([f for b in batches for f in b], out)
    assert len(os.listdir(out)) == clients * per_client, sorted(os.listdir(out))
    # Every association closed: no descriptor is left behind, and memory
    # does not grow with what was stored.
    deadline = time.time() + WAIT
    while open_fds(serve.pid) != fds_idle and time.time() < deadline:
        time.sleep(0.1)
    assert open_fds(serve.pid) == fds_idle, (fds_idle, open_fds(serve.pid))
    grown = resident_kib(serve.pid) - rss_idle
    assert grown < 32 * 1024, f"serve grew by {grown} KiB"
    procs.stop(serve)
    assert "stored %d, failed 0" % (clients * per_client) in serve.stdout.read()


def test_serve_with_hostile_peers(a, work, procs, fixtures):
    out = os.path.join(work, "hostile")
    os.mkdir(out)
    serve, port = start_serve(a.zdicom, procs, out, "--idle", "2")
    ct = "1.2.840.10008.5.1.4.1.1.2"
    # A peer that leaves half way through a data set: nothing under a final name.
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
        s.sendall(associate_rq([(1, ct.encode(), b"1.2.840.10008.1.2")]))
        kind, _ = read_pdu(s)
        assert kind == 0x02, kind
        s.sendall(p_data(1, 0x03, store_command(ct.encode(), b"1.2.3.999")))
        s.sendall(p_data(1, 0x00, implicit_element(0x00080018, b"1.2.3.999") + b"\0" * 1000))
    # Garbage of each kind: an association request that does not parse, data
    # before any association, a PDU claiming 4 GiB: an A-ABORT, then the
    # connection ends.
    garbage = [
        pdu(0x01, b"\x00\x01" + b"\xff" * 40),
        p_data(1, 0x03, b"\x01\x02\x03\x04"),
        b"\x04\x00\xff\xff\xff\xf0",
    ]
    for g in garbage:
        with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
            s.sendall(g)
            kind, body = read_pdu(s)
            assert kind == 0x07, (g[:8], kind)
            assert read_pdu(s)[0] is None
    # An unknown PDU type is dropped below us; the idle bound closes it.
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
        s.sendall(pdu(0x09, b"\0" * 8))
        assert read_pdu(s)[0] is None
    assert sorted(os.listdir(out)) == [], os.listdir(out)
    # A peer whose instance UID would name a path outside the folder: stored
    # inside it under a name of our own.
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT) as s:
        s.sendall(associate_rq([(1, ct.encode(), b"1.2.840.10008.1.2")]))
        assert read_pdu(s)[0] == 0x02
        s.sendall(p_data(1, 0x03, store_command(ct.encode(), b"../../escape")))
        s.sendall(p_data(1, 0x02, implicit_element(0x00080018, b"../../escape")))
        kind, body = read_pdu(s)
        assert kind == 0x04 and struct.pack("<HHIH", 0, 0x0900, 2, 0x0000) in body, body
    names = os.listdir(out)
    assert len(names) == 1 and names[0].startswith("instance-"), names
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        assert pydicom.dcmread(os.path.join(out, names[0])).SOPInstanceUID == "../../escape"
    assert not os.path.exists(os.path.join(work, "escape.dcm"))
    os.remove(os.path.join(out, names[0]))
    # Still serving.
    run(["storescu", "-to", str(WAIT), "127.0.0.1", str(port), fixtures[0]])
    check_all_stored([fixtures[0]], out)
    assert serve.poll() is None
    procs.stop(serve)


def test_serve_stores_what_peers_send(a, work, procs, fixtures):
    out = os.path.join(work, "received")
    os.mkdir(out)
    serve, port = start_serve(a.zdicom, procs, out)
    # A meta group that holds (0002,0003) twice: DCMTK keeps the first part
    # as the file's meta group and sends the second inside the data set, in
    # whatever syntax the association uses.
    plain = with_two_meta_groups(fixtures[0], os.path.join(work, "two-meta.dcm"))
    jpeg = with_two_meta_groups(fixtures[4], os.path.join(work, "two-meta-jpll.dcm"))
    for option, files in (("-xi", [plain]), ("-xe", [plain]), ("-xs", [jpeg])):
        shutil.rmtree(out)
        os.mkdir(out)
        run(["storescu", "-to", str(WAIT), option, "127.0.0.1", str(port), *files])
        check_all_stored(files, out)
    # Instance UIDs that cannot name a file are stored under names of our
    # own; padding is padding.
    shutil.rmtree(out)
    os.mkdir(out)
    uids = ["../../escape", "1.2.ABC", "1.2." + "1" * 70, "1.2.3.4 "]
    files = [with_instance_uid(fixtures[0], os.path.join(work, f"uid{i}.dcm"), u) for i, u in enumerate(uids)]
    r = run(["storescu", "-v", "-to", str(WAIT), "127.0.0.1", str(port), *files])
    assert r.stderr.count("Received Store Response (Success)") == len(files), r.stderr
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        check_all_stored(files, out)
    names = sorted(os.listdir(out))
    assert names[0] == "1.2.3.4.dcm" and all(n.startswith("instance-") for n in names[1:]), names
    assert len(names) == len(files), names
    assert not os.path.exists(os.path.join(work, "escape.dcm"))
    procs.stop(serve)
    assert "stored 7, failed 0" in serve.stdout.read()


TESTS = [test_dcmtk_clients_against_serve, test_zdicom_clients_against_storescp, test_find_against_dcmqrscp,
         test_serve_under_concurrent_clients, test_serve_with_hostile_peers, test_serve_stores_what_peers_send]


def run_tests(tests, prefix, call):
    """Runs each test as call(test, work, procs) with its own scratch folder
    and processes, stopped and removed whatever happens; prints ok or FAIL
    with the traceback; returns 1 if any failed."""
    failed = 0
    for test in tests:
        procs = Procs()
        work = tempfile.mkdtemp(prefix=prefix)
        try:
            call(test, work, procs)
            print(f"ok   {test.__name__}")
        except Exception:
            failed += 1
            print(f"FAIL {test.__name__}")
            traceback.print_exc()
        finally:
            procs.stop_all()
            shutil.rmtree(work, ignore_errors=True)
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zdicom", required=True)
    parser.add_argument("data")
    parser.add_argument("-k", help="run only tests whose name contains this")
    a = parser.parse_args()
    fixtures = [os.path.join(a.data, f) for f in FIXTURES]
    chosen = [t for t in TESTS if not a.k or a.k in t.__name__]
    return run_tests(chosen, "zdicom-net-", lambda test, work, procs: test(a, work, procs, fixtures))


if __name__ == "__main__":
    sys.exit(main())

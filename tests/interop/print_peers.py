#!/usr/bin/python3
"""Print peer tests: `zdicom print` and `zdicom printer` against DCMTK's
print SCP, dcmprscp, emulating the IHEFULL printer of Debian's sample
configuration with its database in a scratch folder.

What the SCP stored is read back with pydicom: one Stored Print per film,
one Hardcopy Grayscale image per image box, each in its box's position,
with the very samples sent for 8-bit images. Refusals and a printer that
never answers must surface as their errors within the time-out.
"""
import argparse
import glob
import importlib.util
import os
import re
import socket
import sys
import threading
import time

import numpy as np
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

from network_peers import Procs, free_port, run, run_tests, wait_port

CONFIG_WRITER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "print",
                             "printer_config.py")
_spec = importlib.util.spec_from_file_location("printer_config", CONFIG_WRITER)
CONFIG = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(CONFIG)

SECONDARY_CAPTURE = "1.2.840.10008.5.1.4.1.1.7"


def printer_config(work, port):
    """The sample configuration with its database in `work` and the IHEFULL
    printer on 127.0.0.1:port (the benchmark's configuration writer)."""
    database = os.path.join(work, "database")
    os.makedirs(database)
    path = os.path.join(work, "printer.cfg")
    CONFIG.write_config(path, database, port)
    return path, database


def start_printer(work, procs):
    port = free_port()
    config, database = printer_config(work, port)
    log = open(os.path.join(work, "dcmprscp.log"), "w")
    proc = procs.start(["dcmprscp", "-c", config, "-p", "IHEFULL"], cwd=work, stdout=log, stderr=log)
    wait_port(port, proc)
    return port, database


def write_image(path, rows, columns, rgb=False, seed=0):
    """An 8-bit MONOCHROME2 (or RGB with equal channels) secondary capture."""
    rng = np.random.default_rng(seed)
    gray = rng.integers(0, 256, size=(rows, columns), dtype=np.uint8)
    ds = Dataset()
    ds.file_meta = FileMetaDataset()
    ds.file_meta.MediaStorageSOPClassUID = SECONDARY_CAPTURE
    ds.file_meta.MediaStorageSOPInstanceUID = generate_uid()
    ds.file_meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.SOPClassUID = SECONDARY_CAPTURE
    ds.SOPInstanceUID = ds.file_meta.MediaStorageSOPInstanceUID
    ds.PatientName = "PRINT^TEST"
    ds.Rows, ds.Columns = rows, columns
    ds.BitsAllocated = ds.BitsStored = 8
    ds.HighBit = 7
    ds.PixelRepresentation = 0
    if rgb:
        ds.SamplesPerPixel = 3
        ds.PhotometricInterpretation = "RGB"
        ds.PlanarConfiguration = 0
        ds.PixelData = np.repeat(gray[:, :, None], 3, axis=2).tobytes()
    else:
        ds.SamplesPerPixel = 1
        ds.PhotometricInterpretation = "MONOCHROME2"
        ds.PixelData = gray.tobytes()
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(path, write_like_original=False)
    return gray


class Film(list):
    """The hard-copy images of one stored print, in position order."""


def stored_prints(database):
    """Every stored print as a Film, oldest first, and the count of images."""
    images = {}
    for path in glob.glob(os.path.join(database, "HG_*.dcm")):
        ds = pydicom.dcmread(path)
        images[ds.SOPInstanceUID] = ds
    films = []
    for path in glob.glob(os.path.join(database, "SP_*.dcm")):
        sp = pydicom.dcmread(path)
        film = Film(images[b.ReferencedImageSequence[0].ReferencedSOPInstanceUID]
                    for b in sorted(sp.ImageBoxContentSequence, key=lambda b: b.ImageBoxPosition))
        film.stored_print = sp
        films.append(film)
    films.sort(key=lambda f: f.stored_print.InstanceCreationTime + f.stored_print.SOPInstanceUID)
    return films, len(images)


def print_images(a, port, files, *options, expect=0):
    return run([a.zdicom, "print", "127.0.0.1", str(port), *files, "--call", "IHEFULL", "--timeout", "20",
                *options], expect=expect)


def test_printer_status(a, work, procs):
    port, _ = start_printer(work, procs)
    r = run([a.zdicom, "printer", "127.0.0.1", str(port), "--call", "IHEFULL", "--timeout", "20"])
    assert re.search(r"^status\s+NORMAL$", r.stdout, re.M), r.stdout
    assert re.search(r"^classes\s+grayscale\s*$", r.stdout, re.M), r.stdout
    assert "get printer: status 0x0000" in r.stdout, r.stdout


def test_gray_films_keep_their_samples(a, work, procs):
    port, database = start_printer(work, procs)
    sizes = [(48, 64), (40, 80), (33, 95), (64, 64), (20, 30)]
    files, pixels = [], []
    for i, (rows, columns) in enumerate(sizes):
        files.append(os.path.join(work, f"gray{i}.dcm"))
        pixels.append(write_image(files[-1], rows, columns, seed=i))
    for layout, per_film in (("STANDARD\\1,1", 1), ("STANDARD\\2,2", 4), ("STANDARD\\1,2", 2)):
        for old in glob.glob(os.path.join(database, "*_*.dcm")):
            os.remove(old)
        r = print_images(a, port, files, "--format", layout, "--film-size", "8INX10IN", "--copies", "2")
        films, count = stored_prints(database)
        expected_films = (len(files) + per_film - 1) // per_film
        assert len(films) == expected_films, f"{layout}: {len(films)} films\n{r.stdout}"
        assert count == len(files), f"{layout}: {count} images"
        assert r.stdout.count("print film box: status 0x0000") == expected_films, r.stdout
        for f, film in enumerate(films):
            assert film.stored_print.FilmBoxContentSequence[0].ImageDisplayFormat == layout
            assert film.stored_print.FilmBoxContentSequence[0].FilmSizeID == "8INX10IN"
            for position, image in enumerate(film):
                source = pixels[f * per_film + position]
                assert image.PhotometricInterpretation == "MONOCHROME2" and image.BitsStored == 8
                assert (image.Rows, image.Columns) == source.shape, (layout, f, position)
                assert np.array_equal(image.pixel_array, source), (layout, f, position)


def test_deep_gray_and_colour_sessions(a, work, procs):
    port, database = start_printer(work, procs)
    ct = os.path.join(a.data, "pydicom/test_files/CT_small.dcm")
    rgb = os.path.join(work, "rgb.dcm")
    gray = write_image(rgb, 50, 70, rgb=True, seed=7)
    r = print_images(a, port, [ct, rgb], "--format", "STANDARD\\1,2", "--color")
    # The printer prints gray only: the colour session falls back to it.
    assert "the printer takes no colour: printing gray" in r.stdout, r.stdout
    films, count = stored_prints(database)
    assert len(films) == 1 and count == 2, (len(films), count)
    deep, colour = films[0]
    source = pydicom.dcmread(ct)
    assert (deep.Rows, deep.Columns, deep.BitsStored) == (source.Rows, source.Columns, 8)
    # A window of the 16-bit CT: darkest and brightest samples stay apart.
    assert int(deep.pixel_array.min()) < 64 and int(deep.pixel_array.max()) > 192
    assert colour.PhotometricInterpretation == "MONOCHROME2"
    assert np.array_equal(colour.pixel_array, gray)  # equal channels make the same gray


def test_presentation_lut_and_annotation(a, work, procs):
    port, database = start_printer(work, procs)
    path = os.path.join(work, "gray.dcm")
    pixels = write_image(path, 32, 32, seed=3)
    r = print_images(a, port, [path], "--presentation-lut", "LIN OD", "--annotation", "LEFT")
    assert "create presentation LUT: status 0x0000" in r.stdout, r.stdout
    # dcmprscp offers no annotation boxes: the context is refused and the film prints without.
    assert "the printer takes no annotations" in r.stdout, r.stdout
    films, _ = stored_prints(database)
    assert len(films) == 1
    sp = films[0].stored_print
    shapes = [item.PresentationLUTShape for item in sp.PresentationLUTContentSequence]
    assert shapes == ["LIN OD"], shapes
    referenced = sp.FilmBoxContentSequence[0].ReferencedPresentationLUTSequence[0].ReferencedSOPInstanceUID
    assert referenced == sp.PresentationLUTContentSequence[0].SOPInstanceUID
    assert np.array_equal(films[0][0].pixel_array, pixels)


def test_refusals_name_the_status(a, work, procs):
    port, database = start_printer(work, procs)
    path = os.path.join(work, "gray.dcm")
    write_image(path, 32, 32)
    for option, value in (("--film-size", "99INX99IN"), ("--magnification", "SIDEWAYS")):
        r = print_images(a, port, [path], option, value, expect=1)
        assert "film box: DICOM_ERROR_PRINT_FAILURE_STATUS" in r.stderr, r.stderr
        assert "(status 0x0106)" in r.stderr, r.stderr
        assert "delete film session: status 0x0000" in r.stdout, r.stdout  # the session is still cleaned up
    assert not glob.glob(os.path.join(database, "SP_*.dcm"))
    # The SCP goes on serving after refusals.
    print_images(a, port, [path])


def test_silent_printer_times_out(a, work, procs):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    port = listener.getsockname()[1]
    held = []

    def accept_and_say_nothing():
        try:
            while True:
                held.append(listener.accept()[0])
        except OSError:
            pass

    thread = threading.Thread(target=accept_and_say_nothing, daemon=True)
    thread.start()
    try:
        path = os.path.join(work, "gray.dcm")
        write_image(path, 16, 16)
        for command in (["print", "127.0.0.1", str(port), path], ["printer", "127.0.0.1", str(port)]):
            start = time.monotonic()
            r = run([a.zdicom, *command, "--timeout", "2"], expect=1)
            elapsed = time.monotonic() - start
            assert "DICOM_ERROR_PRINT_TIMEOUT" in r.stderr, r.stderr
            assert 1.8 <= elapsed < 6, elapsed
    finally:
        listener.close()
        for s in held:
            s.close()


TESTS = [test_printer_status, test_gray_films_keep_their_samples, test_deep_gray_and_colour_sessions,
         test_presentation_lut_and_annotation, test_refusals_name_the_status, test_silent_printer_times_out]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zdicom", required=True)
    parser.add_argument("data")
    parser.add_argument("-k", help="run only tests whose name contains this")
    a = parser.parse_args()
    chosen = [t for t in TESTS if not a.k or a.k in t.__name__]
    return run_tests(chosen, "zdicom-print-", lambda test, work, procs: test(a, work, procs))


if __name__ == "__main__":
    sys.exit(main())

"""Grayscale Softcopy Presentation States against DCMTK, dciodvfy and pydicom.

Presentation states written by `zdicom pstate new` pass DCMTK's dcmpschk and
dciodvfy without errors, and DCMTK's dcmp2pgm reads back the layers and
objects we wrote. Every presentation state among the fixtures, and one with
every graphic type, units, filling and text placement made from a fixture
with pydicom, lists through `zdicom pstate list` the same identification,
layers, annotation items, objects and references as pydicom reads.
`zdicom extract --pstate` shows the frame through the same window as
DCMTK's dcmp2pgm (gray levels within 1 away from the annotations); dcmp2pgm
draws no graphic annotations, so our white pixels are checked against the
shapes pydicom reads: they lie on them, and they cover them.
"""
import argparse
import math
import os
import re
import subprocess
import sys
import tempfile
import warnings

import numpy as np
import pydicom
from pydicom.dataset import Dataset
from pydicom.sequence import Sequence

from import_peers import read_png
from overlay_peers import read_pnm

GSPS = "1.2.840.10008.5.1.4.1.1.11.1"
failures = []


def fail(message):
    failures.append(message)
    print("FAIL", message)


def run(*command):
    return subprocess.run(list(command), capture_output=True, text=True, timeout=120)


# --- `zdicom pstate list` and pydicom, in one shape

def number(text):
    return float(text)


def parse_pair(text):
    if text == "-":
        return None
    a, b = text.split(",")
    return (number(a), number(b))


def parse_list(text):
    """The listing as {info, layers, items, series}."""
    out = {"info": {}, "layers": [], "items": [], "series": []}
    for line in text.splitlines():
        m = re.match(r"^(label|description|creator|instance|created): (.*)$", line)
        if m:
            out["info"][m.group(1)] = m.group(2)
            continue
        m = re.match(r"^layer \d+: name=(\S+) order=(\d+)(?: gray=(\d+))?(?: rgb=(\S+))?(?: description=(.*))?$", line)
        if m:
            rgb = tuple(int(v) for v in m.group(4).split(",")) if m.group(4) else None
            out["layers"].append((m.group(1), int(m.group(2)), int(m.group(3)) if m.group(3) else None, rgb,
                                  m.group(5) or None))
            continue
        m = re.match(r"^annotation \d+: layer=(\S+) images=(\S+)$", line)
        if m:
            images = () if m.group(2) == "all" else tuple(m.group(2).split(","))
            out["items"].append({"layer": m.group(1), "images": images, "graphics": [], "texts": []})
            continue
        m = re.match(r"^  graphic \d+: type=(\S+) units=(\S+) filled=([YN]) points=(.*)$", line)
        if m:
            points = [] if m.group(4) == "-" else [parse_pair(p) for p in m.group(4).split(" ")]
            out["items"][-1]["graphics"].append((m.group(1), m.group(2), m.group(3), points))
            continue
        m = re.match(r'^  text \d+: text="(.*)"(?: box=(\w+):(\S+):(\S+) justify=(\w+))?'
                     r"(?: anchor=(\w+):(\S+) visible=([YN]))?$", line)
        if m:
            box = (m.group(2), parse_pair(m.group(3)), parse_pair(m.group(4)), m.group(5)) if m.group(2) else None
            anchor = (m.group(6), parse_pair(m.group(7)), m.group(8)) if m.group(6) else None
            out["items"][-1]["texts"].append((m.group(1), box, anchor))
            continue
        m = re.match(r"^series \d+: uid=(\S+) images=(\d+)$", line)
        if m:
            out["series"].append((m.group(1), []))
            continue
        m = re.match(r"^  image \d+: class=(\S+) instance=(\S+) frames=(\S+)$", line)
        if m:
            frames = () if m.group(3) == "all" else tuple(int(f) for f in m.group(3).split("\\"))
            out["series"][-1][1].append((m.group(1), m.group(2), frames))
            continue
    return out


def units(value):
    return "DISPLAY" if value == "DISPLAY" else "PIXEL"


def pairs(values):
    values = list(values)
    return [(float(values[i]), float(values[i + 1])) for i in range(0, len(values) - 1, 2)]


def from_pydicom(ds):
    """What pydicom reads, in the shape of parse_list."""
    def text(name):
        value = ds.get(name)
        return str(value).strip() if value not in (None, "") else "-"
    info = {"label": text("ContentLabel"), "description": text("ContentDescription"),
            "creator": text("ContentCreatorName")}
    layers = []
    for layer in ds.get("GraphicLayerSequence", []):
        gray = layer.get("GraphicLayerRecommendedDisplayGrayscaleValue")
        rgb = layer.get("GraphicLayerRecommendedDisplayRGBValue")
        description = layer.get("GraphicLayerDescription")
        layers.append((layer.GraphicLayer, int(layer.GraphicLayerOrder), int(gray) if gray is not None else None,
                       tuple(int(v) for v in rgb) if rgb is not None else None, description or None))
    items = []
    for item in ds.get("GraphicAnnotationSequence", []):
        graphics = []
        for g in item.get("GraphicObjectSequence", []):
            kind = str(g.GraphicType)
            if kind not in ("POINT", "POLYLINE", "INTERPOLATED", "CIRCLE", "ELLIPSE"):
                kind = "POINT"
            data = g.get("GraphicData")
            graphics.append((kind, units(g.GraphicAnnotationUnits), "Y" if g.get("GraphicFilled") == "Y" else "N",
                             pairs(data) if data is not None else []))
        texts = []
        for t in item.get("TextObjectSequence", []):
            box = None
            if "BoundingBoxTopLeftHandCorner" in t:
                justification = str(t.get("BoundingBoxTextHorizontalJustification", "LEFT"))
                box = (units(t.get("BoundingBoxAnnotationUnits")), tuple(map(float, t.BoundingBoxTopLeftHandCorner)),
                       tuple(map(float, t.BoundingBoxBottomRightHandCorner)),
                       justification if justification in ("LEFT", "RIGHT", "CENTER") else "LEFT")
            anchor = None
            if "AnchorPoint" in t:
                anchor = (units(t.get("AnchorPointAnnotationUnits")), tuple(map(float, t.AnchorPoint)),
                          "Y" if t.get("AnchorPointVisibility") == "Y" else "N")
            texts.append((str(t.get("UnformattedTextValue", "")), box, anchor))
        images = tuple(str(r.ReferencedSOPInstanceUID) for r in item.get("ReferencedImageSequence", []))
        items.append({"layer": item.GraphicLayer, "images": images, "graphics": graphics, "texts": texts})
    series = []
    for s in ds.get("ReferencedSeriesSequence", []):
        refs = []
        for r in s.get("ReferencedImageSequence", []):
            frames = r.get("ReferencedFrameNumber")
            if frames is None or frames == "":
                frames = ()
            elif isinstance(frames, (list, pydicom.multival.MultiValue)):
                frames = tuple(int(f) for f in frames)
            else:
                frames = (int(frames),)
            refs.append((str(r.ReferencedSOPClassUID), str(r.ReferencedSOPInstanceUID), frames))
        series.append((str(s.SeriesInstanceUID), refs))
    return {"info": info, "layers": layers, "items": items, "series": series}


def close(a, b):
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        return len(a) == len(b) and all(close(x, y) for x, y in zip(a, b))
    if isinstance(a, float) or isinstance(b, float):
        return a is not None and b is not None and math.isclose(a, b, rel_tol=1e-6, abs_tol=1e-4)
    if isinstance(a, dict) and isinstance(b, dict):
        return a.keys() == b.keys() and all(close(a[k], b[k]) for k in a)
    return a == b


def compare_listing(zdicom, path, name):
    listed = run(zdicom, "pstate", "list", path)
    if listed.returncode != 0:
        fail(f"{name}: pstate list exit {listed.returncode}: {listed.stderr.strip()}")
        return None
    ours = parse_list(listed.stdout)
    theirs = from_pydicom(pydicom.dcmread(path))
    for key in ("layers", "items", "series"):
        if not close(ours[key], theirs[key]):
            fail(f"{name}: {key}: zdicom {ours[key]} != pydicom {theirs[key]}")
    for key, value in theirs["info"].items():
        if ours["info"].get(key) != value:
            fail(f"{name}: {key}: zdicom {ours['info'].get(key)!r} != pydicom {value!r}")
    return ours


# --- DCMTK's checks and its reading

def dcmpschk_errors(path):
    result = run("dcmpschk", path)
    text = result.stdout + result.stderr
    errors = [line for line in text.splitlines() if line.startswith(("E:", "F:"))]
    if "Test passed" not in text:
        errors.append("no 'Test passed'")
    return errors


def dciodvfy_errors(path):
    result = run("dciodvfy", path)
    return [line for line in (result.stdout + result.stderr).splitlines() if line.startswith("Error")]


def dcmtk_dump(image, gsps, out):
    """dcmp2pgm's reading of the layers: [(layer, [texts], [(type, units, filled, points)])]."""
    result = run("dcmp2pgm", "-v", "-p", gsps, image, out)
    layers = []
    lines = (result.stdout + result.stderr).splitlines()
    for i, line in enumerate(lines):
        line = line[3:] if line.startswith("I: ") else line
        m = re.match(r"^Graphic Layer #\d+ \[(.*)\]", line)
        if m:
            layers.append((m.group(1), [], []))
        m = re.match(r'^\s+text \d+: "(.*)"', line)
        if m and layers:
            layers[-1][1].append(m.group(1))
        m = re.match(r"^\s+graphic \d+: points=(\d+) type=(\w+) filled=(\w+) units=(\w+)", line)
        if m and layers:
            coords = lines[i + 1].split("coordinates:")[-1].strip().rstrip(",")
            points = [tuple(float(v) for v in p.strip().split("\\")) for p in coords.split(",") if p.strip()]
            layers[-1][2].append((m.group(2).upper(), m.group(4).upper(), "Y" if m.group(3) == "yes" else "N", points))
    return result.returncode, layers


def check_ours_against_dcmtk(zdicom, image, gsps, name, listing, work):
    rc, layers = dcmtk_dump(image, gsps, os.path.join(work, "dump.pgm"))
    if rc != 0:
        fail(f"{name}: dcmp2pgm exit {rc}")
        return
    ours = []
    for layer in listing["layers"]:
        texts = [t[0] for item in listing["items"] if item["layer"] == layer[0] for t in item["texts"]]
        graphics = [g for item in listing["items"] if item["layer"] == layer[0] for g in item["graphics"]]
        ours.append((layer[0], texts, graphics))
    if not close(ours, layers):
        fail(f"{name}: DCMTK reads {layers}, we listed {ours}")


# --- pictures

def shape_mask(shape, size, listing_item, mapping):
    """Pixels on (or within a pixel of) each object, and the sample points of outlines."""
    h, w = size
    mask = np.zeros(size, bool)
    samples = []

    def mark(c, r):
        x, y = int(math.floor(c)), int(math.floor(r))
        mask[max(0, y - 1):max(0, y + 2), max(0, x - 1):max(0, x + 2)] = True

    def polyline(points, closed=False):
        seq = list(points) + ([points[0]] if closed and len(points) > 2 else [])
        for (c0, r0), (c1, r1) in zip(seq, seq[1:]):
            n = max(2, int(math.hypot(c1 - c0, r1 - r0) * 4))
            for k in range(n + 1):
                c, r = c0 + (c1 - c0) * k / n, r0 + (r1 - r0) * k / n
                mark(c, r)
                samples.append((c, r))

    def fill(points):
        ys, xs = np.mgrid[0:h, 0:w]
        xc, yc = xs + 0.5, ys + 0.5
        inside = np.zeros(size, bool)
        n = len(points)
        for i in range(n):
            (x0, y0), (x1, y1) = points[i], points[(i + 1) % n]
            if y0 == y1:
                continue
            crosses = (y0 <= yc) != (y1 <= yc)
            xi = x0 + (yc - y0) * (x1 - x0) / (y1 - y0)
            inside ^= crosses & (xc < xi)
        grown = inside.copy()
        grown[1:, :] |= inside[:-1, :]
        grown[:-1, :] |= inside[1:, :]
        grown[:, 1:] |= inside[:, :-1]
        grown[:, :-1] |= inside[:, 1:]
        mask[grown] = True

    def ellipse(centre, a, b, u):
        v = (-u[1], u[0])
        pts = [(centre[0] + a * math.cos(t) * u[0] + b * math.sin(t) * v[0],
                centre[1] + a * math.cos(t) * u[1] + b * math.sin(t) * v[1])
               for t in np.linspace(0, 2 * math.pi, 720, endpoint=False)]
        return pts

    for kind, unit, filled, points in listing_item["graphics"]:
        pts = [mapping(p, unit) for p in points]
        outline = pts
        closed = False
        if kind == "POINT":
            for c, r in pts:
                mark(c, r)
                samples.append((c, r))
            continue
        if kind == "CIRCLE":
            (cx, cy), (px, py) = pts[:2]
            outline, closed = ellipse((cx, cy), math.hypot(px - cx, py - cy), math.hypot(px - cx, py - cy), (1, 0)), True
        elif kind == "ELLIPSE":
            (ax, ay), (bx, by), (mx, my), (nx, ny) = pts[:4]
            a, b = math.hypot(bx - ax, by - ay) / 2, math.hypot(nx - mx, ny - my) / 2
            u = ((bx - ax) / (2 * a), (by - ay) / (2 * a))
            outline, closed = ellipse(((ax + bx) / 2, (ay + by) / 2), a, b, u), True
        elif kind == "INTERPOLATED":
            # A smooth curve through the points stays near their polygon; its
            # samples are the points themselves.
            for c, r in pts:
                samples.append((c, r))
            for (c0, r0), (c1, r1) in zip(pts, pts[1:]):
                bulge = math.hypot(c1 - c0, r1 - r0) / 4 + 1
                for k in range(9):
                    c, r = c0 + (c1 - c0) * k / 8, r0 + (r1 - r0) * k / 8
                    x0, x1 = int(c - bulge), int(c + bulge) + 1
                    y0, y1 = int(r - bulge), int(r + bulge) + 1
                    mask[max(0, y0):max(0, y1 + 1), max(0, x0):max(0, x1 + 1)] = True
            if filled == "Y":
                fill(pts)
            continue
        polyline(outline, closed)
        if filled == "Y":
            fill(outline)
    for text, box, anchor in listing_item["texts"]:
        if box is not None:
            (c0, r0), (c1, r1) = mapping(box[1], box[0]), mapping(box[2], box[0])
            x0, x1 = int(min(c0, c1)) - 1, int(max(c0, c1)) + 2
            y0, y1 = int(min(r0, r1)) - 1, int(max(r0, r1)) + 2
            if box[3] != "LEFT":  # justified text may sit anywhere in the box's row
                x0, x1 = 0, w
            mask[max(0, y0):max(0, y1), max(0, x0):max(0, x1)] = True
        if anchor is not None:
            c, r = mapping(anchor[1], anchor[0])
            if box is not None and anchor[2] == "Y":
                polyline([(c, r), (min(max(c, c0), c1), min(max(r, r0), r1))])
            else:
                x, y = int(c), int(r)
                mask[max(0, y - 1):max(0, y + 12), max(0, x - 1):max(0, x + 6 * len(text) + 3)] = True
    return mask, samples


def check_picture(zdicom, image, gsps, name, listing, work, window_only=False):
    ours_png = os.path.join(work, "ours.png")
    theirs_pgm = os.path.join(work, "theirs.pgm")
    result = run(zdicom, "extract", "--pstate", gsps, image, ours_png)
    if result.returncode != 0:
        fail(f"{name}: extract --pstate exit {result.returncode}: {result.stderr.strip()}")
        return
    # Without a window of its own the presentation state shows the image's
    # first window; DCMTK applies only the presentation state's, so it gets
    # a copy holding that window.
    shown_by = gsps
    state, source = pydicom.dcmread(gsps), pydicom.dcmread(image, stop_before_pixels=True)
    if "SoftcopyVOILUTSequence" not in state and "WindowCenter" in source and "WindowWidth" in source:
        first = lambda v: float(v[0]) if isinstance(v, pydicom.multival.MultiValue) else float(v)
        voi = Dataset()
        voi.WindowCenter, voi.WindowWidth = first(source.WindowCenter), first(source.WindowWidth)
        state.SoftcopyVOILUTSequence = Sequence([voi])
        shown_by = os.path.join(work, "with_image_window.dcm")
        state.save_as(shown_by)
    result = run("dcmp2pgm", "-p", shown_by, image, theirs_pgm)
    if result.returncode != 0:
        fail(f"{name}: dcmp2pgm exit {result.returncode}")
        return
    ours, theirs = read_png(ours_png).astype(int), read_pnm(theirs_pgm).astype(int)
    if ours.shape != theirs.shape:
        fail(f"{name}: picture {ours.shape}, DCMTK's {theirs.shape}")
        return
    ds = pydicom.dcmread(gsps)
    area = ds.DisplayedAreaSelectionSequence[0]
    (l, t), (r, b) = area.DisplayedAreaTopLeftHandCorner, area.DisplayedAreaBottomRightHandCorner

    def mapping(point, unit):
        if unit == "DISPLAY":
            return (l - 1 + point[0] * (r - l + 1), t - 1 + point[1] * (b - t + 1))
        return point

    mask = np.zeros(ours.shape, bool)
    samples = []
    for item in listing["items"]:
        m, s = shape_mask(None, ours.shape, item, mapping)
        mask |= m
        samples += s
    away = ~mask
    diff = np.abs(ours - theirs)[away]
    if diff.size and diff.max() > 1:
        fail(f"{name}: away from the annotations {int((diff > 1).sum())} of {diff.size} pixels differ from "
             f"DCMTK's by more than 1 (largest {int(diff.max())})")
    summary = f"{name}: window: largest difference {int(diff.max()) if diff.size else 0} over {diff.size} pixels"
    if window_only:
        print(summary)
        return
    white = (ours == 255) & (theirs < 250)  # our ink where DCMTK's picture is not (nearly) white already
    if white.sum() == 0:
        fail(f"{name}: no annotation pixels drawn")
        return
    stray = white & ~mask
    if stray.sum() > 0.02 * white.sum():
        ys, xs = np.nonzero(stray)
        fail(f"{name}: {int(stray.sum())} of {int(white.sum())} white pixels lie on no annotation, "
             f"e.g. at {list(zip(xs[:5].tolist(), ys[:5].tolist()))}")
    h, w = ours.shape
    inside = [(c, r) for c, r in samples if 1 <= c < w - 1 and 1 <= r < h - 1]
    missed = [(c, r) for c, r in inside
              if not (ours[int(r) - 1:int(r) + 2, int(c) - 1:int(c) + 2] == 255).any()]
    print(f"{summary}; {int(white.sum() - stray.sum())} of {int(white.sum())} white pixels on the shapes; "
          f"{len(inside) - len(missed)} of {len(inside)} shape points covered")
    if inside and len(missed) > 0.05 * len(inside):
        fail(f"{name}: {len(missed)} of {len(inside)} points of the shapes have no white pixel within one, "
             f"e.g. {missed[:3]}")


# --- the cases

def fixtures(data):
    found = []
    for root, _, files in os.walk(data):
        for f in sorted(files):
            path = os.path.join(root, f)
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    ds = pydicom.dcmread(path, stop_before_pixels=True, specific_tags=["SOPClassUID"])
            except Exception:
                continue
            if str(ds.get("SOPClassUID", "")) == GSPS:
                found.append(path)
    return sorted(found)


def rich_gsps(base, out, display_area):
    """A fixture's presentation state with two layers and every kind of object."""
    ds = pydicom.dcmread(base)
    image_uid = ds.ReferencedSeriesSequence[0].ReferencedImageSequence[0].ReferencedSOPInstanceUID
    ds.ReferencedSeriesSequence[0].ReferencedImageSequence[0].ReferencedFrameNumber = 1
    one, two = Dataset(), Dataset()
    one.GraphicLayer, one.GraphicLayerOrder = "OUTLINES", 1
    one.GraphicLayerRecommendedDisplayGrayscaleValue = 65535
    one.GraphicLayerDescription = "shapes"
    two.GraphicLayer, two.GraphicLayerOrder = "NOTES", 2
    two.GraphicLayerRecommendedDisplayRGBValue = [65535, 0, 32768]
    ds.GraphicLayerSequence = Sequence([one, two])

    def graphic(kind, points, filled="N", unit="PIXEL"):
        g = Dataset()
        g.GraphicAnnotationUnits, g.GraphicDimensions = unit, 2
        g.NumberOfGraphicPoints = len(points) // 2
        g.GraphicData = [float(v) for v in points]
        g.GraphicType, g.GraphicFilled = kind, filled
        return g

    first = Dataset()
    first.GraphicLayer = "OUTLINES"
    ref = Dataset()
    ref.ReferencedSOPClassUID = ds.ReferencedSeriesSequence[0].ReferencedImageSequence[0].ReferencedSOPClassUID
    ref.ReferencedSOPInstanceUID = image_uid
    first.ReferencedImageSequence = Sequence([ref])
    first.GraphicObjectSequence = Sequence([
        graphic("POINT", [6.5, 6.5]),
        graphic("POLYLINE", [10, 10, 50.5, 14, 30, 40, 10, 10], "Y"),
        graphic("INTERPOLATED", [60, 10, 80, 25, 100, 12, 118, 30]),
        graphic("CIRCLE", [40, 80, 58, 80]),
        graphic("CIRCLE", [100, 100, 108, 100], "Y"),
        graphic("ELLIPSE", [70, 60, 110, 80, 94, 64, 86, 76]),
    ])
    text = Dataset()
    text.BoundingBoxAnnotationUnits = "PIXEL"
    text.UnformattedTextValue = "CENTRED"
    text.BoundingBoxTopLeftHandCorner = [10.0, 112.0]
    text.BoundingBoxBottomRightHandCorner = [90.0, 120.0]
    text.BoundingBoxTextHorizontalJustification = "CENTER"
    first.TextObjectSequence = Sequence([text])
    second = Dataset()
    second.GraphicLayer = "NOTES"
    second.GraphicObjectSequence = Sequence([graphic("POLYLINE", [0.1, 0.9, 0.4, 0.95], unit="DISPLAY")])
    pointer = Dataset()
    pointer.AnchorPointAnnotationUnits = "PIXEL"
    pointer.UnformattedTextValue = "HERE"
    pointer.AnchorPoint = [20.0, 60.0]
    pointer.AnchorPointVisibility = "Y"
    boxed = Dataset()
    boxed.BoundingBoxAnnotationUnits = "DISPLAY"
    boxed.AnchorPointAnnotationUnits = "PIXEL"
    boxed.UnformattedTextValue = "R"
    boxed.BoundingBoxTopLeftHandCorner = [0.85, 0.05]
    boxed.BoundingBoxBottomRightHandCorner = [0.95, 0.12]
    boxed.BoundingBoxTextHorizontalJustification = "RIGHT"
    boxed.AnchorPoint = [100.0, 40.0]
    boxed.AnchorPointVisibility = "Y"
    second.TextObjectSequence = Sequence([pointer, boxed])
    ds.GraphicAnnotationSequence = Sequence([first, second])
    if display_area:
        ds.DisplayedAreaSelectionSequence[0].DisplayedAreaTopLeftHandCorner = [1, 1]
    ds.save_as(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zdicom", required=True)
    parser.add_argument("data")
    args = parser.parse_args()
    data = args.data
    ct = os.path.join(data, "pydicom", "test_files", "CT_small.dcm")
    mr = os.path.join(data, "pydicom", "test_files", "MR_small.dcm")
    with tempfile.TemporaryDirectory() as work:
        # The fixtures' presentation states (made by dcmpsmk) as pydicom reads them.
        found = fixtures(data)
        if not found:
            fail("no presentation state among the fixtures")
        for path in found:
            compare_listing(args.zdicom, path, os.path.relpath(path, data))

        # Our presentation states: DCMTK's checker, dciodvfy and DCMTK's reading.
        second = os.path.join(work, "ct_second.dcm")
        ds = pydicom.dcmread(ct)
        ds.SOPInstanceUID = ds.SOPInstanceUID + ".2"
        ds.file_meta.MediaStorageSOPInstanceUID = ds.SOPInstanceUID
        ds.save_as(second)
        cases = [
            ("ct", [ct], ["--polyline", "10,10,100,20,50,100,10,10", "--polyline", "64.5,64.5,70,90",
                          "--text", "LESION 1@20,110", "--text", "B@100,5", "--window", "40,400"]),
            ("ct two images", [ct, second], ["--polyline", "5,5,120,120", "--layer", "MARKS", "--label", "TWO_IMAGES",
                                            "--description", "two images", "--creator", "Doe^Jane"]),
            ("mr plain", [mr], []),
            ("mr window", [mr], ["--window", "600,1200", "--text", "MR@2,2"]),
        ]
        for name, images, options in cases:
            out = os.path.join(work, name.replace(" ", "_") + ".dcm")
            made = run(args.zdicom, "pstate", "new", *images, out, *options)
            if made.returncode != 0:
                fail(f"{name}: pstate new exit {made.returncode}: {made.stderr.strip()}")
                continue
            for error in dcmpschk_errors(out):
                fail(f"{name}: dcmpschk: {error}")
            for error in dciodvfy_errors(out):
                fail(f"{name}: dciodvfy: {error}")
            listing = compare_listing(args.zdicom, out, name)
            if listing is None:
                continue
            check_ours_against_dcmtk(args.zdicom, images[0], out, name, listing, work)
            check_picture(args.zdicom, images[0], out, name, listing, work, window_only=not listing["items"])
            if len(images) > 1:
                check_picture(args.zdicom, images[1], out, name + " second image", listing, work)

        # Every graphic type, units and text placement, listed and drawn.
        rich = os.path.join(work, "rich.dcm")
        rich_gsps(os.path.join(data, "peer-generated", "gsps", "gsps_CT_small.dcm"), rich, False)
        listing = compare_listing(args.zdicom, rich, "every object")
        if listing is not None:
            check_picture(args.zdicom, ct, rich, "every object", listing, work)

        # DCMTK's own presentation states over their images: the window.
        vlut = os.path.join(data, "pydicom-data", "vlut_04.dcm")
        for gsps, image in (("gsps_MR_small_window.dcm", mr), ("gsps_CT_small.dcm", ct),
                            ("gsps_vlut_04_voilut.dcm", vlut)):
            path = os.path.join(data, "peer-generated", "gsps", gsps)
            listing = parse_list(run(args.zdicom, "pstate", "list", path).stdout)
            check_picture(args.zdicom, image, path, gsps, listing, work, window_only=True)

    if failures:
        print(f"{len(failures)} failures")
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())

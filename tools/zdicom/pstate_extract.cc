// zdicom extract --pstate: a frame as a grayscale softcopy presentation
// state shows it. The window and presentation LUT shape come from the
// presentation state; its graphic and text objects are drawn in white by
// pstate_render into the 8-bit picture.
#include <zdicom/zdicom.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/zdicom/command.h"
#include "tools/zdicom/extract.h"
#include "tools/zdicom/pstate_common.h"
#include "tools/zdicom/pstate_render.h"

namespace zdtool {
namespace {

constexpr const char* kGspsClassUid = "1.2.840.10008.5.1.4.1.1.11.1";

std::vector<double> NumbersOf(ZDicomDS& ds, DICOMELEMENT* element) {
  std::vector<double> values;
  const std::string text = TextOf(ds, element);
  const char* p = text.c_str();
  while (*p != '\0') {
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    if (end == p) break;
    values.push_back(v);
    p = end;
    while (*p == ' ' || *p == '\\') ++p;
  }
  return values;
}

// Whether the item (of a sequence whose items may name their images in a
// Referenced Image Sequence) applies to the image: no list means all.
bool AppliesTo(ZDicomDS& ps, DICOMELEMENT* item, const std::string& uid) {
  DICOMELEMENT* refs = FindChild(ps, item, 0x00081140);
  if (refs == nullptr || ps.GetChildElement(refs, true) == nullptr) return true;
  for (DICOMELEMENT* ref = ps.GetChildElement(refs, true); ref != nullptr; ref = ps.GetNextElement(ref, true, true)) {
    if (TextOf(ps, FindChild(ps, ref, 0x00081155)) == uid) return true;
  }
  return false;
}

// The first item of `sequence` that applies to the image, or null.
DICOMELEMENT* ItemFor(ZDicomDS& ps, uint32_t sequence, const std::string& uid) {
  DICOMELEMENT* s = FindChild(ps, nullptr, sequence);
  for (DICOMELEMENT* item = s != nullptr ? ps.GetChildElement(s, true) : nullptr; item != nullptr;
       item = ps.GetNextElement(item, true, true)) {
    if (AppliesTo(ps, item, uid)) return item;
  }
  return nullptr;
}

// Maps annotation coordinates to image pixels: DISPLAY units are fractions
// of the displayed area, PIXEL units are pixels already.
struct Mapping {
  double left = 0, top = 0, width = 1, height = 1;  // the displayed area in pixel units
  PointF operator()(float col, float row, uint32_t units) const {
    if (units != GRAPHIC_UNITS_DISPLAY) return {col, row};
    return {left + col * width, top + row * height};
  }
};

Mapping DisplayedArea(ZDicomDS& ps, const std::string& uid, const DICOMIMAGE& image) {
  Mapping m;
  m.width = image.columns;
  m.height = image.rows;
  DICOMELEMENT* item = ItemFor(ps, 0x0070005A, uid);
  if (item == nullptr) return m;
  const std::vector<double> tl = NumbersOf(ps, FindChild(ps, item, 0x00700052));
  const std::vector<double> br = NumbersOf(ps, FindChild(ps, item, 0x00700053));
  if (tl.size() == 2 && br.size() == 2) {
    // TLHC 1\1 and BRHC columns\rows cover the image: pixel 1 starts at 0.
    m.left = tl[0] - 1;
    m.top = tl[1] - 1;
    m.width = br[0] - tl[0] + 1;
    m.height = br[1] - tl[1] + 1;
  }
  return m;
}

// Text in its box (by the justification) or beside its anchor point, and
// the line from a visible anchor to the box.
void DrawTextObject(const GrayCanvas& canvas, const DICOMTEXTOBJECT& t, const std::string& text, const Mapping& map) {
  const int width = TextWidth(text);
  auto clampInt = [](double v) { return static_cast<int>(std::clamp(v, -1e6, 1e6)); };
  if (t.boundingBoxTopLeft != nullptr && t.boundingBoxBottomRight != nullptr) {
    const PointF a = map(t.boundingBoxTopLeft[0], t.boundingBoxTopLeft[1], t.boundingBoxUnits);
    const PointF b = map(t.boundingBoxBottomRight[0], t.boundingBoxBottomRight[1], t.boundingBoxUnits);
    if (!std::isfinite(a.col) || !std::isfinite(a.row) || !std::isfinite(b.col) || !std::isfinite(b.row)) return;
    const double left = std::min(a.col, b.col), right = std::max(a.col, b.col), top = std::min(a.row, b.row);
    double x = left;
    if (t.justification == TEXT_JUSTIFY_RIGHT) x = right - width;
    if (t.justification == TEXT_JUSTIFY_CENTER) x = (left + right - width) / 2;
    DrawText(canvas, clampInt(std::floor(x)), clampInt(std::floor(top)), text);
    if (t.anchorPoint != nullptr && t.anchorPointVisible != 0) {
      const PointF anchor = map(t.anchorPoint[0], t.anchorPoint[1], t.anchorPointUnits);
      const double bottom = std::max(a.row, b.row);
      DrawLine(canvas, anchor, {std::clamp(anchor.col, left, right), std::clamp(anchor.row, top, bottom)});
    }
  } else if (t.anchorPoint != nullptr) {
    const PointF anchor = map(t.anchorPoint[0], t.anchorPoint[1], t.anchorPointUnits);
    if (!std::isfinite(anchor.col) || !std::isfinite(anchor.row)) return;
    if (t.anchorPointVisible != 0) DrawPoint(canvas, anchor);
    DrawText(canvas, clampInt(std::floor(anchor.col) + 2), clampInt(std::floor(anchor.row) + 2), text);
  }
}

void DrawGraphicObject(const GrayCanvas& canvas, const DICOMGRAPHICOBJECT& g, const std::vector<float>& data,
                       const Mapping& map) {
  std::vector<PointF> points;
  for (uint32_t i = 0; i < g.pointCount; ++i) points.push_back(map(data[2 * i], data[2 * i + 1], g.units));
  const bool filled = g.filled != 0;
  switch (g.type) {
    case GRAPHIC_TYPE_POINT:
      for (const PointF& p : points) DrawPoint(canvas, p);
      break;
    case GRAPHIC_TYPE_INTERPOLATED:
      DrawInterpolated(canvas, points, filled);
      break;
    case GRAPHIC_TYPE_CIRCLE:
      if (points.size() >= 2) DrawCircle(canvas, points[0], points[1], filled);
      break;
    case GRAPHIC_TYPE_ELLIPSE:
      if (points.size() >= 4) DrawEllipse(canvas, points[0], points[1], points[2], points[3], filled);
      break;
    default:
      DrawPolyline(canvas, points, filled);
      break;
  }
}

// Every object of the annotation items that apply to the image. An object
// the library refuses is named on standard error and left out; the first
// such code is returned after the rest is drawn.
uint16_t DrawAnnotations(ZDicomDS& ps, const char* path, const std::string& uid, const Mapping& map,
                         const GrayCanvas& canvas) {
  uint16_t status = DICOM_SUCCESS;
  uint32_t number = 0;
  auto skipped = [&](const char* kind, uint32_t index, uint16_t rc) {
    ReportError(std::string(path) + ": annotation " + std::to_string(number) + " " + kind + " " +
                    std::to_string(index + 1) + " (not drawn)",
                rc);
    if (status == DICOM_SUCCESS) status = rc;
  };
  for (DICOMELEMENT* item = ps.FindFirstGraphicAnnSQItem(); item != nullptr; item = ps.FindNextGraphicAnnSQItem(item)) {
    uint32_t refs = 0;
    ps.GetLayerImageRefCount(item, &refs);
    ++number;
    if (refs != 0 && ps.GetLayerImageRefElement(item, uid.c_str()) == nullptr) continue;
    uint32_t count = 0;
    ps.GetGraphicObjectCount(item, &count);
    for (uint32_t i = 0; i < count; ++i) {
      DICOMGRAPHICOBJECT g;
      std::vector<float> data;
      const uint16_t rc = ReadGraphicObject(ps, item, i, &g, &data);
      if (rc != DICOM_SUCCESS) {
        skipped("graphic", i, rc);
        continue;
      }
      DrawGraphicObject(canvas, g, data, map);
    }
    count = 0;
    ps.GetTextObjectCount(item, &count);
    for (uint32_t i = 0; i < count; ++i) {
      DICOMTEXTOBJECT t;
      std::string text;
      const uint16_t rc = ReadTextObject(ps, item, i, &t, &text);
      if (rc != DICOM_SUCCESS) {
        skipped("text", i, rc);
        continue;
      }
      DrawTextObject(canvas, t, text, map);
    }
  }
  return status;
}

// The window that maps every value the rescale can give onto black .. white.
void ModalityRange(ZDicomDS& image, const DICOMIMAGE& info, double* center, double* width) {
  const uint32_t bits = std::clamp<uint32_t>(info.bitsStored, 1, 32);
  double low = 0, high = std::ldexp(1.0, static_cast<int>(bits)) - 1;
  if (info.pixelRepresentation != 0) {
    low = -std::ldexp(1.0, static_cast<int>(bits) - 1);
    high = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1;
  }
  const std::vector<double> slope = NumbersOf(image, FindChild(image, nullptr, 0x00281053));
  const std::vector<double> intercept = NumbersOf(image, FindChild(image, nullptr, 0x00281052));
  if (!slope.empty() && !intercept.empty() && std::isfinite(slope[0]) && std::isfinite(intercept[0]) && slope[0] != 0) {
    low = low * slope[0] + intercept[0];
    high = high * slope[0] + intercept[0];
    if (low > high) std::swap(low, high);
  }
  // PS3.3 C.11.2.1.2: x <= c - 0.5 - (w - 1) / 2 is black, x > c - 0.5 + (w - 1) / 2 white.
  *center = (low + high) / 2 + 0.5;
  *width = std::max(1.0, high - low + 1);
}

int Fail(const std::string& what, const char* message) {
  std::fprintf(stderr, "zdicom: %s: %s\n", what.c_str(), message);
  return 1;
}

}  // namespace

int ExtractWithPresentationState(ZDicomDS& image, DICOMELEMENT* pixels, uint32_t frame, const char* imagePath,
                                 const char* gspsPath, const std::string& out) {
  ZDicomDS ps(nullptr);
  uint16_t rc = ps.LoadDS(gspsPath, 0);
  if (rc != DICOM_SUCCESS) return ReportError(gspsPath, rc);
  if (TextOf(ps, FindChild(ps, nullptr, 0x00080016)) != kGspsClassUid) {
    return Fail(gspsPath, "is not a grayscale softcopy presentation state");
  }
  const std::string uid = TextOf(image, FindChild(image, nullptr, 0x00080018));
  DICOMELEMENT* ref = uid.empty() ? nullptr : ps.GetPresStateImageRefBySOPInstance(uid.c_str());
  if (ref == nullptr) return Fail(std::string(gspsPath) + ": " + imagePath, "the presentation state does not refer to this image");
  const std::vector<double> frames = NumbersOf(ps, FindChild(ps, ref, 0x00081160));
  if (!frames.empty() && std::find(frames.begin(), frames.end(), static_cast<double>(frame + 1)) == frames.end()) {
    return Fail(std::string(gspsPath) + ": " + imagePath + " frame " + std::to_string(frame + 1),
                "the presentation state does not refer to this frame");
  }
  const std::string what = std::string(imagePath) + " frame " + std::to_string(frame + 1);
  DICOMIMAGE info;
  rc = image.GetInfoImage(pixels, &info, frame);
  if (rc != DICOM_SUCCESS) return ReportError(what, rc);
  if (info.grayscale == 0) return Fail(what, "a grayscale presentation state shows gray images only");

  // The window of the presentation state's VOI LUT item for the image, else
  // the image's own first window or VOI LUT.
  DICOMELEMENT* voi = ItemFor(ps, 0x00283110, uid);
  const std::vector<double> centers = voi != nullptr ? NumbersOf(ps, FindChild(ps, voi, 0x00281050)) : std::vector<double>{};
  const std::vector<double> widths = voi != nullptr ? NumbersOf(ps, FindChild(ps, voi, 0x00281051)) : std::vector<double>{};
  bool ownWindow = !centers.empty() && !widths.empty() && widths[0] >= 1;
  double center = ownWindow ? centers[0] : 0, windowWidth = ownWindow ? widths[0] : 0;
  uint32_t imageWindows = 0, imageLuts = 0;
  image.GetWindowCount(&imageWindows);
  image.GetVOILUTCount(&imageLuts);
  if (!ownWindow && imageWindows == 0 && imageLuts == 0) {
    // No window anywhere: the identity VOI, which shows the whole range the
    // rescaled stored values can take.
    ModalityRange(image, info, &center, &windowWidth);
    ownWindow = true;
  }
  const std::string shape = TextOf(ps, FindChild(ps, nullptr, 0x20500020));
  const bool inverse = shape == "INVERSE" || (shape.empty() && info.photometricCode == PHOTOMETRIC_MONOCHROME1);

  struct_ZARN_Bitmap bitmap, shown;
  const uint32_t flags = IMAGE_LOAD_MODALITY_LUT | (ownWindow ? 0 : IMAGE_LOAD_VOI_LUT);
  rc = image.GetImage(pixels, &bitmap, sizeof bitmap, frame, 0, 0, flags, nullptr, nullptr);
  if (rc != DICOM_SUCCESS) return ReportError(what, rc);
  Z_KernelInitBitmap(&shown, sizeof shown, 0, 0, 0);
  bool made = bitmap.bitsPerPixel == 8 || bitmap.bitsPerPixel == 16;
  if (made && ownWindow) {
    made = Z_ApplyLinearVOILUT(&bitmap, center, windowWidth, inverse ? ZK_VOI_INVERT : 0) == ZK_SUCCESS;
  }
  if (made) made = RenderGray8(bitmap, &shown);
  if (made && !ownWindow && inverse != (info.photometricCode == PHOTOMETRIC_MONOCHROME1)) {
    // The image's own VOI shows MONOCHROME1 inverted; the presentation LUT
    // shape decides instead.
    Z_KernelAccessBitmap(&shown);
    std::vector<uint8_t> row(static_cast<size_t>(shown.bytesPerLine));
    for (int32_t y = 0; y < shown.height; ++y) {
      Z_KernelGetRow(&shown, row.data(), y, static_cast<uint32_t>(row.size()));
      for (uint8_t& v : row) v = static_cast<uint8_t>(255 - v);
      Z_KernelPutRow(&shown, row.data(), y, static_cast<uint32_t>(row.size()));
    }
    Z_KernelReleaseBitmap(&shown);
  }
  Z_KernelFreeBitmap(&bitmap);
  if (!made) {
    Z_KernelFreeBitmap(&shown);
    return Fail(what, "the frame cannot be rendered");
  }

  const int width = shown.width, height = shown.height;
  std::vector<uint8_t> picture(static_cast<size_t>(width) * static_cast<size_t>(height));
  const size_t stride = static_cast<size_t>(width);
  Z_KernelAccessBitmap(&shown);
  std::vector<uint8_t> row(static_cast<size_t>(shown.bytesPerLine));
  for (int y = 0; y < height; ++y) {
    Z_KernelGetRow(&shown, row.data(), y, static_cast<uint32_t>(row.size()));
    std::copy_n(row.begin(), width, picture.begin() + static_cast<ptrdiff_t>(y * stride));
  }
  const GrayCanvas canvas{picture.data(), width, height, stride, 255};
  rc = DrawAnnotations(ps, gspsPath, uid, DisplayedArea(ps, uid, info), canvas);
  for (int y = 0; y < height; ++y) {
    std::copy_n(picture.begin() + static_cast<ptrdiff_t>(y * stride), width, row.begin());
    Z_KernelPutRow(&shown, row.data(), y, static_cast<uint32_t>(row.size()));
  }
  Z_KernelReleaseBitmap(&shown);
  // The picture is written with what could be drawn; the exit status tells
  // of objects left out.
  const int32_t saved = Z_KernelSavePNG(&shown, sizeof shown, out.c_str());
  Z_KernelFreeBitmap(&shown);
  if (saved != ZK_SUCCESS) return Fail(out, "cannot write the PNG file");
  return rc == DICOM_SUCCESS ? 0 : 1;
}

}  // namespace zdtool

// ZDicomDS: annotation objects (zdicom/annot.h) into presentation state
// graphic and text objects, and back.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>
#include <zdicom/kernel.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "dataset/dataset_aux.h"

namespace {

// Only ZK_SUCCESS counts as success; every other kernel code is a failure.
bool Ok(int32_t code) { return code == ZK_SUCCESS; }

// One converted object: a graphic or a text record with the storage its
// pointers point into.
struct Converted {
  // Set for ZANN_TEXT and ZANN_TEXT_POINTER, which go out as a DICOMTEXTOBJECT instead of a
  // graphic.
  bool isText = false;
  // Stays a polyline unless the switch picks point, circle, ellipse or interpolated.
  uint32_t type = GRAPHIC_TYPE_POLYLINE;
  bool filled = false;
  // Flattened x,y pairs that DICOMGRAPHICOBJECT::points points into, so this vector must outlive
  // the create call.
  std::vector<float> points;
  std::string text;
  float topLeft[2] = {}, bottomRight[2] = {}, anchor[2] = {};
  // These say whether topLeft/bottomRight and anchor hold real values, since only then are they
  // handed to the text object.
  bool hasBox = false, hasAnchor = false;
};

// Interleaves the coordinates as x0,y0,x1,y1,…; for example, three points give six floats.
std::vector<float> Floats(const std::vector<ZANNPOINT>& points) {
  std::vector<float> out;
  out.reserve(points.size() * 2);
  for (const ZANNPOINT& p : points) {
    out.push_back(static_cast<float>(p.x));
    out.push_back(static_cast<float>(p.y));
  }
  return out;
}

}  // namespace

// All seven getters must be loaded before anything is read. With `item` null, the object is still
// converted and offered to the hook, but nothing is stored; the layer name then comes from the
// first graphic annotation item. `flags` is ignored.
uint16_t ZDicomDS::ConvertZARNAnnObjToDicomAnnObjs(ZANNOBJECT object, DICOMELEMENT* item, uint32_t /*flags*/) {
  const zd::imaging::EntryPoints& ann = aux_->entryPoints;
  if (ann.annGetPoints == nullptr || ann.annGetPointCount == nullptr || ann.annGetFillMode == nullptr ||
      ann.annGetTextLen == nullptr || ann.annGetText == nullptr || ann.annGetRect == nullptr ||
      ann.annGetType == nullptr) {
    return DICOM_ERROR_ANN_LIBRARY;
  }
  if (object == nullptr || (item != nullptr && !CheckElement(item))) return DICOM_ERROR_PARAMETER;
  uint32_t type = 0;
  if (!Ok(ann.annGetType(object, &type))) return DICOM_ERROR_PRESENTATION;

  uint32_t count = 0, fill = ZANN_FILL_TRANSPARENT;
  std::vector<ZANNPOINT> points;
  // A failed count or a count of zero leaves `points` empty instead of failing here. The getter
  // may lower `count`, so the vector is resized to what it reports.
  if (Ok(ann.annGetPointCount(object, &count)) && count != 0) {
    points.resize(count);
    if (!Ok(ann.annGetPoints(object, points.data(), &count))) return DICOM_ERROR_PRESENTATION;
    points.resize(count);
  }
  // The result is ignored, so a failure keeps the transparent default.
  ann.annGetFillMode(object, &fill);
  const bool opaque = fill == ZANN_FILL_OPAQUE;
  ZANNRECT rect{};
  const bool hasRect = Ok(ann.annGetRect(object, &rect));

  Converted c;
  switch (type) {
    case ZANN_LINE:
    case ZANN_RULER:
      // Lines and rulers keep only their first two points and go out as a two-point polyline.
      if (points.size() < 2) return DICOM_ERROR_PRESENTATION;
      points.resize(2);
      break;
    case ZANN_POINT:
      if (points.empty()) return DICOM_ERROR_PRESENTATION;
      points.resize(1);
      c.type = GRAPHIC_TYPE_POINT;
      break;
    case ZANN_POLYLINE:
      break;
    case ZANN_FREEHAND:
    case ZANN_FREEHAND_SPLINE:
      c.filled = opaque;
      break;
    case ZANN_POLYGON:
      // A polygon is closed by repeating its first point; for example, 3 vertices become 4 points.
      if (!points.empty()) points.push_back(points.front());
      c.filled = opaque;
      break;
    case ZANN_RECTANGLE:
      if (!hasRect) return DICOM_ERROR_PRESENTATION;
      // Five points from top-left round to top-left make a closed outline, which the reverse
      // conversion reads back as a four-vertex polygon.
      points = {{rect.left, rect.top}, {rect.right, rect.top}, {rect.right, rect.bottom},
                {rect.left, rect.bottom}, {rect.left, rect.top}};
      c.filled = opaque;
      break;
    case ZANN_ELLIPSE: {
      if (!hasRect) return DICOM_ERROR_PRESENTATION;
      // Example: rect 10,20,50,40 gives centre 30,30, w 40 and h 20. Since w > h, the points are
      // (10,30),(50,30),(30,20),(30,40). When w equals h, a circle is written instead, as its
      // centre and one point at radius w/2.
      const double cx = (rect.left + rect.right) / 2, cy = (rect.top + rect.bottom) / 2;
      const double w = std::fabs(rect.right - rect.left), h = std::fabs(rect.bottom - rect.top);
      if (w == h) {
        c.type = GRAPHIC_TYPE_CIRCLE;
        points = {{cx, cy}, {cx + w / 2, cy}};
      } else {
        // Major axis first (PS3.3 C.10.5.1.2).
        c.type = GRAPHIC_TYPE_ELLIPSE;
        const ZANNPOINT across[2] = {{rect.left, cy}, {rect.right, cy}}, down[2] = {{cx, rect.top}, {cx, rect.bottom}};
        points = w > h ? std::vector<ZANNPOINT>{across[0], across[1], down[0], down[1]}
                       : std::vector<ZANNPOINT>{down[0], down[1], across[0], across[1]};
      }
      c.filled = opaque;
      break;
    }
    case ZANN_CURVE:
    case ZANN_CLOSED_CURVE:
      c.type = GRAPHIC_TYPE_INTERPOLATED;
      if (type == ZANN_CLOSED_CURVE) {
        if (!points.empty()) points.push_back(points.front());
        c.filled = opaque;
      }
      break;
    case ZANN_TEXT:
    case ZANN_TEXT_POINTER: {
      c.isText = true;
      uint32_t length = 0;
      if (!Ok(ann.annGetTextLen(object, &length))) return DICOM_ERROR_PRESENTATION;
      // The zero-filled length+1 buffer keeps the text terminated, and c.text stops at the first
      // NUL.
      std::vector<char> text(size_t{length} + 1, '\0');
      if (!Ok(ann.annGetText(object, text.data(), length + 1))) return DICOM_ERROR_PRESENTATION;
      c.text = text.data();
      if (type == ZANN_TEXT_POINTER) {
        if (points.empty()) return DICOM_ERROR_PRESENTATION;
        c.anchor[0] = static_cast<float>(points[0].x);
        c.anchor[1] = static_cast<float>(points[0].y);
        c.hasAnchor = true;
      }
      // The box is where the text was drawn; a pointer keeps it beside its anchor.
      if (hasRect && (type == ZANN_TEXT || rect.right != rect.left || rect.bottom != rect.top)) {
        c.topLeft[0] = static_cast<float>(std::min(rect.left, rect.right));
        c.topLeft[1] = static_cast<float>(std::min(rect.top, rect.bottom));
        c.bottomRight[0] = static_cast<float>(std::max(rect.left, rect.right));
        c.bottomRight[1] = static_cast<float>(std::max(rect.top, rect.bottom));
        c.hasBox = true;
      }
      // A text object must have a box, an anchor or both.
      if (!c.hasBox && !c.hasAnchor) return DICOM_ERROR_PRESENTATION;
      break;
    }
    default:
      return DICOM_ERROR_NOT_SUPPORTED;
  }
  if (!c.isText) {
    if (points.empty()) return DICOM_ERROR_PRESENTATION;
    if (points.size() > 0xFFFF) return DICOM_ERROR_NOT_SUPPORTED;  // (0070,0021) is 16-bit
    c.points = Floats(points);
  }

  DICOMELEMENT* layerItem = item != nullptr ? item : FindFirstGraphicAnnSQItem();
  char* layer = layerItem != nullptr ? const_cast<char*>(GetLayerName(layerItem)) : nullptr;
  if (c.isText) {
    DICOMTEXTOBJECT t{};
    t.structSize = sizeof t;
    t.layerName = layer;
    t.text = c.text.data();
    if (c.hasBox) {
      t.boundingBoxTopLeft = c.topLeft;
      t.boundingBoxBottomRight = c.bottomRight;
    }
    t.boundingBoxUnits = GRAPHIC_UNITS_PIXEL;
    t.justification = TEXT_JUSTIFY_LEFT;
    if (c.hasAnchor) t.anchorPoint = c.anchor;
    t.anchorPointUnits = GRAPHIC_UNITS_PIXEL;
    t.anchorPointVisible = 1;
    // The hook gets null for the kind not made; a non-zero code from it is returned as is and
    // nothing is created.
    if (const uint16_t code = OnConvertZARNAnnObjToDicomAnnObj(nullptr, &t)) return code;
    return item != nullptr ? CreateTextObject(item, &t, 0) : static_cast<uint16_t>(DICOM_SUCCESS);
  }
  DICOMGRAPHICOBJECT g{};
  g.structSize = sizeof g;
  g.layerName = layer;
  g.type = c.type;
  g.units = GRAPHIC_UNITS_PIXEL;
  g.filled = c.filled ? 1 : 0;
  // The halving is exact because Floats writes pairs, and the 0xFFFF check above keeps the count
  // within 16 bits.
  g.pointCount = static_cast<uint16_t>(c.points.size() / 2);
  g.points = c.points.data();
  if (const uint16_t code = OnConvertZARNAnnObjToDicomAnnObj(&g, nullptr)) return code;
  return item != nullptr ? CreateGraphicObject(item, &g, 0) : static_cast<uint16_t>(DICOM_SUCCESS);
}

// Builds one library object from a graphic or a text record. When both are given, only the graphic
// is used. All six setters must be loaded and structSize must match exactly. *object is cleared
// after these checks and set only on success.
uint16_t ZDicomDS::ConvertDicomAnnObjToZARNAnnObj(ZANNOBJECT* object, DICOMGRAPHICOBJECT* graphic,
                                                  DICOMTEXTOBJECT* text) {
  const zd::imaging::EntryPoints& ann = aux_->entryPoints;
  if (ann.annCreate == nullptr || ann.annDefine == nullptr || ann.annSetPoints == nullptr ||
      ann.annSetRect == nullptr || ann.annSetFillMode == nullptr || ann.annSetText == nullptr) {
    return DICOM_ERROR_ANN_LIBRARY;
  }
  if (object == nullptr || (graphic == nullptr && text == nullptr)) return DICOM_ERROR_PARAMETER;
  if ((graphic != nullptr && graphic->structSize != sizeof *graphic) ||
      (text != nullptr && text->structSize != sizeof *text)) {
    return DICOM_ERROR_STRUCT_SIZE;
  }
  *object = nullptr;
  ZANNOBJECT made = nullptr;
  bool ok = true;
  if (graphic != nullptr) {
    // The library draws in image pixels; display fractions need the viewer's area.
    if (graphic->units != GRAPHIC_UNITS_PIXEL) return DICOM_ERROR_NOT_SUPPORTED;
    // A null points array is treated as zero points, so each shape's minimum-count check rejects
    // it.
    const uint32_t n = graphic->points != nullptr ? graphic->pointCount : 0;
    std::vector<ZANNPOINT> points(n);
    for (uint32_t i = 0; i < n; ++i) points[i] = {graphic->points[2 * i], graphic->points[2 * i + 1]};
    // The outline is closed only when there are at least three points and the last equals the
    // first exactly. The five-point rectangle written above is one such outline.
    const bool closed = n >= 3 && points.front().x == points.back().x && points.front().y == points.back().y;
    // Only filled == 1 gives an opaque fill; any other value is transparent.
    const uint32_t fill = graphic->filled == 1 ? ZANN_FILL_OPAQUE : ZANN_FILL_TRANSPARENT;
    switch (graphic->type) {
      case GRAPHIC_TYPE_POINT:
        if (n < 1) return DICOM_ERROR_PRESENTATION;
        // A point is defined by starting and ending at the same location.
        ok = Ok(ann.annCreate(ZANN_POINT, &made)) && Ok(ann.annDefine(made, &points[0], ZANN_DEFINE_START)) &&
             Ok(ann.annDefine(made, &points[0], ZANN_DEFINE_END));
        break;
      case GRAPHIC_TYPE_POLYLINE:
      case GRAPHIC_TYPE_INTERPOLATED: {
        if (n < 2) return DICOM_ERROR_PRESENTATION;
        const bool curve = graphic->type == GRAPHIC_TYPE_INTERPOLATED;
        // A closed outline is a polygon (or closed curve) holding its first point once.
        if (closed) points.pop_back();
        const uint32_t type = curve ? (closed ? ZANN_CLOSED_CURVE : ZANN_CURVE) : (closed ? ZANN_POLYGON : ZANN_POLYLINE);
        ok = Ok(ann.annCreate(type, &made)) &&
             Ok(ann.annSetPoints(made, points.data(), static_cast<uint32_t>(points.size()))) &&
             (!closed || Ok(ann.annSetFillMode(made, fill)));
        break;
      }
      case GRAPHIC_TYPE_CIRCLE:
      case GRAPHIC_TYPE_ELLIPSE: {
        ZANNRECT rect{};
        if (graphic->type == GRAPHIC_TYPE_CIRCLE) {
          if (n < 2) return DICOM_ERROR_PRESENTATION;
          // The radius is the distance from the centre to the second point; for example, (30,30)
          // and (50,30) give r 20 and rect 10,10,50,50.
          const double r = std::hypot(points[1].x - points[0].x, points[1].y - points[0].y);
          rect = {points[0].x - r, points[0].y - r, points[0].x + r, points[0].y + r};
        } else {
          // The library's ellipses are upright: the box of the axes' ends.
          if (n < 4) return DICOM_ERROR_PRESENTATION;
          // The box is grown over the four axis ends; the ellipse example above gives back rect
          // 10,20,50,40. Axes that are not upright still yield an upright box.
          rect = {points[0].x, points[0].y, points[0].x, points[0].y};
          for (uint32_t i = 1; i < 4; ++i) {
            rect.left = std::min(rect.left, points[i].x);
            rect.right = std::max(rect.right, points[i].x);
            rect.top = std::min(rect.top, points[i].y);
            rect.bottom = std::max(rect.bottom, points[i].y);
          }
        }
        ok = Ok(ann.annCreate(ZANN_ELLIPSE, &made)) && Ok(ann.annSetRect(made, &rect)) &&
             Ok(ann.annSetFillMode(made, fill));
        break;
      }
      default:
        return DICOM_ERROR_NOT_SUPPORTED;
    }
  } else {
    // A box counts only when both corners are given.
    const bool box = text->boundingBoxTopLeft != nullptr && text->boundingBoxBottomRight != nullptr;
    if (text->text == nullptr || (!box && text->anchorPoint == nullptr)) return DICOM_ERROR_PRESENTATION;
    if ((box && text->boundingBoxUnits != GRAPHIC_UNITS_PIXEL) ||
        (text->anchorPoint != nullptr && text->anchorPointUnits != GRAPHIC_UNITS_PIXEL)) {
      return DICOM_ERROR_NOT_SUPPORTED;
    }
    ZANNRECT rect{};
    if (box) {
      rect = {text->boundingBoxTopLeft[0], text->boundingBoxTopLeft[1], text->boundingBoxBottomRight[0],
              text->boundingBoxBottomRight[1]};
    } else {
      // Without a box, the rect shrinks to the anchor point.
      rect = {text->anchorPoint[0], text->anchorPoint[1], text->anchorPoint[0], text->anchorPoint[1]};
    }
    // An anchor makes the object a text pointer, with the anchor as its single point.
    const bool pointer = text->anchorPoint != nullptr;
    ok = Ok(ann.annCreate(pointer ? ZANN_TEXT_POINTER : ZANN_TEXT, &made)) && Ok(ann.annSetRect(made, &rect)) &&
         Ok(ann.annSetText(made, text->text));
    if (ok && pointer) {
      const ZANNPOINT anchor = {text->anchorPoint[0], text->anchorPoint[1]};
      ok = Ok(ann.annSetPoints(made, &anchor, 1));
    }
  }
  // Any failed step destroys the partly built object and leaves *object null.
  if (!ok) {
    if (made != nullptr) Z_AnnDestroy(made);
    return DICOM_ERROR_PRESENTATION;
  }
  *object = made;
  return DICOM_SUCCESS;
}

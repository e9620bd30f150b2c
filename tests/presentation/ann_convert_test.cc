// Annotation objects into presentation state graphic and text objects, and back.
#include <gtest/gtest.h>
#include <zdicom/annot.h>
#include <zdicom/dataset.h>
#include <zdicom/errors.h>
#include <zdicom/kernel.h>

#include <string>
#include <vector>

#include "dataset/dataset_aux.h"

namespace {

// An all-ones item position passed to CreateGraphicAnnSQItem. Each data set here holds a single
// annotation item, so the converted records fill it from index 0 in conversion order.
constexpr uint32_t kAppend = 0xFFFFFFFFu;

// A subclass that reaches the protected aux_, so a test can clear single annotation-library entry
// points and watch the converter refuse.
struct Probe : ZDicomDS {
  Probe() : ZDicomDS(nullptr) {}
  zd::imaging::EntryPoints& Entries() { return aux_->entryPoints; }
};

// An annotation object that destroys itself.
struct Ann {
  // Set by Z_AnnCreate in the constructor. A failed create leaves it null, and the destructor then
  // skips Z_AnnDestroy.
  ZANNOBJECT object = nullptr;
  explicit Ann(uint32_t type) { EXPECT_EQ(Z_AnnCreate(type, &object), ZK_SUCCESS); }
  ~Ann() {
    if (object != nullptr) Z_AnnDestroy(object);
  }
};

struct Readback {
  // 64 floats hold up to 32 (x, y) pairs, which matches the capacity passed in through pointCount.
  std::vector<float> points = std::vector<float>(64);
  DICOMGRAPHICOBJECT g{};
};

Readback Graphic(ZDicomDS& ps, DICOMELEMENT* item, uint32_t index) {
  Readback r;
  // On entry, pointCount is the buffer capacity in points. On return, it is the number of points
  // written, and points is resized to twice that so back() is the last y.
  r.g.pointCount = 32;
  r.g.points = r.points.data();
  EXPECT_EQ(ps.GetGraphicObjectInfo(item, index, &r.g, sizeof r.g), DICOM_SUCCESS);
  r.points.resize(size_t{r.g.pointCount} * 2);
  return r;
}

}  // namespace

TEST(AnnConvert, EachShapeBecomesItsGraphicObject) {
  const std::vector<ZANNPOINT> three = {{1, 2}, {10, 2}, {10, 12}};
  const ZANNRECT wide = {0, 0, 20, 10}, square = {0, 0, 10, 10};
  // Each case gives an annotation type, its points or bounding rect, and a fill mode. It also
  // gives the graphic type, point count, filled flag, and first and last coordinates expected
  // back. Closed shapes repeat their first point: the 3-point polygon comes back as 4 points
  // ending at (1, 2), and the rect {0,0,20,10} comes back as 5 corners ending at (0, 0). An opaque
  // polyline and a translucent rectangle both report filled 0.
  const struct {
    const char* name;
    uint32_t type;
    std::vector<ZANNPOINT> points;
    const ZANNRECT* rect;
    uint32_t fill;
    uint32_t graphicType;
    uint16_t pointCount;
    uint32_t filled;
    std::vector<float> firstAndLast;  // x0, y0, xn, yn
  } cases[] = {
      {"line", ZANN_LINE, {{1, 2}, {3, 4}}, nullptr, 0, GRAPHIC_TYPE_POLYLINE, 2, 0, {1, 2, 3, 4}},
      {"ruler", ZANN_RULER, {{1, 2}, {3, 4}}, nullptr, 0, GRAPHIC_TYPE_POLYLINE, 2, 0, {1, 2, 3, 4}},
      {"point", ZANN_POINT, {{5, 6}}, nullptr, 0, GRAPHIC_TYPE_POINT, 1, 0, {5, 6, 5, 6}},
      {"polyline", ZANN_POLYLINE, three, nullptr, ZANN_FILL_OPAQUE, GRAPHIC_TYPE_POLYLINE, 3, 0, {1, 2, 10, 12}},
      {"freehand filled", ZANN_FREEHAND, three, nullptr, ZANN_FILL_OPAQUE, GRAPHIC_TYPE_POLYLINE, 3, 1, {1, 2, 10, 12}},
      {"polygon closes", ZANN_POLYGON, three, nullptr, ZANN_FILL_OPAQUE, GRAPHIC_TYPE_POLYLINE, 4, 1, {1, 2, 1, 2}},
      {"rectangle", ZANN_RECTANGLE, {}, &wide, ZANN_FILL_TRANSLUCENT, GRAPHIC_TYPE_POLYLINE, 5, 0, {0, 0, 0, 0}},
      {"circle", ZANN_ELLIPSE, {}, &square, 0, GRAPHIC_TYPE_CIRCLE, 2, 0, {5, 5, 10, 5}},
      {"ellipse, major axis first", ZANN_ELLIPSE, {}, &wide, ZANN_FILL_OPAQUE, GRAPHIC_TYPE_ELLIPSE, 4, 1, {0, 5, 10, 10}},
      {"open curve", ZANN_CURVE, three, nullptr, 0, GRAPHIC_TYPE_INTERPOLATED, 3, 0, {1, 2, 10, 12}},
      {"closed curve", ZANN_CLOSED_CURVE, three, nullptr, ZANN_FILL_OPAQUE, GRAPHIC_TYPE_INTERPOLATED, 4, 1, {1, 2, 1, 2}},
  };
  // In the ellipse rows, the square rect {0,0,10,10} becomes a circle stored as its centre (5, 5)
  // and a rim point (10, 5). The wide rect {0,0,20,10} becomes a 4-point ellipse that starts at
  // (0, 5) on the major axis and ends at (10, 10) on the minor axis.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ann ann(c.type);
    if (!c.points.empty()) {
      ASSERT_EQ(Z_AnnSetPoints(ann.object, c.points.data(), static_cast<uint32_t>(c.points.size())), ZK_SUCCESS);
    }
    if (c.rect != nullptr) {
      ASSERT_EQ(Z_AnnSetRect(ann.object, c.rect), ZK_SUCCESS);
    }
    ASSERT_EQ(Z_AnnSetFillMode(ann.object, c.fill), ZK_SUCCESS);
    // Each case gets a fresh data set, so the converted graphic is always at index 0 of the new
    // item.
    ZDicomDS ps(nullptr);
    DICOMELEMENT* item = ps.CreateGraphicAnnSQItem(kAppend, "L");
    ASSERT_EQ(ps.ConvertZARNAnnObjToDicomAnnObjs(ann.object, item, 0), DICOM_SUCCESS);
    Readback r = Graphic(ps, item, 0);
    EXPECT_EQ(r.g.type, c.graphicType);
    // Whatever the shape, the graphic is expected in pixel units and with the layer name given
    // when the item was created.
    EXPECT_EQ(r.g.units, static_cast<uint32_t>(GRAPHIC_UNITS_PIXEL));
    EXPECT_EQ(r.g.filled, c.filled);
    ASSERT_EQ(r.g.pointCount, c.pointCount);
    EXPECT_EQ(r.points[0], c.firstAndLast[0]);
    EXPECT_EQ(r.points[1], c.firstAndLast[1]);
    EXPECT_EQ(r.points[r.points.size() - 2], c.firstAndLast[2]);
    EXPECT_EQ(r.points.back(), c.firstAndLast[3]);
    EXPECT_STREQ(r.g.layerName, "L");
  }
}

TEST(AnnConvert, TextsKeepTheirBoxAndPointersTheirAnchor) {
  ZDicomDS ps(nullptr);
  DICOMELEMENT* item = ps.CreateGraphicAnnSQItem(kAppend, "L");
  // The text's bounding box must come back with bottomRight[0] equal to this rect's 60.
  const ZANNRECT box = {10, 20, 60, 30};
  Ann text(ZANN_TEXT), pointer(ZANN_TEXT_POINTER);
  Z_AnnSetRect(text.object, &box);
  Z_AnnSetText(text.object, "lesion");
  Z_AnnSetRect(pointer.object, &box);
  Z_AnnSetText(pointer.object, "here");
  const ZANNPOINT tip = {4, 5};
  // The pointer's single point becomes its text object's anchor. The plain text gets no anchor at
  // all.
  Z_AnnSetPoints(pointer.object, &tip, 1);
  // Both records land in the same item, so text objects are indexed in conversion order: 0 for the
  // text and 1 for the pointer.
  ASSERT_EQ(ps.ConvertZARNAnnObjToDicomAnnObjs(text.object, item, 0), DICOM_SUCCESS);
  ASSERT_EQ(ps.ConvertZARNAnnObjToDicomAnnObjs(pointer.object, item, 0), DICOM_SUCCESS);

  DICOMTEXTOBJECT t;
  ASSERT_EQ(ps.GetTextObjectInfo(item, 0, &t, sizeof t), DICOM_SUCCESS);
  EXPECT_STREQ(t.text, "lesion");
  ASSERT_NE(t.boundingBoxBottomRight, nullptr);
  EXPECT_EQ(t.boundingBoxBottomRight[0], 60.f);
  EXPECT_EQ(t.anchorPoint, nullptr);
  ASSERT_EQ(ps.GetTextObjectInfo(item, 1, &t, sizeof t), DICOM_SUCCESS);
  EXPECT_STREQ(t.text, "here");
  ASSERT_NE(t.anchorPoint, nullptr);
  EXPECT_EQ(t.anchorPoint[0], 4.f);
  EXPECT_EQ(t.anchorPointVisible, 1u);
}

namespace {
// Tallies what the conversion callback received. The answer field is what the callback returns,
// which lets a test make it refuse.
struct Seen {
  int graphics = 0, texts = 0;
  uint16_t answer = DICOM_SUCCESS;
};
// Each call carries either a graphic or a text record. The value returned here becomes the
// conversion's result.
uint16_t ZAPI Count(DICOMGRAPHICOBJECT* graphic, DICOMTEXTOBJECT* text, void* user) {
  auto* seen = static_cast<Seen*>(user);
  seen->graphics += graphic != nullptr;
  seen->texts += text != nullptr;
  return seen->answer;
}
}  // namespace

TEST(AnnConvert, EveryRecordPassesTheCallbackWhichCanStopIt) {
  Probe ps;
  DICOMELEMENT* item = ps.CreateGraphicAnnSQItem(kAppend, "FIRST");
  Ann line(ZANN_LINE);
  const ZANNPOINT ends[2] = {{0, 0}, {1, 1}};
  Z_AnnSetPoints(line.object, ends, 2);
  Seen seen;
  ps.SetAnnConversionCallback(&Count, &seen);
  // No item: the record only goes to the callback, named after the first item's layer.
  ASSERT_EQ(ps.ConvertZARNAnnObjToDicomAnnObjs(line.object, nullptr, 0), DICOM_SUCCESS);
  EXPECT_EQ(seen.graphics, 1);
  // With a null item nothing is stored, so the item created above still holds no graphics.
  uint32_t count = 0;
  ps.GetGraphicObjectCount(item, &count);
  EXPECT_EQ(count, 0u);
  // A callback that returns an error ends the conversion with that same code, and nothing is added
  // to the item.
  seen.answer = DICOM_ERROR_PARAMETER;
  EXPECT_EQ(ps.ConvertZARNAnnObjToDicomAnnObjs(line.object, item, 0), DICOM_ERROR_PARAMETER);
  ps.GetGraphicObjectCount(item, &count);
  EXPECT_EQ(count, 0u);

  Ann page(ZANN_CONTAINER);
  // With the callback removed, a container page is still not convertible, and a null object is a
  // parameter error.
  ps.SetAnnConversionCallback(nullptr, nullptr);
  EXPECT_EQ(ps.ConvertZARNAnnObjToDicomAnnObjs(page.object, item, 0), DICOM_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(ps.ConvertZARNAnnObjToDicomAnnObjs(nullptr, item, 0), DICOM_ERROR_PARAMETER);
  // Clearing an entry point the conversion needs turns the call into DICOM_ERROR_ANN_LIBRARY.
  ps.Entries().annGetRect = nullptr;
  EXPECT_EQ(ps.ConvertZARNAnnObjToDicomAnnObjs(line.object, item, 0), DICOM_ERROR_ANN_LIBRARY);
  ZANNOBJECT out = nullptr;
  float p[2] = {1, 1};
  // Fields in order: struct size, no layer, a point in pixel units, not filled, and one point at
  // (1, 1).
  DICOMGRAPHICOBJECT g{sizeof g, nullptr, GRAPHIC_TYPE_POINT, GRAPHIC_UNITS_PIXEL, 0, 1, p};
  // The reverse direction also refuses when annSetText is missing, even for a graphic that carries
  // no text.
  ps.Entries().annSetText = nullptr;
  EXPECT_EQ(ps.ConvertDicomAnnObjToZARNAnnObj(&out, &g, nullptr), DICOM_ERROR_ANN_LIBRARY);
}

TEST(AnnConvert, GraphicObjectsBecomeAnnotationObjects) {
  ZDicomDS ps(nullptr);
  // Reverse cases give the graphic type, units, points, filled flag, the expected code and, on
  // success, the annotation type and point count. The closed rows end where they begin, and each
  // comes back as a closed type with 3 points because the repeated last point is dropped. The
  // circle is centre (10, 10) with rim point (13, 14), a radius of 5 by 3-4-5, which gives a rect
  // from 5 to 15. Display units are not supported, and an ellipse with only 2 points is refused.
  const struct {
    const char* name;
    uint32_t graphicType;
    uint32_t units;
    std::vector<float> points;
    uint32_t filled;
    uint16_t code;
    uint32_t annType;
    uint32_t annPoints;
  } cases[] = {
      {"point", GRAPHIC_TYPE_POINT, GRAPHIC_UNITS_PIXEL, {3, 4}, 0, DICOM_SUCCESS, ZANN_POINT, 1},
      {"open polyline", GRAPHIC_TYPE_POLYLINE, GRAPHIC_UNITS_PIXEL, {0, 0, 5, 5, 9, 0}, 0, DICOM_SUCCESS, ZANN_POLYLINE, 3},
      {"closed polyline", GRAPHIC_TYPE_POLYLINE, GRAPHIC_UNITS_PIXEL, {0, 0, 5, 5, 9, 0, 0, 0}, 1, DICOM_SUCCESS,
       ZANN_POLYGON, 3},
      {"closed curve", GRAPHIC_TYPE_INTERPOLATED, GRAPHIC_UNITS_PIXEL, {0, 0, 5, 5, 9, 0, 0, 0}, 0, DICOM_SUCCESS,
       ZANN_CLOSED_CURVE, 3},
      {"circle", GRAPHIC_TYPE_CIRCLE, GRAPHIC_UNITS_PIXEL, {10, 10, 13, 14}, 1, DICOM_SUCCESS, ZANN_ELLIPSE, 0},
      {"display units", GRAPHIC_TYPE_POINT, GRAPHIC_UNITS_DISPLAY, {0.5f, 0.5f}, 0, DICOM_ERROR_NOT_SUPPORTED, 0, 0},
      {"ellipse short of points", GRAPHIC_TYPE_ELLIPSE, GRAPHIC_UNITS_PIXEL, {0, 0, 1, 1}, 0, DICOM_ERROR_PRESENTATION,
       0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> points = c.points;
    DICOMGRAPHICOBJECT g{sizeof g, nullptr, c.graphicType, c.units, c.filled,
                         static_cast<uint16_t>(points.size() / 2), points.data()};
    ZANNOBJECT out = nullptr;
    ASSERT_EQ(ps.ConvertDicomAnnObjToZARNAnnObj(&out, &g, nullptr), c.code);
    // A refused conversion leaves out null.
    if (c.code != DICOM_SUCCESS) {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    uint32_t type = 0, count = 0, fill = 0;
    Z_AnnGetType(out, &type);
    EXPECT_EQ(type, c.annType);
    if (c.annType != ZANN_ELLIPSE) {
      Z_AnnGetPointCount(out, &count);
      EXPECT_EQ(count, c.annPoints);
    } else {
      ZANNRECT rect{};
      ASSERT_EQ(Z_AnnGetRect(out, &rect), ZK_SUCCESS);
      EXPECT_DOUBLE_EQ(rect.left, 5);  // radius 5 around (10, 10)
      EXPECT_DOUBLE_EQ(rect.bottom, 15);
    }
    Z_AnnGetFillMode(out, &fill);
    // The expected fill is opaque when the record is filled and the result is neither a point nor
    // a polyline, and transparent otherwise.
    EXPECT_EQ(fill, c.filled == 1 && c.annType != ZANN_POINT && c.annType != ZANN_POLYLINE
                        ? static_cast<uint32_t>(ZANN_FILL_OPAQUE)
                        : static_cast<uint32_t>(ZANN_FILL_TRANSPARENT));
    Z_AnnDestroy(out);
  }

  float topLeft[2] = {1, 2}, bottomRight[2] = {30, 12}, anchor[2] = {40, 50};
  // A text with a pixel-unit anchor becomes a text pointer. Its single point is the anchor (40,
  // 50), and its text length is 4 for "note".
  DICOMTEXTOBJECT t{sizeof t, nullptr, const_cast<char*>("note"), topLeft, bottomRight, GRAPHIC_UNITS_PIXEL,
                    TEXT_JUSTIFY_LEFT, anchor, GRAPHIC_UNITS_PIXEL, 1};
  ZANNOBJECT out = nullptr;
  ASSERT_EQ(ps.ConvertDicomAnnObjToZARNAnnObj(&out, nullptr, &t), DICOM_SUCCESS);
  uint32_t type = 0, length = 0;
  Z_AnnGetType(out, &type);
  EXPECT_EQ(type, static_cast<uint32_t>(ZANN_TEXT_POINTER));
  Z_AnnGetTextLen(out, &length);
  EXPECT_EQ(length, 4u);
  ZANNPOINT tip{};
  // Capacity of one point for Z_AnnGetPoints.
  uint32_t one = 1;
  ASSERT_EQ(Z_AnnGetPoints(out, &tip, &one), ZK_SUCCESS);
  EXPECT_EQ(tip.x, 40);
  Z_AnnDestroy(out);
}

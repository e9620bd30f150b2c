// Presentation state members: identification, image references, layers,
// annotation items with their graphic and text objects.
#include <gtest/gtest.h>
#include <zdicom/dataset.h>
#include <zdicom/dictionary.h>
#include <zdicom/errors.h>
#include <zdicom/kernel.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kAppend = 0xFFFFFFFFu;
// Setters report a bad structSize as the kernel's ZK_ERROR_STRUCT_SIZE narrowed to 16 bits, while
// getters return DICOM_ERROR_STRUCT_SIZE, so setter results in these tests are compared against
// this value.
constexpr uint16_t kWrongSetterSize = static_cast<uint16_t>(ZK_ERROR_STRUCT_SIZE);

// Inserts a string element under parent, or at top level when parent is null (the second argument
// is true only when a parent is given), then stores one string value. ASSERT_ inside a void helper
// ends only the helper, so after a failure here the calling test keeps running.
void Put(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag, uint16_t vr, const char* text) {
  DICOMELEMENT* e = ds.InsertElement(parent, parent != nullptr, tag, vr, false, kAppend);
  ASSERT_NE(e, nullptr);
  ASSERT_NE(ds.SetStringValue(e, text, 1), 0u);
}

// A bare image: study, series, class and instance UIDs.
struct Image {
  ZDicomDS ds{nullptr};
  // Writes the four top-level UI elements a reference needs: SOP class (0008,0016), SOP instance
  // (0008,0018), study (0020,000D) and series (0020,000E). Every image built here shares the one
  // fixed class UID.
  Image(const char* study, const char* series, const char* instance) {
    Put(ds, nullptr, 0x00080016, VR_UI, "1.2.840.10008.5.1.4.1.1.2");
    Put(ds, nullptr, 0x00080018, VR_UI, instance);
    Put(ds, nullptr, 0x0020000D, VR_UI, study);
    Put(ds, nullptr, 0x0020000E, VR_UI, series);
  }
};

// With a null parent the search runs from the start of the data set. With a parent it runs from
// that parent's first child, and a parent without children yields null instead of falling back to
// a top-level search.
DICOMELEMENT* Child(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag) {
  DICOMELEMENT* first = parent == nullptr ? nullptr : ds.GetChildElement(parent, true);
  if (parent != nullptr && first == nullptr) return nullptr;
  return ds.FindFirstElement(first, tag, true);
}

// Counts only TAG_ITEM children, walking siblings from the sequence's first child; a null sequence
// counts 0.
uint32_t Items(ZDicomDS& ds, DICOMELEMENT* sequence) {
  uint32_t n = 0;
  for (DICOMELEMENT* e = sequence ? ds.GetChildElement(sequence, true) : nullptr; e; e = ds.GetNextElement(e, true, true)) {
    n += e->tag == TAG_ITEM;
  }
  return n;
}

// Yields "" for a missing element, a zero-length element or a null string, so tests compare
// std::string values without null checks; the length test keeps GetStringValue off empty elements.
std::string Text(ZDicomDS& ds, DICOMELEMENT* parent, uint32_t tag) {
  DICOMELEMENT* e = Child(ds, parent, tag);
  const char* s = e != nullptr && e->length != 0 ? ds.GetStringValue(e, 0, 1) : nullptr;
  return s != nullptr ? s : "";
}

// Zero-initialising leaves grayscaleValue, rgbValue and description null, so a layer carries only
// the optional values a test sets. The name is borrowed, not copied into the struct.
DICOMGRAPHICLAYER Layer(const char* name, uint32_t order) {
  DICOMGRAPHICLAYER layer{};
  layer.structSize = sizeof layer;
  layer.name = const_cast<char*>(name);
  layer.order = order;
  return layer;
}

// points holds x,y pairs, so {1.5, 2.5, 10, 20, 30, 40} gives pointCount 3, and an odd trailing
// value is dropped by the division. An empty vector passes null points. The vector's storage is
// borrowed and must outlive the struct.
DICOMGRAPHICOBJECT Graphic(uint32_t type, std::vector<float>& points) {
  DICOMGRAPHICOBJECT o{};
  o.structSize = sizeof o;
  o.type = type;
  o.units = GRAPHIC_UNITS_PIXEL;
  o.pointCount = static_cast<uint16_t>(points.size() / 2);
  o.points = points.empty() ? nullptr : points.data();
  return o;
}

}  // namespace

TEST(PresState, IdentificationRoundTripsWithItsOwnVRs) {
  ZDicomDS ps(nullptr);
  VALUEDATE date{};
  date.year = 2026;
  date.month = 12;
  date.day = 13;
  // Fields in order: structSize, instance number, label, description, creation date, creation time
  // (null) and creator name.
  DICOMPRESSTATEINFO info{sizeof info, 7, const_cast<char*>("LABEL"), const_cast<char*>("A description, longer than 16"),
                          &date, nullptr, const_cast<char*>("Doe^Jane")};
  ASSERT_EQ(ps.SetPresStateInfo(&info), DICOM_SUCCESS);
  // Each member gets its own VR: label LO, creator PN, instance number IS.
  EXPECT_EQ(Child(ps, nullptr, 0x00700081)->vr, VR_LO);
  EXPECT_EQ(Child(ps, nullptr, 0x00700084)->vr, VR_PN);
  EXPECT_EQ(Child(ps, nullptr, 0x00200013)->vr, VR_IS);
  // 0070,0083 is the creation time, which was given as null.
  EXPECT_EQ(Child(ps, nullptr, 0x00700083), nullptr);  // null fields are skipped

  DICOMPRESSTATEINFO back;
  ASSERT_EQ(ps.GetPresStateInfo(&back, sizeof back), DICOM_SUCCESS);
  EXPECT_EQ(back.instanceNumber, 7u);
  EXPECT_STREQ(back.label, "LABEL");
  // A description over sixteen characters comes back whole.
  EXPECT_STREQ(back.description, "A description, longer than 16");
  EXPECT_STREQ(back.creatorName, "Doe^Jane");
  ASSERT_NE(back.creationDate, nullptr);
  EXPECT_EQ(back.creationDate->year, 2026);
  EXPECT_EQ(back.creationTime, nullptr);

  // One byte short of the struct is refused; the null-output check is a separate error code.
  EXPECT_EQ(ps.GetPresStateInfo(&back, sizeof back - 1), DICOM_ERROR_STRUCT_SIZE);
  EXPECT_EQ(ps.GetPresStateInfo(nullptr, sizeof back), DICOM_ERROR_NULL_ARGUMENT);
  // The setter rejects a structSize of 12 with the narrowed kernel code.
  info.structSize = 12;
  EXPECT_EQ(ps.SetPresStateInfo(&info), kWrongSetterSize);
}

TEST(PresState, ImageReferencesGroupBySeriesAndLeaveWithTheirLastImage) {
  ZDicomDS ps(nullptr);
  Image a("1.2.3", "1.2.3.1", "1.2.3.1.1"), b("1.2.3", "1.2.3.1", "1.2.3.1.2"), c("1.2.3", "1.2.3.2", "1.2.3.2.1");
  const uint32_t frames[] = {1, 3};
  // Frames {1, 3} go only on a's image item; b and c pass none.
  ASSERT_EQ(ps.AddPresStateImageRefByDS(&a.ds, frames, 2), DICOM_SUCCESS);
  ASSERT_EQ(ps.AddPresStateImageRefByDS(&b.ds, nullptr, 0), DICOM_SUCCESS);
  ASSERT_EQ(ps.AddPresStateImageRefByDS(&c.ds, nullptr, 0), DICOM_SUCCESS);

  // 0008,1115 is the referenced series sequence at top level.
  DICOMELEMENT* series = Child(ps, nullptr, 0x00081115);
  EXPECT_EQ(Items(ps, series), 2u);
  DICOMELEMENT* first = ps.FindFirstPresStateRefSeriesItem();
  uint32_t count = 0;
  ASSERT_EQ(ps.GetPresStateImageRefCount(first, &count), DICOM_SUCCESS);
  EXPECT_EQ(count, 2u);
  EXPECT_STREQ(ps.GetPresStateImageRefSOPInstance(first, 1), "1.2.3.1.2");
  // Two steps from the first series item reach null, so exactly two series items exist.
  EXPECT_EQ(ps.FindNextPresStateRefSeriesItem(ps.FindNextPresStateRefSeriesItem(first)), nullptr);
  DICOMELEMENT* image = ps.GetPresStateImageRefBySOPInstance("1.2.3.1.1");
  ASSERT_NE(image, nullptr);
  // The reference's class UID (0008,1150) is taken from the image's 0008,0016.
  EXPECT_EQ(Text(ps, image, 0x00081150), "1.2.840.10008.5.1.4.1.1.2");
  DICOMELEMENT* numbers = Child(ps, image, 0x00081160);
  ASSERT_NE(numbers, nullptr);
  EXPECT_EQ(numbers->vr, VR_IS);
  // The frame numbers sit in 0008,1160 with VR IS and two values; b, added without frames, has no
  // such element.
  EXPECT_EQ(ps.GetCountValue(numbers), 2u);
  EXPECT_EQ(Child(ps, ps.GetPresStateImageRefBySOPInstance("1.2.3.1.2"), 0x00081160), nullptr);

  // Another study is refused and adds nothing.
  ZDicomDS own(nullptr);
  // This state holds study 1.2.3, so an image of study 9.9 is refused and no series sequence is
  // created. ps had no study UID before its first add and still accepted it.
  Put(own, nullptr, 0x0020000D, VR_UI, "1.2.3");
  Image other("9.9", "9.9.1", "9.9.1.1");
  EXPECT_EQ(own.AddPresStateImageRefByDS(&other.ds, nullptr, 0), DICOM_ERROR_PRESENTATION);
  EXPECT_EQ(Child(own, nullptr, 0x00081115), nullptr);

  // c was its series' only image, so its series item goes too: two items become one. Removing the
  // same UID again is a parameter error.
  EXPECT_EQ(ps.RemovePresStateImageRefBySOPInstance("1.2.3.2.1"), DICOM_SUCCESS);
  EXPECT_EQ(Items(ps, series), 1u);  // its series went with it
  EXPECT_EQ(ps.RemovePresStateImageRefBySOPInstance("1.2.3.2.1"), DICOM_ERROR_PARAMETER);
  // a shares its series with b, so the series item stays.
  EXPECT_EQ(ps.RemovePresStateImageRefBySOPInstance("1.2.3.1.1"), DICOM_SUCCESS);
  EXPECT_EQ(Items(ps, series), 1u);  // one image of the series is left
  EXPECT_EQ(ps.RemoveAllPresStateImageRefs(), DICOM_SUCCESS);
  EXPECT_EQ(ps.FindFirstPresStateRefSeriesItem(), nullptr);

  // A missing file gives DICOM_ERROR_PRESENTATION; the same image saved with a meta header in
  // explicit VR little endian is then accepted by file name.
  EXPECT_EQ(ps.AddPresStateImageRefByFileName("/nonexistent/image.dcm", nullptr, 0), DICOM_ERROR_PRESENTATION);
  const std::string path = testing::TempDir() + "pstate_ref_image.dcm";
  ASSERT_EQ(a.ds.SaveDS(path.c_str(), DS_METAHEADER_PRESENT | DS_EXPLICIT_VR | DS_LITTLE_ENDIAN), DICOM_SUCCESS);
  EXPECT_EQ(ps.AddPresStateImageRefByFileName(path.c_str(), nullptr, 0), DICOM_SUCCESS);
  EXPECT_NE(ps.GetPresStateImageRefBySOPInstance("1.2.3.1.1"), nullptr);
}

// Layers are indexed in creation order and names must be unique; CreateLayer overwrites the index
// output, 99 becoming 0 and then 1.
TEST(PresState, LayersAreUniqueByNameAndTakeTheirAnnotationsAlong) {
  ZDicomDS ps(nullptr);
  uint16_t gray = 0xFFFF, rgb[3] = {1, 2, 3};
  DICOMGRAPHICLAYER marks = Layer("MARKS", 1), notes = Layer("NOTES", 2);
  marks.grayscaleValue = &gray;
  marks.rgbValue = rgb;
  marks.description = const_cast<char*>("measurements");
  uint32_t index = 99;
  ASSERT_EQ(ps.CreateLayer(&marks, &index), DICOM_SUCCESS);
  EXPECT_EQ(index, 0u);
  ASSERT_EQ(ps.CreateLayer(&notes, &index), DICOM_SUCCESS);
  EXPECT_EQ(index, 1u);
  DICOMGRAPHICLAYER again = Layer("MARKS", 5);
  // A duplicate name is refused even with a different order value, and the count stays 2.
  EXPECT_EQ(ps.CreateLayer(&again, &index), DICOM_ERROR_PARAMETER);
  uint32_t count = 0;
  ps.GetLayerCount(&count);
  EXPECT_EQ(count, 2u);

  DICOMGRAPHICLAYER back;
  // Optional gray, RGB and description come back as pointers only when they were set; NOTES set
  // none, so its grayscaleValue reads back null.
  ASSERT_EQ(ps.GetLayerInfo(0, &back, sizeof back), DICOM_SUCCESS);
  EXPECT_STREQ(back.name, "MARKS");
  EXPECT_EQ(back.order, 1u);
  ASSERT_NE(back.grayscaleValue, nullptr);
  EXPECT_EQ(*back.grayscaleValue, 0xFFFF);
  ASSERT_NE(back.rgbValue, nullptr);
  EXPECT_EQ(back.rgbValue[2], 3);
  EXPECT_STREQ(back.description, "measurements");
  ASSERT_EQ(ps.GetLayerInfo(1, &back, sizeof back), DICOM_SUCCESS);
  EXPECT_EQ(back.grayscaleValue, nullptr);
  // Index 2 is one past the two layers and gives DICOM_ERROR_READ; a 4-byte struct size gives
  // DICOM_ERROR_STRUCT_SIZE.
  EXPECT_EQ(ps.GetLayerInfo(2, &back, sizeof back), DICOM_ERROR_READ);
  EXPECT_EQ(ps.GetLayerInfo(0, &back, 4), DICOM_ERROR_STRUCT_SIZE);

  DICOMGRAPHICLAYER renamed = Layer("NOTES", 3);
  // Renaming layer 0 to a name layer 1 already holds is refused; a fresh name keeps index 0 and
  // the old name no longer resolves.
  EXPECT_EQ(ps.SetLayerInfo(0, &renamed), DICOM_ERROR_PARAMETER);  // would make two NOTES
  renamed.name = const_cast<char*>("RULERS");
  ASSERT_EQ(ps.SetLayerInfo(0, &renamed), DICOM_SUCCESS);
  ASSERT_EQ(ps.GetLayerIndex("RULERS", &index), DICOM_SUCCESS);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(ps.GetLayerElementByName("MARKS"), nullptr);

  // Two RULERS items (one appended, one at position 0) and one NOTES item; removing RULERS with
  // true deletes both RULERS items, leaving NOTES as the only one.
  ASSERT_NE(ps.CreateGraphicAnnSQItem(kAppend, "RULERS"), nullptr);
  ASSERT_NE(ps.CreateGraphicAnnSQItem(kAppend, "NOTES"), nullptr);
  ASSERT_NE(ps.CreateGraphicAnnSQItem(0, "RULERS"), nullptr);
  EXPECT_EQ(ps.RemoveLayerByName("RULERS", true), DICOM_SUCCESS);
  DICOMELEMENT* left = ps.FindFirstGraphicAnnSQItem();
  ASSERT_NE(left, nullptr);
  EXPECT_STREQ(ps.GetLayerName(left), "NOTES");
  EXPECT_EQ(ps.FindNextGraphicAnnSQItem(left), nullptr);

  // With false, the layer sequence 0070,0060 is removed but the annotation items stay.
  EXPECT_EQ(ps.RemoveAllLayers(false), DICOM_SUCCESS);
  EXPECT_EQ(Child(ps, nullptr, 0x00700060), nullptr);
  EXPECT_NE(ps.FindFirstGraphicAnnSQItem(), nullptr);  // annotations kept without the flag
}

TEST(PresState, GraphicObjectsWriteTheirElementsAndReadBackWithinTheRoomGiven) {
  ZDicomDS ps(nullptr);
  DICOMGRAPHICLAYER layer = Layer("L", 1);
  // A layer is created first because CreateGraphicObject checks that the item's layer exists.
  ps.CreateLayer(&layer, nullptr);
  DICOMELEMENT* item = ps.CreateGraphicAnnSQItem(kAppend, "L");
  ASSERT_NE(item, nullptr);
  std::vector<float> line = {1.5f, 2.5f, 10, 20, 30, 40};
  DICOMGRAPHICOBJECT polyline = Graphic(GRAPHIC_TYPE_POLYLINE, line);
  polyline.filled = 1;
  ASSERT_EQ(ps.CreateGraphicObject(item, &polyline, 1), DICOM_SUCCESS);
  std::vector<float> none;
  DICOMGRAPHICOBJECT empty = Graphic(GRAPHIC_TYPE_POINT, none);
  // A point object with zero points is accepted; it gets no point count (0070,0021) and no graphic
  // data (0070,0022).
  ASSERT_EQ(ps.CreateGraphicObject(item, &empty, 0), DICOM_SUCCESS);

  DICOMELEMENT* objects = Child(ps, item, 0x00700009);
  DICOMELEMENT* second = ps.GetNextElement(ps.GetChildElement(objects, true), true, true);
  EXPECT_EQ(ps.GetGraphicObjElement(item, 1), second);
  EXPECT_EQ(Child(ps, second, 0x00700021), nullptr);
  EXPECT_EQ(Child(ps, second, 0x00700022), nullptr);
  // The filled polyline writes 0070,0024 as "Y".
  EXPECT_EQ(Text(ps, ps.GetChildElement(objects, true), 0x00700024), "Y");

  float room[4] = {};
  DICOMGRAPHICOBJECT back{};
  // On input pointCount is the capacity in points: four floats hold two. The stored polyline has
  // three, yet the read succeeds, copying the first two pairs (1.5, 2.5, 10, 20) and setting
  // pointCount to 2, while GetGraphicObjPointCount still reports the stored 3.
  back.pointCount = 2;  // room for two of the three points
  back.points = room;
  ASSERT_EQ(ps.GetGraphicObjectInfo(item, 0, &back, sizeof back), DICOM_SUCCESS);
  EXPECT_EQ(back.type, static_cast<uint32_t>(GRAPHIC_TYPE_POLYLINE));
  EXPECT_EQ(back.units, static_cast<uint32_t>(GRAPHIC_UNITS_PIXEL));
  EXPECT_EQ(back.filled, 1u);
  EXPECT_EQ(back.pointCount, 2);
  EXPECT_STREQ(back.layerName, "L");
  EXPECT_EQ(room[0], 1.5f);
  EXPECT_EQ(room[3], 20.f);
  uint32_t points = 0;
  ASSERT_EQ(ps.GetGraphicObjPointCount(item, 0, &points), DICOM_SUCCESS);
  EXPECT_EQ(points, 3u);

  std::vector<float> circle = {5, 5, 5, 9};
  DICOMGRAPHICOBJECT round = Graphic(GRAPHIC_TYPE_CIRCLE, circle);
  round.units = GRAPHIC_UNITS_DISPLAY;
  // SetGraphicObjectInfo replaces object 0 whole: type, units and the filled flag, which reads
  // back 0 because round never set it.
  ASSERT_EQ(ps.SetGraphicObjectInfo(item, 0, &round), DICOM_SUCCESS);
  back.pointCount = 2;
  ASSERT_EQ(ps.GetGraphicObjectInfo(item, 0, &back, sizeof back), DICOM_SUCCESS);
  EXPECT_EQ(back.type, static_cast<uint32_t>(GRAPHIC_TYPE_CIRCLE));
  EXPECT_EQ(back.units, static_cast<uint32_t>(GRAPHIC_UNITS_DISPLAY));
  EXPECT_EQ(back.filled, 0u);

  // Refusals: the item's layer must exist when checked, coordinates must be finite.
  DICOMELEMENT* orphan = ps.CreateGraphicAnnSQItem(kAppend, "NO SUCH LAYER");
  EXPECT_EQ(ps.CreateGraphicObject(orphan, &polyline, 1), DICOM_ERROR_PRESENTATION);
  std::vector<float> bad = {1, std::numeric_limits<float>::quiet_NaN()};
  DICOMGRAPHICOBJECT nan = Graphic(GRAPHIC_TYPE_POINT, bad);
  // A NaN coordinate is a parameter error, unlike the presentation error a stored NaN gives on
  // read.
  EXPECT_EQ(ps.CreateGraphicObject(item, &nan, 0), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(ps.CreateGraphicObject(item, nullptr, 0), DICOM_ERROR_NULL_ARGUMENT);
  polyline.structSize = 8;
  EXPECT_EQ(ps.CreateGraphicObject(item, &polyline, 0), kWrongSetterSize);
  EXPECT_EQ(ps.CreateGraphicObject(nullptr, &round, 0), DICOM_ERROR_PARAMETER);
  // Index 5 is past the two objects and gives DICOM_ERROR_READ.
  EXPECT_EQ(ps.GetGraphicObjectInfo(item, 5, &back, sizeof back), DICOM_ERROR_READ);

  uint32_t count = 0;
  // Both count calls count this item's objects: 2 before the removal, 1 after.
  ps.GetGraphicObjectCount(item, &count);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(ps.RemoveGraphicObject(item, 1), DICOM_SUCCESS);
  ps.GetLayerGraphicObjectCount(item, &count);
  EXPECT_EQ(count, 1u);
  // RemoveAllGraphicObjects keeps an empty 0070,0009 sequence, while RemoveLayerGraphicObjects
  // removes the sequence element itself.
  EXPECT_EQ(ps.RemoveAllGraphicObjects(item), DICOM_SUCCESS);
  EXPECT_NE(Child(ps, item, 0x00700009), nullptr);
  EXPECT_EQ(ps.RemoveLayerGraphicObjects(item), DICOM_SUCCESS);
  EXPECT_EQ(Child(ps, item, 0x00700009), nullptr);
}

// The object is built element by element, bypassing CreateGraphicObject's checks, so the declared
// count (0070,0021) can disagree with the data. Five values declaring 3 read as 2 points: only
// whole pairs, never past the data. Two values declaring 40 read as 1. A stored NaN fails with
// DICOM_ERROR_PRESENTATION, while ±3e38 is finite and accepted. Room for 100 points keeps capacity
// from limiting any case.
TEST(PresState, GraphicDataOfAFileIsReadOnlyAsFarAsItHoldsPairs) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    const char* name;
    std::vector<float> data;
    uint16_t declared;
    uint16_t code;
    uint16_t points;
  } cases[] = {
      {"odd number of values", {1, 2, 3, 4, 5}, 3, DICOM_SUCCESS, 2},
      {"count above the data", {1, 2}, 40, DICOM_SUCCESS, 1},
      {"NaN coordinate", {1, nan}, 1, DICOM_ERROR_PRESENTATION, 0},
      {"huge but finite", {3e38f, -3e38f}, 1, DICOM_SUCCESS, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZDicomDS ps(nullptr);
    // No layer is created in this test; reading the object still succeeds.
    DICOMELEMENT* item = ps.CreateGraphicAnnSQItem(kAppend, "L");
    DICOMELEMENT* objects = Child(ps, item, 0x00700009);
    DICOMELEMENT* object = ps.InsertElement(objects, true, TAG_ITEM, 0, true, kAppend);
    DICOMELEMENT* count = ps.InsertElement(object, true, 0x00700021, VR_US, false, kAppend);
    // The US count is passed through the signed short setter; the 16 bits are stored unchanged.
    ps.SetShortValue(count, reinterpret_cast<const int16_t*>(&c.declared), 1);
    DICOMELEMENT* data = ps.InsertElement(object, true, 0x00700022, VR_FL, false, kAppend);
    ps.SetFloatValue(data, c.data.data(), static_cast<uint32_t>(c.data.size()));
    Put(ps, object, 0x00700023, VR_CS, "POLYLINE");

    std::vector<float> room(200);
    DICOMGRAPHICOBJECT back{};
    back.pointCount = 100;
    back.points = room.data();
    EXPECT_EQ(ps.GetGraphicObjectInfo(item, 0, &back, sizeof back), c.code);
    if (c.code == DICOM_SUCCESS) {
      EXPECT_EQ(back.pointCount, c.points);
      // No units element is written, so units read back as PIXEL.
      EXPECT_EQ(back.units, static_cast<uint32_t>(GRAPHIC_UNITS_PIXEL));  // missing units read as PIXEL
    }
  }
}

TEST(PresState, TextObjectsWriteTheElementsOfThePartsGiven) {
  ZDicomDS ps(nullptr);
  DICOMELEMENT* item = ps.CreateGraphicAnnSQItem(kAppend, "L");
  float topLeft[2] = {1, 2}, bottomRight[2] = {50, 20}, anchor[2] = {7, 8};
  DICOMTEXTOBJECT boxed{};
  boxed.structSize = sizeof boxed;
  boxed.text = const_cast<char*>("centred");
  boxed.boundingBoxTopLeft = topLeft;
  boxed.boundingBoxBottomRight = bottomRight;
  boxed.boundingBoxUnits = GRAPHIC_UNITS_PIXEL;
  boxed.justification = TEXT_JUSTIFY_CENTER;
  // boxed has only a bounding box and anchored only an anchor point, so each writes just its own
  // group of elements.
  ASSERT_EQ(ps.CreateTextObject(item, &boxed, 0), DICOM_SUCCESS);
  DICOMTEXTOBJECT anchored{};
  anchored.structSize = sizeof anchored;
  anchored.text = const_cast<char*>("here");
  anchored.anchorPoint = anchor;
  anchored.anchorPointUnits = GRAPHIC_UNITS_DISPLAY;
  anchored.anchorPointVisible = 1;
  ASSERT_EQ(ps.CreateTextObject(item, &anchored, 0), DICOM_SUCCESS);

  DICOMELEMENT* first = ps.GetChildElement(Child(ps, item, 0x00700008), true);
  // The boxed object writes justification (0070,0012) and omits the anchor point (0070,0014) and
  // its units (0070,0004).
  EXPECT_EQ(Text(ps, first, 0x00700012), "CENTER");
  EXPECT_EQ(Child(ps, first, 0x00700014), nullptr);
  EXPECT_EQ(Child(ps, first, 0x00700004), nullptr);
  DICOMELEMENT* second = ps.GetNextElement(first, true, true);
  EXPECT_EQ(ps.GetTextObjElement(item, 1), second);
  // The anchored object omits the box corner (0070,0010) and box units (0070,0003) and writes
  // visibility (0070,0015) as "Y".
  EXPECT_EQ(Child(ps, second, 0x00700010), nullptr);
  EXPECT_EQ(Child(ps, second, 0x00700003), nullptr);
  EXPECT_EQ(Text(ps, second, 0x00700015), "Y");

  // back is not zero-initialised, so each read shows that pointers for absent parts are set to
  // null.
  DICOMTEXTOBJECT back;
  ASSERT_EQ(ps.GetTextObjectInfo(item, 0, &back, sizeof back), DICOM_SUCCESS);
  EXPECT_EQ(back.justification, static_cast<uint32_t>(TEXT_JUSTIFY_CENTER));
  EXPECT_STREQ(back.text, "centred");
  ASSERT_NE(back.boundingBoxBottomRight, nullptr);
  EXPECT_EQ(back.boundingBoxBottomRight[0], 50.f);
  EXPECT_EQ(back.boundingBoxUnits, static_cast<uint32_t>(GRAPHIC_UNITS_PIXEL));
  EXPECT_EQ(back.anchorPoint, nullptr);
  ASSERT_EQ(ps.GetTextObjectInfo(item, 1, &back, sizeof back), DICOM_SUCCESS);
  ASSERT_NE(back.anchorPoint, nullptr);
  EXPECT_EQ(back.anchorPoint[1], 8.f);
  EXPECT_EQ(back.anchorPointUnits, static_cast<uint32_t>(GRAPHIC_UNITS_DISPLAY));
  EXPECT_EQ(back.anchorPointVisible, 1u);
  EXPECT_EQ(back.boundingBoxTopLeft, nullptr);

  // A text with no place, or half a box, is refused.
  DICOMTEXTOBJECT nowhere{};
  nowhere.structSize = sizeof nowhere;
  nowhere.text = const_cast<char*>("lost");
  EXPECT_EQ(ps.CreateTextObject(item, &nowhere, 0), DICOM_ERROR_PARAMETER);
  nowhere.boundingBoxTopLeft = topLeft;
  EXPECT_EQ(ps.CreateTextObject(item, &nowhere, 0), DICOM_ERROR_PARAMETER);

  // Moving the text from its box to an anchor drops the box's elements.
  anchored.text = const_cast<char*>("moved");
  // Rewriting object 0 with anchor data removes its box corner and justification. first still
  // addresses the same item, and the count stays 2.
  ASSERT_EQ(ps.SetTextObjectInfo(item, 0, &anchored), DICOM_SUCCESS);
  EXPECT_EQ(Child(ps, first, 0x00700010), nullptr);
  EXPECT_EQ(Child(ps, first, 0x00700012), nullptr);
  uint32_t count = 0;
  ps.GetTextObjectCount(item, &count);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(ps.RemoveTextObject(item, 0), DICOM_SUCCESS);
  ps.GetLayerTextObjectCount(item, &count);
  EXPECT_EQ(count, 1u);
  // RemoveLayerTextObjects drops the 0070,0008 text object sequence itself.
  EXPECT_EQ(ps.RemoveLayerTextObjects(item), DICOM_SUCCESS);
  EXPECT_EQ(Child(ps, item, 0x00700008), nullptr);
}

TEST(PresState, AnnotationItemsCopyThePresentationStatesImageReferences) {
  ZDicomDS ps(nullptr);
  Image a("1.2", "1.2.1", "1.2.1.1"), b("1.2", "1.2.1", "1.2.1.2");
  // Frames {2, 4, 6} on a's reference are copied along with it into the item.
  const uint32_t frames[] = {2, 4, 6};
  ps.AddPresStateImageRefByDS(&a.ds, frames, 3);
  ps.AddPresStateImageRefByDS(&b.ds, nullptr, 0);
  DICOMELEMENT* item = ps.CreateGraphicAnnSQItem(kAppend, "L");
  // A new annotation item starts with an empty referenced image sequence (0008,1140).
  EXPECT_TRUE(ps.IsEmptySequence(Child(ps, item, 0x00081140)));
  ASSERT_EQ(ps.AddLayerImageRef(item, "1.2.1.1"), DICOM_SUCCESS);
  ASSERT_EQ(ps.AddLayerImageRef(item, "1.2.1.2"), DICOM_SUCCESS);
  // Only images already referenced by the presentation state can be added to an item; an unknown
  // UID gives DICOM_ERROR_PRESENTATION.
  EXPECT_EQ(ps.AddLayerImageRef(item, "7.7.7"), DICOM_ERROR_PRESENTATION);
  uint32_t count = 0;
  ps.GetLayerImageRefCount(item, &count);
  EXPECT_EQ(count, 2u);  // the refused one left no half-built item
  EXPECT_STREQ(ps.GetLayerImageRefSOPInstance(item, 1), "1.2.1.2");
  DICOMELEMENT* copy = ps.GetLayerImageRefElement(item, "1.2.1.1");
  ASSERT_NE(copy, nullptr);
  DICOMELEMENT* copied = Child(ps, copy, 0x00081160);
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(ps.GetCountValue(copied), 3u);
  // The copied frame numbers are IS values read back as 32-bit integers, 6 being the third.
  const int32_t* numbers = ps.GetLongValue(copied, 0, 3);
  ASSERT_NE(numbers, nullptr);
  EXPECT_EQ(numbers[2], 6);
  EXPECT_FALSE(ps.IsEmptySequence(Child(ps, item, 0x00081140)));

  EXPECT_EQ(ps.RemoveImageRefFromLayer(item, "1.2.1.1"), DICOM_SUCCESS);
  // A second removal of the same UID is a parameter error.
  EXPECT_EQ(ps.RemoveImageRefFromLayer(item, "1.2.1.1"), DICOM_ERROR_PARAMETER);
  // Clearing all items' references leaves the count at 0 and the sequence reported empty.
  EXPECT_EQ(ps.RemoveAllImageRefFromAllLayers(), DICOM_SUCCESS);
  ps.GetLayerImageRefCount(item, &count);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(ps.IsEmptySequence(Child(ps, item, 0x00081140)));
}

TEST(PresState, ABuiltStateSurvivesSaveAndReload) {
  ZDicomDS ps(nullptr);
  Image a("1.2", "1.2.1", "1.2.1.1");
  ps.AddPresStateImageRefByDS(&a.ds, nullptr, 0);
  DICOMGRAPHICLAYER layer = Layer("L", 1);
  ps.CreateLayer(&layer, nullptr);
  DICOMELEMENT* item = ps.CreateGraphicAnnSQItem(kAppend, "L");
  std::vector<float> points = {0.25f, 1, 2, 3};
  DICOMGRAPHICOBJECT line = Graphic(GRAPHIC_TYPE_POLYLINE, points);
  ps.CreateGraphicObject(item, &line, 1);
  // Saved three ways: flags 0, explicit VR little endian, and explicit VR alone; each pass
  // overwrites the same file.
  for (uint16_t flags : {uint16_t{0}, uint16_t{DS_EXPLICIT_VR | DS_LITTLE_ENDIAN}, uint16_t{DS_EXPLICIT_VR}}) {
    SCOPED_TRACE(flags);
    const std::string path = testing::TempDir() + "pstate_round_trip.dcm";
    ASSERT_EQ(ps.SaveDS(path.c_str(), flags), DICOM_SUCCESS);
    ZDicomDS back(nullptr);
    ASSERT_EQ(back.LoadDS(path.c_str(), DS_LOAD_CLOSE), DICOM_SUCCESS);
    DICOMELEMENT* loaded = back.FindFirstGraphicAnnSQItem();
    ASSERT_NE(loaded, nullptr);
    float room[4] = {};
    DICOMGRAPHICOBJECT o{};
    o.pointCount = 2;
    o.points = room;
    ASSERT_EQ(back.GetGraphicObjectInfo(loaded, 0, &o, sizeof o), DICOM_SUCCESS);
    EXPECT_EQ(o.pointCount, 2);
    // 0.25 is exact in binary, so the stored float must reload bit-equal; room holds both points
    // here.
    EXPECT_EQ(room[0], 0.25f);
    EXPECT_EQ(room[3], 3.f);
    EXPECT_NE(back.GetPresStateImageRefBySOPInstance("1.2.1.1"), nullptr);
    EXPECT_NE(back.GetLayerElementByName("L"), nullptr);
  }
}

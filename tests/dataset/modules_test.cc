// A data set's class, its modules, data sets built from a class, and the conformance check.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>
#include <zdicom/iod.h>

#include <gtest/gtest.h>


#include <cstring>
#include <string>
#include <vector>

#include "tests/common/temp_paths.h"

namespace {

std::string Text(ZDicomDS& ds, uint32_t tag) {
  DICOMELEMENT* e = ds.FindFirstElement(nullptr, tag, true);
  if (e == nullptr) return "<absent>";
  std::string out(e->length, '\0');
  if (e->length != 0) ds.GetBinaryValue(e, out.data(), 0, e->length);
  while (!out.empty() && (out.back() == '\0' || out.back() == ' ')) out.pop_back();
  return out;
}

// `text` holds `count` values as display text (backslash-separated).
DICOMELEMENT* PutText(ZDicomDS& ds, uint32_t tag, const char* text, uint16_t vr = 0, uint32_t count = 1) {
  DICOMELEMENT* e = ds.FindFirstElement(nullptr, tag, true);
  if (e == nullptr) e = ds.InsertElement(nullptr, false, tag, vr, false, 0);
  if (e != nullptr && ds.SetConvertValue(e, text, count) == 0) return nullptr;
  return e;
}

DICOMELEMENT* PutUS(ZDicomDS& ds, uint32_t tag, uint16_t value, uint16_t vr) {
  DICOMELEMENT* e = ds.InsertElement(nullptr, false, tag, vr, false, 0);
  if (e != nullptr) ds.InsertBinaryValue(e, &value, 0, 2);
  return e;
}

struct Finding {
  DICOMELEMENT* element;
  uint16_t bits;
};

struct Collector {
  std::vector<Finding> found;
  uint32_t answer = 1;
  ZDicomDS* ds = nullptr;
  DICOMELEMENT* inserted = reinterpret_cast<DICOMELEMENT*>(1);
  bool deleted = true;
};

uint32_t ZAPI Collect(DICOMELEMENT* element, uint16_t bits, void* user) {
  auto* c = static_cast<Collector*>(user);
  c->found.push_back({element, bits});
  if (c->ds != nullptr) {
    // What a callback may not do while the check walks the tree.
    c->inserted = c->ds->InsertElement(nullptr, false, 0x00100020, 0, false, 0);
    c->deleted = c->ds->DeleteElement(element) != nullptr;
    c->ds->ResetDS();
  }
  return c->answer;
}

uint16_t BitsOf(const Collector& c, DICOMELEMENT* e) {
  for (const Finding& f : c.found)
    if (f.element == e) return f.bits;
  return 0;
}

TEST(DataSetClass, GetClassFromEitherUid) {
  ZDicomDS ds(nullptr);
  uint32_t code = 7;
  EXPECT_FALSE(ds.GetClass(&code, nullptr));
  EXPECT_EQ(code, IOD_CLASS_NONE);

  PutText(ds, 0x00080016, "1.2.840.10008.5.1.4.1.1.2");
  EXPECT_TRUE(ds.GetClass(&code, nullptr));
  EXPECT_EQ(code, 1u);
  // The media storage class is asked first.
  PutText(ds, 0x00020002, "1.2.840.10008.5.1.4.1.1.4");
  EXPECT_TRUE(ds.GetClass(&code, nullptr));
  EXPECT_EQ(code, 2u);
  // A UID given wins; a UID no class has is found but gives no class.
  EXPECT_TRUE(ds.GetClass(&code, "1.2.840.10008.1.3.10"));
  EXPECT_EQ(code, 71u);
  EXPECT_TRUE(ds.GetClass(&code, "1.2.3.4"));
  EXPECT_EQ(code, IOD_CLASS_NONE);
  EXPECT_TRUE(ds.GetClass(&code, "1.2.840.10008.5.1.4.1.1"));  // a prefix of real UIDs is not one
  EXPECT_EQ(code, IOD_CLASS_NONE);
}

TEST(DataSetClass, SetClassWritesUidsModalityAndSource) {
  ZDicomDS ds(nullptr);
  ASSERT_TRUE(ds.SetClass(0));
  EXPECT_EQ(Text(ds, 0x00020002), "1.2.840.10008.5.1.4.1.1.1");
  EXPECT_EQ(Text(ds, 0x00080016), "1.2.840.10008.5.1.4.1.1.1");
  EXPECT_EQ(Text(ds, 0x00080060), "CR");
  EXPECT_EQ(Text(ds, 0x00020016), "KESTRELIX");
  uint32_t code = 0;
  EXPECT_TRUE(ds.GetClass(&code, nullptr));
  EXPECT_EQ(code, 0u);

  // A class without a modality leaves (0008,0060) alone; an unknown class changes nothing.
  ASSERT_TRUE(ds.SetClass(40));
  EXPECT_EQ(Text(ds, 0x00080060), "CR");
  EXPECT_FALSE(ds.SetClass(4242));

  ZDicomDS query(nullptr);
  EXPECT_TRUE(query.SetClass(72));
  EXPECT_EQ(query.GetFirstElement(nullptr, false, true), nullptr);
}

TEST(DataSetModules, InsertFindAndDelete) {
  ZDicomDS ds(nullptr);
  ASSERT_TRUE(ds.SetClass(0));
  DICOMMODULE* sop = ds.InsertModule(14, false);
  ASSERT_NE(sop, nullptr);
  EXPECT_NE(ds.FindFirstElement(nullptr, 0x00080016, true), nullptr);
  EXPECT_NE(ds.FindFirstElement(nullptr, 0x00080018, true), nullptr);
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00080005, true), nullptr);  // type 1C
  EXPECT_EQ(sop->module, 14u);
  ASSERT_GE(sop->count, 2u);
  EXPECT_EQ(sop->elements[0]->tag, 0x00080016u);  // the module's attribute order
  ASSERT_NE(ds.InsertModule(14, true), nullptr);
  EXPECT_NE(ds.FindFirstElement(nullptr, 0x00080005, true), nullptr);

  // One record per data set, overwritten by each lookup.
  ASSERT_NE(ds.InsertModule(0, false), nullptr);  // Patient
  DICOMMODULE* first = ds.FindModule(14);
  DICOMMODULE* second = ds.FindModule(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(second->module, 0u);
  for (uint32_t i = 0; i < second->count; ++i) EXPECT_EQ(second->elements[i]->tag >> 16, 0x0010u);

  // Index and count walk the class's modules in table order; SetClass's modality puts
  // General Series among them, and SOP Common's Instance Number General Image.
  const uint32_t count = ds.GetCountModule();
  EXPECT_EQ(count, 4u);
  std::vector<uint32_t> order;
  for (uint32_t i = 0; i < count; ++i) {
    DICOMMODULE* at = ds.FindIndexModule(i);
    ASSERT_NE(at, nullptr);
    order.push_back(at->module);
  }
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 3, 6, 14}));
  EXPECT_EQ(ds.FindIndexModule(count), nullptr);

  // A module the class lacks is not found; deleting a module takes only its elements.
  EXPECT_EQ(ds.FindModule(17), nullptr);  // CT Image
  ASSERT_TRUE(ds.DeleteModule(0));
  EXPECT_EQ(ds.FindModule(0), nullptr);
  EXPECT_NE(ds.FindFirstElement(nullptr, 0x00080016, true), nullptr);
  EXPECT_FALSE(ds.DeleteModule(0));

  // The directory's modules are the directory builder's.
  EXPECT_EQ(ds.InsertModule(148, true), nullptr);
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00041130, true), nullptr);
  EXPECT_FALSE(ds.DeleteModule(149));
}

TEST(DataSetModules, VolatileElementsAreNotListed) {
  ZDicomDS ds(nullptr);
  ASSERT_EQ(ds.InitDS(1, DS_MANDATORY_ELEMENTS_ONLY), DICOM_SUCCESS);
  ASSERT_NE(ds.FindFirstElement(nullptr, 0x00280010, true), nullptr);  // Rows is there...
  DICOMMODULE* pixel = ds.FindModule(7);                                // ...but derived from the image
  if (pixel != nullptr) {
    for (uint32_t i = 0; i < pixel->count; ++i) EXPECT_FALSE(ds.IsVolatileElement(pixel->elements[i]));
  }
}

// A protected entry: module insertion into a sequence.
class ModuleDS : public ZDicomDS {
 public:
  ModuleDS() : ZDicomDS(nullptr) {}
  using ZDicomDS::InsertModule;
  using ZDicomDS::VerifyModule;
};

TEST(DataSetModules, MacroModulesGoIntoTheirSequenceOnly) {
  ModuleDS ds;
  DICOMELEMENT* records = ds.InsertElement(nullptr, false, 0x00041220, VR_SQ, true, 0);
  DICOMELEMENT* other = ds.InsertElement(nullptr, false, 0x00081140, VR_SQ, true, 0);
  ASSERT_NE(records, nullptr);
  ASSERT_NE(other, nullptr);
  // The patient key belongs in the directory record sequence, not at the top or elsewhere.
  EXPECT_EQ(ds.VerifyModule(nullptr, 150), nullptr);
  EXPECT_EQ(ds.VerifyModule(other, 150), nullptr);
  EXPECT_FALSE(ds.InsertModule(other, 150, 0, true));
  EXPECT_EQ(ds.GetChildElement(other, true), nullptr);
  ASSERT_TRUE(ds.InsertModule(records, 150, 0, false));
  DICOMELEMENT* item = ds.GetChildElement(records, true);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->tag, TAG_ITEM);
  EXPECT_NE(ds.FindFirstElement(ds.GetChildElement(item, true), 0x00100020, true), nullptr);  // Patient ID
  // A second key module into the same item fills it; a new index makes a second item first.
  ASSERT_TRUE(ds.InsertModule(item, 150, 0, true));
  ASSERT_TRUE(ds.InsertModule(records, 151, 0, false));
  EXPECT_NE(ds.GetChildElement(records, true), item);
  // A top-level module does not go into a sequence.
  EXPECT_FALSE(ds.InsertModule(records, 14, 0, true));
}

TEST(DataSetInit, ClassFlagsAndMandatoryElements) {
  ZDicomDS ds(nullptr);
  ASSERT_EQ(ds.InitDS(0, DS_BIG_ENDIAN | DS_MANDATORY_ELEMENTS_ONLY), DICOM_SUCCESS);
  EXPECT_EQ(ds.GetFlags(), DS_METAHEADER_PRESENT | DS_BIG_ENDIAN | DS_EXPLICIT_VR | DS_MANDATORY_ELEMENTS_ONLY);
  EXPECT_EQ(Text(ds, 0x00080016), "1.2.840.10008.5.1.4.1.1.1");
  EXPECT_EQ(Text(ds, 0x00080060), "CR");
  EXPECT_NE(ds.FindFirstElement(nullptr, 0x00100010, true), nullptr);  // type 2
  EXPECT_EQ(ds.FindFirstElement(nullptr, 0x00080005, true), nullptr);  // type 1C

  ZDicomDS all(nullptr);
  ASSERT_EQ(all.InitDS(0, 0), DICOM_SUCCESS);
  EXPECT_NE(all.FindFirstElement(nullptr, 0x00080005, true), nullptr);
  uint32_t mandatory = 0, every = 0;
  for (DICOMELEMENT* e = ds.GetFirstElement(nullptr, false, true); e; e = ds.GetNextElement(e, false, true)) ++mandatory;
  for (DICOMELEMENT* e = all.GetFirstElement(nullptr, false, true); e; e = all.GetNextElement(e, false, true)) ++every;
  EXPECT_LT(mandatory, every);

  // A query level: its keys, no UID; mandatory-only keeps the unique key alone.
  ZDicomDS query(nullptr);
  ASSERT_EQ(query.InitDS(76, DS_MANDATORY_ELEMENTS_ONLY), DICOM_SUCCESS);
  DICOMELEMENT* only = query.GetFirstElement(nullptr, true, true);
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(only->tag, 0x0020000Du);
  EXPECT_EQ(query.GetNextElement(only, true, true), nullptr);
  ASSERT_EQ(query.InitDS(76, 0), DICOM_SUCCESS);
  EXPECT_NE(query.FindFirstElement(nullptr, 0x00100010, true), nullptr);
  EXPECT_NE(query.FindFirstElement(nullptr, 0x00080052, true), nullptr);  // Query/Retrieve Level

  // The directory: its attributes with an empty record sequence.
  ZDicomDS dir(nullptr);
  ASSERT_EQ(dir.InitDS(71, DS_LITTLE_ENDIAN | DS_EXPLICIT_VR | DS_MANDATORY_ELEMENTS_ONLY), DICOM_SUCCESS);
  // Directory Information is a user option, but readers know a directory by its record sequence.
  EXPECT_NE(dir.FindFirstElement(nullptr, 0x00041220, true), nullptr);
  EXPECT_EQ(dir.FindFirstElement(nullptr, 0x00041142, true), nullptr);  // type 1C
  ASSERT_EQ(dir.InitDS(71, 0), DICOM_SUCCESS);
  DICOMELEMENT* records = dir.FindFirstElement(nullptr, 0x00041220, true);
  ASSERT_NE(records, nullptr);
  EXPECT_EQ(records->vr, VR_SQ);
  EXPECT_EQ(dir.GetChildElement(records, true), nullptr);
  EXPECT_NE(dir.FindFirstElement(nullptr, 0x00041130, true), nullptr);
  EXPECT_EQ(Text(dir, 0x00020002), "1.2.840.10008.1.3.10");
  EXPECT_EQ(Text(dir, 0x00080016), "<absent>");  // the directory IOD has no SOP Common
  EXPECT_EQ(dir.GetCountModule(), 0u);

  // No class: the old behaviour, an empty data set.
  ASSERT_EQ(ds.InitDS(0xFFFF, 0), DICOM_SUCCESS);
  EXPECT_EQ(ds.GetFirstElement(nullptr, false, true), nullptr);
}

TEST(Conformance, FindingsAndTheirBits) {
  ZDicomDS ds(nullptr);
  ASSERT_TRUE(ds.SetClass(1));
  DICOMELEMENT* rows = PutUS(ds, 0x00280010, 512, VR_SS);  // Rows is US only
  DICOMELEMENT* smallest = PutUS(ds, 0x00280106, 0, VR_SS);  // US or SS: either is right
  DICOMELEMENT* creator = PutText(ds, 0x00990010, "ACME", VR_LO);  // private creators are standard
  DICOMELEMENT* priv = PutText(ds, 0x00991010, "x", VR_LO);
  uint32_t groupLengthValue = 24;
  DICOMELEMENT* groupLength = ds.InsertElement(nullptr, false, 0x00280000, VR_UL, false, 0);
  ds.InsertBinaryValue(groupLength, &groupLengthValue, 0, 4);
  DICOMELEMENT* orient = PutText(ds, 0x00200037, "1\\0\\0\\0\\1", 0, 5);  // VM 6
  DICOMELEMENT* contour = PutText(ds, 0x30060050, "1\\2\\3\\4", 0, 4);       // VM 3-3n
  DICOMELEMENT* type1 = ds.InsertElement(nullptr, false, 0x00080018, 0, false, 0);  // empty SOP Instance UID
  DICOMELEMENT* type2 = ds.InsertElement(nullptr, false, 0x00100010, 0, false, 0);  // empty Patient's Name
  DICOMELEMENT* imageType = ds.InsertElement(nullptr, false, 0x00080008, 0, false, 0);  // 3 in General, 1 in CT Image
  DICOMELEMENT* spacing = PutText(ds, 0x00280030, "0.5\\0.5\\0.5", 0, 3);  // VM 2
  ASSERT_NE(orient, nullptr);
  ASSERT_NE(contour, nullptr);
  ASSERT_NE(spacing, nullptr);
  Collector c;
  EXPECT_FALSE(ds.ConformanceDS(Collect, &c));
  EXPECT_EQ(BitsOf(c, rows), CONFORMANCE_VR_MISMATCH);
  EXPECT_EQ(BitsOf(c, smallest), 0);
  EXPECT_EQ(BitsOf(c, priv), CONFORMANCE_TAG);
  EXPECT_EQ(BitsOf(c, creator), 0);
  EXPECT_EQ(BitsOf(c, groupLength), 0);
  EXPECT_EQ(BitsOf(c, orient), CONFORMANCE_VM_MIN);
  EXPECT_EQ(BitsOf(c, contour), CONFORMANCE_VM_DIVIDE);
  EXPECT_EQ(BitsOf(c, type1), CONFORMANCE_VM_MIN);
  EXPECT_EQ(BitsOf(c, type2), 0);
  EXPECT_EQ(BitsOf(c, imageType), CONFORMANCE_VM_MIN);
  EXPECT_EQ(BitsOf(c, spacing), CONFORMANCE_VM_MAX);
  for (const Finding& f : c.found) EXPECT_EQ(f.bits & CONFORMANCE_CLASS, 0);

  // A known class and nothing wrong: true, no call.
  ZDicomDS clean(nullptr);
  ASSERT_TRUE(clean.SetClass(1));
  Collector none;
  EXPECT_TRUE(clean.ConformanceDS(Collect, &none));
  EXPECT_TRUE(none.found.empty());
}

TEST(Conformance, PixelDataWhoseFramesCannotBeDescribed) {
  // Pixel data without Rows: its frame cannot be described.
  ZDicomDS ds(nullptr);
  ASSERT_TRUE(ds.SetClass(1));
  DICOMELEMENT* pixels = ds.InsertElement(nullptr, false, TAG_PIXEL_DATA, VR_OW, false, 0);
  const uint16_t samples[4] = {1, 2, 3, 4};
  ds.SetBinaryValue(pixels, samples, sizeof samples);
  Collector c;
  EXPECT_FALSE(ds.ConformanceDS(Collect, &c));
  EXPECT_EQ(BitsOf(c, pixels), CONFORMANCE_IMAGE);
  // With its geometry it is a described frame and no finding.
  PutUS(ds, 0x00280010, 2, VR_US);
  PutUS(ds, 0x00280011, 1, VR_US);
  PutUS(ds, 0x00280100, 16, VR_US);
  PutText(ds, 0x00280004, "MONOCHROME2 ", VR_CS);
  Collector none;
  ds.ConformanceDS(Collect, &none);
  EXPECT_EQ(BitsOf(none, pixels), 0);
}

TEST(Conformance, UnknownClassIsReportedOnceWithTheFirstElement) {
  ZDicomDS ds(nullptr);
  PutText(ds, 0x00080016, "1.2.3.4");
  PutText(ds, 0x00100010, "DOE^J");
  Collector c;
  EXPECT_FALSE(ds.ConformanceDS(Collect, &c));
  ASSERT_EQ(c.found.size(), 1u);
  EXPECT_EQ(c.found[0].bits, CONFORMANCE_CLASS);
  EXPECT_EQ(c.found[0].element->tag, 0x00080016u);
  EXPECT_FALSE(ds.ConformanceDS(nullptr, nullptr));  // no callback: only the answer
}

TEST(Conformance, CallbackStopsAndCannotEditTheTree) {
  ZDicomDS ds(nullptr);
  ASSERT_TRUE(ds.SetClass(1));
  PutUS(ds, 0x00280010, 512, VR_SS);
  PutUS(ds, 0x00280011, 512, VR_SS);
  Collector c;
  c.answer = 0;
  c.ds = &ds;
  EXPECT_FALSE(ds.ConformanceDS(Collect, &c));
  ASSERT_EQ(c.found.size(), 1u);  // the zero answer ended the check
  EXPECT_EQ(c.inserted, nullptr);
  EXPECT_FALSE(c.deleted);
  EXPECT_NE(ds.FindFirstElement(nullptr, 0x00280011, true), nullptr);  // the reset was refused too
  // The busy mark is gone afterwards.
  EXPECT_NE(ds.InsertElement(nullptr, false, 0x00100020, 0, false, 0), nullptr);
}

// Every class builds a data set that saves, reads back and conforms but for empty type 1 values.
TEST(DataSetInit, EveryClassSavesReloadsAndConforms) {
  const std::string path = zd::test::UniqueTempName("zdicom-class") + ".dcm";
  int classes = 0;
  for (DICOMIOD* cls = ZDicomIOD::GetFirst(nullptr, true); cls != nullptr; cls = ZDicomIOD::GetNext(cls, true)) {
    for (uint16_t flags : {uint16_t{DS_MANDATORY_ELEMENTS_ONLY}, uint16_t{0}}) {
      SCOPED_TRACE("class " + std::to_string(cls->code) + (flags ? " mandatory" : " all"));
      ZDicomDS made(nullptr);
      ASSERT_EQ(made.InitDS(cls->code, flags), DICOM_SUCCESS);
      ASSERT_EQ(made.SaveDS(path.c_str(), 0), DICOM_SUCCESS);
      ZDicomDS back(nullptr);
      ASSERT_EQ(back.LoadDS(path.c_str(), 0), DICOM_SUCCESS);
      uint32_t code = IOD_CLASS_NONE;
      back.GetClass(&code, nullptr);
      const bool hasUid = cls->description[0] != '\0';
      EXPECT_EQ(code, hasUid ? cls->code : IOD_CLASS_NONE);
      Collector c;
      back.ConformanceDS(Collect, &c);
      for (size_t i = 0; i < c.found.size(); ++i) {
        uint16_t bits = c.found[i].bits;
        if (i == 0 && !hasUid) bits &= ~CONFORMANCE_CLASS;  // a query level names no class
        // An empty image has no geometry to describe it by.
        if (c.found[i].element->tag == TAG_PIXEL_DATA) bits &= ~CONFORMANCE_IMAGE;
        if (bits == 0) continue;
        EXPECT_EQ(bits, CONFORMANCE_VM_MIN) << "tag " << std::hex << c.found[i].element->tag;
        EXPECT_EQ(c.found[i].element->length, 0u) << "tag " << std::hex << c.found[i].element->tag;
      }
    }
    ++classes;
  }
  EXPECT_EQ(classes, 112);
  std::remove(path.c_str());
}

}  // namespace

// Typed reads of arbitrary value bytes under every VR: the text and binary
// parsers must hold whatever a file carries.
#include <zdicom/dataset.h>

#include <cstdint>
#include <iterator>
#include <vector>

namespace {

// The VR under test is picked from this table by the first input byte modulo its 27 entries; a
// first byte of 30 gives index 3, VR_CS.
constexpr uint16_t kVrs[] = {VR_AE, VR_AS, VR_AT, VR_CS, VR_DA, VR_DS, VR_DT, VR_FD, VR_FL, VR_IS,
                             VR_LO, VR_LT, VR_OB, VR_OW, VR_PN, VR_SH, VR_SL, VR_SS, VR_ST, VR_TM,
                             VR_UI, VR_UL, VR_UN, VR_US, VR_UT, VR_OF, VR_UC};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Two leading bytes choose the VR and the byte order, so at most 65534 bytes remain for the
  // value itself.
  if (size < 2 || size > 65536) return 0;
  const uint16_t vr = kVrs[data[0] % std::size(kVrs)];
  // Only the low bit of the second byte counts; when it is set, the data set is reinitialised with
  // DS_BIG_ENDIAN before the element is inserted.
  const bool big = (data[1] & 1) != 0;
  ZDicomDS ds(nullptr);
  if (big) ds.InitDS(0xFFFF, DS_BIG_ENDIAN);
  DICOMELEMENT* e = ds.InsertElement(nullptr, false, 0x00091010, vr, false, 0);
  if (e == nullptr) return 0;
  std::vector<uint8_t> value(data + 2, data + size);
  ds.SetBinaryValue(e, value.data(), static_cast<uint32_t>(value.size()));
  // Every bulk reader asks for all n values the element reports, from index 0.
  const uint32_t n = ds.GetCountValue(e);
  ds.GetCharValue(e, 0, n);
  ds.GetShortValue(e, 0, n);
  ds.GetLongValue(e, 0, n);
  ds.GetFloatValue(e, 0, n);
  ds.GetDoubleValue(e, 0, n);
  // The per-value readers stop after the first 8 values to bound each run.
  for (uint32_t i = 0; i < n && i < 8; ++i) {
    ds.GetStringValue(e, i, 1);
    ds.GetAgeValue(e, i, 1);
    ds.GetDateValue(e, i, 1);
    ds.GetTimeValue(e, i, 1);
    ds.GetDateTimeValue(e, i, 1);
    VALUEDATERANGE dr;
    VALUETIMERANGE tr;
    VALUEDATETIMERANGE dtr;
    ds.GetDateRangeValue(e, i, &dr);
    ds.GetTimeRangeValue(e, i, &tr);
    ds.GetDateTimeRangeValue(e, i, &dtr);
  }
  int64_t wide[4];
  // wide holds four values, so the count asked for is clamped to 4.
  ds.GetLong64Value(e, wide, 0, n < 4 ? n : 4);
  double d[4];
  // d holds four doubles, matching the count passed; the tag is looked up again from the root.
  ds.FindGetValue(nullptr, 0x00091010, d, 0, 4, 4);
  // What was read must write back.
  ds.FreeValue(e);
  // The count is read again after FreeValue, and a date is written back only when values remain
  // under VR_DA.
  if (ds.GetCountValue(e) > 0 && vr == VR_DA) {
    VALUEDATE* dates = ds.GetDateValue(e, 0, 1);
    if (dates != nullptr) ds.SetDateValue(e, dates, 1);
  }
  return 0;
}

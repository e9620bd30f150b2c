// Typed values: the value cache, the codecs of each VR, ranges, 64-bit IS
// and the search-and-convert pair FindGetValue/FindSetValue.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Passed as a count, it asks for every value from the index on, and the getters narrow it to the
// number that remains (see the VerifyTypeValue cases). Stored as a valueCount, it marks a value
// that has not yet been parsed into the cache.
constexpr uint32_t kAll = 0xFFFFFFFFu;

// Reaches the internals the way the value code's own callers do.
class ValueDS : public ZDicomDS {
 public:
  // Only re-exposes protected members under public access, so the tests call the same checks and
  // codecs that the public getters and setters go through.
  ValueDS() : ZDicomDS(nullptr) {}
  using ZDicomDS::DelSpaces;
  using ZDicomDS::GetSizeVR;
  using ZDicomDS::GetTypeValue;
  using ZDicomDS::SetTypeValue;
  using ZDicomDS::VerifyTypeValue;
  using ZDicomDS::VerifyVR;
};

// Each test gets a fresh data set, and Add hands out a new private tag per call, so elements
// within a test never share a tag.
class Values : public ::testing::Test {
 protected:
  // Private tags: the dictionary leaves the VR as given.
  DICOMELEMENT* Add(uint16_t vr, uint32_t tag = 0) {
    // With tag 0 the tag comes from group 0009, element 0x1000 plus a counter that starts at 0x10.
    // The first call makes 0x00091010, the next 0x00091011, and so on. Every element made here
    // sits at the top level.
    return ds_.InsertElement(nullptr, false, tag != 0 ? tag : 0x00091000 + next_++, vr, false, 0);
  }
  // An element holding exactly `raw` (host order), unpadded, as a reader
  // may leave it.
  DICOMELEMENT* With(uint16_t vr, const std::string& raw) {
    DICOMELEMENT* e = Add(vr);
    // An empty raw string inserts nothing, leaving the element with length 0 and no value, just as
    // Add leaves it.
    if (!raw.empty()) {
      // Offset 0 and the whole size: the bytes go in as one block with no even-length padding.
      // This lets tests feed odd-length or badly formed values that the setters would never write.
      EXPECT_TRUE(ds_.InsertBinaryValue(e, const_cast<char*>(raw.data()), 0, static_cast<uint32_t>(raw.size())));
    }
    return e;
  }
  // The value in host order.
  std::string Bytes(DICOMELEMENT* e) {
    // The buffer is sized from the element's declared length. A length larger than what the pieces
    // hold makes the read fail, and the marker string is returned instead.
    std::string out(e->length, '\0');
    // A zero length needs no read and yields an empty string.
    if (e->length != 0 && !ds_.GetBinaryValue(e, out.data(), e->length)) return "<read failed>";
    return out;
  }
  // The value as stored, piece by piece, in the data set's byte order.
  static std::string Stored(DICOMELEMENT* e) {
    // Unlike Bytes, this skips the byte-order conversion. It seeks each piece's stream to its
    // offset and joins the raw reads, so tests can see how a big-endian data set lays the value
    // out.
    std::string out;
    for (uint32_t i = 0; i < e->pieceCount; ++i) {
      std::string part(e->pieceLengths[i], '\0');
      // Zero-length pieces are skipped before any seek or read.
      if (part.empty()) continue;
      if (!e->pieceStreams[i]->SeekTo(e->pieceOffsets[i]) || !e->pieceStreams[i]->Read(part.data(), part.size())) {
        return "<read failed>";
      }
      out += part;
    }
    return out;
  }
  // Reads a value back as a fresh parse would.
  template <class T>
  T* Reread(DICOMELEMENT* e, T* (ZDicomDS::*getter)(DICOMELEMENT*, uint32_t, uint32_t), uint32_t index = 0) {
    // Dropping the cache makes the getter parse the stored bytes again. A round trip therefore
    // checks the encoding, not values left over from the setter, since setters never touch the
    // cache.
    ds_.FreeValue(e);
    // Asking for one entry is enough to make the getter parse the whole value; tests then read
    // more entries from the rebuilt cache.
    return (ds_.*getter)(e, index, 1);
  }

  ValueDS ds_;
  uint32_t next_ = 0x10;
};

// VALUETIME has padding: compare it field by field.
bool SameTime(const VALUETIME& a, const VALUETIME& b) {
  // Comparing only the four members keeps whatever sits in the padding bytes out of the result.
  return a.hours == b.hours && a.minutes == b.minutes && a.seconds == b.seconds && a.fractions == b.fractions;
}

// Counts the debug callback's calls with code 256.
uint32_t ZAPI CountInvalid(DICOMELEMENT*, uint16_t code, void* user) {
  // Other debug codes are ignored. user points at the int counter the test handed to SetDebugDS.
  if (code == DEBUG_INVALID_ELEMENT) ++*static_cast<int*>(user);
  // Returns 1 on every call; the tests look only at the count.
  return 1;
}

// --- the edge cases of the value layer

TEST_F(Values, AnEmptyValueHasNoValuesForEveryGetter) {
  // Thirteen VRs spanning the binary, numeric text, plain text, age and date families. Each
  // element is fresh, so its length is 0.
  for (uint16_t vr : {VR_OB, VR_US, VR_SL, VR_AT, VR_IS, VR_FL, VR_DS, VR_CS, VR_LT, VR_AS, VR_DA, VR_TM, VR_DT}) {
    DICOMELEMENT* e = Add(vr);
    EXPECT_EQ(ds_.GetCountValue(e), 0u) << vr;
    // Parsing an empty value leaves zero values and no array. valueCount becomes 0 rather than the
    // kAll unparsed marker, and value stays null.
    EXPECT_EQ(e->valueCount, 0u);
    EXPECT_EQ(e->value, nullptr);
    // Each getter returns null for kAll here, whether or not the VR belongs to its family.
    EXPECT_EQ(ds_.GetCharValue(e, 0, kAll), nullptr);
    EXPECT_EQ(ds_.GetShortValue(e, 0, kAll), nullptr);
    EXPECT_EQ(ds_.GetLongValue(e, 0, kAll), nullptr);
    EXPECT_EQ(ds_.GetFloatValue(e, 0, kAll), nullptr);
    EXPECT_EQ(ds_.GetDoubleValue(e, 0, kAll), nullptr);
    EXPECT_EQ(ds_.GetStringValue(e, 0, kAll), nullptr);
    EXPECT_EQ(ds_.GetAgeValue(e, 0, kAll), nullptr);
    EXPECT_EQ(ds_.GetDateValue(e, 0, kAll), nullptr);
    EXPECT_EQ(ds_.GetTimeValue(e, 0, kAll), nullptr);
    EXPECT_EQ(ds_.GetDateTimeValue(e, 0, kAll), nullptr);
  }
}

TEST_F(Values, AnEmptyMiddleValueCountsAndRangesIndexTheSameValues) {
  // The raw bytes are A, backslash, backslash, B, space. That makes three values, "A", "" and "B",
  // and the trailing pad space is dropped from the last.
  DICOMELEMENT* cs = With(VR_CS, "A\\\\B ");
  ASSERT_EQ(ds_.GetCountValue(cs), 3u);
  EXPECT_STREQ(ds_.GetStringValue(cs, 0, 1), "A");
  EXPECT_STREQ(ds_.GetStringValue(cs, 1, 1), "");
  EXPECT_STREQ(ds_.GetStringValue(cs, 2, 1), "B");

  // Range index i is value i: the empty value is not skipped, and the last
  // value is still there to read.
  DICOMELEMENT* da = With(VR_DA, "20070101\\\\20070201");
  ASSERT_EQ(ds_.GetCountValue(da), 3u);
  VALUEDATERANGE r{};
  // Index 2 reaches the third value. If the empty value were skipped, that index would be out of
  // range.
  ASSERT_EQ(ds_.GetDateRangeValue(da, 2, &r), DICOM_SUCCESS);
  EXPECT_EQ(r.type, uint32_t{VALUE_RANGE_NONE});
  EXPECT_EQ(r.date1.month, 2);
  ASSERT_EQ(ds_.GetDateRangeValue(da, 1, &r), DICOM_SUCCESS);
  // An empty value is read as a success with zeroed fields, year 0, not as an error.
  EXPECT_EQ(r.date1.year, 0);
  // Index 3 equals the value count, so there is no value to read.
  EXPECT_EQ(ds_.GetDateRangeValue(da, 3, &r), DICOM_ERROR_PARAMETER);
}

TEST_F(Values, BinaryValuesCountWholeUnits) {
  // Five bytes with a 2-byte unit make two whole values; the fifth byte is ignored, and index 2
  // lies past both values.
  DICOMELEMENT* us = With(VR_US, "\x01\x00\x02\x00\x03"s);
  EXPECT_EQ(ds_.GetCountValue(us), 2u);
  ASSERT_NE(ds_.GetShortValue(us, 1, 1), nullptr);
  EXPECT_EQ(*ds_.GetShortValue(us, 1, 1), 2);
  EXPECT_EQ(ds_.GetShortValue(us, 2, 1), nullptr);
  // Six bytes with a 4-byte unit give one tag; seven bytes with an 8-byte unit give no value at
  // all.
  DICOMELEMENT* at = With(VR_AT, "\x10\x00\x20\x00\x11\x00"s);
  EXPECT_EQ(ds_.GetCountValue(at), 1u);
  DICOMELEMENT* fd = With(VR_FD, std::string(7, '\0'));
  EXPECT_EQ(ds_.GetCountValue(fd), 0u);
}

TEST_F(Values, TextVRsHoldOneValueBackslashesIncluded) {
  // LT comes back byte for byte: it is not split at backslashes and is not trimmed at either end.
  DICOMELEMENT* lt = With(VR_LT, "  a\\b\\c ");
  ASSERT_EQ(ds_.GetCountValue(lt), 1u);
  EXPECT_STREQ(ds_.GetStringValue(lt, 0, 1), "  a\\b\\c ");
  EXPECT_EQ(ds_.GetStringValue(lt, 1, 1), nullptr);
}

TEST_F(Values, DecimalFivePadsInTheSetterAndKeepsItsPointInFindSetValue) {
  DICOMELEMENT* e = Add(VR_DS);
  const double five = 5.0;
  ASSERT_TRUE(ds_.SetDoubleValue(e, &five, 1));
  // "5" is one byte, so the setter adds a space to reach an even length.
  EXPECT_EQ(Bytes(e), "5 ");
  // Window Center, inserted with the dictionary's VR, DS.
  DICOMELEMENT* f = ds_.FindSetValue(nullptr, 0x00281050, &five, 1, VALUE_TYPE_DOUBLE);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->vr, VR_DS);
  EXPECT_EQ(Bytes(f), "5.");
  ASSERT_NE(Reread(f, &ZDicomDS::GetDoubleValue), nullptr);
  EXPECT_EQ(*ds_.GetDoubleValue(f, 0, 1), 5.0);
}

TEST_F(Values, ADateRangeIsNoSingleDate) {
  int invalid = 0;
  // From here on, every value that a single-value getter refuses is counted through the callback.
  ds_.SetDebugDS(CountInvalid, &invalid);
  DICOMELEMENT* e = With(VR_DA, "20070101-20070131");
  // A range cannot become one VALUEDATE. The getter returns null and reports the element once.
  EXPECT_EQ(ds_.GetDateValue(e, 0, 1), nullptr);
  EXPECT_EQ(invalid, 1);
  VALUEDATERANGE r{};
  // The range getter reads the same text, splitting it at the hyphen into both bounds.
  ASSERT_EQ(ds_.GetDateRangeValue(e, 0, &r), DICOM_SUCCESS);
  EXPECT_EQ(r.type, uint32_t{VALUE_RANGE_BOTH});
  EXPECT_EQ(r.date1.year, 2007);
  EXPECT_EQ(r.date1.month, 1);
  EXPECT_EQ(r.date1.day, 1);
  EXPECT_EQ(r.date2.year, 2007);
  EXPECT_EQ(r.date2.day, 31);

  // A TM with a hyphen is refused the same way, which brings the count to 2.
  DICOMELEMENT* tm = With(VR_TM, "1200-1300");
  EXPECT_EQ(ds_.GetTimeValue(tm, 0, 1), nullptr);
  EXPECT_EQ(invalid, 2);
  // A DT hyphen is an offset, never a range marker.
  DICOMELEMENT* dt = With(VR_DT, "20070101-0500");
  ASSERT_NE(ds_.GetDateTimeValue(dt, 0, 1), nullptr);
  // -0500 is read as the signed number -500, hours and minutes together, and nothing is reported:
  // the counter stays at 2.
  EXPECT_EQ(ds_.GetDateTimeValue(dt, 0, 1)->offset, -500);
  EXPECT_EQ(invalid, 2);
}

TEST_F(Values, AnUpperBoundRangeRoundTrips) {
  // A leading hyphen means only an upper bound is given. It lands in date1, and date2 keeps the
  // unset marker.
  DICOMELEMENT* e = With(VR_DA, "-20070131");
  VALUEDATERANGE r{};
  ASSERT_EQ(ds_.GetDateRangeValue(e, 0, &r), DICOM_SUCCESS);
  EXPECT_EQ(r.type, uint32_t{VALUE_RANGE_UPPER});
  EXPECT_EQ(r.date1.year, 2007);
  EXPECT_EQ(r.date1.day, 31);
  EXPECT_EQ(r.date2.year, VALUE_UNSET16);
  ASSERT_TRUE(ds_.SetDateRangeValue(e, &r, 1));
  // Written back as "-20070131", which is 9 bytes, so a space pads it to 10.
  EXPECT_EQ(Bytes(e), "-20070131 ");
}

TEST_F(Values, ALowerTimeRangeLeavesTheSecondBoundUnset) {
  // A trailing hyphen gives a lower bound. The missing seconds and fractions of the given bound
  // read as 0, while every field of the absent bound carries its unset marker.
  DICOMELEMENT* e = With(VR_TM, "1230-");
  VALUETIMERANGE r{};
  ASSERT_EQ(ds_.GetTimeRangeValue(e, 0, &r), DICOM_SUCCESS);
  EXPECT_EQ(r.type, uint32_t{VALUE_RANGE_LOWER});
  EXPECT_EQ(r.time1.hours, 12);
  EXPECT_EQ(r.time1.minutes, 30);
  EXPECT_EQ(r.time1.seconds, 0);
  EXPECT_EQ(r.time1.fractions, 0u);
  EXPECT_EQ(r.time2.hours, VALUE_UNSET16);
  EXPECT_EQ(r.time2.seconds, VALUE_UNSET16);
  EXPECT_EQ(r.time2.fractions, VALUE_UNSET_FRACTIONS);
}

TEST_F(Values, AnAttributeTagIsGroupFirstInBothByteOrders) {
  // Each pass reinitialises ds_ with the byte order under test and inserts the same tag again.
  for (uint16_t order : {DS_LITTLE_ENDIAN, DS_BIG_ENDIAN}) {
    ds_.InitDS(0xFFFF, order);
    DICOMELEMENT* e = Add(VR_AT, 0x00209165);
    // Two 16-bit words, group 0x0010 then element 0x0020. Each word is swapped on its own, so the
    // group stays first in both orders.
    const uint16_t words[2] = {0x0010, 0x0020};
    ASSERT_TRUE(ds_.SetBinaryValue(e, words, 4));
    EXPECT_EQ(Stored(e), order == DS_BIG_ENDIAN ? "\x00\x10\x00\x20"s : "\x10\x00\x20\x00"s);
    ASSERT_NE(ds_.GetLongValue(e, 0, 1), nullptr);
    // Read as a long, the group becomes the high half: 0x0010 << 16 | 0x0020 = 0x00100020.
    EXPECT_EQ(static_cast<uint32_t>(*ds_.GetLongValue(e, 0, 1)), 0x00100020u);
    int32_t tag = 0;
    // With a null start, FindGetValue searches the top level, delivers the same combined number
    // and returns the count it delivered.
    EXPECT_EQ(ds_.FindGetValue(nullptr, 0x00209165, &tag, 0, 1, VALUE_TYPE_LONG), 1u);
    EXPECT_EQ(tag, 0x00100020);
    // And back: group first again.
    const int32_t other = 0x7FE00010;
    // SetLongValue splits the long the other way: the high half 0x7FE0 goes first, then 0x0010,
    // each word in the data set's byte order.
    ASSERT_TRUE(ds_.SetLongValue(e, &other, 1));
    EXPECT_EQ(Stored(e), order == DS_BIG_ENDIAN ? "\x7F\xE0\x00\x10"s : "\xE0\x7F\x10\x00"s);
  }
}

TEST_F(Values, CodeStringsLoseTheirPaddingSpacesWhenSet) {
  DICOMELEMENT* e = Add(VR_CS);
  ASSERT_TRUE(ds_.SetStringValue(e, "  A  \0 B \0", 2));
  EXPECT_EQ(Bytes(e), "A\\ B");
  // Text VRs are stored as given, joined by backslashes.
  DICOMELEMENT* st = Add(VR_ST);
  // " x " keeps both of its spaces; its 3 bytes get one pad space.
  ASSERT_TRUE(ds_.SetStringValue(st, " x \0", 1));
  EXPECT_EQ(Bytes(st), " x  ");
  // Only the first value loses leading spaces; an empty first value stays.
  ASSERT_TRUE(ds_.SetStringValue(e, "   \0 B\0C  \0", 3));
  EXPECT_EQ(Bytes(e), "\\ B\\C ");
}

// --- families, the cache and the checks

TEST_F(Values, EachFamilyAcceptsItsVRsOnly) {
  // Row n lists the VRs that VerifyVR accepts for type n. IS appears in row 2 with the binary
  // longs and again, alone, in row 10.
  const std::vector<uint16_t> families[] = {
      {VR_OB, VR_SQ, VR_UN},
      {VR_OW, VR_SS, VR_US},
      {VR_AT, VR_IS, VR_SL, VR_UL},
      {VR_FL, VR_OF},
      {VR_DS, VR_FD},
      {VR_AE, VR_CS, VR_LO, VR_LT, VR_SH, VR_ST, VR_UI, VR_UT, VR_PN},
      {VR_AS},
      {VR_DA},
      {VR_TM},
      {VR_DT},
      {VR_IS},
  };
  // Every VR used in the families plus VR_OD, VR_UC and 0x5858. No row lists these three, so types
  // 0 to 10 must all refuse them.
  const uint16_t all[] = {VR_AE, VR_AS, VR_AT, VR_CS, VR_DA, VR_DS, VR_DT, VR_FD, VR_FL, VR_IS, VR_LO,
                          VR_LT, VR_OB, VR_OF, VR_OW, VR_PN, VR_SH, VR_SL, VR_SQ, VR_SS, VR_ST, VR_TM,
                          VR_UI, VR_UL, VR_UN, VR_US, VR_UT, VR_OD, VR_UC, 0x5858};
  DICOMELEMENT e{};
  for (uint16_t type = 0; type < 11; ++type) {
    for (uint16_t vr : all) {
      e.vr = vr;
      const bool member = std::find(families[type].begin(), families[type].end(), vr) != families[type].end();
      // All 11 × 30 pairs are checked, and membership and acceptance must agree in every one.
      EXPECT_EQ(ds_.VerifyVR(&e, type) != 0, member) << "type " << type << " vr " << std::hex << vr;
    }
  }
  // Type 11 takes any VR, even one outside the table, but it still needs an element.
  e.vr = 0x5858;
  EXPECT_TRUE(ds_.VerifyVR(&e, 11));
  EXPECT_FALSE(ds_.VerifyVR(nullptr, 11));
}

TEST_F(Values, AWrongFamilyIsRefusedAndLeavesTheValue) {
  // US reads only as shorts. The long and string getters refuse it, and each refused setter leaves
  // the two stored bytes as they were.
  DICOMELEMENT* us = With(VR_US, "\x07\x00"s);
  const int32_t l = 1;
  const double d = 1;
  EXPECT_EQ(ds_.GetLongValue(us, 0, 1), nullptr);
  EXPECT_EQ(ds_.GetStringValue(us, 0, 1), nullptr);
  EXPECT_FALSE(ds_.SetLongValue(us, &l, 1));
  EXPECT_FALSE(ds_.SetDoubleValue(us, &d, 1));
  EXPECT_FALSE(ds_.SetStringValue(us, "1\0", 1));
  EXPECT_EQ(Bytes(us), "\x07\x00"s);
  DICOMELEMENT* da = With(VR_DA, "20070101");
  // The time-range getter refuses a DA, and the date-range getter refuses a null output even on a
  // DA.
  VALUETIMERANGE t;
  EXPECT_EQ(ds_.GetTimeRangeValue(da, 0, &t), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(ds_.GetDateRangeValue(da, 0, nullptr), DICOM_ERROR_PARAMETER);
  // The wrong family is refused even with a count of 0, which on a matching VR would empty the
  // value (see the SetCharValue case below).
  EXPECT_FALSE(ds_.SetTimeValue(da, nullptr, 0));
}

TEST_F(Values, TheCacheIsParsedOnceAndOnlyFreeValueDropsIt) {
  DICOMELEMENT* e = Add(VR_SL);
  // A new element starts out unparsed.
  EXPECT_EQ(e->valueCount, kAll);
  const int32_t first[] = {1, 2, 3};
  ASSERT_TRUE(ds_.SetLongValue(e, first, 3));
  // Writing the bytes leaves the cache alone, so the count stays at the unparsed marker.
  EXPECT_EQ(e->valueCount, kAll);  // setters parse nothing
  int32_t* cached = ds_.GetLongValue(e, 0, kAll);
  ASSERT_NE(cached, nullptr);
  // The first getter parses all three values. Later getters index the same array, as index 2
  // landing at cached + 2 shows.
  EXPECT_EQ(e->valueCount, 3u);
  EXPECT_EQ(ds_.GetLongValue(e, 2, 1), cached + 2);

  // A setter leaves the cache as it was: the old values still read.
  const int32_t second[] = {9};
  // The stored value now holds only 9, yet the count and the pointer still describe the older
  // three values until FreeValue is called.
  ASSERT_TRUE(ds_.SetLongValue(e, second, 1));
  EXPECT_EQ(ds_.GetCountValue(e), 3u);
  EXPECT_EQ(ds_.GetLongValue(e, 0, kAll), cached);

  // FreeValue frees the array and resets the count to unparsed. The next getter then parses the
  // single stored value, 9.
  ds_.FreeValue(e);
  EXPECT_EQ(e->value, nullptr);
  EXPECT_EQ(e->valueCount, kAll);
  ASSERT_NE(ds_.GetLongValue(e, 0, kAll), nullptr);
  EXPECT_EQ(*ds_.GetLongValue(e, 0, kAll), 9);
  EXPECT_EQ(ds_.GetCountValue(e), 1u);

  // A failed parse leaves no cache behind.
  DICOMELEMENT* sq = Add(VR_SQ);
  // SQ belongs to no parsing family, so GetTypeValue fails and leaves both fields unparsed.
  // GetCountValue then reports 0, just as it does for a null element.
  EXPECT_FALSE(ds_.GetTypeValue(sq));
  EXPECT_EQ(sq->valueCount, kAll);
  EXPECT_EQ(sq->value, nullptr);
  EXPECT_EQ(ds_.GetCountValue(sq), 0u);
  EXPECT_EQ(ds_.GetCountValue(nullptr), 0u);
}

TEST_F(Values, IndexAndCountMustLieInsideTheValues) {
  // Six zero bytes make three US values.
  DICOMELEMENT* e = With(VR_US, std::string(6, '\0'));  // 3 values
  struct Case {
    uint32_t index, count;
    bool ok;
    uint32_t countAfter;
  } cases[] = {
      {0, kAll, true, 3}, {2, kAll, true, 1}, {3, kAll, true, 0}, {4, kAll, false, kAll},
      {0, 3, true, 3},    {1, 3, false, 3},   {3, 0, true, 0},    {2, 0xFFFFFFFE, false, 0xFFFFFFFE},
  };
  // A kAll count shrinks to what remains from the index: 3, 1, then 0. Index 4 fails and leaves
  // the count alone. A fixed count must fit, so 1 + 3 > 3 fails, while {3, 0} passes. 2 +
  // 0xFFFFFFFE wraps to 0 in 32 bits, yet that case still expects a refusal with the count
  // untouched.
  for (const Case& c : cases) {
    uint32_t count = c.count;
    EXPECT_EQ(ds_.VerifyTypeValue(e, c.index, &count, VALUE_TYPE_SHORT) != 0, c.ok) << c.index << "," << c.count;
    EXPECT_EQ(count, c.countAfter);
  }
  // index == count of values passes the check but has no entry.
  EXPECT_EQ(ds_.GetShortValue(e, 3, 0), nullptr);
  EXPECT_NE(ds_.GetShortValue(e, 2, 1), nullptr);
  EXPECT_EQ(ds_.GetShortValue(e, 1, 3), nullptr);
}

TEST_F(Values, ElementsOfAnotherDataSetAreRefusedWhenCheckingIsOn) {
  // A second data set, whose element ds_ did not create.
  ZDicomDS other(nullptr);
  DICOMELEMENT* foreign = other.InsertElement(nullptr, false, 0x00091010, VR_IS, false, 0);
  const int32_t one = 1;
  ASSERT_TRUE(other.SetLongValue(foreign, &one, 1));
  int invalid = 0;
  // With a callback set, ds_ checks that each element belongs to it. Each of the eight calls below
  // reports once, hence invalid == 8.
  ds_.SetDebugDS(CountInvalid, &invalid);
  int64_t wide = 0;
  VALUEDATERANGE r;
  int32_t out = 0;
  EXPECT_EQ(ds_.GetLongValue(foreign, 0, 1), nullptr);
  EXPECT_EQ(ds_.GetCountValue(foreign), 0u);
  EXPECT_FALSE(ds_.SetLongValue(foreign, &one, 1));
  EXPECT_FALSE(ds_.SetBinaryValue(foreign, "12", 2));
  EXPECT_EQ(ds_.GetLong64Value(foreign, &wide, 0, 1), DICOM_ERROR_IMAGE_ATTRIBUTES);
  EXPECT_EQ(ds_.GetDateRangeValue(foreign, 0, &r), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(ds_.FindGetValue(foreign, 0x00091010, &out, 0, 1, VALUE_TYPE_LONG), 0u);
  EXPECT_EQ(ds_.FindSetValue(foreign, 0x00091010, &out, 1, VALUE_TYPE_LONG), nullptr);
  EXPECT_EQ(invalid, 8);
  // The foreign value was set through other, yet it stays unparsed: none of the refused calls
  // parsed or wrote it.
  EXPECT_EQ(foreign->valueCount, kAll);  // nothing parsed, nothing written
  // Without a callback there is no check.
  ds_.SetDebugDS(nullptr, nullptr);
  ASSERT_NE(ds_.GetLongValue(foreign, 0, 1), nullptr);
  EXPECT_EQ(*ds_.GetLongValue(foreign, 0, 1), 1);
}

TEST_F(Values, SettersRefuseWhatTheyCannotStoreAndKeepTheValue) {
  // Both byte setters refuse an SQ, just as they refuse a null element.
  DICOMELEMENT* sq = Add(VR_SQ);
  const char bytes[] = "ab";
  EXPECT_FALSE(ds_.SetCharValue(sq, bytes, 2));
  EXPECT_FALSE(ds_.SetBinaryValue(sq, bytes, 2));
  EXPECT_FALSE(ds_.SetCharValue(nullptr, bytes, 2));

  DICOMELEMENT* e = With(VR_OB, "keep");
  // A null source with a nonzero count is refused, and so is a length of kAll; "keep" survives
  // both.
  EXPECT_FALSE(ds_.SetCharValue(e, nullptr, 2));
  EXPECT_FALSE(ds_.SetBinaryValue(e, bytes, kAll));
  EXPECT_EQ(Bytes(e), "keep");
  // A count of 0 empties the value.
  EXPECT_TRUE(ds_.SetCharValue(e, nullptr, 0));
  EXPECT_EQ(e->length, 0u);
}

// --- byte order

TEST_F(Values, BigEndianBinaryValuesAreSwappedByUnit) {
  // In a big-endian data set, binary values are stored with each unit reversed, while text is
  // stored as is.
  ds_.InitDS(0xFFFF, DS_BIG_ENDIAN);
  DICOMELEMENT* us = Add(VR_US);
  DICOMELEMENT* sl = Add(VR_SL);
  DICOMELEMENT* fl = Add(VR_FL);
  DICOMELEMENT* fd = Add(VR_FD);
  // Group 0002, element 0x0099, written as 4 raw bytes taken from longs.
  DICOMELEMENT* meta = Add(VR_UL, 0x00020000 + 0x99);
  DICOMELEMENT* ob = Add(VR_OB);
  const int16_t shorts[] = {0x0102, 0x0304};
  const int32_t longs[] = {0x01020304};
  const float f = 1.0f;    // 0x3F800000
  const double d = -2.0;   // 0xC000000000000000
  const char bytes[] = {1, 2, 3};
  ASSERT_TRUE(ds_.SetShortValue(us, shorts, 2));
  ASSERT_TRUE(ds_.SetLongValue(sl, longs, 1));
  ASSERT_TRUE(ds_.SetFloatValue(fl, &f, 1));
  ASSERT_TRUE(ds_.SetDoubleValue(fd, &d, 1));
  ASSERT_TRUE(ds_.SetBinaryValue(meta, longs, 4));
  ASSERT_TRUE(ds_.SetCharValue(ob, bytes, 3));
  // Each 2-byte unit is written most significant byte first, so 0x0102 and 0x0304 become 01 02 03
  // 04. SL, FL and FD follow the same rule per 4 or 8 bytes.
  EXPECT_EQ(Stored(us), "\x01\x02\x03\x04"s);
  EXPECT_EQ(Stored(sl), "\x01\x02\x03\x04"s);
  EXPECT_EQ(Stored(fl), "\x3F\x80\x00\x00"s);
  EXPECT_EQ(Stored(fd), "\xC0\x00\x00\x00\x00\x00\x00\x00"s);
  EXPECT_EQ(Stored(meta), "\x04\x03\x02\x01"s);  // group 0002 is always little endian
  EXPECT_EQ(Stored(ob), "\x01\x02\x03\x00"s);    // bytes as given, a NUL pad
  // The getters swap back, so each value reads as it was set.
  ASSERT_NE(ds_.GetShortValue(us, 0, 2), nullptr);
  EXPECT_EQ(ds_.GetShortValue(us, 0, 2)[1], 0x0304);
  EXPECT_EQ(*ds_.GetLongValue(sl, 0, 1), 0x01020304);
  EXPECT_EQ(*ds_.GetFloatValue(fl, 0, 1), 1.0f);
  EXPECT_EQ(*ds_.GetDoubleValue(fd, 0, 1), -2.0);
  uint16_t out[2] = {};
  // FindGetValue also converts from the stored byte order.
  EXPECT_EQ(ds_.FindGetValue(nullptr, us->tag, out, 0, 2, VALUE_TYPE_SHORT), 2u);
  EXPECT_EQ(out[1], 0x0304);
  // Text is never swapped.
  DICOMELEMENT* is = Add(VR_IS);
  const int32_t n = 12;
  ASSERT_TRUE(ds_.SetLongValue(is, &n, 1));
  // "12" is two bytes, so no pad is added.
  EXPECT_EQ(Stored(is), "12");
}

// --- round trips of every setter/getter pair

TEST_F(Values, BinaryFamiliesRoundTrip) {
  // Boundary values for each family. Every VR of a family goes through the same setter and getter.
  const char bytes[] = {'\x00', '\x7F', '\xFF'};
  const int16_t shorts[] = {-1, 0, 32767};
  const int32_t longs[] = {std::numeric_limits<int32_t>::min(), 0, 7};
  const float floats[] = {-0.5f, 3.25f};
  const double doubles[] = {1e300, -1.0 / 3};
  for (uint16_t vr : {VR_OB, VR_UN}) {
    DICOMELEMENT* e = Add(vr);
    ASSERT_TRUE(ds_.SetCharValue(e, bytes, 3));
    // Three bytes are padded to an even 4; only the first 3 are compared after the reread.
    EXPECT_EQ(e->length, 4u);
    ASSERT_NE(Reread(e, &ZDicomDS::GetCharValue), nullptr);
    EXPECT_EQ(std::string(ds_.GetCharValue(e, 0, 3), 3), std::string(bytes, 3));
  }
  for (uint16_t vr : {VR_SS, VR_US, VR_OW}) {
    DICOMELEMENT* e = Add(vr);
    ASSERT_TRUE(ds_.SetShortValue(e, shorts, 3));
    ASSERT_NE(Reread(e, &ZDicomDS::GetShortValue), nullptr);
    EXPECT_EQ(std::memcmp(ds_.GetShortValue(e, 0, 3), shorts, sizeof shorts), 0) << vr;
  }
  // IS makes its round trip through decimal text rather than binary, INT32_MIN included.
  for (uint16_t vr : {VR_SL, VR_UL, VR_IS}) {
    DICOMELEMENT* e = Add(vr);
    ASSERT_TRUE(ds_.SetLongValue(e, longs, 3));
    ASSERT_NE(Reread(e, &ZDicomDS::GetLongValue), nullptr);
    EXPECT_EQ(std::memcmp(ds_.GetLongValue(e, 0, 3), longs, sizeof longs), 0) << vr;
  }
  for (uint16_t vr : {VR_FL, VR_OF}) {
    DICOMELEMENT* e = Add(vr);
    ASSERT_TRUE(ds_.SetFloatValue(e, floats, 2));
    ASSERT_NE(Reread(e, &ZDicomDS::GetFloatValue), nullptr);
    EXPECT_EQ(std::memcmp(ds_.GetFloatValue(e, 0, 2), floats, sizeof floats), 0) << vr;
  }
  DICOMELEMENT* fd = Add(VR_FD);
  ASSERT_TRUE(ds_.SetDoubleValue(fd, doubles, 2));
  ASSERT_NE(Reread(fd, &ZDicomDS::GetDoubleValue), nullptr);
  EXPECT_EQ(std::memcmp(ds_.GetDoubleValue(fd, 0, 2), doubles, sizeof doubles), 0);
}

TEST_F(Values, IntegerStringsAreDecimalText) {
  DICOMELEMENT* e = Add(VR_IS);
  const int32_t v[] = {0, -1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()};
  ASSERT_TRUE(ds_.SetLongValue(e, v, 4));
  // The four numbers joined take 1+1+2+1+10+1+11 = 27 bytes, so a space pad makes 28.
  EXPECT_EQ(Bytes(e), "0\\-1\\2147483647\\-2147483648 ");
  ASSERT_NE(Reread(e, &ZDicomDS::GetLongValue), nullptr);
  EXPECT_EQ(std::memcmp(ds_.GetLongValue(e, 0, 4), v, sizeof v), 0);
}

TEST_F(Values, DecimalStringsUseFifteenDigitsWithinSixteenBytes) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {5.0, "5"},
      {0.5, "0.5"},
      {-2.25, "-2.25"},
      {0.1 + 0.2, "0.3"},
      {1e20, "1e+20"},
      {123456789012345.0, "123456789012345"},
      {-1.5e-100, "-1.5e-100"},
      {-123456789012345.0, "-123456789012345"},
      // 15 significant digits would take 17 bytes or more: fewer digits, a valid DS.
      {1.0 / 3, "0.33333333333333"},
      {-1.23456789012345e-100, "-1.23456789e-100"},
      {0.0, "0"},
  };
  // For 1/3, fifteen digits would give 0.333333333333333, which is 17 bytes, so the setter keeps
  // 14 digits to fit in 16. In the -1.23…e-100 case, '-' plus "1.23456789" plus "e-100" is 1 + 10
  // + 5 = 16 bytes.
  for (const Case& c : cases) {
    DICOMELEMENT* e = Add(VR_DS);
    ASSERT_TRUE(ds_.SetDoubleValue(e, &c.value, 1)) << c.text;
    std::string text = Bytes(e);
    // Only an odd length gets a pad, so the space may be absent.
    if (text.back() == ' ') text.pop_back();  // the pad space
    EXPECT_EQ(text, c.text);
    EXPECT_LE(text.size(), 16u);
    ASSERT_NE(Reread(e, &ZDicomDS::GetDoubleValue), nullptr);
    // The tolerance is 1e-8 of the value's magnitude. For 0.0 it is 0, so zero must read back
    // exactly.
    EXPECT_NEAR(*ds_.GetDoubleValue(e, 0, 1), c.value, std::fabs(c.value) * 1e-8) << c.text;
  }
  // A DS cannot hold infinities or NaN: refused, the value kept.
  DICOMELEMENT* e = With(VR_DS, "1 ");
  // Infinity or NaN as the second value fails the whole call, so the valid 2.0 is not written
  // either.
  for (double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
    const double pair[] = {2.0, bad};
    EXPECT_FALSE(ds_.SetDoubleValue(e, pair, 2));
    EXPECT_EQ(Bytes(e), "1 ");
  }
}

TEST_F(Values, StringsRoundTrip) {
  DICOMELEMENT* cs = Add(VR_CS);
  // The values are given as consecutive NUL-terminated strings, with a count of 2.
  ASSERT_TRUE(ds_.SetStringValue(cs, "ORIGINAL\0PRIMARY\0", 2));
  EXPECT_EQ(Bytes(cs), "ORIGINAL\\PRIMARY");
  ASSERT_EQ(ds_.GetCountValue(cs), 2u);
  EXPECT_STREQ(ds_.GetStringValue(cs, 1, 1), "PRIMARY");
  // UI pads with a NUL (PS3.5 9.1), which the reader drops again.
  DICOMELEMENT* ui = Add(VR_UI);
  // "1.2.3" is 5 bytes. Here the pad is a NUL, and the reread strips it again.
  ASSERT_TRUE(ds_.SetStringValue(ui, "1.2.3\0", 1));
  EXPECT_EQ(Bytes(ui), "1.2.3\0"s);
  ASSERT_NE(Reread(ui, &ZDicomDS::GetStringValue), nullptr);
  EXPECT_STREQ(ds_.GetStringValue(ui, 0, 1), "1.2.3");
  // Names keep their inner spaces.
  DICOMELEMENT* pn = Add(VR_PN);
  // The trailing space is trimmed, leaving 10 bytes and so no pad; the inner space stays.
  ASSERT_TRUE(ds_.SetStringValue(pn, "Doe^John Q \0", 1));
  EXPECT_EQ(Bytes(pn), "Doe^John Q");
  ASSERT_NE(Reread(pn, &ZDicomDS::GetStringValue), nullptr);
  EXPECT_STREQ(ds_.GetStringValue(pn, 0, 1), "Doe^John Q");
}

TEST_F(Values, AgesAreThreeDigitsAndAUnit) {
  DICOMELEMENT* e = Add(VR_AS);
  const VALUEAGE ages[] = {{12, 'Y'}, {5, 'D'}};
  // Each age is written as a three-digit number and a unit letter. "012Y\005D" is 9 bytes, padded
  // to 10.
  ASSERT_TRUE(ds_.SetAgeValue(e, ages, 2));
  EXPECT_EQ(Bytes(e), "012Y\\005D ");
  ASSERT_NE(Reread(e, &ZDicomDS::GetAgeValue, 1), nullptr);
  EXPECT_EQ(ds_.GetAgeValue(e, 1, 1)->number, 5);
  EXPECT_EQ(ds_.GetAgeValue(e, 1, 1)->reference, 'D');
  // No AS can say these (PS3.5 6.2: nnnD, nnnW, nnnM, nnnY).
  for (VALUEAGE bad : {VALUEAGE{1000, 'Y'}, VALUEAGE{1, 'X'}, VALUEAGE{1, '\0'}}) {
    // 1000 needs four digits, and 'X' and NUL are not units. Each is refused, and the stored ages
    // remain.
    EXPECT_FALSE(ds_.SetAgeValue(e, &bad, 1));
    EXPECT_EQ(Bytes(e), "012Y\\005D ");
  }
}

TEST_F(Values, DatesRoundTripAndReadTheOldDottedForm) {
  DICOMELEMENT* e = Add(VR_DA);
  const VALUEDATE dates[] = {{2007, 1, 31}, {1, 2, 3}};
  ASSERT_TRUE(ds_.SetDateValue(e, dates, 2));
  // Year 1 is zero-filled to 0001. The 17 bytes get a pad.
  EXPECT_EQ(Bytes(e), "20070131\\00010203 ");
  ASSERT_NE(Reread(e, &ZDicomDS::GetDateValue, 1), nullptr);
  EXPECT_EQ(ds_.GetDateValue(e, 1, 1)->day, 3);
  // The dotted form yields the same year, month and day.
  DICOMELEMENT* dotted = With(VR_DA, "2007.01.31");
  ASSERT_NE(ds_.GetDateValue(dotted, 0, 1), nullptr);
  EXPECT_EQ(ds_.GetDateValue(dotted, 0, 1)->month, 1);
  EXPECT_EQ(ds_.GetDateValue(dotted, 0, 1)->day, 31);
  const VALUEDATE unset = {VALUE_UNSET16, VALUE_UNSET16, VALUE_UNSET16};
  // A date with every field unset has no text form and is refused.
  EXPECT_FALSE(ds_.SetDateValue(e, &unset, 1));
}

TEST_F(Values, TimeFractionsAreMicrosecondsBothWays) {
  struct Case {
    uint32_t fractions;
    const char* text;
  } cases[] = {
      {0, "123005.0"}, {500000, "123005.5"}, {500, "123005.0005"}, {123456, "123005.123456"}, {999999, "123005.999999"},
  };
  // Fractions are microseconds written as six digits with trailing zeros dropped, but at least one
  // digit always stays: 0 gives ".0", 500 gives ".0005" and 500000 gives ".5".
  for (const Case& c : cases) {
    DICOMELEMENT* e = Add(VR_TM);
    const VALUETIME t = {12, 30, 5, c.fractions};
    ASSERT_TRUE(ds_.SetTimeValue(e, &t, 1));
    std::string text = Bytes(e);
    // Odd lengths such as "123005.0005" carry a pad space.
    if (text.back() == ' ') text.pop_back();
    EXPECT_EQ(text, c.text);
    ASSERT_NE(Reread(e, &ZDicomDS::GetTimeValue), nullptr);
    EXPECT_EQ(ds_.GetTimeValue(e, 0, 1)->fractions, c.fractions) << c.text;
    EXPECT_EQ(ds_.GetTimeValue(e, 0, 1)->seconds, 5);
  }
  DICOMELEMENT* e = Add(VR_TM);
  // 1000000 µs is a whole second and does not fit in six digits, so it is refused.
  const VALUETIME tooFine = {12, 30, 5, 1000000};
  EXPECT_FALSE(ds_.SetTimeValue(e, &tooFine, 1));
}

TEST_F(Values, TimesReadInEitherForm) {
  struct Case {
    const char* text;
    uint16_t h, m, s;
    uint32_t us;
  } cases[] = {
      {"1230", 12, 30, 0, 0},
      {"12:30:15.25", 12, 30, 15, 250000},
      {"123015.000500", 12, 30, 15, 500},
      {"123015.1234567", 12, 30, 15, 123456},  // past six digits: ignored
      {"123015.", 12, 30, 15, 0},
      {"12", 12, 0, 0, 0},
  };
  // The cases cover hhmm with no seconds, colons, a six-digit fraction, a seventh digit cut off
  // rather than rounded (1234567 gives 123456), a bare point, and hours alone. Missing fields read
  // as 0.
  for (const Case& c : cases) {
    DICOMELEMENT* e = With(VR_TM, c.text);
    const VALUETIME* t = ds_.GetTimeValue(e, 0, 1);
    ASSERT_NE(t, nullptr) << c.text;
    EXPECT_EQ(t->hours, c.h) << c.text;
    EXPECT_EQ(t->minutes, c.m) << c.text;
    EXPECT_EQ(t->seconds, c.s) << c.text;
    EXPECT_EQ(t->fractions, c.us) << c.text;
  }
}

TEST_F(Values, DateTimesCarryFractionsAndFourDigitOffsets) {
  DICOMELEMENT* e = Add(VR_DT);
  // Offsets are signed hhmm numbers: 100 is +0100 and -500 is -0500. Each value gets a point and a
  // fraction even when the fraction is 0. The joined text is 48 bytes, so no pad is added.
  const VALUEDATETIME values[] = {{2007, 1, 31, 12, 30, 15, 500, 100}, {1999, 12, 31, 23, 59, 59, 0, -500}};
  ASSERT_TRUE(ds_.SetDateTimeValue(e, values, 2));
  EXPECT_EQ(Bytes(e), "20070131123015.0005+0100\\19991231235959.0-0500");
  ASSERT_NE(Reread(e, &ZDicomDS::GetDateTimeValue), nullptr);
  EXPECT_EQ(std::memcmp(ds_.GetDateTimeValue(e, 0, 2), values, sizeof values), 0);

  struct Case {
    const char* text;
    VALUEDATETIME expected;
  } cases[] = {
      {"2007", {2007, 0, 0, 0, 0, 0, 0, 0}},
      {"20070131+0100", {2007, 1, 31, 0, 0, 0, 0, 100}},
      {"200701311230-0500", {2007, 1, 31, 12, 30, 0, 0, -500}},
      {"2007.01.31.12:30:15.5", {2007, 1, 31, 12, 30, 15, 500000, 0}},
  };
  // The cases cover a year alone, a date with an offset, a time without seconds with a negative
  // offset, and the dotted form with a half-second fraction; every missing field is 0.
  for (const Case& c : cases) {
    DICOMELEMENT* d = With(VR_DT, c.text);
    const VALUEDATETIME* v = ds_.GetDateTimeValue(d, 0, 1);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::memcmp(v, &c.expected, sizeof c.expected), 0) << c.text;
  }
  // 10000 needs five digits, one more than the four an offset is written with, so it is refused.
  const VALUEDATETIME farOffset = {2007, 1, 31, 0, 0, 0, 0, 10000};
  EXPECT_FALSE(ds_.SetDateTimeValue(e, &farOffset, 1));
}

TEST_F(Values, RangesRoundTripByKind) {
  DICOMELEMENT* da = Add(VR_DA);
  // Four kinds in one value list, each written as its own backslash-separated value: "x", "x-",
  // "-x" and "x-y".
  const VALUEDATERANGE dates[] = {
      {VALUE_RANGE_NONE, {2007, 1, 1}, {}},
      {VALUE_RANGE_LOWER, {2007, 1, 1}, {}},
      {VALUE_RANGE_UPPER, {2007, 1, 31}, {}},
      {VALUE_RANGE_BOTH, {2007, 1, 1}, {2007, 1, 31}},
  };
  ASSERT_TRUE(ds_.SetDateRangeValue(da, dates, 4));
  EXPECT_EQ(Bytes(da), "20070101\\20070101-\\-20070131\\20070101-20070131");
  // For every kind but BOTH, the given bound is in date1 and date2 reads as unset.
  for (uint32_t i = 0; i < 4; ++i) {
    VALUEDATERANGE r;
    ASSERT_EQ(ds_.GetDateRangeValue(da, i, &r), DICOM_SUCCESS);
    EXPECT_EQ(r.type, dates[i].type);
    EXPECT_EQ(std::memcmp(&r.date1, &dates[i].date1, sizeof r.date1), 0) << i;
    if (r.type == VALUE_RANGE_BOTH) {
      EXPECT_EQ(std::memcmp(&r.date2, &dates[i].date2, sizeof r.date2), 0);
    } else {
      EXPECT_EQ(r.date2.year, VALUE_UNSET16);
    }
  }
  // An unknown kind would drop a value: refused, the value kept.
  const VALUEDATERANGE odd[] = {dates[0], {7, {2007, 1, 1}, {}}};
  EXPECT_FALSE(ds_.SetDateRangeValue(da, odd, 2));
  EXPECT_EQ(Bytes(da), "20070101\\20070101-\\-20070131\\20070101-20070131");

  DICOMELEMENT* tm = Add(VR_TM);
  const VALUETIMERANGE times[] = {{VALUE_RANGE_BOTH, {8, 0, 0, 250000}, {17, 30, 0, 5}}};
  // 250000 µs is written as ".25" and 5 µs as ".000005". The text is 23 bytes, so a space pad
  // follows.
  ASSERT_TRUE(ds_.SetTimeRangeValue(tm, times, 1));
  EXPECT_EQ(Bytes(tm), "080000.25-173000.000005 ");
  VALUETIMERANGE t;
  ASSERT_EQ(ds_.GetTimeRangeValue(tm, 0, &t), DICOM_SUCCESS);
  EXPECT_EQ(t.type, uint32_t{VALUE_RANGE_BOTH});
  EXPECT_TRUE(SameTime(t.time1, times[0].time1));
  EXPECT_TRUE(SameTime(t.time2, times[0].time2));

  DICOMELEMENT* dt = Add(VR_DT);
  const VALUEDATETIMERANGE dateTimes[] = {
      {VALUE_RANGE_BOTH, {2007, 1, 1, 8, 0, 0, 0, 100}, {2007, 1, 2, 8, 0, 0, 500000, 0}}};
  // Both bounds carry an offset, with 0 written as +0000. The text is 43 bytes, so it is padded.
  ASSERT_TRUE(ds_.SetDateTimeRangeValue(dt, dateTimes, 1));
  EXPECT_EQ(Bytes(dt), "20070101080000.0+0100-20070102080000.5+0000 ");
  VALUEDATETIMERANGE d;
  ASSERT_EQ(ds_.GetDateTimeRangeValue(dt, 0, &d), DICOM_SUCCESS);
  EXPECT_EQ(std::memcmp(&d, &dateTimes[0], sizeof d), 0);
  // A bound written without an offset reads it as 0.
  DICOMELEMENT* bare = With(VR_DT, "2007-");
  ASSERT_EQ(ds_.GetDateTimeRangeValue(bare, 0, &d), DICOM_SUCCESS);
  EXPECT_EQ(d.type, uint32_t{VALUE_RANGE_LOWER});
  EXPECT_EQ(d.dateTime1.year, 2007);
  EXPECT_EQ(d.dateTime1.offset, 0);
  EXPECT_EQ(d.dateTime2.offset, static_cast<int32_t>(VALUE_UNSET_FRACTIONS));
}

TEST_F(Values, RangeGettersTrimAnyWhiteSpaceAndCheckTheIndex) {
  // The tab and the trailing space around the range are trimmed. DelSpaces, by contrast, trims
  // only spaces (see OnlyTheSpaceCharacterIsPadding).
  DICOMELEMENT* e = With(VR_DA, "\t20070101- ");
  VALUEDATERANGE r;
  ASSERT_EQ(ds_.GetDateRangeValue(e, 0, &r), DICOM_SUCCESS);
  EXPECT_EQ(r.type, uint32_t{VALUE_RANGE_LOWER});
  EXPECT_EQ(r.date1.day, 1);
  // There is only one value, so index 1 is refused.
  EXPECT_EQ(ds_.GetDateRangeValue(e, 1, &r), DICOM_ERROR_PARAMETER);
  // A cache older than the value may count more values than the text has.
  const VALUEDATE three[] = {{2007, 1, 1}, {2007, 1, 2}, {2007, 1, 3}};
  DICOMELEMENT* stale = Add(VR_DA);
  // Three dates are parsed into the cache, then a single date is stored. The cache still counts
  // three, as the cache test shows.
  ASSERT_TRUE(ds_.SetDateValue(stale, three, 3));
  ASSERT_EQ(ds_.GetCountValue(stale), 3u);
  ASSERT_TRUE(ds_.SetDateValue(stale, three, 1));
  // Index 2 lies within the cached count but not within the stored text. The range getter goes by
  // the text and refuses.
  EXPECT_EQ(ds_.GetDateRangeValue(stale, 2, &r), DICOM_ERROR_PARAMETER);
}

// --- 64-bit IS

TEST_F(Values, Long64ReadsIntegerStringsPastThirtyTwoBits) {
  // 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so a match shows the digits
  // are read as integers. The 20-digit value exceeds the int64 range and is clamped.
  DICOMELEMENT* e = With(VR_IS, " 9007199254740993\\-5\\99999999999999999999 ");
  int64_t v[3] = {};
  ASSERT_EQ(ds_.GetLong64Value(e, v, 0, 3), DICOM_SUCCESS);
  EXPECT_EQ(v[0], 9007199254740993);
  EXPECT_EQ(v[1], -5);
  EXPECT_EQ(v[2], std::numeric_limits<int64_t>::max());  // clamped
  int64_t tail[2] = {7, 7};
  // From index 2 with kAll only one value remains, so tail[1] keeps its 7.
  ASSERT_EQ(ds_.GetLong64Value(e, tail, 2, kAll), DICOM_SUCCESS);
  EXPECT_EQ(tail[0], std::numeric_limits<int64_t>::max());
  EXPECT_EQ(tail[1], 7);  // only one value from index 2

  DICOMELEMENT* empty = Add(VR_IS);
  DICOMELEMENT* ds = With(VR_DS, "1");
  struct Case {
    DICOMELEMENT* e;
    int64_t* out;
    uint32_t index, count;
    uint16_t code;
  } cases[] = {
      {nullptr, v, 0, 1, DICOM_ERROR_PARAMETER}, {e, nullptr, 0, 1, DICOM_ERROR_PARAMETER},
      {ds, v, 0, 1, DICOM_ERROR_PARAMETER},      {empty, v, 0, 1, DICOM_ERROR_PARAMETER},
      {e, v, 2, 2, DICOM_ERROR_PARAMETER},       {e, v, 4, kAll, DICOM_ERROR_PARAMETER},
      {e, v, 1, 2, DICOM_SUCCESS},
  };
  // The refused cases are a null element, a null output, a DS, an empty IS, index 2 with count 2
  // past the three values, and index 4. Index 1 with count 2 just fits.
  for (const Case& c : cases) {
    EXPECT_EQ(ds_.GetLong64Value(c.e, c.out, c.index, c.count), c.code) << c.index << "," << c.count;
  }
  // A value that cannot be read.
  DICOMELEMENT* broken = With(VR_IS, "12");
  // The length now claims 4 bytes while the pieces hold 2, so the read fails. The true length is
  // restored right after.
  broken->length = 4;  // pieces hold only 2 bytes
  EXPECT_EQ(ds_.GetLong64Value(broken, v, 0, 1), DICOM_ERROR_IMAGE_ATTRIBUTES);
  broken->length = 2;
}

// --- FindGetValue and FindSetValue

TEST_F(Values, FindGetValueConvertsEachSourceVR) {
  struct Case {
    uint16_t vr;
    std::string raw;  // host order
    uint32_t index, count;
    int16_t type;
    std::vector<double> expected;  // read back as uint8, int16, int32, float or double
  } cases[] = {
      {VR_DS, "1.5\\-2.7\\3 ", 0, 5, VALUE_TYPE_LONG, {1, -2, 3}},  // truncation toward zero
      {VR_DS, "1.5\\-2.7\\3 ", 1, 5, VALUE_TYPE_FLOAT, {static_cast<float>(-2.7), 3}},
      {VR_DS, "1.5\\-2.7\\3 ", 3, 5, VALUE_TYPE_LONG, {}},
      {VR_IS, "70000\\-1", 0, 2, VALUE_TYPE_SHORT, {4464, -1}},  // low bits
      {VR_IS, "70000\\-1", 0, 2, VALUE_TYPE_CHAR, {112, 255}},
      {VR_FD, std::string("\x33\x33\x33\x33\x33\x33\x07\xC0", 8), 0, 1, VALUE_TYPE_LONG, {-2}},  // -2.9
      {VR_FL, std::string("\x00\x00\xE0\x3F", 4), 0, 1, VALUE_TYPE_SHORT, {1}},                  // 1.75f
      {VR_US, "\xFF\xFF"s, 0, 1, VALUE_TYPE_DOUBLE, {65535}},
      {VR_SS, "\xFE\xFF"s, 0, 1, VALUE_TYPE_DOUBLE, {-2}},
      {VR_UL, "\xFF\xFF\xFF\xFF"s, 0, 1, VALUE_TYPE_DOUBLE, {4294967295.0}},
      {VR_SL, "\xFB\xFF\xFF\xFF"s, 0, 1, VALUE_TYPE_FLOAT, {-5}},
      {VR_OW, "\x01\x02\x03\x04"s, 1, 9, VALUE_TYPE_LONG, {0x0403}},
      {VR_OB, "\x01\x02\x03\x04"s, 1, 2, VALUE_TYPE_SHORT, {2, 3}},
      {VR_OB, "\x01\x02\x03\x04"s, 4, 2, VALUE_TYPE_SHORT, {}},
      {VR_OB, "\x01\x02\x03\x04"s, 5, 2, VALUE_TYPE_SHORT, {}},
      // Text: trimmed values joined again, delivered byte by byte.
      {VR_CS, " A \\ B ", 0, 100, VALUE_TYPE_CHAR, {'A', '\\', 'B', 0}},
      {VR_CS, "ORIGINAL", 0, 3, VALUE_TYPE_CHAR, {'O', 'R', 0}},
      {VR_CS, "ORIGINAL", 2, 100, VALUE_TYPE_SHORT, {'I', 'G', 'I', 'N', 'A', 'L', 0}},
      {VR_UI, "1.2\0"s, 0, 100, VALUE_TYPE_CHAR, {'1', '.', '2', 0}},
      {VR_DA, "20070101", 8, 100, VALUE_TYPE_CHAR, {}},
      {VR_LT, "a\\ b  ", 0, 100, VALUE_TYPE_CHAR, {'a', '\\', ' ', 'b', 0}},
  };
  // Conversions truncate toward zero (-2.7 becomes -2). IS to short keeps the low 16 bits, so
  // 70000 − 65536 = 4464. IS to char keeps the low byte, so 70000 − 273 × 256 = 112, and -1 reads
  // back as the byte 255. Counts are cut to what remains: index 1 of three DS values with count 5
  // delivers 2, OW's two units from index 1 deliver 1, and an index equal to the value count
  // delivers 0.
  for (const Case& c : cases) {
    DICOMELEMENT* e = With(c.vr, c.raw);
    SCOPED_TRACE(::testing::Message() << std::hex << c.vr << " " << c.raw << std::dec << " [" << c.index << "]");
    uint8_t out[64] = {};
    ASSERT_EQ(ds_.FindGetValue(nullptr, e->tag, out, c.index, c.count, c.type), c.expected.size());
    // A null output receives nothing, yet the same count is returned, so the count can be learnt
    // before any array is supplied.
    EXPECT_EQ(ds_.FindGetValue(nullptr, e->tag, nullptr, c.index, c.count, c.type), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      double got = 0;
      // Each entry is read at its array type's size; the default branch covers DOUBLE.
      switch (c.type) {
        case VALUE_TYPE_CHAR: got = out[i]; break;
        case VALUE_TYPE_SHORT: { int16_t v; std::memcpy(&v, out + 2 * i, 2); got = v; break; }
        case VALUE_TYPE_LONG: { int32_t v; std::memcpy(&v, out + 4 * i, 4); got = v; break; }
        case VALUE_TYPE_FLOAT: { float v; std::memcpy(&v, out + 4 * i, 4); got = v; break; }
        default: { double v; std::memcpy(&v, out + 8 * i, 8); got = v; break; }
      }
      EXPECT_EQ(got, c.expected[i]) << "value " << i;
    }
  }
}

TEST_F(Values, FindGetValueSearchesUpTheLevelsAndRefusesOddRequests) {
  // A top-level US holding 5, and a US holding 7 inside an item of a sequence, two levels down.
  DICOMELEMENT* top = With(VR_US, "\x05\x00"s);
  DICOMELEMENT* sequence = ds_.InsertElement(nullptr, false, 0x00091200, VR_SQ, false, 0);
  DICOMELEMENT* item = ds_.InsertElement(sequence, true, TAG_ITEM, 0, true, kAll);
  DICOMELEMENT* nested = ds_.InsertElement(item, true, 0x00091300, VR_US, false, 0);
  const uint16_t seven = 7;
  ASSERT_TRUE(ds_.SetBinaryValue(nested, &seven, 2));
  uint16_t out = 0;
  // Starting from the nested element, the search looks at its own level and then at the levels
  // above, so it finds both tags.
  EXPECT_EQ(ds_.FindGetValue(nested, top->tag, &out, 0, 1, VALUE_TYPE_SHORT), 1u);
  EXPECT_EQ(out, 5);
  EXPECT_EQ(ds_.FindGetValue(nested, 0x00091300, &out, 0, 1, VALUE_TYPE_SHORT), 1u);
  EXPECT_EQ(out, 7);
  // From the top level nothing below it is seen.
  EXPECT_EQ(ds_.FindGetValue(nullptr, 0x00091300, &out, 0, 1, VALUE_TYPE_SHORT), 0u);
  EXPECT_EQ(ds_.FindGetValue(top, 0x00091300, &out, 0, 1, VALUE_TYPE_SHORT), 0u);
  // Nothing is delivered for other array types, a zero count, containers
  // or empty values.
  out = 0;
  EXPECT_EQ(ds_.FindGetValue(nullptr, top->tag, &out, 0, 1, VALUE_TYPE_DATE), 0u);
  EXPECT_EQ(ds_.FindGetValue(nullptr, top->tag, &out, 0, 0, VALUE_TYPE_SHORT), 0u);
  EXPECT_EQ(ds_.FindGetValue(nullptr, sequence->tag, &out, 0, 1, VALUE_TYPE_SHORT), 0u);
  // A fresh element with no value.
  EXPECT_EQ(ds_.FindGetValue(nullptr, Add(VR_US)->tag, &out, 0, 1, VALUE_TYPE_SHORT), 0u);
  EXPECT_EQ(out, 0);
}

TEST_F(Values, FindSetValueConvertsToTheElementsVR) {
  const double doubles[] = {5.0, 0.25, 2.9, -2.9};
  const float tenth = 0.1f;
  const int16_t minusOne = -1;
  const int32_t big[] = {70000, 0x00100020};
  const uint8_t text[] = {'A', 'B', 'C', 0, 'X'};
  struct Case {
    uint16_t vr;
    const void* values;
    uint32_t count;
    int16_t type;
    std::string stored;  // host order
  } cases[] = {
      {VR_DS, doubles, 2, VALUE_TYPE_DOUBLE, "5.\\0.25 "},
      {VR_DS, &tenth, 1, VALUE_TYPE_FLOAT, "0.10000000149012"},  // 16 bytes at most
      {VR_DS, &minusOne, 1, VALUE_TYPE_SHORT, "-1. "},
      {VR_IS, doubles + 2, 2, VALUE_TYPE_DOUBLE, "2\\-2"},  // truncation toward zero
      {VR_IS, &minusOne, 1, VALUE_TYPE_SHORT, "-1"},
      {VR_US, big, 1, VALUE_TYPE_LONG, "\x70\x11"s},              // low bits of 70000
      {VR_UL, &minusOne, 1, VALUE_TYPE_SHORT, "\xFF\xFF\xFF\xFF"s},  // a 16-bit array is signed
      {VR_SS, doubles + 3, 1, VALUE_TYPE_DOUBLE, "\xFE\xFF"s},
      {VR_FL, doubles + 1, 1, VALUE_TYPE_DOUBLE, "\x00\x00\x80\x3E"s},
      {VR_FD, &tenth, 1, VALUE_TYPE_FLOAT, std::string("\x00\x00\x00\xA0\x99\x99\xB9\x3F", 8)},
      {VR_AT, big + 1, 1, VALUE_TYPE_LONG, "\x10\x00\x20\x00"s},  // group first
      {VR_OB, text, 3, VALUE_TYPE_CHAR, "ABC\0"s},
      {VR_CS, text, 5, VALUE_TYPE_CHAR, "ABC "},  // text ends at its NUL
  };
  // DS from any numeric type is written with a point, 5.0 as "5." and -1 as "-1."; 0.1f widened to
  // double keeps 14 digits to fit in 16 bytes. IS truncates 2.9 and -2.9 to 2 and -2. US keeps the
  // low 16 bits of 70000, 0x1170. A short -1 is sign-extended into UL. CS text stops at the
  // source's first NUL even though the count goes past it.
  for (const Case& c : cases) {
    DICOMELEMENT* e = Add(c.vr);
    SCOPED_TRACE(::testing::Message() << std::hex << c.vr);
    // On success, FindSetValue returns the element it found by tag.
    EXPECT_EQ(ds_.FindSetValue(nullptr, e->tag, c.values, c.count, c.type), e);
    EXPECT_EQ(Bytes(e), c.stored);
  }
}

TEST_F(Values, FindSetValueInsertsMissingTagsBesideTheElement) {
  const int32_t rows = 512;
  // Rows is absent, so FindSetValue inserts it with the dictionary's VR and converts the long 512
  // into a US.
  DICOMELEMENT* e = ds_.FindSetValue(nullptr, 0x00280010, &rows, 1, VALUE_TYPE_LONG);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->vr, VR_US);  // the dictionary's VR
  EXPECT_EQ(Bytes(e), "\x00\x02"s);
  // It is inserted at the top level because the search started there.
  EXPECT_EQ(ds_.GetParentElement(e), nullptr);

  DICOMELEMENT* sequence = ds_.InsertElement(nullptr, false, 0x00081140, VR_SQ, false, 0);
  DICOMELEMENT* item = ds_.InsertElement(sequence, true, TAG_ITEM, 0, true, kAll);
  DICOMELEMENT* uid = ds_.InsertElement(item, true, 0x00081155, VR_UI, false, 0);
  // Starting beside uid, the new tag goes into the same item. The text stops at its NUL, and UI
  // pads "1.2" to 4 bytes with a NUL.
  DICOMELEMENT* beside = ds_.FindSetValue(uid, 0x00081150, "1.2\0", 4, VALUE_TYPE_CHAR);
  ASSERT_NE(beside, nullptr);
  EXPECT_EQ(ds_.GetParentElement(beside), item);
  EXPECT_EQ(beside->vr, VR_UI);
  EXPECT_EQ(Bytes(beside), "1.2\0"s);
  // The search stays at the level of the element: the top-level Rows is
  // not found from inside the item.
  DICOMELEMENT* inner = ds_.FindSetValue(uid, 0x00280010, &rows, 1, VALUE_TYPE_LONG);
  ASSERT_NE(inner, nullptr);
  EXPECT_NE(inner, e);

  // No values: the element is there, empty; an unknown type does nothing.
  DICOMELEMENT* empty = ds_.FindSetValue(nullptr, 0x00280011, &rows, 0, VALUE_TYPE_LONG);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->length, 0u);
  // An unknown array type returns null without inserting anything, as the search that follows
  // confirms.
  EXPECT_EQ(ds_.FindSetValue(nullptr, 0x00280100, &rows, 1, VALUE_TYPE_DATE), nullptr);
  EXPECT_EQ(ds_.FindFirstElement(nullptr, 0x00280100, true), nullptr);
  // A store that fails still returns the element, its value untouched.
  DICOMELEMENT* ds = With(VR_DS, "1 ");
  const double nan = std::nan("");
  // NaN cannot be stored, but the found element is returned and "1 " is kept, so the return value
  // alone does not show that the store succeeded.
  EXPECT_EQ(ds_.FindSetValue(nullptr, ds->tag, &nan, 1, VALUE_TYPE_DOUBLE), ds);
  EXPECT_EQ(Bytes(ds), "1 ");
  // A sequence is returned as well, even though the setters refuse to store bytes in an SQ.
  DICOMELEMENT* container = ds_.FindSetValue(nullptr, sequence->tag, &rows, 1, VALUE_TYPE_LONG);
  EXPECT_EQ(container, sequence);
}

// --- malformed values

TEST_F(Values, MalformedTextParsesSafely) {
  struct Case {
    uint16_t vr;
    std::string raw;
    uint32_t count;
    double first;  // value 0 as a number: IS, DS, the year of DA/DT, hours of TM, the age
  } cases[] = {
      {VR_IS, "abc", 1, 0},
      {VR_IS, " 12 ", 1, 12},
      {VR_IS, "-", 1, 0},
      {VR_IS, "99999999999", 1, 2147483647},  // clamped
      {VR_IS, "-99999999999", 1, -2147483647.0 - 1},
      {VR_IS, "12.9", 1, 12},
      {VR_DS, "  ", 1, 0},
      {VR_DS, "1,5", 1, 1},
      {VR_DS, "--1", 1, 0},
      {VR_DS, "+2.5E1", 1, 25},
      {VR_DS, "1e-999", 1, 0},
      {VR_DS, "1e999", 1, HUGE_VAL},
      {VR_DS, "-0.00001e99999", 1, -HUGE_VAL},
      {VR_DA, "2007ab12", 1, 2007},
      {VR_DA, "20", 1, 0},
      {VR_TM, "1", 1, 0},
      {VR_TM, ":", 1, 0},
      {VR_DT, "2007+0100", 1, 2007},
      {VR_DT, "+", 1, 0},
      {VR_AS, "", 0, 0},
      {VR_AS, "Y", 1, 0},
      {VR_AS, "99999999D", 1, 65535},
      {VR_CS, std::string(10000, '\\'), 10001, 0},
      {VR_CS, "A\0B\\C"s, 2, 1},
  };
  // Numbers stop at the first character that does not fit: "12.9" gives 12 and "1,5" gives 1,
  // while "abc", "-" and "--1" give 0. An out-of-range IS clamps to the int32 limits. DS overflow
  // gives ±HUGE_VAL and underflow gives 0. AS clamps to 65535. DA, TM and DT fields that are too
  // short or not digits read as 0.
  for (const Case& c : cases) {
    DICOMELEMENT* e = With(c.vr, c.raw);
    SCOPED_TRACE(::testing::Message() << std::hex << c.vr << " '" << c.raw.substr(0, 20) << "'");
    ASSERT_EQ(ds_.GetCountValue(e), c.count);
    // An empty AS parses to no values, so there is no value 0 to look at.
    if (c.count == 0) continue;
    double got = 0;
    switch (c.vr) {
      case VR_IS: got = *ds_.GetLongValue(e, 0, 1); break;
      case VR_DS: got = *ds_.GetDoubleValue(e, 0, 1); break;
      case VR_DA: got = ds_.GetDateValue(e, 0, 1)->year; break;
      case VR_TM: got = ds_.GetTimeValue(e, 0, 1)->hours; break;
      case VR_DT: got = ds_.GetDateTimeValue(e, 0, 1)->year; break;
      case VR_AS: got = ds_.GetAgeValue(e, 0, 1)->number; break;
      // For CS this is the length of the last value. 10000 backslashes make 10001 empty values. In
      // A, NUL, B, backslash, C the NUL ends value 0 at "A", and value 1 is "C", of length 1.
      default: got = std::strlen(ds_.GetStringValue(e, c.count - 1, 1)); break;
    }
    EXPECT_EQ(got, c.first);
  }
  // The details the table does not show.
  DICOMELEMENT* age = With(VR_AS, "Y");
  EXPECT_EQ(ds_.GetAgeValue(age, 0, 1)->reference, 'Y');
  DICOMELEMENT* dt = With(VR_DT, "2007+0100");
  EXPECT_EQ(ds_.GetDateTimeValue(dt, 0, 1)->offset, 100);
  EXPECT_EQ(ds_.GetDateTimeValue(dt, 0, 1)->hours, 0);
  DICOMELEMENT* nul = With(VR_CS, "A\0B\\C"s);
  EXPECT_STREQ(ds_.GetStringValue(nul, 0, 1), "A");
  EXPECT_STREQ(ds_.GetStringValue(nul, 1, 1), "C");
}

TEST_F(Values, OnlyTheSpaceCharacterIsPadding) {
  struct Case {
    std::string in;
    uint32_t length;
    const char* out;
  } cases[] = {
      {"  a b  ", 7, "a b"}, {"\t a \t", 5, "\t a \t"}, {"   ", 3, ""}, {"abc   ", 3, "abc"}, {"", 0, ""},
  };
  for (const Case& c : cases) {
    // The length form trims within the first length bytes and ends the string there, so "abc   "
    // with length 3 gives "abc". Tabs are never trimmed.
    std::string buffer = c.in + '\0';
    ValueDS::DelSpaces(buffer.data(), c.length);
    EXPECT_STREQ(buffer.c_str(), c.out) << "'" << c.in << "'";
    buffer = c.in.substr(0, c.length) + '\0';
    // The NUL-terminated form must give the same result on the same first length bytes.
    ValueDS::DelSpaces(buffer.data());
    EXPECT_STREQ(buffer.c_str(), c.out);
  }
  DICOMELEMENT* e = With(VR_CS, "\tA ");
  // The getter trims the same way: the trailing space goes, and the leading tab stays.
  EXPECT_STREQ(ds_.GetStringValue(e, 0, 1), "\tA");
}

TEST_F(Values, UnitSizesComeFromTheVRTable) {
  EXPECT_EQ(ValueDS::GetSizeVR(VR_US), 2);
  EXPECT_EQ(ValueDS::GetSizeVR(VR_FD), 8);
  EXPECT_EQ(ValueDS::GetSizeVR(VR_AT), 4);
  EXPECT_EQ(ValueDS::GetSizeVR(VR_CS), 1);
  // A VR outside the table counts as 1-byte units.
  EXPECT_EQ(ValueDS::GetSizeVR(0x5858), 1);  // not in the table
}

TEST_F(Values, AnEditedVRTableCannotMakeAGetterOverrun) {
  // Shrink US's unit in the table: the cache is still counted in 16-bit
  // units, so the getter never points past it.
  DICOMVR* row = ZDicomVR::Find(VR_US);
  ASSERT_NE(row, nullptr);
  const uint16_t saved = row->unitSize;
  row->unitSize = 1;
  // With a unit size of 1, four bytes would count as four units, yet the count is 2 because the
  // cache is counted in 16-bit values. Index 2 is therefore out of range.
  DICOMELEMENT* e = With(VR_US, "\x01\x00\x02\x00"s);
  EXPECT_EQ(ds_.GetCountValue(e), 2u);
  EXPECT_EQ(ds_.GetShortValue(e, 2, 1), nullptr);
  row->unitSize = saved;
}

}  // namespace

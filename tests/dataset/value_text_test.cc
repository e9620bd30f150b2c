// Values as display text and back: GetConvertValue and SetConvertValue.
#include <zdicom/dataset.h>

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The valueCount the tests expect on an element that holds no parsed values.
constexpr uint32_t kUnparsed = 0xFFFFFFFFu;
constexpr uint16_t VR_XX = 0x5858;  // in no table and no family

// Host-order bytes of binary values.
template <class T>
std::string Raw(std::initializer_list<T> values) {
  // The bytes are copied in host order, matching what the data set stores for binary VRs on this
  // machine.
  std::string out(values.size() * sizeof(T), '\0');
  std::memcpy(out.data(), values.begin(), out.size());
  return out;
}

class ValueText : public ::testing::Test {
 protected:
  // Private tags: the dictionary leaves the VR as given.
  DICOMELEMENT* Add(uint16_t vr) { return ds_.InsertElement(nullptr, false, 0x00091000 + next_++, vr, false, 0); }
  // An element holding exactly `raw` (host order).
  DICOMELEMENT* With(uint16_t vr, const std::string& raw) {
    DICOMELEMENT* e = Add(vr);
    // With empty raw no value is inserted, so the element keeps length 0 and no values.
    if (!raw.empty()) {
      EXPECT_TRUE(ds_.InsertBinaryValue(e, const_cast<char*>(raw.data()), 0, static_cast<uint32_t>(raw.size())));
    }
    return e;
  }
  std::string Bytes(DICOMELEMENT* e) {
    std::string out(e->length, '\0');
    // A failed read returns a marker string, so the failure shows up in the comparison instead of
    // as zero bytes.
    if (e->length != 0 && !ds_.GetBinaryValue(e, out.data(), e->length)) return "<read failed>";
    return out;
  }
  // The display text as a caller gets it: the size first, then a buffer of
  // exactly that size, followed by a guard that must stay untouched.
  std::string Display(DICOMELEMENT* e) {
    // A null buffer asks only for the size; the size already counts the closing NUL.
    const uint32_t size = ds_.GetConvertValue(e, nullptr);
    if (size == 0) return "<none>";
    // Eight '#' bytes after the size act as a guard that catches any write past the reported size.
    std::vector<char> buffer(size + 8, '#');
    EXPECT_EQ(ds_.GetConvertValue(e, buffer.data()), size);
    EXPECT_EQ(std::string(buffer.data() + size, 8), "########") << "written past the size";
    const std::string text(buffer.data(), size);
    // The NUL must be the last byte of the size, neither earlier nor missing.
    EXPECT_EQ(text.find('\0'), size - 1u) << "the NUL must be the size's last byte";
    return text.substr(0, text.find('\0'));
  }

  ZDicomDS ds_{nullptr};
  uint32_t next_ = 0x10;
};

// --- display forms

struct Form {
  uint16_t vr;
  std::string raw;
  const char* text;
  // When false, the raw bytes are only one of several inputs that display this way, so the round
  // trip checks the text alone.
  bool canonical;  // raw is what the setters write for this text
};

// Each row gives the stored bytes and the text they display as: trailing pad spaces and NULs are
// dropped, an empty value between backslashes is kept, DA shows as MM/DD/YYYY, FL and OF show six
// decimals, and OB and UN show each byte as two uppercase hex digits.
const Form kForms[] = {
    {VR_AE, "STORESCP", "STORESCP", true},
    {VR_CS, "ORIGINAL\\PRIMARY", "ORIGINAL\\PRIMARY", true},
    {VR_LO, "Lung\\\\Heart ", "Lung\\\\Heart", true},
    {VR_LO, " padded \\ values", "padded\\values", false},
    {VR_LT, "Line\\two", "Line\\two", true},  // one value, backslash included
    {VR_PN, "Doe^John", "Doe^John", true},
    {VR_SH, "Short ", "Short", true},
    {VR_ST, "Text\\more!", "Text\\more!", true},
    {VR_UI, "1.2.840.10008.1.2\0"s, "1.2.840.10008.1.2", true},
    {VR_UT, "UT text\\ok", "UT text\\ok", true},
    {VR_AS, "004W\\006M ", "4 weeks\\6 months", true},
    {VR_AS, "001D\\090Y ", "1 days\\90 years", true},
    {VR_AT, Raw<uint16_t>({0x7FE0, 0x0010, 0xFFFE, 0xE000}), "7FE0:0010\\FFFE:E000", true},
    {VR_DA, "19991231\\20000101 ", "12/31/1999\\01/01/2000", true},
    {VR_DA, "2007.01.31", "01/31/2007", false},
    {VR_DA, "-20070131 ", "-01/31/2007", true},
    {VR_DA, "20070101-20070131 ", "01/01/2007-01/31/2007", true},
    // Only value 1 is a range: every value is read as one.
    {VR_DA, "20070101\\20070201-", "01/01/2007\\02/01/2007-", true},
    {VR_TM, "123045.5", "12:30:45.5", true},
    {VR_TM, "123045.0005 ", "12:30:45.0005", true},
    {VR_TM, "1230", "12:30:00.0", false},
    {VR_TM, "123000.0-133000.25", "12:30:00.0-13:30:00.25", true},
    {VR_TM, "-1230", "-12:30:00.0", false},
    {VR_TM, "090000.0- ", "09:00:00.0-", true},
    {VR_DT, "20070131123045.5+0100 ", "01/31/2007  12:30:45.5+0100", true},
    {VR_DT, "19991231235959.000001-0500", "12/31/1999  23:59:59.000001-0500", true},
    {VR_DS, "1.5\\-2\\1e+20", "1.5\\-2\\1e+20", true},
    {VR_DS, "3.14159265", "3.14159", false},  // "%g": six significant digits
    {VR_FD, Raw<double>({0.25, -1e-300}), "0.25\\-1e-300", true},
    {VR_FL, Raw<float>({1.5f, -0.25f}), "1.500000\\-0.250000", true},
    {VR_OF, Raw<float>({2.0f}), "2.000000", true},
    {VR_IS, "3000000000\\-3000000000\\2147483647\\12", "3000000000\\-3000000000\\2147483647\\12", true},
    {VR_IS, " 42 ", "42", false},
    {VR_SL, Raw<int32_t>({-5, 2147483647}), "-5\\2147483647", true},
    {VR_UL, Raw<uint32_t>({4294967295u, 0}), "4294967295\\0", true},
    {VR_SS, Raw<int16_t>({-1, 32767}), "-1\\32767", true},
    {VR_US, Raw<uint16_t>({65535, 0}), "65535\\0", true},
    {VR_OW, Raw<uint16_t>({0x8000}), "32768", true},
    {VR_OB, "\x00\x7F\x80\xFF"s, "00\\7F\\80\\FF", true},
    {VR_UN, "\x01\xAB"s, "01\\AB", true},
};

TEST_F(ValueText, EveryVRHasItsDisplayForm) {
  for (const Form& f : kForms) {
    DICOMELEMENT* e = With(f.vr, f.raw);
    // The message shows the VR in hex and the raw bytes of the row that failed.
    EXPECT_EQ(Display(e), f.text) << std::hex << f.vr << " '" << f.raw << "'";
  }
  // A unit other than D, W, M, Y shows the number alone.
  EXPECT_EQ(Display(With(VR_AS, "012X")), "12");
}

// Writing the displayed text back with the original count must give the same text, and for
// canonical rows the same bytes as well.
TEST_F(ValueText, DisplayedValuesStoreBackUnchanged) {
  for (const Form& f : kForms) {
    SCOPED_TRACE(::testing::Message() << std::hex << f.vr << " '" << f.text << "'");
    DICOMELEMENT* original = With(f.vr, f.raw);
    const std::string text = Display(original);
    DICOMELEMENT* copy = Add(f.vr);
    ASSERT_TRUE(ds_.SetConvertValue(copy, text.c_str(), ds_.GetCountValue(original)));
    if (f.canonical) {
      EXPECT_EQ(Bytes(copy), f.raw);
    }
    EXPECT_EQ(Display(copy), text);
  }
}

// --- reading

TEST_F(ValueText, SizesCountEachValueAndItsSeparatorOrNul) {
  struct Case {
    uint16_t vr;
    std::string raw;
    uint32_t size;
    const char* text;
  } cases[] = {
      {VR_US, Raw<uint16_t>({1, 2, 3}), 6, "1\\2\\3"},
      {VR_OB, "\x0A\xFF"s, 6, "0A\\FF"},
      {VR_AT, Raw<uint16_t>({0x0008, 0x0016}), 10, "0008:0016"},
      {VR_AS, "012Y", 9, "12 years"},
      {VR_AS, "003D", 7, "3 days"},
      {VR_DA, "20070131", 11, "01/31/2007"},
      {VR_DA, "20070101- ", 12, "01/01/2007-"},
      {VR_IS, "3000000000", 11, "3000000000"},  // past 32 bits
      {VR_CS, "A\\\\B ", 5, "A\\\\B"},        // an empty value still counts
  };
  for (const Case& c : cases) {
    DICOMELEMENT* e = With(c.vr, c.raw);
    EXPECT_EQ(ds_.GetConvertValue(e, nullptr), c.size) << c.text;
    EXPECT_EQ(Display(e), c.text);
  }
}

TEST_F(ValueText, NothingToShowGivesZero) {
  // Counts the DEBUG_INVALID_ELEMENT reports made through the debug callback.
  int invalid = 0;
  ZDicomDS other(nullptr);
  // This element belongs to `other`, not to ds_.
  DICOMELEMENT* foreign = other.InsertElement(nullptr, false, 0x00100010, VR_PN, false, 0);
  ASSERT_TRUE(other.SetConvertValue(foreign, "Doe", 1));
  DICOMELEMENT* sequence = ds_.InsertElement(nullptr, false, 0x00081140, VR_SQ, true, 0);
  ASSERT_EQ(sequence->length, UNDEFINED_LENGTH);

  // The buffer must still read "untouched" afterwards, which shows that a call returning zero
  // writes nothing.
  char buffer[16] = "untouched";
  EXPECT_EQ(ds_.GetConvertValue(nullptr, buffer), 0u);
  EXPECT_EQ(ds_.GetConvertValue(Add(VR_CS), buffer), 0u);  // no values
  EXPECT_EQ(ds_.GetConvertValue(sequence, buffer), 0u);
  EXPECT_EQ(ds_.GetConvertValue(With(VR_XX, "ab"), buffer), 0u);  // no getter takes the VR
  EXPECT_EQ(ds_.GetConvertValue(With(VR_OD, Raw<double>({1.0})), buffer), 0u);
  EXPECT_STREQ(buffer, "untouched");

  // Another data set's element: refused only while elements are checked.
  EXPECT_EQ(ds_.GetConvertValue(foreign, nullptr), 4u);
  // Installing a handler turns on element checks; the callback counts the invalid-element reports
  // and returns 1.
  ds_.SetDebugDS(
      [](DICOMELEMENT*, uint16_t code, void* user) ZAPI -> uint32_t {
        if (code == DEBUG_INVALID_ELEMENT) ++*static_cast<int*>(user);
        return 1;
      },
      &invalid);
  EXPECT_EQ(ds_.GetConvertValue(foreign, nullptr), 0u);
  EXPECT_EQ(ds_.SetConvertValue(foreign, "Roe", 1), 0u);
  // One report from the read and one from the write.
  EXPECT_EQ(invalid, 2);
  // The owning data set still reads the element, so the refusal came only from ds_.
  EXPECT_EQ(other.GetConvertValue(foreign, nullptr), 4u);
}

TEST_F(ValueText, ReadingShowsTheStoredValueAndLeavesNoCache) {
  DICOMELEMENT* e = With(VR_US, Raw<uint16_t>({7}));
  // A successful GetShortValue leaves parsed values cached on the element, which the set below
  // must replace.
  ASSERT_NE(ds_.GetShortValue(e, 0, 1), nullptr);  // a cache of the old value
  const int16_t values[] = {8, 9};
  ASSERT_TRUE(ds_.SetShortValue(e, values, 2));
  EXPECT_EQ(Display(e), "8\\9");
  // After a read, the count is back to unparsed and no cache is left.
  EXPECT_EQ(e->valueCount, kUnparsed);
  EXPECT_EQ(e->value, nullptr);

  // Also when the getter refuses.
  DICOMELEMENT* odd = With(VR_XX, "ab");
  EXPECT_EQ(ds_.GetConvertValue(odd, nullptr), 0u);
  EXPECT_EQ(odd->valueCount, kUnparsed);
  EXPECT_EQ(odd->value, nullptr);
}

// --- parsing

TEST_F(ValueText, TextIsParsedByVR) {
  struct Case {
    uint16_t vr;
    const char* text;
    uint32_t count;
    // Stored bytes after parsing, padded to an even length with a space (or a NUL for UI, 0x00 for
    // OB): a DT offset "+100" becomes "+0100", a missing offset becomes "+0000", TM gains ".0"
    // when it has no fraction, and an AS value with no unit is taken as years.
    std::string stored;
  } cases[] = {
      {VR_DT, "01/31/2007  12:30:45.5+100", 1, "20070131123045.5+0100 "},
      {VR_DT, "01/31/2007 12:30:45.5+0100", 1, "20070131123045.5+0100 "},
      {VR_DT, "1/2/2007  1:2:3-0500", 1, "20070102010203.0-0500 "},
      {VR_DT, "12/31/1999  23:59:59.25", 1, "19991231235959.25+0000"},
      {VR_TM, "12:30:45.5", 1, "123045.5"},
      {VR_TM, " 9:05:00.000001 ", 1, "090500.000001 "},
      {VR_TM, "12:30:45", 1, "123045.0"},
      {VR_TM, "12:30:00-13:00:00.5\\-08:00:00", 2, "123000.0-130000.5\\-080000.0 "},
      {VR_DA, "1/31/2007", 1, "20070131"},
      {VR_DA, " 01/01/2007 - 01/31/2007 \\01/01/2007-", 2, "20070101-20070131\\20070101- "},
      {VR_AS, "2 weeks\\7 months\\3D\\4", 4, "002W\\007M\\003D\\004Y "},
      {VR_AT, "0008:0016\\7fe0,0010", 2, Raw<uint16_t>({0x0008, 0x0016, 0x7FE0, 0x0010})},
      {VR_AT, "0x0028:0x0010", 1, Raw<uint16_t>({0x0028, 0x0010})},
      {VR_IS, "1\\-2\\ 3 ", 3, "1\\-2\\3"},
      {VR_IS, "-99999999999", 1, "-99999999999"},
      {VR_SL, "-2147483648", 1, Raw<int32_t>({std::numeric_limits<int32_t>::min()})},
      {VR_UL, "4294967295\\7", 2, Raw<uint32_t>({4294967295u, 7})},
      {VR_SS, "-32768", 1, Raw<int16_t>({-32768})},
      {VR_US, "65535\\0", 2, Raw<uint16_t>({65535, 0})},
      {VR_OW, "1\\2", 2, Raw<uint16_t>({1, 2})},
      {VR_DS, "1e3\\-0.5", 2, "1000\\-0.5 "},
      {VR_FD, "0.1", 1, Raw<double>({0.1})},
      {VR_FL, "0.1", 1, Raw<float>({0.1f})},
      {VR_OF, "-2.5e1", 1, Raw<float>({-25.0f})},
      {VR_OB, "0A\\ff\\7", 3, "\x0A\xFF\x07\x00"s},
      {VR_UN, "80\\00", 2, "\x80\x00"s},
      {VR_CS, "A\\B", 1, "A "},  // values past the count are ignored
      {VR_PN, "Doe^John\\Roe^Jane", 2, "Doe^John\\Roe^Jane "},
      {VR_LT, "one\\two", 1, "one\\two "},
      {VR_UI, "1.2.3", 1, "1.2.3\0"s},
  };
  for (const Case& c : cases) {
    DICOMELEMENT* e = Add(c.vr);
    // `count` is how many values are taken from the text; the CS row shows that values past it are
    // dropped.
    EXPECT_TRUE(ds_.SetConvertValue(e, c.text, c.count)) << c.text;
    EXPECT_EQ(Bytes(e), c.stored) << c.text;
  }
}

TEST_F(ValueText, AgesTakeTheirUnitFromTheWord) {
  DICOMELEMENT* e = Add(VR_AS);
  ASSERT_TRUE(ds_.SetConvertValue(e, "5 years\\3 days", 2));
  // "years" gives Y and "days" gives D; "5 years\3 days" is 9 bytes, so a space pads it to 10.
  EXPECT_EQ(Bytes(e), "005Y\\003D ");
}

TEST_F(ValueText, ACountOfZeroEmptiesTheValue) {
  DICOMELEMENT* e = With(VR_CS, "A\\B ");
  // A count of zero with no text empties the element and returns 1; after that nothing is left to
  // display.
  EXPECT_EQ(ds_.SetConvertValue(e, nullptr, 0), 1u);
  EXPECT_EQ(e->length, 0u);
  EXPECT_EQ(ds_.GetConvertValue(e, nullptr), 0u);
}

// Each initial value below is replaced only by well-formed text.
const char* ValidText(uint16_t vr) {
  switch (vr) {
    case VR_AT: return "0008:0016";
    case VR_DA: return "01/31/2007";
    case VR_TM: return "12:30:45";
    case VR_DT: return "01/31/2007  12:30:45";
    case VR_AS: return "7 days";
    case VR_OB: return "07";
    case VR_CS: case VR_LT: return "X";
    default: return "7";
  }
}

TEST_F(ValueText, MalformedTextIsRefusedAndKeepsTheValue) {
  struct Case {
    uint16_t vr;
    const char* text;
    uint32_t count;
  } cases[] = {
      // fewer values than the count
      {VR_US, "1\\2", 3},
      {VR_CS, "A", 2},
      {VR_CS, "A\\B", 0xFFFFFFFF},
      {VR_OB, "0A\\", 3},
      {VR_LT, "a\\b", 2},  // one value, whatever its backslashes
      // missing fields
      {VR_DA, "01/31", 1},
      {VR_DA, "01/31/", 1},
      {VR_TM, "12:30", 1},
      {VR_DT, "01/31/2007", 1},
      {VR_DT, "01/31/2007  12", 1},
      {VR_AT, "0008", 1},
      {VR_AT, "0008:", 1},
      {VR_DA, "-", 1},
      {VR_DA, "01/01/2007-01/31", 1},
      // no number where one belongs
      {VR_US, "", 1},
      {VR_US, "abc", 1},
      {VR_SS, "+", 1},
      {VR_FL, "--1", 1},
      {VR_AS, "years", 1},
      {VR_OB, "G1", 1},
      {VR_DA, "aa/bb/cccc", 1},
      {VR_DA, "01/-3/2007", 1},
      {VR_DA, "01-31-2007", 1},  // a hyphen marks a range
      // text left over
      {VR_IS, "12.9", 1},
      {VR_DS, "1,5", 1},
      {VR_US, "1 2", 1},
      {VR_TM, "12:30:45x", 1},
      {VR_TM, "12:30:45.5.5", 1},
      {VR_TM, "12:30:00--", 1},
      {VR_DT, "01/31/2007  12:30:45.5+", 1},
      {VR_DT, "01/31/2007  12:30:45+01x", 1},
      {VR_AT, "0008:0016:0000", 1},
      // out of range
      {VR_US, "65536", 1},
      {VR_US, "-1", 1},
      {VR_SS, "32768", 1},
      {VR_SL, "2147483648", 1},
      {VR_UL, "4294967296", 1},
      {VR_UL, "-1", 1},
      {VR_IS, "1000000000000", 1},
      {VR_IS, "99999999999999999999999", 1},
      {VR_OB, "100", 1},
      {VR_AT, "10000:0000", 1},
      {VR_DA, "01/31/65536", 1},
      // refused by the typed setter
      {VR_AS, "1000 days", 1},
      {VR_DS, "nan", 1},
      {VR_DA, "01/31/10000", 1},
      {VR_TM, "100:00:00", 1},
      {VR_DT, "01/31/2007  12:30:45+10000", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.vr << " '" << c.text << "' " << std::dec << c.count);
    DICOMELEMENT* e = Add(c.vr);
    // The element gets a good value first, so the check below can show that a refused write leaves
    // it in place.
    ASSERT_TRUE(ds_.SetConvertValue(e, ValidText(c.vr), 1));
    const std::string before = Bytes(e);
    // Every malformed case returns 0 and leaves the stored bytes as they were.
    EXPECT_EQ(ds_.SetConvertValue(e, c.text, c.count), 0u);
    EXPECT_EQ(Bytes(e), before);
  }
}

TEST_F(ValueText, ElementsNoSetterTakesAreRefused) {
  // A VR outside every family, and one in the table but outside the typed
  // families: the setter's refusal is the result.
  for (uint16_t vr : {VR_XX, uint16_t{VR_OD}, uint16_t{VR_UC}}) {
    DICOMELEMENT* e = With(vr, "ab");
    EXPECT_EQ(ds_.SetConvertValue(e, "01", 1), 0u) << std::hex << vr;
    EXPECT_EQ(Bytes(e), "ab");
  }
  // A sequence, a null element, and null text with a nonzero count are each refused.
  DICOMELEMENT* sequence = ds_.InsertElement(nullptr, false, 0x00081140, VR_SQ, true, 0);
  EXPECT_EQ(ds_.SetConvertValue(sequence, "01", 1), 0u);
  EXPECT_EQ(ds_.SetConvertValue(nullptr, "01", 1), 0u);
  EXPECT_EQ(ds_.SetConvertValue(Add(VR_CS), nullptr, 1), 0u);
}

}  // namespace

// The generated default tables, checked as raw arrays: the facts the dictionary classes and
// the element reader rely on (counts, order, masks, VRs, first-match lookups).
#include "dictionary/generated/default_tables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using zd::dict::kDefaultTagCount;
using zd::dict::kDefaultTagRows;
using zd::dict::kDefaultUidCount;
using zd::dict::kDefaultUidRows;
using zd::dict::kDefaultVrCount;
using zd::dict::kDefaultVrRows;
using zd::dict::TagRow;

// This maxVM value stands for an unbounded VM, such as "1-n" or "3-3n".
constexpr uint32_t kUnbounded = 0xFFFFFFFF;
// The private rows occupy the last 48 slots of the tag table, after every standard row.
constexpr size_t kPrivateCount = 48;

// Packs the two letters with the first in the high byte; for example, "OB" gives 0x4F42. The third
// char is the literal's terminating NUL and is not used.
constexpr uint16_t Vr(const char (&letters)[3]) {
  return static_cast<uint16_t>((static_cast<uint8_t>(letters[0]) << 8) | static_cast<uint8_t>(letters[1]));
}

// Formats a tag as group,element in upper-case hex, so 0x7FE00010 becomes "7FE0,0010"; nine
// characters plus the NUL fit in the buffer.
std::string TagText(uint32_t tag) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X,%04X", tag >> 16, tag & 0xFFFF);
  return text;
}

// The dictionary's lookup: linear, first match wins.
const TagRow* FindTag(uint32_t tag) {
  // An example of a masked match is 0x7F200010 & 0xFF00FFFF, which gives 0x7F000010.
  for (size_t i = 0; i < kDefaultTagCount; ++i) {
    if ((tag & kDefaultTagRows[i].mask) == kDefaultTagRows[i].code) return &kDefaultTagRows[i];
  }
  // A tag that no row matches gives null.
  return nullptr;
}

// Returns the index of the first exact strcmp match, or kDefaultUidCount when the UID is absent,
// so callers can compare the result directly against an expected index. The argument must not be
// null.
size_t FindUid(const char* uid) {
  for (size_t i = 0; i < kDefaultUidCount; ++i) {
    if (std::strcmp(kDefaultUidRows[i].uid, uid) == 0) return i;
  }
  return kDefaultUidCount;
}

// This is the number of rows before the private block, which is also the index of the first
// private row.
size_t StandardCount() { return kDefaultTagCount - kPrivateCount; }

// Unlike FindTag, this searches for an exact code and mask pair, and only among standard rows. A
// miss returns kDefaultTagCount, which is never below StandardCount, so callers' ASSERT_LT checks
// catch it.
size_t TagIndex(uint32_t code, uint32_t mask) {
  for (size_t i = 0; i < StandardCount(); ++i) {
    if (kDefaultTagRows[i].code == code && kDefaultTagRows[i].mask == mask) return i;
  }
  return kDefaultTagCount;
}

// Null and empty strings fail. A byte outside 0x20 to 0x7E also fails, and bytes of 0x80 or above
// fail whether char is signed (they are below 0x20) or unsigned (they are above 0x7E).
bool PrintableAscii(const char* s) {
  if (s == nullptr || *s == '\0') return false;
  for (; *s; ++s) {
    if (*s < 0x20 || *s > 0x7E) return false;
  }
  return true;
}

}  // namespace

// The expected rows are listed in table order, and restrict_ and unitSize are compared as raw
// numbers.
TEST(DefaultVrTable, RowsInListOrder) {
  struct Expected {
    char vr[3];
    const char* name;
    uint32_t length;
    uint16_t restrict_;
    uint16_t unitSize;
  };
  const Expected expected[] = {
      {"AE", "Application Entity", 16, 0x0201, 1},  {"AS", "Age String", 4, 0x0200, 1},
      {"AT", "Attribute Tag", 4, 0x0100, 4},        {"CS", "Code String", 16, 0x0201, 1},
      {"DA", "Date", 8, 0x0200, 1},                 {"DS", "Decimal String", 16, 0x0201, 1},
      {"DT", "Date Time", 26, 0x0201, 1},           {"FD", "Floating Point Double", 8, 0x0100, 8},
      {"FL", "Floating Point Single", 4, 0x0100, 4}, {"IS", "Integer String", 12, 0x0201, 1},
      {"LO", "Long String", 64, 0x0201, 1},         {"LT", "Long Text", 10240, 0x0401, 1},
      {"OB", "Other Byte String", 0, 0x0103, 1},    {"OW", "Other Word String", 0, 0x0103, 2},
      {"PN", "Person Name", 64, 0x0202, 1},         {"SH", "Short String", 16, 0x0201, 1},
      {"SL", "Signed Long", 4, 0x0100, 4},          {"SQ", "Sequence of Items", 0, 0x0004, 1},
      {"SS", "Signed Short", 2, 0x0100, 2},         {"ST", "Short Text", 1024, 0x0401, 1},
      {"TM", "Time", 16, 0x0201, 1},                {"UI", "Unique Identifier", 64, 0x0201, 1},
      {"UL", "Unsigned Long", 4, 0x0100, 4},        {"UN", "Unknown", 0, 0x0103, 1},
      {"US", "Unsigned Short", 2, 0x0100, 2},       {"UT", "Unlimited Text", 0xFFFFFFFE, 0x0401, 1},
      {"OF", "Other Float String", 0xFFFFFFFC, 0x0101, 4},
  };
  // The count is asserted first so that the loop cannot index past either array.
  ASSERT_EQ(kDefaultVrCount, std::size(expected));
  EXPECT_EQ(kDefaultVrRows[12].code, 0x4F42);  // OB: first letter in the high byte
  for (size_t i = 0; i < kDefaultVrCount; ++i) {
    // The VR letters label every failure inside this iteration.
    SCOPED_TRACE(expected[i].vr);
    EXPECT_EQ(kDefaultVrRows[i].code, Vr(expected[i].vr));
    EXPECT_STREQ(kDefaultVrRows[i].name, expected[i].name);
    EXPECT_EQ(kDefaultVrRows[i].length, expected[i].length);
    EXPECT_EQ(kDefaultVrRows[i].restrict_, expected[i].restrict_);
    EXPECT_EQ(kDefaultVrRows[i].unitSize, expected[i].unitSize);
  }
}

// Every UID must be unique, no longer than 64 characters, and made only of digits and dots, and
// every name must be printable.
TEST(DefaultUidTable, CountsTypesAndUniqueness) {
  ASSERT_EQ(kDefaultUidCount, 160u);
  std::map<int32_t, int> per_type;
  std::set<std::string> seen;
  for (size_t i = 0; i < kDefaultUidCount; ++i) {
    const auto& row = kDefaultUidRows[i];
    SCOPED_TRACE(row.uid);
    ++per_type[row.type];
    // set::insert reports false in .second when the UID was already present, which marks a
    // duplicate row.
    EXPECT_TRUE(seen.insert(row.uid).second) << "duplicate UID";
    EXPECT_TRUE(PrintableAscii(row.name));
    EXPECT_LE(std::strlen(row.uid), 64u);
    // strspn equals strlen only when every character of the UID belongs to the digit-and-dot set.
    EXPECT_EQ(std::strspn(row.uid, "0123456789."), std::strlen(row.uid));
  }
  // The per-type counts add up to 10+4+24+107+9+5+1 = 160, which is every row in the table.
  const std::map<int32_t, int> expected = {{0, 10}, {1, 4}, {2, 24}, {3, 107}, {4, 9}, {5, 5}, {6, 1}};
  EXPECT_EQ(per_type, expected);
}

// Each entry pins a UID to a fixed index and type, and where a name is given, to that name too.
TEST(DefaultUidTable, StatedRowsAtTheirPlaces) {
  struct Expected {
    size_t index;
    const char* uid;
    int32_t type;
    const char* name;  // null: the registry's name, not checked here
  };
  const Expected expected[] = {
      {0, "1.2.840.10008.1.1", 3, "Verification Class"},
      {1, "1.2.840.10008.1.2", 1, "Implicit VR - Little Endian"},
      {2, "1.2.840.10008.1.2.1", 1, "Explicit VR - Little Endian"},
      {3, "1.2.840.10008.1.2.1.99", 1, "Deflated Explicit VR Little Endian"},
      {4, "1.2.840.10008.1.2.2", 1, "Explicit VR - Big Endian"},
      {5, "1.2.840.10008.1.2.4.50", 2, nullptr},
      {22, "1.2.840.10008.1.2.4.70", 2, nullptr},
      {23, "1.2.840.10008.1.2.5", 2, "RLE Lossless"},
      {24, "1.2.840.10008.1.2.4.90", 2, "JPEG 2000 Image Compression (Lossless Only)"},
      {25, "1.2.840.10008.1.2.4.91", 2, "JPEG 2000 Image Compression"},
      {29, "1.2.840.10008.1.20.1.1", 5, nullptr},
      {32, "1.2.840.10008.2.16.4", 0, nullptr},
      {33, "1.2.840.10008.3.1.1.1", 6, "Application Context Name"},
      {57, "1.2.840.10008.5.1.1.17", 5, "Printer Instance"},
      {134, "1.2.840.10008.1.20", 0, "Papyrus 3 Implicit VR Little Endian"},
      {135, "1.2.840.10008.5.1.4.1.1.9.1", 0, nullptr},
      {138, "1.2.840.113619.4.2", 0, "GE Private Dicom Magnetic Resonance Image Information Object"},
      {139, "1.2.840.113619.4.3", 0, "GE Private Dicom Computed Tomography Image Information Object"},
      {140, "1.2.840.113619.4.4", 0, "GE Private Dicom Display Imagermation Info Object"},
      {141, "1.2.840.113619.4.10", 0, "GE Private ARM Migration"},
      {142, "1.2.840.113619.7.2", 0, "GE Private ARM Migration Instance"},
      {149, "1.2.840.10008.1.2.4.80", 2, nullptr},
      {150, "1.2.840.10008.1.2.4.81", 2, nullptr},
      {155, "1.2.840.10008.5.1.4.1.1.11.1", 3, "Grayscale Softcopy Presentation State Storage"},
      {156, "1.2.840.10008.1.2.4.100", 2, "MPEG2 Main Profile @ Main Level"},
      {157, "1.2.840.10008.5.1.4.1.1.77.1.1.1", 3, nullptr},
      {158, "1.2.840.10008.5.1.4.1.1.77.1.2.1", 3, nullptr},
      {159, "1.2.840.10008.5.1.4.1.1.77.1.4.1", 3, nullptr},
  };
  ASSERT_EQ(kDefaultUidCount, 160u);
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.uid);
    // FindUid returns the first match, so this equality also shows that no earlier row carries the
    // same UID.
    EXPECT_EQ(FindUid(e.uid), e.index);
    // This bound is checked before the direct indexing on the following lines.
    ASSERT_LT(e.index, kDefaultUidCount);
    EXPECT_STREQ(kDefaultUidRows[e.index].uid, e.uid);
    EXPECT_EQ(kDefaultUidRows[e.index].type, e.type);
    if (e.name != nullptr) {
      EXPECT_STREQ(kDefaultUidRows[e.index].name, e.name);
    }
  }
  // Every transfer syntax stands before the first storage class, except the late additions.
  for (size_t i = 1; i <= 25; ++i) EXPECT_LE(kDefaultUidRows[i].type, 2) << kDefaultUidRows[i].uid;
}

TEST(DefaultTagTable, CountsPerMask) {
  // The library's default table has 2178 rows (2092 single tags); the 2004 data keep eight
  // more single-tag rows that no source shows absent (dictionary/generated/README.md).
  EXPECT_EQ(kDefaultTagCount, 2186u);
  std::map<uint32_t, int> per_mask;
  // The rows are counted by mask value alone; the expected totals are 2100+71+14+1 = 2186.
  for (size_t i = 0; i < kDefaultTagCount; ++i) ++per_mask[kDefaultTagRows[i].mask];
  const std::map<uint32_t, int> expected = {
      {0xFFFFFFFF, 2100}, {0xFF00FFFF, 71}, {0xFFFFFF0F, 14}, {0xFFFFFF00, 1}};
  EXPECT_EQ(per_mask, expected);
}

// Checks every row against the VR table and the VM rules, and collects the set of VRs actually
// used.
TEST(DefaultTagTable, RowsAreWellFormed) {
  std::set<uint16_t> table_vrs;
  for (size_t i = 0; i < kDefaultVrCount; ++i) table_vrs.insert(kDefaultVrRows[i].code);
  std::set<uint16_t> used;
  for (size_t i = 0; i < kDefaultTagCount; ++i) {
    const TagRow& row = kDefaultTagRows[i];
    SCOPED_TRACE(TagText(row.code) + " " + (row.name ? row.name : "(null)"));
    // A bit set outside the mask could never match any tag.
    EXPECT_EQ(row.code & ~row.mask, 0u);
    // With mask FF00FFFF the group's low byte must be zero, and only groups 5000, 6000 and 7F00
    // may repeat this way.
    if (row.mask == 0xFF00FFFF) {
      EXPECT_TRUE(row.code >> 16 == 0x5000 || row.code >> 16 == 0x6000 || row.code >> 16 == 0x7F00);
    }
    EXPECT_TRUE(PrintableAscii(row.name));
    EXPECT_TRUE(table_vrs.count(row.vr));
    // The VM must satisfy 1 <= minVM <= maxVM. A step divideVM above 1, as in "3-3n", is allowed
    // only when maxVM is unbounded.
    EXPECT_GE(row.minVM, 1u);
    EXPECT_LE(row.minVM, row.maxVM);
    EXPECT_GE(row.divideVM, 1u);
    if (row.maxVM != kUnbounded) {
      EXPECT_EQ(row.divideVM, 1u);
    }
    used.insert(row.vr);
  }
  std::set<uint16_t> all_but_un = table_vrs;
  all_but_un.erase(Vr("UN"));
  // Every VR in the table except UN is used by at least one row, and no row uses a VR outside the
  // table.
  EXPECT_EQ(used, all_but_un);
}

TEST(DefaultTagTable, FirstAndLastRows) {
  ASSERT_GT(kDefaultTagCount, kPrivateCount);
  const TagRow& first = kDefaultTagRows[0];
  EXPECT_EQ(first.code, 0x00000001u);
  EXPECT_STREQ(first.name, "Command Length to End");
  // The last standard row is Sequence Delimitation Item FFFE,E0DD, and the private rows follow it.
  EXPECT_EQ(kDefaultTagRows[StandardCount() - 1].code, 0xFFFEE0DDu);
}

// Each moved row is named together with the row that must directly precede it, because those rows
// break ascending order.
TEST(DefaultTagTable, AscendingExceptTheStatedRows) {
  struct Moved {
    uint32_t code, mask, after_code, after_mask;
  };
  const Moved moved[] = {
      {0x00189022, 0xFFFFFFFF, 0x00189029, 0xFFFFFFFF},
      {0x003A0300, 0xFFFFFFFF, 0x003A0302, 0xFFFFFFFF},  // where 003A,1000 would stand
      {0x00408302, 0xFFFFFFFF, 0x0040A007, 0xFFFFFFFF},
      {0x0040A297, 0xFFFFFFFF, 0x0040A301, 0xFFFFFFFF},
      {0x50000103, 0xFF00FFFF, 0x50001001, 0xFF00FFFF},
      {0x7F000010, 0xFF00FFFF, 0x7FE00040, 0xFFFFFFFF},
      {0x7F000011, 0xFF00FFFF, 0x7F000010, 0xFF00FFFF},
      {0x7F000020, 0xFF00FFFF, 0x7F000011, 0xFF00FFFF},
      {0x7F000030, 0xFF00FFFF, 0x7F000020, 0xFF00FFFF},
      {0x7F000040, 0xFF00FFFF, 0x7F000030, 0xFF00FFFF},
  };
  std::set<size_t> moved_index;
  for (const Moved& m : moved) {
    SCOPED_TRACE(TagText(m.code));
    const size_t at = TagIndex(m.code, m.mask);
    ASSERT_LT(at, StandardCount());
    // Index 0 is ruled out so that at - 1 is a valid index.
    ASSERT_GT(at, 0u);
    EXPECT_EQ(kDefaultTagRows[at - 1].code, m.after_code);
    EXPECT_EQ(kDefaultTagRows[at - 1].mask, m.after_mask);
    moved_index.insert(at);
  }
  // Ascending order picks up again with FFFA,FFFA directly after the last moved row, 7F00,0040.
  EXPECT_EQ(kDefaultTagRows[TagIndex(0x7F000040, 0xFF00FFFF) + 1].code, 0xFFFAFFFAu);

  // The rest ascend; a single tag precedes the repeating row with the same code.
  const TagRow* prev = nullptr;
  for (size_t i = 0; i < StandardCount(); ++i) {
    // Moved rows are skipped without updating prev, so the comparison bridges across them to the
    // next unmoved row.
    if (moved_index.count(i)) continue;
    const TagRow& row = kDefaultTagRows[i];
    if (prev != nullptr) {
      // Equal codes are allowed only when the single-tag row comes first and the masked row
      // follows, as with 0028,0400 "Transform Label" before 0028,0400/FFFFFF0F.
      const bool ascending =
          prev->code < row.code || (prev->code == row.code && prev->mask == 0xFFFFFFFF && row.mask != 0xFFFFFFFF);
      EXPECT_TRUE(ascending) << TagText(prev->code) << " before " << TagText(row.code);
    }
    prev = &row;
  }
}

// Each repeating row is looked up by its exact code and mask and must carry the stated name.
TEST(DefaultTagTable, RepeatingRows) {
  struct Expected {
    uint32_t code, mask;
    const char* name;
  };
  const Expected expected[] = {
      {0x00203100, 0xFFFFFF00, "Source Image IDs (Retired)"},
      {0x00280400, 0xFFFFFF0F, "Rows For Nth Order Coefficients"},
      {0x00280403, 0xFFFFFF0F, "Coefficient Coding Pointers"},
      {0x00280800, 0xFFFFFF0F, "Code Label"},
      {0x00280808, 0xFFFFFF0F, "Image Data Location"},
      {0x10000001, 0xFFFFFF0F, "Run Length Triplet"},
      {0x10000005, 0xFFFFFF0F, "Shift Table Triplet"},
      {0x60000010, 0xFF00FFFF, "Overlay Rows"},
      {0x7F000010, 0xFF00FFFF, "Variable Pixel Data"},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(TagText(e.code));
    const size_t at = TagIndex(e.code, e.mask);
    ASSERT_LT(at, StandardCount());
    EXPECT_STREQ(kDefaultTagRows[at].name, e.name);
  }
  // 1000,xxx0 and the 0xFFFF0000 zonal map row are not part of the table.
  EXPECT_EQ(TagIndex(0x10000000, 0xFFFFFF0F), kDefaultTagCount);
  // No row matches 1010,0004, masked or not.
  EXPECT_EQ(FindTag(0x10100004), nullptr);
}

// The rows are located by exact code with the full mask, and their VR and VM triples are compared.
TEST(DefaultTagTable, VrAndVmOfSelectedRows) {
  struct Expected {
    uint32_t code;
    char vr[3];
    uint32_t minVM, maxVM, divideVM;
  };
  const Expected expected[] = {
      {0xFFFEE000, "OB", 1, 1, 1},           // Item
      {0xFFFEE00D, "OB", 1, 1, 1},           // Item Delimitation Item
      {0xFFFEE0DD, "OB", 1, 1, 1},           // Sequence Delimitation Item
      {0xFFFCFFFC, "OB", 1, 1, 1},           // Data Set Trailing Padding
      {0xFFFAFFFA, "SQ", 1, 1, 1},           // Digital Signatures Sequence
      {0x7FE00010, "OW", 1, 1, 1},           // Pixel Data: OB or OW, OW in implicit VR
      {0x00283006, "OW", 1, kUnbounded, 1},  // LUT Data: US, SS or OW
      {0x00280106, "US", 1, 1, 1},           // Smallest Image Pixel Value: US or SS
      {0x00000901, "AT", 1, kUnbounded, 1},  // Offending Element: 1-n
      {0x30060050, "DS", 3, kUnbounded, 3},  // Contour Data: 3-3n
      {0x0040A0B0, "US", 2, kUnbounded, 2},  // Referenced Waveform Channels: 2-2n
      {0x00700022, "FL", 2, kUnbounded, 1},  // Graphic Data: 2-n
      {0x00185210, "DS", 6, 6, 1},           // Image Transformation Matrix: 6
      {0x00880912, "LO", 1, 32, 1},          // Topic Keywords: 1-32
      {0x56000020, "OF", 1, 1, 1},           // Spectroscopy Data
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(TagText(e.code));
    // Using the full mask picks the single-tag row and never a repeating row that would also match
    // the code.
    const size_t at = TagIndex(e.code, 0xFFFFFFFF);
    ASSERT_LT(at, StandardCount());
    const TagRow& row = kDefaultTagRows[at];
    EXPECT_EQ(row.vr, Vr(e.vr));
    EXPECT_EQ(row.minVM, e.minVM);
    EXPECT_EQ(row.maxVM, e.maxVM);
    EXPECT_EQ(row.divideVM, e.divideVM);
  }
}

TEST(DefaultTagTable, PrivateRowsVerbatimAndLast) {
  struct Expected {
    uint32_t code;
    char vr[3];
    const char* name;
    uint32_t minVM, maxVM;
  };
  const Expected expected[] = {
      {0x00090010, "LO", "SPI Release 1 - Comments", 1, 1},
      {0x00090015, "LO", "SPI Release 1 - UID", 1, 1},
      {0x00090010, "LO", "SIEMENS MED - Recognition Code", 1, 1},
      {0x00110010, "LO", "SPI Release 1 - Organ", 1, 1},
      {0x00110015, "LO", "SPI Release 1 - Allergy Indication", 1, 1},
      {0x00110020, "LO", "SPI Release 1 - Pregnancy", 1, 1},
      {0x00110010, "DA", "SIEMENS CM VA0 CMS - Registration Date", 1, 1},
      {0x00110011, "TM", "SIEMENS CM VA0 CMS - Registration Time", 1, 1},
      {0x00110023, "IS", "SIEMENS CM VA0 CMS - Used Patient Weight", 1, 1},
      {0x00130020, "LO", "SIEMENS CM VA0 CMS - Patient Name", 1, 1},
      {0x00130022, "LO", "SIEMENS CM VA0 CMS - Patient ID", 1, 1},
      {0x00130030, "LO", "SIEMENS CM VA0 CMS - Patient Birthdate", 1, 1},
      {0x00130031, "DS", "SIEMENS CM VA0 CMS - Patient Weight", 1, 1},
      {0x00130035, "LO", "SIEMENS CM VA0 CMS - Patient Sex", 1, 1},
      {0x00130040, "LO", "SIEMENS CM VA0 CMS - Procedure Description", 1, 1},
      {0x00130042, "LO", "SIEMENS CM VA0 CMS - Rest Direction", 1, 1},
      {0x00130044, "LO", "SIEMENS CM VA0 CMS - Patient Position", 1, 1},
      {0x00190010, "DS", "SIEMENS CM VA0 CMS - Net Frequency", 1, 1},
      {0x00190011, "LO", "SIEMENS CM VA0 ACQU - Sequence File Name", 1, 1},
      {0x00190021, "DS", "SIEMENS CT VA0 GEN - Exposure", 1, 1},
      {0x00190026, "DS", "SIEMENS CT VA0 GEN - Generator Voltage", 1, 1},
      {0x00190050, "IS", "SIEMENS MR VA0 GEN - Number of Averages", 1, 1},
      {0x00190060, "DS", "SIEMENS MR VA0 GEN - Flip Angle", 1, 1},
      {0x00190012, "DS", "SIEMENS MR VA0 COAD - Magnetic Field Strenght", 1, 1},
      {0x00190010, "DS", "SIEMENS MED - Zoom", 1, 1},
      {0x00190011, "DS", "SIEMENS MED - Target", 2, 2},
      {0x00190020, "DS", "SIEMENS CM VA0 CMS - FoV", 2, 2},
      {0x00190060, "DS", "SIEMENS CM VA0 CMS - Image Position", 3, 3},
      {0x00190061, "DS", "SIEMENS CM VA0 CMS - Image Normal", 3, 3},
      {0x0019006A, "DS", "SIEMENS CM VA0 CMS - Image Row", 3, 3},
      {0x0019006B, "DS", "SIEMENS CM VA0 CMS - Image Column", 3, 3},
      {0x00190070, "DS", "SIEMENS MR VA0 GEN - Slab Thickness", 1, 1},
      {0x00190039, "IS", "SIEMENS MR VA0 GEN - Number of Echoes", 1, 1},
      {0x00410010, "LO", "PAPYRUS - Owner ID", 1, 1},
      {0x00411000, "LT", "PAPYRUS - Comments", 1, 1},
      {0x00411010, "SQ", "PAPYRUS - Pointer Sequence", 1, 1},
      {0x00411011, "UL", "PAPYRUS - Image Pointer", 1, 1},
      {0x00411012, "UL", "PAPYRUS - Pixel Offset", 1, 1},
      {0x00411013, "SQ", "PAPYRUS - Image Identifier Sequence", 1, 1},
      {0x00411014, "SQ", "PAPYRUS - External File Reference Sequence", 1, 1},
      {0x00411015, "US", "PAPYRUS - Number of images", 1, 1},
      {0x00411021, "UI", "PAPYRUS - Referenced SOP Class UID", 1, 1},
      {0x00411022, "UI", "PAPYRUS - Referenced SOP Instance UID", 1, 1},
      {0x00411031, "LO", "PAPYRUS - Referenced File Name", 1, 1},
      {0x00411032, "LO", "PAPYRUS - Referenced File Path", 1, kUnbounded},
      {0x00411041, "UI", "PAPYRUS - Referenced Image SOP Class UID", 1, 1},
      {0x00411042, "UI", "PAPYRUS - Referenced Image SOP Instance UID", 1, 1},
      {0x00411050, "SQ", "PAPYRUS - Image Sequence", 1, 1},
  };
  // This ties the size of the expected list to kPrivateCount at compile time.
  static_assert(std::size(expected) == kPrivateCount);
  ASSERT_GT(kDefaultTagCount, kPrivateCount);
  for (size_t i = 0; i < kPrivateCount; ++i) {
    // Private rows are read by position from StandardCount() onward, so both their order and any
    // duplicate tags, such as the two 0009,0010 rows, must be kept.
    const TagRow& row = kDefaultTagRows[StandardCount() + i];
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(row.code, expected[i].code);
    EXPECT_EQ(row.mask, 0xFFFFFFFFu);
    EXPECT_EQ(row.vr, Vr(expected[i].vr));
    EXPECT_STREQ(row.name, expected[i].name);
    EXPECT_EQ(row.minVM, expected[i].minVM);
    EXPECT_EQ(row.maxVM, expected[i].maxVM);
    // Every private row has a full mask and a divideVM of 1.
    EXPECT_EQ(row.divideVM, 1u);
  }
}

// These lookups go through FindTag, so each expected row must be the first row that matches, not
// merely a row that matches.
TEST(DefaultTagTable, FirstMatchLookups) {
  struct Expected {
    uint32_t tag, code, mask;
    const char* name;
  };
  const Expected expected[] = {
      {0x60020010, 0x60000010, 0xFF00FFFF, "Overlay Rows"},
      {0x00280410, 0x00280400, 0xFFFFFF0F, "Rows For Nth Order Coefficients"},
      // Both 7FE0,0010 and the masked 7F00,0010 match; the earlier row wins.
      {0x7FE00010, 0x7FE00010, 0xFFFFFFFF, "Pixel Data"},
      {0x7F200010, 0x7F000010, 0xFF00FFFF, "Variable Pixel Data"},
      // The single tag stands before the repeating row that also matches it.
      {0x00280400, 0x00280400, 0xFFFFFFFF, "Transform Label"},
      {0x00203105, 0x00203100, 0xFFFFFF00, "Source Image IDs (Retired)"},
      {0x10000011, 0x10000001, 0xFFFFFF0F, "Run Length Triplet"},
      {0x501E0103, 0x50000103, 0xFF00FFFF, "Data Value Representation"},
      {0x00000001, 0x00000001, 0xFFFFFFFF, "Command Length to End"},
      // Of two private rows with the same tag the earlier wins.
      {0x00090010, 0x00090010, 0xFFFFFFFF, "SPI Release 1 - Comments"},
      {0x00190060, 0x00190060, 0xFFFFFFFF, "SIEMENS MR VA0 GEN - Flip Angle"},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(TagText(e.tag));
    const TagRow* row = FindTag(e.tag);
    ASSERT_NE(row, nullptr);
    // For example, 0x501E0103 & 0xFF00FFFF gives 0x50000103, and 0x10000011 & 0xFFFFFF0F gives
    // 0x10000001.
    EXPECT_EQ(row->code, e.code);
    EXPECT_EQ(row->mask, e.mask);
    EXPECT_STREQ(row->name, e.name);
  }
  EXPECT_EQ(FindTag(0x00080000), nullptr);  // group lengths are not listed
  // 0009,0011 has no row, even though other private rows exist in group 0009.
  EXPECT_EQ(FindTag(0x00090011), nullptr);
}

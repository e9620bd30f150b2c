// The one error table: numbering, naming and the lookups built from it.
#include <zdicom/errors.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string_view>

namespace {

// One row of the error table. The code is unsigned, so a value above 16 bits keeps its full size
// and the range check below can catch it instead of it being cut short.
struct TableEntry {
  unsigned code;
  const char* name;
  const char* message;
};

// Each ZDICOM_ERROR(code, name, message) line of error_codes.def becomes one row, in file order,
// with #name turning the identifier into its spelling. The test therefore sees the same list the
// library's lookups are built from.
constexpr TableEntry kTable[] = {
#define ZDICOM_ERROR(code, name, message) {code, #name, message},
#include <zdicom/error_codes.def>
#undef ZDICOM_ERROR
};

// Both lookups fall back to this text for codes outside the table. No real entry may use it, or an
// unknown code could not be told apart from a known one.
constexpr std::string_view kUnknownText = "unknown error code";

// Row 0 must be code 0, and each code must be strictly above the one before it, which also rules
// out duplicates. With the 0xFFFF bound, this proves that every code survives the cast to uint16_t
// that the lookups take.
TEST(ErrorTable, CodesAscendWithinSixteenBits) {
  ASSERT_EQ(kTable[0].code, 0u);
  for (size_t i = 1; i < std::size(kTable); ++i) {
    EXPECT_LT(kTable[i - 1].code, kTable[i].code) << kTable[i].name << " out of order";
    EXPECT_LE(kTable[i].code, 0xFFFFu) << kTable[i].name;
  }
}

TEST(ErrorTable, NamesAreUniqueAndPrefixed) {
  std::set<std::string_view> seen;
  for (const TableEntry& e : kTable) {
    // insert's second member is false when the name was already in the set, which is what flags a
    // repeat.
    EXPECT_TRUE(seen.insert(e.name).second) << e.name << " is used twice";
    EXPECT_TRUE(std::string_view(e.name).starts_with("DICOM_")) << e.name;
  }
}

TEST(ErrorTable, LookupsReturnEachEntrysNameAndText) {
  for (const TableEntry& e : kTable) {
    // The narrowing loses nothing because CodesAscendWithinSixteenBits bounds every code at
    // 0xFFFF.
    const auto code = static_cast<uint16_t>(e.code);
    ASSERT_NE(std::string_view(e.message), "") << e.name << " has no message";
    EXPECT_NE(std::string_view(e.message), kUnknownText) << e.name;
    const char* name = ZDicomGetErrorName(code);
    // ASSERT ends this entry's checks, so EXPECT_STREQ is never handed a null name.
    ASSERT_NE(name, nullptr) << e.code;
    EXPECT_STREQ(name, e.name);
    EXPECT_STREQ(ZDicomGetErrorText(code), e.message);
  }
}

// Applications compare against these numbers directly, so they must never move.
TEST(ErrorTable, SharedCodesKeepTheirNumbers) {
  // Pairs a header constant with the number and spelling it must keep. The value is widened to
  // unsigned before it is compared.
  struct Case {
    int value;
    unsigned code;
    const char* name;
  };
  const Case cases[] = {
      {DICOM_SUCCESS, 0, "DICOM_SUCCESS"},
      {DICOM_ERROR_MEMORY, 2, "DICOM_ERROR_MEMORY"},
      {DICOM_ERROR_OPEN, 3, "DICOM_ERROR_OPEN"},
      {DICOM_ERROR_READ, 4, "DICOM_ERROR_READ"},
      {DICOM_ERROR_FILE, 5, "DICOM_ERROR_FILE"},
      {DICOM_ERROR_SEEK, 6, "DICOM_ERROR_SEEK"},
      {DICOM_ERROR_END, 7, "DICOM_ERROR_END"},
      {DICOM_ERROR_FORMAT, 8, "DICOM_ERROR_FORMAT"},
      {DICOM_ERROR_PARAMETER, 9, "DICOM_ERROR_PARAMETER"},
      {DICOM_ERROR_IMAGE_ATTRIBUTES, 14, "DICOM_ERROR_IMAGE_ATTRIBUTES"},
      {DICOM_ERROR_BAD_DATA, 201, "DICOM_ERROR_BAD_DATA"},
      {DICOM_ERROR_STRUCT_SIZE, 213, "DICOM_ERROR_STRUCT_SIZE"},
      {DICOM_ERROR_NULL_ARGUMENT, 214, "DICOM_ERROR_NULL_ARGUMENT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<unsigned>(c.value), c.code) << c.name;
    const char* name = ZDicomGetErrorName(static_cast<uint16_t>(c.code));
    ASSERT_NE(name, nullptr) << c.code;
    EXPECT_STREQ(name, c.name);
  }
}

// Sweeps the whole code space: the switches must know exactly the table's codes.
TEST(ErrorTable, EveryOtherCodeFallsBack) {
  std::set<unsigned> known;
  for (const TableEntry& e : kTable) known.insert(e.code);
  // The counter is unsigned rather than uint16_t so that code <= 0xFFFF can become false: a 16-bit
  // counter would wrap from 0xFFFF to 0 and never stop.
  for (unsigned code = 0; code <= 0xFFFF; ++code) {
    if (known.count(code)) continue;
    const auto c = static_cast<uint16_t>(code);
    EXPECT_EQ(ZDicomGetErrorName(c), nullptr) << code;
    // Every one of the 65536 codes that has no row must give a null name and the fallback text. A
    // switch case without a row, or a row without a case, fails here.
    EXPECT_EQ(std::string_view(ZDicomGetErrorText(c)), kUnknownText) << code;
  }
}

}  // namespace

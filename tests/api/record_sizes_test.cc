// The caller-visible records have the sizes the interface defines: the
// pointer-free ones on every build, the ones holding pointers on the 32-bit
// Windows build, where callers compiled against the interface pass them.
#include <gtest/gtest.h>
#include <zdicom/zdicom.h>

#include <cstddef>

namespace {

struct RecordSize {
  const char* name;
  size_t actual;
  size_t defined;
};

#define ZD_RECORD(type, size) RecordSize{#type, sizeof(type), size}

void ExpectSizes(std::initializer_list<RecordSize> records) {
  for (const RecordSize& r : records) EXPECT_EQ(r.actual, r.defined) << r.name;
}

TEST(RecordSizes, PointerFreeRecordsKeepTheirDefinedSizes) {
  ExpectSizes({
      ZD_RECORD(OVERLAYATTRIBUTES, 283),
      ZD_RECORD(FILEJ2KOPTIONS, 140),
      ZD_RECORD(DICOMDIROPTIONS, 12),
      ZD_RECORD(PRINTERINFO, 592),
      ZD_RECORD(PRINTJOBINFO, 460),
      ZD_RECORD(ZARN_DIBHEADER, 40),
      ZD_RECORD(ZARN_OVERLAY, 32),
  });
}

#if defined(_WIN32) && !defined(_WIN64)
// Doubles are 8-aligned inside structures here, as with the compilers the
// interface was defined for (IMAGEBOXPARAMETERS shows it). Asserted when
// compiling too, so that the cross build proves them where its tests cannot run.
static_assert(sizeof(FILMSESSIONPARAMETERS) == 32);
static_assert(sizeof(FILMBOXPARAMETERS) == 64);
static_assert(sizeof(IMAGEBOXPARAMETERS) == 48);
static_assert(sizeof(OVERLAYBOXPARAMETERS) == 32);
static_assert(sizeof(PULLPRINTREQUESTPARAMETERS) == 68);
static_assert(sizeof(SSL_CTX_CREATE) == 40);
static_assert(sizeof(DICOMWAVEFORMANNOTATION) == 52);
static_assert(sizeof(DICOMCODESEQUENCEITEM) == 40);

TEST(RecordSizes, PointerRecordsHaveTheir32BitWindowsSizes) {
  ExpectSizes({
      ZD_RECORD(FILMSESSIONPARAMETERS, 32),
      ZD_RECORD(FILMBOXPARAMETERS, 64),
      ZD_RECORD(IMAGEBOXPARAMETERS, 48),
      ZD_RECORD(OVERLAYBOXPARAMETERS, 32),
      ZD_RECORD(PULLPRINTREQUESTPARAMETERS, 68),
      ZD_RECORD(SSL_CTX_CREATE, 40),
      ZD_RECORD(DICOMWAVEFORMANNOTATION, 52),
      ZD_RECORD(DICOMCODESEQUENCEITEM, 40),
  });
}
#endif

}  // namespace

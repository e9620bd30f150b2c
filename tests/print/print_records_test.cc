// Parameter record defaults and sizes, and the statuses each operation takes.
#include <zdicom/errors.h>
#include <zdicom/print.h>

#include <gtest/gtest.h>

#include "print/print_tables.h"

namespace {

// Each default getter takes the record and its size: a size short of the record, even by four
// bytes, is refused with DICOM_ERROR_STRUCT_SIZE, and a matching size is stored back into
// structSize. Numeric fields checked here default to -1 and strings to null, except the display
// format, the image position and the overlay origin, which start at usable values.
TEST(PrintRecords, DefaultsFillTheRecordAndCheckItsSize) {
  FILMSESSIONPARAMETERS session;
  ASSERT_EQ(ZDicomPrintSCU::GetDefaultFilmSessionParameters(&session, sizeof session), DICOM_SUCCESS);
  EXPECT_EQ(session.structSize, sizeof session);
  EXPECT_EQ(session.numberOfCopies, -1);
  EXPECT_EQ(session.memoryAllocation, -1);
  EXPECT_EQ(session.mediumType, nullptr);

  FILMBOXPARAMETERS box;
  // Four bytes short is enough to be refused, so the size check is exact rather than a lower bound
  // on some prefix of the record.
  EXPECT_EQ(ZDicomPrintSCU::GetDefaultFilmBoxParameters(&box, sizeof box - 4), DICOM_ERROR_STRUCT_SIZE);
  ASSERT_EQ(ZDicomPrintSCU::GetDefaultFilmBoxParameters(&box, sizeof box), DICOM_SUCCESS);
  EXPECT_STREQ(box.imageDisplayFormat, "STANDARD\\1,1");
  EXPECT_EQ(box.maxDensity, -1);
  EXPECT_EQ(box.minDensity, -1);
  EXPECT_EQ(box.illumination, -1);
  EXPECT_EQ(box.reflectedAmbientLight, -1);
  EXPECT_EQ(box.filmSizeID, nullptr);

  IMAGEBOXPARAMETERS image;
  ASSERT_EQ(ZDicomPrintSCU::GetDefaultImageBoxParameters(&image, sizeof image), DICOM_SUCCESS);
  EXPECT_EQ(image.imagePosition, 1);
  // Only the sign of the default requested size is fixed; any negative value passes.
  EXPECT_LT(image.requestedImageSize, 0.0);
  EXPECT_EQ(image.maxDensity, -1);

  OVERLAYBOXPARAMETERS overlay;
  ASSERT_EQ(ZDicomPrintSCU::GetDefaultOverlayBoxParameters(&overlay, sizeof overlay), DICOM_SUCCESS);
  EXPECT_EQ(overlay.originRow, 1);
  EXPECT_EQ(overlay.originColumn, 1);
  EXPECT_EQ(overlay.magnifyToNumberOfColumns, -1);

  PULLPRINTREQUESTPARAMETERS pull;
  ASSERT_EQ(ZDicomPrintSCU::GetDefaultPullPrintRequestParameters(&pull, sizeof pull), DICOM_SUCCESS);
  EXPECT_EQ(pull.illumination, -1);
  EXPECT_EQ(pull.numberOfCopies, -1);

  // A null record and a zero size fail with different codes, so callers can tell the two mistakes
  // apart.
  EXPECT_EQ(ZDicomPrintSCU::GetDefaultImageBoxParameters(nullptr, sizeof image), DICOM_ERROR_NULL_ARGUMENT);
  EXPECT_EQ(ZDicomPrintSCU::GetDefaultOverlayBoxParameters(&overlay, 0), DICOM_ERROR_STRUCT_SIZE);
  // These two records are filled by calls that check structSize, so their byte sizes are pinned
  // here and any layout change shows up.
  EXPECT_EQ(sizeof(PRINTERINFO), 592u);
  EXPECT_EQ(sizeof(PRINTJOBINFO), 460u);
}

// The same warning code is accepted by one operation and refused by another, e.g. 0xB605 passes
// film box creation but not film session creation, and 0x0000 is refused for kAssociating, so
// AcceptsStatus decides per operation rather than from one shared list.
TEST(PrintTables, EachOperationTakesItsOwnWarnings) {
  namespace zp = zd::print;
  struct Case {
    uint16_t operation;
    uint16_t status;
    bool accepted;
  };
  const Case cases[] = {
      {zp::kCreateFilmSession, 0x0000, true},      {zp::kCreateFilmSession, 0xB600, true},
      {zp::kCreateFilmSession, 0xB605, false},     {zp::kCreateFilmBox, 0xB605, true},
      {zp::kCreateFilmBox, 0xB600, false},         {zp::kUpdateImageBox, 0xB60A, true},
      {zp::kUpdateImageBox, 0xB603, false},        {zp::kPrintFilmSession, 0xB602, true},
      {zp::kPrintFilmSession, 0xB603, false},      {zp::kPrintFilmBox, 0xB603, true},
      {zp::kPrintPullPrintRequest, 0xB606, true},  {zp::kPrintPullPrintRequest, 0xB607, false},
      {zp::kDeleteFilmBox, 0x0116, true},          {zp::kDeleteFilmBox, 0xB600, false},
      {zp::kGetPrinterInfo, 0x0107, true},         {zp::kUpdateAnnotationBox, 0xB604, false},
      {zp::kCreatePresentationLUT, 0xB605, true},  {zp::kUpdateFilmSession, 0xC600, false},
      {zp::kCreateOverlayBox, 0x0110, false},      {zp::kAssociating, 0x0000, false},
  };
  for (const Case& c : cases) {
    // The status is printed in hex so a failing case reads like the table.
    EXPECT_EQ(zp::AcceptsStatus(c.operation, c.status), c.accepted)
        << "operation " << c.operation << " status " << std::hex << c.status;
  }
  // RequestField gives the command field an operation sends; these three match the fields
  // FakePrinter in the SCU tests records for N-CREATE, N-GET and N-DELETE.
  EXPECT_EQ(zp::RequestField(zp::kCreateFilmBox), 0x0140);
  EXPECT_EQ(zp::RequestField(zp::kGetPrinterConfiguration), 0x0110);
  EXPECT_EQ(zp::RequestField(zp::kDeletePullPrintRequest), 0x0150);
}

}  // namespace

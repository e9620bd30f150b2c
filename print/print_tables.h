// The print classes, the operations of the SCU and which response statuses
// each operation takes as success.
#ifndef ZDICOM_PRINT_PRINT_TABLES_H
#define ZDICOM_PRINT_PRINT_TABLES_H

#include <zdicom/print.h>

#include <cstdint>

namespace zd::print {

inline constexpr const char* kFilmSessionClass = "1.2.840.10008.5.1.1.1";
inline constexpr const char* kFilmBoxClass = "1.2.840.10008.5.1.1.2";
inline constexpr const char* kGrayscaleImageBoxClass = "1.2.840.10008.5.1.1.4";
inline constexpr const char* kColorImageBoxClass = "1.2.840.10008.5.1.1.4.1";
inline constexpr const char* kAnnotationBoxClass = "1.2.840.10008.5.1.1.15";
inline constexpr const char* kOverlayBoxClass = "1.2.840.10008.5.1.1.24.1";
inline constexpr const char* kPresentationLUTClass = "1.2.840.10008.5.1.1.23";
inline constexpr const char* kPrintJobClass = "1.2.840.10008.5.1.1.14";
inline constexpr const char* kPrinterClass = "1.2.840.10008.5.1.1.16";
inline constexpr const char* kPrinterInstance = "1.2.840.10008.5.1.1.17";
inline constexpr const char* kConfigurationClass = "1.2.840.10008.5.1.1.16.376";
inline constexpr const char* kConfigurationInstance = "1.2.840.10008.5.1.1.17.376";
inline constexpr const char* kPullPrintRequestClass = "1.2.840.10008.5.1.1.31";
inline constexpr const char* kStoredPrintClass = "1.2.840.10008.5.1.1.27";
inline constexpr const char* kImplicitLittle = "1.2.840.10008.1.2";
inline constexpr const char* kImplementationClass = "1.2.840.987654.1123456";
inline constexpr const char* kImplementationVersion = "1";

inline constexpr uint16_t kGrayscaleMeta = 0x01;
inline constexpr uint16_t kColorMeta = 0x02;
inline constexpr uint16_t kReferencedColorMeta = 0x04;
inline constexpr uint16_t kMetaClasses = 0x07;

struct PrintClass {
  uint16_t flag;
  const char* uid;
};
// In the order their contexts are proposed.
inline constexpr PrintClass kPrintClasses[] = {
    {0x01, "1.2.840.10008.5.1.1.9"},  {0x02, "1.2.840.10008.5.1.1.18"}, {0x04, "1.2.840.10008.5.1.1.32"},
    {0x08, kAnnotationBoxClass},       {0x10, kOverlayBoxClass},          {0x20, kPresentationLUTClass},
    {0x40, kPrintJobClass},            {0x80, kConfigurationClass},
};
// The attributes of PRINTERINFO and PRINTJOBINFO, in record order: what an
// N-GET asks for and where its answer goes.
template <typename Record>
struct InfoField {
  uint32_t tag;
  char (Record::*text)[PRINT_INFO_TEXT + 1];
};
inline constexpr InfoField<PRINTERINFO> kPrinterFields[] = {
    {0x21100010, &PRINTERINFO::printerStatus},         {0x21100020, &PRINTERINFO::printerStatusInfo},
    {0x21100030, &PRINTERINFO::printerName},           {0x00080070, &PRINTERINFO::manufacturer},
    {0x00081090, &PRINTERINFO::manufacturerModelName}, {0x00181000, &PRINTERINFO::deviceSerialNumber},
    {0x00181020, &PRINTERINFO::softwareVersions},      {0x00181200, &PRINTERINFO::dateOfLastCalibration},
    {0x00181201, &PRINTERINFO::timeOfLastCalibration},
};
inline constexpr InfoField<PRINTJOBINFO> kPrintJobFields[] = {
    {0x21000020, &PRINTJOBINFO::executionStatus}, {0x21000030, &PRINTJOBINFO::executionStatusInfo},
    {0x20000020, &PRINTJOBINFO::printPriority},   {0x21000040, &PRINTJOBINFO::creationDate},
    {0x21000050, &PRINTJOBINFO::creationTime},    {0x21100030, &PRINTJOBINFO::printerName},
    {0x21000070, &PRINTJOBINFO::originator},
};

// The class UID of one flag; null for anything but one known flag.
const char* ClassUid(uint16_t flag);

// Operation codes: the request's code is reported when it goes out, the
// code + 1 when its response arrives. Association steps use 1 to 10.
enum Operation : uint16_t {
  kNone = 0,
  kAssociating = 1,
  kReleasing = 5,
  kCreateFilmSession = 11,
  kUpdateFilmSession = 13,
  kPrintFilmSession = 15,
  kDeleteFilmSession = 17,
  kCreateFilmBox = 19,
  kUpdateFilmBox = 21,
  kPrintFilmBox = 23,
  kDeleteFilmBox = 25,
  kUpdateImageBox = 27,
  kUpdateAnnotationBox = 29,
  kGetPrinterInfo = 31,
  kGetPrintJobInfo = 33,
  kGetPrinterConfiguration = 35,
  kCreatePresentationLUT = 37,
  kDeletePresentationLUT = 39,
  kCreateOverlayBox = 41,
  kUpdateOverlayBox = 43,
  kDeleteOverlayBox = 45,
  kCreatePullPrintRequest = 47,
  kPrintPullPrintRequest = 49,
  kDeletePullPrintRequest = 51,
};

// The DIMSE command field of an operation's request (N-CREATE 0x0140, …);
// 0 for codes that are no DIMSE operation.
uint16_t RequestField(uint16_t operation);
// Whether the operation takes `status` as success (0x0000, the warnings it
// expects, and its print-specific warnings).
bool AcceptsStatus(uint16_t operation, uint16_t status);

}  // namespace zd::print

#endif

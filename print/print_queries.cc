// ZDicomPrintSCU: printer, print job and printer configuration queries.
#include <zdicom/errors.h>
#include <zdicom/print.h>

#include <initializer_list>
#include <iterator>

#include "print/print_tables.h"

namespace zp = zd::print;

namespace {

// Null and zero-length text both count as empty, so a missing print job UID is rejected without
// reading through a null pointer.
bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

// The tags to ask for: those whose text in `request` is set, or all for null.
template <typename Record, size_t N>
uint32_t AttributeList(const Record* request, const zp::InfoField<Record> (&fields)[N], uint32_t (&tags)[N]) {
  uint32_t count = 0;
  for (const auto& f : fields) {
    // Fields are tested in table order and their tags packed to the front, so count never exceeds
    // N; for example, a three-field table with only the second text set yields one tag, that
    // field's.
    if (request == nullptr || (request->*f.text)[0] != '\0') tags[count++] = f.tag;
  }
  return count;
}

}  // namespace

int ZDicomPrintSCU::GetPrinterInfo(PRINTERINFO* request, uint32_t color, uint32_t referenced) {
  // The request record serves only as a mask of wanted attributes; its size is checked only when
  // it is given, and the answer is stored in printerInfo_ for the overload below.
  if (request != nullptr && request->structSize != sizeof(PRINTERINFO)) return DICOM_ERROR_STRUCT_SIZE;
  // The preferred meta context first, then any other accepted one.
  const uint16_t preferred = color != 0        ? zp::kColorMeta
                             : referenced != 0 ? zp::kReferencedColorMeta
                                               : zp::kGrayscaleMeta;
  uint8_t context = GetPresentationContextID(preferred);
  // Each flag is tried only while no context has been found, so the preferred one wins; with color
  // 0, referenced 1 and only grayscale accepted, the grayscale context's ID is used.
  for (const uint16_t flag : {zp::kGrayscaleMeta, zp::kColorMeta, zp::kReferencedColorMeta}) {
    if (context == 0) context = GetPresentationContextID(flag);
  }
  if (context == 0) return DICOM_ERROR_PRINT_CLASS_NOT_SUPPORTED;
  uint32_t tags[std::size(zp::kPrinterFields)];
  const uint32_t count = AttributeList(request, zp::kPrinterFields, tags);
  // Blocks until the response has been handled or the wait ends, and returns that outcome.
  return Request(zp::kGetPrinterInfo, context, zp::kPrinterClass, zp::kPrinterInstance, nullptr, tags, count);
}

// Copies what the last accepted answer stored; after Reset the record holds only its structSize.
int ZDicomPrintSCU::GetPrinterInfo(PRINTERINFO* info, uint32_t size) const {
  if (info == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (size != sizeof(PRINTERINFO)) return DICOM_ERROR_STRUCT_SIZE;
  *info = printerInfo_;
  return DICOM_SUCCESS;
}

int ZDicomPrintSCU::GetPrintJobInfo(const char* printJobUID, PRINTJOBINFO* request) {
  if (Empty(printJobUID)) return DICOM_ERROR_PARAMETER;
  if (request != nullptr && request->structSize != sizeof(PRINTJOBINFO)) return DICOM_ERROR_STRUCT_SIZE;
  uint32_t tags[std::size(zp::kPrintJobFields)];
  const uint32_t count = AttributeList(request, zp::kPrintJobFields, tags);
  // An unaccepted print job class gives context 0, which Request turns into
  // DICOM_ERROR_PRINT_CLASS_NOT_SUPPORTED.
  return Request(zp::kGetPrintJobInfo, GetPresentationContextID(PRINT_CLASS_PRINT_JOB), zp::kPrintJobClass,
                 printJobUID, nullptr, tags, count);
}

int ZDicomPrintSCU::GetPrintJobInfo(PRINTJOBINFO* info, uint32_t size) const {
  if (info == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (size != sizeof(PRINTJOBINFO)) return DICOM_ERROR_STRUCT_SIZE;
  *info = printJobInfo_;
  return DICOM_SUCCESS;
}

// The answer's data set is copied into printerConfiguration_ when the response is handled.
int ZDicomPrintSCU::GetPrinterConfiguration() {
  return Request(zp::kGetPrinterConfiguration, GetPresentationContextID(PRINT_CLASS_CONFIGURATION),
                 zp::kConfigurationClass, zp::kConfigurationInstance, nullptr);
}

// The parameter records' defaults and sizes.
#include <zdicom/errors.h>
#include <zdicom/print.h>

// Records without pointers keep their sizes everywhere; the others have
// them where pointers are 32-bit.
static_assert(sizeof(PRINTERINFO) == 592);
static_assert(sizeof(PRINTJOBINFO) == 460);
// Where pointers are 64-bit the first operand is true, so these checks pass without testing the
// size.
static_assert(sizeof(void*) != 4 || sizeof(FILMSESSIONPARAMETERS) == 32);
static_assert(sizeof(void*) != 4 || sizeof(FILMBOXPARAMETERS) == 64);
static_assert(sizeof(void*) != 4 || sizeof(OVERLAYBOXPARAMETERS) == 32);
static_assert(sizeof(void*) != 4 || sizeof(PULLPRINTREQUESTPARAMETERS) == 68);
#ifdef _WIN32
// Other platforms skip this check for IMAGEBOXPARAMETERS, whose doubles may be aligned differently
// there.
static_assert(sizeof(void*) != 4 || sizeof(IMAGEBOXPARAMETERS) == 48);  // doubles 8-aligned
#endif

namespace {

// Any size other than this build's sizeof(Record) fails before the record is touched; on success
// the record is value-initialized, so every field is zero or null, and then stamped with its size.
template <typename Record>
int CheckRecord(Record* record, uint32_t size) {
  if (record == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (size != sizeof(Record)) return DICOM_ERROR_STRUCT_SIZE;
  *record = Record{};
  record->structSize = sizeof(Record);
  return DICOM_SUCCESS;
}

}  // namespace

int ZDicomPrintSCU::GetDefaultFilmSessionParameters(FILMSESSIONPARAMETERS* params, uint32_t size) {
  if (const int rc = CheckRecord(params, size); rc != DICOM_SUCCESS) return rc;
  // The -1 defaults differ from the zero that every other field keeps from CheckRecord.
  params->numberOfCopies = -1;
  params->memoryAllocation = -1;
  return DICOM_SUCCESS;
}

int ZDicomPrintSCU::GetDefaultFilmBoxParameters(FILMBOXPARAMETERS* params, uint32_t size) {
  if (const int rc = CheckRecord(params, size); rc != DICOM_SUCCESS) return rc;
  // The text is a string literal, so the record points at static storage and owns nothing to free.
  params->imageDisplayFormat = "STANDARD\\1,1";
  params->maxDensity = -1;
  params->minDensity = -1;
  params->illumination = -1;
  params->reflectedAmbientLight = -1;
  return DICOM_SUCCESS;
}

int ZDicomPrintSCU::GetDefaultImageBoxParameters(IMAGEBOXPARAMETERS* params, uint32_t size) {
  if (const int rc = CheckRecord(params, size); rc != DICOM_SUCCESS) return rc;
  // The position default is 1 rather than the cleared 0.
  params->imagePosition = 1;
  params->minDensity = -1;
  params->maxDensity = -1;
  params->requestedImageSize = -1.0;
  return DICOM_SUCCESS;
}

int ZDicomPrintSCU::GetDefaultOverlayBoxParameters(OVERLAYBOXPARAMETERS* params, uint32_t size) {
  if (const int rc = CheckRecord(params, size); rc != DICOM_SUCCESS) return rc;
  params->originRow = 1;
  params->originColumn = 1;
  params->magnifyToNumberOfColumns = -1;
  return DICOM_SUCCESS;
}

// These are the same defaults as a film session's copies and memory allocation, plus the film
// box's illumination and reflected light fields.
int ZDicomPrintSCU::GetDefaultPullPrintRequestParameters(PULLPRINTREQUESTPARAMETERS* params, uint32_t size) {
  if (const int rc = CheckRecord(params, size); rc != DICOM_SUCCESS) return rc;
  params->numberOfCopies = -1;
  params->memoryAllocation = -1;
  params->illumination = -1;
  params->reflectedAmbientLight = -1;
  return DICOM_SUCCESS;
}

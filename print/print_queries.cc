// ZDicomPrintSCU: printer, print job and printer configuration queries.
#include <zdicom/errors.h>
#include <zdicom/print.h>

#include <initializer_list>

#include "print/print_tables.h"

namespace zp = zd::print;

namespace {

bool Empty(const char* text) { return text == nullptr || *text == '\0'; }

}  // namespace

int ZDicomPrintSCU::GetPrinterInfo(PRINTERINFO* request, uint32_t color, uint32_t referenced) {
  if (request != nullptr && request->structSize != sizeof(PRINTERINFO)) return DICOM_ERROR_STRUCT_SIZE;
  // The preferred meta context first, then any other accepted one.
  uint16_t order[3] = {zp::kGrayscaleMeta, zp::kColorMeta, zp::kReferencedColorMeta};
  if (color != 0) order[0] = zp::kColorMeta, order[1] = zp::kGrayscaleMeta;
  if (referenced != 0 && color == 0) order[0] = zp::kReferencedColorMeta, order[2] = zp::kGrayscaleMeta;
  uint8_t context = 0;
  for (uint16_t flag : order) {
    if (context == 0) context = GetPresentationContextID(flag);
  }
  if (context == 0) return DICOM_ERROR_PRINT_CLASS_NOT_SUPPORTED;
  uint32_t tags[9];
  uint32_t count = 0;
  if (request != nullptr) {
    const struct {
      const char* field;
      uint32_t tag;
    } fields[] = {{request->printerStatus, 0x21100010},         {request->printerStatusInfo, 0x21100020},
                  {request->printerName, 0x21100030},           {request->manufacturer, 0x00080070},
                  {request->manufacturerModelName, 0x00081090}, {request->deviceSerialNumber, 0x00181000},
                  {request->softwareVersions, 0x00181020},      {request->dateOfLastCalibration, 0x00181200},
                  {request->timeOfLastCalibration, 0x00181201}};
    for (const auto& f : fields) {
      if (f.field[0] != '\0') tags[count++] = f.tag;
    }
  } else {
    for (uint32_t tag : {0x21100010u, 0x21100020u, 0x21100030u, 0x00080070u, 0x00081090u, 0x00181000u, 0x00181020u,
                         0x00181200u, 0x00181201u}) {
      tags[count++] = tag;
    }
  }
  return Request(zp::kGetPrinterInfo, context, zp::kPrinterClass, zp::kPrinterInstance, nullptr, tags, count);
}

int ZDicomPrintSCU::GetPrinterInfo(PRINTERINFO* info, uint32_t size) const {
  if (info == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (size != sizeof(PRINTERINFO)) return DICOM_ERROR_STRUCT_SIZE;
  *info = printerInfo_;
  return DICOM_SUCCESS;
}

int ZDicomPrintSCU::GetPrintJobInfo(const char* printJobUID, PRINTJOBINFO* request) {
  if (Empty(printJobUID)) return DICOM_ERROR_PARAMETER;
  if (request != nullptr && request->structSize != sizeof(PRINTJOBINFO)) return DICOM_ERROR_STRUCT_SIZE;
  uint32_t tags[7];
  uint32_t count = 0;
  if (request != nullptr) {
    const struct {
      const char* field;
      uint32_t tag;
    } fields[] = {{request->executionStatus, 0x21000020}, {request->executionStatusInfo, 0x21000030},
                  {request->printPriority, 0x20000020},   {request->creationDate, 0x21000040},
                  {request->creationTime, 0x21000050},    {request->printerName, 0x21100030},
                  {request->originator, 0x21000070}};
    for (const auto& f : fields) {
      if (f.field[0] != '\0') tags[count++] = f.tag;
    }
  } else {
    for (uint32_t tag : {0x21000020u, 0x21000030u, 0x20000020u, 0x21000040u, 0x21000050u, 0x21100030u, 0x21000070u}) {
      tags[count++] = tag;
    }
  }
  return Request(zp::kGetPrintJobInfo, GetPresentationContextID(PRINT_CLASS_PRINT_JOB), zp::kPrintJobClass,
                 printJobUID, nullptr, tags, count);
}

int ZDicomPrintSCU::GetPrintJobInfo(PRINTJOBINFO* info, uint32_t size) const {
  if (info == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (size != sizeof(PRINTJOBINFO)) return DICOM_ERROR_STRUCT_SIZE;
  *info = printJobInfo_;
  return DICOM_SUCCESS;
}

int ZDicomPrintSCU::GetPrinterConfiguration() {
  return Request(zp::kGetPrinterConfiguration, GetPresentationContextID(PRINT_CLASS_CONFIGURATION),
                 zp::kConfigurationClass, zp::kConfigurationInstance, nullptr);
}

// ZDicomDS: identification of a presentation state.
#include <zdicom/dataset.h>
#include <zdicom/dictionary.h>
#include <zdicom/errors.h>
#include <zdicom/kernel.h>

#include <cstring>

#include "presentation/pres_tree.h"

using namespace zd::presentation;

// The instance number is always written. Other fields are written only when their pointers are
// set, so a null field keeps what is stored. Writing stops at the first failure, and the fields
// written before it stay.
uint16_t ZDicomDS::SetPresStateInfo(DICOMPRESSTATEINFO* info) {
  if (info == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (info->structSize != sizeof *info) return static_cast<uint16_t>(ZK_ERROR_STRUCT_SIZE);
  // Description and creator take their own VRs (LO, PN): as CS they would
  // be refused by validators and cut at 16 characters.
  bool ok = PutNumber(*this, nullptr, kInstanceNumber, info->instanceNumber);
  if (ok && info->label != nullptr) ok = PutText(*this, nullptr, kContentLabel, VR_CS, info->label);
  if (ok && info->description != nullptr) ok = PutText(*this, nullptr, kContentDescription, VR_LO, info->description);
  if (ok && info->creatorName != nullptr) ok = PutText(*this, nullptr, kCreatorName, VR_PN, info->creatorName);
  if (ok && info->creationDate != nullptr) {
    DICOMELEMENT* e = EnsureChild(*this, nullptr, kCreationDate, VR_DA);
    if (e != nullptr) FreeValue(e);
    ok = e != nullptr && SetDateValue(e, info->creationDate, 1) != 0;
  }
  if (ok && info->creationTime != nullptr) {
    DICOMELEMENT* e = EnsureChild(*this, nullptr, kCreationTime, VR_TM);
    if (e != nullptr) FreeValue(e);
    ok = e != nullptr && SetTimeValue(e, info->creationTime, 1) != 0;
  }
  return ok ? DICOM_SUCCESS : DICOM_ERROR_PRESENTATION;
}

// The record starts zeroed. Date and time are read only from elements that are present and
// non-empty, so an empty one leaves them null.
uint16_t ZDicomDS::GetPresStateInfo(DICOMPRESSTATEINFO* info, uint32_t size) {
  if (info == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (size != sizeof *info) return DICOM_ERROR_STRUCT_SIZE;
  std::memset(info, 0, sizeof *info);
  info->structSize = sizeof *info;
  ChildNumber(*this, nullptr, kInstanceNumber, &info->instanceNumber);
  info->label = const_cast<char*>(ChildText(*this, nullptr, kContentLabel));
  info->description = const_cast<char*>(ChildText(*this, nullptr, kContentDescription));
  info->creatorName = const_cast<char*>(ChildText(*this, nullptr, kCreatorName));
  if (DICOMELEMENT* e = Child(*this, nullptr, kCreationDate); e != nullptr && e->length != 0) {
    info->creationDate = GetDateValue(e, 0, 1);
  }
  if (DICOMELEMENT* e = Child(*this, nullptr, kCreationTime); e != nullptr && e->length != 0) {
    info->creationTime = GetTimeValue(e, 0, 1);
  }
  return DICOM_SUCCESS;
}

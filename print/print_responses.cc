// ZDicomPrintSCU: sending a request, matching its response and taking what
// the response yields; the printer's and print jobs' event reports.
#include <zdicom/errors.h>
#include <zdicom/print.h>

#include <cstring>

#include "print/print_tables.h"
#include "print/request_set.h"
#include "print/uid_list.h"

namespace zp = zd::print;

namespace {

// A response's command field is its request's with this bit set, e.g. N-CREATE 0x0140 | 0x8000 =
// 0x8140, as the handlers below pass.
constexpr uint16_t kResponseBit = 0x8000;

// The result is always NUL-terminated: null gives an empty string, and a UID longer than 64
// characters is cut to 64.
void CopyUid(char (&out)[65], const char* uid) {
  out[0] = '\0';
  if (uid == nullptr) return;
  std::strncpy(out, uid, 64);
  out[64] = '\0';
}

// One entry per item of `sequence` in the response: the item's (0008,1155).
void ReadReferences(ZDicomDS* ds, uint32_t sequence, zp::UidList* list) {
  // Cleared first, so a response without the sequence leaves no UIDs from an earlier film box.
  list->uids.clear();
  if (ds == nullptr) return;
  DICOMELEMENT* seq = ds->FindFirstElement(nullptr, sequence, true);
  if (seq == nullptr) return;
  for (DICOMELEMENT* item = ds->GetChildElement(seq, true); item != nullptr;
       item = ds->GetNextElement(item, true, true)) {
    char uid[65];
    // A 65-byte buffer holds the 64-character UID maximum plus its terminator.
    zp::ReadText(ds, item, 0x00081155, uid, sizeof uid);
    list->uids.emplace_back(uid);
  }
}

// A record filled from an N-GET answer; attributes it lacks stay empty.
template <typename Record, size_t N>
void ReadInfo(ZDicomDS* ds, const zp::InfoField<Record> (&fields)[N], Record* info) {
  *info = Record{};
  info->structSize = sizeof(Record);
  // Each text buffer takes PRINT_INFO_TEXT characters plus the terminator.
  for (const auto& f : fields) zp::ReadText(ds, nullptr, f.tag, info->*f.text, PRINT_INFO_TEXT + 1);
}

}  // namespace

int ZDicomPrintSCU::Request(uint16_t operation, uint8_t context, const char* sopClass, const char* instance,
                            ZDicomDS* dataSet, const uint32_t* attributes, uint32_t count) {
  if (context == 0) return DICOM_ERROR_PRINT_CLASS_NOT_SUPPORTED;
  // The ID is recorded before sending so TakeResponse can match the answer, and the counter
  // advances only once the send has succeeded.
  const uint16_t id = messageID_;
  operationDone_ = false;
  pendingOperation_ = operation;
  pendingMessageID_ = id;
  int32_t rc = DICOM_ERROR_PARAMETER;
  // An operation with no command field listed here leaves rc at DICOM_ERROR_PARAMETER and sends
  // nothing.
  switch (zp::RequestField(operation)) {
    case 0x0140: rc = SendNCreateRequest(context, id, sopClass, instance, dataSet); break;
    case 0x0120: rc = SendNSetRequest(context, id, sopClass, instance, dataSet); break;
    case 0x0110: rc = SendNGetRequest(context, id, sopClass, instance, attributes, count); break;
    // Every N-ACTION is sent with action type 1.
    case 0x0130: rc = SendNActionRequest(context, id, sopClass, instance, 1, dataSet); break;
    case 0x0150: rc = SendNDeleteRequest(context, id, sopClass, instance); break;
    default: break;
  }
  if (rc != DICOM_SUCCESS) {
    // Clearing the pending operation makes any stray answer to this failed send be dropped.
    pendingOperation_ = zp::kNone;
    return rc;
  }
  messageID_ = static_cast<uint16_t>(messageID_ + 1);
  // Zero is skipped on wrap: 65535 + 1 becomes 0, then 1.
  if (messageID_ == 0) messageID_ = 1;
  // The status code equals the operation on sending; Answered reports operation + 1 when the
  // answer arrives.
  OnStatus(operation, 0);
  return WaitForOperation();
}

bool ZDicomPrintSCU::TakeResponse(uint16_t messageId, uint16_t commandField) {
  // An answer is taken only while a DIMSE operation numbered at or after kCreateFilmSession is
  // pending, with the same message ID and the matching response command field.
  const bool expected = pendingOperation_ >= zp::kCreateFilmSession && messageId == pendingMessageID_ &&
                        (zp::RequestField(pendingOperation_) | kResponseBit) == commandField;
  // A late answer to a request given up on, or one to no request of ours.
  if (!expected) ++droppedResponses_;
  return expected;
}

void ZDicomPrintSCU::Answered(uint16_t status, ZDicomDS* dataSet, const char* affectedInstance) {
  // The pending operation is cleared before anything else, so a duplicate response with the same
  // ID is counted as dropped.
  const uint16_t operation = pendingOperation_;
  pendingOperation_ = zp::kNone;
  lastStatus_ = status;
  const auto answer = static_cast<uint16_t>(operation + 1);
  // Which statuses count as success depends on the operation; a refused status finishes with
  // DICOM_ERROR_PRINT_FAILURE_STATUS, while lastStatus_ keeps the code.
  if (!zp::AcceptsStatus(operation, status)) {
    OnStatus(answer, status);
    Finish(DICOM_ERROR_PRINT_FAILURE_STATUS);
    return;
  }
  int32_t result = DICOM_SUCCESS;
  switch (operation) {
    case zp::kCreateFilmSession: CopyUid(filmSessionUID_, affectedInstance); break;
    case zp::kCreateFilmBox:
      CopyUid(filmBoxUID_, affectedInstance);
      // The film box's two reference sequences fill the image box and annotation box UID lists.
      ReadReferences(dataSet, 0x20100510, imageBoxUIDs_);
      ReadReferences(dataSet, 0x20100520, annotationBoxUIDs_);
      break;
    case zp::kCreatePresentationLUT: CopyUid(presentationLUTUID_, affectedInstance); break;
    case zp::kCreateOverlayBox: CopyUid(overlayBoxUID_, affectedInstance); break;
    case zp::kCreatePullPrintRequest: CopyUid(pullPrintRequestUID_, affectedInstance); break;
    case zp::kPrintFilmSession:
    case zp::kPrintFilmBox:
    case zp::kPrintPullPrintRequest: {
      // Cleared first, so an answer without the print job reference leaves no UID; only the first
      // item of the sequence is read.
      printJobUID_[0] = '\0';
      DICOMELEMENT* seq = dataSet == nullptr ? nullptr : dataSet->FindFirstElement(nullptr, 0x21000500, true);
      DICOMELEMENT* item = seq == nullptr ? nullptr : dataSet->GetChildElement(seq, true);
      if (item != nullptr) zp::ReadText(dataSet, item, 0x00081155, printJobUID_, sizeof printJobUID_);
      break;
    }
    case zp::kDeleteFilmSession: filmSessionUID_[0] = '\0'; break;
    case zp::kDeleteFilmBox: filmBoxUID_[0] = '\0'; break;
    case zp::kDeletePullPrintRequest: pullPrintRequestUID_[0] = '\0'; break;
    case zp::kGetPrinterInfo: ReadInfo(dataSet, zp::kPrinterFields, &printerInfo_); break;
    case zp::kGetPrintJobInfo: ReadInfo(dataSet, zp::kPrintJobFields, &printJobInfo_); break;
    case zp::kGetPrinterConfiguration:
      // The old configuration is dropped even when the answer has no data set; a failing copy
      // becomes the result that Request returns.
      printerConfiguration_->InitDS(0xFFFF, DS_LITTLE_ENDIAN | DS_IMPLICIT_VR);
      if (dataSet != nullptr) result = printerConfiguration_->CopyDS(nullptr, dataSet, nullptr);
      break;
    default: break;
  }
  OnStatus(answer, 0);
  Finish(result);
}

void ZDicomPrintSCU::OnReceiveNCreateResponse(uint8_t, uint16_t messageId, const char*, const char* affectedInstance,
                                              uint16_t status, ZDicomDS* dataSet) {
  // The presentation context and affected class are ignored; matching rests on the message ID and
  // command field.
  if (TakeResponse(messageId, 0x8140)) Answered(status, dataSet, affectedInstance);
}

void ZDicomPrintSCU::OnReceiveNSetResponse(uint8_t, uint16_t messageId, const char*, const char* affectedInstance,
                                           uint16_t status, ZDicomDS* dataSet) {
  if (TakeResponse(messageId, 0x8120)) Answered(status, dataSet, affectedInstance);
}

void ZDicomPrintSCU::OnReceiveNGetResponse(uint8_t, uint16_t messageId, const char*, const char* affectedInstance,
                                           uint16_t status, ZDicomDS* dataSet) {
  if (TakeResponse(messageId, 0x8110)) Answered(status, dataSet, affectedInstance);
}

void ZDicomPrintSCU::OnReceiveNActionResponse(uint8_t, uint16_t messageId, const char*,
                                              const char* affectedInstance, uint16_t status, uint16_t,
                                              ZDicomDS* dataSet) {
  if (TakeResponse(messageId, 0x8130)) Answered(status, dataSet, affectedInstance);
}

void ZDicomPrintSCU::OnReceiveNDeleteResponse(uint8_t, uint16_t messageId, const char*, const char* affectedInstance,
                                              uint16_t status) {
  // An N-DELETE answer carries no data set.
  if (TakeResponse(messageId, 0x8150)) Answered(status, nullptr, affectedInstance);
}

// Every report is answered before the application hook runs, and no hook runs unless the status
// sent was success.
void ZDicomPrintSCU::OnReceiveNReportRequest(uint8_t id, uint16_t messageId, const char* affectedClass,
                                             const char* affectedInstance, uint16_t eventType, ZDicomDS* dataSet) {
  const char* sopClass = affectedClass == nullptr ? "" : affectedClass;
  const char* instance = affectedInstance == nullptr ? "" : affectedInstance;
  // This status stays for any class other than the printer and print job ones.
  uint16_t status = 0x0122;  // SOP class not supported
  if (std::strcmp(sopClass, zp::kPrinterClass) == 0) {
    // ID 0 never matches, since GetPresentationContextID returns 0 for any class that was not
    // accepted.
    const bool metaContext = id != 0 && (id == GetPresentationContextID(zp::kGrayscaleMeta) ||
                                         id == GetPresentationContextID(zp::kColorMeta) ||
                                         id == GetPresentationContextID(zp::kReferencedColorMeta));
    if (!metaContext) {
      status = 0x0122;
    } else if (std::strcmp(instance, zp::kPrinterInstance) != 0) {
      status = 0x0112;  // no such SOP instance
    } else if (eventType < 1 || eventType > 3) {
      status = 0x0115;  // invalid argument value
    } else {
      status = 0x0000;
    }
    SendNReportResponse(id, messageId, affectedClass, affectedInstance, status, eventType, nullptr);
    if (status != 0x0000) return;
    char texts[3][65];
    PRINTERREPORTINFO info{};
    // Only event types 2 and 3 with a data set fill the record; type 1 reaches the hook with null.
    const bool filled = (eventType == 2 || eventType == 3) && dataSet != nullptr;
    if (filled) {
      const uint32_t tags[3] = {0x21100020, 0x20000040, 0x21100030};
      const char** fields[3] = {&info.printerStatusInfo, &info.filmDestination, &info.printerName};
      for (int i = 0; i < 3; ++i) {
        // An absent attribute leaves its field null, telling it apart from an empty one; present
        // ones point into texts, which stay valid only during the hook call.
        zp::ReadText(dataSet, nullptr, tags[i], texts[i], sizeof texts[i]);
        *fields[i] = dataSet->FindFirstElement(nullptr, tags[i], true) != nullptr ? texts[i] : nullptr;
      }
    }
    OnPrinterReport(eventType, filled ? &info : nullptr);
    return;
  }
  if (std::strcmp(sopClass, zp::kPrintJobClass) == 0) {
    const uint8_t jobContext = GetPresentationContextID(0x40);
    // Print job reports are checked for context only; instance and event type pass as given, and a
    // context mismatch is answered 0x0115.
    status = id != 0 && id == jobContext ? 0x0000 : 0x0115;
    SendNReportResponse(id, messageId, affectedClass, affectedInstance, status, eventType, nullptr);
    if (status != 0x0000) return;
    char texts[4][65];
    PRINTJOBREPORTINFO info{};
    if (dataSet != nullptr) {
      const uint32_t tags[4] = {0x21000030, 0x21000010, 0x20000050, 0x21100030};
      const char** fields[4] = {&info.executionStatusInfo, &info.printJobID, &info.filmSessionLabel,
                                &info.printerName};
      for (int i = 0; i < 4; ++i) {
        zp::ReadText(dataSet, nullptr, tags[i], texts[i], sizeof texts[i]);
        *fields[i] = dataSet->FindFirstElement(nullptr, tags[i], true) != nullptr ? texts[i] : nullptr;
      }
    }
    // A null affected instance reaches the hook as an empty string.
    OnPrintJobReport(instance, eventType, dataSet != nullptr ? &info : nullptr);
    return;
  }
  // Other classes are answered 0x0122 with no hook call.
  SendNReportResponse(id, messageId, affectedClass, affectedInstance, status, eventType, nullptr);
}

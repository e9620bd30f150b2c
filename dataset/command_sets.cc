// ZDicomDS: data set initialisation and DIMSE command sets.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>

#include <iterator>

#include "dataset/dataset_aux.h"

namespace {

// One element a command set starts with: its element number in group 0000 and the VR it is
// inserted with.
struct CommandElement {
  uint16_t element;  // group 0000
  uint16_t vr;
};

// Maps a command field value to the list of elements InitCS inserts for it.
struct CommandKind {
  uint16_t field;
  const CommandElement* elements;
  size_t count;
};

// The elements each command set starts with (PS3.7 9.3 and 10.3).
constexpr CommandElement kStoreRq[] = {{0x0002, VR_UI}, {0x0100, VR_US}, {0x0110, VR_US}, {0x0700, VR_US},
                                       {0x0800, VR_US}, {0x1000, VR_UI}, {0x1030, VR_AE}, {0x1031, VR_US}};
constexpr CommandElement kStoreRsp[] = {{0x0002, VR_UI}, {0x0100, VR_US}, {0x0120, VR_US},
                                        {0x0800, VR_US}, {0x0900, VR_US}, {0x1000, VR_UI}};
constexpr CommandElement kFindRq[] = {{0x0002, VR_UI}, {0x0100, VR_US}, {0x0110, VR_US}, {0x0700, VR_US},
                                      {0x0800, VR_US}};
constexpr CommandElement kFindRsp[] = {{0x0002, VR_UI}, {0x0100, VR_US}, {0x0120, VR_US}, {0x0800, VR_US},
                                       {0x0900, VR_US}};
constexpr CommandElement kGetRsp[] = {{0x0002, VR_UI}, {0x0100, VR_US}, {0x0120, VR_US}, {0x0800, VR_US},
                                      {0x0900, VR_US}, {0x1020, VR_US}, {0x1021, VR_US}, {0x1022, VR_US},
                                      {0x1023, VR_US}};
constexpr CommandElement kMoveRq[] = {{0x0002, VR_UI}, {0x0100, VR_US}, {0x0110, VR_US}, {0x0600, VR_AE},
                                      {0x0700, VR_US}, {0x0800, VR_US}};
constexpr CommandElement kCancelRq[] = {{0x0100, VR_US}, {0x0120, VR_US}, {0x0800, VR_US}};
constexpr CommandElement kEchoRq[] = {{0x0002, VR_UI}, {0x0100, VR_US}, {0x0110, VR_US}, {0x0800, VR_US}};
constexpr CommandElement kReportRq[] = {{0x0002, VR_UI}, {0x0100, VR_US}, {0x0110, VR_US},
                                        {0x0800, VR_US}, {0x1000, VR_UI}, {0x1002, VR_US}};
constexpr CommandElement kReportRsp[] = {{0x0002, VR_UI}, {0x0100, VR_US}, {0x0120, VR_US}, {0x0800, VR_US},
                                         {0x0900, VR_US}, {0x1000, VR_UI}, {0x1002, VR_US}};
constexpr CommandElement kGetNRq[] = {{0x0003, VR_UI}, {0x0100, VR_US}, {0x0110, VR_US},
                                      {0x0800, VR_US}, {0x1001, VR_UI}, {0x1005, VR_AT}};
constexpr CommandElement kNRsp[] = {{0x0002, VR_UI}, {0x0100, VR_US}, {0x0120, VR_US},
                                    {0x0800, VR_US}, {0x0900, VR_US}, {0x1000, VR_UI}};
constexpr CommandElement kSetNRq[] = {{0x0003, VR_UI}, {0x0100, VR_US}, {0x0110, VR_US},
                                      {0x0800, VR_US}, {0x1001, VR_UI}};
constexpr CommandElement kActionRq[] = {{0x0003, VR_UI}, {0x0100, VR_US}, {0x0110, VR_US},
                                        {0x0800, VR_US}, {0x1001, VR_UI}, {0x1008, VR_US}};
constexpr CommandElement kActionRsp[] = {{0x0002, VR_UI}, {0x0100, VR_US}, {0x0120, VR_US}, {0x0800, VR_US},
                                         {0x0900, VR_US}, {0x1000, VR_UI}, {0x1008, VR_US}};
constexpr CommandElement kCreateRq[] = {{0x0002, VR_UI}, {0x0100, VR_US}, {0x0110, VR_US},
                                        {0x0800, VR_US}, {0x1000, VR_UI}};

#define KIND(field, list) {field, list, std::size(list)}
// Looked up by exact field value, requests without and responses with bit 0x8000 set; several
// values share a list, such as 0x0010 with kFindRq, and 0x8010 and 0x8021 with kGetRsp. A value
// absent here makes InitCS fail.
constexpr CommandKind kCommands[] = {
    KIND(0x0001, kStoreRq),  KIND(0x8001, kStoreRsp),  KIND(0x0020, kFindRq),   KIND(0x8020, kFindRsp),
    KIND(0x0010, kFindRq),   KIND(0x8010, kGetRsp),    KIND(0x0021, kMoveRq),   KIND(0x8021, kGetRsp),
    KIND(0x0FFF, kCancelRq), KIND(0x0030, kEchoRq),    KIND(0x8030, kFindRsp),  KIND(0x0100, kReportRq),
    KIND(0x8100, kReportRsp), KIND(0x0110, kGetNRq),   KIND(0x8110, kNRsp),     KIND(0x0120, kSetNRq),
    KIND(0x8120, kNRsp),     KIND(0x0130, kActionRq),  KIND(0x8130, kActionRsp), KIND(0x0140, kCreateRq),
    KIND(0x8140, kNRsp),     KIND(0x0150, kSetNRq),    KIND(0x8150, kNRsp),
};
#undef KIND

// Group 0000, element 0100: the element InitCS writes the field into and GetInfoCS reads it from.
constexpr uint32_t kCommandFieldTag = 0x00000100;

}  // namespace

uint16_t ZDicomDS::InitDS(uint32_t classCode, uint16_t flags) {
  // Refused while ConformanceDS runs, so a conformance callback cannot reset the elements being
  // walked.
  if (conformanceRunning_) return DICOM_ERROR_PARAMETER;
  ResetDS();
  uint16_t result = DS_DEFAULT_FLAGS;
  // Each of the three two-bit groups comes from flags when the caller set any bit of it, otherwise
  // from DS_DEFAULT_FLAGS; flags of only 0x0004 replace the 0x000C group and keep the defaults in
  // the other two.
  for (uint16_t field : {uint16_t{0x0003}, uint16_t{0x000C}, uint16_t{0x0030}}) {
    if ((flags & field) != 0) result = static_cast<uint16_t>((result & ~field) | (flags & field));
  }
  // Of the caller's other bits, only these two are kept.
  flags_ = static_cast<uint16_t>(result | (flags & (DS_KEEP_PIXEL_DATA_INTACT | DS_MANDATORY_ELEMENTS_ONLY)));
  uint16_t rc = DICOM_SUCCESS;
  // A class code FindClass does not know leaves the data set with no elements and still returns
  // success.
  if (DICOMIOD* node = ZDicomIOD::FindClass(classCode)) {
    rc = InsertClassElements(node, (flags & DS_MANDATORY_ELEMENTS_ONLY) == 0);
  }
  if (aux_ != nullptr) aux_->repairCount = 0;
  return rc;
}

uint16_t ZDicomDS::InitCS(uint16_t commandField, bool request) {
  // Every command set is reset to implicit VR little endian with no meta header.
  InitDS(0xFFFF, DS_METAHEADER_ABSENT | DS_LITTLE_ENDIAN | DS_IMPLICIT_VR);
  // Responses are the request value with bit 0x8000 set: 0x0001 with request false looks up
  // 0x8001.
  const uint16_t field = request ? commandField : static_cast<uint16_t>(commandField | 0x8000);
  for (const CommandKind& kind : kCommands) {
    if (kind.field != field) continue;
    DICOMELEMENT* fieldElement = nullptr;
    for (size_t i = 0; i < kind.count; ++i) {
      // Elements are inserted at top level in list order; a failed insert returns at once, leaving
      // the elements already added.
      DICOMELEMENT* e = InsertElement(nullptr, false, kind.elements[i].element, kind.elements[i].vr, false, 0);
      if (e == nullptr) return DICOM_ERROR_MEMORY;
      if (e->tag == kCommandFieldTag) fieldElement = e;
    }
    uint16_t value = field;
    // Every list includes element 0100, which receives the full field value, response bit
    // included.
    if (fieldElement == nullptr || !SetFileBinaryValue(fieldElement, &value, 0, sizeof value)) {
      return DICOM_ERROR_FILE;
    }
    return DICOM_SUCCESS;
  }
  return DICOM_ERROR_PARAMETER;
}

uint16_t ZDicomDS::GetInfoCS(uint16_t* commandField, bool* request) {
  DICOMELEMENT* e = FindFirstElement(nullptr, kCommandFieldTag, true);
  uint16_t value = 0;
  // A missing element, or one under two bytes long, cannot hold a 16-bit field.
  if (e == nullptr || e->length < 2) return DICOM_ERROR_PARAMETER;
  if (!GetFileBinaryValue(e, &value, 0, sizeof value)) return DICOM_ERROR_READ;
  // Splits the stored value: 0x8020 gives field 0x0020 and request false, while 0x0020 gives the
  // same field and request true. Either pointer may be null to skip that output.
  if (commandField != nullptr) *commandField = static_cast<uint16_t>(value & ~0x8000);
  if (request != nullptr) *request = (value & 0x8000) == 0;
  return DICOM_SUCCESS;
}

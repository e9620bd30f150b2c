// Operation and status tables of the print SCU.
#include "print/print_tables.h"


namespace zd::print {
namespace {

// The DIMSE command fields of the request messages. RequestField returns one of these for each
// operation listed in kOperations.
constexpr uint16_t kNCreate = 0x0140;
constexpr uint16_t kNSet = 0x0120;
constexpr uint16_t kNGet = 0x0110;
constexpr uint16_t kNAction = 0x0130;
constexpr uint16_t kNDelete = 0x0150;

// One operation's row holds its request command field and the extra warning statuses that
// AcceptsStatus treats as success. Unused warning slots stay zero, which is harmless because
// status 0x0000 is accepted before the list is read.
struct OperationRow {
  uint16_t operation;
  uint16_t field;
  // Print warnings taken as success besides 0x0000, 0x0107 (attribute list
  // error) and 0x0116 (attribute value out of range); 0 ends the list.
  uint16_t warnings[10];
};

const OperationRow kOperations[] = {
    {kCreateFilmSession, kNCreate, {0xB600}},
    {kUpdateFilmSession, kNSet, {0xB600}},
    {kPrintFilmSession, kNAction, {0xB601, 0xB602, 0xB604, 0xB609, 0xB60A}},
    {kDeleteFilmSession, kNDelete, {}},
    {kCreateFilmBox, kNCreate, {0xB605}},
    {kUpdateFilmBox, kNSet, {0xB605}},
    {kPrintFilmBox, kNAction, {0xB603, 0xB604, 0xB609, 0xB60A}},
    {kDeleteFilmBox, kNDelete, {}},
    {kUpdateImageBox, kNSet, {0xB604, 0xB605, 0xB609, 0xB60A}},
    {kUpdateAnnotationBox, kNSet, {}},
    {kGetPrinterInfo, kNGet, {}},
    {kGetPrintJobInfo, kNGet, {}},
    {kGetPrinterConfiguration, kNGet, {}},
    {kCreatePresentationLUT, kNCreate, {0xB605}},
    {kDeletePresentationLUT, kNDelete, {}},
    {kCreateOverlayBox, kNCreate, {}},
    {kUpdateOverlayBox, kNSet, {}},
    {kDeleteOverlayBox, kNDelete, {}},
    {kCreatePullPrintRequest, kNCreate, {0xB600}},
    {kPrintPullPrintRequest, kNAction, {0xB600, 0xB601, 0xB602, 0xB603, 0xB604, 0xB605, 0xB606, 0xB608, 0xB609, 0xB60A}},
    {kDeletePullPrintRequest, kNDelete, {}},
};

// Linear scan of kOperations. The pointer points into the static table, so it stays valid for the
// program's life. Codes without a row, such as kNone or the association steps, give null.
const OperationRow* Find(uint16_t operation) {
  for (const OperationRow& row : kOperations) {
    if (row.operation == operation) return &row;
  }
  return nullptr;
}

}  // namespace

// Only an exact match counts: a combination of flags such as 0x03 matches no row and gives null.
const char* ClassUid(uint16_t flag) {
  for (const PrintClass& c : kPrintClasses) {
    if (c.flag == flag) return c.uid;
  }
  return nullptr;
}

uint16_t RequestField(uint16_t operation) {
  const OperationRow* row = Find(operation);
  return row == nullptr ? 0 : row->field;
}

bool AcceptsStatus(uint16_t operation, uint16_t status) {
  const OperationRow* row = Find(operation);
  // An operation with no row accepts nothing, not even 0x0000.
  if (row == nullptr) return false;
  if (status == 0x0000 || status == 0x0107 || status == 0x0116) return true;
  // Example: kPrintFilmBox with 0xB603 is found here and accepted, while kDeleteFilmBox has an
  // empty list and refuses the same status.
  for (uint16_t warning : row->warnings) {
    if (warning == status) return true;
  }
  return false;
}

}  // namespace zd::print

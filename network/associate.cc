// ZDicomAssociate: construction, copies, reset, the default proposal, the
// header fields and the user-information fields.
#include <zdicom/associate.h>
#include <zdicom/dictionary.h>
#include <zdicom/errors.h>

#include <cstring>
#include <vector>

#include "network/associate_lists.h"

namespace {

// Copies `text` into a field of `max` characters plus terminator. memmove:
// the text may be the field's own getter result.
int SetText(char* field, size_t max, const char* text) {
  if (text == nullptr) return DICOM_ERROR_PARAMETER;
  // Scanning at most max + 1 characters spots an over-long text without reading past it. With max
  // 16, a 17-character text gives n = 17 and is refused, while a 16-character one fits exactly.
  const size_t n = strnlen(text, max + 1);
  if (n > max) return DICOM_ERROR_PARAMETER;
  std::memmove(field, text, n);
  field[n] = '\0';
  return DICOM_SUCCESS;
}

}  // namespace

namespace zd::detail {

AssociateLists* AssociateAccess::MakeLists(ZDicomAssociate& a) {
  // The lists are created lazily and without throwing. On failure lists_ stays null and the caller
  // gets null, so a later call tries again.
  if (a.lists_ == nullptr) a.lists_ = new (std::nothrow) AssociateLists;
  return a.lists_;
}

AssociateContext* AssociateAccess::FindContext(ZDicomAssociate& a, uint8_t id) {
  if (a.lists_ == nullptr) return nullptr;
  // The search runs in list order. AddPresentation and SetPresentation keep IDs unique, so the
  // first match is the only one.
  for (AssociateContext& c : a.lists_->contexts) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

const AssociateContext* AssociateAccess::FindContext(const ZDicomAssociate& a, uint8_t id) {
  return FindContext(const_cast<ZDicomAssociate&>(a), id);
}

}  // namespace zd::detail

ZDicomAssociate::ZDicomAssociate(bool request) : lists_(nullptr) {
  Reset(request);
}

ZDicomAssociate::ZDicomAssociate(const ZDicomAssociate& other) : lists_(nullptr) {
  // Reset gives every field a value first. If Copy fails for lack of memory, the object is still a
  // valid default of the same request or accept kind.
  Reset(other.request_);
  Copy(other);
}

ZDicomAssociate& ZDicomAssociate::operator=(const ZDicomAssociate& other) {
  // Copy builds the new lists before it touches this object, so a failed assignment leaves the
  // target as it was.
  Copy(other);
  return *this;
}

ZDicomAssociate::~ZDicomAssociate() {
  delete lists_;
}

int ZDicomAssociate::Copy(const ZDicomAssociate& source) {
  if (&source == this) return DICOM_SUCCESS;
  // The lists are copied first, so a failure leaves this object untouched.
  zd::detail::AssociateLists* lists = nullptr;
  if (source.lists_ != nullptr) {
    lists = new (std::nothrow) zd::detail::AssociateLists;
    if (lists == nullptr) return DICOM_ERROR_MEMORY;
    const int rc = zd::detail::GuardAllocation([&] {
      *lists = *source.lists_;
      return DICOM_SUCCESS;
    });
    if (rc != DICOM_SUCCESS) {
      delete lists;
      return rc;
    }
  }
  // Nothing can fail from here on, so the old lists are freed only once the new ones exist. A
  // source without lists leaves this object without them too.
  delete lists_;
  lists_ = lists;
  request_ = source.request_;
  version_ = source.version_;
  std::memcpy(called_, source.called_, sizeof called_);
  std::memcpy(calling_, source.calling_, sizeof calling_);
  std::memcpy(application_, source.application_, sizeof application_);
  maxLengthPresent_ = source.maxLengthPresent_;
  maxLength_ = source.maxLength_;
  implementClassPresent_ = source.implementClassPresent_;
  std::memcpy(implementClass_, source.implementClass_, sizeof implementClass_);
  asyncPresent_ = source.asyncPresent_;
  invokedOperations_ = source.invokedOperations_;
  performedOperations_ = source.performedOperations_;
  implementVersionPresent_ = source.implementVersionPresent_;
  std::memcpy(implementVersion_, source.implementVersion_, sizeof implementVersion_);
  return DICOM_SUCCESS;
}

void ZDicomAssociate::Reset(bool request) {
  delete lists_;
  lists_ = nullptr;
  request_ = request;
  version_ = 1;
  called_[0] = '\0';
  calling_[0] = '\0';
  std::strcpy(application_, ASSOCIATE_DEFAULT_APPLICATION_CONTEXT);
  // Of the optional user-information fields, only the maximum length starts present. The async
  // counts below are kept at 1 but are not sent while asyncPresent_ is false.
  maxLengthPresent_ = true;
  maxLength_ = ASSOCIATE_DEFAULT_MAX_LENGTH;
  implementClassPresent_ = false;
  implementClass_[0] = '\0';
  asyncPresent_ = false;
  invokedOperations_ = 1;
  performedOperations_ = 1;
  implementVersionPresent_ = false;
  implementVersion_[0] = '\0';
}

int ZDicomAssociate::Default() {
  Reset(request_);
  std::vector<const char*> transfers;
  // Every context gets all native transfer syntaxes, so they are gathered first. If this list
  // cannot be built, no context is added.
  const int listed = zd::detail::GuardAllocation([&] {
    for (DICOMUID* u = ZDicomUID::GetFirst(); u != nullptr; u = ZDicomUID::GetNext(u)) {
      if (u->type == UID_TYPE_TRANSFER_NATIVE && u->uid != nullptr) transfers.push_back(u->uid);
    }
    return DICOM_SUCCESS;
  });
  if (listed != DICOM_SUCCESS) return listed;

  // A failed addition does not stop the rest; the first failure is reported.
  int status = DICOM_SUCCESS;
  // id advances by 2 only after a context is added, so a class whose addition fails leaves its ID
  // to the next class. With classes A, B and C where B is refused, A gets 1 and C gets 3.
  unsigned id = 1;
  for (DICOMUID* u = ZDicomUID::GetFirst(); u != nullptr; u = ZDicomUID::GetNext(u)) {
    if (u->type != UID_TYPE_CLASS && u->type != UID_TYPE_META_CLASS) continue;
    // Context IDs are odd numbers up to 255 (PS3.8 9.3.2.2).
    if (id > 255) {
      // IDs 1, 3 … 255 allow 128 contexts. A 129th class finds id at 257 and ends the loop, and
      // this is reported only when nothing failed before.
      if (status == DICOM_SUCCESS) status = DICOM_ERROR_PARAMETER;
      break;
    }
    int rc = AddPresentation(static_cast<uint8_t>(id), ASSOCIATE_RESULT_ACCEPTANCE, u->uid);
    if (rc == DICOM_SUCCESS) {
      for (const char* t : transfers) {
        const int added = AddTransfer(static_cast<uint8_t>(id), t);
        if (rc == DICOM_SUCCESS) rc = added;
      }
      // This call cannot fail, because the context was just added and both roles are in range.
      SetRoleSelect(static_cast<uint8_t>(id), true, ASSOCIATE_ROLE_SUPPORTED,
                    ASSOCIATE_ROLE_SUPPORTED);
      id += 2;
    }
    if (status == DICOM_SUCCESS) status = rc;
  }
  return status;
}

int ZDicomAssociate::SetCalled(const char* title) {
  // Up to ASSOCIATE_MAX_TEXT characters are stored here. Encode later refuses a title whose part
  // before trailing spaces is wider than the PDU's AE-title field.
  return SetText(called_, ASSOCIATE_MAX_TEXT, title);
}

int ZDicomAssociate::SetCalling(const char* title) {
  return SetText(calling_, ASSOCIATE_MAX_TEXT, title);
}

int ZDicomAssociate::SetApplication(const char* uid) {
  return SetText(application_, ASSOCIATE_MAX_TEXT, uid);
}

int ZDicomAssociate::SetMaxLength(bool present, uint32_t length) {
  // 0 announces no limit (PS3.8 D.1.1); below 8 no PDV could carry data.
  if (length != 0 && (length < 8 || (length & 1) != 0)) return DICOM_ERROR_PARAMETER;
  // Odd lengths are refused as well: 7 and 9 fail, while 8 and 0 pass. A refused call leaves both
  // fields as they were, and an absent length is still stored.
  maxLengthPresent_ = present;
  maxLength_ = length;
  return DICOM_SUCCESS;
}

int ZDicomAssociate::SetImplementClass(bool present, const char* uid) {
  // A null uid with present false stores an empty string, which clears the field. A null uid with
  // present true reaches SetText and is refused. The flag changes only when the text was stored.
  const int rc = SetText(implementClass_, ASSOCIATE_MAX_TEXT, uid != nullptr || present ? uid : "");
  if (rc == DICOM_SUCCESS) implementClassPresent_ = present;
  return rc;
}

void ZDicomAssociate::SetAsyncOperations(bool present, uint16_t invoked, uint16_t performed) {
  // Nothing is checked here. The counts are kept even while absent, and Encode sends them only
  // when present is true.
  asyncPresent_ = present;
  invokedOperations_ = invoked;
  performedOperations_ = performed;
}

int ZDicomAssociate::SetImplementVersion(bool present, const char* name) {
  const int rc = SetText(implementVersion_, ASSOCIATE_MAX_VERSION_NAME,
                         name != nullptr || present ? name : "");
  if (rc == DICOM_SUCCESS) implementVersionPresent_ = present;
  return rc;
}

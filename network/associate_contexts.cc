// ZDicomAssociate: the presentation contexts (with their transfer syntaxes,
// roles and extended negotiation) and the user-information records.
#include <zdicom/associate.h>
#include <zdicom/errors.h>

#include <cstring>
#include <string>
#include <utility>

#include "network/associate_lists.h"

using zd::detail::AssociateAccess;
using zd::detail::AssociateContext;
using zd::detail::AssociateLists;
using zd::detail::AssociateUserInfo;
using zd::detail::GuardAllocation;

namespace {

bool ValidUid(const char* uid) {
  // A null UID or one longer than ASSOCIATE_MAX_TEXT is refused. An empty UID passes, which
  // ParseContext relies on when it adds a context before its abstract syntax is known.
  return uid != nullptr && strnlen(uid, ASSOCIATE_MAX_TEXT + 1) <= ASSOCIATE_MAX_TEXT;
}

// The six sub-item types that have fields of their own never enter the list,
// so a PDU cannot carry two of them.
bool ReservedUserInfoType(uint8_t type) {
  return type >= USERINFO_MAXIMUM_LENGTH && type <= USERINFO_EXTENDED_NEGOTIATION;
}

std::vector<uint8_t> CopyBytes(const void* data, uint32_t length) {
  // A zero length returns an empty vector without reading data, so data may be null in that case.
  if (length == 0) return {};
  const auto* bytes = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(bytes, bytes + length);
}

// Extended negotiation shares a 16-bit sub-item length with the UID length field.
constexpr uint32_t kMaxExtendedLength = 0xFFFF - 2;

}  // namespace

// --- presentation contexts

uint32_t ZDicomAssociate::GetPresentationCount() const {
  const AssociateLists* lists = AssociateAccess::Lists(*this);
  return lists != nullptr ? static_cast<uint32_t>(lists->contexts.size()) : 0;
}

uint8_t ZDicomAssociate::GetPresentation(uint32_t index) const {
  // An index out of range answers 0, an ID that no context can hold.
  if (index >= GetPresentationCount()) return 0;
  return AssociateAccess::Lists(*this)->contexts[index].id;
}

int ZDicomAssociate::SetPresentation(uint32_t index, uint8_t id) {
  // ID 0 is refused, and the new ID may not belong to another context. Giving a context its own ID
  // again succeeds.
  if (id == 0 || index >= GetPresentationCount()) return DICOM_ERROR_PARAMETER;
  AssociateContext& context = lists_->contexts[index];
  const AssociateContext* holder = AssociateAccess::FindContext(*this, id);
  if (holder != nullptr && holder != &context) return DICOM_ERROR_PARAMETER;
  context.id = id;
  return DICOM_SUCCESS;
}

int ZDicomAssociate::AddPresentation(uint8_t id, uint8_t result, const char* abstractSyntax) {
  // ID 0 is what FindAbstract and GetPresentation answer for "none".
  if (id == 0 || !ValidUid(abstractSyntax) || AssociateAccess::FindContext(*this, id) != nullptr) {
    return DICOM_ERROR_PARAMETER;
  }
  // The lists are created only after the checks pass, so a refused call on an empty object
  // allocates nothing.
  AssociateLists* lists = AssociateAccess::MakeLists(*this);
  if (lists == nullptr) return DICOM_ERROR_MEMORY;
  // push_back leaves the vector unchanged if it throws, so an out-of-memory add stores nothing.
  return GuardAllocation([&] {
    AssociateContext context;
    context.id = id;
    context.result = result;
    context.abstractSyntax = abstractSyntax;
    lists->contexts.push_back(std::move(context));
    return DICOM_SUCCESS;
  });
}

int ZDicomAssociate::DelPresentation(uint8_t id) {
  // Deleting from an object without contexts, or deleting an absent ID, still succeeds. Erasing
  // shifts later contexts down one index.
  if (lists_ == nullptr) return DICOM_SUCCESS;
  auto& contexts = lists_->contexts;
  for (auto it = contexts.begin(); it != contexts.end(); ++it) {
    if (it->id == id) {
      contexts.erase(it);
      break;
    }
  }
  return DICOM_SUCCESS;
}

uint8_t ZDicomAssociate::GetResult(uint8_t id) const {
  const AssociateContext* c = AssociateAccess::FindContext(*this, id);
  return c != nullptr ? c->result : 0;
}

int ZDicomAssociate::SetResult(uint8_t id, uint8_t result) {
  AssociateContext* c = AssociateAccess::FindContext(*this, id);
  if (c == nullptr) return DICOM_ERROR_PARAMETER;
  c->result = result;
  return DICOM_SUCCESS;
}

const char* ZDicomAssociate::GetAbstract(uint8_t id) const {
  const AssociateContext* c = AssociateAccess::FindContext(*this, id);
  // The pointer refers into the context. Changing its abstract syntax, or growing or shrinking the
  // context list, can invalidate it.
  return c != nullptr ? c->abstractSyntax.c_str() : nullptr;
}

int ZDicomAssociate::SetAbstract(uint8_t id, const char* uid) {
  AssociateContext* c = AssociateAccess::FindContext(*this, id);
  if (c == nullptr || !ValidUid(uid)) return DICOM_ERROR_PARAMETER;
  return GuardAllocation([&] {
    // The temporary copy is made before the field is replaced, so uid may be this field's own
    // GetAbstract result.
    c->abstractSyntax.assign(std::string(uid));
    return DICOM_SUCCESS;
  });
}

uint8_t ZDicomAssociate::FindAbstract(const char* uid) const {
  // An empty UID names no SOP class; an accept's contexts all have one.
  if (uid == nullptr || uid[0] == '\0' || lists_ == nullptr) return 0;
  // Contexts are checked in list order and compared byte for byte. When several share a class, the
  // first one's ID is returned, e.g. 1 for contexts 1 and 3.
  for (const AssociateContext& c : lists_->contexts) {
    if (c.abstractSyntax == uid) return c.id;
  }
  return 0;
}

uint32_t ZDicomAssociate::GetTransferCount(uint8_t id) const {
  const AssociateContext* c = AssociateAccess::FindContext(*this, id);
  return c != nullptr ? static_cast<uint32_t>(c->transfers.size()) : 0;
}

const char* ZDicomAssociate::GetTransfer(uint8_t id, uint32_t index) const {
  const AssociateContext* c = AssociateAccess::FindContext(*this, id);
  if (c == nullptr || index >= c->transfers.size()) return nullptr;
  return c->transfers[index].c_str();
}

int ZDicomAssociate::SetTransfer(uint8_t id, uint32_t index, const char* uid) {
  AssociateContext* c = AssociateAccess::FindContext(*this, id);
  // Only an existing index can be replaced; AddTransfer is the call that appends.
  if (c == nullptr || index >= c->transfers.size() || !ValidUid(uid)) return DICOM_ERROR_PARAMETER;
  return GuardAllocation([&] {
    c->transfers[index].assign(std::string(uid));
    return DICOM_SUCCESS;
  });
}

int ZDicomAssociate::AddTransfer(uint8_t id, const char* uid) {
  AssociateContext* c = AssociateAccess::FindContext(*this, id);
  if (c == nullptr || !ValidUid(uid)) return DICOM_ERROR_PARAMETER;
  return GuardAllocation([&] {
    // Built before the list grows: `uid` may point into the list.
    std::string copy(uid);
    c->transfers.push_back(std::move(copy));
    return DICOM_SUCCESS;
  });
}

int ZDicomAssociate::DelTransfer(uint8_t id, uint32_t index) {
  AssociateContext* c = AssociateAccess::FindContext(*this, id);
  if (c == nullptr || index >= c->transfers.size()) return DICOM_ERROR_PARAMETER;
  // Erasing moves later transfer syntaxes down one index.
  c->transfers.erase(c->transfers.begin() + index);
  return DICOM_SUCCESS;
}

bool ZDicomAssociate::IsRoleSelect(uint8_t id) const {
  const AssociateContext* c = AssociateAccess::FindContext(*this, id);
  // An unknown ID reads as no role selection.
  return c != nullptr && c->roleSelect;
}

uint8_t ZDicomAssociate::GetUserRole(uint8_t id) const {
  const AssociateContext* c = AssociateAccess::FindContext(*this, id);
  return c != nullptr ? c->userRole : 0;
}

uint8_t ZDicomAssociate::GetProviderRole(uint8_t id) const {
  const AssociateContext* c = AssociateAccess::FindContext(*this, id);
  return c != nullptr ? c->providerRole : 0;
}

int ZDicomAssociate::SetRoleSelect(uint8_t id, bool enabled, uint8_t userRole,
                                   uint8_t providerRole) {
  AssociateContext* c = AssociateAccess::FindContext(*this, id);
  // PS3.7 D.3.3.4 knows only 0 and 1 for either role.
  if (c == nullptr || userRole > ASSOCIATE_ROLE_SUPPORTED ||
      providerRole > ASSOCIATE_ROLE_SUPPORTED) {
    return DICOM_ERROR_PARAMETER;
  }
  // The roles are stored even when disabled. Encode writes a role sub-item only from contexts with
  // roleSelect set, taking the first such context of each class.
  c->roleSelect = enabled;
  c->userRole = userRole;
  c->providerRole = providerRole;
  return DICOM_SUCCESS;
}

uint32_t ZDicomAssociate::GetLengthExtended(uint8_t id) const {
  const AssociateContext* c = AssociateAccess::FindContext(*this, id);
  return c != nullptr ? static_cast<uint32_t>(c->extended.size()) : 0;
}

const uint8_t* ZDicomAssociate::GetExtended(uint8_t id) const {
  const AssociateContext* c = AssociateAccess::FindContext(*this, id);
  // With no negotiation the answer is null, not the data pointer of an empty vector.
  return c != nullptr && !c->extended.empty() ? c->extended.data() : nullptr;
}

int ZDicomAssociate::SetExtended(uint8_t id, const void* data, uint32_t length) {
  AssociateContext* c = AssociateAccess::FindContext(*this, id);
  // A zero length with null data is allowed and clears the negotiation, since an empty buffer
  // means none.
  if (c == nullptr || (length != 0 && data == nullptr) || length > kMaxExtendedLength) {
    return DICOM_ERROR_PARAMETER;
  }
  return GuardAllocation([&] {
    // Copied before the old buffer goes: `data` may be GetExtended's result.
    std::vector<uint8_t> copy = CopyBytes(data, length);
    // The swap installs the copy, and the old bytes are freed when copy goes out of scope.
    c->extended.swap(copy);
    return DICOM_SUCCESS;
  });
}

// --- user-information records

uint32_t ZDicomAssociate::GetUserInfoCount() const {
  const AssociateLists* lists = AssociateAccess::Lists(*this);
  return lists != nullptr ? static_cast<uint32_t>(lists->userInfo.size()) : 0;
}

uint8_t ZDicomAssociate::GetTypeUserInfo(uint32_t index) const {
  if (index >= GetUserInfoCount()) return 0;
  // lists_ exists here, because a nonzero count needs it.
  return lists_->userInfo[index].type;
}

uint16_t ZDicomAssociate::GetLengthUserInfo(uint32_t index) const {
  if (index >= GetUserInfoCount()) return 0;
  // Records enter only with a 16-bit length, so the cast keeps the whole size.
  return static_cast<uint16_t>(lists_->userInfo[index].data.size());
}

const uint8_t* ZDicomAssociate::GetDataUserInfo(uint32_t index) const {
  if (index >= GetUserInfoCount()) return nullptr;
  const std::vector<uint8_t>& data = lists_->userInfo[index].data;
  return data.empty() ? nullptr : data.data();
}

int ZDicomAssociate::SetUserInfo(uint32_t index, uint8_t type, const void* data, uint16_t length) {
  // The record must already exist. Types that have fields of their own are refused here, just as
  // in AddUserInfo.
  if (index >= GetUserInfoCount() || (length != 0 && data == nullptr) ||
      ReservedUserInfoType(type)) {
    return DICOM_ERROR_PARAMETER;
  }
  AssociateUserInfo& item = lists_->userInfo[index];
  return GuardAllocation([&] {
    // The bytes are copied before type or data changes. A failed allocation therefore leaves the
    // record as it was, and data may point into the record itself.
    std::vector<uint8_t> copy = CopyBytes(data, length);
    item.type = type;
    item.data.swap(copy);
    return DICOM_SUCCESS;
  });
}

int ZDicomAssociate::AddUserInfo(uint8_t type, const void* data, uint16_t length) {
  // A zero length stores a record with no data. New records go to the end of the list, after any
  // already present.
  if ((length != 0 && data == nullptr) || ReservedUserInfoType(type)) return DICOM_ERROR_PARAMETER;
  AssociateLists* lists = AssociateAccess::MakeLists(*this);
  if (lists == nullptr) return DICOM_ERROR_MEMORY;
  // Parse calls this for each sub-item type it does not handle itself, so unknown sub-items keep
  // their bytes and their order.
  return GuardAllocation([&] {
    AssociateUserInfo item;
    item.type = type;
    item.data = CopyBytes(data, length);
    lists->userInfo.push_back(std::move(item));
    return DICOM_SUCCESS;
  });
}

int ZDicomAssociate::DelUserInfo(uint32_t index) {
  if (index >= GetUserInfoCount()) return DICOM_ERROR_PARAMETER;
  // Later records move down one index.
  lists_->userInfo.erase(lists_->userInfo.begin() + index);
  return DICOM_SUCCESS;
}

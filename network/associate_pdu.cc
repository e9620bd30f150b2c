// ZDicomAssociate: the A-ASSOCIATE-RQ and -AC PDUs (PS3.8 9.3.2, 9.3.3,
// Annex D; PS3.7 Annex D for the negotiation sub-items).
//
// Encoding runs twice over one writer: once without a buffer to size and
// validate, once to write. Decoding checks every declared length against
// the bytes that remain before it reads or allocates anything.
#include <zdicom/associate.h>
#include <zdicom/errors.h>

#include <cstring>
#include <string>

#include "dataset/byte_order.h"
#include "network/associate_lists.h"

namespace zd::detail {
namespace {

constexpr uint32_t kMaxItemLength = 0xFFFF;
constexpr size_t kPduAeOffset = 10;  // called AE title; the calling title follows

// Appends PDU bytes, or only counts them when there is no buffer.
class PduWriter {
 public:
  explicit PduWriter(uint8_t* out) : out_(out) {}

  size_t Position() const { return pos_; }
  void Byte(uint8_t v) {
    if (out_ != nullptr) out_[pos_] = v;
    ++pos_;
  }
  void U16(uint16_t v) {
    if (out_ != nullptr) Store16BE(out_ + pos_, v);
    pos_ += 2;
  }
  void U32(uint32_t v) {
    if (out_ != nullptr) Store32BE(out_ + pos_, v);
    pos_ += 4;
  }
  void Bytes(const void* data, size_t n) {
    if (out_ != nullptr && n != 0) std::memcpy(out_ + pos_, data, n);
    pos_ += n;
  }
  void Text(const std::string& s) { Bytes(s.data(), s.size()); }
  void Fill(uint8_t v, size_t n) {
    if (out_ != nullptr) std::memset(out_ + pos_, v, n);
    pos_ += n;
  }
  // Type, reserved byte and a 16-bit length that EndItem fills in.
  size_t BeginItem(uint8_t type) {
    Byte(type);
    Byte(0);
    const size_t at = pos_;
    U16(0);
    return at;
  }
  // False when the item outgrew its 16-bit length field.
  bool EndItem(size_t at) {
    const size_t length = pos_ - at - 2;
    if (length > kMaxItemLength) return false;
    if (out_ != nullptr) Store16BE(out_ + at, static_cast<uint16_t>(length));
    return true;
  }
  void Patch32(size_t at, uint32_t v) {
    if (out_ != nullptr) Store32BE(out_ + at, v);
  }

 private:
  uint8_t* out_;
  size_t pos_ = 0;
};

// An AE title as the PDU holds it: 16 bytes, space padded. Trailing spaces
// are not significant (PS3.5 6.2), so only the rest must fit.
bool WriteAeTitle(PduWriter& w, const char* title) {
  size_t n = std::strlen(title);
  while (n > 0 && title[n - 1] == ' ') --n;
  if (n > ASSOCIATE_MAX_PDU_AE_TITLE) return false;
  w.Bytes(title, n);
  w.Fill(' ', ASSOCIATE_MAX_PDU_AE_TITLE - n);
  return true;
}

// Role selection and extended negotiation belong to a SOP class, not to a
// context: several contexts may share one abstract syntax. Sub-items go out
// in the order the classes first appear in the list (so a parse and a new
// encoding give the same bytes), each with the values of the first context
// of its class that has them.
bool FirstAppearance(const AssociateLists& lists, size_t index) {
  const AssociateContext& c = lists.contexts[index];
  for (size_t i = 0; i < index; ++i) {
    if (lists.contexts[i].abstractSyntax == c.abstractSyntax) return false;
  }
  return true;
}

template <typename Pred>
const AssociateContext* FirstOfClassWith(const AssociateLists& lists, const std::string& abstractSyntax, Pred has) {
  for (const AssociateContext& c : lists.contexts) {
    if (c.abstractSyntax == abstractSyntax && has(c)) return &c;
  }
  return nullptr;
}

// Text from the PDU: up to the first NUL (some peers pad UIDs with one),
// without leading and trailing spaces.
std::string PduText(const uint8_t* p, size_t n) {
  const void* nul = std::memchr(p, 0, n);
  if (nul != nullptr) n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - p);
  size_t begin = 0;
  while (begin < n && p[begin] == ' ') ++begin;
  while (n > begin && p[n - 1] == ' ') --n;
  return std::string(reinterpret_cast<const char*>(p) + begin, n - begin);
}

void StoreText(char* field, const std::string& text) {
  std::memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
}

// Walks the items or sub-items of [p, p + length): each needs its 4-byte
// header and its whole declared length inside the range.
class ItemReader {
 public:
  ItemReader(const uint8_t* p, size_t length) : p_(p), length_(length) {}

  bool AtEnd() const { return pos_ == length_; }
  // DICOM_SUCCESS with the next item, or DICOM_ERROR_PDU_LENGTH.
  int Next(uint8_t* type, const uint8_t** body, uint16_t* length) {
    if (length_ - pos_ < 4) return DICOM_ERROR_PDU_LENGTH;
    const uint16_t n = Load16BE(p_ + pos_ + 2);
    if (length_ - pos_ - 4 < n) return DICOM_ERROR_PDU_LENGTH;
    *type = p_[pos_];
    *body = p_ + pos_ + 4;
    *length = n;
    pos_ += 4 + static_cast<size_t>(n);
    return DICOM_SUCCESS;
  }

 private:
  const uint8_t* p_;
  size_t length_;
  size_t pos_ = 0;
};

}  // namespace

int AssociateAccess::Encode(const ZDicomAssociate& a, uint8_t* buffer, uint32_t* size) {
  PduWriter w(buffer);
  static const AssociateLists kNoLists;
  const AssociateLists& lists = a.lists_ != nullptr ? *a.lists_ : kNoLists;

  // PDU header (PS3.8 9.3.2, 9.3.3).
  w.Byte(a.request_ ? ASSOCIATE_PDU_REQUEST : ASSOCIATE_PDU_ACCEPT);
  w.Byte(0);
  w.U32(0);  // PDU length, patched below
  w.U16(a.version_);
  w.U16(0);
  if (!WriteAeTitle(w, a.called_) || !WriteAeTitle(w, a.calling_)) return DICOM_ERROR_PARAMETER;
  w.Fill(0, 32);

  size_t at = w.BeginItem(ASSOCIATE_ITEM_APPLICATION_CONTEXT);
  w.Bytes(a.application_, std::strlen(a.application_));
  w.EndItem(at);

  for (const AssociateContext& c : lists.contexts) {
    if (a.request_) {
      // PS3.8 9.3.2.2: one abstract syntax and at least one transfer syntax.
      if (c.abstractSyntax.empty() || c.transfers.empty()) return DICOM_ERROR_PARAMETER;
    } else if (c.result == ASSOCIATE_RESULT_ACCEPTANCE && c.transfers.size() != 1) {
      // PS3.8 9.3.3.2: an accepted context names the one transfer syntax.
      return DICOM_ERROR_PARAMETER;
    }
    at = w.BeginItem(a.request_ ? ASSOCIATE_ITEM_PRESENTATION_REQUEST
                                : ASSOCIATE_ITEM_PRESENTATION_ACCEPT);
    w.Byte(c.id);
    w.Byte(0);
    w.Byte(c.result);
    w.Byte(0);
    if (a.request_) {
      const size_t sub = w.BeginItem(ASSOCIATE_ITEM_ABSTRACT_SYNTAX);
      w.Text(c.abstractSyntax);
      w.EndItem(sub);
      for (const std::string& t : c.transfers) {
        const size_t ts = w.BeginItem(ASSOCIATE_ITEM_TRANSFER_SYNTAX);
        w.Text(t);
        w.EndItem(ts);
      }
    } else {
      // A refused context still carries the sub-item; its value is not
      // significant (PS3.8 9.3.3.2), so it may be empty.
      const size_t ts = w.BeginItem(ASSOCIATE_ITEM_TRANSFER_SYNTAX);
      if (!c.transfers.empty()) w.Text(c.transfers.front());
      w.EndItem(ts);
    }
    if (!w.EndItem(at)) return DICOM_ERROR_PARAMETER;
  }

  bool anyRole = false;
  bool anyExtended = false;
  for (const AssociateContext& c : lists.contexts) {
    anyRole = anyRole || c.roleSelect;
    anyExtended = anyExtended || !c.extended.empty();
  }
  if (a.maxLengthPresent_ || a.implementClassPresent_ || a.asyncPresent_ || anyRole ||
      anyExtended || a.implementVersionPresent_ || !lists.userInfo.empty()) {
    at = w.BeginItem(ASSOCIATE_ITEM_USER_INFORMATION);
    if (a.maxLengthPresent_) {
      const size_t sub = w.BeginItem(USERINFO_MAXIMUM_LENGTH);
      w.U32(a.maxLength_);
      w.EndItem(sub);
    }
    if (a.implementClassPresent_) {
      const size_t sub = w.BeginItem(USERINFO_IMPLEMENTATION_CLASS);
      w.Bytes(a.implementClass_, std::strlen(a.implementClass_));
      w.EndItem(sub);
    }
    if (a.asyncPresent_) {
      const size_t sub = w.BeginItem(USERINFO_ASYNC_OPERATIONS);
      w.U16(a.invokedOperations_);
      w.U16(a.performedOperations_);
      w.EndItem(sub);
    }
    const auto hasRole = [](const AssociateContext& c) { return c.roleSelect; };
    for (size_t i = 0; i < lists.contexts.size(); ++i) {
      if (!FirstAppearance(lists, i)) continue;
      const AssociateContext* found = FirstOfClassWith(lists, lists.contexts[i].abstractSyntax, hasRole);
      if (found == nullptr) continue;
      const AssociateContext& c = *found;
      if (c.abstractSyntax.empty()) return DICOM_ERROR_PARAMETER;
      const size_t sub = w.BeginItem(USERINFO_ROLE_SELECTION);
      w.U16(static_cast<uint16_t>(c.abstractSyntax.size()));
      w.Text(c.abstractSyntax);
      w.Byte(c.userRole);
      w.Byte(c.providerRole);
      w.EndItem(sub);
    }
    const auto hasExtended = [](const AssociateContext& c) { return !c.extended.empty(); };
    for (size_t i = 0; i < lists.contexts.size(); ++i) {
      if (!FirstAppearance(lists, i)) continue;
      const AssociateContext* found = FirstOfClassWith(lists, lists.contexts[i].abstractSyntax, hasExtended);
      if (found == nullptr) continue;
      const AssociateContext& c = *found;
      if (c.abstractSyntax.empty()) return DICOM_ERROR_PARAMETER;
      const size_t sub = w.BeginItem(USERINFO_EXTENDED_NEGOTIATION);
      w.U16(static_cast<uint16_t>(c.abstractSyntax.size()));
      w.Text(c.abstractSyntax);
      w.Bytes(c.extended.data(), c.extended.size());
      if (!w.EndItem(sub)) return DICOM_ERROR_PARAMETER;
    }
    if (a.implementVersionPresent_) {
      const size_t sub = w.BeginItem(USERINFO_IMPLEMENTATION_VERSION);
      w.Bytes(a.implementVersion_, std::strlen(a.implementVersion_));
      w.EndItem(sub);
    }
    for (const AssociateUserInfo& u : lists.userInfo) {
      const size_t sub = w.BeginItem(u.type);
      w.Bytes(u.data.data(), u.data.size());
      w.EndItem(sub);
    }
    if (!w.EndItem(at)) return DICOM_ERROR_PARAMETER;
  }

  // PS3.8 9.3.1: the PDU length counts the bytes after the 6-byte header.
  if (w.Position() > UINT32_MAX) return DICOM_ERROR_PARAMETER;
  w.Patch32(2, static_cast<uint32_t>(w.Position() - 6));
  *size = static_cast<uint32_t>(w.Position());
  return DICOM_SUCCESS;
}

namespace {

// Parses one presentation context item (PS3.8 9.3.2.2, 9.3.3.2).
int ParseContext(ZDicomAssociate& a, const uint8_t* item, uint16_t length) {
  if (length < 4) return DICOM_ERROR_PDU_LENGTH;
  const uint8_t id = item[0];
  const int rc = a.AddPresentation(id, item[2], "");
  if (rc != DICOM_SUCCESS) return rc;
  AssociateContext* c = AssociateAccess::FindContext(a, id);
  ItemReader sub(item + 4, length - 4u);
  while (!sub.AtEnd()) {
    uint8_t type;
    const uint8_t* body;
    uint16_t n;
    if (const int next = sub.Next(&type, &body, &n); next != DICOM_SUCCESS) return next;
    if (type != ASSOCIATE_ITEM_ABSTRACT_SYNTAX && type != ASSOCIATE_ITEM_TRANSFER_SYNTAX) continue;
    if (n > ASSOCIATE_MAX_TEXT) return DICOM_ERROR_PDU_LENGTH;
    if (type == ASSOCIATE_ITEM_ABSTRACT_SYNTAX) {
      c->abstractSyntax = PduText(body, n);
    } else {
      c->transfers.push_back(PduText(body, n));
    }
  }
  return DICOM_SUCCESS;
}

// A role or extended negotiation sub-item names a SOP class; it applies to
// every context of `a` whose ID the reference gives that abstract syntax.
// A class the reference does not know is ignored; one whose contexts are
// all missing from `a` gives DICOM_ERROR_PARAMETER.
template <typename Apply>
int ApplyToClass(ZDicomAssociate& a, const ZDicomAssociate& reference, const std::string& uid,
                 Apply apply) {
  const AssociateLists* lists = AssociateAccess::Lists(reference);
  if (uid.empty() || lists == nullptr) return DICOM_SUCCESS;
  bool known = false;
  bool applied = false;
  for (const AssociateContext& r : lists->contexts) {
    if (r.abstractSyntax != uid) continue;
    known = true;
    if (AssociateAccess::FindContext(a, r.id) == nullptr) continue;
    const int rc = apply(r.id);
    if (rc != DICOM_SUCCESS) return rc;
    applied = true;
  }
  return known && !applied ? DICOM_ERROR_PARAMETER : DICOM_SUCCESS;
}

}  // namespace

// Parses the user information item (PS3.8 9.3.2.3, Annex D; PS3.7 D.3.3).
int AssociateAccess::ParseUserInformation(ZDicomAssociate& a, const uint8_t* item, uint16_t length,
                                          const ZDicomAssociate& reference) {
  ItemReader sub(item, length);
  while (!sub.AtEnd()) {
    uint8_t type;
    const uint8_t* body;
    uint16_t n;
    if (const int next = sub.Next(&type, &body, &n); next != DICOM_SUCCESS) return next;
    int rc = DICOM_SUCCESS;
    switch (type) {
      case USERINFO_MAXIMUM_LENGTH:
        if (n != 4) return DICOM_ERROR_PDU_LENGTH;
        a.maxLengthPresent_ = true;
        a.maxLength_ = Load32BE(body);
        break;
      case USERINFO_IMPLEMENTATION_CLASS:
        if (n > ASSOCIATE_MAX_TEXT) return DICOM_ERROR_PDU_LENGTH;
        a.implementClassPresent_ = true;
        StoreText(a.implementClass_, PduText(body, n));
        break;
      case USERINFO_ASYNC_OPERATIONS:
        if (n != 4) return DICOM_ERROR_PDU_LENGTH;
        a.asyncPresent_ = true;
        a.invokedOperations_ = Load16BE(body);
        a.performedOperations_ = Load16BE(body + 2);
        break;
      case USERINFO_ROLE_SELECTION: {
        // UID length, UID, SCU role, SCP role (PS3.7 D.3.3.4).
        if (n < 2) return DICOM_ERROR_PDU_LENGTH;
        const uint16_t uidLength = Load16BE(body);
        if (uidLength > ASSOCIATE_MAX_TEXT || uidLength + 4u != n) return DICOM_ERROR_PDU_LENGTH;
        const uint8_t userRole = body[2 + uidLength];
        const uint8_t providerRole = body[3 + uidLength];
        rc = ApplyToClass(a, reference, PduText(body + 2, uidLength), [&](uint8_t id) {
          return a.SetRoleSelect(id, true, userRole, providerRole);
        });
        break;
      }
      case USERINFO_IMPLEMENTATION_VERSION: {
        if (n > ASSOCIATE_MAX_TEXT) return DICOM_ERROR_PDU_LENGTH;
        a.implementVersionPresent_ = true;
        const uint16_t kept = n < ASSOCIATE_MAX_VERSION_NAME ? n : ASSOCIATE_MAX_VERSION_NAME;
        StoreText(a.implementVersion_, PduText(body, kept));
        break;
      }
      case USERINFO_EXTENDED_NEGOTIATION: {
        // UID length, UID, service-class application information (PS3.7 D.3.3.5).
        if (n < 2) return DICOM_ERROR_PDU_LENGTH;
        const uint16_t uidLength = Load16BE(body);
        if (uidLength > ASSOCIATE_MAX_TEXT || uidLength + 2u > n) return DICOM_ERROR_PDU_LENGTH;
        const uint8_t* data = body + 2 + uidLength;
        const uint32_t dataLength = n - 2u - uidLength;
        rc = ApplyToClass(a, reference, PduText(body + 2, uidLength),
                          [&](uint8_t id) { return a.SetExtended(id, data, dataLength); });
        break;
      }
      default:
        rc = a.AddUserInfo(type, body, n);
        break;
    }
    if (rc != DICOM_SUCCESS) return rc;
  }
  return DICOM_SUCCESS;
}

int AssociateAccess::Parse(ZDicomAssociate& a, const uint8_t* buffer, uint32_t length,
                           const ZDicomAssociate& reference) {
  // Only what the PDU carries is set: the optional sub-items and the
  // application context start absent.
  a.Reset(true);
  a.maxLengthPresent_ = false;
  a.implementClassPresent_ = false;
  a.asyncPresent_ = false;
  a.implementVersionPresent_ = false;
  a.application_[0] = '\0';

  if (length < ASSOCIATE_HEADER_LENGTH) return DICOM_ERROR_PDU_LENGTH;
  if (buffer[0] != ASSOCIATE_PDU_REQUEST && buffer[0] != ASSOCIATE_PDU_ACCEPT) {
    return DICOM_ERROR_PDU_TYPE;
  }
  // A PDU cut short, or followed by bytes of another, is refused rather
  // than parsed as far as it goes.
  if (Load32BE(buffer + 2) != length - 6) return DICOM_ERROR_PDU_LENGTH;
  a.request_ = buffer[0] == ASSOCIATE_PDU_REQUEST;
  a.version_ = Load16BE(buffer + 6);
  StoreText(a.called_, PduText(buffer + kPduAeOffset, ASSOCIATE_MAX_PDU_AE_TITLE));
  StoreText(a.calling_, PduText(buffer + kPduAeOffset + ASSOCIATE_MAX_PDU_AE_TITLE,
                                ASSOCIATE_MAX_PDU_AE_TITLE));

  const uint8_t contextType =
      a.request_ ? ASSOCIATE_ITEM_PRESENTATION_REQUEST : ASSOCIATE_ITEM_PRESENTATION_ACCEPT;
  ItemReader items(buffer + ASSOCIATE_HEADER_LENGTH, length - ASSOCIATE_HEADER_LENGTH);
  while (!items.AtEnd()) {
    uint8_t type;
    const uint8_t* body;
    uint16_t n;
    int rc = items.Next(&type, &body, &n);
    if (rc != DICOM_SUCCESS) return rc;
    switch (type) {
      case ASSOCIATE_ITEM_APPLICATION_CONTEXT:
        if (n > ASSOCIATE_MAX_TEXT) return DICOM_ERROR_PDU_LENGTH;
        StoreText(a.application_, PduText(body, n));
        break;
      case ASSOCIATE_ITEM_PRESENTATION_REQUEST:
      case ASSOCIATE_ITEM_PRESENTATION_ACCEPT:
        // A request carries 0x20 items only, an accept 0x21 only.
        if (type != contextType) return DICOM_ERROR_PDU_TYPE;
        rc = ParseContext(a, body, n);
        break;
      case ASSOCIATE_ITEM_USER_INFORMATION:
        rc = ParseUserInformation(a, body, n, reference);
        break;
      default:
        return DICOM_ERROR_PDU_TYPE;
    }
    if (rc != DICOM_SUCCESS) return rc;
  }
  return DICOM_SUCCESS;
}

}  // namespace zd::detail

int ZDicomAssociate::GetBinary(uint8_t* buffer, uint32_t* length) const {
  if (length == nullptr) return DICOM_ERROR_PARAMETER;
  uint32_t size = 0;
  const int rc = zd::detail::AssociateAccess::Encode(*this, nullptr, &size);
  if (rc != DICOM_SUCCESS) return rc;
  if (buffer == nullptr) {
    *length = size;
    return DICOM_SUCCESS;
  }
  if (*length != size) return DICOM_ERROR_PARAMETER;
  std::memset(buffer, 0, size);
  return zd::detail::AssociateAccess::Encode(*this, buffer, length);
}

int ZDicomAssociate::SetBinary(const uint8_t* buffer, uint32_t length,
                               const ZDicomAssociate* reference) {
  if (buffer == nullptr) return DICOM_ERROR_PARAMETER;
  return zd::detail::GuardAllocation([&] {
    return zd::detail::AssociateAccess::Parse(*this, buffer, length,
                                              reference != nullptr ? *reference : *this);
  });
}

// zdicom/associate.h: ZDicomAssociate, the parameters of one DICOM association.
//
// One object describes an A-ASSOCIATE-RQ or an A-ASSOCIATE-AC (PS3.8 9.3.2,
// 9.3.3): the AE titles, the application context, the presentation contexts
// with their transfer syntaxes, and the user information (maximum length,
// implementation class and version, asynchronous operations window, role
// selection, extended negotiation and any other sub-item). It also turns
// itself into the whole PDU and parses one back.
//
//   ZDicomAssociate rq(true);
//   rq.SetCalled("STORESCP");
//   rq.SetCalling("MYSCU");
//   rq.AddPresentation(1, ASSOCIATE_RESULT_ACCEPTANCE, "1.2.840.10008.1.1");
//   rq.AddTransfer(1, "1.2.840.10008.1.2");
//   uint32_t n = 0;
//   rq.GetBinary(nullptr, &n);          // size first
//   std::vector<uint8_t> pdu(n);
//   rq.GetBinary(pdu.data(), &n);
//
//   ZDicomAssociate ac(false);
//   ac.SetBinary(reply, replyLength, &rq);  // roles resolve through the request
//
// Presentation contexts are addressed by their ID, user-information records
// by their list position. Strings and buffers returned by getters belong to
// the object and stay valid until it changes. Errors are DICOM_SUCCESS,
// DICOM_ERROR_MEMORY, DICOM_ERROR_PARAMETER and, from SetBinary,
// DICOM_ERROR_PDU_TYPE and DICOM_ERROR_PDU_LENGTH. An object is used by one
// thread at a time.
#ifndef ZDICOM_ASSOCIATE_H
#define ZDICOM_ASSOCIATE_H

#include <zdicom/types.h>

// The two PDU types an association object describes (byte 0 of the PDU).
#define ASSOCIATE_PDU_REQUEST 0x01
#define ASSOCIATE_PDU_ACCEPT 0x02

// Presentation context result/reason, as PS3.8 9.3.3.2 numbers them.
#define ASSOCIATE_RESULT_ACCEPTANCE 0
#define ASSOCIATE_RESULT_USER_REJECTION 1
#define ASSOCIATE_RESULT_NO_REASON 2
#define ASSOCIATE_RESULT_ABSTRACT_SYNTAX_NOT_SUPPORTED 3
#define ASSOCIATE_RESULT_TRANSFER_SYNTAXES_NOT_SUPPORTED 4

// SCU and SCP role values of role selection (PS3.7 D.3.3.4).
#define ASSOCIATE_ROLE_NOT_SUPPORTED 0
#define ASSOCIATE_ROLE_SUPPORTED 1

// Item types that follow the PDU header (PS3.8 9.3.2).
#define ASSOCIATE_ITEM_APPLICATION_CONTEXT 0x10
#define ASSOCIATE_ITEM_PRESENTATION_REQUEST 0x20
#define ASSOCIATE_ITEM_PRESENTATION_ACCEPT 0x21
#define ASSOCIATE_ITEM_ABSTRACT_SYNTAX 0x30
#define ASSOCIATE_ITEM_TRANSFER_SYNTAX 0x40
#define ASSOCIATE_ITEM_USER_INFORMATION 0x50

// User-information sub-item types (PS3.8 Annex D, PS3.7 Annex D). The six
// from 0x51 to 0x56 have fields of their own; every other type travels as
// a user-information record.
#define USERINFO_MAXIMUM_LENGTH 0x51
#define USERINFO_IMPLEMENTATION_CLASS 0x52
#define USERINFO_ASYNC_OPERATIONS 0x53
#define USERINFO_ROLE_SELECTION 0x54
#define USERINFO_IMPLEMENTATION_VERSION 0x55
#define USERINFO_EXTENDED_NEGOTIATION 0x56
#define USERINFO_COMMON_EXTENDED_NEGOTIATION 0x57
#define USERINFO_USER_IDENTITY_REQUEST 0x58
#define USERINFO_USER_IDENTITY_ACCEPT 0x59

// Sizes and defaults.
#define ASSOCIATE_HEADER_LENGTH 74     // PDU header up to the first item
#define ASSOCIATE_MAX_TEXT 64          // AE titles, UIDs
#define ASSOCIATE_MAX_PDU_AE_TITLE 16  // an AE title's field in the PDU
#define ASSOCIATE_MAX_VERSION_NAME 16
#define ASSOCIATE_DEFAULT_MAX_LENGTH 16384
#define ASSOCIATE_DEFAULT_APPLICATION_CONTEXT "1.2.840.10008.3.1.1.1"

#ifdef __cplusplus

namespace zd::detail {
struct AssociateLists;
struct AssociateAccess;
}  // namespace zd::detail

class ZDICOM_EXPORT ZDicomAssociate {
 public:
  // An empty request (true) or accept (false), as after Reset.
  explicit ZDicomAssociate(bool request);
  // Copies have their own lists and buffers. A copy that cannot be
  // allocated leaves the destination as it was (assignment) or empty.
  ZDicomAssociate(const ZDicomAssociate& other);
  ZDicomAssociate& operator=(const ZDicomAssociate& other);
  ~ZDicomAssociate();

  // The same deep copy with its outcome: DICOM_ERROR_MEMORY leaves this
  // object unchanged.
  int Copy(const ZDicomAssociate& source);

  // --- object and header
  // Drops every context and user-information record; every field back to its
  // default (version 1, standard application context, maximum length 16384
  // present, everything else absent or empty).
  void Reset(bool request);
  // Reset, keeping the request flag, then one context per SOP class and meta
  // SOP class of the UID table, in table order, with IDs 1, 3, 5, ..., every
  // uncompressed transfer syntax of the table, and both roles proposed.
  // Contexts are limited to IDs up to 255 (128 contexts): the classes left
  // over give DICOM_ERROR_PARAMETER, with the first 128 contexts kept.
  int Default();

  bool IsRequest() const { return request_; }
  void SetRequest(bool request) { request_ = request; }
  uint16_t GetVersion() const { return version_; }
  void SetVersion(uint16_t version) { version_ = version; }

  // Up to 64 characters each; null or longer gives DICOM_ERROR_PARAMETER.
  const char* GetCalled() const { return called_; }
  int SetCalled(const char* title);
  const char* GetCalling() const { return calling_; }
  int SetCalling(const char* title);
  const char* GetApplication() const { return application_; }
  int SetApplication(const char* uid);

  // --- presentation contexts (PDU order is list order)
  uint32_t GetPresentationCount() const;
  // The ID at a list position; 0 out of range.
  uint8_t GetPresentation(uint32_t index) const;
  // Renumbers the context at a list position; the ID must be nonzero and free.
  int SetPresentation(uint32_t index, uint8_t id);
  // Appends a context with no transfer syntax, no role selection and no
  // extended negotiation. The ID must be nonzero and unused.
  int AddPresentation(uint8_t id, uint8_t result, const char* abstractSyntax);
  // Removes the context with everything it holds; an unknown ID is ignored.
  int DelPresentation(uint8_t id);

  // Getters of an unknown ID give 0, false or null.
  uint8_t GetResult(uint8_t id) const;
  int SetResult(uint8_t id, uint8_t result);
  const char* GetAbstract(uint8_t id) const;
  int SetAbstract(uint8_t id, const char* uid);
  // The ID of the first context (list order) whose abstract syntax is
  // exactly `uid`; 0 when none, or for a null or empty `uid`.
  uint8_t FindAbstract(const char* uid) const;

  uint32_t GetTransferCount(uint8_t id) const;
  const char* GetTransfer(uint8_t id, uint32_t index) const;
  int SetTransfer(uint8_t id, uint32_t index, const char* uid);
  int AddTransfer(uint8_t id, const char* uid);
  int DelTransfer(uint8_t id, uint32_t index);

  // Role selection: the SCU and SCP roles are ASSOCIATE_ROLE_… (0 or 1).
  bool IsRoleSelect(uint8_t id) const;
  uint8_t GetUserRole(uint8_t id) const;
  uint8_t GetProviderRole(uint8_t id) const;
  int SetRoleSelect(uint8_t id, bool enabled, uint8_t userRole, uint8_t providerRole);

  // SOP class extended negotiation data; a copy is kept. Length 0 clears;
  // more than 65533 bytes can never be encoded and is refused.
  uint32_t GetLengthExtended(uint8_t id) const;
  const uint8_t* GetExtended(uint8_t id) const;
  int SetExtended(uint8_t id, const void* data, uint32_t length);

  // --- user information
  bool IsMaxLength() const { return maxLengthPresent_; }
  uint32_t GetMaxLength() const { return maxLength_; }
  // 0 (no limit, PS3.8 D.1) or an even length of at least 8; anything else
  // gives DICOM_ERROR_PARAMETER and changes nothing.
  int SetMaxLength(bool present, uint32_t length);

  bool IsImplementClass() const { return implementClassPresent_; }
  const char* GetImplementClass() const { return implementClass_; }
  // Up to 64 characters; null is allowed only when not present.
  int SetImplementClass(bool present, const char* uid);

  bool IsAsyncOperations() const { return asyncPresent_; }
  uint16_t GetInvokedOperations() const { return invokedOperations_; }
  uint16_t GetPerformedOperations() const { return performedOperations_; }
  void SetAsyncOperations(bool present, uint16_t invoked, uint16_t performed);

  bool IsImplementVersion() const { return implementVersionPresent_; }
  const char* GetImplementVersion() const { return implementVersion_; }
  // Up to 16 characters; null is allowed only when not present.
  int SetImplementVersion(bool present, const char* name);

  // Other user-information sub-items (user identity, common extended
  // negotiation, private ones), in PDU order. Types 0x51 to 0x56 have fields
  // of their own and are refused here.
  uint32_t GetUserInfoCount() const;
  uint8_t GetTypeUserInfo(uint32_t index) const;
  uint16_t GetLengthUserInfo(uint32_t index) const;
  const uint8_t* GetDataUserInfo(uint32_t index) const;
  int SetUserInfo(uint32_t index, uint8_t type, const void* data, uint16_t length);
  int AddUserInfo(uint8_t type, const void* data, uint16_t length);
  int DelUserInfo(uint32_t index);

  // --- PDU form
  // The whole A-ASSOCIATE-RQ or -AC, header included. With a null buffer,
  // *length receives the size the PDU needs; otherwise *length must be
  // exactly that size and receives the bytes written. What PS3.8 cannot
  // carry is refused with DICOM_ERROR_PARAMETER rather than cut: an AE title
  // over 16 characters, an item over 65535 bytes, a requested context without
  // abstract or transfer syntax, an accepted context without exactly one
  // transfer syntax, role selection or extended negotiation for a context
  // without abstract syntax.
  int GetBinary(uint8_t* buffer, uint32_t* length) const;
  // Parses a whole received PDU into this object. Role selection and
  // extended negotiation sub-items name SOP classes; they are mapped to
  // context IDs through `reference` (this object when null), so the
  // receiver of an accept passes the request it sent. On an error the object
  // keeps what was parsed before it.
  int SetBinary(const uint8_t* buffer, uint32_t length, const ZDicomAssociate* reference = nullptr);

 private:
  // The list helpers and the PDU codec, kept out of this header.
  friend struct zd::detail::AssociateAccess;

  bool request_;
  uint16_t version_;
  char called_[ASSOCIATE_MAX_TEXT + 1];
  char calling_[ASSOCIATE_MAX_TEXT + 1];
  char application_[ASSOCIATE_MAX_TEXT + 1];
  bool maxLengthPresent_;
  uint32_t maxLength_;
  bool implementClassPresent_;
  char implementClass_[ASSOCIATE_MAX_TEXT + 1];
  bool asyncPresent_;
  uint16_t invokedOperations_;
  uint16_t performedOperations_;
  bool implementVersionPresent_;
  char implementVersion_[ASSOCIATE_MAX_VERSION_NAME + 1];
  zd::detail::AssociateLists* lists_;
};

#endif

#endif

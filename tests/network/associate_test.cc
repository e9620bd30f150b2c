// ZDicomAssociate: the parameter lists, copies, the default proposal, and the
// A-ASSOCIATE-RQ/-AC PDUs checked byte for byte against PDUs built here by
// hand from PS3.8 9.3 and against PDUs captured from DCMTK.
#include <gtest/gtest.h>
#include <zdicom/associate.h>
#include <zdicom/dictionary.h>
#include <zdicom/errors.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Well-known DICOM UIDs shared by the hand-built PDUs and the object under test. kAppContext is
// also what a new or reset object reports as its application context, so PDUs built with
// AppContext() match the object's default.
constexpr const char* kVerification = "1.2.840.10008.1.1";
constexpr const char* kCtStorage = "1.2.840.10008.5.1.4.1.1.2";
constexpr const char* kMrStorage = "1.2.840.10008.5.1.4.1.1.4";
constexpr const char* kImplicitLE = "1.2.840.10008.1.2";
constexpr const char* kExplicitLE = "1.2.840.10008.1.2.1";
constexpr const char* kAppContext = "1.2.840.10008.3.1.1.1";

// --- a PDU builder that follows PS3.8 9.3 and knows nothing of the library

Bytes operator+(Bytes a, const Bytes& b) {
  // a is taken by value, so each + returns a new vector, and chains such as Item(...) + Item(...)
  // leave their operands unchanged.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}
Bytes U16(uint16_t v) {
  // Network byte order, high byte first: U16(0x1234) gives {0x12, 0x34}. U32 joins two of these,
  // so U32(16384) gives {0, 0, 0x40, 0}.
  return {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}
Bytes U32(uint32_t v) {
  return U16(static_cast<uint16_t>(v >> 16)) + U16(static_cast<uint16_t>(v));
}
// An item or sub-item: type, reserved, 16-bit length of what follows.
Bytes RawItem(uint8_t type, uint16_t declared, const Bytes& body) {
  // The declared length is written as given, so the malformed-PDU tests can claim more or fewer
  // bytes than the body holds. Item below is the form whose length matches its body.
  return Bytes{type, 0} + U16(declared) + body;
}
Bytes Item(uint8_t type, const Bytes& body) {
  // The length counts the body only, not the 4-byte type, reserved and length header. Item(0x10,
  // Text(kAppContext)) is 4 + 21 = 25 bytes with 21 in its length field.
  return RawItem(type, static_cast<uint16_t>(body.size()), body);
}
Bytes AeField(const std::string& title) {
  // Pads an AE title with spaces to the fixed 16-byte field. Callers pass titles of at most 16
  // characters.
  return Text(title) + Bytes(16 - title.size(), ' ');
}
// The 74-byte header (length field = size - 6) and the items.
Bytes Pdu(uint8_t type, const std::string& called, const std::string& calling, const Bytes& items,
          uint16_t version = 1) {
  // Header bytes: 1 type + 1 reserved + 4 length + 2 version + 2 reserved + 16 called + 16 calling
  // + 32 reserved = 74. The length field counts everything after its own 6-byte prefix, so a bare
  // header says 68, and each item adds its full size.
  return Bytes{type, 0} + U32(static_cast<uint32_t>(68 + items.size())) + U16(version) + U16(0) +
         AeField(called) + AeField(calling) + Bytes(32, 0) + items;
}
Bytes AppContext(const std::string& uid = kAppContext) {
  return Item(0x10, Text(uid));
}
Bytes RqContext(uint8_t id, const std::string& abstract, const std::vector<std::string>& transfers,
                uint8_t result = 0) {
  // The 4-byte fixed part of a context item is ID, reserved, result, reserved. It is followed by
  // one abstract syntax sub-item 0x30 and one 0x40 sub-item per transfer syntax, in the order
  // given.
  Bytes body = Bytes{id, 0, result, 0} + Item(0x30, Text(abstract));
  for (const std::string& t : transfers) body = body + Item(0x40, Text(t));
  return Item(0x20, body);
}
Bytes AcContext(uint8_t id, uint8_t result, const std::string& transfer) {
  // An accept context carries no abstract syntax and a single transfer syntax. An empty string
  // still yields a 0x40 sub-item with length 0, which is how a refused context without transfer
  // syntaxes is encoded.
  return Item(0x21, Bytes{id, 0, result, 0} + Item(0x40, Text(transfer)));
}
Bytes UserInfo(const Bytes& subItems) {
  return Item(0x50, subItems);
}
Bytes MaxLength(uint32_t n) {
  return Item(0x51, U32(n));
}
Bytes ImplementClass(const std::string& uid) {
  return Item(0x52, Text(uid));
}
Bytes Async(uint16_t invoked, uint16_t performed) {
  return Item(0x53, U16(invoked) + U16(performed));
}
Bytes Role(const std::string& uid, uint8_t scu, uint8_t scp) {
  // Body: 2-byte UID length, the UID, then the SCU and SCP role bytes. Roles are keyed by abstract
  // syntax UID, not by context ID.
  return Item(0x54, U16(static_cast<uint16_t>(uid.size())) + Text(uid) + Bytes{scu, scp});
}
Bytes ImplementVersion(const std::string& name) {
  return Item(0x55, Text(name));
}
Bytes Extended(const std::string& uid, const Bytes& data) {
  // Same UID-length prefix as Role, but the data has no length of its own: it runs to the end of
  // the sub-item.
  return Item(0x56, U16(static_cast<uint16_t>(uid.size())) + Text(uid) + data);
}

// Builds a UID-shaped string of exactly the given length. Uid(3) is "1.2", and Uid(65) is "1.2.3."
// followed by 59 nines, one more than the 64 characters a UID may hold.
std::string Uid(size_t length) {
  std::string s = "1.2.3.";
  while (s.size() < length) s += '9';
  return s.substr(0, length);
}

// --- helpers over the object

Bytes Encode(const ZDicomAssociate& a) {
  // Two-call size protocol. A null buffer only reports the size in n, then a buffer of exactly n
  // bytes is filled. The last check confirms the second call reports that same size.
  uint32_t n = 0;
  EXPECT_EQ(a.GetBinary(nullptr, &n), DICOM_SUCCESS);
  Bytes out(n);
  EXPECT_EQ(a.GetBinary(out.data(), &n), DICOM_SUCCESS);
  EXPECT_EQ(n, out.size());
  return out;
}

int Parse(ZDicomAssociate& a, const Bytes& pdu, const ZDicomAssociate* reference = nullptr) {
  // reference is the request an accept answers. Without it, an accept's role and extended
  // sub-items cannot be tied to contexts, as AcceptResolvesRolesAndExtendedThroughTheRequest
  // shows.
  return a.SetBinary(pdu.data(), static_cast<uint32_t>(pdu.size()), reference);
}

// A request with something in every field and list.
ZDicomAssociate FullRequest() {
  // Only context 3 has role and extended negotiation, so the CT storage UID appears in both
  // sub-items. The user identity record goes through the generic record list because it has no
  // setter of its own.
  ZDicomAssociate a(true);
  a.SetCalled("STORESCP");
  a.SetCalling("ZDICOM");
  a.AddPresentation(1, 0, kVerification);
  a.AddTransfer(1, kImplicitLE);
  a.AddTransfer(1, kExplicitLE);
  a.AddPresentation(3, 0, kCtStorage);
  a.AddTransfer(3, kImplicitLE);
  a.SetRoleSelect(3, true, 1, 0);
  const uint8_t ext[] = {1, 0, 1};
  a.SetExtended(3, ext, sizeof ext);
  a.SetMaxLength(true, 32768);
  a.SetImplementClass(true, "1.2.3.4.5");
  a.SetAsyncOperations(true, 5, 6);
  a.SetImplementVersion(true, "ZDICOM_010");
  const uint8_t identity[] = {1, 0, 0, 4, 'u', 's', 'e', 'r', 0, 0};
  a.AddUserInfo(USERINFO_USER_IDENTITY_REQUEST, identity, sizeof identity);
  return a;
}

Bytes FullRequestBytes() {
  // Sub-items appear in the order the encoder writes them: maximum length, implementation class,
  // asynchronous window, roles, extended negotiation, implementation version, then list records.
  // So the version comes after the per-class items, not next to the class UID.
  return Pdu(0x01, "STORESCP", "ZDICOM",
             AppContext() + RqContext(1, kVerification, {kImplicitLE, kExplicitLE}) +
                 RqContext(3, kCtStorage, {kImplicitLE}) +
                 UserInfo(MaxLength(32768) + ImplementClass("1.2.3.4.5") + Async(5, 6) +
                          Role(kCtStorage, 1, 0) + Extended(kCtStorage, {1, 0, 1}) +
                          ImplementVersion("ZDICOM_010") +
                          Item(0x58, Bytes{1, 0, 0, 4, 'u', 's', 'e', 'r', 0, 0})));
}

// The accept that answers FullRequest, with the abstract syntaxes it needs
// for its role and extended negotiation sub-items.
ZDicomAssociate FullAccept() {
  // Abstract syntaxes are not encoded in accept context items. Context 3's abstract syntax is
  // still needed, because the role and extended sub-items are written under it.
  ZDicomAssociate a(false);
  a.SetCalled("STORESCP");
  a.SetCalling("ZDICOM");
  a.AddPresentation(1, ASSOCIATE_RESULT_ABSTRACT_SYNTAX_NOT_SUPPORTED, kVerification);
  a.AddPresentation(3, ASSOCIATE_RESULT_ACCEPTANCE, kCtStorage);
  a.AddTransfer(3, kImplicitLE);
  a.SetRoleSelect(3, true, 0, 1);
  const uint8_t ext[] = {1, 0};
  a.SetExtended(3, ext, sizeof ext);
  a.SetImplementClass(true, "1.2.3.4.5");
  return a;
}

Bytes FullAcceptBytes() {
  // MaxLength(16384) appears although FullAccept never sets it, because a new object starts with
  // that sub-item on. The refused context 1 encodes result 3 with an empty transfer sub-item.
  return Pdu(0x02, "STORESCP", "ZDICOM",
             AppContext() + AcContext(1, 3, "") + AcContext(3, 0, kImplicitLE) +
                 UserInfo(MaxLength(16384) + ImplementClass("1.2.3.4.5") + Role(kCtStorage, 0, 1) +
                          Extended(kCtStorage, {1, 0})));
}

// --- fields

TEST(AssociateFields, DefaultsAfterConstructionAndReset) {
  // Reset(false) must bring a fully populated object back to the same defaults as a new one, apart
  // from the request flag it is given. The loop checks both objects with the same expectations.
  ZDicomAssociate filled = FullRequest();
  filled.Reset(false);
  ZDicomAssociate fresh(true);
  for (const ZDicomAssociate* a : {&fresh, &filled}) {
    // The one field that differs: fresh was built as a request, and filled was reset as an accept.
    EXPECT_EQ(a->IsRequest(), a == &fresh);
    EXPECT_EQ(a->GetVersion(), 1);
    EXPECT_STREQ(a->GetCalled(), "");
    EXPECT_STREQ(a->GetCalling(), "");
    EXPECT_STREQ(a->GetApplication(), kAppContext);
    EXPECT_TRUE(a->IsMaxLength());
    EXPECT_EQ(a->GetMaxLength(), 16384u);
    EXPECT_FALSE(a->IsImplementClass());
    EXPECT_STREQ(a->GetImplementClass(), "");
    EXPECT_FALSE(a->IsAsyncOperations());
    EXPECT_EQ(a->GetInvokedOperations(), 1);
    EXPECT_EQ(a->GetPerformedOperations(), 1);
    EXPECT_FALSE(a->IsImplementVersion());
    EXPECT_STREQ(a->GetImplementVersion(), "");
    EXPECT_EQ(a->GetPresentationCount(), 0u);
    EXPECT_EQ(a->GetUserInfoCount(), 0u);
  }
}

TEST(AssociateFields, TextSettersKeepTheLimits) {
  struct Case {
    const char* name;
    std::function<int(ZDicomAssociate&, const char*)> set;
    std::function<const char*(const ZDicomAssociate&)> get;
    size_t max;
  };
  // The setters allow 64 characters for AE titles even though the PDU field holds 16. Encoding
  // refuses the longer titles, as RefusesWhatPs38CannotCarry shows.
  const Case cases[] = {
      {"called", [](ZDicomAssociate& a, const char* t) { return a.SetCalled(t); },
       [](const ZDicomAssociate& a) { return a.GetCalled(); }, 64},
      {"calling", [](ZDicomAssociate& a, const char* t) { return a.SetCalling(t); },
       [](const ZDicomAssociate& a) { return a.GetCalling(); }, 64},
      {"application", [](ZDicomAssociate& a, const char* t) { return a.SetApplication(t); },
       [](const ZDicomAssociate& a) { return a.GetApplication(); }, 64},
      {"implementation class",
       [](ZDicomAssociate& a, const char* t) { return a.SetImplementClass(true, t); },
       [](const ZDicomAssociate& a) { return a.GetImplementClass(); }, 64},
      {"implementation version",
       [](ZDicomAssociate& a, const char* t) { return a.SetImplementVersion(true, t); },
       [](const ZDicomAssociate& a) { return a.GetImplementVersion(); }, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZDicomAssociate a(true);
    const std::string longest(c.max, 'A');
    // Exactly max characters is accepted and max + 1 is refused. A refused or null value leaves
    // the previous text in place, which is checked below.
    ASSERT_EQ(c.set(a, longest.c_str()), DICOM_SUCCESS);
    EXPECT_EQ(c.get(a), longest);
    EXPECT_EQ(c.set(a, std::string(c.max + 1, 'B').c_str()), DICOM_ERROR_PARAMETER);
    EXPECT_EQ(c.set(a, nullptr), DICOM_ERROR_PARAMETER);
    EXPECT_EQ(c.get(a), longest);
    // The getter's own pointer may come back.
    ASSERT_EQ(c.set(a, c.get(a)), DICOM_SUCCESS);
    EXPECT_EQ(c.get(a), longest);
  }
}

TEST(AssociateFields, OptionalSubItemsTurnOnAndOff) {
  ZDicomAssociate a(true);
  ASSERT_EQ(a.SetImplementClass(true, "1.2.3"), DICOM_SUCCESS);
  EXPECT_TRUE(a.IsImplementClass());
  // Turning a sub-item off needs no text.
  ASSERT_EQ(a.SetImplementClass(false, nullptr), DICOM_SUCCESS);
  EXPECT_FALSE(a.IsImplementClass());
  EXPECT_STREQ(a.GetImplementClass(), "");
  ASSERT_EQ(a.SetImplementVersion(false, nullptr), DICOM_SUCCESS);
  EXPECT_FALSE(a.IsImplementVersion());
  // Zero invoked operations is accepted. The defaults were 1 and 1.
  a.SetAsyncOperations(true, 0, 7);
  EXPECT_TRUE(a.IsAsyncOperations());
  EXPECT_EQ(a.GetInvokedOperations(), 0);
  EXPECT_EQ(a.GetPerformedOperations(), 7);
  // SetVersion and SetRequest store the value as given. The request flag decides which PDU type is
  // written.
  a.SetVersion(3);
  EXPECT_EQ(a.GetVersion(), 3);
  a.SetRequest(false);
  EXPECT_FALSE(a.IsRequest());
}

TEST(AssociateFields, MaxLengthMustBeEvenAndAtLeastEightOrZero) {
  // A nonzero length must be even and at least 8, and 0 is allowed. 0xFFFFFFFE shows that no upper
  // limit applies below the 32-bit field.
  const struct {
    uint32_t length;
    int expected;
  } cases[] = {{7, DICOM_ERROR_PARAMETER}, {16385, DICOM_ERROR_PARAMETER},
               {9, DICOM_ERROR_PARAMETER}, {1, DICOM_ERROR_PARAMETER},
               {8, DICOM_SUCCESS},         {16384, DICOM_SUCCESS},
               {0, DICOM_SUCCESS},         {0xFFFFFFFE, DICOM_SUCCESS}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    ZDicomAssociate a(true);
    // The sub-item starts off and holds a different value, so a refused call can be seen to change
    // neither the flag nor the stored length.
    ASSERT_EQ(a.SetMaxLength(false, 1000), DICOM_SUCCESS);
    EXPECT_EQ(a.SetMaxLength(true, c.length), c.expected);
    EXPECT_EQ(a.IsMaxLength(), c.expected == DICOM_SUCCESS);
    EXPECT_EQ(a.GetMaxLength(), c.expected == DICOM_SUCCESS ? c.length : 1000u);
  }
}

// --- presentation contexts

TEST(AssociateContexts, AddRenumberDeleteAndFind) {
  // Contexts keep insertion order, not ID order, so index 1 below holds ID 5.
  ZDicomAssociate a(true);
  ASSERT_EQ(a.AddPresentation(1, 0, kVerification), DICOM_SUCCESS);
  ASSERT_EQ(a.AddPresentation(5, 2, kCtStorage), DICOM_SUCCESS);
  ASSERT_EQ(a.AddPresentation(3, 0, kCtStorage), DICOM_SUCCESS);
  EXPECT_EQ(a.AddPresentation(5, 0, kMrStorage), DICOM_ERROR_PARAMETER);  // ID in use
  EXPECT_EQ(a.AddPresentation(0, 0, kMrStorage), DICOM_ERROR_PARAMETER);  // 0 means "none"
  EXPECT_EQ(a.AddPresentation(7, 0, nullptr), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(a.AddPresentation(7, 0, Uid(65).c_str()), DICOM_ERROR_PARAMETER);
  ASSERT_EQ(a.GetPresentationCount(), 3u);
  EXPECT_EQ(a.GetPresentation(0), 1);
  EXPECT_EQ(a.GetPresentation(1), 5);
  EXPECT_EQ(a.GetPresentation(2), 3);
  // An index past the end gives 0, the same value that means "no context".
  EXPECT_EQ(a.GetPresentation(3), 0);
  EXPECT_EQ(a.GetResult(5), 2);
  EXPECT_STREQ(a.GetAbstract(3), kCtStorage);

  // The first in list order wins, not the lowest ID.
  EXPECT_EQ(a.FindAbstract(kCtStorage), 5);
  // FindAbstract answers 0 for an unknown UID, an empty string and null alike.
  EXPECT_EQ(a.FindAbstract(kMrStorage), 0);
  EXPECT_EQ(a.FindAbstract(""), 0);
  EXPECT_EQ(a.FindAbstract(nullptr), 0);
  ASSERT_EQ(a.AddPresentation(9, 0, ""), DICOM_SUCCESS);
  EXPECT_EQ(a.FindAbstract(""), 0);  // an empty abstract syntax names nothing

  EXPECT_EQ(a.SetPresentation(1, 3), DICOM_ERROR_PARAMETER);  // held by another
  EXPECT_EQ(a.SetPresentation(1, 0), DICOM_ERROR_PARAMETER);
  // ID 4 does not exist, so there is nothing to renumber.
  EXPECT_EQ(a.SetPresentation(4, 11), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(a.SetPresentation(1, 5), DICOM_SUCCESS);  // its own ID
  // Renumbering moves the whole context, including its result 2, and frees the old ID, so
  // GetAbstract(5) is null afterwards.
  ASSERT_EQ(a.SetPresentation(1, 7), DICOM_SUCCESS);
  EXPECT_EQ(a.GetResult(7), 2);
  EXPECT_EQ(a.GetAbstract(5), nullptr);

  ASSERT_EQ(a.SetResult(7, 4), DICOM_SUCCESS);
  EXPECT_EQ(a.GetResult(7), 4);
  ASSERT_EQ(a.SetAbstract(7, kMrStorage), DICOM_SUCCESS);
  EXPECT_EQ(a.FindAbstract(kMrStorage), 7);
  EXPECT_EQ(a.SetAbstract(7, Uid(65).c_str()), DICOM_ERROR_PARAMETER);
  EXPECT_STREQ(a.GetAbstract(7), kMrStorage);

  // Deleting an ID that is not there reports success and changes nothing; the count stays 4.
  EXPECT_EQ(a.DelPresentation(99), DICOM_SUCCESS);
  EXPECT_EQ(a.GetPresentationCount(), 4u);
  // The remaining contexts close up in their old order: 1, 3, 9.
  ASSERT_EQ(a.DelPresentation(7), DICOM_SUCCESS);
  ASSERT_EQ(a.GetPresentationCount(), 3u);
  EXPECT_EQ(a.GetPresentation(0), 1);
  EXPECT_EQ(a.GetPresentation(1), 3);
  EXPECT_EQ(a.GetPresentation(2), 9);
  // A freed ID can be used again.
  EXPECT_EQ(a.AddPresentation(7, 0, kMrStorage), DICOM_SUCCESS);
}

TEST(AssociateContexts, UnknownIdGivesNothingAndChangesNothing) {
  // A builder, so the check at the end can compare against an untouched object with the same
  // content.
  const auto one = [] {
    ZDicomAssociate b(true);
    b.AddPresentation(1, 0, kVerification);
    b.AddTransfer(1, kImplicitLE);
    return b;
  };
  ZDicomAssociate a = one();
  const uint8_t data[] = {1};
  const uint8_t unknown = 3;
  // Each getter answers an unknown ID with 0 or null, not an error.
  EXPECT_EQ(a.GetResult(unknown), 0);
  EXPECT_EQ(a.GetAbstract(unknown), nullptr);
  EXPECT_EQ(a.GetTransferCount(unknown), 0u);
  EXPECT_EQ(a.GetTransfer(unknown, 0), nullptr);
  EXPECT_FALSE(a.IsRoleSelect(unknown));
  EXPECT_EQ(a.GetUserRole(unknown), 0);
  EXPECT_EQ(a.GetProviderRole(unknown), 0);
  EXPECT_EQ(a.GetLengthExtended(unknown), 0u);
  EXPECT_EQ(a.GetExtended(unknown), nullptr);
  // Each setter refuses an unknown ID with DICOM_ERROR_PARAMETER.
  EXPECT_EQ(a.SetResult(unknown, 1), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(a.SetAbstract(unknown, kCtStorage), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(a.AddTransfer(unknown, kImplicitLE), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(a.SetTransfer(unknown, 0, kImplicitLE), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(a.DelTransfer(unknown, 0), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(a.SetRoleSelect(unknown, true, 1, 1), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(a.SetExtended(unknown, data, 1), DICOM_ERROR_PARAMETER);
  // Equal encodings show that none of the refused calls added a context or changed the existing
  // one.
  EXPECT_EQ(Encode(a), Encode(one()));
}

TEST(AssociateContexts, TransferSyntaxList) {
  ZDicomAssociate a(true);
  ASSERT_EQ(a.AddPresentation(1, 0, kCtStorage), DICOM_SUCCESS);
  ASSERT_EQ(a.AddTransfer(1, kImplicitLE), DICOM_SUCCESS);
  ASSERT_EQ(a.AddTransfer(1, kExplicitLE), DICOM_SUCCESS);
  EXPECT_EQ(a.AddTransfer(1, nullptr), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(a.AddTransfer(1, Uid(65).c_str()), DICOM_ERROR_PARAMETER);
  ASSERT_EQ(a.GetTransferCount(1), 2u);
  EXPECT_STREQ(a.GetTransfer(1, 1), kExplicitLE);
  // Transfer indexes run from 0 to count - 1. An index equal to the count can be neither read nor
  // replaced, so SetTransfer cannot append.
  EXPECT_EQ(a.GetTransfer(1, 2), nullptr);
  EXPECT_EQ(a.SetTransfer(1, 2, kImplicitLE), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(a.SetTransfer(1, 0, Uid(65).c_str()), DICOM_ERROR_PARAMETER);
  // Uid(64) is the longest UID accepted; Uid(65) was refused just above.
  ASSERT_EQ(a.SetTransfer(1, 0, Uid(64).c_str()), DICOM_SUCCESS);
  EXPECT_EQ(a.GetTransfer(1, 0), Uid(64));
  EXPECT_EQ(a.DelTransfer(1, 2), DICOM_ERROR_PARAMETER);
  // Deleting index 0 shifts the rest down, so kExplicitLE moves from index 1 to 0.
  ASSERT_EQ(a.DelTransfer(1, 0), DICOM_SUCCESS);
  ASSERT_EQ(a.GetTransferCount(1), 1u);
  EXPECT_STREQ(a.GetTransfer(1, 0), kExplicitLE);

  // Appending a UID the list itself holds, while the list grows.
  for (int i = 0; i < 40; ++i) ASSERT_EQ(a.AddTransfer(1, a.GetTransfer(1, 0)), DICOM_SUCCESS);
  // One remaining entry plus 40 appended gives 41. Each appended UID was read from the list while
  // the list was growing.
  EXPECT_EQ(a.GetTransferCount(1), 41u);
  EXPECT_STREQ(a.GetTransfer(1, 40), kExplicitLE);
}

TEST(AssociateContexts, RolesAndExtendedNegotiation) {
  ZDicomAssociate a(true);
  ASSERT_EQ(a.AddPresentation(1, 0, kCtStorage), DICOM_SUCCESS);
  EXPECT_FALSE(a.IsRoleSelect(1));
  ASSERT_EQ(a.SetRoleSelect(1, true, 0, 1), DICOM_SUCCESS);
  EXPECT_TRUE(a.IsRoleSelect(1));
  EXPECT_EQ(a.GetUserRole(1), 0);
  EXPECT_EQ(a.GetProviderRole(1), 1);
  // Role values are 0 or 1. A 2 for either role is refused and leaves the stored roles unchanged.
  EXPECT_EQ(a.SetRoleSelect(1, true, 2, 1), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(a.SetRoleSelect(1, true, 1, 2), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(a.GetUserRole(1), 0);

  uint8_t data[] = {1, 2, 3, 4};
  ASSERT_EQ(a.SetExtended(1, data, sizeof data), DICOM_SUCCESS);
  data[0] = 9;  // the object holds a copy
  ASSERT_EQ(a.GetLengthExtended(1), 4u);
  EXPECT_EQ(a.GetExtended(1)[0], 1);
  // Its own buffer, shortened.
  ASSERT_EQ(a.SetExtended(1, a.GetExtended(1) + 1, 3), DICOM_SUCCESS);
  EXPECT_EQ(Bytes(a.GetExtended(1), a.GetExtended(1) + 3), (Bytes{2, 3, 4}));
  // Null data with a nonzero length is refused. Null with length 0, below, clears the data, and
  // GetExtended then returns null.
  EXPECT_EQ(a.SetExtended(1, nullptr, 2), DICOM_ERROR_PARAMETER);
  const Bytes big(65534, 7);
  // The setter takes at most 65533 bytes. 65534 is refused and the previous 3 bytes stay.
  EXPECT_EQ(a.SetExtended(1, big.data(), 65534), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(a.GetLengthExtended(1), 3u);
  EXPECT_EQ(a.SetExtended(1, big.data(), 65533), DICOM_SUCCESS);
  ASSERT_EQ(a.SetExtended(1, nullptr, 0), DICOM_SUCCESS);
  EXPECT_EQ(a.GetLengthExtended(1), 0u);
  EXPECT_EQ(a.GetExtended(1), nullptr);
}

TEST(AssociateUserInfo, RecordList) {
  ZDicomAssociate a(true);
  uint8_t identity[] = {1, 0, 0, 2, 'm', 'e', 0, 0};
  ASSERT_EQ(a.AddUserInfo(USERINFO_USER_IDENTITY_REQUEST, identity, sizeof identity),
            DICOM_SUCCESS);
  identity[4] = 'X';
  // A record may be empty, with null data and length 0. Null data with length 1 is refused.
  ASSERT_EQ(a.AddUserInfo(0x70, nullptr, 0), DICOM_SUCCESS);
  EXPECT_EQ(a.AddUserInfo(0x71, nullptr, 1), DICOM_ERROR_PARAMETER);
  // The six sub-items with fields of their own cannot be doubled through the list.
  for (uint8_t type = USERINFO_MAXIMUM_LENGTH; type <= USERINFO_EXTENDED_NEGOTIATION; ++type) {
    EXPECT_EQ(a.AddUserInfo(type, identity, 2), DICOM_ERROR_PARAMETER) << int(type);
    EXPECT_EQ(a.SetUserInfo(0, type, identity, 2), DICOM_ERROR_PARAMETER) << int(type);
  }
  ASSERT_EQ(a.GetUserInfoCount(), 2u);
  EXPECT_EQ(a.GetTypeUserInfo(0), USERINFO_USER_IDENTITY_REQUEST);
  ASSERT_EQ(a.GetLengthUserInfo(0), 8);
  EXPECT_EQ(a.GetDataUserInfo(0)[4], 'm');
  EXPECT_EQ(a.GetLengthUserInfo(1), 0);
  EXPECT_EQ(a.GetDataUserInfo(1), nullptr);
  // An index past the end gives type 0, length 0 and null data.
  EXPECT_EQ(a.GetTypeUserInfo(2), 0);
  EXPECT_EQ(a.GetLengthUserInfo(2), 0);
  EXPECT_EQ(a.GetDataUserInfo(2), nullptr);

  const uint8_t common[] = {0, 3, '1', '.', '2', 0, 0};
  // SetUserInfo only replaces an existing record. Index 2 equals the count and is refused, so it
  // cannot append.
  EXPECT_EQ(a.SetUserInfo(2, 0x57, common, sizeof common), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(a.SetUserInfo(1, 0x57, nullptr, 3), DICOM_ERROR_PARAMETER);
  ASSERT_EQ(a.SetUserInfo(1, USERINFO_COMMON_EXTENDED_NEGOTIATION, common, sizeof common),
            DICOM_SUCCESS);
  EXPECT_EQ(a.GetTypeUserInfo(1), USERINFO_COMMON_EXTENDED_NEGOTIATION);
  EXPECT_EQ(a.GetLengthUserInfo(1), sizeof common);
  // Replacing a record's data with some of its own bytes.
  ASSERT_EQ(a.SetUserInfo(0, 0x58, a.GetDataUserInfo(0) + 4, 2), DICOM_SUCCESS);
  // The record now holds 'm', 'e' copied from its own old bytes 4 and 5, and its type has become
  // 0x58.
  EXPECT_EQ(Bytes(a.GetDataUserInfo(0), a.GetDataUserInfo(0) + 2), (Bytes{'m', 'e'}));

  // DelUserInfo refuses a missing index, unlike DelPresentation, which ignores an unknown ID.
  EXPECT_EQ(a.DelUserInfo(2), DICOM_ERROR_PARAMETER);
  ASSERT_EQ(a.DelUserInfo(0), DICOM_SUCCESS);
  ASSERT_EQ(a.GetUserInfoCount(), 1u);
  EXPECT_EQ(a.GetTypeUserInfo(0), USERINFO_COMMON_EXTENDED_NEGOTIATION);
}

// --- copies

TEST(AssociateCopy, CopiesOwnTheirListsAndBuffers) {
  const ZDicomAssociate original = FullRequest();
  const Bytes before = Encode(original);
  ZDicomAssociate assigned(false);
  assigned.AddPresentation(9, 0, kMrStorage);
  // assigned already has a context of its own, so the assignment must replace its list, not add to
  // it.
  assigned = original;
  ZDicomAssociate constructed(original);
  for (ZDicomAssociate* copy : {&assigned, &constructed}) {
    ASSERT_EQ(Encode(*copy), before);
    // Different addresses for extended data, record data and transfer UIDs show that each copy
    // holds its own buffers.
    EXPECT_NE(copy->GetExtended(3), original.GetExtended(3));
    EXPECT_NE(copy->GetDataUserInfo(0), original.GetDataUserInfo(0));
    EXPECT_NE(copy->GetTransfer(1, 0), original.GetTransfer(1, 0));

    // Every kind of field and list is changed on the copy, and the original's encoding must stay
    // as it was.
    copy->SetCalled("OTHER");
    copy->SetMaxLength(true, 8);
    copy->SetImplementVersion(true, "OTHER");
    copy->SetResult(1, 2);
    copy->SetAbstract(1, kMrStorage);
    copy->SetTransfer(1, 0, kExplicitLE);
    copy->AddTransfer(3, kExplicitLE);
    copy->SetRoleSelect(3, false, 0, 0);
    const uint8_t ext[] = {7};
    copy->SetExtended(3, ext, 1);
    copy->SetUserInfo(0, 0x70, ext, 1);
    copy->AddUserInfo(0x71, ext, 1);
    copy->AddPresentation(5, 0, kMrStorage);
    copy->DelPresentation(1);
    EXPECT_EQ(Encode(original), before);
  }

  // Assigning an object with no lists empties the destination's.
  ZDicomAssociate empty(true);
  assigned = empty;
  EXPECT_EQ(assigned.GetPresentationCount(), 0u);
  EXPECT_EQ(assigned.GetUserInfoCount(), 0u);

  // Self-assignment and Copy of itself must leave the content whole. The encoding equals before
  // because FullRequest builds the same content again.
  ZDicomAssociate self = FullRequest();
  ZDicomAssociate& alias = self;
  self = alias;
  EXPECT_EQ(self.Copy(alias), DICOM_SUCCESS);
  EXPECT_EQ(Encode(self), before);
}

// --- the default proposal

TEST(AssociateDefault, ProposesEveryClassOfTheUidTable) {
  std::vector<std::string> classes;
  std::vector<std::string> transfers;
  // Walks the process-wide UID table that the default proposal draws from. Classes and meta
  // classes become abstract syntaxes, and native transfer syntaxes are collected in table order.
  for (DICOMUID* u = ZDicomUID::GetFirst(); u != nullptr; u = ZDicomUID::GetNext(u)) {
    if (u->type == UID_TYPE_CLASS || u->type == UID_TYPE_META_CLASS) classes.push_back(u->uid);
    if (u->type == UID_TYPE_TRANSFER_NATIVE) transfers.push_back(u->uid);
  }
  // These counts are pinned so that the context-ID arithmetic in StopsAtContextId255 holds.
  ASSERT_EQ(classes.size(), 116u);  // 107 SOP classes and 9 meta SOP classes
  ASSERT_EQ(transfers, (std::vector<std::string>{kImplicitLE, kExplicitLE, "1.2.840.10008.1.2.1.99",
                                                 "1.2.840.10008.1.2.2"}));

  ZDicomAssociate a(false);
  a.SetCalled("GONE");
  a.AddUserInfo(0x70, nullptr, 0);
  // Default replaces the content: the called title and the record list are cleared, but the accept
  // flag given at construction stays.
  ASSERT_EQ(a.Default(), DICOM_SUCCESS);
  EXPECT_FALSE(a.IsRequest());
  EXPECT_STREQ(a.GetCalled(), "");
  EXPECT_EQ(a.GetUserInfoCount(), 0u);
  ASSERT_EQ(a.GetPresentationCount(), classes.size());
  for (uint32_t i = 0; i < classes.size(); ++i) {
    const uint8_t id = a.GetPresentation(i);
    // Class i gets ID 2 * i + 1, so the 116 classes take the odd IDs 1 to 231.
    ASSERT_EQ(id, 2 * i + 1);
    EXPECT_EQ(a.GetAbstract(id), classes[i]);
    EXPECT_EQ(a.GetResult(id), 0);
    ASSERT_EQ(a.GetTransferCount(id), transfers.size());
    for (uint32_t t = 0; t < transfers.size(); ++t) EXPECT_EQ(a.GetTransfer(id, t), transfers[t]);
    // Every default context proposes both roles, SCU 1 and SCP 1.
    EXPECT_TRUE(a.IsRoleSelect(id));
    EXPECT_EQ(a.GetUserRole(id), 1);
    EXPECT_EQ(a.GetProviderRole(id), 1);
  }
  // The verification class is first in the table, so it takes ID 1.
  EXPECT_STREQ(a.GetAbstract(1), kVerification);

  // And it encodes: 116 contexts and 116 role items fit one PDU.
  a.SetRequest(true);
  // Only a lower bound, 4 header bytes per context item. It shows that the whole default proposal
  // passes the encoder's length checks.
  EXPECT_GT(Encode(a).size(), 116u * 4u);
}

// Removes the rows a test added to the process-wide UID table.
class ExtraClasses {
 public:
  // Inserts count classes with UIDs ending .0, .1 and so on. The destructor deletes them, so the
  // shared table is restored even when an ASSERT ends the test early.
  explicit ExtraClasses(int count) {
    for (int i = 0; i < count; ++i) {
      const std::string uid = "1.2.826.0.1.99." + std::to_string(i);
      rows_.push_back(ZDicomUID::Insert(uid.c_str(), "test class", UID_TYPE_CLASS));
    }
  }
  ~ExtraClasses() {
    for (DICOMUID* r : rows_) ZDicomUID::Delete(r);
  }

 private:
  // Rows returned by Insert, kept so they can be handed back to Delete.
  std::vector<DICOMUID*> rows_;
};

TEST(AssociateDefault, StopsAtContextId255) {
  // Odd IDs end at 255 = 2 * 127 + 1, so at most 128 contexts fit. 116 built-in classes plus 20
  // extra ones make 136, which is too many.
  ExtraClasses extra(20);  // 136 classes, 128 IDs
  ZDicomAssociate a(true);
  EXPECT_EQ(a.Default(), DICOM_ERROR_PARAMETER);
  // Default keeps the 128 contexts it could add and still reports the error. Index 127 holds extra
  // class 127 - 116 = 11, so its UID ends in .11.
  ASSERT_EQ(a.GetPresentationCount(), 128u);
  EXPECT_EQ(a.GetPresentation(127), 255);
  EXPECT_STREQ(a.GetAbstract(255), "1.2.826.0.1.99.11");
}

// --- PDU form

TEST(AssociatePdu, EncodesAndParsesPs38Bytes) {
  struct Case {
    const char* name;
    std::function<ZDicomAssociate()> build;
    Bytes expected;
    std::function<ZDicomAssociate()> reference;  // for parsing an accept
  };
  const Case cases[] = {
      {"fresh request", [] { return ZDicomAssociate(true); },
       Pdu(0x01, "", "", AppContext() + UserInfo(MaxLength(16384))), nullptr},
      {"request with every sub-item", FullRequest, FullRequestBytes(), nullptr},
      {"accept with a refused context", FullAccept, FullAcceptBytes(), FullRequest},
      {"no user information",
       [] {
         ZDicomAssociate a(false);
         // With maximum length off and no contexts or records, the whole user information item is
         // left out.
         a.SetMaxLength(false, 16384);
         // The version field is written as set, including 0x8001.
         a.SetVersion(0x8001);
         a.SetCalled("AE16AE16AE16AE16  ");  // trailing spaces are padding
         return a;
       },
       Pdu(0x02, "AE16AE16AE16AE16", "", AppContext(), 0x8001), nullptr},
      {"two contexts of one class: one role item, from the first",
       [] {
         ZDicomAssociate a(true);
         for (uint8_t id : {1, 3}) {
           a.AddPresentation(id, 0, kCtStorage);
           a.AddTransfer(id, id == 1 ? kExplicitLE : kImplicitLE);
           // Context 1 asks for SCU role 1 and context 3 for SCU role 0. Only one role item per
           // class is written, and it takes context 1's values.
           a.SetRoleSelect(id, true, id == 1 ? 1 : 0, 1);
         }
         // A maximum length of 0 is still written as a sub-item.
         a.SetMaxLength(true, 0);
         return a;
       },
       Pdu(0x01, "", "",
           AppContext() + RqContext(1, kCtStorage, {kExplicitLE}) +
               RqContext(3, kCtStorage, {kImplicitLE}) +
               UserInfo(MaxLength(0) + Role(kCtStorage, 1, 1))),
       nullptr},
      {"accept of a context with several transfer syntaxes, refused",
       [] {
         ZDicomAssociate a(false);
         // A refused accept context that holds several transfer syntaxes encodes only the first.
         a.AddPresentation(1, ASSOCIATE_RESULT_TRANSFER_SYNTAXES_NOT_SUPPORTED, kCtStorage);
         a.AddTransfer(1, kImplicitLE);
         a.AddTransfer(1, kExplicitLE);
         return a;
       },
       Pdu(0x02, "", "", AppContext() + AcContext(1, 4, kImplicitLE) + UserInfo(MaxLength(16384))),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ZDicomAssociate built = c.build();
    // Each case is checked both ways: the object encodes to the hand-built bytes, and parsing
    // those bytes encodes to the same bytes again.
    const Bytes encoded = Encode(built);
    ASSERT_EQ(encoded, c.expected);

    // parsed starts as a request, so parsing an accept must switch it over.
    ZDicomAssociate parsed(true);
    if (c.reference) {
      const ZDicomAssociate reference = c.reference();
      ASSERT_EQ(Parse(parsed, encoded, &reference), DICOM_SUCCESS);
      // An accept carries no abstract syntaxes; take them from the request,
      // as the receiving endpoint does, to encode it again.
      for (uint32_t i = 0; i < parsed.GetPresentationCount(); ++i) {
        const uint8_t id = parsed.GetPresentation(i);
        parsed.SetAbstract(id, reference.GetAbstract(id));
      }
    } else {
      ASSERT_EQ(Parse(parsed, encoded), DICOM_SUCCESS);
    }
    EXPECT_EQ(Encode(parsed), encoded);
  }
}

TEST(AssociatePdu, FreshRequestIsHeaderContextAndMaximumLength) {
  const Bytes pdu = Encode(ZDicomAssociate(true));
  // 74-byte header, 4 + 21 for the application context, 4 for the user information header and 8
  // for the maximum length sub-item: 111 bytes.
  ASSERT_EQ(pdu.size(), 74u + 4 + 21 + 4 + 8);
  // Big-endian read of the length field in bytes 2 to 5, which must be 111 - 6 = 105.
  EXPECT_EQ((pdu[2] << 24) | (pdu[3] << 16) | (pdu[4] << 8) | pdu[5], int(pdu.size()) - 6);
}

TEST(AssociatePdu, GetBinaryNeedsTheExactSize) {
  const ZDicomAssociate a = FullRequest();
  uint32_t n = 0;
  // A null size pointer is refused outright.
  EXPECT_EQ(a.GetBinary(nullptr, nullptr), DICOM_ERROR_PARAMETER);
  ASSERT_EQ(a.GetBinary(nullptr, &n), DICOM_SUCCESS);
  Bytes buffer(n + 1, 0xAA);
  // Too small, too large and zero are each refused. The size is left as passed, and the buffer
  // keeps its 0xAA fill.
  for (uint32_t wrong : {n - 1, n + 1, 0u}) {
    uint32_t length = wrong;
    EXPECT_EQ(a.GetBinary(buffer.data(), &length), DICOM_ERROR_PARAMETER);
    EXPECT_EQ(length, wrong);
  }
  EXPECT_EQ(buffer, Bytes(n + 1, 0xAA));
  uint32_t length = n;
  ASSERT_EQ(a.GetBinary(buffer.data(), &length), DICOM_SUCCESS);
  EXPECT_EQ(length, n);
  // Reserved fields are cleared, not left as the buffer held them.
  EXPECT_EQ(Bytes(buffer.begin() + 42, buffer.begin() + 74), Bytes(32, 0));
  // The byte just past n is still 0xAA, so exactly n bytes were written.
  EXPECT_EQ(buffer[n], 0xAA);
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + n), FullRequestBytes());
}

TEST(AssociatePdu, RefusesWhatPs38CannotCarry) {
  // Each case passes the setters but cannot be written as a PDU, so GetBinary refuses it even when
  // asked only for the size.
  const struct {
    const char* name;
    std::function<void(ZDicomAssociate&)> change;
    bool request;
  } cases[] = {
      {"called AE title of 17 characters",
       [](ZDicomAssociate& a) { a.SetCalled("ABCDEFGHIJKLMNOPQ"); }, true},
      {"calling AE title of 17 characters",
       [](ZDicomAssociate& a) { a.SetCalling("ABCDEFGHIJKLMNOPQ"); }, false},
      {"requested context without transfer syntax",
       [](ZDicomAssociate& a) { a.AddPresentation(1, 0, kCtStorage); }, true},
      {"requested context without abstract syntax",
       [](ZDicomAssociate& a) {
         a.AddPresentation(1, 0, "");
         a.AddTransfer(1, kImplicitLE);
       },
       true},
      {"accepted context without transfer syntax",
       [](ZDicomAssociate& a) { a.AddPresentation(1, 0, kCtStorage); }, false},
      {"accepted context with two transfer syntaxes",
       [](ZDicomAssociate& a) {
         a.AddPresentation(1, 0, kCtStorage);
         a.AddTransfer(1, kImplicitLE);
         a.AddTransfer(1, kExplicitLE);
       },
       false},
      {"role selection without abstract syntax",
       [](ZDicomAssociate& a) {
         // Role and extended sub-items are written under the context's abstract syntax, so an
         // empty one leaves them nothing to name.
         a.AddPresentation(1, 0, "");
         a.AddTransfer(1, kImplicitLE);
         a.SetRoleSelect(1, true, 1, 1);
       },
       false},
      {"extended negotiation without abstract syntax",
       [](ZDicomAssociate& a) {
         a.AddPresentation(1, 0, "");
         a.AddTransfer(1, kImplicitLE);
         const uint8_t ext[] = {1};
         a.SetExtended(1, ext, 1);
       },
       false},
      {"context item over 65535 bytes",
       [](ZDicomAssociate& a) {
         // 1000 transfer sub-items of 4 + 64 bytes come to 68000, past the 16-bit length of the
         // context item.
         a.AddPresentation(1, 0, kCtStorage);
         for (int i = 0; i < 1000; ++i) a.AddTransfer(1, Uid(64).c_str());
       },
       true},
      {"user information item over 65535 bytes",
       [](ZDicomAssociate& a) {
         // Two records of 4 + 40000 bytes come to 80008, past the 16-bit length of the user
         // information item.
         const Bytes data(40000, 1);
         a.AddUserInfo(0x70, data.data(), 40000);
         a.AddUserInfo(0x71, data.data(), 40000);
       },
       true},
      {"extended negotiation sub-item over 65535 bytes",
       [](ZDicomAssociate& a) {
         a.AddPresentation(1, 0, kCtStorage);
         a.AddTransfer(1, kImplicitLE);
         // 65533 is the most SetExtended accepts. With the 2-byte UID length and the 25-character
         // CT storage UID, the sub-item body is 65560 bytes.
         const Bytes data(65533, 1);
         a.SetExtended(1, data.data(), 65533);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZDicomAssociate a(c.request);
    c.change(a);
    // A preset n that must survive shows that the size query fails before anything is written.
    uint32_t n = 12345;
    EXPECT_EQ(a.GetBinary(nullptr, &n), DICOM_ERROR_PARAMETER);
    EXPECT_EQ(n, 12345u);
  }
}

TEST(AssociatePdu, AcceptResolvesRolesAndExtendedThroughTheRequest) {
  const ZDicomAssociate request = FullRequest();
  const Bytes accept = Encode(FullAccept());

  // An accept is parsed into an object built as a request. The PDU type decides the flag.
  ZDicomAssociate withRequest(true);
  ASSERT_EQ(Parse(withRequest, accept, &request), DICOM_SUCCESS);
  EXPECT_FALSE(withRequest.IsRequest());
  ASSERT_EQ(withRequest.GetPresentationCount(), 2u);
  EXPECT_EQ(withRequest.GetResult(1), ASSOCIATE_RESULT_ABSTRACT_SYNTAX_NOT_SUPPORTED);
  // The accept carries no abstract syntax, so context 3 comes back with an empty one even though
  // the request supplied the class.
  EXPECT_STREQ(withRequest.GetAbstract(3), "");
  ASSERT_EQ(withRequest.GetTransferCount(3), 1u);
  EXPECT_STREQ(withRequest.GetTransfer(3, 0), kImplicitLE);
  // The role item names CT storage. Only context 3 proposed that class, so context 1 gets no role.
  EXPECT_FALSE(withRequest.IsRoleSelect(1));
  EXPECT_TRUE(withRequest.IsRoleSelect(3));
  EXPECT_EQ(withRequest.GetUserRole(3), 0);
  EXPECT_EQ(withRequest.GetProviderRole(3), 1);
  ASSERT_EQ(withRequest.GetLengthExtended(3), 2u);
  EXPECT_EQ(withRequest.GetExtended(3)[0], 1);

  // Without the request the accept has no abstract syntaxes to look in.
  ZDicomAssociate alone(true);
  // Without a reference, the role and extended sub-items are dropped. Sub-items not tied to a
  // class, such as the implementation class, still parse.
  ASSERT_EQ(Parse(alone, accept), DICOM_SUCCESS);
  EXPECT_FALSE(alone.IsRoleSelect(1));
  EXPECT_FALSE(alone.IsRoleSelect(3));
  EXPECT_EQ(alone.GetLengthExtended(3), 0u);
  EXPECT_TRUE(alone.IsImplementClass());

  // A role for a class whose context the accept leaves out.
  ZDicomAssociate mr = FullRequest();
  mr.AddPresentation(5, 0, kMrStorage);
  // mr proposes MR storage in context 5, but the accept answers only context 1. Its MR role item
  // has no context to attach to, so parsing fails with a parameter error.
  const Bytes missing = Pdu(
      0x02, "", "", AppContext() + AcContext(1, 0, kImplicitLE) + UserInfo(Role(kMrStorage, 1, 0)));
  EXPECT_EQ(Parse(alone, missing, &mr), DICOM_ERROR_PARAMETER);
}

TEST(AssociatePdu, NegotiationAppliesToEveryContextOfTheClass) {
  // PS3.7 D.3.3.4 and D.3.3.5 negotiate per SOP class: a class proposed in
  // two contexts gets its role and extended data in both.
  const Bytes request =
      Pdu(0x01, "SCP", "SCU",
          AppContext() + RqContext(1, kCtStorage, {kExplicitLE}) +
              RqContext(3, kCtStorage, {kImplicitLE}) + RqContext(5, kMrStorage, {kImplicitLE}) +
              UserInfo(Role(kCtStorage, 1, 1) + Role("1.2.3.999", 1, 1) +
                       Extended(kCtStorage, {4, 5})));
  ZDicomAssociate rq(false);
  // A request needs no reference: its role and extended items are matched against the abstract
  // syntaxes in the same PDU.
  ASSERT_EQ(Parse(rq, request), DICOM_SUCCESS);
  for (uint8_t id : {1, 3}) {
    EXPECT_TRUE(rq.IsRoleSelect(id));
    EXPECT_EQ(rq.GetLengthExtended(id), 2u);
  }
  EXPECT_FALSE(rq.IsRoleSelect(5));
  EXPECT_EQ(rq.GetLengthExtended(5), 0u);

  // The accept's role reaches the context that was accepted, not only the
  // first context of the class.
  const Bytes accept = Pdu(0x02, "SCP", "SCU",
                           AppContext() + AcContext(1, 4, "") + AcContext(3, 0, kImplicitLE) +
                               AcContext(5, 0, kImplicitLE) + UserInfo(Role(kCtStorage, 0, 1)));
  ZDicomAssociate ac(false);
  // Context 1 is refused with result 4 and context 3 is accepted, both proposing CT storage in rq.
  ASSERT_EQ(Parse(ac, accept, &rq), DICOM_SUCCESS);
  // Context 3 gets the role even though context 1 is the first CT storage context of the request.
  EXPECT_TRUE(ac.IsRoleSelect(3));
  EXPECT_EQ(ac.GetProviderRole(3), 1);
  EXPECT_FALSE(ac.IsRoleSelect(5));
}

TEST(AssociatePdu, ParsesTextAndItemsAsPeersSendThem) {
  // Several peer habits in one PDU: padded AE titles, NUL and space padding on UIDs, an unknown
  // sub-item inside a context, a record type with no field of its own, a doubled implementation
  // version, and protocol version 2.
  const Bytes pdu = Pdu(
      0x01, "  CALLED", " CALLING  ",
      AppContext(std::string(kAppContext) + '\0') +
          // An unknown sub-item inside a context is skipped.
          Item(0x20, Bytes{1, 0, 0, 0} + Item(0x30, Text(std::string(kCtStorage) + '\0')) +
                         Item(0x41, Text("junk")) +
                         Item(0x40, Text(std::string(kImplicitLE) + ' '))) +
          UserInfo(ImplementVersion("ABCDEFGHIJKLMNOPQRST") + Item(0x59, Bytes{0, 2, 'o', 'k'}) +
                   Item(0x52, Text(std::string("1.2.3\0", 6))) + ImplementVersion("LAST")),
      2);
  ZDicomAssociate a(false);
  ASSERT_EQ(Parse(a, pdu), DICOM_SUCCESS);
  // The PDU type sets the request flag, overriding the false given at construction.
  EXPECT_TRUE(a.IsRequest());
  EXPECT_EQ(a.GetVersion(), 2);
  // Both leading and trailing spaces are removed from the AE titles.
  EXPECT_STREQ(a.GetCalled(), "CALLED");
  EXPECT_STREQ(a.GetCalling(), "CALLING");
  EXPECT_STREQ(a.GetApplication(), kAppContext);
  // Padding is gone from the UIDs, so they match.
  EXPECT_EQ(a.FindAbstract(kCtStorage), 1);
  ASSERT_EQ(a.GetTransferCount(1), 1u);
  EXPECT_STREQ(a.GetTransfer(1, 0), kImplicitLE);
  // Equal lengths show that the trailing NUL was dropped from the stored text.
  EXPECT_EQ(std::strlen(a.GetAbstract(1)), std::strlen(kCtStorage));
  // Only the sub-items the PDU carries are present.
  EXPECT_FALSE(a.IsMaxLength());
  EXPECT_FALSE(a.IsAsyncOperations());
  EXPECT_TRUE(a.IsImplementClass());
  EXPECT_STREQ(a.GetImplementClass(), "1.2.3");
  EXPECT_TRUE(a.IsImplementVersion());
  // Of the two implementation version sub-items, the last one parsed is kept.
  EXPECT_STREQ(a.GetImplementVersion(), "LAST");
  ASSERT_EQ(a.GetUserInfoCount(), 1u);
  // The 0x59 sub-item goes into the record list with its 4 data bytes as sent.
  EXPECT_EQ(a.GetTypeUserInfo(0), USERINFO_USER_IDENTITY_ACCEPT);
  EXPECT_EQ(a.GetLengthUserInfo(0), 4);

  // A version name over 16 bytes keeps its first 16.
  ASSERT_EQ(Parse(a, Pdu(0x02, "", "", UserInfo(ImplementVersion("ABCDEFGHIJKLMNOPQRST")))),
            DICOM_SUCCESS);
  // Names of 17 to 64 bytes are cut like this. A 65-byte name is a length error, as
  // RefusesMalformedPdus shows.
  EXPECT_STREQ(a.GetImplementVersion(), "ABCDEFGHIJKLMNOP");
  // Without an application context item the name is empty, not assumed.
  EXPECT_STREQ(a.GetApplication(), "");
  // Each parse starts from empty: the earlier context and record are gone.
  EXPECT_EQ(a.GetPresentationCount(), 0u);
  EXPECT_EQ(a.GetUserInfoCount(), 0u);
  // A bare header is a complete PDU.
  EXPECT_EQ(Parse(a, Pdu(0x02, "A", "B", {})), DICOM_SUCCESS);
}

TEST(AssociatePdu, RefusesMalformedPdus) {
  // ctx and the lambdas build requests that are valid apart from the one flaw each case adds.
  const Bytes ctx = RqContext(1, kCtStorage, {kImplicitLE});
  const auto rq = [](const Bytes& items) { return Pdu(0x01, "SCP", "SCU", items); };
  const auto ui = [&](const Bytes& subItems) { return rq(ctx + UserInfo(subItems)); };
  Bytes lengthShort = rq(AppContext());
  // Byte 5 is the low byte of the length field, so these make it one less and one more than the
  // bytes that follow.
  lengthShort[5] -= 1;
  Bytes lengthLong = rq(AppContext());
  lengthLong[5] += 1;
  // A 74-byte header with no items, trimmed by one byte below to make a 73-byte input.
  const Bytes header = rq({});

  // Length and layout faults give DICOM_ERROR_PDU_LENGTH. Unknown or misplaced items give
  // DICOM_ERROR_PDU_TYPE, unlike unknown sub-items inside a context, which are skipped. Values the
  // setters would refuse give DICOM_ERROR_PARAMETER.
  const struct {
    const char* name;
    Bytes pdu;
    int expected;
  } cases[] = {
      {"no bytes", {}, DICOM_ERROR_PDU_LENGTH},
      {"73 bytes", Bytes(header.begin(), header.end() - 1), DICOM_ERROR_PDU_LENGTH},
      {"A-ASSOCIATE-RJ", Pdu(0x03, "", "", {}), DICOM_ERROR_PDU_TYPE},
      {"P-DATA-TF", Pdu(0x04, "", "", AppContext()), DICOM_ERROR_PDU_TYPE},
      {"length field short of the bytes", lengthShort, DICOM_ERROR_PDU_LENGTH},
      {"length field past the bytes", lengthLong, DICOM_ERROR_PDU_LENGTH},
      {"item header cut", rq(AppContext() + Bytes{0x50, 0, 0}), DICOM_ERROR_PDU_LENGTH},
      {"item past the end", rq(RawItem(0x10, 30, Text(kAppContext))), DICOM_ERROR_PDU_LENGTH},
      {"item 0x60", rq(Item(0x60, {})), DICOM_ERROR_PDU_TYPE},
      {"item 0x05", rq(AppContext() + Item(0x05, {1, 2})), DICOM_ERROR_PDU_TYPE},
      {"item 0x80", rq(Item(0x80, {})), DICOM_ERROR_PDU_TYPE},
      {"item 0x01", rq(Item(0x01, {})), DICOM_ERROR_PDU_TYPE},
      {"accept context in a request", rq(AcContext(1, 0, kImplicitLE)), DICOM_ERROR_PDU_TYPE},
      {"request context in an accept", Pdu(0x02, "", "", ctx), DICOM_ERROR_PDU_TYPE},
      {"application context of 65", rq(AppContext(Uid(65))), DICOM_ERROR_PDU_LENGTH},
      {"context item of 3 bytes", rq(Item(0x20, {1, 0, 0})), DICOM_ERROR_PDU_LENGTH},
      {"context sub-item past its item",
       rq(Item(0x20, Bytes{1, 0, 0, 0} + RawItem(0x30, 40, Text(kCtStorage)))),
       DICOM_ERROR_PDU_LENGTH},
      {"abstract syntax of 65", rq(RqContext(1, Uid(65), {kImplicitLE})), DICOM_ERROR_PDU_LENGTH},
      {"transfer syntax of 65", rq(RqContext(1, kCtStorage, {Uid(65)})), DICOM_ERROR_PDU_LENGTH},
      {"two contexts with one ID", rq(ctx + RqContext(1, kMrStorage, {kImplicitLE})),
       DICOM_ERROR_PARAMETER},
      {"context ID 0", rq(RqContext(0, kMrStorage, {kImplicitLE})), DICOM_ERROR_PARAMETER},
      {"maximum length of 3 bytes", ui(Item(0x51, {0, 0, 64})), DICOM_ERROR_PDU_LENGTH},
      {"maximum length of 5 bytes", ui(Item(0x51, {0, 0, 64, 0, 0})), DICOM_ERROR_PDU_LENGTH},
      {"implementation class of 65", ui(ImplementClass(Uid(65))), DICOM_ERROR_PDU_LENGTH},
      {"asynchronous window of 2 bytes", ui(Item(0x53, {0, 1})), DICOM_ERROR_PDU_LENGTH},
      {"role sub-item of 1 byte", ui(Item(0x54, {0})), DICOM_ERROR_PDU_LENGTH},
      {"role UID of 65", ui(Role(Uid(65), 1, 1)), DICOM_ERROR_PDU_LENGTH},
      {"role UID length disagrees", ui(Item(0x54, U16(3) + Text(kCtStorage) + Bytes{1, 1})),
       DICOM_ERROR_PDU_LENGTH},
      {"role value 2", ui(Role(kCtStorage, 2, 1)), DICOM_ERROR_PARAMETER},
      {"implementation version of 65", ui(ImplementVersion(std::string(65, 'V'))),
       DICOM_ERROR_PDU_LENGTH},
      {"extended sub-item of 1 byte", ui(Item(0x56, {0})), DICOM_ERROR_PDU_LENGTH},
      {"extended UID past its sub-item", ui(Item(0x56, U16(30) + Text(kCtStorage))),
       DICOM_ERROR_PDU_LENGTH},
      {"extended UID of 65", ui(Extended(Uid(65), {1})), DICOM_ERROR_PDU_LENGTH},
      {"sub-item past the user information item", ui(RawItem(0x58, 10, {1, 2})),
       DICOM_ERROR_PDU_LENGTH},
      {"user information item past the end", rq(RawItem(0x50, 9, MaxLength(16384))),
       DICOM_ERROR_PDU_LENGTH},
  };
  const Bytes valid = FullRequestBytes();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZDicomAssociate a = FullRequest();
    // The empty case passes a real pointer with size 0, so the size check refuses it, not the null
    // check.
    const uint8_t* data = c.pdu.empty() ? valid.data() : c.pdu.data();  // never null
    EXPECT_EQ(a.SetBinary(data, static_cast<uint32_t>(c.pdu.size())), c.expected);
    // The object stays usable: it parses a good PDU and encodes it again.
    uint32_t n = 0;
    // Encoding a half-parsed object is tried without checking the result. The call must leave the
    // object able to parse again.
    a.GetBinary(nullptr, &n);
    ASSERT_EQ(Parse(a, valid), DICOM_SUCCESS);
    EXPECT_EQ(Encode(a), valid);
  }
}

TEST(AssociatePdu, KeepsWhatWasParsedBeforeAnError) {
  ZDicomAssociate a(true);
  const Bytes pdu = Pdu(0x01, "SCP", "SCU",
                        AppContext() + RqContext(1, kCtStorage, {kImplicitLE}) +
                            RqContext(1, kMrStorage, {kImplicitLE}));
  // Parsing stops at the second context with ID 1, but what came before it stays.
  ASSERT_EQ(Parse(a, pdu), DICOM_ERROR_PARAMETER);
  EXPECT_STREQ(a.GetCalled(), "SCP");
  ASSERT_EQ(a.GetPresentationCount(), 1u);
  EXPECT_STREQ(a.GetAbstract(1), kCtStorage);

  // A null buffer changes nothing.
  const ZDicomAssociate before = FullRequest();
  ZDicomAssociate b = before;
  // A null buffer is refused before anything is cleared, unlike a bad PDU, which leaves a partly
  // parsed object.
  EXPECT_EQ(b.SetBinary(nullptr, 100), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(Encode(b), Encode(before));
}

// Captured from DCMTK 3.6.7: `echoscu -aet ECHOSCU -aec ANY-SCP` and the
// answer of `storescp -aet ANY-SCP`. DCMTK writes 0xFF in the reserved
// result byte of a requested context.
const uint8_t kDcmtkRequest[] = {
    0x01, 0x00, 0x00, 0x00, 0x00, 0xcd, 0x00, 0x01, 0x00, 0x00, 0x41, 0x4e, 0x59, 0x2d, 0x53, 0x43,
    0x50, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x45, 0x43, 0x48, 0x4f, 0x53, 0x43,
    0x55, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x15, 0x31, 0x2e,
    0x32, 0x2e, 0x38, 0x34, 0x30, 0x2e, 0x31, 0x30, 0x30, 0x30, 0x38, 0x2e, 0x33, 0x2e, 0x31, 0x2e,
    0x31, 0x2e, 0x31, 0x20, 0x00, 0x00, 0x2e, 0x01, 0x00, 0xff, 0x00, 0x30, 0x00, 0x00, 0x11, 0x31,
    0x2e, 0x32, 0x2e, 0x38, 0x34, 0x30, 0x2e, 0x31, 0x30, 0x30, 0x30, 0x38, 0x2e, 0x31, 0x2e, 0x31,
    0x40, 0x00, 0x00, 0x11, 0x31, 0x2e, 0x32, 0x2e, 0x38, 0x34, 0x30, 0x2e, 0x31, 0x30, 0x30, 0x30,
    0x38, 0x2e, 0x31, 0x2e, 0x32, 0x50, 0x00, 0x00, 0x3a, 0x51, 0x00, 0x00, 0x04, 0x00, 0x00, 0x40,
    0x00, 0x52, 0x00, 0x00, 0x1b, 0x31, 0x2e, 0x32, 0x2e, 0x32, 0x37, 0x36, 0x2e, 0x30, 0x2e, 0x37,
    0x32, 0x33, 0x30, 0x30, 0x31, 0x30, 0x2e, 0x33, 0x2e, 0x30, 0x2e, 0x33, 0x2e, 0x36, 0x2e, 0x37,
    0x55, 0x00, 0x00, 0x0f, 0x4f, 0x46, 0x46, 0x49, 0x53, 0x5f, 0x44, 0x43, 0x4d, 0x54, 0x4b, 0x5f,
    0x33, 0x36, 0x37,
};
// The accept that answers kDcmtkRequest. It is parsed with the parsed request as its reference.
const uint8_t kDcmtkAccept[] = {
    0x02, 0x00, 0x00, 0x00, 0x00, 0xb8, 0x00, 0x01, 0x00, 0x00, 0x41, 0x4e, 0x59, 0x2d, 0x53, 0x43,
    0x50, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x45, 0x43, 0x48, 0x4f, 0x53, 0x43,
    0x55, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x15, 0x31, 0x2e,
    0x32, 0x2e, 0x38, 0x34, 0x30, 0x2e, 0x31, 0x30, 0x30, 0x30, 0x38, 0x2e, 0x33, 0x2e, 0x31, 0x2e,
    0x31, 0x2e, 0x31, 0x21, 0x00, 0x00, 0x19, 0x01, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x11, 0x31,
    0x2e, 0x32, 0x2e, 0x38, 0x34, 0x30, 0x2e, 0x31, 0x30, 0x30, 0x30, 0x38, 0x2e, 0x31, 0x2e, 0x32,
    0x50, 0x00, 0x00, 0x3a, 0x51, 0x00, 0x00, 0x04, 0x00, 0x00, 0x40, 0x00, 0x52, 0x00, 0x00, 0x1b,
    0x31, 0x2e, 0x32, 0x2e, 0x32, 0x37, 0x36, 0x2e, 0x30, 0x2e, 0x37, 0x32, 0x33, 0x30, 0x30, 0x31,
    0x30, 0x2e, 0x33, 0x2e, 0x30, 0x2e, 0x33, 0x2e, 0x36, 0x2e, 0x37, 0x55, 0x00, 0x00, 0x0f, 0x4f,
    0x46, 0x46, 0x49, 0x53, 0x5f, 0x44, 0x43, 0x4d, 0x54, 0x4b, 0x5f, 0x33, 0x36, 0x37,
};

TEST(AssociatePdu, DcmtkPdusParseAndEncodeAgainUnchanged) {
  const Bytes requestBytes(std::begin(kDcmtkRequest), std::end(kDcmtkRequest));
  ZDicomAssociate rq(false);
  ASSERT_EQ(Parse(rq, requestBytes), DICOM_SUCCESS);
  EXPECT_TRUE(rq.IsRequest());
  EXPECT_STREQ(rq.GetCalled(), "ANY-SCP");
  EXPECT_STREQ(rq.GetCalling(), "ECHOSCU");
  ASSERT_EQ(rq.GetPresentationCount(), 1u);
  EXPECT_EQ(rq.GetPresentation(0), 1);
  // The 0xFF result byte of the requested context is kept as read, so it goes back out unchanged.
  EXPECT_EQ(rq.GetResult(1), 0xFF);
  EXPECT_STREQ(rq.GetAbstract(1), kVerification);
  ASSERT_EQ(rq.GetTransferCount(1), 1u);
  EXPECT_STREQ(rq.GetTransfer(1, 0), kImplicitLE);
  EXPECT_EQ(rq.GetMaxLength(), 16384u);
  EXPECT_STREQ(rq.GetImplementClass(), "1.2.276.0.7230010.3.0.3.6.7");
  EXPECT_STREQ(rq.GetImplementVersion(), "OFFIS_DCMTK_367");
  // Re-encoding reproduces the captured request byte for byte, padding and sub-item order
  // included.
  EXPECT_EQ(Encode(rq), requestBytes);

  const Bytes acceptBytes(std::begin(kDcmtkAccept), std::end(kDcmtkAccept));
  ZDicomAssociate ac(true);
  ASSERT_EQ(Parse(ac, acceptBytes, &rq), DICOM_SUCCESS);
  EXPECT_FALSE(ac.IsRequest());
  EXPECT_EQ(ac.GetResult(1), ASSOCIATE_RESULT_ACCEPTANCE);
  EXPECT_STREQ(ac.GetTransfer(1, 0), kImplicitLE);
  // The accept has no role item, so context 1 has no role selection.
  EXPECT_FALSE(ac.IsRoleSelect(1));
  // The re-encoded accept equals the captured bytes, so its own sub-items are written back exactly
  // as they were read.
  EXPECT_EQ(Encode(ac), acceptBytes);
}

}  // namespace

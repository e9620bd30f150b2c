// network/associate_lists.h: the records behind ZDicomAssociate and the
// access its list code and PDU codec share.
#ifndef ZDICOM_NETWORK_ASSOCIATE_LISTS_H
#define ZDICOM_NETWORK_ASSOCIATE_LISTS_H

#include <zdicom/associate.h>
#include <zdicom/errors.h>

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace zd::detail {

struct AssociateContext {
  uint8_t id = 0;
  uint8_t result = 0;
  std::string abstractSyntax;
  std::vector<std::string> transfers;
  bool roleSelect = false;
  uint8_t userRole = 0;
  uint8_t providerRole = 0;
  std::vector<uint8_t> extended;  // empty: no extended negotiation
};

struct AssociateUserInfo {
  uint8_t type = 0;
  std::vector<uint8_t> data;
};

struct AssociateLists {
  std::vector<AssociateContext> contexts;
  std::vector<AssociateUserInfo> userInfo;
};

// Runs a mutation that may allocate; an exhausted heap becomes a code, so
// no exception leaves the class.
template <typename F>
int GuardAllocation(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  } catch (const std::length_error&) {
    return DICOM_ERROR_MEMORY;
  }
}

struct AssociateAccess {
  static const AssociateLists* Lists(const ZDicomAssociate& a) { return a.lists_; }
  // Creates the lists on first use; null when that allocation fails.
  static AssociateLists* MakeLists(ZDicomAssociate& a);
  static AssociateContext* FindContext(ZDicomAssociate& a, uint8_t id);
  static const AssociateContext* FindContext(const ZDicomAssociate& a, uint8_t id);

  // PDU codec (associate_pdu.cc). Encode with a null buffer only sizes.
  static int Encode(const ZDicomAssociate& a, uint8_t* buffer, uint32_t* size);
  static int Parse(ZDicomAssociate& a, const uint8_t* buffer, uint32_t length,
                   const ZDicomAssociate& reference);
  static int ParseUserInformation(ZDicomAssociate& a, const uint8_t* item, uint16_t length,
                                  const ZDicomAssociate& reference);
};

}  // namespace zd::detail

#endif

// A-ASSOCIATE-RQ/-AC parsing of arbitrary bytes, alone and against a
// reference request. Whatever parses and encodes again must parse back to
// the same bytes, and copies must encode like their source.
#include <zdicom/associate.h>
#include <zdicom/errors.h>

#include <cstdint>
#include <vector>

namespace {

// A request whose classes role and extended negotiation items may name.
const ZDicomAssociate& ReferenceRequest() {
  static const ZDicomAssociate request = [] {
    ZDicomAssociate a(true);
    const char* classes[] = {"1.2.840.10008.1.1", "1.2.840.10008.5.1.4.1.1.2",
                             "1.2.840.10008.5.1.4.1.1.4", "1.2.840.10008.5.1.4.1.1.2"};
    uint8_t id = 1;
    for (const char* uid : classes) {
      a.AddPresentation(id, 0, uid);
      a.AddTransfer(id, "1.2.840.10008.1.2");
      id += 2;
    }
    return a;
  }();
  return request;
}

bool Encode(const ZDicomAssociate& a, std::vector<uint8_t>* out) {
  uint32_t n = 0;
  if (a.GetBinary(nullptr, &n) != DICOM_SUCCESS) return false;
  out->assign(n, 0);
  if (a.GetBinary(out->data(), &n) != DICOM_SUCCESS || n != out->size()) __builtin_trap();
  return true;
}

// Parses `pdu`; when it encodes again, its encoding must survive a second
// round unchanged (an accept takes its abstract syntaxes from the reference,
// as the receiving endpoint does).
void RoundTrip(const uint8_t* pdu, uint32_t size, const ZDicomAssociate* reference) {
  ZDicomAssociate parsed(true);
  if (parsed.SetBinary(pdu, size, reference) != DICOM_SUCCESS) {
    std::vector<uint8_t> ignored;
    Encode(parsed, &ignored);  // a half-parsed object stays usable
    return;
  }
  std::vector<uint8_t> first;
  if (!Encode(parsed, &first)) return;

  ZDicomAssociate copy = parsed;
  std::vector<uint8_t> copied;
  if (!Encode(copy, &copied) || copied != first) __builtin_trap();

  ZDicomAssociate again(false);
  if (again.SetBinary(first.data(), static_cast<uint32_t>(first.size()), &parsed) !=
      DICOM_SUCCESS) {
    __builtin_trap();
  }
  if (!again.IsRequest()) {
    for (uint32_t i = 0; i < again.GetPresentationCount(); ++i) {
      const uint8_t id = again.GetPresentation(i);
      again.SetAbstract(id, parsed.GetAbstract(id));
    }
  }
  std::vector<uint8_t> second;
  if (!Encode(again, &second) || second != first) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const auto n = static_cast<uint32_t>(size);
  RoundTrip(data, n, nullptr);
  RoundTrip(data, n, &ReferenceRequest());
  return 0;
}

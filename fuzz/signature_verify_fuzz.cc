// Verifying the signatures of arbitrary bytes loaded as a data set: every
// signature item's fields read back, each verified alone and all together,
// then one deleted and the rest verified again.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>
#include <zdicom/signature.h>

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 22)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  ZDicomDS ds(nullptr);
  if (ds.LoadDSMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), DS_LOAD_CLOSE) != DICOM_SUCCESS) return 0;
  std::vector<DICOMELEMENT*> signatures;
  for (DICOMELEMENT* e = ds.GetFirstElement(nullptr, false, true); e; e = ds.GetNextElement(e, false, true)) {
    if (e->tag != TAG_DIGITAL_SIGNATURES_SEQUENCE) continue;
    for (DICOMELEMENT* item = ds.GetChildElement(e, true); item; item = ds.GetNextElement(item, true, true)) {
      signatures.push_back(item);
    }
  }
  for (DICOMELEMENT* item : signatures) {
    ds.GetSignatureUID(item);
    ds.GetSignatureDateTime(item);
    ds.GetMacTransferSyntax(item);
    ds.GetMacAlgorithm(item);
    char subject[256];
    ds.GetSignerSubject(item, subject, sizeof subject);
    const uint32_t count = ds.GetSignedElementsCount(item);
    for (uint32_t i = 0; i < count && i < 64; ++i) ds.GetSignedElement(item, i);
    ds.VerifySignature(item, 0);
  }
  ds.VerifySignature(nullptr, 0);
  if (!signatures.empty()) {
    ds.DeleteSignature(signatures.front());
    ds.VerifySignature(nullptr, 0);
  }
  ds.DeleteSignature(nullptr);
  return 0;
}

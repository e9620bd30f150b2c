// A loaded data set of arbitrary bytes through the class and module views
// and the conformance check: every element the reader accepts is judged.
#include <zdicom/dataset.h>
#include <zdicom/iod.h>

#include <cstdint>
#include <vector>

namespace {

uint32_t ZAPI CountFinding(DICOMELEMENT* element, uint16_t bits, void* user) {
  auto* count = static_cast<uint32_t*>(user);
  ++*count;
  return (element != nullptr && bits != 0) ? 1u : 0u;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The whole input is the file, so the seed files load as they are; the
  // length picks the module edits.
  const uint8_t selector = static_cast<uint8_t>(size);
  std::vector<uint8_t> bytes(data, data + size);
  ZDicomDS ds(nullptr);
  if (ds.LoadDSMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), 0) != 0) return 0;
  uint32_t findings = 0;
  ds.ConformanceDS(CountFinding, &findings);
  uint32_t classCode = IOD_CLASS_NONE;
  ds.GetClass(&classCode, nullptr);
  const uint32_t modules = ds.GetCountModule();
  for (uint32_t i = 0; i < modules; ++i) ds.FindIndexModule(i);
  // Edits through the module view, on whatever the file holds.
  if (DICOMIOD* m = ZDicomIOD::FindIndexModule(classCode, selector % 32)) {
    if (m->type == IOD_TYPE_MODULE) {
      ds.InsertModule(m->code, (selector & 0x80) != 0);
      if (selector & 0x40) ds.DeleteModule(m->code);
    }
  }
  ds.ConformanceDS(nullptr, nullptr);
  return 0;
}
